// The chart fan-out's view of a window's active markets: each runner's last traded price, traded
// total, best prices, side sums and weight of money, read from the market records the window's
// store holds.
import type { ActiveMarketsStore } from "../live/active-markets-store";
import { isPlainObject, type Rec } from "../live/frames";
import type { ChartMarketSource, ChartMarketView, ChartRunnerView } from "./chart-fanout";

const numOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const field = (o: unknown, k: string): number | null => (isPlainObject(o) ? numOrNull(o[k]) : null);

export function chartRunnerOf(runner: Rec, tradedTotal: (runner: Rec) => number | null): ChartRunnerView {
  const id = runner.selectionId ?? runner.id;
  let total: number | null;
  try {
    total = tradedTotal(runner);
  } catch {
    total = null;
  }
  return {
    selectionId: typeof id === "string" || typeof id === "number" ? id : null,
    runnerName: typeof runner.runnerName === "string" ? runner.runnerName : null,
    name: typeof runner.name === "string" ? runner.name : null,
    lastPriceTraded: numOrNull(runner.lastPriceTraded) ?? numOrNull(runner.ltp),
    tradedTotal: total ?? numOrNull(runner.totalMatched),
    bestBack: field(runner.best, "back") ?? numOrNull(runner.bestBackBid),
    bestLay: field(runner.best, "lay") ?? numOrNull(runner.bestLayBid),
    laySideSum: field(runner.sum, "lay"),
    backSideSum: field(runner.sum, "back"),
    womBack: field(runner.wom, "back"),
  };
}

export function chartMarketOf(market: Rec, tradedTotal: (runner: Rec) => number | null): ChartMarketView {
  const runners = Array.isArray(market.runners) ? (market.runners.filter(isPlainObject) as Rec[]) : [];
  return { runners: runners.map((r) => chartRunnerOf(r, tradedTotal)) };
}

// A source over the store's snapshot. Only the markets the fan-out asks for are read, and each
// afresh: the traded totals live beside the records and move without them.
export function activeMarketsChartSource(store: Pick<ActiveMarketsStore, "getSnapshot">, tradedTotal: (runner: Rec) => number | null): ChartMarketSource {
  return {
    getSnapshot: () => {
      const snapshot = store.getSnapshot();
      return new Proxy({} as Record<string, ChartMarketView>, {
        get: (_t, key) => {
          const market = typeof key === "string" && Object.hasOwn(snapshot, key) ? snapshot[key] : undefined;
          return isPlainObject(market) ? chartMarketOf(market, tradedTotal) : undefined;
        },
      });
    },
  };
}
