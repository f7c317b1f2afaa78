// The venue's read side for the market service and the open-bets service: catalogue reads, books,
// market information, positions, activity, trades and the user's open orders and trade history.
// Authenticated reads stop during the shared read back-off; list answers that feed polling carry
// a hidden "errored" or "partial" flag instead of failing, so callers can keep their last lists.
import { noteGatewayGeoBlock } from "../account/gateway-region";
import { armReadBackoff, armStanddown, isReadBackoffActive, resetReadBackoff } from "../account/order-marks";
import { createAuthenticatedClobClient, getClobConnectionMode } from "../account/trading-client";
import { dispatchWindowEvent } from "../platform/egress-events";
import {
  activityEndpoint,
  eventByIdEndpoint,
  eventsBySlugEndpoint,
  eventsEndpoint,
  marketsEndpoint,
  positionsEndpoint,
  pricesHistoryEndpoint,
  sportsEndpoint,
  tradesEndpoint,
  type CatalogueEntry,
} from "../account/rest-catalogue";
import { CLOB_BOOK_URL, CLOB_BOOKS_URL, CLOB_MARKET_INFO_URL, ID_SHAPES, httpRequest, pathSegment, restHeaders, type HttpAnswer, type HttpOptions } from "../account/venue-http";
import { bucketOrderGridPrice, resolveDisplayTick } from "../ladder/ticks";
import { isCompositeMarketId, isPlainObject, uniqueStrings, type Rec } from "./frames";
import { orderRegistry, type OrderRegistry } from "./order-registry";
import { livePositions } from "./positions-port";
import { baseEventSlug, eventDisplayMarkets, marketTokenIds, mergeDuplicateEvents, mergeMarketsById, singleMarketDisplay, displayMarketForRow, type MarketRecord } from "./shaping";
import { matchesOwner, matchesUserAddress, placedMs, setUserIdentity } from "./user-changes";
import { num, first, idText as text } from "./values";

export const READ_BACKOFF_CODE = "q9z12";
export const TRADES_EMPTY_CURSOR_CODE = "q9z13";
export const TRADES_PAGE_CEILING_CODE = "q9z14";
export const PAGE_LIMIT = 40;
export const POSITIONS_PAGE_SIZE = 500;
export const TRADE_CEILING_COOLDOWN_MS = 5 * 60_000;
export const MARKET_TRADES_CACHE_MS = 5 * 60_000;
export const SIBLING_PROBE_CACHE_MS = 60_000;
export const SIBLING_PROBE_CACHE_LIMIT = 64;
const TRADE_CONDITIONS_AT_ONCE = 3;
const SUB_MARKET_SLUGS = [
  "more-markets", "player-props", "correct-score", "exact-score", "first-half-result", "halftime-result",
  "second-half-result", "first-half-goals", "second-half-goals",
];

type Flagged<T> = T[] & { readonly errored?: boolean; readonly partial?: boolean };

function flag<T>(list: T[], name: "errored" | "partial"): Flagged<T> {
  Object.defineProperty(list, name, { value: true, enumerable: false, configurable: true });
  return list as Flagged<T>;
}
const hidden = <T>(list: T[], name: string, value: unknown): T[] => {
  Object.defineProperty(list, name, { value, enumerable: false, configurable: true });
  return list;
};


export class ReadError extends Error {
  constructor(
    message: string,
    readonly code?: string,
    readonly status?: number,
  ) {
    super(message);
  }
}

export interface TradingAuth {
  signerAddress?: string | null;
  funderAddress?: string | null;
  signatureType?: number | null;
}

export interface VenueClientLike {
  [method: string]: unknown;
}

