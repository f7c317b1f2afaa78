// Market change records: everything one frame brings to one active market, per runner or token;
// fetched books take the same road. And the compaction of a batch before it is folded: superseded
// and already-applied books dropped, runs of small price records of one market merged, trade
// prints handed to the traded-volume store.
import { isPlainObject, readStreamEvents, type Rec, type StreamEventInfo } from "./frames";
import { orderFrameChanges, tradeFrameChanges, type UserChangeContext } from "./user-changes";
import { num, idText } from "./values";

export const FULL_BOOK = "__pmFullBook";
export const BOOK_HASH = "__pmBookHash";
const CLEAR_STATE_KEYS = "__pmClearStateKeys";
const TRADED_SEED = "__pmTradedSeed";

// Set on queued items that come from user-channel, snapshot or error frames; never serialised.
export const ORDER_BEARING = Symbol("orderBearing");

export interface ChangeRecord extends Rec {
  marketId: string;
  conditionId: string;
  rc?: Rec[];
  orc?: Rec[];
  [ORDER_BEARING]?: boolean;
}


export function bookLevels(list: unknown): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  for (const level of Array.isArray(list) ? list : []) {
    const [p, s] = Array.isArray(level) ? level : isPlainObject(level) ? [level.price, level.size] : [];
    const price = num(p);
    const size = num(s);
    if (price !== null && size !== null) out.push([price, size]);
  }
  return out;
}

// ---- active market index -------------------------------------------------------------------------------

type Markets = Record<string, Rec>;
const indexCache = new WeakMap<object, Map<string, string>>();

function marketIndex(markets: Markets): Map<string, string> {
  let index = indexCache.get(markets);
  if (index) return index;
  index = new Map();
  for (const [key, m] of Object.entries(markets)) {
    if (!isPlainObject(m)) continue;
    const ids = [m.conditionId, ...(Array.isArray(m.sourceConditionIds) ? m.sourceConditionIds : [])];
    for (const id of ids) {
      const t = idText(id);
      if (t && !index.has(t)) index.set(t, key);
    }
  }
  indexCache.set(markets, index);
  return index;
}

export function activeMarketKey(id: string | null, markets: Markets): string | null {
  if (!id) return null;
  if (Object.hasOwn(markets, id)) return id;
  return marketIndex(markets).get(id) ?? null;
}

// ---- market-channel entries -------------------------------------------------------------------------------

function marketChannelEntries(info: StreamEventInfo): Rec[] {
  const f = info.raw;
  const token = idText(f.asset_id);
  switch (info.eventType) {
    case "book": {
      if (!token) return [];
      const entry: Rec = { id: token, atb: bookLevels(f.bids ?? f.buys), atl: bookLevels(f.asks ?? f.sells), [FULL_BOOK]: true };
      if (f.hash !== undefined && f.hash !== null && f.hash !== "") entry[BOOK_HASH] = String(f.hash);
      return [entry];
    }
    case "best_bid_ask": {
      if (!token) return [];
      const entry: Rec = { id: token };
      const bid = num(f.best_bid);
      const ask = num(f.best_ask);
      if (bid !== null) entry.bestBid = bid;
      if (ask !== null) entry.bestAsk = ask;
      return [entry];
    }
    case "last_trade_price": {
      if (!token) return [];
      const price = num(f.price);
      const size = num(f.size);
      const entry: Rec = { id: token, ltp: price ?? f.price };
      if (price !== null && size !== null) entry.trd = [[price, size]];
      return [entry];
    }
    case "price_change": {
      const byToken = new Map<string, Rec>();
      for (const c of Array.isArray(f.price_changes) ? f.price_changes : []) {
        if (!isPlainObject(c)) continue;
        const t = idText(c.asset_id);
        const price = num(c.price);
        const size = num(c.size);
        if (!t || price === null || size === null) continue;
        let e = byToken.get(t);
        if (!e) byToken.set(t, (e = { id: t }));
        const side = String(c.side ?? "").toUpperCase() === "BUY" ? "atb" : "atl";
        ((e[side] as Array<[number, number]> | undefined) ?? (e[side] = [])) as Array<[number, number]>;
        (e[side] as Array<[number, number]>).push([price, size]);
        const bid = num(c.best_bid);
        const ask = num(c.best_ask);
        if (bid !== null) e.bestBid = bid;
        if (ask !== null) e.bestAsk = ask;
      }
      return [...byToken.values()];
    }
    default:
      return [];
  }
}

const LIST_REPLACED = ["atb", "atl", "trd", "uo"];
const LIST_JOINED = ["mb", "ml", "_ownTrd"];

function deltasOf(e: Rec): Rec[] {
  const list = Array.isArray(e._userPositionDeltas) ? (e._userPositionDeltas as Rec[]) : [];
  return isPlainObject(e._userPositionDelta) ? [...list, e._userPositionDelta] : list;
}

