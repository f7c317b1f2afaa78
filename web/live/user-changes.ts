// The user's own orders and fills, reported by the venue per token, side and probability price,
// placed onto runners in exchange terms (backed or laid at a display price) and turned into the
// order-change entries the market reducer folds: unmatched orders, matched backs and lays, own
// trade prints and position deltas.
import { isOwnCancelled, markOrderCancelled } from "../account/order-marks";
import { bucketOrderGridPrice, resolveDisplayTick, round } from "../ladder/ticks";
import { isPlainObject, type Rec } from "./frames";
import { orderRegistry, normalizeVenueSide, type OrderRegistry, type VenueSide } from "./order-registry";
import { DEFAULT_FEE_RATE, estimateTakerFee, livePositions } from "./positions-port";
import type { RunnerRecord, RunnerRoute } from "./shaping";
import { num, first, idText } from "./values";

export const TRADE_DEDUP_MS = 60_000;

const upper = (v: unknown): string => (typeof v === "string" ? v.trim().toUpperCase() : "");

export const clampDisplay = (p: number): number => (p <= 0 ? 0.001 : p >= 1 ? 0.999 : p);
export const routePriceOf = (p: number, routeType: string | undefined): number => (routeType === "no_token" ? 1 - p : p);

// ---- who the user is (set by the read layer when it is made) -----------------------------------------

const identity = { apiKey: "", addresses: new Set<string>() };
export function setUserIdentity({ apiKey, addresses }: { apiKey?: string | null; addresses?: Array<string | null | undefined> }): void {
  identity.apiKey = apiKey ?? "";
  identity.addresses = new Set((addresses ?? []).filter((a): a is string => !!a).map((a) => a.toLowerCase()));
}
export const matchesOwner = (owner: unknown): boolean => !!identity.apiKey && owner === identity.apiKey;
export const matchesUserAddress = (a: unknown): boolean => typeof a === "string" && identity.addresses.has(a.toLowerCase());

// ---- placements ------------------------------------------------------------------------------------------

export interface Placement {
  displayMarketId: string | null;
  displayRunnerId: string;
  displaySide: "BACK" | "LAY";
  displayPrice: number;
  executedDisplayPrice?: number;
  route: RunnerRoute;
  displayIntent: Rec;
}

const runnersOf = (market: Rec | null | undefined): RunnerRecord[] =>
  Array.isArray(market?.runners) ? (market.runners as RunnerRecord[]).filter(isPlainObject) : [];
const runnerKey = (r: Rec): string => String(r.selectionId ?? r.id ?? "");

function snapDisplay(p: number, intentTick: unknown, runner: Rec, market: Rec): number {
  const tick = resolveDisplayTick({ price: p, intentTick, runnerTick: runner.tickSize, marketTick: market.tickSize });
  return bucketOrderGridPrice(p, tick) ?? p;
}

function fillPrice(entry: Rec, raw: number): number {
  const size = num(entry.size);
  const value = num(first(entry.usdcValue, entry.fillValue));
  return size && size > 0 && value !== null && value > 0 ? clampDisplay(value / size) : raw;
}

