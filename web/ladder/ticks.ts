// The one price model of a page: ticks, the two row sets of milli-tick markets, bucketing a price
// onto a display row or the order grid, the decimal-odds ladder and the text of a price in every
// odds format. Pure computation and bounded caches, plus two page-wide switches (the tick view and
// the cents fold) that the market-data layer sets from the settings; the worker imports it too.
import { round } from "./round";

export { round };

export const displayProbabilityTickSize = 0.01;
export const MIN_PRICE = 0.001;
export const MAX_PRICE = 0.999;
export const SUB_CENT_TICKS = Object.freeze([0.005, 0.0025]);
export const MILLI_TICK = 0.001;
export const TICK_VIEW_STANDARD = "standard";
export const TICK_VIEW_FULL_RANGE = "fullRange";
export type TickView = typeof TICK_VIEW_STANDARD | typeof TICK_VIEW_FULL_RANGE;
export const KNOWN_PROBABILITY_TICKS = Object.freeze([0.1, 0.01, 0.005, 0.0025, 0.001, 0.0001]);
export const PRICE_KEY_SCALE = 1e6;

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// ---- milli-tick profiles ------------------------------------------------------------------------

interface Profile {
  key: string;
  lowLastMilli: number;
  centsFrom: number;
  centsTo: number;
  highFirstMilli: number;
  numbers: readonly number[];
  texts: readonly string[];
}

function buildProfile(key: string, lowLastMilli: number, centsFrom: number, centsTo: number, highFirstMilli: number): Profile {
  const numbers: number[] = [];
  const texts: string[] = [];
  const milli = (m: number) => {
    numbers.push(m / 1000);
    texts.push((m / 1000).toFixed(m % 10 === 0 ? 2 : 3));
  };
  for (let m = 1; m <= lowLastMilli; m++) milli(m);
  for (let c = centsFrom; c <= centsTo; c++) {
    numbers.push(round(c / 100, 2));
    texts.push((c / 100).toFixed(2));
  }
  for (let m = highFirstMilli; m <= 999; m++) milli(m);
  return Object.freeze({ key, lowLastMilli, centsFrom, centsTo, highFirstMilli, numbers: Object.freeze(numbers), texts: Object.freeze(texts) });
}

const PROFILES: Readonly<Record<TickView, Profile>> = Object.freeze({
  standard: buildProfile("x109", 9, 1, 99, 999),
  fullRange: buildProfile("x171", 39, 4, 96, 961),
});

// ---- page switches ------------------------------------------------------------------------------

let tickView: TickView = TICK_VIEW_STANDARD;
let centsFold = false;

export function setTickView(view: unknown): void {
  tickView = view === TICK_VIEW_FULL_RANGE ? TICK_VIEW_FULL_RANGE : TICK_VIEW_STANDARD;
}
export function getTickView(): TickView {
  return tickView;
}
export function setCentsFold(on: unknown): void {
  centsFold = on === true;
}
export function getCentsFold(): boolean {
  return centsFold;
}

export function resolveTickView(marketGlobal: unknown): TickView {
  const v = (marketGlobal as { tickView?: unknown } | null | undefined)?.tickView;
  return v === TICK_VIEW_FULL_RANGE ? TICK_VIEW_FULL_RANGE : TICK_VIEW_STANDARD;
}
export function isForce99TickLadder(marketGlobal: unknown): boolean {
  return (marketGlobal as { force99TickLadder?: unknown } | null | undefined)?.force99TickLadder === true;
}

const profileOf = (view: unknown): Profile => (view === TICK_VIEW_FULL_RANGE ? PROFILES.fullRange : PROFILES.standard);

// ---- ticks and grids ----------------------------------------------------------------------------

export function isMilliTick(tick: unknown): boolean {
  return isNum(tick) && tick > 0 && tick <= MILLI_TICK;
}

