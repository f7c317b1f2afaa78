// The full picture of the user's orders in one market, built from the venue's open orders, trade
// history and positions: one synthetic user-channel "order_snapshot" frame whose runner entries
// say which unmatched orders survive, the matched bets, and each runner's position.
import { isOwnCancelled } from "../account/order-marks";
import { round } from "../ladder/ticks";
import { isPlainObject, sourceConditionIds, uniqueStrings, type Rec } from "./frames";
import { orderRegistry } from "./order-registry";
import { DEFAULT_FEE_RATE, estimateTakerFee, livePositions } from "./positions-port";
import type { RunnerRecord } from "./shaping";
import { clampDisplay, projectOntoRunner, routePriceOf } from "./user-changes";
import { num, first, idText as text } from "./values";

const SHARE_DUST = 0.01;
const RECENT_ORDER_MS = 45_000;
const REST_MEMORY_MS = 5 * 60_000;
const TERMINAL = new Set(["EXECUTION_COMPLETE", "CANCELLED", "CANCELED", "FAILED", "EXPIRED", "REJECTED"]);
const TERMINAL_LIFECYCLE = new Set(["matched", "failed", "cancelled", "canceled", "expired", "rejected"]);

const orderIdOf = (o: Rec): string | null => text(first(o.orderId, o.betId, o.id));
const runnersOf = (market: Rec): RunnerRecord[] => (Array.isArray(market.runners) ? (market.runners as RunnerRecord[]) : []);
const runnerKey = (r: Rec): string => String(r.selectionId ?? r.id ?? "");

function storedIntent(id: unknown): Rec | null {
  const key = text(id);
  if (!key) return null;
  return livePositions().lookupDisplayIntent(key) ?? orderRegistry().getOwnOrder(key)?.displayIntent ?? null;
}

export function isVenueSideOrder(order: Rec): boolean {
  const raw = String(order.rawSide ?? "").toUpperCase();
  const intent = isPlainObject(order._displayIntent) ? order._displayIntent : null;
  return raw === "BUY" || raw === "SELL" || order.rawPrice !== undefined || !!intent?.displaySide;
}

export function normaliseOrderSizes(order: Rec): Rec {
  const shares = num(first(order.rawSize, order.size)) ?? 0;
  const matched = num(first(order.rawSizeMatched, order.sizeMatched)) ?? 0;
  const remaining = num(first(order.rawSizeRemaining, order.sizeRemaining)) ?? Math.max(0, shares - matched);
  const intent = isPlainObject(order._displayIntent) ? order._displayIntent : null;
  const stake = num(first(order.displayStakeValue, intent?.displayStakeValue, order.orderValue));
  const rawPrice = num(order.rawPrice);
  const convert = (part: number) =>
    !isVenueSideOrder(order) ? part : stake !== null && shares > 0 ? (stake * part) / shares : rawPrice !== null ? rawPrice * part : part;
  const [size, sizeMatched, sizeRemaining] = [convert(shares), convert(matched), convert(remaining)];
  return {
    ...order,
    rawSize: shares,
    rawSizeMatched: matched,
    rawSizeRemaining: remaining,
    size,
    sizeMatched,
    sizeRemaining,
    displaySize: size,
    displaySizeMatched: sizeMatched,
    displaySizeRemaining: sizeRemaining,
  };
}

export function orderToBet({ order, market }: { order: Rec; market: Rec | null | undefined }): Rec {
  if (!market) return normaliseOrderSizes(order);
  const inline = isPlainObject(order._displayIntent) ? order._displayIntent : null;
  const withIntent = inline ? order : { ...order, _displayIntent: storedIntent(orderIdOf(order)) };
  const placement = projectOntoRunner({ entry: withIntent, market });
  if (!placement) return normaliseOrderSizes(order);
  const intent = isPlainObject(withIntent._displayIntent) ? withIntent._displayIntent : {};
  const rawSide = text(order.rawSide) ?? (["BUY", "SELL"].includes(String(order.side).toUpperCase()) ? String(order.side).toUpperCase() : null);
  return normaliseOrderSizes({
    ...order,
    _source: order._source ?? "rest-openbets",
    marketId: placement.displayMarketId,
    selectionId: placement.displayRunnerId,
    side: placement.displaySide,
    rawSide,
    price: placement.displayPrice,
    _displayIntent: {
      ...placement.displayIntent,
      displayStakeValue: first(intent.displayStakeValue, order.displayStakeValue),
      displayTypedValue: intent.displayTypedValue,
    },
  });
}

