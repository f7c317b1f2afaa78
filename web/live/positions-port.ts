// What the live pipeline asks of the positions side: display intents, the trade ledger, fee
// rates and position evidence. The positions modules install their implementation with
// `setLivePositions`; until then `inertLivePositions` stands in and knows nothing.
import type { Rec } from "./frames";

export interface LedgerTradeFields {
  conditionId: string;
  tokenId: string;
  tradeId: string;
  shadowTradeId: string;
  rawTradeId?: string | null;
  clobTradeId?: string | null;
  takerOrderId?: string | null;
  userMakerOrderId?: string | null;
  owner?: string | null;
  transactionHash?: string | null;
  rawSide: "BUY" | "SELL";
  rawPrice: number;
  size: number;
  timestamp?: unknown;
  traderSide?: string | null;
  feeRate: number;
  feesPaid?: number;
  fillValue?: number | null;
  lifecycleStatus?: string;
  displayIntent?: Rec | null;
  restHolding?: unknown;
}

export interface PositionEvidence {
  // "confirmed" with the venue-held shares, "unknown", or "none".
  state: "confirmed" | "unknown" | "none";
  shares: number;
}

export interface LivePositions {
  // By order id, or by the key "pending:" + token + ":" + side in upper case.
  lookupDisplayIntent(key: unknown): Rec | null;
  holdOrderIdFor(orderId: string): void;
  markLedgerTradeFailed(args: { conditionId: string; rawTradeId?: string | null; takerOrderId?: string | null }): void;
  // Appends a user-channel fill; answers whether the ledger already held its trade id.
  ingestUserChannelTrade(fields: LedgerTradeFields): { duplicate: boolean };
  ingestClobTrade(fields: LedgerTradeFields): void;
  ingestTradesBatch(rows: Rec[], scope: { wallet: string }): void;
  // The learned taker fee rate of a condition or token, when known.
  takerRate(id: string): number | null;
  rememberMarketFeeRate(id: string, rate: number): void;
  // The fee of a notional at the taker (or maker) flat rate.
  flatFeeEstimate(args: { notional: number; traderSide?: string | null }): number;
  // The token-keyed projection of per-token positions (a positions answer indexed by token) onto
  // a runner's two routes; used while the ledger promotion is on.
  tokenProjectedPosition(byToken: Record<string, Rec>, runner: Rec): Rec | null;
  isLedgerPromotionOn(): boolean;
  positionEvidence(tokenId: string): PositionEvidence;
  requestPositionRefresh(tokenId: string, reason: string): void;
}

export const inertLivePositions: LivePositions = Object.freeze({
  lookupDisplayIntent: () => null,
  holdOrderIdFor: () => {},
  markLedgerTradeFailed: () => {},
  ingestUserChannelTrade: () => ({ duplicate: false }),
  ingestClobTrade: () => {},
  ingestTradesBatch: () => {},
  takerRate: () => null,
  rememberMarketFeeRate: () => {},
  flatFeeEstimate: () => 0,
  tokenProjectedPosition: () => null,
  isLedgerPromotionOn: () => false,
  positionEvidence: () => ({ state: "unknown" as const, shares: 0 }),
  requestPositionRefresh: () => {},
});

let current: LivePositions = inertLivePositions;
export const livePositions = (): LivePositions => current;
export function setLivePositions(next: Partial<LivePositions> | null): void {
  current = next ? { ...inertLivePositions, ...next } : inertLivePositions;
}

export const DEFAULT_FEE_RATE = 0.05;

export function estimateTakerFee({ shares, price, feeRate, traderSide }: { shares: number; price: number; feeRate: number; traderSide?: string | null }): number {
  if (String(traderSide ?? "").toUpperCase() === "MAKER") return 0;
  if (!(price > 0 && price < 1) || !(shares > 0) || !(feeRate > 0)) return 0;
  return shares * feeRate * price * (1 - price);
}