// The last tick matched and its answer: a fold asks about the same tick many times over.
let lastMatchedTick: unknown = NaN;
let lastMatchedAnswer: number | undefined;
export function matchKnownTickSize(tick: unknown): number | undefined {
  if (tick === lastMatchedTick) return lastMatchedAnswer;
  if (!isNum(tick)) return undefined;
  let answer: number | undefined;
  for (const n of SUB_CENT_TICKS)
    if (Math.abs(tick - n) < n / 1000) {
      answer = n;
      break;
    }
  lastMatchedTick = tick;
  lastMatchedAnswer = answer;
  return answer;
}

export function tickKey(tick: number, view: TickView = tickView): string {
  return isMilliTick(tick) ? `${tick}:${profileOf(view).key}` : String(tick);
}

function onGrid(price: number, tick: number): boolean {
  const q = price / tick;
  return Math.abs(q - Math.round(q)) <= 1e-6;
}
const onCentGrid = (p: number) => Math.abs(p * 100 - Math.round(p * 100)) <= 1e-9;

export function subCentTickOfPrice(price: unknown): number | undefined {
  if (!isNum(price) || price <= 0 || price >= 1) return undefined;
  if (!(price < 0.04 || price > 0.96) || onCentGrid(price)) return undefined;
  if (onGrid(price, 0.005)) return 0.005;
  if (onGrid(price, 0.0025)) return 0.0025;
  return 0.001;
}

export function clampPrice(value: unknown): number | undefined {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() ? Number(value) : NaN;
  if (!Number.isFinite(n)) return undefined;
  if (n <= 0) return MIN_PRICE;
  if (n >= 1) return MAX_PRICE;
  return n;
}

export function complementPrice(value: unknown): number | undefined {
  if (!isNum(value)) return undefined;
  return (1_000_000 - Math.round(value * 1_000_000)) / 1_000_000;
}

export function decimalPlacesOf(value: unknown): number {
  const text = String(value);
  const dot = text.indexOf(".");
  return dot < 0 ? 0 : text.length - dot - 1;
}

export function resolveDisplayTickSize(tick: unknown, options: { centsFold?: boolean } = {}): number {
  const fold = options.centsFold ?? centsFold;
  if (isMilliTick(tick)) return MILLI_TICK;
  const matched = matchKnownTickSize(tick);
  if (matched !== undefined && !fold) return matched;
  return displayProbabilityTickSize;
}

export function resolveOrderGridTick(tick: unknown, options: { centsFold?: boolean } = {}): number {
  return isMilliTick(tick) ? MILLI_TICK : resolveDisplayTickSize(tick, options);
}

// ---- bucketing ----------------------------------------------------------------------------------

const BUCKET_CACHE_LIMIT = 16_384;
const bucketCaches = new Map<string, Map<number, number>>();
let lastBucketKey = "";
let lastBucketCache: Map<number, number> | null = null;

// The tick's text of the last bucketing, kept: writing a fractional number as text is slow, and
// bucketing goes on one grid for long.
let lastTick = NaN;
let lastTickText = "";
function tickText(t: number): string {
  if (t !== lastTick) {
    lastTick = t;
    lastTickText = String(t);
  }
  return lastTickText;
}

function bucketCache(key: string): Map<number, number> {
  if (key === lastBucketKey && lastBucketCache) return lastBucketCache;
  let cache = bucketCaches.get(key);
  if (!cache) bucketCaches.set(key, (cache = new Map()));
  lastBucketKey = key;
  lastBucketCache = cache;
  return cache;
}

