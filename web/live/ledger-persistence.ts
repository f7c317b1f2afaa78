// The trade ledger kept across restarts: each wallet × market store of the window's ledger is saved
// to the page's indexed database (coalesced, one write per store per second at most) and loaded
// back at start. Several windows write the same stores, so a write that would leave fewer entries
// than are stored merges the stored ones back first.
//
// Also the merge heal: when the venue shows that matching YES and NO shares have gone (merged into
// collateral outside this program), a merge is recorded in the ledger so that the position it
// derives agrees with the venue again.
import { isRecentlyPlacedOrder } from "../account/order-marks";
import { committedSellShares } from "../positions/close-planning";
import { currentWallet } from "../positions/context";
import { costBasisFromFills, lookupTakerCostRate } from "../positions/fees";
import { appendMergeToLedger, ledger as pageLedger, ledgerEntriesForMarket, MAX_ENTRIES_PER_STORE, type LedgerEvent } from "../positions/ledger";
import { confirmedShares, hasRecentLedgerEntry } from "../positions/token-evidence";
import type { LedgerEntry } from "../positions/types";

export const LEDGER_DB_NAME = "pm-trade-ledger";
export const LEDGER_DB_VERSION = 1;
export const LEDGER_OBJECT_STORE = "ledger-stores";
export const LEDGER_MAX_AGE_MS = 30 * 24 * 60 * 60 * 1000;
export const LEDGER_SAVE_DEBOUNCE_MS = 1_000;
export const LEDGER_HYDRATION_SAFETY_MS = 8_000;

export interface LedgerRecord {
  key: string;
  entries: LedgerEntry[];
  updatedAt: number;
}

export interface TradeLedgerBackend {
  loadAll(): Promise<LedgerRecord[]>;
  loadStore?(key: string): Promise<LedgerRecord | null>;
  saveStore(record: LedgerRecord): Promise<void>;
  removeStore(key: string): Promise<void>;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// ---- the indexed database -----------------------------------------------------------------------

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error ?? new Error("indexed database request failed"));
  });
}

export function createIndexedDbLedgerBackend(factory: IDBFactory): TradeLedgerBackend {
  let opened: Promise<IDBDatabase> | null = null;
  const db = (): Promise<IDBDatabase> => {
    opened ??= new Promise<IDBDatabase>((resolve, reject) => {
      const r = factory.open(LEDGER_DB_NAME, LEDGER_DB_VERSION);
      r.onupgradeneeded = () => {
        if (!r.result.objectStoreNames.contains(LEDGER_OBJECT_STORE)) r.result.createObjectStore(LEDGER_OBJECT_STORE, { keyPath: "key" });
      };
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error ?? new Error("cannot open the trade ledger database"));
      r.onblocked = () => reject(new Error("the trade ledger database is blocked"));
    }).catch((e) => {
      // A database that never opened is tried again on the next use.
      opened = null;
      throw e;
    });
    return opened;
  };
  const inStore = async <T>(mode: IDBTransactionMode, fn: (s: IDBObjectStore) => IDBRequest<T>): Promise<T> => {
    const tx = (await db()).transaction(LEDGER_OBJECT_STORE, mode);
    const done = new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error ?? new Error("trade ledger transaction failed"));
      tx.onabort = () => reject(tx.error ?? new Error("trade ledger transaction aborted"));
    });
    const result = await request(fn(tx.objectStore(LEDGER_OBJECT_STORE)));
    await done;
    return result;
  };
  return {
    loadAll: () => inStore("readonly", (s) => s.getAll() as IDBRequest<LedgerRecord[]>).catch(() => []),
    loadStore: (key) =>
      inStore("readonly", (s) => s.get(key) as IDBRequest<LedgerRecord | undefined>).then(
        (r) => r ?? null,
        () => null,
      ),
    saveStore: async (record) => void (await inStore("readwrite", (s) => s.put(record))),
    removeStore: async (key) => void (await inStore("readwrite", (s) => s.delete(key))),
  };
}

let pageBackend: TradeLedgerBackend | null | undefined;

