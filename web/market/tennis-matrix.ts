// The tennis panel's numbers: the live score as a model position, what the match is worth after
// the next game, set and point, and for every game score of the current set. Pure.
import {
  calibrateServeSplit,
  fairOdds,
  other,
  startState,
  tennisMatchModel,
  tiebreakFirstServer,
  type Calibration,
  type FinalSetRule,
  type ModelState,
  type Player,
  type TennisModel,
} from "./tennis-model";
import { ticks } from "../ladder/ticks";
import { headerNames, matchFormat, surfaceOf, tourOf, type Surface, type Tour } from "./tennis-names";

// A live tennis score in the market's runner order: A is the first runner.
export interface TennisScore {
  setsA: number;
  setsB: number;
  gamesA: number;
  gamesB: number;
  pointsA: string | number;
  pointsB: string | number;
  server: "A" | "B";
  inTiebreak?: boolean;
  setScoresA?: number[] | null;
  setScoresB?: number[] | null;
  trail?: Array<[number, number]> | null;
}

const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
};

const POINT_TEXTS: Record<string, number> = { "0": 0, "15": 1, "30": 2, "40": 3, AD: 4, AV: 4, A: 4 };

export function scoreToModelState(score: TennisScore): ModelState {
  const server: Player = score.server === "B" ? "Y" : "X";
  const gamesX = num(score.gamesA);
  const gamesY = num(score.gamesB);
  const inTiebreak = typeof score.inTiebreak === "boolean" ? score.inTiebreak : gamesX === 6 && gamesY === 6;
  const base = { setsX: num(score.setsA), setsY: num(score.setsB), gamesX, gamesY, server };
  if (inTiebreak) {
    const tbPtsX = num(score.pointsA);
    const tbPtsY = num(score.pointsB);
    return {
      ...base,
      ptsX: 0,
      ptsY: 0,
      inTiebreak: true,
      tbPtsX,
      tbPtsY,
      tbFirstServer: tiebreakFirstServer(server, tbPtsX + tbPtsY),
    };
  }
  const pts = (v: unknown) => POINT_TEXTS[String(v ?? "").toUpperCase()] ?? 0;
  return { ...base, ptsX: pts(score.pointsA), ptsY: pts(score.pointsB), inTiebreak: false, tbPtsX: 0, tbPtsY: 0 };
}

// ---- set arithmetic ----------------------------------------------------------------------------

// Whether i games against j end the set under `rule`.
export function setEndsAt(i: number, j: number, rule: FinalSetRule): boolean {
  if (rule === "advantage") return i >= 6 && i - j >= 2;
  return (i >= 6 && i - j >= 2) || i >= 7;
}

const setDecided = (s: ModelState, rule: FinalSetRule) =>
  setEndsAt(s.gamesX, s.gamesY, rule) || setEndsAt(s.gamesY, s.gamesX, rule);

const fresh = (s: ModelState, setsX: number, setsY: number, server: Player): ModelState => ({
  ...s,
  setsX,
  setsY,
  gamesX: 0,
  gamesY: 0,
  ptsX: 0,
  ptsY: 0,
  inTiebreak: false,
  tbPtsX: 0,
  tbPtsY: 0,
  tbFirstServer: undefined,
  server,
});

// A score that still shows a finished set's games (6-4 before the next set begins) is the start
// of the next set; valued as it stands it would play a game the set does not have.
export function settledState(s: ModelState, model: TennisModel): ModelState {
  const rule = model.setRule(s.setsX, s.setsY);
  if (s.inTiebreak || !setDecided(s, rule)) return s;
  const xWon = setEndsAt(s.gamesX, s.gamesY, rule);
  return fresh(s, s.setsX + (xWon ? 1 : 0), s.setsY + (xWon ? 0 : 1), s.server);
}

// The position after `winner` takes the current game.
export function afterGameState(s: ModelState, winner: Player, model: TennisModel): ModelState {
  const i = s.gamesX + (winner === "X" ? 1 : 0);
  const j = s.gamesY + (winner === "Y" ? 1 : 0);
  const next = other(s.server);
  const rule = model.setRule(s.setsX, s.setsY);
  if (setEndsAt(i, j, rule)) return fresh(s, s.setsX + 1, s.setsY, next);
  if (setEndsAt(j, i, rule)) return fresh(s, s.setsX, s.setsY + 1, next);
  return { ...s, gamesX: i, gamesY: j, ptsX: 0, ptsY: 0, server: next, inTiebreak: false, tbPtsX: 0, tbPtsY: 0 };
}

