// The market insight window's models: holders, position lines and the net position of a wallet
// that holds both sides, trade merging and grouping, the big-trade floor, money flow and the
// layout by width. Pure: no state, no input or output.
import { knownNumber, walletBadges, type AgeGroup, type Badges } from "./holder-tags";
import { sideOf, walletName, type Side, type TradeRow } from "./insight-shared";
import type { WalletMetrics } from "./enrichment";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));

export const DETAIL_TRADES_LIMIT = 50;
export const BIG_TRADE_PCTS = [5, 10, 15] as const;
export const FLOW_MINUTES = [5, 15, 60] as const;
export const FLOW_RETENTION_SEC = 60 * 60;

// ---- holders ---------------------------------------------------------------------------------

export interface NetSummary {
  side?: Side;
  pairs: number;
  shares: number;
  worth?: number;
  paid?: number;
  pnl?: number;
}

export interface HolderEntry {
  wallet: string;
  name: string;
  pseudonym: string;
  shares: number;
  asset: string;
  outcomeIndex?: number;
  verified: boolean;
  pnl?: number;
  trades?: number;
  ageDays?: number;
  badges?: Badges;
  marketPnl?: number;
  marketAvg?: number;
  marketCurPrice?: number;
  marketNet?: NetSummary;
  side?: Side;
}

function holderEntry(h: Rec, token: string): HolderEntry {
  const wallet = text(h.proxyWallet ?? h.wallet);
  const shares = knownNumber(h.amount);
  return {
    wallet,
    name: walletName(h, wallet),
    pseudonym: text(h.pseudonym),
    shares: shares ?? 0,
    asset: token,
    outcomeIndex: knownNumber(h.outcomeIndex),
    verified: h.verified === true,
  };
}

const byShares = (a: HolderEntry, b: HolderEntry) =>
  b.shares - a.shares || (a.wallet < b.wallet ? 1 : a.wallet > b.wallet ? -1 : 0);

export function parseHolders(answer: unknown, yesTokenId?: string): { back: HolderEntry[]; lay: HolderEntry[] } {
  const groups = (Array.isArray(answer) ? answer : []).filter(isRec);
  let back = groups.find((g) => yesTokenId !== undefined && text(g.token) === yesTokenId);
  let lay = back ? groups.find((g) => g !== back && text(g.token) !== yesTokenId) : undefined;
  if (!back && groups.length) {
    back = groups[0];
    lay = groups[1];
  }
  const list = (g: Rec | undefined) =>
    (Array.isArray(g?.holders) ? (g!.holders as unknown[]) : []).filter(isRec).map((h) => holderEntry(h, text(g!.token))).sort(byShares);
  return { back: list(back), lay: list(lay) };
}

export function mergeHolderMetrics(entries: HolderEntry[], metrics: Map<string, WalletMetrics> | Record<string, WalletMetrics>): HolderEntry[] {
  const get = (w: string) => (metrics instanceof Map ? metrics.get(w) : metrics[w]);
  return entries.map((e) => {
    const m = get(e.wallet.toLowerCase());
    if (!m) return { ...e, badges: walletBadges(undefined, undefined) };
    const positions = (m.positions ?? []).filter(isRec);
    const pos =
      positions.find((p) => text(p.asset) === e.asset) ??
      positions.find((p) => e.outcomeIndex !== undefined && knownNumber(p.outcomeIndex) === e.outcomeIndex) ??
      positions[0];
    const net = netPosition(positionLines(positions, { yesTokenId: e.asset }), { closed: undefined });
    const marketNet: NetSummary | undefined = net.both
      ? { side: net.side, pairs: net.pairs ?? 0, shares: net.shares ?? 0, worth: net.worth, paid: net.paid, pnl: net.pnl }
      : undefined;
    return {
      ...e,
      pnl: m.pnl,
      trades: m.trades,
      ageDays: m.ageDays,
      badges: m.badges ?? walletBadges(m.ageDays, m.pnl),
      marketNet,
      marketPnl: marketNet ? marketNet.pnl : knownNumber(pos?.cashPnl),
      marketAvg: knownNumber(pos?.avgPrice),
      marketCurPrice: knownNumber(pos?.curPrice),
    };
  });
}