export function bucketProbabilityDisplayPrice(price: unknown, tick: number = displayProbabilityTickSize, view: TickView = tickView): number | undefined {
  const t = isNum(tick) && tick > 0 && tick < 1 ? tick : displayProbabilityTickSize;
  const milli = isMilliTick(t);
  const profile = milli ? profileOf(view) : null;
  const cache = bucketCache(profile ? profile.key : tickText(t));
  if (typeof price === "number") {
    const hit = cache.get(price);
    if (hit !== undefined) return hit;
  }
  const p = clampPrice(price);
  if (p === undefined) return undefined;
  let row: number;
  if (profile) {
    const m = Math.floor((p + 0.000001) / 0.001);
    if (m <= profile.lowLastMilli) row = Math.max(1, m) / 1000;
    else if (m >= profile.highFirstMilli) row = Math.min(999, m) / 1000;
    else {
      const c = Math.min(profile.centsTo, Math.max(profile.centsFrom, Math.floor((p + 0.00001) / 0.01)));
      row = round(c / 100, 2);
    }
  } else if (t === 0.01) {
    const g = Math.round(p * 100);
    if (Math.abs(p * 100 - g) <= 0.001 && g >= 1 && g <= 99) row = g / 100;
    else row = round(Math.min(99, Math.max(1, Math.floor((p + 0.00001) / 0.01))) / 100, 2);
  } else {
    const f = 10 ** decimalPlacesOf(t);
    const n = Math.round((1 - t) / t);
    const k = Math.min(n, Math.max(1, Math.floor((p + t / 1000) / t)));
    row = Math.round(k * t * f) / f;
  }
  if (typeof price === "number") {
    if (cache.size >= BUCKET_CACHE_LIMIT) cache.clear();
    cache.set(price, row);
  }
  return row;
}

export function bucketOrderGridPrice(price: unknown, tick: number = displayProbabilityTickSize): number | undefined {
  return bucketProbabilityDisplayPrice(price, tick, TICK_VIEW_FULL_RANGE);
}

export function isOnPriceGrid(price: unknown, tick: number): boolean {
  const b = bucketOrderGridPrice(price, tick);
  return b !== undefined && isNum(price) && Math.abs(b - price) <= 1e-9;
}

export function snapToTick(price: unknown, tick: unknown): number {
  if (isNum(tick) && tick > 0 && isNum(price)) {
    const b = bucketOrderGridPrice(price, tick);
    if (b !== undefined) return b;
  }
  return Number(price);
}

export function resolveDisplayTick({
  price,
  intentTick,
  runnerTick,
  marketTick,
}: {
  price?: unknown;
  intentTick?: unknown;
  runnerTick?: unknown;
  marketTick?: unknown;
}): number {
  const s = [intentTick, runnerTick, marketTick].find(isNum);
  const o = resolveOrderGridTick(s);
  if (isNum(price) && s !== undefined && isOnPriceGrid(price, o)) return o;
  const a = subCentTickOfPrice(price);
  if (a === undefined) return o;
  const l = resolveOrderGridTick(a);
  if (l !== a && s !== 0.005 && s !== 0.0025 && isOnPriceGrid(price, MILLI_TICK)) return MILLI_TICK;
  return l;
}

export function subCentDisplayTick(order: unknown, price: unknown): number | undefined {
  if (!isNum(price) || onCentGrid(price)) return undefined;
  const intent = (order as { _displayIntent?: { displayTick?: unknown } } | null | undefined)?._displayIntent;
  const dt = intent?.displayTick;
  if (isNum(dt) && dt > 0) return isMilliTick(dt) ? MILLI_TICK : 0.0025;
  if ((subCentTickOfPrice(price) !== undefined && isOnPriceGrid(price, MILLI_TICK)) || isMilliTick(resolveDisplayTick({ price }))) return MILLI_TICK;
  return 0.0025;
}

// ---- probability row lists ----------------------------------------------------------------------

const LIST_CACHE_LIMIT = 64;
type RowList = readonly number[] | readonly string[];

function gridList(t: number, withFixed: boolean, cap: boolean): RowList {
  const d = decimalPlacesOf(t);
  const top = round(1 - t, d);
  const out: (number | string)[] = [];
  for (let k = 1; ; k++) {
    const v = round(k * t, d);
    if (v > 1 - t + t / 10 || (cap && v > top)) break;
    out.push(withFixed ? v.toFixed(d) : v);
  }
  return Object.freeze(out) as RowList;
}

