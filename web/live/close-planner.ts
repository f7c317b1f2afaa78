// The close planner of a binary runner: one order that brings the runner flat at a clicked price
// (a sell of the held token, or a buy of the other token for the same value when too little is
// free to sell), the reason when no sensible order exists, and the judgement of the venue's
// answers about earlier close orders, which finds fills the screens have not seen yet.
import { isOwnCancelled } from "../account/order-marks";
import { cancelVerdict, remainingSizeOf } from "../account/rejections";
import {
  buildDisplayIntent,
  displayTickOf,
  floor4,
  hasBothRoutes,
  normalizeDisplaySide,
  orderIdOf,
  restingSellCommitment,
  restingSellsOfToken,
  runnerRoutePrice,
  sharesForStake,
  snapPrice,
  toEpochMs,
} from "../positions/close-planning";
import { heldShares } from "../positions/inventory";
import { SHARE_DUST, effectiveShares, requestPositionRefresh } from "../positions/token-evidence";
import { asDict, asList, isNum, num, roundTo, str, type Dict } from "../positions/types";

export const CLOSE_REFUSALS = Object.freeze({
  NOT_TRADABLE: "not-tradable",
  BAD_PRICE: "bad-price",
  NO_POSITION: "no-position",
  DUST: "dust",
  PAIR_ONLY: "pair-only",
  BUY_UNDER_MINIMUM: "buy-under-minimum",
} as const);
export type CloseRefusalCode = (typeof CLOSE_REFUSALS)[keyof typeof CLOSE_REFUSALS];

export const FILL_THRESHOLD = SHARE_DUST + 0.001;
export const STAKE_TOLERANCE = 0.01;
export const DEFAULT_CLOSE_MINIMUM = 5;
const SMALL = 0.001;

export interface HeldShares {
  yes: number;
  no: number;
  net: number;
  signed: number;
  holdsYes: boolean;
  confirmed: boolean;
}

export interface CloseListing {
  orderId: string;
  side: "SELL" | "BUY";
  tokenId: string;
  rawPrice: number | null;
  remaining: number;
  placedDate: unknown;
  listed: boolean;
  netAtPlacement?: number;
  signedAtPlacement?: number;
}

export interface RecentCloseOrder {
  orderId: string;
  pairKey?: string;
  side: string;
  tokenId: string;
  rawPrice?: number;
  remaining: number;
  netAtPlacement?: number;
  signedAtPlacement?: number;
  placedAt: number;
}

export interface CloseRefusal {
  refused: CloseRefusalCode;
  minimum: number;
}

export interface ClosePlan {
  kind: "sell" | "buy";
  instructions: Dict;
  net: number;
  signed: number;
  free: number;
  sellTokenId: string;
  buyTokenId: string;
  minimum: number;
  toConfirm: CloseListing[];
}

const route = (runner: Dict, key: "backRoute" | "layRoute"): Dict => asDict(runner?.[key]);
const tokenOf = (runner: Dict, key: "backRoute" | "layRoute"): string => str(route(runner, key).tokenId);

export function tokenPairKey(runner: Dict | null | undefined): string | undefined {
  const a = tokenOf(asDict(runner), "backRoute");
  const b = tokenOf(asDict(runner), "layRoute");
  if (!a || !b) return undefined;
  return [a, b].sort().join("|");
}

export function runnerHeldShares(runner: Dict, now = Date.now()): HeldShares {
  const inventory = asDict(runner?.runnerInventory);
  const side = (key: "yesShares" | "noShares", token: string) => {
    const count = Math.max(num(inventory[key]), heldShares(runner, key));
    if (!(count > 0)) return 0;
    const effective = effectiveShares(token, count, now, num(inventory[key]), { trustRememberedFlat: false });
    if (effective < count && effective <= SHARE_DUST) requestPositionRefresh(token, "contradiction");
    return effective;
  };
  const yesToken = tokenOf(runner, "backRoute");
  const noToken = tokenOf(runner, "layRoute");
  const yes = side("yesShares", yesToken);
  const no = side("noShares", noToken);
  return {
    yes,
    no,
    net: floor4(Math.abs(yes - no)),
    signed: yesToken < noToken ? yes - no : no - yes,
    holdsYes: yes > no,
    confirmed: inventory.canCashout === true || heldShares(runner, "yesShares") > SMALL || heldShares(runner, "noShares") > SMALL,
  };
}

