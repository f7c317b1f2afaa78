// Which venue events have match statistics: the mapping list of the live-data side, fetched once
// per sign-in (and again when the exchange changes), kept per window.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useCore } from "../account/core-provider";
import { httpRequest, LIVE_RELAY_BASE_URL } from "../account/venue-http";
import { isChartsOrInsightLabel } from "../shell/constants";
import { WINDOW_LABEL } from "../shell/window-identity";
import { parseRadarMappings, radarMappingsPath, type RadarMapping } from "./radar";

// The mapping service's base address: a setting.
export const RADAR_MAPPINGS_BASE_URL = `${LIVE_RELAY_BASE_URL}/v1`;

export type MappingsRequest = (url: string) => Promise<{ status: number; data: unknown } | undefined>;

const defaultRequest: MappingsRequest = (url) => httpRequest(url);

// The new map, or null to keep the old one.
export async function fetchRadarMappings(exchangeName: string, request: MappingsRequest = defaultRequest): Promise<Record<string, RadarMapping> | null> {
  try {
    const answer = await request(`${RADAR_MAPPINGS_BASE_URL}${radarMappingsPath(exchangeName)}`);
    if (!answer || answer.status !== 200) {
      console.error("Error fetching radar mappings: Status", answer?.status);
      return null;
    }
    return parseRadarMappings(answer.data, radarMappingsPath(exchangeName) === "/polymarket/live");
  } catch (e) {
    console.error("Error fetching radar mappings:", e);
    return null;
  }
}

export interface RadarMappingsValue {
  radarData: Record<string, RadarMapping>;
  getRadarDataForEvent(eventId: unknown): RadarMapping | null;
  addRadarMapping(eventId: unknown, mapping: RadarMapping): void;
}

const EMPTY: RadarMappingsValue = Object.freeze({
  radarData: {},
  getRadarDataForEvent: () => null,
  addRadarMapping: () => undefined,
});

const RadarMappingsContext = createContext<RadarMappingsValue>(EMPTY);

export function RadarMappingsProvider({
  signedIn,
  exchangeName = "polymarket",
  request,
  children,
}: {
  signedIn: boolean;
  exchangeName?: string;
  request?: MappingsRequest;
  children?: ReactNode;
}) {
  const [radarData, setRadarData] = useState<Record<string, RadarMapping>>({});
  useEffect(() => {
    if (!signedIn) return;
    let live = true;
    void fetchRadarMappings(exchangeName, request).then((next) => {
      if (live && next) setRadarData(next);
    });
    return () => {
      live = false;
    };
  }, [signedIn, exchangeName, request]);
  const getRadarDataForEvent = useCallback((eventId: unknown) => (eventId === null || eventId === undefined ? null : radarData[String(eventId)] ?? null), [radarData]);
  const addRadarMapping = useCallback((eventId: unknown, mapping: RadarMapping) => setRadarData((m) => ({ ...m, [String(eventId)]: mapping })), []);
  const value = useMemo(() => ({ radarData, getRadarDataForEvent, addRadarMapping }), [radarData, getRadarDataForEvent, addRadarMapping]);
  return <RadarMappingsContext.Provider value={value}>{children}</RadarMappingsContext.Provider>;
}

// The provider in a window's stack: the mappings are read once the user is signed in, and not at
// all in the charts and insight windows.
export function RadarMappingsSlot({ children }: { children?: ReactNode }) {
  const signedIn = useCore().isLoggedIn === true && !isChartsOrInsightLabel(WINDOW_LABEL);
  return <RadarMappingsProvider signedIn={signedIn}>{children}</RadarMappingsProvider>;
}

export const useRadarMappings = (): RadarMappingsValue => useContext(RadarMappingsContext);
