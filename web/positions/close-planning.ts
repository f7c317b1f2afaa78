// Turns exchange-style actions (back or lay at a display price, close, hedge) into venue BUY and
// SELL orders of outcome tokens, and proposes closing orders for held positions within what the
// exchange confirms, what resting sells already commit and the venue's minimum order size.
import { isOwnCancelled } from "../account/order-marks";
import { resolveDisplayTickSize, snapToTick } from "../ladder/ticks";
import { estimateTakerFee } from "./fees";
import { heldShares } from "./inventory";
import { dedupeShadowFills } from "./shadow-fills";
import { effectiveShares, requestPositionRefresh } from "./token-evidence";
import { asDict, asList, isNum, num, roundTo, str, type DisplayIntent, type Dict } from "./types";

export const CLOSE_PLAN = Object.freeze({
  OK: "ok",
  NO_SHARES: "no-shares",
  NOT_POLYMARKET: "not-polymarket-runner",
  BAD_PRICE: "bad-price",
  NO_LEGS: "no-legs",
  PAR_PAIR_ONLY: "par-pair-only",
});
export const DEFAULT_MIN_ORDER_SIZE = 5;
export const MIN_SELLABLE_SHARES = 5;
export const SMALL_AMOUNT = 0.001;
export const RESTING_SELL_LIFE_MS = 15_000;
export const PLACE_RUN_GUARD_MS = 30_000;
const DEFAULT_TICK = 0.01;

// ---- rounding ---------------------------------------------------------------------------------------

export function floorToDecimals(value: number, n: number): number {
  if (!Number.isFinite(value)) return 0;
  const f = 10 ** n;
  if (n >= 6) return Math.floor(Math.round(value * f * 1000) / 1000) / f;
  const v = Math.round(value * 1e6) / 1e6;
  return Math.floor(Math.round(v * f * 1e6) / 1e6) / f;
}
export const floor4 = (v: number): number => floorToDecimals(v, 4);
export function floorShares(v: number): number {
  return Math.abs(Math.round(v * 100) - v * 100) < 1e-9 ? v : floorToDecimals(v, 2);
}
const round4 = (v: number): number => Math.floor(v * 1e4 + 0.5 + 1e-9) / 1e4;

// ---- display and venue ------------------------------------------------------------------------------

export type DisplaySide = "back" | "lay";
export function normalizeDisplaySide(side: unknown): DisplaySide | null {
  const s = str(side).toUpperCase();
  if (s === "BACK" || s === "B") return "back";
  if (s === "LAY" || s === "L") return "lay";
  return null;
}

// Callers pass (price, routeType) or ({price, routeType}).
export function runnerRoutePrice(priceArg: unknown, routeTypeArg?: unknown): number | null {
  const named = priceArg && typeof priceArg === "object" ? (priceArg as Dict) : null;
  const price = named ? named.price : priceArg;
  const routeType = named ? named.routeType : routeTypeArg;
  if (!isNum(price)) return null;
  const p = Math.min(0.999, Math.max(0.001, price));
  if (routeType === "no_token") return (1_000_000 - Math.round(p * 1_000_000)) / 1_000_000;
  return p;
}
export const routePriceOf = (price: unknown, routeType?: unknown): number | null => runnerRoutePrice(price, routeType);

const routeOf = (runner: Dict, key: "backRoute" | "layRoute"): Dict => asDict(runner?.[key]);
export const hasBothRoutes = (runner: Dict): boolean => !!routeOf(runner, "backRoute").tokenId && !!routeOf(runner, "layRoute").tokenId;
export function routeForDisplaySide(runner: Dict, side: unknown): Dict | null {
  const s = normalizeDisplaySide(side);
  if (!s || !hasBothRoutes(runner)) return null;
  return routeOf(runner, s === "back" ? "backRoute" : "layRoute");
}

// The nearest multiple of the tick for a probability price (a venue order's own grid); other
// prices go through the ladder's tick model.
export function snapPrice(price: unknown, tick?: unknown): number | null {
  if (!isNum(price)) return null;
  const t = isNum(tick) && tick > 0 && tick < 1 ? tick : DEFAULT_TICK;
  if (!(price > 0 && price < 1)) return snapToTick(price, t);
  const places = Math.max(0, Math.ceil(-Math.log10(t) - 1e-9)) + 2;
  const snapped = roundTo(Math.round(price / t + 1e-9) * t, places);
  return Math.min(roundTo(1 - t, places), Math.max(t, snapped));
}

export const displayTickOf = (runner: Dict): number => resolveDisplayTickSize(runner?.tickSize);

export function withTickSize<T extends Dict>(runner: T, fallback: number): T {
  return runner && !isNum(runner.tickSize) ? { ...runner, tickSize: fallback } : runner;
}

