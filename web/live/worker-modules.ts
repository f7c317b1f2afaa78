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
const LATER_CHANGES_FOLLOW = Symbol.for("qv.laterChangesFollow");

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
  // The marks for the reducer, added once per settings object: ladders it may rewrite in place (and
  // whom to tell of each write), and whether more changes of the market follow in this batch. The
  // worker folds every record of a request under one settings object, so the last one's marks are
  // kept at hand.
  const marked = new WeakMap<Rec, Array<{ writes: InPlaceWrites | undefined; settings: Rec } | undefined>>();
  let lastSettings: Rec | null = null;
  let lastKinds: Array<{ writes: InPlaceWrites | undefined; settings: Rec } | undefined> = [];
  const marking = (settings: Rec, owned: boolean, writes: InPlaceWrites | undefined, more: boolean): Rec => {
    if (!owned && !more) return settings;
    if (settings !== lastSettings) {
      let byKind = marked.get(settings);
      if (!byKind) marked.set(settings, (byKind = []));
      lastSettings = settings;
      lastKinds = byKind;
    }
    const kind = (owned ? 1 : 0) + (more ? 2 : 0);
    let s = lastKinds[kind];
    if (!s || s.writes !== writes)
      lastKinds[kind] = s = { writes, settings: { ...settings, ...(owned ? { [OWNED_LADDERS]: true, ...(writes ? { [IN_PLACE_WRITES]: writes } : {}) } : {}), ...(more ? { [LATER_CHANGES_FOLLOW]: true } : {}) } };
    return s.settings;
  };
  return {
    update: (market, record, settings, actions, owned, writes, more) => reducer.update(market, record, marking(settings, owned === true, owned ? writes : undefined, more === true), actions),
  };
}
