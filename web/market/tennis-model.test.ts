import { describe, expect, it } from "vitest";
import {
  bisectServeSplit,
  calibrateServeSplit,
  gameWinProbability,
  startState,
  tennisMatchModel,
  tiebreakFirstServer,
  tiebreakWinProbability,
  type FinalSetRule,
  type ModelState,
  type Player,
} from "./tennis-model";

// ---- the oracle --------------------------------------------------------------------------------
// An independent reading of the rules of tennis: probability mass is walked forward, one point
// (or, at the match level, one game) at a time, through plain score states until it is absorbed;
// no deuce formula, no closed form for level tie-breaks or advantage sets, no memo of values.

type Step<S> = number | Array<[number, S]>;

function absorb<S>(start: S, key: (s: S) => string | number, step: (s: S) => Step<S>): number {
  let live = new Map<string | number, [S, number]>([[key(start), [start, 1]]]);
  let won = 0;
  for (let round = 0; live.size > 0; round++) {
    if (round > 100_000) throw new Error("oracle does not settle");
    const next = new Map<string | number, [S, number]>();
    let mass = 0;
    for (const [s, m] of live.values()) {
      const r = step(s);
      if (typeof r === "number") {
        won += m * r;
        continue;
      }
      for (const [p, t] of r) {
        if (p === 0) continue;
        const k = key(t);
        const e = next.get(k);
        if (e) e[1] += m * p;
        else next.set(k, [t, m * p]);
        mass += m * p;
      }
    }
    live = next;
    // What is left can move no value by more than its mass.
    if (mass < 1e-13) break;
  }
  return won;
}

const flip = (p: Player): Player => (p === "X" ? "Y" : "X");

// The sub-chains are walked once per set of arguments.
const cached = new Map<string, number>();
function once(key: string, walk: () => number): number {
  let v = cached.get(key);
  if (v === undefined) cached.set(key, (v = walk()));
  return v;
}

// The server wins a game from a-b points.
function oracleGame(p: number, a: number, b: number): number {
  return once(`g${p},${a},${b}`, () => absorb(
    [a, b] as [number, number],
    ([x, y]) => `${x}:${y}`,
    ([x, y]): Step<[number, number]> => {
      if (x >= 4 && x - y >= 2) return 1;
      if (y >= 4 && y - x >= 2) return 0;
      // 40-40 and every later level score are the same position.
      while (x > 3 && y > 3) {
        x--;
        y--;
      }
      return [
        [p, [x + 1, y]],
        [1 - p, [x, y + 1]],
      ];
    },
  ));
}

// X wins a tie-break from x-y; `first` served its first point; after it the serve changes every
// two points.
const serverAfter = (played: number, first: Player): Player =>
  played === 0 ? first : Math.floor((played - 1) / 2) % 2 === 0 ? flip(first) : first;

function oracleTiebreak(pX: number, pY: number, x0: number, y0: number, first: Player, target: number): number {
  return once(`t${pX},${pY},${x0},${y0},${first},${target}`, () => absorb(
    [x0, y0] as [number, number],
    ([x, y]) => `${x}:${y}`,
    ([x, y]): Step<[number, number]> => {
      if (x >= target && x - y >= 2) return 1;
      if (y >= target && y - x >= 2) return 0;
      // Four points fewer leave the lead and the serve order as they were.
      while (x >= target && y >= target) {
        x -= 2;
        y -= 2;
      }
      const s = serverAfter(x + y, first) === "X" ? pX : 1 - pY;
      return [
        [s, [x + 1, y]],
        [1 - s, [x, y + 1]],
      ];
    },
  ));
}

interface OracleState {
  u: number;
  v: number;
  i: number;
  j: number;
  server: Player;
  px: number;
  py: number;
  tb: boolean;
  tx: number;
  ty: number;
  first: Player;
}

