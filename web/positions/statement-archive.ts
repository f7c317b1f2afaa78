// The archive of the user's account statement: each venue activity row as an exchange-style bet
// record in an indexed database per user, the time ranges it covers, and the sync that fetches
// only what is newer than the archive. Free of React and of the page's globals: the database
// factory and the storage are handed in.

export type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => !!v && typeof v === "object" && !Array.isArray(v);

export const PAGE_SIZE = 50;
export const ARCHIVE_DEPTH = 5050;
export const MAX_PAGES = 2000;
export const ANCHOR_COUNT = 50;
export const ID_SCHEME = "v3-price-usdc";
export const DB_VERSION = 3;
export const LOG_PREFIX = "[AccountStatementBets]";

export const databaseName = (vendorClientId: string) => `quorvellan-bets-${vendorClientId}`;
export const idSchemeKey = (vendorClientId: string) => `quorvellan-bets-id-scheme-${vendorClientId}`;

export interface ArchivedBet extends Rec {
  id: string;
  settledDate: string;
  placedDate: string;
  profitLoss: number;
  stake: number;
  side: "back" | "lay";
  odds: number;
  raw: Rec;
}

// ---- rows ---------------------------------------------------------------------------------------

// Epoch ms of a row: a positive number of at most 10 whole digits is seconds.
export function rowTimeMs(value: unknown): number | null {
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return null;
  return String(Math.trunc(n)).length <= 10 ? n * 1000 : n;
}

const present = (v: unknown) => v !== undefined && v !== null && v !== "";
const or = (v: unknown, fallback: unknown) => (present(v) ? v : fallback);
const upper = (v: unknown) => (typeof v === "string" && v !== "" ? v.toUpperCase() : null);
const PROFILE_FIELDS = ["name", "pseudonym", "bio", "profileImage", "profileImageOptimized", "proxyWallet"];

const isBuy = (side: string | null) => side === "BUY" || side === "BACK";

export function archivedBetFromRow(row: Rec, vendorClientId: string): ArchivedBet | null {
  const ms = rowTimeMs(row.timestamp);
  if (ms === null) return null;
  const iso = new Date(ms).toISOString();
  const hash = row.transactionHash ?? row.hash;
  const side = upper(row.side);
  const type = upper(row.type);
  const usdc = Number(row.usdcSize);
  const value = Number.isFinite(usdc) ? Math.abs(usdc) : 0;
  const p = Number(row.price);
  const price = present(row.price) && p > 0 && p <= 1 ? p : null;
  const market = or(row.conditionId, or(row.marketId, null));
  const raw: Rec = {};
  for (const [k, v] of Object.entries(row)) if (!PROFILE_FIELDS.includes(k)) raw[k] = v;
  const id = [
    "polymarket",
    or(hash, "notx"),
    Math.floor(ms / 1000),
    market ?? "nomarket",
    or(row.outcomeIndex, "noidx"),
    side ?? "noside",
    or(row.size, 0),
    or(row.price, "nopx"),
    or(row.usdcSize, "noval"),
    type ?? "notype",
  ].join("_");
  return {
    id,
    provider: "polymarket",
    refId: present(hash) ? String(hash) : null,
    settledDate: iso,
    placedDate: iso,
    profitLoss: isBuy(side) ? -value : value,
    stake: type === "TRADE" ? value : 0,
    side: isBuy(side) ? "back" : "lay",
    odds: type === "TRADE" && price !== null ? 1 / price : 0,
    price,
    eventId: market ?? 0,
    sportId: 0,
    eventName: or(row.title, ""),
    fullMarketName: or(row.title, ""),
    competitionName: "",
    marketName: or(row.outcome, ""),
    selectionName: or(row.outcome, ""),
    selectionId: or(row.outcomeIndex, 0),
    result: "void",
    eventStartTime: "",
    strategy: "",
    commissionRate: null,
    rawWinLose: null,
    vendorClientId,
    transactionType: type,
    itemClass: type,
    slug: or(row.slug, ""),
    icon: or(row.icon, ""),
    raw,
  };
}