// Callers pass (stake, price, routeType, tick) or ({displayStakeValue, displayPrice, routeType, displayTick}).
export function sharesForStake(stakeArg: unknown, displayPriceArg?: unknown, routeTypeArg?: unknown, displayTickArg?: unknown): number | null {
  const named = stakeArg && typeof stakeArg === "object" ? (stakeArg as Dict) : null;
  const stake = named ? named.displayStakeValue : stakeArg;
  const displayPrice = named ? named.displayPrice : displayPriceArg;
  const routeType = named ? named.routeType : routeTypeArg;
  const displayTick = named ? named.displayTick : displayTickArg;
  if (!isNum(stake) || !(stake > 0)) return null;
  const snapped = snapPrice(displayPrice, displayTick);
  const price = runnerRoutePrice(snapped, routeType);
  if (!price) return null;
  let shares = round4(stake / price);
  if (shares * price + 1e-8 < stake) shares = Math.floor((stake / price) * 1e4 + 1) / 1e4;
  return shares > 0 ? shares : null;
}

interface DisplayArgs {
  marketId?: unknown;
  selectionId?: unknown;
  runnerData?: Dict;
  displaySide?: unknown;
  displayPrice?: unknown;
  displayStakeValue?: unknown;
  displayTypedValue?: unknown;
}
const isDisplayArgs = (v: unknown): v is DisplayArgs => !!v && typeof v === "object" && ("runnerData" in (v as Dict) || "displaySide" in (v as Dict));

// Callers pass the values in order or one record ({marketId, selectionId, runnerData, displaySide, …}).
export function buildDisplayIntent(marketIdArg: unknown, selectionIdArg?: unknown, runnerArg?: Dict, sideArg?: unknown, priceArg?: unknown, stakeArg?: unknown, typedArg?: unknown): DisplayIntent | null {
  const a = isDisplayArgs(marketIdArg) ? marketIdArg : null;
  const [marketId, selectionId, runner, side, price, stake, typed] = a
    ? [a.marketId, a.selectionId, a.runnerData ?? {}, a.displaySide, a.displayPrice, a.displayStakeValue, a.displayTypedValue]
    : [marketIdArg, selectionIdArg, runnerArg ?? {}, sideArg, priceArg, stakeArg, typedArg];
  const displaySide = normalizeDisplaySide(side);
  const runnerId = str(selectionId ?? runner?.selectionId ?? runner?.id);
  if (!displaySide || !runnerId || !marketId) return null;
  const tick = displayTickOf(runner ?? {});
  const displayPrice = snapPrice(price, tick);
  return {
    displayMarketId: str(marketId),
    displayRunnerId: runnerId,
    displaySide,
    ...(displayPrice !== null ? { displayPrice } : {}),
    ...(isNum(stake) ? { displayStakeValue: stake } : {}),
    ...(isNum(typed) && typed > 0 ? { displayTypedValue: typed } : {}),
    ...(tick !== DEFAULT_TICK ? { displayTick: tick } : {}),
  };
}

export function displayBetRequest(marketId: unknown, selectionId: unknown, runner: Dict, side: unknown, price: unknown, stake: unknown, rawStake?: unknown, typed?: unknown): Dict | null {
  const s = normalizeDisplaySide(side);
  if (!s || !hasBothRoutes(runner)) return null;
  const snapped = snapPrice(price, displayTickOf(runner));
  if (snapped === null) return null;
  return {
    side: s === "back" ? "BACK" : "LAY",
    size: stake,
    price: snapped,
    selectionId: str(selectionId ?? runner.selectionId ?? runner.id),
    marketId,
    runner,
    displayStakeValue: stake,
    ...(isNum(rawStake) && rawStake > 0 ? { rawStake } : {}),
    ...(isNum(typed) && typed > 0 ? { displayTypedValue: typed } : {}),
  };
}

export function planBuyFromDisplay(marketIdArg: unknown, selectionIdArg?: unknown, runnerArg?: Dict, sideArg?: unknown, priceArg?: unknown, stakeArg?: unknown, typedArg?: unknown): Dict | null {
  const a = isDisplayArgs(marketIdArg) ? marketIdArg : null;
  const [marketId, selectionId, runner, side, price, stake, typed] = a
    ? [a.marketId, a.selectionId, a.runnerData ?? {}, a.displaySide, a.displayPrice, a.displayStakeValue, a.displayTypedValue]
    : [marketIdArg, selectionIdArg, runnerArg ?? {}, sideArg, priceArg, stakeArg, typedArg];
  const route = routeForDisplaySide(runner, side);
  if (!route) return null;
  const tick = displayTickOf(runner);
  const snapped = snapPrice(price, tick);
  const shares = sharesForStake(stake, snapped, route.routeType, tick);
  const venuePrice = runnerRoutePrice(snapped, route.routeType);
  if (!shares || !venuePrice) return null;
  return { tokenId: str(route.tokenId), side: "BUY", price: venuePrice, size: shares, orderValue: stake, displayIntent: buildDisplayIntent(marketId, selectionId, runner, side, snapped, stake, typed) };
}

function bestBack(runner: Dict): number | null {
  const v = [runner.bestBackBid, asDict(runner.orderGridBest).back, asDict(runner.best).back, asDict(runner.lowest).back].find((x) => isNum(x) && x > 0);
  return (v as number) ?? null;
}
function bestLay(runner: Dict): number | null {
  const v = [runner.bestLayBid, asDict(runner.orderGridBest).lay, asDict(runner.best).lay, asDict(runner.highest).lay].find((x) => isNum(x) && x > 0);
  return (v as number) ?? null;
}

