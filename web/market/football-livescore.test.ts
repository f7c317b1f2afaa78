import { describe, expect, it } from "vitest";
import { describeIncident, footballLiveLine, incidentTimeline, parseFootballScore, redCards, TIMELINE_MARKS } from "./football-livescore";

const rec = (over: Record<string, unknown>) => ({ score: { home: { score: 1 }, away: { score: "2" } }, ...over });

describe("the score and clock of a live-score record", () => {
  it.each([
    ["complete", rec({ status: "COMPLETE", elapsedRegularTime: 90, elapsedAddedTime: 4 }), "FT"],
    ["first half end", rec({ status: "IN_PLAY", inPlayMatchStatus: "FirstHalfEnd", elapsedRegularTime: 45, elapsedAddedTime: 2 }), "HT"],
    ["in play", rec({ status: "IN_PLAY", inPlayMatchStatus: "SecondHalfKickOff", elapsedRegularTime: 67, elapsedAddedTime: 0 }), "67'"],
    ["added minutes", rec({ status: "IN_PLAY", inPlayMatchStatus: "KickOff", elapsedRegularTime: 45, elapsedAddedTime: 2 }), "45+2'"],
    ["added after a period ended", rec({ status: "IN_PLAY", inPlayMatchStatus: "SecondHalfEnd", elapsedRegularTime: 90, elapsedAddedTime: 5 }), "90'"],
    ["added once finished", rec({ status: "IN_PLAY", inPlayMatchStatus: "Finished", elapsedRegularTime: 90, elapsedAddedTime: 5 }), "90'"],
    ["in play without minutes", rec({ status: "IN_PLAY" }), ""],
    ["not started", rec({ status: "NOT_STARTED", elapsedRegularTime: 0 }), ""],
  ])("%s reads %j", (_, record, clock) => {
    expect(parseFootballScore(record)).toEqual({ home: 1, away: 2, clock });
  });

  it.each([
    ["no record", null],
    ["no score", { status: "IN_PLAY" }],
    ["a tennis record", { dataSource: { values: { player1PointsWon: "15" } } }],
    ["a missing side", { score: { home: { score: 1 } } }],
    ["a negative score", { score: { home: { score: -1 }, away: { score: 0 } } }],
    ["a score text that is no number", { score: { home: { score: "1-0" }, away: { score: 0 } } }],
  ])("%s gives no score", (_, record) => expect(parseFootballScore(record)).toBeNull());
});

describe("incident texts", () => {
  it.each([
    [{ incidentType: "card", incidentClass: "yellow", time: 12, player: { name: "Rice" }, reason: "Foul" }, '12" Yellow card: Rice, Reason: Foul'],
    [{ incidentType: "card", incidentClass: "yellowRed", time: 80, player: "Rice" }, '80" Red card: Rice'],
    [{ incidentType: "card", incidentClass: "red", time: 33 }, '33" Red card'],
    [{ incidentType: "goal", incidentClass: "regular", time: 45, addedTime: 2, player: { name: "Saka" }, assist1: { name: "Ødegaard" } }, '45+2" GOAL! Saka, Assist: Ødegaard'],
    [{ incidentType: "goal", incidentClass: "ownGoal", time: 50, player: "Silva" }, '50" Own Goal! Silva'],
    [{ incidentType: "goal", incidentClass: "penalty", time: 61, player: "Palmer" }, '61" Penalty! Palmer'],
    [{ incidentType: "inGamePenalty", incidentClass: "missed", time: 70, player: "Havertz" }, '70" Missed Penalty! Havertz'],
    [{ incidentType: "varDecision", incidentClass: "goalNotAwarded", time: 71, player: "Havertz" }, '71" VAR: Goal not awarded, Havertz'],
    [{ incidentType: "period", text: "HT", time: 45 }, '45" Half Time'],
    [{ incidentType: "period", text: "FT", time: 90 }, '90" Full Time'],
    [{ incidentType: "injuryTime", time: 90, length: 4 }, '90" Injury time +4'],
    [{ incidentType: "substitution", time: 58, playerIn: { name: "Trossard" }, playerOut: { name: "Martinelli" } }, '58" Substitution: 🟢 Trossard ❌ Martinelli'],
  ])("%j reads %s", (incident, text) => expect(describeIncident(incident)).toBe(text));

  it.each([[null], [{ incidentType: "corner", time: 3 }], [{ incidentType: "card", incidentClass: "green", time: 3 }], [{ incidentType: "period", text: "ET" }]])(
    "%j tells nothing",
    (incident) => expect(describeIncident(incident)).toBeNull(),
  );

  it("puts the latest incidents first and keeps three", () => {
    const goal = (time: number, player: string, addedTime = 0) => ({ incidentType: "goal", incidentClass: "regular", time, addedTime, player });
    const line = footballLiveLine({
      ...rec({ status: "IN_PLAY", elapsedRegularTime: 88 }),
      incidents: [goal(90, "Late", 3), { incidentType: "corner", time: 89 }, goal(10, "Early"), goal(45, "Stoppage", 1), goal(45, "Half")],
    });
    expect(line).toEqual({ home: 1, away: 2, clock: "88'", incidents: ['90+3" GOAL! Late', '45+1" GOAL! Stoppage', '45" GOAL! Half'] });
  });
});

describe("the match timeline", () => {
  it("places told incidents at their minute of 92, counts red cards by side unless the record counts them, and marks the halves", () => {
    const incidents = [
      { incidentType: "goal", incidentClass: "regular", time: 23, player: "Saka", isHome: true },
      { incidentType: "corner", time: 30 },
      { incidentType: "card", incidentClass: "red", time: 46, player: "Rice", isHome: true },
      { incidentType: "card", incidentClass: "yellowRed", time: 80, player: "Caicedo", isHome: false },
      { incidentType: "card", incidentClass: "yellow", time: 81, player: "Enzo", isHome: false },
      { incidentType: "goal", incidentClass: "penalty", time: 90, addedTime: 6, player: "Palmer" },
      { incidentType: "injuryTime", length: 3 },
    ];
    const record = { ...rec({ status: "IN_PLAY" }), incidents };
    expect(incidentTimeline(record).map((i) => [i.at, i.kind, i.home])).toEqual([
      [23 / 92, "goal", true],
      [46 / 92, "card", true],
      [80 / 92, "card", false],
      [81 / 92, "card", false],
      [90 / 92, "goal", null],
    ]);
    expect(incidentTimeline({ incidents: [{ incidentType: "goal", time: 120, player: "X" }] })[0]!.at).toBe(1);
    expect(redCards(record)).toEqual({ home: 1, away: 1 });
    expect(redCards({ ...record, score: { home: { score: 0, numberOfRedCards: 2 }, away: { score: 0 } } })).toEqual({ home: 2, away: 1 });
    expect(TIMELINE_MARKS).toEqual([
      { label: "0'", at: 0 },
      { label: "45'", at: 45 / 92 },
      { label: "90'", at: 90 / 92 },
    ]);
  });
});