export function holderSummary(entries: HolderEntry[]): {
  totalPnl: number;
  weightedPnl: number;
  pnlDist: Record<string, number>;
  ageDist: Record<AgeGroup, number>;
} {
  let total = 0;
  let weighted = 0;
  let shares = 0;
  const pnlDist: Record<string, number> = {};
  const ageDist: Record<AgeGroup, number> = { recent: 0, older: 0 };
  for (const e of entries) {
    const p = knownNumber(e.pnl);
    if (p !== undefined) {
      total += p;
      weighted += p * e.shares;
      shares += e.shares;
    }
    const color = e.badges?.pnl.color;
    if (color) pnlDist[color] = (pnlDist[color] ?? 0) + 1;
    const group = e.badges?.age.group;
    if (group) ageDist[group] += 1;
  }
  return { totalPnl: total, weightedPnl: shares === 0 ? 0 : weighted / shares, pnlDist, ageDist };
}

// ---- positions -------------------------------------------------------------------------------

export interface PositionLine {
  side: Side;
  asset: string;
  outcome: string;
  shares: number;
  avgPrice?: number;
  curPrice?: number;
  currentValue?: number;
  cost?: number;
  pnl?: number;
  pnlPct?: number;
  realized?: number;
  redeemable: boolean;
}

const ofCondition = (p: Rec, conditionId?: string) =>
  !conditionId || p.conditionId === undefined || p.conditionId === null || p.conditionId === "" ||
  text(p.conditionId).toLowerCase() === conditionId.toLowerCase();

export function positionLines(positions: unknown, { conditionId, yesTokenId }: { conditionId?: string; yesTokenId?: string }): PositionLine[] {
  const lines: PositionLine[] = [];
  for (const p of (Array.isArray(positions) ? positions : []).filter(isRec)) {
    if (!ofCondition(p, conditionId)) continue;
    const shares = knownNumber(p.size) ?? 0;
    if (!(shares > 0)) continue;
    const cur = knownNumber(p.curPrice);
    lines.push({
      side: sideOf(p.asset, p.outcomeIndex, yesTokenId),
      asset: text(p.asset),
      outcome: text(p.outcome),
      shares,
      avgPrice: knownNumber(p.avgPrice),
      curPrice: cur,
      currentValue: knownNumber(p.currentValue) ?? (cur !== undefined ? shares * cur : undefined),
      cost: knownNumber(p.initialValue),
      pnl: knownNumber(p.cashPnl),
      pnlPct: knownNumber(p.percentPnl),
      realized: knownNumber(p.realizedPnl),
      redeemable: p.redeemable === true,
    });
  }
  return lines.sort((a, b) => (a.side === b.side ? b.shares - a.shares : a.side === "back" ? -1 : 1));
}

export function closedRealized(closed: unknown, { conditionId }: { conditionId?: string }): Array<{ asset: string; realized?: number }> | undefined {
  if (!Array.isArray(closed)) return undefined;
  return closed
    .filter(isRec)
    .filter((p) => ofCondition(p, conditionId))
    .map((p) => ({ asset: text(p.asset), realized: knownNumber(p.realizedPnl) }));
}

interface SideTotals {
  shares: number;
  value?: number;
  cost?: number;
  price?: number;
  outcome: string;
}

function sideTotals(lines: PositionLine[]): SideTotals {
  let shares = 0;
  let value: number | undefined = 0;
  let cost: number | undefined = 0;
  let price: number | undefined;
  let outcome = "";
  for (const l of lines) {
    shares += l.shares;
    value = value === undefined || l.currentValue === undefined ? undefined : value + l.currentValue;
    cost = cost === undefined || l.cost === undefined ? undefined : cost + l.cost;
    if (price === undefined && l.curPrice !== undefined) price = l.curPrice;
    if (!outcome && l.outcome) outcome = l.outcome;
  }
  if (price === undefined && value !== undefined && shares > 0) price = value / shares;
  return { shares, value, cost, price, outcome };
}

export interface NetPosition {
  both: boolean;
  realized?: number;
  side?: Side;
  outcome?: string;
  shares?: number;
  pairs?: number;
  worth?: number;
  paid?: number;
  pnl?: number;
  pnlPct?: number;
  backOutcome?: string;
  layOutcome?: string;
  resolved?: boolean;
  ifBack?: number;
  ifLay?: number;
  worst?: number;
}

