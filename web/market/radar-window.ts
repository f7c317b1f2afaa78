// Where the match-statistics window opens for a market, from the market window or the market
// page: its label, page address, title and width. Only markets whose event the mappings know get
// one. Pure: the caller opens it.
import { radarWindowLabel } from "../shell/constants";
import { DEFAULT_TOURNAMENT_ID, primaryLanguage, radarSportId, STATS_WINDOW_WIDTH, type RadarMapping } from "./radar";

type Dict = Record<string, unknown>;

export interface RadarWindowRequest {
  label: string;
  url: string;
  title: string;
  width: number;
}

const dict = (v: unknown): Dict => (v && typeof v === "object" ? (v as Dict) : {});
const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");

// The market's event id, name and event type as the market records carry them.
export function radarEventOf(record: unknown): { eventId: string; eventName: string; marketName: string; eventTypeId: string } {
  const m = dict(record);
  const event = dict(m.event);
  return {
    eventId: text(m.eventId) || text(event.id),
    eventName: text(m.eventName) || text(event.name) || text(event.title),
    marketName: text(m.marketName) || text(m.name),
    eventTypeId: text(m.eventTypeId) || text(dict(m.eventType).id),
  };
}

// `from`: the market window takes the sport from the mapping; the market page from the market's
// event type, the event type itself naming the widget layout.
export function radarWindowRequest(record: unknown, mapping: RadarMapping | null | undefined, language: unknown, from: "window" | "page"): RadarWindowRequest | null {
  if (!mapping?.matchId) return null;
  const { eventName, marketName, eventTypeId } = radarEventOf(record);
  const sportId = from === "window" ? mapping.sportId || "1" : radarSportId(eventTypeId || "1");
  const sportRefId = from === "window" ? mapping.sportRefId || mapping.sportId || "1" : eventTypeId;
  const params: Array<[string, string]> = [
    ["matchId", mapping.matchId],
    ["uniqueTournamentId", mapping.uniqueTournamentId || DEFAULT_TOURNAMENT_ID],
    ["sportId", sportId],
    ["sportRefId", sportRefId],
    ["language", primaryLanguage(language)],
  ];
  return {
    label: radarWindowLabel(mapping.matchId),
    url: `radar.html?${params.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join("&")}`,
    title: `${eventName || "Match"} - ${marketName} - Stats`,
    width: STATS_WINDOW_WIDTH,
  };
}
