// Hand-off of a shaped market from the window that opens it to the new market window, through the
// local storage every window shares, and the report of how long each phase of the open took.
//
// The opener leaves the market under "qv:pending-market:<id>"; the new window takes (and removes)
// it at start. While the opener's own reads are still running it marks the entry reads-behind and
// the new window waits a moment for the finished version.
import { invoke } from "../platform/shell";

export const PENDING_MARKET_PREFIX = "qv:pending-market:";
export const PENDING_MARKET_TTL_MS = 30_000;
export const HANDOFF_WAIT_MS = 800;
export const OPEN_REPORT_FALLBACK_MS = 2_000;

export type OwedRead = "books" | "clobInfo" | "catalogue";

type Rec = Record<string, unknown>;

export interface HandoffEntry {
  t: number;
  market: Rec;
  openedAt?: number;
  readsBehind?: true;
  readsMs?: number;
}

const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

const keyOf = (marketId: string) => PENDING_MARKET_PREFIX + marketId;

function marketIdOf(market: unknown): string | null {
  if (!isRec(market)) return null;
  const id = market.marketId ?? market.id;
  return typeof id === "string" && id !== "" ? id : typeof id === "number" ? String(id) : null;
}

function write(key: string, entry: HandoffEntry): boolean {
  // "t" is written first so that a reader can age an entry from the head of its text alone.
  const ordered: Rec = { t: entry.t, market: entry.market };
  if (entry.openedAt !== undefined) ordered.openedAt = entry.openedAt;
  if (entry.readsBehind) ordered.readsBehind = true;
  if (entry.readsMs !== undefined) ordered.readsMs = entry.readsMs;
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(key, JSON.stringify(ordered));
    return true;
  } catch {
    // A full or refused storage only means the new window opens the market by id.
    return false;
  }
}

function parseEntry(text: string | null | undefined): HandoffEntry | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as unknown;
    return isRec(v) && isNum(v.t) && isRec(v.market) ? (v as unknown as HandoffEntry) : null;
  } catch {
    return null;
  }
}

const isFresh = (entry: HandoffEntry, now: number) => Math.abs(now - entry.t) <= PENDING_MARKET_TTL_MS;

function readEntry(marketId: string): HandoffEntry | null {
  try {
    return parseEntry(storage()?.getItem(keyOf(marketId)));
  } catch {
    return null;
  }
}

export function stashPendingMarket(
  market: unknown,
  { openedAt, readsBehind, readsMs }: { openedAt?: number; readsBehind?: boolean; readsMs?: number } = {},
): boolean {
  const id = marketIdOf(market);
  if (!id || !Array.isArray((market as Rec).runners) || !((market as Rec).runners as unknown[]).length) return false;
  prunePendingMarkets();
  return write(keyOf(id), {
    t: Date.now(),
    market: market as Rec,
    ...(isNum(openedAt) ? { openedAt } : {}),
    ...(readsBehind ? { readsBehind: true as const } : {}),
    ...(isNum(readsMs) ? { readsMs: Math.max(0, Math.round(readsMs)) } : {}),
  });
}

// The opener's reads have finished: the entry (when one is still waiting) becomes the full market.
export function refreshPendingMarket(market: unknown, { openedAt }: { openedAt?: number } = {}): boolean {
  const id = marketIdOf(market);
  if (!id) return false;
  let present = false;
  try {
    present = storage()?.getItem(keyOf(id)) != null;
  } catch {
    return false;
  }
  if (!present) return false;
  const now = Date.now();
  return write(keyOf(id), {
    t: now,
    market: market as Rec,
    ...(isNum(openedAt) ? { openedAt, readsMs: Math.max(0, now - openedAt) } : {}),
  });
}

const HEAD = /^\{"t":(-?\d+(?:\.\d+)?(?:e[+-]?\d+)?)[,}]/;

export function prunePendingMarkets(): number {
  const s = storage();
  if (!s) return 0;
  const now = Date.now();
  let removed = 0;
  try {
    const keys: string[] = [];
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k?.startsWith(PENDING_MARKET_PREFIX)) keys.push(k);
    }
    for (const k of keys) {
      const head = (s.getItem(k) ?? "").slice(0, 64).match(HEAD);
      const t = head ? Number(head[1]) : NaN;
      if (!Number.isFinite(t) || now - t > PENDING_MARKET_TTL_MS || t - now > PENDING_MARKET_TTL_MS) {
        s.removeItem(k);
        removed++;
      }
    }
  } catch {
    // Storage went away mid-way; what is left ages out on the next prune.
  }
  return removed;
}

// Reads and removes the entry: a second window for the same market opens it by id instead.
export function takePendingMarket(marketId: string): HandoffEntry | null {
  let text: string | null = null;
  try {
    const s = storage();
    if (!s) return null;
    text = s.getItem(keyOf(marketId));
    if (text !== null) s.removeItem(keyOf(marketId));
  } catch {
    return null;
  }
  const entry = parseEntry(text);
  return entry && isFresh(entry, Date.now()) ? entry : null;
}

