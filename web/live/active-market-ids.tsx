// `ActiveMarketIdsProvider`: the ids of the window's active markets, and the window's stream
// subscription that follows them. Whenever the markets, the signed-in user, the credentials or
// the collapse pause change, the window's scope is subscribed to what its markets need, or stopped
// when nothing is left; unmounting stops it.
import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useCoreOptional } from "../account/core-provider";
import { invoke } from "../platform/shell";
import { isMainWindowLabel } from "../shell/constants";
import { WINDOW_LABEL } from "../shell/window-identity";
import { MainWindowContext } from "../shell/main-window";
import { useActiveMarketsSource } from "./active-markets-provider";
import { ALL_KEY, type ActiveMarkets } from "./active-markets-store";
import { sameList, useStoreSelector } from "./market-selectors";
import { installLiveWindowWiring } from "./live-window-wiring";
import { closePageMarketSocket, openPageMarketSocket, usePageMarketSocket } from "./page-market-socket";
import { isSweepWatchActive, isWindowCollapsed, onSweepWatchChange, onWindowCollapsedChange, setSubscribedTokens } from "./page-signals";
import { tradedStore } from "./traded";
import { createWindowSubscription, credentialsKey, subscriptionIds, type StreamCreds, type WindowSubscription } from "./window-subscription";

export interface ActiveMarketIdsValue {
  activeMarketIds: string[];
  setActiveMarketIds: (ids: string[]) => void;
  activeMarketIdsRef: { current: string[] };
}

export const ActiveMarketIdsContext = createContext<ActiveMarketIdsValue | null>(null);

export function useActiveMarketIds(): ActiveMarketIdsValue {
  const value = useContext(ActiveMarketIdsContext);
  if (!value) throw new Error("ActiveMarketIdsContext must be used within the ActiveMarketIdsProvider");
  return value;
}

const keysOf = (markets: ActiveMarkets) => Object.keys(markets);
const sameIds = (a: readonly string[], b: readonly string[]) => sameList(a, b);
type SubscriptionIds = ReturnType<typeof subscriptionIds>;
const sameSubscriptionIds = (a: SubscriptionIds, b: SubscriptionIds) => sameList(a.conditionIds, b.conditionIds) && sameList(a.assetIds, b.assetIds);
const marketsOf = (markets: ActiveMarkets, ids: readonly string[]) => ids.map((id) => markets[id]).filter(Boolean);
const sameSet = (a: readonly string[], b: readonly string[]) => {
  if (a.length !== b.length) return false;
  const x = [...a].sort();
  const y = [...b].sort();
  return x.every((v, i) => v === y[i]);
};

let wired = false;

export interface ActiveMarketIdsProviderProps {
  children?: ReactNode;
  // Seams for tests; the page passes none.
  label?: string;
  invokeCommand?: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  pageSocket?: boolean;
}

export function ActiveMarketIdsProvider({ children, label = WINDOW_LABEL, invokeCommand, pageSocket }: ActiveMarketIdsProviderProps) {
  if (!wired) {
    wired = true;
    installLiveWindowWiring(label);
  }
  // Picked from the store on each commit; the provider re-renders only when the market ids or the
  // ids its subscription needs change, never for a frame that moves prices or levels.
  const source = useActiveMarketsSource();
  const heldIds = useStoreSelector(source, ALL_KEY, keysOf, sameIds);
  const core = useCoreOptional();
  const loggedIn = !!core?.isLoggedIn;

  const [activeMarketIds, setIds] = useState<string[]>(() => Object.keys(source.getSnapshot()));
  const activeMarketIdsRef = useRef(activeMarketIds);
  activeMarketIdsRef.current = activeMarketIds;
  const setActiveMarketIds = useMemo(
    () => (ids: string[]) => {
      if (!sameSet(ids, activeMarketIdsRef.current)) setIds([...ids]);
    },
    [],
  );

  // The ids follow the map, in its order, replaced only when the set changes.
  useEffect(() => setActiveMarketIds(heldIds), [heldIds, setActiveMarketIds]);

  // Signing out empties the list.
  const wasLoggedIn = useRef(loggedIn);
  useEffect(() => {
    if (wasLoggedIn.current && !loggedIn) setActiveMarketIds([]);
    wasLoggedIn.current = loggedIn;
  }, [loggedIn, setActiveMarketIds]);

  const collapsed = useSyncExternalStore(onWindowCollapsedChange, isWindowCollapsed, isWindowCollapsed);
  const sweepWatch = useSyncExternalStore(onSweepWatchChange, isSweepWatchActive, isSweepWatchActive);
  const usesPageSocket = pageSocket ?? usePageMarketSocket(label);
  // The main window's pipeline folds no books or price changes (its market windows do): the
  // program need not hand them to it.
  const mainWindow = useContext(MainWindowContext);
  const essentialFramesOnly = mainWindow?.isMainWindow ?? isMainWindowLabel(label);

  // Made per mount, so a remount (as strict mode does) gets a live one again.
  const subscriptionRef = useRef<WindowSubscription | null>(null);
  const invokeRef = useRef(invokeCommand);
  invokeRef.current = invokeCommand;
  useEffect(() => {
    const sub = createWindowSubscription({
      scope: label,
      invoke: (command, args) => (invokeRef.current ?? invoke)(command, args),
      openPageSocket: openPageMarketSocket,
      closePageSocket: closePageMarketSocket,
      noteWantedTokens: setSubscribedTokens,
      pruneTraded: (keep) => tradedStore().pruneTradedTokens(keep),
    });
    subscriptionRef.current = sub;
    return () => {
      subscriptionRef.current = null;
      sub.dispose();
    };
  }, [label]);

  // The markets' own tokens can arrive after their ids (a market opened by id gains its runners
  // with the catalogue read), so the subscription follows the ids it derives, not only the list.
  const wanted = useStoreSelector(source, `ids:${activeMarketIds.join("\u0000")}`, (all) => subscriptionIds(marketsOf(all, activeMarketIds)), sameSubscriptionIds, ALL_KEY);
  const idsKey = useMemo(() => JSON.stringify(wanted), [wanted]);
  const creds = (core?.apiCreds ?? null) as StreamCreds | null;
  const funder = core?.funderAddress ?? null;
  const wallet = core?.walletAddress ?? null;
  const credsKey = credentialsKey(creds, funder, wallet);
  const latest = useRef({ source, creds, funder, wallet });
  latest.current = { source, creds, funder, wallet };

  useEffect(() => {
    const subscription = subscriptionRef.current;
    if (!subscription || core?.shouldBlockUpdates.current) return;
    const { source: from, creds: c, funder: f, wallet: w } = latest.current;
    // The markets as they stand now: their tokens are what the subscription follows.
    const list = marketsOf(from.getSnapshot(), activeMarketIdsRef.current);
    subscription.update({ markets: list, apiCreds: c, funderAddress: f, walletAddress: w, collapsed, sweepWatchActive: sweepWatch, pageSocket: usesPageSocket, essentialFramesOnly });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [label, idsKey, loggedIn, credsKey, collapsed, sweepWatch, usesPageSocket, essentialFramesOnly]);

  const value = useMemo(() => ({ activeMarketIds, setActiveMarketIds, activeMarketIdsRef }), [activeMarketIds, setActiveMarketIds]);
  return <ActiveMarketIdsContext.Provider value={value}>{children}</ActiveMarketIdsContext.Provider>;
}
