// The trade ledger: each window's record of the wallet's own fills, per wallet and market, fed by
// the user channel, the venue's REST trade reads and fills the program infers itself.
import { currentWallet } from "./context";
import { costBasisFromFills, fillPrice, recordObservedTakerCostRate } from "./fees";
import { dedupeShadowFills } from "./shadow-fills";
import { recordLedgerTouch } from "./token-evidence";
import { asDict, asList, isNum, lower, num, roundTo, str, toMs, type DisplayIntent, type LedgerEntry } from "./types";

export const MAX_ENTRIES_PER_STORE = 5000;
export const MAX_STORES = 50;
export const LEDGER_TOUCH_WINDOW_MS = 15_000;

export type LedgerEvent = { type: "append" | "markFailed" | "usdcValue"; wallet: string; marketKey: string; added?: number; updated: number };

interface Store {
  wallet: string;
  marketKey: string;
  byId: Map<string, LedgerEntry>;
  entries: LedgerEntry[];
  lastAccess: number;
  sorted: boolean;
  version: number;
  seq: number;
  tokenCache: { version: number; byToken: Map<string, LedgerEntry[]> };
}

const compareEntries = (a: LedgerEntry, b: LedgerEntry): number =>
  a.ts - b.ts || num(a._seq) - num(b._seq) || (a.tradeId < b.tradeId ? -1 : a.tradeId > b.tradeId ? 1 : 0);

function normaliseLifecycle(v: unknown): LedgerEntry["lifecycleStatus"] {
  const s = lower(v);
  if (s === "failed") return "failed";
  if (s === "mined" || s === "confirmed") return "mined";
  return "matched";
}

function isValid(e: Partial<LedgerEntry> | null | undefined): e is LedgerEntry {
  return (
    !!e &&
    !!e.tradeId &&
    !!e.tokenId &&
    (e.side === "BUY" || e.side === "SELL") &&
    isNum(e.size) &&
    e.size > 0 &&
    isNum(e.rawPrice) &&
    e.rawPrice >= 0 &&
    e.rawPrice <= 1 &&
    isNum(e.ts)
  );
}

