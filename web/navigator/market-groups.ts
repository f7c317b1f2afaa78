// An event's markets as named groups in a fixed order with short labels, the loading of extra
// markets from sibling events, and the small display tables (emoji, odds colour, score lines).
import { fetchEventsBySlug } from "../live/events-catalogue";
import { TtlCache } from "./page-cache";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

export const MONEYLINE_GROUP = "Moneyline / Match Odds";
export const MATCH_COMPLETION_GROUP = "Match Completion";
export const MARKET_GROUP_ORDER: readonly string[] = Object.freeze([
  MONEYLINE_GROUP, "Game / Map Winners", "Double Chance", "Draw No Bet", "To Advance", "To Qualify",
  "Spreads / Asian Handicap", "Totals / Over-Under", "Both Teams to Score", "Correct Score", "1st Half Correct Score",
  "2nd Half Correct Score", "1st Half Result", "2nd Half Result", "Set Markets", "Winning Margin", "Odd / Even", "Specials",
  "Player Props",
]);

export interface MarketRow {
  market: Rec;
  label: string;
  group: string;
  volume: number;
}
export interface MarketGroup {
  group: string;
  rows: MarketRow[];
}

const str = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const MONEYLINE_TYPES = new Set(["moneyline", "match_winner", "winner", "three_way", "1x2"]);
const isMoneylineType = (t: string) => MONEYLINE_TYPES.has(t.toLowerCase());

const ESPORTS_SPECIAL =
  /\bfirst (blood|tower|baron|dragon|inhibitor|pistol|knife)\b|\bfirst to (slay|destroy|kill)\b|\bmost (kills|drakes|nashors|towers|inhibitors|barons|dragons|aces|maps)\b/;
const isSeriesQuestion = (title: string) => /^series:/i.test(title.trim()) && title.trim().endsWith("?");
const FIRST_HALF = /\b1h\b|first half|1st half/;
const SECOND_HALF = /\b2h\b|second half|2nd half/;

export function marketGroupOf(market: Rec): string {
  const title = str(market.groupItemTitle);
  const t = `${title} ${str(market.question)}`.toLowerCase();
  if (t.includes("double chance")) return "Double Chance";
  if (t.includes("draw no bet") || /\bdnb\b/.test(t)) return "Draw No Bet";
  if (/\bto (advance|progress)\b/.test(t)) return "To Advance";
  if (t.includes("to qualify")) return "To Qualify";
  if (/\b(spread|handicap|asian)\b/.test(t)) return "Spreads / Asian Handicap";
  if (/\btotals?\b|o\/u|over\/under|\b(over|under)\b|games o|games to/.test(t)) return "Totals / Over-Under";
  if (/\bbtts\b|both teams to score/.test(t)) return "Both Teams to Score";
  if (/correct score|exact score/.test(t))
    return FIRST_HALF.test(t) ? "1st Half Correct Score" : SECOND_HALF.test(t) ? "2nd Half Correct Score" : "Correct Score";
  if (FIRST_HALF.test(t) || t.includes("halftime")) return "1st Half Result";
  if (SECOND_HALF.test(t)) return "2nd Half Result";
  if (/\bset \d|\bset winner\b/.test(t)) return "Set Markets";
  if (t.includes("winning margin")) return "Winning Margin";
  if (/\bodd\/even\b|\beven\/odd\b/.test(t)) return "Odd / Even";
  if (ESPORTS_SPECIAL.test(t) || isSeriesQuestion(title)) return "Specials";
  if (/player|goalscorer|assist|rebound|prop|to score|cards|corners|booking|clean sheet/.test(t)) return "Player Props";
  if (/\b(game|map) \d+\b.*\bwinner\b/.test(t)) return "Game / Map Winners";
  if (/completed match|match completion|\bwill\b.*\bbe completed\b/.test(t)) return MATCH_COMPLETION_GROUP;
  const type = str(market.sportsMarketType).trim();
  return type && !isMoneylineType(type) ? "Specials" : MONEYLINE_GROUP;
}

export function lineNumberOf(text: unknown): number | null {
  const m = /[-+]?\d+(?:\.\d+)?/.exec(str(text));
  return m ? Number(m[0]) : null;
}

