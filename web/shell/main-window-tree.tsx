// What only the main window mounts of the application tree: the navigator's event watch list and
// the home screen's sports rows. The main window loads this module beside the application tree
// (app-root.tsx), so no other window loads their code or mounts them; in every other window
// their slots pass their children through.
export { EventWatchlistProvider } from "../navigator/navigator-state";
export { MarketEventsProvider } from "../live/market-events-provider";