// The page's backend, or null when the page has no indexed database.
export function tradeLedgerBackend(): TradeLedgerBackend | null {
  if (pageBackend === undefined) {
    const factory = typeof indexedDB !== "undefined" ? indexedDB : null;
    pageBackend = factory ? createIndexedDbLedgerBackend(factory) : null;
  }
  return pageBackend;
}

// ---- persistence --------------------------------------------------------------------------------

// "wallet::market" with text on both sides; the market key itself may hold "::".
export function splitLedgerKey(key: unknown): { wallet: string; marketKey: string } | null {
  if (typeof key !== "string") return null;
  const at = key.indexOf("::");
  if (at <= 0 || at + 2 >= key.length) return null;
  return { wallet: key.slice(0, at), marketKey: key.slice(at + 2) };
}

const entryId = (e: Partial<LedgerEntry>): string | null => (e.tradeId ? `t:${e.tradeId}` : e._shadowTradeId ? `s:${e._shadowTradeId}` : null);

// Stored and current entries by trade id (else shadow id), the current copy winning; entries with
// neither are all kept. The newest `cap` entries by time are kept.
export function mergeLedgerEntries(stored: readonly LedgerEntry[], current: readonly LedgerEntry[], cap = MAX_ENTRIES_PER_STORE): LedgerEntry[] {
  const byId = new Map<string, LedgerEntry>();
  const loose: LedgerEntry[] = [];
  for (const list of [stored, current])
    for (const e of list) {
      const id = entryId(e);
      if (id === null) loose.push(e);
      else {
        byId.delete(id);
        byId.set(id, e);
      }
    }
  const all = [...byId.values(), ...loose].map((e, i) => ({ e, i }));
  all.sort((a, b) => (Number(a.e.ts) || 0) - (Number(b.e.ts) || 0) || a.i - b.i);
  return all.slice(Math.max(0, all.length - cap)).map((x) => x.e);
}

type LedgerLike = Pick<typeof pageLedger, "getEntries" | "append" | "markHydrating" | "markHydrated" | "isHydrated" | "subscribe">;

export interface LedgerPersistenceOptions {
  ledger: LedgerLike | null | undefined;
  backend: TradeLedgerBackend | null | undefined;
  maxAgeMs?: number;
  debounceMs?: number;
  hydrationSafetyMs?: number;
  maxEntries?: number;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  log?: { warn(...a: unknown[]): void; error(...a: unknown[]): void };
}

