import { describe, expect, test } from "vitest";
import {
  appendPoint,
  autoBucketMs,
  buildCandles,
  candleOddsRange,
  chartTimeframe,
  historyPoints,
  macd,
  macdPanelHeight,
  movingAverages,
  normaliseChartSettings,
  pointOfTick,
  prependHistory,
  RETENTION_MS,
  scopePoints,
  thinOlderHalf,
  type BufferPoint,
  type Candle,
} from "./chart-data";

const pt = (t: number, odds: number, total: number, extra: Partial<BufferPoint> = {}): BufferPoint => ({ t, odds, total, ...extra });

describe("candles", () => {
  test("five identical prices in one bucket: equal open, high, low, close and volume split half and half", () => {
    const points = [0, 1, 2, 3, 4].map((i) => pt(1_000 + i * 100, 2.5, 10 * i));
    const [c, ...rest] = buildCandles(points, { bucketMs: 5_000 });
    expect(rest).toEqual([]);
    expect([c!.o, c!.h, c!.l, c!.c]).toEqual([2.5, 2.5, 2.5, 2.5]);
    expect(c!.v).toBe(40);
    expect(c!.backV).toBe(20);
    expect(c!.layV).toBe(20);
  });

  test.each([
    // prev, next, back, lay
    ["odds fall: all to back", pt(0, 3, 0), pt(1, 2.8, 10), 10, 0],
    ["odds rise: all to lay", pt(0, 3, 0), pt(1, 3.2, 10), 0, 10],
    ["by the falls of the two sides", pt(0, 3, 0, { ab: 100, al: 50 }), pt(1, 3.2, 12, { ab: 70, al: 40 }), 9, 3],
    ["only lay side fell", pt(0, 3, 0, { ab: 100, al: 50 }), pt(1, 2.8, 8, { ab: 110, al: 40 }), 0, 8],
    ["a falling total adds nothing", pt(0, 3, 50), pt(1, 2.8, 20), 0, 0],
  ])("%s", (_name, prev, next, back, lay) => {
    const [c] = buildCandles([prev, next], { bucketMs: 60_000 });
    expect(c!.backV).toBeCloseTo(back);
    expect(c!.layV).toBeCloseTo(lay);
    expect(c!.v).toBeGreaterThanOrEqual(0);
  });

  test("a candle opens at the previous close and gaps fill flat at it, empty before any data", () => {
    const points = [pt(10_000, 2, 0), pt(11_000, 2.2, 5), pt(31_000, 1.9, 8)];
    const candles = buildCandles(points, { bucketMs: 10_000, fill: { from: 0, to: 40_000 } });
    expect(candles.map((c) => c.t)).toEqual([0, 10_000, 20_000, 30_000, 40_000]);
    expect(candles[0]!.empty).toBe(true);
    expect(candles[1]).toMatchObject({ o: 2, h: 2.2, l: 2, c: 2.2 });
    expect(candles[2]).toMatchObject({ flat: true, o: 2.2, c: 2.2, v: 0 });
    expect(candles[3]).toMatchObject({ o: 2.2, h: 2.2, l: 1.9, c: 1.9 });
    expect(candles[4]).toMatchObject({ flat: true, c: 1.9 });
  });

  test("odds axis: padded by 8 % of the range, floored at 1, and a flat series gets a small band", () => {
    const c = (l: number, h: number): Candle => ({ t: 0, o: l, h, l, c: h, v: 0, backV: 0, layV: 0 });
    expect(candleOddsRange([])).toEqual({ min: 1, max: 2 });
    const r = candleOddsRange([c(2, 3)]);
    expect(r.min).toBeCloseTo(1.92);
    expect(r.max).toBeCloseTo(3.08);
    expect(candleOddsRange([c(1.01, 1.5)]).min).toBe(1);
    const flat = candleOddsRange([c(5, 5)]);
    expect(flat.max - 5).toBeCloseTo(0.1);
  });
});

// Independent references: a simple moving average by slicing, and an EMA written as the textbook
// recurrence seeded with the first window's mean.
const refSma = (xs: number[], n: number) => xs.map((_, i) => (i + 1 < n ? null : xs.slice(i + 1 - n, i + 1).reduce((a, b) => a + b) / n));
function refEma(xs: Array<number | null>, n: number): Array<number | null> {
  const firstIdx = xs.findIndex((v) => v !== null);
  const out: Array<number | null> = xs.map(() => null);
  if (firstIdx < 0 || firstIdx + n > xs.length) return out;
  const seed = xs.slice(firstIdx, firstIdx + n) as number[];
  let e = seed.reduce((a, b) => a + b) / n;
  out[firstIdx + n - 1] = e;
  for (let i = firstIdx + n; i < xs.length; i++) {
    e = e + (2 / (n + 1)) * ((xs[i] as number) - e);
    out[i] = e;
  }
  return out;
}

