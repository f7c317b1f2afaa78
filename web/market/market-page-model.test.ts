import { describe, expect, it } from "vitest";
import { eventSides, openMarketRows, unmatchedSets } from "./market-page-model";

describe("the market page's lists", () => {
  it("rows carry the names, the start, the profit's sign and the resting orders", () => {
    const start = new Date(2030, 0, 1, 9, 5).getTime();
    const rows = openMarketRows(
      {
        a: { eventName: "Arsenal v Chelsea", marketName: "Match Odds", marketStartTime: start, runners: [{ activeOrders: { unmatched: [{}, {}] } }] },
        b: { event: { name: "Weather" }, name: "Rain?", marketProfit: -3 },
        c: { marketName: "Flat", marketProfit: 0.001 },
      },
      { x: 12.5, y: 4 },
      "a",
    );
    expect(rows.map((r) => [r.marketId, r.eventName, r.marketName, r.startTime, r.profitSign, r.pendingOrders, r.current])).toEqual([
      ["a", "Arsenal v Chelsea", "Match Odds", "09:05", 1, 2, true],
      ["b", "Weather", "Rain?", "", -1, 0, false],
      ["c", "", "Flat", "", 0, 0, false],
    ]);
  });

  it("splits unmatched bets by side and event names at ' v '", () => {
    const sets = unmatchedSets([{ side: "BACK" }, { side: "sell" }, { side: "buy" }, { side: "?" }]);
    expect([sets.back.length, sets.lay.length, sets.all.length]).toEqual([2, 1, 4]);
    expect(eventSides("Arsenal v Chelsea")).toEqual(["Arsenal", "Chelsea"]);
    expect(eventSides("Who wins?")).toBeNull();
  });
});