const remainingOf = (o: Dict): number => num(o.rawSizeRemaining ?? o.sizeRemaining ?? o.rawSize ?? o.size);
const orderToken = (o: Dict): string => str(o._rawTokenId ?? o.tokenId ?? o.asset_id);

function restingBuysOf(runner: Dict, marketRunners: readonly Dict[], token: string, now: number): Dict[] {
  const runnersSeen = new Set<string>();
  const ordersSeen = new Set<string>();
  const out: Dict[] = [];
  for (const r of [runner, ...marketRunners]) {
    if (!r) continue;
    const rid = str(r.selectionId ?? r.id);
    if (runnersSeen.has(rid)) continue;
    runnersSeen.add(rid);
    for (const o of asList(asDict(r.activeOrders).unmatched).map(asDict)) {
      if (orderToken(o) !== token || str(o.rawSide ?? o.side).toUpperCase() !== "BUY") continue;
      const id = orderIdOf(o);
      if (id && (ordersSeen.has(id) || isOwnCancelled(id, now))) continue;
      if (!(remainingOf(o) > 0)) continue;
      if (id) ordersSeen.add(id);
      out.push(o);
    }
  }
  return out;
}

const refusal = (code: CloseRefusalCode, minimum: number): CloseRefusal => ({ refused: code, minimum });

