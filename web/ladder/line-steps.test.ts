import { describe, expect, it, vi } from "vitest";
import { createEventMarketsCache, LINE_READ_TTL_MS, lineFamily, lineKey, lineSteps } from "./line-steps";

const total = (line: number, over: Record<string, unknown> = {}) => ({ marketId: `t${line}`, sportsMarketType: "totals", line, groupItemTitle: `O/U ${line}`, ...over });
const spread = (line: number, over: Record<string, unknown> = {}) => ({ marketId: `s${line}`, sportsMarketType: "spreads", line, groupItemTitle: `Arsenal (${line > 0 ? "+" : ""}${line})`, ...over });

describe("the line stepper's steps", () => {
  it.each([
    ["totals", "totals"],
    ["Total", "totals"],
    ["first_half_totals", "totals"],
    ["total_corners", "totals"],
    ["spreads", "spreads"],
    ["map_handicap", "spreads"],
    ["moneyline", null],
    [undefined, null],
  ])("%j is of the %j family", (type, family) => expect(lineFamily({ sportsMarketType: type })).toBe(family));

  it("keys a line without its number, sign or bracketed tail", () => {
    expect(lineKey(spread(-1.5))).toBe(lineKey(spread(2.5)));
    expect(lineKey(total(2.5))).toBe("totals||ou");
    expect(lineKey(total(2.5))).not.toBe(lineKey(total(3.5, { groupItemThreshold: 1 })));
  });

  it("steps to the nearest active line up and down of the same key", () => {
    const markets = [total(4.5), total(1.5), total(3.5, { closed: true }), total(2.5), total(0.5), total(1.5, { marketId: "dup" }), total(5.5, { groupItemTitle: "Corners O/U 5.5" })];
    const { next, prev } = lineSteps(total(2.5), markets);
    expect([next?.market.marketId, next?.label]).toEqual(["t4.5", "4.5"]);
    expect([prev?.market.marketId, prev?.label]).toEqual(["t1.5", "1.5"]);
    expect(lineSteps(total(4.5), markets).next).toBeNull();
    expect(lineSteps({ sportsMarketType: "moneyline" }, markets)).toEqual({ next: null, prev: null });
  });

  it("labels positive spread lines with a plus", () => {
    const { next, prev } = lineSteps(spread(-0.5), [spread(-1.5), spread(1.5), spread(-0.5)]);
    expect([next?.label, prev?.label]).toEqual(["+1.5", "-1.5"]);
  });
});

describe("the event reads of the line stepper", () => {
  it("shares one read per event for a minute, and a failed read gives no lines", async () => {
    let t = 0;
    const cache = createEventMarketsCache({ now: () => t });
    const load = vi.fn(async () => [total(1.5)]);
    const [a, b] = await Promise.all([cache.read("e1", load), cache.read("e1", load)]);
    expect(a).toEqual([total(1.5)]);
    expect(b).toBe(a);
    expect(load).toHaveBeenCalledTimes(1);
    t = LINE_READ_TTL_MS;
    await cache.read("e1", load);
    expect(load).toHaveBeenCalledTimes(2);
    expect(await cache.read("e2", async () => Promise.reject(new Error("down")))).toEqual([]);
  });

  it("keeps at most 64 events", async () => {
    const cache = createEventMarketsCache({ now: () => 0 });
    const load = vi.fn(async () => []);
    for (let i = 0; i <= 64; i++) await cache.read(`e${i}`, load);
    await cache.read("e0", load);
    await cache.read("e64", load);
    expect(load).toHaveBeenCalledTimes(66);
  });
});
