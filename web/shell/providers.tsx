// The provider stack of every window, outermost first. Each provider may use the hooks of the
// providers above it. A slot without a component belongs to a provider not in this build yet; it
// joins the stack by filling its own slot, so the order never has to be worked out again.
import type { ComponentType, ReactNode } from "react";
import { FavouriteMarketTypesProvider } from "./favourite-market-types";
import { LoadingProvider } from "./loading";
import { MainWindowProvider } from "./main-window";
import { ModalProvider } from "./modal";
import { UserSettingsProvider } from "./user-settings";
import { TitleBarProvider } from "./title-bar";
import { AppPropertiesProvider } from "./agreement-gate";
import { UpdaterProvider } from "./updater";
import { MarketFunctionsProvider } from "./market-functions";
import { ServicesProvider } from "../ladder/services-hub";
import { BetStakesProvider } from "../ladder/stake-store";
import { CoreProvider } from "../account/core-provider";
import { ActiveMarketIdsProvider } from "../live/active-market-ids";
import { AccountStatementBetsSlot, RewardsLedgerSlot } from "../positions/account-providers";
import { PolymarketStatusProvider } from "../navigator/venue-status-banner";
import { EventWatchlistProvider } from "../navigator/navigator-state";
import { ActiveMarketsProvider } from "../live/active-markets-provider";
import { ActionsProvider, CurrentMarketProvider, GlobalSearchProvider, NavigationProvider } from "../live/window-context";
import { OpenBetsProvider } from "../live/open-bets-provider";
import { MarketEventsProvider } from "../live/market-events-provider";
import { AccountProvider } from "../live/account-provider";
import { MarketProvider } from "../live/market-provider";
import { CustomSoundsProvider } from "../ladder/custom-sounds";
import { WindowShortcutsProvider } from "../ladder/market-ladder";
import { RadarMappingsSlot } from "../market/radar-mappings";

export type Provider = ComponentType<{ children?: ReactNode }>;

export interface ProviderSlot {
  readonly name: string;
  readonly Provider: Provider | null;
}

const slot = (name: string, Provider: Provider | null = null): ProviderSlot => Object.freeze({ name, Provider });

export const PROVIDER_STACK: readonly ProviderSlot[] = Object.freeze([
  slot("MainWindowProvider", MainWindowProvider),
  slot("UpdaterProvider", UpdaterProvider as Provider),
  slot("ModalProvider", ModalProvider),
  slot("AppPropertiesProvider", AppPropertiesProvider),
  slot("LoadingProvider", LoadingProvider),
  slot("CoreProvider", CoreProvider),
  slot("UserSettingsProvider", UserSettingsProvider),
  slot("PolymarketStatusProvider", PolymarketStatusProvider as Provider),
  slot("GlobalSearchProvider", GlobalSearchProvider as Provider),
  slot("EventWatchlistProvider", EventWatchlistProvider),
  slot("CustomSoundsProvider", CustomSoundsProvider as Provider),
  slot("FavouriteMarketTypesProvider", FavouriteMarketTypesProvider),
  slot("ServicesProvider", ServicesProvider as Provider),
  slot("RewardsLedgerProvider", RewardsLedgerSlot),
  slot("AccountStatementBetsProvider", AccountStatementBetsSlot),
  slot("AccountProvider", AccountProvider as Provider),
  slot("MarketEventsProvider", MarketEventsProvider as Provider),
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
  slot("TitleBarProvider", TitleBarProvider),
]);

export function mountedProviders(stack: readonly ProviderSlot[] = PROVIDER_STACK): ProviderSlot[] {
  return stack.filter((s) => s.Provider !== null);
}

export function ProviderStack({
  children,
  stack = PROVIDER_STACK,
}: {
  children?: ReactNode;
  stack?: readonly ProviderSlot[];
}) {
  return mountedProviders(stack).reduceRight<ReactNode>((inner, { name, Provider }) => {
    const P = Provider as Provider;
    return <P key={name}>{inner}</P>;
  }, children);
}