export function planBinaryClose(args: {
  marketId?: unknown;
  selectionId?: unknown;
  runnerData: Dict;
  marketRunners?: readonly Dict[];
  displayPrice: unknown;
  minOrderSize?: number;
  recentOrders?: readonly RecentCloseOrder[];
  now?: number;
}): CloseRefusal | ClosePlan {
  const now = args.now ?? Date.now();
  const minimum = num(args.minOrderSize) > 0 ? num(args.minOrderSize) : DEFAULT_CLOSE_MINIMUM;
  const runner = asDict(args.runnerData);
  if (!hasBothRoutes(runner)) return refusal(CLOSE_REFUSALS.NOT_TRADABLE, minimum);
  const snapped = snapPrice(args.displayPrice, displayTickOf(runner));
  if (snapped === null) return refusal(CLOSE_REFUSALS.BAD_PRICE, minimum);
  const held = runnerHeldShares(runner, now);
  if (held.net < minimum) {
    if (held.yes > SHARE_DUST && held.no > SHARE_DUST) return refusal(CLOSE_REFUSALS.PAIR_ONLY, minimum);
    return refusal(held.net > SMALL ? CLOSE_REFUSALS.DUST : CLOSE_REFUSALS.NO_POSITION, minimum);
  }
  if (!held.confirmed) return refusal(CLOSE_REFUSALS.NO_POSITION, minimum);
  const heldKey = held.holdsYes ? "backRoute" : "layRoute";
  const otherKey = held.holdsYes ? "layRoute" : "backRoute";
  const heldSide = held.holdsYes ? "back" : "lay";
  const otherSide = held.holdsYes ? "lay" : "back";
  const rawHeld = runnerRoutePrice(snapped, route(runner, heldKey).routeType);
  const rawOther = runnerRoutePrice(snapped, route(runner, otherKey).routeType);
  if (!isNum(rawHeld) || !isNum(rawOther) || !(rawHeld > 0 && rawHeld < 1) || !(rawOther > 0 && rawOther < 1)) return refusal(CLOSE_REFUSALS.BAD_PRICE, minimum);
  const sellToken = tokenOf(runner, heldKey);
  const buyToken = tokenOf(runner, otherKey);
  const marketRunners = args.marketRunners ?? [];
  const sells = restingSellsOfToken({ runnerData: runner, marketRunners, sellTokenId: sellToken });
  const committed = restingSellCommitment({ runnerData: runner, marketRunners, sellTokenId: sellToken }).committed;
  const buys = restingBuysOf(runner, marketRunners, buyToken, now);
  const free = floor4(Math.max(0, held.net - committed));
  const canSell = free >= minimum;
  const buyShares = floor4((held.net * rawHeld) / rawOther);
  if (!canSell && buyShares < minimum) return refusal(CLOSE_REFUSALS.BUY_UNDER_MINIMUM, minimum);

  const toConfirm: CloseListing[] = [
    ...sells.map((o) => ({ orderId: str(o.orderId), side: "SELL" as const, tokenId: sellToken, rawPrice: isNum(o.rawPrice) ? o.rawPrice : null, remaining: num(o.remaining), placedDate: o.placedDate, listed: true })),
    ...buys.map((o) => ({ orderId: orderIdOf(o), side: "BUY" as const, tokenId: buyToken, rawPrice: isNum(o.rawPrice) ? o.rawPrice : isNum(o.price) ? o.price : null, remaining: remainingOf(o), placedDate: o.placedDate, listed: true })),
  ].filter((l) => l.orderId);
  for (const recent of args.recentOrders ?? []) {
    const listed = toConfirm.find((l) => l.orderId === recent.orderId);
    const lent = {
      ...(isNum(recent.netAtPlacement) ? { netAtPlacement: recent.netAtPlacement } : {}),
      ...(isNum(recent.signedAtPlacement) ? { signedAtPlacement: recent.signedAtPlacement } : {}),
    };
    if (listed) Object.assign(listed, lent);
    else
      toConfirm.push({
        orderId: recent.orderId,
        side: str(recent.side).toUpperCase() === "SELL" ? "SELL" : "BUY",
        tokenId: recent.tokenId,
        rawPrice: isNum(recent.rawPrice) ? recent.rawPrice : null,
        remaining: num(recent.remaining),
        placedDate: recent.placedAt,
        listed: false,
        ...lent,
      });
  }

  const base = { marketId: args.marketId, selectionId: args.selectionId ?? runner.selectionId ?? runner.id, orderType: "GTC", runnerData: runner };
  let instructions: Dict;
  if (canSell) {
    const intent = buildDisplayIntent({ marketId: args.marketId, selectionId: base.selectionId, runnerData: runner, displaySide: heldSide, displayPrice: snapped });
    instructions = { ...base, tokenId: sellToken, side: "SELL", price: rawHeld, size: free, displayIntent: intent ? { ...intent, _isCloseOrder: true } : null };
  } else {
    const intent = buildDisplayIntent({
      marketId: args.marketId,
      selectionId: base.selectionId,
      runnerData: runner,
      displaySide: otherSide,
      displayPrice: snapped,
      displayStakeValue: roundTo(buyShares * rawOther, 6),
    });
    instructions = { ...base, tokenId: buyToken, side: "BUY", price: rawOther, size: buyShares, displayIntent: intent };
  }
  return { kind: canSell ? "sell" : "buy", instructions, net: held.net, signed: held.signed, free, sellTokenId: sellToken, buyTokenId: buyToken, minimum, toConfirm };
}

export const isCloseRefusal = (plan: CloseRefusal | ClosePlan): plan is CloseRefusal => "refused" in plan;

