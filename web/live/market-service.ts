// The market service: builds and refreshes the market records every market screen reads. It
// restores a market from whatever the window knows of it (a cached record, a navigator row, an id)
// by reading the catalogue, the books and the order-API market information at once under one time
// budget, merges the answers through the market reducer, seeds the traded volume from the market's
// trades, and applies batches of change records to many markets.
import { parseProtocolVersion } from "../account/protocol-v2";
import { isCompositeMarketId, isPlainObject, marketConditionIds, marketKeys, sourceConditionIds, uniqueStrings, type Rec } from "./frames";
import type { MarketRequests } from "./market-reads";
import { pageMarketReducer, type PageReducer } from "./page-reducer";
import { tradedStore as pageTradedStore, type TradedStore } from "./traded";
import { first, idText, num } from "./values";
import type { WorkerAction } from "./worker-core";

export const RESTORE_WITHOUT_CONTEXT = "Cannot restore market without source condition ids or cached market context";

export type OpenRead = "catalogue" | "books" | "clobInfo";

export interface MarketServiceOptions {
  apiCreds?: unknown;
  walletAddress?: string | null;
  tradingAuth?: unknown;
  currencyCode?: string;
  makeMarketRequests?: (options: Rec) => unknown;
  locale?: string;
  // Seams: the reducer, the traded-volume store and the timers of the read budget.
  reducer?: PageReducer;
  tradedStore?: () => Pick<TradedStore, "seedTradedVolume" | "setTradedHistory">;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  now?: () => number;
}

export interface OpenOptions {
  tradedStore?: boolean;
  booksFor?: readonly string[] | null;
  readBudgetMs?: number;
}

type Layer = Partial<MarketRequests> & Rec;
type Fn = (...args: never[]) => Promise<unknown>;
const has = (layer: Layer, name: string): boolean => typeof layer[name] === "function";
const call = <T>(layer: Layer, name: string, arg: unknown): Promise<T> => (layer[name] as unknown as (a: unknown) => Promise<T>)(arg);

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

// ---- keys and ids --------------------------------------------------------------------------------------

const compositePrefix = (v: unknown): string | null => (typeof v === "string" && v.includes("::") ? v.slice(0, v.indexOf("::")) || null : null);

export function eventIdOf(value: unknown): string | null {
  if (typeof value === "string") return compositePrefix(value);
  if (!isPlainObject(value)) return null;
  const event = isPlainObject(value.event) ? value.event : null;
  const events = list(value.events);
  const direct = idText(first(event?.id, value.eventId, value.event_id, isPlainObject(events[0]) ? events[0].id : null));
  if (direct) return direct;
  for (const k of ["marketId", "id", "conditionId", "market"]) {
    const p = compositePrefix(value[k]);
    if (p) return p;
  }
  return null;
}

const sourceEventIds = (v: unknown): string[] => (isPlainObject(v) ? uniqueStrings(list(v.sourceEventIds)) : []);

// Of several catalogue answers for one wanted market, the one sharing most keys with it (an equal
// market id counts 100); none when the wanted side has keys and nothing shares one.
export function chooseResolvedMarket(candidates: unknown[], wanted: { id?: string | null; data?: unknown; record?: unknown }): Rec | null {
  const pool = candidates.filter(isPlainObject);
  if (!pool.length) return null;
  if (pool.length === 1) return pool[0]!;
  const wantedKeys = new Set([...marketKeys(wanted.data), ...marketKeys(wanted.record)]);
  let best: Rec | null = null;
  let bestScore = -Infinity;
  for (const c of pool) {
    let score = marketKeys(c).filter((k) => wantedKeys.has(k)).length;
    if (wanted.id && String(c.marketId ?? c.id) === wanted.id) score += 100;
    if (score > bestScore) {
      best = c;
      bestScore = score;
    }
  }
  if (wantedKeys.size && bestScore <= 0) return null;
  return best;
}