export function normalizeLineLabel(text: unknown): string {
  return str(text)
    .toLowerCase()
    .replace(/over\/under|o\/u/g, " ")
    .replace(/\b(totals?|over|under|goals?|points?|runs?|score)\b/g, " ")
    .replace(/[-+]?\d+(?:\.\d+)?/g, " ")
    .replace(/[^\p{L}\s]/gu, " ")
    .replace(/\s+/g, " ")
    .trim();
}

const HALF_WORDS = /\b(1st half|first half|2nd half|second half|halftime|1h|2h)\b\s*[:-]?\s*/gi;

export function marketLineLabel(text: unknown, group: string): string {
  const original = str(text).trim();
  let t = original;
  // A "-" right before the number is the line's sign, not a separator.
  if (group === "Spreads / Asian Handicap") t = t.replace(/^spread\s*(?::|-(?![\d.]))?\s*/i, "");
  if (group === "1st Half Result" || group === "2nd Half Result") t = t.replace(HALF_WORDS, " ").replace(/\s*[:-]\s*$/, "");
  if (group === "Game / Map Winners") t = t.replace(/\s*winner\s*$/i, "");
  t = t.replace(/\s+/g, " ").trim();
  return t || original;
}

const halfName = (group: string) => (group.startsWith("1st Half") ? "1st Half" : group.startsWith("2nd Half") ? "2nd Half" : null);

// Appends " (2)", " (3)", … to names met before.
export function dedupeNames(names: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return names.map((n) => {
    const count = (seen.get(n) ?? 0) + 1;
    seen.set(n, count);
    return count === 1 ? n : `${n} (${count})`;
  });
}

export function disambiguateLineLabels(rows: readonly MarketRow[]): MarketRow[] {
  const counts = new Map<string, number>();
  for (const r of rows) counts.set(r.label, (counts.get(r.label) ?? 0) + 1);
  const named = rows.map((r) => {
    if ((counts.get(r.label) ?? 0) < 2) return r;
    const q = str(r.market.question).trim().replace(/\?$/, "").replace(/ vs .*$/i, "").trim();
    const half = halfName(r.group);
    return { ...r, label: q ? (half ? `${half}: ${q}` : q) : r.label };
  });
  const unique = dedupeNames(named.map((r) => r.label));
  return named.map((r, i) => ({ ...r, label: unique[i]! }));
}

// ---- grouping -------------------------------------------------------------------------------------

const outcomesOf = (m: Rec): string[] => {
  const v = m.outcomes;
  const list = Array.isArray(v) ? v : typeof v === "string" ? (() => { try { return JSON.parse(v); } catch { return []; } })() : [];
  return Array.isArray(list) ? list.map((o: unknown) => str(o)) : [];
};
const isYesNo = (m: Rec) => {
  const o = outcomesOf(m).map((x) => x.toLowerCase());
  return o.length === 2 && o[0] === "yes" && o[1] === "no";
};
const volumeOf = (m: Rec) => Number(m.volume) || 0;
const row = (market: Rec, label: string, group: string): MarketRow => ({ market, label, group, volume: volumeOf(market) });
const DRAW_TITLE = /^(draw|tie|x)\b/i;

const TOTAL_RANKS: readonly string[][] = [
  ["totals", "tennis_match_totals", "table_tennis_match_totals"],
  ["first_half_totals", "tennis_first_set_totals"],
  ["second_half_totals"],
  ["q1_totals"], ["q2_totals"], ["q3_totals"], ["q4_totals"],
  ["tennis_set_games_totals"], ["tennis_set_totals"],
  ["team_totals", "soccer_team_totals"],
  ["first_half_team_totals", "soccer_first_half_team_totals"],
  ["second_half_team_totals", "soccer_second_half_team_totals"],
];
const totalRank = (m: Rec) => {
  const type = str(m.sportsMarketType).toLowerCase();
  const i = TOTAL_RANKS.findIndex((r) => r.includes(type));
  return i < 0 ? TOTAL_RANKS.length : i;
};