// Later into earlier: later fields win, book and order lists are replaced, fills are joined.
export function mergeChangeEntries(earlier: Rec, later: Rec): Rec {
  const merged: Rec = { ...earlier, ...later };
  for (const k of LIST_REPLACED) if (later[k] !== undefined) merged[k] = later[k];
  for (const k of LIST_JOINED)
    if (earlier[k] !== undefined || later[k] !== undefined)
      merged[k] = [...((earlier[k] as unknown[]) ?? []), ...((later[k] as unknown[]) ?? [])];
  if (isPlainObject(earlier._userPositionDelta) && isPlainObject(later._userPositionDelta)) {
    const union: Rec[] = [];
    for (const d of [...deltasOf(earlier), ...deltasOf(later)]) if (!union.includes(d)) union.push(d);
    merged._userPositionDeltas = union;
  }
  if (earlier[FULL_BOOK] || later[FULL_BOOK]) merged[FULL_BOOK] = true;
  return merged;
}

function pushEntry(list: Rec[], entry: Rec) {
  const at = list.findIndex((e) => e.id === entry.id);
  if (at >= 0) list[at] = mergeChangeEntries(list[at]!, entry);
  else list.push(entry);
}

export function userFrameChanges(
  { eventType, raw, market }: { eventType: string | null; raw: Rec; market: Rec | null | undefined },
  ctx?: UserChangeContext,
): Rec[] {
  if (eventType === "order") return orderFrameChanges(raw, ctx);
  if (eventType === "trade") return tradeFrameChanges(raw, market, ctx);
  return marketChannelEntries({ eventType, raw } as StreamEventInfo);
}

export function marketChangesFromFrame(
  { streamUpdate, activeMarkets }: { streamUpdate: unknown; activeMarkets: Markets },
  ctx?: UserChangeContext,
): ChangeRecord[] {
  const infos = readStreamEvents(streamUpdate);
  const records: ChangeRecord[] = [];
  const byMarket = new Map<string, ChangeRecord>();
  const snapshots: ChangeRecord[] = [];
  for (const info of infos) {
    const key = activeMarketKey(info.marketId, activeMarkets);
    if (!key) continue;
    const market = activeMarkets[key]!;
    const f = info.raw;
    if (info.eventType === "order_snapshot") {
      if (isPlainObject(f.snapshot))
        snapshots.push({
          ...f.snapshot,
          marketId: key,
          conditionId: idText(f.snapshot.conditionId) ?? info.marketId ?? idText(market.conditionId) ?? key,
        });
      continue;
    }
    const recordOf = () => {
      let r = byMarket.get(key);
      if (!r) {
        r = { marketId: key, conditionId: info.marketId!, rc: [], orc: [] };
        byMarket.set(key, r);
        records.push(r);
      }
      return r;
    };
    if (info.eventType === "tick_size_change") {
      const tick = num(f.new_tick_size ?? f.tick_size);
      if (tick === null) continue;
      const sources = Array.isArray(market.sourceConditionIds) ? market.sourceConditionIds.length : 0;
      if (sources <= 1) recordOf().tickSize = tick;
      else
        for (const r of Array.isArray(market.runners) ? (market.runners as Rec[]) : [])
          if (r.conditionId === info.marketId) pushEntry(recordOf().rc!, { id: r.selectionId ?? r.id, tickSize: tick });
      continue;
    }
    const entries = userFrameChanges({ eventType: info.eventType, raw: f, market }, ctx);
    const resolved = info.eventType === "market_resolved";
    if (!entries.length && !resolved) continue;
    const record = recordOf();
    if (resolved) record.status = "CLOSED";
    const list = f._channel === "user" ? record.orc! : record.rc!;
    for (const e of entries) pushEntry(list, e);
  }
  return [...records, ...snapshots];
}

export function marketChangesFromBooks({ books, activeMarkets }: { books: unknown[]; activeMarkets: Markets }): ChangeRecord[] {
  const out: ChangeRecord[] = [];
  for (const b of Array.isArray(books) ? books : []) {
    if (!isPlainObject(b)) continue;
    const token = idText(b.asset_id ?? b.assetId ?? b.tokenId);
    const market = idText(b.market ?? b.conditionId);
    if (!token || !market) continue;
    out.push(...marketChangesFromFrame({ streamUpdate: [{ ...b, event_type: "book", asset_id: token, market }], activeMarkets }));
  }
  return out;
}

export function fullBookIds(batch: ChangeRecord[]): string[] {
  const ids = new Set<string>();
  for (const r of batch) for (const e of r.rc ?? []) if (e[FULL_BOOK] && e.id != null) ids.add(String(e.id));
  return [...ids];
}

// ---- compaction --------------------------------------------------------------------------------------

const hasOrc = (r: ChangeRecord) => Array.isArray(r.orc) && r.orc.length > 0;

