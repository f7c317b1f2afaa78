// Taker fees, where a market's fee rate comes from, the cost basis of a token from its ledger
// fills, the two ways of turning per-token bases into a runner position, and rebate tiers.
import { dedupeShadowFills } from "./shadow-fills";
import type { KeyValueStorage } from "./context";
import { asDict, isNum, lower, num, roundTo, type Dict, type LedgerEntry, type RunnerPosition } from "./types";

export const DEFAULT_FEE_RATE = 0.05;
export const FLAT_TAKER_RATE = 0.001;
export const FLAT_MAKER_RATE = 0.0005;
export const MAX_LEARNED_RATE = 0.25;
export const LEARNED_RATES_KEY = "pmObservedTakerCostRates";
const LEARNED_TTL_MS = 7 * 24 * 3600_000;

export function estimateTakerFee(args: { shares: number; price: number; feeRate: number; traderSide?: unknown }): number {
  const { shares, price, feeRate } = args;
  if (!(shares > 0) || !(price > 0 && price < 1) || !(feeRate > 0)) return 0;
  if (lower(args.traderSide) === "maker") return 0;
  return shares * feeRate * price * (1 - price);
}

export function flatFeeEstimate(args: { notional: number; traderSide?: unknown }): number {
  if (!(args.notional > 0)) return 0;
  return args.notional * (lower(args.traderSide) === "maker" ? FLAT_MAKER_RATE : FLAT_TAKER_RATE);
}

const nonNeg = (v: unknown): number | null => {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return isNum(n) && n >= 0 ? n : null;
};

export function fillFeeRate(fill: Dict, args: { shares: number; price: number }): { rate: number | null; amount: number | null } {
  const bps = nonNeg(fill.fee_rate_bps ?? fill.feeRateBps);
  const rate = bps !== null ? bps / 10_000 : nonNeg(fill.feeRate ?? fill.fee_rate);
  let amount = nonNeg(fill.fees_paid ?? fill.feesPaid ?? fill.fee_amount);
  if (amount === null && rate !== null)
    amount = estimateTakerFee({ shares: args.shares, price: args.price, feeRate: rate, traderSide: fill.trader_side ?? fill.traderSide });
  return { rate, amount };
}

// ---- market fee rates -------------------------------------------------------------------------

class BoundedMap<V> extends Map<string, V> {
  constructor(private readonly limit: number) {
    super();
  }
  put(key: string, value: V): void {
    this.delete(key);
    this.set(key, value);
    while (this.size > this.limit) this.delete(this.keys().next().value as string);
  }
}

const fillRates = new BoundedMap<number>(5000);
const scheduledRates = new BoundedMap<number>(2000);
const learnedRates = new BoundedMap<{ r: number; at: number }>(5000);
let ratesVersion = 0;
let learnedLoaded = false;
let clearedAt = 0;
let ratesStorage: KeyValueStorage | null = null;
const rateListeners = new Set<() => void>();
let now: () => number = () => Date.now();

function bumpRates(): void {
  ratesVersion++;
  for (const l of [...rateListeners]) {
    try {
      l();
    } catch {
      // a listener's failure does not stop the others
    }
  }
}

// Page set-up hands local storage in; the worker never does, so its learned rates stay in memory.
export function attachFeeRateStorage(storage: KeyValueStorage | null, clock?: () => number): void {
  ratesStorage = storage;
  if (clock) now = clock;
  learnedLoaded = false;
}

export function resetFeeRates(): void {
  fillRates.clear();
  scheduledRates.clear();
  learnedRates.clear();
  learnedLoaded = false;
  clearedAt = 0;
  bumpRates();
}

export const takerRatesVersion = (): number => ratesVersion;
export function onTakerRatesChanged(listener: () => void): () => void {
  rateListeners.add(listener);
  return () => void rateListeners.delete(listener);
}

export function rememberMarketFeeRate(conditionId: unknown, rate: unknown): void {
  const key = lower(conditionId);
  if (!key || !isNum(rate) || rate < 0) return;
  fillRates.put(key, rate);
}

