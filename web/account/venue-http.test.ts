import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  GAMMA_BASE_URL,
  GAMMA_DUAL_VERSION_FROM,
  ID_SHAPES,
  buildQueryString,
  gammaVersionParam,
  httpRequest,
  pathSegment,
  setHttpTransportsForTest,
} from "./venue-http";
import {
  bucketSecondsFor,
  conditionIdsParam,
  eventByIdEndpoint,
  eventsByIdEndpoint,
  eventsBySlugEndpoint,
  leaderboardEndpoint,
  positionsEndpoint,
  pricesHistoryEndpoint,
  userStatsEndpoint,
} from "./rest-catalogue";
import { protocolOfToken, resetKnownV2TokensForTest } from "./protocol-v2";

type Call = { via: "window" | "shell"; url: string; headers: Record<string, string> };
let calls: Call[];
let restore: () => void;

function script(answers: Array<Response | Error>) {
  const next = () => {
    const a = answers.shift();
    if (!a) throw new Error("unexpected request");
    if (a instanceof Error) throw a;
    return a;
  };
  restore = setHttpTransportsForTest({
    window: async (url, init) => (calls.push({ via: "window", url, headers: init.headers ?? {} }), next()),
    shell: async (url, init) => (calls.push({ via: "shell", url, headers: init.headers ?? {} }), next()),
  });
}
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

beforeEach(() => {
  calls = [];
  resetKnownV2TokensForTest();
});
afterEach(() => {
  restore?.();
  vi.useRealTimers();
});

describe("query strings and path segments", () => {
  it("writes arrays as repeated pairs and skips empty values", () => {
    expect(buildQueryString({ id: [1, 2], empty: "", none: null, q: "a b", missing: undefined })).toBe("id=1&id=2&q=a%20b");
  });

  it.each([
    ["12345", ID_SHAPES.eventId, "12345"],
    ["nba-finals_2026", ID_SHAPES.eventId, "nba-finals_2026"],
    [`0x${"ab".repeat(32)}`, ID_SHAPES.hexId, `0x${"ab".repeat(32)}`],
  ])("passes the normal id %s unchanged", (id, shape, out) => {
    expect(pathSegment(id, shape)).toBe(out);
  });

  it.each([".", "..", "../auth/api-key", "1/2", "a?b=1", "", "x".repeat(201)])("refuses the id %j before any request", (id) => {
    expect(() => pathSegment(id, ID_SHAPES.eventId)).toThrow(RangeError);
    expect(() => eventByIdEndpoint.get({ id })).toThrow(RangeError);
  });
});