function cachedList(cache: Map<string, RowList>, key: string, make: () => RowList): RowList {
  const hit = cache.get(key);
  if (hit) return hit;
  if (cache.size >= LIST_CACHE_LIMIT) cache.clear();
  const list = make();
  cache.set(key, list);
  return list;
}

const displayListCache = new Map<string, RowList>();
export function createDisplayProbabilityTicks({
  withFixed = false,
  tickSize = displayProbabilityTickSize,
  view = tickView,
}: { withFixed?: boolean; tickSize?: number; view?: TickView } = {}): RowList {
  const t = isNum(tickSize) && tickSize > 0 && tickSize < 1 ? tickSize : displayProbabilityTickSize;
  if (isMilliTick(t)) return withFixed ? profileOf(view).texts : profileOf(view).numbers;
  return cachedList(displayListCache, String(withFixed ? -t : t), () => gridList(t, withFixed, false));
}

export function normalizeProbabilityTickSize(tick: unknown): number {
  // The usual ticks are their own normal form.
  if (tick === 0.01 || tick === 0.001 || tick === 0.1) return tick;
  if (!isNum(tick) || tick <= 0 || tick >= 1) return 0.01;
  const known = KNOWN_PROBABILITY_TICKS.find((n) => Math.abs(tick - n) < n / 1000);
  if (known !== undefined) return known;
  for (const step of [0.1, 0.01, 0.001]) if (tick >= step) return step;
  return 0.0001;
}

const probabilityListCache = new Map<string, RowList>();
function createProbability({ tickSize = 0.01, withFixed = false, view = tickView }: { tickSize?: number; withFixed?: boolean; view?: TickView } = {}): RowList {
  const t = normalizeProbabilityTickSize(tickSize);
  if (isMilliTick(t)) return withFixed ? profileOf(view).texts : profileOf(view).numbers;
  return cachedList(probabilityListCache, String(withFixed ? -t : t), () => gridList(t, withFixed, true));
}

export const isProbabilityTickSize = (v: unknown): boolean => isNum(v) && v > 0 && v < 1;
export const isProbabilityPrice = isProbabilityTickSize;

function inferTickFromDecimals(decimals: number): number {
  if (decimals <= 1) return 0.1;
  if (decimals === 2) return 0.01;
  if (decimals === 3) return 0.001;
  return 0.0001;
}

// ---- fractions ----------------------------------------------------------------------------------

export interface Fraction {
  sign: number;
  numerator: number;
  denominator: number;
}

export function approximateFraction(value: unknown, tolerance = 1e-9): Fraction {
  if (!isNum(value) || value === 0) return { sign: 1, numerator: 0, denominator: 1 };
  const sign = value < 0 ? -1 : 1;
  const a = Math.abs(value);
  let h1 = 1, h2 = 0, k1 = 0, k2 = 1;
  let x = a;
  for (let step = 0; step < 10_001; step++) {
    const b = Math.floor(x);
    const h = b * h1 + h2;
    const k = b * k1 + k2;
    h2 = h1; h1 = h;
    k2 = k1; k1 = k;
    const frac = x - b;
    if (frac === 0 || Math.abs(a - h / k) <= a * tolerance) break;
    x = 1 / frac;
  }
  return { sign, numerator: h1, denominator: k1 };
}

// ---- decimal odds -------------------------------------------------------------------------------

export const ODDS_BANDS = Object.freeze([
  { from: 1.01, to: 2, increment: 0.01, decimals: 2 },
  { from: 2, to: 3, increment: 0.02, decimals: 2 },
  { from: 3, to: 4, increment: 0.05, decimals: 2 },
  { from: 4, to: 6, increment: 0.1, decimals: 1 },
  { from: 6, to: 10, increment: 0.2, decimals: 1 },
  { from: 10, to: 20, increment: 0.5, decimals: 1 },
  { from: 20, to: 30, increment: 1, decimals: 0 },
  { from: 30, to: 50, increment: 2, decimals: 0 },
  { from: 50, to: 100, increment: 5, decimals: 0 },
  { from: 100, to: 1000, increment: 10, decimals: 0 },
].map((b) => Object.freeze(b)));

