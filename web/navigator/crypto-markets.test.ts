import { afterEach, describe, expect, test, vi } from "vitest";
import {
  CRYPTO_COINS,
  cryptoWindowBounds,
  cryptoWindowSlug,
  cryptoWindowTitle,
  changeText,
  countdownText,
  dollarText,
  easternRange,
  periodCountdownText,
  easternToUtc,
  upDownCents,
  upPrice,
} from "./crypto-markets";
import { createCryptoWindowTracker, type WindowLookup } from "./crypto-events";

const coin = (id: string) => CRYPTO_COINS.find((c) => c.id === id)!;

// What Intl says the wall time of an instant is in New York, as "YYYY-MM-DD HH:mm".
const wall = (t: number) =>
  new Intl.DateTimeFormat("en-CA", {
    timeZone: "America/New_York", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit",
    hourCycle: "h23",
  })
    .format(new Date(t))
    .replace(",", "");

describe("Eastern window arithmetic", () => {
  // 2026: daylight saving begins 8 March 02:00 and ends 1 November 02:00 in New York.
  test.each([
    ["2026-03-07T18:00:00Z", "2026-03-07 12:00", "2026-03-08 12:00", 23],
    ["2026-03-08T18:00:00Z", "2026-03-08 12:00", "2026-03-09 12:00", 24],
    ["2026-10-31T18:00:00Z", "2026-10-31 12:00", "2026-11-01 12:00", 25],
    ["2026-11-01T16:30:00Z", "2026-10-31 12:00", "2026-11-01 12:00", 25],
    ["2026-11-01T17:00:00Z", "2026-11-01 12:00", "2026-11-02 12:00", 24],
  ])("daily window at %s runs %s to %s Eastern (%s h)", (at, start, end, hours) => {
    const b = cryptoWindowBounds("1d", Date.parse(at));
    expect([wall(b.start), wall(b.end)]).toEqual([start, end]);
    expect((b.end - b.start) / 3_600_000).toBe(hours);
  });

  test.each([
    ["1w", "2026-03-10T12:00:00Z", "2026-03-09 00:00", "2026-03-16 00:00"],
    ["1w", "2026-03-08T12:00:00Z", "2026-03-02 00:00", "2026-03-09 00:00"],
    ["1mo", "2026-11-15T12:00:00Z", "2026-11-01 00:00", "2026-12-01 00:00"],
    ["1y", "2026-01-01T03:00:00Z", "2025-01-01 00:00", "2026-01-01 00:00"],
  ])("target %s at %s runs %s to %s Eastern", (id, at, start, end) => {
    const b = cryptoWindowBounds(id, Date.parse(at));
    expect([wall(b.start), wall(b.end)]).toEqual([start, end]);
  });

  test("every Eastern wall hour across both changes converts to the instant Intl shows", () => {
    for (const [y, m, d] of [[2026, 3, 8], [2026, 11, 1]] as const)
      for (let h = 0; h < 24; h++) {
        if (m === 3 && h === 2) continue; // 02:00 does not exist that day
        const t = easternToUtc(y, m, d, h, 30);
        expect(wall(t)).toBe(`${y}-${String(m).padStart(2, "0")}-${String(d).padStart(2, "0")} ${String(h).padStart(2, "0")}:30`);
      }
  });

  test.each([
    ["sol", "1h", "2026-03-04T02:10:00Z", "solana-up-or-down-march-3-2026-9pm-et"],
    ["btc", "1h", "2026-11-01T05:30:00Z", "bitcoin-up-or-down-november-1-2026-1am-et"],
    ["btc", "1h", "2026-11-01T06:30:00Z", "bitcoin-up-or-down-november-1-2026-1am-et"],
    ["btc", "1h", "2026-11-01T07:30:00Z", "bitcoin-up-or-down-november-1-2026-2am-et"],
    ["eth", "1h", "2026-03-08T07:00:00Z", "ethereum-up-or-down-march-8-2026-3am-et"],
    ["doge", "1d", "2026-03-07T20:00:00Z", "dogecoin-up-or-down-on-march-8-2026"],
    ["btc", "15m", "2026-03-08T07:07:00Z", `btc-updown-15m-${Date.parse("2026-03-08T07:00:00Z") / 1000}`],
    ["zec", "1h", "2026-03-08T07:07:00Z", null],
    ["zec", "5m", "2026-03-08T07:07:00Z", `zec-updown-5m-${Date.parse("2026-03-08T07:05:00Z") / 1000}`],
  ])("%s %s at %s has slug %s", (id, w, at, slug) => {
    expect(cryptoWindowSlug(coin(id), w, cryptoWindowBounds(w, Date.parse(at)))).toBe(slug);
  });

  test("Eastern times and countdowns", () => {
    expect(easternRange(easternToUtc(2026, 11, 2, 14, 45), easternToUtc(2026, 11, 2, 15, 0))).toBe("2:45 – 3:00 PM ET");
    expect(easternRange(easternToUtc(2026, 11, 2, 11, 0), easternToUtc(2026, 11, 2, 12, 0))).toBe("11:00 AM – 12:00 PM ET");
    expect(easternRange(easternToUtc(2026, 10, 31, 12), easternToUtc(2026, 11, 1, 12), true)).toBe("Oct 31, 12:00 PM – Nov 1, 12:00 PM ET");
    expect([countdownText(65_000), countdownText(3_725_000), periodCountdownText(90_000_000), periodCountdownText(3_900_000), periodCountdownText(59_000)]).toEqual([
      "1:05", "1:02:05", "1d 1h", "1h 5m", "0:59",
    ]);
  });

  test("titles, prices and changes", () => {
    expect(cryptoWindowTitle(coin("btc"), "15m")).toBe("Bitcoin Up or Down - 15min");
    expect(upPrice({ bid: 0.4, ask: 0.52, last: 0.47 }, 0.5)).toBe(0.47);
    expect(upPrice({ bid: 0.4, ask: 0.5, last: 0.47 }, 0.5)).toBeCloseTo(0.45);
    expect(upPrice(null, 0.61)).toBe(0.61);
    expect(upDownCents(0.453)).toEqual({ up: "45¢", down: "55¢" });
    expect(upDownCents(null)).toEqual({ up: "—", down: "—" });
    expect(changeText(101, 100)).toBe("+1.00%");
    expect([dollarText(123.456), dollarText(12.3456), dollarText(1.23456), dollarText(0.123456)]).toEqual([
      "$123.46", "$12.346", "$1.2346", "$0.12346",
    ]);
  });
});