export function marketFeeRateOrZero(conditionId: unknown): number {
  return fillRates.get(lower(conditionId)) ?? 0;
}

// The rate fills reported for a market, or null when none has (0 is a reported rate).
export function reportedMarketFeeRate(conditionId: unknown): number | null {
  return fillRates.get(lower(conditionId)) ?? null;
}
export const learnedMarketFeeRate = marketFeeRateOrZero;

export function rememberMarketFeeSchedule(conditionId: unknown, market: Dict): void {
  const key = lower(conditionId);
  if (!key || !market) return;
  let rate: number | null = null;
  if (market.feesEnabled === false) rate = 0;
  else if (market.feesEnabled === true) {
    const s = asDict(market.feeSchedule);
    const exponent = s.exponent === undefined ? 1 : s.exponent;
    if (isNum(s.rate) && s.rate >= 0 && s.rate <= MAX_LEARNED_RATE && exponent === 1 && s.takerOnly !== false) rate = s.rate;
  }
  if (rate === null) return;
  const changed = scheduledRates.get(key) !== rate;
  scheduledRates.put(key, rate);
  if (changed) bumpRates();
}
export const noteMarketFeeSchedule = rememberMarketFeeSchedule;

// Entries of the worker's fee table handed over with each batch.
export function mergeScheduledRates(table: unknown): boolean {
  let changed = false;
  for (const [k, v] of Object.entries(asDict(table))) {
    if (!k || !isNum(v) || v < 0 || v > MAX_LEARNED_RATE) continue;
    const key = k.toLowerCase();
    if (scheduledRates.get(key) === v) continue;
    scheduledRates.put(key, v);
    changed = true;
  }
  if (changed) bumpRates();
  return changed;
}

function readStoredRates(): Record<string, unknown> {
  if (!ratesStorage) return {};
  try {
    const text = ratesStorage.getItem(LEARNED_RATES_KEY);
    const parsed = text ? JSON.parse(text) : {};
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
  } catch {
    try {
      ratesStorage.removeItem(LEARNED_RATES_KEY);
    } catch {
      // storage refused: nothing to remove
    }
    return {};
  }
}

function validStored(v: unknown, t: number): { r: number; at: number } | null {
  const d = asDict(v);
  const r = d.r;
  const at = isNum(d.at) ? d.at : 0;
  if (!isNum(r) || r < 0 || r > MAX_LEARNED_RATE) return null;
  if (at > 0 && t - at > LEARNED_TTL_MS) return null;
  if (clearedAt && at <= clearedAt) return null;
  return { r, at };
}

function loadLearned(): void {
  if (learnedLoaded) return;
  learnedLoaded = true;
  const stored = readStoredRates();
  clearedAt = isNum(stored.__clearedAt) ? stored.__clearedAt : clearedAt;
  const t = now();
  for (const [k, v] of Object.entries(stored)) {
    if (k === "__clearedAt") continue;
    const entry = validStored(v, t);
    if (entry) learnedRates.put(k, entry);
  }
}

function writeLearned(): void {
  if (!ratesStorage) return;
  const stored = readStoredRates();
  const out: Record<string, unknown> = {};
  for (const [k, v] of learnedRates) {
    const s = validStored(stored[k], now());
    out[k] = s && s.at > v.at ? s : v;
  }
  if (clearedAt) out.__clearedAt = clearedAt;
  try {
    ratesStorage.setItem(LEARNED_RATES_KEY, JSON.stringify(out));
  } catch {
    // quota or unavailable storage: the rates stay in memory
  }
}

export function recordObservedTakerCostRate(conditionId: unknown, rate: unknown, observedAtMs?: unknown): void {
  const key = lower(conditionId);
  if (!key || !isNum(rate)) return;
  loadLearned();
  const t = now();
  const at = isNum(observedAtMs) && observedAtMs > 0 && observedAtMs <= t + 60_000 ? observedAtMs : 0;
  const old = learnedRates.get(key);
  if (old && old.at > 0 && (at === 0 || at < old.at)) return;
  if (at > 0 && clearedAt && at <= clearedAt) return;
  if (at === 0 && clearedAt && t <= clearedAt) return;
  const r = Math.min(MAX_LEARNED_RATE, Math.max(0, rate));
  learnedRates.put(key, { r, at });
  writeLearned();
  if (!old || old.r !== r) bumpRates();
}