function orderTotals(rows: MarketRow[], currentValue: number | null): MarketRow[] {
  const families: string[] = [];
  for (const r of rows) {
    const f = str(r.market.sportsMarketType).toLowerCase();
    if (!families.includes(f)) families.push(f);
  }
  const decorated = rows.map((r, i) => {
    const line = lineNumberOf(r.market.line ?? r.market.groupItemTitle ?? r.market.question);
    return {
      r, i, rank: totalRank(r.market), family: families.indexOf(str(r.market.sportsMarketType).toLowerCase()),
      passed: currentValue !== null && line !== null && line < currentValue ? 1 : 0, line: line ?? Infinity,
    };
  });
  decorated.sort((a, b) => a.rank - b.rank || a.family - b.family || a.passed - b.passed || a.line - b.line || a.i - b.i);
  return decorated.map((d) => d.r);
}

export interface GroupingOptions {
  threeWayGrouped?: boolean;
  outrightGrouped?: boolean;
  // The match's current total, which puts lines already passed last.
  currentValue?: number | null;
}

const ONE_ROW_GROUPS = new Set(["Both Teams to Score", "Double Chance", "Draw No Bet", "To Advance", "To Qualify"]);
const HALF_GROUPS = new Set(["1st Half Result", "2nd Half Result", "1st Half Correct Score", "2nd Half Correct Score"]);

function moneylineRows(markets: Rec[], o: GroupingOptions): MarketRow[] {
  const kept = markets.filter((m) => {
    const title = str(m.groupItemTitle).trim();
    const t = `${title} ${str(m.question)}`.toLowerCase();
    return !title.endsWith("?") && !/^series:/i.test(title) && !/\bin (game|map) \d/.test(t) && !ESPORTS_SPECIAL.test(t);
  });
  if (!kept.length) return [];
  if (kept.length >= 2 && kept.every(isYesNo)) {
    if (o.threeWayGrouped || o.outrightGrouped) {
      const busiest = kept.reduce((a, b) => (volumeOf(b) > volumeOf(a) ? b : a));
      return [row(busiest, "Match Odds", MONEYLINE_GROUP)];
    }
    return kept.map((m) => {
      const title = str(m.groupItemTitle).trim();
      return row(m, DRAW_TITLE.test(title) ? title.replace(/\s*\([^)]*\)\s*$/, "") : title, MONEYLINE_GROUP);
    });
  }
  return [row(kept.find((m) => !isYesNo(m)) ?? kept[0]!, "Match Odds", MONEYLINE_GROUP)];
}

function totalsLabel(m: Rec): string {
  const text = str(m.groupItemTitle) || str(m.question);
  const n = lineNumberOf(text);
  return n !== null && normalizeLineLabel(text) === "" ? `Over/Under ${n}` : text;
}

export function groupMarketsForDisplay(event: Rec, options: GroupingOptions = {}): MarketGroup[] {
  const markets = (Array.isArray(event.markets) ? event.markets : []).filter(isRec).filter((m) => m.active !== false && m.closed !== true);
  const byGroup = new Map<string, Rec[]>();
  for (const m of markets) {
    const g = marketGroupOf(m);
    if (g === MATCH_COMPLETION_GROUP) continue;
    byGroup.set(g, [...(byGroup.get(g) ?? []), m]);
  }
  const names = [...MARKET_GROUP_ORDER.filter((g) => byGroup.has(g)), ...[...byGroup.keys()].filter((g) => !MARKET_GROUP_ORDER.includes(g))];
  const out: MarketGroup[] = [];
  for (const group of names) {
    const list = byGroup.get(group)!;
    let rows: MarketRow[];
    const text = (m: Rec) => str(m.groupItemTitle) || str(m.question);
    if (group === MONEYLINE_GROUP) rows = moneylineRows(list, options);
    else if (ONE_ROW_GROUPS.has(group)) rows = list.length === 1 ? [row(list[0]!, group, group)] : list.map((m) => row(m, marketLineLabel(text(m), group), group));
    else if (HALF_GROUPS.has(group))
      rows = list.length === 1 ? [row(list[0]!, group, group)] : list.map((m) => row(m, `${halfName(group)}: ${marketLineLabel(text(m), group)}`, group));
    else if (group === "Totals / Over-Under") rows = list.map((m) => row(m, totalsLabel(m), group));
    else rows = list.map((m) => row(m, marketLineLabel(text(m), group), group));
    rows = disambiguateLineLabels(rows);
    if (group === "Totals / Over-Under") rows = orderTotals(rows, options.currentValue ?? null);
    if (rows.length) out.push({ group, rows });
  }
  return out;
}

