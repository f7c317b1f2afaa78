// The navigator boards the maker's gateway builds: the games board with its live overlay and one
// board per topic. Conditional reads with entity tags, the held boards, and the polling state
// shared by every user of the page.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { noteGatewayGeoBlock } from "../account/gateway-region";
import { gatewayOrigin } from "./gateway-session";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

export const GAMES_BOARD_PATH = "/navigator/board";
export const LIVE_BOARD_PATH = "/navigator/board/live";
export const topicBoardPath = (slug: string): string => `/navigator/topics/${encodeURIComponent(slug)}`;
export const BOARD_READ_TIMEOUT_MS = 8_000;
export const HELD_TOPIC_BOARDS = 12;

export class BoardError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code: string,
  ) {
    super(message);
    this.name = "BoardError";
  }
}

export interface GamesBoard {
  v: 1;
  games: Rec[];
  tags: unknown[][];
  series: unknown[][];
  generatedAt: number;
  complete: boolean;
}
export interface TopicBoard {
  v: 1;
  events: Rec[];
  tags: unknown[][];
  generatedAt: number;
  complete: boolean;
}
export type Board = GamesBoard | TopicBoard;
export interface LiveOverlay {
  at: number;
  games: Record<string, Rec>;
}

// ---- held boards --------------------------------------------------------------------------------

const held = new Map<string, { etag: string | null; board: Board }>();

function hold(path: string, etag: string | null, board: Board): void {
  held.delete(path);
  held.set(path, { etag, board });
  const topics = [...held.keys()].filter((p) => p !== GAMES_BOARD_PATH);
  for (const p of topics.slice(0, Math.max(0, topics.length - HELD_TOPIC_BOARDS))) held.delete(p);
}

export function heldBoard(path: string): Board | null {
  const entry = held.get(path);
  if (!entry) return null;
  hold(path, entry.etag, entry.board);
  return entry.board;
}

const isArrays = (b: Rec, keys: string[]) => keys.every((k) => Array.isArray(b[k]));
const shapeOk = (path: string, b: unknown): b is Board =>
  isRec(b) && b.v === 1 && (path === GAMES_BOARD_PATH ? isArrays(b, ["games", "tags", "series"]) : isArrays(b, ["events", "tags"]));

export interface BoardReadDeps {
  fetch?: typeof fetch;
  origin?: () => string;
}

async function get(url: string, headers: Record<string, string>, deps: BoardReadDeps, what: string) {
  const doFetch = deps.fetch ?? ((i: RequestInfo | URL, init?: RequestInit) => fetch(i, init));
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), BOARD_READ_TIMEOUT_MS);
  try {
    const response = await doFetch(url, { headers, cache: "no-store", credentials: "omit", signal: abort.signal });
    const text = await response.text();
    return { response, text };
  } catch (e) {
    if (abort.signal.aborted) throw new BoardError(`${what}: timed out`, 0, "timeout");
    void e;
    throw new BoardError(`${what}: network error`, 0, "network");
  } finally {
    clearTimeout(timer);
  }
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function failure(what: string, status: number, body: unknown): BoardError {
  const code = isRec(body) && typeof body.code === "string" ? body.code : String(status);
  return new BoardError(`${what}: answered ${status} (${code})`, status, code);
}

export async function readBoard({ path = GAMES_BOARD_PATH, ...deps }: { path?: string } & BoardReadDeps = {}): Promise<Board> {
  const entry = held.get(path);
  const headers: Record<string, string> = { Accept: "application/json" };
  if (entry?.etag) headers["If-None-Match"] = entry.etag;
  const { response, text } = await get(`${(deps.origin ?? gatewayOrigin)()}${path}`, headers, deps, "navigator board");
  if (response.status === 304) {
    const board = heldBoard(path);
    if (!board) throw new BoardError("navigator board: 304 with nothing held", 304, "unexpected_304");
    return board;
  }
  const body = parse(text);
  if (response.status < 200 || response.status > 299) throw failure("navigator board", response.status, body);
  if (body === undefined) throw new BoardError("navigator board: the answer was not JSON", response.status, "bad_json");
  if (!shapeOk(path, body)) throw new BoardError("navigator board: unexpected shape", response.status, "bad_shape");
  hold(path, response.headers.get("ETag"), body);
  return body;
}