function createOdds(withFixed = false): readonly (number | string)[] {
  const out: (number | string)[] = [];
  for (const band of ODDS_BANDS) {
    const steps = Math.floor(round((band.to - band.from) / band.increment, 6));
    for (let k = 0; k < steps; k++) {
      const v = round(band.from + k * band.increment, 2);
      out.push(withFixed ? v.toFixed(band.decimals) : v);
    }
  }
  out.push(withFixed ? "1000" : 1000);
  return Object.freeze(out);
}

function computedFractional(x: number): string | undefined {
  if (x <= 1) return undefined;
  const f = approximateFraction(x - 1);
  return `${f.numerator}/${f.denominator}`;
}
function computedPercentage(x: number): string | undefined {
  return x <= 1 ? undefined : `${(100 / x).toFixed(2)}%`;
}
function computedCents(x: number): string | undefined {
  return x <= 1 ? undefined : `${(100 / x).toFixed(0)}¢`;
}
function computedAmerican(x: number): string | undefined {
  if (x <= 1) return undefined;
  const v = x < 2 ? -100 / (x - 1) : (x - 1) * 100;
  return String(round(v + Number.EPSILON, 1));
}
function computedDecimal(x: number): string | undefined {
  if (x < 1.01 || x > 1000) return undefined;
  return x.toFixed(x >= 100 ? 0 : x >= 10 ? 1 : 2);
}

export interface OddsTexts {
  american: string;
  percentage: string;
  fractional: string;
  decimal: string;
}

export type TicksOptions = { maxSigFigs?: boolean; view?: TickView };
type OddsText = string | number | undefined;

// ---- the instance -------------------------------------------------------------------------------

