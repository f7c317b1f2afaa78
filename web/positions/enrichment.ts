// Wallet enrichment: all-time profit and loss, trade count, account age and positions in the
// market, fetched with caching, a profile cache kept in storage and shared by windows, and a
// limiter that bounds concurrency and starts per time window. Pure of React and window: storage
// and timers are handed in.
import { knownNumber, walletBadges, type Badges } from "./holder-tags";

export interface WalletMetrics {
  pnl?: number;
  trades?: number;
  ageDays?: number;
  positions: unknown[];
  badges: Badges;
}

export interface ProfileEntry {
  pnl?: number;
  trades?: number;
  createdAt?: string | number;
  exp: number;
  persist: boolean;
}

export interface PositionsEntry {
  positions: unknown[];
  exp: number;
}

export interface Fetchers {
  fetchProfit(wallet: string): Promise<{ amount?: unknown } | null | undefined>;
  fetchStats(wallet: string): Promise<{ trades?: unknown; joinDate?: unknown } | null | undefined>;
  fetchPositions?: (wallet: string) => Promise<unknown>;
}

export const PROFILE_STORAGE_KEY = "sonarProfiles.v1";
export const PROFILE_CAP = 2000;
export const POSITIONS_CAP = 1000;
const DAY_MS = 86_400_000;

// The storage a profile cache keeps its entries in (the web view's local storage in a window).
export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const defaultTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

// ---- profile cache ---------------------------------------------------------------------------

export interface ProfileCache {
  get(wallet: string): ProfileEntry | undefined;
  set(wallet: string, entry: ProfileEntry): void;
  sync(): void;
  flush(): void;
  readonly size: number;
}

export function makeProfileCache({
  storage,
  now = Date.now,
  timers = defaultTimers,
  cap = PROFILE_CAP,
}: { storage?: TextStorage | null; now?: () => number; timers?: Timers; cap?: number } = {}): ProfileCache {
  const entries = new Map<string, ProfileEntry>();
  let lastText: string | null = null;
  let pending: unknown;
  const enforce = () => {
    while (entries.size > cap) entries.delete(entries.keys().next().value as string);
  };
  const read = (): string | null => {
    try {
      return storage?.getItem(PROFILE_STORAGE_KEY) ?? null;
    } catch {
      return null;
    }
  };
  const absent = (v: unknown) => (v === null ? undefined : v);
  const cache: ProfileCache = {
    get: (w) => entries.get(w),
    set(w, entry) {
      entries.delete(w);
      entries.set(w, entry);
      enforce();
      if (entry.persist && pending === undefined)
        pending = timers.setTimeout(() => {
          pending = undefined;
          cache.flush();
        }, 1000);
    },
    sync() {
      const text = read();
      if (!text || text === lastText) return;
      lastText = text;
      let doc: unknown;
      try {
        doc = JSON.parse(text);
      } catch {
        return;
      }
      const d = doc as { v?: unknown; w?: unknown };
      if (!d || d.v !== 1 || !d.w || typeof d.w !== "object" || Array.isArray(d.w)) return;
      const t = now();
      for (const [wallet, value] of Object.entries(d.w as Record<string, unknown>)) {
        if (!Array.isArray(value)) continue;
        const exp = knownNumber(value[3]);
        if (exp === undefined || exp <= t) continue;
        const mine = entries.get(wallet);
        if (mine && mine.exp >= exp) continue;
        entries.set(wallet, {
          pnl: knownNumber(absent(value[0])),
          trades: knownNumber(absent(value[1])),
          createdAt: absent(value[2]) as string | number | undefined,
          exp,
          persist: true,
        });
      }
      enforce();
    },
    flush() {
      if (pending !== undefined) timers.clearTimeout(pending);
      pending = undefined;
      cache.sync();
      const t = now();
      const kept = [...entries.entries()]
        .filter(([, e]) => e.persist && e.exp > t)
        .sort((a, b) => b[1].exp - a[1].exp)
        .slice(0, cap);
      const w: Record<string, unknown[]> = {};
      for (const [wallet, e] of kept) w[wallet] = [e.pnl ?? null, e.trades ?? null, e.createdAt ?? null, e.exp];
      const text = JSON.stringify({ v: 1, w });
      lastText = text;
      try {
        storage?.setItem(PROFILE_STORAGE_KEY, text);
      } catch {
        // Full or unavailable storage: the cache works in memory only.
      }
    },
    get size() {
      return entries.size;
    },
  };
  cache.sync();
  return cache;
}

export interface EnrichCaches {
  indep: ProfileCache;
  pos: Map<string, PositionsEntry>;
  indepInflight: Map<string, Promise<ProfileEntry>>;
  posInflight: Map<string, Promise<PositionsEntry>>;
}

