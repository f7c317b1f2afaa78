// The crypto window panel's rules: which up/down window a market slug names, the result of a
// closed window, and the one automatic move to the next window. Pure.
import { CRYPTO_COINS, CRYPTO_WINDOWS, cryptoWindow, cryptoWindowBounds, cryptoWindowSlug, type CryptoCoin, type WindowBounds } from "../navigator/crypto-markets";

// What the panel needs of a coin of the crypto market list.
export interface CryptoCoinRef {
  id: string; // "btc"
  slugName: string; // "bitcoin"
  // The epoch-kind windows the coin supports, by window id ("5m", "15m", "4h"...).
  epochWindows: readonly string[];
}

export interface CryptoWindowRef {
  coin: CryptoCoinRef;
  windowId: string;
  bounds: { start: number; end: number };
}

const UNIT_MS: Record<string, number> = { m: 60_000, h: 3_600_000, d: 86_400_000 };
export const MONTHS = ["january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november", "december"];

// The offset of US Eastern time from UTC at an instant, in ms (negative).
function easternOffsetMs(t: number): number {
  const parts = new Intl.DateTimeFormat("en-US", {
    timeZone: "America/New_York",
    hourCycle: "h23",
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  }).formatToParts(new Date(t));
  const n = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  const wall = Date.UTC(n("year"), n("month") - 1, n("day"), n("hour"), n("minute"), n("second"));
  return wall - Math.floor(t / 1_000) * 1_000;
}

// The instant of an Eastern wall-clock time.
export function easternInstant(year: number, month: number, day: number, hour = 0): number {
  const guess = Date.UTC(year, month, day, hour);
  const first = guess - easternOffsetMs(guess);
  return guess - easternOffsetMs(first);
}

function validDate(year: number, month: number, day: number): boolean {
  const d = new Date(Date.UTC(year, month, day));
  return d.getUTCFullYear() === year && d.getUTCMonth() === month && d.getUTCDate() === day;
}

// The window a slug names, or null (no panel). `dailyBounds` gives the daily window containing
// an instant (the crypto market list's rule).
export function parseCryptoSlug(
  slug: unknown,
  coins: readonly CryptoCoinRef[],
  dailyBounds: (instant: number) => { start: number; end: number },
): CryptoWindowRef | null {
  const s = String(slug ?? "").trim().toLowerCase();
  const epoch = /^([a-z0-9]+)-updown-(\d+)([mhd])-(\d+)$/.exec(s);
  if (epoch) {
    const coin = coins.find((c) => c.id === epoch[1]);
    const windowId = `${epoch[2]}${epoch[3]}`;
    if (!coin || !coin.epochWindows.includes(windowId)) return null;
    const len = Number(epoch[2]) * UNIT_MS[epoch[3]!]!;
    const start = Number(epoch[4]) * 1_000;
    if (!(len > 0) || start % len !== 0) return null;
    return { coin, windowId, bounds: { start, end: start + len } };
  }
  for (const coin of coins) {
    if (!coin.slugName) continue;
    const daily = new RegExp(`^${coin.slugName}-up-or-down-on-([a-z]+)-(\\d{1,2})-(\\d{4})$`).exec(s);
    if (daily) {
      const month = MONTHS.indexOf(daily[1]!);
      const day = Number(daily[2]);
      const year = Number(daily[3]);
      if (month < 0 || !validDate(year, month, day)) return null;
      return { coin, windowId: "1d", bounds: dailyBounds(easternInstant(year, month, day, 12) - 1) };
    }
    const hourly = new RegExp(`^${coin.slugName}-up-or-down-([a-z]+)-(\\d{1,2})-(\\d{4})-(\\d{1,2})(am|pm)-et$`).exec(s);
    if (hourly) {
      const month = MONTHS.indexOf(hourly[1]!);
      const day = Number(hourly[2]);
      const year = Number(hourly[3]);
      const h12 = Number(hourly[4]);
      if (month < 0 || !validDate(year, month, day) || h12 < 1 || h12 > 12) return null;
      const hour = (h12 % 12) + (hourly[5] === "pm" ? 12 : 0);
      const start = easternInstant(year, month, day, hour);
      return { coin, windowId: "1h", bounds: { start, end: start + 3_600_000 } };
    }
  }
  return null;
}