export function isPriceInsideSpread(runner: Dict, side: unknown, price: number): boolean {
  const s = normalizeDisplaySide(side);
  if (s === "back") {
    const lay = bestLay(runner);
    return lay !== null && price >= lay - 1e-9;
  }
  const back = bestBack(runner);
  return s === "lay" && back !== null && price <= back + 1e-9;
}

// ---- resting sells ------------------------------------------------------------------------------------

interface RestingSell {
  orderId: string;
  tokenId: string;
  marketId: string | null;
  remaining: number;
  price: number | null;
  placedAt: number;
}
const restingSells = new Map<string, RestingSell>();

export function recordRestingSell(args: { orderId?: unknown; tokenId?: unknown; marketId?: unknown; remaining?: unknown; price?: unknown; placedAt?: unknown }): void {
  const id = str(args.orderId).trim();
  if (!id || !args.tokenId || !(num(args.remaining) > 0)) return;
  restingSells.set(id, {
    orderId: id,
    tokenId: str(args.tokenId),
    marketId: args.marketId ? str(args.marketId) : null,
    remaining: num(args.remaining),
    price: isNum(args.price) ? args.price : null,
    placedAt: isNum(args.placedAt) ? args.placedAt : Date.now(),
  });
}
export const forgetRestingSell = (orderId: unknown): void => void restingSells.delete(str(orderId).trim());

export const orderIdOf = (o: Dict): string => str(o.orderId ?? o.betId ?? o.id ?? o._orderId ?? o.takerOrderId);
// The token an order rests on, whichever member its source kept it in.
export const tokenOfOrder = (o: Dict): string => str(o._rawTokenId ?? o.tokenId ?? o.asset_id);
const remainingOf = (o: Dict): number => num(o.rawSizeRemaining ?? o.sizeRemaining ?? o.rawSize ?? o.size);

interface CommitmentArgs {
  runnerData?: Dict;
  marketRunners?: readonly Dict[];
  sellTokenId?: string;
  includeRecentlyCancelled?: boolean;
  ignoreSellOrderIds?: Iterable<string>;
}

// Callers pass the values in order or one record ({runnerData, marketRunners, sellTokenId, …}).
export function restingSellCommitment(runnerArg: Dict | CommitmentArgs, marketRunnersArg: readonly Dict[] = [], sellTokenArg = "", includeArg = false, ignoreArg: Iterable<string> = [], now = Date.now()) {
  const named = runnerArg && "sellTokenId" in runnerArg ? (runnerArg as CommitmentArgs) : null;
  const runner = (named ? named.runnerData : runnerArg) as Dict;
  const marketRunners = (named ? named.marketRunners : marketRunnersArg) ?? [];
  const sellToken = str(named ? named.sellTokenId : sellTokenArg);
  const includeRecentlyCancelled = named ? !!named.includeRecentlyCancelled : includeArg;
  const ignoreSellOrderIds = (named ? named.ignoreSellOrderIds : ignoreArg) ?? [];
  const ignore = new Set([...ignoreSellOrderIds].map(str));
  const seenRunners = new Set<string>();
  const seenOrders = new Set<string>();
  const orders: Dict[] = [];
  let committed = 0;
  for (const r of [runner, ...marketRunners]) {
    if (!r) continue;
    const rid = str(r.selectionId ?? r.id);
    if (seenRunners.has(rid)) continue;
    seenRunners.add(rid);
    for (const o of asList(asDict(r.activeOrders).unmatched).map(asDict)) {
      if (tokenOfOrder(o) !== sellToken || str(o.rawSide ?? o.side).toUpperCase() !== "SELL") continue;
      const id = orderIdOf(o);
      if (id && (seenOrders.has(id) || ignore.has(id))) continue;
      if (id && !includeRecentlyCancelled && isOwnCancelled(id, now)) continue;
      if (id) seenOrders.add(id);
      committed += remainingOf(o);
      orders.push(o);
    }
  }
  for (const [id, s] of restingSells) {
    if (now - s.placedAt >= RESTING_SELL_LIFE_MS) {
      restingSells.delete(id);
      continue;
    }
    if (seenOrders.has(id)) {
      restingSells.delete(id);
      continue;
    }
    if (s.tokenId !== sellToken || ignore.has(id)) continue;
    committed += s.remaining;
    orders.push({
      orderId: s.orderId,
      tokenId: s.tokenId,
      _rawTokenId: s.tokenId,
      marketId: s.marketId,
      rawSide: "SELL",
      side: "SELL",
      price: s.price,
      rawPrice: s.price,
      size: s.remaining,
      rawSize: s.remaining,
      sizeRemaining: s.remaining,
      rawSizeRemaining: s.remaining,
      placedDate: new Date(s.placedAt).toISOString(),
      _pendingListing: true,
    });
  }
  return { committed: roundTo(committed, 6), orders };
}
export const committedSellShares = (args: { runnerData: Dict; sellTokenId: string; marketRunners?: Dict[] }) => ({ committed: restingSellCommitment(args.runnerData, args.marketRunners, args.sellTokenId).committed });

