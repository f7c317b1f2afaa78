// Hedge clicks and typed amounts: trades of a binary runner that take its whole position into
// account. A hedge click flattens the runner at the clicked price with the close planner's order,
// after checking with the venue that earlier hedges on the runner have not filled unseen. A typed
// amount (the user's "plant several hedges" mode) is placed either as a close of the held token or
// as a hedge on the other one, and remembered so later hedge clicks can confirm it. Both pass a
// per-runner queue, so two hedges of one runner are never prepared at the same time.
import { isOwnCancelled, markPendingCancel } from "../account/order-marks";
import { toastInfo } from "../shell/toasts";
import { forgetRestingSell, planBuyFromDisplay, planOrderFromClick } from "../positions/close-planning";
import { readTokenPositionState, requestPositionRefresh } from "../positions/token-evidence";
import { asDict, asList, num, str, type Dict } from "../positions/types";
import type { BetCore } from "./bet-service";
import { SUSPENDED_NOT_PLACED_TEXT, type MarketDefinitions, type OrderInstructions, type PlaceBetResult, type PlaceHedgeArgs } from "./bet-service-api";
import {
  CLOSE_REFUSALS,
  closeAdjustedStake,
  isCloseRefusal,
  newestFirst,
  planBinaryClose,
  reconcileCloseAnswers,
  runnerHeldShares,
  tokenPairKey,
  type CloseRefusal,
  type RecentCloseOrder,
} from "./close-planner";
import { CLOSE_REPEAT_MS, clickInputsOf, closeKeyOf, completedCloseWithin, isCloseInProgress } from "./closing-routes";

export const QUEUE_WAIT_MS = 3_000;
export const QUEUE_HOLD_MS = 30_000;
export const RECENT_BUY_LIFE_MS = 30 * 60_000;
export const RECENT_SELL_LIFE_MS = 15_000;
export const FIRST_SEEN_LIFE_MS = 60_000;
export const JUST_FILLED_MS = 5_000;
const CONFIRM_AT_MOST = 8;

export const HEDGE_QUEUED_TEXT = "Hedge not placed — the last one is still being sent. Click again.";
export const HEDGE_JUST_FILLED_TEXT = "Your hedge just filled — check your position before clicking again";

// ---- recent close orders and first-seen fills (shared by every bet service of the window) ----

const recent = new Map<string, RecentCloseOrder>();
const firstSeen = new Map<string, number>();

function pruneRecent(now: number): void {
  for (const [id, o] of recent) if (now - o.placedAt >= (str(o.side).toUpperCase() === "BUY" ? RECENT_BUY_LIFE_MS : RECENT_SELL_LIFE_MS)) recent.delete(id);
}

export function rememberRecentClose(order: RecentCloseOrder): void {
  recent.set(order.orderId, { ...order });
}

export function recentCloseOrders(pairKey: string, now = Date.now()): RecentCloseOrder[] {
  pruneRecent(now);
  return [...recent.values()].filter((o) => o.pairKey === pairKey && !isOwnCancelled(o.orderId, now)).map((o) => ({ ...o }));
}

function firstSeenAt(orderId: string, now: number): number {
  for (const [id, at] of firstSeen) if (now - at >= FIRST_SEEN_LIFE_MS) firstSeen.delete(id);
  const at = firstSeen.get(orderId);
  if (at !== undefined) return at;
  firstSeen.set(orderId, now);
  return now;
}

// ---- the per-runner queue --------------------------------------------------------------------

interface QueueLane {
  tail: Promise<void>;
  holders: number;
}
const lanes = new Map<string, QueueLane>();

export function resetHedgeStateForTest(): void {
  recent.clear();
  firstSeen.clear();
  lanes.clear();
}

// Waits for the previous holders of the key to leave, at most 3 s; every place is released by
// `leave` or, at the latest, 30 s after entering.
export async function enterPairQueue(key: string): Promise<{ onTime: boolean; leave: () => void }> {
  const lane = lanes.get(key) ?? { tail: Promise.resolve(), holders: 0 };
  const before = lane.holders > 0 ? lane.tail : null;
  let release!: () => void;
  const mine = new Promise<void>((r) => (release = r));
  lane.tail = (before ?? Promise.resolve()).then(() => mine);
  lane.holders++;
  lanes.set(key, lane);
  let left = false;
  const leave = () => {
    if (left) return;
    left = true;
    clearTimeout(backstop);
    release();
    lane.holders--;
    if (lane.holders <= 0 && lanes.get(key) === lane) lanes.delete(key);
  };
  const backstop = setTimeout(leave, QUEUE_HOLD_MS);
  if (!before) return { onTime: true, leave };
  let timer: ReturnType<typeof setTimeout> | undefined;
  const onTime = await Promise.race([before.then(() => true), new Promise<boolean>((r) => (timer = setTimeout(() => r(false), QUEUE_WAIT_MS)))]);
  clearTimeout(timer);
  return { onTime, leave };
}

