// The open-bets service of a window, as a provider: it runs in the main window and in undocked
// market windows for a signed-in user on the venue, listens to the window's own stream events and
// publishes order snapshots to every window through the native fan-out.
import { useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useCore, useWindowEvent } from "../account/core-provider";
import { useServices } from "../ladder/services-hub";
import { WINDOW_LABEL } from "../shell/window-identity";
import { isPlainObject, scopedEventName, uniqueStrings, type Rec } from "./frames";
import { createOpenBetsService, registerOpenBetsService, requestInventoryRepair, type OpenBetsReads, type OpenBetsService } from "./open-bets";
import { installMirrorDivergence } from "./open-bets-debug";
import { setOpenBetsPort } from "./open-bets-port";
import { injectStreamData } from "./stream-injection";

import { OpenBetsContext, type OpenBetsValue } from "./open-bets-context";
export { OpenBetsValueProvider, useOpenBetsIfProvided, type OpenBetsValue } from "./open-bets-context";

export function useOpenBets(): OpenBetsValue {
  const value = useContext(OpenBetsContext);
  if (!value) throw new Error("OpenBetsContext must be used within the OpenBetsProvider");
  return value;
}

// The windows that poll: the main window and undocked market windows (not single ladders).
export const pollsOpenBets = (label: string): boolean => label === "main" || (label.includes(":::") && label.includes("marketView") && !label.includes("::::"));

// The window's active markets, as the live pipeline keeps them on the page.
const pageActiveMarkets = (): Record<string, Rec> => {
  const ref = (globalThis as Rec).__activeMarketsRef as { current?: unknown } | undefined;
  return isPlainObject(ref?.current) ? (ref.current as Record<string, Rec>) : {};
};

// Sends frames to every window as "stream-data" through the native fan-out.
export const emitSnapshotFrames = (messages: Rec[]): Promise<{ emitted: boolean; error?: string }> => injectStreamData({ messages });

const READ_NAMES = ["getOpenBets", "fetchMarketCatalogueByIds", "fetchUserMatchedTrades", "fetchUserPositions"] as const;
const readsOf = (service: unknown): OpenBetsReads | null =>
  service && READ_NAMES.every((n) => typeof (service as Rec)[n] === "function") ? (service as OpenBetsReads) : null;

const USER_FRAME_MARK = '"_channel":"user"';

function userFrames(payload: unknown): Rec[] {
  const text = typeof payload === "string" ? payload : isPlainObject(payload) && typeof payload.payload === "string" ? payload.payload : "";
  const out: Rec[] = [];
  for (const piece of text.split("\r\n")) {
    // Frames are compact JSON: one without this text is no user frame, and is not parsed here.
    if (!piece.includes(USER_FRAME_MARK)) continue;
    try {
      const frame = JSON.parse(piece);
      for (const f of Array.isArray(frame) ? frame : [frame]) if (isPlainObject(f) && f._channel === "user") out.push(f);
    } catch {
      // a frame cut across events belongs to the pipeline's reader; this listener wants whole ones
    }
  }
  return out;
}

export interface OpenBetsHostProps {
  children?: ReactNode;
  label?: string;
  signedIn: boolean;
  onVenue: boolean;
  wallet: string | null;
  reads: OpenBetsReads | null;
  activeMarkets?: () => Record<string, Rec>;
  inject?: (messages: Rec[]) => unknown;
  route?: () => string;
}