function oracleMatch(state: ModelState, pA: number, pB: number, bestOf: number, finalRule: FinalSetRule): number {
  const need = (bestOf + 1) / 2;
  const start: OracleState = {
    u: state.setsX,
    v: state.setsY,
    i: state.gamesX,
    j: state.gamesY,
    server: state.server,
    px: state.ptsX,
    py: state.ptsY,
    tb: state.inTiebreak,
    tx: state.tbPtsX,
    ty: state.tbPtsY,
    // The player whose serve order puts the next point on the given server.
    first:
      state.tbFirstServer ??
      (serverAfter(state.tbPtsX + state.tbPtsY, state.server) === state.server ? state.server : flip(state.server)),
  };
  const fresh = (s: OracleState, u: number, v: number, server: Player): OracleState => ({
    ...s, u, v, i: 0, j: 0, server, px: 0, py: 0, tb: false, tx: 0, ty: 0,
  });
  return absorb(
    start,
    (s) =>
      ((((((((s.u * 4 + s.v) * 10 + s.i) * 10 + s.j) * 2 + (s.server === "X" ? 0 : 1)) * 6 + s.px) * 6 + s.py) * 2 +
        (s.tb ? 1 : 0)) *
        32 +
        s.tx) *
        64 +
      s.ty * 2 +
      (s.first === "X" ? 0 : 1),
    (s) => {
      if (s.u >= need) return 1;
      if (s.v >= need) return 0;
      const rule = s.u + s.v === bestOf - 1 ? finalRule : "tb7";
      if (!s.tb && s.i === 6 && s.j === 6 && rule !== "advantage") s = { ...s, tb: true, tx: 0, ty: 0, first: s.server };
      if (s.tb) {
        const q = oracleTiebreak(pA, pB, s.tx, s.ty, s.first, rule === "tb10" ? 10 : 7);
        return [
          [q, fresh(s, s.u + 1, s.v, flip(s.first))],
          [1 - q, fresh(s, s.u, s.v + 1, flip(s.first))],
        ];
      }
      const xWinsGame = s.server === "X" ? oracleGame(pA, s.px, s.py) : 1 - oracleGame(pB, s.py, s.px);
      const after = (i: number, j: number): OracleState => {
        const next = flip(s.server);
        if (i >= 6 && i - j >= 2) return fresh(s, s.u + 1, s.v, next);
        if (j >= 6 && j - i >= 2) return fresh(s, s.u, s.v + 1, next);
        if (rule === "tb7" || rule === "tb10") {
          if (i === 7) return fresh(s, s.u + 1, s.v, next);
          if (j === 7) return fresh(s, s.u, s.v + 1, next);
        }
        while (i > 6 && j > 6) {
          i--;
          j--;
        }
        return { ...s, i, j, server: next, px: 0, py: 0 };
      };
      return [
        [xWinsGame, after(s.i + 1, s.j)],
        [1 - xWinsGame, after(s.i, s.j + 1)],
      ];
    },
  );
}

// ---- the checks --------------------------------------------------------------------------------

const SERVES = [0.5, 0.58, 0.66, 0.74, 0.85];
const FORMATS: Array<[number, FinalSetRule]> = [
  [3, "tb7"],
  [3, "tb10"],
  [3, "advantage"],
  [5, "tb7"],
  [5, "tb10"],
  [5, "advantage"],
];

const state = (over: Partial<ModelState>): ModelState => ({ ...startState("X"), ...over });

// Positions inside a match: mid-game, deuce and advantage, tie-breaks, the deciding set level.
const POSITIONS: Array<[string, Partial<ModelState>]> = [
  ["15-30 in the first game, Y serving", { ptsX: 1, ptsY: 2, server: "Y" }],
  ["advantage X at 3-4", { gamesX: 3, gamesY: 4, ptsX: 4, ptsY: 3 }],
  ["40-40 at 5-6, Y serving", { gamesX: 5, gamesY: 6, ptsX: 3, ptsY: 3, server: "Y" }],
  ["tie-break 3-4, first server Y", { gamesX: 6, gamesY: 6, inTiebreak: true, tbPtsX: 3, tbPtsY: 4, server: "X", tbFirstServer: "Y" }],
  ["tie-break 6-6, server from the count", { gamesX: 6, gamesY: 6, inTiebreak: true, tbPtsX: 6, tbPtsY: 6, server: "Y" }],
  ["sets 1-1, 6-6 before the deciding tie-break", { setsX: 1, setsY: 1, gamesX: 6, gamesY: 6 }],
  ["sets 1-1, 7-6 in the deciding set", { setsX: 1, setsY: 1, gamesX: 7, gamesY: 6, server: "Y", ptsX: 2 }],
  ["sets 2-2, 5-4, 30-40", { setsX: 2, setsY: 2, gamesX: 5, gamesY: 4, ptsX: 2, ptsY: 3, server: "Y" }],
  ["deciding tie-break 8-9", { setsX: 1, setsY: 1, gamesX: 6, gamesY: 6, inTiebreak: true, tbPtsX: 8, tbPtsY: 9, server: "X" }],
];

