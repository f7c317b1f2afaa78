// Charts fixture: mounts the candle chart over a fixed series at a given height, and the charts
// window page fed through the page's stand-in shell. Bundled on its own and run inside a page.
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { callService } from "../../platform/shell";
import { chartTimeframe, type BufferPoint } from "../../market/chart-data";
import { MarketChartsView } from "../../market/market-charts-view";
import { RunnerCandlestickChart } from "../../market/runner-charts";

const roots: Root[] = [];

function host(id: string, height: number): HTMLElement {
  const el = document.createElement("div");
  el.id = id;
  el.style.cssText = `width:600px;height:${height}px`;
  document.body.appendChild(el);
  return el;
}

export function series(now: number): BufferPoint[] {
  return Array.from({ length: 240 }, (_, i) => ({ t: now - (240 - i) * 1_000, odds: 2 + 0.2 * Math.sin(i / 9), total: i * 3 }));
}

export function mountCandles(id: string, height: number): void {
  const root = createRoot(host(id, height));
  roots.push(root);
  const now = Date.now();
  flushSync(() =>
    root.render(
      <RunnerCandlestickChart points={series(now)} version={1} timeframe={chartTimeframe("5m")} maToggles={{}} showSpread macdOn height={height} />,
    ),
  );
}

export function mountPage(hash: string): void {
  const root = createRoot(host("page", 500));
  roots.push(root);
  flushSync(() => root.render(<MarketChartsView hash={hash} />));
}

export const send = (event: string, payload: unknown) => callService("event.emit", { event, payload });
