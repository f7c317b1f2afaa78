// The home screen's live and upcoming sports rows for the sport chosen in the navigator, inside the
// date window the user picked. The main window reads the venue's sports catalogue once, then the
// events of each series of the chosen sport.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useCore } from "../account/core-provider";
import { useServices } from "../ladder/services-hub";
import { resolveEventSport, describeCompetition, SPORTS } from "../ladder/sports-catalogue";
import { useLocalStorage } from "../shell/local-storage";
import { WINDOW_LABEL } from "../shell/window-identity";
import { GAMMA_SPORT_ALIASES } from "./events-vocabulary";
import { isPlainObject, type Rec } from "./frames";
import { buildHomeRows } from "./home-rows";

export const HOME_FILTERS_KEY = "homev2.filters.v1";
export const SPORT_CHANGE_EVENT = "pm:nav-sport-change";
export const FROM_KEY = "marketEventsFrom";
export const TO_KEY = "marketEventsTo";
export const LIVE_TAG_ID = "100639";
export const SERIES_READS_AT_ONCE = 4;
export const SERIES_READ_LIMIT = 200;

export interface MarketEventsValue {
  fetchedLiveMarkets: Rec[];
  fetchedInPlayMarkets: Rec[];
  fetchedRacingMarkets: Record<string, Rec[]>;
  setMarketEvents: (next: Partial<MarketEventsState>) => void;
  from: string;
  setFrom: (v: string) => void;
  to: string;
  setTo: (v: string) => void;
}
export interface MarketEventsState {
  fetchedLiveMarkets: Rec[];
  fetchedInPlayMarkets: Rec[];
  fetchedRacingMarkets: Record<string, Rec[]>;
}

const EMPTY: MarketEventsState = { fetchedLiveMarkets: [], fetchedInPlayMarkets: [], fetchedRacingMarkets: { "7": [], "4339": [] } };
const MarketEventsContext = createContext<MarketEventsValue | null>(null);

export function useMarketEvents(): MarketEventsValue {
  const v = useContext(MarketEventsContext);
  if (!v) throw new Error("MarketEvents must be used within a MarketEventsProvider");
  return v;
}

export function defaultDateWindow(now: Date = new Date()): { from: string; to: string } {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return { from: start.toISOString(), to: new Date(start.getTime() + 14 * 86_400_000 - 1).toISOString() };
}

// The sport the navigator has chosen, as a sport id.
export function chosenSport(raw: string | null): string | null {
  try {
    const f = raw ? JSON.parse(raw) : null;
    if (!isPlainObject(f) || f.selectedTagSlug !== "sports") return null;
    const sub = typeof f.selectedSubcategorySlug === "string" ? f.selectedSubcategorySlug : "";
    if (!sub) return null;
    return Object.hasOwn(GAMMA_SPORT_ALIASES, sub) ? GAMMA_SPORT_ALIASES[sub]! : sub;
  } catch {
    return null;
  }
}

export interface SportsReads {
  getSportsEvents(args: { seriesId: string; tagId?: string; limit: number }): Promise<Rec[]>;
}

// Reads the series of one sport, at most four at a time, and turns their events into rows; a
// series that cannot be read is left out.
export async function loadHomeSportRows({
  catalogue, sportId, reads, window, now,
}: { catalogue: unknown; sportId: string; reads: SportsReads; window: { from: number; to: number }; now: number }) {
  const entries = (Array.isArray(catalogue) ? catalogue : []).filter(isPlainObject).filter((e) => {
    const series = String(e.series ?? "").trim();
    return series !== "" && series.toUpperCase() !== "TBD" && resolveEventSport(e as never)?.id === sportId;
  });
  const events: Rec[] = [];
  const competitionBySeries = new Map<string, Rec>();
  for (let i = 0; i < entries.length; i += SERIES_READS_AT_ONCE) {
    const batch = entries.slice(i, i + SERIES_READS_AT_ONCE);
    const answers = await Promise.all(
      batch.map((e) => {
        const tags = String(e.tags ?? "").split(",").map((t) => t.trim());
        return reads
          .getSportsEvents({ seriesId: String(e.series), ...(tags.includes(LIVE_TAG_ID) ? { tagId: LIVE_TAG_ID } : {}), limit: SERIES_READ_LIMIT })
          .then((list) => ({ entry: e, list: Array.isArray(list) ? list : [] }))
          .catch(() => ({ entry: e, list: [] as Rec[] }));
      }),
    );
    for (const { entry, list } of answers)
      for (const ev of list.filter(isPlainObject)) {
        events.push(ev);
        competitionBySeries.set(String(ev.id), entry);
      }
  }
  const sport = SPORTS.find((s) => s.id === sportId);
  return buildHomeRows(events, {
    sportFamily: sport ? { id: sport.id, name: sport.name, slug: sport.id } : { id: sportId, name: sportId, slug: sportId },
    window,
    now,
    competitionOf: (ev) => {
      const entry = competitionBySeries.get(String(ev.id));
      if (!entry) return null;
      const d = describeCompetition(entry as never);
      return { id: d.id, name: d.name, slug: d.slug };
    },
  });
}

