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

const SIDES = /\s+(?:vs\.?|v\.?|@)\s+/i;

export interface EventTeams {
  home: string;
  away: string;
  eventId?: string;
}

// The home and away sides: the teams ordered "home" and "away", else the event's name (without a
// "League: " lead and anything after " - ") split at its "vs", "v" or "@" into exactly two names.
export function eventTeams(event: VenueEvent | null | undefined): EventTeams | null {
  const eventId = text(event?.id) ?? undefined;
  const withId = (home: string, away: string): EventTeams => (eventId === undefined ? { home, away } : { home, away, eventId });
  const teams = teamsOf(event);
  const home = teams.find((t) => t.ordering === "home")?.name;
  const away = teams.find((t) => t.ordering === "away")?.name;
  if (home && away) return withId(home, away);
  const title = String(event?.name || event?.title || "")
    .replace(/^[^:]*:\s+/, "")
    .split(" - ")[0]!;
  const parts = title.split(SIDES).map((p) => p.trim());
  if (parts.length === 2 && parts[0] && parts[1]) return withId(parts[0], parts[1]);
  return null;
}

const VENUE_IMAGE_HOST = /^[a-z0-9.-]*polymarket[a-z0-9.-]*\.(?:com|amazonaws\.com)$/i;

// A logo loaded through the live relay's badge path; only secure addresses on the venue's hosts.
export function badgeAddress(logo: unknown, relayBase: string): string | null {
  if (typeof logo !== "string" || !logo) return null;
  let url: URL;
  try {
    url = new URL(logo);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || !VENUE_IMAGE_HOST.test(url.hostname)) return null;
  return `${relayBase.replace(/\/+$/, "")}/badge?u=${encodeURIComponent(logo)}`;
}

// The crests of the two sides as the event gives them; with a relay base, through its badge path
// (nothing when neither side has a usable logo).
export function teamLogos(event: VenueEvent | null | undefined): { home: string | null; away: string | null };
export function teamLogos(event: VenueEvent | null | undefined, relayBase: string): { home: string | null; away: string | null } | null;
export function teamLogos(event: VenueEvent | null | undefined, relayBase?: string): { home: string | null; away: string | null } | null {
  const teams = teamsOf(event);
  const home = teams.find((t) => t.ordering === "home")?.logo ?? null;
  const away = teams.find((t) => t.ordering === "away")?.logo ?? null;
  if (relayBase === undefined) return { home, away };
  const out = { home: badgeAddress(home, relayBase), away: badgeAddress(away, relayBase) };
  return out.home || out.away ? out : null;
}

type MarketIds = { marketId?: unknown; conditionId?: unknown; id?: unknown } | null | undefined;

// Two market records are the same market when they share any of their ids.
export function isSameMarket(a: MarketIds, b: MarketIds): boolean {
  if (!a || !b) return false;
  const ids = (m: NonNullable<MarketIds>) => [m.marketId, m.conditionId, m.id].map(text).filter((v): v is string => !!v);
  const theirs = new Set(ids(b));
  return ids(a).some((id) => theirs.has(id));
}