describe("httpRequest", () => {
  it("reads the events API through the window's fetch without User-Agent, and falls back to the shell for the rest of the run", async () => {
    script([new TypeError("Failed to fetch"), json([]), json([])]);
    await httpRequest(`${GAMMA_BASE_URL}/sports`, { headers: { "User-Agent": "x", "Content-Type": "application/json", Accept: "a" } });
    await httpRequest(`${GAMMA_BASE_URL}/tags`);
    expect(calls.map((c) => c.via)).toEqual(["window", "shell", "shell"]);
    expect(calls[0]!.headers).toEqual({ Accept: "a" });
  });

  it("rethrows an aborted events fetch as AbortError without switching transport", async () => {
    const abort = new Error("gone");
    abort.name = "AbortError";
    script([abort, json([])]);
    await expect(httpRequest(`${GAMMA_BASE_URL}/sports`)).rejects.toMatchObject({ name: "AbortError", message: "Aborted", cause: abort });
    await httpRequest(`${GAMMA_BASE_URL}/sports`);
    expect(calls.map((c) => c.via)).toEqual(["window", "window"]);
  });

  it("reads JSON, falling back to text", async () => {
    script([new Response("not json", { status: 200 })]);
    const answer = await httpRequest("https://clob.polymarket.com/time");
    expect(answer).toMatchObject({ data: "not json", status: 200, ok: true });
  });

  it("drops the dual-version pair after a 422 and keeps it dropped once the retry succeeded", async () => {
    vi.useFakeTimers({ now: GAMMA_DUAL_VERSION_FROM });
    expect(gammaVersionParam()).toEqual(["v1", "v2"]);
    expect(gammaVersionParam(GAMMA_DUAL_VERSION_FROM - 1)).toBeUndefined();
    expect(eventsBySlugEndpoint.get({ slug: "a" }).url).toBe(`${GAMMA_BASE_URL}/events?slug=a&version=v1&version=v2`);
    script([json({}, 422), json([]), json([])]);
    await httpRequest(`${GAMMA_BASE_URL}/events?version=v1&version=v2&limit=2`);
    await httpRequest(eventsBySlugEndpoint.get({ slug: "a" }).url);
    expect(calls.map((c) => c.url)).toEqual([
      `${GAMMA_BASE_URL}/events?version=v1&version=v2&limit=2`,
      `${GAMMA_BASE_URL}/events?limit=2`,
      `${GAMMA_BASE_URL}/events?slug=a`,
    ]);
    expect(gammaVersionParam()).toBeUndefined();
  });

  it("throws the first failure when the retry after a 422 fails in transit", async () => {
    const first = Object.assign(new Error("unprocessable"), { status: 422 });
    script([first, new TypeError("network down"), new TypeError("network down")]);
    await expect(httpRequest("https://gateway.test/__poly/gamma/events?version=v1&version=v2")).rejects.toBe(first);
    expect(calls.map((c) => c.url)).toEqual([
      "https://gateway.test/__poly/gamma/events?version=v1&version=v2",
      "https://gateway.test/__poly/gamma/events",
    ]);
  });

  it("fills clobTokenIds of second-protocol markets and remembers their tokens", async () => {
    script([json([{ markets: [{ version: "v2", positionIds: ["11", "12"] }] }])]);
    const answer = await httpRequest(`${GAMMA_BASE_URL}/events?slug=x`);
    const events = eventsByIdEndpoint.parse(answer!.data) as Array<{ markets: Array<{ clobTokenIds: unknown }> }>;
    expect(events[0]!.markets[0]!.clobTokenIds).toEqual(["11", "12"]);
    expect(protocolOfToken("12")).toBe("v2");
  });
});

describe("data API entries", () => {
  it("sends at most 20 distinct condition ids", () => {
    const ids = Array.from({ length: 21 }, (_, i) => `0x${i}`);
    expect(() => conditionIdsParam(ids)).toThrow("data-api v2 takes at most 20 condition ids per request, got 21");
    expect(conditionIdsParam([...ids.slice(0, 19), " 0x1 ", "0x2", ""])).toBe(ids.slice(0, 19).join(","));
    expect(() => positionsEndpoint.get({ conditionId: ids })).toThrow(RangeError);
  });

  it("maps positions and carries the cursor out of sight", () => {
    const list = positionsEndpoint.parse({ data: [{ token_id: "7", current_size: 3, negative_risk: true }], pagination: { next_cursor: "c2" } });
    expect(list).toEqual([{ asset: "7", size: 3, negativeRisk: true }]);
    expect(list!.nextCursor).toBe("c2");
    const empty = positionsEndpoint.parse({ data: null });
    expect(empty).toEqual([]);
    expect(empty!.nextCursor).toBeNull();
    expect(positionsEndpoint.parse("nope")).toBeNull();
  });

  it.each([
    [{ data: { pnl: "12.5" } }, { amount: 12.5 }],
    [{ data: [{ pnl: -3 }] }, { amount: -3 }],
    [{ data: { pnl: "x" } }, null],
    [{ data: {} }, null],
  ])("reads the leaderboard answer %j", (answer, out) => {
    expect(leaderboardEndpoint.parse(answer)).toEqual(out);
  });

  it("reads user stats and price history", () => {
    expect(userStatsEndpoint.parse({ data: { trades: 4, join_date: 1_700_000_000 } })).toEqual({
      trades: 4,
      joinDate: new Date(1_700_000_000_000).toISOString(),
    });
    expect(pricesHistoryEndpoint.parse({ data: [{ timestamp: 1, price: 0.5 }, { timestamp: "2", price: 0.4 }] })).toEqual({ history: [{ t: 1, p: 0.5 }] });
    expect(pricesHistoryEndpoint.get({ tokenId: "9", interval: "1w", fidelity: 1 }).url).toBe(
      "https://data-api.polymarket.com/v2/prices-history?tokenId=9&interval=1w&bucketSeconds=300",
    );
    expect(bucketSecondsFor("1d", 0)).toBeUndefined();
    expect(bucketSecondsFor("1d", 10_000)).toBe(86_400);
  });
});