export function clearLearnedRates(): string {
  loadLearned();
  learnedRates.clear();
  clearedAt = now();
  writeLearned();
  bumpRates();
  return "cleared";
}

export function learnedRatesView(): Record<string, { rate: number; observedAt: string | null }> {
  loadLearned();
  const out: Record<string, { rate: number; observedAt: string | null }> = {};
  for (const [k, v] of learnedRates) out[k] = { rate: v.r, observedAt: v.at ? new Date(v.at).toISOString() : null };
  return out;
}

export function lookupTakerCostRate(...ids: unknown[]): number | null {
  const keys = ids.map(lower).filter(Boolean);
  for (const k of keys) {
    const s = scheduledRates.get(k);
    if (s !== undefined) return s;
  }
  loadLearned();
  for (const k of keys) {
    const l = learnedRates.get(k);
    if (l) return l.r;
  }
  return null;
}

export const takerCostRateOrZero = (...ids: unknown[]): number => lookupTakerCostRate(...ids) ?? 0;

export function takerRatesForTokens(ids: readonly unknown[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const id of ids) {
    const k = lower(id);
    const s = k ? scheduledRates.get(k) : undefined;
    if (s !== undefined) out[k] = s;
  }
  return out;
}

// ---- cost basis ---------------------------------------------------------------------------------

export interface CostBasis {
  shares: number;
  avgCost: number;
  realized: number;
  fees: number;
}

type Fill = Partial<LedgerEntry>;

// Fills in time order; a buy that the venue stamped in the same second as a sell it funded is
// moved in front of that sell.
function orderFills(entries: readonly Fill[]): Fill[] {
  const list = dedupeShadowFills(entries as Fill[]).map((e, i) => ({ e, i }));
  list.sort((a, b) => num(a.e.ts) - num(b.e.ts) || a.i - b.i);
  const out = list.map((x) => x.e);
  let held = 0;
  for (let i = 0; i < out.length; i++) {
    const f = out[i]!;
    const size = num(f.size);
    if (f.lifecycleStatus === "failed") continue;
    if (f.side === "SELL" && size > held + 1e-9) {
      for (let j = i + 1; j < out.length && num(out[j]!.ts) === num(f.ts); j++) {
        const b = out[j]!;
        const differentSource = b._source !== f._source;
        const restApart = b._source === "rest-clob-trades" && f._source === "rest-clob-trades" && Math.abs(num(b._receivedAt) - num(f._receivedAt)) >= 1000;
        if (b.side === "BUY" && b.lifecycleStatus !== "failed" && (differentSource || restApart)) {
          out.splice(j, 1);
          out.splice(i, 0, b);
          held += num(b.size);
          i++;
          break;
        }
      }
    }
    held = f.side === "BUY" ? held + size : Math.max(0, held - size);
  }
  return out;
}

export function fillPrice(e: { usdcValue?: unknown; fillValue?: unknown; size?: unknown; rawPrice?: unknown }): number {
  const size = num(e.size);
  if (size > 0 && num(e.usdcValue) > 0) return num(e.usdcValue) / size;
  if (size > 0 && num(e.fillValue) > 0) return num(e.fillValue) / size;
  return num(e.rawPrice);
}

