// The football panel's arithmetic: when the match kicked off, the odds axis of its runner chart,
// the traded volume from the venue's trades, and the texts of its rows. Pure.

export interface FootballClock {
  state?: string;
  phase?: string;
  minute?: number;
}

// Kick-off from the live clock (minus the half-time or extra-time breaks), else the event's start.
export function kickOffTime(score: FootballClock | null | undefined, now: number, eventStart: number | null): number | null {
  const minute = score?.minute;
  if (score?.state === "live" && typeof minute === "number" && minute >= 0 && minute <= 120) {
    const phase = String(score.phase ?? "").toUpperCase();
    const firstHalf = phase === "1H" || phase === "H1" || phase.startsWith("1ST") || minute <= 45;
    const offsetMin = firstHalf ? 0 : phase.startsWith("ET") ? 20 : 15;
    const t = now - minute * 60_000 - offsetMin * 60_000;
    return t > now ? null : t;
  }
  return eventStart;
}

export const MIN_ODDS = 1.01;
export const MAX_ODDS = 1_000;
export const LOG_AXIS_RATIO = 4;

// The odds axis around the data's low and high odds, ten price ticks of room each way.
export function footballOddsAxis(low: number, high: number, tick?: number | null): { min: number; max: number; log: boolean } {
  const t = typeof tick === "number" && tick > 0 && tick < 1 ? tick : 0.01;
  const min = Math.max(MIN_ODDS, 1 / Math.min(1 / MIN_ODDS, 1 / low + 10 * t));
  const max = Math.min(MAX_ODDS, 1 / Math.max(1 / MAX_ODDS, 1 / high - 10 * t));
  return { min, max, log: max / min > LOG_AXIS_RATIO };
}

const BUCKETS_S = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1_800, 3_600, 7_200, 14_400, 28_800, 86_400];

export function volumeBucketMs(spanMs: number): number {
  const want = spanMs / 32;
  for (const s of BUCKETS_S) if (s * 1_000 >= want) return s * 1_000;
  return 86_400_000;
}

// ---- trades ------------------------------------------------------------------------------------

export interface VenueTrade {
  transactionHash?: string;
  asset?: string;
  price?: number | string;
  size?: number | string;
  timestamp?: number | string;
}

export interface TradeRow {
  asset: string;
  price: number;
  size: number;
  timestamp: number;
}

export const TRADES_PAGE = 1_000;
export const TRADES_MAX_PAGES = 20;
export const TRADES_SPAN_MS = 86_400_000;

const toMs = (t: number) => (String(Math.trunc(Math.abs(t))).length <= 10 ? t * 1_000 : t);

// Rows of the last 24 hours, each trade once by hash, asset, time, price and size.
export function tradeRows(trades: readonly VenueTrade[], now: number, seen: Set<string> = new Set()): TradeRow[] {
  const out: TradeRow[] = [];
  for (const tr of trades) {
    const price = Number(tr.price);
    const size = Number(tr.size);
    const ts = Number(tr.timestamp);
    if (!Number.isFinite(price) || !Number.isFinite(size) || !Number.isFinite(ts)) continue;
    const key = [tr.transactionHash ?? "", tr.asset ?? "", ts, price, size].join("|");
    if (seen.has(key)) continue;
    seen.add(key);
    const timestamp = toMs(ts);
    if (timestamp < now - TRADES_SPAN_MS) continue;
    out.push({ asset: String(tr.asset ?? ""), price, size, timestamp });
  }
  return out;
}

export type TradesPage = (cursor: string | undefined) => Promise<{ trades: VenueTrade[]; nextCursor?: string } | null>;

