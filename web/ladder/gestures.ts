// The ladder's gestures beyond a single click: cashing out from the P&L column, moving a resting
// order by dragging its pill, placing on several cells in one drag, and the what-if P&L of the
// hovered price. Pure: the bet service, toasts and stores come in as arguments.
import { buildDisplayIntent, isPriceInsideSpread, planBuyFromDisplay, planCashoutPreview, planCloseOrderReprice, planHedge, routeForDisplaySide, runnerRoutePrice } from "../positions/close-planning";
import { estimateTakerFee } from "../positions/fees";
import { stakePlanAmounts, rawStakeFor } from "./runner-card-model";

type Dict = Record<string, unknown>;
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const dict = (v: unknown): Dict => (v && typeof v === "object" ? (v as Dict) : {});

export const DRAG_START_PX = 4;
export const DEFAULT_MIN_SHARES = 5;

// The smallest order of a market: the definitions' minimum over the market's, else 5 shares.
export function minimumShares(definitions: Dict | null | undefined, market: Dict | null | undefined): number {
  const own = num(Number(definitions?.minOrderSize));
  if (own !== undefined && own > 0) return own;
  const venue = num(Number(market?.minOrderSize));
  return venue !== undefined && venue > 0 ? venue : DEFAULT_MIN_SHARES;
}

// ---- moving an order ----------------------------------------------------------------------------

export type DropDecision =
  | { action: "move"; side: "back" | "lay"; fromPrice: number; toPrice: number; orders: unknown[] }
  | { action: "switch"; fromSide: "back" | "lay"; toSide: "back" | "lay"; fromPrice: number; toPrice: number; orders: unknown[] }
  | { action: "invalid" };

export function repriceDropDecision({ pick, targetPrice, columnKey }: { pick: { price: number; side: "back" | "lay"; orders: unknown[] } | null | undefined; targetPrice: number | undefined; columnKey: string | undefined }): DropDecision {
  if (!pick || !pick.side || targetPrice === undefined || targetPrice === pick.price) return { action: "invalid" };
  const zone = columnKey === "lay" || columnKey === "back" ? columnKey : columnKey === "pnl" || columnKey === undefined ? null : "price";
  if (zone === "price" || zone === pick.side) return { action: "move", side: pick.side, fromPrice: pick.price, toPrice: targetPrice, orders: pick.orders };
  if (zone) return { action: "switch", fromSide: pick.side, toSide: zone, fromPrice: pick.price, toPrice: targetPrice, orders: pick.orders };
  return { action: "invalid" };
}

export type RepricePlan =
  | { ok: true; shares: number; notional: number; fromNotional?: number; displaySide: "back" | "lay"; fromPrice?: number; toPrice: number; isClose: boolean; sellTokenId?: string; routeType?: string }
  | { ok: false; reason: "nothing-remaining" | "below-min-size" | "no-route" | "bad-price" };

