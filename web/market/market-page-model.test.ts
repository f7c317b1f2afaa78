import { describe, expect, it } from "vitest";
import { arrangedRows, eventMarketChoices, eventSides, headerStart, moveTo, openMarketRows, unmatchedSets } from "./market-page-model";
import { radarWindowRequest } from "./radar-window";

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
    expect([headerStart(new Date(2030, 0, 5, 19, 45).getTime()), headerStart("2030-11-20T08:03:00"), headerStart("soon"), headerStart(null)]).toEqual(["05 Jan 19:45", "20 Nov 08:03", "", ""]);
  });
});

describe("arranging the open markets", () => {
  it.each([
    ["down: takes the target's place", ["a", "b", "c", "d"], "a", "c", ["b", "c", "a", "d"]],
    ["up: takes the target's place", ["a", "b", "c", "d"], "d", "b", ["a", "d", "b", "c"]],
    ["onto itself", ["a", "b"], "a", "a", ["a", "b"]],
    ["an unknown id", ["a", "b"], "x", "a", ["a", "b"]],
  ])("%s", (_, ids, dragged, target, want) => {
    expect(moveTo(ids, dragged, target)).toEqual(want);
  });

  it("keeps the arranged order, with markets opened since at the end and closed ones gone", () => {
    const rows = ["a", "b", "c", "d"].map((marketId) => ({ marketId }));
    expect(arrangedRows(rows, ["c", "x", "a"]).map((r) => r.marketId)).toEqual(["c", "a", "b", "d"]);
    expect(arrangedRows(rows, []).map((r) => r.marketId)).toEqual(["a", "b", "c", "d"]);
  });
});

describe("the event's other markets", () => {
  it("offers the open ones with an id, once, without the current one", () => {
    const list = [
      { marketId: "m1", marketName: "Match Odds" },
      { marketId: "m2", marketName: "Total Goals 2.5" },
      { marketId: "m2", marketName: "again" },
      { marketId: "m3", marketName: "Old", closed: true },
      { marketId: "m4", status: "CLOSED" },
      { marketName: "no id" },
      { id: "m5", question: "Both teams to score?" },
    ];
    expect(eventMarketChoices(list, "m1")).toEqual([
      { marketId: "m2", name: "Total Goals 2.5" },
      { marketId: "m5", name: "Both teams to score?" },
    ]);
  });
});

describe("the match-statistics window of a market", () => {
  const mapping = { matchId: "41&x", uniqueTournamentId: "", sportId: "5", sportRefId: "2" };
  const record = { eventId: "e9", eventTypeId: "2", eventName: "Sinner v Alcaraz", marketName: "Match Odds" };
  it.each([
    ["window: the mapping's sport", "window", "pt-BR", "matchId=41%26x&uniqueTournamentId=1032&sportId=5&sportRefId=2&language=pt"],
    ["page: the event type's sport", "page", "", "matchId=41%26x&uniqueTournamentId=1032&sportId=5&sportRefId=2&language=en"],
  ] as const)("%s", (_, from, language, query) => {
    expect(radarWindowRequest(record, mapping, language, from)).toEqual({
      label: "radar-41x",
      url: `radar.html?${query}`,
      title: "Sinner v Alcaraz - Match Odds - Stats",
      width: 326,
    });
  });

  it("gives none without a mapping, and falls back on football and 'Match'", () => {
    expect(radarWindowRequest(record, null, "en", "page")).toBeNull();
    const r = radarWindowRequest({ marketName: "Winner" }, { matchId: "7", uniqueTournamentId: "17", sportId: "", sportRefId: "" }, "en", "window");
    expect([r?.url, r?.title]).toEqual(["radar.html?matchId=7&uniqueTournamentId=17&sportId=1&sportRefId=1&language=en", "Match - Winner - Stats"]);
  });
});