// The cost of a typed stake when it closes the held position: the shares that stake sells on the
// held route, valued at the other route's price.
export function closeAdjustedStake(args: { runnerData: Dict; displaySide: unknown; displayPrice: unknown; displayStakeValue?: number; rawStakeValue?: number }): number | undefined {
  const runner = asDict(args.runnerData);
  const given = args.displayStakeValue;
  const side = normalizeDisplaySide(args.displaySide);
  const raw = num(args.rawStakeValue);
  if (!side || !(raw > 0) || !hasBothRoutes(runner)) return given;
  const held = runnerHeldShares(runner);
  if (!(held.net > 0)) return given;
  if (side !== (held.holdsYes ? "lay" : "back")) return given;
  const tick = displayTickOf(runner);
  const snapped = snapPrice(args.displayPrice, tick);
  const heldRoute = route(runner, held.holdsYes ? "backRoute" : "layRoute");
  const otherRoute = route(runner, held.holdsYes ? "layRoute" : "backRoute");
  const shares = sharesForStake(raw, snapped, heldRoute.routeType, tick);
  const otherRaw = runnerRoutePrice(snapped, otherRoute.routeType);
  if (!shares || !isNum(otherRaw)) return given;
  const value = roundTo(shares * otherRaw, 6);
  if (isNum(given) && given > 0 && given < value - STAKE_TOLERANCE) return given;
  return value;
}

export interface UnseenFill {
  orderId: string;
  side: "SELL" | "BUY";
  tokenId: string;
  shares: number;
  gone: boolean;
}

export interface CloseJudgement {
  unknown: boolean;
  cancelled: CloseListing[];
  gone: CloseListing[];
  unseenFills: UnseenFill[];
}

export function reconcileCloseAnswers(args: {
  orders: readonly CloseListing[];
  answers: readonly unknown[];
  currentNet: number;
  currentSigned?: number;
  firstTokenId: string;
}): CloseJudgement {
  const out: CloseJudgement = { unknown: false, cancelled: [], gone: [], unseenFills: [] };
  args.orders.forEach((order, i) => {
    const answer = args.answers[i];
    if (answer === undefined || answer === null) {
      out.unknown = true;
      return;
    }
    const verdict = cancelVerdict(answer);
    if (verdict === "unknown") {
      out.unknown = true;
      return;
    }
    const a = asDict(answer);
    if (verdict === "cancelled") out.cancelled.push(order);
    if (verdict === "filled" || verdict === "gone") out.gone.push(order);
    const original = a.original_size ?? a.originalSize ?? a.size;
    const matchedRaw = a.size_matched ?? a.sizeMatched;
    const hasMatched = matchedRaw !== undefined && matchedRaw !== null && matchedRaw !== "" && Number.isFinite(Number(matchedRaw));
    let resting = 0;
    if (verdict === "live") resting = remainingSizeOf(a) ?? order.remaining;
    else if (verdict === "cancelled")
      resting = original !== undefined && original !== null && Number.isFinite(Number(original)) && hasMatched ? Math.max(0, Number(original) - Number(matchedRaw)) : order.remaining;
    const fill = order.listed ? order.remaining - resting : hasMatched ? Number(matchedRaw) : verdict === "live" ? 0 : order.remaining;
    if (!(fill > FILL_THRESHOLD)) return;
    const g = hasMatched ? Number(matchedRaw) : fill;
    const tolerance = Math.max(FILL_THRESHOLD, 0.05 * g);
    let seen = false;
    if (isNum(order.netAtPlacement)) {
      if (order.netAtPlacement - args.currentNet + tolerance >= g) seen = true;
      else if (isNum(order.signedAtPlacement) && isNum(args.currentSigned)) {
        const direction = (order.tokenId === args.firstTokenId ? 1 : -1) * (order.side === "BUY" ? 1 : -1);
        if (direction * (args.currentSigned - order.signedAtPlacement) + tolerance >= g) seen = true;
      }
    }
    if (!seen) out.unseenFills.push({ orderId: order.orderId, side: order.side, tokenId: order.tokenId, shares: fill, gone: verdict === "filled" || verdict === "gone" });
  });
  return out;
}

export const isPlantSeveralHedges = (settings: unknown): boolean => asDict(asDict(settings).global).plantSeveralHedges === true;

export function markTypedAmount<T extends Dict>(instructions: T, settings: unknown): T {
  return isPlantSeveralHedges(settings) ? { ...instructions, asTyped: true } : instructions;
}

// The newest orders first, by their placement time.
export function newestFirst<T extends { placedDate?: unknown }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => toEpochMs(b.placedDate) - toEpochMs(a.placedDate));
}