export function planOrderReprice({ runnerData, order, displaySide, toPrice, minShares }: { runnerData: Dict; order: Dict; displaySide: "back" | "lay"; toPrice: number; minShares: number }): RepricePlan {
  const remaining = num(order.sizeRemaining) !== undefined && (order.sizeRemaining as number) >= 0 ? (order.sizeRemaining as number) : Math.max(0, (Number(order.size) || 0) - (Number(order.sizeMatched) || 0));
  if (!(remaining > 0)) return { ok: false, reason: "nothing-remaining" };
  if (remaining + 1e-9 < minShares) return { ok: false, reason: "below-min-size" };
  const route = routeForDisplaySide(runnerData, displaySide);
  if (!route) return { ok: false, reason: "no-route" };
  if (!(toPrice > 0 && toPrice < 1)) return { ok: false, reason: "bad-price" };
  const routePrice = runnerRoutePrice(toPrice, route.routeType);
  const notional = routePrice ? remaining * routePrice : 0;
  if (!routePrice || !(notional > 0)) return { ok: false, reason: "bad-price" };
  const fromPrice = num(Number(order.price));
  const fromRoute = fromPrice !== undefined ? runnerRoutePrice(fromPrice, route.routeType) : null;
  const isClose = !!dict(order._displayIntent)._isCloseOrder && String(order.rawSide ?? order.side ?? "").toUpperCase() === "SELL";
  const base = { ok: true as const, shares: remaining, notional, displaySide, toPrice, isClose, ...(fromPrice !== undefined ? { fromPrice } : {}), ...(fromRoute ? { fromNotional: remaining * fromRoute } : {}) };
  if (!isClose) return base;
  const back = dict(runnerData.backRoute);
  const lay = dict(runnerData.layRoute);
  const own = String(order.tokenId ?? order.asset_id ?? "");
  const held = own && own === String(back.tokenId) ? back : own && own === String(lay.tokenId) ? lay : route;
  if (!held.tokenId) return { ok: false, reason: "no-route" };
  return { ...base, sellTokenId: String(held.tokenId), routeType: String(held.routeType ?? "") };
}

export const LOST_ANSWER_CODE = "ANSWER_LOST";
const isLost = (a: unknown): boolean => {
  const d = dict(a);
  return d.unconfirmed === true || d.code === LOST_ANSWER_CODE || dict(d.error).code === LOST_ANSWER_CODE;
};
const failed = (a: unknown): boolean => {
  if (a === undefined || a === null) return true;
  if (Array.isArray(a)) return a.length === 0 || a.some((x) => dict(x).success === false);
  const d = dict(a);
  return d.error !== undefined && d.error !== null && d.error !== false;
};

export type MoveOutcome =
  | { ok: true }
  | { ok: false; reason: "no-plan" | "no-deps" | "cancel-failed" | "place-failed" | "place-unconfirmed" | RepricePlan extends { reason: infer R } ? R : never; restored?: boolean; restoreUnconfirmed?: boolean; error?: unknown; outcome?: unknown };

export async function moveOrder({
  plan,
  order,
  marketId,
  cancelBet,
  placeAt,
  onEvent,
}: {
  plan: RepricePlan | null | undefined;
  order: Dict;
  marketId: unknown;
  cancelBet?: (args: { bets: unknown[]; marketId: unknown }) => unknown;
  placeAt?: (args: { displayPrice: number; displayStakeValue: number; restore?: boolean }) => unknown;
  onEvent?: (name: "cancel" | "place" | "restore" | "unconfirmed") => void;
}): Promise<{ ok: boolean; reason?: string; restored?: boolean; restoreUnconfirmed?: boolean; error?: unknown; outcome?: unknown }> {
  if (!plan || !plan.ok) return { ok: false, reason: plan && !plan.ok ? plan.reason : "no-plan" };
  if (!cancelBet || !placeAt) return { ok: false, reason: "no-deps" };
  const say = (name: "cancel" | "place" | "restore" | "unconfirmed") => {
    try {
      onEvent?.(name);
    } catch {
      // Progress reports never stop a move.
    }
  };
  say("cancel");
  try {
    if (failed(await cancelBet({ bets: [order], marketId }))) return { ok: false, reason: "cancel-failed" };
  } catch (error) {
    return { ok: false, reason: "cancel-failed", error };
  }
  say("place");
  let outcome: unknown;
  let error: unknown;
  try {
    outcome = await placeAt({ displayPrice: plan.toPrice, displayStakeValue: plan.notional });
  } catch (e) {
    error = e;
    if (isLost(e)) {
      say("unconfirmed");
      return { ok: false, reason: "place-unconfirmed", error };
    }
  }
  if (error === undefined) {
    if (isLost(outcome)) {
      say("unconfirmed");
      return { ok: false, reason: "place-unconfirmed", outcome };
    }
    if (!failed(outcome)) return { ok: true };
  }
  // The new price failed after the old order was cancelled: put it back where it was.
  const oldNotional = plan.fromNotional;
  if (!(oldNotional && oldNotional > 0) || plan.fromPrice === undefined) return { ok: false, reason: "place-failed", restored: false, error, outcome };
  say("restore");
  try {
    const back = await placeAt({ displayPrice: plan.fromPrice, displayStakeValue: oldNotional, restore: true });
    if (isLost(back)) return { ok: false, reason: "place-failed", restored: false, restoreUnconfirmed: true, error, outcome };
    return { ok: false, reason: "place-failed", restored: !failed(back), error, outcome };
  } catch (e) {
    return { ok: false, reason: "place-failed", restored: false, restoreUnconfirmed: isLost(e), error: e, outcome };
  }
}

