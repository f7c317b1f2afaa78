// The chart fan-out of a window that can hold markets, over the shell's window events and the
// emit-if-open relay. It samples the window's active-markets store; a test or another page may hand
// it a store of its own.
import { useEffect } from "react";
import { useActiveMarketsStore } from "../live/active-markets-provider";
import { tradedStore } from "../live/traded";
import { getAllWindows, hasNativeBridge, invoke, listen } from "../platform/shell";
import { WINDOW_LABEL } from "../shell/window-identity";
import { startChartFanout, type ChartMarketSource } from "./chart-fanout";
import { activeMarketsChartSource } from "./chart-market-source";

const NO_MARKETS: ChartMarketSource = { getSnapshot: () => new Map() };
let source: ChartMarketSource = NO_MARKETS;

// The market layer hands the fan-out its store here; null goes back to no markets.
export function setChartMarketSource(next: ChartMarketSource | null): void {
  source = next ?? NO_MARKETS;
}

const liveSource: ChartMarketSource = { getSnapshot: () => source.getSnapshot() };

export function ChartFeedRelay() {
  const store = useActiveMarketsStore();
  useEffect(() => {
    const mine = activeMarketsChartSource(store, (runner) => tradedStore().runnerTradedTotal(runner));
    setChartMarketSource(mine);
    return () => {
      if (source === mine) setChartMarketSource(null);
    };
  }, [store]);
  useEffect(() => {
    if (!hasNativeBridge()) return;
    let stop: (() => void) | null = null;
    let gone = false;
    void startChartFanout({
      ownLabel: WINDOW_LABEL,
      source: liveSource,
      emitToWindowIfOpen: (label, event, payload) => invoke("emit_to_window_if_open", { label, event, payload }),
      listWindowLabels: async () => (await getAllWindows()).map((w) => w.label),
      listen: (event, handler) => listen(event, (e) => handler(e.payload)),
    }).then((fan) => {
      if (gone) fan.stop();
      else stop = () => fan.stop();
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  return null;
}