// The row transform of one fetch: a second row with the same id becomes "id#2", a third "id#3".
export function fetchTransform(vendorClientId: string): (row: Rec) => ArchivedBet | null {
  const counts = new Map<string, number>();
  return (row) => {
    const bet = archivedBetFromRow(row, vendorClientId);
    if (!bet) return null;
    const n = (counts.get(bet.id) ?? 0) + 1;
    counts.set(bet.id, n);
    if (n > 1) bet.id = `${bet.id}#${n}`;
    return bet;
  };
}

export function normalizeTxHash(value: unknown): string {
  if (typeof value !== "string") return "nomarket";
  const v = value.trim().toLowerCase();
  if (/^[0-9a-f]{64}$/.test(v)) return `0x${v}`;
  if (/^0x[0-9a-f]{64}$/.test(v)) return v;
  return "nomarket";
}

// Recognises a row already archived even when the id scheme changed.
export function normalizeStatementActivity(row: Rec): string {
  const ms = rowTimeMs(row.timestamp);
  const hash = typeof (row.transactionHash ?? row.hash) === "string" ? String(row.transactionHash ?? row.hash).toLowerCase() : "";
  const type = upper(row.type);
  return [
    hash || "notx",
    ms === null ? "" : Math.floor(ms / 1000),
    normalizeTxHash(row.conditionId ?? row.marketId),
    type === "TRADE" ? or(row.asset, "noasset") : "",
    upper(row.side) ?? "noside",
    or(row.size, 0),
    or(row.price, "nopx"),
    or(row.usdcSize, "noval"),
    type ?? "notype",
  ].join("|");
}

// ---- coverage -----------------------------------------------------------------------------------

export interface Segment {
  from: number;
  to: number;
}
export interface Coverage {
  segments: Segment[];
  providerFloorMs: number | null;
}

export const EMPTY_COVERAGE: Coverage = Object.freeze({ segments: [], providerFloorMs: null }) as Coverage;

export function addCoverage(coverage: Coverage | null, range: Segment, providerLimit: boolean): Coverage {
  const segments = [...(coverage?.segments ?? [])];
  if (range.from < range.to) segments.push({ ...range });
  segments.sort((a, b) => a.from - b.from);
  const merged: Segment[] = [];
  for (const s of segments) {
    const last = merged[merged.length - 1];
    if (last && s.from <= last.to) last.to = Math.max(last.to, s.to);
    else merged.push({ ...s });
  }
  let floor = coverage?.providerFloorMs ?? null;
  if (providerLimit) floor = floor === null ? range.from : Math.min(floor, range.from);
  return { segments: merged, providerFloorMs: floor };
}

export function coverageStartFor(coverage: Coverage, time: number): number | null {
  const segments = coverage.segments ?? [];
  for (const s of segments) if (time >= s.from && time <= s.to) return s.from;
  const last = segments[segments.length - 1];
  if (last && time >= last.to) return last.from;
  const floor = coverage.providerFloorMs;
  if (typeof floor === "number" && time < floor) return floor;
  return null;
}

// ---- collecting ---------------------------------------------------------------------------------

export type StatementPage = Rec[] & { nextCursor?: string | null; errored?: boolean };
export type StopReason = "exhausted" | "existing" | "depth-limit" | "ceiling";

export interface CollectOptions<T> {
  fetchPage: (args: { cursor?: string; limit: number }) => Promise<unknown>;
  transform: (row: Rec) => T | null;
  stopAtId?: string | null;
  isKnown?: (item: T, row: Rec) => boolean;
  onProgress?: (collected: number) => void;
  maxPages?: number;
  maxRows?: number | null;
  onTruncated?: (info: { collected: number; pages: number; reason: StopReason }) => void;
}

