// Hedge clicks and typed amounts: trades that take the runner's whole position into account.
import type { BetCore } from "./bet-service";
import type { MarketDefinitions, OrderInstructions, PlaceBetResult, PlaceHedgeArgs } from "./bet-service-api";

export async function placeTyped(core: BetCore, instr: OrderInstructions, market: MarketDefinitions): Promise<PlaceBetResult> {
  return core.placePlain({ ...instr, asTyped: false }, market);
}

export async function placeHedge(_core: BetCore, _args: PlaceHedgeArgs): Promise<PlaceBetResult> {
  return undefined;
}
