// Sweeps of the venue catalogue for the tree view where no board is used: each spec walks the
// keyset listing page by page from its cursor; a scheduler keeps the specs in use fresh, one
// non-live sweep at a time.
import { useEffect, useSyncExternalStore } from "react";
import { fetchEventsByIdLight, hasVersus, readKeysetPage, type KeysetPage } from "../live/events-catalogue";
import { collapseDatedSeries, dayWindow } from "./event-filter";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

const MIN = 60_000;
const BASE = { active: true, closed: false, include_markets: false, limit: 100 };
const hasTagId = (e: Rec, id: string) => (Array.isArray(e.tags) ? e.tags : []).some((t) => isRec(t) && String(t.id) === id);
const DATED_SLUG = /-\d{4}-\d{2}-\d{2}$/;

export function isGameRow(e: Rec): boolean {
  if (e.closed === true) return false;
  if (hasTagId(e, "100639")) return true;
  const title = String(e.title ?? "");
  return hasVersus(title) && !title.trim().endsWith("?") && (Boolean(e.gameId) || DATED_SLUG.test(String(e.slug ?? "")));
}

export interface SweepSpec {
  key: string;
  params: (now: number) => Rec;
  keep: (e: Rec) => boolean;
  pageCap: number;
  refreshMs: number;
  live?: boolean;
}

export function dateWindowSpec(start: number, end: number | null): SweepSpec {
  const startIso = new Date(start).toISOString();
  return {
    key: `games|${startIso}|${end === null ? "" : new Date(end).toISOString()}`,
    params: () => ({
      ...BASE, tag_slug: "sports", related_tags: true, order: "startTime", ascending: true, start_time_min: startIso,
      ...(end === null ? {} : { start_time_max: new Date(end - 1).toISOString() }),
    }),
    keep: isGameRow,
    pageCap: 150,
    refreshMs: end === null ? 30 * MIN : 10 * MIN,
  };
}

export const LIVE_SPEC: SweepSpec = {
  key: "live",
  params: (now) => ({ ...BASE, tag_slug: "sports", related_tags: true, live: true, _: Math.floor(now / 15_000) }),
  keep: isGameRow,
  pageCap: 3,
  refreshMs: 15_000,
  live: true,
};

const notVersusFuture = (e: Rec) => e.closed !== true && !hasVersus(e.title);
export const FUTURES_SPECS: readonly SweepSpec[] = [
  {
    key: "futures|A",
    params: (now) => ({ ...BASE, tag_slug: "sports", related_tags: true, exclude_tag_id: ["100639"], end_date_min: new Date(now - 48 * 3_600_000).toISOString() }),
    keep: (e) => !e.gameId && notVersusFuture(e),
    pageCap: 60,
    refreshMs: 15 * MIN,
  },
  {
    key: "futures|B",
    params: (now) => ({ ...BASE, tag_id: "100639", end_date_min: new Date(now + 45 * 86_400_000).toISOString() }),
    keep: (e) => hasTagId(e, "1") && !e.startTime && notVersusFuture(e),
    pageCap: 60,
    refreshMs: 15 * MIN,
  },
];

export function topicSpec(slug: string): SweepSpec {
  return {
    key: `topic|${slug}`,
    params: (now) => ({
      ...BASE, tag_slug: slug, related_tags: true, end_date_min: new Date(now - 48 * 3_600_000).toISOString(),
      ...(slug === "crypto" ? { exclude_tag_id: ["102127"] } : {}),
    }),
    keep: () => true,
    pageCap: 60,
    refreshMs: 15 * MIN,
  };
}

// ---- the walk --------------------------------------------------------------------------------------

export const PAGE_LIMIT_MS = 12_000;
export const PAGE_RETRIES_MS = [1_000, 3_000];

export type SweepOutcome = "complete" | "cap" | "stuck" | "failed" | "aborted";

export interface SweepProgress {
  params: Rec;
  cursor: string | null;
  rows: Rec[];
  seenIds: Set<string>;
  seenCursors: Set<string>;
  pages: number;
  barren: number;
  startedAt: number;
  lastPageAt: number | null;
  refresh: boolean;
}

export type PageReader = (o: { params: Rec; cursor: string | null; signal?: AbortSignal }) => Promise<KeysetPage | null>;

const sleep = (ms: number, signal?: AbortSignal) =>
  new Promise<void>((resolve) => {
    const t = setTimeout(resolve, ms);
    signal?.addEventListener("abort", () => (clearTimeout(t), resolve()), { once: true });
  });

async function pageWithLimit(read: PageReader, params: Rec, cursor: string | null, signal?: AbortSignal): Promise<KeysetPage | null> {
  const abort = new AbortController();
  const forward = () => abort.abort();
  signal?.addEventListener("abort", forward, { once: true });
  const timer = setTimeout(() => abort.abort(), PAGE_LIMIT_MS);
  try {
    const page = await read({ params, cursor, signal: abort.signal });
    if (page === null && !signal?.aborted) throw new Error("sweep page: no answer");
    return page;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", forward);
  }
}

