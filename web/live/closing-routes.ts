// Closing routes tried before a plain placement. On an exchange-style ladder a click on the side
// opposite to a held position means "close it"; on the venue that position is shares of one token,
// and the naive order (buying the other token) would lock money in a pair instead of freeing it.
// So a click first tries, in order: the smart route (sell the held token), cash-out (cancel the
// resting orders that block the shares, then sell), repricing of the last resting close, and a
// check before opening over a held position. Guards keep double clicks from selling twice.
import { isOwnCancelled, markPendingCancel } from "../account/order-marks";
import { orderStatusVerdict } from "../account/rejections";
import { toastInfo } from "../shell/toasts";
import {
  floor4,
  forgetRestingSell,
  latestFillsCovering,
  normalizeDisplaySide,
  orderIdOf,
  planOrderFromClick,
  planSellFromClick,
  restingSellsOfToken,
  sellableShares,
  sortFillsByTime,
  type ClickArgs,
} from "../positions/close-planning";
import { requestPositionRefresh, SHARE_DUST } from "../positions/token-evidence";
import { asDict, asList, isNum, num, roundTo, str, type Dict } from "../positions/types";
import type { BetCore } from "./bet-service";
import { formatShares, type MarketDefinitions, type OrderInstructions, type PlaceBetResult } from "./bet-service-api";

export const CLOSE_REPEAT_MS = 1_200;
export const CASHOUT_REPEAT_MS = 8_000;

// Guards shared by every bet service of the window.
const inProgress = new Set<string>();
const lastClose = new Map<string, number>();

export function resetClosingGuardsForTest(): void {
  inProgress.clear();
  lastClose.clear();
  openOverHeld.clear();
}
export const isCloseInProgress = (key: string): boolean => inProgress.has(key);
export function completedCloseWithin(key: string, windowMs: number, now = Date.now()): boolean {
  const at = lastClose.get(key);
  return at !== undefined && now - at < windowMs;
}

// Markets and tokens on which a click opened a new position over a held one; a sell clears them.
const openOverHeld = new Set<string>();
export const markOpenOverHeld = (marketId: string, token: string): void => void openOverHeld.add(`${marketId}:${token}`);
export const isOpenOverHeld = (marketId: string, token: string): boolean => openOverHeld.has(`${marketId}:${token}`);
export function clearOpenOverHeld(marketId: string, token: string): void {
  openOverHeld.delete(`${marketId}:${token}`);
}

// The click as the routes read it: the runner, its market and selection, the minimum order size
// and the click plan's inputs (nothing for those without a runner).
export function clickInputsOf(core: BetCore, instr: OrderInstructions, market: MarketDefinitions) {
  const displaySide = normalizeDisplaySide(instr.side);
  const runner = core.runnerOf(instr, market);
  const marketId = str(instr.marketId || market.marketId || market.id);
  const selectionId = str(instr.selectionId ?? runner?.selectionId ?? runner?.id);
  const minimum = core.minimumOf(market);
  const stake = isNum(instr.displayStakeValue) ? instr.displayStakeValue : instr.size;
  const args: ClickArgs | null = runner
    ? {
        marketId,
        selectionId,
        runner,
        marketRunners: asList(market.runners).map(asDict),
        displaySide,
        displayPrice: instr.displayPrice ?? instr.price,
        displayStakeValue: stake,
        rawStake: instr.rawStakeValue,
        displayTypedValue: instr.displayTypedValue,
        minSellableShares: minimum,
      }
    : null;
  return { displaySide, runner, marketId, selectionId, minimum, stake, args };
}

export interface RouteOutcome {
  handled: boolean;
  result?: PlaceBetResult;
}

type Leg = { tokenId?: unknown; price?: unknown; size?: unknown; displayIntent?: unknown };

const failed = (r: PlaceBetResult): boolean => !r || (asDict(r).error !== undefined && asDict(r).error !== null && asDict(r).error !== false);

// A sell leg that was not cut to settled shares and whose making amount reaches its signed size.
function markFullyFilled(result: PlaceBetResult): PlaceBetResult {
  if (failed(result)) return result;
  const r = asDict(result);
  const full = !r._settledOnly && num(r.makingAmount) >= num(r._signedSize) - 0.001 && num(r._signedSize) > 0;
  return full ? ({ ...r, _closeFullyFilled: true } as PlaceBetResult) : result;
}
const fullyFilled = (result: PlaceBetResult): boolean => !failed(result) && asDict(result)._closeFullyFilled === true;

export function closeKeyOf(marketId: string, token: string): string {
  return `${marketId}:${token}`;
}

