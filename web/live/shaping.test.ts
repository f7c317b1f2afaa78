import { describe, expect, it } from "vitest";
import {
  classifyMarket,
  displayMarketForRow,
  eventDisplayMarkets,
  mergeDuplicateEvents,
  mergeMarketsById,
  shapeBinaryMarket,
  shapeMatchOdds3way,
  shapeOutrightNway,
  type MarketRecord,
} from "./shaping";

type M = Record<string, unknown>;
let seq = 0;
// A venue market of a yes/no question; token ids are "<c>-y" and "<c>-n".
const market = (conditionId: string, fields: M = {}): M => ({
  conditionId,
  question: `Question ${++seq}`,
  outcomes: '["Yes","No"]',
  clobTokenIds: JSON.stringify([`${conditionId}-y`, `${conditionId}-n`]),
  active: true,
  closed: false,
  enableOrderBook: true,
  volumeNum: 100,
  ...fields,
});
const fixture = (markets: M[], fields: M = {}): M => ({ id: "ev1", title: "EPL: Arsenal vs. Chelsea", endDate: "2026-12-20T15:00:00Z", markets, ...fields });

const runnersOf = (m: MarketRecord | null) =>
  (m?.runners ?? []).map((r) => [r.runnerName, r.backRoute.tokenId, r.backRoute.routeType, r.layRoute.tokenId, r.layRoute.routeType]);

const homeWin = market("0xh", { question: "Will Arsenal win on 2026-12-20?", groupItemTitle: "Arsenal", sportsMarketType: "moneyline" });
const draw = market("0xd", { question: "Will Arsenal vs. Chelsea end in a draw?", groupItemTitle: "Draw (Arsenal vs. Chelsea)", sportsMarketType: "moneyline" });
const awayWin = market("0xa", { question: "Will Chelsea win on 2026-12-20?", groupItemTitle: "Chelsea", sportsMarketType: "moneyline" });

describe("binary markets", () => {
  it("names the second runner after the other participant; backing it buys NO and laying it buys YES", () => {
    const m = market("0xb", { question: "Will Arsenal win?" });
    const shaped = shapeBinaryMarket({ event: fixture([m]), market: m });
    expect([shaped?.displayKind, shaped?.marketType, shaped?.marketName, shaped?.id]).toEqual(["binary_two_runner", "MATCH_ODDS", "Match Odds", "0xb"]);
    expect(runnersOf(shaped)).toEqual([
      ["Arsenal", "0xb-y", "yes_token", "0xb-n", "no_token"],
      ["Chelsea", "0xb-n", "yes_token", "0xb-y", "no_token"],
    ]);
    expect(shaped?.questionTokenIds).toEqual({ yes: "0xb-y", no: "0xb-n" });
    expect(shaped?.runners?.map((r) => r.canonicalQuestionSide)).toEqual(["yes", "no"]);
  });

  it.each([
    ["Arsenal", "Not Arsenal"],
    ["Borussia Monchengladbach", "Not Borussia Monchengladbach"],
    ["Borussia Mönchengladbach!", "No"], // 25 characters
  ])("in an event with a draw market, %s's question gets %s as its second runner", (home, second) => {
    const m = market("0xb", { question: `Will ${home} win?` });
    const event = fixture([m, market("0xd2", { question: "Will it end in a draw?" })], { title: `${home} vs Chelsea` });
    expect(shapeBinaryMarket({ event, market: m })?.runners?.map((r) => r.runnerName)).toEqual([home, second]);
  });

  it("shapes a half-time over/under as First Half with lines on its runners", () => {
    const m = market("0xou", { question: "Arsenal vs. Chelsea: 1H O/U 1.5", groupItemTitle: "1H O/U 1.5" });
    const shaped = shapeBinaryMarket({ event: fixture([m]), market: m });
    expect([shaped?.marketType, shaped?.marketName]).toEqual(["FIRST_HALF", "First Half"]);
    expect(runnersOf(shaped).map((r) => r[0])).toEqual(["Over 1.5", "Under 1.5"]);
  });

  it.each([
    ["Will Chelsea win by more than 1.5 goals? (-1.5)", "Chelsea (-1.5)", "SPREAD", ["Chelsea (-1.5)", "Arsenal (+1.5)"]],
    ["Both teams to score?", "", "BOTH_TEAMS_TO_SCORE", ["Yes", "No"]],
    ["Arsenal vs. Chelsea: exact score 2-1?", "Exact Score: Arsenal 2 - 1 Chelsea", "CORRECT_SCORE", ["Exact Score: Arsenal 2 - 1 Chelsea"]],
  ])("classifies %s", (question, groupItemTitle, type, names) => {
    const c = classifyMarket({ eventName: "Arsenal v Chelsea", market: market("0xq", { question, groupItemTitle }) });
    expect([c.marketType, c.runnerNames]).toEqual([type, names]);
  });
});