export function orderToBets({ order, market }: { order: Rec; market: Rec | null | undefined }): Rec[] {
  const positions = livePositions();
  if (!market || !positions.isLedgerPromotionOn() || isPlainObject(order._displayIntent) || storedIntent(orderIdOf(order))) return [orderToBet({ order, market })];
  const token = text(order.tokenId);
  const raw = num(first(order.rawPrice, order.price));
  const bets: Rec[] = [];
  for (const r of runnersOf(market)) {
    const onBack = r.backRoute?.tokenId === token;
    const onLay = r.layRoute?.tokenId === token;
    if (!onBack && !onLay) continue;
    const side = onBack ? "BACK" : "LAY";
    const routeType = onBack ? (r.backRoute.routeType ?? "yes_token") : (r.layRoute.routeType ?? "no_token");
    const price = raw === null ? null : clampDisplay(routePriceOf(raw, routeType));
    const intent: Rec = { displayMarketId: market.marketId ?? market.conditionId, displayRunnerId: runnerKey(r), displaySide: side.toLowerCase(), displayPrice: price };
    if (String(order.rawSide ?? order.side).toUpperCase() === "SELL") intent._isCloseOrder = true;
    bets.push(orderToBet({ order: { ...order, _displayIntent: intent }, market }));
  }
  return bets.length ? bets : [orderToBet({ order, market })];
}

function tradeIntent(trade: Rec): Rec | null {
  if (isPlainObject(trade._displayIntent)) return trade._displayIntent;
  const makers = (Array.isArray(trade.maker_orders) ? trade.maker_orders : Array.isArray(trade.makerOrders) ? trade.makerOrders : []).filter(isPlainObject);
  return (
    storedIntent(first(trade.taker_order_id, trade.takerOrderId)) ??
    storedIntent(trade._userMakerOrderId) ??
    makers.map((m) => storedIntent(first(m.order_id, m.id))).find(Boolean) ??
    null
  );
}

const timeSeconds = (t: unknown): number | null => {
  const n = num(t);
  return n === null ? null : Math.floor(n >= 1e12 ? n / 1000 : n);
};

