import { afterEach, describe, expect, test, vi } from "vitest";
import { closedResult, createAutoNext, differenceText, parseCryptoSlug, type CryptoCoinRef } from "./crypto-window";
import { eventTypeIcon, EVENT_TYPE_ICONS } from "./event-icons";
import { displayPrice, footballOddsAxis, kickOffTime, loadTrades, oddsText, tradedNotional, tradeRows, volumeBucketMs, volumeText } from "./football-panel-model";

const NOW = Date.UTC(2026, 5, 1, 18, 0);
const MIN = 60_000;

describe("football panel", () => {
  test.each([
    ["minute 60 in 2H: 75 minutes ago", { state: "live", phase: "2H", minute: 60 }, NOW - 75 * MIN],
    ["minute 30 in 1H: 30 minutes ago", { state: "live", phase: "1H", minute: 30 }, NOW - 30 * MIN],
    ["minute 44 without a phase: first half", { state: "live", minute: 44 }, NOW - 44 * MIN],
    ["minute 100 in extra time: 20 minutes of breaks", { state: "live", phase: "ET1", minute: 100 }, NOW - 120 * MIN],
    ["a break falls back to the event start", { state: "break", phase: "HT", minute: 45 }, 123],
    ["a minute past 120 falls back", { state: "live", phase: "2H", minute: 130 }, 123],
  ])("%s", (_n, score, want) => {
    expect(kickOffTime(score, NOW, 123)).toBe(want);
  });

  test("odds from 1.5 to 8 switch to a log axis ten ticks beyond the data; a narrow range stays linear", () => {
    const wide = footballOddsAxis(1.5, 8, 0.01);
    expect(wide.log).toBe(true);
    expect(wide.min).toBeCloseTo(1 / (1 / 1.5 + 0.1), 10);
    expect(wide.max).toBeCloseTo(1 / (1 / 8 - 0.1), 10);
    const narrow = footballOddsAxis(2, 2.5, 0.01);
    expect(narrow.log).toBe(false);
    // Clamped to the odds limits at both ends.
    const edge = footballOddsAxis(1.02, 200, 0.01);
    expect([edge.min, edge.max]).toEqual([1.01, 1_000]);
  });

  test("trades: the same hash, asset, time, price and size count once; older than a day dropped; seconds read as ms", async () => {
    const t = Math.floor(NOW / 1_000) - 60;
    const trade = { transactionHash: "0x1", asset: "A", price: 0.4, size: 10, timestamp: t };
    const rows = tradeRows([trade, { ...trade }, { ...trade, size: 11 }, { ...trade, timestamp: t - 86_400 }], NOW);
    expect(rows).toEqual([
      { asset: "A", price: 0.4, size: 10, timestamp: t * 1_000 },
      { asset: "A", price: 0.4, size: 11, timestamp: t * 1_000 },
    ]);
    expect(tradedNotional([...rows, { asset: "B", price: 0.25, size: 4, timestamp: 0 }], "A", "B")).toBeCloseTo(4 + 4.4 + 3);

    // Pages: a repeated trade across pages counts once; a page without a cursor ends the walk.
    const pages = [
      { trades: [trade], nextCursor: "c1" },
      { trades: [trade, { ...trade, transactionHash: "0x2" }] },
    ];
    const cursors: Array<string | undefined> = [];
    const all = await loadTrades(async (c) => (cursors.push(c), pages.shift() ?? null), NOW);
    expect(all?.length).toBe(2);
    expect(cursors).toEqual([undefined, "c1"]);
    expect(await loadTrades(async () => null, NOW)).toBeNull();
  });

  test("texts and prices", () => {
    expect([volumeText(12.345), volumeText(512.6), volumeText(1_520), volumeText(2_340_000), volumeText(null)]).toEqual(["$12.35", "$513", "$1.5K", "$2.3M", "—"]);
    expect([oddsText(150.4), oddsText(12.34), oddsText(2.456), oddsText(undefined)]).toEqual(["150", "12.3", "2.46", "—"]);
    expect([displayPrice(0.4, 0.3, 0.5), displayPrice(1, 0.3, 0.5), displayPrice(0, 0.3, 2), displayPrice(null, null, null)]).toEqual([0.4, 0.4, 0.3, null]);
    expect([volumeBucketMs(60_000), volumeBucketMs(3_600_000), volumeBucketMs(1e12)]).toEqual([2_000, 120_000, 86_400_000]);
  });
});