interface Click {
  core: BetCore;
  instr: OrderInstructions;
  market: MarketDefinitions;
  runner: Dict;
  marketId: string;
  selectionId: string;
  args: ClickArgs;
  minimum: number;
}

function placeLeg(c: Click, leg: Leg, extra: Dict = {}): Promise<PlaceBetResult> {
  return c.core
    .placeBet(
      {
        marketId: c.marketId,
        selectionId: c.selectionId,
        orderType: c.instr.orderType,
        runnerData: c.runner,
        tokenId: str(leg.tokenId),
        side: "SELL",
        price: num(leg.price),
        size: num(leg.size),
        displayIntent: (leg.displayIntent ?? null) as never,
        ...extra,
      },
      c.market,
    )
    .then(markFullyFilled);
}

const info = (c: Click, text: string) => toastInfo(c.core.toast, text);

export async function tryClosingRoutes(core: BetCore, instr: OrderInstructions, market: MarketDefinitions): Promise<RouteOutcome> {
  const inputs = clickInputsOf(core, instr, market);
  if (!inputs.displaySide || !inputs.runner || !inputs.args) return { handled: false };
  const { runner, marketId, selectionId, minimum, args, displaySide } = inputs;
  const c: Click = { core, instr, market, runner, marketId, selectionId, args, minimum };
  const cashout = instr._cashout === true;
  const smart = instr.disableSmartRoute !== true;

  if (smart) {
    const plan = planOrderFromClick(args);
    if (plan) return { handled: true, result: await smartRoute(c, plan, cashout) };
  }
  if (cashout) return { handled: true, result: await cashoutRoute(c) };
  let onTopOfLiveClose = false;
  if (smart) {
    const repriced = await repriceRoute(c);
    if (repriced.handled) return repriced;
    onTopOfLiveClose = repriced.onTopOfLiveClose === true;
  }
  if (smart && !onTopOfLiveClose) {
    const check = sellableShares(runner, args.marketRunners ?? [], displaySide, minimum);
    if (check?.reason === "exchange") requestPositionRefresh(check.sellTokenId, "contradiction");
    if (check && num(check.heldShares) > 0.001) markOpenOverHeld(marketId, str(check.sellTokenId));
  }
  return { handled: false };
}

// 1. A click opposite to a held position sells the held token.
async function smartRoute(c: Click, plan: NonNullable<ReturnType<typeof planOrderFromClick>>, cashout: boolean): Promise<PlaceBetResult> {
  const key = closeKeyOf(c.marketId, str(plan.sellLeg.tokenId) || c.selectionId);
  if (inProgress.has(key)) {
    info(c, "Cash-out already in progress");
    return undefined;
  }
  if (completedCloseWithin(key, cashout ? CASHOUT_REPEAT_MS : CLOSE_REPEAT_MS)) {
    info(c, cashout ? "Cash-out already placed — give it a moment" : "Close still settling — wait a moment");
    return undefined;
  }
  inProgress.add(key);
  lastClose.set(key, Date.now());
  try {
    let result: PlaceBetResult;
    const cancelFirst = asDict(asDict(c.core.settings()).global).cancelUnmatchedOnTrade === true;
    if (plan.capped?.reason === "reserved" && cancelFirst && !cashout && c.instr.disableSmartRoute !== true) {
      result = (await hedgeThroughClose(c, plan)) ?? undefined;
      if (result === undefined) result = await placeLeg(c, plan.sellLeg);
    } else result = await placeLeg(c, plan.sellLeg);
    if (!fullyFilled(result)) {
      lastClose.delete(key);
      if (cashout && !failed(result) && !asDict(result)._settledOnly) info(c, "Partly closed — cash out again shortly");
    }
    return result;
  } catch (e) {
    lastClose.delete(key);
    throw e;
  } finally {
    inProgress.delete(key);
  }
}

