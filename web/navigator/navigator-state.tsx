// The navigator's shared state in a page: the filters and the watch list (both in local storage,
// shared with the other windows), the address sync, and the event-list hooks over the caches.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router";
import { useLocalStorage } from "../shell/local-storage";
import { fetchEventsByIdLight, fetchMarketsById, isHeadToHeadEvent, searchEvents } from "../live/events-catalogue";
import { filterNavigatorEvents, eventKey, trimEvent } from "./event-filter";
import { createEventList, endDateMin, fillVisible, memoryPages, type EventList, type EventListState } from "./event-list";
import {
  NAVIGATOR_FILTERS_KEY,
  NAV_SPORT_CHANGE_EVENT,
  applyFiltersPatch,
  filterPatches,
  navigatorQuery,
  normalizeNavigatorFilters,
  type CryptoView,
  type CryptoWindowId,
  type DateFilter,
  type EventType,
  type FiltersPatch,
  type NavigatorFilters,
  type NavigatorQuery,
  type SortOrder,
  type ViewMode,
} from "./navigator-filters";
import { TtlCache, createPageStore, type PageStore } from "./page-cache";

type Rec = Record<string, unknown>;

// ---- filters ------------------------------------------------------------------------------------------

export interface NavigatorFiltersValue {
  filters: NavigatorFilters;
  setTagSlug(slug: string): void;
  setSubcategorySlug(slug: string): void;
  setRelatedSlug(slug: string): void;
  setSortOrder(order: SortOrder): void;
  setEventType(type: EventType | ""): void;
  setDateFilter(filter: DateFilter): void;
  setViewMode(mode: ViewMode): void;
  setCryptoView(view: CryptoView): void;
  setCryptoWindow(window: CryptoWindowId): void;
  setGroupByCompetition(on: boolean): void;
  hideSport(slug: string): void;
  restoreSport(slug: string): void;
  setSearchQuery(text: string): void;
  toggleShowWatchlistOnly(): void;
  toggleShowLiveOnly(): void;
}

const FiltersContext = createContext<NavigatorFiltersValue | null>(null);

export function NavigatorFiltersProvider({ children }: { children?: ReactNode }) {
  const [stored, setStored] = useLocalStorage<unknown>(NAVIGATOR_FILTERS_KEY, {});
  const filters = useMemo(() => normalizeNavigatorFilters(stored), [stored]);
  const write = useCallback(
    (patch: FiltersPatch | ((f: NavigatorFilters) => FiltersPatch)) => {
      setStored((current: unknown) => {
        const p = typeof patch === "function" ? patch(normalizeNavigatorFilters(current)) : patch;
        return applyFiltersPatch(current, p, Date.now());
      });
      window.dispatchEvent(new Event(NAV_SPORT_CHANGE_EVENT));
    },
    [setStored],
  );
  const value = useMemo<NavigatorFiltersValue>(
    () => ({
      filters,
      setTagSlug: (s) => write(filterPatches.tag(s)),
      setSubcategorySlug: (s) => write(filterPatches.subcategory(s)),
      setRelatedSlug: (s) => write(filterPatches.related(s)),
      setSortOrder: (o) => write(filterPatches.sortOrder(o)),
      setEventType: (t) => write({ selectedEventType: t }),
      setDateFilter: (d) => write({ selectedDateFilter: d }),
      setViewMode: (m) => write({ viewMode: m === "tree" ? "tree" : "grid" }),
      setCryptoView: (v) => write({ cryptoView: v }),
      setCryptoWindow: (w) => write({ cryptoWindow: w }),
      setGroupByCompetition: (on) => write({ groupByCompetition: on }),
      hideSport: (s) => write((f) => ({ hiddenSportSlugs: [...new Set([...f.hiddenSportSlugs, s])] })),
      restoreSport: (s) => write((f) => ({ hiddenSportSlugs: f.hiddenSportSlugs.filter((x) => x !== s) })),
      setSearchQuery: (q) => write({ searchQuery: q }),
      toggleShowWatchlistOnly: () => write((f) => ({ showWatchlistOnly: !f.showWatchlistOnly })),
      toggleShowLiveOnly: () => write((f) => ({ showLiveOnly: !f.showLiveOnly })),
    }),
    [filters, write],
  );
  return <FiltersContext.Provider value={value}>{children}</FiltersContext.Provider>;
}

