import { describe, expect, test } from "vitest";
import type { Rec } from "./frames";
import { eventToHomeRow, probabilityOdds, questionSubject } from "./home-rows";
import { chosenSport, loadHomeSportRows } from "./market-events-provider";

const NOW = Date.UTC(2026, 11, 1, 12);
const window = { from: NOW - 86_400_000, to: NOW + 7 * 86_400_000 };
const iso = (ms: number) => new Date(ms).toISOString();
const yesNo = (conditionId: string, question: string, yes: number, extra: Rec = {}): Rec => ({
  conditionId, question, outcomes: '["Yes","No"]', outcomePrices: JSON.stringify([String(yes), String(1 - yes)]),
  clobTokenIds: JSON.stringify([`${conditionId}-y`, `${conditionId}-n`]), active: true, closed: false, enableOrderBook: true, ...extra,
});
const names = (row: Rec | null) => (row!.runners as Array<{ runnerName: string; ltp: number | null; id: string }>).map((r) => [r.runnerName, r.ltp]);
const family = (id: string) => ({ id, name: id });

describe("home rows", () => {
  test("a tennis winner market asking about one player, beside a draw market, names that player and Not the player", () => {
    const event = {
      id: "e1", title: "Alcaraz vs Sinner", gameStartTime: iso(NOW + 3_600_000),
      markets: [yesNo("0xa", "Will Alcaraz win on 2026-12-01?", 0.6), yesNo("0xd", "Will the match end in a draw?", 0.05)],
    };
    const row = eventToHomeRow(event, { sportFamily: family("tennis"), window, now: NOW });
    expect(names(row)).toEqual([["Alcaraz", 1.67], ["Not Alcaraz", 2.5]]);
    expect(row).toMatchObject({ marketType: "Match Odds", isLive: false, inPlay: false, status: "OPEN", competition: { id: "other", name: "Other", slug: "other" } });
  });

  test("football: home, draw and away from three markets, keyed by their conditions", () => {
    const event = {
      id: "e2", title: "EPL: Arsenal vs Chelsea", volume: "1234.5",
      markets: [
        yesNo("0xh", "Will Arsenal win?", 0.5, { gameStartTime: iso(NOW - 600_000) }),
        yesNo("0xaw", "Will Chelsea win?", 0.25),
        yesNo("0xdr", "Arsenal vs Chelsea: draw?", 0.25, { groupItemTitle: "Draw" }),
      ],
    };
    const row = eventToHomeRow(event, { sportFamily: family("football"), window, now: NOW })!;
    expect(names(row)).toEqual([["Arsenal", 2], ["Draw", 4], ["Chelsea", 4]]);
    expect((row.runners as Rec[]).map((r) => r.id)).toEqual(["0xh", "0xdr", "0xaw"]);
    expect([row.marketType, row.isLive, row.totalMatched, row.tournament]).toEqual(["Match Odds", true, 1234.5, "EPL"]);
  });

  test("basketball takes the moneyline over a spread and names the participants; a start outside the window gives no row", () => {
    const spread = { conditionId: "0xs", question: "Spread: Lakers (-4.5)", outcomes: ["Lakers", "Celtics"], outcomePrices: ["0.5", "0.5"], clobTokenIds: ["s1", "s2"], active: true };
    const moneyline = { conditionId: "0xm", question: "Lakers vs Celtics", outcomes: ["Lakers", "Celtics"], lastTradePrice: 0.4, clobTokenIds: ["m1", "m2"], active: true };
    const event = { id: "e3", title: "Lakers vs Celtics", startDate: iso(NOW + 60_000), markets: [spread, moneyline] };
    const row = eventToHomeRow(event, { sportFamily: family("basketball"), window, now: NOW })!;
    expect(names(row)).toEqual([["Lakers", 2.5], ["Celtics", 1.67]]);
    expect((row.runners as Rec[]).map((r) => r.id)).toEqual(["m1", "m2"]);
    expect(eventToHomeRow({ ...event, startDate: iso(window.to + 1) }, { sportFamily: family("basketball"), window, now: NOW })).toBeNull();
    expect(eventToHomeRow({ ...event, markets: [] }, { sportFamily: family("basketball"), window, now: NOW })).toBeNull();
  });

  test("an outright's outcomes, and a closed event", () => {
    const market = { conditionId: "0xo", question: "Who will win the league?", outcomes: ["A", "B", "C", "D"], outcomePrices: ["0.4", "0.3", "0.2", "0"], clobTokenIds: ["a", "b", "c", "d"], active: true };
    const row = eventToHomeRow({ id: "e4", title: "League winner", endDate: iso(NOW - 60_000), closed: true, markets: [market] }, { sportFamily: family("golf"), window, now: NOW })!;
    expect(names(row)).toEqual([["A", 2.5], ["B", 3.33], ["C", 5], ["D", null]]);
    expect([row.marketType, row.status, row.isLive]).toEqual(["Match Odds", "CLOSED", false]);
  });

  test.each([
    [null, null], [0, null], [-1, null], ["0.5", 2], [1, 1.01], [1.5, 1.01], [0.0001, 1000],
  ])("probability %s as odds %s", (p, odds) => expect(probabilityOdds(p)).toBe(odds));

  test.each([
    ["Will Alcaraz win on 2026-12-01?", "Alcaraz"],
    ["Will Arsenal beat Chelsea?", "Arsenal"],
    ["Will it rain on 2026-12-01?", "it rain"],
    ["Is Sinner the champion today?", "Sinner the champion"],
    ["Alcaraz to win", null],
  ])("the subject of %s", (q, subject) => expect(questionSubject(q)).toBe(subject));
});

