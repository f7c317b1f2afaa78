import { describe, expect, it } from "vitest";
import { groupMarketLines, inferSettledCount, sideOfTitle, totalsLiveCount, type MarketGrouping } from "./market-lines";

const ou = (kind: string, line: number, over: number, title = `O/U ${line}`) => ({
  sportsMarketType: kind,
  line,
  groupItemTitle: title,
  outcomes: '["Over","Under"]',
  outcomePrices: JSON.stringify([String(over), String(1 - over)]),
});

describe("settled counts", () => {
  it.each([
    [[ou("totals", 0.5, 1), ou("totals", 1.5, 0.995), ou("totals", 2.5, 0.004)], 2],
    [[ou("totals", 0.5, 0.003), ou("totals", 1.5, 0.001)], 0],
    [[ou("totals", 0.5, 1), ou("totals", 1.5, 0.5)], null],
    [[ou("totals", 0.5, 1), ou("totals", 1.5, 1)], null],
    [[{ ...ou("totals", 0.5, 1), line: "x" }], null],
    [[], null],
  ])("lines %# settle at %s", (markets, want) => expect(inferSettledCount(markets)).toBe(want));
});

describe("live counts", () => {
  const fixture = { home: "Manchester United", away: "Manchester City" };
  const firstHalf = [ou("first_half_totals", 0.5, 1), ou("first_half_totals", 1.5, 0.002)];
  const score = (phase: string, home: number, away: number, halfTimeGoals?: { home: number; away: number }) => ({ phase, goals: { home, away }, halfTimeGoals });
  it.each([
    ["totals", "", score("2H", 2, 1), 3],
    ["first_half_totals", "", score("1H", 1, 0), 1],
    ["first_half_totals", "", score("HT", 1, 1), 2],
    ["first_half_totals", "", score("2H", 1, 1), null],
    ["second_half_totals", "", score("2H", 3, 1, { home: 1, away: 0 }), 3],
    ["second_half_totals", "", score("2H", 3, 1), 3],
    ["second_half_totals", "", score("1H", 3, 1), null],
    ["soccer_team_totals", "Manchester City O/U 1.5", score("2H", 2, 1), 1],
    ["soccer_team_totals", "Manchester Utd O/U 1.5", score("2H", 2, 1), 2],
    ["soccer_team_totals", "Manchester O/U 1.5", score("2H", 2, 1), null],
    ["soccer_first_half_team_totals", "Manchester City", score("HT", 0, 2), 2],
    ["soccer_second_half_team_totals", "Manchester City", score("2H", 0, 3, { home: 0, away: 1 }), 2],
    ["spreads", "", score("2H", 2, 1), null],
    ["totals", "", { phase: "1H" }, null],
  ])("%s %j in %j counts %s", (kind, title, s, want) => {
    expect(totalsLiveCount({ sportsMarketType: kind, groupItemTitle: title }, { score: s, fixture, markets: firstHalf })).toBe(want);
  });
  it("names no side on a tie of prefixes", () => expect(sideOfTitle("Manchester", fixture)).toBeNull());
});

// The navigator's grouping, reduced to what these fixtures need.
const grouping: MarketGrouping = {
  MONEYLINE_GROUP: "Moneyline / Match Odds",
  MARKET_GROUP_ORDER: ["Moneyline / Match Odds", "Double Chance", "Totals / Over-Under", "1st Half Result"],
  marketGroupOf: (m) => String(m.group),
  marketLineLabel: (t) => String(t).trim(),
  lineNumberOf: (t) => {
    const m = /-?\d+(?:\.\d+)?/.exec(String(t));
    return m ? Number(m[0]) : null;
  },
  normalizeLineLabel: (t) => String(t).replace(/o\/u|-?\d+(?:\.\d+)?/gi, "").trim(),
  disambiguateLineLabels: (rows) => {
    const seen = new Map<string, number>();
    return rows.map((r) => {
      const n = (seen.get(r.label) ?? 0) + 1;
      seen.set(r.label, n);
      return n === 1 ? r : { ...r, label: `${r.label} (${n})` };
    });
  },
  groupMarketsForDisplay: (event, { currentValue } = {}) => [
    {
      group: "Totals / Over-Under",
      rows: [...(event.markets as Record<string, unknown>[])]
        .sort((a, b) => Number(Number(a.line) < (currentValue ?? -1)) - Number(Number(b.line) < (currentValue ?? -1)) || Number(a.line) - Number(b.line))
        .map((market) => ({ market })),
    },
  ],
};

describe("market lines", () => {
  it("groups, labels and orders a match's markets with the live totals line", () => {
    const markets = [
      { group: "Specials", question: "Red card?" },
      { ...ou("totals", 2.5, 0.5), group: "Totals / Over-Under" },
      { ...ou("totals", 0.5, 1), group: "Totals / Over-Under" },
      { ...ou("totals", 1.5, 1, "Total goals 1.5"), group: "Totals / Over-Under" },
      { group: "Double Chance", groupItemTitle: "Home or Draw" },
      { group: "1st Half Result", groupItemTitle: "Home" },
      { group: "Moneyline / Match Odds", sportsMarketType: "match_odds_3way", marketName: "Match Odds" },
      { group: "Anytime Scorer", groupItemTitle: "Kane" },
      { group: "Double Chance", groupItemTitle: "Home or Draw" },
    ];
    const out = groupMarketLines(markets, { score: { phase: "2H", goals: { home: 1, away: 1 } }, fixture: null }, grouping);
    expect(out.map((g) => [g.group, g.rows.map((r) => r.label)])).toEqual([
      ["Moneyline / Match Odds", ["Match Odds"]],
      ["1st Half Result", ["1st Half: Home"]],
      ["Double Chance", ["Home or Draw", "Home or Draw (2)"]],
      ["Totals / Over-Under", ["Over/Under 2.5", "Over/Under 0.5", "Total goals 1.5"]],
      ["Anytime Scorer", ["Kane"]],
      ["Specials", ["Red card?"]],
    ]);
    expect(out[3]!.rows.map((r) => r.live)).toEqual([2, 2, 2]);
  });
});
