// Tennis panel fixture: mounts the panel over a fixed market and score and reports what reached
// the ladders' what-if price store. Bundled on its own and run inside a page.
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { onWhatIfPricesChange, whatIfPriceOf } from "../../ladder/what-if-prices";
import { TennisMatrixPanel, type TennisMarket } from "../../market/tennis-matrix-panel";
import type { TennisScore } from "../../market/tennis-matrix";

export const market: TennisMarket = {
  marketId: "0xm1",
  conditionId: "0xc1",
  question: "Wimbledon: Jannik Sinner vs Carlos Alcaraz",
  competition: { name: "Wimbledon Men's Singles" },
  gameStartTime: "2026-07-10T13:00:00Z",
  runners: [
    { selectionId: "101", runnerName: "Jannik Sinner", tickSize: 0.01 },
    { selectionId: "202", runnerName: "Carlos Alcaraz", tickSize: 0.01 },
  ],
};

export const score: TennisScore = {
  setsA: 1,
  setsB: 0,
  gamesA: 3,
  gamesB: 2,
  pointsA: "30",
  pointsB: "15",
  server: "A",
  inTiebreak: false,
  setScoresA: [6, 3],
  setScoresB: [4, 2],
  trail: [[0, 0], [1, 0], [1, 1], [2, 1], [2, 2], [3, 2]],
};

let root: Root | null = null;
let closed = 0;
const changes: Array<Record<string, number> | null> = [];
onWhatIfPricesChange((v) => changes.push(v ? { ...v.prices } : null));

export function mount(priceA = 0.62, priceB = 0.4, live = true): void {
  if (!root) {
    const host = document.createElement("div");
    host.id = "tennis-host";
    host.style.cssText = "position:absolute;left:20px;top:20px;height:640px";
    document.body.appendChild(host);
    root = createRoot(host);
  }
  flushSync(() =>
    root!.render(<TennisMatrixPanel market={market} score={live ? score : null} priceA={priceA} priceB={priceB} onClose={() => closed++} />),
  );
}

export function unmount(): void {
  flushSync(() => root?.unmount());
  root = null;
}

export const whatIf = () => ({ p1: whatIfPriceOf("0xm1", "101"), p2: whatIfPriceOf("0xm1", "202") });
export const whatIfChanges = () => changes.length;
export const closedCount = () => closed;
