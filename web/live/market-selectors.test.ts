import { describe, expect, it } from "vitest";
import { marketHead, runnerHead, sameMarketHead } from "./market-selectors";

const runner = (id: string, extra: Record<string, unknown> = {}): Record<string, unknown> => ({ selectionId: id, runnerName: `R${id}`, status: "ACTIVE", state: { "0.5": { back: 1, lay: 0, traded: 0 } }, ltp: 0.5, ...extra });
const market = (id: string, extra: Record<string, unknown> = {}, runners = [runner("1"), runner("2")]) => ({ marketId: id, marketName: `M${id}`, status: "OPEN", _lastUpdateMs: 1, runners, ...extra });

describe("market and runner heads", () => {
  it("keeps one head per record and hands a later record of equal head the same object", () => {
    const a = market("m1");
    const head = marketHead(a)!;
    expect(marketHead(a)).toBe(head);
    // A frame: new record and runners, only ladders, prices and update times moved.
    const b = { ...a, _lastUpdateMs: 2, runners: a.runners.map((r) => ({ ...r, ltp: 0.51, state: {} })) };
    expect(marketHead(b)).toBe(head);
    expect(head).toEqual({ marketId: "m1", marketName: "Mm1", status: "OPEN", runners: [runnerHead(a.runners[0]!), runnerHead(a.runners[1]!)] });
    expect(head.runners).toEqual([{ selectionId: "1", runnerName: "R1", status: "ACTIVE" }, { selectionId: "2", runnerName: "R2", status: "ACTIVE" }]);
  });

  it.each([
    ["a market member", (m: ReturnType<typeof market>) => ({ ...m, status: "SUSPENDED" })],
    ["a new member", (m: ReturnType<typeof market>) => ({ ...m, closed: true })],
    ["a runner's name", (m: ReturnType<typeof market>) => ({ ...m, runners: [{ ...m.runners[0]!, runnerName: "Other" }, m.runners[1]!] })],
    ["a runner's orders", (m: ReturnType<typeof market>) => ({ ...m, runners: [{ ...m.runners[0]!, activeOrders: { unmatched: [] } }, m.runners[1]!] })],
    ["a runner less", (m: ReturnType<typeof market>) => ({ ...m, runners: [m.runners[0]!] })],
  ])("gives a new head when %s changes, equal to one worked out afresh", (_, change) => {
    const a = market("m2");
    const head = marketHead(a)!;
    const b = change(a);
    const next = marketHead(b)!;
    expect(next).not.toBe(head);
    expect(sameMarketHead(next, head)).toBe(false);
    const { _lastUpdateMs, runners, ...rest } = b as Record<string, unknown>;
    void _lastUpdateMs;
    expect(next).toEqual({ ...rest, runners: (runners as Array<Record<string, unknown>>).map((r) => { const { state, ltp, ...h } = r; void state; void ltp; return h; }) });
    // And the record before keeps its own head.
    expect(marketHead(a)).toBe(head);
  });

  it("never hands one market's head to another, nor a head to a record without an id", () => {
    const one = marketHead(market("m3"))!;
    const other = marketHead(market("m4"))!;
    expect(other).not.toBe(one);
    expect(other.marketId).toBe("m4");
    const bare = { marketName: "x", runners: [] };
    const h1 = marketHead(bare)!;
    expect(marketHead({ ...bare })).not.toBe(h1);
    expect(marketHead(null)).toBeUndefined();
  });

  it("keeps a runner's head for the runner", () => {
    const r = runner("9", { activeOrders: { unmatched: [] } });
    expect(runnerHead(r)).toBe(runnerHead(r));
    expect(runnerHead(r)).toEqual({ selectionId: "9", runnerName: "R9", status: "ACTIVE", activeOrders: r.activeOrders });
  });
});
