import { describe, expect, test } from "vitest";
import { collapseDatedSeries, displayPrices, filterNavigatorEvents, isNextProtocolDuplicate, trimEvent, type FilterContext } from "./event-filter";

const NOV9 = Date.UTC(2026, 10, 9);

describe("next-protocol duplicates", () => {
  const twin = { id: "1", slug: "epl-a-b" };
  const dup = (created: string) => ({ id: "2", slug: "polyv2epl-a-b", creationDate: created });
  test.each([
    ["before the cut-over every one goes", NOV9 - 1, dup("2026-11-10T00:00:00Z"), [twin], true],
    ["after it, one created before goes", NOV9 + 1, dup("2026-11-01T00:00:00Z"), [], true],
    ["after it, a newer one goes while its twin is listed", NOV9 + 1, dup("2026-11-10T00:00:00Z"), [twin], true],
    ["after it, a newer one without its twin stays", NOV9 + 1, dup("2026-11-10T00:00:00Z"), [], false],
    ["a dash straight after the prefix is not one", NOV9 - 1, { slug: "polyv2-something" }, [], false],
  ])("%s", (_w, now, e, others, dropped) => expect(isNextProtocolDuplicate(e, [...others, e], now)).toBe(dropped));
});

describe("dated series and trimming", () => {
  test("sub-events join their dated parent; dated tails with a spaced dash are dropped", () => {
    const out = collapseDatedSeries([
      { slug: "epl-ars-che-2026-12-01", title: "Arsenal vs Chelsea" },
      { slug: "epl-ars-che-2026-12-01-more-markets", title: "Arsenal vs Chelsea - More Markets" },
      { slug: "nba-x-y-2026-12-01-props", title: "X vs Y - Props" },
      { slug: "plain", title: "Plain" },
    ]);
    expect(out.map((e) => e.slug)).toEqual(["epl-ars-che-2026-12-01", "plain"]);
    expect(out[0]!._seriesSuffixes).toEqual(["more-markets"]);
  });

  test("records keep the listed fields only", () => {
    const t = trimEvent({ id: 1, description: "long", eventMetadata: {}, markets: [{ id: 2, description: "x", question: "q" }], sport: { id: 3, sport: "s", extra: 1 }, version: "v2" });
    expect(t).toEqual({ id: 1, markets: [{ id: 2, question: "q" }], sport: { id: 3, sport: "s" }, version: "v2" });
  });
});

describe("card prices", () => {
  test.each([
    [
      "head-to-head market in title order",
      { title: "Chelsea FC vs Arsenal", markets: [{ outcomes: ["Arsenal", "Chelsea"], outcomePrices: ["0.6", "0.4"], sportsMarketType: "moneyline" }] },
      [["Chelsea", 0.4], ["Arsenal", 0.6]],
    ],
    [
      "three yes/no markets with a draw",
      { title: "Arsenal vs Chelsea", markets: [
        { groupItemTitle: "Chelsea", outcomes: ["Yes", "No"], outcomePrices: ["0.3", "0.7"] },
        { groupItemTitle: "Draw (Arsenal vs Chelsea)", outcomes: ["Yes", "No"], outcomePrices: ["0.25", "0.75"] },
        { groupItemTitle: "Arsenal", outcomes: ["Yes", "No"], outcomePrices: ["0.45", "0.55"] },
      ] },
      [["Arsenal", 0.45], ["Draw", 0.25], ["Chelsea", 0.3]],
    ],
    [
      "outside sports: up to five active prices, highest first, no placeholders",
      { title: "Who wins?", markets: [
        { groupItemTitle: "A", outcomePrices: ["0.1"] }, { groupItemTitle: "Other", outcomePrices: ["0.5"] },
        { groupItemTitle: "B", outcomePrices: ["0.3"] }, { groupItemTitle: "C", outcomePrices: ["1"] },
        { groupItemTitle: "D", outcomePrices: ["0.2"], closed: true },
      ] },
      [["B", 0.3], ["A", 0.1]],
    ],
  ])("%s", (_w, event, expected) => {
    const sports = !_w.startsWith("outside");
    expect(displayPrices(event, sports).map((p) => [p.label, p.price])).toEqual(expected);
  });
});

describe("the navigator filter", () => {
  const now = new Date(2026, 11, 1, 10).getTime();
  const base: FilterContext = {
    isSports: true, searching: false, effectiveTag: "sports", eventType: "matches", dateFilter: "today", liveOnly: false,
    watchlistOnly: false, watchedIds: new Set(), now,
  };
  const match = (id: string, start: Date, extra: Record<string, unknown> = {}) => ({
    id, slug: `m${id}`, title: `A${id} vs B${id}`, gameStartTime: start.toISOString(),
    markets: [{ outcomes: [`A${id}`, `B${id}`], outcomePrices: ["0.5", "0.5"] }], ...extra,
  });
  const events = [
    match("today", new Date(2026, 11, 1, 20)),
    match("tomorrow", new Date(2026, 11, 2, 12)),
    match("later", new Date(2026, 11, 5, 12)),
    match("settled", new Date(2026, 11, 1, 20), { markets: [{ outcomes: ["A", "B"], outcomePrices: ["0.995", "0.005"] }] }),
    match("live", new Date(2026, 11, 1, 9), { live: true }),
    { id: "future", slug: "f", title: "Who wins the league?", markets: [{ groupItemTitle: "X", outcomePrices: ["0.4"] }] },
  ];
  test.each([
    ["today", {}, ["today", "live"]],
    ["tomorrow", { dateFilter: "tomorrow" }, ["tomorrow"]],
    ["after", { dateFilter: "after" }, ["later"]],
    ["all", { dateFilter: "all" }, ["today", "tomorrow", "later", "live"]],
    ["live only", { liveOnly: true }, ["live"]],
    ["futures", { eventType: "futures" }, ["future"]],
    ["watch list only, empty", { watchlistOnly: true }, []],
    ["watch list only", { watchlistOnly: true, watchedIds: new Set(["tomorrow"]), dateFilter: "all" }, ["tomorrow"]],
  ])("%s", (_w, over, ids) => {
    expect(filterNavigatorEvents(events, { ...base, ...over } as FilterContext).map((e) => e.id)).toEqual(ids);
  });

  test("a search keeps the effective tag's events, settled ones too", () => {
    const tagged = [
      { id: "1", slug: "a", title: "A", tags: [{ slug: "nba" }], markets: [{ groupItemTitle: "x", outcomePrices: ["0.5"] }] },
      { id: "2", slug: "b", title: "B", tags: [{ slug: "nfl" }], markets: [{ groupItemTitle: "x", outcomePrices: ["0.5"] }] },
    ];
    expect(filterNavigatorEvents(tagged, { ...base, searching: true, effectiveTag: "nba" }).map((e) => e.id)).toEqual(["1"]);
  });
});
