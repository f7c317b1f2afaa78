// The market insight window's state and its polls, free of React and of the window: the page
// hands in the venue reads, the label lookup, timers, the clock and storage, reports whether the
// window can be seen, and draws the snapshot.
import {
  closedPositionsEndpoint,
  clobMarketInfoEndpoint,
  holdersEndpoint,
  positionsEndpoint,
  tradesEndpoint,
} from "../account/rest-catalogue";
import {
  cachedMetrics,
  enrichTargets,
  enrichWallets,
  hasFreshMetrics,
  makeEnrichLimiter,
  type EnrichCaches,
  type EnrichLimiter,
  type Fetchers,
  type TextStorage,
  type Timers,
  type WalletMetrics,
} from "./enrichment";
import { holderTags, passesTagFilter, tagFilterActive, type AgeGroup, type HolderLabelId } from "./holder-tags";
import {
  bigTradeFloor,
  closedRealized,
  coverageStart,
  filterBigTrades,
  groupTradeRuns,
  holderSummary,
  mergeHolderMetrics,
  mergeTrades,
  netPosition,
  parseHolders,
  positionLines,
  prefixUntilMatches,
  trimFlowTrades,
  type HolderEntry,
  type NetPosition,
  type PositionLine,
} from "./insight-models";
import {
  holderTradesFromFeed,
  INSIGHT_POLL_FAST_MS,
  INSIGHT_POLL_MEDIUM_MS,
  INSIGHT_POLL_SLOW_MS,
  insightFeeds,
  isDue,
  isPollingVisible,
  parseMarketTokens,
  type InsightFeeds,
  type MarketState,
  type Side,
  type TradeRow,
} from "./insight-shared";
import { INSIGHT_SETTINGS, readInsightSetting, writeInsightSetting, type InsightSetting } from "./insight-settings";
import type { CatalogueEntry } from "../account/rest-catalogue";

export const FEED_CAP = 500;
export const HISTORY_FEED_CAP = 10_500;
export const BUFFER_CAP = 5000;
export const HISTORY_READ_CAP = 10_000;
export const FLUSH_MS = 120;
export const METRICS_BATCH_MS = 150;
export const CLOCK_MS = 2000;
export const PROFILE_SYNC_MS = 2000;

// ---- window parameters -----------------------------------------------------------------------

export interface RosterEntry {
  i: string;
  n: string;
  c?: string;
  y?: string;
}

export interface InsightParams {
  market: string;
  runner: string;
  name: string;
  event: string;
  mkt: string;
  cond: string;
  yes: string;
  tab: "holders" | "activity";
  roster: RosterEntry[];
}

const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));

export function readInsightParams(hash: string): InsightParams {
  const q = hash.includes("?") ? hash.slice(hash.indexOf("?") + 1) : "";
  const p = new URLSearchParams(q);
  let roster: RosterEntry[] = [];
  try {
    const parsed = JSON.parse(p.get("roster") ?? "");
    if (Array.isArray(parsed))
      roster = parsed
        .filter((r) => r && typeof r === "object")
        .map((r) => ({ i: str(r.i), n: str(r.n), c: r.c ? str(r.c) : undefined, y: r.y ? str(r.y) : undefined }));
  } catch {
    // Not a roster: the single runner of the other parameters.
  }
  const out: InsightParams = {
    market: p.get("market") ?? "",
    runner: p.get("runner") ?? "",
    name: p.get("name") ?? "",
    event: p.get("event") ?? "",
    mkt: p.get("mkt") ?? "",
    cond: p.get("cond") ?? "",
    yes: p.get("yes") ?? "",
    tab: p.get("tab") === "activity" ? "activity" : "holders",
    roster,
  };
  if (!roster.length) out.roster = [{ i: out.runner || "all", n: out.name || "Runner", c: out.cond || undefined, y: out.yes || undefined }];
  return out;
}

// ---- state -----------------------------------------------------------------------------------

export interface HistoryState {
  rows: TradeRow[];
  read: number;
  cursor: string | null;
  done: boolean;
  capped: boolean;
  loading: boolean;
  error: boolean;
}

