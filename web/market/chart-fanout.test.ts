import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { answersChartsFor, startChartFanout, type ChartMarketView, type ChartFanoutDeps } from "./chart-fanout";

const MARKET = "0xabc.1";
const CHARTS = "0xabc__dot__1::::marketChartsView::::7";
const UNDOCKED = "0xabc__dot__1:::marketView";

// A window event bus shared by several holders, and the charts window's inbox.
function world(labels: string[]) {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const sent: Array<{ from: string; label: string; event: string; payload: any; at: number }> = [];
  const markets = new Map<string, ChartMarketView>();
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((fn) => fn(payload));
  const deps = (ownLabel: string): ChartFanoutDeps => ({
    ownLabel,
    source: { getSnapshot: () => markets },
    emitToWindowIfOpen: async (label, event, payload) => {
      sent.push({ from: ownLabel, label, event, payload, at: Date.now() });
      return labels.includes(label);
    },
    listWindowLabels: async () => labels.slice(),
    listen: async (event, fn) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(fn);
      return () => listeners.get(event)!.delete(fn);
    },
  });
  return { labels, sent, markets, emit, deps };
}

const runner = (selectionId: number, lastPriceTraded: number, tradedTotal: number) => ({ selectionId, runnerName: `R${selectionId}`, lastPriceTraded, tradedTotal });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe("chart fan-out", () => {
  test("ticks every 250 ms, the roster every 4th, nothing after the charts window closes", async () => {
    const w = world(["main", CHARTS]);
    w.markets.set(MARKET, { runners: [runner(7, 0.5, 100), runner(8, 0.25, 10), { selectionId: 9, lastPriceTraded: 1, tradedTotal: 0 }] });
    const fan = await startChartFanout(w.deps("main"));
    w.emit("chart-subscribe", { marketId: MARKET, windowSelectionId: 7 });
    await vi.advanceTimersByTimeAsync(2_000);
    const ticks = w.sent.filter((s) => s.event === "chart-ticks");
    const rosters = w.sent.filter((s) => s.event === "chart-roster");
    expect(ticks.length).toBe(8);
    expect(rosters.length).toBe(2);
    expect(ticks.every((s) => s.label === CHARTS)).toBe(true);
    expect(ticks[1]!.at - ticks[0]!.at).toBe(250);
    expect(ticks[0]!.payload.ticks.map((t: any) => t.selectionId)).toEqual([7, 8]);
    expect(rosters[0]!.payload).toEqual({
      marketId: MARKET,
      runners: [
        { selectionId: 7, runnerName: "R7", price: 0.5 },
        { selectionId: 8, runnerName: "R8", price: 0.25 },
        { selectionId: 9, runnerName: "", price: 1 },
      ],
    });

    w.emit("charts-window-closing", { label: CHARTS });
    w.sent.length = 0;
    await vi.advanceTimersByTimeAsync(1_000);
    // A late subscribe from the closing window's timer inside the quiet time is not served.
    w.emit("chart-subscribe", { marketId: MARKET, windowSelectionId: 7 });
    await vi.advanceTimersByTimeAsync(1_600);
    expect(w.sent).toEqual([]);
    // After the quiet time a new charts window for the same runner is served again.
    w.emit("chart-subscribe", { marketId: MARKET, windowSelectionId: 7 });
    await vi.advanceTimersByTimeAsync(250);
    expect(w.sent.length).toBe(1);
    fan.stop();
  });

  test("volume accumulates only rises of the traded total; a correction adds nothing", async () => {
    const w = world(["main", CHARTS]);
    const fan = await startChartFanout(w.deps("main"));
    const totals = [100, 130, 90, 95, 95];
    w.emit("chart-subscribe", { marketId: MARKET, selectionId: 7 });
    for (const total of totals) {
      w.markets.set(MARKET, { runners: [runner(7, 0.5, total)] });
      await vi.advanceTimersByTimeAsync(250);
    }
    const seen = w.sent.filter((s) => s.event === "chart-ticks").map((s) => s.payload.ticks[0].total);
    expect(seen).toEqual([0, 30, 30, 35, 35]);
    fan.stop();
  });

  test("subscriptions whose charts window is gone are dropped at the 20th tick", async () => {
    const w = world(["main", CHARTS]);
    w.markets.set(MARKET, { runners: [runner(7, 0.5, 1)] });
    const fan = await startChartFanout(w.deps("main"));
    w.emit("chart-subscribe", { marketId: MARKET, windowSelectionId: 7 });
    await vi.advanceTimersByTimeAsync(250);
    w.labels.splice(w.labels.indexOf(CHARTS), 1);
    await vi.advanceTimersByTimeAsync(20 * 250);
    expect(fan.subscriptions()).toEqual([]);
    fan.stop();
  });

  test("with two holders open exactly one answers, and the main window takes over when the undocked one closes", async () => {
    const w = world(["main", UNDOCKED, CHARTS]);
    w.markets.set(MARKET, { runners: [runner(7, 0.5, 1)] });
    const main = await startChartFanout(w.deps("main"));
    const undocked = await startChartFanout(w.deps(UNDOCKED));
    const ladder = await startChartFanout(w.deps("0xabc__dot__1::::7"));
    w.emit("chart-subscribe", { marketId: MARKET, windowSelectionId: 7 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(new Set(w.sent.map((s) => s.from))).toEqual(new Set([UNDOCKED]));

    undocked.stop();
    w.labels.splice(w.labels.indexOf(UNDOCKED), 1);
    w.sent.length = 0;
    // The charts window asks again every 2 s; now the main window answers.
    w.emit("chart-subscribe", { marketId: MARKET, windowSelectionId: 7 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(new Set(w.sent.map((s) => s.from))).toEqual(new Set(["main"]));
    main.stop();
    ladder.stop();
  });

  test.each([
    ["main", ["main"], true],
    ["main", ["main", UNDOCKED], false],
    [UNDOCKED, ["main", UNDOCKED], true],
    ["0xabc__dot__1::::7", ["main", "0xabc__dot__1::::7"], false],
    ["other:::marketView", ["main", "other:::marketView"], false],
    [CHARTS, [CHARTS], false],
  ])("%s answers with windows %j: %s", (own, labels, want) => {
    expect(answersChartsFor(own, MARKET, labels)).toBe(want);
  });

  test("a payload without market or selection is ignored", async () => {
    const w = world(["main", CHARTS]);
    const fan = await startChartFanout(w.deps("main"));
    w.emit("chart-subscribe", { marketId: MARKET });
    w.emit("chart-subscribe", { windowSelectionId: 7 });
    w.emit("chart-subscribe", null);
    await vi.advanceTimersByTimeAsync(0);
    expect(fan.subscriptions()).toEqual([]);
    fan.stop();
  });
});