export interface ToastText {
  key: string;
  text: string;
  values?: Dict;
}

export function repriceRefusalText(reason: string, min: number): ToastText {
  if (reason === "below-min-size") return { key: "ladder.repriceBelowMin", text: `Too small to move — minimum is ${min} shares`, values: { min } };
  if (reason === "nothing-remaining") return { key: "ladder.repriceNothingLeft", text: "Already filled — nothing to move" };
  return { key: "ladder.repriceUnavailable", text: "Could not move that order here." };
}

export function moveOutcomeText(result: { ok: boolean; reason?: string; restored?: boolean; restoreUnconfirmed?: boolean }): ToastText | null {
  if (result.ok) return null;
  if (result.reason === "cancel-failed") return { key: "ladder.repriceCancelFailed", text: "Couldn't cancel — order not moved" };
  if (result.reason === "place-unconfirmed" || result.restoreUnconfirmed) return { key: "ladder.repriceUnconfirmed", text: "Move not confirmed — check your open orders" };
  if (result.restored) return { key: "ladder.repriceRestored", text: "Not moved — re-placed at its old price" };
  return { key: "ladder.repriceLost", text: "Order cancelled, not re-placed — check orders" };
}

// The request that re-places a moved order at a display price.
export function repriceRequest({ plan, order, marketId, selectionId, runnerData, displayPrice, displayStakeValue }: { plan: Extract<RepricePlan, { ok: true }>; order: Dict; marketId: unknown; selectionId: unknown; runnerData: Dict; displayPrice: number; displayStakeValue: number }): Dict {
  if (plan.isClose) {
    const price = runnerRoutePrice(displayPrice, plan.routeType);
    const side = plan.routeType === "no_token" ? "lay" : "back";
    const intent = buildDisplayIntent(marketId, selectionId, runnerData, side, displayPrice);
    if (!price || !plan.sellTokenId || !intent) return { error: "reprice-close-unroutable" };
    return { marketId, selectionId, runnerData, tokenId: plan.sellTokenId, side: "SELL", price, size: plan.shares, displayIntent: { ...intent, _isCloseOrder: true } };
  }
  const typed = num(Number(order.displayTypedValue ?? dict(order._displayIntent).displayTypedValue));
  const size = Number(order.size) || 0;
  const req: Dict = {
    side: plan.displaySide,
    size: displayStakeValue,
    price: displayPrice,
    selectionId,
    marketId,
    runnerData,
    displayStakeValue,
    disableSmartRoute: true,
  };
  if (typed !== undefined && size > 0) req.displayTypedValue = Math.round(((typed * plan.shares) / size) * 1e6) / 1e6;
  return req;
}

// ---- running jobs with few workers --------------------------------------------------------------

export type JobResult<T> = { status: "done"; value: T } | { status: "failed"; error: unknown } | { status: "aborted" };

