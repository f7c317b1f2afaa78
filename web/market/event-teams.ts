// What a venue event says about its match: the two sides, their crests and the live game record
// of sports events. Only what the live scores need; the market lines and the scoreboard read the
// same helpers.

export interface VenueTeam {
  name?: string;
  abbreviation?: string;
  alias?: string;
  league?: string;
  logo?: string;
  color?: string;
  ordering?: string;
}

export interface VenueEvent {
  id?: string | number;
  name?: string;
  title?: string;
  slug?: string;
  teams?: VenueTeam[];
  sports?: { teams?: VenueTeam[]; startTime?: unknown } | null;
  gameId?: unknown;
  league?: unknown;
  live?: unknown;
  ended?: unknown;
  score?: unknown;
  period?: unknown;
  elapsed?: unknown;
  startTime?: unknown;
  seriesSlug?: unknown;
  [key: string]: unknown;
}

export interface SportsInfo {
  gameId: string;
  league: string | null;
  live: boolean;
  ended: boolean;
  score: string | null;
  period: string | null;
  elapsed: string | null;
  teams: VenueTeam[];
  startTime: unknown;
  seriesSlug: string | null;
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : typeof v === "number" ? String(v) : null);

const teamsOf = (event: VenueEvent | null | undefined): VenueTeam[] => {
  const list = Array.isArray(event?.teams) && event!.teams!.length ? event!.teams! : event?.sports?.teams;
  return Array.isArray(list) ? list.filter((t) => t && typeof t === "object") : [];
};

// The live game record of a sports event; none without a game id.
export function eventSportsInfo(event: VenueEvent | null | undefined): SportsInfo | null {
  if (!event || typeof event !== "object") return null;
  const gameId = text(event.gameId);
  if (!gameId) return null;
  return {
    gameId,
    league: text(event.league),
    live: event.live === true,
    ended: event.ended === true,
    score: text(event.score),
    period: text(event.period),
    elapsed: text(event.elapsed),
    teams: teamsOf(event),
    startTime: event.startTime ?? event.sports?.startTime ?? null,
    seriesSlug: text(event.seriesSlug),
  };
}

const SIDES = /\s+(?:vs\.?|v\.?|@|–|-)\s+/i;

// The home and away sides: the teams ordered "home" and "away", else the event's name split at
// its "vs".
export function eventTeams(event: VenueEvent | null | undefined): { home: string; away: string } | null {
  const teams = teamsOf(event);
  const home = teams.find((t) => t.ordering === "home")?.name;
  const away = teams.find((t) => t.ordering === "away")?.name;
  if (home && away) return { home, away };
  const title = String(event?.name || event?.title || "").replace(/^[^:]*:\s+/, "");
  const parts = title.split(SIDES);
  if (parts.length === 2 && parts[0]!.trim() && parts[1]!.trim()) return { home: parts[0]!.trim(), away: parts[1]!.trim() };
  return null;
}

export function teamLogos(event: VenueEvent | null | undefined): { home: string | null; away: string | null } {
  const teams = teamsOf(event);
  return {
    home: teams.find((t) => t.ordering === "home")?.logo ?? null,
    away: teams.find((t) => t.ordering === "away")?.logo ?? null,
  };
}
