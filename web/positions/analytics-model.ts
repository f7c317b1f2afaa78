// The figures of the analytics page over the statement archive: row kinds, the profit-and-loss
// summary that keeps trading result, fees, rebates and rewards apart, key numbers, date ranges,
// the daily calendar and the breakdowns by odds range, weekday and two-hour slot.
import { REWARD_ACTIVITY_TYPES } from "./reward-activity";
import { normalizeRewardRow, rebateCoverage, type Rec } from "./rebates";
import type { Coverage } from "./statement-archive";

import type { FillFeeRate } from "./fee-model";
export type { FillFeeRate };

export type RowKind = "rebate" | "reward" | "transfer" | "trade";

export function classifyStatementRow(row: Rec): RowKind {
  const type = String(normalizeRewardRow(row).type ?? "").toUpperCase();
  if (type === "MAKER_REBATE" || type === "TAKER_REBATE") return "rebate";
  if ((REWARD_ACTIVITY_TYPES as readonly string[]).includes(type) || type === "YIELD") return "reward";
  if (type === "DEPOSIT" || type === "WITHDRAWAL" || type === "MIGRATION") return "transfer";
  return "trade";
}

const typeOf = (row: Rec): string => {
  const t = row.transactionType ?? row.itemClass;
  return typeof t === "string" ? t.toUpperCase() : "";
};
const num = (v: unknown): number => {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
};

export function isTradeBet(row: Rec): boolean {
  const type = typeOf(row);
  return type === "TRADE" || (type === "" && num(row.stake) > 0);
}

export function rowResult(row: Rec): number {
  const pl = num(row.profitLoss);
  return typeOf(row) === "SPLIT" ? -Math.abs(pl) : pl;
}

export function listedFee(row: Rec, fillFeeRate?: FillFeeRate): number | null {
  const raw = row.raw;
  if (!fillFeeRate || !raw || typeof raw !== "object") return null;
  const r = raw as Rec;
  const { amount } = fillFeeRate(r, { shares: num(r.size), price: num(r.price) });
  return typeof amount === "number" && Number.isFinite(amount) && amount >= 0 ? amount : null;
}

export interface PnlSummary {
  gross: number;
  fees: number;
  rebates: number;
  rewards: number;
  net: number;
  trades: number;
  feesListed: number;
  feesNotListed: number;
  rows: number;
}

const readable = (row: unknown): row is Rec => !!row && typeof row === "object";

export function pnlSummary(rows: readonly unknown[], { fillFeeRate }: { fillFeeRate?: FillFeeRate } = {}): PnlSummary {
  const s = { tradeCash: 0, fees: 0, rebates: 0, rewards: 0, trades: 0, feesListed: 0, feesNotListed: 0, rows: 0 };
  for (const row of rows) {
    if (!readable(row)) continue;
    const kind = classifyStatementRow(row);
    if (kind === "transfer") continue;
    s.rows++;
    const result = rowResult(row);
    if (kind === "rebate") s.rebates += result;
    else if (kind === "reward") s.rewards += result;
    else {
      s.tradeCash += result;
      if (isTradeBet(row)) {
        s.trades++;
        const fee = listedFee(row, fillFeeRate);
        if (fee === null) s.feesNotListed++;
        else {
          s.fees += fee;
          s.feesListed++;
        }
      }
    }
  }
  const gross = s.tradeCash + s.fees;
  return {
    gross,
    fees: s.fees,
    rebates: s.rebates,
    rewards: s.rewards,
    net: gross - s.fees + s.rebates + s.rewards,
    trades: s.trades,
    feesListed: s.feesListed,
    feesNotListed: s.feesNotListed,
    rows: s.rows,
  };
}

// "Fees paid" shows a total only when some fee is listed or no trade lacks one.
export const feesShown = (s: PnlSummary): boolean => s.feesListed > 0 || s.feesNotListed === 0;

// ---- dates --------------------------------------------------------------------------------------

