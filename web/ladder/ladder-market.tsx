// What a ladder needs of its market besides the live records: the market id and tick size, the
// order settings of the market, the runner's stake plan and the market's P&L, and the runner's
// selected stake from its card. The market window and the single-ladder window provide them.
import { createContext, useContext } from "react";
import type { StakeSelection } from "./stakes";

type Dict = Record<string, unknown>;

export interface LadderMarketValue {
  marketId: string;
  tickSize?: number;
  definitions: Dict;
  resolveRunnerBetStakePlan?: (selectionId: string) => string | undefined;
  marketPnL?: Record<string, number> | null;
  isMainWindow: boolean;
  // The learned taker cost rate of the market, for fee estimates.
  takerFeeRate?: number;
  // The account's available balance for drag-to-place; absent when not known.
  availableBalance?: number;
}

export const LadderMarketContext = createContext<LadderMarketValue | null>(null);

export function useLadderMarket(): LadderMarketValue {
  const value = useContext(LadderMarketContext);
  if (!value) throw new Error("useLadderMarket must be used within a LadderMarketContext provider");
  return value;
}

export interface RunnerBetStakesValue {
  runnerSelectedBetStake: StakeSelection | null;
}

export const RunnerBetStakesContext = createContext<RunnerBetStakesValue | null>(null);
RunnerBetStakesContext.displayName = "RunnerBetStakesContext";

export function useRunnerBetStakes(): RunnerBetStakesValue {
  const value = useContext(RunnerBetStakesContext);
  if (!value) throw new Error("BetStakesContext must be used within the BetStakesProvider");
  return value;
}
