// Market window fixture: the market window over a store the check publishes the market into, with
// the market's bets, the window's loader overlay, and services that record what they are asked
// and answer the event's markets. Runs in a page whose fake shell answers the window's calls.
// Bundled on its own.
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import "../../shell/translations";
import { ActiveMarketsStoreContext } from "../../live/active-markets-provider";
import { createActiveMarketsStore } from "../../live/active-markets-store";
import { MarketDataContext } from "../../live/market-provider";
import { CurrentMarketContext } from "../../live/window-context";
import { makeLocationService } from "../../ladder/money-formats";
import { ServicesContext } from "../../ladder/services-hub";
import { BetStakesProvider } from "../../ladder/stake-store";
import { ShortcutsProvider } from "../../ladder/shortcuts";
import { LoadingOverlay, LoadingProvider } from "../../shell/loading";
import { ModalProvider } from "../../shell/modal";
import { TitleBarProvider } from "../../shell/title-bar";
import { UserSettingsProvider } from "../../shell/user-settings";
import { RadarMappingsProvider } from "../../market/radar-mappings";
import SingleMarketView from "../../market/market-window";
import { recordingBetService, type RecordedCall } from "../../testing/recording-bet-service";

type Dict = Record<string, unknown>;

export const MARKET_ID = "0xm1";
const runner = (id: string, name: string) => ({ selectionId: id, id, runnerName: name, tickSize: 0.01, backRoute: { tokenId: `${id}Y` }, layRoute: { tokenId: `${id}N` } });
export const market: Dict = {
  marketId: MARKET_ID,
  status: "OPEN",
  marketName: "Match Odds",
  eventId: "e9",
  event: { id: "e9", name: "Arsenal v Chelsea" },
  runners: [runner("1", "Arsenal"), runner("2", "Chelsea"), runner("3", "Draw")],
};

// The event's markets as the venue lists them: the match winner and a long list of goal lines.
const eventMarkets = [
  { marketId: MARKET_ID, question: "Arsenal v Chelsea", groupItemTitle: "Match Odds", sportsMarketType: "moneyline" },
  ...Array.from({ length: 30 }, (_, i) => ({ marketId: `0xg${i}`, question: `Arsenal v Chelsea: O/U ${i}.5`, groupItemTitle: `O/U ${i}.5`, sportsMarketType: "totals", line: i + 0.5 })),
];

const bet = (id: string, selectionId: string, runnerName: string, side: string, price: number, size: number, placed: number, matched = 0) => ({
  betId: id,
  id,
  marketId: MARKET_ID,
  selectionId,
  runnerName,
  side,
  price,
  size,
  sizeRemaining: size - matched,
  sizeMatched: matched,
  averagePriceMatched: matched ? price : undefined,
  placedDate: new Date(placed).toISOString(),
});
const now = Date.UTC(2030, 0, 1, 12);
export const bets = {
  matchedBets: [bet("m1", "1", "Arsenal", "BACK", 0.45, 10, now - 60_000, 10), bet("m2", "2", "Chelsea", "LAY", 0.3, 20, now - 30_000, 20)],
  unMatchedBets: [bet("u1", "1", "Arsenal", "LAY", 0.4, 5, now - 20_000), bet("u2", "3", "Draw", "BACK", 0.25, 8, now - 10_000)],
};

export const calls: RecordedCall[] = [];
const services = {
  betService: recordingBetService(calls),
  marketService: { getSingleEventInfo: async () => eventMarkets },
  soundService: { play: () => {}, playOrderEvent: () => {} },
  mergeService: null,
  accountService: null,
  locationService: makeLocationService({ currencyCode: "USD" }),
  livescoresService: null,
  canTrade: true,
  tradingReady: true,
};

const store = createActiveMarketsStore();
export const publish = (next: Dict | null = market) => store.publish(next ? { [MARKET_ID]: next } : {});

let root: Root | null = null;

// Mounts the window with `settings`; `withRunners` false mounts it before the market's data.
export function mount(settings: Dict = {}, { withRunners = true } = {}): void {
  unmount();
  calls.length = 0;
  // Live scores stay off unless asked for: the score pollers would read the venue's event pages.
  const global = { showLiveScores: false, ...((settings.global ?? {}) as Dict) };
  localStorage.setItem("settings", JSON.stringify({ ...settings, global }));
  publish(withRunners ? market : { marketId: MARKET_ID, status: "OPEN", runners: [] });
  const host = document.createElement("div");
  host.id = "market-window-host";
  host.style.cssText = "position:fixed;inset:0;display:flex;flex-direction:column";
  document.body.appendChild(host);
  root = createRoot(host);
  flushSync(() =>
    root!.render(
      <LoadingProvider>
        <TitleBarProvider>
          <RadarMappingsProvider signedIn request={async () => ({ status: 200, data: [] })}>
            <ModalProvider>
              <UserSettingsProvider>
                <ServicesContext.Provider value={services as never}>
                  <ActiveMarketsStoreContext.Provider value={store}>
                    <CurrentMarketContext.Provider value={{ currentActiveMarketId: MARKET_ID, setCurrentActiveMarketId: () => {} } as never}>
                      <MarketDataContext.Provider value={{ ...bets, currentMarket: market, marketWithRunnersAsObjs: market } as never}>
                        <BetStakesProvider>
                          <ShortcutsProvider inputs={{ market: { marketId: MARKET_ID } } as never}>
                            <SingleMarketView label={`${MARKET_ID}:::marketView`} />
                          </ShortcutsProvider>
                        </BetStakesProvider>
                      </MarketDataContext.Provider>
                    </CurrentMarketContext.Provider>
                  </ActiveMarketsStoreContext.Provider>
                </ServicesContext.Provider>
              </UserSettingsProvider>
            </ModalProvider>
          </RadarMappingsProvider>
          <LoadingOverlay />
        </TitleBarProvider>
      </LoadingProvider>,
    ),
  );
}

export function unmount(): void {
  if (!root) return;
  flushSync(() => root!.unmount());
  root = null;
  document.getElementById("market-window-host")?.remove();
}
