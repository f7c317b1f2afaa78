// A match's other markets grouped by kind with their line labels, and the live count a totals
// line is measured against. The grouping tables (group of a market, line labels, the fixed group
// order, the totals arrangement) belong to the navigator's market groups and come in through
// `MarketGrouping`.
import { venueList } from "../live/values";

type Rec = Record<string, unknown>;
const str = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const isRec = (v: unknown): v is Rec => !!v && typeof v === "object" && !Array.isArray(v);

export interface LineRow {
  market: Rec;
  group: string;
  label: string;
  // the live count a totals line is measured against, when the score gives one
  live?: number | null;
}
export interface LineGroup {
  group: string;
  rows: LineRow[];
}

// What this module takes from the navigator's market groups.
export interface MarketGrouping {
  MONEYLINE_GROUP: string;
  MARKET_GROUP_ORDER: readonly string[];
  marketGroupOf(market: Rec): string;
  marketLineLabel(text: unknown, group: string): string;
  lineNumberOf(text: unknown): number | null;
  normalizeLineLabel(text: unknown): string;
  disambiguateLineLabels<R extends { market: Rec; label: string; group: string }>(rows: readonly R[]): R[];
  groupMarketsForDisplay(event: Rec, options?: { currentValue?: number | null }): { group: string; rows: { market: Rec }[] }[];
}

export interface LiveScore {
  goals?: { home?: number; away?: number } | null;
  phase?: string | null;
  halfTimeGoals?: { home?: number; away?: number } | null;
}
export interface Fixture {
  home: string;
  away: string;
}

export const TOTALS_GROUP = "Totals / Over-Under";
const TEAM_TOTALS = new Set(["soccer_team_totals", "soccer_first_half_team_totals", "soccer_second_half_team_totals"]);
const kindOf = (m: Rec) => str(m.sportsMarketType).toLowerCase();
const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function overPriceOf(market: Rec): number | null {
  const i = venueList(market.outcomes).findIndex((o) => str(o).trim().toLowerCase() === "over");
  if (i < 0) return null;
  const raw = venueList(market.outcomePrices)[i];
  const p = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() ? Number(raw) : Number.NaN;
  return Number.isFinite(p) ? p : null;
}

const lineOf = (m: Rec): number | null => {
  const n = typeof m.line === "string" && m.line.trim() ? Number(m.line) : m.line;
  return finite(n);
};

// The count a set of totals markets has already settled: every line must be decided (Over at
// 0.99 or more, or 0.01 or less); the count sits just above the highest line gone Over, and is
// unknown when that reaches the highest line offered.
export function inferSettledCount(markets: readonly Rec[]): number | null {
  if (!markets.length) return null;
  let top = -Infinity;
  let over = -0.5;
  for (const m of markets) {
    const line = lineOf(m);
    const p = overPriceOf(m);
    if (line === null || p === null || (p < 0.99 && p > 0.01)) return null;
    top = Math.max(top, line);
    if (p >= 0.99) over = Math.max(over, line);
  }
  const count = over + 0.5;
  return count >= top ? null : count;
}

const normalise = (s: string) =>
  s.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase().replace(/[^a-z0-9]+/g, " ").trim();

function commonPrefix(a: string, b: string): number {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  return i;
}

// The side a team-totals title names: the fixture name sharing the longer normalised prefix with it.
export function sideOfTitle(title: unknown, fixture: Fixture | null | undefined): "home" | "away" | null {
  if (!fixture) return null;
  const t = normalise(str(title));
  const h = commonPrefix(t, normalise(fixture.home));
  const a = commonPrefix(t, normalise(fixture.away));
  if (h === a || Math.max(h, a) === 0) return null;
  return h > a ? "home" : "away";
}

const FIRST_HALF_PHASES = new Set(["1H", "HT"]);

