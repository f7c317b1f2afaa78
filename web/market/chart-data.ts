// The chart data of one runner: ticks pushed by the window that holds the market, folded into
// bounded buffers, scoped to a timeframe and cut into candles with back and lay volume, moving
// averages and MACD. Pure: no React, no window, no storage.

export interface ChartTick {
  selectionId: string | number;
  t: number;
  price: number;
  total: number;
  bb?: number;
  bl?: number;
  ab?: number;
  al?: number;
  womBack?: number;
}

export interface BufferPoint {
  t: number;
  odds: number;
  total: number;
  ab?: number;
  al?: number;
  bb?: number;
  bl?: number;
  womBack?: number;
}

export interface Timeframe {
  key: string;
  label: string;
  spanMs: number | null;
  bucketMs: number | null;
}

const S = 1_000;
const tf = (key: string, span: number, bucket: number): Timeframe => ({
  key,
  label: key,
  spanMs: span * S,
  bucketMs: bucket * S,
});

export const CHART_TIMEFRAMES: readonly Timeframe[] = Object.freeze([
  tf("1m", 60, 1),
  tf("2m", 120, 2),
  tf("5m", 300, 5),
  tf("10m", 600, 10),
  tf("15m", 900, 15),
  tf("30m", 1_800, 30),
  tf("1h", 3_600, 60),
  tf("6h", 21_600, 300),
  tf("24h", 86_400, 1_200),
  { key: "all", label: "All", spanMs: null, bucketMs: null },
]);
export const DEFAULT_CHART_TIMEFRAME = "5m";
export const LADDER_CHART_TIMEFRAMES: readonly string[] = Object.freeze(["1m", "5m", "1h", "6h", "24h"]);

export function chartTimeframe(key: unknown): Timeframe {
  const found = CHART_TIMEFRAMES.find((t) => t.key === key);
  return found ?? CHART_TIMEFRAMES.find((t) => t.key === DEFAULT_CHART_TIMEFRAME)!;
}

export const BUFFER_LIMIT = 4_000;
// The longest timeframe plus 50 of its buckets.
export const RETENTION_MS = 86_400_000 + 50 * 1_200_000;
export const HISTORY_LIMIT = 1_500;

export const MA_PERIODS = Object.freeze([7, 25, 99] as const);
export const MA_COLOURS: Readonly<Record<number, string>> = Object.freeze({ 7: "#facc15", 25: "#e879f9", 99: "#22d3ee" });
export const MACD_FAST = 12;
export const MACD_SLOW = 26;
export const MACD_SIGNAL = 9;

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const validPrice = (p: unknown): p is number => isNum(p) && p > 0 && p < 1;

// ---- buffers -----------------------------------------------------------------------------------

// When longer than the limit, the oldest (length − limit/2) points are reduced to every second one.
export function thinOlderHalf<T>(points: T[], limit = BUFFER_LIMIT): T[] {
  if (points.length <= limit) return points;
  const older = points.length - Math.floor(limit / 2);
  const out: T[] = [];
  for (let i = 0; i < older; i += 2) out.push(points[i]!);
  for (let i = older; i < points.length; i++) out.push(points[i]!);
  return out;
}

export function pointOfTick(tick: ChartTick, now: number): BufferPoint | null {
  if (!validPrice(tick.price)) return null;
  const p: BufferPoint = { t: isNum(tick.t) ? tick.t : now, odds: 1 / tick.price, total: isNum(tick.total) ? tick.total : 0 };
  if (isNum(tick.ab)) p.ab = tick.ab;
  if (isNum(tick.al)) p.al = tick.al;
  if (validPrice(tick.bb)) p.bb = 1 / tick.bb;
  if (validPrice(tick.bl)) p.bl = 1 / tick.bl;
  if (isNum(tick.womBack) && tick.womBack >= 0 && tick.womBack <= 1) p.womBack = tick.womBack;
  return p;
}