export async function readLiveBoard(deps: BoardReadDeps = {}): Promise<LiveOverlay> {
  const { response, text } = await get(`${(deps.origin ?? gatewayOrigin)()}${LIVE_BOARD_PATH}`, { Accept: "application/json" }, deps, "navigator board live");
  const body = parse(text);
  if (response.status !== 304 && (response.status < 200 || response.status > 299)) throw failure("navigator board live", response.status, body);
  if (response.status === 304 || !isRec(body) || body.v !== 1 || !isRec(body.games))
    throw new BoardError("navigator board live: unexpected shape", response.status, "bad_shape");
  return { at: Number(body.at) || 0, games: body.games as Record<string, Rec> };
}

// ---- board records ----------------------------------------------------------------------------------

const iso = (v: unknown): string | null => (typeof v === "number" && Number.isFinite(v) && v > 0 ? new Date(v).toISOString() : null);
const nul = (v: unknown) => (v === "" || v === undefined ? null : v);

function tagsOf(indexes: unknown, table: unknown[][]): Rec[] {
  return (Array.isArray(indexes) ? indexes : [])
    .map((i) => table[Number(i)])
    .filter((t): t is unknown[] => Array.isArray(t))
    .map(([id, slug, label]) => ({ id, slug, label: label ?? slug }));
}

export function gamesBoardEvents(board: GamesBoard, overlay: LiveOverlay | null): Rec[] {
  const out: Rec[] = [];
  for (const g of board.games) {
    if (!isRec(g) || g.id === undefined || g.id === null || g.id === "" || !g.slug) continue;
    const s = typeof g.series === "number" ? board.series[g.series] : undefined;
    const live = overlay?.games[String(g.id)];
    out.push({
      id: String(g.id), slug: String(g.slug), title: g.title, tags: tagsOf(g.tags, board.tags),
      series: Array.isArray(s) ? [{ slug: s[0], title: s[1] ?? s[0] }] : [],
      gameStartTime: iso(g.start), endDate: iso(g.end), volume: Number(g.vol) || 0, volume24hr: Number(g.vol24) || 0,
      negRisk: g.negRisk === true, gameId: g.gameId === undefined || g.gameId === null || g.gameId === "" ? null : g.gameId,
      live: live ? live.live === true : false, ended: live ? live.ended === true : false,
      score: live ? nul(live.score) : null, period: live ? nul(live.period) : null, elapsed: live ? nul(live.elapsed) : null,
      markets: [], _board: true,
    });
  }
  return out;
}

export function topicBoardEvents(board: TopicBoard): Rec[] {
  return board.events
    .filter((e) => isRec(e) && e.id !== undefined && e.id !== null && e.slug)
    .map((e) => ({
      id: String(e.id), slug: String(e.slug), title: e.title, tags: tagsOf(e.tags, board.tags), startDate: iso(e.start),
      endDate: iso(e.end), volume: Number(e.vol) || 0, volume24hr: Number(e.vol24) || 0, liquidity: Number(e.liq) || 0,
      competitive: Number(e.comp) || 0, negRisk: e.negRisk === true, series: [], markets: [], _board: true,
    }));
}

// ---- polling -------------------------------------------------------------------------------------------

const MIN = 60_000;

export interface BoardPollConfig {
  path: string;
  freshMs: number;
  overlay: boolean;
  staleSteps: readonly number[];
  staleEvery: number;
  nextFreshRead(board: Board, now: number): number;
  // The wait after a failure.
  retryAfter(error: BoardError): number;
  // Whether the failure puts off every board of the group, not this one alone.
  retriesGroup?(error: BoardError): boolean;
}

export const GAMES_BOARD_CONFIG: BoardPollConfig = {
  path: GAMES_BOARD_PATH,
  freshMs: 20 * MIN,
  overlay: true,
  staleSteps: [15_000, 30_000, 60_000],
  staleEvery: 10 * MIN,
  nextFreshRead: (b, now) => Math.min(now + 10 * MIN, b.generatedAt + 20 * MIN + 1 + 15_000),
  retryAfter: (e) => (e.code === "board_warming" ? 15_000 : 60_000),
};

export const topicBoardConfig = (slug: string): BoardPollConfig => ({
  path: topicBoardPath(slug),
  freshMs: 45 * MIN,
  overlay: false,
  staleSteps: [15_000, 30_000, 60_000],
  staleEvery: 15 * MIN,
  nextFreshRead: (_b, now) => now + 15 * MIN,
  retryAfter: (e) => (e.status === 404 ? 15 * MIN : e.code === "board_warming" ? 15_000 : 60_000),
  retriesGroup: (e) => e.status !== 404 && e.code !== "board_warming",
});

