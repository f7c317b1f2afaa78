// The lists of the analytics page: the drill-down from sport to market to selection, recent
// activity grouped by event, the cumulative profit-and-loss series and the sortable tables.
import { EVENT_TYPE_ICONS } from "../market/event-icons";
import { breakdownBy, isTradeBet, rowResult, type BreakdownEntry } from "./analytics-model";
import type { Rec } from "./rebates";

const num = (v: unknown): number => {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
};
const timeOf = (v: unknown): number => {
  const t = Date.parse(String(v ?? ""));
  return Number.isFinite(t) ? t : 0;
};

// A sport's name from the event-type table, split into words at capitals ("horseRacing" →
// "Horse Racing"), else "Sport" and its id; with its emoji, else a calendar.
export function sportOf(sportId: unknown): { name: string; emoji: string } {
  const hit = EVENT_TYPE_ICONS.EVENT_TYPE[String(sportId)];
  if (!hit?.name) return { name: `Sport ${String(sportId ?? "")}`, emoji: hit?.emoji || "📅" };
  const words = hit.name.replace(/([a-z0-9])([A-Z])/g, "$1 $2");
  return { name: words.charAt(0).toUpperCase() + words.slice(1), emoji: hit.emoji || "📅" };
}

export type DrillLevel = { level: "sports" } | { level: "markets"; sportId: string } | { level: "teams"; sportId: string; marketName: string };

export interface DrillEntry extends BreakdownEntry {
  key: string;
}

const sportKey = (r: Rec) => String(r.sportId ?? "0");
const marketOf = (r: Rec) => String(r.marketName ?? "");

// The rows a drill-down level covers.
export function drillRows(rows: readonly Rec[], at: DrillLevel): Rec[] {
  if (at.level === "sports") return [...rows];
  const inSport = rows.filter((r) => sportKey(r) === at.sportId);
  return at.level === "markets" ? inSport : inSport.filter((r) => marketOf(r) === at.marketName);
}

// The entries of a level: sports, the markets of a sport, or the selections of a market (rows
// without a selection name count as "Unknown" only when they are trade bets).
export function drillEntries(rows: readonly Rec[], at: DrillLevel): DrillEntry[] {
  const scoped = drillRows(rows, at);
  const keyOf =
    at.level === "sports"
      ? sportKey
      : at.level === "markets"
        ? (r: Rec) => marketOf(r) || null
        : (r: Rec) => (r.selectionName ? String(r.selectionName) : isTradeBet(r) ? "Unknown" : null);
  return breakdownBy(scoped, keyOf).map((e) => ({ ...e, key: e.name, name: at.level === "sports" ? sportOf(e.name).name : e.name }));
}

export type EntrySort = "count" | "pnl";
export const sortEntries = <T extends BreakdownEntry>(entries: readonly T[], by: EntrySort): T[] =>
  [...entries].sort((a, b) => (by === "pnl" ? b.profitLoss - a.profitLoss : b.betCount - a.betCount));

// A search applies from two characters on.
export const searchEntries = <T extends { name: string }>(entries: readonly T[], text: string): T[] =>
  text.trim().length >= 2 ? entries.filter((e) => e.name.toLowerCase().includes(text.trim().toLowerCase())) : [...entries];

export interface ActivityGroup {
  key: string;
  eventName: string;
  sportId: string;
  result: number;
  count: number;
  settled: number;
}

// Recent activity: rows grouped by event (id, else name), leaving out rows with no stake, no odds
// and a result (payouts and movements), newest settled first.
export function recentActivity(rows: readonly Rec[], sort: "recent" | "count" | "pnl" = "recent"): ActivityGroup[] {
  const groups = new Map<string, ActivityGroup>();
  for (const r of rows) {
    if (num(r.stake) === 0 && num(r.odds) === 0 && rowResult(r) !== 0) continue;
    const key = String(r.eventId || r.eventName || "");
    const g = groups.get(key) ?? { key, eventName: String(r.eventName ?? ""), sportId: String(r.sportId ?? "0"), result: 0, count: 0, settled: 0 };
    g.result += rowResult(r);
    g.count++;
    g.settled = Math.max(g.settled, timeOf(r.settledDate));
    groups.set(key, g);
  }
  const list = [...groups.values()];
  if (sort === "count") return list.sort((a, b) => b.count - a.count);
  if (sort === "pnl") return list.sort((a, b) => b.result - a.result);
  return list.sort((a, b) => b.settled - a.settled);
}

// Day/month/year with 2, 2 and 4 digits.
export const dayMonthYear = (ms: number): string => {
  const d = new Date(ms);
  return `${String(d.getDate()).padStart(2, "0")}/${String(d.getMonth() + 1).padStart(2, "0")}/${d.getFullYear()}`;
};

export interface CumulativePoint {
  at: number;
  result: number;
  total: number;
}

// Rows by placed date, each point carrying the running sum of the results.
export function cumulativeSeries(rows: readonly Rec[]): CumulativePoint[] {
  let total = 0;
  return [...rows]
    .map((r) => ({ at: timeOf(r.placedDate ?? r.settledDate), result: rowResult(r) }))
    .sort((a, b) => a.at - b.at)
    .map((p) => ({ ...p, total: (total += p.result) }));
}

// Where the zero line sits between the top (0) and the bottom (1) of the series' range.
export function zeroSplit(values: readonly number[]): number {
  if (!values.length) return 1;
  const max = Math.max(...values);
  const min = Math.min(...values);
  if (max <= 0) return 0;
  if (min >= 0) return 1;
  return max / (max - min);
}

export type BetSortKey = "date" | "selection" | "stake" | "odds" | "pnl";
export interface SortState<K extends string> {
  key: K;
  asc: boolean;
}
// Clicking the current column turns its order round; another column starts descending.
export const toggleSort = <K extends string>(s: SortState<K>, key: K): SortState<K> => (s.key === key ? { key, asc: !s.asc } : { key, asc: false });

export function sortBets(rows: readonly Rec[], { key, asc }: SortState<BetSortKey>): Rec[] {
  const value = (r: Rec): number | string =>
    key === "date" ? timeOf(r.placedDate) : key === "selection" ? String(r.selectionName ?? "").toLowerCase() : key === "stake" ? num(r.stake) : key === "odds" ? num(r.odds) : rowResult(r);
  return [...rows].sort((a, b) => {
    const x = value(a);
    const y = value(b);
    const c = x < y ? -1 : x > y ? 1 : 0;
    return asc ? c : -c;
  });
}

export type GroupSortKey = "date" | "pnl" | "traded" | "roi";
export interface BetGroup {
  name: string;
  rows: Rec[];
  amount: number;
  stakes: number;
  newest: number;
}
export const groupRoi = (g: BetGroup): number => (g.stakes ? (g.amount / g.stakes) * 100 : 0);

export function sortGroups(groups: readonly BetGroup[], { key, asc }: SortState<GroupSortKey>): BetGroup[] {
  const value = (g: BetGroup) => (key === "date" ? g.newest : key === "pnl" ? g.amount : key === "traded" ? g.stakes : groupRoi(g));
  return [...groups].sort((a, b) => (asc ? value(a) - value(b) : value(b) - value(a)));
}
