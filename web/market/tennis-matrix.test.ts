import { describe, expect, it } from "vitest";
import {
  oddsChangeText,
  oddsText,
  pointCall,
  probabilityOddsText,
  scoreLine,
  scoreToModelState,
  setGridRows,
  tennisMatrixResult,
  whatIfRows,
  type TennisScore,
} from "./tennis-matrix";
import { startState, tennisMatchModel, type ModelState } from "./tennis-model";

const score = (over: Partial<TennisScore>): TennisScore => ({
  setsA: 0,
  setsB: 0,
  gamesA: 0,
  gamesB: 0,
  pointsA: "0",
  pointsB: "0",
  server: "A",
  ...over,
});
const state = (over: Partial<ModelState>): ModelState => ({ ...startState("X"), ...over });
const bo3 = tennisMatchModel({ pA: 0.66, pB: 0.62 });

describe("live score to model position", () => {
  it.each([
    [score({ server: "B", pointsA: "AD", pointsB: "40" }), { server: "Y", ptsX: 4, ptsY: 3, inTiebreak: false }],
    [score({ pointsA: "a", pointsB: "love" }), { ptsX: 4, ptsY: 0 }],
    [score({ setsA: "x" as unknown as number, gamesA: 3, gamesB: 2 }), { setsX: 0, gamesX: 3, gamesY: 2 }],
    // Six points played, Y serves the seventh: X served the first.
    [score({ gamesA: 6, gamesB: 6, pointsA: 4, pointsB: 2, server: "B" }), { inTiebreak: true, tbPtsX: 4, tbPtsY: 2, tbFirstServer: "X" }],
    [score({ gamesA: 6, gamesB: 6, pointsA: 2, pointsB: 1, server: "B", inTiebreak: true }), { tbFirstServer: "Y" }],
    [score({ gamesA: 6, gamesB: 6, pointsA: "30", inTiebreak: false }), { inTiebreak: false, ptsX: 2 }],
  ])("%o", (s, want) => expect(scoreToModelState(s)).toMatchObject(want));
});

describe("what-if rows and the panel's rows", () => {
  it("adds the game, ends the set at 6 with a lead of two and passes the serve", () => {
    const rows = whatIfRows(state({ gamesX: 5, gamesY: 3, ptsX: 2 }), bo3);
    expect(rows.map((r) => r.key)).toEqual(["current", "ifHold", "ifBreak", "ifP1WinsSet", "ifP1LosesSet"]);
    expect(rows[1]!.state).toMatchObject({ setsX: 1, gamesX: 0, gamesY: 0, ptsX: 0, server: "Y" });
    expect(rows[2]!.state).toMatchObject({ setsX: 0, gamesX: 5, gamesY: 4, ptsX: 0, server: "Y" });
    expect(rows[1]!.p1).toBeGreaterThan(rows[0]!.p1);
    expect(rows[2]!.p1).toBeLessThan(rows[0]!.p1);
    expect(whatIfRows(state({ gamesX: 6, gamesY: 6, inTiebreak: true }), bo3).map((r) => r.key)).toEqual([
      "current",
      "ifP1WinsSet",
      "ifP1LosesSet",
    ]);
  });

  it("labels game rows that would end the set and drops the set row they stand for", () => {
    const r = tennisMatrixResult({
      priceA: 0.6,
      priceB: 0.42,
      r1: { id: 1, name: "Jannik Sinner" },
      r2: { id: 2, name: "Carlos Alcaraz" },
      score: score({ gamesA: 5, gamesB: 3, pointsA: "15", server: "B" }),
    });
    if (!r.ready) throw new Error("not ready");
    expect(r.rows.map((x) => x.label)).toEqual([
      "Now",
      "Jannik Sinner wins set",
      "Carlos Alcaraz wins game",
      "Carlos Alcaraz wins set",
    ]);
    const now = r.rows[0]!;
    expect(now.p1.prob + now.p2.prob).toBeCloseTo(1, 12);
    expect(Math.abs(now.p1.prob - r.calibration.piA)).toBeLessThanOrEqual(0.01);
    const set = r.rows[1]!;
    expect(set.p1.cents).toBe(Math.round(set.p1.prob * 1000) / 10);
    expect(set.p1.deltaCents).toBe(Math.round((set.p1.prob - now.p1.prob) * 1000) / 10);
  });

  it("waits for two prices and values a price-only market from 0-0", () => {
    expect(tennisMatrixResult({ priceA: 0.5, priceB: 0 })).toEqual({ ready: false, reason: "no-price" });
    const r = tennisMatrixResult({ priceA: 0.5, priceB: 0.5 });
    expect(r.ready && [r.priceOnly, r.point, r.names.p1, r.state.server]).toEqual([true, null, "Player 1", "X"]);
  });

  it("starts the next set when the score still shows a finished set", () => {
    const r = tennisMatrixResult({ priceA: 0.7, priceB: 0.32, score: score({ setsA: 0, gamesA: 6, gamesB: 4, server: "B" }) });
    expect(r.ready && r.state).toMatchObject({ setsX: 1, gamesX: 0, gamesY: 0 });
    expect(r.ready && [r.point, r.grid.setDecided]).toEqual([null, true]);
  });
});