describe("three-way and outright markets", () => {
  it("folds home, draw and away legs into one Match Odds market shown once", () => {
    const btts = market("0xbt", { question: "Arsenal v Chelsea: Both Teams to Score", groupItemTitle: "", sportsMarketType: "both_teams_to_score" });
    const event = fixture([homeWin, draw, awayWin, btts]);
    const list = eventDisplayMarkets(event);
    expect(list.map((m) => [m.displayKind, m.marketName, m.id])).toEqual([
      ["match_odds_3way", "Match Odds", "ev1::match_odds"],
      ["binary_two_runner", "Both Teams to Score", "0xbt"],
    ]);
    const three = list[0]!;
    expect(runnersOf(three)).toEqual([
      ["Arsenal", "0xh-y", "yes_token", "0xh-n", "no_token"],
      ["Draw", "0xd-y", "yes_token", "0xd-n", "no_token"],
      ["Chelsea", "0xa-y", "yes_token", "0xa-n", "no_token"],
    ]);
    expect([three.sourceConditionIds, three.totalMatched, three.tokenIds.length]).toEqual([["0xh", "0xd", "0xa"], 300, 6]);
    expect(displayMarketForRow({ event, conditionId: "0xd" })?.id).toBe("ev1::match_odds");
  });

  it("without a draw leg there is no three-way market and the winner markets stand alone", () => {
    const event = fixture([homeWin, awayWin]);
    expect(shapeMatchOdds3way({ event })).toBeNull();
    expect(eventDisplayMarkets(event).map((m) => [m.displayKind, m.id, m.runners?.map((r) => r.runnerName)])).toEqual([
      ["binary_two_runner", "0xh", ["Arsenal", "Chelsea"]],
      ["binary_two_runner", "0xa", ["Chelsea", "Arsenal"]],
    ]);
  });

  it("orders outright runners by YES price and names shared group titles by their questions", () => {
    const leg = (c: string, group: string, price: number, question?: string) =>
      market(c, { groupItemTitle: group, outcomePrices: JSON.stringify([String(price), String(1 - price)]), ...(question ? { question } : {}) });
    const event = {
      id: "ev7",
      title: "Premier League Winner 2026/27",
      negRisk: true,
      markets: [
        leg("0x1", "Arsenal", 0.3),
        leg("0x2", "Other", 0.05, "Will another club win?"),
        leg("0x3", "Liverpool", 0.4),
        leg("0x4", "Other", 0.04, "Will another club win?"),
      ],
    };
    const shaped = shapeOutrightNway({ event });
    expect([shaped?.id, shaped?.marketName, shaped?.marketType]).toEqual(["ev7::outright", "Winner", "MATCH_ODDS"]);
    expect(shaped?.runners?.map((r) => [r.runnerName, r.sortPriority, r.backRoute.tokenId])).toEqual([
      ["Liverpool", 1, "0x3-y"],
      ["Arsenal", 2, "0x1-y"],
      ["Will another club win (1)", 3, "0x2-y"],
      ["Will another club win (2)", 4, "0x4-y"],
    ]);
    expect(shapeOutrightNway({ event: { ...event, negRisk: false } })).toBeNull();
  });
});

describe("merging", () => {
  it("merges a fixture's more-markets event into the fixture and shapes both sets together", () => {
    const spread = market("0xs", { question: "Spread: Arsenal (-1.5)", groupItemTitle: "Arsenal (-1.5)" });
    const merged = mergeDuplicateEvents([
      fixture([homeWin, draw, awayWin], { id: "ev1", volume: 1000 }),
      fixture([spread, homeWin], { id: "ev2", title: "EPL: Arsenal vs. Chelsea - More Markets", volume: 50 }),
    ]);
    expect(merged).toHaveLength(1);
    expect([merged[0]!.id, merged[0]!.title, merged[0]!.sourceEventIds, merged[0]!.volume]).toEqual([
      "ev1",
      "Arsenal v Chelsea",
      ["ev1", "ev2"],
      1050,
    ]);
    expect(eventDisplayMarkets(merged[0]!).map((m) => m.id)).toEqual(["ev1::match_odds", "0xs"]);
  });

  it("keeps the more liquid of two markets shown alike", () => {
    const twin = (c: string, liquidity: number) => market(c, { question: "Arsenal v Chelsea: Both Teams to Score", liquidity });
    expect(eventDisplayMarkets(fixture([twin("0xt1", 10), twin("0xt2", 30), twin("0xt3", 30)])).map((m) => m.id)).toEqual(["0xt2"]);
  });

  it("merges records by id with union ids and the first runners", () => {
    const out = mergeMarketsById([
      { marketId: "m", tokenIds: ["a"], runners: [{ id: "r1" }], x: 1 },
      { marketId: "m", tokenIds: ["b", "a"], runners: [{ id: "r2" }], x: 2 },
    ]);
    expect(out).toEqual([{ marketId: "m", tokenIds: ["a", "b"], sourceConditionIds: [], clobTokenIds: [], runners: [{ id: "r1" }], x: 2 }]);
  });
});
