import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { createActiveMarketsStore } from "../live/active-markets-store";
import { startChartFanout } from "./chart-fanout";
import { activeMarketsChartSource } from "./chart-market-source";

const MARKET = "0xabc";
const CHARTS = "0xabc::::marketChartsView::::111";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(5_000_000);
});
afterEach(() => vi.useRealTimers());

// A runner record as the window's pipeline publishes it.
const record = (ltp: number, back: number, lay: number, tokenTraded: number) => ({
  [MARKET]: {
    marketId: MARKET,
    runners: [
      { id: "111", selectionId: "111", runnerName: "Yes", lastPriceTraded: ltp, best: { back, lay, traded: ltp }, sum: { lay: 40, back: 60, traded: 5 }, wom: { back: 0.6, lay: 0.4 }, backRoute: { tokenId: "t-yes" }, _traded: tokenTraded },
      { id: "222", selectionId: "222", name: "No", ltp: 1 - ltp, best: {}, sum: {}, wom: { back: 2 }, _traded: 0 },
    ],
  },
});

test("the fan-out reads the window's store: prices, side sums, weight of money and traded rises", async () => {
  const store = createActiveMarketsStore();
  const source = activeMarketsChartSource(store, (r) => (typeof r._traded === "number" ? r._traded : null));
  const sent: Array<{ event: string; payload: any }> = [];
  const listeners = new Map<string, (p: unknown) => void>();
  const fan = await startChartFanout({
    ownLabel: "main",
    source,
    emitToWindowIfOpen: async (_label, event, payload) => void sent.push({ event, payload }),
    listWindowLabels: async () => ["main", CHARTS],
    listen: async (event, fn) => (listeners.set(event, fn), () => listeners.delete(event)),
  });
  store.publish(record(0.5, 0.49, 0.51, 100));
  listeners.get("chart-subscribe")!({ marketId: MARKET, windowSelectionId: "111" });
  await vi.advanceTimersByTimeAsync(250);
  store.publish(record(0.52, 0.51, 0.53, 130));
  await vi.advanceTimersByTimeAsync(750);

  const ticks = sent.filter((s) => s.event === "chart-ticks").map((s) => s.payload.ticks);
  expect(ticks[0]).toEqual([
    { selectionId: "111", t: 5_000_250, price: 0.5, total: 0, bb: 0.49, bl: 0.51, ab: 40, al: 60, womBack: 0.6 },
    { selectionId: "222", t: 5_000_250, price: 0.5, total: 0 },
  ]);
  expect(ticks.at(-1)![0]).toMatchObject({ price: 0.52, total: 30, bb: 0.51, bl: 0.53 });
  const roster = sent.find((s) => s.event === "chart-roster")!.payload;
  expect(roster).toEqual({ marketId: MARKET, runners: [{ selectionId: "111", runnerName: "Yes", price: 0.52 }, { selectionId: "222", runnerName: "No", price: 0.48 }] });
  fan.stop();
});

test("a market the store does not hold is not there, and a failing traded read costs only the total", () => {
  const store = createActiveMarketsStore();
  store.publish(record(0.5, 0.49, 0.51, 1));
  const source = activeMarketsChartSource(store, () => {
    throw new Error("no prints");
  });
  const snap = source.getSnapshot() as Record<string, any>;
  expect(snap.other).toBeUndefined();
  expect(snap.toString).toBeUndefined();
  expect(snap[MARKET].runners[0]).toMatchObject({ selectionId: "111", lastPriceTraded: 0.5, tradedTotal: null });
});
