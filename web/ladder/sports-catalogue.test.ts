import { describe, expect, it } from "vitest";
import { COMPETITION_CODES, COMPETITION_NAMES, describeCompetition, resolveEventSport, titleCaseCode } from "./sports-catalogue";

describe("sports catalogue", () => {
  it.each([
    ["EPL ", "Football"],
    [{ slug: "x", tags: "1, 864" }, "Tennis"],
    ["cs2", null],
    ["col", "Football"],
    [{ sport: "Ice_Hockey" }, "Ice Hockey"],
    ["", null],
  ])("sport of %j is %s", (value, name) => {
    expect(resolveEventSport(value)?.name ?? null).toBe(name);
  });

  it.each([
    ["wta", { name: "WTA", icon: "🎾", groupId: "tennis" }],
    ["lal", { name: "La Liga", icon: "⚽", groupId: "football" }],
    ["my-cup_2", { name: "MY CUP 2", icon: null, groupId: null }],
    ["col1", { name: "Categoría Primera A", icon: "⚽", groupId: "football" }],
    ["sc1", { name: "StarCraft: Brood War", icon: null, groupId: null }],
  ])("competition %s", (code, expected) => {
    expect(describeCompetition(code)).toMatchObject(expected);
  });

  it.each([
    ["premier-league", "Premier League"],
    ["ligue_1", "Ligue 1"],
    ["usl-champ", "USL Champ"],
  ])("title case of %s", (code, name) => expect(titleCaseCode(code)).toBe(name));

  it("keeps each code in one group and names all but the sport-wide codes", () => {
    const all = Object.values(COMPETITION_CODES).flat();
    expect(new Set(all).size).toBe(all.length);
    expect(all.length).toBe(232);
    const unnamed = "atp boxing cfb cricket euroleague f1 golf kbo mlb motorsport nba ncaab nfl nhl rugby tennis ufc wnba wta zuffa".split(" ");
    expect(all.filter((c) => !Object.hasOwn(COMPETITION_NAMES, c)).sort()).toEqual(unnamed);
    expect(Object.keys(COMPETITION_NAMES).length).toBe(216);
  });
});
