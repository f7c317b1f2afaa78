// Selector hooks over the active-markets store: a component names the key it listens under and
// picks the fields it shows; it re-renders only when the picked value changes by the given
// equality. Ticks that move only ladder levels change none of the picked fields, so the React
// tree stays still while the ladder canvas paints from the store on its own cadence.
import { useCallback, useRef, useSyncExternalStore } from "react";
import { isPlainObject, type Rec } from "./frames";
import { ALL_KEY, type ActiveMarkets, type ActiveMarketsStore } from "./active-markets-store";

export type Equality<T> = (a: T, b: T) => boolean;

// The value `select` picks from the store's snapshot, kept while `isEqual` finds it unchanged.
// `listen` is the store key it is told under: a runner key hears that runner; a market key hears
// only the market's status and staleness, so a pick of a market's runners or members listens to
// every commit (`useMarketSelector`). `select` depends only on the snapshot and on `key`.
export function useStoreSelector<T>(store: ActiveMarketsStore, key: string, select: (markets: ActiveMarkets) => T, isEqual: Equality<T> = Object.is, listen: string = key): T {
  const memo = useRef<{ store: ActiveMarketsStore; key: string; snapshot: ActiveMarkets; value: T } | null>(null);
  const latest = useRef({ select, isEqual });
  latest.current = { select, isEqual };
  const subscribe = useCallback((callback: () => void) => store.subscribe(callback, listen), [store, listen]);
  const read = (): T => {
    const snapshot = store.getSnapshot();
    const m = memo.current;
    if (m && m.store === store && m.key === key && m.snapshot === snapshot) return m.value;
    const next = latest.current.select(snapshot);
    if (m && m.store === store && m.key === key && latest.current.isEqual(m.value, next)) {
      m.snapshot = snapshot;
      return m.value;
    }
    memo.current = { store, key, snapshot, value: next };
    return next;
  };
  return useSyncExternalStore(subscribe, read, read);
}

// A pick of one market's record (its members or runners), looked at on every commit of the store.
export function useMarketSelector<T>(store: ActiveMarketsStore, marketId: string, select: (markets: ActiveMarkets) => T, isEqual: Equality<T> = Object.is): T {
  return useStoreSelector(store, marketId, select, isEqual, ALL_KEY);
}

// ---- equality ----------------------------------------------------------------------------------------

// Same members, each the same by identity.
export function sameShallow(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (!isPlainObject(a) || !isPlainObject(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) if (!Object.hasOwn(b, k) || !Object.is(a[k], b[k])) return false;
  return true;
}

export function sameList<T>(a: readonly T[] | null | undefined, b: readonly T[] | null | undefined, same: Equality<T> = Object.is): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!same(a[i]!, b[i]!)) return false;
  return true;
}

// ---- what views show of a market ------------------------------------------------------------------------

export const runnersOfRecord = (market: unknown): Rec[] => (isPlainObject(market) && Array.isArray(market.runners) ? (market.runners.filter(isPlainObject) as Rec[]) : []);

// What a runner shows outside its ladder: its names and ids, its state and routes, its position
// and its orders. Position and orders are compared by identity: the fold shares them across book
// changes and replaces them when they change.
export const RUNNER_HEAD_FIELDS = ["selectionId", "id", "runnerName", "name", "status", "sortPriority", "handicap", "tickSize", "backRoute", "layRoute", "runnerInventory", "activeOrders"] as const;

export function pickFields(rec: Rec, fields: readonly string[]): Rec {
  const out: Rec = {};
  for (const f of fields) if (Object.hasOwn(rec, f)) out[f] = rec[f];
  return out;
}

// Heads are worked out once per record: the fold never changes a record it has published, and
// every view of a window (cards, strip, title, page) picks the same heads on every commit.
const runnerHeads = new WeakMap<Rec, Rec>();

export function runnerHead(runner: Rec): Rec {
  let head = runnerHeads.get(runner);
  if (!head) runnerHeads.set(runner, (head = pickFields(runner, RUNNER_HEAD_FIELDS)));
  return head;
}
export const sameRunnerHeads: Equality<readonly Rec[]> = (a, b) => sameList(a, b, sameShallow);

// Market members that change with every frame and show nowhere.
const FRAME_MEMBERS: ReadonlySet<string> = new Set(["runners", "_lastUpdateMs", "runnerBySelectionId"]);

// A market as its window's header, strip and panels show it: every member but the per-frame
// ones, and its runners as heads (no ladders, prices or histories). Undefined without a record.
// A record's head is kept for the record; a new record whose head shows the same as the last one
// of its market gets that same object, so every view finds it unchanged by identity.
export function marketHead(market: unknown): Rec | undefined {
  if (!isPlainObject(market)) return undefined;
  const known = marketHeads.get(market);
  if (known) return known;
  let out: Rec = {};
  for (const k of Object.keys(market)) if (!FRAME_MEMBERS.has(k)) out[k] = market[k];
  if (Array.isArray(market.runners)) out.runners = runnersOfRecord(market).map(runnerHead);
  const id = market.marketId ?? market.id;
  if (typeof id === "string" || typeof id === "number") {
    const key = String(id);
    const last = lastHeads.get(key);
    if (last && sameMarketHead(last, out)) out = last;
    else {
      lastHeads.delete(key);
      lastHeads.set(key, out);
      if (lastHeads.size > LAST_HEADS_LIMIT) lastHeads.delete(lastHeads.keys().next().value as string);
    }
  }
  marketHeads.set(market, out);
  return out;
}

const marketHeads = new WeakMap<Rec, Rec>();
// The last head of each market id, for the markets a page shows (the main window's lists hold a
// few hundred).
const lastHeads = new Map<string, Rec>();
const LAST_HEADS_LIMIT = 2_000;

export function sameMarketHead(a: Rec | undefined, b: Rec | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (k === "runners") {
      if (!Array.isArray(a.runners) || !Array.isArray(b.runners) ? a.runners !== b.runners : !sameRunnerHeads(a.runners as Rec[], b.runners as Rec[])) return false;
    } else if (!Object.hasOwn(b, k) || !Object.is(a[k], b[k])) return false;
  }
  return true;
}
