// What the bet service asks of the open-bets service: keep track of the orders it placed (so the
// next reads look for them) and repair a window's inventory after a refusal that contradicts it.
// The open-bets service installs itself with `setOpenBetsPort`; until then nothing is tracked.
export interface PlacedOrderNote {
  orderId: string;
  conditionId?: string | null;
  marketId?: string | null;
  tokenId?: string | null;
  side: "BUY" | "SELL";
  price?: number;
  size?: number;
  expectInstantFill: boolean;
}

export interface InventoryRepairRequest {
  marketId?: string | null;
  tokenId?: string | null;
  reason: string;
  incidentId?: string;
}

export interface OpenBetsPort {
  trackPlacedOrder(order: PlacedOrderNote): void;
  untrackPlacedOrder(orderId: string): void;
  requestInventoryRepair(request: InventoryRepairRequest): void;
}

export const inertOpenBetsPort: OpenBetsPort = Object.freeze({
  trackPlacedOrder: () => {},
  untrackPlacedOrder: () => {},
  requestInventoryRepair: () => {},
});

let current: OpenBetsPort = inertOpenBetsPort;
export const openBetsPort = (): OpenBetsPort => current;
export function setOpenBetsPort(next: Partial<OpenBetsPort> | null): void {
  current = next ? { ...inertOpenBetsPort, ...next } : inertOpenBetsPort;
}
