// The bet service: what the ladder, the bet panel and the market windows call to trade. It turns
// exchange-style clicks into orders on the runner's YES and NO tokens through the order request
// layer and, after every answer, keeps every window's screens consistent at once: it broadcasts
// synthetic order messages, remembers how each order is shown, registers it, plays the placed and
// cancelled sounds and reports failures as one short message.
import { playEventSound } from "../account/action-sounds";
import { errorText } from "../account/error-facts";
import { noteGatewayGeoBlock, noteGatewayOpen } from "../account/gateway-region";
import { offerApprovalMissing } from "../account/merge-listeners";
import { armStanddown, clearCancelMarks, clearStanddown, isStanddownActive, markOrderCancelled, markPendingCancel, markRecentlyPlaced } from "../account/order-marks";
import type { BetRequests } from "../account/order-requests";
import { collectProtocolV2Tokens } from "../account/protocol-v2";
import {
  cancelVerdict,
  classifyOrderError,
  insufficientBalanceText,
  isAmbiguousOrderResult,
  isAnswerLost,
  orderErrorText,
  remainingSizeOf,
  type CancelVerdict,
} from "../account/rejections";
import { DEFAULT_MIN_ORDER_SIZE, LONG_TOAST_OPTIONS } from "../account/trading-constants";
import { clampPrice } from "../ladder/ticks";
import { classifyTradingError, markOrderPrepStart } from "../platform/egress-events";
import {
  floorShares,
  hasBothRoutes,
  normalizeDisplaySide,
  orderIdOf,
  planBuyFromDisplay,
  recordRestingSell,
  runnerRoutePrice,
  sharesForStake,
  snapPrice,
  displayTickOf,
} from "../positions/close-planning";
import { forgetDisplayIntent, rememberDisplayIntent } from "../positions/display-intents";
import { heldShares } from "../positions/inventory";
import { holdOrderIdFor, syntheticCancellation, syntheticPlacement, syntheticUpdate } from "../positions/order-lifecycle";
import { recordRestPosition } from "../positions/token-evidence";
import { asDict, asList, isNum, num, str, type DisplayIntent, type Dict } from "../positions/types";
import {
  lastOrderContext,
  makeBalanceIncident,
  reconcileLedgerForIncident,
  recordOrderContext,
  SELL_SHORTFALL,
  vetoIncident,
} from "./balance-incidents";
import {
  SUSPENDED_NOT_PLACED_TEXT,
  formatShares,
  type BetService,
  type BetServiceOptions,
  type CancelBetArgs,
  type CancelOutcome,
  type CancelTarget,
  type MarketDefinitions,
  type OrderInstructions,
  type PlaceBetResult,
  type ReplaceBetArgs,
  type ToastSink,
} from "./bet-service-api";
import { openBetsPort, type OpenBetsPort } from "./open-bets-port";
import { orderRegistry } from "./order-registry";
import { reportOrderRejectForStatus } from "./page-signals";
import { broadcastStreamMessages, pageStreamDelivery, type StreamDelivery } from "./stream-delivery";
import { clearOpenOverHeld, tryClosingRoutes } from "./closing-routes";
import { placeHedge as hedgeClick, placeTyped } from "./hedge-clicks";

export * from "./bet-service-api";

const PENDING_LIFE_MS = 60_000;
const SIZE_EPS = 1e-8;

export interface OwnOrderRegistry {
  registerOwnOrder(a: { orderId: unknown; side: unknown; tokenId?: unknown; conditionId?: unknown; marketId?: unknown; size?: unknown; price?: unknown; displayIntent?: unknown }): boolean;
  getOwnOrder(orderId: unknown): { side: string; tokenId: string | null; conditionId: string | null; marketId: string | null; size: number | null; price: number | null; displayIntent: Dict | null } | null;
}

export interface BetServiceDeps {
  delivery?: StreamDelivery;
  openBets?: () => OpenBetsPort;
  registry?: () => OwnOrderRegistry;
}

// What the closing routes and hedge clicks share with the plain placement.
export interface BetCore {
  readonly requests: BetRequests;
  readonly toast: ToastSink;
  settings(): Dict;
  placeBet(instructions: OrderInstructions, market: MarketDefinitions): Promise<PlaceBetResult>;
  placePlain(instructions: OrderInstructions, market: MarketDefinitions): Promise<PlaceBetResult>;
  cancelBet(args: CancelBetArgs): Promise<CancelOutcome[] | undefined>;
  runnerOf(instructions: OrderInstructions, market: MarketDefinitions): Dict | null;
  minimumOf(market: MarketDefinitions): number;
  openBets(): OpenBetsPort;
}