const hashRoute = () => (typeof location === "undefined" ? "/" : location.hash.replace(/^#/, "") || "/");

// The session, the venue and the market service from the providers above.
export function OpenBetsProvider({ children, ...rest }: Omit<OpenBetsHostProps, "signedIn" | "onVenue" | "wallet" | "reads">) {
  const core = useCore();
  const { marketService } = useServices();
  return (
    <OpenBetsHost
      {...rest}
      signedIn={!!core.isLoggedIn && !!core.walletAddress}
      onVenue={String(core.exchange?.name ?? "").toLowerCase() === "polymarket"}
      wallet={core.walletAddress ? String(core.walletAddress).toLowerCase() : null}
      reads={readsOf(marketService)}
    >
      {children}
    </OpenBetsHost>
  );
}

export function OpenBetsHost({
  children,
  label = WINDOW_LABEL,
  activeMarkets = pageActiveMarkets,
  inject = emitSnapshotFrames,
  route = hashRoute,
  signedIn,
  onVenue,
  wallet,
  reads,
}: OpenBetsHostProps) {
  const active = pollsOpenBets(label);
  const [state, setState] = useState<{ openBets: Rec[]; openBetsMarkets: Rec[] }>({ openBets: [], openBetsMarkets: [] });

  const live = useRef({ signedIn, onVenue, reads });
  live.current = { signedIn, onVenue, reads };

  const service = useMemo<OpenBetsService | null>(() => {
    if (!active) return null;
    return createOpenBetsService({
      reads: () => live.current.reads,
      signedIn: () => live.current.signedIn,
      onVenue: () => live.current.onVenue,
      activeMarkets,
      inject,
      isMainWindow: label === "main",
      visible: () => typeof document === "undefined" || document.visibilityState !== "hidden",
      route,
      onChange: setState,
    });
  }, [active, label, activeMarkets, inject, route]);

  useEffect(() => {
    if (!service) return;
    service.start();
    const unregister = registerOpenBetsService(service);
    // The bet service notes each placed order here, so the next reads look for it.
    setOpenBetsPort({
      trackPlacedOrder: (o) =>
        void service.track({
          orderId: o.orderId,
          conditionId: o.conditionId ?? null,
          marketId: o.marketId ?? null,
          tokenId: o.tokenId ?? null,
          side: o.side,
          price: o.price ?? null,
          size: o.size ?? null,
          expectedInstantFill: o.expectInstantFill,
        }),
      untrackPlacedOrder: (id) => void service.untrack(id),
      requestInventoryRepair: (r) => void requestInventoryRepair(r),
    });
    installMirrorDivergence();
    return () => {
      setOpenBetsPort(null);
      unregister();
      service.stop();
    };
  }, [service]);

  // Sign-in, sign-out and wallet switches.
  const seen = useRef<{ signedIn: boolean; wallet: string | null } | null>(null);
  useEffect(() => {
    if (!service) return;
    const before = seen.current;
    seen.current = { signedIn, wallet };
    if (signedIn && (!before || !before.signedIn)) service.signedIn();
    else if (!signedIn && before?.signedIn) service.signedOut();
    else if (signedIn && before?.wallet && wallet && before.wallet !== wallet) service.walletChanged();
  }, [service, signedIn, wallet]);

  // The window's market ids and condition ids, watched on the pipeline's page-global record.
  // The first look only notes them: the mount's own reads already cover what is there.
  const keys = useRef<{ markets: string; conditions: string } | null>(null);
  useEffect(() => {
    if (!service) return;
    const check = () => {
      const markets = activeMarkets();
      const ids = Object.keys(markets).sort().join(",");
      const conditions = uniqueStrings(Object.values(markets).flatMap((m) => (Array.isArray(m?.sourceConditionIds) && m.sourceConditionIds.length ? m.sourceConditionIds : [m?.conditionId])))
        .sort()
        .join(",");
      const before = keys.current;
      keys.current = { markets: ids, conditions };
      if (!before) return;
      if (ids !== before.markets) service.activeMarketsChanged();
      if (conditions !== before.conditions) service.conditionIdsChanged();
    };
    check();
    const timer = setInterval(check, 1_000);
    return () => clearInterval(timer);
  }, [service, activeMarkets]);

  useEffect(() => {
    if (!service || label === "main" || typeof document === "undefined") return;
    const onVisible = () => document.visibilityState === "visible" && service.becameVisible();
    document.addEventListener("visibilitychange", onVisible);
    return () => document.removeEventListener("visibilitychange", onVisible);
  }, [service, label]);

  const readLabel = () => label;
  useWindowEvent<unknown>(scopedEventName("stream-data", readLabel), (e) => {
    for (const frame of userFrames(e.payload)) service?.streamMessage(frame);
  }, { enabled: !!service });
  useWindowEvent(scopedEventName("stream-reconnecting", readLabel), () => service?.reconnecting(), { enabled: !!service });
  useWindowEvent(scopedEventName("is-connected", readLabel), () => service?.connected(), { enabled: !!service });
  useWindowEvent<unknown>("market-window-ready", (e) => {
    const p = isPlainObject(e.payload) ? e.payload : {};
    const id = String(p.marketId ?? p.activeMarketId ?? "");
    service?.marketWindowReady(id || null);
  }, { enabled: !!service && label === "main" });

  const value = useMemo<OpenBetsValue>(
    () => ({ ...state, fetchOpenBets: () => service?.fetchOpenBets() ?? Promise.resolve([]) }),
    [state, service],
  );
  return <OpenBetsContext.Provider value={value}>{children}</OpenBetsContext.Provider>;
}