// Up to 20 pages; stops at a failed page, a page without a next cursor, or one whose last trade
// is a day old. Null when the first page failed.
export async function loadTrades(page: TradesPage, now: number): Promise<TradeRow[] | null> {
  const seen = new Set<string>();
  const rows: TradeRow[] = [];
  let cursor: string | undefined;
  for (let i = 0; i < TRADES_MAX_PAGES; i++) {
    const got = await page(cursor).catch(() => null);
    if (!got) return i === 0 ? null : rows;
    rows.push(...tradeRows(got.trades, now, seen));
    const last = got.trades[got.trades.length - 1];
    const lastTs = last ? toMs(Number(last.timestamp)) : NaN;
    if (!got.nextCursor || !Number.isFinite(lastTs) || lastTs <= now - TRADES_SPAN_MS) break;
    cursor = got.nextCursor;
  }
  return rows;
}

// A runner's traded notional: its own token at price × size, the opposite token at (1 − price) × size.
export function tradedNotional(rows: readonly TradeRow[], tokenId: string, oppositeId?: string | null): number {
  let sum = 0;
  for (const r of rows) {
    if (r.asset === tokenId) sum += r.price * r.size;
    else if (oppositeId && r.asset === oppositeId) sum += (1 - r.price) * r.size;
  }
  return sum;
}

// ---- texts -------------------------------------------------------------------------------------

export function volumeText(v: number | null | undefined): string {
  if (typeof v !== "number" || !Number.isFinite(v)) return "—";
  if (v >= 1e6) return `$${(v / 1e6).toFixed(1)}M`;
  if (v >= 1e3) return `$${(v / 1e3).toFixed(1)}K`;
  return `$${v.toFixed(v < 100 ? 2 : 0)}`;
}

export function oddsText(o: number | null | undefined): string {
  if (typeof o !== "number" || !Number.isFinite(o)) return "—";
  return o.toFixed(o >= 100 ? 0 : o >= 10 ? 1 : 2);
}

// The sample's display price: the last trade in (0, 1), else the middle of the best prices.
export function displayPrice(last: number | null | undefined, bestBack: number | null | undefined, bestLay: number | null | undefined): number | null {
  const inRange = (p: unknown): p is number => typeof p === "number" && p > 0 && p < 1;
  if (inRange(last)) return last;
  if (inRange(bestBack) && inRange(bestLay)) return (bestBack + bestLay) / 2;
  if (inRange(bestBack)) return bestBack;
  if (inRange(bestLay)) return bestLay;
  return null;
}

// ---- the runner chart --------------------------------------------------------------------------

export interface OddsPoint {
  t: number;
  odds: number;
}

export interface FootballChartModel {
  width: number;
  height: number;
  log: boolean;
  axis: { min: number; max: number };
  // The odds line as steps, in drawing units.
  path: string;
  oddsTicks: Array<{ y: number; odds: number }>;
  timeTicks: Array<{ x: number; text: string }>;
  bars: Array<{ x: number; y: number; w: number; h: number }>;
  kickOff: { x: number; y: number; text: string } | null;
}

const W = 300;
const H = 140;
const M = 4;
const two = (n: number) => String(n).padStart(2, "0");

