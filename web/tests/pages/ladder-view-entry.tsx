// The ladder view in a real page: the real Ladder, settings and services hub over a store that the
// test publishes runner records into, and a bet service that records what it is asked. Bundled on
// its own for the Chromium page tests, the WebKitGTK end-to-end tests and the painting benchmark.
import { createRoot } from "react-dom/client";
import { ActiveMarketsStoreContext } from "../../live/active-markets-provider";
import { createActiveMarketsStore } from "../../live/active-markets-store";
import { Ladder } from "../../ladder/ladder";
import { LadderMarketContext } from "../../ladder/ladder-market";
import { RunnerBetStakesContext } from "../../ladder/ladder-market";
import { ServicesProvider, TradingSessionContext } from "../../ladder/services-hub";
import * as stubs from "../../ladder/trading-services";
import type { TradingServicesModule } from "../../ladder/trading-services";
import { UserSettingsProvider } from "../../shell/user-settings";

type Dict = Record<string, unknown>;

export const calls: { name: string; args: unknown[] }[] = [];
const record =
  (name: string, answer: unknown = { success: true }) =>
  async (...args: unknown[]) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    return answer;
  };

const store = createActiveMarketsStore();
const markets: Record<string, Dict> = {};

export function publish(marketId: string, market: Dict): void {
  markets[marketId] = market;
  store.publish({ ...markets });
}

// A runner record as the market stores hold it: depth by price, best prices and both token routes.
export function runnerRecord(selectionId: string, { back, lay, size = 100, orders = [] as Dict[] }: { back: number; lay: number; size?: number; orders?: Dict[] }): Dict {
  const state: Record<string, Dict> = {};
  for (let i = 0; i < 5; i++) {
    state[String(Math.round((back - i / 100) * 100) / 100)] = { back: size + i };
    state[String(Math.round((lay + i / 100) * 100) / 100)] = { lay: size + i };
  }
  return {
    selectionId,
    id: selectionId,
    runnerName: `Runner ${selectionId}`,
    tickSize: 0.01,
    state,
    best: { back, lay },
    lastPriceTraded: back,
    backRoute: { tokenId: `${selectionId}-yes`, routeType: "yes_token" },
    layRoute: { tokenId: `${selectionId}-no`, routeType: "no_token" },
    activeOrders: { unmatched: orders, matched: [] },
  };
}

export interface MountOptions {
  markets: { marketId: string; selectionId: string }[];
  settings?: Dict;
  width?: number;
  height?: number;
  stake?: number;
}

// Mounts one ladder per market side by side; answers when they are on the page.
export async function mount({ markets: list, settings = {}, width = 150, height = 600, stake = 10 }: MountOptions): Promise<void> {
  localStorage.setItem("settings", JSON.stringify(settings));
  const bet = {
    isReadOnly: false,
    replaceBet: record("replaceBet", null),
    updateBet: record("updateBet", null),
    cancelPendingBetsStream: () => [],
    updatePendingBetsStream: () => [],
    placeBet: record("placeBet"),
    cancelBet: record("cancelBet", [{ success: true }]),
    placeHedge: record("placeHedge", null),
    placeMarketSuspendedBet: (...args: unknown[]) => void calls.push({ name: "placeMarketSuspendedBet", args }),
    warmOrderPlacement: async () => {},
  };
  const module = { ...stubs, makeBetService: () => bet } as unknown as TradingServicesModule;
  const host = document.createElement("div");
  host.style.cssText = "display:flex;gap:4px;align-items:stretch";
  document.body.appendChild(host);
  createRoot(host).render(
    <UserSettingsProvider>
      <TradingSessionContext.Provider value={{ walletAddress: "0xabc", tradingAuth: { signerAddress: "0xdef" } }}>
        <ServicesProvider loadModule={async () => module}>
          <ActiveMarketsStoreContext.Provider value={store}>
            {list.map(({ marketId, selectionId }) => (
              <LadderMarketContext.Provider key={marketId} value={{ marketId, tickSize: 0.01, definitions: { betStakePlan: "stake", minOrderSize: 5 }, isMainWindow: true }}>
                <RunnerBetStakesContext.Provider value={{ runnerSelectedBetStake: { id: 0, value: stake } }}>
                  <div className="qv-ladder-host" data-market={marketId} style={{ width, height, flex: "0 0 auto" }}>
                    <Ladder selectionId={selectionId} />
                  </div>
                </RunnerBetStakesContext.Provider>
              </LadderMarketContext.Provider>
            ))}
          </ActiveMarketsStoreContext.Provider>
        </ServicesProvider>
      </TradingSessionContext.Provider>
    </UserSettingsProvider>,
  );
  for (let i = 0; i < 100 && document.querySelectorAll(".pm-ladder-canvas").length < list.length; i++) await new Promise((r) => setTimeout(r, 10));
  await new Promise((r) => setTimeout(r, 100));
}

export { cellPoint, pixelAt, backCellColour } from "./ladder-points";

export function scrollToPrice(marketId: string, price: number): void {
  const rows = document.querySelector(`.qv-ladder-host[data-market="${marketId}"] .pm-ladder-rows`) as HTMLElement;
  rows.scrollTop = Math.max(0, (Math.round(price * 100) - 1) * 20 - rows.clientHeight / 2);
}

// The cell colours the ladder paints with under the default look.
export { ladderThemeColours } from "../../ladder/painter";