export async function collectActivity<T extends { id?: unknown }>(
  options: CollectOptions<T>,
): Promise<{ items: T[]; reason: StopReason; pages: number }> {
  const { fetchPage, transform, stopAtId, isKnown, onProgress, maxPages = MAX_PAGES, maxRows = null, onTruncated } = options;
  if (typeof fetchPage !== "function") throw new TypeError("collectActivity: fetchPage must be a function");
  if (typeof transform !== "function") throw new TypeError("collectActivity: transform must be a function");
  if (maxRows !== null && !(typeof maxRows === "number" && maxRows > 0))
    throw new TypeError("collectActivity: maxRows must be a positive number or null");
  const items: T[] = [];
  let cursor: string | undefined;
  let fetched = 0;
  let pages = 0;
  let reason: StopReason = "exhausted";
  walk: for (;;) {
    if (pages >= maxPages) {
      reason = "ceiling";
      break;
    }
    const page = (await fetchPage({ cursor, limit: PAGE_SIZE })) as StatementPage;
    pages++;
    if (!Array.isArray(page) || page.errored) throw new Error(`collectActivity: statement page ${pages} failed to load`);
    if (page.length === 0) break;
    for (const row of page) {
      fetched++;
      const item = isRec(row) ? transform(row) : null;
      if (item) {
        if ((stopAtId && item.id === stopAtId) || isKnown?.(item, row)) {
          reason = "existing";
          break walk;
        }
        items.push(item);
      }
      if (maxRows !== null && fetched >= maxRows) {
        reason = "depth-limit";
        break walk;
      }
    }
    onProgress?.(items.length);
    if (!page.nextCursor) break;
    cursor = page.nextCursor;
  }
  if (reason === "existing" || reason === "depth-limit") onProgress?.(items.length);
  if (reason === "depth-limit" || reason === "ceiling") onTruncated?.({ collected: items.length, pages, reason });
  return { items, reason, pages };
}

// ---- the store ----------------------------------------------------------------------------------

export interface BetsStore {
  count(): Promise<number>;
  all(): Promise<ArchivedBet[]>;
  put(bets: readonly ArchivedBet[]): Promise<void>;
  replaceAll(bets: readonly ArchivedBet[]): Promise<void>;
  readCoverage(): Promise<Coverage | null>;
  writeCoverage(coverage: Coverage): Promise<void>;
}

const request = <T>(r: IDBRequest<T>) =>
  new Promise<T>((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });

const done = (tx: IDBTransaction) =>
  new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new Error("transaction aborted"));
  });

export function openBetsDatabase(factory: IDBFactory, vendorClientId: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const open = factory.open(databaseName(vendorClientId), DB_VERSION);
    open.onupgradeneeded = (e) => {
      const db = open.result;
      if (e.oldVersion < 2 && db.objectStoreNames.contains("bets")) db.deleteObjectStore("bets");
      if (!db.objectStoreNames.contains("bets")) {
        const bets = db.createObjectStore("bets", { keyPath: "id" });
        for (const index of ["settledDate", "placedDate", "provider", "eventId", "sportId"]) bets.createIndex(index, index, { unique: false });
      }
      if (!db.objectStoreNames.contains("coverage")) db.createObjectStore("coverage", { keyPath: "key" });
    };
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
}

export function indexedDbBetsStore(db: IDBDatabase): BetsStore {
  return {
    count: () => request(db.transaction("bets").objectStore("bets").count()),
    all: () => request(db.transaction("bets").objectStore("bets").getAll()) as Promise<ArchivedBet[]>,
    async put(bets) {
      const tx = db.transaction("bets", "readwrite");
      const store = tx.objectStore("bets");
      for (const b of bets) store.put(b);
      await done(tx);
    },
    async replaceAll(bets) {
      const tx = db.transaction("bets", "readwrite");
      const store = tx.objectStore("bets");
      store.clear();
      for (const b of bets) store.put(b);
      await done(tx);
    },
    async readCoverage() {
      const rec = (await request(db.transaction("coverage").objectStore("coverage").get("activity"))) as Rec | undefined;
      const c = rec?.coverage as Coverage | undefined;
      return c && Array.isArray(c.segments) ? c : null;
    },
    async writeCoverage(coverage) {
      const tx = db.transaction("coverage", "readwrite");
      tx.objectStore("coverage").put({ key: "activity", coverage });
      await done(tx);
    },
  };
}