export function tradeToBet({ trade, market }: { trade: Rec; market: Rec | null | undefined }): Rec | null {
  if (!market) return null;
  const intent = tradeIntent(trade);
  const token = text(first(trade.tokenId, trade.asset, trade.asset_id, trade._rawTokenId));
  const rawSide = String(first(trade.rawSide, trade.side) ?? "").toUpperCase();
  const rawPriceIn = num(first(trade.rawPrice, trade.price));
  const size = num(first(trade.sizeMatched, trade.size, trade.amount));
  if (!token || rawPriceIn === null || size === null || !(size > 0)) return null;
  const rawPrice = clampDisplay(rawPriceIn);
  const fillValue = num(trade.fillValue);
  const placement = projectOntoRunner({ entry: { _rawTokenId: token, rawSide, rawPrice, size, fillValue, usdcValue: trade.usdcValue, _displayIntent: intent }, market });
  if (!placement) return null;
  const conditionId = String(first(trade.conditionId, trade.market, market.conditionId) ?? "");
  const p3 = round(rawPrice, 3);
  const s4 = round(size, 4);
  const reference = text(first(trade._userMakerOrderId, trade.taker_order_id, trade.takerOrderId));
  // The venue's id of the trade, also for the row of a later user maker order that carries an id
  // of its own: the user channel knows the fill by it.
  const venueTradeId = text(first(trade._venueTradeId, trade.id));
  const hash = text(first(trade.transactionHash, trade.transaction_hash, venueTradeId, trade.trade_id));
  const secs = timeSeconds(trade.timestamp);
  const tradeId = reference
    ? [conditionId, token, p3, s4, reference, ...(hash ? [hash] : [])].join(":")
    : hash ?? `${[conditionId, token, secs ?? "", p3, s4].join(":")}:`;
  const shadowTradeId = reference ? [conditionId, token, p3, s4, reference].join(":") : tradeId;
  const placedDate = typeof trade.timestamp === "number" ? new Date(trade.timestamp * 1000).toISOString() : (first(trade.placedDate, trade._placedDate) ?? new Date().toISOString());
  const positions = livePositions();
  const feeRateBps = num(trade.feeRateBps ?? trade.fee_rate_bps);
  // A reported rate of 0 is knowledge too: the market charged this fill nothing.
  if (feeRateBps !== null && feeRateBps >= 0) positions.rememberMarketFeeRate(conditionId, feeRateBps / 10_000);
  // Only a fee the venue reported stands as paid; an estimate would outrank the market's real rate.
  const reportedFee = num(first(trade.fees_paid, trade.feesPaid, trade.fee_amount));
  const feeRate = positions.takerRate(conditionId) ?? DEFAULT_FEE_RATE;
  const notional = fillValue ?? rawPrice * size;
  const fee = estimateTakerFee({ shares: size, price: rawPrice, feeRate, traderSide: text(trade.trader_side) });
  const stakeValue = rawSide === "SELL" ? notional - fee : notional + fee;
  const status = String(first(trade.status, trade.tradeStatus) ?? "matched").toLowerCase();
  const holding = runnersOf(market).find((r) => r.backRoute?.tokenId === token || r.layRoute?.tokenId === token) ?? null;
  positions.ingestClobTrade({
    conditionId,
    tokenId: token,
    tradeId,
    shadowTradeId,
    rawTradeId: venueTradeId,
    clobTradeId: venueTradeId,
    userMakerOrderId: text(trade._userMakerOrderId),
    takerOrderId: text(first(trade.taker_order_id, trade.takerOrderId)),
    owner: text(trade.owner),
    transactionHash: text(first(trade.transactionHash, trade.transaction_hash)),
    rawSide: rawSide === "SELL" ? "SELL" : "BUY",
    rawPrice,
    size,
    timestamp: trade.timestamp,
    traderSide: text(trade.trader_side),
    feeRate,
    feesPaid: reportedFee !== null && reportedFee >= 0 ? reportedFee : undefined,
    fillValue: notional,
    lifecycleStatus: status,
    displayIntent: intent,
    restHolding: holding,
  });
  return {
    ...trade,
    _source: trade._source ?? "rest-activity",
    orderId: tradeId,
    betId: tradeId,
    _shadowTradeId: shadowTradeId,
    _rawTradeId: venueTradeId,
    _clobTradeId: venueTradeId,
    _fillTxHash: text(first(trade.transactionHash, trade.transaction_hash)),
    marketId: placement.displayMarketId,
    conditionId,
    selectionId: placement.displayRunnerId,
    tokenId: token,
    _rawTokenId: token,
    side: placement.displaySide,
    rawSide,
    price: placement.displayPrice,
    avgPriceMatched: placement.executedDisplayPrice ?? placement.displayPrice,
    rawPrice,
    size,
    sizeMatched: size,
    sizeRemaining: 0,
    rawSize: size,
    rawSizeMatched: size,
    rawSizeRemaining: 0,
    displayStakeValue: stakeValue,
    displayStakeFee: fee + positions.flatFeeEstimate({ notional, traderSide: text(trade.trader_side) }),
    displayStakeBase: notional,
    fillValue: notional,
    usdcValue: trade.usdcValue ?? notional,
    placedDate,
    _placedDate: placedDate,
    status: "EXECUTION_COMPLETE",
    _fullMatched: true,
    ...(status === "failed" ? { _lifecycleStatus: "failed" } : {}),
    _displayIntent: { ...placement.displayIntent, ...(intent ?? {}) },
  };
}

export function tradeToBets({ trade, market }: { trade: Rec; market: Rec | null | undefined }): Rec[] {
  const bet = tradeToBet({ trade, market });
  if (!bet || !market) return bet ? [bet] : [];
  if (!livePositions().isLedgerPromotionOn() || tradeIntent(trade) || runnersOf(market).length < 2) return [bet];
  const token = String(bet.tokenId);
  const out = [bet];
  for (const r of runnersOf(market)) {
    if (runnerKey(r) === bet.selectionId) continue;
    const onBack = r.backRoute?.tokenId === token;
    const onLay = r.layRoute?.tokenId === token;
    if (!onBack && !onLay) continue;
    const route = onBack ? r.backRoute : r.layRoute;
    const buy = String(bet.rawSide) !== "SELL";
    const side = onBack === buy ? "BACK" : "LAY";
    const price = clampDisplay(routePriceOf(Number(bet.rawPrice), route.routeType));
    const fill = num(bet.fillValue) !== null && Number(bet.size) > 0 ? Number(bet.fillValue) / Number(bet.size) : Number(bet.rawPrice);
    out.push({
      ...bet,
      selectionId: runnerKey(r),
      side,
      price,
      avgPriceMatched: clampDisplay(routePriceOf(fill, route.routeType)),
      _displayIntent: { ...(bet._displayIntent as Rec), displayRunnerId: runnerKey(r), displaySide: side.toLowerCase(), displayPrice: price },
    });
  }
  return out;
}