export function createTicks(roundFn: (value: number, places?: number) => number = round) {
  const config = ODDS_BANDS;
  const defaultList = createOdds() as readonly number[];
  const defaultStr = createOdds(true) as readonly string[];
  const reverse = Object.freeze([...defaultList].reverse());
  const reverseStr = Object.freeze([...defaultStr].reverse());
  const defaultObj: Record<string, true> = {};
  const displayOdds: Record<string, OddsTexts> = {};
  defaultList.forEach((v, i) => {
    defaultObj[String(v)] = true;
    displayOdds[String(v)] = Object.freeze({
      american: computedAmerican(v) ?? "",
      percentage: computedPercentage(v) ?? "",
      fractional: computedFractional(v) ?? "",
      decimal: defaultStr[i] as string,
    });
  });
  Object.freeze(defaultObj);
  Object.freeze(displayOdds);

  const closestIndex = (odds: number): number => {
    let lo = 0;
    let hi = defaultList.length - 1;
    if (odds <= (defaultList[0] as number)) return 0;
    if (odds >= (defaultList[hi] as number)) return hi;
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if ((defaultList[mid] as number) <= odds) lo = mid;
      else hi = mid;
    }
    const dl = odds - (defaultList[lo] as number);
    const dh = (defaultList[hi] as number) - odds;
    return dh < dl - 1e-12 ? hi : lo;
  };
  const getClosestTick = (odds: number): number => defaultList[closestIndex(odds)] as number;
  const getTick = (odds: number, offset?: number): number => {
    if (odds > 1000) return 1000;
    if (odds < 1.01) return 1.01;
    let i = closestIndex(roundFn(odds, 2));
    if (offset) i = Math.min(defaultList.length - 1, Math.max(0, i + offset));
    return defaultList[i] as number;
  };
  const getIncrement = (odds: number): number | false => {
    const band = config.find((b) => b.from <= odds && odds < b.to);
    return band ? band.increment : false;
  };
  const getTickDifference = (a: number, b: number): number => Math.abs(closestIndex(a) - closestIndex(b));

  const getProbabilityTick = (price: unknown, offset = 0, tick = 0.01): number => {
    const t = normalizeProbabilityTickSize(tick);
    const d = decimalPlacesOf(t);
    const top = roundFn(1 - t, d);
    if (!isNum(price)) return t;
    let r = roundFn(Math.round(price / t) * t, d);
    r = roundFn(r + offset * t, d);
    return Math.min(top, Math.max(t, r));
  };
  const getProbabilityDisplayTick = (price: unknown, offset = 0, tick = 0.01): number => {
    const r = bucketProbabilityDisplayPrice(price, tick);
    if (r === undefined) return tick;
    const d = decimalPlacesOf(tick);
    const v = roundFn(r + offset * tick, d);
    if (v < tick) return tick;
    if (v > 1 - tick) return roundFn(1 - tick, d);
    return v;
  };
  const getProbabilityTickDifference = (a: unknown, b: unknown, tick = 0.01): number => {
    const t = normalizeProbabilityTickSize(tick);
    return Math.abs(Math.round((getProbabilityTick(b, 0, tick) - getProbabilityTick(a, 0, tick)) / t));
  };

  const getLadderTicks = ({
    tickSize,
    state,
    reverse: rev = false,
    withFixed = false,
    view = tickView,
  }: { tickSize?: unknown; state?: Record<string, unknown> | null; reverse?: boolean; withFixed?: boolean; view?: TickView }): RowList => {
    const keys = Object.keys(state ?? {}).map(Number).filter(Number.isFinite);
    if (isProbabilityTickSize(tickSize) || keys.some((k) => isProbabilityPrice(k))) {
      const probabilityKeys = keys.filter((k) => k > 0 && k < 1);
      const inferred = probabilityKeys.length ? inferTickFromDecimals(Math.max(...probabilityKeys.map(decimalPlacesOf))) : undefined;
      const tick = matchKnownTickSize(tickSize) ?? inferred ?? (isNum(tickSize) ? tickSize : undefined) ?? 0.01;
      const list = createProbability({ tickSize: tick, withFixed, view });
      return rev ? (Object.freeze([...list].reverse()) as RowList) : list;
    }
    if (rev) return withFixed ? reverseStr : reverse;
    return withFixed ? defaultStr : defaultList;
  };
  const getLadderTickLookup = (options: Parameters<typeof getLadderTicks>[0]): Record<string, true> => {
    const out: Record<string, true> = {};
    for (const row of getLadderTicks(options)) out[String(row)] = true;
    return out;
  };

  const ODDS_CACHE_LIMIT = 5_000;
  const oddsCache = new Map<string, OddsText>();

  const impliedOdds = (v: number, gridTick: unknown, view: TickView, maxSigFigs: boolean): string => {
    const three = v >= 0.999 || (isMilliTick(gridTick) && v >= 0.96 - 1e-9 && (view === TICK_VIEW_FULL_RANGE || !onCentGrid(v)));
    const odds = 1 / v;
    if (!maxSigFigs) {
      const dec = three ? 3 : 2;
      return roundFn(odds, dec).toFixed(dec);
    }
    const dec = three ? 3 : odds >= 1000 ? 0 : odds >= 100 ? 1 : 2;
    const f = 10 ** dec;
    const value = Math.floor(odds * f + 1e-9) / f;
    return Number.isInteger(value) ? String(value) : value.toFixed(dec);
  };

  const computeOddsText = (price: unknown, type: string, gridTick: unknown, options: TicksOptions): OddsText => {
    if (!isNum(price)) return price as OddsText;
    if (price > 0 && price < 1) {
      const view = options.view ?? tickView;
      const k = normalizeProbabilityTickSize(inferTickFromDecimals(decimalPlacesOf(price)));
      const d = decimalPlacesOf(k);
      const e = Math.max(d - 2, 0);
      const pct = `${(price * 100).toFixed(e)}%`;
      switch (type) {
        case "probability":
          return price.toFixed(d);
        case "percentage":
          return pct;
        case "cents":
          return `${(price * 100).toFixed(e)}¢`;
        case "impliedOdds":
        case "decimal":
          return impliedOdds(price, gridTick, view, options.maxSigFigs === true);
        case "decimalPercentage":
          return `${impliedOdds(price, gridTick, view, options.maxSigFigs === true)} (${pct})`;
        default:
          return price;
      }
    }
    const ladder = displayOdds[String(price)];
    switch (type) {
      case "fractional":
        return ladder ? ladder.fractional : computedFractional(price);
      case "percentage":
        return ladder ? ladder.percentage : computedPercentage(price);
      case "cents":
        return computedCents(price);
      case "american":
        return ladder ? ladder.american : computedAmerican(price);
      case "decimal":
      case "impliedOdds":
        return ladder ? ladder.decimal : computedDecimal(price);
      case "decimalPercentage": {
        if (ladder) return `${ladder.decimal} (${ladder.percentage})`;
        const dec = computedDecimal(price);
        if (dec === undefined) return undefined;
        return price > 1 ? `${dec} (${computedPercentage(price)})` : dec;
      }
      default:
        return price;
    }
  };

  const displayOddsWithType = (price: unknown, type = "decimal", gridTick?: unknown, options: TicksOptions = {}): OddsText => {
    const view = options.view ?? tickView;
    const key = [
      String(price),
      type ?? "",
      gridTick === undefined || gridTick === null ? "" : String(gridTick),
      options.maxSigFigs === undefined ? "" : String(options.maxSigFigs),
      isMilliTick(gridTick) && view === TICK_VIEW_FULL_RANGE ? "F" : "",
    ].join("|");
    if (oddsCache.has(key)) return oddsCache.get(key);
    const text = computeOddsText(price, type, gridTick, { ...options, view });
    if (oddsCache.size >= ODDS_CACHE_LIMIT) oddsCache.delete(oddsCache.keys().next().value as string);
    oddsCache.set(key, text);
    return text;
  };

  return Object.freeze({
    displayProbabilityTickSize,
    resolveDisplayTickSize,
    resolveOrderGridTick,
    bucketProbabilityDisplayPrice,
    bucketOrderGridPrice,
    createDisplayProbabilityTicks,
    create: createOdds,
    default: defaultList,
    defaultObj,
    defaultStr,
    reverse,
    reverseStr,
    config,
    getMaxTick: 1000,
    getMinTick: 1.01,
    getTick,
    getClosestTick,
    getIncrement,
    displayOdds,
    getTickDifference,
    getProbabilityTick,
    getProbabilityDisplayTick,
    getProbabilityTickDifference,
    createProbability,
    getLadderTicks,
    getLadderTickLookup,
    isProbabilityPrice,
    isProbabilityTickSize,
    normalizeProbabilityTickSize,
    americanOdds: Object.freeze(defaultList.map((v) => displayOdds[String(v)]!.american)),
    percentageOdds: Object.freeze(defaultList.map((v) => displayOdds[String(v)]!.percentage)),
    displayOddsWithType,
    fractionedOdds: Object.freeze(defaultList.map((v) => displayOdds[String(v)]!.fractional)),
  });
}