// The order-API market information as record fields.
export function mapClobInfo(record: Rec, info: Rec): Rec {
  const out: Rec = {};
  const marketId = first(record.marketId, record.id);
  const id = first(record.id, record.marketId);
  if (marketId !== undefined) out.marketId = marketId;
  if (id !== undefined) out.id = id;
  for (const k of ["seconds_delay", "game_start_time", "sports_market_type", "feeRate"]) if (info[k] !== undefined && info[k] !== null) out[k] = info[k];
  if (record.tickSize === undefined || record.tickSize === null) {
    const tick = num(first(info.mts, info.minimum_tick_size, info.tick_size));
    if (tick !== null && tick > 0 && tick < 1) out.orderPriceMinTickSize = tick;
  }
  if (parseProtocolVersion(info.v) === "v2") out.marketVersion = "v2";
  return out;
}

const runnersOf = (m: unknown): Rec[] => (isPlainObject(m) ? (list(m.runners).filter(isPlainObject) as Rec[]) : []);

// ---- the service ----------------------------------------------------------------------------------------

export function makeMarketService(o: MarketServiceOptions = {}) {
  const currencyCode = o.currencyCode ?? "USDC";
  const locale = o.locale ?? "en";
  const layer = (o.makeMarketRequests?.({ apiCreds: o.apiCreds, walletAddress: o.walletAddress, tradingAuth: o.tradingAuth, locale }) ?? {}) as Layer;
  const reducer = o.reducer ?? pageMarketReducer();
  const traded = o.tradedStore ?? pageTradedStore;
  const setTimer = o.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = o.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const now = o.now ?? Date.now;

  const create = (data: unknown): Rec => (reducer.create(data, { currencyCode }).updated ?? {}) as Rec;
  const update = (record: Rec, change: unknown, options: Rec = {}, actions: WorkerAction[] = []): Rec =>
    (reducer.update({ ...record }, change, { ...options, currencyCode }, actions).updated ?? record) as Rec;

  function mergeCatalogue(record: Rec, catalogue: Rec, data: unknown): Rec {
    const catKey = idText(first(catalogue.marketId, catalogue.id, catalogue.conditionId, catalogue.market));
    const recKey = idText(first(record.marketId, record.id, record.conditionId, record.market));
    const catRunners = runnersOf(catalogue).length;
    const rebuild = (catKey !== recKey && (sourceConditionIds(catalogue).length > 0 || catRunners > 0)) || (catRunners >= 1 && catRunners < runnersOf(record).length);
    if (rebuild) return create({ ...(isPlainObject(data) ? data : {}), ...catalogue });
    return update(record, catalogue);
  }

  // ---- traded volume from trades ------------------------------------------------------------------------

  const tradeToken = (t: Rec): string | null => {
    const makers = list(t.maker_orders);
    return idText(first(t.asset_id, t.asset, t.assetId, t.token_id, t.tokenId, isPlainObject(makers[0]) ? makers[0].asset_id : null));
  };
  const tradeSize = (t: Rec): number | null => num(first(t.size, t.amount, t.matched_amount, t.size_matched));
  const tradeTime = (t: Rec): number | null => {
    const v = num(first(t.timestamp, t.match_time, t.time));
    if (v === null) {
      const parsed = Date.parse(String(first(t.timestamp, t.match_time, t.time) ?? ""));
      return Number.isFinite(parsed) ? parsed : null;
    }
    return v < 1e12 ? v * 1000 : v;
  };

  async function seedTradedFromTrades(market: Rec, conditionIds: string[]): Promise<number> {
    if (!has(layer, "fetchMarketTrades") || !conditionIds.length) return 0;
    const answers = await Promise.all(conditionIds.map((conditionId) => call<Rec[]>(layer, "fetchMarketTrades", { conditionId }).catch(() => [])));
    const tokens = new Set(
      uniqueStrings([
        ...list(market.tokenIds),
        ...list(market.clobTokenIds),
        ...runnersOf(market).flatMap((r) => [r.selectionId, r.id, isPlainObject(r.backRoute) ? r.backRoute.tokenId : null, isPlainObject(r.layRoute) ? r.layRoute.tokenId : null]),
      ]),
    );
    const volume = new Map<string, Map<number, number>>();
    const history = new Map<string, Array<[number, number]>>();
    for (const t of answers.flat()) {
      if (!isPlainObject(t)) continue;
      const token = tradeToken(t);
      const price = num(t.price);
      const size = tradeSize(t);
      if (!token || price === null || size === null || !(size > 0)) continue;
      if (tokens.size && !tokens.has(token)) continue;
      const byPrice = volume.get(token) ?? new Map<number, number>();
      byPrice.set(price, (byPrice.get(price) ?? 0) + size);
      volume.set(token, byPrice);
      const at = tradeTime(t);
      if (at !== null) (history.get(token) ?? history.set(token, []).get(token)!).push([at, price * size]);
    }
    const store = traded();
    for (const [token, byPrice] of volume) {
      const prints = [...byPrice.entries()].sort((a, b) => a[0] - b[0]).map(([p, s]) => [p, Math.round(s * 1e4) / 1e4] as [number, number]);
      store.seedTradedVolume(token, prints);
    }
    for (const [token, points] of history) store.setTradedHistory(token, points.sort((a, b) => a[0] - b[0]));
    return volume.size;
  }

  // ---- reads -----------------------------------------------------------------------------------------------

  async function readClobInfoUpdate(record: Rec): Promise<Rec | null> {
    const condition = sourceConditionIds(record).find((c) => !isCompositeMarketId(c));
    if (!condition || !has(layer, "fetchClobMarketInfo")) return null;
    const info = await call<unknown>(layer, "fetchClobMarketInfo", { conditionId: condition }).catch(() => null);
    return isPlainObject(info) ? mapClobInfo(record, info) : null;
  }

  async function readCatalogueUpdate(record: Rec): Promise<Rec | null> {
    const eventId = eventIdOf(record);
    if (!eventId || !has(layer, "getSingleEventInfo")) return null;
    const answers = await call<unknown[]>(layer, "getSingleEventInfo", { eventId, eventIds: sourceEventIds(record) }).catch(() => []);
    const wantedId = idText(record.marketId);
    const chosen = chooseResolvedMarket(list(answers), { id: wantedId, record });
    if (!chosen || idText(chosen.marketId) !== wantedId) return null;
    const { runners: _r, tokenIds: _t, clobTokenIds: _c, outcomes: _o, outcomePrices: _p, ...rest } = chosen;
    return { ...rest, marketId: record.marketId, id: record.id };
  }

  function marketFromMenu({ target, event }: { target: unknown; event: unknown }): Rec | null {
    if (!isPlainObject(target) || !idText(target.conditionId) || !isPlainObject(event) || !Array.isArray(event.markets)) return null;
    if (!has(layer, "displayMarketForRow")) return null;
    const ids = sourceEventIds(target);
    const shapedEvent = {
      ...event,
      markets: event.markets.map((m) => (isPlainObject(m) ? { ...m, version: m.version ?? "v1", ...(ids.length ? { sourceEventIds: ids } : {}) } : m)),
    };
    const display = (layer.displayMarketForRow as unknown as (a: unknown) => Rec | null)({ event: shapedEvent, conditionId: String(target.conditionId) });
    if (!display || !runnersOf(display).length) return null;
    // Merged by the same rule as a catalogue answer, so the record shows the runners the display
    // market has, as the full read of the market will.
    const merged = mergeCatalogue(create(target), display, target);
    if (!idText(merged.marketId) || !runnersOf(merged).length) return null;
    return { ...merged, _pendingOpenReads: ["catalogue", "books", "clobInfo"] };
  }

  function updateMarkets(markets: Record<string, Rec>, items: unknown[], options: Rec = {}, _hooks?: unknown): { updated: Record<string, Rec>; actions: WorkerAction[] } {
    const byKey = new Map<string, unknown[]>();
    for (const item of Array.isArray(items) ? items : [items]) {
      if (!isPlainObject(item)) continue;
      for (const k of uniqueStrings([item.marketId, item.id, item.conditionId])) (byKey.get(k) ?? byKey.set(k, []).get(k)!).push(item);
    }
    const actions: WorkerAction[] = [];
    if (!byKey.size) return { updated: markets, actions };
    const updated: Record<string, Rec> = {};
    for (const [key, market] of Object.entries(markets)) {
      const mine = byKey.get(key) ?? uniqueStrings([market?.marketId, market?.id, market?.conditionId]).map((k) => byKey.get(k)).find(Boolean);
      updated[key] = mine?.length ? update(market, mine, options, actions) : market;
    }
    return { updated, actions };
  }

  function reprojectMarketsDisplay(markets: Record<string, Rec>): { updated: Record<string, Rec>; changed: boolean } {
    let changed = false;
    const updated: Record<string, Rec> = {};
    for (const [key, market] of Object.entries(markets)) {
      const next = reducer.reprojectDisplay(market) as Rec;
      const before = runnersOf(market);
      const after = runnersOf(next);
      if (after.some((r, i) => JSON.stringify(r.state) !== JSON.stringify(before[i]?.state))) changed = true;
      updated[key] = next;
    }
    return { updated: changed ? updated : markets, changed };
  }

  async function openMarketById(target: Rec, { tradedStore = true, booksFor = null, readBudgetMs = 0 }: OpenOptions = {}): Promise<Rec> {
    // One deadline for the whole open: a read that starts late gets only what is left.
    const deadline = readBudgetMs > 0 ? now() + readBudgetMs : Infinity;
    const ranOut = new Set<OpenRead>();
    const budgeted = <T>(label: OpenRead, read: () => Promise<T>): Promise<T | null> => {
      const attempt = read().catch(() => null);
      if (deadline === Infinity) return attempt;
      const left = Math.max(0, deadline - now());
      return new Promise<T | null>((resolve) => {
        const timer = setTimer(() => {
          ranOut.add(label);
          resolve(null);
        }, left);
        attempt.then((v) => {
          clearTimer(timer);
          resolve(v);
        });
      });
    };
    const quiet = <T>(read: () => Promise<T>): Promise<T | null> => read().catch(() => null);

    let record = create(target);
    // Only ids known to be conditions count: a bare id may be anything.
    const conditionIds = uniqueStrings([...sourceConditionIds(record), record.conditionId, ...sourceConditionIds(target), target.conditionId]).filter((c) => !isCompositeMarketId(c));
    const main = conditionIds[0] ?? null;
    const eventId = eventIdOf(target) ?? eventIdOf(record);
    const sources = uniqueStrings([...sourceConditionIds(record), ...sourceConditionIds(target)]);
    const eventRead = has(layer, "getSingleEventInfo") && !!eventId && sources.length <= 1;
    const lacksNames = !runnersOf(record)[0]?.runnerName;
    const tokensOf = (r: Rec): string[] => {
      const own = uniqueStrings(list(r.tokenIds));
      return own.length ? own : uniqueStrings(list(target.tokenIds));
    };
    let tokens = tokensOf(record);
    if (lacksNames && !conditionIds.length && !eventRead) throw new Error(RESTORE_WITHOUT_CONTEXT);

    const wanted = { id: idText(first(target.marketId, target.id)), data: target, record };
    const keyShared = (m: Rec | null) => !!m && marketKeys(m).some((k) => conditionIds.includes(k));
    const catalogueRead = async (): Promise<Rec | null> => {
      if (eventRead) {
        const answers = await call<unknown[]>(layer, "getSingleEventInfo", {
          eventId,
          eventIds: uniqueStrings([...sourceEventIds(target), ...sourceEventIds(record)]),
          ...(readBudgetMs > 0 ? { probeBudgetMs: readBudgetMs } : {}),
        });
        let chosen = chooseResolvedMarket(list(answers), wanted);
        if (!keyShared(chosen) && conditionIds.length && has(layer, "fetchMarketCatalogueByIds")) {
          const byIds = await call<unknown[]>(layer, "fetchMarketCatalogueByIds", { marketIds: conditionIds });
          chosen = chooseResolvedMarket(list(byIds), wanted) ?? chosen;
        }
        return chosen;
      }
      if (!lacksNames) return null;
      if (has(layer, "fetchMarketCatalogueByIds") && conditionIds.length)
        return chooseResolvedMarket(list(await call<unknown[]>(layer, "fetchMarketCatalogueByIds", { marketIds: conditionIds })), wanted);
      if (main && has(layer, "getSingleMarketInfo")) {
        const single = await call<unknown>(layer, "getSingleMarketInfo", { conditionId: main, tokenId: tokens[0] });
        return isPlainObject(single) && (single.market || single.orderbook) ? single : null;
      }
      return null;
    };
    const readBooks = (ids: string[]) => call<unknown[]>(layer, "fetchActiveMarketsInfo", { tokenIds: ids });
    const wantsCatalogue = eventRead || lacksNames;
    const givenBooks = uniqueStrings(list(booksFor));
    const [catalogue, firstBooks, firstInfo] = await Promise.all([
      wantsCatalogue ? budgeted("catalogue", catalogueRead) : Promise.resolve(null),
      !has(layer, "fetchActiveMarketsInfo")
        ? Promise.resolve(null)
        : !eventRead && tokens.length
          ? budgeted("books", () => readBooks(tokens))
          : givenBooks.length
            ? quiet(() => readBooks(givenBooks))
            : Promise.resolve(null),
      main && has(layer, "fetchClobMarketInfo") ? budgeted("clobInfo", () => call<unknown>(layer, "fetchClobMarketInfo", { conditionId: main })) : Promise.resolve(null),
    ]);

    if (isPlainObject(catalogue)) {
      record = mergeCatalogue(record, catalogue, target);
      tokens = tokensOf(record);
    }

    let books = Array.isArray(firstBooks) && firstBooks.length ? firstBooks : null;
    const booksCoverAll = tokens.every((t) => givenBooks.includes(t));
    if (tokens.length && has(layer, "fetchActiveMarketsInfo") && (!books || (eventRead && !booksCoverAll)) && !ranOut.has("books")) {
      const more = await budgeted("books", () => readBooks(tokens));
      if (Array.isArray(more) && more.length) books = more;
    }
    if (books) record = update(record, { orderbook: books });

    let info = isPlainObject(firstInfo) ? firstInfo : null;
    if (!info && !ranOut.has("clobInfo") && has(layer, "fetchClobMarketInfo")) {
      const condition = sourceConditionIds(record).find((c) => !isCompositeMarketId(c));
      if (condition) {
        const again = await budgeted("clobInfo", () => call<unknown>(layer, "fetchClobMarketInfo", { conditionId: condition }));
        info = isPlainObject(again) ? again : null;
      }
    }
    if (info) record = update(record, mapClobInfo(record, info));

    if (tradedStore) {
      const seedIds = [sourceConditionIds(record), isPlainObject(catalogue) ? sourceConditionIds(catalogue) : [], sourceConditionIds(target), conditionIds].find((l) => l.length) ?? [];
      const seeded = record;
      void seedTradedFromTrades(seeded, seedIds).catch(() => {});
    }

    if (ranOut.size) return { ...record, _pendingOpenReads: [...ranOut] };
    return record;
  }

  function hydrateTradedStore(record: Rec): Promise<number> {
    const sources = sourceConditionIds(record);
    return seedTradedFromTrades(record, sources.length ? sources : marketConditionIds(record));
  }

  return Object.freeze({
    ...(layer as Record<string, Fn>),
    marketFromMenu,
    readClobInfoUpdate,
    readCatalogueUpdate,
    updateMarkets,
    reprojectMarketsDisplay,
    openMarketById,
    hydrateTradedStore,
  });
}

export type MarketService = ReturnType<typeof makeMarketService>;