export function netPosition(lines: PositionLine[], { closed }: { closed?: Array<{ asset: string; realized?: number }> }): NetPosition {
  let realized: number | undefined;
  if (closed) {
    const open = new Set(lines.map((l) => l.asset));
    const values = [
      ...lines.map((l) => l.realized),
      ...closed.filter((c) => !open.has(c.asset)).map((c) => c.realized),
    ].filter((v): v is number => v !== undefined);
    const sum = values.reduce((a, b) => a + b, 0);
    realized = values.length && Math.abs(sum) >= 1 ? sum : undefined;
  }
  const back = sideTotals(lines.filter((l) => l.side === "back"));
  const lay = sideTotals(lines.filter((l) => l.side === "lay"));
  if (back.shares < 0.5 || lay.shares < 0.5) return { both: false, realized };
  const pairs = Math.min(back.shares, lay.shares);
  const excess = Math.abs(back.shares - lay.shares);
  const larger = back.shares - lay.shares > 0 ? back : lay;
  const largerSide: Side = back.shares - lay.shares > 0 ? "back" : "lay";
  const flat = excess < 0.5;
  const worth = larger.price !== undefined ? pairs + excess * larger.price : flat ? pairs : undefined;
  const paid = back.cost !== undefined && lay.cost !== undefined ? back.cost + lay.cost : undefined;
  const pnl = worth !== undefined && paid !== undefined ? worth - paid : undefined;
  const resolved = lines.some((l) => l.redeemable);
  const outcomes = paid !== undefined && !resolved;
  return {
    both: true,
    realized,
    side: flat ? undefined : largerSide,
    outcome: flat ? "" : larger.outcome,
    shares: flat ? 0 : excess,
    pairs,
    worth,
    paid,
    pnl,
    pnlPct: pnl !== undefined && paid !== undefined && paid > 0 ? (pnl / paid) * 100 : undefined,
    backOutcome: back.outcome,
    layOutcome: lay.outcome,
    resolved,
    ifBack: outcomes ? back.shares - paid! : undefined,
    ifLay: outcomes ? lay.shares - paid! : undefined,
    worst: outcomes ? pairs - paid! : undefined,
  };
}

// ---- trades ----------------------------------------------------------------------------------

const micro = (v: number | undefined) => (v === undefined ? undefined : Math.round(v * 1_000_000));

export function tradeKey(row: TradeRow): string {
  const p = micro(row.price);
  return [row.tx.toLowerCase(), row.wallet.toLowerCase(), row.shares ?? "", row.side, row.direction, p ?? ""].join("::");
}

const newestFirst = (a: TradeRow, b: TradeRow) => (b.ts ?? 0) - (a.ts ?? 0);

export function mergeTrades(existing: TradeRow[], incoming: TradeRow[], cap = Infinity): TradeRow[] {
  const seen = new Set<string>();
  const out: TradeRow[] = [];
  for (const r of [...incoming, ...existing]) {
    const k = tradeKey(r);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(r);
  }
  out.sort(newestFirst);
  return out.length > cap ? out.slice(0, cap) : out;
}

const addKnown = (a: number | undefined, b: number | undefined) => (a === undefined || b === undefined ? undefined : a + b);

export function groupTradeRuns(rows: TradeRow[]): TradeRow[] {
  const out: TradeRow[] = [];
  for (const r of rows) {
    const last = out[out.length - 1];
    if (last && micro(last.price) === micro(r.price) && last.side === r.side && last.direction === r.direction) {
      last.shares = addKnown(last.shares, r.shares);
      last.value = addKnown(last.value, r.value);
      last.count = (last.count ?? 1) + 1;
    } else out.push({ ...r, count: 1 });
  }
  return out;
}

export interface BigTrades {
  mode: "pct" | "usd";
  pct: number;
  minUsd: number;
}

export function normalizeBigTrades(config: unknown): BigTrades {
  const c = isRec(config) ? config : {};
  const pct = knownNumber(c.pct);
  const min = knownNumber(c.minUsd);
  const minUsd = min === undefined ? undefined : Math.round(min);
  return {
    mode: c.mode === "usd" ? "usd" : "pct",
    pct: pct !== undefined && (BIG_TRADE_PCTS as readonly number[]).includes(pct) ? pct : 10,
    minUsd: minUsd !== undefined && minUsd >= 1 ? Math.min(minUsd, 1_000_000_000) : 1000,
  };
}

const countedValue = (r: TradeRow) => (typeof r.value === "number" && r.value >= 0 ? r.value : undefined);