export const OVERLAY_EVERY_MS = 15_000;

export type BoardPhase = "reading" | "ready" | "unavailable";

export interface BoardSnapshot {
  phase: BoardPhase;
  board: Board | null;
  overlay: LiveOverlay | null;
  stale: boolean;
  refreshing: boolean;
}

// Shared by the topic boards: a region block makes all of them unavailable, and some failures
// put all of them off.
export interface BoardGroup {
  value: boolean;
  members?: Set<(retryAt: number) => void>;
}

export interface BoardPollerDeps extends BoardReadDeps {
  now?: () => number;
  visible?: () => boolean;
  blocked?: BoardGroup;
}

export function createBoardPoller(config: BoardPollConfig, deps: BoardPollerDeps = {}) {
  const now = deps.now ?? Date.now;
  const visible = deps.visible ?? (() => typeof document === "undefined" || document.visibilityState !== "hidden");
  const blocked = deps.blocked ?? { value: false };
  const listeners = new Set<() => void>();
  let board: Board | null = null;
  let overlay: LiveOverlay | null = null;
  let lastSuccess: number | null = null;
  let retryAt: number | null = null;
  let nextReadAt: number | null = null;
  let nextOverlayAt: number | null = null;
  let staleStep = 0;
  let reading = false;
  let overlayReading = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let staleTimer: ReturnType<typeof setTimeout> | null = null;
  let snapshot: BoardSnapshot;
  let started = false;

  const isStale = (b: Board | null, t: number) => !b || b.complete === false || t - b.generatedAt > config.freshMs;
  const fresh = (t: number) => board !== null && lastSuccess !== null && t - lastSuccess < config.freshMs;
  const phase = (t: number): BoardPhase => {
    if (blocked.value) return "unavailable";
    if (retryAt !== null && retryAt > t && !fresh(t)) return "unavailable";
    if (board && lastSuccess !== null && t - lastSuccess < 20 * MIN) return "ready";
    return "reading";
  };
  const publish = () => {
    const t = now();
    snapshot = { phase: phase(t), board, overlay, stale: isStale(board, t), refreshing: reading };
    for (const l of [...listeners]) l();
  };

  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    if (staleTimer !== null) clearTimeout(staleTimer);
    timer = staleTimer = null;
  };

  const arm = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (blocked.value || !visible() || !started) return;
    const due = [retryAt ?? nextReadAt, config.overlay && board ? nextOverlayAt : null].filter((x): x is number => x !== null);
    if (!due.length) return;
    timer = setTimeout(run, Math.max(0, Math.min(...due) - now()));
  };

  const run = () => {
    timer = null;
    const t = now();
    const boardDue = retryAt ?? nextReadAt;
    if (boardDue !== null && boardDue <= t) void readNow();
    else if (config.overlay && nextOverlayAt !== null && nextOverlayAt <= t) void readOverlay();
    arm();
  };

  const geoBlock = (e: BoardError) => {
    if (e.status !== 451) return false;
    noteGatewayGeoBlock(451, { code: e.code, source: "board" });
    blocked.value = true;
    stop();
    publish();
    return true;
  };

  const readOverlay = async () => {
    if (overlayReading || blocked.value) return;
    overlayReading = true;
    nextOverlayAt = null;
    try {
      overlay = await readLiveBoard(deps);
    } catch (e) {
      if (e instanceof BoardError && geoBlock(e)) return;
    } finally {
      overlayReading = false;
    }
    if (blocked.value) return;
    nextOverlayAt = now() + OVERLAY_EVERY_MS;
    publish();
    arm();
  };

  const readNow = async () => {
    if (reading || blocked.value) return;
    reading = true;
    retryAt = nextReadAt = null;
    publish();
    const withOverlay = config.overlay && !overlay;
    const overlayJob = withOverlay ? readLiveBoard(deps).then((o) => (overlay = o)) : null;
    try {
      board = await readBoard({ path: config.path, ...deps });
      const t = now();
      lastSuccess = t;
      if (isStale(board, t)) {
        const step = config.staleSteps[staleStep];
        staleStep++;
        nextReadAt = t + (step ?? config.staleEvery);
      } else {
        staleStep = 0;
        nextReadAt = config.nextFreshRead(board, t);
      }
      if (config.overlay) {
        const hadOverlay = overlay !== null && !withOverlay;
        if (overlayJob) await overlayJob.catch((e) => (e instanceof BoardError ? geoBlock(e) : false));
        nextOverlayAt = hadOverlay ? t : t + OVERLAY_EVERY_MS;
      }
      // Repaint when the board turns stale.
      if (staleTimer !== null) clearTimeout(staleTimer);
      const turnsStale = board.generatedAt + config.freshMs + 1 - t;
      if (turnsStale > 0) staleTimer = setTimeout(publish, turnsStale);
    } catch (e) {
      const err = e instanceof BoardError ? e : new BoardError(String(e), 0, "error");
      if (!geoBlock(err)) {
        retryAt = now() + config.retryAfter(err);
        if (config.retriesGroup?.(err)) for (const m of blocked.members ?? []) m(retryAt);
      }
      await overlayJob?.catch(() => {});
    } finally {
      reading = false;
    }
    if (blocked.value) return;
    publish();
    arm();
  };

  const onVisibility = () => {
    if (visible()) run();
    else stop();
  };

  blocked.members?.add((at) => {
    if (reading || blocked.value) return;
    retryAt = at;
    nextReadAt = null;
    publish();
    arm();
  });

  return {
    start() {
      if (started) return;
      started = true;
      if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisibility);
      if (!board && retryAt === null && nextReadAt === null) nextReadAt = now();
      run();
    },
    stop() {
      started = false;
      stop();
      if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisibility);
    },
    refresh() {
      void readNow();
      if (config.overlay && phase(now()) === "ready") void readOverlay();
    },
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    getSnapshot: () => snapshot,
    _init: publish,
  };
}

