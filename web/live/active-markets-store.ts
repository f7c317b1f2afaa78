// The window's active markets as a subscription store: views read committed snapshots and are told
// only about what concerns them — a market key hears its market's status or staleness, a runner
// key hears its runner, "__all__" hears every commit. Free of React: the ladder canvas subscribes
// here directly and paints from `getSnapshot()` on its own cadence.
import { isPlainObject, type Rec } from "./frames";

export type ActiveMarkets = Record<string, Rec>;

export const ALL_KEY = "__all__";

export interface ActiveMarketsStore {
  // `key`: "__all__" (default), a market id, or a runner key (`runnerKey`).
  subscribe(callback: () => void, key?: string): () => void;
  getSnapshot(): ActiveMarkets;
  // Raised once per commit that applied an order-bearing item.
  getOrderVersion(): number;
}

export interface ActiveMarketsPublisher extends ActiveMarketsStore {
  // Commits `markets` as the snapshot and tells the subscribers what changed since the last one.
  publish(markets: ActiveMarkets, options?: { orderApplied?: boolean }): void;
  subscriberCount(): number;
}

export const runnerKey = (marketId: string, runnerId: unknown): string => `${marketId}::${String(runnerId)}`;

// The keys one runner is heard under: its selection id, and its "id" when that differs.
export function runnerKeysOf(marketId: string, runner: Rec): string[] {
  const keys: string[] = [];
  const sel = runner.selectionId ?? runner.id;
  if (sel !== undefined && sel !== null && sel !== "") keys.push(runnerKey(marketId, sel));
  if (runner.id !== undefined && runner.id !== null && runner.id !== "" && String(runner.id) !== String(sel))
    keys.push(runnerKey(marketId, runner.id));
  return keys;
}

const statusText = (market: Rec): string => `${String(market.status ?? "")}|${market._stale ? "stale" : "live"}`;

const EMPTY: ActiveMarkets = Object.freeze({}) as ActiveMarkets;

export function createActiveMarketsStore({ report = (e: unknown) => console.error("ActiveMarketsStore subscriber error:", e) } = {}): ActiveMarketsPublisher {
  let snapshot: ActiveMarkets = EMPTY;
  let orderVersion = 0;
  const subscribers = new Map<string, Set<() => void>>();
  let previousRunners: Map<string, Rec> | null = null;
  const previousStatus = new Map<string, string>();

  function call(cb: () => void) {
    try {
      cb();
    } catch (e) {
      report(e);
    }
  }

  function publish(markets: ActiveMarkets, { orderApplied = false }: { orderApplied?: boolean } = {}) {
    snapshot = markets;
    if (orderApplied) orderVersion += 1;
    const runners = new Map<string, Rec>();
    const dirty = new Set<string>();
    const status = new Map<string, string>();
    for (const [id, market] of Object.entries(markets)) {
      if (!isPlainObject(market)) continue;
      const s = statusText(market);
      status.set(id, s);
      const marketDirty = previousStatus.get(id) !== s;
      if (marketDirty) dirty.add(id);
      for (const r of Array.isArray(market.runners) ? market.runners : []) {
        if (!isPlainObject(r)) continue;
        for (const key of runnerKeysOf(id, r)) {
          runners.set(key, r);
          if (marketDirty || previousRunners?.get(key) !== r) dirty.add(key);
        }
      }
    }
    for (const id of previousStatus.keys()) if (!status.has(id)) dirty.add(id);
    const everything = previousRunners === null || previousRunners.size === 0 || previousRunners.size !== runners.size;
    previousRunners = runners;
    previousStatus.clear();
    for (const [k, v] of status) previousStatus.set(k, v);
    if (!subscribers.size) return;

    if (everything) {
      for (const set of [...subscribers.values()]) for (const cb of [...set]) call(cb);
      return;
    }
    for (const cb of [...(subscribers.get(ALL_KEY) ?? [])]) call(cb);
    for (const key of dirty) {
      if (key === ALL_KEY) continue;
      for (const cb of [...(subscribers.get(key) ?? [])]) call(cb);
    }
  }

  return {
    subscribe(callback, key = ALL_KEY) {
      let set = subscribers.get(key);
      if (!set) subscribers.set(key, (set = new Set()));
      set.add(callback);
      return () => {
        const s = subscribers.get(key);
        if (!s) return;
        s.delete(callback);
        if (!s.size) subscribers.delete(key);
      };
    },
    getSnapshot: () => snapshot,
    getOrderVersion: () => orderVersion,
    publish,
    subscriberCount: () => [...subscribers.values()].reduce((n, s) => n + s.size, 0),
  };
}

// What a view outside any provider reads: nothing, and never a change.
export const EMPTY_ACTIVE_MARKETS_STORE: ActiveMarketsStore = Object.freeze({
  subscribe: () => () => {},
  getSnapshot: () => EMPTY,
  getOrderVersion: () => 0,
});