// ---- positions --------------------------------------------------------------------------------------------

export function restPositionToRunner(runner: RunnerRecord, positions: Rec[] | null | undefined): Rec | null {
  if (!Array.isArray(positions)) return null;
  const byToken = new Map<string, Rec>();
  for (const p of positions) if (isPlainObject(p)) byToken.set(String(first(p.asset, p.tokenId)), p);
  const sideOf = (token: string | undefined) => {
    const p = token ? byToken.get(token) : undefined;
    const shares = num(p?.size) ?? 0;
    const avg = num(p?.avgPrice) ?? 0;
    return { shares, avg, realized: num(p?.realizedPnl) ?? 0, unknown: shares > 0 && !(avg > 0) };
  };
  const yes = sideOf(runner.backRoute?.tokenId);
  const no = sideOf(runner.layRoute?.tokenId);
  if (yes.unknown || no.unknown) return null;
  let position: Rec = {
    yesShares: round(yes.shares, 8),
    avgYesEntry: round(yes.avg, 6),
    noShares: round(no.shares, 8),
    avgNoEntry: round(no.avg, 6),
    realizedPnl: round(yes.realized + no.realized, 6),
    _source: "rest_positions",
  };
  const live = livePositions();
  if (live.isLedgerPromotionOn()) {
    const projected = live.tokenProjectedPosition(Object.fromEntries(byToken), runner);
    if (projected)
      position = {
        ...position,
        yesShares: projected.yesShares ?? position.yesShares,
        noShares: projected.noShares ?? position.noShares,
        avgYesEntry: projected.avgYesEntry ?? position.avgYesEntry,
        avgNoEntry: projected.avgNoEntry ?? position.avgNoEntry,
        realizedPnl: projected.realizedPnL ?? position.realizedPnl,
        _source: "rest_positions:promoted",
      };
  }
  return applyExchangeVeto(runner, position);
}

function applyExchangeVeto(runner: RunnerRecord, position: Rec): Rec {
  const live = livePositions();
  const sides: Array<["yesShares" | "noShares", string | undefined, string]> = [
    ["yesShares", runner.backRoute?.tokenId, "Yes"],
    ["noShares", runner.layRoute?.tokenId, "No"],
  ];
  let vetoed = false;
  let unconfirmed = false;
  const held = sides.some(([k]) => Number(position[k]) > SHARE_DUST);
  const out: Rec = { ...position };
  for (const [key, token, name] of sides) {
    if (!token) continue;
    const evidence = live.positionEvidence(token);
    if (Number(position[key]) > SHARE_DUST) {
      if (evidence.state === "confirmed" && evidence.shares <= SHARE_DUST) {
        out[key] = 0;
        vetoed = true;
        live.requestPositionRefresh(token, "contradiction");
      } else if (evidence.state !== "confirmed") {
        unconfirmed = true;
        out[`_unconfirmed${name}`] = true;
        live.requestPositionRefresh(token, "contradiction");
      }
    } else if (!held && evidence.state === "confirmed" && evidence.shares <= SHARE_DUST) out[`_exchangeConfirmedFlat${name}`] = true;
  }
  if (vetoed || unconfirmed) {
    out._source = `${out._source}${vetoed ? ":exchange-vetoed" : ":exchange-unconfirmed"}`;
    out._exchangeVetoActive = true;
  }
  return out;
}

// ---- the snapshot frame ------------------------------------------------------------------------------------

function unmatchedEntry(bet: Rec, now: number): Rec | null {
  const id = orderIdOf(bet);
  const size = num(bet.size) ?? 0;
  const remaining = num(bet.sizeRemaining) ?? 0;
  if (!id || !(size > 0) || remaining < 0.001) return null;
  const entry: Rec = {
    id,
    rfo: id,
    p: bet.price,
    s: size,
    side: bet.side === "LAY" ? "L" : "B",
    status: "E",
    pd: bet.placedDate ?? new Date(now).toISOString(),
    sm: num(bet.sizeMatched) ?? 0,
    sr: remaining,
    sc: 0,
    sl: 0,
    sv: 0,
    _source: bet._source ?? "rest-openbets",
    _displayPrice: bet.price,
  };
  for (const k of ["rawSide", "tokenId", "_rawTokenId", "rawPrice", "_displayIntent", "_lastSeenInRestAt"]) if (bet[k] !== undefined && bet[k] !== null) entry[k] = bet[k];
  return entry;
}