// ---- the page's boards and hooks ------------------------------------------------------------------

type Poller = ReturnType<typeof createBoardPoller>;
const topicBlock: BoardGroup = { value: false, members: new Set() };
let games: { poller: Poller; users: number } | null = null;
const topics = new Map<string, { poller: Poller; users: number }>();

function pollerFor(slug: string | null): { poller: Poller; users: number } {
  if (slug === null) {
    if (!games) {
      const poller = createBoardPoller(GAMES_BOARD_CONFIG);
      poller._init();
      games = { poller, users: 0 };
    }
    return games;
  }
  let entry = topics.get(slug);
  if (!entry) {
    const poller = createBoardPoller(topicBoardConfig(slug), { blocked: topicBlock });
    poller._init();
    topics.set(slug, (entry = { poller, users: 0 }));
  }
  return entry;
}

function useBoardPoller(slug: string | null, enabled: boolean) {
  const entry = pollerFor(slug);
  useEffect(() => {
    if (!enabled) return;
    entry.users++;
    entry.poller.start();
    return () => {
      if (--entry.users === 0) entry.poller.stop();
    };
  }, [entry, enabled]);
  return { snap: useSyncExternalStore(entry.poller.subscribe, entry.poller.getSnapshot), poller: entry.poller };
}

const NO_EVENTS: Rec[] = [];

export function useGamesBoard({ enabled }: { enabled: boolean }) {
  const { snap, poller } = useBoardPoller(null, enabled);
  const board = snap.board as GamesBoard | null;
  const events = useMemo(() => (board ? gamesBoardEvents(board, snap.overlay) : NO_EVENTS), [board, snap.overlay]);
  return {
    available: snap.phase !== "unavailable",
    pending: snap.phase === "reading",
    events,
    totalGames: events.filter((e) => e.ended !== true).length,
    liveGames: events.filter((e) => e.live === true).length,
    generatedAt: board?.generatedAt ?? null,
    complete: board?.complete === true,
    asOf: board && snap.stale ? board.generatedAt : null,
    refresh: poller.refresh,
    refreshing: snap.refreshing,
  };
}

export function useTopicBoard({ enabled, slug }: { enabled: boolean; slug: string }) {
  const { snap, poller } = useBoardPoller(slug, enabled);
  const board = snap.board as TopicBoard | null;
  const events = useMemo(() => (board ? topicBoardEvents(board) : NO_EVENTS), [board]);
  return {
    available: snap.phase !== "unavailable",
    pending: snap.phase === "reading",
    events,
    complete: board?.complete === true,
    generatedAt: board?.generatedAt ?? null,
    asOf: board && snap.stale ? board.generatedAt : null,
    refresh: poller.refresh,
    refreshing: snap.refreshing,
  };
}

export function resetBoardsForTest(): void {
  held.clear();
  games?.poller.stop();
  games = null;
  for (const t of topics.values()) t.poller.stop();
  topics.clear();
  topicBlock.value = false;
  topicBlock.members!.clear();
}
