import { describe, expect, it } from "vitest";
import {
  acceptableOddsTexts,
  decimalOddsOfText,
  fieldTextOfProbability,
  INVALID_STAKE_OR_PRICE,
  oddsFieldType,
  oddsTextOf,
  orderProbabilityOfText,
  panelOrders,
  stakeEntries,
  type StakingMode,
} from "./dutching";

// Every odds display type the settings can hold, with the field form it types in.
const DISPLAY_TYPES = [
  ["decimal", "decimal"],
  ["impliedOdds", "decimal"],
  ["probability", "decimal"],
  ["cents", "decimal"],
  ["percentage", "percentage"],
  ["fractional", "fractional"],
  ["american", "american"],
] as const;

describe("price fields", () => {
  it.each([
    ["decimal", "2.00", 2],
    ["decimal", "4.3", 4.3],
    ["fractional", "3/2", 2.5],
    ["fractional", "9/11", 20 / 11],
    ["percentage", "40.00%", 2.5],
    ["percentage", "25", 4],
    ["american", "-200", 1.5],
    ["american", "150", 2.5],
    ["american", "+300", 4],
    ["decimal", "50%", 2],
    ["decimal", "1/4", 1.25],
    ["decimal", "0.55", undefined],
    ["decimal", "1001", undefined],
    ["decimal", "1", undefined],
    ["american", "50", undefined],
    ["fractional", "1/0", undefined],
    ["percentage", "0%", undefined],
    ["decimal", "abc", undefined],
    ["decimal", "", undefined],
  ] as const)("%s text %j reads as odds %s", (type, text, odds) => {
    const got = decimalOddsOfText(text, type);
    if (odds === undefined) expect(got).toBeUndefined();
    else expect(got).toBeCloseTo(odds, 9);
  });

  it.each(DISPLAY_TYPES)("display type %s types %s texts from the tick model's list", (display, field) => {
    expect(oddsFieldType(display)).toBe(field);
    const list = acceptableOddsTexts(field);
    expect(list).toHaveLength(350);
    expect(decimalOddsOfText(list[0], field)).toBe(1.01);
    // every listed text reads back as a ladder value shown with that same text
    expect(list.filter((t) => oddsTextOf(decimalOddsOfText(t, field)!, field) !== t)).toEqual([]);
  });

  it.each([
    // a record price fills its decimal odds, which place as the same probability
    ["decimal", 0.55, "1.82"],
    ["fractional", 0.55, "9/11"],
    ["percentage", 0.55, "55.00%"],
    ["american", 0.55, "-122.2"],
    ["decimal", 0.5, "2.00"],
    ["american", 0.25, "300"],
  ] as const)("%s fill of %s is %j and places unchanged", (type, p, text) => {
    expect(fieldTextOfProbability(p, type)).toBe(text);
    expect(orderProbabilityOfText(text, type, "back")).toBe(p);
    expect(orderProbabilityOfText(text, type, "lay")).toBe(p);
  });

  it.each([0, 1, 1.5, -0.2, 0.0005, "x", null])("record price %j fills nothing", (p) => {
    expect(fieldTextOfProbability(p, "decimal")).toBe("");
  });

  it.each([
    // off-grid odds round toward the user: backs to the lower probability, lays to the higher
    ["1.83", "back", 0.01, 0.54],
    ["1.83", "lay", 0.01, 0.55],
    ["1.83", "back", 0.001, 0.54],
    ["1.83", "lay", 0.001, 0.55],
    ["30", "back", 0.001, 0.033],
    ["30", "lay", 0.001, 0.034],
    ["30", "lay", 0.01, 0.04],
    ["3", "back", 0.01, 0.33],
    ["3", "lay", 0.01, 0.34],
    ["2", "lay", 0.01, 0.5],
  ] as const)("typed %s to %s on tick %s places at %s", (text, side, tick, p) => {
    expect(orderProbabilityOfText(text, "decimal", side, tick)).toBe(p);
  });
});