export function afterSetState(s: ModelState, winner: Player): ModelState {
  return fresh(s, s.setsX + (winner === "X" ? 1 : 0), s.setsY + (winner === "Y" ? 1 : 0), other(s.server));
}

// ---- what-if rows ------------------------------------------------------------------------------

export type WhatIfKey = "current" | "ifHold" | "ifBreak" | "ifP1WinsSet" | "ifP1LosesSet";

export interface WhatIfRow {
  key: WhatIfKey;
  state: ModelState;
  p1: number;
  odds1: number;
  odds2: number;
  // P1's odds against the current odds.
  oddsChange: number;
}

export function whatIfRows(s: ModelState, model: TennisModel): WhatIfRow[] {
  const now = model.winProbFromState(s);
  const row = (key: WhatIfKey, state: ModelState): WhatIfRow => {
    const p1 = model.winProbFromState(state);
    return { key, state, p1, odds1: fairOdds(p1), odds2: fairOdds(1 - p1), oddsChange: fairOdds(p1) - fairOdds(now) };
  };
  const rows = [row("current", s)];
  if (!s.inTiebreak) {
    rows.push(row("ifHold", afterGameState(s, s.server, model)));
    rows.push(row("ifBreak", afterGameState(s, other(s.server), model)));
  }
  rows.push(row("ifP1WinsSet", afterSetState(s, "X")));
  rows.push(row("ifP1LosesSet", afterSetState(s, "Y")));
  return rows;
}

export interface PlayerValue {
  prob: number;
  cents: number;
  deltaCents: number;
  deltaPct: number;
}

export interface PanelRow {
  id: "now" | "p1Game" | "p2Game" | "p1Set" | "p2Set";
  label: string;
  p1: PlayerValue;
  p2: PlayerValue;
}

const round1 = (v: number) => Math.round(v * 10) / 10;

function playerValue(prob: number, now: number): PlayerValue {
  return {
    prob,
    cents: round1(prob * 100),
    deltaCents: round1((prob - now) * 100),
    deltaPct: now > 0 ? Math.round(((prob - now) / now) * 100) : 0,
  };
}

function panelRows(s: ModelState, rows: WhatIfRow[], model: TennisModel, names: { p1: string; p2: string }): PanelRow[] {
  const by = (k: WhatIfKey) => rows.find((r) => r.key === k);
  const now = by("current")!.p1;
  const make = (id: PanelRow["id"], label: string, p1: number): PanelRow => ({
    id,
    label,
    p1: playerValue(p1, now),
    p2: playerValue(1 - p1, 1 - now),
  });
  const out = [make("now", "Now", now)];
  const rule = model.setRule(s.setsX, s.setsY);
  let p1GameEndsSet = false;
  let p2GameEndsSet = false;
  if (!s.inTiebreak) {
    const p1Game = by(s.server === "X" ? "ifHold" : "ifBreak")!;
    const p2Game = by(s.server === "Y" ? "ifHold" : "ifBreak")!;
    p1GameEndsSet = setEndsAt(s.gamesX + 1, s.gamesY, rule);
    p2GameEndsSet = setEndsAt(s.gamesY + 1, s.gamesX, rule);
    out.push(make("p1Game", `${names.p1} wins ${p1GameEndsSet ? "set" : "game"}`, p1Game.p1));
    out.push(make("p2Game", `${names.p2} wins ${p2GameEndsSet ? "set" : "game"}`, p2Game.p1));
  }
  if (!p1GameEndsSet) out.push(make("p1Set", `${names.p1} wins set`, by("ifP1WinsSet")!.p1));
  if (!p2GameEndsSet) out.push(make("p2Set", `${names.p2} wins set`, by("ifP1LosesSet")!.p1));
  return out;
}

// ---- the next point ----------------------------------------------------------------------------

const POINT_NAMES = ["0", "15", "30", "40", "AD"];

export interface PointCall {
  text: string;
  // A call that ends the game: "hold", "break", "set" or "match".
  gameEnd: boolean;
}