export function restingSellsOfToken(runnerArg: Dict | CommitmentArgs, marketRunnersArg: readonly Dict[] = [], sellTokenArg = ""): Dict[] {
  const named = runnerArg && "sellTokenId" in runnerArg ? (runnerArg as CommitmentArgs) : null;
  const sellToken = str(named ? named.sellTokenId : sellTokenArg);
  const runner = (named ? named.runnerData : runnerArg) as Dict;
  return restingSellCommitment(runner, named ? named.marketRunners : marketRunnersArg, sellToken).orders.map((o) => ({
    orderId: orderIdOf(o),
    marketId: o.marketId ?? null,
    tokenId: sellToken,
    side: "SELL",
    price: o.price,
    rawPrice: o.rawPrice ?? o.price,
    size: num(o.size),
    sizeMatched: num(o.sizeMatched),
    remaining: remainingOf(o),
    placedDate: o.placedDate,
    _displayIntent: o._displayIntent,
    _pendingListing: !!o._pendingListing,
  }));
}

// ---- closing --------------------------------------------------------------------------------------

type LegKey = "yesShares" | "noShares";
const legRoute = (leg: LegKey): "backRoute" | "layRoute" => (leg === "yesShares" ? "backRoute" : "layRoute");

interface CloseOpts {
  override?: number;
  useRestAuthority?: boolean;
  netReservation?: boolean;
  minOrderSize?: number;
  marketRunners?: Dict[];
  ignoreSellOrderIds?: string[];
  marketId?: unknown;
  selectionId?: unknown;
  now?: number;
}

function closeLegOrder(runner: Dict, leg: LegKey, displayPrice: number, o: CloseOpts): Dict | null {
  const inv = asDict(runner.runnerInventory);
  let held = num(inv[leg]);
  if (o.useRestAuthority) held = Math.max(held, heldShares(runner, leg));
  if (!(held > 0)) return null;
  const route = routeOf(runner, legRoute(leg));
  const token = str(route.tokenId);
  if (!token) return null;
  const capped = effectiveShares(token, held, o.now, null, { trustRememberedFlat: false });
  if (capped < held && capped <= 0.01) {
    requestPositionRefresh(token, "contradiction");
    return null;
  }
  let size = o.override !== undefined ? Math.min(o.override, capped) : capped;
  size = Math.min(size, capped);
  if (o.netReservation) {
    const { committed } = restingSellCommitment(runner, o.marketRunners, token, false, o.ignoreSellOrderIds);
    const free = Math.max(0, capped - committed);
    if (free > 0 && free >= (o.minOrderSize ?? 0)) size = Math.min(size, free);
  }
  size = floor4(size);
  const rawPrice = runnerRoutePrice(displayPrice, route.routeType);
  if (!(size > 0) || rawPrice === null) return null;
  const displaySide: DisplaySide = leg === "yesShares" ? "back" : "lay";
  const intent = buildDisplayIntent(o.marketId, o.selectionId, runner, displaySide, displayPrice);
  return { tokenId: token, side: "SELL", size, rawPrice, displaySide, _isCloseOrder: true, displayIntent: intent ? { ...intent, _isCloseOrder: true } : null };
}

export interface CashoutArgs {
  marketId?: unknown;
  selectionId?: unknown;
  runner: Dict;
  displayPrice: unknown;
  minOrderSize?: number;
  forceFlatten?: boolean;
  proposeAtClick?: boolean;
  sellOneFullLeg?: boolean;
  marketRunners?: Dict[];
  netReservation?: boolean;
  useRestAuthority?: boolean;
  ignoreSellOrderIds?: string[];
  now?: number;
}

function bestLegPrice(runner: Dict, leg: LegKey, tick: number): number | null {
  const best = leg === "yesShares" ? bestBack(runner) : bestLay(runner);
  if (best === null) return null;
  let p = snapPrice(best, tick)!;
  const route = routeOf(runner, legRoute(leg));
  if (route.routeType === "no_token" && p < best) p = roundTo(p + tick, 6);
  if (!(p > 0 && p < 1)) return null;
  const rp = runnerRoutePrice(p, route.routeType);
  const rb = runnerRoutePrice(best, route.routeType);
  if (rp === null || rb === null || rp > rb + 1e-9) return null;
  return p;
}

