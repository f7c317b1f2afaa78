// The window's session store for its screens: `CoreProvider` makes one store per window and
// starts it; `useCore` reads it. It also hands the trading services hub what it needs of the
// session. `useWindowEvent` is the window-to-window listener the session screens use.
import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { liveEventListenerCount, trackLiveListener } from "../platform/live-listeners";
import { toast } from "react-toastify";
import { TradingSessionContext, type TradingSession } from "../ladder/services-hub";
import { listen } from "../platform/shell";
import { LoadingContext } from "../shell/loading";
import { WINDOW_LABEL } from "../shell/window-identity";
import type { AccountService } from "./account-service";
import { createSessionStore, windowSessionDeps, type SessionState, type SessionStore } from "./session-store";

// The account service reads the chain with the Ethereum library: its module loads on first use.
function lazyAccountService(options: Record<string, unknown>): AccountService {
  const made = import("./account-service").then((m) => m.makeAccountService(options as Parameters<typeof m.makeAccountService>[0]));
  return new Proxy({} as AccountService, {
    get: (_, name) =>
      name === "then" ? undefined : (...args: unknown[]) => made.then((s) => (s[name as keyof AccountService] as (...a: unknown[]) => unknown)(...args)),
  });
}

const withKeyField = (creds: unknown) => {
  const c = creds as { apiKey?: string } | null;
  return c && typeof c === "object" ? { ...c, key: c.apiKey } : null;
};

export type CoreValue = SessionState & Omit<SessionStore, "getState" | "subscribe" | "start">;

const CoreContext = createContext<CoreValue | null>(null);

export function CoreProvider({ children, store: given }: { children?: ReactNode; store?: SessionStore }) {
  const loading = useContext(LoadingContext);
  const loadingRef = useRef(loading);
  loadingRef.current = loading;
  const [store] = useState<SessionStore>(
    () =>
      given ??
      createSessionStore(
        windowSessionDeps(WINDOW_LABEL, {
          loading: { start: () => loadingRef.current?.startLoading(), stop: () => loadingRef.current?.stopLoading() },
          toast: { success: (t) => void toast.success(t), error: (t) => void toast.error(t) },
        }),
      ),
  );
  useEffect(() => store.start(), [store]);
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);

  const value = useMemo<CoreValue>(() => {
    const { getState: _g, subscribe: _s, start: _st, ...operations } = store;
    return { ...state, ...operations, shouldBlockUpdates: store.shouldBlockUpdates };
  }, [state, store]);

  const trading = useMemo<TradingSession>(
    () => ({
      walletAddress: state.isLoggedIn ? state.walletAddress : null,
      apiCreds: state.apiCreds,
      currencyCode: state.currencyCode,
      tradingAuth: state.isLoggedIn ? state.tradingAuth : null,
      identityConfirmed: state.identityConfirmed,
      makeAccountService: lazyAccountService,
      normalizeApiCreds: withKeyField,
    }),
    [state],
  );

  return (
    <CoreContext.Provider value={value}>
      <TradingSessionContext.Provider value={trading}>{children}</TradingSessionContext.Provider>
    </CoreContext.Provider>
  );
}

export function useCore(): CoreValue {
  const value = useContext(CoreContext);
  if (!value) throw new Error("useCore must be used within a CoreProvider");
  return value;
}

// For providers that also run outside a session (page tests, windows without one).
export const useCoreOptional = (): CoreValue | null => useContext(CoreContext);

export const useApiCreds = () => useCore().apiCreds;

export const liveListenerCount = liveEventListenerCount;

export function useWindowEvent<T>(name: string, handler: (e: { payload: T }) => void, { enabled = true }: { enabled?: boolean } = {}): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled || !name) return;
    let gone = false;
    let stop: (() => void) | null = null;
    listen<T>(name, (e) => latest.current(e))
      .then((unlisten) => {
        const ticket = trackLiveListener();
        const remove = () => {
          ticket();
          unlisten();
        };
        if (gone) remove();
        else stop = remove;
      })
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [name, enabled]);
}
