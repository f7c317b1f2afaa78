import { describe, expect, it } from "vitest";
import { ticks } from "../ladder/ticks";
import { createBetProjection } from "./bet-projection";
import { betOutcome, createPnlProjection } from "./pnl";

const pnl = createPnlProjection({ ticks });
const bets = createBetProjection({ ticks });

describe("exchange bets", () => {
  // Probability prices: a LAY's size is its liability. Decimal odds: both sizes are the backer's stake.
  it.each([
    ["BACK", 0.25, 10, 30, -10],
    ["LAY", 0.8, 10, -10, 40],
    ["BACK", 4, 10, 30, -10],
    ["LAY", 5, 10, -40, 10],
  ])("%s %d at %d wins %d or loses %d", (side, price, size, ifWins, ifLoses) => {
    expect(betOutcome({ side, price, size }, true)).toBeCloseTo(ifWins, 9);
    expect(betOutcome({ side, price, size }, false)).toBeCloseTo(ifLoses, 9);
  });

  it("scales only positive P&L by the commission", () => {
    const out = pnl.calculatePnL({ a: [{ side: "BACK", price: 0.25, size: 10 }] }, { betCommission: 0.05, selectionIds: ["a", "b"] });
    expect(out).toEqual({ a: 28.5, b: -10 });
  });

  it("refuses a bet without a price", () => {
    expect(() => bets.create({ side: "BACK", size: 5 })).toThrow("must be provided a side a size, and a price");
    expect(bets.create({ side: "BACK", size: 5, price: 0.5 })).toMatchObject({ betId: "", sizeMatched: 0, marketDefinitions: undefined });
  });

  it.each([
    [{ side: "BACK", exitOdd: 0.6, entryOdd: 0.5, size: 10 }, 2],
    [{ side: "LAY", exitOdd: 0.4, entryOdd: 0.5, size: 10 }, 2],
    [{ side: "BACK", exitOdd: 2.5, entryOdd: 3, size: 10 }, 2],
    [{ side: "BACK", exitOdd: 2.5, entryOdd: 3, size: 10, hedge: false }, 5],
  ])("exit of %j is %d", (args, value) => expect(pnl.exitCalculations(args)).toBeCloseTo(value, 9));
});

describe("token positions", () => {
  const hedged = {
    selectionId: "a",
    tickSize: 0.01,
    backRoute: { tokenId: "Y", routeType: "yes_token" },
    layRoute: { tokenId: "N", routeType: "no_token" },
    runnerInventory: { yesShares: 10, noShares: 10, avgYesEntry: 0.4, avgNoEntry: 0.5, realizedPnL: 0.25 },
  };

  it("charges no exit fee on a fully hedged position", () => {
    const exit = pnl.displayExitPnl(hedged, {}, 0.05);
    expect(exit["0.6"]).toBe(1.25);
    expect(exit["0.3"]).toBe(1.25);
  });

  it("charges the fee on the unhedged shares only", () => {
    const one = { ...hedged, runnerInventory: { yesShares: 100, noShares: 0, avgYesEntry: 0.4, avgNoEntry: 0, realizedPnL: 0 } };
    expect(pnl.displayExitPnl(one, {}, 0.05)["0.5"]).toBe(8.75);
  });

  it("leaves the mirror runner of a binary market out of the totals", () => {
    const a = { ...hedged, selectionId: "a", runnerInventory: { yesShares: 10, noShares: 0, avgYesEntry: 0.4, avgNoEntry: 0, realizedPnL: 0, positionSide: "back" } };
    const b = { ...hedged, selectionId: "b", backRoute: { tokenId: "N" }, layRoute: { tokenId: "Y" }, runnerInventory: { yesShares: 0, noShares: 10, avgYesEntry: 0, avgNoEntry: 0.4, realizedPnL: 0, positionSide: "lay" } };
    const market = { displayKind: "binary_two_runner", runners: [a, b] };
    expect(pnl.isBinaryMirrorRunner(b, market, null, true)).toBe(true);
    expect(pnl.calculateDisplayMarketPnL(market)).toEqual({ a: 6, b: -4 });
  });

  it("settles every runner at the known winner's total", () => {
    const market = { displayKind: "multi", winningSelectionId: "a", runners: [{ ...hedged, runnerInventory: { yesShares: 10, avgYesEntry: 0.4 } }, { ...hedged, selectionId: "b", runnerInventory: { yesShares: 5, avgYesEntry: 0.2 } }] };
    expect(pnl.calculateDisplayMarketPnL(market)).toEqual({ a: 5, b: 5 });
  });
});