// A closed window's result from its market's outcomes and prices.
export function closedResult(outcomes: readonly unknown[], prices: readonly unknown[]): "up" | "down" | null {
  const up = outcomes.findIndex((o) => String(o).toLowerCase() === "up");
  const down = outcomes.findIndex((o) => String(o).toLowerCase() === "down");
  if (up < 0 || down < 0) return null;
  const pu = Number(prices[up]);
  const pd = Number(prices[down]);
  if (pu === 1 && pd === 0) return "up";
  if (pu === 0 && pd === 1) return "down";
  return null;
}

export const AUTO_NEXT_DELAY_MS = 5_000;
export const FEED_AFTER_END_MS = 5_000;
export const NARROW_PANEL_PX = 420;
export const PANEL_VIEWS = Object.freeze(["mini", "compact", "full"] as const);

// The automatic move to the next window: once, 5 s after the end, and only for a panel that was
// showing the window before it ended.
export function createAutoNext({ end, shownAt, onNext }: { end: number; shownAt: number; onNext: () => void }) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let done = false;
  return {
    // Call whenever the setting or the clock may have changed.
    update(enabled: boolean, now: number) {
      if (done || timer || !enabled || !(shownAt < end)) {
        if (!enabled && timer) {
          clearTimeout(timer);
          timer = null;
        }
        return;
      }
      timer = setTimeout(
        () => {
          timer = null;
          if (done) return;
          done = true;
          onNext();
        },
        Math.max(0, end + AUTO_NEXT_DELAY_MS - now),
      );
    },
    secondsLeft(now: number): number {
      return Math.max(0, Math.ceil((end + AUTO_NEXT_DELAY_MS - now) / 1_000));
    },
    stop() {
      done = true;
      if (timer) clearTimeout(timer);
      timer = null;
    },
  };
}

// The difference to the price to beat, with 2 to 5 decimals by magnitude.
export function differenceText(live: number, target: number): string {
  const d = Math.abs(live - target);
  const decimals = d >= 100 ? 2 : d >= 10 ? 3 : d >= 1 ? 4 : 5;
  return `$${d.toFixed(decimals)}`;
}

// ---- the panel's window, history and chart -----------------------------------------------------

// The coins of the crypto market list as the slug reader needs them.
export const PANEL_COINS: readonly (CryptoCoinRef & { coin: CryptoCoin })[] = Object.freeze(
  CRYPTO_COINS.map((c) => ({
    id: c.id,
    slugName: c.slugName ?? "",
    epochWindows: CRYPTO_WINDOWS.filter((w) => w.kind === "epoch" && c.series[w.id]).map((w) => w.id),
    coin: c,
  })),
);

export interface PanelWindow {
  coin: CryptoCoin;
  windowId: string;
  bounds: WindowBounds;
  slug: string;
}

// The window a market slug names, read against the crypto market list; null shows no panel.
export function panelWindowOf(slug: unknown): PanelWindow | null {
  const ref = parseCryptoSlug(slug, PANEL_COINS, (t) => cryptoWindowBounds("1d", t));
  if (!ref) return null;
  const coin = PANEL_COINS.find((c) => c.id === ref.coin.id)!.coin;
  const own = cryptoWindowSlug(coin, ref.windowId, ref.bounds);
  if (!own) return null;
  return { coin, windowId: ref.windowId, bounds: ref.bounds, slug: own };
}

export const HISTORY_WINDOWS = 8;

// The windows before this one, newest first.
export function precedingWindows(w: PanelWindow, n = HISTORY_WINDOWS): Array<{ slug: string; bounds: WindowBounds }> {
  const out: Array<{ slug: string; bounds: WindowBounds }> = [];
  let end = w.bounds.start;
  for (let i = 0; i < n; i++) {
    const bounds = cryptoWindowBounds(w.windowId, end - 1);
    const slug = cryptoWindowSlug(w.coin, w.windowId, bounds);
    if (!slug || bounds.end > end) break;
    out.push({ slug, bounds });
    end = bounds.start;
  }
  return out;
}