export function planCashout(a: CashoutArgs): Dict[] {
  const runner = a.runner ?? {};
  const inv = asDict(runner.runnerInventory);
  const min = a.minOrderSize ?? 0;
  const counts = (o: Dict | null): o is Dict => !!o && (min === 0 || num(o.size) >= min);
  const base: CloseOpts = { useRestAuthority: a.useRestAuthority, netReservation: a.netReservation, minOrderSize: min, marketRunners: a.marketRunners, ignoreSellOrderIds: a.ignoreSellOrderIds, marketId: a.marketId, selectionId: a.selectionId, now: a.now };
  const authYes = a.useRestAuthority ? heldShares(runner, "yesShares") : 0;
  const authNo = a.useRestAuthority ? heldShares(runner, "noShares") : 0;
  const authority = authYes > SMALL_AMOUNT || authNo > SMALL_AMOUNT;
  if (!inv.canCashout && !authority) return [];
  const tick = displayTickOf(runner);
  const price = snapPrice(a.displayPrice, tick);
  if (price === null || !(price > 0 && price < 1)) return [];
  const yes = num(inv.yesShares);
  const no = num(inv.noShares);
  const committedOf = (leg: LegKey) => restingSellCommitment(runner, a.marketRunners, str(routeOf(runner, legRoute(leg)).tokenId), false, a.ignoreSellOrderIds).committed;

  if (inv._binaryIndependent && !(a.proposeAtClick && inv.isHedged)) {
    const o = closeLegOrder(runner, "yesShares", price, base);
    return counts(o) ? [o] : [];
  }
  const flattenNet = (): Dict[] => {
    let net = yes - no;
    const leg: LegKey = net > 0 ? "yesShares" : "noShares";
    if (a.netReservation) net = Math.sign(net) * Math.max(0, Math.abs(net) - committedOf(leg));
    if (Math.abs(net) <= SMALL_AMOUNT) return [];
    const o = closeLegOrder(runner, leg, price, { ...base, override: Math.abs(net), netReservation: false });
    return counts(o) ? [o] : [];
  };
  const bothAtBest = (override?: number): Dict[] => {
    const py = bestLegPrice(runner, "yesShares", tick);
    const pn = bestLegPrice(runner, "noShares", tick);
    const oy = py !== null ? closeLegOrder(runner, "yesShares", py, { ...base, override }) : null;
    const on = pn !== null ? closeLegOrder(runner, "noShares", pn, { ...base, override }) : null;
    return [oy, on].filter(counts);
  };
  if (inv.isHedged) {
    if (a.sellOneFullLeg) {
      const free = (leg: LegKey) => num(inv[leg]) - committedOf(leg);
      const order: LegKey[] = free("yesShares") > free("noShares") || (free("yesShares") === free("noShares") && yes >= no) ? ["yesShares", "noShares"] : ["noShares", "yesShares"];
      for (const leg of order) {
        const p = bestLegPrice(runner, leg, tick);
        const o = p !== null ? closeLegOrder(runner, leg, p, base) : null;
        if (counts(o)) return [o];
      }
      return [];
    }
    if (a.proposeAtClick) {
      const net = flattenNet();
      if (net.length || !a.forceFlatten) return net;
      const both = bothAtBest(Math.min(yes, no));
      return both.length === 2 ? both : [];
    }
    if (a.forceFlatten) {
      const both = bothAtBest();
      if (min > 0 && yes >= min && no >= min && both.length !== 2) return [];
      return both;
    }
    return flattenNet();
  }
  if (yes > 0 || no > 0) {
    const leg: LegKey = inv.positionSide === "lay" || (!(yes > 0) && no > 0) ? "noShares" : "yesShares";
    const o = closeLegOrder(runner, leg, price, base);
    return counts(o) ? [o] : [];
  }
  for (const leg of (authYes >= authNo ? ["yesShares", "noShares"] : ["noShares", "yesShares"]) as LegKey[]) {
    const o = closeLegOrder(runner, leg, price, { ...base, useRestAuthority: true });
    if (counts(o)) return [o];
  }
  return [];
}

export function planCashoutPreview(a: CashoutArgs): { placement: { legs: Dict[] } | null; reason: string } {
  const runner = a.runner ?? {};
  const inv = asDict(runner.runnerInventory);
  const authority = a.useRestAuthority && (heldShares(runner, "yesShares") > SMALL_AMOUNT || heldShares(runner, "noShares") > SMALL_AMOUNT);
  if (!inv.canCashout && !authority) return { placement: null, reason: CLOSE_PLAN.NO_SHARES };
  if (!hasBothRoutes(runner)) return { placement: null, reason: CLOSE_PLAN.NOT_POLYMARKET };
  if (snapPrice(a.displayPrice, displayTickOf(runner)) === null) return { placement: null, reason: CLOSE_PLAN.BAD_PRICE };
  const legs = planCashout(a);
  if (legs.length) return { placement: { legs }, reason: CLOSE_PLAN.OK };
  const yes = num(inv.yesShares);
  const no = num(inv.noShares);
  if (inv.isHedged && (!inv._binaryIndependent || a.proposeAtClick) && Math.min(yes, no) > 0 && Math.abs(yes - no) < Math.max(a.minOrderSize ?? 0, 1e-9))
    return { placement: null, reason: CLOSE_PLAN.PAR_PAIR_ONLY };
  return { placement: null, reason: CLOSE_PLAN.NO_LEGS };
}

// ---- clicks ------------------------------------------------------------------------------------------

export interface ClickArgs {
  marketId?: unknown;
  selectionId?: unknown;
  runner: Dict;
  marketRunners?: Dict[];
  displaySide: unknown;
  displayPrice: unknown;
  displayStakeValue?: number;
  rawStake?: number;
  displayTypedValue?: number;
  minSellableShares?: number;
  ignoreSellOrderIds?: string[];
  now?: number;
}

function oppositeLeg(side: DisplaySide): LegKey {
  return side === "lay" ? "yesShares" : "noShares";
}