// 2. Cash-out with every share committed: cancel what blocks the shares, then sell them.
async function cashoutRoute(c: Click): Promise<PlaceBetResult> {
  const blocked = planSellFromClick(c.args);
  if (!blocked) {
    info(c, "Nothing to close right now");
    return undefined;
  }
  const key = closeKeyOf(c.marketId, str(blocked.sellTokenId));
  if (inProgress.has(key)) {
    info(c, "Cash-out already in progress");
    return undefined;
  }
  if (completedCloseWithin(key, CASHOUT_REPEAT_MS)) {
    info(c, "Cash-out already placed — give it a moment");
    return undefined;
  }
  inProgress.add(key);
  let recorded = false;
  try {
    const cancelled = await c.core.cancelBet({ bets: asList(blocked.blockingOrders).map(asDict), marketId: c.marketId });
    const plan = planOrderFromClick(c.args);
    if (!plan) {
      if (!cancelled) c.core.toast.info("Cancel didn't go through — cash out again");
      else info(c, "Already closing — try again in a moment");
      return undefined;
    }
    lastClose.set(key, Date.now());
    recorded = true;
    const result = await placeLeg(c, plan.sellLeg);
    if (!fullyFilled(result)) {
      lastClose.delete(key);
      recorded = false;
    }
    if (!result) c.core.toast.error("Close rejected — cash out again");
    return result;
  } catch (e) {
    if (recorded) lastClose.delete(key);
    c.core.toast.error("Close failed — check position, cash out again");
    throw e;
  } finally {
    inProgress.delete(key);
  }
}

// 3. Everything committed to resting closes: move the last close to the clicked price.
async function repriceRoute(c: Click): Promise<RouteOutcome & { onTopOfLiveClose?: boolean }> {
  const stake = num(c.args.rawStake) > 0 ? num(c.args.rawStake) : num(c.args.displayStakeValue);
  const blocked = planSellFromClick({ ...c.args, rawStake: stake, displayStakeValue: stake });
  if (!blocked) return { handled: false };
  const token = str(blocked.sellTokenId);
  const key = closeKeyOf(c.marketId, token);
  if (inProgress.has(key) || completedCloseWithin(key, CLOSE_REPEAT_MS)) return { handled: true, result: undefined };
  const orders = sortFillsByTime(asList(blocked.blockingOrders).map(asDict));
  const last = orders[orders.length - 1];
  const remaining = Math.max(0, num(last?.sizeRemaining ?? last?.remaining ?? last?.size));
  const free = Math.max(0, num(blocked.freeShares));

  if (free <= SHARE_DUST || !last || remaining + free + 1e-8 < c.minimum) {
    let verdict: "live" | "not-live" | "unknown" = "unknown";
    if (last) {
      try {
        verdict = orderStatusVerdict(await c.core.requests.getOrder({ orderId: orderIdOf(last) }));
      } catch {
        verdict = "unknown";
      }
    }
    if (verdict !== "not-live") return { handled: false, onTopOfLiveClose: true };
    const id = orderIdOf(last!);
    markPendingCancel(id);
    forgetRestingSell(id);
    const plan = planOrderFromClick(c.args);
    if (!plan) {
      requestPositionRefresh(token, "contradiction");
      return { handled: true, result: undefined };
    }
    if (inProgress.has(key)) return { handled: true, result: undefined };
    inProgress.add(key);
    try {
      const result = await placeLeg(c, plan.sellLeg);
      if (fullyFilled(result)) lastClose.set(key, Date.now());
      return { handled: true, result };
    } finally {
      inProgress.delete(key);
    }
  }

  inProgress.add(key);
  try {
    const lastId = orderIdOf(last);
    const cancelled = await c.core.cancelBet({ bets: [last], marketId: c.marketId });
    const plan = planOrderFromClick({ ...c.args, displayStakeValue: Number.MAX_SAFE_INTEGER, rawStake: Number.MAX_SAFE_INTEGER });
    if (!plan) {
      if (!cancelled) return { handled: true, result: undefined };
      if (isOwnCancelled(lastId)) {
        requestPositionRefresh(token, "contradiction");
        if (cancelled.some((r) => r.orderId === lastId && r.success)) c.core.toast.error("Position unprotected — place your close again");
      }
      return { handled: true, result: undefined };
    }
    const result = await placeLeg(c, plan.sellLeg);
    if (fullyFilled(result)) lastClose.set(key, Date.now());
    if (failed(result)) {
      c.core.toast.error("Position unprotected — place your close again");
      return { handled: true, result: undefined };
    }
    return { handled: true, result };
  } finally {
    inProgress.delete(key);
  }
}

