// The main window's market functions: open, switch, replace and close a market and its windows.
// Reading a market goes through the live pipeline's market service, reached through the one
// function that opens a market by id (`setMarketOpener`).
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "react-toastify";
import { emit, getAllWindows, hasNativeBridge, listen } from "../platform/shell";
import { useCore } from "../account/core-provider";
import { encodeWindowLabelId, MAX_OPEN_MARKETS } from "./constants";
import { useLoading } from "./loading";
import { useMainWindow } from "./main-window";
import { useUserSettings } from "./user-settings";
import { CLOSE_GUARD_RELEASE_EVENT, closeWindowGracefully } from "./window-close";
import { openMarketWindow, type MarketRecordLike } from "./window-open";
import { ServicesContext } from "../ladder/services-hub";
import { ActiveMarketsDispatchContext } from "../live/active-markets-provider";

export interface OpenMarketOptions {
  budgetMs: number;
  withTradedStore: boolean;
}
export type OpenMarketById = (marketId: string, options: OpenMarketOptions, market?: MarketRecordLike) => Promise<MarketRecordLike>;

const unavailable: OpenMarketById = async () => {
  throw new Error("the market service is not available");
};
let openMarketById: OpenMarketById = unavailable;

// The live pipeline registers its market service here.
export function setMarketOpener(fn: OpenMarketById | null): void {
  openMarketById = fn ?? unavailable;
}

export const MAIN_WINDOW_READ_BUDGET_MS = 1000;
const SESSION_ERRORS = ["401", "Unauthorized", "INVALID_SESSION_INFORMATION"];

const idOf = (m: MarketRecordLike | null | undefined) => String(m?.marketId ?? m?.id ?? "");

// What the market service needs to find a market again: its keys, its event and its tokens, not
// the shown record itself.
function readTarget(m: MarketRecordLike | null | undefined): Record<string, unknown> {
  if (!m) return {};
  const out: Record<string, unknown> = {};
  for (const k of ["id", "conditionId", "eventId", "sourceEventIds", "sourceConditionIds", "tokenIds"] as const) if (m[k] !== undefined && m[k] !== null) out[k] = m[k];
  const event = m.event as Record<string, unknown> | undefined;
  if (event && typeof event === "object" && event.id !== undefined) out.event = { id: event.id };
  return out;
}
const identityKeys = (m: MarketRecordLike) =>
  [m.marketId, m.id, m.conditionId].filter((v) => typeof v === "string" || typeof v === "number").map(String);
const sameMarket = (a: MarketRecordLike, b: MarketRecordLike) => identityKeys(a).some((k) => identityKeys(b).includes(k));

export interface MarketFunctionsValue {
  openMarkets: MarketRecordLike[];
  currentMarket: MarketRecordLike | null;
  openMarket: (market: MarketRecordLike) => Promise<MarketRecordLike | null>;
  closeMarket: (market: MarketRecordLike) => Promise<void>;
  replaceMarket: (next: MarketRecordLike, old: MarketRecordLike) => Promise<MarketRecordLike | null>;
  marketFromMenu: (market: MarketRecordLike) => Promise<MarketRecordLike | null>;
  noteMarketOpening: (market: MarketRecordLike) => void;
  readMarketBehindWindow: (market: MarketRecordLike) => Promise<MarketRecordLike | null>;
}

const MarketFunctionsContext = createContext<MarketFunctionsValue | null>(null);

