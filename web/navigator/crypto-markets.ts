// The venue's short-window "Up or Down" coin markets: the coin and window tables, the window
// arithmetic in US Eastern time, event slugs, and the prices shown on a row. Pure.

export const EASTERN_ZONE = "America/New_York";

export type WindowKind = "epoch" | "hourly" | "daily";
export type TargetKind = "weekly" | "monthly" | "yearly";

export interface CryptoWindow {
  id: string;
  kind: WindowKind;
  seconds: number;
  feed: "oracle" | "exchange";
  capturesStart: boolean;
  siteVariant: string;
  averagedSeconds: number | null;
  nameLabel: string;
}

const win = (
  id: string, kind: WindowKind, seconds: number, feed: "oracle" | "exchange", capturesStart: boolean, siteVariant: string,
  averagedSeconds: number | null, nameLabel: string,
): CryptoWindow => Object.freeze({ id, kind, seconds, feed, capturesStart, siteVariant, averagedSeconds, nameLabel });

export const CRYPTO_WINDOWS: readonly CryptoWindow[] = Object.freeze([
  win("5m", "epoch", 300, "oracle", true, "fiveminute", 60, "5min"),
  win("15m", "epoch", 900, "oracle", true, "fifteen", 60, "15min"),
  win("1h", "hourly", 3600, "exchange", true, "hourly", null, "1h"),
  win("4h", "epoch", 14400, "oracle", true, "fourhour", 60, "4h"),
  win("1d", "daily", 86400, "exchange", false, "daily", null, "Daily"),
]);

export const TARGET_WINDOWS: Readonly<Record<string, TargetKind>> = Object.freeze({ "1w": "weekly", "1mo": "monthly", "1y": "yearly" });

export function cryptoWindow(id: unknown): CryptoWindow {
  return CRYPTO_WINDOWS.find((w) => w.id === id) ?? CRYPTO_WINDOWS[1]!;
}

export interface CryptoCoin {
  id: string;
  ticker: string;
  name: string;
  slugName: string | null;
  oracle: string;
  exchange: string | null;
  color: string;
  ink: string;
  mark: string;
  series: Readonly<Record<string, string>>;
  targetName: string;
  targetSeries: Readonly<Record<string, string>>;
}

function series(prefix: string, hourly = prefix, daily = prefix, only?: string[]): Record<string, string> {
  const all: Record<string, string> = {
    "5m": `${prefix}-up-or-down-5m`,
    "15m": `${prefix}-up-or-down-15m`,
    "1h": `${hourly}-up-or-down-hourly`,
    "4h": `${prefix}-up-or-down-4h`,
    "1d": `${daily}-up-or-down-daily`,
  };
  return only ? Object.fromEntries(only.map((k) => [k, all[k]!])) : all;
}

function targets(name: string, windows: string[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const w of windows) out[w] = w === "1w" ? `${name}-hit-price-weekly` : `${name}-hit-price-monthly`;
  return out;
}

const coin = (c: Omit<CryptoCoin, "series" | "targetSeries"> & { series: Record<string, string>; targets: string[] }): CryptoCoin => {
  const { targets: t, ...rest } = c;
  return Object.freeze({ ...rest, series: Object.freeze(c.series), targetSeries: Object.freeze(targets(c.targetName, t)) });
};

export const CRYPTO_COINS: readonly CryptoCoin[] = Object.freeze([
  coin({ id: "btc", ticker: "BTC", name: "Bitcoin", slugName: "bitcoin", oracle: "btc/usd", exchange: "btcusdt", color: "#f7931a", ink: "#ffffff", mark: "₿", series: series("btc"), targetName: "bitcoin", targets: ["1w", "1mo", "1y"] }),
  coin({ id: "eth", ticker: "ETH", name: "Ethereum", slugName: "ethereum", oracle: "eth/usd", exchange: "ethusdt", color: "#627eea", ink: "#ffffff", mark: "Ξ", series: series("eth"), targetName: "ethereum", targets: ["1w", "1mo", "1y"] }),
  coin({ id: "sol", ticker: "SOL", name: "Solana", slugName: "solana", oracle: "sol/usd", exchange: "solusdt", color: "#9945ff", ink: "#ffffff", mark: "◎", series: series("sol", "solana", "solana"), targetName: "solana", targets: ["1w", "1mo", "1y"] }),
  coin({ id: "xrp", ticker: "XRP", name: "XRP", slugName: "xrp", oracle: "xrp/usd", exchange: "xrpusdt", color: "#e5e7eb", ink: "#111111", mark: "✕", series: series("xrp"), targetName: "xrp", targets: ["1w", "1mo", "1y"] }),
  coin({ id: "hype", ticker: "HYPE", name: "Hyperliquid", slugName: "hype", oracle: "hype/usd", exchange: null, color: "#97fce4", ink: "#0b2a24", mark: "H", series: series("hype"), targetName: "hyperliquid", targets: ["1mo", "1y"] }),
  coin({ id: "bnb", ticker: "BNB", name: "BNB", slugName: "bnb", oracle: "bnb/usd", exchange: "bnbusdt", color: "#f3ba2f", ink: "#1f1500", mark: "◆", series: series("bnb"), targetName: "bnb", targets: ["1mo", "1y"] }),
  coin({ id: "doge", ticker: "DOGE", name: "Dogecoin", slugName: "dogecoin", oracle: "doge/usd", exchange: "dogeusdt", color: "#c2a633", ink: "#1f1800", mark: "Ð", series: series("doge", "doge", "dogecoin"), targetName: "dogecoin", targets: ["1mo", "1y"] }),
  // Zcash has no yearly target series (its entry is empty) and no hourly or daily markets.
  coin({ id: "zec", ticker: "ZEC", name: "Zcash", slugName: null, oracle: "zec/usd", exchange: null, color: "#f4b728", ink: "#1f1500", mark: "Z", series: series("zec", "zec", "zec", ["5m", "15m", "4h"]), targetName: "zcash", targets: [] }),
]);

