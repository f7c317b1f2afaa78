// The live scores of a window: whether the relay follows a market live, the tennis and football
// scores of the current market, and the window's store of live-score records with its sync path.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { hasNativeBridge, invoke, listen } from "../platform/shell";
import { onAppResume } from "./app-resume";
import { eventTeams, teamLogos, type VenueEvent } from "./event-teams";
import { relayBase } from "./live-relay";
import { subscribeFootballScore, subscribeTennisScore, type FootballScore } from "./score-pollers";
import { createTennisIdTracker, type TennisIdTracker } from "./tennis-ids";
import type { TennisScore } from "./tennis-matrix";

// ---- the tennis id set of this window ----------------------------------------------------------

let tracker: TennisIdTracker | null = null;

function pageTracker(): TennisIdTracker {
  if (tracker) return tracker;
  const t = createTennisIdTracker();
  tracker = t;
  if (typeof window !== "undefined") {
    window.addEventListener("storage", (e) => t.onStorage(e.key));
    window.addEventListener("pagehide", () => t.onPageHide());
    onAppResume(() => t.onResume());
  }
  return t;
}

// Unit tests start each case from a fresh window.
export function resetTennisTrackerForTests(next: TennisIdTracker | null = null): void {
  tracker = next;
}

export function useIsTennisLiveTracked({ conditionId, eventId }: { conditionId?: unknown; eventId?: unknown }): boolean {
  const t = pageTracker();
  const subscribe = useCallback((onChange: () => void) => t.subscribe(onChange), [t]);
  return useSyncExternalStore(subscribe, () => t.isTracked({ conditionId, eventId }));
}

export function forceTennisIdsRefresh(): Promise<void> {
  return pageTracker().forceRefresh();
}

// ---- scores of the current market --------------------------------------------------------------

// The fields of a market record the live scores read.
export interface ScoredMarket {
  conditionId?: string | null;
  eventId?: string | number | null;
  event?: (VenueEvent & { id?: string | number }) | null;
  runners?: Array<{ runnerName?: string; name?: string }> | null;
}

const runnerName = (r: { runnerName?: string; name?: string } | undefined) => r?.runnerName || r?.name || "";

export function useTennisLiveScore({ market, active = true }: { market: ScoredMarket | null | undefined; active?: boolean }): TennisScore | null {
  const tracked = useIsTennisLiveTracked({ conditionId: market?.conditionId, eventId: market?.eventId ?? market?.event?.id });
  const p1 = runnerName(market?.runners?.[0]);
  const p2 = runnerName(market?.runners?.[1]);
  const ref = market?.event?.id ?? market?.eventId ?? null;
  const [score, setScore] = useState<TennisScore | null>(null);
  const on = active && tracked && !!p1 && !!p2;
  useEffect(() => {
    if (!on) {
      setScore(null);
      return;
    }
    return subscribeTennisScore({ relayUrl: `${relayBase()}/score`, p1, p2, eventId: ref }, setScore);
  }, [on, p1, p2, ref]);
  return on ? score : null;
}

export function useFootballLiveScore({ market, enabled = true }: { market: ScoredMarket | null | undefined; enabled?: boolean }) {
  const event = market?.event ?? null;
  const eventId = event?.id ?? market?.eventId ?? null;
  const teams = eventTeams(event);
  const home = teams?.home ?? null;
  const away = teams?.away ?? null;
  const fixture = useMemo(
    () => (home && away ? { home, away, eventId: eventId === null ? null : String(eventId) } : null),
    [home, away, eventId],
  );
  const logos = teamLogos(event);
  const crests = useMemo(() => ({ home: logos.home, away: logos.away }), [logos.home, logos.away]);
  const [score, setScore] = useState<FootballScore | null>(null);
  const id = fixture?.eventId ?? null;
  useEffect(() => {
    if (!enabled || !id) {
      setScore(null);
      return;
    }
    return subscribeFootballScore(id, setScore);
  }, [enabled, id]);
  return { fixture, score: enabled && id ? score : null, crests };
}

// ---- the window's live-score records -----------------------------------------------------------

export const LIVESCORES_MAX_AGE_MS = 15 * 60_000;
export const SINGLE_SCORE_POLL_MS = 5_000;
export const LIST_SCORES_POLL_MS = 45_000;

export type LiveScoresMap = Record<string, unknown>;

// Stamps the ids just received and ids never seen, and drops ids older than 15 minutes. The map
// object is replaced only when something was removed.
export function expireLivescores(
  map: LiveScoresMap,
  stamps: Map<string, number>,
  received: Iterable<string>,
  now: number,
  maxAge = LIVESCORES_MAX_AGE_MS,
): LiveScoresMap {
  for (const id of received) stamps.set(id, now);
  let out = map;
  for (const id of Object.keys(map)) {
    const at = stamps.get(id);
    if (at === undefined) stamps.set(id, now);
    else if (now - at > maxAge) {
      if (out === map) out = { ...map };
      delete out[id];
      stamps.delete(id);
    }
  }
  for (const id of [...stamps.keys()]) if (!(id in map)) stamps.delete(id);
  return out;
}