const MATCHED_FIELDS = [
  "_source", "tokenId", "_rawTokenId", "rawPrice", "avgPriceMatched", "_displayIntent", "rawSide", "orderId", "_shadowTradeId", "_rawTradeId",
  "_fillTxHash", "_clobTradeId", "timestamp", "takerOrderId", "_lifecycleStatus", "_userMakerOrderId", "displayStakeValue", "displayStakeFee",
  "displayStakeBase", "fillValue", "usdcValue",
];

function matchedEntry(bet: Rec): Rec | null {
  const price = first(bet.price, bet.avgPriceMatched);
  const size = num(first(bet.sizeMatched, bet.size));
  if (price === undefined || size === null || !(size > 0)) return null;
  const out: Rec = { price, size };
  for (const k of MATCHED_FIELDS) if (bet[k] !== undefined && bet[k] !== null) out[k] = bet[k];
  const pd = first(bet.placedDate, bet.timestamp, bet.match_time, bet.created_at);
  if (pd !== undefined) out.pd = pd;
  return out;
}

const matchNanos = (t: Rec): number => {
  const n = num(first(t.matchTimeNano, t.match_time_nano));
  if (n !== null) return n;
  return (num(t.timestamp) ?? 0) * 1e9;
};

const isTerminal = (o: Rec) =>
  TERMINAL.has(String(o.status ?? "").toUpperCase()) || TERMINAL_LIFECYCLE.has(String(o._lifecycleState ?? o._lifecycleStatus ?? "").toLowerCase());

export interface SnapshotArgs {
  market: Rec;
  openBets?: Rec[];
  matchedTrades?: Rec[];
  positions?: Rec[] | null;
  fullImage?: boolean;
  authoritativeReset?: boolean;
  positionsOnly?: boolean;
  now?: number;
}

