// Folds venue market records, order books and the stream's change messages into one
// exchange-style market record with runners, positions and balance.
import type { Ticks } from "../ladder/ticks";
import type { RunnerLadderState } from "./runner-ladder-state";
import type { PnlProjection } from "./pnl";

export interface MarketReducerDeps {
  runners: RunnerLadderState;
  pnl: PnlProjection;
  ticks: Ticks;
}

export interface CurrencyOptions {
  currencyCode?: string;
  currencyExchangeRates?: Record<string, number>;
  betCommission?: number;
  takerFees?: Record<string, number>;
  [key: string]: unknown;
}

export type MarketRecord = Record<string, unknown>;
export type MarketAction = Record<string, unknown> & { scope: string; type: string };

export function createMarketReducer(_deps: MarketReducerDeps) {
  return {
    create(_update: unknown, _options: CurrencyOptions = {}): { updated: MarketRecord } {
      return { updated: {} };
    },
    update(current: MarketRecord, _update: unknown, _options: CurrencyOptions = {}, _extra: unknown[] = []): { original: MarketRecord; updated: MarketRecord; actions: MarketAction[] } {
      return { original: current, updated: current, actions: [] };
    },
  };
}

export type MarketReducer = ReturnType<typeof createMarketReducer>;