export interface MarketRequestsOptions {
  apiCreds?: { key?: string; apiKey?: string; secret?: string; passphrase?: string } | null;
  walletAddress?: string | null;
  tradingAuth?: TradingAuth | null;
  locale?: string;
  // Seams: the venue's authenticated client, the HTTP layer, the clock, what a 451 is told to.
  createClient?: (args: { apiCreds: unknown; signatureType: unknown; funderAddress: string }) => Promise<{ client: VenueClientLike }>;
  http?: (url: string, options?: HttpOptions) => Promise<HttpAnswer | undefined>;
  now?: () => number;
  // A 451: the region restriction is recorded, and orders through the maker's gateway stand down.
  onRegionRestricted?: (facts: { status: number; message?: string | null }) => void;
  registry?: OrderRegistry;
  activeMarkets?: () => Record<string, Rec>;
}

// Per-condition state that outlives one read layer (the layer is remade on every sign-in).
const tradeCeilingUntil = new Map<string, number>();
const marketTradesCache = new Map<string, { at: number; trades: Rec[] }>();
const siblingProbes = new Map<string, { at: number; events: Rec[] }>();
export function resetMarketReadsForTest(): void {
  tradeCeilingUntil.clear();
  marketTradesCache.clear();
  siblingProbes.clear();
}

export function clobMarketInfoReader(answer: unknown, conditionId?: string): Rec | null {
  const info = Array.isArray(answer) ? answer[0] : isPlainObject(answer) && Array.isArray(answer.data) ? answer.data[0] : answer;
  if (!isPlainObject(info)) return null;
  const fd = isPlainObject(info.fd) ? info.fd : null;
  let feeRate: number | null = null;
  if (fd && num(fd.r) !== null) feeRate = num(fd.r);
  if (feeRate === null) {
    const base = num(first(info.tbf, info.taker_base_fee, info.takerBaseFee));
    if (base !== null) feeRate = base >= 1 ? base / 10_000 : base;
  }
  if (feeRate === null) {
    const bps = num(first(info.fee_rate_bps, info.feeRateBps));
    if (bps !== null) feeRate = bps / 10_000;
  }
  if (feeRate === null) feeRate = num(first(info.feeRate, info.fee_rate));
  if (fd && typeof fd.e === "number" && fd.e !== 1)
    console.warn("[FEE-PARSE] non-standard fd.e detected — fee math assumes e=1", conditionId, fd);
  return {
    ...info,
    seconds_delay: first(info.seconds_delay, info.oas) ?? null,
    game_start_time: first(info.game_start_time, info.gst) ?? null,
    sports_market_type: first(info.sports_market_type, info.smt) ?? null,
    ...(fd ? { fd } : {}),
    feeRate,
  };
}

const statusOfError = (e: unknown): number | undefined => {
  const v = e as { status?: unknown; response?: { status?: unknown } } | null;
  const s = v?.status ?? v?.response?.status;
  return typeof s === "number" ? s : undefined;
};

const ARGUMENT_ERROR = /(unknown|unexpected|invalid)\s+(argument|param)|not a function|too many arguments/i;