export function footballChartModel({
  points,
  fills,
  from,
  to,
  tick,
  kickOff,
}: {
  points: readonly OddsPoint[];
  fills: ReadonlyArray<{ t: number; notional: number }>;
  from: number;
  to: number;
  tick?: number | null;
  kickOff?: number | null;
}): FootballChartModel | null {
  const clampOdds = (o: number) => Math.min(MAX_ODDS, Math.max(MIN_ODDS, o));
  const before = points.filter((p) => p.t < from).at(-1);
  const shown = (before ? [{ t: from, odds: before.odds }] : []).concat(points.filter((p) => p.t >= from && p.t <= to));
  if (!shown.length || !(to > from)) return null;
  const odds = shown.map((p) => clampOdds(p.odds));
  const axis = footballOddsAxis(Math.min(...odds), Math.max(...odds), tick);
  const f = (o: number) => (axis.log ? -1 / o : o);
  const y = (o: number) => {
    const lo = f(axis.min);
    const hi = f(axis.max);
    return M + (H - 2 * M) * (1 - (f(clampOdds(o)) - lo) / (hi - lo || 1));
  };
  const x = (t: number) => M + ((W - 2 * M) * (t - from)) / (to - from);
  let path = "";
  shown.forEach((p, i) => {
    const px = x(p.t).toFixed(1);
    const py = y(odds[i]!).toFixed(1);
    path += i === 0 ? `M${px},${py}` : `H${px}V${py}`;
  });
  path += `H${x(to).toFixed(1)}`;
  // Four ticks, snapped to the price ticks, each shown once.
  const t = typeof tick === "number" && tick > 0 && tick < 1 ? tick : 0.01;
  const oddsTicks: FootballChartModel["oddsTicks"] = [];
  for (let i = 0; i < 4; i++) {
    const v = f(axis.min) + ((f(axis.max) - f(axis.min)) * i) / 3;
    const o = axis.log ? -1 / v : v;
    const snapped = 1 / (Math.round(1 / o / t) * t || t);
    const value = clampOdds(Number(snapped.toFixed(2)));
    if (!oddsTicks.some((k) => k.odds === value)) oddsTicks.push({ y: y(value), odds: value });
  }
  const span = to - from;
  const label = (ms: number) => {
    const d = new Date(ms);
    return span > 36 * 3_600_000 ? `${two(d.getDate())}/${two(d.getMonth() + 1)}` : `${two(d.getHours())}:${two(d.getMinutes())}`;
  };
  const timeTicks = [0, 1, 2].map((i) => {
    const at = from + (span * i) / 2;
    return { x: x(at), text: label(at) };
  });
  const bucket = volumeBucketMs(span);
  const sums = new Map<number, number>();
  for (const fl of fills) {
    if (fl.t < from || fl.t > to || !(fl.notional > 0)) continue;
    const b = Math.floor(fl.t / bucket) * bucket;
    sums.set(b, (sums.get(b) ?? 0) + fl.notional);
  }
  const top = Math.max(0, ...sums.values());
  const plotH = H - 2 * M;
  const bars = [...sums.entries()].map(([b, v]) => {
    const h = top > 0 ? (v / top) * plotH * 0.24 : 0;
    const w = (((W - 2 * M) * bucket) / span) * 0.8;
    return { x: x(b), y: H - M - h, w, h };
  });
  let kick: FootballChartModel["kickOff"] = null;
  if (typeof kickOff === "number" && kickOff >= from && kickOff <= to) {
    let nearest = shown[0]!;
    for (const p of shown) if (Math.abs(p.t - kickOff) < Math.abs(nearest.t - kickOff)) nearest = p;
    kick = { x: x(kickOff), y: y(nearest.odds), text: `START · ${oddsText(nearest.odds)}` };
  }
  return { width: W, height: H, log: axis.log, axis, path, oddsTicks, timeTicks, bars, kickOff: kick };
}

export type FootballTimeframe = "all" | "match" | "1h" | "15m" | "5m";
export const FOOTBALL_TIMEFRAMES: ReadonlyArray<{ key: FootballTimeframe; label: string }> = [
  { key: "all", label: "ALL" },
  { key: "match", label: "MATCH" },
  { key: "1h", label: "1H" },
  { key: "15m", label: "15M" },
  { key: "5m", label: "5M" },
];

export function footballViewStart(key: FootballTimeframe, now: number, firstPoint: number | null, kickOff: number | null): number {
  const spans: Partial<Record<FootballTimeframe, number>> = { "5m": 300_000, "15m": 900_000, "1h": 3_600_000 };
  const span = spans[key];
  if (span) return now - span;
  if (key === "match" && kickOff !== null) return kickOff - 5 * 60_000;
  return firstPoint ?? now;
}

// ---- sampling ----------------------------------------------------------------------------------

export const SAMPLE_EVERY_MS = 1_000;
export const SAMPLE_LIMIT = 4_000;
const FILL_GAP_MS = 5_000;