// ---- small helpers ------------------------------------------------------------------------------

export function venueSideOf(side: unknown): "BUY" | "SELL" | null {
  const s = str(side).trim().toUpperCase();
  if (s === "BUY" || s === "B" || s === "BACK") return "BUY";
  if (s === "SELL" || s === "L" || s === "LAY") return "SELL";
  return null;
}


export const marketIdOf = (instructions: OrderInstructions | null | undefined, market: MarketDefinitions | null | undefined): string =>
  str(instructions?.marketId || market?.marketId || market?.id);

function minimumOrderText(min: number, size: number, price: number | undefined, typed: unknown): string {
  if (isNum(typed) && typed > 0 && size > 0) {
    const perShare = typed / size;
    return `Minimum order is $${(Math.ceil(min * perShare * 100 - 1e-6) / 100).toFixed(2)} at this price`;
  }
  if (isNum(price) && price > 0) return `Minimum order is $${(Math.ceil(min * price * 100) / 100).toFixed(2)} at this price`;
  return `Minimum order size is ${min} contract${min === 1 ? "" : "s"}`;
}

function snappedIntent(intent: DisplayIntent | null | undefined, price?: unknown): DisplayIntent | null {
  if (!intent || typeof intent !== "object") return null;
  const copy = { ...intent };
  const p = price !== undefined ? price : copy.displayPrice;
  const snapped = snapPrice(p, copy.displayTick);
  if (snapped !== null) copy.displayPrice = snapped;
  return copy;
}

const unmatchedOf = (runner: Dict | null | undefined): Dict[] => asList(asDict(asDict(runner).activeOrders).unmatched).map(asDict);
const tokenOfOrder = (o: Dict): string => str(o.tokenId ?? o._rawTokenId ?? o.asset_id);

// ---- the factory --------------------------------------------------------------------------------

