// One poller per match, however many views watch it: tennis scores from the live-data relay every
// 6 s and football scores from the venue's events API every 7 s. A score survives two failed
// polls and is cleared by the third; a long pause (a sleeping machine) forgives the misses.
import { GAMMA_BASE_URL, httpRequest, ID_SHAPES } from "../account/venue-http";
import { onAppResume } from "./app-resume";
import { eventSportsInfo, type VenueEvent, type VenueTeam } from "./event-teams";
import { liveRelayFetch } from "./live-relay";
import type { TennisScore } from "./tennis-matrix";

export const TENNIS_POLL_MS = 6_000;
export const FOOTBALL_POLL_MS = 7_000;
const MISSES_TO_CLEAR = 3;

// ---- match reference ---------------------------------------------------------------------------

// The 32-bit FNV-1a hash of the id's UTF-16 code units, in base 36; "" for no id.
export function tennisScoreRef(eventId: string | number | null | undefined): string {
  const id = eventId === null || eventId === undefined ? "" : String(eventId);
  if (!id) return "";
  let h = 2166136261;
  for (let i = 0; i < id.length; i++) {
    h ^= id.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(36);
}

// ---- player order ------------------------------------------------------------------------------

const nameTokens = (name: unknown): string[] =>
  String(name ?? "")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .match(/[a-z0-9]+/g)
    ?.filter((t) => t.length > 2) ?? [];

// True when the market's first runner is the relay's second player.
export function isRunnerPlayer2({ r1Name, p1Name, p2Name }: { r1Name: unknown; p1Name: unknown; p2Name: unknown }): boolean {
  const mine = nameTokens(r1Name);
  if (!mine.length) return false;
  const p1 = new Set(nameTokens(p1Name));
  const p2 = new Set(nameTokens(p2Name));
  return mine.some((t) => p2.has(t)) && !mine.some((t) => p1.has(t));
}

// ---- tennis replies ----------------------------------------------------------------------------

type Pair<T> = { p1?: T; p2?: T } | null | undefined;

export interface RelayScoreReply {
  found?: boolean;
  players?: Pair<string>;
  sets?: Pair<unknown>;
  games?: Pair<unknown>;
  points?: Pair<unknown>;
  server?: unknown;
  inTiebreak?: unknown;
  setScores?: Pair<unknown>;
  trail?: unknown;
}

const whole = (v: unknown): number | null => {
  if (v === null || v === undefined || v === "") return null;
  const n = Math.trunc(Number(v));
  return Number.isFinite(n) ? n : null;
};

const inRange = (v: number | null, lo: number, hi: number): v is number => v !== null && v >= lo && v <= hi;

const GAME_POINTS = new Set(["0", "15", "30", "40", "AD"]);
const ADVANTAGE = new Set(["A", "AV", "ADV"]);

function gamePoint(v: unknown): string {
  if (v === null || v === undefined) return "0";
  const t = String(v).toUpperCase();
  if (GAME_POINTS.has(t)) return t;
  return ADVANTAGE.has(t) ? "AD" : "0";
}

function setScoreList(v: unknown): number[] | null {
  if (!Array.isArray(v)) return null;
  return v.map(whole).filter((n): n is number => inRange(n, 0, 30));
}

// The relay's answer in the market's runner order, or null when it has no usable match.
export function normaliseTennisScore(reply: RelayScoreReply | null | undefined, r1Name: unknown): TennisScore | null {
  if (!reply || typeof reply !== "object" || reply.found === false) return null;
  const s1 = whole(reply.sets?.p1);
  const s2 = whole(reply.sets?.p2);
  const g1 = whole(reply.games?.p1);
  const g2 = whole(reply.games?.p2);
  if (!inRange(s1, 0, 3) || !inRange(s2, 0, 3) || !inRange(g1, 0, 7) || !inRange(g2, 0, 7)) return null;
  const swap = isRunnerPlayer2({ r1Name, p1Name: reply.players?.p1, p2Name: reply.players?.p2 });
  const inTiebreak = typeof reply.inTiebreak === "boolean" ? reply.inTiebreak : g1 === 6 && g2 === 6;
  const point = (v: unknown) => (inTiebreak ? (whole(v) ?? 0) : gamePoint(v));
  const pt1 = point(reply.points?.p1);
  const pt2 = point(reply.points?.p2);
  const sc1 = setScoreList(reply.setScores?.p1);
  const sc2 = setScoreList(reply.setScores?.p2);
  const trail = Array.isArray(reply.trail)
    ? reply.trail
        .filter((p): p is unknown[] => Array.isArray(p))
        .map((p) => [whole(p[0]), whole(p[1])] as const)
        .filter((p): p is readonly [number, number] => inRange(p[0], 0, 7) && inRange(p[1], 0, 7))
        .map(([a, b]): [number, number] => (swap ? [b, a] : [a, b]))
    : [];
  const server = reply.server;
  const serverA = server === undefined || server === null || (server === "p1" && !swap) || (server === "p2" && swap);
  return {
    setsA: swap ? s2 : s1,
    setsB: swap ? s1 : s2,
    gamesA: swap ? g2 : g1,
    gamesB: swap ? g1 : g2,
    pointsA: swap ? pt2 : pt1,
    pointsB: swap ? pt1 : pt2,
    server: serverA ? "A" : "B",
    inTiebreak,
    setScoresA: swap ? sc2 : sc1,
    setScoresB: swap ? sc1 : sc2,
    trail: trail.length ? trail : null,
  };
}

export interface TennisScoreRequest {
  relayUrl: string;
  p1: string;
  p2: string;
  eventId?: string | number | null;
}

export function tennisScoreUrl({ relayUrl, p1, p2, eventId }: TennisScoreRequest): string {
  const ref = tennisScoreRef(eventId);
  return `${relayUrl}${relayUrl.includes("?") ? "&" : "?"}p1=${encodeURIComponent(p1)}&p2=${encodeURIComponent(p2)}${
    ref ? `&ref=${encodeURIComponent(ref)}` : ""
  }`;
}

export async function fetchTennisScore(request: TennisScoreRequest): Promise<TennisScore | null> {
  try {
    const answer = await liveRelayFetch(tennisScoreUrl(request));
    if (!answer.ok) return null;
    return normaliseTennisScore((await answer.json()) as RelayScoreReply, request.p1);
  } catch {
    return null;
  }
}

// ---- poll outcomes and the set walk ------------------------------------------------------------

export interface PollState<S> {
  score: S | null;
  misses: number;
}

const sameTennis = (a: TennisScore | null, b: TennisScore | null): boolean =>
  !!a &&
  !!b &&
  a.setsA === b.setsA &&
  a.setsB === b.setsB &&
  a.gamesA === b.gamesA &&
  a.gamesB === b.gamesB &&
  a.pointsA === b.pointsA &&
  a.pointsB === b.pointsB &&
  a.server === b.server &&
  !!a.inTiebreak === !!b.inTiebreak;

export function applyScoreResult(prev: PollState<TennisScore>, result: TennisScore | null): PollState<TennisScore> & { tell: boolean } {
  if (result) return { score: result, misses: 0, tell: !sameTennis(prev.score, result) };
  if (!prev.score) return { ...prev, tell: false };
  const misses = prev.misses + 1;
  if (misses >= MISSES_TO_CLEAR) return { score: null, misses: 0, tell: true };
  return { score: prev.score, misses, tell: false };
}

export interface SetWalk {
  setKey: string;
  walk: Array<[number, number]>;
}

// The game scores the current set has passed through, filled in where polls skipped a game.
export function extendSetWalk(prev: SetWalk | null, score: TennisScore): SetWalk {
  const setKey = `${score.setsA}:${score.setsB}`;
  const a = score.gamesA;
  const b = score.gamesB;
  let walk: Array<[number, number]> =
    !prev || prev.setKey !== setKey ? [a === 0 || b === 0 ? [0, 0] : [a, b]] : prev.walk.map(([x, y]) => [x, y]);
  if (score.trail && score.trail.length >= walk.length) walk = score.trail.map(([x, y]) => [x, y]);
  const [la, lb] = walk[walk.length - 1]!;
  if (la !== a || lb !== b) {
    if (la === a && b > lb) for (let k = lb + 1; k <= b; k++) walk.push([a, k]);
    else if (lb === b && a > la) for (let k = la + 1; k <= a; k++) walk.push([k, b]);
    else walk.push([a, b]);
  }
  return { setKey, walk };
}

// ---- shared pollers ----------------------------------------------------------------------------

type Listener<S> = (score: S | null) => void;

interface SharedPoller<S> {
  score: S | null;
  timer: ReturnType<typeof setInterval> | null;
  listeners: Set<Listener<S>>;
}

// The first subscriber creates the poller, which polls at once and every `everyMs`; everyone gets
// the current score at once; the last to leave stops it.
function subscribeShared<P extends SharedPoller<S>, S>(
  pollers: Map<string, P>,
  key: string,
  create: () => P,
  poll: (p: P) => Promise<void>,
  everyMs: number,
  listener: Listener<S>,
): () => void {
  let p = pollers.get(key);
  if (!p) {
    const created = create();
    pollers.set(key, created);
    created.timer = setInterval(() => void poll(created), everyMs);
    void poll(created);
    p = created;
  }
  const poller = p;
  poller.listeners.add(listener);
  listener(poller.score);
  return () => {
    poller.listeners.delete(listener);
    if (poller.listeners.size > 0) return;
    if (poller.timer !== null) clearInterval(poller.timer);
    poller.timer = null;
    if (pollers.get(key) === poller) pollers.delete(key);
  };
}

// ---- the tennis registry -----------------------------------------------------------------------

interface TennisPoller extends PollState<TennisScore>, SharedPoller<TennisScore> {
  request: TennisScoreRequest;
  walk: SetWalk | null;
  inflight: boolean;
  lastTick: number;
}

const tennisPollers = new Map<string, TennisPoller>();
let resumeHooked = false;

function hookResume() {
  if (resumeHooked) return;
  resumeHooked = true;
  onAppResume(() => {
    for (const p of tennisPollers.values()) {
      p.misses = 0;
      void pollTennis(p, true);
    }
  });
}

const tennisKey = (r: TennisScoreRequest) => JSON.stringify([r.relayUrl, r.p1, r.p2, r.eventId ?? ""]);

async function pollTennis(p: TennisPoller, forgiven = false): Promise<void> {
  if (p.inflight) return;
  const now = Date.now();
  if (!forgiven && p.lastTick > 0 && now - p.lastTick > 2 * TENNIS_POLL_MS) p.misses = 0;
  p.lastTick = now;
  p.inflight = true;
  let result: TennisScore | null;
  try {
    result = await fetchTennisScore(p.request);
  } finally {
    p.inflight = false;
  }
  if (tennisPollers.get(tennisKey(p.request)) !== p) return;
  if (result) {
    p.walk = extendSetWalk(p.walk, result);
    result = { ...result, trail: p.walk.walk };
  }
  const next = applyScoreResult(p, result);
  p.score = next.score;
  p.misses = next.misses;
  if (next.tell) for (const l of [...p.listeners]) l(p.score);
}

export function subscribeTennisScore(request: TennisScoreRequest, listener: Listener<TennisScore>): () => void {
  hookResume();
  const create = (): TennisPoller => ({
    request,
    score: null,
    misses: 0,
    walk: null,
    inflight: false,
    lastTick: 0,
    timer: null,
    listeners: new Set(),
  });
  return subscribeShared(tennisPollers, tennisKey(request), create, pollTennis, TENNIS_POLL_MS, listener);
}

// ---- football ----------------------------------------------------------------------------------

export interface FootballScore {
  state: "live" | "break" | "ended";
  phase: string;
  goals: { home: number; away: number };
  minute?: number;
  teams: VenueTeam[];
  halfTimeGoals?: { home: number; away: number };
}

const ENDED = new Set(["FT", "VFT", "AET", "PEN"]);
const NOT_STARTED = new Set(["", "POST", "PRE", "NS"]);

export function footballScoreOf(event: VenueEvent | null | undefined): FootballScore | null {
  const info = eventSportsInfo(event);
  if (!info) return null;
  const m = /^\s*(\d+)\s*-\s*(\d+)\s*$/.exec(info.score ?? "");
  if (!m) return null;
  const period = (info.period ?? "").toUpperCase();
  const ended = info.ended || ENDED.has(period);
  const live = info.live && !ended;
  if (!live && !ended && NOT_STARTED.has(period)) return null;
  const score: FootballScore = {
    state: ended ? "ended" : live ? "live" : "break",
    phase: ended ? "FT" : period,
    goals: { home: Number(m[1]), away: Number(m[2]) },
    teams: info.teams,
  };
  if (live) {
    const minute = Number.parseInt(String(info.elapsed ?? "").split(":")[0]!, 10);
    if (Number.isFinite(minute)) score.minute = minute;
  }
  return score;
}

export async function fetchFootballScore(eventId: string): Promise<FootballScore | null> {
  if (!ID_SHAPES.eventId.test(eventId)) return null;
  try {
    const answer = await httpRequest(`${GAMMA_BASE_URL}/events/${encodeURIComponent(eventId)}`, {
      headers: { Accept: "application/json" },
    });
    if (!answer || answer.status !== 200) return null;
    return footballScoreOf(answer.data as VenueEvent);
  } catch {
    return null;
  }
}

interface FootballPoller extends PollState<FootballScore>, SharedPoller<FootballScore> {
  eventId: string;
  halfTimeGoals: { home: number; away: number } | null;
  inflight: boolean;
  lastTick: number;
}

const footballPollers = new Map<string, FootballPoller>();

const sameFootball = (a: FootballScore | null, b: FootballScore) =>
  !!a &&
  a.state === b.state &&
  a.phase === b.phase &&
  a.minute === b.minute &&
  a.goals.home === b.goals.home &&
  a.goals.away === b.goals.away;

async function pollFootball(p: FootballPoller): Promise<void> {
  if (p.inflight) return;
  const now = Date.now();
  if (p.lastTick > 0 && now - p.lastTick >= 2 * FOOTBALL_POLL_MS) p.misses = 0;
  p.lastTick = now;
  p.inflight = true;
  let result: FootballScore | null;
  try {
    result = await fetchFootballScore(p.eventId);
  } finally {
    p.inflight = false;
  }
  if (footballPollers.get(p.eventId) !== p) return;
  const tell = () => {
    for (const l of [...p.listeners]) l(p.score);
  };
  if (!result) {
    p.misses++;
    if (p.misses >= MISSES_TO_CLEAR && p.score) {
      p.score = null;
      tell();
    }
    return;
  }
  p.misses = 0;
  if (result.phase === "HT") p.halfTimeGoals = { ...result.goals };
  if (sameFootball(p.score, result)) return;
  p.score = p.halfTimeGoals ? { ...result, halfTimeGoals: p.halfTimeGoals } : result;
  tell();
}

export function subscribeFootballScore(eventId: string, listener: Listener<FootballScore>): () => void {
  const create = (): FootballPoller => ({
    eventId,
    score: null,
    misses: 0,
    halfTimeGoals: null,
    inflight: false,
    lastTick: 0,
    timer: null,
    listeners: new Set(),
  });
  return subscribeShared(footballPollers, eventId, create, pollFootball, FOOTBALL_POLL_MS, listener);
}

// ---- a tennis score in the shape of a live-score record ----------------------------------------

export function tennisScoreToLiveData(score: TennisScore) {
  const sets = (list: number[] | null | undefined, games: number) => (list && list.length ? list.join(",") : String(games));
  const text = (v: unknown) => (v === null || v === undefined ? "" : String(v));
  return {
    dataSource: {
      values: {
        player1PointsWon: text(score.pointsA),
        player2PointsWon: text(score.pointsB),
        player1SetScores: sets(score.setScoresA, score.gamesA),
        player2SetScores: sets(score.setScoresB, score.gamesB),
        serving: score.server === "B" ? "2" : "1",
      },
    },
  };
}
