// What each runner is worth if it wins, what closing now gives at every price, and exposure.
import type { Ticks } from "../ladder/ticks";

export function createPnlProjection(_deps: { ticks: Ticks }) {
  return {};
}
export type PnlProjection = ReturnType<typeof createPnlProjection>;