describe("indicators on a fixed series", () => {
  const closes = Array.from({ length: 60 }, (_, i) => 2 + 0.3 * Math.sin(i / 4) + 0.01 * i);
  const candles: Candle[] = closes.map((c, i) => ({ t: i * 1_000, o: c, h: c, l: c, c, v: 0, backV: 0, layV: 0 }));

  test.each([7, 25])("MA%i equals the plain mean of the last closes", (n) => {
    const ref = refSma(closes, n);
    const got = movingAverages(candles, n);
    expect(got.length).toBe(closes.length - n + 1);
    for (const p of got) expect(p.value).toBeCloseTo(ref[p.t / 1_000]!, 12);
  });

  test("MA99 is not shown before 99 candles exist, and flat fillers do not count as real candles", () => {
    expect(movingAverages(candles, 99)).toEqual([]);
    const withFlat = candles.slice(0, 10).map((c, i) => (i < 5 ? c : { ...c, flat: true }));
    expect(movingAverages(withFlat, 7)).toEqual([]);
  });

  test("MACD line, signal and histogram equal the reference EMAs", () => {
    const fast = refEma(closes, 12);
    const slow = refEma(closes, 26);
    const line = closes.map((_, i) => (fast[i] !== null && slow[i] !== null ? fast[i]! - slow[i]! : null));
    const signal = refEma(line, 9);
    const got = macd(candles);
    expect(got[0]!.t).toBe(25_000);
    expect(got.length).toBe(35);
    for (const p of got) {
      const i = p.t / 1_000;
      expect(p.macd).toBeCloseTo(line[i]!, 12);
      if (signal[i] === null) expect(p.signal).toBeNull();
      else {
        expect(p.signal).toBeCloseTo(signal[i]!, 12);
        expect(p.hist).toBeCloseTo(line[i]! - signal[i]!, 12);
      }
    }
    expect(got.filter((p) => p.signal !== null)[0]!.t).toBe(33_000);
  });

  test("an empty candle repeats the last EMA", () => {
    const gap = candles.slice(0, 30).map((c, i) => (i === 28 ? { ...c, empty: true, c: NaN } : c));
    const got = macd(gap);
    const at = (t: number) => got.find((p) => p.t === t)!;
    expect(at(28_000).macd).toBe(at(27_000).macd);
  });

  test.each([
    [170, 0],
    [179, 0],
    [180, 40],
    [100_000, 60],
    [200, 44],
  ])("MACD panel for a %i px chart is %i px", (h, want) => {
    expect(macdPanelHeight(h)).toBe(want);
  });
  test("no MACD panel when MACD is off", () => expect(macdPanelHeight(400, false)).toBe(0));
});

describe("buffers, history and scoping", () => {
  test("thinning keeps the newest half and every second older point", () => {
    const xs = Array.from({ length: 10 }, (_, i) => i);
    expect(thinOlderHalf(xs, 8)).toEqual([0, 2, 4, 6, 7, 8, 9]);
    expect(thinOlderHalf(xs, 10)).toBe(xs);
  });

  test("append trims to the retention span and bounds the buffer", () => {
    let buf: BufferPoint[] = [pt(0, 2, 0)];
    buf = appendPoint(buf, pt(RETENTION_MS + 1, 2, 0));
    expect(buf.map((p) => p.t)).toEqual([RETENTION_MS + 1]);
    for (let i = 0; i < 5_000; i++) buf = appendPoint(buf, pt(RETENTION_MS + 2 + i, 2, i));
    expect(buf.length).toBeLessThanOrEqual(4_000);
    expect(buf[buf.length - 1]!.total).toBe(4_999);
  });

  test("ticks become points with decimal odds; prices outside (0, 1) are dropped", () => {
    expect(pointOfTick({ selectionId: 1, t: 5, price: 0.5, total: 3, bb: 0.25, bl: 0, womBack: 1.2 }, 9)).toEqual({ t: 5, odds: 2, total: 3, bb: 4 });
    expect(pointOfTick({ selectionId: 1, t: 5, price: 1, total: 3 }, 9)).toBeNull();
  });

  test("history: seconds to ms, one point per time, sorted, at most 1,500 with first and last kept", () => {
    const pts = historyPoints([{ t: 20, p: 0.5 }, { time: 10, price: 0.25 }, { t: 20, p: 0.4 }, { t: 30, p: 1.2 }]);
    expect(pts).toEqual([
      { t: 10_000, odds: 4, total: 0 },
      { t: 20_000, odds: 2.5, total: 0 },
    ]);
    const many = historyPoints(Array.from({ length: 4_000 }, (_, i) => ({ t: 1_700_000_000_000 + i, p: 0.5 })));
    expect(many.length).toBe(1_500);
    expect(many[0]!.t).toBe(1_700_000_000_000);
    expect(many[1_499]!.t).toBe(1_700_000_003_999);
    const merged = prependHistory([pt(15_000, 3, 0)], pts);
    expect(merged.map((p) => p.t)).toEqual([10_000, 15_000]);
  });

  test("timeframes: unknown keys read the default; all picks its bucket from the span", () => {
    expect(chartTimeframe("nope").key).toBe("5m");
    expect(chartTimeframe("all").label).toBe("All");
    expect(autoBucketMs(0)).toBe(1_000);
    expect(autoBucketMs(120_000)).toBe(1_000);
    expect(autoBucketMs(121_000)).toBe(2_000);
    expect(autoBucketMs(3_600_000 * 1_000)).toBe(3_600_000);
    const scope = scopePoints([pt(0, 2, 0), pt(200_000, 2, 0), pt(400_000, 2, 0)], chartTimeframe("5m"), 400_000);
    expect(scope.points.map((p) => p.t)).toEqual([200_000, 400_000]);
    expect(scope.bucketMs).toBe(5_000);
  });

  test("stored view settings fall back to their defaults", () => {
    expect(normaliseChartSettings({ chartsType: "x", chartsWindowKey: 3, chartsMaToggles: { 7: false, 8: false, 25: true } })).toEqual({
      chartsType: "backlay",
      chartsWindowKey: "5m",
      chartsMaToggles: { 7: false },
      chartsShowSpread: true,
      chartsMacdOn: true,
    });
  });
});