export interface LivescoresService {
  runSingleScores(args: { id: string; eventTypeId?: unknown; liveScoresData: LiveScoresMap }): Promise<LiveScoresMap | null | undefined>;
  runListScores(args: { liveMarkets: unknown[]; liveScoresData: LiveScoresMap }): Promise<LiveScoresMap | null | undefined>;
}

export interface LivescoresValue {
  liveScoresData: LiveScoresMap;
  setLiveScoresData: (next: LiveScoresMap | ((prev: LiveScoresMap) => LiveScoresMap)) => void;
}

export const LivescoresContext = createContext<LivescoresValue | null>(null);

export function useLivescores(): LivescoresValue {
  const value = useContext(LivescoresContext);
  if (!value) throw new Error("LivescoresContext must be used within the LivescoresProvider");
  return value;
}

export async function broadcastLivescore({ eventId, livescore }: { eventId: string; livescore: unknown }): Promise<void> {
  try {
    await invoke("emit_livescores_sync", { payload: { eventId, livescore } });
  } catch {
    // Another window simply keeps its own copy.
  }
}

const pageCanPoll = () =>
  (typeof document === "undefined" || document.visibilityState !== "hidden") &&
  (typeof navigator === "undefined" || navigator.onLine !== false);

export function LivescoresProvider({
  children,
  label = "",
  service = null,
  enabled = false,
  currentEvent = null,
  liveMarkets = [],
}: {
  children?: ReactNode;
  // This window's label: market windows (":::marketView") take the main window's broadcasts.
  label?: string;
  // The live-scores service of the services hub; none in this program, so the polls stay idle.
  service?: LivescoresService | null;
  // Signed in and `global.showLiveScores` on.
  enabled?: boolean;
  currentEvent?: { id: string; eventTypeId?: unknown } | null;
  liveMarkets?: Array<{ eventId?: unknown }>;
}) {
  const [liveScoresData, setData] = useState<LiveScoresMap>({});
  const stamps = useRef(new Map<string, number>());
  const dataRef = useRef(liveScoresData);
  dataRef.current = liveScoresData;
  const isMain = label === "main";

  const merge = useCallback((incoming: LiveScoresMap, ids: Iterable<string>) => {
    setData((prev) => expireLivescores({ ...prev, ...incoming }, stamps.current, ids, Date.now()));
  }, []);

  // The main window's broadcasts reach undocked market windows.
  useEffect(() => {
    if (!label.includes(":::marketView") || !hasNativeBridge()) return;
    let stop: (() => void) | undefined;
    let gone = false;
    void listen<{ eventId?: unknown; livescore?: unknown }>(`sync-livescores//${label}`, ({ payload }) => {
      const id = payload?.eventId;
      if (id === null || id === undefined || id === "" || payload?.livescore === undefined || payload.livescore === null) return;
      merge({ [String(id)]: payload.livescore }, [String(id)]);
    }).then((s) => (gone ? s() : (stop = s)));
    return () => {
      gone = true;
      stop?.();
    };
  }, [label, merge]);

  const eventId = currentEvent?.id ?? null;
  const eventTypeId = currentEvent?.eventTypeId;
  useEffect(() => {
    if (!service || !enabled || !eventId || !(isMain || label.includes(":::marketView"))) return;
    const run = async (timed: boolean) => {
      if (timed && !pageCanPoll()) return;
      const got = await service.runSingleScores({ id: eventId, eventTypeId, liveScoresData: dataRef.current }).catch(() => null);
      if (!got) return;
      merge(got, [eventId]);
      if (isMain && got[eventId] !== undefined) void broadcastLivescore({ eventId, livescore: got[eventId] });
    };
    void run(false);
    const timer = setInterval(() => void run(true), SINGLE_SCORE_POLL_MS);
    return () => clearInterval(timer);
  }, [service, enabled, eventId, eventTypeId, isMain, label, merge]);

  const hasList = liveMarkets.length > 0;
  const listRef = useRef(liveMarkets);
  listRef.current = liveMarkets;
  useEffect(() => {
    if (!service || !enabled || !hasList) return;
    const run = async (timed: boolean) => {
      if (timed && !pageCanPoll()) return;
      const markets = listRef.current;
      const got = await service.runListScores({ liveMarkets: markets, liveScoresData: dataRef.current }).catch(() => null);
      if (!got) return;
      merge(got, markets.map((m) => String(m.eventId ?? "")).filter(Boolean));
      if (isMain) for (const [id, livescore] of Object.entries(got)) void broadcastLivescore({ eventId: id, livescore });
    };
    void run(false);
    const timer = setInterval(() => void run(true), LIST_SCORES_POLL_MS);
    return () => clearInterval(timer);
  }, [service, enabled, hasList, isMain, merge]);

  const value = useMemo<LivescoresValue>(() => ({ liveScoresData, setLiveScoresData: setData }), [liveScoresData]);
  return <LivescoresContext.Provider value={value}>{children}</LivescoresContext.Provider>;
}