// Walks from the progress's cursor until the listing ends, the cap, a stuck cursor or a failure.
export async function walkSweep(
  spec: SweepSpec,
  progress: SweepProgress,
  { read = readKeysetPage as PageReader, signal, now = Date.now, onRows }: { read?: PageReader; signal?: AbortSignal; now?: () => number; onRows?: (rows: Rec[]) => void } = {},
): Promise<SweepOutcome> {
  while (true) {
    if (signal?.aborted) return "aborted";
    if (progress.pages >= spec.pageCap) return "cap";
    let page: KeysetPage | null = null;
    for (let attempt = 0; ; attempt++) {
      try {
        page = await pageWithLimit(read, progress.params, progress.cursor, signal);
        break;
      } catch {
        if (signal?.aborted) return "aborted";
        const wait = PAGE_RETRIES_MS[attempt];
        if (wait === undefined) return "failed";
        await sleep(wait, signal);
      }
    }
    if (signal?.aborted || page === null) return "aborted";
    progress.pages++;
    progress.lastPageAt = now();
    let added = 0;
    for (const e of page.events) {
      const id = String(e.id ?? e.slug ?? "");
      if (!id || progress.seenIds.has(id)) continue;
      progress.seenIds.add(id);
      added++;
      if (spec.keep(e)) progress.rows.push(e);
    }
    progress.barren = added === 0 ? progress.barren + 1 : 0;
    if (added) onRows?.(progress.rows);
    const next = page.nextCursor;
    if (!next) return "complete";
    if (progress.seenCursors.has(next) || progress.barren >= 2) return "stuck";
    progress.seenCursors.add(next);
    progress.cursor = next;
  }
}

export function newProgress(spec: SweepSpec, now: number, refresh: boolean): SweepProgress {
  return {
    params: spec.params(now), cursor: null, rows: [], seenIds: new Set(), seenCursors: new Set(), pages: 0, barren: 0,
    startedAt: now, lastPageAt: null, refresh,
  };
}

// ---- sweep state and scheduler ------------------------------------------------------------------------

export const FAILED_RETRIES_MS = [60_000, 120_000, 300_000];
export const LIVE_RETRY_MS = 15_000;
export const PAUSE_RESUME_MS = 10 * MIN;
export const EXITS_CAP = 2_000;

export interface SweepState {
  rows: Rec[];
  everComplete: boolean;
  partial: boolean;
  readAt: number | null;
  retryAt: number | null;
  retryStep: number;
  running: SweepProgress | null;
  paused: { progress: SweepProgress; at: number } | null;
  lastUsed: number;
  exits: Map<string, Rec>;
}

const newState = (now: number): SweepState => ({
  rows: [], everComplete: false, partial: false, readAt: null, retryAt: null, retryStep: 0, running: null, paused: null,
  lastUsed: now, exits: new Map(),
});

export type SweepScope =
  | { kind: "games"; dateFilter: "today" | "tomorrow" | "after" | "all"; liveOnly: boolean }
  | { kind: "futures" }
  | { kind: "topic"; slug: string };

export function specsForScope(scope: SweepScope, now: number): SweepSpec[] {
  if (scope.kind === "futures") return [...FUTURES_SPECS];
  if (scope.kind === "topic") return [topicSpec(scope.slug)];
  const windows = (f: "today" | "tomorrow" | "after") => {
    const [a, b] = dayWindow(f, now);
    return dateWindowSpec(a, Number.isFinite(b) ? b : null);
  };
  if (scope.liveOnly) return [windows("today"), LIVE_SPEC];
  if (scope.dateFilter === "all") return [windows("today"), windows("tomorrow"), windows("after"), LIVE_SPEC];
  return scope.dateFilter === "today" ? [windows("today"), LIVE_SPEC] : [windows(scope.dateFilter)];
}

export interface SchedulerDeps {
  read?: PageReader;
  readById?: (ids: string[]) => Promise<Rec[] | null>;
  now?: () => number;
  visible?: () => boolean;
}