export function projectOntoRunner({ entry, market }: { entry: Rec; market: Rec | null | undefined }): Placement | null {
  if (!market) return null;
  const runners = runnersOf(market);
  const intent = isPlainObject(entry._displayIntent) ? entry._displayIntent : null;
  const token = idText(first(entry._rawTokenId, entry.tokenId, entry.asset, entry.asset_id, entry.selectionId));
  const marketId = idText(first(intent?.displayMarketId, market.marketId, market.conditionId));

  let runner: RunnerRecord | undefined;
  let side: "BACK" | "LAY";
  let route: RunnerRoute | undefined;
  let priceRouteType: string | undefined;
  let displayPrice: number | null = null;
  let rawPrice: number | null;
  let fromIntent = false;
  const venueSide: VenueSide = ["SELL", "LAY", "L", "S"].includes(upper(first(entry.rawSide, entry.side))) ? "SELL" : "BUY";

  if (intent && idText(intent.displayRunnerId) && idText(intent.displaySide)) {
    fromIntent = true;
    const wanted = idText(intent.displayRunnerId);
    runner = runners.find((r) => runnerKey(r) === wanted || r.id === wanted);
    side = /lay/i.test(String(intent.displaySide)) ? "LAY" : "BACK";
    route = runner ? (side === "LAY" ? runner.layRoute : runner.backRoute) : undefined;
    const raw = num(first(entry.rawPrice, entry.price, entry.avgPriceMatched));
    rawPrice = raw === null ? null : clampDisplay(raw);
    if (!runner || !route || rawPrice === null) return null;
    priceRouteType =
      runner.backRoute?.tokenId === token ? runner.backRoute.routeType : runner.layRoute?.tokenId === token ? runner.layRoute.routeType : route.routeType;
    displayPrice = num(intent.displayPrice);
  } else {
    if (!token) return null;
    const onBack = (r: RunnerRecord) => r.backRoute?.tokenId === token;
    const onLay = (r: RunnerRecord) => r.layRoute?.tokenId === token;
    runner = runners.find((r) => r.id === token) ?? runners.find((r) => onBack(r) || onLay(r));
    if (!runner) return null;
    const buy = venueSide === "BUY";
    if (onBack(runner)) side = buy ? "BACK" : "LAY";
    else if (onLay(runner)) side = buy ? "LAY" : "BACK";
    else side = buy ? "BACK" : "LAY";
    route = side === "LAY" ? runner.layRoute : runner.backRoute;
    priceRouteType = onBack(runner) ? runner.backRoute.routeType : onLay(runner) ? runner.layRoute.routeType : route?.routeType;
    const raw = num(first(entry.rawPrice, entry.price, entry.avgPriceMatched));
    rawPrice = raw === null ? null : clampDisplay(raw);
    if (!route || rawPrice === null) return null;
  }

  const intentTick = intent?.displayTick;
  if (displayPrice === null) displayPrice = snapDisplay(clampDisplay(routePriceOf(rawPrice, priceRouteType)), intentTick, runner, market);
  const executed = snapDisplay(clampDisplay(routePriceOf(fillPrice(entry, rawPrice), priceRouteType)), intentTick, runner, market);
  const runnerId = runnerKey(runner);
  const placedIntent: Rec = { displayMarketId: marketId, displayRunnerId: runnerId, displayPrice, displaySide: side.toLowerCase() };
  if (fromIntent && intent) {
    for (const k of ["displayStakeValue", "displayTypedValue", "_isCloseOrder"]) if (intent[k] !== undefined) placedIntent[k] = intent[k];
  } else if (venueSide === "SELL") placedIntent._isCloseOrder = true;
  return {
    displayMarketId: marketId,
    displayRunnerId: runnerId,
    displaySide: side,
    displayPrice,
    executedDisplayPrice: executed,
    route,
    displayIntent: placedIntent,
  };
}

// ---- live "order" frames -------------------------------------------------------------------------------

const sideCode = (s: VenueSide): "B" | "L" => (s === "BUY" ? "B" : "L");

function snappedIntent(intent: unknown): Rec | null {
  if (!isPlainObject(intent)) return null;
  const price = num(intent.displayPrice);
  if (price === null) return { ...intent };
  const tick = resolveDisplayTick({ price, intentTick: intent.displayTick });
  return { ...intent, displayPrice: bucketOrderGridPrice(price, tick) ?? price };
}

// The venue writes times in seconds (as numbers or numeric text); dates in text are read as such.
export function placedMs(t: unknown): number | null {
  const n = num(t);
  if (n !== null) return n < 1e12 ? n * 1000 : n;
  const parsed = typeof t === "string" ? Date.parse(t) : NaN;
  return Number.isFinite(parsed) ? parsed : null;
}

export interface UserChangeContext {
  registry?: OrderRegistry;
  now?: () => number;
  tradeMemory?: Map<string, number>;
}

const pageTradeMemory = new Map<string, number>();