// ---- refusals ----------------------------------------------------------------------------------

function showRefusal(core: BetCore, refusal: CloseRefusal, runner: Dict): void {
  const quiet = (text: string) => toastInfo(core.toast, text);
  switch (refusal.refused) {
    case CLOSE_REFUSALS.PAIR_ONLY:
      return quiet("Fully hedged — nothing to cash out");
    case CLOSE_REFUSALS.DUST:
      return quiet(`Under ${refusal.minimum} shares — settles at resolution`);
    case CLOSE_REFUSALS.BUY_UNDER_MINIMUM:
      return quiet(`Under ${refusal.minimum} shares on the other side here — not placed`);
    case CLOSE_REFUSALS.BAD_PRICE:
      return void core.toast.info("No price at that row — pick a live price");
    case CLOSE_REFUSALS.NOT_TRADABLE:
      return void core.toast.info("This runner can't be cashed out");
    case CLOSE_REFUSALS.NO_POSITION: {
      const tokens = [str(asDict(runner.backRoute).tokenId), str(asDict(runner.layRoute).tokenId)];
      const settled = tokens.every((t) => {
        const s = readTokenPositionState(t);
        return s.state === "none" || (s.state === "confirmed" && s.freshFlat === true);
      });
      if (!settled) core.toast.info("Shares not confirmed yet — try again");
      return;
    }
  }
}

const failed = (r: PlaceBetResult): boolean => !r || (asDict(r).error !== undefined && asDict(r).error !== null && asDict(r).error !== false);

// ---- hedge click -------------------------------------------------------------------------------

export async function placeHedge(core: BetCore, { displayPrice, readState }: PlaceHedgeArgs): Promise<PlaceBetResult> {
  const first = readState();
  const firstRunner = first.runnerData ? asDict(first.runnerData) : null;
  const pairKey = tokenPairKey(firstRunner);
  if (!pairKey) {
    if (firstRunner) core.toast.info("This runner can't be cashed out");
    return undefined;
  }
  const place = await enterPairQueue(pairKey);
  if (!place.onTime) {
    place.leave();
    core.toast.error(HEDGE_QUEUED_TEXT);
    return undefined;
  }
  try {
    const state = readState();
    const runner = state.runnerData ? asDict(state.runnerData) : null;
    if (!runner || !state.marketData) return undefined;
    const market = { ...asDict(state.marketData), ...asDict(state.marketDefinitions) } as MarketDefinitions;
    if (str(market.status) === "CLOSED" || str(runner.status) === "REMOVED") return undefined;
    if (str(market.status) === "SUSPENDED" && asDict(asDict(core.settings()).marketGlobal).placeBetOnMarketSuspended !== true) {
      toastInfo(core.toast, SUSPENDED_NOT_PLACED_TEXT);
      return undefined;
    }
    const marketId = str(market.marketId || market.id);
    const planArgs = {
      marketId,
      selectionId: runner.selectionId ?? runner.id,
      runnerData: runner,
      marketRunners: asList(market.runners).map(asDict),
      displayPrice,
      minOrderSize: core.minimumOf(market),
    };
    let plan = planBinaryClose({ ...planArgs, recentOrders: recentCloseOrders(pairKey) });
    if (isCloseRefusal(plan)) return void showRefusal(core, plan, runner);

    const listed = plan.toConfirm.filter((o) => o.orderId);
    if (listed.length > 0) {
      const orders = newestFirst(listed).slice(0, CONFIRM_AT_MOST);
      const answers = await Promise.all(orders.map((o) => core.requests.getOrder({ orderId: o.orderId }).catch(() => undefined)));
      const held = runnerHeldShares(runner);
      const judged = reconcileCloseAnswers({ orders, answers, currentNet: held.net, currentSigned: held.signed, firstTokenId: pairKey.split("|")[0]! });
      if (judged.unknown && plan.kind === "buy") {
        core.toast.error("Couldn't confirm your hedge — click again");
        return undefined;
      }
      const filledIds = new Set(judged.unseenFills.map((f) => f.orderId));
      const settle = (id: string) => {
        markPendingCancel(id);
        forgetRestingSell(id);
        recent.delete(id);
      };
      for (const o of [...judged.cancelled, ...judged.gone]) if (!(o.side === "BUY" && filledIds.has(o.orderId))) settle(o.orderId);
      if (judged.unseenFills.length > 0) {
        core.openBets().requestInventoryRepair({ marketId, tokenId: plan.sellTokenId, reason: "hedge-read" });
        requestPositionRefresh(plan.sellTokenId, "contradiction");
        requestPositionRefresh(plan.buyTokenId, "contradiction");
        const now = Date.now();
        const buyPlan = plan.kind === "buy";
        const justFilled = judged.unseenFills.some((f) => {
          const seenAt = firstSeenAt(f.orderId, now);
          return (buyPlan || f.side === "BUY") && now - seenAt < JUST_FILLED_MS;
        });
        if (justFilled) {
          core.toast.error(HEDGE_JUST_FILLED_TEXT);
          return undefined;
        }
        for (const f of judged.unseenFills) {
          recent.delete(f.orderId);
          if (f.gone) markPendingCancel(f.orderId);
        }
      }
      if (judged.cancelled.length + judged.gone.length > 0) {
        plan = planBinaryClose({ ...planArgs, recentOrders: recentCloseOrders(pairKey) });
        if (isCloseRefusal(plan)) return void showRefusal(core, plan, runner);
      }
    }

    const instructions = plan.instructions;
    const result = await core.placeBet(instructions as OrderInstructions, market);
    if (!failed(result)) {
      const orderId = str(asDict(result).orderId);
      if (orderId)
        rememberRecentClose({
          orderId,
          pairKey,
          side: str(instructions.side),
          tokenId: str(instructions.tokenId),
          rawPrice: num(instructions.price),
          remaining: num(instructions.size),
          netAtPlacement: plan.net,
          signedAtPlacement: plan.signed,
          placedAt: Date.now(),
        });
    }
    return result;
  } catch (e) {
    console.error("[betService] hedge failed:", e instanceof Error ? e.message : String(e));
    core.toast.error("Couldn't place your hedge — try again");
    return undefined;
  } finally {
    place.leave();
  }
}