// Walking long advantage sets between strong servers takes a few seconds on a loaded machine.
describe("the match model against a walk of the point chain", { timeout: 60_000 }, () => {
  it("gives the match value from the start within 1e-9 over serve probabilities and formats", () => {
    let worst = 0;
    for (const [bestOfSets, finalSetRule] of FORMATS)
      for (const pA of SERVES)
        for (const pB of SERVES) {
          const model = tennisMatchModel({ pA, pB, bestOfSets, finalSetRule });
          const want = oracleMatch(startState("X"), pA, pB, bestOfSets, finalSetRule);
          worst = Math.max(worst, Math.abs(model.matchWinFromStart() - want));
        }
    expect(worst).toBeLessThan(1e-9);
  });

  it("gives the value of positions inside a match", () => {
    for (const [bestOfSets, finalSetRule] of FORMATS)
      for (const [name, over] of POSITIONS) {
        if (bestOfSets === 3 && (over.setsX ?? 0) + (over.setsY ?? 0) > 2) continue;
        // A tie-break flagged in a set played out by games is no position of that format.
        const s = state(over);
        const deciding = s.setsX + s.setsY === bestOfSets - 1;
        if (deciding && finalSetRule === "advantage" && s.inTiebreak) continue;
        for (const [pA, pB] of [[0.62, 0.7], [0.81, 0.52], [0.66, 0.66]] as const) {
          const got = tennisMatchModel({ pA, pB, bestOfSets, finalSetRule }).winProbFromState(s);
          const want = oracleMatch(s, pA, pB, bestOfSets, finalSetRule);
          expect(Math.abs(got - want), `${name}, BO${bestOfSets} ${finalSetRule}, ${pA}/${pB}`).toBeLessThan(1e-9);
        }
      }
  });

  it("gives the same match value whichever player serves first", () => {
    for (const [bestOfSets, finalSetRule] of FORMATS)
      for (const pA of SERVES)
        for (const pB of SERVES) {
          const x = tennisMatchModel({ pA, pB, bestOfSets, finalSetRule, firstServer: "X" }).matchWinFromStart();
          const y = tennisMatchModel({ pA, pB, bestOfSets, finalSetRule, firstServer: "Y" }).matchWinFromStart();
          expect(Math.abs(x - y)).toBeLessThan(1e-12);
        }
  });
});

describe("fixed values of games, tie-breaks and sets", () => {
  it("values deuce, holds and advantage positions", () => {
    expect(gameWinProbability(0.5, 3, 3)).toBe(0.5);
    expect(gameWinProbability(0.64)).toBeCloseTo(0.813, 3);
    const p = 0.64;
    const deuce = (p * p) / (p * p + (1 - p) * (1 - p));
    expect(gameWinProbability(p, 3, 4)).toBeCloseTo(p * deuce, 15);
    expect(gameWinProbability(p, 4, 3)).toBeCloseTo(p + (1 - p) * deuce, 15);
    expect([gameWinProbability(p, 5, 3), gameWinProbability(p, 2, 4)]).toEqual([1, 0]);
  });

  it("splits a tie-break between equal servers evenly whoever serves first", () => {
    for (const target of [7, 10])
      for (const first of ["X", "Y"] as const)
        for (const p of [0.55, 0.7, 0.85]) expect(tiebreakWinProbability(p, p, 0, 0, first, target)).toBeCloseTo(0.5, 12);
  });

  it("finds the tie-break's first server from the server of the next point", () => {
    // Points 1..8 are served X, Y, Y, X, X, Y, Y, X when X serves first.
    const order: Player[] = ["X", "Y", "Y", "X", "X", "Y", "Y", "X"];
    order.forEach((server, played) => expect(tiebreakFirstServer(server, played)).toBe("X"));
  });

  it("plays a deciding advantage set on past 7-6 and values 6-6 as the oracle does", () => {
    const model = tennisMatchModel({ pA: 0.7, pB: 0.6, bestOfSets: 3, finalSetRule: "advantage" });
    const level = state({ setsX: 1, setsY: 1, gamesX: 6, gamesY: 6 });
    const GX = model.GX;
    const GY = model.GY;
    expect(model.winProbFromState(level)).toBeCloseTo((GX * (1 - GY)) / (GX * (1 - GY) + (1 - GX) * GY), 12);
    const ahead = state({ setsX: 1, setsY: 1, gamesX: 7, gamesY: 6, server: "Y" });
    expect(model.winProbFromState(ahead)).toBeLessThan(1);
    expect(model.winProbFromState(ahead)).toBeGreaterThan(model.winProbFromState(level));
  });

  it("answers decided matches and fair odds", () => {
    const model = tennisMatchModel({ pA: 0.6, pB: 0.6 });
    expect(model.winProbFromState(state({ setsX: 2 }))).toBe(1);
    expect(model.winProbFromState(state({ setsY: 2 }))).toBe(0);
    expect(model.fairOddsFromState(state({ setsY: 2 }))).toBe(Infinity);
    expect(model.matchWinFromStart()).toBeCloseTo(0.5, 12);
  });
});