export function orderFrameChanges(frame: Rec, ctx: UserChangeContext = {}): Rec[] {
  const order = isPlainObject(frame.order) ? frame.order : frame;
  const id = idText(order.id);
  const token = idText(order.asset_id);
  if (!id || !token) return [];
  const source = idText(first(frame._source, order._source));
  const synthetic = source === "synthetic-order";
  const now = (ctx.now ?? Date.now)();
  if (!synthetic && isOwnCancelled(id, now)) return [];
  const side = normalizeVenueSide(order.side);
  if (!side) return [];
  const original = num(first(order.original_size, order.size));
  const matched = num(first(order.size_matched, order.matched_amount)) ?? 0;
  const givenRemaining = num(first(order.size_remaining, order.remaining_size));
  const status = String(order.status ?? "").toLowerCase();
  const type = String(first(order.type, frame.type, frame.event_type) ?? "").toLowerCase();
  const cancelled = status === "canceled" || status === "cancelled" || type === "cancellation" || type === "cancelation";
  const remaining = cancelled ? 0 : givenRemaining ?? (original !== null ? Math.max(0, original - matched) : 0);
  const complete = cancelled || status === "execution_complete" || (original !== null && original > 0 && matched >= original) || remaining <= 0;
  const cancelledSize = cancelled && original !== null ? Math.max(0, original - matched) : 0;
  if (cancelled && !synthetic) markOrderCancelled(id, now);

  const positions = livePositions();
  const intent =
    snappedIntent(first(frame._displayIntent, order._displayIntent)) ??
    snappedIntent(positions.lookupDisplayIntent(idText(frame.id) ?? id)) ??
    snappedIntent(positions.lookupDisplayIntent(id)) ??
    snappedIntent(positions.lookupDisplayIntent(`pending:${token}:${side}`));
  const placed = placedMs(order.created_at) ?? now;

  const uo: Rec = { id, rfo: id };
  const price = num(order.price);
  if (price !== null) uo.p = price;
  if (original !== null) uo.s = original;
  Object.assign(uo, {
    side: sideCode(side),
    rawSide: upper(order.side),
    _rawTokenId: token,
    status: complete ? "EC" : "E",
    pd: placed,
    sm: matched,
    sr: remaining,
    sc: cancelledSize,
    sl: 0,
    sv: 0,
    _source: source ?? "ws-order",
    _lifecycleState: first(frame._lifecycleState, order._lifecycleState) ?? "live",
  });
  if (intent) uo._displayIntent = intent;
  const entry: Rec = { id: token, uo: [uo] };
  if (intent) entry._displayIntent = intent;
  return [entry];
}

// ---- live "trade" frames ---------------------------------------------------------------------------------

const opposite = (s: VenueSide): VenueSide => (s === "BUY" ? "SELL" : "BUY");
const timeSeconds = (t: unknown): number | null => {
  const n = num(t);
  if (n !== null) return Math.floor(n >= 1e12 ? n / 1000 : n);
  const parsed = typeof t === "string" ? Date.parse(t) : NaN;
  return Number.isFinite(parsed) ? Math.floor(parsed / 1000) : null;
};

function runnerHoldingToken(market: Rec | null | undefined, token: string): RunnerRecord | undefined {
  return runnersOf(market).find((r) => r.id === token) ?? runnersOf(market).find((r) => r.backRoute?.tokenId === token || r.layRoute?.tokenId === token);
}