export const coinsInWindow = (windowId: string): CryptoCoin[] => CRYPTO_COINS.filter((c) => Boolean(c.series[windowId]));

// ---- Eastern wall time -----------------------------------------------------------------------

interface WallTime {
  year: number;
  month: number; // 1-12
  day: number;
  hour: number;
  minute: number;
  weekday: number; // 0 = Sunday
}

let formatter: Intl.DateTimeFormat | null = null;
const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

export function easternWallTime(instant: number): WallTime {
  formatter ??= new Intl.DateTimeFormat("en-US", {
    timeZone: EASTERN_ZONE, hourCycle: "h23", year: "numeric", month: "numeric", day: "numeric", hour: "numeric",
    minute: "numeric", second: "numeric", weekday: "short",
  });
  const parts: Record<string, string> = {};
  for (const p of formatter.formatToParts(new Date(instant))) parts[p.type] = p.value;
  return {
    year: Number(parts.year), month: Number(parts.month), day: Number(parts.day), hour: Number(parts.hour) % 24,
    minute: Number(parts.minute), weekday: WEEKDAYS.indexOf(parts.weekday ?? ""),
  };
}

// The zone's offset from UTC at an instant, in milliseconds (negative west of Greenwich).
export function easternOffsetMs(instant: number): number {
  const w = easternWallTime(instant);
  const seconds = Math.floor(instant / 1000) % 60;
  const asUtc = Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, seconds < 0 ? seconds + 60 : seconds);
  return asUtc - (instant - (instant % 1000));
}

// An Eastern wall time as a UTC instant. The offset is taken five hours after the naive instant
// and corrected once when the result lies on the other side of a daylight-saving change.
export function easternToUtc(year: number, month: number, day: number, hour = 0, minute = 0): number {
  const naive = Date.UTC(year, month - 1, day, hour, minute);
  const offset = easternOffsetMs(naive + 5 * 3_600_000);
  let result = naive - offset;
  const there = easternOffsetMs(result);
  if (there !== offset) result = naive - there;
  return result;
}

// ---- window bounds and slugs -------------------------------------------------------------------

export interface WindowBounds {
  start: number;
  end: number;
}

const addDays = (y: number, m: number, d: number, n: number) => {
  const t = new Date(Date.UTC(y, m - 1, d + n));
  return [t.getUTCFullYear(), t.getUTCMonth() + 1, t.getUTCDate()] as const;
};

export function cryptoWindowBounds(windowId: string, time: number): WindowBounds {
  const target = TARGET_WINDOWS[windowId];
  if (target) return targetBounds(target, time);
  const w = cryptoWindow(windowId);
  if (w.kind === "daily") {
    const e = easternWallTime(time);
    let start = easternToUtc(e.year, e.month, e.day, 12);
    let day: readonly [number, number, number] = [e.year, e.month, e.day];
    if (time < start) {
      day = addDays(e.year, e.month, e.day, -1);
      start = easternToUtc(day[0], day[1], day[2], 12);
    }
    const next = addDays(day[0], day[1], day[2], 1);
    return { start, end: easternToUtc(next[0], next[1], next[2], 12) };
  }
  const length = w.seconds * 1000;
  const start = Math.floor(time / length) * length;
  return { start, end: start + length };
}

function targetBounds(kind: TargetKind, time: number): WindowBounds {
  const e = easternWallTime(time);
  if (kind === "yearly") return { start: easternToUtc(e.year, 1, 1), end: easternToUtc(e.year + 1, 1, 1) };
  if (kind === "monthly") {
    const [ny, nm] = e.month === 12 ? [e.year + 1, 1] : [e.year, e.month + 1];
    return { start: easternToUtc(e.year, e.month, 1), end: easternToUtc(ny, nm, 1) };
  }
  const back = (e.weekday + 6) % 7; // days since Monday
  const monday = addDays(e.year, e.month, e.day, -back);
  const next = addDays(monday[0], monday[1], monday[2], 7);
  return { start: easternToUtc(monday[0], monday[1], monday[2]), end: easternToUtc(next[0], next[1], next[2]) };
}

export const MONTH_NAMES = Object.freeze([
  "january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november", "december",
]);

