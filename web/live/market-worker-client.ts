// Starts the market-data worker from the page's own assets.
export function createMarketWorker(): Worker {
  return new Worker(new URL("./market-worker.ts", import.meta.url), { type: "module", name: "market-data" });
}