// ---- typed amounts -------------------------------------------------------------------------------

export async function placeTyped(core: BetCore, instr: OrderInstructions, market: MarketDefinitions): Promise<PlaceBetResult> {
  const plain: OrderInstructions = { ...instr, asTyped: false };
  const { runner, displaySide, marketId, selectionId, stake, args } = clickInputsOf(core, instr, market);
  const pairKey = runner ? tokenPairKey(runner) : undefined;
  const held = runner ? runnerHeldShares(runner) : null;
  const closingSide = held ? (held.holdsYes ? "lay" : "back") : null;

  const remember = (result: PlaceBetResult, order: { side: string; tokenId: string; price: number; size: number } | null) => {
    if (failed(result) || !order || !pairKey || !held || !(held.net > 0) || displaySide !== closingSide) return;
    const orderId = str(asDict(result).orderId);
    if (!orderId) return;
    rememberRecentClose({ orderId, pairKey, side: order.side, tokenId: order.tokenId, rawPrice: order.price, remaining: order.size, netAtPlacement: held.net, placedAt: Date.now() });
  };

  const hedgeAlternative = async () => {
    const adjusted = runner ? closeAdjustedStake({ runnerData: runner, displaySide, displayPrice: instr.displayPrice ?? instr.price, displayStakeValue: stake, rawStakeValue: instr.rawStakeValue }) : stake;
    const result = await core.placeBet({ ...plain, displayStakeValue: adjusted, disableSmartRoute: true }, market);
    const buy = runner
      ? planBuyFromDisplay({ marketId, selectionId, runnerData: runner, displaySide, displayPrice: instr.displayPrice ?? instr.price, displayStakeValue: adjusted, displayTypedValue: instr.displayTypedValue })
      : null;
    remember(result, buy ? { side: "BUY", tokenId: str(buy.tokenId), price: num(buy.price), size: num(buy.size) } : null);
    return result;
  };

  if (!pairKey || !args || !planOrderFromClick(args)) return hedgeAlternative();
  const place = await enterPairQueue(pairKey);
  try {
    if (place.onTime) {
      const plan = planOrderFromClick(args);
      const key = plan ? closeKeyOf(marketId, str(plan.sellLeg.tokenId) || selectionId) : "";
      if (plan && !plan.capped && !isCloseInProgress(key) && !completedCloseWithin(key, CLOSE_REPEAT_MS)) {
        const result = await core.placeBet(plain, market);
        remember(result, { side: "SELL", tokenId: str(plan.sellLeg.tokenId), price: num(plan.sellLeg.price), size: num(plan.sellLeg.size) });
        return result;
      }
    }
    place.leave();
    return await hedgeAlternative();
  } finally {
    place.leave();
  }
}