export async function runWithConcurrency<I, T>(items: readonly I[], workers: number, job: (item: I, index: number) => Promise<T> | T, { shouldStart }: { shouldStart?: (item: I, index: number) => boolean } = {}): Promise<JobResult<T>[]> {
  const results: JobResult<T>[] = new Array(items.length);
  let next = 0;
  const count = Math.min(items.length, Math.max(1, Math.floor(workers) || 1));
  const worker = async () => {
    while (next < items.length) {
      const index = next++;
      const item = items[index] as I;
      if (shouldStart && !shouldStart(item, index)) {
        results[index] = { status: "aborted" };
        continue;
      }
      try {
        results[index] = { status: "done", value: await job(item, index) };
      } catch (error) {
        results[index] = { status: "failed", error };
      }
    }
  };
  await Promise.all(Array.from({ length: count }, worker));
  return results;
}

// ---- drag to place on several cells -------------------------------------------------------------

export function dragPlaceTargetRow({ pressRow, pressY, pointerY, rowHeight, totalRows, scrollTop, viewportHeight }: { pressRow: number; pressY: number; pointerY: number; rowHeight: number; totalRows: number; scrollTop: number; viewportHeight: number }): number {
  if (Math.abs(pointerY - pressY) <= rowHeight) return pressRow;
  const under = Math.max(0, Math.min(totalRows - 1, Math.floor(pointerY / rowHeight)));
  // A row counts as visible when at least half of it is inside the viewport.
  const firstHalf = Math.ceil(scrollTop / rowHeight - 0.5);
  const lastHalf = Math.floor((scrollTop + viewportHeight) / rowHeight - 0.5);
  const lo = Math.min(Math.max(0, firstHalf), pressRow);
  const hi = Math.max(Math.min(totalRows - 1, lastHalf), pressRow);
  return Math.max(lo, Math.min(hi, under));
}

export type CellStatus = "place" | "crosses" | "belowMinimum";
export interface DragCell {
  price: number;
  cost?: number;
  shares?: number;
  status: CellStatus;
}

export function dragPlaceCells({ prices, side, typed, stakePlan, runner, marketId, selectionId, minimum }: { prices: readonly number[]; side: "back" | "lay"; typed: number; stakePlan: unknown; runner: Dict; marketId: unknown; selectionId: unknown; minimum: number }): DragCell[] {
  const bestLay = num(Number(dict(runner.best).lay ?? runner.bestLayBid));
  const bestBack = num(Number(dict(runner.best).back ?? runner.bestBackBid));
  return prices.map((price) => {
    const cost = stakePlanAmounts({ side, odd: price, size: typed, betType: stakePlan })?.cost;
    const plan = cost !== undefined ? planBuyFromDisplay({ marketId, selectionId, runnerData: runner, displaySide: side, displayPrice: price, displayStakeValue: cost }) : null;
    const shares = num(plan?.size);
    return { price, cost, shares, status: dragCellStatus({ price, side, cost, shares, bestBack, bestLay, minimum }) };
  });
}

export function dragCellStatus({ price, side, cost, shares, bestBack, bestLay, minimum }: { price: number; side: "back" | "lay"; cost?: number; shares?: number; bestBack?: number; bestLay?: number; minimum: number }): CellStatus {
  const opposite = side === "back" ? bestLay : bestBack;
  if (opposite === undefined || !(opposite > 0)) return "crosses";
  if (side === "back" ? price >= opposite - 1e-9 : price <= opposite + 1e-9) return "crosses";
  if (shares === undefined || cost === undefined || !(cost > 0) || shares + 1e-8 < minimum) return "belowMinimum";
  return "place";
}

export function dollars(value: unknown): string {
  const n = num(value);
  if (n === undefined) return "$0";
  return Number.isInteger(n) ? `$${n}` : `$${n.toFixed(2)}`;
}

export interface RefusalInput {
  busy: boolean;
  gridMoved: boolean;
  runner: Dict;
  marketStatus: unknown;
  typed: unknown;
  side: "back" | "lay";
  oppositeShares: number;
  minimum: number | undefined;
  placeTotal: number;
  balance: number | undefined;
}