export function nextWindowOf(w: PanelWindow): { slug: string; bounds: WindowBounds } | null {
  const bounds = cryptoWindowBounds(w.windowId, w.bounds.end);
  const slug = cryptoWindowSlug(w.coin, w.windowId, bounds);
  return slug ? { slug, bounds } : null;
}

const listOf = (v: unknown): unknown[] => {
  if (Array.isArray(v)) return v;
  if (typeof v !== "string") return [];
  try {
    const parsed = JSON.parse(v);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
};

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

// A window's result from its event's first market.
export function eventResult(event: unknown): "up" | "down" | null {
  const m = isRec(event) && Array.isArray(event.markets) && isRec(event.markets[0]) ? event.markets[0] : null;
  return m ? closedResult(listOf(m.outcomes), listOf(m.outcomePrices)) : null;
}

export function finalPriceOf(event: unknown): number | null {
  const meta = isRec(event) && isRec(event.eventMetadata) ? event.eventMetadata : null;
  const v = Number(meta?.finalPrice);
  return Number.isFinite(v) && v > 0 ? v : null;
}

// Results of closed windows, kept for the 64 most recent slugs.
export const RESULT_CACHE_LIMIT = 64;
const results = new Map<string, "up" | "down">();
export function rememberResult(slug: string, result: "up" | "down" | null): void {
  if (!result) return;
  results.delete(slug);
  results.set(slug, result);
  while (results.size > RESULT_CACHE_LIMIT) results.delete(results.keys().next().value!);
}
export const knownResult = (slug: string): "up" | "down" | null => results.get(slug) ?? null;
export const resetPanelResultsForTest = (): void => results.clear();

// When a started window without its price to beat is read again: the moment the venue captures
// the opening price (the list's late re-read for windows that capture it, else the start).
const LATE_REREAD_MS = 90_000;
export const captureMomentOf = (windowId: string, bounds: WindowBounds): number =>
  cryptoWindow(windowId).capturesStart ? bounds.start + LATE_REREAD_MS : bounds.start;

// After the end and while no result is known: every 10 s for two minutes, then every 30 s, and
// nothing more after five minutes.
export function settleRetryMs(now: number, end: number): number | null {
  const since = now - end;
  if (since < 0 || since >= 300_000) return null;
  return since < 120_000 ? 10_000 : 30_000;
}

export const CHART_POINTS = 600;
export const chartBucketMs = (bounds: WindowBounds): number => Math.max(1_000, (bounds.end - bounds.start) / CHART_POINTS);

export interface ChartPoint {
  t: number;
  value: number;
}

// One value per bucket, inside the window only, at most 600.
export function addChartPoint(points: readonly ChartPoint[], bounds: WindowBounds, t: number, value: number): ChartPoint[] {
  if (!(value > 0) || t < bounds.start || t >= bounds.end) return points as ChartPoint[];
  const bucket = chartBucketMs(bounds);
  const at = bounds.start + Math.floor((t - bounds.start) / bucket) * bucket;
  const last = points[points.length - 1];
  if (last && last.t > at) return points as ChartPoint[];
  const next = last && last.t === at ? points.slice(0, -1) : points.slice();
  next.push({ t: at, value });
  return next.length > CHART_POINTS ? next.slice(next.length - CHART_POINTS) : next;
}

// Which side leads, by how much and by what share of the price to beat.
export function directionOf(live: number | null, target: number | null): { up: boolean; difference: string; percent: string } | null {
  if (live === null || target === null || !(target > 0)) return null;
  const pct = ((live - target) / target) * 100;
  return { up: live >= target, difference: differenceText(live, target), percent: `${pct >= 0 ? "+" : "−"}${Math.abs(pct).toFixed(2)}%` };
}

export const TONE_CLASS = Object.freeze({ up: "text-green-400", down: "text-red-400", flat: "text-zinc-300" });
export const PAST_CLASS = Object.freeze({ up: "bg-green-500", down: "bg-red-500", open: "bg-zinc-600" });
export const DOT_CLASS = "inline-block h-2.5 w-2.5 rounded-full";