export interface DetailState {
  wallet: string;
  loading: boolean;
  positions?: unknown[];
  closed?: unknown[];
  trades?: unknown[];
  positionsFailed: boolean;
  tradesFailed: boolean;
}

export interface InsightState {
  tab: "holders" | "activity";
  runnerId: string;
  side: Side;
  hiddenTiers: string[];
  hiddenAges: AgeGroup[];
  labelFilter: "all" | HolderLabelId;
  smartOnly: boolean;
  hideBots: boolean;
  bigOn: boolean;
  historyMode: boolean;
  bigRemembered?: { wasOn: boolean; touched: boolean };
  holderCount: number;
  entriesKept: number;
  thresholds: ReturnType<typeof INSIGHT_SETTINGS.tagThresholds.normalize>;
  bigTrades: ReturnType<typeof INSIGHT_SETTINGS.bigTrades.normalize>;
  flowMinutes: number;
  marketState?: MarketState;
  foundSlug?: string;
  closedConditions: string[];
  holders?: { condition: string; count: number; answer: unknown };
  feed?: TradeRow[];
  flow: TradeRow[];
  coverage?: number;
  history?: HistoryState;
  metrics: Record<string, WalletMetrics>;
  detail?: DetailState;
  active: boolean;
  nowSec: number;
}

export interface InsightDeps {
  params: InsightParams;
  request<P, R>(endpoint: CatalogueEntry<P, R>, params: P): Promise<R>;
  fetchers(conditionId: string, withPositions: boolean): Fetchers;
  caches: EnrichCaches;
  labelOf(wallet: string): HolderLabelId | null;
  // Raised by every label change; rows that depend on labels are worked out again after one.
  labelsVersion?: () => number;
  storage?: TextStorage | null;
  now?: () => number;
  timers?: Timers & { setInterval(fn: () => void, ms: number): unknown; clearInterval(h: unknown): void };
}

export interface InsightController {
  getSnapshot(): InsightState;
  subscribe(listener: () => void): () => void;
  readonly params: InsightParams;
  runner(): RosterEntry;
  feeds(): InsightFeeds;
  liveFeed(): { enabled: boolean; slug?: string; conditionId?: string; yesTokenId?: string };
  setTab(tab: "holders" | "activity"): void;
  setRunner(id: string): void;
  setSide(side: Side): void;
  setVisibility(v: { docHidden?: boolean; minimized?: boolean; visible?: boolean }): void;
  setSetting<K extends keyof typeof INSIGHT_SETTINGS>(key: K, value: unknown): void;
  update(patch: Partial<Pick<InsightState, "hiddenTiers" | "hiddenAges" | "labelFilter" | "smartOnly" | "hideBots">>): void;
  toggleBig(): void;
  setHistoryMode(on: boolean): void;
  loadOlder(): void;
  toggleDetail(wallet: string): void;
  setOnScreen(wallets: string[]): void;
  onTrade(row: TradeRow): void;
  onConnect(info: { reconnect: boolean }): void;
  holderList(): { entries: Array<HolderEntry & { rank: number }>; all: HolderEntry[]; summary: ReturnType<typeof holderSummary>; known: number; loaded: boolean };
  activityRows(): { rows: TradeRow[]; candidates: TradeRow[]; floor?: number };
  detailView(): { lines: PositionLine[]; net: NetPosition; trades: TradeRow[]; latestCapped: boolean } | undefined;
  dispose(): void;
}

const defaultTimers = {
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms) as unknown,
  clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn: () => void, ms: number) => setInterval(fn, ms) as unknown,
  clearInterval: (h: unknown) => clearInterval(h as ReturnType<typeof setInterval>),
};

