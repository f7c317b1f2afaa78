import { afterEach, describe, expect, it } from "vitest";
import {
  anchoredScrollTop,
  appendMissingTicks,
  approximateFraction,
  bucketProbabilityDisplayPrice,
  clampPrice,
  complementPrice,
  createDisplayProbabilityTicks,
  cryptoPriceViewQuestion,
  effectivePriceDisplayType,
  nearestTickIndex,
  offGridOrderPriceList,
  resolveDisplayTick,
  resolveDisplayTickSize,
  resolveOrderGridTick,
  setCentsFold,
  setTickView,
  subCentDisplayTick,
  subCentTickOfPrice,
  tickKey,
  ticks,
} from "./ticks";

afterEach(() => {
  setTickView("standard");
  setCentsFold(false);
});

const cents = Array.from({ length: 99 }, (_, i) => (i + 1) / 100);
const standardMilli = createDisplayProbabilityTicks({ tickSize: 0.001, view: "standard" }) as readonly number[];

// Each row: what is asked, and the answer.
const EXAMPLES: Array<[string, () => unknown, unknown]> = [
  ["clamp 0", () => clampPrice(0), 0.001],
  ["clamp 1", () => clampPrice(1), 0.999],
  ["clamp text", () => clampPrice("x"), undefined],
  ["complement 0.37", () => complementPrice(0.37), 0.63],
  ["bucket 0.555 at 0.01", () => bucketProbabilityDisplayPrice(0.555, 0.01), 0.55],
  ["bucket 1 at 0.01", () => bucketProbabilityDisplayPrice(1, 0.01), 0.99],
  ["bucket 0 at 0.01", () => bucketProbabilityDisplayPrice(0, 0.01), 0.01],
  ["bucket float noise", () => bucketProbabilityDisplayPrice(0.5699999, 0.01), 0.57],
  ["bucket 0.0045 at 0.001", () => bucketProbabilityDisplayPrice(0.0045, 0.001), 0.004],
  ["bucket 0.0125 standard", () => bucketProbabilityDisplayPrice(0.0125, 0.001, "standard"), 0.01],
  ["bucket 0.0125 fullRange", () => bucketProbabilityDisplayPrice(0.0125, 0.001, "fullRange"), 0.012],
  ["bucket 0.965 standard", () => bucketProbabilityDisplayPrice(0.965, 0.001, "standard"), 0.96],
  ["bucket 0.965 fullRange", () => bucketProbabilityDisplayPrice(0.965, 0.001, "fullRange"), 0.965],
  ["bucket 0.9995 at 0.001", () => bucketProbabilityDisplayPrice(0.9995, 0.001), 0.999],
  ["bucket 0.0074 at 0.005", () => bucketProbabilityDisplayPrice(0.0074, 0.005), 0.005],
  ["bucket 0.9999 at 0.0025", () => bucketProbabilityDisplayPrice(0.9999, 0.0025), 0.9975],
  ["standard milli rows", () => standardMilli.length, 109],
  ["standard milli tail", () => (createDisplayProbabilityTicks({ tickSize: 0.001, withFixed: true, view: "standard" }) as string[]).slice(-3), ["0.98", "0.99", "0.999"]],
  ["fullRange milli rows", () => createDisplayProbabilityTicks({ tickSize: 0.001, view: "fullRange" }).length, 171],
  ["fullRange texts", () => {
    const t = createDisplayProbabilityTicks({ tickSize: 0.001, withFixed: true, view: "fullRange" }) as string[];
    return ["0.01", "0.02", "0.03", "0.97", "0.98", "0.99", "0.009", "0.961"].every((x) => t.includes(x));
  }, true],
  ["tickKey milli", () => tickKey(0.001), "0.001:x109"],
  ["tickKey cent", () => tickKey(0.01), "0.01"],
  ["display tick 0.005, fold off", () => resolveDisplayTickSize(0.005, { centsFold: false }), 0.005],
  ["display tick 0.005, fold on", () => resolveDisplayTickSize(0.005, { centsFold: true }), 0.01],
  ["order grid 0.0005", () => resolveOrderGridTick(0.0005), 0.001],
  ["sub-cent 0.0125", () => subCentTickOfPrice(0.0125), 0.0025],
  ["sub-cent 0.015", () => subCentTickOfPrice(0.015), 0.005],
  ["sub-cent 0.0123", () => subCentTickOfPrice(0.0123), 0.001],
  ["sub-cent 0.5", () => subCentTickOfPrice(0.5), undefined],
  ["sub-cent 0.02", () => subCentTickOfPrice(0.02), undefined],
  ["odds ladder length", () => ticks.default.length, 350],
  ["getTick 2.01", () => ticks.getTick(2.01), 2],
  ["getTick 2.5 +1", () => ticks.getTick(2.5, 1), 2.52],
  ["getTick 1.01 -1", () => ticks.getTick(1.01, -1), 1.01],
  ["getTick 5000", () => ticks.getTick(5000), 1000],
  ["implied 0.999 milli", () => ticks.displayOddsWithType(0.999, "impliedOdds", 0.001), "1.001"],
  ["implied 0.97 standard", () => ticks.displayOddsWithType(0.97, "impliedOdds", 0.001, { view: "standard" }), "1.03"],
  ["implied 0.97 fullRange", () => ticks.displayOddsWithType(0.97, "impliedOdds", 0.001, { view: "fullRange" }), "1.031"],
  ["decimal and percentage", () => ticks.displayOddsWithType(0.62, "decimalPercentage", 0.01), "1.61 (62%)"],
  ["significant figures", () => ticks.displayOddsWithType(0.006, "impliedOdds", 0.001, { maxSigFigs: true }), "166.6"],
  ["whole with significant figures", () => ticks.displayOddsWithType(0.0005, "impliedOdds", 0.001, { maxSigFigs: true }), "2000"],
  ["implied 0.8 two places", () => ticks.displayOddsWithType(0.555555, "impliedOdds"), "1.80"],
  ["probability", () => ticks.displayOddsWithType(0.555, "probability"), "0.555"],
  ["percentage", () => ticks.displayOddsWithType(0.555, "percentage"), "55.5%"],
  ["cents", () => ticks.displayOddsWithType(0.62, "cents"), "62¢"],
  ["fractional of 1", () => ticks.displayOddsWithType(1, "fractional"), undefined],
  ["american of a probability", () => ticks.displayOddsWithType(0.5, "american"), 0.5],
  ["fractional 2.5", () => ticks.displayOddsWithType(2.5, "fractional"), "3/2"],
  ["fractional 3.75", () => ticks.displayOddsWithType(3.75, "fractional"), "11/4"],
  ["fractional 1.01", () => ticks.displayOddsWithType(1.01, "fractional"), "1/100"],
  ["percentage 2.5", () => ticks.displayOddsWithType(2.5, "percentage"), "40.00%"],
  ["cents 2.5", () => ticks.displayOddsWithType(2.5, "cents"), "40¢"],
  ["american", () => [1.5, 1.91, 2, 2.5].map((x) => ticks.displayOddsWithType(x, "american")), ["-200", "-109.9", "100", "150"]],
  ["decimal band texts", () => [2.5, 4.3, 7, 1000].map((x) => ticks.displayOddsWithType(x, "decimal")), ["2.50", "4.3", "7.0", "1000"]],
  ["decimal off the ladder", () => [2.555, 15.25, 123.4, 1001].map((x) => ticks.displayOddsWithType(x, "decimal")), ["2.56", "15.3", "123", undefined]],
  ["fraction of 0", () => approximateFraction(0), { sign: 1, numerator: 0, denominator: 1 }],
  ["ladder ticks at 0.01", () => ticks.getLadderTicks({ tickSize: 0.01, state: { "0.5": {}, "0.51": {} } }), cents],
  ["ladder ticks at 0.005", () => ticks.getLadderTicks({ tickSize: 0.005, state: { "0.505": {} } }).length, 199],
  ["anchored scroll", () => anchoredScrollTop({ prevTicks: cents, nextTicks: standardMilli, scrollTop: 200, rowHeight: 20, anchorY: 0 }), 380],
  ["anchored scroll without rows", () => anchoredScrollTop({ prevTicks: [], nextTicks: cents, rowHeight: 20 }), undefined],
  ["nearest index tie", () => nearestTickIndex([0.25, 0.75], 0.5), 0],
  ["append missing", () => appendMissingTicks([0.1, 0.2], [0.2, 0.15, Number.NaN]), [0.1, 0.2, 0.15]],
  ["off-grid orders", () => offGridOrderPriceList({ activeOrders: { unmatched: [{ price: 0.505 }, { price: 0.5 }, { price: 0.2025 }, { price: 0.505 }] } }, { grid: new Set([500000]) }), "0.2025,0.505"],
  ["display tick on grid", () => resolveDisplayTick({ price: 0.5, marketTick: 0.01 }), 0.01],
  ["display tick of a quarter cent", () => resolveDisplayTick({ price: 0.0125, marketTick: 0.01 }), 0.0025],
  ["display tick of a folded milli price", () => { setCentsFold(true); return resolveDisplayTick({ price: 0.012, marketTick: 0.01 }); }, 0.001],
  ["sub-cent order tick", () => subCentDisplayTick({ _displayIntent: { displayTick: 0.001 } }, 0.0125), 0.001],
  ["crypto price view", () => [effectivePriceDisplayType({ crypto: {} }, true), effectivePriceDisplayType({ crypto: { priceView: "standard" }, global: { priceDisplayType: "probability" } }, true)], ["cents", "probability"]],
  ["crypto question", () => [cryptoPriceViewQuestion({ crypto: { priceViewChosen: true } }), cryptoPriceViewQuestion({ global: { priceDisplayType: "cents" } }), cryptoPriceViewQuestion({})], ["answered", "moot", "ask"]],
];