export function dragPlaceRefusal(r: RefusalInput): ToastText | null {
  const k = (key: string, text: string, values?: Dict): ToastText => ({ key: `market.dragPlace.refused.${key}`, text, ...(values ? { values } : {}) });
  if (r.busy) return k("busy", "Nothing placed — last drag still placing");
  if (r.gridMoved) return k("gridMoved", "Nothing placed — the ladder moved");
  if (!dict(r.runner.backRoute).tokenId || !dict(r.runner.layRoute).tokenId) return k("unavailable", "Nothing placed — not available on this ladder");
  if (r.marketStatus === "SUSPENDED") return k("suspended", "Nothing placed — the market is suspended");
  if (r.marketStatus !== "OPEN" || r.runner.status === "REMOVED") return k("closed", "Nothing placed — the market is not open");
  if (!(Number(r.typed) > 0)) return k("noStake", "Nothing placed — choose a stake first");
  if (r.oppositeShares >= (r.minimum && r.minimum > 0 ? r.minimum : 0.001)) return k("oppositeHeld", "Nothing placed — close the other side first");
  if (r.balance !== undefined && r.placeTotal > r.balance + 1e-9) {
    const values = { total: dollars(r.placeTotal), balance: dollars(r.balance) };
    return k("balance", `Nothing placed — ${values.total} is over your ${values.balance} balance`, values);
  }
  return null;
}

export type CellOutcome = "placed" | "rejected" | "crosses" | "stopped" | "aborted" | "belowMinimum";

export function dragPlaceSummary(outcomes: readonly CellOutcome[]) {
  const count = (...s: CellOutcome[]) => outcomes.filter((o) => s.includes(o)).length;
  const placed = count("placed");
  const skipped = count("crosses");
  const rejectedMinimum = count("belowMinimum");
  const rejected = count("rejected");
  const stopped = count("stopped", "aborted");
  const level: "info" | "error" = placed === 0 || rejected || rejectedMinimum || stopped ? "error" : "info";
  return { total: outcomes.length, placed, skipped, rejectedMinimum, rejected, stopped, level };
}

export function dragPlaceSummaryText(s: ReturnType<typeof dragPlaceSummary>): string {
  const parts = [
    s.skipped ? `${s.skipped} would fill` : "",
    s.rejectedMinimum ? `${s.rejectedMinimum} too small` : "",
    s.rejected ? `${s.rejected} rejected` : "",
    s.stopped ? `${s.stopped} not sent` : "",
  ].filter(Boolean);
  return `Placed ${s.placed} of ${s.total}${parts.length ? ` — ${parts.join(", ")}` : ""}`;
}

// ---- cash-out -----------------------------------------------------------------------------------

export const CASHOUT_REFUSAL_MESSAGES: Readonly<Record<string, string>> = Object.freeze({
  "no-shares": "Shares not confirmed yet — try again",
  "not-polymarket-runner": "This runner can't be cashed out",
  "bad-price": "No price at that row — pick a live price",
  "no-legs": "Couldn't cash out — try again",
  "par-pair-only": "Fully hedged — nothing to cash out",
});
export const CASHOUT_FAILED = "Couldn't cash out — try again";

// What a cash-out click without a placement tells the user; null stays silent.
export function cashoutRefusalText({ runner, reason, minimum, forceFlattenHedged, positionFlat }: { runner: Dict; reason: string; minimum: number; forceFlattenHedged: boolean; positionFlat: boolean }): string | null {
  const inv = dict(runner.runnerInventory);
  const yes = Number(inv.yesShares) || 0;
  const no = Number(inv.noShares) || 0;
  if (yes <= 0.001 && no <= 0.001 && !inv.positionSide && positionFlat) return null;
  if (yes > 0.001 && no > 0.001) return forceFlattenHedged ? "No price to close this hedge — try again soon" : "Fully hedged — nothing to cash out";
  const larger = Math.max(yes, no);
  if (larger > 0 && larger < minimum) return `Under ${minimum} shares — settles at resolution`;
  return CASHOUT_REFUSAL_MESSAGES[reason] ?? CASHOUT_FAILED;
}