// Appends in place order, trims to the retention span before the point's time and thins.
export function appendPoint(buffer: BufferPoint[], point: BufferPoint): BufferPoint[] {
  const next = buffer.concat(point);
  const from = point.t - RETENTION_MS;
  let start = 0;
  while (start < next.length && next[start]!.t < from) start++;
  return thinOlderHalf(start ? next.slice(start) : next);
}

// ---- price history -----------------------------------------------------------------------------

export interface HistorySample {
  t?: unknown;
  time?: unknown;
  p?: unknown;
  price?: unknown;
}

// Samples as buffer points: one per time, sorted, at most HISTORY_LIMIT (first, last and evenly
// spaced ones between).
export function historyPoints(samples: readonly HistorySample[] | null | undefined): BufferPoint[] {
  const byTime = new Map<number, number>();
  for (const s of samples ?? []) {
    const rawT = Number(s?.t ?? s?.time);
    const p = Number(s?.p ?? s?.price);
    if (!Number.isFinite(rawT) || !validPrice(p)) continue;
    const t = rawT < 1e12 ? rawT * 1_000 : rawT;
    byTime.set(t, p);
  }
  const sorted = [...byTime.entries()].sort((a, b) => a[0] - b[0]).map(([t, p]) => ({ t, odds: 1 / p, total: 0 }));
  if (sorted.length <= HISTORY_LIMIT) return sorted;
  const out: BufferPoint[] = [];
  const step = (sorted.length - 1) / (HISTORY_LIMIT - 1);
  for (let i = 0; i < HISTORY_LIMIT; i++) out.push(sorted[Math.round(i * step)]!);
  return out;
}

// History older than the buffer's first point goes in front of it.
export function prependHistory(buffer: BufferPoint[], history: readonly BufferPoint[]): BufferPoint[] {
  const first = buffer[0]?.t ?? Infinity;
  const older = history.filter((p) => p.t < first);
  return older.length ? thinOlderHalf(older.concat(buffer)) : buffer;
}

// ---- scoping -----------------------------------------------------------------------------------

const AUTO_BUCKETS_S = [1, 2, 5, 10, 30, 60, 120, 300, 600, 1_800, 3_600];

export function autoBucketMs(spanMs: number): number {
  if (!(spanMs > 0)) return 1_000;
  const want = spanMs / 120;
  for (const s of AUTO_BUCKETS_S) if (s * 1_000 >= want) return s * 1_000;
  return 3_600_000;
}

export interface ChartScope {
  points: BufferPoint[];
  bucketMs: number;
  from: number;
  to: number;
}

export function scopePoints(points: readonly BufferPoint[], frame: Timeframe, now: number): ChartScope {
  if (frame.spanMs === null) {
    const from = points[0]?.t ?? now;
    const to = Math.max(now, points[points.length - 1]?.t ?? now);
    return { points: points.slice(), bucketMs: autoBucketMs(to - from), from, to };
  }
  const from = now - frame.spanMs;
  return { points: points.filter((p) => p.t >= from && p.t <= now), bucketMs: frame.bucketMs!, from, to: now };
}

// ---- candles -----------------------------------------------------------------------------------

export interface Candle {
  t: number;
  o: number;
  h: number;
  l: number;
  c: number;
  v: number;
  backV: number;
  layV: number;
  wb?: number;
  bb?: number;
  bl?: number;
  // Gap fillers: flat at the previous close with no volume, or empty before the first data.
  flat?: boolean;
  empty?: boolean;
}

export interface CandleOptions {
  bucketMs: number;
  // With gap filling every bucket from the bucket of `from` to the bucket of `to` is present.
  fill?: { from: number; to: number };
}

const bucketOf = (t: number, size: number) => Math.floor(t / size) * size;