export function MarketFunctionsProvider({ children }: { children?: ReactNode }) {
  const { isMainWindow } = useMainWindow();
  const { settings } = useUserSettings();
  const { startLoading, stopLoading } = useLoading();
  const core = useCore();
  const [openMarkets, setOpenMarkets] = useState<MarketRecordLike[]>([]);
  const [currentMarket, setCurrentMarket] = useState<MarketRecordLike | null>(null);
  const list = useRef(openMarkets);
  list.current = openMarkets;

  // Markets are read through the window's market service once the trading services have loaded.
  const marketService = useContext(ServicesContext)?.marketService as
    | { openMarketById?: (target: { marketId: string }, options: { tradedStore: boolean; readBudgetMs: number }) => Promise<MarketRecordLike> }
    | undefined;
  useEffect(() => {
    const open = marketService?.openMarketById;
    if (typeof open !== "function") return;
    setMarketOpener((marketId, o, market) => open({ ...readTarget(market), marketId }, { tradedStore: o.withTradedStore, readBudgetMs: o.budgetMs }));
    return () => setMarketOpener(null);
  }, [marketService]);
  const openedAt = useRef(new Map<string, number>());
  const logout = core.logout;
  // The main window keeps each open market among its live markets, so that its fills, positions
  // and P&L follow while the market's own window holds the book.
  const dispatch = useContext(ActiveMarketsDispatchContext);
  const dispatchRef = useRef(dispatch);
  dispatchRef.current = dispatch;
  const hold = useCallback((record: MarketRecordLike) => {
    setOpenMarkets((l) => (l.some((m) => sameMarket(m, record)) ? l : [...l, record]));
    if (!list.current.some((m) => sameMarket(m, record))) list.current = [...list.current, record];
    if (idOf(record)) dispatchRef.current?.addMarketFn(record as Record<string, unknown>);
  }, []);

  const read = useCallback(async (market: MarketRecordLike) => {
    return openMarketById(idOf(market), { budgetMs: MAIN_WINDOW_READ_BUDGET_MS, withTradedStore: false }, market);
  }, []);

  const openMarket = useCallback(
    async (market: MarketRecordLike) => {
      const known = list.current.find((m) => sameMarket(m, market));
      if (known) {
        setCurrentMarket(known);
        return known;
      }
      if (list.current.length >= MAX_OPEN_MARKETS) {
        setCurrentMarket(null);
        toast.error(`${MAX_OPEN_MARKETS} markets open — close one to open another`);
        return null;
      }
      startLoading({ text: "Opening market..." });
      try {
        const record = await read(market);
        hold(record);
        setCurrentMarket(record);
        return record;
      } catch (error) {
        console.error("Error opening market:", error);
        toast.error("Couldn't open this market — try again");
        const text = String((error as Error)?.message ?? error);
        if (SESSION_ERRORS.some((s) => text.includes(s))) void logout().catch(() => {});
        return null;
      } finally {
        stopLoading();
      }
    },
    [read, hold, startLoading, stopLoading, logout],
  );

  const closeMarket = useCallback(async (market: MarketRecordLike) => {
    try {
      const prefix = encodeWindowLabelId(idOf(market));
      await emit(CLOSE_GUARD_RELEASE_EVENT, { labelPrefix: `${prefix}:::` }).catch(() => {});
      const windows = await getAllWindows();
      await Promise.all(windows.filter((w) => w.label.startsWith(prefix)).map((w) => closeWindowGracefully(w).catch(() => {})));
      for (const m of list.current) if (sameMarket(m, market)) dispatchRef.current?.removeMarketFn(idOf(m));
      setOpenMarkets((l) => l.filter((m) => !sameMarket(m, market)));
      list.current = list.current.filter((m) => !sameMarket(m, market));
      setCurrentMarket(null);
    } catch {
      toast.error("Couldn't close this market");
    }
  }, []);

  const replaceMarket = useCallback(
    async (next: MarketRecordLike, old: MarketRecordLike) => {
      try {
        const record = await read(next);
        const previous = list.current.find((m) => sameMarket(m, old)) ?? old;
        dispatchRef.current?.replaceMarketFn(record as Record<string, unknown>, previous as Record<string, unknown>);
        // The list the functions read is updated at once, not on the next render, so a market
        // opened or closed right after the switch sees the new market in the old one's place.
        const l = list.current;
        const at = l.findIndex((m) => sameMarket(m, old));
        const out = at < 0 ? [...l.filter((m) => !sameMarket(m, record)), record] : l.map((m, i) => (i === at ? record : m)).filter((m, i) => i === at || !sameMarket(m, record));
        list.current = out;
        setOpenMarkets(out);
        setCurrentMarket(record);
        return record;
      } catch {
        toast.error("Couldn't switch market — try again");
        return null;
      }
    },
    [read],
  );

  const noteMarketOpening = useCallback((market: MarketRecordLike) => {
    openedAt.current.set(idOf(market), Date.now());
  }, []);

  const openWindowFor = useCallback(
    async (market: MarketRecordLike) => {
      const at = openedAt.current.get(idOf(market)) ?? Date.now();
      openedAt.current.delete(idOf(market));
      return openMarketWindow({ settings: settings as never, market, openedAt: at });
    },
    [settings],
  );

  const marketFromMenu = useCallback(
    async (market: MarketRecordLike) => {
      noteMarketOpening(market);
      const record = await openMarket(market);
      if (record && (settings.global as Record<string, unknown>)?.undockMode !== false) await openWindowFor(record);
      return record;
    },
    [noteMarketOpening, openMarket, openWindowFor, settings],
  );

  // The full read behind a window opened at once; the main window keeps what it read, as it keeps
  // a market it opened itself (within the same limit).
  const readMarketBehindWindow = useCallback(
    async (market: MarketRecordLike) => {
      const record = await read(market).catch(() => null);
      if (!record || !Array.isArray(record.runners) || !record.runners.length) return null;
      if (list.current.some((m) => sameMarket(m, record)) || list.current.length < MAX_OPEN_MARKETS) {
        hold(record);
        setCurrentMarket(record);
      }
      return record;
    },
    [read, hold],
  );

  useEffect(() => {
    if (!isMainWindow || !hasNativeBridge()) return;
    let gone = false;
    const stops: Array<() => void> = [];
    const keep = (p: Promise<() => void>) => p.then((stop) => (gone ? stop() : stops.push(stop))).catch(() => {});
    keep(
      listen<{ marketId?: unknown }>("market-undock-window-closed", async (e) => {
        const id = String(e.payload?.marketId ?? "");
        if (!id) return;
        setOpenMarkets((l) => l.filter((m) => idOf(m) !== id));
        list.current = list.current.filter((m) => idOf(m) !== id);
        const prefix = `${encodeWindowLabelId(id)}::::`;
        const windows = await getAllWindows().catch(() => []);
        for (const w of windows) if (w.label.startsWith(prefix) && w.label.includes("marketChartsView")) void closeWindowGracefully(w).catch(() => {});
      }),
    );
    keep(
      listen<{ market?: MarketRecordLike }>("open-market-from-undock", async (e) => {
        const market = e.payload?.market;
        if (!market) return;
        const record = list.current.find((m) => sameMarket(m, market)) ?? (await openMarket(market));
        if (record) await openWindowFor(record);
      }),
    );
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [isMainWindow, openMarket, openWindowFor]);

  const value = useMemo(
    () => ({ openMarkets, currentMarket, openMarket, closeMarket, replaceMarket, marketFromMenu, noteMarketOpening, readMarketBehindWindow }),
    [openMarkets, currentMarket, openMarket, closeMarket, replaceMarket, marketFromMenu, noteMarketOpening, readMarketBehindWindow],
  );
  return <MarketFunctionsContext.Provider value={value}>{children}</MarketFunctionsContext.Provider>;
}

// For views that also live outside the main window's provider (the home screen, the runner card's
// line stepper).
export function useMarketFunctionsOptional(): MarketFunctionsValue | null {
  return useContext(MarketFunctionsContext);
}

export function useMarketFunctions(): MarketFunctionsValue {
  const value = useContext(MarketFunctionsContext);
  if (!value) throw new Error("MarketFunctionsContext must be used within the MarketFunctionsProvider");
  return value;
}