function freeOf(a: ClickArgs, leg: LegKey) {
  const runner = a.runner ?? {};
  const inv = asDict(runner.runnerInventory);
  const held = Math.max(num(inv[leg]), heldShares(runner, leg));
  const token = str(routeOf(runner, legRoute(leg)).tokenId);
  const exchange = effectiveShares(token, held, a.now, null, { trustRememberedFlat: false });
  const { committed, orders } = restingSellCommitment(runner, a.marketRunners, token, false, a.ignoreSellOrderIds);
  return { held, token, exchange, committed, orders, free: floor4(Math.max(0, exchange - committed)) };
}

export function planOrderFromClick(a: ClickArgs): { sellLeg: Dict; buyLeg: null; capped: Dict | null } | null {
  const side = normalizeDisplaySide(a.displaySide);
  const runner = a.runner ?? {};
  if (!side || !hasBothRoutes(runner)) return null;
  const leg = oppositeLeg(side);
  const f = freeOf(a, leg);
  if (!(f.held > SMALL_AMOUNT)) return null;
  const stake = num(a.rawStake) > 0 ? num(a.rawStake) : num(a.displayStakeValue);
  const min = Math.max(SMALL_AMOUNT, a.minSellableShares ?? MIN_SELLABLE_SHARES);
  if (f.free < min || !(stake > 0)) return null;
  const tick = displayTickOf(runner);
  const price = snapPrice(a.displayPrice, tick);
  const route = routeOf(runner, legRoute(leg));
  const requested = sharesForStake(stake, price, route.routeType, tick);
  const venuePrice = runnerRoutePrice(price, route.routeType);
  if (!requested || price === null || venuePrice === null) return null;
  const sold = floor4(Math.min(requested, f.free));
  let capped: Dict | null = null;
  if (requested - sold >= SMALL_AMOUNT) {
    const remainder = roundTo(requested - sold, 4);
    capped = {
      requestedShares: requested,
      soldShares: sold,
      remainderShares: remainder,
      remainderStake: roundTo(remainder * price, 2),
      heldAfter: roundTo(f.held - sold, 4),
      reason: f.exchange - f.committed < f.held && f.committed > 0 ? "reserved" : f.exchange < f.held ? "exchange" : "position",
      displayPrice: price,
      displaySide: side,
    };
  }
  const intentSide: DisplaySide = side === "lay" ? "back" : "lay";
  const orderValue = roundTo(sold * venuePrice, 6);
  const intent = buildDisplayIntent(a.marketId, a.selectionId, runner, intentSide, price, roundTo(sold * venuePrice, 6), isNum(a.displayTypedValue) ? (a.displayTypedValue * sold) / requested : undefined);
  return {
    sellLeg: { tokenId: f.token, side: "SELL", price: venuePrice, size: sold, orderValue, displayIntent: intent ? { ...intent, _isCloseOrder: true, _smartRouted: true } : null },
    buyLeg: null,
    capped,
  };
}

export function planSellFromClick(a: ClickArgs): Dict | null {
  const side = normalizeDisplaySide(a.displaySide);
  if (!side) return null;
  const leg = oppositeLeg(side);
  const f = freeOf(a, leg);
  const min = Math.max(SMALL_AMOUNT, a.minSellableShares ?? MIN_SELLABLE_SHARES);
  if (f.held < min || !(f.committed > 0) || f.free >= min) return null;
  return {
    sellTokenId: f.token,
    heldShares: f.held,
    committedShares: f.committed,
    freeShares: f.free,
    exchangeShares: f.exchange,
    blockingOrders: f.orders.filter((o) => orderIdOf(o)).map((o) => ({ ...o, orderId: orderIdOf(o) })),
  };
}

export function sellableShares(runner: Dict, marketRunners: Dict[], displaySide: unknown, minimum = MIN_SELLABLE_SHARES, now?: number): Dict | null {
  const side = normalizeDisplaySide(displaySide);
  if (!side) return null;
  const leg = oppositeLeg(side);
  const f = freeOf({ runner, marketRunners, displaySide, displayPrice: 0.5, now }, leg);
  const min = Math.max(SMALL_AMOUNT, minimum);
  if (f.free >= min) return null;
  return {
    displaySide: side,
    minSellableShares: min,
    sellTokenId: f.token,
    heldShares: f.held,
    committedShares: f.committed,
    freeShares: f.free,
    exchangeShares: f.exchange,
    reason: f.held < min ? "dust" : f.exchange - f.committed < min && f.committed > 0 ? "committed" : "exchange",
  };
}

