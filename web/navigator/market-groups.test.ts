import { describe, expect, test } from "vitest";
import { COMPETITION_FLAG_KEY_COUNT, competitionFlag, isKnownCompetition } from "./competition-flags";
import {
  categoryEmoji,
  disambiguateLineLabels,
  footballClockText,
  footballScoreLine,
  groupMarketsForDisplay,
  lineNumberOf,
  liveScoreLine,
  marketGroupOf,
  marketLineLabel,
  moneylineRowOf,
  oddsColour,
  sportEmoji,
  withExtraMarkets,
} from "./market-groups";

const m = (groupItemTitle: string, question = "", extra: Record<string, unknown> = {}) => ({ groupItemTitle, question, active: true, closed: false, ...extra });

describe("market groups", () => {
  test.each([
    ["Total Corners Over/Under 9.5", "", "Totals / Over-Under"],
    ["1st Half Correct Score", "", "1st Half Correct Score"],
    ["Correct Score 2nd half", "", "2nd Half Correct Score"],
    ["1st Half Result", "", "1st Half Result"],
    ["Double Chance 1X", "", "Double Chance"],
    ["DNB Arsenal", "", "Draw No Bet"],
    ["Arsenal to advance", "", "To Advance"],
    ["Spread -1.5", "", "Spreads / Asian Handicap"],
    ["BTTS", "", "Both Teams to Score"],
    ["Set 1 Winner", "", "Set Markets"],
    ["Winning Margin 2+", "", "Winning Margin"],
    ["Odd/Even", "", "Odd / Even"],
    ["First Blood", "Game 1: first blood?", "Specials"],
    ["Most kills", "", "Specials"],
    ["Series: who wins?", "", "Specials"],
    ["Saka to score", "", "Player Props"],
    ["Game 2 Winner", "", "Game / Map Winners"],
    ["", "Will the match be completed?", "Match Completion"],
    ["Arsenal", "Will Arsenal win?", "Moneyline / Match Odds"],
  ])("%s / %s → %s", (title, question, group) => expect(marketGroupOf(m(title, question))).toBe(group));

  test("a non-moneyline market type without other signs is a special", () => {
    expect(marketGroupOf(m("Something", "", { sportsMarketType: "tennis_aces" }))).toBe("Specials");
    expect(marketGroupOf(m("Something", "", { sportsMarketType: "moneyline" }))).toBe("Moneyline / Match Odds");
  });

  test("groups in display order with labels; totals keep corners in their label; completion hidden", () => {
    const event = {
      markets: [
        m("Total Corners Over/Under 9.5", "", { sportsMarketType: "totals" }),
        m("O/U 2.5", "", { sportsMarketType: "totals", line: 2.5 }),
        m("O/U 1.5", "", { sportsMarketType: "totals", line: 1.5 }),
        m("Arsenal", "Will Arsenal win?", { outcomes: ["Yes", "No"], volume: 5 }),
        m("Draw (Arsenal vs Chelsea)", "Draw?", { outcomes: ["Yes", "No"], volume: 9 }),
        m("1st Half: Arsenal", "", {}),
        m("Spread: Arsenal -1.5", ""),
        m("", "Will the match be completed?"),
        m("Closed", "", { closed: true }),
      ],
    };
    const groups = groupMarketsForDisplay(event);
    expect(groups.map((g) => g.group)).toEqual(["Moneyline / Match Odds", "Spreads / Asian Handicap", "Totals / Over-Under", "1st Half Result"]);
    expect(groups[0]!.rows.map((r) => r.label)).toEqual(["Arsenal", "Draw"]);
    expect(groups[1]!.rows[0]!.label).toBe("Arsenal -1.5");
    expect(groups[2]!.rows.map((r) => r.label)).toEqual(["Over/Under 1.5", "Over/Under 2.5", "Total Corners Over/Under 9.5"]);
    expect(groups[3]!.rows[0]!.label).toBe("1st Half Result");
  });

  test("two yes/no moneyline markets of a three-way event give one Match Odds row with the busier market", () => {
    const event = { markets: [m("A", "", { outcomes: ["Yes", "No"], volume: 5 }), m("B", "", { outcomes: ["Yes", "No"], volume: 9 })] };
    const [g] = groupMarketsForDisplay(event, { threeWayGrouped: true });
    expect(g!.rows).toHaveLength(1);
    expect(g!.rows[0]).toMatchObject({ label: "Match Odds", volume: 9 });
    expect(moneylineRowOf(event, { threeWayGrouped: true })!.market.groupItemTitle).toBe("B");
  });

  test("repeated labels take the questions, then numbers", () => {
    const rows = [
      { market: { question: "Arsenal vs Chelsea: O/U 2.5 goals?" }, label: "Over/Under 2.5", group: "Totals / Over-Under", volume: 0 },
      { market: { question: "Arsenal vs Chelsea: O/U 2.5 goals?" }, label: "Over/Under 2.5", group: "Totals / Over-Under", volume: 0 },
      { market: { question: "Total cards 2.5?" }, label: "Over/Under 2.5", group: "Totals / Over-Under", volume: 0 },
    ];
    expect(disambiguateLineLabels(rows).map((r) => r.label)).toEqual(["Arsenal", "Arsenal (2)", "Total cards 2.5"]);
  });

  test("labels and numbers", () => {
    expect(marketLineLabel("Game 1 Winner", "Game / Map Winners")).toBe("Game 1");
    expect(marketLineLabel("2nd Half - Chelsea", "2nd Half Result")).toBe("Chelsea");
    expect(marketLineLabel("1st Half", "1st Half Result")).toBe("1st Half");
    const spread = (t: string) => marketLineLabel(t, "Spreads / Asian Handicap");
    expect(["Spread -1.5", "Spread: -1.5", "Spread - Arsenal (-1.5)", "Spread +2.5", "Spread"].map(spread)).toEqual(["-1.5", "-1.5", "Arsenal (-1.5)", "+2.5", "Spread"]);
    expect([lineNumberOf("Spread -1.5"), lineNumberOf("none")]).toEqual([-1.5, null]);
  });

  test("extra markets are appended once, by id, condition id or slug", () => {
    const event = { markets: [{ id: "1" }, { conditionId: "0xa" }] };
    const merged = withExtraMarkets(event, [{ id: "1" }, { id: "2" }, { conditionId: "0xa" }, { slug: "s" }]);
    expect(merged.markets).toEqual([{ id: "1" }, { conditionId: "0xa" }, { id: "2" }, { slug: "s" }]);
  });
});