describe("crypto window panel", () => {
  const coins: CryptoCoinRef[] = [{ id: "btc", slugName: "bitcoin", epochWindows: ["5m", "15m", "4h"] }];
  const daily = (t: number) => ({ start: t - 1_000, end: t + 1_000 });

  test.each([
    ["btc-updown-5m-1767225600", { windowId: "5m", bounds: { start: 1_767_225_600_000, end: 1_767_225_900_000 } }],
    [" BTC-UPDOWN-15M-1767225600 ", { windowId: "15m", bounds: { start: 1_767_225_600_000, end: 1_767_226_500_000 } }],
    // 2026-01-01 09:00 Eastern (EST, UTC−5) = 14:00 UTC.
    ["bitcoin-up-or-down-january-1-2026-9am-et", { windowId: "1h", bounds: { start: Date.UTC(2026, 0, 1, 14), end: Date.UTC(2026, 0, 1, 15) } }],
    // Summer time: 2026-07-04 12pm Eastern (EDT, UTC−4) = 16:00 UTC.
    ["bitcoin-up-or-down-july-4-2026-12pm-et", { windowId: "1h", bounds: { start: Date.UTC(2026, 6, 4, 16), end: Date.UTC(2026, 6, 4, 17) } }],
    // The daily window is the one containing noon Eastern minus 1 ms.
    ["bitcoin-up-or-down-on-july-4-2026", { windowId: "1d", bounds: daily(Date.UTC(2026, 6, 4, 16) - 1) }],
  ])("%s", (slug, want) => {
    expect(parseCryptoSlug(slug, coins, daily)).toMatchObject(want);
  });

  test.each([
    ["an unaligned 5-minute start", "btc-updown-5m-1767225700"],
    ["a window the coin lacks", "btc-updown-1h-1767225600"],
    ["an unknown coin", "doge-updown-5m-1767225600"],
    ["an impossible date", "bitcoin-up-or-down-on-february-30-2026"],
    ["hour 13", "bitcoin-up-or-down-january-1-2026-13pm-et"],
    ["anything else", "will-bitcoin-hit-100k"],
  ])("%s shows no panel", (_n, slug) => {
    expect(parseCryptoSlug(slug, coins, daily)).toBeNull();
  });

  test("closed results and the difference text", () => {
    expect(closedResult(["Up", "Down"], ["1", "0"])).toBe("up");
    expect(closedResult(["Up", "Down"], [0, 1])).toBe("down");
    expect(closedResult(["Up", "Down"], [0.5, 0.5])).toBeNull();
    expect([differenceText(150, 20), differenceText(10, 22.5), differenceText(3, 1.5), differenceText(1, 0.5)]).toEqual(["$130.00", "$12.500", "$1.5000", "$0.50000"]);
  });

  describe("auto next", () => {
    afterEach(() => vi.useRealTimers());
    test("moves once, 5 s after the end, only when the window was shown before it ended", () => {
      vi.useFakeTimers();
      vi.setSystemTime(1_000);
      const onNext = vi.fn();
      const auto = createAutoNext({ end: 10_000, shownAt: 1_000, onNext });
      auto.update(true, Date.now());
      auto.update(true, Date.now());
      vi.advanceTimersByTime(13_999);
      expect(onNext).not.toHaveBeenCalled();
      expect(auto.secondsLeft(Date.now())).toBe(1);
      vi.advanceTimersByTime(1);
      expect(onNext).toHaveBeenCalledTimes(1);
      auto.update(true, Date.now());
      vi.advanceTimersByTime(60_000);
      expect(onNext).toHaveBeenCalledTimes(1);

      const late = vi.fn();
      createAutoNext({ end: 10_000, shownAt: 12_000, onNext: late }).update(true, 12_000);
      const off = vi.fn();
      const a = createAutoNext({ end: 80_000, shownAt: 1_000, onNext: off });
      a.update(true, Date.now());
      a.update(false, Date.now());
      vi.advanceTimersByTime(200_000);
      expect([late.mock.calls.length, off.mock.calls.length]).toEqual([0, 0]);
    });
  });
});