export function makeEnrichCaches(options: Parameters<typeof makeProfileCache>[0] = {}): EnrichCaches {
  return { indep: makeProfileCache(options), pos: new Map(), indepInflight: new Map(), posInflight: new Map() };
}

// ---- enrichment ------------------------------------------------------------------------------

// h = h × 31 + unit over UTF-16 code units, wrapped to a signed 32-bit integer; its magnitude.
export function keyHash(key: string): number {
  let h = 0;
  for (let i = 0; i < key.length; i++) h = (Math.imul(h, 31) + key.charCodeAt(i)) | 0;
  return Math.abs(h);
}

export const jitter = (key: string, ttl: number): number => keyHash(key) % Math.max(1, Math.floor(ttl * 0.2));

export function normalizeWallets(wallets: Iterable<unknown>): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const w of wallets) {
    const k = String(w ?? "").trim().toLowerCase();
    if (!k || seen.has(k)) continue;
    seen.add(k);
    out.push(k);
  }
  return out;
}

function ageDaysOf(createdAt: unknown, nowMs: number): number | undefined {
  if (createdAt === undefined || createdAt === null || createdAt === "") return undefined;
  const t = typeof createdAt === "number" ? createdAt : Date.parse(String(createdAt));
  if (!Number.isFinite(t)) return undefined;
  return Math.max(0, (nowMs - t) / DAY_MS);
}

export function metricsOf(profile: ProfileEntry | undefined, positions: unknown[] | undefined, nowMs: number): WalletMetrics {
  const pnl = knownNumber(profile?.pnl);
  const trades = knownNumber(profile?.trades);
  const ageDays = ageDaysOf(profile?.createdAt, nowMs);
  return { pnl, trades, ageDays, positions: positions ?? [], badges: walletBadges(ageDays, pnl) };
}

export interface EnrichOptions {
  conditionId?: string;
  nowMs?: number;
  ttlMs?: number;
  posTtlMs?: number;
  retryMs?: number;
  concurrency?: number;
  caches: EnrichCaches;
}

const settle = <T>(p: Promise<T>) => p.then((value) => ({ ok: true as const, value }), () => ({ ok: false as const }));

export async function enrichWallets(wallets: Iterable<unknown>, fetchers: Fetchers, options: EnrichOptions): Promise<Map<string, WalletMetrics>> {
  const { conditionId = "", ttlMs = 30 * 60_000, posTtlMs = 10 * 60_000, retryMs = 60_000, concurrency = 4, caches } = options;
  const now = () => options.nowMs ?? Date.now();
  const list = normalizeWallets(wallets);
  const out = new Map<string, WalletMetrics>();

  const profile = (w: string): Promise<ProfileEntry> => {
    const cached = caches.indep.get(w);
    if (cached && cached.exp > now()) return Promise.resolve(cached);
    const running = caches.indepInflight.get(w);
    if (running) return running;
    const work = (async () => {
      const [profit, stats] = await Promise.all([settle(fetchers.fetchProfit(w)), settle(fetchers.fetchStats(w))]);
      const prev = caches.indep.get(w);
      const failed = !profit.ok || !stats.ok;
      const entry: ProfileEntry = {
        pnl: profit.ok ? knownNumber(profit.value?.amount) : prev?.pnl,
        trades: stats.ok ? knownNumber(stats.value?.trades) : prev?.trades,
        createdAt:
          stats.ok && stats.value?.joinDate !== undefined && stats.value?.joinDate !== null && stats.value?.joinDate !== ""
            ? (stats.value.joinDate as string)
            : prev?.createdAt,
        exp: failed ? now() + retryMs : now() + ttlMs + jitter(w, ttlMs),
        persist: !failed,
      };
      caches.indep.set(w, entry);
      return entry;
    })().finally(() => caches.indepInflight.delete(w));
    caches.indepInflight.set(w, work);
    return work;
  };

  const positions = (w: string): Promise<PositionsEntry | undefined> => {
    if (!fetchers.fetchPositions) return Promise.resolve(undefined);
    const key = `${w}::${conditionId}`;
    const cached = caches.pos.get(key);
    if (cached && cached.exp > now()) return Promise.resolve(cached);
    const running = caches.posInflight.get(key);
    if (running) return running;
    const work = (async () => {
      const r = await settle(fetchers.fetchPositions!(w));
      const prev = caches.pos.get(key);
      const entry: PositionsEntry = r.ok
        ? { positions: Array.isArray(r.value) ? [...r.value] : [], exp: now() + posTtlMs + jitter(key, posTtlMs) }
        : { positions: prev?.positions ?? [], exp: now() + retryMs };
      caches.pos.delete(key);
      if (caches.pos.size >= POSITIONS_CAP) caches.pos.delete(caches.pos.keys().next().value as string);
      caches.pos.set(key, entry);
      return entry;
    })().finally(() => caches.posInflight.delete(key));
    caches.posInflight.set(key, work);
    return work;
  };

  let next = 0;
  const worker = async () => {
    while (next < list.length) {
      const w = list[next++]!;
      const [p, pos] = await Promise.all([profile(w), positions(w)]);
      out.set(w, metricsOf(p, pos?.positions, now()));
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(concurrency, list.length)) }, worker));
  return out;
}