describe("the shown window", () => {
  afterEach(() => vi.useRealTimers());

  test("the 15m list prefetches the next window at 14:59:30 Eastern and switches at 15:00", async () => {
    vi.useFakeTimers();
    const at1459 = easternToUtc(2026, 11, 2, 14, 59);
    vi.setSystemTime(at1459 + 29_000);
    const reads: number[] = [];
    const lookup = vi.fn(async (_id: string, b: { start: number }): Promise<WindowLookup> => {
      reads.push(b.start);
      return { events: { btc: { id: String(b.start), eventMetadata: { priceToBeat: 1 } } }, failed: false };
    });
    const tracker = createCryptoWindowTracker({ windowId: "15m", lookup });
    const tickEverySecond = setInterval(tracker.tick, 1_000);
    tracker.tick();
    await vi.advanceTimersByTimeAsync(0);
    const fifteen = easternToUtc(2026, 11, 2, 15, 0);
    expect(reads).toEqual([fifteen - 900_000]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(reads).toEqual([fifteen - 900_000, fifteen]);
    expect(tracker.getSnapshot().current.start).toBe(fifteen - 900_000);
    await vi.advanceTimersByTimeAsync(29_000);
    expect(tracker.getSnapshot().current.start).toBe(fifteen - 900_000);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(tracker.getSnapshot().current.start).toBe(fifteen);
    expect(tracker.getSnapshot().events.btc!.id).toBe(String(fifteen));
    expect(reads).toHaveLength(2);
    clearInterval(tickEverySecond);
  });

  test("a current window read before 90 s with a missing price to beat is read once more at 90 s", async () => {
    vi.useFakeTimers();
    const start = easternToUtc(2026, 11, 2, 15, 0);
    vi.setSystemTime(start + 10_000);
    const forced: boolean[] = [];
    const tracker = createCryptoWindowTracker({
      windowId: "15m",
      lookup: async (_id, b, o) => {
        if (b.start === start) forced.push(Boolean(o.force));
        return { events: { btc: { id: "e" } }, failed: false };
      },
    });
    const t = setInterval(tracker.tick, 1_000);
    tracker.tick();
    await vi.advanceTimersByTimeAsync(79_000);
    expect(forced).toEqual([false]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(forced).toEqual([false, true]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(forced).toEqual([false, true]);
    clearInterval(t);
  });
});
