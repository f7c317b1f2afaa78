// The factories the market-data worker folds with. The positions model's reducer and ladder state
// plug in here; until they are wired, an interim reducer keeps books, prices, last trades, tick
// sizes and the user's order changes on the runners so the pipeline folds end to end.
import { createTicks } from "../ladder/ticks";
import { isPlainObject, type Rec } from "./frames";
import type { FoldFactories, MarketReducerLike } from "./worker-modules";

type Levels = Map<number, number>;

function levelsOf(value: unknown): Levels {
  const m = new Map<number, number>();
  if (Array.isArray(value)) for (const l of value) if (Array.isArray(l)) m.set(Number(l[0]), Number(l[1]));
  return m;
}
const sorted = (m: Levels, descending: boolean): Array<[number, number]> =>
  [...m.entries()].filter(([, s]) => s > 0).sort((a, b) => (descending ? b[0] - a[0] : a[0] - b[0]));

function applyEntry(runner: Rec, e: Rec): Rec {
  const next: Rec = { ...runner };
  for (const [key, desc] of [["atb", true], ["atl", false]] as const) {
    if (!Array.isArray(e[key])) continue;
    const levels = e.__pmFullBook ? new Map<number, number>() : levelsOf(next[key]);
    for (const [p, s] of e[key] as Array<[number, number]>) levels.set(p, s);
    next[key] = sorted(levels, desc);
  }
  for (const k of ["ltp", "bestBid", "bestAsk", "tickSize"]) if (e[k] !== undefined) next[k] = e[k];
  if (Array.isArray(e.uo)) {
    const orders = new Map<string, Rec>(((next.uo as Rec[]) ?? []).map((o) => [String(o.id), o]));
    for (const o of e.uo as Rec[]) orders.set(String(o.id), o);
    next.uo = [...orders.values()];
  }
  for (const k of ["mb", "ml"]) {
    if (!Array.isArray(e[k])) continue;
    const seen = new Set(((next[k] as Rec[]) ?? []).map((b) => b.orderId));
    next[k] = [...((next[k] as Rec[]) ?? []), ...(e[k] as Rec[]).filter((b) => !seen.has(b.orderId))];
  }
  return next;
}

const interimReducer: MarketReducerLike = {
  update(current, update) {
    if (!isPlainObject(update)) return { updated: current, actions: [] };
    const runners = Array.isArray(current.runners) ? [...(current.runners as Rec[])] : [];
    const indexOf = (id: unknown) =>
      runners.findIndex(
        (r) => r.id === id || r.selectionId === id || (r.backRoute as Rec | undefined)?.tokenId === id,
      );
    for (const e of [...((update.rc as Rec[]) ?? []), ...((update.orc as Rec[]) ?? [])]) {
      const at = indexOf(e.id);
      if (at >= 0) runners[at] = applyEntry(runners[at]!, e);
    }
    const updated: Rec = { ...current, runners };
    if (update.tickSize !== undefined) updated.tickSize = update.tickSize;
    if (update.status !== undefined) updated.status = update.status;
    return { updated, actions: [] };
  },
};

export const foldFactories: FoldFactories = {
  createTicks,
  createBetProjection: () => ({}),
  createPnlProjection: () => ({}),
  createRunnerLadderState: () => ({}),
  createMarketReducer: () => interimReducer,
};
