// The modules the market-data worker builds once when it starts, in dependency order: the tick
// model over the shared rounding, the bet and profit-and-loss projections, the runner ladder
// state, then the market reducer. The factories are handed in so the worker and its tests build
// the same chain.
import { round, type Ticks } from "../ladder/ticks";
import type { Rec } from "./frames";
import type { MarketFold, WorkerAction } from "./worker-core";

const OWNED_LADDERS = Symbol.for("qv.ownedLadders");

export interface MarketReducerLike {
  update(current: Rec, update: unknown, options?: Rec, extra?: unknown[]): { updated?: Rec | null; actions?: WorkerAction[] } | null | undefined;
}

export interface FoldFactories {
  createTicks(roundFn: typeof round): Ticks;
  createBetProjection(deps: { ticks: Ticks }): unknown;
  createPnlProjection(deps: { ticks: Ticks }): unknown;
  createRunnerLadderState(deps: { ticks: Ticks; bets: unknown; pnl: unknown }): unknown;
  createMarketReducer(deps: { runners: unknown; pnl: unknown; ticks: Ticks }): MarketReducerLike;
}

export function buildMarketFold(f: FoldFactories): MarketFold {
  const ticks = f.createTicks(round);
  const bets = f.createBetProjection({ ticks });
  const pnl = f.createPnlProjection({ ticks });
  const runners = f.createRunnerLadderState({ ticks, bets, pnl });
  const reducer = f.createMarketReducer({ runners, pnl, ticks });
  // The ladder state's mark for ladders it may rewrite in place, added once per settings object.
  const ownedSettings = new WeakMap<Rec, Rec>();
  const owning = (settings: Rec): Rec => {
    let s = ownedSettings.get(settings);
    if (!s) ownedSettings.set(settings, (s = { ...settings, [OWNED_LADDERS]: true }));
    return s;
  };
  return {
    update: (market, record, settings, actions, owned) => reducer.update(market, record, owned ? owning(settings) : settings, actions),
  };
}
