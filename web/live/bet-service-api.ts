// What the screens call to trade, in the exchange language of the ladder: a runner, a back or
// lay side, a display price and a stake. These types are the bet service's public face; the
// ladder, the bet panel and the market windows build on them.
import type { DisplayIntent } from "../positions/types";

type Dict = Record<string, unknown>;

// The side as a screen gives it: a display side ("back", "lay", "B", "L") or a venue side.
export type OrderSide = "back" | "lay" | "BACK" | "LAY" | "B" | "L" | "BUY" | "SELL" | (string & {});

// What a screen passes to `placeBet`.
export interface OrderInstructions {
  marketId?: string;
  selectionId?: string | number;
  side: OrderSide;
  // The price on the clicked row; `displayPrice` wins when both are given.
  price?: number;
  displayPrice?: number;
  // Shares for a venue-side order; the stake for a back or lay click without `displayStakeValue`.
  size?: number;
  displayStakeValue?: number;
  displayTypedValue?: number;
  rawStakeValue?: number;
  runnerData?: Dict;
  tokenId?: string;
  orderType?: string;
  displayIntent?: DisplayIntent | null;
  autoCancelReservers?: boolean;
  holdFullSellSize?: boolean;
  disableSmartRoute?: boolean;
  openOverHeld?: boolean;
  _cashout?: boolean;
  // Set by `markTypedAmount` when the user's typed amounts plant hedges.
  asTyped?: boolean;
  [extra: string]: unknown;
}

// The market record merged with its definitions (the second argument of most calls).
export interface MarketDefinitions {
  marketId?: string;
  id?: string;
  conditionId?: string;
  status?: string;
  runners?: Dict[];
  minOrderSize?: number;
  orderType?: string;
  negRisk?: boolean;
  feeRate?: number;
  sourceConditionIds?: string[];
  sourceMarkets?: Dict[];
  [extra: string]: unknown;
}

// The order layer's answer to a placement that reached the venue.
export interface PlacedOrder {
  orderId: string;
  status?: string;
  makingAmount?: string;
  takingAmount?: string;
  _signedSize?: number;
  _postedSize?: number;
  _settledOnly?: { shares: number; requested: number };
  _closeFullyFilled?: boolean;
  [extra: string]: unknown;
}

// The answer of a placement whose fate is not known: the user is told to check open orders.
export interface UnconfirmedPlacement {
  error: string;
  unconfirmed: true;
}

// A placement that the venue or a guard refused, as the closing routes hand it back.
export interface FailedPlacement {
  error: unknown;
  [extra: string]: unknown;
}

// Nothing (undefined) means the click was refused or failed and the user has been told.
export type PlaceBetResult = PlacedOrder | UnconfirmedPlacement | FailedPlacement | undefined;

// One order to cancel, as the screens list them.
export interface CancelTarget {
  orderId?: string;
  betId?: string;
  id?: string;
  marketId?: string;
  tokenId?: string;
  _rawTokenId?: string;
  selectionId?: string | number;
  asset_id?: string;
  rawSide?: string;
  side?: string;
  price?: number;
  size?: number;
  sizeMatched?: number;
  placedDate?: unknown;
  _placedDate?: unknown;
  _displayIntent?: DisplayIntent | null;
  displayIntent?: DisplayIntent | null;
  [extra: string]: unknown;
}

export interface CancelBetArgs {
  orderId?: string;
  bets?: CancelTarget[];
  marketId?: string;
}

export interface CancelOutcome {
  success: boolean;
  orderId: string;
  reason?: string;
}

// An order to move: `params` wins over the first of `bets`.
export interface ReplaceBetArgs extends CancelTarget {
  newPrice?: number;
  params?: CancelTarget & { newPrice?: number; orderValue?: number; displayStakeValue?: number; sizeRemaining?: number; _displayPrice?: number };
  bets?: CancelTarget[];
  orderValue?: number;
  displayStakeValue?: number;
  sizeRemaining?: number;
  _displayPrice?: number;
}

export interface HedgeState {
  runnerData?: Dict | null;
  marketData?: MarketDefinitions | null;
  marketDefinitions?: MarketDefinitions | null;
}

export interface PlaceHedgeArgs {
  displayPrice: number;
  // Read at the call and again after every wait, so the hedge sees the latest position.
  readState: () => HedgeState;
}

export interface SuspendedBetArgs {
  side?: OrderSide;
  size?: number;
  price?: number;
  selectionId?: string | number;
  marketId?: string;
}

export interface ToastSink {
  info(text: string, options?: Dict): unknown;
  success(text: string, options?: Dict): unknown;
  error(text: string, options?: Dict): unknown;
}

export interface BetService {
  readonly isReadOnly: boolean;
  readonly built: true;
  placeBet(instructions: OrderInstructions, market?: MarketDefinitions | null, settings?: Dict | null, extra?: Dict): Promise<PlaceBetResult>;
  cancelBet(args: CancelBetArgs): Promise<CancelOutcome[] | undefined>;
  replaceBet(order: ReplaceBetArgs, market?: MarketDefinitions | null): Promise<PlaceBetResult>;
  placeHedge(args: PlaceHedgeArgs): Promise<PlaceBetResult>;
  updateBet(...args: unknown[]): Promise<{ success: true }>;
  // Kept for the screens that call them; they do nothing.
  cancelPendingBetsStream(...args: unknown[]): unknown[];
  updatePendingBetsStream(...args: unknown[]): unknown[];
  // Placing on a suspended market is not supported: the user is told nothing was placed.
  placeMarketSuspendedBet(args?: SuspendedBetArgs): null;
  warmOrderPlacement(args: { tokenIds: unknown[] }): Promise<void>;
}

export interface BetServiceOptions {
  apiCreds: unknown;
  walletAddress?: string | null;
  tradingAuth?: { signerAddress?: string | null; funderAddress?: string; signatureType?: number } | null;
  identityConfirmed?: boolean;
  makeBetRequests: (...args: never[]) => unknown;
  toast: ToastSink;
  soundService?: unknown;
  settings?: Dict | null;
  isReadOnly?: boolean;
}

export const SUSPENDED_NOT_PLACED_TEXT = "Market suspended — nothing was placed";

// Share counts in messages: 0 (or no number) as "0", under 0.01 with four decimals, else two.
export function formatShares(value: unknown): string {
  const n = typeof value === "number" && Number.isFinite(value) ? value : 0;
  if (n === 0) return "0";
  if (Math.abs(n) < 0.01) return String(Number(n.toFixed(4)));
  return String(Math.round(n * 100) / 100);
}