export type Ticks = ReturnType<typeof createTicks>;

// The page's one instance, shared by the ladders, the bet panel, the projections and the reducer.
export const ticks: Ticks = createTicks(round);

// ---- price display types ------------------------------------------------------------------------

type SettingsLike = { global?: Record<string, unknown>; crypto?: Record<string, unknown> } | null | undefined;

export function resolvePriceDisplayType(settings: SettingsLike): string {
  const g = settings?.global ?? {};
  return (g.priceDisplayType as string) || (g.oddsDisplayType as string) || "impliedOdds";
}

export function effectivePriceDisplayType(settings: SettingsLike, isCryptoWindow: boolean): string {
  const view = settings?.crypto?.priceView === "standard" ? "standard" : "cents";
  if (isCryptoWindow === true && view === "cents") return "cents";
  return resolvePriceDisplayType(settings);
}

export function cryptoPriceViewQuestion(settings: SettingsLike): "answered" | "moot" | "ask" {
  if (settings?.crypto?.priceViewChosen === true) return "answered";
  return resolvePriceDisplayType(settings) === "cents" ? "moot" : "ask";
}

export function samplePriceText(type: string): string {
  return String(ticks.displayOddsWithType(0.62, type, 0.01));
}

export function priceViewLabel(translate: (key: string) => string, type: string): string {
  if (type === "cents" || type === "percentage" || type === "probability") return translate(`crypto.priceView.formats.${type}`);
  return translate("crypto.priceView.formats.impliedOdds");
}

