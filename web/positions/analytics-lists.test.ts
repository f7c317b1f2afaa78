import { describe, expect, it } from "vitest";
import { cumulativeSeries, drillEntries, recentActivity, searchEntries, sortBets, sortEntries, sportOf, toggleSort, zeroSplit } from "./analytics-lists";

const bet = (id: string, fields: Record<string, unknown>) => ({
  id,
  transactionType: "TRADE",
  sportId: 1,
  eventId: "e1",
  eventName: "Arsenal v Chelsea",
  marketName: "Match Odds",
  selectionName: "Arsenal",
  stake: 10,
  odds: 2,
  profitLoss: 5,
  placedDate: "2024-05-01T10:00:00.000Z",
  settledDate: "2024-05-01T10:00:00.000Z",
  ...fields,
});

const ROWS = [
  bet("a", {}),
  bet("b", { selectionName: "Chelsea", profitLoss: -10, placedDate: "2024-05-02T10:00:00.000Z", settledDate: "2024-05-02T10:00:00.000Z" }),
  bet("c", { marketName: "Total Goals", selectionName: "", profitLoss: 2, placedDate: "2024-04-30T10:00:00.000Z", settledDate: "2024-04-30T10:00:00.000Z" }),
  bet("d", { sportId: 7, eventId: "e2", eventName: "Ascot 14:30", marketName: "Win", selectionName: "Horse", stake: 4, odds: 5, profitLoss: 16 }),
  // A payout row: no stake, no odds, a result.
  bet("e", { transactionType: "REDEEM", stake: 0, odds: 0, profitLoss: 7, selectionName: "" }),
];

describe("the drill-down", () => {
  it("goes from sports to a sport's markets to a market's selections", () => {
    expect(drillEntries(ROWS, { level: "sports" }).map((e) => [e.key, e.name, e.betCount])).toEqual([
      ["1", "Soccer", 4],
      ["7", "Horse Racing", 1],
    ]);
    expect(drillEntries(ROWS, { level: "markets", sportId: "1" }).map((e) => [e.name, e.betCount, e.profitLoss])).toEqual([
      ["Match Odds", 3, 2],
      ["Total Goals", 1, 2],
    ]);
    // A trade without a selection name is "Unknown"; the payout without one is left out.
    expect(drillEntries(ROWS, { level: "teams", sportId: "1", marketName: "Total Goals" }).map((e) => e.name)).toEqual(["Unknown"]);
    expect(drillEntries(ROWS, { level: "teams", sportId: "1", marketName: "Match Odds" }).map((e) => e.name).sort()).toEqual(["Arsenal", "Chelsea"]);
    expect([sportOf(7).name, sportOf(99999)]).toEqual(["Horse Racing", { name: "Sport 99999", emoji: "📅" }]);
  });

  it("sorts by count or by P&L and searches from two characters", () => {
    const entries = drillEntries(ROWS, { level: "teams", sportId: "1", marketName: "Match Odds" });
    expect(sortEntries(entries, "pnl").map((e) => e.name)).toEqual(["Arsenal", "Chelsea"]);
    expect(searchEntries(entries, "c").length).toBe(2);
    expect(searchEntries(entries, "ch").map((e) => e.name)).toEqual(["Chelsea"]);
  });
});

describe("recent activity", () => {
  it("groups by event, leaves out payouts, newest settled first", () => {
    expect(recentActivity(ROWS).map((g) => [g.eventName, g.count, g.result])).toEqual([
      ["Arsenal v Chelsea", 3, -3],
      ["Ascot 14:30", 1, 16],
    ]);
    expect(recentActivity(ROWS, "pnl")[0]!.eventName).toBe("Ascot 14:30");
  });
});

describe("the cumulative series", () => {
  it("runs the results in placed order", () => {
    expect(cumulativeSeries(ROWS.slice(0, 3)).map((p) => p.total)).toEqual([2, 7, -3]);
  });
  it.each<[number[], number]>([
    [[-1, -3], 0],
    [[0, 2], 1],
    [[3, -1], 0.75],
    [[], 1],
  ])("the zero line of %j sits at %d", (values, split) => expect(zeroSplit(values)).toBe(split));
});

describe("sortable bets", () => {
  it("starts newest first and turns a column round on a second click", () => {
    const byDate = { key: "date" as const, asc: false };
    expect(sortBets(ROWS.slice(0, 3), byDate).map((r) => r.id)).toEqual(["b", "a", "c"]);
    const stake = toggleSort(byDate, "pnl");
    expect(stake).toEqual({ key: "pnl", asc: false });
    expect(sortBets(ROWS.slice(0, 3), toggleSort(stake, "pnl")).map((r) => r.id)).toEqual(["b", "c", "a"]);
    expect(sortBets(ROWS.slice(0, 3), { key: "selection", asc: true }).map((r) => r.id)).toEqual(["c", "a", "b"]);
  });
});
