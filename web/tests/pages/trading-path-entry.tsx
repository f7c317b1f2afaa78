// The trading path in a plain browser page, over the program's own modules: the single-ladder page
// on the live store of its window, fed by "stream-data" events, the real trading
// services (bet service, order request layer, the venue's client library) and a test shell that
// signs with viem and hands HTTP to the test's bridge. Bundled on its own for the page tests.
import { useContext, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../shell/translations";
import { installTradingShell, type TradingShell, type VenueBridge } from "./trading-shell";
import { ActiveMarketsDispatchContext, ActiveMarketsProvider, ActiveMarketsStoreContext } from "../../live/active-markets-provider";
import type { ActiveMarketsStore } from "../../live/active-markets-store";
import type { MarketFolder } from "../../live/active-markets-pipeline";
import { MarketProvider } from "../../live/market-provider";
import { CurrentMarketContext } from "../../live/window-context";
import { makeBetRequests as makeOrderLayer, type TradingClientSource } from "../../account/order-requests";
import { tradingClient } from "../../account/trading-client";
import { ServicesProvider, TradingSessionContext, useServices } from "../../ladder/services-hub";
import * as tradingServices from "../../ladder/trading-services";
import type { TradingServicesModule } from "../../ladder/trading-services";
import { BetStakesProvider } from "../../ladder/stake-store";
import SingleLadder from "../../ladder/single-ladder";
import { UserSettingsProvider } from "../../shell/user-settings";

export { cellPoint, pixelAt, backCellColour, layCellColour } from "./ladder-points";

type Dict = Record<string, unknown>;

let shell: TradingShell | null = null;
let bridge: VenueBridge | null = null;
let store: ActiveMarketsStore | null = null;

export function attachBridge(given: VenueBridge): void {
  bridge = given;
}

// Signs in through the trading client, which loads the key into the (test) signer and derives or
// creates the venue credentials; answers the session the services hub reads.
async function signIn(privateKey: string): Promise<Dict> {
  const login = await tradingClient.login({ privateKey, signatureType: 0 });
  if (!makeOrderLayer({ apiCreds: login, walletAddress: login.walletAddress, tradingAuth: login, identityConfirmed: true }, { tradingClient: tradingClient as unknown as TradingClientSource }))
    throw new Error("no order layer");
  await tradingClient.createAuthenticatedClobClient({ apiCreds: login, signatureType: 0, funderAddress: login.funderAddress });
  return { apiCreds: login, walletAddress: login.walletAddress, tradingAuth: login, identityConfirmed: true };
}

// Seeds the window with its market as the main window hands it over: folded once by the market
// service, then added to the window's pipeline (before the provider would read it from the venue).
function Seed({ market }: { market: Dict }) {
  const dispatch = useContext(ActiveMarketsDispatchContext);
  const given = useContext(ActiveMarketsStoreContext);
  const { marketService } = useServices();
  useEffect(() => {
    store = given;
    if (!marketService) return;
    const id = String(market.marketId);
    const folded = (marketService as MarketFolder).updateMarkets({ [id]: market }, [], {}).updated[id] ?? market;
    dispatch?.addMarketFn(folded as Dict);
  }, [dispatch, given, market, marketService]);
  return null;
}

export interface StartOptions {
  privateKey: string;
  market: Dict;
  selectionId: string;
    settings?: Dict;
  width?: number;
  height?: number;
}

// Signs in, then mounts the single-ladder page for one runner of `market`. Answers the signed-in
// identity once the ladder's canvas is on the page.
export async function start({ privateKey, market, selectionId, settings = {}, width = 260, height = 700 }: StartOptions): Promise<{ signerAddress: unknown; walletAddress: unknown }> {
  if (!bridge) throw new Error("no bridge attached");
  const marketId = String(market.marketId);
  // The window a single ladder opens in, named after its market and runner.
  const label = `${marketId}::::${selectionId}`;
  shell = installTradingShell({ label, bridge });
  localStorage.setItem("settings", JSON.stringify(settings));
  const session = await signIn(privateKey);
  const services = tradingServices as unknown as TradingServicesModule;
  function Window() {
    const [currentActiveMarketId, setCurrentActiveMarketId] = useState<string | null>(marketId);
    return (
      <UserSettingsProvider>
        <TradingSessionContext.Provider value={session}>
          <ServicesProvider label={label} loadModule={async () => services}>
            <CurrentMarketContext.Provider value={{ currentActiveMarketId, setCurrentActiveMarketId }}>
              <ActiveMarketsProvider label={label} kind="undocked">
                <Seed market={market} />
                <BetStakesProvider>
                  <MarketProvider>
                    <div className="qv-ladder-host" data-market={marketId} style={{ width, height }}>
                      <SingleLadder label={label} />
                    </div>
                  </MarketProvider>
                </BetStakesProvider>
              </ActiveMarketsProvider>
            </CurrentMarketContext.Provider>
          </ServicesProvider>
        </TradingSessionContext.Provider>
      </UserSettingsProvider>
    );
  }
  const host = document.createElement("div");
  document.body.appendChild(host);
  createRoot(host).render(<Window />);
  const tradingAuth = session.tradingAuth as Dict;
  return { signerAddress: tradingAuth.signerAddress, walletAddress: session.walletAddress };
}

// Hands stream-data text to the window as the native stream does.
export function deliverStreamData(text: string): void {
  if (shell) shell.deliver(`stream-data//${shell.label}`, text);
}

// What the window's store holds of one runner: best prices, inventory and resting orders.
export function runnerState(marketId: string, selectionId: string): Dict | null {
  const market = store?.getSnapshot()[marketId] as Dict | undefined;
  const runner = ((market?.runners as Dict[] | undefined) ?? []).find((r) => String(r.selectionId ?? r.id) === selectionId);
  if (!runner) return null;
  const orders = (runner.activeOrders as { unmatched?: Dict[] } | undefined)?.unmatched ?? [];
  return {
    best: runner.best,
    yesShares: (runner.runnerInventory as Dict | undefined)?.yesShares ?? 0,
    unmatched: orders.map((o) => ({ id: o.betId ?? o.orderId ?? o.id, price: o.price, sizeMatched: o.sizeMatched })),
  };
}

// The runner card's P&L bar as the user reads it: the runner's P&L and what it shows if it loses.
export function cardText(): { pnl: string; ifLoses: string; text: string } | null {
  const card = document.querySelector(".pm-runner-card") as HTMLElement | null;
  if (!card) return null;
  const bar = card.querySelector(".pm-runner-pnl");
  return { pnl: bar?.querySelector("span span")?.textContent ?? "", ifLoses: bar?.querySelector(".pm-if-loses")?.textContent ?? "", text: card.innerText };
}

export function shellCalls(): { calls: TradingShell["calls"]; fannedOut: string[] } {
  return { calls: shell?.calls ?? [], fannedOut: shell?.fannedOut ?? [] };
}