export function createTradeLedger(options: { maxEntriesPerStore?: number; maxStores?: number; now?: () => number } = {}) {
  const maxEntries = options.maxEntriesPerStore ?? MAX_ENTRIES_PER_STORE;
  const maxStores = options.maxStores ?? MAX_STORES;
  const clock = options.now ?? (() => Date.now());
  const stores = new Map<string, Store>();
  const listeners = new Set<(e: LedgerEvent) => void>();
  let hydrated = true;
  // Versions never repeat, not even for a store dropped and created again, so caches keyed by
  // them cannot return another store's entries.
  let versionSeq = 0;

  const keyOf = (wallet: string, marketKey: string) => `${lower(wallet)}::${lower(marketKey)}`;

  function find(wallet: string, marketKey: string): Store | undefined {
    const s = stores.get(keyOf(wallet, marketKey));
    if (s) s.lastAccess = clock();
    return s;
  }

  function obtain(wallet: string, marketKey: string): Store {
    const existing = find(wallet, marketKey);
    if (existing) return existing;
    if (stores.size >= maxStores) {
      let oldest: string | null = null;
      let oldestAt = Infinity;
      for (const [k, s] of stores) if (s.lastAccess < oldestAt) (oldestAt = s.lastAccess), (oldest = k);
      if (oldest) stores.delete(oldest);
    }
    const s: Store = {
      wallet: lower(wallet),
      marketKey: lower(marketKey),
      byId: new Map(),
      entries: [],
      lastAccess: clock(),
      sorted: true,
      version: 0,
      seq: 0,
      tokenCache: { version: -1, byToken: new Map() },
    };
    stores.set(keyOf(wallet, marketKey), s);
    return s;
  }

  function notify(event: LedgerEvent): void {
    for (const l of [...listeners]) {
      try {
        l(event);
      } catch (err) {
        console.error("[tradeLedger] subscriber threw:", err instanceof Error ? err.message : String(err));
      }
    }
  }

  function append({ wallet, marketKey, entries }: { wallet: string; marketKey: string; entries: readonly Partial<LedgerEntry>[] }) {
    if (!Array.isArray(entries) || !entries.length) return { added: 0, updated: 0 };
    const s = obtain(wallet, marketKey);
    let added = 0;
    let updated = 0;
    for (const raw of entries) {
      if (!isValid(raw)) continue;
      const old = s.byId.get(raw.tradeId);
      if (old) {
        let changed = false;
        if (raw.lifecycleStatus && raw.lifecycleStatus !== old.lifecycleStatus && old.lifecycleStatus !== "failed") {
          old.lifecycleStatus = raw.lifecycleStatus;
          if (raw.lifecycleStatus === "failed" && !old.failedAt) old.failedAt = raw.failedAt ?? clock();
          changed = true;
        }
        if (num(raw.fillValue) > 0 && !(num(old.fillValue) > 0)) (old.fillValue = raw.fillValue), (changed = true);
        if (num(raw._unledgeredBasis) > 0 && !(num(old._unledgeredBasis) > 0)) (old._unledgeredBasis = raw._unledgeredBasis), (changed = true);
        if (changed) updated++;
        continue;
      }
      const entry: LedgerEntry = { ...raw, _seq: ++s.seq };
      const last = s.entries[s.entries.length - 1];
      if (last && entry.ts < last.ts) s.sorted = false;
      s.entries.push(entry);
      s.byId.set(entry.tradeId, entry);
      added++;
    }
    if (added) {
      if (!s.sorted) {
        s.entries.sort(compareEntries);
        s.sorted = true;
      }
      while (s.entries.length > maxEntries) {
        const dropped = s.entries.shift()!;
        s.byId.delete(dropped.tradeId);
      }
    }
    if (added || updated) {
      s.version = ++versionSeq;
      notify({ type: "append", wallet: s.wallet, marketKey: s.marketKey, added, updated });
    }
    return { added, updated };
  }

  function markFailed({ wallet, marketKey, rawTradeId, takerOrderId }: { wallet: string; marketKey: string; rawTradeId?: string | null; takerOrderId?: string | null }) {
    const s = find(wallet, marketKey);
    if (!s || (!rawTradeId && !takerOrderId)) return { updated: 0 };
    let updated = 0;
    for (const e of s.entries) {
      if (e.lifecycleStatus === "failed") continue;
      const hit = rawTradeId ? e._rawTradeId === rawTradeId : e._takerOrderId === takerOrderId;
      if (!hit) continue;
      e.lifecycleStatus = "failed";
      e.failedAt = e.failedAt ?? clock();
      updated++;
    }
    if (updated) {
      s.version = ++versionSeq;
      notify({ type: "markFailed", wallet: s.wallet, marketKey: s.marketKey, updated });
    }
    return { updated };
  }

  function setUsdcValues({ wallet, marketKey, values }: { wallet: string; marketKey: string; values: readonly { tradeId: string; usdcValue: number }[] }) {
    const s = find(wallet, marketKey);
    if (!s) return { updated: 0 };
    let updated = 0;
    for (const { tradeId, usdcValue } of values) {
      const e = s.byId.get(tradeId);
      if (!e || !(usdcValue > 0) || e.usdcValue === usdcValue) continue;
      e.usdcValue = usdcValue;
      updated++;
    }
    if (updated) {
      s.version = ++versionSeq;
      notify({ type: "usdcValue", wallet: s.wallet, marketKey: s.marketKey, updated });
    }
    return { updated };
  }

  return {
    append,
    markFailed,
    setUsdcValues,
    getEntries: ({ wallet, marketKey }: { wallet: string; marketKey: string }): LedgerEntry[] => [...(find(wallet, marketKey)?.entries ?? [])],
    getEntriesForToken({ wallet, marketKey, tokenId }: { wallet: string; marketKey: string; tokenId: string }): LedgerEntry[] {
      const s = find(wallet, marketKey);
      if (!s) return [];
      if (s.tokenCache.version !== s.version) s.tokenCache = { version: s.version, byToken: new Map() };
      let list = s.tokenCache.byToken.get(tokenId);
      if (!list) s.tokenCache.byToken.set(tokenId, (list = s.entries.filter((e) => e.tokenId === tokenId)));
      return list;
    },
    getRecentEntriesForWallet({ wallet, sinceTs = 0 }: { wallet: string; sinceTs?: number }): LedgerEntry[] {
      const w = lower(wallet);
      const out: LedgerEntry[] = [];
      for (const s of stores.values()) {
        if (s.wallet !== w) continue;
        s.lastAccess = clock();
        out.push(...s.entries.filter((e) => e.ts >= sinceTs).reverse());
      }
      return out;
    },
    getLatestTs: ({ wallet, marketKey }: { wallet: string; marketKey: string }): number | null => {
      const s = find(wallet, marketKey);
      return s && s.entries.length ? s.entries[s.entries.length - 1]!.ts : null;
    },
    getVersion: ({ wallet, marketKey }: { wallet: string; marketKey: string }): number => stores.get(keyOf(wallet, marketKey))?.version ?? 0,
    clear({ wallet, marketKey }: { wallet?: string; marketKey?: string } = {}): void {
      if (wallet && marketKey) stores.delete(keyOf(wallet, marketKey));
      else if (wallet) {
        for (const [k, s] of stores) if (s.wallet === lower(wallet)) stores.delete(k);
      } else stores.clear();
    },
    subscribe(listener: (e: LedgerEvent) => void): () => void {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    stats: () =>
      [...stores.values()].map((s) => ({
        wallet: s.wallet,
        marketKey: s.marketKey,
        count: s.entries.length,
        oldestTs: s.entries[0]?.ts ?? null,
        latestTs: s.entries[s.entries.length - 1]?.ts ?? null,
        lastAccessMs: s.lastAccess,
        bytesEstimate: s.entries.length * 1024,
      })),
    pruneStaleStores(maxAgeMs = 30 * 60_000): number {
      let removed = 0;
      const t = clock();
      for (const [k, s] of stores) if (t - s.lastAccess > maxAgeMs) stores.delete(k), removed++;
      return removed;
    },
    markHydrating: () => void (hydrated = false),
    markHydrated: () => void (hydrated = true),
    isHydrated: () => hydrated,
  };
}

export type TradeLedger = ReturnType<typeof createTradeLedger>;

// The window's one ledger (the worker module graph carries its own).
export const ledger: TradeLedger = createTradeLedger();

// ---- scope and ingestion -------------------------------------------------------------------------

interface Scope {
  wallet: string;
  marketKey: string;
}

function scopeOf(args: { wallet?: unknown; conditionId?: unknown; marketId?: unknown }): Scope | null {
  const wallet = currentWallet(args.wallet);
  const marketKey = lower(args.conditionId || args.marketId);
  return wallet && marketKey ? { wallet, marketKey } : null;
}

export function normaliseVenueSide(v: unknown): "BUY" | "SELL" | null {
  const s = str(v).toUpperCase();
  if (s === "BUY" || s === "BACK" || s === "B") return "BUY";
  if (s === "SELL" || s === "LAY" || s === "L") return "SELL";
  return null;
}

export interface TradeInput {
  wallet?: string;
  conditionId?: string;
  marketId?: string;
  tokenId?: string;
  tradeId?: string;
  shadowTradeId?: string;
  rawTradeId?: string;
  takerOrderId?: string;
  clobTradeId?: string;
  userMakerOrderId?: string;
  owner?: string;
  transactionHash?: string;
  rawSide?: string;
  rawPrice?: number | string;
  size?: number | string;
  timestamp?: unknown;
  traderSide?: string;
  feeRate?: number;
  feesPaid?: number;
  fillValue?: number;
  lifecycleStatus?: string;
  displayIntent?: DisplayIntent | null;
  restHolding?: { shares: number; avgPrice: number } | null;
}

function unledgeredBasis(entries: LedgerEntry[], tokenId: string, hold: TradeInput["restHolding"]): number | undefined {
  if (!hold || !(hold.shares > 0) || !(hold.avgPrice > 0 && hold.avgPrice < 1)) return undefined;
  const own = costBasisFromFills(entries.filter((e) => e.tokenId === tokenId));
  const unseen = hold.shares - own.shares;
  if (!(unseen > 0.01)) return undefined;
  const basis = own.shares > 0 ? (hold.shares * hold.avgPrice - own.shares * own.avgCost) / unseen : hold.avgPrice;
  const rounded = roundTo(basis, 6);
  return rounded > 0 && rounded < 1 ? rounded : hold.avgPrice;
}

function buildEntry(input: TradeInput, scope: Scope, source: string, now: number, rest: boolean): LedgerEntry | null {
  const side = normaliseVenueSide(input.rawSide);
  const size = num(input.size);
  const price = Number(input.rawPrice);
  if (!input.tradeId || !input.tokenId || !side || !(size > 0) || !Number.isFinite(price)) return null;
  const trader = str(input.traderSide).toUpperCase();
  const entry: LedgerEntry = {
    tradeId: String(input.tradeId),
    _shadowTradeId: String(input.shadowTradeId || input.tradeId),
    ...(rest ? {} : { _rawTradeId: input.rawTradeId ?? null, _takerOrderId: input.takerOrderId ?? null }),
    ...(rest && input.clobTradeId ? { _clobTradeId: String(input.clobTradeId) } : {}),
    ...(input.userMakerOrderId ? { _userMakerOrderId: String(input.userMakerOrderId) } : {}),
    ...(input.owner ? { _owner: String(input.owner) } : {}),
    ...(input.transactionHash ? { _transactionHash: String(input.transactionHash) } : {}),
    conditionId: scope.marketKey,
    tokenId: String(input.tokenId),
    side,
    size,
    rawPrice: price,
    ts: toMs(input.timestamp, now),
    traderSide: trader === "TAKER" || trader === "MAKER" ? trader : null,
    feeRate: num(input.feeRate),
    ...(rest ? { feesPaidServer: isNum(input.feesPaid) ? input.feesPaid : null } : {}),
    ...(num(input.fillValue) > 0 ? { fillValue: num(input.fillValue) } : {}),
    lifecycleStatus: normaliseLifecycle(input.lifecycleStatus),
    displayIntent: input.displayIntent ?? null,
    _source: source,
    ...(rest ? { _receivedAt: now } : {}),
  };
  if (entry.lifecycleStatus === "failed") entry.failedAt = now;
  if (side === "SELL") {
    const basis = unledgeredBasis(ledger.getEntries(scope), entry.tokenId, input.restHolding);
    if (basis !== undefined) entry._unledgeredBasis = basis;
  }
  return entry;
}

export function ingestUserChannelTrade(input: TradeInput, now = Date.now()) {
  const scope = scopeOf(input);
  if (!scope) return { appended: 0, reason: "no-scope" as const };
  const entry = buildEntry(input, scope, "ws-user-trade", now, false);
  if (!entry) return { appended: 0, reason: "invalid" as const };
  return ledger.append({ ...scope, entries: [entry] });
}

export function ingestClobTrade(input: TradeInput, now = Date.now()) {
  const scope = scopeOf(input);
  if (!scope) return { appended: 0, reason: "no-scope" as const };
  const entry = buildEntry(input, scope, "rest-clob-trades", now, true);
  if (!entry) return { appended: 0, reason: "invalid" as const };
  const result = ledger.append({ ...scope, entries: [entry] });
  if (now - entry.ts < LEDGER_TOUCH_WINDOW_MS) recordLedgerTouch(entry.tokenId, entry.ts, { side: entry.side, size: entry.size });
  return result;
}

export function markLedgerTradeFailed(args: { wallet?: string; conditionId?: string; marketId?: string; rawTradeId?: string; takerOrderId?: string }) {
  const scope = scopeOf(args);
  if (!scope) return { updated: 0 };
  return ledger.markFailed({ ...scope, rawTradeId: args.rawTradeId, takerOrderId: args.takerOrderId });
}

export function appendMergeToLedger(args: { wallet?: string; conditionId?: string; marketId?: string; tokenIds?: readonly string[]; amountShares?: number; txHash?: string; timestamp?: unknown }, now = Date.now()) {
  const scope = scopeOf(args);
  if (!scope) return { appended: 0, reason: "no-scope" };
  const tokens = asList(args.tokenIds).map(str).filter(Boolean);
  const amount = num(args.amountShares);
  if (tokens.length < 2 || !args.txHash || !(amount > 0)) return { appended: 0, reason: "invalid" };
  const ts = toMs(args.timestamp, now);
  const entries = tokens.slice(0, 2).map(
    (tokenId): LedgerEntry => ({
      tradeId: `merge-${args.txHash}-${tokenId}`,
      _shadowTradeId: `merge-${args.txHash}-${tokenId}`,
      _transactionHash: String(args.txHash),
      conditionId: scope.marketKey,
      tokenId,
      side: "SELL",
      size: amount,
      rawPrice: 0.5,
      ts,
      traderSide: null,
      feeRate: 0,
      lifecycleStatus: "mined",
      displayIntent: null,
      _source: "inferred-merge",
    }),
  );
  const r = ledger.append({ ...scope, entries });
  return { appended: r.added, ...r, reason: r.added ? undefined : "duplicate" };
}

// The merge screen's append: the inventory's average entries price the shares the ledger never saw.
export function appendMerge(args: { wallet?: string; conditionId?: string; marketId?: string; tokenIds?: readonly string[]; amountShares?: number; txHash?: string; avgYesEntry?: number; avgNoEntry?: number; timestamp?: unknown }, now = Date.now()) {
  const result = appendMergeToLedger(args, now);
  const scope = scopeOf(args);
  if (!scope || !result.appended) return result;
  const tokens = asList(args.tokenIds).map(str);
  const basis = [args.avgYesEntry, args.avgNoEntry];
  const entries = ledger.getEntries(scope);
  tokens.slice(0, 2).forEach((tokenId, i) => {
    const b = num(basis[i]);
    const e = entries.find((x) => x.tradeId === `merge-${args.txHash}-${tokenId}`);
    if (e && b > 0 && b < 1) ledger.append({ ...scope, entries: [{ ...e, _unledgeredBasis: roundTo(b, 6) }] });
  });
  return result;
}

export const makerFillsOfTrade = fillValueFromMakerOrders;

export function appendReconcileEntry(args: { wallet?: string; conditionId?: string; marketId?: string; tokenId?: string; size?: number; avgEntry?: number; incidentId?: string; timestamp?: unknown }, now = Date.now()) {
  const scope = scopeOf(args);
  if (!scope) return { added: 0, updated: 0, reason: "no-scope" };
  const size = num(args.size);
  if (!args.tokenId || !(size > 0)) return { added: 0, updated: 0, reason: "invalid" };
  const ts = toMs(args.timestamp, now);
  const price = num(args.avgEntry) > 0 && num(args.avgEntry) < 1 ? num(args.avgEntry) : 0.0001;
  const id = `reconcile-${args.tokenId}-${args.incidentId || ts}`;
  return ledger.append({
    ...scope,
    entries: [
      { tradeId: id, _shadowTradeId: id, conditionId: scope.marketKey, tokenId: args.tokenId, side: "SELL", size, rawPrice: price, ts, traderSide: null, feeRate: 0, lifecycleStatus: "mined", displayIntent: null, _source: "inferred-reconcile" },
    ],
  });
}

export function ledgerEntriesForMarket(args: { wallet?: string; conditionId?: string; marketId?: string }): LedgerEntry[] {
  const scope = scopeOf(args);
  return scope ? ledger.getEntries(scope) : [];
}

export function ledgerVersionFor(args: { wallet?: string; conditionId?: string; marketId?: string }): number {
  const scope = scopeOf(args);
  return scope ? ledger.getVersion(scope) : 0;
}

export function ledgerEntriesForToken(args: { wallet?: string; conditionId?: string; marketId?: string; tokenId?: string }): LedgerEntry[] {
  const scope = scopeOf(args);
  return scope && args.tokenId ? ledger.getEntriesForToken({ ...scope, tokenId: args.tokenId }) : [];
}

const entryValue = (e: LedgerEntry): number => (num(e.fillValue) > 0 ? num(e.fillValue) : e.size * e.rawPrice);

export function recentOwnFills({ wallet, now = Date.now(), windowMs = 90_000 }: { wallet?: string; now?: number; windowMs?: number } = {}) {
  const w = currentWallet(wallet);
  if (!w) return { usd: 0, fills: [] as LedgerEntry[] };
  const fills = dedupeShadowFills(ledger.getRecentEntriesForWallet({ wallet: w, sinceTs: now - windowMs }), { fresh: true }).filter(
    (e) => e.side === "BUY" && e.lifecycleStatus === "matched" && !e._transactionHash && (e._source === "ws-user-trade" || e._source === "rest-clob-trades"),
  );
  return { usd: roundTo(fills.reduce((s, e) => s + entryValue(e), 0), 6), fills };
}

export function restHoldingOfToken(market: unknown, tokenId: string): { shares: number; avgPrice: number } | null {
  for (const r of asList(asDict(market).runners).map(asDict)) {
    const pos = asDict(r._userPosition);
    const source = str(pos._source);
    if (!source || source.includes("mirror") || source.includes("optimistic")) continue;
    const yes = str(asDict(r.backRoute).tokenId) === tokenId;
    const no = str(asDict(r.layRoute).tokenId) === tokenId;
    if (!yes && !no) continue;
    const shares = num(yes ? pos.yesShares : pos.noShares);
    const avgPrice = num(yes ? pos.avgYesEntry : pos.avgNoEntry);
    if (shares > 0 && avgPrice > 0 && avgPrice < 1) return { shares, avgPrice };
  }
  return null;
}

export function fillValueFromMakerOrders(trade: unknown): number | null {
  const t = asDict(trade);
  const makers = asList(t.maker_orders ?? t.makerOrders).map(asDict);
  const size = num(t.size);
  if (!makers.length || !(size > 0)) return null;
  let amount = 0;
  let value = 0;
  for (const m of makers) {
    const a = num(m.matched_amount ?? m.matchedAmount ?? m.size);
    const p = num(m.price);
    if (!(a > 0) || !(p > 0 && p < 1)) return null;
    const other = m.asset_id !== undefined && t.asset_id !== undefined && str(m.asset_id) !== str(t.asset_id);
    amount += a;
    value += a * (other ? 1 - p : p);
  }
  if (Math.abs(amount - size) > Math.max(0.001, size * 0.01) || !(value > 0)) return null;
  return roundTo(value, 6);
}

export function applyActivityUsdcValues(rows: readonly unknown[], args: { wallet?: string } = {}) {
  const wallet = currentWallet(args.wallet);
  if (!wallet) return { updated: 0 };
  let updated = 0;
  const byCondition = new Map<string, Record<string, unknown>[]>();
  for (const row of asList(rows).map(asDict)) {
    const c = lower(row.conditionId ?? row.condition_id ?? row.market);
    if (!c) continue;
    if (!byCondition.has(c)) byCondition.set(c, []);
    byCondition.get(c)!.push(row);
  }
  for (const [conditionId, list] of byCondition) {
    const entries = dedupeShadowFills(ledger.getEntries({ wallet, marketKey: conditionId }), { fresh: true }).filter((e) => e.lifecycleStatus !== "failed");
    for (const row of list) {
      const hash = str(row.transactionHash ?? row.transaction_hash);
      const token = str(row.asset ?? row.tokenId ?? row.asset_id);
      const side = normaliseVenueSide(row.side);
      const usdc = num(row.usdcSize);
      const size = num(row.size);
      if (!hash || !token || !side || !(usdc > 0) || !(size > 0)) continue;
      const hits = entries.filter((e) => e._transactionHash === hash && e.tokenId === token && e.side === side);
      const total = hits.reduce((s, e) => s + e.size, 0);
      if (!hits.length || Math.abs(total - size) > Math.max(0.001, size * 0.01)) continue;
      const estimate = hits.reduce((s, e) => s + entryValue(e), 0);
      if (Math.abs(estimate - usdc) > usdc * 0.15 + 0.05) continue;
      const avg = estimate / total;
      if (estimate >= 1 && avg > 0.02 && avg < 0.98 && hits.every((e) => e.traderSide === "TAKER" && num(e.fillValue) > 0)) {
        const rate = (side === "BUY" ? usdc - estimate : estimate - usdc) / (total * avg * (1 - avg));
        if (Number.isFinite(rate) && rate >= -0.005) recordObservedTakerCostRate(conditionId, rate, toMs(row.timestamp, 0));
      }
      const values = hits.map((e) => ({ tradeId: e.tradeId, usdcValue: roundTo((usdc * e.size) / total, 6) }));
      updated += ledger.setUsdcValues({ wallet, marketKey: conditionId, values }).updated;
    }
  }
  return { updated };
}

export { fillPrice };
export const ingestTradesBatch = applyActivityUsdcValues;