export function moneylineRowOf(event: Rec, options: GroupingOptions = {}): MarketRow | null {
  const markets = (Array.isArray(event.markets) ? event.markets : []).filter(isRec);
  if (!markets.some((m) => m.active !== false && m.closed !== true && marketGroupOf(m) === MONEYLINE_GROUP)) return null;
  return groupMarketsForDisplay(event, options).find((g) => g.group === MONEYLINE_GROUP)?.rows[0] ?? null;
}

// ---- extra markets from sibling events ---------------------------------------------------------------

export const SERIES_SUFFIXES: readonly string[] = Object.freeze([
  "more-markets", "player-props", "correct-score", "exact-score", "first-half-result", "halftime-result",
  "second-half-result", "first-half-goals", "second-half-goals",
]);

const marketKey = (m: Rec) => str(m.id) || str(m.conditionId) || str(m.slug);
const siblingCache = new TtlCache<{ markets: Rec[]; eventIds: string[] }>(64, 60_000);
const slugCache = new TtlCache<{ markets: Rec[] }>(64, 60_000);

export function resetMarketGroupCachesForTest(): void {
  siblingCache.clear();
  slugCache.clear();
}

function addMarkets(into: Rec[], seen: Set<string>, more: unknown): void {
  for (const m of Array.isArray(more) ? more : []) {
    if (!isRec(m)) continue;
    const k = marketKey(m);
    if (k && seen.has(k)) continue;
    if (k) seen.add(k);
    into.push(m);
  }
}

export async function siblingMarkets(slug: string, signal?: AbortSignal, suffixes: readonly string[] = SERIES_SUFFIXES) {
  const base = slug.replace(/-\d{4}-\d{2}-\d{2}$/, "");
  const key = `${base}::${suffixes.length}`;
  const cached = siblingCache.get(key);
  if (cached) return cached;
  let failed = false;
  const answers = await Promise.all(
    suffixes.map((s) => fetchEventsBySlug(`${base}-${s}`, signal, { onTransportError: () => (failed = true) })),
  );
  const markets: Rec[] = [];
  const eventIds: string[] = [];
  const seen = new Set<string>();
  for (const events of answers) {
    const e = events[0];
    if (!e) continue;
    const id = str(e.id);
    if (id && !eventIds.includes(id)) eventIds.push(id);
    addMarkets(markets, seen, e.markets);
  }
  const result = { markets, eventIds };
  if (!failed && !signal?.aborted) siblingCache.set(key, result);
  return result;
}

export async function marketsOfSlug(slug: string, signal?: AbortSignal): Promise<{ markets: Rec[] }> {
  const cached = slugCache.get(slug);
  if (cached) return cached;
  let failed = false;
  const events = await fetchEventsBySlug(slug, signal, { onTransportError: () => (failed = true) });
  const e = events.find((x) => x.slug === slug) ?? events[0];
  const result = { markets: (Array.isArray(e?.markets) ? e!.markets : []).filter(isRec) };
  if (!failed && !signal?.aborted) slugCache.set(slug, result);
  return result;
}

export function withExtraMarkets(event: Rec, markets: readonly Rec[]): Rec {
  const own = (Array.isArray(event.markets) ? event.markets : []).filter(isRec);
  const ids = new Set(own.map((m) => str(m.id)).filter(Boolean));
  const conditions = new Set(own.map((m) => str(m.conditionId)).filter(Boolean));
  const slugs = new Set(own.map((m) => str(m.slug)).filter(Boolean));
  const extra = markets.filter((m) => {
    if (str(m.id)) return !ids.has(str(m.id));
    if (str(m.conditionId)) return !conditions.has(str(m.conditionId));
    return !slugs.has(str(m.slug));
  });
  return extra.length ? { ...event, markets: [...own, ...extra] } : event;
}

// ---- display tables ----------------------------------------------------------------------------------

const SPORT_EMOJI: Readonly<Record<string, string>> = Object.freeze({
  soccer: "⚽", basketball: "🏀", tennis: "🎾", nfl: "🏈", cfb: "🏈", "ncaa-basketball": "🏀", mlb: "⚾", nhl: "🏒",
  mma: "🥋", boxing: "🥊", f1: "🏎️", formula1: "🏎️", "formula-1": "🏎️", golf: "⛳", esports: "🎮", cricket: "🏏",
});
const CATEGORY_EMOJI: Readonly<Record<string, string>> = Object.freeze({
  politics: "🗳️", sports: "🏟️", crypto: "₿", finance: "💵", geopolitics: "🌍", earnings: "📈", tech: "💻", culture: "🎬",
  "pop-culture": "🎬", world: "🌐", economy: "📊", "climate-science": "🌡️", elections: "🗳️",
});
const own = (table: Readonly<Record<string, string>>, key: unknown) =>
  typeof key === "string" && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

