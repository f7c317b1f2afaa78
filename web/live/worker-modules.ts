// The modules the market-data worker builds once when it starts, in dependency order: the tick
// model over the shared rounding, the bet and profit-and-loss projections, the runner ladder
// state, then the market reducer. The factories are handed in so the worker and its tests build
// the same chain.
import { round, type Ticks } from "../ladder/ticks";
import type { Rec } from "./frames";
import type { InPlaceWrites } from "./record-patch";
import type { MarketFold, WorkerAction } from "./worker-core";

const OWNED_LADDERS = Symbol.for("qv.ownedLadders");
const IN_PLACE_WRITES = Symbol.for("qv.inPlaceWrites");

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
  // The ladder state's mark for ladders it may rewrite in place (and whom to tell of each write),
  // added once per settings object.
  const ownedSettings = new WeakMap<Rec, { writes: InPlaceWrites | undefined; settings: Rec }>();
  const owning = (settings: Rec, writes: InPlaceWrites | undefined): Rec => {
    let s = ownedSettings.get(settings);
    if (!s || s.writes !== writes) ownedSettings.set(settings, (s = { writes, settings: { ...settings, [OWNED_LADDERS]: true, ...(writes ? { [IN_PLACE_WRITES]: writes } : {}) } }));
    return s.settings;
  };
  return {
    update: (market, record, settings, actions, owned, writes) => reducer.update(market, record, owned ? owning(settings, writes) : settings, actions),
  };
}
