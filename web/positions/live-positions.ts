// The positions side as the live pipeline reaches it: display intents, the window's trade ledger,
// fee rates and the token evidence. Each page installs it at start (`installLivePositions`); the
// market-data worker never does, its fold gets the fee table with each batch instead.
import { setLivePositions, type LedgerTradeFields, type LivePositions, type PositionEvidence } from "../live/positions-port";
import type { Rec } from "../live/frames";
import { lookupDisplayIntent } from "./display-intents";
import {
  flatFeeEstimate,
  isLedgerPromotionOn,
  lookupTakerCostRate,
  rememberMarketFeeRate,
  reportedMarketFeeRate,
  tokenProjectedPosition,
} from "./fees";
import { applyActivityUsdcValues, ingestClobTrade, ingestUserChannelTrade, ledger, markLedgerTradeFailed, restHoldingOfToken, type TradeInput } from "./ledger";
import { currentWallet } from "./context";
import { holdOrderIdFor } from "./order-lifecycle";
import { readTokenPositionState, recordLedgerTouch, requestPositionRefresh } from "./token-evidence";
import { lower, type DisplayIntent } from "./types";

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : typeof v === "number" ? String(v) : undefined);

// The handlers name the runner now holding the token; the ledger wants that runner's venue
// holding of it (shares and average), which prices a sale of shares it never saw bought.
function holdingOf(fields: LedgerTradeFields): TradeInput["restHolding"] {
  const h = fields.restHolding as Rec | null | undefined;
  if (!h || typeof h !== "object") return null;
  if (typeof h.shares === "number" && typeof h.avgPrice === "number") return { shares: h.shares, avgPrice: h.avgPrice };
  return restHoldingOfToken({ runners: [h] }, fields.tokenId);
}

function tradeInput(fields: LedgerTradeFields): TradeInput {
  return {
    conditionId: fields.conditionId,
    tokenId: fields.tokenId,
    tradeId: fields.tradeId,
    shadowTradeId: fields.shadowTradeId,
    rawTradeId: text(fields.rawTradeId),
    takerOrderId: text(fields.takerOrderId),
    clobTradeId: text(fields.clobTradeId),
    userMakerOrderId: text(fields.userMakerOrderId),
    owner: text(fields.owner),
    transactionHash: text(fields.transactionHash),
    rawSide: fields.rawSide,
    rawPrice: fields.rawPrice,
    size: fields.size,
    timestamp: fields.timestamp,
    traderSide: text(fields.traderSide),
    feeRate: fields.feeRate,
    feesPaid: fields.feesPaid,
    fillValue: fields.fillValue ?? undefined,
    lifecycleStatus: fields.lifecycleStatus,
    displayIntent: (fields.displayIntent as DisplayIntent | null | undefined) ?? null,
    restHolding: holdingOf(fields),
  };
}

// Whether the ledger already holds this fill from the user channel (the handler then emits no
// position deltas, the fill having been counted once).
function heldFromUserChannel(fields: LedgerTradeFields): boolean {
  const wallet = currentWallet();
  const marketKey = lower(fields.conditionId);
  if (!wallet || !marketKey || !fields.tradeId) return false;
  return ledger.getEntriesForToken({ wallet, marketKey, tokenId: fields.tokenId }).some((e) => e.tradeId === fields.tradeId && e._source === "ws-user-trade");
}

export function ingestUserChannelFill(fields: LedgerTradeFields, now = Date.now()): { duplicate: boolean } {
  const duplicate = heldFromUserChannel(fields);
  // A repeat still goes to the ledger: it may bring a new lifecycle status or fill value.
  const result = ingestUserChannelTrade(tradeInput(fields), now) as { added?: number };
  if (!duplicate && (result.added ?? 0) > 0 && String(fields.lifecycleStatus ?? "").toLowerCase() !== "failed")
    recordLedgerTouch(fields.tokenId, now, { side: fields.rawSide, size: fields.size });
  return { duplicate };
}

// The taker rate a fill is charged at: the market's published schedule, else the rate learned
// from the account statement, else the rate fills reported.
export function takerRateOf(id: string): number | null {
  return lookupTakerCostRate(id) ?? reportedMarketFeeRate(id);
}

function evidenceOf(tokenId: string): PositionEvidence {
  const s = readTokenPositionState(tokenId);
  return { state: s.state, shares: s.state === "confirmed" ? (s.shares ?? 0) : 0 };
}

export const livePositionsImpl: LivePositions = Object.freeze({
  lookupDisplayIntent: (key: unknown) => lookupDisplayIntent(key) as Rec | null,
  holdOrderIdFor: (orderId: string) => holdOrderIdFor(orderId),
  markLedgerTradeFailed: (args: { conditionId: string; rawTradeId?: string | null; takerOrderId?: string | null }) =>
    void markLedgerTradeFailed({ conditionId: args.conditionId, rawTradeId: text(args.rawTradeId), takerOrderId: text(args.takerOrderId) }),
  ingestUserChannelTrade: (fields: LedgerTradeFields) => ingestUserChannelFill(fields),
  ingestClobTrade: (fields: LedgerTradeFields) => void ingestClobTrade(tradeInput(fields)),
  ingestTradesBatch: (rows: Rec[], scope: { wallet: string }) => void applyActivityUsdcValues(rows, { wallet: scope.wallet }),
  takerRate: (id: string) => takerRateOf(id),
  rememberMarketFeeRate: (id: string, rate: number) => rememberMarketFeeRate(id, rate),
  flatFeeEstimate: (args: { notional: number; traderSide?: string | null }) => flatFeeEstimate(args),
  tokenProjectedPosition: (byToken: Record<string, Rec>, runner: Rec) => tokenProjectedPosition(byToken, runner) as unknown as Rec,
  isLedgerPromotionOn: () => isLedgerPromotionOn(),
  positionEvidence: (tokenId: string) => evidenceOf(tokenId),
  requestPositionRefresh: (tokenId: string, reason: string) => void requestPositionRefresh(tokenId, reason),
});

// Page start-up: the live pipeline's calls reach this window's positions model from now on.
export function installLivePositions(): void {
  setLivePositions(livePositionsImpl);
}