// Calls back once the hand-off is complete: at once, unless the opener is still reading, then when
// its finished entry arrives or 800 ms after the open request, whichever is first.
export function waitForHandoff(marketId: string, callback: () => void): () => void {
  const entry = readEntry(marketId);
  const deadline = entry?.readsBehind ? (isNum(entry.openedAt) ? entry.openedAt : entry.t) + HANDOFF_WAIT_MS : 0;
  const wait = deadline - Date.now();
  if (!entry?.readsBehind || wait <= 0 || typeof window === "undefined") {
    callback();
    return () => {};
  }
  const key = keyOf(marketId);
  let done = false;
  const finish = (call: boolean) => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    window.removeEventListener("storage", onStorage);
    if (call) callback();
  };
  const onStorage = (e: StorageEvent) => {
    if (e.key !== key) return;
    const next = parseEntry(e.newValue);
    if (next && !next.readsBehind && isFresh(next, Date.now())) finish(true);
  };
  const timer = setTimeout(() => finish(true), wait);
  window.addEventListener("storage", onStorage);
  return () => finish(false);
}

export interface OwedReadsService {
  readClobInfoUpdate?(market: Rec): Promise<unknown> | unknown;
  readCatalogueUpdate?(market: Rec): Promise<unknown> | unknown;
}

const nonEmpty = (v: unknown): v is Rec => isRec(v) && Object.keys(v).length > 0;

// The reads the opener still owed when it handed the market over; each answer is queued as an
// order-bearing update so that it is folded ahead of plain price traffic.
export async function runOwedReads({
  owed,
  market,
  service,
  freshBook,
  queueUpdate,
}: {
  owed: readonly unknown[] | null | undefined;
  market: Rec;
  service: OwedReadsService | null | undefined;
  freshBook?: () => void;
  queueUpdate: (item: Rec) => void;
}): Promise<void> {
  const wanted = new Set((owed ?? []).filter((o): o is OwedRead => o === "books" || o === "clobInfo" || o === "catalogue"));
  const reads: Promise<void>[] = [];
  if (wanted.has("books")) {
    try {
      freshBook?.();
    } catch {
      // The live feed brings the book in any case.
    }
  }
  const run = (read: ((m: Rec) => Promise<unknown> | unknown) | undefined) => {
    if (!read) return;
    reads.push(
      Promise.resolve()
        .then(() => read.call(service, market))
        .then((answer) => {
          if (nonEmpty(answer)) queueUpdate(answer);
        })
        .catch(() => {}),
    );
  };
  if (wanted.has("clobInfo")) run(service?.readClobInfoUpdate);
  if (wanted.has("catalogue")) run(service?.readCatalogueUpdate);
  await Promise.all(reads);
}

export interface MarketOpenPhases {
  navMs: number;
  seedMs: number;
  paintMs: number;
  readsMs: number;
  owed: number;
}

const whole = (v: number) => (Number.isFinite(v) ? Math.max(0, Math.round(v)) : 0);

// Reports the open's phases once, after the first painted frame (two animation frames) or after
// 2 s, whichever comes first. `send` defaults to the native diagnostics command.
export function reportMarketOpenPhases(
  { openedAt, readsMs, owed }: { openedAt?: unknown; readsMs?: unknown; owed?: unknown },
  send: (phases: MarketOpenPhases) => unknown = (phases) => invoke("record_market_open", { phases: { ...phases } }),
): void {
  if (!isNum(openedAt)) return;
  const seededAt = Date.now();
  const origin = typeof performance !== "undefined" && isNum(performance.timeOrigin) && performance.timeOrigin > 0 ? performance.timeOrigin : seededAt;
  let sent = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const report = () => {
    if (sent) return;
    sent = true;
    if (timer !== null) clearTimeout(timer);
    const phases: MarketOpenPhases = {
      navMs: whole(origin - openedAt),
      seedMs: whole(seededAt - openedAt),
      paintMs: whole(Date.now() - openedAt),
      readsMs: whole(isNum(readsMs) ? readsMs : 0),
      owed: whole(isNum(owed) ? owed : Array.isArray(owed) ? owed.length : 0),
    };
    try {
      const r = send(phases) as Promise<unknown> | undefined;
      if (r && typeof r.catch === "function") r.catch(() => {});
    } catch {
      // Diagnostics never disturb the window.
    }
  };
  timer = setTimeout(report, OPEN_REPORT_FALLBACK_MS);
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => requestAnimationFrame(report));
}

// Screens of other parts of the program ask these before reading; the open never holds them back.
export const areMarketReadsBehind = (): boolean => false;
export const isMarketReadReady = (): boolean => true;
