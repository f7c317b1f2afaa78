// Page-side pieces of the live pipeline for the Chromium page tests.
export { createTradedStore } from "../../live/traded";