describe("staking", () => {
  const runners = [
    { selectionId: "a", odds: 2 },
    { selectionId: "b", odds: 4 },
  ];
  it("dutching 2.0 and 4.0 for 30 backs 20 and 10, each returning 40", () => {
    const e = stakeEntries("dutching", 30, runners);
    expect(e.map((x) => x.share)).toEqual([2 / 3, 1 / 3].map((v) => expect.closeTo(v, 9)));
    expect(e.map((x) => x.stake)).toEqual([20, 10]);
    expect(e.map((x) => x.stake * x.odds)).toEqual([40, 40]);
    expect(e.map((x) => x.pnl)).toEqual([20, 30]);
    expect(e[0]!.whatIf).toEqual({ side: "back", odd: 2, size: 20, betType: "stake", currentRunnerId: "a", betCommission: 0 });
  });
  it("bookmaking 2.0 and 4.0 for 30 lays 20 and 10 with their liabilities", () => {
    const e = stakeEntries("bookmaking", 30, runners);
    expect(e.map((x) => x.share)).toEqual([4 / 6, 4 / 12].map((v) => expect.closeTo(v, 9)));
    expect(e.map((x) => x.stake)).toEqual([20, 10]);
    expect(e.map((x) => x.pnl)).toEqual([20, 30]);
    expect(e.map((x) => x.whatIf.side)).toEqual(["lay", "lay"]);
  });
  it.each([
    [0, runners],
    [-5, runners],
    [30, []],
    [30, [{ selectionId: "a", odds: Number.NaN }]],
  ])("a total of %s over %j gives no entries", (total, list) => {
    expect(stakeEntries("dutching", total, list)).toEqual([]);
  });
});

describe("placing", () => {
  const market = { marketId: "m1", status: "OPEN", tickSize: 0.01 };
  // probability records 0.5 and 0.25 (decimal 2 and 4), 30 spread over them in every display type
  it.each(DISPLAY_TYPES.flatMap(([display]) => (["dutching", "bookmaking"] as StakingMode[]).map((mode) => [display, mode] as const)))(
    "%s %s places the venue's probabilities",
    (display, mode) => {
      const fieldType = oddsFieldType(display);
      const texts = [0.5, 0.25].map((p) => fieldTextOfProbability(p, fieldType));
      const odds = texts.map((t) => decimalOddsOfText(t, fieldType)!);
      expect(odds).toEqual([2, 4]);
      const entries = stakeEntries(mode, 30, [
        { selectionId: "a", odds: odds[0]! },
        { selectionId: "b", odds: odds[1]! },
      ]);
      const out = panelOrders(mode, entries.map((e, i) => ({ selectionId: e.selectionId, text: texts[i]!, stake: e.stake })), market, { fieldType });
      const side = mode === "dutching" ? "back" : "lay";
      expect(out).toEqual({
        orders: [
          { side, size: 20, price: 0.5, selectionId: "a", marketId: "m1" },
          { side, size: 10, price: 0.25, selectionId: "b", marketId: "m1" },
        ],
      });
    },
  );
  it.each([
    [[{ selectionId: "a", text: "2.00", stake: 20 }, { selectionId: "b", text: "", stake: 10 }]],
    [[{ selectionId: "a", text: "2.00", stake: 0 }]],
    [[{ selectionId: "a", text: "0.5", stake: 5 }]],
  ])("an entry without a price or stake places nothing: %j", (entries) => {
    expect(panelOrders("dutching", entries, market, { fieldType: "decimal" })).toEqual({ error: INVALID_STAKE_OR_PRICE });
  });
  it.each(["CLOSED", "REMOVED", "SUSPENDED"])("a %s market silently places nothing", (status) => {
    expect(panelOrders("dutching", [{ selectionId: "a", text: "2.00", stake: 5 }], { ...market, status }, { fieldType: "decimal" })).toEqual({ orders: [] });
  });
  it("marks orders typed when several hedges are planted", () => {
    const out = panelOrders("bookmaking", [{ selectionId: "a", text: "2.00", stake: 5 }], market, { fieldType: "decimal", plantSeveralHedges: true });
    expect(out).toEqual({ orders: [{ side: "lay", size: 5, price: 0.5, selectionId: "a", marketId: "m1", asTyped: true }] });
  });
});
