import { describe, expect, it } from "vitest";
import { acceptableOddsTexts } from "./dutching";
import {
  acceptsKeystroke,
  centredText,
  fillText,
  gridCells,
  gridOrderRequest,
  typedStakeRequest,
  lastPriceCell,
  snapOddsDown,
  stepLimits,
  stepOdds,
  suggestionsFor,
  trafficLight,
  winningStatusPrefix,
  womShares,
} from "./market-grid";

describe("grid cells", () => {
  it.each([
    [[{ wom: { back: 30, lay: 10 } }, { wom: { back: 10, lay: 50 } }], { back: 40, lay: 60 }],
    [[{ wom: { back: 1, lay: 2 } }], { back: 33.3, lay: 66.7 }],
    [[{ wom: null }, {}], { back: 0, lay: 0 }],
    [[], { back: 0, lay: 0 }],
  ])("weight of money %j splits %j", (runners, want) => expect(womShares(runners)).toEqual(want));

  it.each([
    // a probability record shows its odds and its chance, never above 100 %
    [0.55, "decimal", { text: "1.82", percent: "55%" }],
    [0.25, "fractional", { text: "3/1", percent: "25%" }],
    [0.4, "american", { text: "150", percent: "40%" }],
    [0.333, "percentage", { text: "33.30%", percent: "33%" }],
    [0, "decimal", null],
    [undefined, "decimal", null],
  ] as const)("last price %s in %s", (p, type, want) => expect(lastPriceCell(p, type)).toEqual(want));

  it.each([
    ["WINNER", { text: "[WINNER] ", colour: "green" }],
    ["LOSER", { text: "[LOSER] ", colour: "lightcoral" }],
    ["REMOVED", { text: "[REMOVED] ", colour: "red" }],
    ["ACTIVE", null],
  ])("status %s prefixes %j", (status, want) => expect(winningStatusPrefix(status)).toEqual(want));
});

describe("filling and lights", () => {
  const runner = { best: { back: 0.5, lay: 0.55 }, highest: { lay: 0.56 }, lowest: { back: 0.49 } };
  it.each([
    ["dutching", "decimal", "1.82"],
    ["bookmaking", "decimal", "2.00"],
    ["dutching", "fractional", "9/11"],
    ["bookmaking", "american", "100"],
  ] as const)("%s fills %s as %j", (mode, type, want) => expect(fillText(runner, mode, type)).toBe(want));

  it.each([
    [{ best: { lay: 1 } }, ""],
    [{ best: { lay: 0.0005 } }, ""],
    [{ best: {} }, ""],
    [{}, ""],
  ])("no usable price fills nothing: %j", (r, want) => expect(fillText(r, "dutching", "decimal")).toBe(want));

  it("centring takes the book's edge, keeping the old text when there is none", () => {
    expect(centredText(runner, "dutching", "decimal", "3.00")).toBe("1.79");
    expect(centredText(runner, "bookmaking", "decimal", "3.00")).toBe("2.04");
    expect(centredText({}, "dutching", "decimal", "3.00")).toBe("3.00");
  });

  it.each([
    ["dutching", "1.70", "green"],
    ["dutching", "1.79", "green"],
    ["dutching", "1.90", "red"],
    ["bookmaking", "2.10", "green"],
    ["bookmaking", "2.04", "green"],
    ["bookmaking", "1.90", "red"],
    ["dutching", "", null],
  ] as const)("%s at %j shows %s", (mode, text, want) => expect(trafficLight(runner, mode, text, "decimal")).toBe(want));

  it("has no light without a book price", () => expect(trafficLight({}, "dutching", "2.00", "decimal")).toBeNull());
});

describe("odds field", () => {
  const decimal = acceptableOddsTexts("decimal");
  const fractional = acceptableOddsTexts("fractional");
  const percentage = acceptableOddsTexts("percentage");
  it.each([
    ["2.5", true],
    ["-", true],
    ["3/", true],
    ["/2", true],
    ["45.5%", true],
    ["", true],
    ["2.5.1", false],
    ["abc", false],
    ["1e5", false],
  ])("keystroke text %j accepted: %s", (text, want) => expect(acceptsKeystroke(text, decimal)).toBe(want));

  it("suggests the listed texts that start with the text, none once it is listed", () => {
    expect(suggestionsFor("1.0", decimal)).toEqual(["1.01", "1.02", "1.03", "1.04", "1.05", "1.06", "1.07", "1.08", "1.09"]);
    expect(suggestionsFor("2.00", decimal)).toEqual([]);
  });

  it.each([
    [decimal, "2.00", "up", "2.02"],
    [decimal, "2.00", "down", "1.99"],
    [decimal, "2.01", "down", "2.00"],
    [decimal, "1000", "up", "1000"],
    [decimal, "1.01", "down", "1.01"],
    [fractional, "1/1", "up", "51/50"],
    [percentage, "50.00%", "up", "50.25%"],
  ] as const)("steps %s %s to %s", (list, text, dir, want) => expect(stepOdds(text, list, dir)).toBe(want));

  it.each([
    [decimal, "2.01", "2.00"],
    [decimal, "7.15", "7.0"],
    [decimal, "5000", "1000"],
    [decimal, "0.5", "0.5"],
    [fractional, "5/4", "31/25"],
  ] as const)("blur snaps %s down to %s", (list, text, want) => expect(snapOddsDown(text, list)).toBe(want));

  it.each([
    ["1000", { atTop: true, atBottom: false }],
    ["1.01", { atTop: false, atBottom: true }],
    ["2.00", { atTop: false, atBottom: false }],
  ])("step buttons at %s", (text, want) => expect(stepLimits(text, decimal)).toEqual(want));
});

