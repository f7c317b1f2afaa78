// The market grid in a real page: the real panel, settings and services hub over a store the test
// publishes runner records into, and a bet service that records what it is asked.
import { Profiler } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { ActiveMarketsStoreContext } from "../../live/active-markets-provider";
import { createActiveMarketsStore } from "../../live/active-markets-store";
import { DutchingPanel } from "../../ladder/dutching-panel";
import { ServicesProvider, TradingSessionContext } from "../../ladder/services-hub";
import * as stubs from "../../ladder/trading-services";
import type { TradingServicesModule } from "../../ladder/trading-services";
import { UserSettingsProvider } from "../../shell/user-settings";
import { recordingBetService, type RecordedCall } from "../../testing/recording-bet-service";

type Dict = Record<string, unknown>;

export const calls: RecordedCall[] = [];
const store = createActiveMarketsStore();

// Two-token runners: "a" backs at 0.5 (decimal 2) and lays at 0.48, "b" backs at 0.25 and lays at 0.24.
function runner(id: string, name: string, back: number, lay: number, wom: Dict): Dict {
  return {
    selectionId: id,
    id,
    runnerName: name,
    tickSize: 0.01,
    backRoute: { tokenId: `${id}-yes` },
    layRoute: { tokenId: `${id}-no` },
    state: { [String(back)]: { lay: 120 }, [String(Math.round((back + 0.01) * 100) / 100)]: { lay: 40 }, [String(lay)]: { back: 80 }, [String(Math.round((lay - 0.01) * 100) / 100)]: { back: 2500 } },
    best: { lay: back, back: lay },
    highest: { lay: Math.round((back + 0.01) * 100) / 100 },
    lowest: { back: Math.round((lay - 0.01) * 100) / 100 },
    lastPriceTraded: back,
    wom,
  };
}
export const market: Dict = {
  marketId: "m1",
  status: "OPEN",
  tickSize: 0.01,
  runners: [runner("a", "Alpha", 0.5, 0.48, { back: 0.2, lay: 0.8 }), runner("b", "Beta", 0.25, 0.24, { back: 0.6, lay: 0.4 })],
};

export function publish(next: Dict = market): void {
  store.publish({ m1: next });
}

let root: Root | null = null;
let renders = 0;

export async function mount(settings: Dict = {}): Promise<void> {
  unmount();
  calls.length = 0;
  localStorage.setItem("settings", JSON.stringify(settings));
  const bet = recordingBetService(calls);
  const module = { ...stubs, makeBetService: () => bet } as unknown as TradingServicesModule;
  publish();
  const host = document.createElement("div");
  host.id = "grid-host";
  host.style.cssText = "position:absolute;left:10px;top:10px;width:760px";
  document.body.appendChild(host);
  root = createRoot(host);
  flushSync(() =>
    root!.render(
      <UserSettingsProvider>
        <TradingSessionContext.Provider value={{ walletAddress: "0xabc", tradingAuth: { signerAddress: "0xdef" }, currencyCode: "USD" }}>
          <ServicesProvider loadModule={async () => module}>
            <ActiveMarketsStoreContext.Provider value={store}>
              <Profiler id="grid" onRender={() => void renders++}>
                <DutchingPanel currentMarket={market} selectedBetStake={{ value: 10 }} marketDefinitions={{ betStakePlan: "stake" }} />
              </Profiler>
            </ActiveMarketsStoreContext.Provider>
          </ServicesProvider>
        </TradingSessionContext.Provider>
      </UserSettingsProvider>,
    ),
  );
  // the services module loads on its own turn
  for (let i = 0; i < 50; i++) await new Promise((r) => setTimeout(r, 10));
}

export function unmount(): void {
  if (!root) return;
  flushSync(() => root!.unmount());
  root = null;
  document.getElementById("grid-host")?.remove();
}

export const renderCount = () => renders;