export function tradeFrameChanges(frame: Rec, market: Rec | null | undefined, ctx: UserChangeContext = {}): Rec[] {
  const trade = isPlainObject(frame.trade) ? { ...frame, ...frame.trade } : frame;
  const makers = (Array.isArray(trade.maker_orders) ? trade.maker_orders : []).filter(isPlainObject);
  const maker0 = makers[0];
  const token = idText(first(trade.asset_id, maker0?.asset_id));
  if (!token) return [];
  const price = num(first(trade.price, maker0?.price));
  if (frame._channel !== "user") {
    if (price === null) return [];
    const size = num(first(trade.size, maker0?.matched_amount, maker0?.size));
    const entry: Rec = { id: token, ltp: price };
    if (size !== null && size > 0) entry.trd = [[price, size]];
    return [entry];
  }

  const registry = ctx.registry ?? orderRegistry();
  const positions = livePositions();
  const now = (ctx.now ?? Date.now)();
  const memory = ctx.tradeMemory ?? pageTradeMemory;
  const status = upper(trade.status) || "MATCHED";
  for (const [k, at] of memory) if (now - at > TRADE_DEDUP_MS) memory.delete(k);
  const venueTradeId = idText(first(trade.id, trade.trade_id, trade.transactionHash));
  const dedupKey = `${venueTradeId ?? ""}:${status.toLowerCase()}`;
  if (memory.has(dedupKey)) return [];
  memory.set(dedupKey, now);

  const tradeSide = normalizeVenueSide(trade.side);
  const takerOrderId = idText(trade.taker_order_id);
  const role = registry.findOwnRole({ takerOrderId, makerOrders: makers });
  const traderSide = upper(first(trade.trader_side, trade.maker_taker));
  const makerHasIntent = makers.some((m) => positions.lookupDisplayIntent(idText(first(m.order_id, m.id, m.orderId))));
  let userSide: VenueSide | null = tradeSide;
  if (role) userSide = role.side;
  else if ((traderSide === "MAKER" || makerHasIntent) && tradeSide) userSide = opposite(tradeSide);

  if (status !== "MATCHED" && takerOrderId) {
    const conditionId = idText(first(trade.conditionId, trade.market, frame.market, market?.conditionId, market?.marketId)) ?? "";
    if (status === "FAILED") {
      positions.holdOrderIdFor(takerOrderId);
      positions.markLedgerTradeFailed({ conditionId, rawTradeId: venueTradeId, takerOrderId });
    }
    return [{ id: token, _matchedStatusPatch: { takerOrderId, lifecycleStatus: status.toLowerCase() } }];
  }

  const conditionId = idText(first(trade.conditionId, trade.market, frame.market, market?.conditionId, market?.marketId)) ?? "";
  const storedIntent =
    positions.lookupDisplayIntent(takerOrderId) ??
    (userSide ? positions.lookupDisplayIntent(`pending:${token}:${userSide}`) : null) ??
    makers.map((m) => positions.lookupDisplayIntent(idText(first(m.order_id, m.id, m.orderId)))).find(Boolean) ??
    null;
  const inlineIntent = isPlainObject(trade._displayIntent) ? trade._displayIntent : null;

  interface Fill {
    side: VenueSide | null;
    price: number | null;
    size: number | null;
    token: string;
    makerOrderId: string | null;
  }
  const fills: Fill[] = [];
  for (const m of makers) {
    const mid = idText(first(m.order_id, m.id, m.orderId));
    const mine =
      isPlainObject(m._displayIntent) ||
      !!positions.lookupDisplayIntent(mid) ||
      !!registry.getOwnOrder(mid) ||
      matchesOwner(m.owner) ||
      matchesUserAddress(m.maker_address);
    if (!mine) continue;
    const mToken = idText(m.asset_id) ?? token;
    const registered = registry.getOwnOrder(mid)?.side;
    fills.push({
      side: registered ?? (tradeSide ? (mToken === token ? opposite(tradeSide) : tradeSide) : null),
      price: num(m.price),
      size: num(first(m.matched_amount, m.size, m.size_matched)),
      token: mToken,
      makerOrderId: mid,
    });
  }
  if (!fills.length) fills.push({ side: userSide, price, size: num(trade.size), token, makerOrderId: null });

  const out: Rec[] = [];
  const feeRate = positions.takerRate(conditionId) ?? DEFAULT_FEE_RATE;
  const hash = idText(first(trade.transaction_hash, trade.transactionHash));
  // When the venue matched the trade: the position places the fill among its answers by it.
  const matchedSecs = timeSeconds(trade.match_time ?? trade.timestamp);
  for (const fill of fills) {
    if (!fill.side || fill.price === null || !(fill.size !== null && fill.size > 0)) continue;
    const reference = fill.makerOrderId ?? takerOrderId;
    const p3 = round(fill.price, 3);
    const s4 = round(fill.size, 4);
    let tradeId: string;
    if (reference) {
      tradeId = [conditionId, fill.token, p3, s4, reference].join(":");
      if (hash) tradeId += `:${hash}`;
      else if (fill.makerOrderId && venueTradeId) tradeId += `:${venueTradeId}`;
    } else {
      const secs = timeSeconds(trade.timestamp ?? trade.match_time);
      tradeId = secs === null && (hash || venueTradeId) ? (hash ?? venueTradeId)! : `${[conditionId, fill.token, secs ?? "", p3, s4].join(":")}:`;
    }
    const shadowTradeId = reference ? [conditionId, fill.token, p3, s4, reference].join(":") : tradeId;
    const mergedIntent = storedIntent || inlineIntent ? { ...(inlineIntent ?? {}), ...(storedIntent ?? {}) } : null;
    const holding = runnerHoldingToken(market, fill.token);
    const fillValue = num(first(trade.fillValue, trade.usdcValue));
    const { duplicate } = positions.ingestUserChannelTrade({
      conditionId,
      tokenId: fill.token,
      tradeId,
      shadowTradeId,
      rawTradeId: venueTradeId,
      takerOrderId,
      userMakerOrderId: fill.makerOrderId,
      owner: idText(trade.owner),
      transactionHash: hash,
      rawSide: fill.side,
      rawPrice: fill.price,
      size: fill.size,
      timestamp: trade.timestamp,
      traderSide: traderSide || null,
      feeRate,
      fillValue,
      lifecycleStatus: status.toLowerCase(),
      displayIntent: mergedIntent,
      restHolding: holding ?? null,
    });
    const placement = projectOntoRunner({
      entry: { _rawTokenId: fill.token, rawSide: fill.side, rawPrice: fill.price, size: fill.size, fillValue, _displayIntent: mergedIntent },
      market,
    });
    const notional = fillValue ?? fill.price * fill.size;
    const fee = estimateTakerFee({ shares: fill.size, price: fill.price, feeRate, traderSide });
    const stakeValue = fill.side === "BUY" ? notional + fee : notional - fee;
    const stakeFee = fee + positions.flatFeeEstimate({ notional, traderSide });
    const delta: Rec = { tokenId: fill.token, shares: fill.size, price: fill.price, rawSide: fill.side, tradeId, fillFee: fee };
    if (matchedSecs !== null) delta.matchedAt = matchedSecs * 1000;
    if (takerOrderId) delta.takerOrderId = takerOrderId;
    if (traderSide) delta.traderSide = traderSide;
    if (!placement) {
      out.push(duplicate ? { id: fill.token, ltp: fill.price } : { id: fill.token, ltp: fill.price, _userPositionDelta: delta });
      continue;
    }
    const matchedEntry: Rec = {
      price: placement.displayPrice,
      size: fill.size,
      rawSide: fill.side,
      rawPrice: fill.price,
      avgPriceMatched: placement.executedDisplayPrice,
      displayStakeValue: stakeValue,
      displayStakeFee: stakeFee,
      displayStakeBase: notional,
      fillValue: notional,
      orderId: tradeId,
      _shadowTradeId: shadowTradeId,
      _source: "ws-trade",
      _lifecycleStatus: status.toLowerCase(),
      _rawTradeId: venueTradeId,
      _clobTradeId: venueTradeId,
      tokenId: fill.token,
      _rawTokenId: fill.token,
      timestamp: trade.timestamp ?? null,
      _displayIntent: placement.displayIntent,
    };
    if (hash) matchedEntry._fillTxHash = hash;
    if (traderSide) matchedEntry.traderSide = traderSide;
    if (takerOrderId) matchedEntry.takerOrderId = takerOrderId;
    if (fill.makerOrderId) matchedEntry._userMakerOrderId = fill.makerOrderId;
    const ownRunner = holding && runnerKey(holding) === placement.displayRunnerId;
    const main: Rec = {
      id: placement.displayRunnerId,
      [placement.displaySide === "BACK" ? "mb" : "ml"]: [matchedEntry],
      _ownTrd: [[placement.displayPrice, fill.size, tradeId]],
      ltp: ownRunner ? fill.price : placement.displayPrice,
      _displayIntent: placement.displayIntent,
    };
    if (!duplicate) main._userPositionDelta = delta;
    out.push(main);
    if (!ownRunner) out.push(duplicate ? { id: fill.token, ltp: fill.price } : { id: fill.token, ltp: fill.price, _userPositionDelta: delta });
    if (!duplicate)
      for (const r of runnersOf(market)) {
        const key = runnerKey(r);
        if (key === placement.displayRunnerId || (!ownRunner && key === fill.token)) continue;
        if (r.backRoute?.tokenId === fill.token || r.layRoute?.tokenId === fill.token)
          out.push({ id: key, _userPositionDelta: delta, _mirrorDeltaOnly: true });
      }
  }
  for (const e of out) if (e.ltp === undefined && !e._mirrorDeltaOnly && price !== null) e.ltp = price;
  if (!out.length && price !== null) out.push({ id: token, ltp: price });
  return out;
}