export function hasFreshMetrics(
  wallet: string,
  { caches, conditionId = "", withPositions = true, nowMs = Date.now() }: { caches: EnrichCaches; conditionId?: string; withPositions?: boolean; nowMs?: number },
): boolean {
  const w = wallet.trim().toLowerCase();
  const p = caches.indep.get(w);
  if (!p || p.exp <= nowMs) return false;
  if (!withPositions) return true;
  const pos = caches.pos.get(`${w}::${conditionId}`);
  return !!pos && pos.exp > nowMs;
}

export function cachedMetrics(
  wallets: Iterable<unknown>,
  { caches, conditionId = "", nowMs = Date.now() }: { caches: EnrichCaches; conditionId?: string; nowMs?: number },
): Map<string, WalletMetrics> {
  const out = new Map<string, WalletMetrics>();
  for (const w of normalizeWallets(wallets)) {
    const p = caches.indep.get(w);
    if (!p) continue;
    out.set(w, metricsOf(p, caches.pos.get(`${w}::${conditionId}`)?.positions, nowMs));
  }
  return out;
}

// ---- limiter ---------------------------------------------------------------------------------

export interface EnrichLimiter {
  want(wallets: Iterable<unknown>): void;
  setPaused(paused: boolean): void;
  dispose(): void;
  readonly inflight: number;
}

export function makeEnrichLimiter<R>({
  run,
  needs = () => true,
  onResult,
  concurrency = 4,
  maxPerWindow = 24,
  windowMs = 10_000,
  now = Date.now,
  timers = defaultTimers,
}: {
  run: (wallet: string) => Promise<R>;
  needs?: (wallet: string) => boolean;
  onResult: (wallet: string, result: R) => void;
  concurrency?: number;
  maxPerWindow?: number;
  windowMs?: number;
  now?: () => number;
  timers?: Timers;
}): EnrichLimiter {
  let wanted: string[] = [];
  const running = new Set<string>();
  let started = new Set<string>();
  let starts: number[] = [];
  let paused = false;
  let disposed = false;
  let timer: unknown;

  const cancel = () => {
    if (timer !== undefined) timers.clearTimeout(timer);
    timer = undefined;
  };
  const pump = () => {
    if (disposed || paused) return;
    cancel();
    const t = now();
    starts = starts.filter((s) => t - s < windowMs);
    for (const w of wanted) {
      if (running.size >= concurrency) return;
      if (running.has(w) || started.has(w) || !needs(w)) continue;
      if (starts.length >= maxPerWindow) {
        timer = timers.setTimeout(() => {
          timer = undefined;
          pump();
        }, Math.max(50, windowMs - (t - starts[0]!)));
        return;
      }
      starts.push(t);
      running.add(w);
      started.add(w);
      void Promise.resolve()
        .then(() => run(w))
        .then(
          (result) => {
            if (!disposed) onResult(w, result);
          },
          () => undefined,
        )
        .finally(() => {
          running.delete(w);
          pump();
        });
    }
  };
  return {
    want(wallets) {
      wanted = normalizeWallets(wallets);
      started = new Set();
      pump();
    },
    setPaused(p) {
      paused = p;
      if (p) cancel();
      else pump();
    },
    dispose() {
      disposed = true;
      cancel();
    },
    get inflight() {
      return running.size;
    },
  };
}

export function enrichTargets({ onScreen, candidates, widen }: { onScreen: Iterable<unknown>; candidates: Iterable<unknown>; widen?: boolean }): string[] {
  const all = normalizeWallets(candidates);
  const visible = new Set(normalizeWallets(onScreen));
  const shown = all.filter((w) => visible.has(w));
  // Screen order: the order the rows are seen in.
  const order = normalizeWallets(onScreen).filter((w) => shown.includes(w));
  if (!widen) return order;
  const first = new Set(order);
  return [...order, ...all.filter((w) => !first.has(w))];
}
