import { describe, expect, it } from "vitest";
import { scoreboardOf, shortPlayerName } from "./scoreboard";

const live = (values: Record<string, unknown>) => ({ dataSource: { values } });

describe("scoreboard", () => {
  it("reads sets, points and server, marking the current leader and earlier winners", () => {
    const board = scoreboardOf({ event: { name: "Sinner v Alcaraz" }, live: live({ player1PointsWon: "AD", player2PointsWon: "40", player1SetScores: "6,4,3", player2SetScores: "4,6,2", serving: "2" }) });
    expect(board).toEqual({
      names: ["Sinner", "Alcaraz"],
      sets: [
        { scores: ["6", "4"], marks: ["winner", null] },
        { scores: ["4", "6"], marks: [null, "winner"] },
        { scores: ["3", "2"], marks: ["leader", null] },
      ],
      points: ["AD", "40"],
      server: 2,
    });
  });

  it.each([
    // both bold on a tie in the current set; earlier ties mark nobody
    [{ player1SetScores: "6,2", player2SetScores: "6,2" }, [[null, null], ["tie", "tie"]], null],
    [{ player1SetScores: "1", player2SetScores: "0", server: "1" }, [["leader", null]], 1],
    [{ player1SetScores: "1", player2SetScores: "0", firstToServe: "2" }, [["leader", null]], 2],
    [{ player1SetScores: "", player2SetScores: "", serving: "x" }, [], null],
  ])("values %j mark %j and serve %s", (values, marks, server) => {
    const board = scoreboardOf({ event: { name: "A v B" }, live: live(values) })!;
    expect(board.sets.map((s) => s.marks)).toEqual(marks);
    expect(board.server).toBe(server);
  });

  it("takes the runners' names in the score's order when their ids match", () => {
    const runners = [
      { selectionId: "r1", runnerName: "Carlos Alcaraz" },
      { selectionId: "r2", runnerName: "Jannik Sinner" },
    ];
    const values = { player1: "r2", player2: "r1", player1SetScores: "1", player2SetScores: "0" };
    expect(scoreboardOf({ event: { name: "Alcaraz v Sinner" }, live: live(values), runners })!.names).toEqual(["Jannik Sinner", "Carlos Alcaraz"]);
    expect(scoreboardOf({ event: { name: "Alcaraz v Sinner" }, live: live({ ...values, player2: "zz" }), runners })!.names).toEqual(["Alcaraz", "Sinner"]);
  });

  it("has nothing without a live record", () => expect(scoreboardOf({ event: { name: "A v B" }, live: {} })).toBeNull());

  it.each([
    ["Jannik Sinner", "J. Sinner"],
    ["Juan Martin del Potro", "J. Martin del Potro"],
    ["Nadal", "Nadal"],
    ["Ram / Salisbury", "Ram / Salisbury"],
    ["Sinner, Jannik", "Sinner, Jannik"],
    ["J. Sinner", "J. Sinner"],
    ["1st Player", "1st Player"],
  ])("shortens %j to %j", (name, short) => expect(shortPlayerName(name)).toBe(short));
});