// The volume increment of a point split to back and lay.
export function splitVolume(prev: BufferPoint | undefined, p: BufferPoint): { back: number; lay: number } {
  if (!prev) return { back: 0, lay: 0 };
  const inc = Math.max(0, p.total - prev.total);
  if (!(inc > 0)) return { back: 0, lay: 0 };
  const abFall = isNum(prev.ab) && isNum(p.ab) ? Math.max(0, prev.ab - p.ab) : 0;
  const alFall = isNum(prev.al) && isNum(p.al) ? Math.max(0, prev.al - p.al) : 0;
  if (abFall > 0 || alFall > 0) {
    const back = (inc * abFall) / (abFall + alFall);
    return { back, lay: inc - back };
  }
  if (p.odds < prev.odds) return { back: inc, lay: 0 };
  if (p.odds > prev.odds) return { back: 0, lay: inc };
  return { back: inc / 2, lay: inc / 2 };
}

export function buildCandles(points: readonly BufferPoint[], { bucketMs, fill }: CandleOptions): Candle[] {
  const real: Candle[] = [];
  let prev: BufferPoint | undefined;
  let cur: Candle | undefined;
  for (const p of points) {
    if (!(p.odds > 0)) continue;
    const { back, lay } = splitVolume(prev, p);
    prev = p;
    const t = bucketOf(p.t, bucketMs);
    if (!cur || cur.t !== t) {
      const open = cur ? cur.c : p.odds;
      cur = { t, o: open, h: Math.max(open, p.odds), l: Math.min(open, p.odds), c: p.odds, v: 0, backV: 0, layV: 0, wb: cur?.wb, bb: cur?.bb, bl: cur?.bl };
      real.push(cur);
    }
    cur.h = Math.max(cur.h, p.odds);
    cur.l = Math.min(cur.l, p.odds);
    cur.c = p.odds;
    cur.backV += back;
    cur.layV += lay;
    cur.v += back + lay;
    if (isNum(p.womBack)) cur.wb = p.womBack;
    if (isNum(p.bb)) cur.bb = p.bb;
    if (isNum(p.bl)) cur.bl = p.bl;
  }
  if (!fill) return real;
  const out: Candle[] = [];
  const start = bucketOf(fill.from, bucketMs);
  const end = bucketOf(fill.to, bucketMs);
  let i = 0;
  let last: Candle | undefined;
  while (i < real.length && real[i]!.t < start) last = real[i++];
  for (let t = start; t <= end; t += bucketMs) {
    if (i < real.length && real[i]!.t === t) {
      last = real[i++];
      out.push(last!);
    } else if (last) {
      out.push({ t, o: last.c, h: last.c, l: last.c, c: last.c, v: 0, backV: 0, layV: 0, wb: last.wb, bb: last.bb, bl: last.bl, flat: true });
    } else {
      out.push({ t, o: NaN, h: NaN, l: NaN, c: NaN, v: 0, backV: 0, layV: 0, empty: true });
    }
  }
  return out;
}

// ---- indicators --------------------------------------------------------------------------------

export interface LinePoint {
  t: number;
  value: number;
}

const closeOf = (c: Candle): number | null => (c.empty || !isNum(c.c) ? null : c.c);
const isRealCandle = (c: Candle) => !c.empty && !c.flat;

// The plain mean of the last n closes, from the candle where at least n real candles exist.
export function movingAverages(candles: readonly Candle[], period: number): LinePoint[] {
  const out: LinePoint[] = [];
  let realSeen = 0;
  for (let i = 0; i < candles.length; i++) {
    if (isRealCandle(candles[i]!)) realSeen++;
    if (i + 1 < period || realSeen < period) continue;
    let sum = 0;
    let missing = false;
    for (let k = i - period + 1; k <= i; k++) {
      const c = closeOf(candles[k]!);
      if (c === null) {
        missing = true;
        break;
      }
      sum += c;
    }
    if (!missing) out.push({ t: candles[i]!.t, value: sum / period });
  }
  return out;
}