export function makeMarketRequests(o: MarketRequestsOptions = {}) {
  const http = o.http ?? httpRequest;
  const now = o.now ?? Date.now;
  const registry = () => o.registry ?? orderRegistry();
  const wallet = text(o.walletAddress)?.toLowerCase() ?? null;
  const auth = o.tradingAuth ?? {};
  const signer = text(auth.signerAddress);
  const funder = text(auth.funderAddress) ?? wallet;
  const apiKey = text(o.apiCreds?.key ?? o.apiCreds?.apiKey);
  const locale = o.locale ?? "en";
  setUserIdentity({ apiKey, addresses: [wallet, funder, signer] });
  const g = globalThis as Rec;
  g.__pmWalletAddress = wallet;
  g.__pmMatchesOwner = matchesOwner;
  g.__pmMatchesUserAddress = matchesUserAddress;

  let clientPromise: Promise<VenueClientLike | null> | null = null;
  function client(): Promise<VenueClientLike | null> {
    if (!clientPromise) {
      const make =
        o.createClient ?? (async (args) => (await createAuthenticatedClobClient(args as never)) as unknown as { client: VenueClientLike });
      clientPromise = make({ apiCreds: o.apiCreds, signatureType: auth.signatureType, funderAddress: funder ?? signer ?? "" })
        .then((m) => m.client)
        .catch(() => {
          clientPromise = null;
          return null;
        });
    }
    return clientPromise;
  }

  const regionRestricted =
    o.onRegionRestricted ??
    ((facts: { status: number; message?: string | null }) => {
      noteGatewayGeoBlock(facts.status, { message: facts.message, source: "open-orders" });
      if (getClobConnectionMode() === "proxy") armStanddown();
    });

  function noteFailure(status: number | undefined, message?: string | null) {
    if (status === 429 || status === 503 || status === 504) armReadBackoff({ status }, now());
    if (status === 451) regionRestricted({ status, message });
  }

  async function read<P, R>(entry: CatalogueEntry<P, R>, params: P): Promise<{ status: number; value: R | null }> {
    const spec = entry.get(params);
    const answer = await http(spec.url, { method: spec.method, headers: spec.headers });
    if (!answer) return { status: 0, value: null };
    return { status: answer.status, value: answer.ok ? entry.parse(answer.data) : null };
  }

  // ---- open orders ----------------------------------------------------------------------------------

  function normaliseOrder(order: Rec): Rec | null {
    const id = text(first(order.id, order.orderId, order.order_id));
    const market = text(first(order.market, order.conditionId));
    const token = text(first(order.asset_id, order.assetId, order.tokenId));
    if (!market || !token) return null;
    const positions = livePositions();
    const intent = (isPlainObject(order._displayIntent) ? order._displayIntent : null) ?? positions.lookupDisplayIntent(id) ?? registry().getOwnOrder(id)?.displayIntent ?? null;
    const rawSide = String(order.side ?? "").toUpperCase();
    const side = intent?.displaySide ? (/lay/i.test(String(intent.displaySide)) ? "LAY" : "BACK") : rawSide === "SELL" ? "LAY" : "BACK";
    const rawPrice = num(order.price);
    const tick = resolveDisplayTick({ price: num(intent?.displayPrice) ?? rawPrice, intentTick: intent?.displayTick });
    const shown = num(intent?.displayPrice) ?? rawPrice;
    const price = shown === null ? null : (bucketOrderGridPrice(shown, tick) ?? shown);
    const size = num(first(order.original_size, order.size, order.size_remaining)) ?? 0;
    const matched = num(first(order.size_matched, order.sizeMatched)) ?? 0;
    const placed = placedMs(first(order.created_at, order.createdAt, order.timestamp)) ?? now();
    const snappedIntent = intent ? { ...intent, ...(price !== null ? { displayPrice: price } : {}), _displayPrice: price } : null;
    return {
      ...order,
      orderId: id,
      betId: id,
      marketId: market,
      conditionId: market,
      selectionId: token,
      tokenId: token,
      side,
      rawSide: rawSide || null,
      price,
      rawPrice,
      size,
      sizeMatched: matched,
      sizeRemaining: num(first(order.size_remaining, order.sizeRemaining)) ?? Math.max(0, size - matched),
      placedDate: placed,
      _placedDate: placed,
      status: String(order.status ?? "live").toLowerCase(),
      _rawTokenId: token,
      _displayIntent: snappedIntent,
    };
  }

  async function getOpenBets({ conditionId, conditionIds }: { conditionId?: string; conditionIds?: string[] } = {}): Promise<Rec[]> {
    if (!signer) return [];
    if (isReadBackoffActive(now())) {
      dispatchWindowEvent("pm-read-backoff");
      throw new ReadError(READ_BACKOFF_CODE, READ_BACKOFF_CODE);
    }
    const scope = uniqueStrings([...(conditionIds ?? []), conditionId]);
    const c = await client();
    const name = ["getOrders", "getOpenOrders", "get_orders", "listOrders", "list_orders"].find((n) => typeof c?.[n] === "function");
    if (!c || !name) throw new ReadError("Polymarket SDK client does not expose an order-listing method.");
    const list = c[name] as (...args: unknown[]) => Promise<unknown>;
    const args: unknown[] = [scope.length === 1 ? { market: scope[0] } : {}];
    let answer: unknown;
    try {
      try {
        answer = await list.apply(c, args);
      } catch (error) {
        if (statusOfError(error) !== undefined || !ARGUMENT_ERROR.test(String((error as Error)?.message ?? error))) throw error;
        answer = await list.apply(c, scope.length === 1 ? [{}] : []);
      }
    } catch (error) {
      const status = statusOfError(error);
      noteFailure(status, String((error as Error)?.message ?? error));
      throw new ReadError(String((error as Error)?.message ?? error), undefined, status);
    }
    const status = isPlainObject(answer) ? num(answer.status) : null;
    if (isPlainObject(answer) && (answer.error || (status !== null && status >= 400))) {
      noteFailure(status ?? undefined, text(answer.error));
      throw new ReadError(text(answer.error) ?? `open-orders read failed (status ${status})`, undefined, status ?? undefined);
    }
    resetReadBackoff();
    const raw = Array.isArray(answer) ? answer : isPlainObject(answer) ? (answer.data ?? answer.orders) : [];
    const orders = (Array.isArray(raw) ? raw : []).filter(isPlainObject).map(normaliseOrder).filter((x): x is Rec => x !== null);
    return scope.length ? orders.filter((x) => scope.includes(String(x.conditionId))) : orders;
  }

  // ---- positions -------------------------------------------------------------------------------------

  async function readPositions(scope: string[]): Promise<Flagged<Rec>> {
    const rows: Rec[] = [];
    let cursor: string | null | undefined;
    for (let page = 0; page < PAGE_LIMIT; page++) {
      let value: (Rec[] & { nextCursor?: string | null }) | null = null;
      try {
        ({ value } = await read(positionsEndpoint, {
          userAddress: wallet,
          filterType: "TOKENS",
          filterAmount: 1,
          limit: POSITIONS_PAGE_SIZE,
          cursor: cursor ?? undefined,
          conditionId: scope.length === 1 ? scope[0] : undefined,
        }));
      } catch {
        value = null;
      }
      if (!value) return page === 0 ? flag([], "errored") : flag(rows, "partial");
      rows.push(...value);
      cursor = value.nextCursor;
      if (!cursor) break;
    }
    return rows;
  }

  async function fetchUserPositions({ conditionIds }: { conditionIds?: string[] } = {}): Promise<Flagged<Rec>> {
    if (!wallet) return flag([], "errored");
    try {
      const scope = uniqueStrings(conditionIds ?? []).filter((id) => !isCompositeMarketId(id));
      let rows = await readPositions(scope);
      if (scope.length === 1 && !rows.errored && !rows.partial && rows.length === 0) rows = await readPositions([]);
      if (!scope.length) return rows;
      const kept = rows.filter((r) => scope.includes(String(r.conditionId ?? r.marketId)));
      if (rows.errored) return flag(kept, "errored");
      return rows.partial ? flag(kept, "partial") : kept;
    } catch {
      return flag([], "errored");
    }
  }

  // ---- trade history ---------------------------------------------------------------------------------

  function userRecordsOfTrade(t: Rec): Rec[] {
    const makers = (Array.isArray(t.maker_orders) ? t.maker_orders : []).filter(isPlainObject);
    const timestamp = num(t.match_time_nano) !== null ? num(t.match_time_nano)! / 1e9 : num(t.match_time);
    const common: Rec = {
      type: "TRADE",
      id: t.id,
      // Rows of later user maker orders get ids of their own; this is the trade they all came from.
      _venueTradeId: t.id,
      transactionHash: t.transaction_hash ?? t.transactionHash,
      conditionId: t.market,
      marketId: t.market,
      timestamp,
      matchTimeNano: t.match_time_nano,
      match_time: t.match_time,
      taker_order_id: t.taker_order_id,
      takerOrderId: t.taker_order_id,
      maker_orders: t.maker_orders,
      makerOrders: t.maker_orders,
      trader_side: t.trader_side,
      status: t.status,
      tradeStatus: t.status,
      fee_rate_bps: t.fee_rate_bps,
      feeRateBps: num(t.fee_rate_bps),
      bucket_index: t.bucket_index,
      outcome: t.outcome,
      owner: t.owner,
      _source: "clob-trades",
    };
    let mine = makers.filter((m) => matchesUserAddress(m.maker_address) || matchesOwner(m.owner));
    if (!mine.length)
      mine = makers.filter((m) => {
        const id = text(first(m.order_id, m.id));
        return !!livePositions().lookupDisplayIntent(id) || !!registry().getOwnOrder(id);
      });
    if (!mine.length) {
      const fillValue = makers.reduce((s, m) => s + (num(m.price) ?? 0) * (num(first(m.matched_amount, m.size)) ?? 0), 0);
      return [{ ...common, asset_id: t.asset_id, tokenId: t.asset_id, side: t.side, size: t.size, price: t.price, fillValue: fillValue || undefined }];
    }
    const opposite = (s: unknown) => (String(s).toUpperCase() === "BUY" ? "SELL" : "BUY");
    return mine.map((m, i) => {
      const token = text(m.asset_id);
      const complement = !!token && token !== text(t.asset_id);
      const otherToken = complement ? token : text(t.asset_id);
      return {
        ...common,
        id: i === 0 ? t.id : `${t.id}#${i}`,
        asset_id: otherToken,
        tokenId: otherToken,
        side: complement ? t.side : opposite(t.side),
        price: m.price,
        size: first(m.matched_amount, m.size),
        maker_address: m.maker_address,
        _negRiskComplement: complement,
        _userMakerEntryIndex: i,
        _userMakerOrderId: text(first(m.order_id, m.id)),
        _originalTakerOrderId: t.taker_order_id,
        _tradePrimaryAssetId: t.asset_id,
        _tradePrimaryPrice: t.price,
      };
    });
  }

  async function tradesOfCondition(c: VenueClientLike, condition: string): Promise<Rec[] | null> {
    const until = tradeCeilingUntil.get(condition);
    if (until !== undefined && until > now()) return null;
    const fail = (error: unknown) => {
      noteFailure(statusOfError(error));
      return null;
    };
    const trades: Rec[] = [];
    try {
      if (typeof c.getTradesPaginated === "function") {
        let cursor: string | undefined;
        for (let page = 0; ; page++) {
          if (page >= PAGE_LIMIT) {
            tradeCeilingUntil.set(condition, now() + TRADE_CEILING_COOLDOWN_MS);
            throw new ReadError(TRADES_PAGE_CEILING_CODE, TRADES_PAGE_CEILING_CODE);
          }
          const answer = (await (c.getTradesPaginated as (p: Rec, cursor?: string) => Promise<unknown>).call(c, { market: condition }, cursor)) as Rec;
          const status = num(answer?.status);
          if (!isPlainObject(answer) || answer.error || (status !== null && status >= 400)) throw Object.assign(new Error(String(answer?.error ?? "trades read failed")), { status });
          trades.push(...((Array.isArray(answer.trades) ? answer.trades : Array.isArray(answer.data) ? answer.data : []) as Rec[]));
          const next = text(answer.next_cursor ?? answer.nextCursor);
          if (next === "LTE=") break;
          if (!next) {
            if (page === 0) break;
            throw new ReadError(TRADES_EMPTY_CURSOR_CODE, TRADES_EMPTY_CURSOR_CODE);
          }
          cursor = next;
        }
      } else {
        const answer = await (c.getTrades as (p: Rec) => Promise<unknown>).call(c, { market: condition });
        trades.push(...((Array.isArray(answer) ? answer : []) as Rec[]));
      }
    } catch (error) {
      return fail(error);
    }
    tradeCeilingUntil.delete(condition);
    return trades.filter(isPlainObject).flatMap(userRecordsOfTrade);
  }

  async function fetchClobTrades(scope: string[]): Promise<Flagged<Rec>> {
    if (!signer || !scope.length) return [];
    const conditions = scope.filter((id) => !isCompositeMarketId(id));
    if (!conditions.length) return flag([], "errored");
    if (isReadBackoffActive(now())) {
      dispatchWindowEvent("pm-read-backoff");
      return flag([], "errored");
    }
    const c = await client();
    if (!c || (typeof c.getTrades !== "function" && typeof c.getTradesPaginated !== "function")) return flag([], "errored");
    const out: Rec[] = [];
    let failed = false;
    for (let i = 0; i < conditions.length; i += TRADE_CONDITIONS_AT_ONCE) {
      const answers = await Promise.all(conditions.slice(i, i + TRADE_CONDITIONS_AT_ONCE).map((cond) => tradesOfCondition(c, cond)));
      for (const a of answers) {
        if (a === null) failed = true;
        else out.push(...a);
      }
    }
    if (!failed) resetReadBackoff();
    return failed ? flag(out, "errored") : out;
  }

  async function fetchActivity(scope: string[], limit: number): Promise<Flagged<Rec>> {
    try {
      const { status, value } = await read(activityEndpoint, { userAddress: wallet, limit });
      if (status !== 200 || !Array.isArray(value)) return flag([], "errored");
      const trades = value.filter((r) => String(r.type).toUpperCase() === "TRADE");
      if (trades.length && wallet) livePositions().ingestTradesBatch(trades, { wallet });
      return value.filter(
        (r) => ["MERGE", "REDEEM", "SPLIT", "CONVERSION"].includes(String(r.type).toUpperCase()) && (!scope.length || scope.includes(String(r.conditionId))),
      );
    } catch {
      return flag([], "errored");
    }
  }

  async function fetchUserMatchedTrades({ conditionIds, limit = 500 }: { conditionIds?: string[]; limit?: number } = {}): Promise<Flagged<Rec>> {
    if (!wallet) return flag([], "errored");
    const scope = uniqueStrings(conditionIds ?? []);
    const [clob, activity] = await Promise.all([fetchClobTrades(scope).catch(() => flag<Rec>([], "errored")), fetchActivity(scope, limit)]);
    const joined = [...clob, ...activity];
    hidden(joined, "clobTrades", clob);
    hidden(joined, "activityCashouts", activity);
    return joined;
  }

  // ---- books --------------------------------------------------------------------------------------

  async function readBooks(tokenIds: string[], gapFill: boolean): Promise<Rec[]> {
    const tokens = uniqueStrings(tokenIds);
    if (!tokens.length) return [];
    const answer = await http(CLOB_BOOKS_URL, {
      method: "POST",
      headers: { ...restHeaders(), "Content-Type": "application/json" },
      body: JSON.stringify(tokens.map((token_id) => ({ token_id }))),
    });
    if (!answer?.ok || !Array.isArray(answer.data)) throw new ReadError(`books read failed (status ${answer?.status ?? 0})`, undefined, answer?.status);
    const byToken = new Map<string, Rec>();
    for (const b of answer.data) if (isPlainObject(b) && text(b.asset_id)) byToken.set(String(b.asset_id), b);
    if (gapFill)
      await Promise.all(
        tokens
          .filter((t) => !byToken.has(t))
          .map(async (t) => {
            try {
              const one = await http(`${CLOB_BOOK_URL}?token_id=${encodeURIComponent(t)}`, { headers: restHeaders() });
              if (one?.ok && isPlainObject(one.data)) byToken.set(t, one.data);
            } catch {
              // a token the venue cannot answer is left out
            }
          }),
      );
    return tokens.filter((t) => byToken.has(t)).map((t) => ({ tokenId: t, ...byToken.get(t)! }));
  }

  // ---- catalogue --------------------------------------------------------------------------------------

  async function eventById(id: string): Promise<Rec | null> {
    const { value } = await read(eventByIdEndpoint, { id });
    return isPlainObject(value) ? value : null;
  }

  async function siblingsOf(slug: string, probeBudgetMs: number): Promise<Rec[]> {
    const base = baseEventSlug(slug);
    if (!base) return [];
    const key = `${base}::${SUB_MARKET_SLUGS.length}`;
    const cached = siblingProbes.get(key);
    if (cached && now() - cached.at < SIBLING_PROBE_CACHE_MS) return cached.events;
    const probe = Promise.all(
      SUB_MARKET_SLUGS.map((s) =>
        read(eventsBySlugEndpoint, { slug: `${base}-${s}` })
          .then((r) => (Array.isArray(r.value) ? (r.value as Rec[]) : []))
          .catch(() => []),
      ),
    ).then((lists) => {
      const events = lists.flat().filter(isPlainObject);
      siblingProbes.set(key, { at: now(), events });
      while (siblingProbes.size > SIBLING_PROBE_CACHE_LIMIT) siblingProbes.delete(siblingProbes.keys().next().value as string);
      return events;
    });
    if (!(probeBudgetMs > 0)) return probe;
    return Promise.race([probe, new Promise<Rec[]>((r) => setTimeout(() => r([]), probeBudgetMs))]);
  }

  async function getSingleEventInfo({ eventId, eventIds, probeBudgetMs = 0 }: { eventId?: string; eventIds?: string[]; probeBudgetMs?: number }): Promise<MarketRecord[]> {
    const ids = uniqueStrings([...(eventIds ?? []), eventId]);
    const events = (await Promise.all(ids.map(eventById))).filter((e): e is Rec => e !== null);
    const known = new Set(events.map((e) => String(e.id)));
    for (const e of [...events]) {
      if (!text(e.slug)) continue;
      for (const s of await siblingsOf(String(e.slug), probeBudgetMs)) if (!known.has(String(s.id))) (known.add(String(s.id)), events.push(s));
    }
    const merged = mergeDuplicateEvents(events);
    return merged.length ? eventDisplayMarkets(merged[0]!, locale) : [];
  }

  async function fetchMarketCatalogueByIds({ marketIds }: { marketIds: string[] }): Promise<MarketRecord[]> {
    try {
      const out: MarketRecord[] = [];
      const shapedEvents = new Map<string, MarketRecord[]>();
      for (const id of uniqueStrings(marketIds).filter((x) => !isCompositeMarketId(x))) {
        const { value } = await read(marketsEndpoint, { conditionIds: id, limit: 1, active: undefined, closed: undefined });
        const market = Array.isArray(value) && isPlainObject(value[0]) ? (value[0] as Rec) : null;
        if (!market) continue;
        const events = Array.isArray(market.events) ? (market.events as Rec[]) : [];
        const eventId = text(first(isPlainObject(market.event) ? market.event.id : null, market.eventId, market.event_id, events[0]?.id));
        if (eventId) {
          let display = shapedEvents.get(eventId);
          if (!display) {
            const event = await eventById(eventId);
            const merged = event ? mergeDuplicateEvents([event]) : [];
            display = merged.length ? eventDisplayMarkets(merged[0]!, locale) : [];
            shapedEvents.set(eventId, display);
          }
          const hit =
            display.find((d) => d.sourceConditionIds.includes(id) || d.conditionId === id) ??
            display.find((d) => (d.sourceConditionIds?.length ?? 0) > 1) ??
            null;
          if (hit) {
            out.push(hit);
            continue;
          }
        }
        const single = singleMarketDisplay({
          event: { title: market.question, endDate: market.endDate, startDate: market.startDate, closed: market.closed },
          market: { ...market, conditionId: id },
        });
        if (single) out.push(single);
      }
      return mergeMarketsById(out);
    } catch {
      return [];
    }
  }

  async function fetchMarketTrades({ conditionId, limit = 1_000 }: { conditionId: string; limit?: number }): Promise<Rec[]> {
    if (!conditionId || isCompositeMarketId(conditionId)) return [];
    const key = `${conditionId}:${limit}`;
    for (const [k, v] of marketTradesCache) if (now() - v.at >= MARKET_TRADES_CACHE_MS) marketTradesCache.delete(k);
    const cached = marketTradesCache.get(key);
    if (cached) return cached.trades;
    const { value } = await read(tradesEndpoint, { conditionId, limit, takerOnly: true });
    const trades = (value ?? []).filter((t) => String(t.conditionId ?? t.market) === conditionId);
    marketTradesCache.set(key, { at: now(), trades });
    return trades;
  }

  async function fetchClobMarketInfo({ conditionId }: { conditionId: string }): Promise<Rec | null> {
    try {
      const answer = await http(`${CLOB_MARKET_INFO_URL}/${pathSegment(conditionId, ID_SHAPES.hexId, "condition id")}`, { headers: restHeaders() });
      return answer?.ok ? clobMarketInfoReader(answer.data, conditionId) : null;
    } catch {
      return null;
    }
  }

  const getEvents = async (params: Rec) => {
    const { status, value } = await read(eventsEndpoint, { active: true, closed: false, ...params });
    if (status >= 400 || value === null) throw new ReadError(`events read failed (status ${status})`, undefined, status);
    return value as Rec[];
  };

  return {
    getNavigationMarketsInfo: async () => (await read(sportsEndpoint, {})).value,
    getSportsEvents: ({ tagId, seriesId, limit = 50, offset = 0 }: Rec = {}) => getEvents({ tagId, seriesId, limit, offset }),
    getFavouriteMarketsInfo: (p: Rec = {}) => getEvents({ limit: 50, offset: 0, ...p }),
    getActiveEvents: ({ limit = 50, tag }: Rec = {}) => getEvents({ limit, tag }),
    getInLiveEvents: ({ limit = 50, tag }: Rec = {}) => getEvents({ limit, tag }),
    getInPlayEnabledEvents: ({ limit = 50, tag }: Rec = {}) => getEvents({ limit, tag }),
    getSingleEventInfo,
    async getSingleMarketInfo({ conditionId, tokenId }: { conditionId: string; tokenId?: string }) {
      const [market] = await fetchMarketCatalogueByIds({ marketIds: [conditionId] });
      const token = tokenId ?? (market ? marketTokenIds(market)[0] : undefined);
      const books = token ? await readBooks([token], true).catch(() => []) : [];
      return { market: market ?? null, orderbook: books[0] ?? null };
    },
    getNewMarketInfo: async ({ tokenIds }: { tokenIds: string[] }) => readBooks(tokenIds, true).catch(() => null),
    getOpenBets,
    fetchOpenBetsForMarket: getOpenBets,
    fetchRunnerChart: async ({ tokenId, interval = "1d", fidelity = 60 }: Rec) => (await read(pricesHistoryEndpoint, { tokenId, interval, fidelity })).value,
    fetchClobMarketInfo,
    fetchActiveMarketsInfo: async ({ tokenIds, gapFill = true }: { tokenIds: string[]; gapFill?: boolean }) => readBooks(tokenIds, gapFill).catch(() => []),
    fetchRunnersInfo: async ({ tokenIds, gapFill = true }: { tokenIds: string[]; gapFill?: boolean }) => readBooks(tokenIds, gapFill).catch(() => []),
    fetchMarketCatalogueByIds,
    fetchMarketTrades,
    fetchUserPositions,
    fetchUserMatchedTrades,
    async searchMarkets({ query, limit = 20 }: { query: string; limit?: number }) {
      const q = String(query ?? "").trim().toLowerCase();
      if (!q) return [];
      const events = await getEvents({ limit: 100 });
      return events
        .filter((e) => String(e.title ?? "").toLowerCase().includes(q) || (Array.isArray(e.markets) ? e.markets : []).some((m) => String((m as Rec).question ?? "").toLowerCase().includes(q)))
        .slice(0, limit);
    },
    displayMarketForRow,
  };
}

export type MarketRequests = ReturnType<typeof makeMarketRequests>;