// Hedging through resting closes: cancel the newest closes that cover what the free shares could
// not sell, sell the freed shares at the clicked price, and put back what the hedge did not need.
async function hedgeThroughClose(c: Click, first: NonNullable<ReturnType<typeof planOrderFromClick>>): Promise<PlaceBetResult | null> {
  const capped = asDict(first.capped);
  const token = str(first.sellLeg.tokenId);
  const remainder = num(capped.remainderShares);
  const sells = sortFillsByTime(restingSellsOfToken({ runnerData: c.runner, marketRunners: c.args.marketRunners ?? [], sellTokenId: token }));
  const chosen = latestFillsCovering(sells, remainder);
  if (chosen.length === 0) return null;
  const excess = chosen.reduce((sum, o) => sum + num(o.remaining), 0) - remainder;
  const folded = excess > 1e-9 && excess < c.minimum ? floor4(excess) : 0;
  const answer = await c.core.cancelBet({ bets: chosen, marketId: c.marketId });
  if (!answer) return null;
  const ok = new Set(answer.filter((r) => r.success).map((r) => r.orderId));
  const cancelled = chosen.filter((o) => ok.has(str(o.orderId)));
  const ghosts = chosen.filter((o) => !ok.has(str(o.orderId)) && isOwnCancelled(o.orderId));
  if (ghosts.length > 0) {
    requestPositionRefresh(token, "contradiction");
    const lost = await putBackAll(c, cancelled.map((o) => ({ close: o, shares: num(o.remaining) })));
    if (lost > 0) c.core.toast.error(`Close of ${formatShares(lost)} not put back — place it again`);
    return null;
  }
  if (cancelled.length === 0) return null;
  const requested = num(capped.requestedShares);
  const factor = folded > 0 && requested > 0 ? (requested + folded) / requested : 1;
  const scaled: ClickArgs = {
    ...c.args,
    displayStakeValue: num(c.args.displayStakeValue) * factor,
    ...(num(c.args.rawStake) > 0 ? { rawStake: num(c.args.rawStake) * factor } : {}),
  };
  const plan = planOrderFromClick(scaled);
  if (!plan) {
    const lost = await putBackAll(c, cancelled.map((o) => ({ close: o, shares: num(o.remaining) })));
    if (lost > 0) c.core.toast.error(`Close of ${formatShares(lost)} not put back — place it again`);
    return null;
  }
  const result = await placeLeg(c, plan.sellLeg, { holdFullSellSize: true });
  if (failed(result)) {
    const lost = await putBackAll(c, cancelled.map((o) => ({ close: o, shares: num(o.remaining) })));
    if (lost > 0) c.core.toast.error("Hedge failed, close removed — place it again");
    return { ...(asDict(result) as Dict), error: asDict(result).error ?? "not placed", plan } as PlaceBetResult;
  }
  const posted = Math.min(num(plan.sellLeg.size), isNum(asDict(result)._postedSize) ? num(asDict(result)._postedSize) : num(plan.sellLeg.size));
  let surplus = Math.max(0, posted - num(first.sellLeg.size));
  const backs: Array<{ close: Dict; shares: number }> = [];
  for (const close of [...cancelled].reverse()) {
    const take = Math.min(surplus, num(close.remaining));
    surplus -= take;
    const keep = floor4(num(close.remaining) - take);
    if (keep > 0 && keep >= c.minimum) backs.push({ close, shares: keep });
  }
  const lost = await putBackAll(c, backs);
  if (lost > 0) c.core.toast.error(`Hedged — place your ${formatShares(lost)}-share close again`);
  return { ...(asDict(result) as Dict), plan } as unknown as PlaceBetResult;
}

// Puts closes back; answers the shares that could not be.
async function putBackAll(c: Click, items: Array<{ close: Dict; shares: number }>): Promise<number> {
  let lost = 0;
  for (const { close, shares } of items) if (!(await putBack(c, close, shares))) lost += floor4(shares);
  return lost;
}

async function putBack(c: Click, close: Dict, sharesArg: number): Promise<boolean> {
  const shares = floor4(sharesArg);
  const raw = num(close.rawPrice ?? close.price);
  if (!(shares > 0) || !(raw > 0)) return true;
  const token = str(close.tokenId);
  const onNoRoute = str(asDict(c.runner.layRoute).tokenId) === token && asDict(c.runner.layRoute).routeType === "no_token";
  const displaySide = normalizeDisplaySide(c.instr.side) === "lay" ? "back" : "lay";
  const displayPrice = roundTo(onNoRoute ? 1 - raw : raw, 6);
  try {
    const result = await c.core.placeBet(
      {
        marketId: c.marketId,
        selectionId: c.selectionId,
        runnerData: c.runner,
        tokenId: token,
        side: "SELL",
        price: raw,
        size: shares,
        orderType: "GTC",
        holdFullSellSize: true,
        displayIntent: {
          displayMarketId: c.marketId,
          displayRunnerId: c.selectionId,
          displaySide,
          displayPrice,
          displayStakeValue: roundTo(shares * raw, 6),
          _isCloseOrder: true,
        } as never,
      },
      c.market,
    );
    return !failed(result);
  } catch {
    return false;
  }
}