export interface CashOutDeps {
  marketData: Dict;
  runnerData: Dict;
  settings: { global?: Dict; marketGlobal?: Dict };
  marketDefinitions: Dict;
  betService: { placeBet(order: Dict, market: Dict, settings: unknown, extra?: Dict): unknown; cancelBet(args: Dict): unknown };
  soundService?: unknown;
  center: number;
  setIsPlacingBet(on: boolean): void;
  notify(level: "info" | "error", text: string): void;
  positionFlat?: () => boolean;
  isMainWindow?: boolean;
}

export async function cashOutAtPrice(d: CashOutDeps): Promise<void> {
  const status = d.marketData.status;
  if (status === "CLOSED" || d.runnerData.status === "REMOVED") return;
  if (status === "SUSPENDED" && d.settings.marketGlobal?.placeBetOnMarketSuspended !== true) return;
  d.setIsPlacingBet(true);
  const minimum = minimumShares(d.marketDefinitions, d.marketData);
  const unmatched = (dict(d.runnerData.activeOrders).unmatched as Dict[] | undefined) ?? [];
  const cancelFirst = d.settings.global?.cancelUnmatchedOnTrade === true && unmatched.length > 0;
  const marketId = d.marketData.marketId ?? d.marketData.id;
  const selectionId = d.runnerData.selectionId ?? d.runnerData.id;
  let preview: ReturnType<typeof planCashoutPreview>;
  try {
    preview = planCashoutPreview({
      marketId,
      selectionId,
      runner: d.runnerData,
      displayPrice: d.center,
      minOrderSize: minimum,
      forceFlatten: d.settings.global?.forceFlattenHedged !== false,
      proposeAtClick: d.settings.global?.hedgeCashoutProposeOtherLeg !== false,
      netReservation: true,
      ignoreSellOrderIds: cancelFirst ? unmatched.map((o) => String(o.orderId ?? o.betId ?? o.id ?? "")) : [],
      marketRunners: (d.marketData.runners as Dict[] | undefined) ?? [],
      useRestAuthority: true,
    });
  } catch {
    d.setIsPlacingBet(false);
    return d.notify("error", CASHOUT_FAILED);
  }
  if (!preview.placement) {
    d.setIsPlacingBet(false);
    const text = cashoutRefusalText({ runner: d.runnerData, reason: preview.reason, minimum, forceFlattenHedged: d.settings.global?.forceFlattenHedged !== false, positionFlat: d.positionFlat?.() ?? true });
    if (text) d.notify("info", text);
    return;
  }
  if (cancelFirst) {
    try {
      await d.betService.cancelBet({ bets: unmatched, marketId });
    } catch {
      // The close goes ahead: its sell reservations already ignore these orders.
    }
  }
  const market = { ...d.marketData, ...d.marketDefinitions, confirmBetModal: false };
  const sends: Promise<unknown>[] = [];
  for (const leg of preview.placement.legs) {
    let order: Dict | null;
    try {
      order = planCloseOrderReprice(leg, { marketId }, selectionId, d.runnerData, d.center);
    } catch {
      order = null;
    }
    if (!order) {
      d.setIsPlacingBet(false);
      return d.notify("error", CASHOUT_FAILED);
    }
    order.autoCancelReservers = d.settings.global?.cancelUnmatchedOnTrade === true;
    if (cancelFirst) order.holdFullSellSize = true;
    sends.push(Promise.resolve().then(() => d.betService.placeBet(order as Dict, market, d.settings, { soundService: d.soundService })));
  }
  await Promise.allSettled(sends);
  d.setIsPlacingBet(false);
}

// ---- what-if on hover ---------------------------------------------------------------------------

