// The navigator's paged event list: the first page shown from cache then read, further pages by
// keyset with a back-off after failures, and the shared in-flight reads per query.
import { fetchEventsKeyset, searchEvents } from "../live/events-catalogue";
import { TtlCache, MEMORY_PAGES, MEMORY_TTL_MS, type NavigatorPage, type PageStore } from "./page-cache";
import { eventKey, trimEvent } from "./event-filter";
import type { NavigatorQuery } from "./navigator-filters";

type Rec = Record<string, unknown>;

export const KEYSET_BACKOFF_MS = [5_000, 15_000, 60_000];
export const SEARCH_DEBOUNCE_MS = 300;
export const STORE_WAIT_MS = 2_000;
export const AUTO_FILL_READS = 3;
export const EVENTS_READ_FAILED = "navigator: events read failed";

// After each keyset failure loading more waits 5 s, 15 s, then 60 s; a success resets it.
export class KeysetBackoff {
  private failures = 0;
  private until = 0;
  constructor(private now: () => number = Date.now) {}
  fail(): number {
    const wait = KEYSET_BACKOFF_MS[Math.min(this.failures, KEYSET_BACKOFF_MS.length - 1)]!;
    this.failures++;
    this.until = this.now() + wait;
    return wait;
  }
  succeed(): void {
    this.failures = 0;
    this.until = 0;
  }
  get pending(): boolean {
    return this.now() < this.until;
  }
}

export const endDateMin = (now: number) => new Date(now - 48 * 3_600_000).toISOString();

export interface EventListState {
  rawEvents: Rec[];
  loading: boolean;
  loadingMore: boolean;
  error: string | null;
  hasMore: boolean;
}

export interface EventListDeps {
  memory?: TtlCache<NavigatorPage>;
  store?: PageStore | null;
  // The node page cache of a league, for a first look while nothing else is cached.
  leaguePage?: (slug: string) => Rec[] | null;
  search?: typeof searchEvents;
  keyset?: typeof fetchEventsKeyset;
  now?: () => number;
}

const inFlight = new Map<string, Promise<{ events: Rec[]; failed: boolean }>>();
export const memoryPages = new TtlCache<NavigatorPage>(MEMORY_PAGES, MEMORY_TTL_MS);

export function appendUnique(list: Rec[], more: Rec[]): Rec[] {
  const seen = new Set(list.map(eventKey));
  const out = [...list];
  for (const e of more) {
    const k = eventKey(e);
    if (k && seen.has(k)) continue;
    if (k) seen.add(k);
    out.push(e);
  }
  return out;
}

