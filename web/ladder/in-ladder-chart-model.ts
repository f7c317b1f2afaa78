// What the price chart inside a runner card draws: one point per change of the runner, in decimal
// odds of the last traded price (else of the best back price), with the back weight of money and
// the volume traded since the chart was mounted. Pure: no React, no window, no storage.
import { chartTickOf, type ChartRunnerView } from "../market/chart-fanout";
import { appendPoint, pointOfTick, type BufferPoint } from "../market/chart-data";

const inside = (p: unknown): p is number => typeof p === "number" && Number.isFinite(p) && p > 0 && p < 1;

// The token whose price history the chart loads: the back route's token, else the selection id.
export function inLadderChartToken(runner: Record<string, unknown> | null | undefined): string | null {
  const route = runner?.backRoute as { tokenId?: unknown } | undefined;
  const id = route?.tokenId ?? runner?.selectionId ?? runner?.id;
  return id === undefined || id === null || id === "" ? null : String(id);
}

export interface InLadderChartState {
  points: BufferPoint[];
  // The runner's last total traded volume seen, and the increases summed since mounting.
  seen: Map<string, number>;
  total: Map<string, number>;
  version: number;
}

export const emptyInLadderChart = (): InLadderChartState => ({ points: [], seen: new Map(), total: new Map(), version: 0 });

// Adds the runner's current state as a point; answers whether one was added.
export function addRunnerPoint(state: InLadderChartState, runner: ChartRunnerView, t: number): boolean {
  const price = inside(runner.lastPriceTraded) ? runner.lastPriceTraded : inside(runner.bestBack) ? runner.bestBack : null;
  if (price === null) return false;
  const tick = chartTickOf({ ...runner, lastPriceTraded: price, selectionId: runner.selectionId ?? "runner" }, state, t);
  const point = tick && pointOfTick(tick, t);
  if (!point) return false;
  const last = state.points[state.points.length - 1];
  if (last && last.odds === point.odds && last.total === point.total && last.womBack === point.womBack) return false;
  state.points = appendPoint(state.points, point);
  state.version++;
  return true;
}