// What winning the next point would mean for `player`.
export function pointCall(s: ModelState, player: Player, model: TennisModel): PointCall {
  const rule = model.setRule(s.setsX, s.setsY);
  const mine = player === "X";
  const endCall = (endsSet: boolean): PointCall => {
    const sets = (mine ? s.setsX : s.setsY) + 1;
    const text = endsSet && sets >= model.setsToWin ? "match" : endsSet ? "set" : s.server === player ? "hold" : "break";
    return { text, gameEnd: true };
  };
  if (s.inTiebreak) {
    const x = s.tbPtsX + (mine ? 1 : 0);
    const y = s.tbPtsY + (mine ? 0 : 1);
    const target = rule === "tb10" ? 10 : 7;
    const a = mine ? x : y;
    const b = mine ? y : x;
    if (a >= target && a - b >= 2) return endCall(true);
    return { text: `TB ${x}–${y}`, gameEnd: false };
  }
  const x = s.ptsX + (mine ? 1 : 0);
  const y = s.ptsY + (mine ? 0 : 1);
  const a = mine ? x : y;
  const b = mine ? y : x;
  if (a >= 4 && a - b >= 2) {
    const i = (mine ? s.gamesX : s.gamesY) + 1;
    const j = mine ? s.gamesY : s.gamesX;
    return endCall(setEndsAt(i, j, rule));
  }
  if (x >= 3 && y >= 3) {
    if (x === y) return { text: "40–40", gameEnd: false };
    return { text: x > y ? "AD–40" : "40–AD", gameEnd: false };
  }
  return { text: `${POINT_NAMES[x]}–${POINT_NAMES[y]}`, gameEnd: false };
}

export function afterPointState(s: ModelState, winner: Player): ModelState {
  if (s.inTiebreak) {
    const first = s.tbFirstServer ?? tiebreakFirstServer(s.server, s.tbPtsX + s.tbPtsY);
    const tbPtsX = s.tbPtsX + (winner === "X" ? 1 : 0);
    const tbPtsY = s.tbPtsY + (winner === "Y" ? 1 : 0);
    const next = (tbPtsX + tbPtsY + 1) >> 1;
    return { ...s, tbPtsX, tbPtsY, tbFirstServer: first, server: next % 2 === 0 ? first : other(first) };
  }
  let ptsX = s.ptsX + (winner === "X" ? 1 : 0);
  let ptsY = s.ptsY + (winner === "Y" ? 1 : 0);
  if (ptsX === 4 && ptsY === 4) ptsX = ptsY = 3;
  return { ...s, ptsX, ptsY };
}

export interface NextPoint {
  server: Player;
  score: string;
  win: { p1: number; call: PointCall };
  lose: { p1: number; call: PointCall };
}

// ---- the set grid ------------------------------------------------------------------------------

export type CellKind = "game" | "tiebreak" | "p1Set" | "p2Set" | "empty";

export interface GridCell {
  i: number;
  j: number;
  kind: CellKind;
  p1: number | null;
  // Before the current score, or the set is over: shown as a dot.
  past: boolean;
  current: boolean;
  nextWin: boolean;
  nextLose: boolean;
  onTrail: boolean;
}

export interface SetGrid {
  cells: GridCell[][];
  setDecided: boolean;
  inTiebreak: boolean;
  // The live trail has left the current cell behind.
  hasPath: boolean;
}

export function setGridRows(s: ModelState, model: TennisModel, trail: Array<[number, number]> | null = null): SetGrid {
  const rule = model.setRule(s.setsX, s.setsY);
  const decided = !s.inTiebreak && setDecided(s, rule);
  const current = s.inTiebreak ? (s.tbFirstServer ?? tiebreakFirstServer(s.server, s.tbPtsX + s.tbPtsY)) : s.server;
  const firstOfSet: Player = (s.gamesX + s.gamesY) % 2 === 0 ? current : other(current);
  const winnerNext = other(current);
  const trailSet = new Set((trail ?? []).map(([a, b]) => `${a}-${b}`));
  const cells: GridCell[][] = [];
  for (let i = 0; i <= 7; i++) {
    const row: GridCell[] = [];
    for (let j = 0; j <= 7; j++) {
      let kind: CellKind = "empty";
      let state: ModelState | null = null;
      if (i === 6 && j === 6) {
        kind = rule === "advantage" ? "game" : "tiebreak";
        state =
          rule === "advantage"
            ? { ...fresh(s, s.setsX, s.setsY, firstOfSet), gamesX: 6, gamesY: 6 }
            : { ...fresh(s, s.setsX, s.setsY, firstOfSet), gamesX: 6, gamesY: 6, inTiebreak: true, tbFirstServer: firstOfSet };
      } else if (rule !== "advantage" && ((i === 6 && j <= 4) || (i === 7 && j === 5))) {
        kind = "p1Set";
        state = fresh(s, s.setsX + 1, s.setsY, winnerNext);
      } else if (rule !== "advantage" && ((j === 6 && i <= 4) || (j === 7 && i === 5))) {
        kind = "p2Set";
        state = fresh(s, s.setsX, s.setsY + 1, winnerNext);
      } else if (rule === "advantage" && i >= 6 && i - j >= 2) {
        kind = "p1Set";
        state = fresh(s, s.setsX + 1, s.setsY, winnerNext);
      } else if (rule === "advantage" && j >= 6 && j - i >= 2) {
        kind = "p2Set";
        state = fresh(s, s.setsX, s.setsY + 1, winnerNext);
      } else if (!setEndsAt(i, j, rule) && !setEndsAt(j, i, rule) && !(rule !== "advantage" && (i === 7 || j === 7))) {
        kind = "game";
        state = { ...fresh(s, s.setsX, s.setsY, (i + j) % 2 === 0 ? firstOfSet : other(firstOfSet)), gamesX: i, gamesY: j };
      }
      const past = decided || i < s.gamesX || j < s.gamesY;
      row.push({
        i,
        j,
        kind,
        p1: state && !past ? model.winProbFromState(state) : null,
        past,
        current: i === s.gamesX && j === s.gamesY,
        nextWin: !s.inTiebreak && i === s.gamesX + 1 && j === s.gamesY,
        nextLose: !s.inTiebreak && i === s.gamesX && j === s.gamesY + 1,
        onTrail: trailSet.has(`${i}-${j}`),
      });
    }
    cells.push(row);
  }
  const hasPath = (trail ?? []).some(([a, b]) => a !== s.gamesX || b !== s.gamesY);
  return { cells, setDecided: decided, inTiebreak: s.inTiebreak || (s.gamesX === 6 && s.gamesY === 6 && rule !== "advantage"), hasPath };
}