export function planHedge(marketPnl: Record<string, number>, click: ClickArgs & { hedgeCancelsResting?: boolean; minContracts?: number; takerFeeRate?: number; asTyped?: boolean }): { pnl: Record<string, number>; plan: Dict; cancelOrderIds: string[] } | null {
  let plan = planOrderFromClick(click);
  if (!plan) return null;
  if (click.asTyped && plan.capped) return null;
  const cancelOrderIds: string[] = [];
  if (click.hedgeCancelsResting && plan.capped?.reason === "reserved") {
    const side = normalizeDisplaySide(click.displaySide)!;
    const f = freeOf(click, oppositeLeg(side));
    const remainder = num(plan.capped.remainderShares);
    const newest = sortFillsByTime(f.orders).reverse();
    let covered = 0;
    for (const o of newest) {
      if (covered + 1e-9 >= remainder) break;
      const id = orderIdOf(o);
      if (!id) continue;
      cancelOrderIds.push(id);
      covered += remainingOf(o);
    }
    const excess = covered - remainder;
    let stake = num(click.rawStake) > 0 ? num(click.rawStake) : num(click.displayStakeValue);
    const requested = num(plan.capped.requestedShares);
    if (excess > 0 && excess < (click.minContracts ?? 5) && requested > 0) stake = (stake * (requested + excess)) / requested;
    const replanned = planOrderFromClick({ ...click, rawStake: stake, displayStakeValue: stake, ignoreSellOrderIds: [...(click.ignoreSellOrderIds ?? []), ...cancelOrderIds] });
    if (!replanned) return null;
    plan = replanned;
  }
  const s = num(plan.sellLeg.size);
  const p = num(plan.sellLeg.price);
  const clicked = str(click.selectionId ?? click.runner?.selectionId ?? click.runner?.id);
  const lay = normalizeDisplaySide(click.displaySide) === "lay";
  const crosses = isPriceInsideSpread(click.runner, click.displaySide, num(snapPrice(click.displayPrice, displayTickOf(click.runner))));
  const fee = crosses ? estimateTakerFee({ shares: s, price: p, feeRate: click.takerFeeRate ?? 0 }) : 0;
  const out: Record<string, number> = {};
  for (const [id, v] of Object.entries(marketPnl)) {
    const mine = id === clicked;
    const delta = lay ? (mine ? -s * (1 - p) : s * p) : mine ? s * p : -s * (1 - p);
    out[id] = roundTo(v + delta - fee, 2);
  }
  return { pnl: out, plan: plan as unknown as Dict, cancelOrderIds };
}

export function planCloseOrderReprice(close: Dict, market: Dict, selectionId: unknown, runner: Dict, displayPrice: unknown): Dict | null {
  if (!close?.tokenId || !close.side || !(num(close.size) > 0)) return null;
  const intent = (close.displayIntent as DisplayIntent | null) ?? buildDisplayIntent(market?.marketId ?? market?.id, selectionId, runner, close.displaySide, displayPrice);
  return {
    tokenId: close.tokenId,
    side: str(close.side).toUpperCase(),
    size: num(close.size),
    price: isNum(close.rawPrice) ? close.rawPrice : close.price,
    orderType: "GTC",
    selectionId,
    marketId: market?.marketId ?? market?.id,
    displayIntent: intent,
  };
}

// ---- placing a market's closing orders ----------------------------------------------------------------

const runs = new Map<string, number>();

export interface BetServiceLike {
  placeBet(order: Dict, market: Dict, settings: Dict, extra?: Dict): Promise<unknown>;
  cancelBet?(args: Dict): Promise<unknown>;
  soundService?: unknown;
}

export async function placeBetsFromTrades(args: {
  trades: Record<string, Dict>;
  currentMarket: Dict;
  marketDefinitions?: Dict;
  settings?: Dict;
  betService?: BetServiceLike | null;
  unMatchedBets?: Dict[];
  ordersFeatureOff?: (market: Dict) => boolean;
  now?: number;
}): Promise<PromiseSettledResult<unknown>[]> {
  const market = args.currentMarket ?? {};
  const marketId = str(market.marketId ?? market.id);
  const service = args.betService;
  if (!marketId || !service) return [];
  if (args.ordersFeatureOff?.(market)) return [];
  const now = args.now ?? Date.now();
  const started = runs.get(marketId);
  if (started !== undefined && now - started < PLACE_RUN_GUARD_MS) return [];
  runs.set(marketId, now);
  try {
    const settings = args.settings ?? {};
    const cancelFirst = !!asDict(settings.marketGlobal).cancelUnmatchedOnTrade || !!settings.cancelUnmatchedOnTrade;
    if (cancelFirst && args.unMatchedBets?.length && service.cancelBet) {
      try {
        await service.cancelBet({ bets: args.unMatchedBets, marketId });
      } catch {
        // the closing orders go ahead regardless
      }
    }
    const defs = args.marketDefinitions ?? {};
    const minOrderSize = num(defs.minOrderSize) || num(market.minOrderSize) || DEFAULT_MIN_ORDER_SIZE;
    const runners = asList(market.runners).map(asDict);
    const closes = new Map<string, { order: Dict; runner: Dict; selectionId: string; price: unknown }>();
    const fallbacks: Dict[] = [];
    for (const [selectionId, trade] of Object.entries(args.trades ?? {})) {
      const runner = runners.find((r) => str(r.selectionId ?? r.id) === selectionId);
      const proposals = runner
        ? planCashout({ marketId, selectionId, runner, displayPrice: trade.price, minOrderSize, forceFlatten: true, netReservation: true, useRestAuthority: true, marketRunners: runners, now })
        : trade.closeOrder
          ? [asDict(trade.closeOrder)]
          : [];
      if (!proposals.length) {
        fallbacks.push({ ...trade, selectionId, marketId });
        continue;
      }
      for (const p of proposals) {
        const key = `${str(p.tokenId)}|${str(p.side)}`;
        const old = closes.get(key);
        if (!old || num(p.size) > num(old.order.size)) closes.set(key, { order: p, runner: runner ?? {}, selectionId, price: trade.price });
      }
    }
    const merged = { ...market, ...defs };
    const placements: Promise<unknown>[] = [
      ...fallbacks.map((f) => service.placeBet(f, merged, settings, { soundService: service.soundService })),
      ...[...closes.values()].map(({ order, runner, selectionId, price }) => {
        const gtc = planCloseOrderReprice(order, market, selectionId, runner, price);
        return gtc ? service.placeBet({ ...gtc, autoCancelReservers: cancelFirst }, merged, settings, { soundService: service.soundService }) : Promise.resolve(null);
      }),
    ];
    return await Promise.allSettled(placements);
  } finally {
    runs.delete(marketId);
  }
}