describe("calibration to the market", () => {
  it("splits an even price evenly at the baseline total", () => {
    const c = calibrateServeSplit({ oddsA: 2, oddsB: 2 });
    expect(c.t).toBeCloseTo(1.29, 12);
    expect([c.pA, c.pB, c.piA]).toEqual([0.645, 0.645, 0.5]);
    expect(c.modelProb).toBeCloseTo(0.5, 12);
    expect(c.calibrated).toBe(true);
  });

  it("keeps both serve probabilities in range and reaches the price or says it did not", () => {
    const cases: Array<[number, string, string, number, FinalSetRule]> = [
      [0.9, "ATP", "grass", 5, "tb10"],
      [0.25, "WTA", "clay", 3, "tb7"],
      [0.62, "ATP", "hard", 3, "advantage"],
      [0.995, "WTA", "hard", 3, "tb7"],
      [0.003, "ATP", "clay", 5, "tb7"],
    ];
    for (const [price, tour, surface, bestOfSets, finalSetRule] of cases) {
      const c = calibrateServeSplit({ oddsA: 1 / price, oddsB: 1 / (1 - price), tour, surface, bestOfSets, finalSetRule });
      for (const p of [c.pA, c.pB]) {
        expect(p).toBeGreaterThanOrEqual(0.5 - 1e-12);
        expect(p).toBeLessThanOrEqual(0.85 + 1e-12);
      }
      expect(c.t).toBeGreaterThanOrEqual(1);
      expect(c.t).toBeLessThanOrEqual(1.7);
      const model = tennisMatchModel({ pA: c.pA, pB: c.pB, bestOfSets, finalSetRule });
      expect(c.calibrated).toBe(Math.abs(model.matchWinFromStart() - price) <= 0.01);
    }
  });

  it("moves the total when the baseline cannot reach a long price", () => {
    const c = calibrateServeSplit({ oddsA: 1 / 0.985, oddsB: 1 / 0.015, tour: "WTA" });
    expect(c.t).toBeGreaterThan(1.13 + 0.05);
    expect(c.t - 1.13).toBeLessThanOrEqual(0.44 + 1e-12);
    expect(c.calibrated).toBe(true);
  });

  it("mirrors when the runners are swapped", () => {
    for (const price of [0.985, 0.8, 0.3, 0.01]) {
      const ab = calibrateServeSplit({ oddsA: 1 / price, oddsB: 1 / (1 - price), tour: "WTA" });
      const ba = calibrateServeSplit({ oddsA: 1 / (1 - price), oddsB: 1 / price, tour: "WTA" });
      expect(ba.t).toBeCloseTo(ab.t, 12);
      expect(ba.pA).toBeCloseTo(ab.pB, 9);
      expect(ba.calibrated).toBe(ab.calibrated);
    }
  });

  it("bisects from a live position and gives up at the ends of the range", () => {
    const live = state({ setsX: 1, gamesX: 4, gamesY: 2 });
    const found = bisectServeSplit(0.9, 1.29, { state: live });
    expect(found.reachable).toBe(true);
    const m = tennisMatchModel({ pA: found.pA, pB: found.pB }).winProbFromState(live);
    expect(Math.abs(m - 0.9)).toBeLessThan(0.005);
    expect(bisectServeSplit(0.999999, 1.29, { state: live })).toMatchObject({ pA: 0.79, reachable: false });
    expect(bisectServeSplit(0.5, 0.9)).toMatchObject({ pA: 0.5, pB: 0.5, modelProb: null, reachable: false });
  });
});
