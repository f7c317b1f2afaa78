// The services hub of a page: the trading services (from the separately loaded services module),
// the money formats and whether this window can trade. Until the module arrives, and whenever no
// wallet can trade, orders go to placeholders that never fail and tell the user why nothing happens.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { toast } from "react-toastify";
import { isChartsOrInsightLabel } from "../shell/constants";
import { toastInfo } from "../shell/toasts";
import { useUserSettings } from "../shell/user-settings";
import { WINDOW_LABEL } from "../shell/window-identity";
import { registerClobWarmup } from "./clob-warmup";
import { makeLocationService, type LocationService } from "./money-formats";
import type { BetService, SoundService, TradingServicesModule } from "./trading-services";

export const SIGNED_OUT_NOTICE = "Sign in to Polymarket to place or manage orders.";
export const LOADING_NOTICE = "Still loading — try again in a moment";

// What the hub needs of the account session. The session store provides it once it is mounted;
// until then every window is signed out.
export interface TradingSession {
  walletAddress?: string | null;
  apiCreds?: unknown;
  currencyCode?: string;
  tradingAuth?: { signerAddress?: string | null } | null;
  getTradingAuth?: () => { signerAddress?: string | null } | null;
  identityConfirmed?: boolean;
  makeAccountService?: (options: Record<string, unknown>) => unknown;
  normalizeApiCreds?: (creds: unknown) => unknown;
}
export const TradingSessionContext = createContext<TradingSession>({});

let modulePromise: Promise<TradingServicesModule> | null = null;
export function loadTradingServicesModule(): Promise<TradingServicesModule> {
  modulePromise ??= import("./trading-services").then((m) => m as unknown as TradingServicesModule);
  return modulePromise;
}

export function placeholderBetService(notice: string, show: (text: string) => void = (text) => toastInfo(toast, text)): BetService {
  const say = <T,>(result: T) => () => {
    show(notice);
    return result;
  };
  const later = <T,>(result: T) => () => {
    show(notice);
    return Promise.resolve(result);
  };
  return Object.freeze({
    isReadOnly: true,
    placeBet: later(null),
    placeHedge: later(null),
    replaceBet: later(null),
    updateBet: later(null),
    cancelBet: later([] as unknown[]),
    cancelPendingBetsStream: say([] as unknown[]),
    updatePendingBetsStream: say([] as unknown[]),
    placeMarketSuspendedBet: say([] as unknown[]),
  });
}

const SILENT_SOUNDS: SoundService = new Proxy(Object.freeze({}) as SoundService, {
  get: (_, name) => (name === "then" ? undefined : () => undefined),
});

export interface ServicesValue {
  marketService: unknown;
  betService: BetService;
  mergeService: unknown;
  soundService: SoundService;
  accountService: unknown;
  locationService: LocationService;
  livescoresService: null;
  canTrade: boolean;
  tradingReady: boolean;
  // Keeps the order connection warm while registered; absent where nothing should reach the venue.
  registerClobWarmup?: (tokenId?: string | null) => () => void;
}

export const ServicesContext = createContext<ServicesValue | null>(null);

export function ServicesProvider({
  children,
  label = WINDOW_LABEL,
  loadModule = loadTradingServicesModule,
  soundLibrary,
}: {
  children?: ReactNode;
  label?: string;
  loadModule?: () => Promise<TradingServicesModule>;
  soundLibrary?: unknown;
}) {
  const session = useContext(TradingSessionContext);
  const { settings } = useUserSettings();
  const [module, setModule] = useState<TradingServicesModule | null>(null);

  useEffect(() => {
    if (isChartsOrInsightLabel(label)) return;
    let live = true;
    loadModule().then(
      (m) => live && setModule(() => m),
      (e) => console.error("Failed to load trading services chunk:", e),
    );
    return () => {
      live = false;
    };
  }, [label, loadModule]);

  const language = ((settings.global as Record<string, unknown>)?.language as string) || "en";
  const tradingAuth = session.tradingAuth ?? session.getTradingAuth?.() ?? null;
  const walletAddress = session.walletAddress ?? null;
  const apiCreds = useMemo(
    () => (session.normalizeApiCreds ? session.normalizeApiCreds(session.apiCreds) : session.apiCreds),
    [session.apiCreds, session.normalizeApiCreds],
  );
  const canTrade = Boolean(walletAddress && tradingAuth?.signerAddress);
  const identityConfirmed = session.identityConfirmed !== false;
  const currencyCode = session.currencyCode;

  const soundService = useMemo(() => (module ? module.makeSoundService({ soundLibrary }) : SILENT_SOUNDS), [module, soundLibrary]);
  const accountService = useMemo(
    () => (canTrade && session.makeAccountService ? session.makeAccountService({ walletAddress, apiCreds, tradingAuth, locale: language }) : null),
    [canTrade, session.makeAccountService, walletAddress, apiCreds, tradingAuth, language],
  );
  const betService = useMemo(() => {
    if (!canTrade) return placeholderBetService(SIGNED_OUT_NOTICE);
    if (!module) return placeholderBetService(LOADING_NOTICE);
    return module.makeBetService({
      apiCreds,
      walletAddress,
      tradingAuth,
      identityConfirmed,
      makeBetRequests: module.makeBetRequests,
      toast,
      soundService,
      settings,
    });
  }, [canTrade, module, apiCreds, walletAddress, tradingAuth, identityConfirmed, soundService, settings]);
  const mergeService = useMemo(
    () => (canTrade && module ? module.makeMergeService({ tradingAuth, walletAddress, toast, settings }) : null),
    [canTrade, module, tradingAuth, walletAddress, settings],
  );
  // A replaced merge service stops listening for key changes.
  useEffect(() => () => (mergeService as { dispose?: () => void } | null)?.dispose?.(), [mergeService]);
  const marketService = useMemo(
    () => (module ? module.makeMarketService({ apiCreds, walletAddress, tradingAuth, currencyCode, makeMarketRequests: module.makeMarketRequests, locale: language }) : null),
    [module, apiCreds, walletAddress, tradingAuth, currencyCode, language],
  );
  const locationService = useMemo(() => makeLocationService({ currencyCode }), [currencyCode]);

  const value = useMemo<ServicesValue>(
    () => ({
      marketService,
      betService,
      mergeService,
      soundService,
      accountService,
      locationService,
      livescoresService: null,
      canTrade,
      tradingReady: module !== null,
      registerClobWarmup,
    }),
    [marketService, betService, mergeService, soundService, accountService, locationService, canTrade, module],
  );
  return <ServicesContext.Provider value={value}>{children}</ServicesContext.Provider>;
}

export function useServices(): ServicesValue {
  const value = useContext(ServicesContext);
  if (!value) throw new Error("useServices must be used within a ServicesProvider");
  return value;
}