export function bigTradeFloor(rows: TradeRow[], config: unknown): number | undefined {
  const c = normalizeBigTrades(config);
  if (c.mode === "usd") return c.minUsd;
  const values = rows.map(countedValue).filter((v): v is number => v !== undefined).sort((a, b) => b - a);
  if (!values.length) return undefined;
  const pct = Math.min(100, Math.max(0, c.pct));
  const n = Math.min(values.length, Math.max(1, Math.ceil((values.length * pct) / 100)));
  return values[n - 1];
}

export function filterBigTrades(rows: TradeRow[], floor: number | undefined): TradeRow[] {
  if (floor === undefined) return [];
  return rows.filter((r) => {
    const v = countedValue(r);
    return v !== undefined && v >= floor;
  });
}

export interface MoneyFlow {
  back: number;
  lay: number;
  total: number;
  backPct?: number;
  layPct?: number;
  count: number;
  minutes: number;
  partial: boolean;
  coveredMinutes: number;
}

export const normalizeFlowMinutes = (m: unknown): number =>
  (FLOW_MINUTES as readonly number[]).includes(m as number) ? (m as number) : 15;

export function moneyFlow(rows: TradeRow[], { nowSec, minutes, coveredFromSec }: { nowSec: number; minutes?: unknown; coveredFromSec?: number }): MoneyFlow {
  const m = normalizeFlowMinutes(minutes);
  const start = nowSec - m * 60;
  let back = 0;
  let lay = 0;
  let count = 0;
  for (const r of rows) {
    if (r.ts === undefined || r.ts < start) continue;
    if (r.direction === "BUY") {
      const v = knownNumber(r.value) ?? 0;
      if (r.side === "back") back += v;
      else lay += v;
    } else if (r.direction === "SELL") {
      if (!(r.shares !== undefined && r.shares > 0 && r.price !== undefined && r.price >= 0 && r.price <= 1)) continue;
      const v = r.shares * (1 - r.price);
      if (r.side === "back") lay += v;
      else back += v;
    } else continue;
    count++;
  }
  const total = back + lay;
  const backPct = total === 0 ? undefined : Math.round((back / total) * 100);
  const partial = coveredFromSec !== undefined && coveredFromSec > start;
  return {
    back,
    lay,
    total,
    backPct,
    layPct: backPct === undefined ? undefined : 100 - backPct,
    count,
    minutes: m,
    partial,
    coveredMinutes: partial ? Math.floor((nowSec - coveredFromSec!) / 60) : m,
  };
}

export function trimFlowTrades(rows: TradeRow[], nowSec: number): TradeRow[] {
  return rows.filter((r) => r.ts !== undefined && r.ts >= nowSec - FLOW_RETENTION_SEC);
}

export function coverageStart(previous: number | undefined, rows: TradeRow[], { rawCount, limit }: { rawCount: number; limit: number }): number | undefined {
  if (rawCount < limit) return undefined;
  const times = rows.map((r) => r.ts).filter((t): t is number => t !== undefined);
  if (!times.length) return previous;
  const oldest = Math.min(...times);
  return previous !== undefined && previous < oldest ? previous : oldest;
}

export function prefixUntilMatches<T>(rows: T[], n: number, test: (row: T) => boolean): T[] {
  if (!(n > 0)) return [];
  let passed = 0;
  for (let i = 0; i < rows.length; i++) {
    if (test(rows[i]!) && ++passed === n) return rows.slice(0, i + 1);
  }
  return rows.slice();
}

// ---- layout ----------------------------------------------------------------------------------

export interface InsightLayout {
  size: "lg" | "md" | "sm" | "xs";
  oneLine: boolean;
  cents: boolean;
  shares: boolean;
  chipNumbers: boolean;
}

export function insightLayout(width: unknown): InsightLayout {
  const raw = knownNumber(width);
  const w = raw !== undefined && raw > 0 ? raw : 330;
  if (w >= 560) return { size: "lg", oneLine: true, cents: true, shares: true, chipNumbers: true };
  if (w >= 400) return { size: "md", oneLine: false, cents: true, shares: true, chipNumbers: true };
  if (w >= 260) return { size: "sm", oneLine: false, cents: false, shares: true, chipNumbers: true };
  return { size: "xs", oneLine: false, cents: false, shares: false, chipNumbers: false };
}