describe("price cells and typed orders", () => {
  const state = { "0.47": { back: 5 }, "0.48": { back: 7 }, "0.5": { lay: 9 }, "0.51": { lay: 3 }, "0.52": { lay: 4 }, "0.6": { lay: 0 } };
  const tokens = { backRoute: { tokenId: "Y" }, layRoute: { tokenId: "N" } };
  it.each([
    // back cells come reversed so the best of each side sits by the middle
    [{ fullState: state, ...tokens }, 2, { back: [{ price: 0.51, size: 3 }, { price: 0.5, size: 9 }], lay: [{ price: 0.48, size: 7 }, { price: 0.47, size: 5 }] }],
    [{ state, ...tokens }, 1, { back: [{ price: 0.5, size: 9 }], lay: [{ price: 0.48, size: 7 }] }],
    // an exchange runner backs at its longest price and lays at its shortest
    [{ state }, 2, { back: [{ price: 0.51, size: 3 }, { price: 0.52, size: 4 }], lay: [{ price: 0.47, size: 5 }, { price: 0.48, size: 7 }] }],
    [{ state: { "0.5": { lay: 2 } }, ...tokens }, 2, { back: [{ size: 0 }, { price: 0.5, size: 2 }], lay: [{ size: 0 }, { size: 0 }] }],
    [null, 1, { back: [{ size: 0 }], lay: [{ size: 0 }] }],
  ])("cells of %j, %s a side", (runner, perSide, want) => expect(gridCells(runner, perSide)).toEqual(want));

  const runner = { selectionId: "7", ...tokens };
  it.each([
    // a lay's stake is the backer's: on a token runner it costs its liability, stake × (odds − 1)
    ["back", 0.25, 10, "stake", { size: 10, rawStakeValue: 30 }],
    ["lay", 0.25, 10, "stake", { size: 30, rawStakeValue: 10 }],
    ["lay", 0.5, 20, "stake", { size: 20, rawStakeValue: 20 }],
    ["back", 0.5, 10, "profit", { size: 10, rawStakeValue: 10 }],
    ["lay", 0.2, 10, "liability", { size: 10, rawStakeValue: 2.5 }],
  ] as const)("%s at %s typed %s with plan %s", (side, price, typed, plan, want) => {
    const got = typedStakeRequest({ marketId: "m", runnerData: runner, side, price, typed, plan });
    expect(got).toEqual({ side, price, selectionId: "7", marketId: "m", runnerData: runner, displayStakeValue: want.size, displayTypedValue: typed, size: expect.closeTo(want.size, 9), rawStakeValue: expect.closeTo(want.rawStakeValue, 9) });
    expect(got!.displayStakeValue).toBeCloseTo(want.size, 9);
  });
  it.each([
    [runner, 0],
    [runner, -1],
    [{ selectionId: "7" }, 10],
    [{ selectionId: "7", backRoute: { tokenId: "Y" } }, 10],
  ])("no typed request for %j typed %s", (r, typed) => expect(typedStakeRequest({ marketId: "m", runnerData: r, side: "back", price: 0.5, typed })).toBeUndefined());

  it("sends plain orders for runners without routes and marks typed orders", () => {
    const order = { side: "lay" as const, size: 10, price: 0.25, selectionId: "7", marketId: "m" };
    expect(gridOrderRequest(order, { selectionId: "7" })).toEqual(order);
    expect(gridOrderRequest(order, { selectionId: "7" }, { plantSeveralHedges: true })).toEqual({ ...order, asTyped: true });
    expect(gridOrderRequest(order, runner)).toMatchObject({ size: 30, displayTypedValue: 10, runnerData: runner });
  });
});
