// Match-statistics ("radar") pages: the mapping from venue events to the sports-data provider's
// matches, the widget layouts per sport, the page and frame addresses, the frames' height
// reports and where a new statistics window goes on the screen. Pure: no React, no window.

export interface RadarMapping {
  matchId: string;
  uniqueTournamentId: string;
  sportId: string;
  sportRefId: string;
}

export const DEFAULT_TOURNAMENT_ID = "1032";
export const RADAR_FRAME_SOURCE = "sr-widget-frame";
export const FRAME_MIN_HEIGHT = 120;
export const FRAME_MAX_HEIGHT = 4_000;
export const STATS_WINDOW_WIDTH = 326;

const FAMILIES: ReadonlyArray<[readonly string[], string, string]> = [
  [["football", "soccer"], "1", "1"],
  [["tennis", "atp", "wta", "itf"], "5", "2"],
  [["basketball"], "2", "7522"],
];

// The provider sport and widget layout key of a mapping list's family, or null when unknown.
export function sportFamily(family: unknown): { sportId: string; sportRefId: string } | null {
  const f = typeof family === "string" ? family.trim().toLowerCase() : "";
  const name = f === "" ? "football" : f;
  for (const [names, sportId, sportRefId] of FAMILIES) if (names.includes(name)) return { sportId, sportRefId };
  return null;
}

const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");

// The mapping list as a map from venue event id. A body that is not a list gives an empty map.
export function parseRadarMappings(body: unknown, polymarketList: boolean): Record<string, RadarMapping> {
  const out: Record<string, RadarMapping> = {};
  if (!Array.isArray(body)) return out;
  for (const item of body) {
    if (!item || typeof item !== "object") continue;
    const r = item as Record<string, unknown>;
    if (polymarketList) {
      const eventId = text(r.polymarketEventId);
      const matchId = text(r.srId);
      const fam = sportFamily(r.sportFamily);
      if (!eventId || !matchId || !fam) continue;
      out[eventId] = { matchId, uniqueTournamentId: text(r.srTournamentId) || DEFAULT_TOURNAMENT_ID, ...fam };
    } else {
      const eventId = text(r.id);
      const matchId = text(r.srId);
      if (!eventId || !matchId) continue;
      out[eventId] = { matchId, uniqueTournamentId: DEFAULT_TOURNAMENT_ID, sportId: "1", sportRefId: "1" };
    }
  }
  return out;
}

export const radarMappingsPath = (exchangeName: unknown): string =>
  String(exchangeName ?? "").toLowerCase() === "polymarket" ? "/polymarket/live" : "/live";

// The provider sport of a venue event type.
export function radarSportId(eventTypeId: unknown): string {
  return ({ "1": "1", "2": "5", "7522": "2" } as Record<string, string>)[String(eventTypeId)] ?? "1";
}

// ---- layouts -----------------------------------------------------------------------------------

export type WidgetConfig = string | { name: string; options?: Record<string, unknown> };

export interface RadarLayout {
  name: string;
  always: readonly WidgetConfig[];
  tabs: ReadonlyArray<{ id: string; widgets: readonly WidgetConfig[] }>;
}

const FOOTBALL: RadarLayout = {
  name: "Football",
  always: ["match.momentum"],
  tabs: [
    { id: "general", widgets: ["match.gamePulse", "match.generalStatistics", "match.lineUps"] },
    { id: "live", widgets: ["match.verticalTimeline"] },
    { id: "H2H", widgets: ["match.headToHead"] },
    { id: "performance", widgets: ["match.ballPossession", "match.scoringProbabilityPerPeriod"] },
  ],
};

const TENNIS: RadarLayout = {
  name: "Tennis",
  always: [
    { name: "match.scoreboard", options: { disableMatchInfo: true } },
    { name: "match.momentum", options: { disableWidgetHeader: true } },
    "match.lmt",
  ],
  tabs: [
    { id: "stats", widgets: ["match.generalStatistics"] },
    { id: "match", widgets: ["match.preview"] },
  ],
};

export const radarLayout = (key: unknown): RadarLayout => (String(key) === "2" ? TENNIS : FOOTBALL);

export function widgetOf(config: WidgetConfig): { name: string; options: Record<string, unknown> } {
  return typeof config === "string" ? { name: config, options: {} } : { name: config.name, options: { ...(config.options ?? {}) } };
}

// ---- page and frame parameters -----------------------------------------------------------------

export function primaryLanguage(tag: unknown): string {
  const t = typeof tag === "string" ? tag.trim() : "";
  if (!t) return "en";
  return t.split("-")[0]!.toLowerCase() || "en";
}

export interface RadarPageParams {
  matchId: string;
  uniqueTournamentId: string;
  sportId: string;
  sportRefId: string;
  language: string;
}

export function readRadarPageParams(search: string): RadarPageParams {
  const q = new URLSearchParams(search);
  const get = (k: string) => (q.get(k) ?? "").trim();
  const sportId = get("sportId") || "1";
  return {
    matchId: get("matchId"),
    uniqueTournamentId: get("uniqueTournamentId") || DEFAULT_TOURNAMENT_ID,
    sportId,
    sportRefId: get("sportRefId") || sportId,
    language: primaryLanguage(get("language")),
  };
}

export interface FrameContext {
  matchId?: string;
  uniqueTournamentId?: string;
  seasonId?: string;
  sportId?: string;
  language: string;
}

export function widgetFrameUrl(config: WidgetConfig, ctx: FrameContext): string {
  const q = new URLSearchParams();
  q.set("widget", JSON.stringify(widgetOf(config)));
  for (const k of ["matchId", "uniqueTournamentId", "seasonId", "sportId"] as const) {
    const v = ctx[k];
    if (v) q.set(k, v);
  }
  q.set("language", ctx.language || "en");
  return `radar-frame.html?${q.toString()}`;
}

// A frame's reported height as the frame element's height: rounded up, within [120, 4000];
// anything that is not a positive number leaves the height unchanged (null).
export function frameHeightOf(data: unknown): number | null {
  if (!data || typeof data !== "object") return null;
  const m = data as { source?: unknown; height?: unknown };
  if (m.source !== RADAR_FRAME_SOURCE) return null;
  const h = typeof m.height === "number" ? m.height : NaN;
  if (!Number.isFinite(h)) return null;
  return Math.min(FRAME_MAX_HEIGHT, Math.max(FRAME_MIN_HEIGHT, Math.ceil(h)));
}

// ---- placement ---------------------------------------------------------------------------------

export interface LogicalRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Where a new statistics window goes on its monitor (logical units): at the top-left corner when
// no other window is open, right of the right-most one when it fits, else cascaded 30 px a step.
export function statsWindowPlace(monitor: LogicalRect, others: readonly LogicalRect[], width: number): { x: number; y: number } {
  const sorted = others.slice().sort((a, b) => a.x - b.x);
  if (!sorted.length) return { x: monitor.x, y: monitor.y };
  const last = sorted[sorted.length - 1]!;
  const right = last.x + last.width;
  if (right + width <= monitor.x + monitor.width) return { x: right, y: monitor.y };
  const steps = Math.max(1, Math.floor(monitor.width / 30));
  return { x: monitor.x + 30 * (sorted.length % steps), y: monitor.y };
}

export const statsWindowHeight = (monitorLogicalHeight: number): number => Math.max(0, monitorLogicalHeight - 48);