// ---- texts -------------------------------------------------------------------------------------

// Fair odds as the panel writes them: whole numbers from 100, capped at 1000; no value is a dash.
export function oddsText(odds: number | null | undefined): string {
  if (odds === null || odds === undefined || Number.isNaN(odds)) return "—";
  if (odds >= 100) return String(Math.min(1000, Math.round(odds)));
  return odds.toFixed(2);
}

export const probabilityOddsText = (p: number | null | undefined): string =>
  p === null || p === undefined || Number.isNaN(p) ? "—" : oddsText(fairOdds(p));

export function oddsBandColour(odds: number | null | undefined): string {
  if (odds === null || odds === undefined || Number.isNaN(odds)) return "#ffffff";
  if (odds <= 2) return "#22c55e";
  if (odds < 5) return "#facc15";
  return "#f87171";
}

// Five shades of a cell by the shown player's chance.
export function probabilityBand(p: number): 0 | 1 | 2 | 3 | 4 {
  if (p < 0.2) return 0;
  if (p < 0.4) return 1;
  if (p < 0.6) return 2;
  if (p < 0.8) return 3;
  return 4;
}

// "0.0%" for changes below 0.05 %, else a falling arrow for shorter odds and a rising one for longer.
export function oddsChangeText(from: number, to: number): string {
  const pct = from > 0 && Number.isFinite(from) && Number.isFinite(to) ? ((to - from) / from) * 100 : 0;
  if (Math.abs(pct) < 0.05) return "0.0%";
  return `${pct < 0 ? "▼" : "▲"}${Math.abs(pct).toFixed(1)}%`;
}

function validSet(a: number, b: number): boolean {
  const hi = Math.max(a, b);
  const lo = Math.min(a, b);
  return (hi === 6 && lo <= 4) || (hi === 7 && (lo === 5 || lo === 6)) || (hi > 7 && hi - lo === 2);
}

export function scoreLine(score: TennisScore): string {
  const done = num(score.setsA) + num(score.setsB);
  const a = score.setScoresA ?? [];
  const b = score.setScoresB ?? [];
  const games = `${num(score.gamesA)}–${num(score.gamesB)}`;
  if (done > 0 && a.length >= done && b.length >= done) {
    const pairs = a.slice(0, done).map((v, k) => [v, b[k]!] as const);
    const won = pairs.filter(([x, y]) => x > y).length;
    if (pairs.every(([x, y]) => validSet(x, y)) && won === num(score.setsA) && done - won === num(score.setsB))
      return [...pairs.map(([x, y]) => `${x}–${y}`), games].join(" ");
  }
  return done > 0 ? `Sets ${num(score.setsA)}–${num(score.setsB)} ${games}` : games;
}

// ---- the whole panel ---------------------------------------------------------------------------

export interface MatrixInput {
  priceA: number;
  priceB: number;
  comp?: string | null;
  league?: string | null;
  tournament?: string | null;
  slug?: string | null;
  eventSlug?: string | null;
  startTime?: unknown;
  r1?: { id?: string | number; name?: string } | null;
  r2?: { id?: string | number; name?: string } | null;
  score?: TennisScore | null;
  spreadCents?: number | null;
}

