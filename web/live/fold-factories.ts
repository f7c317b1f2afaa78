// The factories the market-data worker folds with: the positions model's projections, ladder
// state and market reducer over the worker's own tick view.
import { createTicks } from "../ladder/ticks";
import { createBetProjection } from "../positions/bet-projection";
import { createMarketReducer } from "../positions/market-reducer";
import { createPnlProjection } from "../positions/pnl";
import { createRunnerLadderState } from "../positions/runner-ladder-state";
import type { FoldFactories, MarketReducerLike } from "./worker-modules";

export const foldFactories: FoldFactories = {
  createTicks,
  createBetProjection: (deps) => createBetProjection(deps),
  createPnlProjection: (deps) => createPnlProjection(deps),
  createRunnerLadderState: (deps) =>
    createRunnerLadderState(deps as unknown as Parameters<typeof createRunnerLadderState>[0]),
  createMarketReducer: (deps) =>
    createMarketReducer(deps as unknown as Parameters<typeof createMarketReducer>[0]) as unknown as MarketReducerLike,
};
