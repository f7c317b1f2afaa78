// The ladder strip in a real page: the real strip, cards and ladders over a store of three runners,
// in a host whose width the check sets. The shown runners live in fixture state, and the window's
// resize requests are logged. Bundled on its own and run inside a page.
import { useState, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import "../../shell/translations";
import { ActiveMarketsStoreContext } from "../../live/active-markets-provider";
import { createActiveMarketsStore } from "../../live/active-markets-store";
import { MarketContext, MarketStaticContext } from "../../live/market-provider";
import { LadderStrip } from "../../ladder/ladder-strip";
import { LadderMarketContext } from "../../ladder/ladder-market";
import { ServicesProvider } from "../../ladder/services-hub";
import * as stubs from "../../ladder/trading-services";
import type { TradingServicesModule } from "../../ladder/trading-services";
import { BetStakesProvider } from "../../ladder/stake-store";
import { UserSettingsProvider } from "../../shell/user-settings";
import { runnerRecord } from "./ladder-view-entry";

type Dict = Record<string, unknown>;

export const log: unknown[] = [];
export let shown: string[] = [];
const store = createActiveMarketsStore();
let root: Root | null = null;

function Market({ initial, children }: { initial: string[]; children: ReactNode }) {
  const [byMarket, setByMarket] = useState<Record<string, string[]>>({ m1: initial });
  shown = byMarket.m1 ?? [];
  const stat = { marketId: "m1", displayedRunnerIds: shown, displayedRunnerIdsByMarket: byMarket, setDisplayedRunnerIdsByMarket: setByMarket, resolveRunnerBetStakePlan: () => "stake", setRunnerBetStakePlan: () => {} };
  return (
    <MarketStaticContext.Provider value={stat as never}>
      <MarketContext.Provider value={{ ...stat, marketPnL: { a: 4, b: -2, c: -2 } } as never}>{children}</MarketContext.Provider>
    </MarketStaticContext.Provider>
  );
}

export function mount({ width, settings = {}, initial = ["a", "b", "c"] }: { width: number; settings?: Dict; initial?: string[] }): void {
  unmount();
  localStorage.setItem("settings", JSON.stringify(settings));
  const runners = ["a", "b", "c", "d"].map((id, i) => ({ ...runnerRecord(id, { back: 0.3 + i / 10, lay: 0.32 + i / 10 }), runnerName: `Runner ${id.toUpperCase()}` }));
  store.publish({ m1: { marketId: "m1", status: "OPEN", marketName: "Winner", event: { name: "Final" }, runners } });
  const host = document.createElement("div");
  host.id = "strip-host";
  host.style.cssText = `width:${width}px;height:560px;display:flex`;
  document.body.appendChild(host);
  const module = { ...stubs } as unknown as TradingServicesModule;
  root = createRoot(host);
  flushSync(() =>
    root!.render(
      <UserSettingsProvider>
        <ServicesProvider loadModule={async () => module}>
          <ActiveMarketsStoreContext.Provider value={store}>
            <BetStakesProvider>
              <LadderMarketContext.Provider value={{ marketId: "m1", tickSize: 0.01, definitions: { betStakePlan: "stake" }, isMainWindow: false }}>
                <Market initial={initial}>
                  <LadderStrip
                    shouldCenter={false}
                    setShouldCenter={() => {}}
                    selectedBetStake={{ id: 0, value: 5 }}
                    onWindowResize={(n) => void log.push(["count", n])}
                    onDynamicWindowResize={(d) => void log.push(["delta", Math.round(d * 100) / 100])}
                  />
                </Market>
              </LadderMarketContext.Provider>
            </BetStakesProvider>
          </ActiveMarketsStoreContext.Provider>
        </ServicesProvider>
      </UserSettingsProvider>,
    ),
  );
}

export function setWidth(width: number): void {
  const host = document.getElementById("strip-host");
  if (host) host.style.width = `${width}px`;
}

// Each card's place and size, and its ladder canvas's width, in page px.
export function layout(): { id: string; left: number; width: number; canvas: number }[] {
  return [...document.querySelectorAll<HTMLElement>('[data-testid="market-ladder"]')].map((el) => {
    const card = el.querySelector(".pm-runner-card")!.getBoundingClientRect();
    const canvas = el.querySelector<HTMLElement>(".pm-ladder-canvas")?.getBoundingClientRect().width ?? 0;
    return { id: el.dataset.selection ?? "", left: Math.round(card.left * 100) / 100, width: Math.round(card.width * 100) / 100, canvas: Math.round(canvas * 100) / 100 };
  });
}

export function unmount(): void {
  root?.unmount();
  root = null;
  document.getElementById("strip-host")?.remove();
  log.splice(0);
}
