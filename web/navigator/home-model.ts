// The home screen's rules: an event's time line, its competition label and flag, volume texts,
// the pinned market groups with their one-time migration, sorting and the layout items. Pure.
import { eventStartTime, eventEndTime, isEventLive } from "../live/events-catalogue";
import { competitionFlag } from "./competition-flags";
import { displayPrices } from "./event-filter";
import { LIVE_RED, MONEYLINE_GROUP, liveScoreLine } from "./market-groups";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

const MIN = 60_000;
const HOUR = 60 * MIN;

// ---- time line -------------------------------------------------------------------------------------

// "<1m", "59m", "2h" or "1h 30m".
export function durationText(ms: number): string {
  const minutes = Math.floor(Math.max(0, ms) / MIN);
  if (minutes < 1) return "<1m";
  if (minutes < 60) return `${minutes}m`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? `${h}h ${m}m` : `${h}h`;
}

export type StatusColour = "live" | "accent" | "muted";
export interface EventStatus {
  text: string;
  colour: StatusColour;
  line?: string;
}

const tennisClock = (clock: string): string | null => {
  const set = /^S\s*(\d+)$/i.exec(clock);
  if (set) return `Set ${set[1]}`;
  const tb = /^TB\s*(\d+)$/i.exec(clock);
  return tb ? `Set ${tb[1]} tie-break` : null;
};

