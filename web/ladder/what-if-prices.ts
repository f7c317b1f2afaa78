// The window's what-if prices: another view (the tennis model) proposes a price per runner of one
// market, and every ladder of that market marks its runner's row. One store per window.

export interface WhatIfPrices {
  marketId: string;
  // Selection id → price in 0..1.
  prices: Record<string, number>;
}

let current: WhatIfPrices | null = null;
const listeners = new Set<(value: WhatIfPrices | null) => void>();

function publish(next: WhatIfPrices | null) {
  current = next;
  for (const listener of [...listeners]) {
    try {
      listener(current);
    } catch (error) {
      console.error("what-if price listener error:", error);
    }
  }
}

// Replaces the store; a missing market id or missing prices clear it. Prices are clamped to 0..1
// and prices that are not finite are dropped.
export function setWhatIfPrices({ marketId, prices }: { marketId?: string | null; prices?: Record<string, unknown> | null }): void {
  if (marketId === null || marketId === undefined || !prices) return publish(null);
  const clean: Record<string, number> = {};
  for (const [id, p] of Object.entries(prices)) if (typeof p === "number" && Number.isFinite(p)) clean[id] = Math.min(1, Math.max(0, p));
  publish({ marketId: String(marketId), prices: clean });
}

export function clearWhatIfPrices(): void {
  if (current !== null) publish(null);
}

export function onWhatIfPricesChange(listener: (value: WhatIfPrices | null) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function whatIfPriceOf(marketId: unknown, selectionId: unknown): number | null {
  if (!current || current.marketId !== String(marketId)) return null;
  return current.prices[String(selectionId)] ?? null;
}