describe("point calls", () => {
  const bo3Sets1 = state({ setsX: 1 });
  it.each([
    ["40-30, X serving, X wins", state({ ptsX: 3, ptsY: 2 }), "X", "hold"],
    ["30-40, X serving, Y wins", state({ ptsX: 2, ptsY: 3 }), "Y", "break"],
    ["5-4 40-15, X serving", state({ gamesX: 5, gamesY: 4, ptsX: 3, ptsY: 1 }), "X", "set"],
    ["a set up, 5-4 40-0", { ...bo3Sets1, gamesX: 5, gamesY: 4, ptsX: 3 }, "X", "match"],
    ["tie-break 6-5", state({ gamesX: 6, gamesY: 6, inTiebreak: true, tbPtsX: 6, tbPtsY: 5 }), "X", "set"],
    ["tie-break 3-4", state({ gamesX: 6, gamesY: 6, inTiebreak: true, tbPtsX: 3, tbPtsY: 4 }), "X", "TB 4–4"],
    ["40-AD, X wins", state({ ptsX: 3, ptsY: 4 }), "X", "40–40"],
    ["40-40, Y wins", state({ ptsX: 3, ptsY: 3 }), "Y", "40–AD"],
    ["15-0, X wins", state({ ptsX: 1 }), "X", "30–0"],
  ] as const)("%s", (_name, s, player, text) => expect(pointCall(s, player, bo3).text).toBe(text));

  it("plays the deciding tie-break to ten", () => {
    const tb10 = tennisMatchModel({ pA: 0.66, pB: 0.62, finalSetRule: "tb10" });
    const deciding = state({ setsX: 1, setsY: 1, gamesX: 6, gamesY: 6, inTiebreak: true, tbPtsX: 6, tbPtsY: 5 });
    expect(pointCall(deciding, "X", tb10).text).toBe("TB 7–5");
    expect(pointCall({ ...deciding, tbPtsX: 9, tbPtsY: 3 }, "X", tb10)).toEqual({ text: "match", gameEnd: true });
  });
});

describe("the set grid", () => {
  it("lays out set wins, the tie-break and the dead cells", () => {
    const grid = setGridRows(state({ gamesX: 2, gamesY: 1, server: "Y" }), bo3);
    const kind = (i: number, j: number) => grid.cells[i]![j]!.kind;
    expect([kind(6, 6), kind(7, 6), kind(6, 7), kind(6, 4), kind(7, 5), kind(4, 6), kind(5, 7), kind(6, 5), kind(7, 0)]).toEqual([
      "tiebreak", "empty", "empty", "p1Set", "p1Set", "p2Set", "p2Set", "game", "empty",
    ]);
    expect([grid.cells[1]![3]!.past, grid.cells[2]![0]!.past, grid.cells[2]![1]!.current]).toEqual([true, true, true]);
    expect([grid.cells[3]![1]!.nextWin, grid.cells[2]![2]!.nextLose]).toEqual([true, true]);
    expect(grid.cells[6]![6]!.p1).toBeCloseTo(
      bo3.winProbFromState(state({ gamesX: 6, gamesY: 6, inTiebreak: true, server: "X", tbFirstServer: "X" })),
      12,
    );
    // 3 games played with Y serving: X served the set's first game and serves at 4-2.
    expect(grid.cells[4]![2]!.p1).toBeCloseTo(bo3.winProbFromState(state({ gamesX: 4, gamesY: 2, server: "X" })), 12);
  });

  it("plays a deciding set by games without a tie-break cell", () => {
    const adv = tennisMatchModel({ pA: 0.66, pB: 0.62, finalSetRule: "advantage" });
    const grid = setGridRows(state({ setsX: 1, setsY: 1, gamesX: 5, gamesY: 5 }), adv);
    expect([grid.cells[6]![6]!.kind, grid.cells[7]![6]!.kind, grid.cells[7]![5]!.kind]).toEqual(["game", "game", "p1Set"]);
  });
});

describe("texts", () => {
  it("writes odds with two decimals, whole from 100, capped at 1000", () => {
    expect([1.234, 99.994, 150.4, 5000, Infinity, null, NaN].map(oddsText)).toEqual([
      "1.23", "99.99", "150", "1000", "1000", "—", "—",
    ]);
    expect([0.5, 0.002, 0.0004, 0, null].map(probabilityOddsText)).toEqual(["2.00", "500", "1000", "1000", "—"]);
  });

  it("shows shorter odds as a fall", () => {
    expect([oddsChangeText(2, 2.0009), oddsChangeText(2, 1.8), oddsChangeText(2, 2.5)]).toEqual(["0.0%", "▼10.0%", "▲25.0%"]);
  });

  it("writes completed sets when they agree with the sets won", () => {
    const base = { setsA: 1, setsB: 1, gamesA: 3, gamesB: 2 };
    expect([
      scoreLine(score({ ...base, setScoresA: [6, 6, 3], setScoresB: [4, 7, 2] })),
      scoreLine(score({ ...base, setScoresA: [6, 9, 3], setScoresB: [5, 11, 2] })),
      scoreLine(score({ ...base, setScoresA: [6, 4], setScoresB: [4, 6] })),
      scoreLine(score({ ...base, setScoresA: [6], setScoresB: [4] })),
      scoreLine(score({ gamesA: 3, gamesB: 2 })),
    ]).toEqual(["6–4 6–7 3–2", "Sets 1–1 3–2", "6–4 4–6 3–2", "Sets 1–1 3–2", "3–2"]);
  });
});
