// A point-by-point model of a two-player tennis match and its calibration to market prices.
//
// Player "X" is the market's first runner and "Y" the second. pA is the chance that X wins a point
// on X's serve, pB the same for Y on Y's serve. Everything here is pure: the only state is the
// memo tables of one model instance.

export type Player = "X" | "Y";
export type FinalSetRule = "tb7" | "tb10" | "advantage";

export interface ModelState {
  setsX: number;
  setsY: number;
  gamesX: number;
  gamesY: number;
  // 0, 1, 2, 3 for 0, 15, 30, 40 and 4 for advantage.
  ptsX: number;
  ptsY: number;
  // Who serves the current game; in a tie-break who serves the next point.
  server: Player;
  inTiebreak: boolean;
  tbPtsX: number;
  tbPtsY: number;
  tbFirstServer?: Player;
}

export interface MatchFormat {
  bestOfSets?: number;
  finalSetRule?: FinalSetRule;
}

export const other = (p: Player): Player => (p === "X" ? "Y" : "X");

export const startState = (server: Player = "X"): ModelState => ({
  setsX: 0,
  setsY: 0,
  gamesX: 0,
  gamesY: 0,
  ptsX: 0,
  ptsY: 0,
  server,
  inTiebreak: false,
  tbPtsX: 0,
  tbPtsY: 0,
});

// The chance that a server winning each service point with p wins the game from a points to b.
export function gameWinProbability(p: number, a = 0, b = 0): number {
  if (a >= 4 && a - b >= 2) return 1;
  if (b >= 4 && b - a >= 2) return 0;
  if (a >= 3 && b >= 3) {
    const q = 1 - p;
    const denom = p * p + q * q;
    const deuce = denom > 0 ? (p * p) / denom : 0.5;
    if (a === b) return deuce;
    if (a === b + 1) return p + q * deuce;
    return p * deuce;
  }
  return p * gameWinProbability(p, a + 1, b) + (1 - p) * gameWinProbability(p, a, b + 1);
}

// Who serves tie-break point k (counted from 1): the first server, then two points each.
export function tiebreakServerOfPoint(k: number, first: Player): Player {
  return Math.floor(k / 2) % 2 === 0 ? first : other(first);
}

// The first server of a tie-break in which `played` points are over and `server` serves the next.
export function tiebreakFirstServer(server: Player, played: number): Player {
  return tiebreakServerOfPoint(played + 1, server);
}

// The chance that X wins a tie-break to `target` from x-y.
export function tiebreakWinProbability(
  pX: number,
  pY: number,
  x: number,
  y: number,
  first: Player,
  target = 7,
  memo: Map<number, number> = new Map(),
): number {
  const value = (a: number, b: number): number => {
    if (a >= target && a - b >= 2) return 1;
    if (b >= target && b - a >= 2) return 0;
    const key = a * 32 + b;
    const hit = memo.get(key);
    if (hit !== undefined) return hit;
    let v: number;
    if (a === b && a >= target - 1) {
      // From level at the end, pairs of points (one served by each) decide.
      const q = pX * (1 - pY);
      const r = q + pY * (1 - pX);
      v = r === 0 ? 0.5 : q / r;
    } else {
      const s = tiebreakServerOfPoint(a + b + 1, first) === "X" ? pX : 1 - pY;
      v = s * value(a + 1, b) + (1 - s) * value(a, b + 1);
    }
    memo.set(key, v);
    return v;
  };
  return value(x, y);
}

export interface TennisModel {
  pX: number;
  pY: number;
  GX: number;
  GY: number;
  setsToWin: number;
  bestOfSets: number;
  finalSetRule: FinalSetRule;
  matchWinFromStart(): number;
  winProbFromState(state: ModelState): number;
  fairOddsFromState(state: ModelState): number;
  // The rule of the set being played at these set scores.
  setRule(setsX: number, setsY: number): FinalSetRule;
}

export const fairOdds = (p: number): number => (p > 0 ? 1 / p : Infinity);

