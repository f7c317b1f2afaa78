// The crypto window panel's rules: which up/down window a market slug names, the result of a
// closed window, and the one automatic move to the next window. Pure.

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