export function cryptoWindowSlug(c: CryptoCoin, windowId: string, bounds: WindowBounds): string | null {
  const w = cryptoWindow(windowId);
  if (!c.series[w.id]) return null;
  if (w.kind === "epoch") return `${c.id}-updown-${w.id}-${Math.floor(bounds.start / 1000)}`;
  if (!c.slugName) return null;
  if (w.kind === "hourly") {
    const e = easternWallTime(bounds.start);
    const h12 = e.hour % 12 === 0 ? 12 : e.hour % 12;
    return `${c.slugName}-up-or-down-${MONTH_NAMES[e.month - 1]}-${e.day}-${e.year}-${h12}${e.hour < 12 ? "am" : "pm"}-et`;
  }
  const e = easternWallTime(bounds.end);
  return `${c.slugName}-up-or-down-on-${MONTH_NAMES[e.month - 1]}-${e.day}-${e.year}`;
}

export const cryptoWindowTitle = (c: CryptoCoin, windowId: string): string => `${c.name} Up or Down - ${cryptoWindow(windowId).nameLabel}`;

// ---- row prices ----------------------------------------------------------------------------------

export interface BookPrice {
  bid?: number | null;
  ask?: number | null;
  last?: number | null;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

// The Up price of a market: the book's midpoint while the spread is narrow, else the last trade.
export function upPrice(book: BookPrice | null | undefined, listedUp: number | null): number | null {
  if (book) {
    const bid = num(book.bid);
    const ask = num(book.ask);
    const last = num(book.last);
    const mid = bid !== null && ask !== null ? (bid + ask) / 2 : null;
    if (mid !== null && ask! - bid! <= 0.1 + 1e-9) return mid;
    if (last !== null) return last;
    if (mid !== null) return mid;
  }
  return listedUp;
}

// The listed price of the "Up" outcome (the outcome named "up", else the first).
export function listedUpPrice(market: { outcomes?: unknown; outcomePrices?: unknown } | null | undefined): number | null {
  const outcomes = Array.isArray(market?.outcomes) ? market!.outcomes.map((o) => String(o).toLowerCase()) : [];
  const prices = Array.isArray(market?.outcomePrices) ? market!.outcomePrices.map(Number) : [];
  const i = outcomes.indexOf("up");
  const p = prices[i >= 0 ? i : 0];
  return p !== undefined && Number.isFinite(p) ? p : null;
}

export function upDownCents(up: number | null): { up: string; down: string } {
  if (up === null) return { up: "—", down: "—" };
  const cents = Math.round(up * 100);
  return { up: `${cents}¢`, down: `${100 - cents}¢` };
}

export function changeText(live: number | null, toBeat: number | null): string | null {
  if (live === null || toBeat === null || toBeat <= 0) return null;
  const pct = ((live - toBeat) / toBeat) * 100;
  return `${pct >= 0 ? "+" : "−"}${Math.abs(pct).toFixed(2)}%`;
}

export function dollarText(value: number | null): string {
  if (value === null || !Number.isFinite(value)) return "—";
  const decimals = value >= 100 ? 2 : value >= 10 ? 3 : value >= 1 ? 4 : 5;
  return `$${value.toLocaleString("en-US", { minimumFractionDigits: decimals, maximumFractionDigits: decimals })}`;
}

// The live price key of a coin in a window.
export function livePriceKey(c: CryptoCoin, windowId: string): string {
  const w = cryptoWindow(windowId);
  if (w.feed === "exchange") return c.exchange ?? c.oracle;
  return w.averagedSeconds === 60 ? `${c.oracle}@twap60` : c.oracle;
}

// ---- times on the crypto screens (US Eastern) ------------------------------------------------------

const MONTH_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function clock(t: number): { text: string; period: "AM" | "PM" } {
  const e = easternWallTime(t);
  const h = e.hour % 12 === 0 ? 12 : e.hour % 12;
  return { text: `${h}:${String(e.minute).padStart(2, "0")}`, period: e.hour < 12 ? "AM" : "PM" };
}

export function easternTime(t: number): string {
  const c = clock(t);
  return `${c.text} ${c.period}`;
}

// "2:45 – 3:00 PM ET"; the first day period is left out when both share it; daily windows carry
// the short month and day in front.
export function easternRange(start: number, end: number, withDay = false): string {
  const a = clock(start);
  const b = clock(end);
  const day = (t: number) => {
    const e = easternWallTime(t);
    return `${MONTH_SHORT[e.month - 1]} ${e.day}, `;
  };
  const first = a.period === b.period && !withDay ? a.text : `${a.text} ${a.period}`;
  return `${withDay ? day(start) : ""}${first} – ${withDay ? day(end) : ""}${b.text} ${b.period} ET`;
}

const pad = (n: number) => String(n).padStart(2, "0");

// "h:mm:ss" or "m:ss".
export function countdownText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${pad(m)}:${pad(s % 60)}` : `${m}:${pad(s % 60)}`;
}

// Target periods: days and hours, hours and minutes, else the countdown.
export function periodCountdownText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const d = Math.floor(s / 86_400);
  const h = Math.floor((s % 86_400) / 3600);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${Math.floor((s % 3600) / 60)}m`;
  return countdownText(ms);
}
