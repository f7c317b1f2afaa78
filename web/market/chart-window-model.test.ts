import { describe, expect, test } from "vitest";
import { applyHistory, applyRoster, applyTicks, chartsWindowTitle, createChartWindowState, readChartsHash, showRunner } from "./chart-window-model";

describe("charts window state", () => {
  test("ticks of the window's market fill per-runner buffers; the shown runner sets the current odds", () => {
    const s = createChartWindowState("m1", "7");
    expect(applyTicks(s, { marketId: "m2", ticks: [{ selectionId: 7, t: 1, price: 0.5, total: 0 }] }, 0)).toBe(false);
    applyTicks(s, { marketId: "m1", ticks: [{ selectionId: 7, t: 1, price: 0.5, total: 3, womBack: 0.7 }, { selectionId: 8, price: 0.25, total: 1 }, { selectionId: 9, t: 1, price: 0, total: 0 }] }, 99);
    expect(s.buffers.get("7")).toEqual([{ t: 1, odds: 2, total: 3, womBack: 0.7 }]);
    expect(s.buffers.get("8")).toEqual([{ t: 99, odds: 4, total: 1 }]);
    expect(s.buffers.has("9")).toBe(false);
    expect(s.current).toEqual({ odds: 2, total: 3, womBack: 0.7 });
  });

  test("a roster replaces the runners and drops buffers of runners no longer listed, but never the shown or the hash runner's", () => {
    const s = createChartWindowState("m1", "7");
    applyTicks(s, { marketId: "m1", ticks: [7, 8, 9, 10].map((id) => ({ selectionId: id, t: 1, price: 0.5, total: 0 })) }, 0);
    showRunner(s, "8");
    expect(applyRoster(s, { marketId: "other", runners: [] })).toBe(false);
    applyRoster(s, { marketId: "m1", runners: [{ selectionId: 9, runnerName: "Nine", price: 0.5 }] });
    expect([...s.buffers.keys()].sort()).toEqual(["7", "8", "9"]);
    expect(s.runners.map((r) => r.runnerName)).toEqual(["Nine"]);
  });

  test("history goes in front of the shown runner's buffer only", () => {
    const s = createChartWindowState("m1", "7");
    applyTicks(s, { marketId: "m1", ticks: [{ selectionId: 7, t: 5_000, price: 0.5, total: 0 }] }, 0);
    applyHistory(s, "8", [{ t: 1_000, odds: 3, total: 0 }]);
    applyHistory(s, "7", [{ t: 1_000, odds: 3, total: 0 }, { t: 6_000, odds: 3, total: 0 }]);
    expect(s.buffers.get("7")!.map((p) => p.t)).toEqual([1_000, 5_000]);
    expect(s.buffers.has("8")).toBe(false);
  });

  test("page parameters and title", () => {
    expect(readChartsHash("#/marketCharts?market=0x1&runner=7&name=A%20B&event=X%20v%20Y")).toEqual({ market: "0x1", runner: "7", name: "A B", event: "X v Y" });
    expect([chartsWindowTitle("X v Y"), chartsWindowTitle("")]).toEqual(["X v Y - Chart", "Chart"]);
  });
});
