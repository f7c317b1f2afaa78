// The separately loaded trading-services module. The order, market and sound services are
// built by their own modules; until they join the build each factory here hands out a service that
// places, merges and plays nothing and says so (`built: false`), so the hub's wiring, the loading
// rule and the placeholders can already be relied on. The bet service and the order request layer
// it places through are real.
import { makeBetRequests as makeOrderLayer, type BetRequestsInput, type TradingClientSource } from "../account/order-requests";
import { tradingClient } from "../account/trading-client";
import { makeBetService as makeLiveBetService, type BetServiceOptions } from "../live/bet-service";
export interface BetService {
  readonly isReadOnly: boolean;
  readonly built?: boolean;
  placeBet(...args: unknown[]): Promise<unknown>;
  placeHedge(...args: unknown[]): Promise<unknown>;
  replaceBet(...args: unknown[]): Promise<unknown>;
  updateBet(...args: unknown[]): Promise<unknown>;
  cancelBet(...args: unknown[]): Promise<unknown[]>;
  cancelPendingBetsStream(...args: unknown[]): unknown[];
  updatePendingBetsStream(...args: unknown[]): unknown[];
  placeMarketSuspendedBet(...args: unknown[]): unknown;
  warmOrderPlacement?(...args: unknown[]): Promise<void>;
}

export interface SoundService {
  readonly built?: boolean;
  [method: string]: unknown;
}

export interface TradingServicesModule {
  makeBetService(options: Record<string, unknown>): BetService;
  makeBetRequests(options?: Record<string, unknown>): unknown;
  makeMergeService(options: Record<string, unknown>): unknown;
  makeMarketService(options: Record<string, unknown>): unknown;
  makeMarketRequests(options?: Record<string, unknown>): unknown;
  makeSoundService(options: { soundLibrary?: unknown }): SoundService;
  SoundPlayer: unknown;
}

export function makeBetService(options: Record<string, unknown>): BetService {
  return makeLiveBetService(options as unknown as BetServiceOptions) as unknown as BetService;
}
export const makeBetRequests = (input: BetRequestsInput) => makeOrderLayer(input, { tradingClient: tradingClient as unknown as TradingClientSource });
export { makeMergeService } from "../account/merge-service";
export { makeMarketService } from "../live/market-service";
export { makeMarketRequests } from "../live/market-reads";
export { makeSoundService } from "./sounds";
export { audioElementLibrary as SoundPlayer } from "./sounds";
