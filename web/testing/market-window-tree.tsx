// The providers a window's market screens mount under, as the tests that count renders need
// them: the real active-markets provider and store under the window's shell providers.
import type { ReactNode } from "react";
import { BetStakesProvider } from "../ladder/stake-store";
import { ServicesProvider } from "../ladder/services-hub";
import { WindowShortcutsProvider } from "../ladder/market-ladder";
import { ActiveMarketsProvider } from "../live/active-markets-provider";
import { MarketProvider } from "../live/market-provider";
import { CurrentMarketContext } from "../live/window-context";
import { RadarMappingsProvider } from "../market/radar-mappings";
import { LoadingProvider } from "../shell/loading";
import { MainWindowContext, type MainWindowValue } from "../shell/main-window";
import { ModalProvider } from "../shell/modal";
import { TitleBar, TitleBarProvider } from "../shell/title-bar";
import { UserSettingsProvider } from "../shell/user-settings";

// `around` wraps what the window holds under its markets (the main window's ids provider, say).
export function MarketWindowTree({ identity, label, marketId, around = (inner) => inner, children }: {
  identity: MainWindowValue;
  label: string;
  marketId: string;
  around?: (inner: ReactNode) => ReactNode;
  children: ReactNode;
}) {
  return (
    <MainWindowContext.Provider value={identity}>
      <LoadingProvider>
        <TitleBarProvider>
          <TitleBar />
          <RadarMappingsProvider signedIn request={async () => ({ status: 200, data: [] })}>
            <ModalProvider>
              <UserSettingsProvider>
                <ServicesProvider loadModule={() => new Promise(() => {})}>
                  <CurrentMarketContext.Provider value={{ currentActiveMarketId: marketId, setCurrentActiveMarketId: () => {} }}>
                    <ActiveMarketsProvider label={label} kind={null} marketService={null}>
                      {around(
                        <BetStakesProvider>
                          <MarketProvider>
                            <WindowShortcutsProvider>{children}</WindowShortcutsProvider>
                          </MarketProvider>
                        </BetStakesProvider>,
                      )}
                    </ActiveMarketsProvider>
                  </CurrentMarketContext.Provider>
                </ServicesProvider>
              </UserSettingsProvider>
            </ModalProvider>
          </RadarMappingsProvider>
        </TitleBarProvider>
      </LoadingProvider>
    </MainWindowContext.Provider>
  );
}
