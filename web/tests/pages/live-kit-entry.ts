// Page-side pieces of the live pipeline for the Chromium page tests.
export { createTradedStore } from "../../live/traded";
export { createActiveMarketsPipeline } from "../../live/active-markets-pipeline";
export { createActiveMarketsStore } from "../../live/active-markets-store";