// Only the last full book of each token survives, and not even that when it repeats the hash
// last applied for the token. Hashes are recorded once a book has been applied
// (`recordAppliedBookHashes`), so a batch that was dropped or failed does not mask a later
// identical book.
export function dropSupersededBooks(batch: ChangeRecord[], bookHashes: Map<string, string>): ChangeRecord[] {
  const lastAt = new Map<string, [number, number]>();
  batch.forEach((r, i) => (r.rc ?? []).forEach((e, j) => e[FULL_BOOK] && lastAt.set(String(e.id), [i, j])));
  if (!lastAt.size) return batch;
  let changed = false;
  const out: ChangeRecord[] = [];
  batch.forEach((r, i) => {
    if (!r.rc?.some((e) => e[FULL_BOOK])) return out.push(r);
    const rc = r.rc.filter((e, j) => {
      if (!e[FULL_BOOK]) return true;
      const [li, lj] = lastAt.get(String(e.id))!;
      if (li !== i || lj !== j) return false;
      const hash = e[BOOK_HASH];
      return !(typeof hash === "string" && bookHashes.get(String(e.id)) === hash);
    });
    if (rc.length === r.rc.length) return out.push(r);
    changed = true;
    if (rc.length || hasOrc(r)) out.push(withMark({ ...r, rc }, r));
  });
  return changed ? out : batch;
}

export function recordAppliedBookHashes(batch: ChangeRecord[], bookHashes: Map<string, string>): void {
  for (const r of batch)
    for (const e of r.rc ?? []) if (e[FULL_BOOK] && typeof e[BOOK_HASH] === "string") bookHashes.set(String(e.id), e[BOOK_HASH] as string);
}

const withMark = (next: ChangeRecord, from: ChangeRecord): ChangeRecord => {
  if (from[ORDER_BEARING]) next[ORDER_BEARING] = true;
  return next;
};

const PRICE_FIELDS = new Set(["id", "atb", "atl", "bestBid", "bestAsk", "ltp"]);

function isPriceOnly(r: ChangeRecord): boolean {
  if (!Array.isArray(r.rc) || !r.rc.length || hasOrc(r)) return false;
  for (const k of Object.keys(r)) if (k !== "marketId" && k !== "conditionId" && k !== "rc" && k !== "orc") return false;
  return r.rc.every(
    (e) =>
      isPlainObject(e) &&
      e.id != null &&
      Object.keys(e).every((k) => PRICE_FIELDS.has(k)) &&
      Object.keys(e).length > 1 &&
      (e.atb === undefined || Array.isArray(e.atb)) &&
      (e.atl === undefined || Array.isArray(e.atl)) &&
      !e[FULL_BOOK] &&
      !e[BOOK_HASH] &&
      !e[CLEAR_STATE_KEYS] &&
      !e[TRADED_SEED],
  );
}

function joinLevels(a: unknown, b: unknown): Array<[number, number]> {
  const out = [...((a as Array<[number, number]>) ?? [])];
  for (const level of (b as Array<[number, number]>) ?? []) {
    const at = out.findIndex((l) => String(l[0]) === String(level[0]));
    if (at >= 0) out[at] = level;
    else out.push(level);
  }
  return out;
}

// Each market's runs of price records are merged, also across other markets' records in between:
// markets fold apart, and a market's own records keep their order.
export function coalescePriceRecords(batch: ChangeRecord[]): ChangeRecord[] {
  const out: ChangeRecord[] = [];
  const runs = new Map<string, ChangeRecord>();
  let merged = false;
  for (const r of batch) {
    const priceOnly = isPriceOnly(r);
    const run = runs.get(r.marketId);
    if (priceOnly && run && !!run[ORDER_BEARING] === !!r[ORDER_BEARING]) {
      for (const e of r.rc!) {
        const have = run.rc!.find((x) => x.id === e.id);
        if (!have) {
          run.rc!.push({ ...e });
          continue;
        }
        if (e.atb !== undefined) have.atb = joinLevels(have.atb, e.atb);
        if (e.atl !== undefined) have.atl = joinLevels(have.atl, e.atl);
        for (const k of ["bestBid", "bestAsk", "ltp"]) if (e[k] !== undefined) have[k] = e[k];
      }
      merged = true;
      continue;
    }
    if (priceOnly) {
      const next = withMark({ marketId: r.marketId, conditionId: r.conditionId, rc: r.rc!.map((e) => ({ ...e })), orc: [] }, r);
      runs.set(r.marketId, next);
      out.push(next);
    } else {
      runs.delete(r.marketId);
      out.push(r);
    }
  }
  return merged ? out : batch;
}

export type TradedWriter = (token: string, prints: Array<[number, number]>, now: number) => void;

export function extractTradePrints(batch: ChangeRecord[], writer: TradedWriter, now: number = Date.now()): ChangeRecord[] {
  let changed = false;
  const out: ChangeRecord[] = [];
  for (const r of batch) {
    if (!r.rc?.some((e) => Array.isArray(e.trd) && e.trd.length)) {
      out.push(r);
      continue;
    }
    changed = true;
    const rc: Rec[] = [];
    for (const e of r.rc) {
      if (!(Array.isArray(e.trd) && e.trd.length)) {
        rc.push(e);
        continue;
      }
      writer(String(e.id), e.trd as Array<[number, number]>, now);
      const { trd: _trd, ...rest } = e;
      if (Object.keys(rest).some((k) => k !== "id") || Object.getOwnPropertySymbols(rest).length) rc.push(rest);
    }
    if (rc.length || hasOrc(r)) out.push(withMark({ ...r, rc }, r));
  }
  return changed ? out : batch;
}