export interface RunnerSampleInput {
  lastPriceTraded?: number | null;
  bestBack?: number | null;
  bestLay?: number | null;
  // Traded amounts by price.
  traded?: ReadonlyArray<{ price: number; size: number }> | null;
}

export interface RunnerSamples {
  points: OddsPoint[];
  fills: Array<{ t: number; notional: number }>;
  lastTraded: Map<number, number> | null;
  lastAt: number | null;
}

export const emptySamples = (): RunnerSamples => ({ points: [], fills: [], lastTraded: null, lastAt: null });

const bounded = <T>(xs: T[]): T[] => (xs.length > SAMPLE_LIMIT ? xs.slice(xs.length - SAMPLE_LIMIT) : xs);

// One sample of a runner: a new point when the odds changed (else the last point moves to now),
// and the rise of the traded amounts as a fill unless the previous sample is too old.
export function sampleRunner(s: RunnerSamples, r: RunnerSampleInput, now: number): RunnerSamples {
  const price = displayPrice(r.lastPriceTraded, r.bestBack, r.bestLay);
  let points = s.points;
  if (price !== null) {
    const odds = 1 / price;
    const last = points[points.length - 1];
    if (!last || last.odds !== odds || points.length === 1) points = bounded(points.concat({ t: now, odds }));
    else points = points.slice(0, -1).concat({ t: now, odds });
  }
  const traded = new Map<number, number>();
  for (const lv of r.traded ?? []) if (lv.price > 0 && lv.price < 1 && lv.size > 0) traded.set(lv.price, lv.size);
  let fills = s.fills;
  if (s.lastTraded && s.lastAt !== null && now - s.lastAt <= FILL_GAP_MS) {
    let rise = 0;
    for (const [p, size] of traded) rise += Math.max(0, size - (s.lastTraded.get(p) ?? 0));
    if (rise > 0) fills = bounded(fills.concat({ t: now, notional: rise }));
  }
  return { points, fills, lastTraded: traded, lastAt: now };
}

// ---- the window's market -----------------------------------------------------------------------

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);
const numOr = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const bestOf = (r: Rec, side: "back" | "lay"): number | null => (isRec(r.best) ? numOr(r.best[side]) : null);

// The runner the panel follows: the one selected in the ladders, else the one with the highest
// best back price (else last traded price), else the first.
export function shownRunnerOf(runners: readonly Rec[], selectedId?: string | null): Rec | null {
  if (!runners.length) return null;
  if (selectedId) {
    const chosen = runners.find((r) => String(r.selectionId ?? r.id) === selectedId);
    if (chosen) return chosen;
  }
  let top: Rec | null = null;
  let topPrice = -Infinity;
  for (const r of runners) {
    const p = bestOf(r, "back") ?? numOr(r.lastPriceTraded);
    if (p !== null && p > topPrice) {
      top = r;
      topPrice = p;
    }
  }
  return top ?? runners[0]!;
}

// The token a runner's samples are kept under.
export const sampleKeyOf = (r: Rec): string => String((isRec(r.backRoute) && r.backRoute.tokenId) || r.selectionId || r.id || "");

// The money of the best three levels each side of a runner's ladder: the highest prices with
// money to back, the lowest with money to lay.
export function bestLiquidity(runner: Rec): { back: number; lay: number } | null {
  if (!isRec(runner.state)) return null;
  const rows = Object.entries(runner.state)
    .map(([p, c]) => [Number(p), isRec(c) ? c : {}] as const)
    .filter(([p]) => Number.isFinite(p))
    .sort((a, b) => a[0] - b[0]);
  const sum = (list: ReadonlyArray<readonly [number, Rec]>, k: "back" | "lay") => {
    let s = 0;
    let n = 0;
    for (const [, c] of list) {
      const v = numOr(c[k]);
      if (v !== null && v > 0 && n < 3) {
        s += v;
        n++;
      }
    }
    return s;
  };
  return { back: sum([...rows].reverse(), "back"), lay: sum(rows, "lay") };
}