// One list for one query; a new query gets a new list (older answers are then ignored).
export function createEventList(query: NavigatorQuery, relatedSlug: string, deps: EventListDeps = {}) {
  const now = deps.now ?? Date.now;
  const memory = deps.memory ?? memoryPages;
  const search = deps.search ?? searchEvents;
  const keyset = deps.keyset ?? fetchEventsKeyset;
  const backoff = new KeysetBackoff(now);
  const listeners = new Set<() => void>();
  let state: EventListState = { rawEvents: [], loading: true, loadingMore: false, error: null, hasMore: false };
  let offset = 0;
  let cursor: string | null = null;
  let keysetStarted = false;
  let seq = 0;
  let closed = false;

  const set = (patch: Partial<EventListState>) => {
    if (closed) return;
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  };

  const params = () => ({
    ...query.queryParams,
    relatedSlug: query.isSearching ? undefined : relatedSlug || undefined,
    endDateMin: endDateMin(now()),
    limit: query.pageSize,
  });

  const readFirst = (): Promise<{ events: Rec[]; failed: boolean }> => {
    let running = inFlight.get(query.queryKey);
    if (!running) {
      let failed = false;
      running = search({ ...params(), offset: 0, onTransportError: () => (failed = true) })
        .then((events) => ({ events: events.map(trimEvent), failed }))
        .finally(() => inFlight.delete(query.queryKey));
      inFlight.set(query.queryKey, running);
    }
    return running;
  };

  const showPage = (p: NavigatorPage) => {
    offset = p.offset;
    set({ rawEvents: p.events, hasMore: p.hasMore });
  };

  async function loadFirst(): Promise<void> {
    const mine = ++seq;
    cursor = null;
    keysetStarted = false;
    set({ loading: true, error: null });
    const cached = memory.get(query.queryKey);
    if (cached) showPage(cached);
    else if (deps.store?.available) {
      const stored = await Promise.race([deps.store.get(query.queryKey), new Promise<null>((r) => setTimeout(() => r(null), STORE_WAIT_MS))]);
      if (mine !== seq) return;
      if (stored) showPage(stored);
    }
    if (!cached && state.rawEvents.length === 0 && relatedSlug && !query.isSearching) {
      const league = deps.leaguePage?.(relatedSlug);
      if (league?.length) set({ rawEvents: league });
    }
    const { events, failed } = await readFirst();
    if (mine !== seq) return;
    if (failed && events.length === 0) {
      set({ loading: false, error: state.rawEvents.length ? null : EVENTS_READ_FAILED });
      return;
    }
    const hasMore = !query.isSearching && events.length >= query.pageSize;
    offset = Math.min(events.length, query.pageSize);
    const page: NavigatorPage = { events, hasMore, offset, ts: now() };
    memory.set(query.queryKey, page);
    void deps.store?.put(query.queryKey, page);
    set({ rawEvents: events, hasMore, loading: false, error: null });
  }

  async function loadMore(): Promise<boolean> {
    if (state.loading || state.loadingMore || backoff.pending || !state.hasMore) return false;
    const mine = seq;
    set({ loadingMore: true });
    try {
      let more: Rec[];
      let hasMore: boolean;
      if (query.isSearching) {
        more = (await search({ ...params(), offset })).map(trimEvent);
        hasMore = false;
      } else {
        let failed = false;
        const onTransportError = () => (failed = true);
        const first = !keysetStarted;
        let page = await keyset({ ...params(), limit: first ? offset + query.pageSize : query.pageSize, cursor, onTransportError });
        if (!failed && first && page.events.length <= offset && page.nextCursor) {
          cursor = page.nextCursor;
          page = await keyset({ ...params(), cursor, onTransportError });
        }
        if (failed) {
          backoff.fail();
          if (mine === seq) set({ loadingMore: false });
          return false;
        }
        backoff.succeed();
        keysetStarted = true;
        more = page.events.map(trimEvent);
        cursor = page.nextCursor;
        hasMore = page.nextCursor !== null;
      }
      if (mine !== seq) return false;
      const before = state.rawEvents.length;
      const rawEvents = appendUnique(state.rawEvents, more);
      offset += rawEvents.length - before;
      set({ rawEvents, hasMore, loadingMore: false });
      return rawEvents.length > before;
    } catch {
      if (mine === seq) set({ loadingMore: false });
      return false;
    }
  }

  return {
    loadFirst,
    loadMore,
    get backoffPending() {
      return backoff.pending;
    },
    getState: () => state,
    // Replaces the rows in place (the refresh poll's merges); the same array means no change.
    patch(fn: (rows: Rec[]) => Rec[]) {
      const next = fn(state.rawEvents);
      if (next !== state.rawEvents) set({ rawEvents: next });
    },
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    close() {
      closed = true;
      seq++;
      listeners.clear();
    },
  };
}

export type EventList = ReturnType<typeof createEventList>;

// When the filtered list is empty but raw rows exist, reads more pages automatically: at most
// three in a row, stopping after three reads that add nothing visible.
export async function fillVisible(list: EventList, visibleCount: () => number): Promise<void> {
  let barren = 0;
  for (let i = 0; i < AUTO_FILL_READS && visibleCount() === 0 && list.getState().rawEvents.length > 0; i++) {
    const before = visibleCount();
    const read = await list.loadMore();
    if (!read && !list.getState().hasMore) return;
    if (visibleCount() === before) barren++;
    if (barren >= AUTO_FILL_READS) return;
  }
}
