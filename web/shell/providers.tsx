// The provider stack of every window, outermost first. Each provider may use the hooks of the
// providers above it. A slot without a component belongs to a provider not in this build yet; it
// joins the stack by filling its own slot, so the order never has to be worked out again.
// The first screen's slots come with the entry script (first-providers.tsx); the root mounts them
// and the application tree mounts LATER_STACK, the others in this order, inside them.
import type { ReactNode } from "react";
import {
  FIRST_SCREEN_STACK,
  mountedProviders as mountedIn,
  ProviderStack as StackOf,
  slot,
  TITLE_BAR_SLOT,
  type Provider,
  type ProviderSlot,
} from "./first-providers";
import { FavouriteMarketTypesProvider } from "./favourite-market-types";
import { MarketFunctionsProvider } from "./market-functions";
import { ServicesProvider } from "../ladder/services-hub";
import { BetStakesProvider } from "../ladder/stake-store";
import { ActiveMarketIdsProvider } from "../live/active-market-ids";
import { AccountStatementBetsSlot, RewardsLedgerSlot } from "../positions/account-providers";
import { PolymarketStatusProvider } from "../navigator/venue-status-banner";
import { ActiveMarketsProvider } from "../live/active-markets-provider";
import { ActionsProvider, CurrentMarketProvider, GlobalSearchProvider, NavigationProvider } from "../live/window-context";
import { OpenBetsProvider } from "../live/open-bets-provider";
import { AccountProvider } from "../live/account-provider";
import { MarketProvider } from "../live/market-provider";
import { CustomSoundsProvider } from "../ladder/custom-sounds";
import { WindowShortcutsProvider } from "../ladder/market-ladder";
import { RadarMappingsSlot } from "../market/radar-mappings";

export type { Provider, ProviderSlot };

// The main window's own providers (main-window-tree.tsx), handed over when that window's
// application tree arrives; until then, and in every other window, their slots pass through.
export type MainWindowTree = typeof import("./main-window-tree");
let mainWindowTree: MainWindowTree | null = null;

export function setMainWindowTree(tree: MainWindowTree | null): void {
  mainWindowTree = tree;
}

function mainWindowOnly(name: string, pick: (tree: MainWindowTree) => Provider): Provider {
  const Slot = ({ children }: { children?: ReactNode }) => {
    const P = mainWindowTree ? pick(mainWindowTree) : null;
    return P ? <P>{children}</P> : <>{children}</>;
  };
  Slot.displayName = name;
  return Slot;
}

// The slots that the application tree mounts inside the first screen's stack, in stack order.
export const LATER_STACK: readonly ProviderSlot[] = Object.freeze([
  slot("PolymarketStatusProvider", PolymarketStatusProvider as Provider),
  slot("GlobalSearchProvider", GlobalSearchProvider as Provider),
  slot("EventWatchlistProvider", mainWindowOnly("EventWatchlistProvider", (t) => t.EventWatchlistProvider)),
  slot("CustomSoundsProvider", CustomSoundsProvider as Provider),
  slot("FavouriteMarketTypesProvider", FavouriteMarketTypesProvider),
  slot("ServicesProvider", ServicesProvider as Provider),
  slot("RewardsLedgerProvider", RewardsLedgerSlot),
  slot("AccountStatementBetsProvider", AccountStatementBetsSlot),
  slot("AccountProvider", AccountProvider as Provider),
  slot("MarketEventsProvider", mainWindowOnly("MarketEventsProvider", (t) => t.MarketEventsProvider as Provider)),
  slot("NavigationProvider", NavigationProvider as Provider),
  slot("ActionsProvider", ActionsProvider as Provider),
  slot("CurrentMarketProvider", CurrentMarketProvider as Provider),
  slot("ActiveMarketsProvider", ActiveMarketsProvider as Provider),
  slot("ActiveMarketIdsProvider", ActiveMarketIdsProvider as Provider),
  slot("MarketFunctionsProvider", MarketFunctionsProvider),
  slot("LivescoresProvider"),
  slot("OpenBetsProvider", OpenBetsProvider as Provider),
  slot("BetStakesProvider", BetStakesProvider),
  slot("MarketProvider", MarketProvider as Provider),
  slot("ShortcutsProvider", WindowShortcutsProvider),
  slot("RadarMappingsProvider", RadarMappingsSlot),
]);

// The whole stack: the first screen's slots, the later ones, and the title bar's provider, which
// closes the first screen's stack and so wraps every later one.
export const PROVIDER_STACK: readonly ProviderSlot[] = Object.freeze([...FIRST_SCREEN_STACK.filter((s) => s !== TITLE_BAR_SLOT), ...LATER_STACK, TITLE_BAR_SLOT]);

export function mountedProviders(stack: readonly ProviderSlot[] = PROVIDER_STACK): ProviderSlot[] {
  return mountedIn(stack);
}

export function ProviderStack({ children, stack = PROVIDER_STACK }: { children?: ReactNode; stack?: readonly ProviderSlot[] }) {
  return <StackOf stack={stack}>{children}</StackOf>;
}