const pad = (n: number, w = 2) => String(n).padStart(w, "0");
export const localDate = (d: Date): string => `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const parseLocal = (s: string, end = false): number => {
  const [y, m, d] = s.split("-").map(Number);
  return end ? new Date(y!, m! - 1, d!, 23, 59, 59, 999).getTime() : new Date(y!, m! - 1, d!).getTime();
};

export type RangePreset = "today" | "last7Days" | "last30Days" | "last90Days" | "allTime" | "custom";
const PRESET_DAYS: Partial<Record<RangePreset, number>> = { today: 1, last7Days: 7, last30Days: 30, last90Days: 90 };

export function rangeForPreset(preset: RangePreset, now: number): { dateFrom?: string; dateTo?: string } | undefined {
  if (preset === "allTime") return {};
  const n = PRESET_DAYS[preset];
  if (!n) return undefined;
  const today = new Date(now);
  const from = new Date(today.getFullYear(), today.getMonth(), today.getDate() - (n - 1));
  return { dateFrom: localDate(from), dateTo: localDate(today) };
}

export function customRange(a?: string, b?: string): { preset: "custom"; dateFrom?: string; dateTo?: string } {
  if (a && b && a > b) return { preset: "custom", dateFrom: b, dateTo: a };
  return { preset: "custom", dateFrom: a, dateTo: b };
}

const settledMs = (row: Rec): number => Date.parse(String(row.settledDate ?? ""));

export function filterRows(rows: readonly Rec[], dateFrom?: string, dateTo?: string): Rec[] {
  const seen = new Set<unknown>();
  const from = dateFrom ? parseLocal(dateFrom) : -Infinity;
  const to = dateTo ? parseLocal(dateTo, true) : Infinity;
  return rows.filter((row) => {
    if (row.id !== undefined && row.id !== null) {
      if (seen.has(row.id)) return false;
      seen.add(row.id);
    }
    const t = settledMs(row);
    return t >= from && t <= to;
  });
}

export function historyStartFor(coverage: Coverage | null | undefined, dateFrom: string | undefined, now: number): number | undefined {
  const { since } = rebateCoverage(coverage, { now });
  if (since === null) return undefined;
  if (dateFrom && parseLocal(dateFrom) >= since) return undefined;
  return since;
}

export function dailyPnL(rows: readonly Rec[], options: { fillFeeRate?: FillFeeRate } = {}): Map<string, PnlSummary> {
  const byDay = new Map<string, Rec[]>();
  for (const row of rows) {
    if (!readable(row) || classifyStatementRow(row) === "transfer") continue;
    let t = settledMs(row);
    if (!Number.isFinite(t)) t = Date.parse(String(row.placedDate ?? ""));
    if (!Number.isFinite(t)) continue;
    const day = localDate(new Date(t));
    byDay.set(day, [...(byDay.get(day) ?? []), row]);
  }
  return new Map([...byDay].map(([day, list]) => [day, pnlSummary(list, options)]));
}

export function openPositionsValue(positions: unknown): { value: number; count: number } | undefined {
  if (!Array.isArray(positions) || (positions as { errored?: boolean }).errored) return undefined;
  let value = 0;
  let count = 0;
  for (const p of positions as Rec[]) {
    const v = num(p?.currentValue);
    value += v;
    if (num(p?.size) > 0 && v > 0) count++;
  }
  return { value, count };
}

// ---- key numbers and breakdowns -----------------------------------------------------------------

export interface Kpis {
  numberOfBets: number;
  totalProfit: number;
  totalStakes: number;
  pnl: PnlSummary;
  wins: number;
  losses: number;
  hitRate: number;
  roi: number;
}

export function kpisOf(rows: readonly Rec[], options: { fillFeeRate?: FillFeeRate } = {}): Kpis {
  const bets = rows.filter(isTradeBet);
  const pnl = pnlSummary(rows, options);
  const totalStakes = bets.reduce((s, b) => s + num(b.stake), 0);
  const wins = bets.filter((b) => rowResult(b) > 0).length;
  const losses = bets.filter((b) => rowResult(b) < 0).length;
  return {
    numberOfBets: bets.length,
    totalProfit: pnl.net,
    totalStakes,
    pnl,
    wins,
    losses,
    hitRate: bets.length ? (wins / bets.length) * 100 : 0,
    roi: totalStakes ? (pnl.net / totalStakes) * 100 : 0,
  };
}

export interface BreakdownEntry {
  name: string;
  profitLoss: number;
  stakes: number;
  betCount: number;
  wins: number;
  losses: number;
  hitRate: number;
  roi: number;
  rows: Rec[];
}

function entryOf(name: string, rows: Rec[]): BreakdownEntry {
  let profitLoss = 0;
  let stakes = 0;
  let wins = 0;
  let losses = 0;
  for (const r of rows) {
    const res = rowResult(r);
    profitLoss += res;
    stakes += num(r.stake);
    if (res > 0) wins++;
    else if (res < 0) losses++;
  }
  const betCount = rows.length;
  return { name, profitLoss, stakes, betCount, wins, losses, hitRate: betCount ? (wins / betCount) * 100 : 0, roi: stakes ? (profitLoss / stakes) * 100 : 0, rows };
}

export function breakdownBy(rows: readonly Rec[], nameOf: (row: Rec) => string | null): BreakdownEntry[] {
  const groups = new Map<string, Rec[]>();
  for (const r of rows) {
    const name = nameOf(r);
    if (name === null) continue;
    groups.set(name, [...(groups.get(name) ?? []), r]);
  }
  return [...groups].map(([n, list]) => entryOf(n, list)).sort((a, b) => b.betCount - a.betCount);
}

export const ODDS_BUCKETS = Object.freeze([
  { name: "1.01 - 1.20", max: 1.2 },
  { name: "1.21 - 1.50", max: 1.5 },
  { name: "1.51 - 2.00", max: 2 },
  { name: "2.01 - 3.00", max: 3 },
  { name: "3.01 - 5.00", max: 5 },
  { name: "5.01 - 10.00", max: 10 },
  { name: "10.01 - 50.00", max: 50 },
  { name: "50.01+", max: Infinity },
]);

// Odds are 1 ÷ price and unrounded, so a value between two labels (1.205) goes to the bucket
// above it: each bucket runs from just above the previous upper bound to its own, both labelled
// ends included.
export function oddsBucketOf(odds: number): string | null {
  if (!(odds > 0) || !Number.isFinite(odds)) return null;
  for (const b of ODDS_BUCKETS) if (odds <= b.max + 1e-9) return b.name;
  return null;
}

export interface OddsEntry extends BreakdownEntry {
  bets: number;
  winRate: number;
  avgOdds: number;
}

export function oddsPnL(rows: readonly Rec[]): OddsEntry[] {
  const by = new Map(ODDS_BUCKETS.map((b) => [b.name, [] as Rec[]]));
  for (const r of rows) {
    const name = oddsBucketOf(num(r.odds));
    if (name) by.get(name)!.push(r);
  }
  return ODDS_BUCKETS.flatMap(({ name }) => {
    const list = by.get(name)!;
    if (list.length === 0) return [];
    const e = entryOf(name, list);
    return [{ ...e, bets: e.betCount, winRate: e.hitRate, avgOdds: list.reduce((s, r) => s + num(r.odds), 0) / list.length }];
  });
}

export const WEEKDAYS = Object.freeze(["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"]);

export function dayOfWeekPnL(rows: readonly Rec[]): BreakdownEntry[] {
  const by: Rec[][] = WEEKDAYS.map(() => []);
  for (const r of rows) {
    const t = settledMs(r);
    if (Number.isFinite(t)) by[new Date(t).getDay()]!.push(r);
  }
  return WEEKDAYS.map((name, i) => entryOf(name, by[i]!));
}

export const HOUR_SLOTS = Object.freeze(Array.from({ length: 12 }, (_, i) => `${pad(i * 2)}-${pad(i * 2 + 2)}`));

export function hourlyPnL(rows: readonly Rec[]): BreakdownEntry[] {
  const by: Rec[][] = HOUR_SLOTS.map(() => []);
  for (const r of rows) {
    const t = settledMs(r);
    if (Number.isFinite(t)) by[Math.floor(new Date(t).getHours() / 2)]!.push(r);
  }
  return HOUR_SLOTS.map((name, i) => entryOf(name, by[i]!));
}

// The tone of a figure: flat when missing or under half a cent.
export function toneOf(value: unknown): "flat" | "pos" | "neg" {
  if (typeof value !== "number" || !Number.isFinite(value) || Math.abs(value) < 0.005) return "flat";
  return value > 0 ? "pos" : "neg";
}
