import { describe, expect, test, vi } from "vitest";
import { render, withFakeShell } from "../shell/test-render";
import { installMirrorDivergence, mirrorDivergence } from "./open-bets-debug";
import { emitSnapshotFrames, pollsOpenBets, useOpenBets } from "./open-bets-provider";
import { setLivePositions } from "./positions-port";

describe("open bets provider", () => {
  const fake = withFakeShell();

  test.each([
    ["main", true],
    ["0xabc:::marketView", true],
    ["0xabc::::123", false],
    ["0xabc::::marketChartsView::::1", false],
    ["radar-7", false],
  ])("%s polls: %s", (label, polls) => expect(pollsOpenBets(label)).toBe(polls));

  test("the hook outside its provider says so", () => {
    const Probe = () => (useOpenBets(), null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("OpenBetsContext must be used within the OpenBetsProvider");
    vi.restoreAllMocks();
  });

  test("snapshot frames go to every window as one text of lines", async () => {
    const sent: unknown[] = [];
    fake.shell.answers.set("emit_polymarket_stream_data", (a) => (sent.push(a), null));
    expect(await emitSnapshotFrames([{ a: 1 }, { b: 2 }])).toEqual({ emitted: true });
    expect(sent).toEqual([{ payload: '{"a":1}\r\n{"b":2}\r\n' }]);
    expect(await emitSnapshotFrames([])).toEqual({ emitted: false });
    fake.shell.answers.set("emit_polymarket_stream_data", () => {
      throw new Error("closing");
    });
    expect(await emitSnapshotFrames([{ a: 1 }])).toEqual({ emitted: false, error: "closing" });
  });
});

describe("mirror divergence", () => {
  test("a fill on two runners is spurious when its intent is known, else the expected mirror", () => {
    setLivePositions({ lookupDisplayIntent: (k: unknown) => (k === "0xo1" ? { selectionId: "Y" } : null) });
    const fill = (id: string) => ({ betId: id, side: "BACK", price: 2, size: 1 });
    const market = {
      marketId: "m1",
      runners: [
        { selectionId: "Y", activeOrders: { matched: [fill("0xo1"), fill("0xo2")], unmatched: [] } },
        { selectionId: "N", activeOrders: { matched: [fill("0xo1"), fill("0xo2")], unmatched: [fill("0xo3")] } },
      ],
    };
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const rows = mirrorDivergence({ m1: market });
    expect(rows.map((r) => [r.kind, r.fillId, r.runnerCount, r.classification, r.intentRunner])).toEqual([
      ["matched", "0xo1", 2, "SPURIOUS — intent recoverable, should be single-runner", "Y"],
      ["matched", "0xo2", 2, "mirror-fallback — intent missing (expected)", null],
    ]);
    expect(console.warn).toHaveBeenCalledWith("[pmMirrorDivergence] SPURIOUS duplicate pills:", [rows[0]]);
    const page: Record<string, unknown> = { __activeMarketsRef: { current: { m1: market } } };
    installMirrorDivergence(page);
    const installed = page.__pmMirrorDivergence;
    installMirrorDivergence(page);
    expect(page.__pmMirrorDivergence).toBe(installed);
    expect((installed as () => unknown[])()).toHaveLength(2);
    vi.restoreAllMocks();
    setLivePositions(null);
  });
});