const readStorage = (key: string): string | null => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};

export function MarketEventsProvider({ children, label = WINDOW_LABEL }: { children?: ReactNode; label?: string }) {
  const core = useCore();
  const { marketService } = useServices();
  const defaults = useMemo(() => defaultDateWindow(), []);
  const [from, setFrom] = useLocalStorage<string>(FROM_KEY, defaults.from);
  const [to, setTo] = useLocalStorage<string>(TO_KEY, defaults.to);
  const [sport, setSport] = useState<string | null>(() => chosenSport(readStorage(HOME_FILTERS_KEY)));
  const [catalogue, setCatalogue] = useState<unknown>(null);
  const [state, setState] = useState<MarketEventsState>(EMPTY);

  useEffect(() => {
    const reread = () => setSport(chosenSport(readStorage(HOME_FILTERS_KEY)));
    window.addEventListener(SPORT_CHANGE_EVENT, reread);
    return () => window.removeEventListener(SPORT_CHANGE_EVENT, reread);
  }, []);

  const service = marketService as (SportsReads & { getNavigationMarketsInfo?: () => Promise<unknown> }) | null;
  const mayRead = label === "main" && !!core.isLoggedIn && !!service;
  const asked = useRef(false);
  useEffect(() => {
    if (!mayRead || asked.current) return;
    const ready = () => (typeof document === "undefined" || document.visibilityState !== "hidden") && (typeof navigator === "undefined" || navigator.onLine !== false);
    const read = () => {
      if (asked.current || !ready()) return;
      asked.current = true;
      Promise.resolve(service!.getNavigationMarketsInfo?.())
        .then((c) => setCatalogue(c ?? null))
        .catch((e) => {
          asked.current = false;
          console.error("Error fetching sports catalogue:", e);
        });
    };
    read();
    document.addEventListener("visibilitychange", read);
    window.addEventListener("online", read);
    return () => {
      document.removeEventListener("visibilitychange", read);
      window.removeEventListener("online", read);
    };
  }, [mayRead, service]);

  const setMarketEvents = useCallback((next: Partial<MarketEventsState>) => {
    setState((prev) => {
      const merged = { ...prev, ...next };
      const same = (["fetchedLiveMarkets", "fetchedInPlayMarkets", "fetchedRacingMarkets"] as const).every((k) => JSON.stringify(prev[k]) === JSON.stringify(merged[k]));
      return same ? prev : merged;
    });
  }, []);

  useEffect(() => {
    if (!sport) {
      setMarketEvents({ fetchedLiveMarkets: [], fetchedInPlayMarkets: [] });
      return;
    }
    if (!catalogue || !service?.getSportsEvents) return;
    let live = true;
    const window = { from: Date.parse(from), to: Date.parse(to) };
    loadHomeSportRows({ catalogue, sportId: sport, reads: service, window, now: Date.now() })
      .then((rows) => live && setMarketEvents({ fetchedInPlayMarkets: rows.live, fetchedLiveMarkets: rows.upcoming }))
      .catch((e) => console.error("Error fetching home sports data:", e));
    return () => {
      live = false;
    };
  }, [catalogue, sport, from, to, service, setMarketEvents]);

  const value = useMemo<MarketEventsValue>(() => ({ ...state, setMarketEvents, from, setFrom, to, setTo }), [state, setMarketEvents, from, setFrom, to, setTo]);
  return <MarketEventsContext.Provider value={value}>{children}</MarketEventsContext.Provider>;
}