// The live count of one totals market, or null when the score does not tell it.
export function totalsLiveCount(market: Rec, { score, fixture, markets = [] }: { score?: LiveScore | null; fixture?: Fixture | null; markets?: readonly Rec[] }): number | null {
  const home = finite(score?.goals?.home);
  const away = finite(score?.goals?.away);
  if (home === null || away === null) return null;
  const phase = str(score?.phase).toUpperCase();
  const kind = kindOf(market);
  const ht = score?.halfTimeGoals;
  switch (kind) {
    case "totals":
      return home + away;
    case "first_half_totals":
      return FIRST_HALF_PHASES.has(phase) ? home + away : null;
    case "second_half_totals": {
      if (phase !== "2H") return null;
      const htHome = finite(ht?.home);
      const htAway = finite(ht?.away);
      const first = htHome !== null && htAway !== null ? htHome + htAway : inferSettledCount(markets.filter((m) => kindOf(m) === "first_half_totals"));
      return first === null ? null : home + away - first;
    }
  }
  if (!TEAM_TOTALS.has(kind)) return null;
  const side = sideOfTitle(market.groupItemTitle, fixture);
  if (side === null) return null;
  const goals = side === "home" ? home : away;
  if (kind === "soccer_team_totals") return goals;
  if (kind === "soccer_first_half_team_totals") return FIRST_HALF_PHASES.has(phase) ? goals : null;
  if (phase !== "2H") return null;
  const htSide = finite(ht?.[side]);
  const firstHalf =
    htSide ??
    inferSettledCount(markets.filter((m) => kindOf(m) === "soccer_first_half_team_totals" && sideOfTitle(m.groupItemTitle, fixture) === side));
  return firstHalf === null ? null : goals - firstHalf;
}

const HALF_PREFIX = (group: string) => (group.startsWith("1st Half") ? "1st Half: " : group.startsWith("2nd Half") ? "2nd Half: " : "");
const NAMED_KINDS = new Set(["match_odds_3way", "outright_nway"]);

export function groupMarketLines(
  markets: readonly unknown[],
  { score, fixture }: { score?: LiveScore | null; fixture?: Fixture | null },
  grouping: MarketGrouping,
): LineGroup[] {
  const list = markets.filter(isRec);
  const byGroup = new Map<string, LineRow[]>();
  for (const market of list) {
    const group = grouping.marketGroupOf(market);
    let label: string;
    if (NAMED_KINDS.has(str(market.displayKind ?? market.sportsMarketType))) label = str(market.marketName) || group;
    else {
      const text = str(market.groupItemTitle) || str(market.question) || str(market.marketName) || str(market.slug);
      const n = grouping.lineNumberOf(text);
      if (group === TOTALS_GROUP) label = n !== null && grouping.normalizeLineLabel(text) === "" ? `Over/Under ${n}` : text;
      else label = HALF_PREFIX(group) + grouping.marketLineLabel(text, group);
    }
    byGroup.set(group, [...(byGroup.get(group) ?? []), { market, group, label }]);
  }
  const alpha = (a: string, b: string) => a.localeCompare(b);
  const names = [...byGroup.keys()];
  const ordered = [
    ...names.filter((g) => g === grouping.MONEYLINE_GROUP),
    ...names.filter((g) => g !== grouping.MONEYLINE_GROUP && grouping.MARKET_GROUP_ORDER.includes(g)).sort(alpha),
    ...names.filter((g) => !grouping.MARKET_GROUP_ORDER.includes(g) && g !== grouping.MONEYLINE_GROUP).sort(alpha),
  ];
  return ordered.map((group) => {
    let rows = grouping.disambiguateLineLabels(byGroup.get(group)!);
    if (group === TOTALS_GROUP) {
      rows = rows.map((r) => ({ ...r, live: totalsLiveCount(r.market, { score, fixture, markets: list }) }));
      const current = rows.find((r) => kindOf(r.market) === "totals")?.live ?? null;
      const arranged = grouping.groupMarketsForDisplay({ markets: rows.map((r) => r.market) }, { currentValue: current }).find((g) => g.group === TOTALS_GROUP);
      if (arranged) {
        const rank = new Map(arranged.rows.map((r, i) => [r.market, i]));
        rows = [...rows].sort((a, b) => (rank.get(a.market) ?? Infinity) - (rank.get(b.market) ?? Infinity));
      }
    }
    return { group, rows };
  });
}
