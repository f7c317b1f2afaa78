// Runner records of a market view: the price ladder with money and traded volume, best prices,
// the user's orders and the position overlay.
import type { Ticks } from "../ladder/ticks";
import type { BetProjection } from "./bet-projection";
import type { PnlProjection } from "./pnl";

export interface RunnerLadderDeps {
  ticks: Ticks;
  bets: BetProjection;
  pnl: PnlProjection;
}

export type RunnerRecord = Record<string, unknown>;

export function createRunnerLadderState(_deps: RunnerLadderDeps) {
  return {
    create(runner: RunnerRecord, _market: Record<string, unknown>, _currency: Record<string, unknown> = {}) {
      return { updated: runner, actions: [] as Record<string, unknown>[] };
    },
    update(current: RunnerRecord, _update: RunnerRecord, _market: Record<string, unknown>, _currency: Record<string, unknown> = {}, _extra: unknown[] = []) {
      return { original: current, updated: current, actions: [] as Record<string, unknown>[] };
    },
  };
}

export type RunnerLadderState = ReturnType<typeof createRunnerLadderState>;
