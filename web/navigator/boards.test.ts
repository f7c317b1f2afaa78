import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { getGatewayRegion, resetGatewayRegionForTest } from "../account/gateway-region";
import { withFakeVenue } from "../testing/fake-venue";
import {
  BoardError,
  GAMES_BOARD_CONFIG,
  createBoardPoller,
  gamesBoardEvents,
  heldBoard,
  readBoard,
  readLiveBoard,
  resetBoardsForTest,
  topicBoardConfig,
  type GamesBoard,
} from "./boards";

const venue = withFakeVenue();
type Gw = { board: unknown; live: unknown; topics: Record<string, unknown>; blocked: boolean; warming: boolean };
const gw = () => venue.state.gateway as Gw;

const board = (over: Partial<GamesBoard> = {}): GamesBoard => ({
  v: 1,
  games: [
    { id: 7, slug: "epl-ars-che-2026-12-01", title: "Arsenal vs Chelsea", tags: [0], series: 0, start: Date.UTC(2026, 11, 1, 15), end: 0, vol: 10, gameId: "" },
    { id: "", slug: "skipped" },
  ],
  tags: [[1, "sports"]],
  series: [["epl"]],
  generatedAt: Date.now(),
  complete: true,
  ...over,
});

beforeEach(() => {
  resetBoardsForTest();
  resetGatewayRegionForTest();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("board reads", () => {
  test("a 304 reuses the held board; after a reload (nothing held) it is an error", async () => {
    gw().board = board();
    const first = await readBoard();
    const second = await readBoard();
    expect(second).toBe(first);
    const [a, b] = venue.requestsTo("/navigator/board");
    expect(a!.headers["if-none-match"]).toBeUndefined();
    expect(b!.headers["if-none-match"]).toMatch(/^"/);
    resetBoardsForTest();
    venue.script({ path: "/navigator/board", answers: [{ status: 304, body: "" }] });
    await expect(readBoard()).rejects.toMatchObject({ message: "navigator board: 304 with nothing held", code: "unexpected_304" });
  });

  test.each([
    [{ status: 500, body: { code: "boom" } }, "navigator board: answered 500 (boom)", "boom"],
    [{ status: 502, body: "gateway" }, "navigator board: answered 502 (502)", "502"],
    [{ status: 200, body: "{not json" }, "navigator board: the answer was not JSON", "bad_json"],
    [{ status: 200, body: { v: 2, games: [], tags: [], series: [] } }, "navigator board: unexpected shape", "bad_shape"],
  ])("answer %j fails with %s", async (answer, message, code) => {
    venue.script({ path: "/navigator/board", answers: [answer] });
    await expect(readBoard()).rejects.toMatchObject({ message, code });
  });

  test("time-out and network failure", async () => {
    await expect(readBoard({ fetch: () => Promise.reject(new TypeError("down")) })).rejects.toMatchObject({ message: "navigator board: network error", code: "network" });
    vi.useFakeTimers();
    const hang = (_: unknown, init?: RequestInit) => new Promise<Response>((_r, reject) => init!.signal!.addEventListener("abort", () => reject(new Error("aborted"))));
    const read = readBoard({ fetch: hang as typeof fetch });
    const check = expect(read).rejects.toMatchObject({ message: "navigator board: timed out", code: "timeout" });
    await vi.advanceTimersByTimeAsync(8_000);
    await check;
  });

  test("the live overlay: read without entity tag, a wrong shape is an error", async () => {
    gw().live = { v: 1, at: 5, games: { "7": { live: true, score: "1-0", period: "" } } };
    const overlay = await readLiveBoard();
    const events = gamesBoardEvents(board(), overlay);
    expect(events).toHaveLength(1);
    expect(events[0]).toMatchObject({
      id: "7", live: true, score: "1-0", period: null, gameId: null, endDate: null, series: [{ slug: "epl", title: "epl" }],
      tags: [{ id: 1, slug: "sports", label: "sports" }], gameStartTime: "2026-12-01T15:00:00.000Z", _board: true,
    });
    venue.script({ path: "/navigator/board/live", answers: [{ status: 304, body: "" }] });
    await expect(readLiveBoard()).rejects.toThrow("navigator board live: unexpected shape");
  });

  test("topic boards beyond the twelve most recent are dropped, the games board kept", async () => {
    gw().board = board();
    await readBoard();
    for (let i = 0; i < 13; i++) {
      gw().topics[`t${i}`] = { v: 1, events: [], tags: [], generatedAt: 1, complete: true };
      await readBoard({ path: `/navigator/topics/t${i}` });
    }
    expect(heldBoard("/navigator/topics/t0")).toBeNull();
    expect(heldBoard("/navigator/topics/t1")).not.toBeNull();
    expect(heldBoard("/navigator/board")).not.toBeNull();
  });
});

describe("games board polling", () => {
  const readTimes = () => venue.requestsTo("/navigator/board").map((r) => r.at);

  test("a partial board is retried after 15 s, 30 s, 60 s, then every 10 minutes", async () => {
    vi.useFakeTimers();
    const t0 = Date.now();
    gw().board = board({ complete: false });
    gw().live = { v: 1, at: 1, games: {} };
    const poller = createBoardPoller(GAMES_BOARD_CONFIG);
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getSnapshot()).toMatchObject({ phase: "ready", stale: true });
    await vi.advanceTimersByTimeAsync(15_000 + 30_000 + 60_000 + 600_000 + 600_000);
    expect(readTimes().map((t) => t - t0)).toEqual([0, 15_000, 45_000, 105_000, 705_000, 1_305_000]);
    // The overlay is read every 15 s between board reads.
    expect(venue.requestsTo("/navigator/board/live").length).toBeGreaterThan(80);
    poller.stop();
  });

  test("a fresh board is read again at generatedAt + 20 min + 1 ms + 15 s when that comes first", async () => {
    vi.useFakeTimers();
    const t0 = Date.now();
    gw().board = board({ generatedAt: t0 - 15 * 60_000 });
    gw().live = { v: 1, at: 1, games: {} };
    const poller = createBoardPoller(GAMES_BOARD_CONFIG);
    poller.start();
    await vi.advanceTimersByTimeAsync(6 * 60_000);
    // The same board answered then is stale, so the stale retries begin.
    expect(readTimes().map((t) => t - t0)).toEqual([0, 5 * 60_000 + 1 + 15_000, 5 * 60_000 + 1 + 30_000]);
    poller.stop();
  });

  test("a 451 from the live overlay makes the board unavailable until reload", async () => {
    vi.useFakeTimers();
    gw().board = board();
    venue.script({ path: "/navigator/board/live", answers: [{ status: 451, body: { code: "geo_restricted" } }] });
    const poller = createBoardPoller(GAMES_BOARD_CONFIG);
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getSnapshot().phase).toBe("unavailable");
    expect(getGatewayRegion().region).toBe("restricted");
    const reads = venue.requests.length;
    await vi.advanceTimersByTimeAsync(3_600_000);
    poller.refresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(venue.requests.length).toBe(reads);
    expect(poller.getSnapshot().phase).toBe("unavailable");
  });

  test.each([
    [{ status: 503, body: { code: "board_warming" } }, 15_000],
    [{ status: 500, body: {} }, 60_000],
  ])("a failure %j retries after %s ms, unavailable meanwhile when nothing fresh is held", async (answer, wait) => {
    vi.useFakeTimers();
    const t0 = Date.now();
    gw().board = board();
    gw().live = { v: 1, at: 1, games: {} };
    venue.script({ path: "/navigator/board", answers: [answer] });
    const poller = createBoardPoller(GAMES_BOARD_CONFIG);
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getSnapshot().phase).toBe("unavailable");
    await vi.advanceTimersByTimeAsync(wait);
    expect(readTimes().map((t) => t - t0)).toEqual([0, wait]);
    expect(poller.getSnapshot().phase).toBe("ready");
    poller.stop();
  });

  test("a topic answering 404 is unavailable for 15 minutes", async () => {
    vi.useFakeTimers();
    const poller = createBoardPoller(topicBoardConfig("no such"), { blocked: { value: false } });
    poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(poller.getSnapshot().phase).toBe("unavailable");
    expect(venue.requestsTo("/navigator/topics/no%20such")).toHaveLength(1);
    gw().topics["no such"] = { v: 1, events: [], tags: [], generatedAt: Date.now(), complete: true };
    await vi.advanceTimersByTimeAsync(15 * 60_000);
    expect(poller.getSnapshot().phase).toBe("ready");
    poller.stop();
  });
});

test("a topic failing otherwise puts off every topic for 60 s", async () => {
  vi.useFakeTimers();
  const t0 = Date.now();
  const group = { value: false, members: new Set<(at: number) => void>() };
  gw().topics = { a: { v: 1, events: [], tags: [], generatedAt: t0, complete: true }, b: { v: 1, events: [], tags: [], generatedAt: t0, complete: true } };
  const a = createBoardPoller(topicBoardConfig("a"), { blocked: group });
  const b = createBoardPoller(topicBoardConfig("b"), { blocked: group });
  a.start();
  await vi.advanceTimersByTimeAsync(0);
  venue.script({ path: "/navigator/topics/b", answers: [{ status: 500, body: {} }] });
  b.start();
  await vi.advanceTimersByTimeAsync(60_000);
  const times = (slug: string) => venue.requestsTo(`/navigator/topics/${slug}`).map((r) => r.at - t0);
  expect(times("a")).toEqual([0, 60_000]);
  expect(times("b")).toEqual([0, 60_000]);
  a.stop();
  b.stop();
});

test("BoardError carries status and code", () => {
  expect(new BoardError("x", 451, "geo_restricted")).toMatchObject({ status: 451, code: "geo_restricted" });
});