export function whatIfForBuy({ marketPnL, runner, marketId, selectionId, side, price, cost, feeRate }: { marketPnL: Record<string, unknown>; runner: Dict; marketId: unknown; selectionId: unknown; side: "back" | "lay"; price: number; cost: number; feeRate: number }): Record<string, number> | null {
  const plan = planBuyFromDisplay({ marketId, selectionId, runnerData: runner, displaySide: side, displayPrice: price, displayStakeValue: cost });
  const a = num(plan?.size);
  const d = num(plan?.price);
  if (!a || !(a > 0) || d === undefined || !(d > 0 && d < 1)) return null;
  const fee = isPriceInsideSpread(runner, side, price) ? estimateTakerFee({ shares: a, price: d, feeRate }) : 0;
  const out: Record<string, number> = {};
  for (const [id, value] of Object.entries(marketPnL)) {
    const w = num(value) ?? 0;
    const wins = side === "back" ? id === String(selectionId) : id !== String(selectionId);
    out[id] = Math.round(((wins ? w + a * (1 - d) : w - a * d) - fee) * 100) / 100;
  }
  return out;
}

export interface WhatIfClickArgs {
  marketPnL: Record<string, number> | null | undefined;
  runner: Dict;
  marketId: unknown;
  selectionId: unknown;
  side: "back" | "lay";
  price: number;
  typed: number;
  stakePlan: unknown;
  cashoutMode: unknown;
  marketRunners: Dict[];
  hedgeCancelsResting: boolean;
  minContracts: number;
  feeRate: number;
  asTyped: boolean;
  closeAdjustedStake?: (cost: number) => number;
  calculateWhatIf?: (args: Dict) => Record<string, number> | null | undefined;
}

export function whatIfForClick(a: WhatIfClickArgs): Record<string, number> | null {
  const cost = stakePlanAmounts({ side: a.side, odd: a.price, size: a.typed, betType: a.stakePlan })?.cost;
  if (cost === undefined) return null;
  const pnl = a.marketPnL ?? {};
  try {
    const hedge = planHedge(pnl, {
      marketId: a.marketId,
      selectionId: a.selectionId,
      runner: a.runner,
      displaySide: a.side,
      displayPrice: a.price,
      displayStakeValue: cost,
      rawStake: rawStakeFor({ side: a.side, odd: a.price, size: a.typed, betType: a.stakePlan, cashoutMode: a.cashoutMode }),
      marketRunners: a.marketRunners,
      hedgeCancelsResting: a.hedgeCancelsResting,
      minContracts: a.minContracts,
      takerFeeRate: a.feeRate,
      asTyped: a.asTyped,
    });
    if (hedge?.pnl) return hedge.pnl;
  } catch {
    // No hedge preview: fall through to the plain buy.
  }
  const buyCost = a.asTyped && a.closeAdjustedStake ? a.closeAdjustedStake(cost) : cost;
  const buy = a.marketPnL ? whatIfForBuy({ marketPnL: a.marketPnL, runner: a.runner, marketId: a.marketId, selectionId: a.selectionId, side: a.side, price: a.price, cost: buyCost, feeRate: a.feeRate }) : null;
  if (buy) return buy;
  return a.calculateWhatIf?.({ odd: a.price, side: a.side, currentRunnerId: a.selectionId, size: a.typed, betType: a.stakePlan }) ?? null;
}

// The hover bridge's pacing: an unchanged key within 120 ms is skipped; work runs on a frame.
export function createWhatIfHover(deps: { now(): number; frame(fn: () => void): void; isHidden(): boolean }, compute: (hover: { odd: number; side: "back" | "lay" } | null) => void) {
  let lastKey = "";
  let lastAt = -Infinity;
  return (hover: { odd: number; side: "back" | "lay" } | null, keyParts: readonly unknown[]) => {
    const key = JSON.stringify([hover?.odd ?? null, hover?.side ?? null, ...keyParts]);
    const now = deps.now();
    if (key === lastKey && now - lastAt < 120) return;
    lastKey = key;
    lastAt = now;
    if (deps.isHidden()) compute(hover);
    else deps.frame(() => compute(hover));
  };
}