export function tennisMatchModel({
  pA,
  pB,
  bestOfSets = 3,
  finalSetRule = "tb7",
  firstServer = "X",
}: {
  pA: number;
  pB: number;
  bestOfSets?: number;
  finalSetRule?: FinalSetRule;
  firstServer?: Player;
}): TennisModel {
  const GX = gameWinProbability(pA, 0, 0);
  const GY = gameWinProbability(pB, 0, 0);
  const setsToWin = Math.floor(bestOfSets / 2) + 1;
  const setRule = (u: number, v: number): FinalSetRule => (u + v === bestOfSets - 1 ? finalSetRule : "tb7");
  const games = new Map<string, number>();
  const tiebreaks = new Map<string, Map<number, number>>();

  const tiebreak = (x: number, y: number, first: Player, target: number): number => {
    const key = `${first}${target}`;
    let memo = tiebreaks.get(key);
    if (!memo) tiebreaks.set(key, (memo = new Map()));
    return tiebreakWinProbability(pA, pB, x, y, first, target, memo);
  };

  // Value at the start of a game: sets u-v, games i-j, w serving.
  const gameState = (u: number, v: number, i: number, j: number, w: Player): number => {
    if (u >= setsToWin) return 1;
    if (v >= setsToWin) return 0;
    const key = `${u},${v},${i},${j},${w}`;
    const hit = games.get(key);
    if (hit !== undefined) return hit;
    const rule = setRule(u, v);
    let value: number;
    if (i === 6 && j === 6 && rule !== "advantage") {
      const q = tiebreak(0, 0, w, rule === "tb10" ? 10 : 7);
      value = q * gameState(u + 1, v, 0, 0, other(w)) + (1 - q) * gameState(u, v + 1, 0, 0, other(w));
    } else if (rule === "advantage" && i === j && i >= 6) {
      value = levelAdvantageSet(u, v, w);
    } else {
      const win = w === "X" ? GX : 1 - GY;
      value = win * afterGame(u, v, i + 1, j, other(w)) + (1 - win) * afterGame(u, v, i, j + 1, other(w));
    }
    games.set(key, value);
    return value;
  };

  // Level at 6 games or more in a set without a tie-break: pairs of games, one served by each,
  // decide; the server of the next set is again w.
  const levelAdvantageSet = (u: number, v: number, w: Player): number => {
    const S = GX * (1 - GY);
    const A = (1 - GX) * GY;
    const xWins = S + A === 0 ? 0.5 : S / (S + A);
    return xWins * gameState(u + 1, v, 0, 0, w) + (1 - xWins) * gameState(u, v + 1, 0, 0, w);
  };

  // The set-end test after a game; `next` serves the next game.
  const afterGame = (u: number, v: number, i: number, j: number, next: Player): number => {
    const rule = setRule(u, v);
    if (rule === "advantage") {
      if (i >= 6 && i - j >= 2) return gameState(u + 1, v, 0, 0, next);
      if (j >= 6 && j - i >= 2) return gameState(u, v + 1, 0, 0, next);
      if (i === j && i >= 6) return levelAdvantageSet(u, v, next);
      return gameState(u, v, i, j, next);
    }
    if ((i >= 6 && i - j >= 2) || i >= 7) return gameState(u + 1, v, 0, 0, next);
    if ((j >= 6 && j - i >= 2) || j >= 7) return gameState(u, v + 1, 0, 0, next);
    return gameState(u, v, i, j, next);
  };

  const winProbFromState = (s: ModelState): number => {
    const u = s.setsX;
    const v = s.setsY;
    if (u >= setsToWin) return 1;
    if (v >= setsToWin) return 0;
    const rule = setRule(u, v);
    if (s.inTiebreak) {
      const target = rule === "tb10" ? 10 : 7;
      const first = s.tbFirstServer ?? tiebreakFirstServer(s.server, s.tbPtsX + s.tbPtsY);
      const q = tiebreak(s.tbPtsX, s.tbPtsY, first, target);
      return q * gameState(u + 1, v, 0, 0, other(first)) + (1 - q) * gameState(u, v + 1, 0, 0, other(first));
    }
    // At 6-6 outside a final set played out by games, the tie-break is next whatever points the
    // score still shows.
    if (s.gamesX === 6 && s.gamesY === 6 && rule !== "advantage") return gameState(u, v, 6, 6, s.server);
    const win = s.server === "X" ? gameWinProbability(pA, s.ptsX, s.ptsY) : 1 - gameWinProbability(pB, s.ptsY, s.ptsX);
    const next = other(s.server);
    return win * afterGame(u, v, s.gamesX + 1, s.gamesY, next) + (1 - win) * afterGame(u, v, s.gamesX, s.gamesY + 1, next);
  };

  return {
    pX: pA,
    pY: pB,
    GX,
    GY,
    setsToWin,
    bestOfSets,
    finalSetRule,
    setRule,
    matchWinFromStart: () => gameState(0, 0, 0, 0, firstServer),
    winProbFromState,
    fairOddsFromState: (s) => fairOdds(winProbFromState(s)),
  };
}

// ---- calibration -------------------------------------------------------------------------------

// Baseline chance that a server wins a point on serve, by tour and surface.
export const SERVE_HOLD_BASELINE: Readonly<Record<string, Readonly<Record<string, number>>>> = Object.freeze({
  ATP: Object.freeze({ hard: 0.645, clay: 0.63, grass: 0.66, carpet: 0.66 }),
  WTA: Object.freeze({ hard: 0.565, clay: 0.555, grass: 0.575, carpet: 0.575 }),
});