export function costBasisFromFills(entries: readonly Fill[], options: { feeRate?: number; takerCostRate?: number | null } = {}): CostBasis {
  const feeRate = options.feeRate ?? 0;
  const learned = options.takerCostRate ?? null;
  let shares = 0;
  let avg = 0;
  let realized = 0;
  let fees = 0;
  for (const e of orderFills(entries)) {
    if (e.lifecycleStatus === "failed") continue;
    const size = num(e.size);
    const raw = num(e.rawPrice);
    if (!(size > 0) || !(raw > 0 && raw <= 1)) continue;
    const price = fillPrice(e);
    let fee = 0;
    if (!String(e._source ?? "").startsWith("inferred") && !(num(e.usdcValue) > 0)) {
      if (num(e.feesPaidServer) > 0) fee = num(e.feesPaidServer);
      else {
        const rate = learned ?? (num(e.feeRate) > 0 ? num(e.feeRate) : feeRate);
        const fvPrice = num(e.fillValue) > 0 ? num(e.fillValue) / size : NaN;
        const p = fvPrice > 0 && fvPrice < 1 ? fvPrice : raw;
        fee = estimateTakerFee({ shares: size, price: p, feeRate: rate, traderSide: e.traderSide });
      }
    }
    if (e.side === "BUY") {
      avg = (shares * avg + size * price + fee) / (shares + size);
      shares += size;
    } else {
      const covered = Math.min(size, shares);
      if (avg > 0) realized += covered * (price - avg);
      const basis = num(e._unledgeredBasis);
      if (basis > 0 && basis < 1) realized += (size - covered) * (price - basis);
      realized -= fee;
      shares = Math.max(0, shares - size);
      if (shares <= 0.001) {
        shares = 0;
        avg = 0;
      }
    }
    fees += fee;
  }
  return { shares: roundTo(shares, 6), avgCost: roundTo(avg, 6), realized: roundTo(realized, 6), fees: roundTo(fees, 6) };
}

// ---- positions from bases -------------------------------------------------------------------------

const routeToken = (runner: Dict, key: "backRoute" | "layRoute"): string => String(asDict(runner[key]).tokenId ?? "");

function positionOf(yes: number, no: number, avgYes: number, avgNo: number, realized: number, fees: number, source: string, heldMin = 0): RunnerPosition {
  const hasYes = yes > heldMin;
  const hasNo = no > heldMin;
  return {
    yesShares: yes,
    noShares: no,
    avgYesEntry: yes > 0 ? avgYes : 0,
    avgNoEntry: no > 0 ? avgNo : 0,
    realizedPnL: realized,
    feesPaid: fees,
    isHedged: hasYes && hasNo,
    canCashout: yes > 0 || no > 0,
    positionSide: hasYes && hasNo ? null : hasYes ? "back" : hasNo ? "lay" : null,
    _source: source,
  };
}

export function runnerPositionFromLedger(args: { entries: readonly Fill[]; runner: Dict; feeRate?: number; takerCostRate?: number | null }): RunnerPosition {
  const yesToken = routeToken(args.runner, "backRoute");
  const noToken = routeToken(args.runner, "layRoute");
  const opts = { feeRate: args.feeRate, takerCostRate: args.takerCostRate };
  const yes = costBasisFromFills(args.entries.filter((e) => yesToken && e.tokenId === yesToken), opts);
  const no = costBasisFromFills(args.entries.filter((e) => noToken && e.tokenId === noToken), opts);
  return positionOf(yes.shares, no.shares, yes.avgCost, no.avgCost, roundTo(yes.realized + no.realized, 4), roundTo(yes.fees + no.fees, 6), "ledger");
}

export function positionsByTokenFromLedger(args: { entries: readonly Fill[]; feeRate?: number; takerCostRate?: number | null }): Record<string, CostBasis> {
  const byToken = new Map<string, Fill[]>();
  for (const e of args.entries) {
    const t = String(e.tokenId ?? "");
    if (!t) continue;
    if (!byToken.has(t)) byToken.set(t, []);
    byToken.get(t)!.push(e);
  }
  const out: Record<string, CostBasis> = {};
  for (const [t, list] of byToken) {
    const b = costBasisFromFills(list, { feeRate: args.feeRate, takerCostRate: args.takerCostRate });
    if (b.shares || b.avgCost || b.realized || b.fees) out[t] = b;
  }
  return out;
}