// ---- the sync -----------------------------------------------------------------------------------

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface SyncLog {
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export interface StatementSyncOptions {
  store: BetsStore;
  storage: KeyValueStorage;
  vendorClientId: string;
  fetchPage: CollectOptions<ArchivedBet>["fetchPage"];
  now?: () => number;
  log?: SyncLog;
  onProgress?: (fetched: number) => void;
}

export interface StatementSyncResult {
  fetched: number;
  reason: StopReason;
  rekey: boolean;
  kept: boolean;
  coverage: Coverage | null;
}

const byNewestSettled = (a: ArchivedBet, b: ArchivedBet) => (a.settledDate < b.settledDate ? 1 : a.settledDate > b.settledDate ? -1 : 0);
const placedMs = (b: ArchivedBet) => Date.parse(b.placedDate);

// One sync of the archive with the venue's statement. A failed page throws before anything is
// written, so the archive and its coverage stay as they were.
export async function syncStatement(options: StatementSyncOptions): Promise<StatementSyncResult> {
  const { store, storage, vendorClientId } = options;
  const log = options.log ?? console;
  const now = (options.now ?? Date.now)();
  const count = await store.count();
  let marker: string | null = null;
  try {
    marker = storage.getItem(idSchemeKey(vendorClientId));
  } catch {
    marker = null;
  }
  const rekey = count > 0 && marker !== ID_SCHEME;
  const full = count === 0 || rekey;
  let anchor: ArchivedBet[] = [];
  if (!full) anchor = (await store.all()).sort(byNewestSettled).slice(0, ANCHOR_COUNT);
  const knownIds = new Set(anchor.map((b) => b.id));
  const knownKeys = new Set(anchor.map((b) => normalizeStatementActivity(b.raw ?? {})));
  const { items, reason } = await collectActivity<ArchivedBet>({
    fetchPage: options.fetchPage,
    transform: fetchTransform(vendorClientId),
    isKnown: full ? undefined : (bet, row) => knownIds.has(bet.id) || knownKeys.has(normalizeStatementActivity(row)),
    maxRows: ARCHIVE_DEPTH,
    onProgress: options.onProgress,
    onTruncated: ({ collected, pages, reason: why }) => {
      if (why === "depth-limit") log.warn(`${LOG_PREFIX} archive depth of ${ARCHIVE_DEPTH} rows reached after ${pages} pages (${collected} rows); older rows are not archived`);
      else log.error(`${LOG_PREFIX} statement paging did not end after ${pages} pages (${collected} rows)`);
    },
  });
  const placed = items.map(placedMs).filter(Number.isFinite);
  const oldest = placed.length ? Math.min(...placed) : now;
  const newest = placed.length ? Math.max(...placed) : null;
  let from: number;
  let providerLimit: boolean;
  if (full) {
    from = oldest;
    providerLimit = reason !== "ceiling";
  } else if (reason === "depth-limit") {
    from = oldest;
    providerLimit = true;
  } else {
    from = placedMs(anchor[0]!);
    providerLimit = false;
  }
  const range = { from, to: Math.max(now, newest ?? now) };

  if (rekey && items.length === 0) {
    log.warn(`${LOG_PREFIX} id re-key fetched 0 rows — keeping the existing ledger and retrying next launch`);
    return { fetched: 0, reason, rekey, kept: true, coverage: await store.readCoverage() };
  }
  if (rekey) await store.replaceAll(items);
  else if (items.length) await store.put(items);
  try {
    storage.setItem(idSchemeKey(vendorClientId), ID_SCHEME);
  } catch {
    // the marker is written again on the next sync
  }
  const coverage = addCoverage(rekey ? null : await store.readCoverage(), range, providerLimit);
  await store.writeCoverage(coverage);
  return { fetched: items.length, reason, rekey, kept: false, coverage };
}