export function eventStatus(event: Rec, now: number): EventStatus | null {
  if (event.live === true) {
    const line = liveScoreLine(event);
    if (line) {
      const set = line.kind === "tennis" ? tennisClock(String(event.period ?? "").trim()) : null;
      return { text: set && line.kind === "tennis" ? [set, ...line.sets].join(" ") : line.text, colour: "live" };
    }
    const score = typeof event.score === "string" && event.score.trim() ? ` ${event.score.trim()}` : "";
    return { text: `Live${score}`, colour: "live" };
  }
  const start = eventStartTime(event) ?? timeOf(event.startTime) ?? timeOf(event.startDate);
  const end = eventEndTime(event);
  if (start !== null && start > now && start - now < 24 * HOUR) return { text: `in ${durationText(start - now)}`, colour: "accent" };
  if (isEventLive(event, now)) return { text: "Live", colour: "live" };
  if (start !== null && start <= now && end !== null && end > now && end - now < 48 * HOUR) return { text: `Ends in ${durationText(end - now)}`, colour: "muted" };
  if (end !== null && end <= now && now - end < 24 * HOUR) return { text: `Ended ${durationText(now - end)} ago`, colour: "muted" };
  const at = start ?? end;
  if (at === null) return null;
  return { text: new Date(at).toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" }), colour: "muted" };
}

export const statusColour = (c: StatusColour): string => (c === "live" ? LIVE_RED : c === "accent" ? "var(--qv-acc)" : "var(--qv-t3)");

// ---- competition label -------------------------------------------------------------------------------

const LABELS: ReadonlyArray<[string, string]> = [
  ["Premier League", "epl premier-league"], ["UEFA Champions League", "champions-league uefa-champions-league ucl"],
  ["UEFA Europa League", "europa-league uel"], ["La Liga", "la-liga laliga lal"], ["Serie A", "serie-a sea italian-serie-a"],
  ["Bundesliga", "bundesliga"], ["Ligue 1", "ligue-1"], ["MLS", "mls"], ["Süper Lig", "turkish-super-lig super-lig tur"],
  ["Liga Portugal", "liga-portugal"], ["Superliga", "superliga"], ["NBA", "nba"], ["WNBA", "wnba"], ["NCAAB", "ncaab ncaa-basketball"],
  ["NFL", "nfl"], ["CFB", "cfb"], ["MLB", "mlb"], ["NHL", "nhl"], ["MMA", "mma"], ["UFC", "ufc"], ["Boxing", "boxing"],
  ["Formula 1", "f1 formula1 formula-1"], ["ATP", "atp"], ["WTA", "wta"], ["Wimbledon", "wimbledon"], ["French Open", "french-open roland-garros"],
  ["US Open", "us-open"], ["Australian Open", "australian-open"], ["Madrid Open", "madrid-open"], ["ATP Finals", "atp-finals"],
  ["Grand Slam", "grand-slam"], ["League of Legends", "lol league-of-legends"], ["Counter-Strike 2", "cs2 counter-strike-2"],
  ["Counter-Strike", "counter-strike"], ["CS:GO", "csgo"], ["Valorant", "valorant"], ["Dota 2", "dota-2 dota2"],
  ["Rocket League", "rocket-league"], ["StarCraft 2", "starcraft-2"], ["Overwatch", "overwatch"], ["Overwatch 2", "overwatch-2"],
];
const LABEL_OF = new Map(LABELS.flatMap(([label, slugs]) => slugs.split(" ").map((s) => [s, label] as const)));
export const labelOfSlug = (slug: string): string | null => LABEL_OF.get(slug.toLowerCase()) ?? null;
const SLUG_OF_LABEL = new Map(LABELS.map(([label, slugs]) => [label.toLowerCase(), slugs.split(" ")[0]!] as const));

const GENERIC = new Set(
  `all sports games sport racing soccer basketball tennis baseball american-football ice-hockey motorsports motor-sports
  combat-sports mma boxing esports cricket golf hockey handball volleyball table-tennis lacrosse darts rugby rugby-league
  rugby-union hide-from-new football season-stats awards props promotion mention-markets futures`.split(/\s+/),
);
export const isGenericTag = (slug: string): boolean => GENERIC.has(slug) || slug.startsWith("rewards-");

interface Tag {
  slug: string;
  label: string;
}
const tagsOf = (e: Rec): Tag[] =>
  (Array.isArray(e.tags) ? e.tags : [])
    .map((t) => (isRec(t) ? { slug: String(t.slug ?? "").toLowerCase(), label: String(t.label ?? "") } : typeof t === "string" ? { slug: t.toLowerCase(), label: t } : null))
    .filter((t): t is Tag => Boolean(t && t.slug));
const seriesOf = (e: Rec): Rec[] => (Array.isArray(e.series) ? e.series.filter(isRec) : []);
const SEASON = /\s*\b\d{4}(?:\/\d{2,4})?\s*$/;

export function competitionLabel(event: Rec): { label: string | null; flagCode: string | null } {
  const tags = tagsOf(event);
  let label: string | null = null;
  let slug: string | null = null;
  const known = tags.find((t) => !isGenericTag(t.slug) && LABEL_OF.has(t.slug));
  if (known) {
    label = LABEL_OF.get(known.slug)!;
    slug = known.slug;
  }
  if (!label && typeof event.title === "string") {
    const at = event.title.indexOf(": ");
    if (at > 0) {
      const prefix = event.title.slice(0, at).trim();
      const fromTable = LABEL_OF.get(prefix.toLowerCase().replace(/\s+/g, "-"));
      label = fromTable ?? prefix;
      slug = SLUG_OF_LABEL.get(label.toLowerCase()) ?? prefix.toLowerCase().replace(/\s+/g, "-");
    }
  }
  if (!label) {
    const specific = tags.filter((t) => !isGenericTag(t.slug));
    const long = specific.find((t) => t.label.length >= 6 && t.label !== t.label.toUpperCase());
    const first = long ?? specific[0];
    if (first) {
      label = first.label || first.slug;
      slug = first.slug;
    }
  }
  if (!label) {
    const s = seriesOf(event).find((x) => typeof x.title === "string" && x.title.trim());
    if (s) label = String(s.title).replace(SEASON, "").trim() || null;
  }
  const candidates = [slug, label ? (SLUG_OF_LABEL.get(label.toLowerCase()) ?? null) : null, ...tags.map((t) => t.slug), ...seriesOf(event).map((s) => String(s.slug ?? "").replace(/-\d{4}.*$/, "")), String(event.slug ?? "").split("-")[0]];
  let flagCode: string | null = null;
  for (const c of candidates) {
    if (!c) continue;
    flagCode = competitionFlag(c);
    if (flagCode) break;
  }
  return { label, flagCode };
}

// A flag code as the emoji of its country (regional indicators); sub-national codes show none.
export function flagEmoji(code: string | null): string {
  if (!code || !/^[a-z]{2}$/i.test(code)) return "";
  const A = 0x1f1e6;
  return String.fromCodePoint(...[...code.toUpperCase()].map((c) => A + c.charCodeAt(0) - 65));
}

// ---- volumes --------------------------------------------------------------------------------------------

export function volumeOf(event: Rec): number | null {
  for (const v of [event.volume, event.volume24hr]) {
    const n = typeof v === "string" ? Number(v) : v;
    if (typeof n === "number" && Number.isFinite(n)) return n;
  }
  return null;
}

export function volumeText(v: number | null): string {
  if (v === null) return "";
  if (v >= 1e9) return `$${(v / 1e9).toFixed(1)}B`;
  if (v >= 1e6) return `$${(v / 1e6).toFixed(1)}M`;
  if (v >= 1e3) return `$${Math.round(v / 1e3)}K`;
  return `$${Math.round(v)}`;
}
export const volumeWeight = (v: number | null): "plain" | "bold" | "hot" => (v === null || v < 5e5 ? "plain" : v < 1e6 ? "bold" : "hot");

// ---- pinned market groups ------------------------------------------------------------------------------------

export const PINNED_GROUPS_KEY = "pm_fav_market_groups";
export const PINNED_MIGRATED_KEY = "pm_fav_market_groups_advance_migrated";
export const TO_ADVANCE = "To Advance";
export const DEFAULT_PINNED: readonly string[] = Object.freeze([MONEYLINE_GROUP, TO_ADVANCE]);

// The stored list with "To Advance" added once to lists stored before it became a default.
export function pinnedGroupsOnLoad(storedText: string | null, migratedText: string | null): { list: string[]; migrated: boolean; write: boolean } {
  let stored: unknown = null;
  try {
    stored = storedText === null ? null : JSON.parse(storedText);
  } catch {
    stored = null;
  }
  const migrated = migratedText === "true" || migratedText === "1";
  if (!Array.isArray(stored)) return { list: [...DEFAULT_PINNED], migrated: true, write: !migrated };
  const list = [...new Set(stored.filter((x): x is string => typeof x === "string" && x.trim() !== ""))];
  if (migrated || list.includes(TO_ADVANCE)) return { list, migrated: true, write: !migrated };
  return { list: [...list, TO_ADVANCE], migrated: true, write: true };
}

export const togglePinned = (list: readonly string[], group: string): string[] =>
  list.includes(group) ? list.filter((g) => g !== group) : [...list, group];

// Groups in display order: the moneyline first, then pinned ones in pin order, then the rest by name.
export function orderGroups<T extends { name: string }>(groups: readonly T[], pinned: readonly string[]): T[] {
  const byName = (a: T, b: T) => a.name.localeCompare(b.name, "en", { sensitivity: "base", numeric: true });
  const first = groups.filter((g) => g.name === MONEYLINE_GROUP);
  const pins = pinned.flatMap((p) => groups.filter((g) => g.name === p && g.name !== MONEYLINE_GROUP));
  const rest = groups.filter((g) => g.name !== MONEYLINE_GROUP && !pinned.includes(g.name)).sort(byName);
  return [...first, ...pins, ...rest];
}

// ---- sorting -------------------------------------------------------------------------------------------------

const collator = new Intl.Collator("en", { sensitivity: "base", numeric: true });
const numberOf = (v: unknown): number | null => {
  const n = typeof v === "string" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : null;
};
const timeOf = (v: unknown): number | null => {
  const t = typeof v === "string" ? Date.parse(v) : typeof v === "number" ? v : NaN;
  return Number.isFinite(t) ? t : null;
};

// Board lists: by 24-hour volume, volume, start time or title; events without the key last in
// input order, ties in input order; unknown orders by volume.
export function sortBoardEvents(events: readonly Rec[], order: string, kind: "games" | "topics"): Rec[] {
  const key: (e: Rec) => number | string | null =
    order === "volume24hr" ? (e) => numberOf(e.volume24hr)
    : order === "startTime" ? (e) => (kind === "games" ? eventStartTime(e) : (timeOf(e.startTime) ?? timeOf(e.startDate)))
    : order === "title" ? (e) => (typeof e.title === "string" ? e.title : null)
    : (e) => numberOf(e.volume);
  const descending = order === "volume24hr" || order === "volume" || !["startTime", "title"].includes(order);
  const rows = events.map((e, i) => ({ e, i, k: key(e) }));
  rows.sort((a, b) => {
    if (a.k === null || b.k === null) return a.k === null && b.k === null ? a.i - b.i : a.k === null ? 1 : -1;
    const c = typeof a.k === "string" ? collator.compare(a.k, String(b.k)) : (a.k as number) - (b.k as number);
    return (descending ? -c : c) || a.i - b.i;
  });
  return rows.map((r) => r.e);
}

// ---- layout items -----------------------------------------------------------------------------------------------

export type LayoutItem =
  | { kind: "match"; key: string; events: Rec[]; label: string | null; flagCode: string | null }
  | { kind: "box"; key: string; events: Rec[]; label: string | null; flagCode: string | null }
  | { kind: "future"; key: string; event: Rec; featured: boolean }
  | { kind: "card"; key: string; event: Rec };

const isHeadToHead = (e: Rec) => typeof e.title === "string" && /(^|\s)(v|vs)\.?(\s|$)/i.test(e.title);
const formsMatch = (e: Rec) => {
  const p = displayPrices(e, true);
  return p.length === 2 || (p.length === 3 && /draw/i.test(p[1]!.label));
};

export function layoutItems(events: readonly Rec[], { sports, groupByCompetition, grid }: { sports: boolean; groupByCompetition: boolean; grid: boolean }): LayoutItem[] {
  const out: LayoutItem[] = [];
  const boxes = new Map<string, Extract<LayoutItem, { kind: "box" }>>();
  let featuredTaken = !grid;
  for (const e of events) {
    const id = String(e.id ?? e.slug ?? "");
    if (sports && isHeadToHead(e) && formsMatch(e)) {
      const { label, flagCode } = competitionLabel(e);
      if (groupByCompetition) {
        const key = label ? `box-${label.toLowerCase()}` : "box-other";
        let box = boxes.get(key);
        if (!box) {
          box = { kind: "box", key, events: [], label, flagCode };
          boxes.set(key, box);
          if (label) out.push(box);
        }
        box.events.push(e);
      } else out.push({ kind: "match", key: `match-${id}`, events: [e], label, flagCode });
      continue;
    }
    if (displayPrices(e, sports).length) {
      const featured = !featuredTaken && (volumeOf(e) ?? 0) >= 1e6;
      if (featured) featuredTaken = true;
      out.push({ kind: "future", key: `future-${id}`, event: e, featured });
    } else out.push({ kind: "card", key: `card-${id}`, event: e });
  }
  const other = boxes.get("box-other");
  if (other) out.push(other);
  return out;
}
