// The page's own market reducer, over the page's tick model: the market service folds fetched
// answers with it, and an undocked market window folds its stream with it. Built on first use.
import { ticks } from "../ladder/ticks";
import { createBetProjection } from "../positions/bet-projection";
import { createMarketReducer, type MarketReducer } from "../positions/market-reducer";
import { createPnlProjection } from "../positions/pnl";
import { createRunnerLadderState } from "../positions/runner-ladder-state";

export type PageReducer = Pick<MarketReducer, "create" | "update" | "reprojectDisplay">;

let reducer: MarketReducer | null = null;

export function pageMarketReducer(): MarketReducer {
  if (reducer) return reducer;
  const bets = createBetProjection({ ticks });
  const pnl = createPnlProjection({ ticks });
  const runners = createRunnerLadderState({ ticks, bets, pnl });
  reducer = createMarketReducer({ runners, pnl, ticks });
  return reducer;
}