export function createLedgerPersistence(options: LedgerPersistenceOptions) {
  const { ledger, backend } = options;
  if (!ledger || !backend) throw new Error("createLedgerPersistence requires {ledger, backend}");
  const maxAgeMs = options.maxAgeMs ?? LEDGER_MAX_AGE_MS;
  const debounceMs = options.debounceMs ?? LEDGER_SAVE_DEBOUNCE_MS;
  const safetyMs = options.hydrationSafetyMs ?? LEDGER_HYDRATION_SAFETY_MS;
  const cap = options.maxEntries ?? MAX_ENTRIES_PER_STORE;
  const now = options.now ?? (() => Date.now());
  const setTimer = options.setTimer ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const clearTimer = options.clearTimer ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const log = options.log ?? console;

  const dirty = new Set<string>();
  const savedCount = new Map<string, number>();
  let timer: unknown = null;
  let unsubscribe: (() => void) | null = null;
  let started = false;
  let generation = 0;
  let writing: Promise<void> = Promise.resolve();

  const schedule = () => {
    if (timer !== null) return;
    timer = setTimer(() => {
      timer = null;
      void flush();
    }, debounceMs);
  };

  const onEvent = (e: LedgerEvent) => {
    if (e.type !== "append" && e.type !== "markFailed" && e.type !== "usdcValue") return;
    if (!e.wallet || !e.marketKey) return;
    dirty.add(`${e.wallet}::${e.marketKey}`);
    schedule();
  };

  async function hydrate(): Promise<void> {
    const gen = generation;
    ledger!.markHydrating();
    const safety = setTimer(() => ledger!.markHydrated(), safetyMs);
    try {
      const records = await backend!.loadAll();
      const t = now();
      for (const r of Array.isArray(records) ? records : []) {
        if (!r || typeof r !== "object") continue;
        if (typeof r.updatedAt === "number" && t - r.updatedAt > maxAgeMs) {
          await backend!.removeStore(r.key).catch(() => {});
          continue;
        }
        const scope = splitLedgerKey(r.key);
        if (!scope || !Array.isArray(r.entries)) continue;
        ledger!.append({ ...scope, entries: r.entries });
        savedCount.set(r.key, r.entries.length);
      }
    } catch (e) {
      log.error("[ledgerPersistence] hydrate failed:", messageOf(e));
    } finally {
      clearTimer(safety);
      ledger!.markHydrated();
      if (gen === generation && started && !unsubscribe) unsubscribe = ledger!.subscribe(onEvent);
    }
  }

  async function saveKey(key: string): Promise<void> {
    const scope = splitLedgerKey(key);
    if (!scope) return;
    let entries = ledger!.getEntries(scope);
    const lastSaved = savedCount.get(key) ?? 0;
    // What another window stored counts as much as this window's own last save.
    const stored = backend!.loadStore ? await backend!.loadStore(key).catch(() => null) : undefined;
    const storedEntries = stored && Array.isArray(stored.entries) ? stored.entries : [];
    const before = Math.max(lastSaved, storedEntries.length);
    if (!entries.length) {
      // A store this window no longer holds in memory is not a reason to drop what is saved.
      if (storedEntries.length) return;
      await backend!.removeStore(key);
      savedCount.delete(key);
      return;
    }
    if (entries.length < before) {
      if (!backend!.loadStore) {
        log.warn(`[ledgerPersistence] ${key} store shrank and no loadStore to merge with; skipping`);
        dirty.add(key);
        return;
      }
      if (storedEntries.length) {
        const merged = mergeLedgerEntries(storedEntries, entries, cap);
        log.warn(`[ledgerPersistence] ${key} shrank ${before} -> ${entries.length}; merged back to ${merged.length}`);
        entries = merged;
      }
    }
    await backend!.saveStore({ key, entries, updatedAt: now() });
    savedCount.set(key, entries.length);
  }

  async function flushOnce(): Promise<void> {
    const keys = [...dirty];
    dirty.clear();
    for (const key of keys) {
      try {
        await saveKey(key);
      } catch (e) {
        log.error("[ledgerPersistence] save failed:", messageOf(e));
        dirty.add(key);
      }
    }
  }

  // Writes run one after another, so two flushes never write the same store at once.
  function flush(): Promise<void> {
    if (timer !== null) {
      clearTimer(timer);
      timer = null;
    }
    writing = writing.then(flushOnce, flushOnce);
    return writing;
  }

  return {
    start(): Promise<void> {
      if (started) return Promise.resolve();
      started = true;
      return hydrate();
    },
    stop(): void {
      generation++;
      unsubscribe?.();
      unsubscribe = null;
      if (timer !== null) clearTimer(timer);
      timer = null;
      dirty.clear();
      started = false;
    },
    hydrate,
    flush,
    get _dirtySize() {
      return dirty.size;
    },
  };
}

export type LedgerPersistence = ReturnType<typeof createLedgerPersistence>;

// ---- merge heal ---------------------------------------------------------------------------------

export const HEAL_COOLDOWN_MS = 60_000;
export const HEAL_COOLDOWN_KEYS = 64;
export const HEAL_MIN_SHORT_SHARES = 1;
export const HEAL_MAX_ASYMMETRY_SHARES = 0.25;
export const HEAL_MAX_COMMITTED_SHARES = 1;

const healedAt = new Map<string, number>();

export function resetMergeHealCooldownsForTests(): void {
  healedAt.clear();
}

const round6 = (v: number) => Math.round(v * 1e6) / 1e6;

export interface HealResult {
  reconciled: boolean;
  reason: string;
  burned?: number;
  shortYes?: number;
  shortNo?: number;
  committed?: number;
}