describe("event icons", () => {
  test("types, markets and fallbacks", () => {
    expect(Object.keys(EVENT_TYPE_ICONS.EVENT_TYPE).length).toBe(65);
    expect(eventTypeIcon({ type: "EVENT_TYPE", id: 2 }).emoji).toBe("🎾");
    expect(eventTypeIcon({ type: "EVENT_TYPE", id: 999 })).toEqual({ src: null, emoji: "📅" });
    expect(eventTypeIcon({ type: "MARKET", marketType: "CORRECT_SCORE" }).emoji).toBe("🎯");
    expect(eventTypeIcon({ type: "MARKET", marketType: "NOPE" }).emoji).toBe("");
    expect(eventTypeIcon({ type: "GROUP", id: "x" }).emoji).toBe("");
  });
});

describe("football chart", () => {
  test("steps from the view start, a log axis for a wide range, volume bars at most 24 % high, the kick-off marker", async () => {
    const { footballChartModel, footballViewStart } = await import("./football-panel-model");
    const from = 1_000_000;
    const to = from + 600_000;
    const m = footballChartModel({
      points: [{ t: from - 5_000, odds: 1.5 }, { t: from + 300_000, odds: 8 }],
      fills: [{ t: from + 10_000, notional: 50 }, { t: from + 400_000, notional: 100 }, { t: from - 1, notional: 999 }],
      from,
      to,
      tick: 0.01,
      kickOff: from + 290_000,
    })!;
    expect(m.log).toBe(true);
    expect(m.path.startsWith("M4.0,")).toBe(true);
    expect(m.path.match(/H/g)!.length).toBe(2);
    expect(m.bars.length).toBe(2);
    expect(Math.max(...m.bars.map((b) => b.h))).toBeCloseTo((140 - 8) * 0.24);
    expect(m.kickOff!.text).toBe("START · 8.00");
    expect(new Set(m.oddsTicks.map((k) => k.odds)).size).toBe(m.oddsTicks.length);
    expect(footballChartModel({ points: [], fills: [], from, to })).toBeNull();
    expect(footballViewStart("match", to, from, from + 60_000)).toBe(from - 240_000);
    expect(footballViewStart("match", to, from, null)).toBe(from);
    expect(footballViewStart("15m", to, from, null)).toBe(to - 900_000);
  });
});

describe("football sampling", () => {
  test("a point per change, the last point moving while unchanged, fills from traded rises unless the gap is too long", async () => {
    const { emptySamples, sampleRunner } = await import("./football-panel-model");
    let s = emptySamples();
    s = sampleRunner(s, { lastPriceTraded: 0.5, traded: [{ price: 0.5, size: 10 }] }, 1_000);
    s = sampleRunner(s, { lastPriceTraded: 0.5, traded: [{ price: 0.5, size: 14 }, { price: 0.4, size: 2 }] }, 2_000);
    s = sampleRunner(s, { lastPriceTraded: 0.5, traded: [{ price: 0.5, size: 14 }] }, 3_000);
    expect(s.points).toEqual([{ t: 1_000, odds: 2 }, { t: 3_000, odds: 2 }]);
    expect(s.fills).toEqual([{ t: 2_000, notional: 6 }]);
    s = sampleRunner(s, { lastPriceTraded: 1, bestBack: 0.25, bestLay: 0.75, traded: [{ price: 0.5, size: 30 }] }, 9_000);
    expect(s.points.at(-1)).toEqual({ t: 9_000, odds: 2 });
    expect(s.fills.length).toBe(1);
    s = sampleRunner(s, { bestBack: 0.2, traded: [{ price: 0.5, size: 31 }] }, 10_000);
    expect(s.points.at(-1)).toEqual({ t: 10_000, odds: 5 });
    expect(s.fills.at(-1)).toEqual({ t: 10_000, notional: 1 });
  });
});