describe("home sports rows of a sport", () => {
  test.each([
    ['{"selectedTagSlug":"sports","selectedSubcategorySlug":"soccer"}', "football"],
    ['{"selectedTagSlug":"sports","selectedSubcategorySlug":"tennis"}', "tennis"],
    ['{"selectedTagSlug":"crypto","selectedSubcategorySlug":"bitcoin"}', null],
    ["not json", null],
    [null, null],
  ])("the chosen sport of %s is %s", (raw, sport) => expect(chosenSport(raw)).toBe(sport));

  test("the sport's series are read four at a time with the live tag where it applies; a failing series is skipped", async () => {
    const entry = (sport: string, series: string, tags = "1,100350") => ({ sport, series, tags });
    const catalogue = [
      entry("epl", "10188", "1,100350,100639"), entry("lal", "10193"), entry("sea", "10203"), entry("bun", "10194"), entry("fl1", "10195"),
      entry("ucl", "TBD"), entry("nba", "10345", "1,745"),
    ];
    let running = 0;
    let most = 0;
    const asked: Rec[] = [];
    const reads = {
      async getSportsEvents(args: { seriesId: string; tagId?: string; limit: number }) {
        asked.push(args);
        running++;
        most = Math.max(most, running);
        await new Promise((r) => setTimeout(r, 5));
        running--;
        if (args.seriesId === "10193") throw new Error("503");
        return [{ id: `ev-${args.seriesId}`, title: `Home ${args.seriesId} vs Away`, markets: [yesNo(`0x${args.seriesId}`, `Will Home ${args.seriesId} win?`, 0.5, { gameStartTime: iso(NOW + Number(args.seriesId)) })] }];
      },
    };
    const rows = await loadHomeSportRows({ catalogue, sportId: "football", reads, window, now: NOW });
    expect(asked.map((a) => a.seriesId)).toEqual(["10188", "10193", "10203", "10194", "10195"]);
    expect(asked[0]).toEqual({ seriesId: "10188", tagId: "100639", limit: 200 });
    expect(asked[1]).toEqual({ seriesId: "10193", limit: 200 });
    expect(most).toBe(4);
    expect(rows.live).toEqual([]);
    expect(rows.upcoming.map((r) => r.id)).toEqual(["ev-10188", "ev-10194", "ev-10195", "ev-10203"]);
    expect(rows.upcoming[0]!.competition).toMatchObject({ id: "epl", slug: "epl" });
  });
});