export function createInsightController(deps: InsightDeps): InsightController {
  const { params, caches } = deps;
  const now = deps.now ?? Date.now;
  const timers = deps.timers ?? defaultTimers;
  const setting = <T>(s: InsightSetting<T>) => readInsightSetting(s, deps.storage);
  const firstRunner = params.roster.find((r) => r.i === params.runner)?.i ?? params.roster[0]?.i ?? "all";

  let state: InsightState = {
    tab: params.tab,
    runnerId: firstRunner,
    side: "back",
    hiddenTiers: [],
    hiddenAges: [],
    labelFilter: "all",
    smartOnly: false,
    hideBots: false,
    bigOn: false,
    historyMode: false,
    holderCount: setting(INSIGHT_SETTINGS.holderCount),
    entriesKept: setting(INSIGHT_SETTINGS.entriesKept),
    thresholds: setting(INSIGHT_SETTINGS.tagThresholds),
    bigTrades: setting(INSIGHT_SETTINGS.bigTrades),
    flowMinutes: setting(INSIGHT_SETTINGS.flowMinutes),
    closedConditions: [],
    flow: [],
    metrics: {},
    active: true,
    nowSec: Math.floor(now() / 1000),
  };
  const listeners = new Set<() => void>();
  let disposed = false;
  const set = (patch: Partial<InsightState>) => {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  };

  const runner = () => params.roster.find((r) => r.i === state.runnerId) ?? params.roster[0]!;
  const condition = () => runner().c ?? "";
  const yes = () => runner().y ?? "";
  const isClosed = () => state.closedConditions.includes(condition()) || state.marketState?.closed === true;
  const feeds = () => insightFeeds({ tab: state.tab, active: state.active, closed: isClosed(), ready: !!condition() });

  // ---- timers ----
  let holdersTimer: unknown;
  let slowTimer: unknown;
  let detailTimer: unknown;
  let clockTimer: unknown;
  let flushTimer: unknown;
  let batchTimer: unknown;
  let lastHoldersFetch: number | undefined;
  let lastMarketFetch: { condition: string; at: number } | undefined;
  let buffer: TradeRow[] = [];
  let snapshot: { condition: string; yes: string; rows: TradeRow[]; raw: number; cursor: string | null } | undefined;
  let historyToken = 0;
  let lastProfileSync = -Infinity;
  let onScreen: string[] = [];
  let limiter: EnrichLimiter | undefined;
  let limiterKey = "";
  let wantedKey = "";
  let pendingMetrics: Record<string, WalletMetrics> = {};

  const stopInterval = (h: unknown) => (h !== undefined ? timers.clearInterval(h) : undefined);

  // ---- reads ----
  const fetchMarketState = async () => {
    const c = condition();
    if (!c || state.closedConditions.includes(c)) return;
    lastMarketFetch = { condition: c, at: now() };
    let answer: unknown;
    try {
      answer = await deps.request(clobMarketInfoEndpoint, { conditionId: c });
    } catch {
      return;
    }
    if (disposed) return;
    const ms = parseMarketTokens(answer);
    if (!ms) return;
    const closed = ms.closed && !state.closedConditions.includes(c) ? [...state.closedConditions, c] : state.closedConditions;
    if (condition() === c) set({ marketState: ms, closedConditions: closed });
    else set({ closedConditions: closed });
    reconcile();
  };

  const fetchHolders = async () => {
    const c = condition();
    const count = state.holderCount;
    if (!c) return;
    lastHoldersFetch = now();
    const holders = deps.request(holdersEndpoint, { conditionId: c, limit: count }).catch(() => null);
    void fetchMarketState();
    const answer = await holders;
    if (disposed || answer === null || condition() !== c || state.holderCount !== count) return;
    set({ holders: { condition: c, count, answer } });
    reconcile();
  };

  const readSnapshot = async () => {
    const c = condition();
    const y = yes();
    let list: Awaited<ReturnType<typeof tradesEndpoint.parse>> = null;
    try {
      list = await deps.request(tradesEndpoint, { conditionId: c, limit: FEED_CAP });
    } catch {
      return;
    }
    if (disposed || condition() !== c || yes() !== y || !Array.isArray(list)) return;
    const rows = holderTradesFromFeed(list, { yesTokenId: y, conditionId: c, limit: FEED_CAP });
    snapshot = { condition: c, yes: y, rows, raw: list.length, cursor: list.nextCursor ?? null };
    const nowSec = Math.floor(now() / 1000);
    set({
      flow: trimFlowTrades(mergeTrades(state.flow, rows), nowSec),
      coverage: coverageStart(state.coverage, rows, { rawCount: list.length, limit: FEED_CAP }),
      feed: mergeTrades(state.feed ?? [], rows, state.historyMode ? HISTORY_FEED_CAP : FEED_CAP),
    });
    reconcile();
  };

  const findSlug = async () => {
    const c = condition();
    let list: Awaited<ReturnType<typeof tradesEndpoint.parse>> = null;
    try {
      list = await deps.request(tradesEndpoint, { conditionId: c, limit: 20 });
    } catch {
      return;
    }
    if (disposed || condition() !== c || !Array.isArray(list) || !list.length) return;
    const row = list.find((r) => String(r.conditionId ?? "").toLowerCase() === c.toLowerCase()) ?? list[0]!;
    if (typeof row.slug === "string" && row.slug) set({ foundSlug: row.slug });
  };

  const startActivity = async () => {
    buffer = [];
    if (flushTimer !== undefined) timers.clearTimeout(flushTimer);
    flushTimer = undefined;
    snapshot = undefined;
    historyToken++;
    const restore = state.bigRemembered && !state.bigRemembered.touched ? { bigOn: state.bigRemembered.wasOn } : {};
    set({ history: undefined, historyMode: false, flow: [], coverage: undefined, feed: condition() ? [] : undefined, foundSlug: undefined, bigRemembered: undefined, ...restore });
    if (!condition()) return;
    await fetchMarketState();
    if (disposed) return;
    if (!state.marketState?.slug && !isClosed()) await findSlug();
  };

  const flush = () => {
    if (flushTimer !== undefined) timers.clearTimeout(flushTimer);
    flushTimer = undefined;
    if (!buffer.length) return;
    const rows = buffer;
    buffer = [];
    const nowSec = Math.floor(now() / 1000);
    set({
      feed: mergeTrades(state.feed ?? [], rows, state.historyMode ? HISTORY_FEED_CAP : FEED_CAP),
      flow: trimFlowTrades(mergeTrades(state.flow, rows), nowSec),
    });
    reconcile();
  };

  const readDetail = async (wallet: string) => {
    const c = condition();
    const y = yes();
    const [pos, closed, trades] = await Promise.all([
      deps.request(positionsEndpoint, { userAddress: wallet, conditionId: c, filterType: "TOKENS", filterAmount: 0.1 }).then(
        (l) => (Array.isArray(l) ? { ok: true as const, v: l } : { ok: false as const }),
        () => ({ ok: false as const }),
      ),
      deps.request(closedPositionsEndpoint, { userAddress: wallet, market: c }).then(
        (l) => (Array.isArray(l) ? { ok: true as const, v: l } : { ok: false as const }),
        () => ({ ok: false as const }),
      ),
      deps.request(tradesEndpoint, { userAddress: wallet, conditionId: c, limit: 50, takerOnly: false }).then(
        (l) => (Array.isArray(l) ? { ok: true as const, v: l } : { ok: false as const }),
        () => ({ ok: false as const }),
      ),
    ]);
    const d = state.detail;
    if (disposed || !d || d.wallet !== wallet || condition() !== c || yes() !== y) return;
    set({
      detail: {
        wallet,
        loading: false,
        positions: pos.ok ? pos.v : d.positions,
        closed: closed.ok ? closed.v : d.closed,
        trades: trades.ok ? trades.v : d.trades,
        positionsFailed: !pos.ok,
        tradesFailed: !trades.ok,
      },
    });
  };

  // ---- enrichment ----
  const buildLimiter = () => {
    const key = `${state.tab}::${condition()}`;
    if (key === limiterKey && limiter) return;
    limiter?.dispose();
    if (batchTimer !== undefined) timers.clearTimeout(batchTimer);
    batchTimer = undefined;
    pendingMetrics = {};
    limiterKey = key;
    wantedKey = "";
    const c = condition();
    const withPositions = state.tab === "holders";
    const fetchers = deps.fetchers(c, withPositions);
    state = { ...state, metrics: {} };
    limiter = makeEnrichLimiter({
      run: async (w) => (await enrichWallets([w], fetchers, { conditionId: c, caches, concurrency: 1, nowMs: now() })).get(w),
      needs: (w) => !hasFreshMetrics(w, { caches, conditionId: c, withPositions, nowMs: now() }),
      onResult: (w, m) => {
        if (!m) return;
        pendingMetrics[w] = m;
        batchTimer ??= timers.setTimeout(() => {
          batchTimer = undefined;
          const batch = pendingMetrics;
          pendingMetrics = {};
          set({ metrics: { ...state.metrics, ...batch } });
          reconcile();
        }, METRICS_BATCH_MS);
      },
      now,
      timers,
    });
  };

  const candidates = (): { list: string[]; widen: boolean } => {
    if (state.tab === "holders") {
      const { entries } = holderList();
      const widen = tagFilterActive(state) || state.hiddenTiers.length > 0 || state.hiddenAges.length > 0;
      return { list: entries.map((e) => e.wallet), widen };
    }
    return { list: activityRows().candidates.map((r) => r.wallet), widen: tagFilterActive(state) };
  };

  const updateEnrichment = (f: InsightFeeds) => {
    if (!condition()) return;
    buildLimiter();
    limiter!.setPaused(!f.enrich);
    const { list, widen } = candidates();
    const targets = enrichTargets({ onScreen, candidates: list, widen });
    const key = `${targets.join(",")}|${list.join(",")}`;
    if (key === wantedKey) return;
    wantedKey = key;
    if (now() - lastProfileSync >= PROFILE_SYNC_MS) {
      lastProfileSync = now();
      caches.indep.sync();
    }
    const known = cachedMetrics(
      list.filter((w) => !state.metrics[w.toLowerCase()]),
      { caches, conditionId: condition(), nowMs: now() },
    );
    if (known.size) state = { ...state, metrics: { ...state.metrics, ...Object.fromEntries(known) } };
    limiter!.want(targets);
  };

  // ---- the one place that starts and stops polls ----
  let reconciling = false;
  const reconcile = () => {
    if (disposed || reconciling) return;
    reconciling = true;
    try {
      const f = feeds();
      if (f.holders) {
        if (holdersTimer === undefined) {
          if (isDue(lastHoldersFetch, now(), INSIGHT_POLL_FAST_MS)) void fetchHolders();
          holdersTimer = timers.setInterval(() => void fetchHolders(), INSIGHT_POLL_FAST_MS);
        }
      } else {
        stopInterval(holdersTimer);
        holdersTimer = undefined;
      }
      const slow = f.marketState && state.tab === "activity";
      if (slow) {
        if (slowTimer === undefined) {
          if (lastMarketFetch?.condition === condition() && isDue(lastMarketFetch.at, now(), INSIGHT_POLL_SLOW_MS)) void fetchMarketState();
          slowTimer = timers.setInterval(() => void fetchMarketState(), INSIGHT_POLL_SLOW_MS);
        }
      } else {
        stopInterval(slowTimer);
        slowTimer = undefined;
      }
      if (f.detail && state.detail) {
        if (detailTimer === undefined) {
          const w = state.detail.wallet;
          detailTimer = timers.setInterval(() => state.detail && void readDetail(state.detail.wallet), INSIGHT_POLL_MEDIUM_MS);
          void w;
        }
      } else {
        stopInterval(detailTimer);
        detailTimer = undefined;
      }
      if (state.active) {
        if (clockTimer === undefined) {
          state = { ...state, nowSec: Math.floor(now() / 1000) };
          clockTimer = timers.setInterval(() => set({ nowSec: Math.floor(now() / 1000) }), CLOCK_MS);
        }
      } else {
        stopInterval(clockTimer);
        clockTimer = undefined;
      }
      updateEnrichment(f);
    } finally {
      reconciling = false;
    }
  };

  const restartTab = () => {
    stopInterval(holdersTimer);
    holdersTimer = undefined;
    stopInterval(slowTimer);
    slowTimer = undefined;
    stopInterval(detailTimer);
    detailTimer = undefined;
  };

  // ---- selectors ----
  const holderList = () => {
    const c = condition();
    const h = state.holders;
    const loaded = !!h && h.condition === c && h.count === state.holderCount;
    const parsed = loaded ? parseHolders(h!.answer, yes()) : { back: [], lay: [] };
    const side = state.side;
    const all = mergeHolderMetrics(
      (side === "back" ? parsed.back : parsed.lay).slice(0, state.holderCount).map((e) => ({ ...e, side })),
      state.metrics,
    );
    const tagFilter = tagFilterActive(state);
    const entries = all
      .map((e, i) => ({ ...e, rank: i + 1 }))
      .filter((e) => {
        if (e.badges?.pnl.color && state.hiddenTiers.includes(e.badges.pnl.color)) return false;
        if (e.badges?.age.group && state.hiddenAges.includes(e.badges.age.group)) return false;
        if (tagFilter && !passesTagFilter(holderTags(e, deps.labelOf(e.wallet), state.thresholds), state)) return false;
        return true;
      });
    const known = all.filter((e) => typeof e.pnl === "number" && Number.isFinite(e.pnl)).length;
    return { entries, all, summary: holderSummary(all), known, loaded };
  };

  let rowsMemo: { state: InsightState; labels: number; value: ReturnType<typeof computeActivityRows> } | undefined;
  const activityRows = () => {
    const labels = deps.labelsVersion?.() ?? 0;
    if (rowsMemo && rowsMemo.state === state && rowsMemo.labels === labels) return rowsMemo.value;
    rowsMemo = { state, labels, value: computeActivityRows() };
    return rowsMemo.value;
  };

  const computeActivityRows = () => {
    let rows = state.feed ?? [];
    if (state.historyMode && state.history) rows = mergeTrades(rows, state.history.rows);
    const floor = state.bigOn ? bigTradeFloor(rows, state.bigTrades) : undefined;
    let shown = state.labelFilter === "all" ? rows : rows.filter((r) => deps.labelOf(r.wallet) === state.labelFilter);
    if (state.bigOn) shown = filterBigTrades(shown, floor);
    const beforeTags = shown;
    const tagFilter = tagFilterActive(state);
    const passes = (r: TradeRow) => passesTagFilter(holderTags(state.metrics[r.wallet.toLowerCase()], deps.labelOf(r.wallet), state.thresholds), state);
    if (tagFilter) shown = shown.filter(passes);
    if (!state.historyMode) shown = shown.slice(0, state.entriesKept);
    const cands = !tagFilter ? shown : state.historyMode ? beforeTags : prefixUntilMatches(beforeTags, state.entriesKept, passes);
    return { rows: shown, candidates: cands, floor };
  };

  const detailView = () => {
    const d = state.detail;
    if (!d || d.loading) return undefined;
    const lines = positionLines(d.positions ?? [], { conditionId: condition(), yesTokenId: yes() });
    const closed = d.positions !== undefined ? closedRealized(d.closed, { conditionId: condition() }) : undefined;
    const trades = holderTradesFromFeed(d.trades ?? [], { yesTokenId: yes(), conditionId: condition(), limit: 50 });
    return { lines, net: netPosition(lines, { closed }), trades: groupTradeRuns(trades), latestCapped: (d.trades?.length ?? 0) === 50 };
  };

  const controller: InsightController = {
    getSnapshot: () => state,
    subscribe(l) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    params,
    runner,
    feeds,
    liveFeed: () => {
      const f = feeds();
      const slug = state.marketState?.slug ?? state.foundSlug;
      return { enabled: f.live && !!slug, slug, conditionId: condition() || undefined, yesTokenId: yes() || undefined };
    },
    setTab(tab) {
      if (tab === state.tab) return;
      restartTab();
      set({ tab, detail: undefined });
      // Opening the holders tab reads them at once; a kept answer for another condition or count
      // is not shown meanwhile.
      if (tab === "activity") void startActivity().then(reconcile);
      else lastHoldersFetch = undefined;
      reconcile();
    },
    setRunner(id) {
      if (id === state.runnerId) return;
      const before = condition();
      restartTab();
      set({ runnerId: id, detail: undefined, marketState: condition() === before ? state.marketState : undefined });
      if (condition() !== before) lastHoldersFetch = undefined;
      if (state.tab === "activity") void startActivity().then(reconcile);
      reconcile();
    },
    setSide(side) {
      if (side !== state.side) set({ side, detail: undefined });
      reconcile();
    },
    setVisibility(v) {
      const active = isPollingVisible(v);
      if (active === state.active) return;
      set({ active });
      if (active) flush();
      reconcile();
    },
    setSetting(key, value) {
      const s = INSIGHT_SETTINGS[key] as InsightSetting<unknown>;
      const v = writeInsightSetting(s, value, deps.storage);
      set({ [key]: v } as Partial<InsightState>);
      if (key === "holderCount" && state.tab === "holders") {
        restartTab();
        lastHoldersFetch = undefined;
      }
      reconcile();
    },
    update(patch) {
      set(patch);
      reconcile();
    },
    toggleBig() {
      set({ bigOn: !state.bigOn, bigRemembered: state.bigRemembered ? { ...state.bigRemembered, touched: true } : undefined });
      reconcile();
    },
    setHistoryMode(on) {
      if (on === state.historyMode) return;
      historyToken++;
      if (on) {
        const c = condition();
        const y = yes();
        const snap = snapshot && snapshot.condition === c && snapshot.yes === y ? snapshot : undefined;
        const history: HistoryState = snap
          ? { rows: snap.rows, read: snap.raw, cursor: snap.cursor, done: !snap.cursor, capped: false, loading: false, error: false }
          : { rows: [], read: 0, cursor: null, done: false, capped: false, loading: false, error: false };
        set({ history, historyMode: true, bigRemembered: state.bigRemembered ?? { wasOn: state.bigOn, touched: false }, bigOn: true });
        controller.loadOlder();
      } else {
        const r = state.bigRemembered;
        set({
          history: undefined,
          historyMode: false,
          feed: state.feed ? state.feed.slice(0, FEED_CAP) : undefined,
          bigOn: r && !r.touched ? r.wasOn : state.bigOn,
          bigRemembered: undefined,
        });
      }
      reconcile();
    },
    loadOlder() {
      const h = state.history;
      if (!h || h.loading || h.done) return;
      const token = historyToken;
      const c = condition();
      const y = yes();
      set({ history: { ...h, loading: true, error: false } });
      deps
        .request(tradesEndpoint, { conditionId: c, limit: 100, cursor: h.cursor ?? undefined })
        .then(
          (list) => ({ list }),
          () => ({ list: null }),
        )
        .then(({ list }) => {
          const cur = state.history;
          if (disposed || token !== historyToken || !cur || condition() !== c) return;
          if (!Array.isArray(list)) return set({ history: { ...cur, loading: false, error: true } });
          const rows = mergeTrades(cur.rows, holderTradesFromFeed(list, { yesTokenId: y, conditionId: c, limit: list.length }));
          const read = cur.read + list.length;
          const cursor = list.nextCursor ?? null;
          const capped = !!cursor && read > HISTORY_READ_CAP;
          set({ history: { rows, read, cursor, done: !cursor || capped, capped, loading: false, error: false } });
          reconcile();
        });
    },
    toggleDetail(wallet) {
      if (state.detail && state.detail.wallet.toLowerCase() === wallet.toLowerCase()) {
        set({ detail: undefined });
        reconcile();
        return;
      }
      stopInterval(detailTimer);
      detailTimer = undefined;
      set({ detail: { wallet, loading: true, positionsFailed: false, tradesFailed: false } });
      void readDetail(wallet);
      reconcile();
    },
    setOnScreen(wallets) {
      onScreen = wallets;
      reconcile();
    },
    onTrade(row) {
      buffer.push(row);
      if (buffer.length > BUFFER_CAP) buffer = mergeTrades(buffer, [], BUFFER_CAP);
      if (state.active && flushTimer === undefined) flushTimer = timers.setTimeout(flush, FLUSH_MS);
    },
    onConnect() {
      void readSnapshot();
    },
    holderList,
    activityRows,
    detailView,
    dispose() {
      disposed = true;
      restartTab();
      stopInterval(clockTimer);
      if (flushTimer !== undefined) timers.clearTimeout(flushTimer);
      if (batchTimer !== undefined) timers.clearTimeout(batchTimer);
      limiter?.dispose();
      listeners.clear();
    },
  };
  // Start: the first tab's reads.
  if (state.tab === "activity") void startActivity().then(reconcile);
  reconcile();
  return controller;
}