export function healMergedPositions(
  { wallet, conditionId, tokenIds, runnerData }: { wallet?: string | null; conditionId?: string | null; tokenIds?: readonly (string | null | undefined)[]; runnerData?: Record<string, unknown> | null },
  now: number = Date.now(),
): HealResult {
  const w = currentWallet(wallet ?? undefined);
  const condition = String(conditionId ?? "").toLowerCase();
  const yes = String(tokenIds?.[0] ?? "");
  const no = String(tokenIds?.[1] ?? "");
  if (!w || !condition || !yes || !no) return { reconciled: false, reason: "no-scope" };
  if (yes === no) return { reconciled: false, reason: "same-token" };
  const coolKey = `${w}::${condition}`;
  const last = healedAt.get(coolKey);
  if (last !== undefined && now - last < HEAL_COOLDOWN_MS) return { reconciled: false, reason: "cooldown" };
  const exYes = confirmedShares(yes, now);
  const exNo = confirmedShares(no, now);
  if (exYes === null || exNo === null) return { reconciled: false, reason: "not-confirmed" };
  if (hasRecentLedgerEntry(yes, now) || hasRecentLedgerEntry(no, now)) return { reconciled: false, reason: "recent-own-fill" };
  if (isRecentlyPlacedOrder(yes, now) || isRecentlyPlacedOrder(no, now)) return { reconciled: false, reason: "recent-cancel" };
  if (!pageLedger.isHydrated()) return { reconciled: false, reason: "hydrating" };
  const entries = ledgerEntriesForMarket({ wallet: w, conditionId: condition });
  if (!entries.length) return { reconciled: false, reason: "empty-ledger" };
  const takerCostRate = lookupTakerCostRate(condition);
  const held = (token: string) => costBasisFromFills(entries.filter((e) => e.tokenId === token), { takerCostRate }).shares;
  const shortYes = round6(held(yes) - exYes);
  const shortNo = round6(held(no) - exNo);
  if (!(shortYes >= HEAL_MIN_SHORT_SHARES && shortNo >= HEAL_MIN_SHORT_SHARES)) return { reconciled: false, reason: "not-both-short", shortYes, shortNo };
  if (Math.abs(shortYes - shortNo) > HEAL_MAX_ASYMMETRY_SHARES + 1e-9) return { reconciled: false, reason: "asymmetric", shortYes, shortNo };
  const data = runnerData ?? {};
  const committed = round6(committedSellShares({ runnerData: data, sellTokenId: yes }).committed + committedSellShares({ runnerData: data, sellTokenId: no }).committed);
  if (committed > HEAL_MAX_COMMITTED_SHARES) return { reconciled: false, reason: "has-committed-reservation", committed };
  const burned = Math.min(shortYes, shortNo);
  appendMergeToLedger({ wallet: w, conditionId: condition, tokenIds: [yes, no], amountShares: burned, txHash: `heal-${Math.round(now)}`, timestamp: now }, now);
  healedAt.delete(coolKey);
  healedAt.set(coolKey, now);
  while (healedAt.size > HEAL_COOLDOWN_KEYS) healedAt.delete(healedAt.keys().next().value!);
  return { reconciled: true, reason: "merge-healed", burned, shortYes, shortNo };
}

type MarketLike = Record<string, unknown>;
const routeToken = (runner: MarketLike, route: "backRoute" | "layRoute"): string => {
  const r = runner[route] as { tokenId?: unknown } | undefined;
  return r && typeof r.tokenId === "string" ? r.tokenId : "";
};

// One heal pass over every runner of the window's markets that has both tokens and a condition id
// (the runner's own, else its market's).
export function healActiveMarkets(markets: Map<string, MarketLike> | readonly MarketLike[] | Record<string, MarketLike>, wallet?: string | null, now = Date.now()): HealResult[] {
  const list = markets instanceof Map ? [...markets.values()] : Array.isArray(markets) ? [...markets] : Object.values(markets as Record<string, MarketLike>);
  const out: HealResult[] = [];
  for (const market of list) {
    const runners = Array.isArray(market?.runners) ? (market.runners as MarketLike[]) : [];
    for (const runner of runners) {
      const yes = routeToken(runner, "backRoute");
      const no = routeToken(runner, "layRoute");
      const condition = (typeof runner.conditionId === "string" && runner.conditionId) || (typeof market.conditionId === "string" && market.conditionId) || "";
      if (!yes || !no || !condition) continue;
      out.push(healMergedPositions({ wallet, conditionId: condition, tokenIds: [yes, no], runnerData: runner }, now));
    }
  }
  return out;
}