export function createSweepScheduler(deps: SchedulerDeps = {}) {
  const now = deps.now ?? Date.now;
  const visible = deps.visible ?? (() => typeof document === "undefined" || document.visibilityState !== "hidden");
  const readById = deps.readById ?? ((ids: string[]) => fetchEventsByIdLight({ ids, freshEvery: 15_000 }));
  const states = new Map<string, SweepState>();
  const specs = new Map<string, SweepSpec>();
  const aborts = new Map<string, AbortController>();
  const listeners = new Set<() => void>();
  let scope: SweepScope | null = null;
  let inUse: SweepSpec[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let notifyTimer: ReturnType<typeof setTimeout> | null = null;
  let lastNotify = 0;
  let version = 0;

  const state = (spec: SweepSpec) => {
    let s = states.get(spec.key);
    if (!s) states.set(spec.key, (s = newState(now())));
    specs.set(spec.key, spec);
    return s;
  };

  const notify = () => {
    version++;
    if (notifyTimer !== null) return;
    const wait = Math.max(0, lastNotify + 250 - now());
    notifyTimer = setTimeout(() => {
      notifyTimer = null;
      lastNotify = now();
      for (const l of [...listeners]) l();
    }, wait);
  };

  const dueAt = (spec: SweepSpec, s: SweepState) => s.retryAt ?? (s.readAt !== null ? s.readAt + spec.refreshMs : now());

  const evict = () => {
    const used = new Set(inUse.map((s) => s.key));
    const unused = [...states.entries()].filter(([k]) => !used.has(k)).sort((a, b) => a[1].lastUsed - b[1].lastUsed);
    const windows = unused.filter(([k]) => k.startsWith("games|"));
    const slices = unused.filter(([k]) => !k.startsWith("games|") && k !== "live");
    for (const [k] of windows.slice(0, Math.max(0, windows.length - 8))) states.delete(k);
    for (const [k] of slices.slice(0, Math.max(0, slices.length - 6))) states.delete(k);
  };

  const finish = async (spec: SweepSpec, s: SweepState, p: SweepProgress, outcome: SweepOutcome) => {
    s.running = null;
    aborts.delete(spec.key);
    const t = now();
    if (outcome === "aborted") {
      s.paused = { progress: p, at: t };
    } else if (outcome === "complete") {
      const previous = s.rows;
      s.rows = p.rows;
      s.everComplete = true;
      s.partial = false;
      s.readAt = t;
      s.retryAt = null;
      s.retryStep = 0;
      if (spec.live) await noteExits(s, previous);
    } else if (outcome === "failed") {
      if (!p.refresh && !s.everComplete) {
        s.rows = p.rows;
        s.partial = p.rows.length > 0;
      }
      s.retryAt = t + (spec.live ? LIVE_RETRY_MS : FAILED_RETRIES_MS[Math.min(s.retryStep, FAILED_RETRIES_MS.length - 1)]!);
      s.retryStep++;
    } else {
      // Incomplete (cap or stuck): kept as partial; a refresh replaces only with as many rows.
      if (!p.refresh || p.rows.length >= s.rows.length) s.rows = p.rows;
      s.partial = true;
      s.readAt = t;
      s.retryAt = null;
    }
    notify();
    schedule();
  };

  // Games that stopped being live are read once more and their final state overlaid.
  const noteExits = async (live: SweepState, previous: Rec[]) => {
    const nowLive = new Set(live.rows.map((r) => String(r.id)));
    const wasLive = new Set<string>(previous.filter((r) => r.live === true).map((r) => String(r.id)));
    for (const s of states.values()) if (s !== live) for (const r of s.rows) if (r.live === true) wasLive.add(String(r.id));
    const gone = [...wasLive].filter((id) => !nowLive.has(id));
    for (let i = 0; i < gone.length; i += 20) {
      const rows = await readById(gone.slice(i, i + 20)).catch(() => null);
      for (const r of rows ?? []) {
        if (!isRec(r)) continue;
        live.exits.delete(String(r.id));
        live.exits.set(String(r.id), { at: now(), live: r.live, ended: r.ended, score: r.score, period: r.period, elapsed: r.elapsed });
      }
    }
    while (live.exits.size > EXITS_CAP) live.exits.delete(live.exits.keys().next().value!);
  };

  const startSweep = (spec: SweepSpec, refresh = false) => {
    const s = state(spec);
    if (s.running) return;
    const t = now();
    const p = s.paused && t - s.paused.at < PAUSE_RESUME_MS ? s.paused.progress : newProgress(spec, t, refresh || s.everComplete);
    s.paused = null;
    s.running = p;
    const abort = new AbortController();
    aborts.set(spec.key, abort);
    notify();
    void walkSweep(spec, p, {
      read: deps.read, signal: abort.signal, now,
      onRows: (rows) => {
        // A first sweep shows rows as they arrive; a refresh replaces them at its end.
        if (!p.refresh) {
          s.rows = [...rows];
          notify();
        }
      },
    }).then((outcome) => finish(spec, s, p, outcome));
  };

  function schedule() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (!scope || !visible()) return;
    const t = now();
    let next = Infinity;
    const live = inUse.find((s) => s.live);
    if (live) {
      const s = state(live);
      const due = dueAt(live, s);
      if (!s.running && due <= t) startSweep(live);
      else if (!s.running) next = Math.min(next, due);
    }
    const others = inUse.filter((s) => !s.live);
    if (!others.some((spec) => state(spec).running)) {
      const first = others.find((spec) => dueAt(spec, state(spec)) <= t);
      if (first) startSweep(first);
      else for (const spec of others) next = Math.min(next, dueAt(spec, state(spec)));
    }
    if (Number.isFinite(next)) timer = setTimeout(schedule, Math.max(0, next - t));
  }

  const pauseUnused = () => {
    const used = new Set(inUse.map((s) => s.key));
    for (const [key, abort] of aborts) if (!used.has(key)) abort.abort();
  };

  let midnight: ReturnType<typeof setTimeout> | null = null;
  const armMidnight = () => {
    if (midnight !== null) clearTimeout(midnight);
    const d = new Date(now());
    const next = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime() + 1_000;
    midnight = setTimeout(() => {
      if (scope) api.setScope(scope);
      armMidnight();
    }, next - now());
  };

  const onVisibility = () => {
    if (visible() && scope) api.setScope(scope);
  };

  const api = {
    setScope(next: SweepScope | null) {
      scope = next;
      inUse = next ? specsForScope(next, now()) : [];
      for (const spec of inUse) state(spec).lastUsed = now();
      pauseUnused();
      evict();
      if (next) armMidnight();
      else if (midnight !== null) clearTimeout(midnight);
      notify();
      schedule();
    },
    // Sweeps every spec in use in turn: a sweep that read a page in the last 10 s is awaited,
    // a stalled one is aborted and started again.
    async refresh() {
      for (const spec of inUse) {
        const s = state(spec);
        if (s.running) {
          if (s.running.lastPageAt !== null && now() - s.running.lastPageAt < 10_000) {
            await until(() => !s.running);
            continue;
          }
          aborts.get(spec.key)?.abort();
          await until(() => !s.running);
          s.paused = null;
        }
        startSweep(spec, true);
        await until(() => !s.running);
      }
    },
    view() {
      const rows = new Map<string, Rec>();
      const games = inUse.filter((s) => !s.live || (scope?.kind === "games" && scope.liveOnly));
      for (const spec of games) for (const r of state(spec).rows) rows.set(String(r.id), r);
      const liveSpec = inUse.find((s) => s.live);
      let events = collapseDatedSeries([...rows.values()]);
      if (liveSpec) {
        const ls = state(liveSpec);
        const liveRows = new Map(ls.rows.map((r) => [String(r.id), r]));
        events = events.map((e) => {
          const id = String(e.id);
          const overlay = ls.exits.get(id) ?? liveRows.get(id);
          return overlay ? { ...e, live: overlay.live, ended: overlay.ended, score: overlay.score, period: overlay.period, elapsed: overlay.elapsed } : e;
        });
      }
      const all = inUse.map((s) => state(s));
      const sweeping = all.some((s) => s.running);
      return {
        active: inUse.length > 0,
        pending: all.some((s) => !s.everComplete && s.rows.length === 0 && !s.partial),
        reading: sweeping,
        complete: all.length > 0 && all.every((s) => s.everComplete && !s.partial),
        partial: all.some((s) => s.partial),
        failed: all.some((s) => s.partial) && !sweeping && events.length === 0,
        events,
        refreshing: inUse.some((s) => state(s).running?.refresh === true),
        version,
      };
    },
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    stateOf: (key: string) => states.get(key) ?? null,
    stop() {
      scope = null;
      for (const a of aborts.values()) a.abort();
      for (const t of [timer, notifyTimer, midnight]) if (t !== null) clearTimeout(t);
      timer = notifyTimer = midnight = null;
      if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisibility);
    },
  };
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisibility);
  return api;

  function until(check: () => boolean): Promise<void> {
    return new Promise((resolve) => {
      if (check()) return resolve();
      const off = api.subscribe(() => {
        if (check()) {
          off();
          resolve();
        }
      });
    });
  }
}

// ---- hook -------------------------------------------------------------------------------------------

let pageScheduler: ReturnType<typeof createSweepScheduler> | null = null;
let cachedView: ReturnType<ReturnType<typeof createSweepScheduler>["view"]> | null = null;

export function useTreeSweeps({ scope }: { scope: SweepScope | null }) {
  pageScheduler ??= createSweepScheduler();
  const scheduler = pageScheduler;
  const key = JSON.stringify(scope);
  useEffect(() => {
    scheduler.setScope(scope);
    // The scope's text decides a change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, scheduler]);
  const view = useSyncExternalStore(scheduler.subscribe, () => {
    const v = scheduler.view();
    if (!cachedView || cachedView.version !== v.version) cachedView = v;
    return cachedView;
  });
  return { ...view, refresh: scheduler.refresh };
}