// ---- order lists ------------------------------------------------------------------------------------

export function toEpochMs(v: unknown): number {
  if (isNum(v)) return v > 1e12 ? v : v * 1000;
  if (typeof v === "string" && /^\d+$/.test(v)) return toEpochMs(Number(v));
  if (typeof v === "string" && v) {
    const t = Date.parse(v);
    if (Number.isFinite(t)) return t;
  }
  return -Infinity;
}

export function sortFillsByTime<T extends Dict>(list: readonly T[]): T[] {
  return list
    .map((o, i) => ({ o, i }))
    .sort((a, b) => Number(!!a.o._pendingListing) - Number(!!b.o._pendingListing) || toEpochMs(a.o.placedDate) - toEpochMs(b.o.placedDate) || a.i - b.i)
    .map((x) => x.o);
}

export function latestFillsCovering<T extends Dict>(fills: readonly T[], amount: number): T[] {
  const out: T[] = [];
  let sum = 0;
  for (const f of [...fills].reverse()) {
    if (sum + 1e-9 >= amount) break;
    const r = num(f.remaining);
    if (!(r > 0)) continue;
    out.push(f);
    sum += r;
  }
  return out;
}

export function unconfirmedFillDeadline(o: Dict): number {
  const status = str(o._lifecycleStatus);
  if (status !== "retrying" && !(status === "matched" && !o._fillTxHash)) return 0;
  const t = toEpochMs(o.timestamp ?? o.placedDate);
  return Number.isFinite(t) ? t + 90_000 : Infinity;
}

export function ordersKey<T extends Dict>(list: readonly T[]): T[] {
  const byId = new Map<string, T>();
  const anonymous: T[] = [];
  for (const o of list) {
    const id = str(o.orderId ?? o.betId ?? o.id);
    if (id) {
      byId.delete(id);
      byId.set(id, o);
    } else anonymous.push(o);
  }
  return dedupeShadowFills([...byId.values(), ...anonymous], { fresh: true }).sort((a, b) => {
    const ta = toEpochMs(a._placedDate);
    const tb = toEpochMs(b._placedDate);
    if (ta !== tb) return tb - ta;
    return str(a.orderId ?? a.betId ?? a.id) < str(b.orderId ?? b.betId ?? b.id) ? -1 : 1;
  });
}

const SIGNATURE_FIELDS = (o: Dict): unknown[] => {
  const intent = asDict(o._displayIntent);
  return [
    orderIdOf(o), o.sizeMatched ?? o.size, o.rawSizeMatched, o.avgPriceMatched ?? o.price, o._displayPrice, o.side, o.rawSide, o.runnerName, o.bspLiability,
    o.displayStakeValue, o.displayStakeFee, o.displayStakeBase, o.placedDate, intent._isCloseOrder, intent.displayPrice, intent.displayStakeValue, unconfirmedFillDeadline(o) > 0,
  ];
};
export const ordersSignature = (list: readonly Dict[]): string => list.map((o) => SIGNATURE_FIELDS(o).map((v) => (v === undefined || v === null ? "" : String(v))).join(",")).join("|");
export const sameOrderState = (a: Dict, b: Dict): boolean => ordersSignature([a]) === ordersSignature([b]);
export const isCloseSellOrder = (o: Dict): boolean => !!asDict(o._displayIntent)._isCloseOrder && str(o.rawSide).toUpperCase() !== "BUY";

export function displaySideOfOrder(o: Dict, runner: Dict): DisplaySide {
  const raw = str(o.rawSide).toUpperCase();
  const sell = raw === "SELL" || (!raw && !!asDict(o._displayIntent)._isCloseOrder);
  const token = tokenOfOrder(o);
  if (sell && token === str(routeOf(runner, "backRoute").tokenId)) return "lay";
  if (sell && token === str(routeOf(runner, "layRoute").tokenId)) return "back";
  return normalizeDisplaySide(o.side) ?? (str(asDict(o._displayIntent).displaySide) === "lay" ? "lay" : "back");
}

export function splitUnmatchedBySide(runners: readonly Dict[]): { back: Dict[]; lay: Dict[] } {
  const out = { back: [] as Dict[], lay: [] as Dict[] };
  for (const r of runners) for (const o of asList(asDict(r.activeOrders).unmatched).map(asDict)) out[displaySideOfOrder(o, r)].push(o);
  return out;
}
