// Exchange-style bet records of venue orders and the amounts a ladder cell shows for them.
import type { Ticks } from "../ladder/ticks";

export function createBetProjection(_deps: { ticks: Ticks }) {
  return {};
}
export type BetProjection = ReturnType<typeof createBetProjection>;