export function makeBetService(options: BetServiceOptions, deps: BetServiceDeps = {}): BetService {
  const toast = options.toast;
  const delivery = deps.delivery ?? pageStreamDelivery;
  const openBets = deps.openBets ?? openBetsPort;
  const registry = deps.registry ?? (orderRegistry as () => OwnOrderRegistry);
  const made = (options.makeBetRequests as (input: unknown) => BetRequests | undefined)({
    apiCreds: options.apiCreds,
    walletAddress: options.walletAddress ?? undefined,
    tradingAuth: options.tradingAuth ?? undefined,
    identityConfirmed: options.identityConfirmed,
  });
  const readOnly = options.isReadOnly === true || !made || typeof (made as Partial<BetRequests>).placeBet !== "function";
  const requests = (made ?? {}) as BetRequests;
  let currentSettings: Dict = asDict(options.settings);
  let currentSounds: unknown = options.soundService;

  const broadcast = (messages: unknown) => broadcastStreamMessages(messages, delivery);
  const play = (event: "onBetPlaced" | "onBetCancelled") => playEventSound({ event, settings: currentSettings, soundService: currentSounds });

  function standDownRelease(): void {
    if (!isStanddownActive()) return;
    clearStanddown();
    noteGatewayOpen({ source: "order" });
  }

  // ---- pending display intents ----------------------------------------------------------------

  const pending = new Map<string, Map<number, { at: number; intent: DisplayIntent }>>();
  let sequence = 0;

  function takePending(token: string, side: string, intent: DisplayIntent): { key: string; seq: number } {
    const key = `pending:${token}:${side.toUpperCase()}`;
    const now = Date.now();
    const entries = pending.get(key) ?? new Map();
    for (const [seq, e] of entries) if (now - e.at > PENDING_LIFE_MS) entries.delete(seq);
    const seq = ++sequence;
    entries.set(seq, { at: now, intent });
    pending.set(key, entries);
    rememberDisplayIntent(key, intent);
    return { key, seq };
  }

  function releasePending(ticket: { key: string; seq: number } | null): void {
    if (!ticket) return;
    const entries = pending.get(ticket.key);
    if (!entries) return;
    const newest = Math.max(...entries.keys());
    entries.delete(ticket.seq);
    if (entries.size === 0) {
      pending.delete(ticket.key);
      forgetDisplayIntent(ticket.key);
    } else if (ticket.seq === newest) {
      const latest = entries.get(Math.max(...entries.keys()));
      if (latest) rememberDisplayIntent(ticket.key, latest.intent);
    }
  }

  // ---- failure report -------------------------------------------------------------------------

  function report(text: string, error: unknown): void {
    const classification = classifyOrderError(error ?? text);
    const code = classification?.code ?? null;
    classifyTradingError(code ?? "");
    const e = asDict(error);
    if (code === "GATEWAY_REGION_BLOCKED") {
      noteGatewayGeoBlock(451, { code: e.code, message: e.message ?? text, source: "order" });
      armStanddown();
    }
    reportOrderRejectForStatus(error ?? text, code);
    const context = lastOrderContext();
    const veto = asDict(e.pmClobAuthorityVeto);
    if (veto.token && isNum(veto.venueShares) && veto.ambiguous !== true) {
      const incident = vetoIncident({ requestedShares: num(veto.requested), venueShares: veto.venueShares, context: context ? { ...context, token: str(veto.token) } : null });
      reconcileLedgerForIncident(incident, context);
    }
    const incident = makeBalanceIncident(error ?? text, context);
    let insufficient: string | undefined;
    if (incident) {
      if (incident.wantsRepair)
        openBets().requestInventoryRepair({ marketId: incident.order.marketId, tokenId: incident.order.token, reason: incident.form, incidentId: incident.id });
      if (incident.form === SELL_SHORTFALL) {
        reconcileLedgerForIncident(incident, context);
        if (incident.order.token && isNum(incident.parsed.balance)) recordRestPosition(incident.order.token, incident.parsed.balance / 1_000_000, "reject", Date.now());
      }
      const p = incident.parsed;
      if (num(p.activeSum) + num(p.matchedSum) > 0)
        insufficient = insufficientBalanceText({ side: incident.order.side, balance: p.balance, activeSum: p.activeSum, matchedSum: p.matchedSum, orderAmount: p.orderAmount });
    }
    if (code === "PROTOCOL_V2_APPROVAL_MISSING" && offerApprovalMissing({ message: classification!.friendly, error })) return;
    const message =
      insufficient ??
      (code === "GATEWAY_REGION_BLOCKED" || code === "POLYMARKET_REGION_CLOSE_ONLY" ? classification!.friendly : undefined) ??
      (text ? orderErrorText(text) : undefined) ??
      "Not confirmed — check My Bets before retrying";
    toast.error(message || "Not confirmed — check My Bets before retrying", { ...LONG_TOAST_OPTIONS });
  }

  // ---- placing --------------------------------------------------------------------------------

  function runnerOf(instr: OrderInstructions, market: MarketDefinitions): Dict | null {
    const given = asDict(instr.runnerData);
    if (given.selectionId !== undefined || given.id !== undefined) return given;
    const id = str(instr.selectionId);
    if (!id) return null;
    return asList(market?.runners).map(asDict).find((r) => str(r.selectionId) === id || str(r.id) === id) ?? null;
  }

  const minimumOf = (market: MarketDefinitions): number => (num(market?.minOrderSize) > 0 ? num(market.minOrderSize) : DEFAULT_MIN_ORDER_SIZE);

  async function placePlain(instr: OrderInstructions, market: MarketDefinitions): Promise<PlaceBetResult> {
    const runner = runnerOf(instr, market);
    const marketId = marketIdOf(instr, market);
    const displaySide = normalizeDisplaySide(instr.side);
    const stake = instr.displayStakeValue ?? instr.size;
    let token: string;
    let side: "BUY" | "SELL" | null;
    let price: number | undefined;
    let size: number | undefined;
    let intent: DisplayIntent | null;
    if (displaySide && runner && hasBothRoutes(runner) && isNum(stake)) {
      const plan = planBuyFromDisplay({
        marketId,
        selectionId: instr.selectionId ?? runner.selectionId ?? runner.id,
        runnerData: runner,
        displaySide,
        displayPrice: instr.displayPrice ?? instr.price,
        displayStakeValue: stake,
        displayTypedValue: instr.displayTypedValue,
      });
      token = str(plan?.tokenId);
      side = plan ? "BUY" : null;
      price = isNum(plan?.price) ? (plan!.price as number) : undefined;
      size = isNum(plan?.size) ? (plan!.size as number) : undefined;
      intent = (plan?.displayIntent as DisplayIntent | null) ?? null;
    } else {
      token = str(instr.tokenId || instr.selectionId);
      side = venueSideOf(instr.side);
      price = clampPrice(instr.price);
      size = isNum(instr.size) ? instr.size : undefined;
      intent = snappedIntent(instr.displayIntent);
    }
    if (!token || !side || !isNum(size) || !(size > 0)) {
      toast.error("Invalid order instructions");
      return undefined;
    }
    if (side === "SELL") clearOpenOverHeld(marketId, token);
    const min = minimumOf(market);
    if (size < min - SIZE_EPS) {
      toast.error(minimumOrderText(min, size, price, instr.displayTypedValue));
      return undefined;
    }
    if (!isNum(price)) {
      toast.error("Invalid order instructions");
      return undefined;
    }

    markOrderPrepStart();
    const ticket = intent ? takePending(token, side, intent) : null;
    const backToken = str(asDict(runner?.backRoute).tokenId);
    const inventory = asDict(runner?.runnerInventory);
    let knownShares = 0;
    if (side === "SELL" && runner) {
      const key = token === backToken ? "yesShares" : "noShares";
      knownShares = Math.max(num(inventory[key]), heldShares(runner, key));
    }
    const definitionRunner = runner ? runnerOf({ side: instr.side, selectionId: str(runner.selectionId ?? runner.id) }, market) : null;
    recordOrderContext({
      side,
      token,
      price,
      size,
      knownPositionShares: knownShares,
      autoCancelReservers: !!instr.autoCancelReservers,
      marketId,
      selectionId: str(instr.selectionId ?? runner?.selectionId ?? runner?.id),
      runner,
      marketRunners: asList(market?.runners).map(asDict),
      at: Date.now(),
    });

    const reservers = unmatchedOf(definitionRunner).filter((o) => tokenOfOrder(o) === token);
    const reserverIds = reservers.map((o) => orderIdOf(o)).filter((id) => id);
    const layerInput: Parameters<BetRequests["placeBet"]>[0] = {
      tokenId: token,
      side,
      price,
      size,
      orderType: str(instr.orderType || market?.orderType || "GTC"),
      ...(knownShares > 0 ? { knownPositionShares: knownShares } : {}),
      ...(instr.autoCancelReservers
        ? {
            autoCancelReservers: true,
            reserverOrderIds: reserverIds,
            onReserverCancelSettled: ({ gone }: { gone: string[] }) => {
              const messages = [];
              for (const id of gone) {
                const o = reservers.find((r) => orderIdOf(r) === id);
                if (!o) continue;
                openBets().untrackPlacedOrder(id);
                messages.push(cancellationOf(o, marketId));
              }
              broadcast(messages);
            },
          }
        : {}),
      ...(instr.holdFullSellSize ? { holdFullSellSize: true } : {}),
      ...(typeof market?.negRisk === "boolean" ? { knownNegRisk: market.negRisk } : {}),
      ...(num(market?.feeRate) > 0 ? { feeRate: num(market.feeRate) } : {}),
    };

    let answer: Dict;
    try {
      answer = asDict(await requests.placeBet(layerInput));
    } catch (error) {
      releasePending(ticket);
      const placedId = str(asDict(error).orderId);
      if (placedId) holdOrderIdFor(placedId);
      const text = errorText(error);
      console.error("[betService] placement failed:", text);
      report(text, error);
      if (isAnswerLost(error)) return { error: text, unconfirmed: true };
      return undefined;
    }
    if (answer.error !== undefined && answer.error !== null && answer.error !== false) {
      releasePending(ticket);
      const id = orderIdOf(answer);
      if (id) holdOrderIdFor(id);
      report(errorText(answer.error) || str(answer.error), answer);
      return undefined;
    }

    standDownRelease();
    play("onBetPlaced");
    const orderId = str(answer.orderId ?? answer.orderID ?? answer.id);
    const asked = floorShares(size);
    const signed = num(answer._signedSize) > 0 ? num(answer._signedSize) : asked;
    if (intent && side === "SELL" && signed < asked - 1e-6 && asked > 0) {
      const scale = signed / asked;
      intent = {
        ...intent,
        ...(isNum(intent.displayStakeValue) ? { displayStakeValue: intent.displayStakeValue * scale } : {}),
        ...(isNum(intent.displayTypedValue) ? { displayTypedValue: intent.displayTypedValue * scale } : {}),
      };
    }
    const status = str(answer.status).toLowerCase();
    if (orderId) {
      if (intent) rememberDisplayIntent(orderId, intent);
      openBets().trackPlacedOrder({ orderId, conditionId: marketId, marketId, tokenId: token, side, price, size, expectInstantFill: status !== "delayed" });
      registry().registerOwnOrder({ orderId, side, tokenId: token, conditionId: marketId, marketId, size: signed, price, displayIntent: intent });
    }
    releasePending(ticket);
    const filled = num(side === "BUY" ? answer.takingAmount : answer.makingAmount);
    const base = { orderId, marketId, tokenId: token, side, price, displayIntent: intent };
    if (orderId) {
      if ((status === "matched" || status === "cancelled" || status === "canceled") && filled >= signed - 0.001) {
        broadcast(syntheticUpdate({ ...base, size: signed, sizeMatched: signed, sizeRemaining: 0, lifecycleState: "live", status }));
      } else {
        broadcast(syntheticPlacement({ ...base, size: signed, sizeMatched: filled, lifecycleState: "live", status: status === "delayed" ? "delayed" : "live" }));
        if (side === "SELL") recordRestingSell({ orderId, tokenId: token, marketId, remaining: signed - filled, price, placedAt: Date.now() });
      }
    }
    const settled = asDict(answer._settledOnly);
    if (answer._settledOnly) {
      const shares = num(settled.shares);
      const terminal = status === "matched" || status === "cancelled" || status === "canceled";
      const sold = terminal && num(answer.makingAmount) >= shares - 0.001;
      const rest = num(settled.requested) - shares;
      toast.info(`${sold ? "Sold" : "Selling"} ${formatShares(shares)}${rest >= minimumOf(market) ? " — retry shortly for the rest" : ""}`);
    }
    return { ...answer, orderId } as PlaceBetResult;
  }

  const core: BetCore = {
    requests,
    toast,
    settings: () => currentSettings,
    placeBet: (instr, market) => placeBet(instr, market),
    placePlain,
    cancelBet: (args) => cancelBet(args),
    runnerOf,
    minimumOf,
    openBets: () => openBets(),
  };

  async function placeBet(instructions: OrderInstructions, marketArg?: MarketDefinitions | null, settingsArg?: Dict | null, extra?: Dict): Promise<PlaceBetResult> {
    if (readOnly) return undefined;
    if (settingsArg) currentSettings = settingsArg;
    if (extra?.soundService) currentSounds = extra.soundService;
    const market = asDict(marketArg) as MarketDefinitions;
    const instr = asDict(instructions) as OrderInstructions;
    const runner = runnerOf(instr, market);
    const conditionIds = [market.conditionId, ...asList(market.sourceConditionIds), ...asList(market.sourceMarkets).map((m) => asDict(m).conditionId)].filter(Boolean);
    collectProtocolV2Tokens({ tokenId: instr.tokenId, runnerData: runner, market, conditionIds });
    if (instr.asTyped) return placeTyped(core, instr, market);
    const routed = await tryClosingRoutes(core, instr, market);
    if (routed.handled) return routed.result;
    return placePlain(instr, market);
  }

  // ---- cancelling -----------------------------------------------------------------------------

  interface Target {
    orderId: string;
    marketId: string;
    tokenId: string;
    side: string;
    price: unknown;
    size: number;
    sizeMatched: number;
    createdAt: unknown;
    displayIntent: DisplayIntent | null;
  }

  function targetOf(bet: CancelTarget, marketId: string): Target | null {
    const orderId = str(bet.orderId ?? bet.betId ?? bet.id);
    if (!orderId) return null;
    return {
      orderId,
      marketId: str(bet.marketId || marketId),
      tokenId: str(bet.tokenId ?? bet._rawTokenId ?? bet.selectionId ?? bet.asset_id),
      side: str(bet.rawSide ?? bet.side),
      price: bet.price,
      size: num(bet.size),
      sizeMatched: num(bet.sizeMatched),
      createdAt: bet.placedDate ?? bet._placedDate,
      displayIntent: (bet._displayIntent ?? bet.displayIntent ?? null) as DisplayIntent | null,
    };
  }

  const messageBase = (t: Target) => ({ orderId: t.orderId, marketId: t.marketId, tokenId: t.tokenId, side: t.side, price: t.price, size: t.size, displayIntent: t.displayIntent, ...(t.createdAt !== undefined ? { createdAt: t.createdAt } : {}) });
  const liveUpdate = (t: Target, matched: number, remaining: number) =>
    syntheticUpdate({ ...messageBase(t), sizeMatched: matched, sizeRemaining: remaining, lifecycleState: "live", status: "live" });

  function cancellationOf(o: Dict, marketId: string) {
    const t = targetOf(o as CancelTarget, marketId);
    return t ? syntheticCancellation({ ...messageBase(t), sizeMatched: t.sizeMatched }) : null;
  }

  const GHOST = ["not found", "not_found", "already canc", "already_canc", "not live", "not_live", "no longer", "does not exist", "invalid order", "order is filled"];
  const BEING_MATCHED = ["being match", "being_match", "already match", "already_match"];

  async function rereadVerdict(orderId: string): Promise<{ verdict: CancelVerdict; answer: Dict }> {
    try {
      const answer = asDict(await requests.getOrder({ orderId }));
      return { verdict: cancelVerdict(answer), answer };
    } catch {
      return { verdict: "unknown", answer: {} };
    }
  }

  async function cancelBet(args: CancelBetArgs): Promise<CancelOutcome[] | undefined> {
    if (readOnly) return undefined;
    const a = asDict(args) as CancelBetArgs;
    const marketId = str(a.marketId);
    const targets: Target[] = (a.bets?.length ? a.bets : a.orderId ? [{ orderId: a.orderId, marketId }] : [])
      .map((b) => targetOf(asDict(b) as CancelTarget, marketId))
      .filter((t): t is Target => t !== null);
    if (targets.length === 0) return undefined;
    const ids = targets.map((t) => t.orderId);
    const byId = new Map(targets.map((t) => [t.orderId, t]));

    broadcast(targets.map((t) => syntheticUpdate({ ...messageBase(t), sizeMatched: t.sizeMatched, sizeRemaining: 0, lifecycleState: "pending-cancel", status: "live" })));
    for (const t of targets) {
      markPendingCancel(t.orderId);
      if (t.tokenId) markRecentlyPlaced(t.tokenId);
    }

    const confirmed = new Set<string>();
    try {
      const reasons = new Map<string, { success: boolean; reason?: string }>();
      if (ids.length > 1 && typeof requests.cancelBetsBatch === "function") {
        const answer = asDict(await requests.cancelBetsBatch({ orderIds: ids }));
        const refused = answer.not_canceled;
        const refusedMap: Record<string, unknown> = Array.isArray(refused) ? Object.fromEntries(refused.map((id) => [str(id), "not canceled"])) : asDict(refused);
        const canceled = new Set(asList(answer.canceled).map(str));
        for (const id of ids) {
          if (id in refusedMap) reasons.set(id, { success: false, reason: str(refusedMap[id]) });
          else reasons.set(id, canceled.has(id) ? { success: true } : { success: false, reason: "Order could not be canceled" });
        }
      } else {
        const answers = await Promise.all(ids.map((orderId) => requests.cancelBet({ orderId })));
        answers.forEach((ans, i) => reasons.set(ids[i]!, { success: !!asDict(ans).success, reason: asDict(ans).reason as string | undefined }));
      }
      for (const [id, r] of reasons) if (r.success) confirmed.add(id);
      standDownRelease();

      type Judged = { kind: "terminal" | "ghost" | "partial" | "refused"; matched?: number; remaining?: number; reason?: string };
      const judged = new Map<string, Judged>();
      await Promise.all(
        ids.map(async (id) => {
          const r = reasons.get(id)!;
          if (r.success) return void judged.set(id, { kind: "terminal" });
          const reason = str(r.reason).toLowerCase();
          if (GHOST.some((g) => reason.includes(g)) || (reason.includes("match") && reason.includes("cancel"))) return void judged.set(id, { kind: "ghost", reason: r.reason });
          if (BEING_MATCHED.some((g) => reason.includes(g))) {
            try {
              const answer = asDict(await requests.getOrder({ orderId: id }));
              const remaining = remainingSizeOf(answer);
              if (remaining === undefined) return void judged.set(id, { kind: "refused", reason: r.reason });
              if (remaining <= 1e-6) return void judged.set(id, { kind: "ghost", reason: r.reason });
              return void judged.set(id, { kind: "partial", remaining, matched: num(answer.size_matched ?? answer.sizeMatched), reason: r.reason });
            } catch {
              return void judged.set(id, { kind: "refused", reason: r.reason });
            }
          }
          judged.set(id, { kind: "refused", reason: r.reason });
        }),
      );

      const messages: unknown[] = [];
      let refusedAny = false;
      let partialAny = false;
      let ghostAny = false;
      let cancelledAny = false;
      for (const id of ids) {
        const t = byId.get(id)!;
        const j = judged.get(id)!;
        if (j.kind === "terminal" || j.kind === "ghost") {
          openBets().untrackPlacedOrder(id);
          if (j.kind === "terminal") {
            markOrderCancelled(id);
            cancelledAny = true;
          } else ghostAny = true;
          messages.push(syntheticCancellation({ ...messageBase(t), sizeMatched: t.sizeMatched }));
        } else if (j.kind === "refused") {
          refusedAny = true;
          clearCancelMarks(id);
          messages.push(liveUpdate(t, t.sizeMatched, Math.max(0, t.size - t.sizeMatched)));
        } else {
          partialAny = true;
          clearCancelMarks(id);
          messages.push(liveUpdate(t, num(j.matched), num(j.remaining)));
        }
      }
      broadcast(messages);
      if (refusedAny) toast.error("Couldn't cancel — order still open");
      else if (partialAny) toast.info("Partly matched — the rest stays open");
      else if (ghostAny) {
        if (cancelledAny) play("onBetCancelled");
        else toast.success("Order already resolved — removed from list");
      } else play("onBetCancelled");
      return ids.map((id) => {
        const j = judged.get(id)!;
        return j.kind === "terminal" ? { success: true, orderId: id } : { success: false, orderId: id, reason: j.reason };
      });
    } catch (error) {
      const ambiguous = isAmbiguousOrderResult(error);
      const open = ids.filter((id) => !confirmed.has(id));
      const verdicts = new Map<string, { verdict: CancelVerdict; answer: Dict }>();
      await Promise.all(open.map(async (id) => verdicts.set(id, ambiguous ? await rereadVerdict(id) : { verdict: "unknown", answer: {} })));
      const messages: unknown[] = [];
      for (const id of open) {
        const t = byId.get(id)!;
        const { verdict, answer } = verdicts.get(id)!;
        if (verdict === "cancelled" || verdict === "filled" || verdict === "gone") {
          openBets().untrackPlacedOrder(id);
          if (verdict === "cancelled") markOrderCancelled(id);
          messages.push(syntheticCancellation({ ...messageBase(t), sizeMatched: t.sizeMatched }));
        } else {
          clearCancelMarks(id);
          if (verdict === "live") messages.push(liveUpdate(t, num(answer.size_matched ?? answer.sizeMatched), num(remainingSizeOf(answer))));
          else messages.push(liveUpdate(t, t.sizeMatched, Math.max(0, t.size - t.sizeMatched)));
        }
      }
      broadcast(messages);
      const text = errorText(error);
      const timedOut = asDict(error).isTimeout === true || asDict(error).name === "TimeoutError";
      report(timedOut || ambiguous ? "Cancel not confirmed — check your orders" : text, timedOut || ambiguous ? "Cancel not confirmed — check your orders" : error);
      const known = open.some((id) => verdicts.get(id)!.verdict !== "unknown");
      if (!known) return undefined;
      const REASONS: Record<string, string> = { filled: "order is filled", gone: "order not found", live: "order is still resting", unknown: "cancel not confirmed" };
      return ids.map((id) => {
        if (confirmed.has(id)) return { success: true, orderId: id };
        const v = verdicts.get(id)!.verdict;
        return v === "cancelled" ? { success: true, orderId: id } : { success: false, orderId: id, reason: REASONS[v] };
      });
    }
  }

  // ---- replacing ------------------------------------------------------------------------------

  async function replaceBet(order: ReplaceBetArgs, marketArg?: MarketDefinitions | null): Promise<PlaceBetResult> {
    if (readOnly) return undefined;
    const market = asDict(marketArg) as MarketDefinitions;
    const given = asDict(order);
    const o: Dict = given.params ? { ...asDict(asList(given.bets)[0]), ...asDict(given.params) } : { ...asDict(asList(given.bets)[0]), ...given };
    const orderId = str(o.orderId ?? o.betId ?? o.id);
    const oldIntent = (o._displayIntent ?? o.displayIntent ?? null) as DisplayIntent | null;
    const tick = oldIntent?.displayTick;
    const newPrice = snapPrice(o.newPrice, tick);
    const previousDisplay = snapPrice(o._displayPrice ?? o.price, tick);
    const prevIntent = oldIntent ? snappedIntent(oldIntent, previousDisplay ?? oldIntent.displayPrice) : null;
    const newIntent = oldIntent && newPrice !== null ? { ...oldIntent, displayPrice: newPrice } : null;
    const runner = runnerOf({ side: str(o.side), selectionId: (newIntent?.displayRunnerId ?? o.selectionId) as string, runnerData: o.runnerData as Dict }, market);
    const marketId = str(o.marketId || market.marketId || market.id);
    let side = venueSideOf(o.rawSide ?? o.side);
    let token = "";
    let rawNew: number | null | undefined;
    let rawPrev: number | null | undefined;
    let size: number | undefined;
    const remaining = isNum(o.sizeRemaining) ? o.sizeRemaining : isNum(o.size) ? o.size : undefined;
    const intentSide = normalizeDisplaySide(newIntent?.displaySide);
    if (runner && hasBothRoutes(runner) && intentSide && newPrice !== null) {
      side ??= "BUY";
      const route = asDict(intentSide === "back" ? runner.backRoute : runner.layRoute);
      token = str(route.tokenId);
      rawNew = runnerRoutePrice(newPrice, route.routeType);
      rawPrev = previousDisplay !== null ? runnerRoutePrice(previousDisplay, route.routeType) : clampPrice(o.price);
      if (side === "SELL") size = remaining;
      else {
        const stake = num(o.orderValue) > 0 ? num(o.orderValue) : num(o.displayStakeValue) > 0 ? num(o.displayStakeValue) : num(remaining) * num(rawPrev);
        size = sharesForStake(stake, newPrice, route.routeType, displayTickOf(runner)) ?? undefined;
      }
    } else {
      token = str(o.tokenId ?? o._rawTokenId ?? o.selectionId);
      rawNew = clampPrice(o.newPrice);
      rawPrev = clampPrice(o.price);
      size = remaining;
    }
    if (!orderId || newPrice === null || !token || !side || !isNum(rawNew) || !isNum(size) || !(size > 0)) {
      toast.error("Invalid replacement instructions");
      return undefined;
    }
    const oldTarget: Target = {
      orderId,
      marketId,
      tokenId: token,
      side,
      price: rawPrev ?? rawNew,
      size: num(o.size),
      sizeMatched: num(o.sizeMatched),
      createdAt: o.placedDate ?? o._placedDate,
      displayIntent: prevIntent ?? newIntent,
    };
    try {
      const answer = asDict(
        await requests.replaceBet({
          orderId,
          tokenId: token,
          side,
          price: rawNew,
          newPrice: rawNew,
          size,
          ...(typeof market.negRisk === "boolean" ? { knownNegRisk: market.negRisk } : {}),
        }),
      );
      if (answer.error !== undefined && answer.error !== null && answer.error !== false) {
        report(errorText(answer.error) || str(answer.error), answer);
        return answer as PlaceBetResult;
      }
      standDownRelease();
      play("onBetPlaced");
      toast.success("Order moved to new price");
      markOrderCancelled(orderId);
      const newId = str(answer.orderId ?? answer.orderID ?? answer.id);
      if (newIntent && newId) rememberDisplayIntent(newId, newIntent);
      const old = registry().getOwnOrder(orderId);
      if (old && newId)
        registry().registerOwnOrder({ ...old, orderId: newId, price: rawNew, displayIntent: newIntent ?? old.displayIntent });
      broadcast([
        syntheticCancellation({ ...messageBase(oldTarget), sizeMatched: oldTarget.sizeMatched }),
        newId ? syntheticPlacement({ orderId: newId, marketId, tokenId: token, side, price: rawNew, size, sizeMatched: 0, lifecycleState: "live", status: "live", displayIntent: newIntent }) : null,
      ]);
      return { ...answer, orderId: newId } as PlaceBetResult;
    } catch (error) {
      const e = asDict(error);
      if (e.oldOrderCancelled === true) {
        markOrderCancelled(orderId);
        broadcast(syntheticCancellation({ ...messageBase(oldTarget), sizeMatched: oldTarget.sizeMatched }));
        report("Order cancelled, not moved — place it again", "Order cancelled, not moved — place it again");
        return undefined;
      }
      report(errorText(error), error);
      return undefined;
    }
  }

  const service: BetService = {
    isReadOnly: readOnly,
    built: true,
    placeBet,
    cancelBet,
    replaceBet,
    placeHedge: (args) => (readOnly ? Promise.resolve(undefined) : hedgeClick(core, args)),
    updateBet: async () => ({ success: true as const }),
    cancelPendingBetsStream: () => [],
    updatePendingBetsStream: () => [],
    placeMarketSuspendedBet: () => {
      toast.info(SUSPENDED_NOT_PLACED_TEXT);
      return null;
    },
    warmOrderPlacement: ({ tokenIds }) =>
      readOnly ? Promise.resolve() : Promise.resolve(requests.warmOrderPlacementCaches({ tokenIds })).then(() => undefined, () => undefined),
  };
  return Object.freeze(service);
}
