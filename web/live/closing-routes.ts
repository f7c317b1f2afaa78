// Closing routes tried before a plain placement: a click on the side opposite to a held position
// sells the held token instead of locking money in a pair.
import type { BetCore } from "./bet-service";
import type { MarketDefinitions, OrderInstructions, PlaceBetResult } from "./bet-service-api";

// Markets and tokens on which a click opened a new position over a held one.
const openOverHeld = new Set<string>();
export const markOpenOverHeld = (marketId: string, token: string): void => void openOverHeld.add(`${marketId}:${token}`);
export const isOpenOverHeld = (marketId: string, token: string): boolean => openOverHeld.has(`${marketId}:${token}`);
export function clearOpenOverHeld(marketId: string, token: string): void {
  openOverHeld.delete(`${marketId}:${token}`);
}

export async function tryClosingRoutes(_core: BetCore, _instr: OrderInstructions, _market: MarketDefinitions): Promise<{ handled: boolean; result?: PlaceBetResult }> {
  return { handled: false };
}