export function useNavigatorFilters(): NavigatorFiltersValue {
  const value = useContext(FiltersContext);
  if (!value) throw new Error("useNavigatorFilters must be used within NavigatorFiltersProvider");
  return value;
}

// The route's "tag" and "related" parameters and the filters follow each other (inside a router).
export function useNavigatorAddressSync(): void {
  const { filters, setTagSlug, setRelatedSlug } = useNavigatorFilters();
  const location = useLocation();
  const navigate = useNavigate();
  const fromRoute = useRef(location.search);
  useEffect(() => {
    fromRoute.current = location.search;
    const q = new URLSearchParams(location.search);
    const tag = q.get("tag");
    const related = q.get("related");
    if (tag !== null && tag !== filters.selectedTagSlug) setTagSlug(tag);
    if (related !== null && related !== filters.selectedRelatedTagSlug) setRelatedSlug(related);
    // Only a change of route applies the parameters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [location.search]);
  useEffect(() => {
    const q = new URLSearchParams(location.search);
    const want = (k: string, v: string) => (v ? q.set(k, v) : q.delete(k));
    want("tag", filters.selectedTagSlug);
    want("related", filters.selectedRelatedTagSlug);
    const search = q.toString() ? `?${q}` : "";
    if (search !== location.search) navigate({ pathname: location.pathname, search }, { replace: true });
    // Only the filters' slugs drive the address.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [filters.selectedTagSlug, filters.selectedRelatedTagSlug]);
}

// ---- watch list ---------------------------------------------------------------------------------------

export const WATCHLIST_KEY = "pm_event_watchlist_v2";

export interface WatchlistEntry {
  eventId: string;
  slug?: string;
  title?: string;
  icon?: string;
  addedAt: number;
}

export function normalizeWatchlist(stored: unknown): WatchlistEntry[] {
  if (!Array.isArray(stored)) return [];
  const seen = new Set<string>();
  const out: WatchlistEntry[] = [];
  for (const e of stored) {
    if (!e || typeof e !== "object") continue;
    const r = e as Rec;
    const id = typeof r.eventId === "string" || typeof r.eventId === "number" ? String(r.eventId) : "";
    if (!id || seen.has(id)) continue;
    seen.add(id);
    out.push({
      eventId: id,
      ...(typeof r.slug === "string" ? { slug: r.slug } : {}),
      ...(typeof r.title === "string" ? { title: r.title } : {}),
      ...(typeof r.icon === "string" ? { icon: r.icon } : {}),
      addedAt: typeof r.addedAt === "number" ? r.addedAt : 0,
    });
  }
  return out;
}

export interface EventWatchlistValue {
  entries: WatchlistEntry[];
  isWatched(eventId: unknown): boolean;
  addToWatchlist(event: Rec): void;
  removeFromWatchlist(eventId: unknown): void;
  toggleWatchlist(event: Rec): void;
  clearWatchlist(): void;
}

const WatchlistContext = createContext<EventWatchlistValue | null>(null);

const entryOf = (e: Rec): WatchlistEntry | null => {
  const id = e.id ?? e.eventId;
  if (id === undefined || id === null || id === "") return null;
  const icon = typeof e.icon === "string" ? e.icon : typeof e.image === "string" ? e.image : undefined;
  return {
    eventId: String(id),
    ...(typeof e.slug === "string" ? { slug: e.slug } : {}),
    ...(typeof e.title === "string" ? { title: e.title } : {}),
    ...(icon ? { icon } : {}),
    addedAt: Date.now(),
  };
};

export function EventWatchlistProvider({ children }: { children?: ReactNode }) {
  const [stored, setStored] = useLocalStorage<unknown>(WATCHLIST_KEY, []);
  const entries = useMemo(() => normalizeWatchlist(stored), [stored]);
  const value = useMemo<EventWatchlistValue>(() => {
    const ids = new Set(entries.map((e) => e.eventId));
    const update = (fn: (list: WatchlistEntry[]) => WatchlistEntry[]) => setStored((cur: unknown) => fn(normalizeWatchlist(cur)));
    const add = (event: Rec) => {
      const entry = entryOf(event);
      if (entry) update((list) => (list.some((x) => x.eventId === entry.eventId) ? list : [...list, entry]));
    };
    const remove = (id: unknown) => update((list) => list.filter((x) => x.eventId !== String(id)));
    return {
      entries,
      isWatched: (id) => ids.has(String(id)),
      addToWatchlist: add,
      removeFromWatchlist: remove,
      toggleWatchlist: (event) => (ids.has(String(event.id ?? event.eventId)) ? remove(event.id ?? event.eventId) : add(event)),
      clearWatchlist: () => update(() => []),
    };
  }, [entries, setStored]);
  return <WatchlistContext.Provider value={value}>{children}</WatchlistContext.Provider>;
}

export function useEventWatchlist(): EventWatchlistValue {
  const value = useContext(WatchlistContext);
  if (!value) throw new Error("useEventWatchlist must be used within EventWatchlistProvider");
  return value;
}

// ---- cards near the viewport ----------------------------------------------------------------------------

const nearViewport = new Set<string>();
let observer: IntersectionObserver | null = null;
const observed = new Map<Element, string>();

// Registers a card with the one shared observer; the ids near the viewport drive the refresh poll.
export function trackVisibility(element: Element | null, eventId: string): () => void {
  if (!element || typeof IntersectionObserver === "undefined") return () => {};
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        const id = observed.get(e.target);
        if (id === undefined) continue;
        if (e.isIntersecting) nearViewport.add(id);
        else nearViewport.delete(id);
      }
    },
    { rootMargin: "200px 0px" },
  );
  observed.set(element, eventId);
  observer.observe(element);
  return () => {
    observer?.unobserve(element);
    observed.delete(element);
    if (![...observed.values()].includes(eventId)) nearViewport.delete(eventId);
  };
}

export const idsNearViewport = (): ReadonlySet<string> => nearViewport;

// ---- the event list ---------------------------------------------------------------------------------------

let pageStore: PageStore | null = null;
export function navigatorPageStore(): PageStore {
  pageStore ??= createPageStore({
    currentKey: () => {
      try {
        return navigatorQuery(normalizeNavigatorFilters(JSON.parse(localStorage.getItem(NAVIGATOR_FILTERS_KEY) ?? "null"))).queryKey;
      } catch {
        return null;
      }
    },
  });
  return pageStore;
}

export const nodePages = new TtlCache<Rec[]>(320, 60_000);

export const REFRESH_POLL_MS = 15_000;
export const POLL_MAX_EVENTS = 60;
export const MARKET_POLL_MIN_MS = 29_000;
const SIX_HOURS = 6 * 3_600_000;

const EVENT_POLL_FIELDS = ["live", "ended", "closed", "score", "period", "elapsed", "volume", "volume24hr"];
const MARKET_POLL_FIELDS = ["outcomePrices", "active", "closed", "volume"];

function mergeFields(target: Rec, update: Rec, fields: string[]): Rec | null {
  let changed: Rec | null = null;
  for (const f of fields) {
    if (!(f in update) || JSON.stringify(update[f]) === JSON.stringify(target[f])) continue;
    changed ??= { ...target };
    changed[f] = update[f];
  }
  return changed;
}

// Folds a poll's answers into the list: only the polled fields, only when a value changed.
export function mergePolled(list: Rec[], events: Rec[], markets: Rec[]): Rec[] {
  const byId = new Map(events.map((e) => [String(e.id), e]));
  const marketById = new Map(markets.map((m) => [String(m.id), m]));
  let any = false;
  const out = list.map((e) => {
    let next = e;
    const u = byId.get(String(e.id));
    if (u) next = mergeFields(next, u, EVENT_POLL_FIELDS) ?? next;
    if (Array.isArray(next.markets) && marketById.size) {
      let marketsChanged = false;
      const ms = (next.markets as Rec[]).map((m) => {
        const mu = marketById.get(String(m.id));
        const merged = mu ? mergeFields(m, mu, MARKET_POLL_FIELDS) : null;
        if (merged) marketsChanged = true;
        return merged ?? m;
      });
      if (marketsChanged) next = { ...next, markets: ms };
    }
    if (next !== e) any = true;
    return next;
  });
  return any ? out : list;
}

export function pollCandidates(events: Rec[], near: ReadonlySet<string>, now: number): Rec[] {
  return events
    .filter((e) => near.has(String(e.id)) && e.ended !== true && e.closed !== true)
    .filter((e) => {
      if (e.live === true) return true;
      const start = Date.parse(String(e.gameStartTime ?? e.startTime ?? ""));
      return Number.isFinite(start) && start <= now && now - start < SIX_HOURS && isHeadToHeadEvent(e);
    })
    .slice(0, POLL_MAX_EVENTS);
}

const MONEYLINE = /moneyline/i;
function pollMarketIds(e: Rec): string[] {
  const markets = Array.isArray(e.markets) ? (e.markets as Rec[]) : [];
  const chosen = markets.length <= 3 ? markets : markets.filter((m) => MONEYLINE.test(String(m.sportsMarketType ?? ""))).slice(0, 3);
  return chosen.map((m) => String(m.id ?? "")).filter(Boolean);
}

const chunks = <T,>(list: T[], n: number) => Array.from({ length: Math.ceil(list.length / n) }, (_, i) => list.slice(i * n, i * n + n));

export interface NavigatorEventsValue extends EventListState {
  events: Rec[];
  loadMore(): void;
  refresh(): void;
  retry(): void;
}

const EMPTY: EventListState = { rawEvents: [], loading: true, loadingMore: false, error: null, hasMore: false };

export function useNavigatorEvents({ enabled = true }: { enabled?: boolean } = {}): NavigatorEventsValue {
  const { filters } = useNavigatorFilters();
  const watch = useContext(WatchlistContext);
  const query = useMemo(() => navigatorQuery(filters), [filters]);
  const [reload, setReload] = useState(0);
  const [list, setList] = useState<EventList | null>(null);

  useEffect(() => {
    if (!enabled) return;
    const l = createEventList(query, filters.selectedRelatedTagSlug, {
      store: navigatorPageStore(),
      leaguePage: (slug) => nodePages.get(`league:${slug}`) ?? null,
    });
    setList(l);
    const timer = setTimeout(() => void l.loadFirst(), query.isSearching ? 300 : 0);
    return () => {
      clearTimeout(timer);
      l.close();
    };
    // The query key names the query; a reload asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query.queryKey, enabled, reload]);

  const state = useSyncExternalStore(
    useCallback((l: () => void) => list?.subscribe(l) ?? (() => {}), [list]),
    () => list?.getState() ?? EMPTY,
  );

  const watchedIds = useMemo(() => new Set((watch?.entries ?? []).map((e) => e.eventId)), [watch?.entries]);
  const events = useMemo(
    () =>
      filterNavigatorEvents(state.rawEvents, {
        isSports: filters.selectedTagSlug === "sports",
        searching: query.isSearching,
        effectiveTag: query.effectiveTagSlug,
        eventType: filters.selectedEventType,
        dateFilter: filters.selectedDateFilter,
        liveOnly: filters.showLiveOnly,
        watchlistOnly: filters.showWatchlistOnly,
        watchedIds,
      }),
    [state.rawEvents, filters, query, watchedIds],
  );

  // An empty filtered list over raw rows reads further pages by itself.
  const visible = useRef(events.length);
  visible.current = events.length;
  useEffect(() => {
    if (list && !state.loading && events.length === 0 && state.rawEvents.length > 0 && state.hasMore) void fillVisible(list, () => visible.current);
  }, [list, state.loading, events.length, state.rawEvents.length, state.hasMore]);

  useRefreshPoll(enabled && list !== null, events, list);

  const watchlistEmpty = filters.showWatchlistOnly && watchedIds.size === 0;
  return {
    ...state,
    hasMore: watchlistEmpty ? false : state.hasMore,
    events,
    loadMore: () => void list?.loadMore(),
    refresh: () => {
      memoryPages.clear();
      void navigatorPageStore().clear();
      setReload((n) => n + 1);
    },
    retry: () => setReload((n) => n + 1),
  };
}

function useRefreshPoll(enabled: boolean, events: Rec[], list: EventList | null) {
  const latest = useRef(events);
  latest.current = events;
  useEffect(() => {
    if (!enabled || !list) return;
    let lastMarkets = 0;
    let gone = false;
    const poll = async () => {
      if (document.visibilityState === "hidden") return;
      const picked = pollCandidates(latest.current, idsNearViewport(), Date.now());
      if (!picked.length) return;
      try {
        const updates = (
          await Promise.all(chunks(picked.map((e) => String(e.id)), 20).map((ids) => fetchEventsByIdLight({ ids, freshEvery: 15_000 })))
        ).flatMap((x) => x ?? []);
        let markets: Rec[] = [];
        if (Date.now() - lastMarkets >= MARKET_POLL_MIN_MS) {
          lastMarkets = Date.now();
          const ids = picked.flatMap(pollMarketIds);
          markets = (await Promise.all(chunks(ids, 20).map((c) => fetchMarketsById({ ids: c, freshEvery: 30_000 })))).flatMap((x) => x ?? []);
        }
        if (gone) return;
        list.patch((rows) => mergePolled(rows, updates, markets));
      } catch {
        // A failed poll changes nothing.
      }
    };
    const timer = setInterval(poll, REFRESH_POLL_MS);
    const onVisible = () => document.visibilityState === "visible" && void poll();
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      gone = true;
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [enabled, list]);
}

// ---- the live sports list ---------------------------------------------------------------------------------

export const LIVE_CACHE_MS = 15_000;
export const LIVE_PAGES = 6;
export const LIVE_ANSWER_LIMIT_MS = 8_000;
const liveCache = new TtlCache<Rec[]>(32, LIVE_CACHE_MS);

// At most five catalogue reads at once for the lists and the tree's nodes.
let running = 0;
const waiting: Array<() => void> = [];
export function readQueue<T>(job: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const start = () => {
      running++;
      job()
        .then(resolve, reject)
        .finally(() => {
          running--;
          waiting.shift()?.();
        });
    };
    if (running < 5) start();
    else waiting.push(start);
  });
}

export const liveCacheKey = (frequencySlug: string, excluded: readonly string[]) => `live:${frequencySlug}:${excluded.join("|")}`;

export async function readLiveSports(params: { frequencySlug: string; excludedTagIds: string[] }): Promise<{ rows: Rec[]; failed: boolean }> {
  const key = liveCacheKey(params.frequencySlug, params.excludedTagIds);
  const cached = liveCache.get(key);
  if (cached) return { rows: cached, failed: false };
  let rows: Rec[] = [];
  let failed = false;
  for (let page = 0; page < LIVE_PAGES; page++) {
    const got = await readQueue(() =>
      searchEvents({
        tagSlug: "sports", live: true, limit: 100, offset: page * 100, frequencySlug: params.frequencySlug,
        excludedTagIds: params.excludedTagIds, endDateMin: endDateMin(Date.now()), onTransportError: () => (failed = true),
      }),
    );
    const seen = new Set(rows.map(eventKey));
    rows = [...rows, ...got.map(trimEvent).filter((e) => !seen.has(eventKey(e)))];
    if (got.length < 100) break;
  }
  if (!(failed && rows.length === 0)) liveCache.set(key, rows);
  return { rows, failed };
}

export function useLiveSportsEvents(params: { frequencySlug: string; excludedTagIds: string[] }, enabled: boolean) {
  const [state, setState] = useState<{ live: Rec[]; loaded: boolean; error: string | null }>({ live: [], loaded: false, error: null });
  const key = liveCacheKey(params.frequencySlug, params.excludedTagIds);
  useEffect(() => {
    if (!enabled) return;
    let current = true;
    const late = setTimeout(() => current && setState({ live: [], loaded: true, error: "navigator: live events read timed out" }), LIVE_ANSWER_LIMIT_MS);
    readLiveSports(params).then(({ rows, failed }) => {
      clearTimeout(late);
      if (current) setState({ live: rows, loaded: true, error: failed && rows.length === 0 ? "navigator: live events read failed" : null });
    });
    return () => {
      current = false;
      clearTimeout(late);
    };
    // The cache key names the parameters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, enabled]);
  return state;
}

// ---- warming a sub-category ---------------------------------------------------------------------------------

const prefetching = new Set<string>();

export async function prefetchSubcategory(filters: NavigatorFilters, slug: string): Promise<void> {
  const next = normalizeNavigatorFilters({ ...filters, selectedSubcategorySlug: slug, selectedRelatedTagSlug: "", searchQuery: "" });
  if (next.viewMode === "tree") return;
  const query: NavigatorQuery = navigatorQuery(next);
  if (memoryPages.get(query.queryKey) || prefetching.has(query.queryKey)) return;
  prefetching.add(query.queryKey);
  try {
    const store = navigatorPageStore();
    if (store.available && (await store.get(query.queryKey))) return;
    const list = createEventList(query, "", { store });
    await list.loadFirst();
    list.close();
  } finally {
    prefetching.delete(query.queryKey);
  }
}
