// The separately loaded trading-services module. The order, market, merge and sound services are
// built by their own modules; until they join the build each factory here hands out a service that
// places, merges and plays nothing and says so (`built: false`), so the hub's wiring, the loading
// rule and the placeholders can already be relied on.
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

const none = async () => null;
const noneList = async () => [] as unknown[];
const emptyList = () => [] as unknown[];

export function makeBetService(): BetService {
  return Object.freeze({
    isReadOnly: true,
    built: false,
    placeBet: none,
    placeHedge: none,
    replaceBet: none,
    updateBet: none,
    cancelBet: noneList,
    cancelPendingBetsStream: emptyList,
    updatePendingBetsStream: emptyList,
    placeMarketSuspendedBet: () => null,
    warmOrderPlacement: async () => {},
  });
}
export const makeBetRequests = () => Object.freeze({ built: false });
export const makeMergeService = () => Object.freeze({ built: false });
export { makeMarketService } from "../live/market-service";
export { makeMarketRequests } from "../live/market-reads";
export { makeSoundService } from "./sounds";
export { audioElementLibrary as SoundPlayer } from "./sounds";