// ---- ladder tick-list helpers -------------------------------------------------------------------

export function orderPriceKey(price: unknown): number | undefined {
  return isNum(price) ? Math.round(price * PRICE_KEY_SCALE) : undefined;
}

export function offGridOrderPriceList(
  runner: { activeOrders?: { unmatched?: readonly { price?: unknown }[] } } | null | undefined,
  { grid, snapTick }: { grid?: ReadonlySet<number> | null; snapTick?: number } = {},
): string {
  if (!grid) return "";
  const seen = new Map<number, number>();
  for (const order of runner?.activeOrders?.unmatched ?? []) {
    const raw = Number(order?.price);
    if (!Number.isFinite(raw)) continue;
    const price = isNum(snapTick) && snapTick > 0 ? snapToTick(raw, snapTick) : raw;
    const key = orderPriceKey(price);
    if (key === undefined || grid.has(key) || seen.has(key)) continue;
    seen.set(key, price);
  }
  return [...seen.values()].sort((a, b) => a - b).join(",");
}

export function parsePriceList(text: unknown): number[] {
  if (typeof text !== "string" || !text) return [];
  return text.split(",").map(Number).filter(Number.isFinite);
}

export function priceKeySet(list: Iterable<unknown>): Set<number> {
  const out = new Set<number>();
  for (const p of list) {
    const key = orderPriceKey(typeof p === "string" ? Number(p) : p);
    if (key !== undefined) out.add(key);
  }
  return out;
}

export function appendMissingTicks<T extends number | string>(rows: readonly T[], extra: readonly number[]): readonly (T | number)[] {
  const have = priceKeySet(rows);
  const added = extra.filter((p) => {
    const key = orderPriceKey(p);
    if (key === undefined || have.has(key)) return false;
    have.add(key);
    return true;
  });
  return added.length ? [...rows, ...added] : rows;
}

export function nearestTickIndex(rows: readonly (number | string)[], price: unknown): number {
  if (!rows.length || !isNum(price)) return -1;
  const key = orderPriceKey(price);
  let best = -1;
  let bestDistance = Infinity;
  for (let i = 0; i < rows.length; i++) {
    const v = Number(rows[i]);
    if (orderPriceKey(v) === key) return i;
    const d = Math.abs(v - price);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

export function isCentMilliSwitch(a: unknown, b: unknown): boolean {
  const isOne = (v: unknown) => isNum(v) && (Math.abs(v - 0.01) <= 1e-9 || Math.abs(v - 0.001) <= 1e-9);
  return isOne(a) && isOne(b) && Math.abs((a as number) - (b as number)) > 1e-9;
}

export function anchoredScrollTop({
  prevTicks,
  nextTicks,
  scrollTop = 0,
  rowHeight,
  anchorY = 0,
}: {
  prevTicks: readonly (number | string)[];
  nextTicks: readonly (number | string)[];
  scrollTop?: number;
  rowHeight: number;
  anchorY?: number;
}): number | undefined {
  if (!(rowHeight > 0) || !prevTicks.length || !nextTicks.length) return undefined;
  const oldIndex = Math.min(prevTicks.length - 1, Math.floor((scrollTop + anchorY) / rowHeight));
  const newIndex = nearestTickIndex(nextTicks, Number(prevTicks[Math.max(0, oldIndex)]));
  if (newIndex < 0) return undefined;
  return Math.max(0, scrollTop + (newIndex - oldIndex) * rowHeight);
}
