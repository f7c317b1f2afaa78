// Joins the window's market stores to what the ladders and the shortcuts read.
import { useContext, useMemo, type ReactNode } from "react";
import { useActiveMarketsStore } from "../live/active-markets-provider";
import { MarketContext, MarketDataContext, MarketStaticContext } from "../live/market-provider";
import { sameShallow, useMarketSelector } from "../live/market-selectors";
import { MainWindowContext } from "../shell/main-window";
import { UserSettingsContext } from "../shell/user-settings";
import { LadderMarketContext, type LadderMarketValue } from "./ladder-market";
import { ServicesContext } from "./services-hub";
import { ShortcutsProvider } from "./shortcuts";

type Dict = Record<string, unknown>;

export function MarketLadderProvider({ children, marketId: givenId, isMainWindow }: { children?: ReactNode; marketId?: string; isMainWindow?: boolean }) {
  const stat = useContext(MarketStaticContext);
  const market = useContext(MarketContext);
  const main = useContext(MainWindowContext);
  const store = useActiveMarketsStore();
  const marketId = givenId ?? stat?.marketId ?? "";
  // Only the two members the ladders read, so that frames do not renew the context.
  const current = useMarketSelector(
    store,
    marketId,
    (markets) => {
      const m = (markets[marketId] ?? {}) as Dict;
      return { tickSize: m.tickSize, minOrderSize: m.minOrderSize };
    },
    sameShallow,
  );
  const value = useMemo<LadderMarketValue>(
    () => ({
      marketId,
      tickSize: Number(current.tickSize ?? stat?.tickSize) || undefined,
      definitions: { ...(stat?.marketDefinitions ?? {}), ...(current.minOrderSize !== undefined && stat?.marketDefinitions?.minOrderSize === undefined ? { minOrderSize: current.minOrderSize } : {}) },
      resolveRunnerBetStakePlan: stat ? (id: string) => stat.resolveRunnerBetStakePlan(id) : undefined,
      marketPnL: (market?.marketPnL as Record<string, number> | null | undefined) ?? null,
      isMainWindow: isMainWindow ?? main?.isMainWindow ?? false,
    }),
    [marketId, current.tickSize, current.minOrderSize, stat, market?.marketPnL, isMainWindow, main?.isMainWindow],
  );
  return <LadderMarketContext.Provider value={value}>{children}</LadderMarketContext.Provider>;
}

// The shortcut actions of a window, over its market stores and the bet service.
export function WindowShortcutsProvider({ children }: { children?: ReactNode }) {
  const stat = useContext(MarketStaticContext);
  const market = useContext(MarketContext);
  const data = useContext(MarketDataContext);
  const settings = useContext(UserSettingsContext);
  const services = useContext(ServicesContext);
  // The shortcuts act on the market as the store holds it when the key is pressed.
  const current = data ? (data.currentMarket as Dict) : null;
  return (
    <ShortcutsProvider
      inputs={{
        market: current
          ? {
              marketId: current.marketId ?? current.id ?? stat?.marketId,
              get runners() {
                return (data?.currentMarket as Dict | undefined)?.runners as Dict[] | undefined;
              },
              get status() {
                return (data?.currentMarket as Dict | undefined)?.status;
              },
              get tickSize() {
                return (data?.currentMarket as Dict | undefined)?.tickSize ?? stat?.tickSize;
              },
            }
          : null,
        unmatched: data ? { all: data.unMatchedBets as Dict[], back: data.unMatchedBack as Dict[], lay: data.unMatchedLay as Dict[] } : undefined,
        definitions: stat?.marketDefinitions,
        setDefinitions: stat ? (next) => stat.setMarketDefinitions(next) : undefined,
        setRunnerStakePlan: stat ? (id, plan) => stat.setRunnerBetStakePlan(id, plan as never) : undefined,
        setMarketStakePlan: stat ? (plan) => stat.setMarketBetStakePlan(plan as never) : undefined,
        trades: market?.tradesValue ? { show: market.tradesValue.show, orders: market.trades.map(([, o]) => o) } : undefined,
        setDisplayedRunnerIds: stat ? (id, ids) => stat.setDisplayedRunnerIdsByMarket((m) => ({ ...m, [id]: ids })) : undefined,
        settings: (settings?.settings ?? null) as { marketGlobal?: Dict } | null,
        writeSetting: settings ? (path, v) => settings.updateSettings(path, v) : undefined,
        cancelBet: services ? (args) => services.betService.cancelBet(args) : undefined,
      }}
    >
      {children}
    </ShortcutsProvider>
  );
}
