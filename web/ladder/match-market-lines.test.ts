import { describe, expect, it } from "vitest";
import { matchMarketLines } from "./match-market-lines";

const ou = (line: number, over: number) => ({
  sportsMarketType: "totals",
  line,
  groupItemTitle: `O/U ${line}`,
  question: `Arsenal vs Chelsea: O/U ${line}`,
  outcomes: '["Over","Under"]',
  outcomePrices: JSON.stringify([String(over), String(1 - over)]),
});

describe("a match's market lines by the navigator's groups", () => {
  it("orders the groups, labels the lines and measures totals against the score", () => {
    const markets = [
      { question: "Will Arsenal win?", groupItemTitle: "Arsenal", sportsMarketType: "moneyline", outcomes: '["Yes","No"]' },
      ou(3.5, 0.2),
      ou(0.5, 1),
      ou(1.5, 0.995),
      ou(2.5, 0.004),
      { question: "Both teams to score?", groupItemTitle: "Both Teams to Score", sportsMarketType: "both_teams_to_score" },
      { question: "Arsenal vs Chelsea: Spread -1.5", groupItemTitle: "Arsenal (-1.5)", sportsMarketType: "spreads" },
    ];
    const out = matchMarketLines(markets, { score: { phase: "2H", goals: { home: 1, away: 1 } }, fixture: { home: "Arsenal", away: "Chelsea" } });
    expect(out.map((g) => g.group)).toEqual(["Moneyline / Match Odds", "Both Teams to Score", "Spreads / Asian Handicap", "Totals / Over-Under"]);
    const totals = out.find((g) => g.group === "Totals / Over-Under")!;
    // lines already passed by the two goals go last
    expect(totals.rows.map((r) => [r.label, r.live])).toEqual([
      ["Over/Under 2.5", 2],
      ["Over/Under 3.5", 2],
      ["Over/Under 0.5", 2],
      ["Over/Under 1.5", 2],
    ]);
    expect(out.find((g) => g.group === "Spreads / Asian Handicap")!.rows[0]!.label).toBe("Arsenal (-1.5)");
  });
});