export interface TokenLeg {
  tokenId: string;
  side: "back" | "lay";
  routeType: string;
  shares: number;
  rawAvgPrice: number;
  rawCurPrice: number | null;
  avgPrice: number;
  curPrice: number | null;
  stakePaid: number;
  payoutIfWin: number;
  liability: number;
  unrealizedPnl: number | null;
  realizedPnl: number;
  fees: number;
  cashPnl: number | null;
  isCashoutable: boolean;
}

export function tokenLegs(byToken: Record<string, unknown>, runner: Dict, minCashoutShares = 5) {
  const back = asDict(runner.backRoute);
  const lay = asDict(runner.layRoute);
  const empty = { legs: [] as TokenLeg[], isHedged: false, canCashout: false, positionSide: null as RunnerPosition["positionSide"], realizedPnl: 0, fees: 0, unrealizedPnl: null as number | null };
  if (!back.tokenId || !lay.tokenId) return empty;
  const legs: TokenLeg[] = [];
  let realized = 0;
  let fees = 0;
  const mk = (route: Dict, side: "back" | "lay") => {
    const p = asDict(byToken[String(route.tokenId)]);
    const shares = roundTo(num(p.shares ?? p.size), 8);
    realized += num(p.realizedPnl ?? p.realized);
    fees += num(p.fees ?? p.feesPaid);
    if (shares < 0.000001) return;
    const routeType = String(route.routeType ?? (side === "back" ? "yes_token" : "no_token"));
    const rawAvg = roundTo(num(p.avgPrice ?? p.avgCost), 6);
    const rawCur = p.curPrice === undefined || p.curPrice === null ? null : roundTo(num(p.curPrice), 6);
    const view = (v: number) => (routeType === "no_token" ? roundTo(1 - v, 6) : v);
    const stakePaid = shares * rawAvg;
    legs.push({
      tokenId: String(route.tokenId),
      side,
      routeType,
      shares,
      rawAvgPrice: rawAvg,
      rawCurPrice: rawCur,
      avgPrice: view(rawAvg),
      curPrice: rawCur === null ? null : view(rawCur),
      stakePaid,
      payoutIfWin: shares,
      liability: Math.max(0, shares - stakePaid),
      unrealizedPnl: rawCur === null ? null : (rawCur - rawAvg) * shares,
      realizedPnl: num(p.realizedPnl ?? p.realized),
      fees: num(p.fees ?? p.feesPaid),
      cashPnl: p.cashPnl === undefined ? null : num(p.cashPnl),
      isCashoutable: shares >= minCashoutShares,
    });
  };
  mk(back, "back");
  mk(lay, "lay");
  const big = legs.filter((l) => l.shares > 0.5);
  const isHedged = big.length === 2;
  const unrealized = legs.length && legs.every((l) => l.unrealizedPnl !== null) ? legs.reduce((s, l) => s + (l.unrealizedPnl ?? 0), 0) : null;
  return {
    legs,
    isHedged,
    canCashout: legs.some((l) => l.isCashoutable),
    positionSide: isHedged ? null : big[0]?.side ?? null,
    realizedPnl: roundTo(realized, 6),
    fees: roundTo(fees, 6),
    unrealizedPnl: unrealized,
  };
}

export function tokenProjectedPosition(byToken: Record<string, unknown>, runner: Dict, minCashoutShares = 5): RunnerPosition {
  const v = tokenLegs(byToken, runner, minCashoutShares);
  const yes = v.legs.find((l) => l.side === "back");
  const no = v.legs.find((l) => l.side === "lay");
  return {
    yesShares: yes?.shares ?? 0,
    noShares: no?.shares ?? 0,
    avgYesEntry: yes?.rawAvgPrice ?? 0,
    avgNoEntry: no?.rawAvgPrice ?? 0,
    realizedPnL: v.realizedPnl,
    feesPaid: v.fees,
    isHedged: v.isHedged,
    canCashout: v.canCashout,
    positionSide: v.positionSide,
    _source: "token-projected",
  };
}