export function buildOrderSnapshotFrame(a: SnapshotArgs): Rec | null {
  const { market } = a;
  const now = a.now ?? Date.now();
  const marketId = text(market.marketId);
  const runners = runnersOf(market);
  if (!marketId || !runners.length) return null;
  const conditionId = String(first(market.conditionId, market.marketId, market.id));
  const keys = new Set(uniqueStrings([market.marketId, market.conditionId, ...sourceConditionIds(market)]));
  const inScope = (r: Rec) => keys.has(String(r.conditionId)) || keys.has(String(r.marketId));
  const positions = Array.isArray(a.positions) ? a.positions.filter(inScope) : a.positions;
  const orc: Rec[] = [];

  if (a.positionsOnly) {
    for (const r of runners) {
      const p = restPositionToRunner(r, positions);
      if (p) orc.push({ id: runnerKey(r), _displayOrderSnapshot: true, _userPosition: p });
    }
  } else {
    const bets = (a.openBets ?? []).filter(inScope).filter((o) => !isOwnCancelled(orderIdOf(o), now)).flatMap((order) => orderToBets({ order, market }));
    const trades = (a.matchedTrades ?? [])
      .filter(inScope)
      .map((t, i) => ({ t, i }))
      .sort((x, y) => matchNanos(x.t) - matchNanos(y.t) || y.i - x.i)
      .map(({ t }) => t);
    const tradeBets: Rec[] = [];
    const at = new Map<string, number>();
    for (const t of trades)
      for (const b of tradeToBets({ trade: t, market })) {
        const key = b.orderId
          ? `order:${b.orderId}${b.selectionId ? `|${b.selectionId}` : ""}`
          : `composite:${[b.side, round(Number(b.price), 3), timeSeconds(b.timestamp) ?? "", round(Number(b.size), 4)].join(":")}`;
        const have = at.get(key);
        if (have !== undefined) tradeBets[have] = b;
        else {
          at.set(key, tradeBets.length);
          tradeBets.push(b);
        }
      }

    for (const r of runners) {
      const id = runnerKey(r);
      const shown = isPlainObject(r.activeOrders) ? (r.activeOrders as Rec) : {};
      const shownUnmatched = (Array.isArray(shown.unmatched) ? shown.unmatched : []).filter(isPlainObject) as Rec[];
      const shownMatched = (Array.isArray(shown.matched) ? shown.matched : []).filter(isPlainObject) as Rec[];
      const restBets = bets.filter((b) => b.selectionId === id);
      const runnerTrades = tradeBets.filter((b) => b.selectionId === id);
      // Trade sizes per order id (taker or user maker), each trade counted once.
      const summed = (pred: (t: Rec) => boolean) => {
        const sums = new Map<string, number>();
        const counted = new Set<string>();
        for (const t of tradeBets.filter(pred)) {
          const once = String(first(t.orderId, t._clobTradeId, t._rawTradeId));
          if (counted.has(once)) continue;
          counted.add(once);
          for (const ref of uniqueStrings([t.takerOrderId ?? t.taker_order_id, t._userMakerOrderId]))
            sums.set(ref, (sums.get(ref) ?? 0) + (num(t.size) ?? 0));
        }
        return sums;
      };
      const allSums = summed(() => true);
      const liveSums = summed((t) => t._lifecycleStatus !== "failed");
      const filled = (o: Rec) => {
        const oid = orderIdOf(o);
        const s = oid ? allSums.get(oid) : undefined;
        if (s === undefined) return false;
        const size = num(first(o.rawSize, o.size)) ?? 0;
        const left = size - s;
        return left <= SHARE_DUST || (size < 5 && left <= size * 0.01) || left < 0.001;
      };
      const shownById = new Map(shownUnmatched.map((o) => [orderIdOf(o), o]));
      const unmatched: Rec[] = [];
      const restIds = new Set<string>();
      for (const bet of restBets) {
        const oid = orderIdOf(bet);
        if (oid) restIds.add(oid);
        let b = bet;
        const current = oid ? shownById.get(oid) : undefined;
        const currentMatched = num(current?.sizeMatched ?? current?.sm);
        if (current && currentMatched !== null && (num(b.sizeMatched) ?? 0) < currentMatched - 0.001) {
          const accounted = oid ? (liveSums.get(oid) ?? 0) : 0;
          if (Math.abs(accounted - currentMatched) <= 0.01)
            b = { ...b, sizeMatched: currentMatched, sizeRemaining: num(current.sizeRemaining ?? current.sr) ?? b.sizeRemaining };
        }
        if (filled(b)) continue;
        const entry = unmatchedEntry({ ...b, _lastSeenInRestAt: now }, now);
        if (entry) unmatched.push(entry);
      }
      for (const o of shownUnmatched) {
        const oid = orderIdOf(o);
        if (!oid || restIds.has(oid) || isOwnCancelled(oid, now) || filled(o)) continue;
        const placed = num(o.pd) ?? Date.parse(String(o.pd ?? o.placedDate ?? ""));
        const recent = Number.isFinite(placed) && now - placed < RECENT_ORDER_MS;
        const seen = num(o._lastSeenInRestAt);
        const resetGone = (a.fullImage && a.authoritativeReset) || o._source === "synthetic-order" || isTerminal(o);
        if (recent || (!resetGone && (seen === null || now - seen < REST_MEMORY_MS))) unmatched.push(o);
      }
      const matched = [...runnerTrades, ...shownMatched.filter((b) => b._lifecycleStatus !== "failed" && (num(first(b.sizeMatched, b.size)) ?? 0) > 0)]
        .map((b) => ({ bet: b, entry: matchedEntry(b) }))
        .filter((x): x is { bet: Rec; entry: Rec } => x.entry !== null);
      const entry: Rec = { id, ...(a.fullImage ? { fullImage: true } : {}), _displayOrderSnapshot: true, uo: unmatched };
      const mb = matched.filter((m) => m.bet.side !== "LAY").map((m) => m.entry);
      const ml = matched.filter((m) => m.bet.side === "LAY").map((m) => m.entry);
      if (mb.length) entry.mb = mb;
      if (ml.length) entry.ml = ml;
      const p = restPositionToRunner(r, positions);
      if (p) entry._userPosition = p;
      orc.push(entry);
    }
  }
  return {
    _stream: "polymarket",
    _channel: "user",
    event_type: "order_snapshot",
    market: conditionId,
    snapshot: { marketId, conditionId, ...(a.fullImage ? { fullImage: true } : {}), orc },
  };
}