export const sportEmoji = (code: unknown): string => own(SPORT_EMOJI, code) ?? "🏟️";
export const categoryEmoji = (slug: unknown): string => own(CATEGORY_EMOJI, slug) ?? "🏷️";

export const LIVE_RED = "#b91c1c";
export function oddsColour(price: unknown): string {
  const odds = 1 / Number(price);
  if (!(odds > 0) || !Number.isFinite(odds)) return "#ffffff";
  if (odds <= 2) return "#22c55e";
  if (odds < 5) return "#facc15";
  return LIVE_RED;
}

// ---- score lines ------------------------------------------------------------------------------------

const FINAL_PERIODS = new Set(["FT", "VFT", "AET", "PEN"]);
const PRE_PERIODS = new Set(["", "POST", "PRE", "NS"]);

export interface FootballScoreLine {
  state: "ended" | "live" | "break";
  phase: string;
  goals: { home: number; away: number };
  minute: number | null;
  teams: unknown;
}

const minuteOf = (elapsed: unknown): number | null => {
  const m = /^(\d+):(\d{2})$/.exec(str(elapsed).trim());
  return m ? Number(m[1]) : null;
};

export function footballScoreLine(event: Rec): FootballScoreLine | null {
  const m = /^\s*(\d+)\s*-\s*(\d+)\s*$/.exec(str(event.score));
  if (!m) return null;
  const period = str(event.period).trim().toUpperCase();
  const ended = event.ended === true || FINAL_PERIODS.has(period);
  const live = event.live === true && !ended;
  if (!live && !ended && PRE_PERIODS.has(period)) return null;
  return {
    state: ended ? "ended" : live ? "live" : "break",
    phase: ended ? "FT" : period,
    goals: { home: Number(m[1]), away: Number(m[2]) },
    minute: live ? minuteOf(event.elapsed) : null,
    teams: event.teams,
  };
}

export function footballClockText(line: FootballScoreLine): string {
  if (line.state === "ended") return "FT";
  if (line.state !== "live") return line.phase;
  return line.minute !== null ? `${line.minute}'` : line.phase;
}

export type LiveScoreLine =
  | { kind: "esports"; clock: string; score: string; map: string | null; text: string }
  | { kind: "tennis"; sets: string[]; text: string }
  | { kind: "goals"; clock: string; score: string; text: string };

const CLOCKED = new Set(["1H", "2H", "ET", "1ET", "2ET"]);

export function liveScoreLine(event: Rec): LiveScoreLine | null {
  const period = str(event.period).trim();
  const upper = period.toUpperCase();
  if (event.live !== true || event.ended === true || FINAL_PERIODS.has(upper) || PRE_PERIODS.has(upper)) return null;
  const score = str(event.score).trim();
  const esports = /^(\S+)\s*\|\s*(\S+)\s*\|\s*bo(\d+)$/i.exec(score);
  if (esports) {
    const n = /^(\d+)\/(\d+)$/.exec(period);
    const clock = n ? `Map ${n[1]}` : period;
    // An all-zero map score ("00-00") means the map has not started.
    const map = /^[0\D]+$/.test(esports[1]!) ? null : esports[1]!;
    return { kind: "esports", clock, score: esports[2]!, map, text: `${clock} ${esports[2]}${map ? ` (${map})` : ""}` };
  }
  if (score.includes(",") || /^S\d+$/i.test(period)) {
    const sets = score.split(",").map((s) => s.trim().replace(/\s*[([].*$/, "")).filter(Boolean);
    return { kind: "tennis", sets, text: [period, ...sets].join(" ") };
  }
  const minute = CLOCKED.has(upper) ? minuteOf(event.elapsed) : null;
  const clock = minute !== null ? `${minute}'` : period;
  return { kind: "goals", clock, score, text: `${clock} ${score}` };
}