// An EMA that starts as the mean of its first n values and then uses 2/(n+1); a missing value
// repeats the last EMA (or stays missing before the start).
export function ema(values: ReadonlyArray<number | null>, n: number): Array<number | null> {
  const out: Array<number | null> = [];
  const k = 2 / (n + 1);
  let seed: number[] = [];
  let last: number | null = null;
  for (const v of values) {
    if (v === null) {
      out.push(last);
      continue;
    }
    if (last === null) {
      seed.push(v);
      if (seed.length === n) {
        last = seed.reduce((a, b) => a + b, 0) / n;
        seed = [];
      }
      out.push(last);
      continue;
    }
    last = v * k + last * (1 - k);
    out.push(last);
  }
  return out;
}

export interface MacdPoint {
  t: number;
  macd: number;
  signal: number | null;
  hist: number | null;
}

export function macd(candles: readonly Candle[], fast = MACD_FAST, slow = MACD_SLOW, signalN = MACD_SIGNAL): MacdPoint[] {
  const closes = candles.map(closeOf);
  const f = ema(closes, fast);
  const s = ema(closes, slow);
  const line = closes.map((_, i) => (f[i] !== null && s[i] !== null ? f[i]! - s[i]! : null));
  const sig = ema(line, signalN);
  const out: MacdPoint[] = [];
  for (let i = 0; i < candles.length; i++) {
    if (line[i] === null) continue;
    const signal = sig[i] ?? null;
    out.push({ t: candles[i]!.t, macd: line[i]!, signal, hist: signal === null ? null : line[i]! - signal });
  }
  return out;
}

// ---- layout rules ------------------------------------------------------------------------------

export const MACD_MIN_CHART_PX = 180;

// The MACD panel's height, or 0 when the chart is too short for one.
export function macdPanelHeight(chartHeight: number, on = true): number {
  if (!on || !(chartHeight >= MACD_MIN_CHART_PX)) return 0;
  return Math.min(60, Math.max(28, Math.round(0.22 * chartHeight)));
}

export function tickLowerPanelHeight(chartHeight: number): number {
  return Math.min(40, Math.max(14, Math.round(0.16 * chartHeight)));
}

// The candle chart's odds range over candle lows, highs and best prices.
export function candleOddsRange(candles: readonly Candle[]): { min: number; max: number } {
  let lo = Infinity;
  let hi = -Infinity;
  for (const c of candles) {
    for (const v of [c.l, c.h, c.bb, c.bl]) {
      if (isNum(v)) {
        lo = Math.min(lo, v);
        hi = Math.max(hi, v);
      }
    }
  }
  if (!Number.isFinite(lo)) return { min: 1, max: 2 };
  const range = hi - lo;
  const pad = range > 0 ? range * 0.08 : Math.max(0.02, lo * 0.02);
  return { min: Math.max(1, lo - pad), max: hi + pad };
}

// ---- stored view settings ----------------------------------------------------------------------

export interface ChartViewSettings {
  chartsType: "backlay" | "tick";
  chartsWindowKey: string;
  chartsMaToggles: Record<string, boolean>;
  chartsShowSpread: boolean;
  chartsMacdOn: boolean;
}

export function normaliseChartSettings(raw: Partial<Record<keyof ChartViewSettings, unknown>>): ChartViewSettings {
  const toggles: Record<string, boolean> = {};
  const t = raw.chartsMaToggles;
  if (t && typeof t === "object" && !Array.isArray(t)) {
    for (const p of MA_PERIODS) if ((t as Record<string, unknown>)[p] === false) toggles[p] = false;
  }
  return {
    chartsType: raw.chartsType === "tick" ? "tick" : "backlay",
    chartsWindowKey: chartTimeframe(raw.chartsWindowKey).key,
    chartsMaToggles: toggles,
    chartsShowSpread: raw.chartsShowSpread !== false,
    chartsMacdOn: raw.chartsMacdOn !== false,
  };
}
