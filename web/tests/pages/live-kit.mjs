// Bundles the live pipeline's page-test pieces: the market-data worker as a module script, and a
// kit of its page-side stores as one classic script.
import { bundle } from "./ladder-kit.mjs";

export const bundleMarketWorker = () => bundle("../../live/market-worker.ts", "market-worker", "es");
export const bundleLiveKit = () => bundle("live-kit-entry.ts", "QvLiveKit");