export type MatrixResult =
  | { ready: false; reason: "no-price" }
  | {
      ready: true;
      priceOnly: boolean;
      tour: Tour;
      surface: Surface;
      bestOfSets: number;
      finalSetRule: FinalSetRule;
      names: { p1: string; p2: string; header: string };
      calibration: Calibration;
      state: ModelState;
      whatIf: WhatIfRow[];
      rows: PanelRow[];
      point: NextPoint | null;
      grid: SetGrid;
      spreadCents: number | null;
    };

export function tennisMatrixResult(input: MatrixInput): MatrixResult {
  const { priceA, priceB } = input;
  if (!(priceA > 0) || !(priceB > 0)) return { ready: false, reason: "no-price" };
  const tour = tourOf(input);
  const surface = surfaceOf({ tournament: input.tournament, competition: input.comp, startTime: input.startTime });
  const { bestOfSets, finalSetRule } = matchFormat(input.comp ?? "", tour);
  const p1 = input.r1?.name || "Player 1";
  const p2 = input.r2?.name || "Player 2";
  const names = { p1, p2, header: headerNames(p1, p2) };
  const live = input.score ? scoreToModelState(input.score) : null;
  const format = { bestOfSets, finalSetRule };
  // The set rule does not depend on the serve split, so a placeholder model settles the score.
  const placeholder = tennisMatchModel({ pA: 0.6, pB: 0.6, ...format });
  const state = live ? settledState(live, placeholder) : startState("X");
  const calibration = calibrateServeSplit({
    oddsA: 1 / priceA,
    oddsB: 1 / priceB,
    tour,
    surface,
    ...format,
    state: live ? state : null,
  });
  const model = tennisMatchModel({ pA: calibration.pA, pB: calibration.pB, ...format, firstServer: "X" });
  const whatIf = whatIfRows(state, model);
  const rows = panelRows(state, whatIf, model, names);
  const now = whatIf[0]!.p1;
  const rule = model.setRule(state.setsX, state.setsY);
  const beforeTiebreak = !state.inTiebreak && state.gamesX === 6 && state.gamesY === 6 && rule !== "advantage";
  let point: NextPoint | null = null;
  if (live && !beforeTiebreak && !setDecided(live, rule) && now > 0.0005 && now < 0.9995) {
    const win = afterPointState(state, "X");
    const lose = afterPointState(state, "Y");
    point = {
      server: state.server,
      score: state.inTiebreak
        ? `TB ${state.tbPtsX}–${state.tbPtsY}`
        : `${POINT_NAMES[Math.min(4, state.ptsX)]}–${POINT_NAMES[Math.min(4, state.ptsY)]}`,
      win: { p1: model.winProbFromState(win), call: pointCall(state, "X", model) },
      lose: { p1: model.winProbFromState(lose), call: pointCall(state, "Y", model) },
    };
  }
  return {
    ready: true,
    priceOnly: !live,
    tour,
    surface,
    bestOfSets,
    finalSetRule,
    names,
    calibration,
    state,
    whatIf,
    rows,
    point,
    grid: setGridRows(live ?? state, model, input.score?.trail ?? null),
    spreadCents: input.spreadCents ?? null,
  };
}

// ---- on the ladder's grid ----------------------------------------------------------------------

// A chance snapped to the nearest row of the runner's ladder (a tie takes the lower row), written
// as the ladder writes its prices.
export function ladderOddsText(
  p: number | null | undefined,
  { tickSize, displayType = "impliedOdds" }: { tickSize?: number | null; displayType?: string } = {},
): string {
  if (p === null || p === undefined || !Number.isFinite(p)) return "—";
  const tick = tickSize && tickSize > 0 ? tickSize : 0.01;
  const rows = ticks.getLadderTicks({ tickSize: tick }) as readonly number[];
  if (!rows.length) return "—";
  let lo = 0;
  let hi = rows.length - 1;
  if (p <= rows[0]!) hi = 0;
  else if (p >= rows[hi]!) lo = hi;
  else {
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (rows[mid]! <= p) lo = mid;
      else hi = mid;
    }
  }
  const row = p - rows[lo]! <= rows[hi]! - p ? rows[lo]! : rows[hi]!;
  const text = ticks.displayOddsWithType(row, displayType, tick, { maxSigFigs: tick < 0.01 });
  return text === undefined ? "—" : String(text);
}