// ---- token-keyed flags ------------------------------------------------------------------------------

export const TOKEN_KEYED_FLAGS = { shadow: false, promote: true, divergenceSampleRate: 100 };
export const isLedgerPromotionOn = (): boolean => TOKEN_KEYED_FLAGS.promote;

export function setTokenKeyedFlag(name: string, value: unknown): boolean {
  if (name === "divergenceSampleRate") TOKEN_KEYED_FLAGS.divergenceSampleRate = Math.max(1, Math.floor(num(value)) || 1);
  else if (name === "shadow" || name === "promote") TOKEN_KEYED_FLAGS[name] = Boolean(value);
  else return false;
  return true;
}

// ---- rebate tiers -------------------------------------------------------------------------------------

export const REBATE_TIERS = Object.freeze([
  { tier: 0, name: "None", threshold: 0, rebate: 0, bonus: 0 },
  { tier: 1, name: "Bronze", threshold: 2000, rebate: 3, bonus: 10 },
  { tier: 2, name: "Silver", threshold: 20000, rebate: 8, bonus: 50 },
  { tier: 3, name: "Gold", threshold: 200000, rebate: 18, bonus: 250 },
  { tier: 4, name: "Platinum", threshold: 1000000, rebate: 32, bonus: 1500 },
  { tier: 5, name: "Diamond", threshold: 4000000, rebate: 44, bonus: 7500 },
  { tier: 6, name: "Obsidian", threshold: 10000000, rebate: 50, bonus: 25000 },
]);
export const MAX_TIER = 6;

export function pickTierRecord(records: unknown, wallet?: unknown): Dict | null {
  const d = asDict(records);
  const list = (Array.isArray(records) ? records : Array.isArray(d.tiers) ? d.tiers : records && typeof records === "object" ? [records] : [])
    .map(asDict)
    .filter((r) => isNum(r.tier ?? r.tierLevel));
  const w = lower(wallet);
  if (!w) return list.length === 1 ? list[0]! : null;
  const match = list.find((r) => lower(r.address) === w);
  if (match) return match;
  return list.length === 1 && !list[0]!.address ? list[0]! : null;
}

export function describeTierProgress(record: Dict) {
  const tier = Math.min(MAX_TIER, Math.max(0, Math.round(num(record.tier ?? record.tierLevel))));
  const row = REBATE_TIERS[tier]!;
  const given = String(record.tier_name ?? record.tierName ?? "");
  const name = !given || /^tier\s?\d+$/i.test(given) ? row.name : given;
  const wv30d = num(record.wv_30d ?? record.wv30d);
  if (tier === MAX_TIER) return { tier, name, rebate: row.rebate, bonus: row.bonus, wv30d, progress: 1, next: null };
  const nextRow = REBATE_TIERS[tier + 1]!;
  const progress = Math.min(1, Math.max(0, (wv30d - row.threshold) / (nextRow.threshold - row.threshold)));
  const remaining = Math.max(0, nextRow.threshold - wv30d);
  return {
    tier,
    name,
    rebate: row.rebate,
    bonus: row.bonus,
    wv30d,
    progress,
    next: { tier: nextRow.tier, name: nextRow.name, rebate: nextRow.rebate, bonus: nextRow.bonus, threshold: nextRow.threshold, remaining, reached: remaining === 0 },
  };
}

// ---- validation of the token-keyed position --------------------------------------------------------

const AXES = ["yesShares", "noShares", "avgYesEntry", "avgNoEntry", "realizedPnL", "feesPaid", "isHedged", "canCashout", "positionSide"] as const;
const validator = {
  sample: 0,
  totalRuns: 0,
  totalDivergences: 0,
  errors: 0,
  byAxis: Object.fromEntries(AXES.map((a) => [a, 0])) as Record<string, number>,
  byPath: { ledger: 0, rest: 0 } as Record<string, number>,
  bySelectionId: new Map<string, number>(),
};