export const SERVE_MIN = 0.5;
export const SERVE_MAX = 0.85;
const TOTAL_MIN = 1;
const TOTAL_MAX = 1.7;
// Added to the baseline total, in turn, when the market's price cannot be reached.
export const TOTAL_SHIFTS = Object.freeze([0.1, 0.2, 0.3, 0.44]);

export function serveBaseline(tour: string, surface: string): number {
  const row = SERVE_HOLD_BASELINE[tour] ?? SERVE_HOLD_BASELINE.ATP!;
  return row[surface] ?? row.hard!;
}

// The market's chance for X once the margin is taken out of the two decimal odds.
export function demarginedProbability(oddsA: number, oddsB: number): number {
  const a = oddsA > 0 ? 1 / oddsA : 0;
  const b = oddsB > 0 ? 1 / oddsB : 0;
  return a + b === 0 ? 0.5 : a / (a + b);
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export interface SplitSearch {
  pA: number;
  pB: number;
  modelProb: number | null;
  reachable: boolean;
}

export interface CalibrationInput extends MatchFormat {
  firstServer?: Player;
  state?: ModelState | null;
  tol?: number;
}

// Searches the split pA + pB = t whose match value equals `target`, each in [0.5, 0.85].
export function bisectServeSplit(
  target: number,
  t: number,
  { bestOfSets = 3, finalSetRule = "tb7", firstServer = "X", state = null, tol = 0.005 }: CalibrationInput = {},
  maxIterations = 40,
): SplitSearch {
  let lo = Math.max(SERVE_MIN, t - SERVE_MAX);
  let hi = Math.min(SERVE_MAX, t - SERVE_MIN);
  if (lo > hi) {
    const pA = clamp(t / 2, SERVE_MIN, SERVE_MAX);
    return { pA, pB: clamp(t - pA, SERVE_MIN, SERVE_MAX), modelProb: null, reachable: false };
  }
  const m = (pA: number) => {
    const model = tennisMatchModel({ pA, pB: t - pA, bestOfSets, finalSetRule, firstServer });
    return state ? model.winProbFromState(state) : model.matchWinFromStart();
  };
  const answer = (pA: number, value: number, reachable: boolean): SplitSearch => ({
    pA,
    pB: t - pA,
    modelProb: value,
    reachable,
  });
  const mLo = m(lo);
  if (target <= mLo) return answer(lo, mLo, false);
  const mHi = m(hi);
  if (target >= mHi) return answer(hi, mHi, false);
  for (let k = 0; k < maxIterations; k++) {
    const mid = (lo + hi) / 2;
    const value = m(mid);
    if (Math.abs(value - target) < tol) return answer(mid, value, true);
    if (value < target) lo = mid;
    else hi = mid;
  }
  const mid = (lo + hi) / 2;
  return answer(mid, m(mid), true);
}

export interface Calibration {
  pA: number;
  pB: number;
  t: number;
  piA: number;
  modelProb: number | null;
  calibrated: boolean;
}

// Finds the serve split whose match value equals the de-margined market price. When the baseline
// total cannot reach it, the total is raised step by step. The values a total can reach lie
// symmetrically about one half, and the baseline totals sit below the widest range, so a raise
// helps a long favourite whichever runner it is: swapping the runners mirrors the answer.
export function calibrateServeSplit({
  oddsA,
  oddsB,
  tour = "ATP",
  surface = "hard",
  bestOfSets = 3,
  finalSetRule = "tb7",
  firstServer = "X",
  state = null,
  tol = 0.01,
}: CalibrationInput & { oddsA: number; oddsB: number; tour?: string; surface?: string }): Calibration {
  const piA = demarginedProbability(oddsA, oddsB);
  const t0 = 2 * serveBaseline(tour, surface);
  const format = { bestOfSets, finalSetRule, firstServer, state, tol: tol / 2 };
  let best = { ...bisectServeSplit(piA, t0, format), t: t0 };
  if (!best.reachable) {
    for (const shift of TOTAL_SHIFTS) {
      const t = clamp(t0 + shift, TOTAL_MIN, TOTAL_MAX);
      const found = bisectServeSplit(piA, t, format);
      if (found.reachable) {
        best = { ...found, t };
        break;
      }
      const closer =
        found.modelProb !== null &&
        (best.modelProb === null || Math.abs(found.modelProb - piA) < Math.abs(best.modelProb - piA));
      if (closer) best = { ...found, t };
    }
  }
  const calibrated = best.reachable && best.modelProb !== null && Math.abs(best.modelProb - piA) <= tol;
  return { pA: best.pA, pB: best.pB, t: best.t, piA, modelProb: best.modelProb, calibrated };
}