describe("display tables", () => {
  test.each([
    ["EPL", "gb-eng"], ["epl", "gb-eng"], ["lib", null], ["Romania-SuperLiga", "ro"], ["romania-superliga", "ro"],
    ["T20-Brisbane-Champions-League", "au"], ["ucl", "eu"], ["fifa-world-cup", "un"], ["nope", null], [undefined, null],
  ])("competition %s → %s", (slug, flag) => expect(competitionFlag(slug)).toBe(flag));

  test("the flag table holds every key once", () => {
    expect(COMPETITION_FLAG_KEY_COUNT).toBe(664);
    expect(isKnownCompetition("lib")).toBe(true);
  });

  test.each([
    [0.45, "#facc15"], [0.6, "#22c55e"], [0.5, "#22c55e"], [0.1, "#b91c1c"], [0.2, "#b91c1c"], [0, "#ffffff"], ["x", "#ffffff"],
  ])("price %s is %s", (price, colour) => expect(oddsColour(price)).toBe(colour));

  test("emoji", () => {
    expect([sportEmoji("tennis"), sportEmoji("curling"), categoryEmoji("crypto"), categoryEmoji("toString")]).toEqual(["🎾", "🏟️", "₿", "🏷️"]);
  });

  test.each([
    [{ score: "1-0", period: "2H", live: true, elapsed: "67:12" }, { state: "live", phase: "2H", minute: 67 }, "67'"],
    [{ score: "2-2", period: "FT", live: true }, { state: "ended", phase: "FT" }, "FT"],
    [{ score: "0-0", period: "HT", live: false }, { state: "break", phase: "HT" }, "HT"],
  ])("football %j", (event, expected, clock) => {
    const line = footballScoreLine(event)!;
    expect(line).toMatchObject(expected);
    expect(footballClockText(line)).toBe(clock);
  });

  test("no football line before the match", () => expect(footballScoreLine({ score: "0-0", period: "NS" })).toBeNull());

  test.each([
    [{ live: true, score: "05-03|1-0|Bo3", period: "2/3" }, { kind: "esports", clock: "Map 2", text: "Map 2 1-0 (05-03)" }],
    [{ live: true, score: "00-00|0-0|Bo3", period: "1/3" }, { kind: "esports", map: null, text: "Map 1 0-0" }],
    [{ live: true, score: "6-4, 3-2(40-15)", period: "S2" }, { kind: "tennis", sets: ["6-4", "3-2"], text: "S2 6-4 3-2" }],
    [{ live: true, score: "1-1", period: "1H", elapsed: "12:00" }, { kind: "goals", text: "12' 1-1" }],
    [{ live: true, score: "1-1", period: "HT" }, { kind: "goals", text: "HT 1-1" }],
  ])("live score %j", (event, expected) => expect(liveScoreLine(event)).toMatchObject(expected));
});