export function resetValidatorStats(): void {
  validator.sample = 0;
  validator.totalRuns = 0;
  validator.totalDivergences = 0;
  validator.errors = 0;
  for (const a of AXES) validator.byAxis[a] = 0;
  validator.byPath = { ledger: 0, rest: 0 };
  validator.bySelectionId.clear();
}

function divergentAxes(a: Partial<RunnerPosition>, b: Partial<RunnerPosition>): string[] {
  const out: string[] = [];
  const near = (x: unknown, y: unknown, tol: number) => Math.abs(num(x) - num(y)) <= tol;
  if (!near(a.yesShares, b.yesShares, 0.001)) out.push("yesShares");
  if (!near(a.noShares, b.noShares, 0.001)) out.push("noShares");
  if (!near(a.avgYesEntry, b.avgYesEntry, 0.0001)) out.push("avgYesEntry");
  if (!near(a.avgNoEntry, b.avgNoEntry, 0.0001)) out.push("avgNoEntry");
  if (!near(a.realizedPnL, b.realizedPnL, 0.05)) out.push("realizedPnL");
  if (!near(a.feesPaid, b.feesPaid, 0.01)) out.push("feesPaid");
  for (const k of ["isHedged", "canCashout", "positionSide"] as const) if ((a[k] ?? null) !== (b[k] ?? null)) out.push(k);
  return out;
}

function countRun(path: "ledger" | "rest", selectionId: string, axes: string[]): void {
  validator.totalRuns++;
  if (!axes.length) return;
  validator.totalDivergences++;
  validator.byPath[path] = (validator.byPath[path] ?? 0) + 1;
  for (const a of axes) validator.byAxis[a] = (validator.byAxis[a] ?? 0) + 1;
  validator.bySelectionId.delete(selectionId);
  validator.bySelectionId.set(selectionId, (validator.bySelectionId.get(selectionId) ?? 0) + 1);
  while (validator.bySelectionId.size > 256) validator.bySelectionId.delete(validator.bySelectionId.keys().next().value as string);
}

function sampled(force: boolean): boolean {
  if (force) return true;
  if (!TOKEN_KEYED_FLAGS.shadow) return false;
  validator.sample++;
  return validator.sample % Math.max(1, TOKEN_KEYED_FLAGS.divergenceSampleRate) === 0;
}

// Compares the per-runner ledger position with its token projection; it only counts.
export function validateLedgerPosition(args: { entries: readonly Fill[]; runner: Dict; feeRate?: number; takerCostRate?: number | null; force?: boolean }): string[] | null {
  if (!sampled(!!args.force)) return null;
  try {
    const runnerWise = runnerPositionFromLedger(args);
    const projected = tokenProjectedPosition(positionsByTokenFromLedger(args), args.runner, 0);
    const axes = divergentAxes(runnerWise, projected);
    countRun("ledger", String(args.runner.selectionId ?? args.runner.id ?? ""), axes);
    return axes;
  } catch {
    validator.errors++;
    return null;
  }
}

export function validateRestPosition(args: { position: Partial<RunnerPosition>; byToken: Record<string, unknown>; runner: Dict; force?: boolean }): string[] | null {
  if (!sampled(!!args.force)) return null;
  try {
    const axes = divergentAxes(args.position, tokenProjectedPosition(args.byToken, args.runner, 0));
    countRun("rest", String(args.runner.selectionId ?? args.runner.id ?? ""), axes);
    return axes;
  } catch {
    validator.errors++;
    return null;
  }
}

export function tokenKeyedSummary(wallet?: string) {
  return {
    flags: { ...TOKEN_KEYED_FLAGS },
    sample: validator.sample,
    stats: {
      totalRuns: validator.totalRuns,
      totalDivergences: validator.totalDivergences,
      errors: validator.errors,
      byAxis: { ...validator.byAxis },
      byPath: { ...validator.byPath },
      bySelectionId: Object.fromEntries(validator.bySelectionId),
      divergenceRate: validator.totalRuns ? roundTo(validator.totalDivergences / validator.totalRuns, 6) : 0,
    },
    wallet: wallet ?? null,
  };
}