describe("price model", () => {
  it.each(EXAMPLES)("%s", (_, ask, answer) => {
    expect(ask()).toEqual(answer);
  });

  it("walks the decimal-odds ladder written out in hundredths", () => {
    const bands: Array<[number, number, number]> = [
      [101, 199, 1], [200, 298, 2], [300, 395, 5], [400, 590, 10], [600, 980, 20],
      [1000, 1950, 50], [2000, 2900, 100], [3000, 4800, 200], [5000, 9500, 500], [10000, 99000, 1000],
    ];
    const expected: number[] = [];
    for (const [from, to, step] of bands) for (let h = from; h <= to; h += step) expected.push(h / 100);
    expected.push(1000);
    expect([...ticks.default]).toEqual(expected);
    expect([...ticks.reverse]).toEqual([...expected].reverse());
    expect(ticks.defaultStr.slice(0, 2)).toEqual(["1.01", "1.02"]);
  });

  it("follows the tick view switch in bucketing and texts", () => {
    setTickView("fullRange");
    expect(bucketProbabilityDisplayPrice(0.0125, 0.001)).toBe(0.012);
    expect(ticks.displayOddsWithType(0.97, "impliedOdds", 0.001)).toBe("1.031");
    setTickView("nonsense");
    expect(bucketProbabilityDisplayPrice(0.0125, 0.001)).toBe(0.01);
    expect(ticks.displayOddsWithType(0.97, "impliedOdds", 0.001)).toBe("1.03");
  });

  it("steps on probability rows within the bounds", () => {
    expect(ticks.getProbabilityTick(0.504, 2, 0.01)).toBe(0.52);
    expect(ticks.getProbabilityTick(0.985, 5, 0.01)).toBe(0.99);
    expect(ticks.getProbabilityDisplayTick(0.02, -5, 0.01)).toBe(0.01);
    expect(ticks.getProbabilityTickDifference(0.2, 0.25, 0.01)).toBe(5);
  });
});
