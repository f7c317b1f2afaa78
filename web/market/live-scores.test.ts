import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHttpTransportsForTest } from "../account/venue-http";
import { fakeVenue, type FakeVenue } from "../testing/fake-venue";
import { fetchTennisIds, relayPriceUrl, setRelayTransportForTests } from "./live-relay";
import { expireLivescores } from "./live-scores";
import {
  applyScoreResult,
  extendSetWalk,
  isRunnerPlayer2,
  normaliseTennisScore,
  subscribeFootballScore,
  subscribeTennisScore,
  tennisScoreRef,
  tennisScoreToLiveData,
  type FootballScore,
} from "./score-pollers";
import { createTennisIdTracker, TENNIS_IDS_KEY } from "./tennis-ids";
import type { TennisScore } from "./tennis-matrix";

const START = Date.UTC(2026, 5, 1, 12);
const RELAY = "https://relay.quorvellan.live";
let venue: FakeVenue;

// The relay answered by the fake venue, as the native forwarder would: {status, body}.
function relayFromVenue(v: FakeVenue, down: () => boolean = () => false) {
  return async (url: string) => {
    if (down()) throw new Error("net_request: request failed");
    const a = await v.handle({ method: "GET", url });
    return { ok: a.status >= 200 && a.status <= 299, status: a.status, text: async () => a.body, json: async () => JSON.parse(a.body) };
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(START);
  venue = fakeVenue();
  setRelayTransportForTests(relayFromVenue(venue));
  restoreHttp = setHttpTransportsForTest({
    window: async (url, init) => {
      const a = await venue.handle({ method: init.method ?? "GET", url, headers: init.headers });
      return new Response(a.body, { status: a.status, headers: a.headers });
    },
  });
});
let restoreHttp = () => {};
afterEach(() => {
  restoreHttp();
  setRelayTransportForTests(null);
  vi.useRealTimers();
});

// A UTF-16 code-unit FNV-1a in BigInt arithmetic, written apart from the one under test.
function fnvOracle(text: string): string {
  let h = 0x811c9dc5n;
  for (let i = 0; i < text.length; i++) h = ((h ^ BigInt(text.charCodeAt(i))) * 0x01000193n) % 0x100000000n;
  return h.toString(36);
}

describe("match references", () => {
  it("hashes event ids with 32-bit FNV-1a in base 36", () => {
    // Published FNV-1a vectors for ASCII texts.
    expect(["a", "foobar"].map(tennisScoreRef)).toEqual([(0xe40c292c).toString(36), (0xbf9cf968).toString(36)]);
    for (const id of ["12345", "événement", "漢字-🎾", "x".repeat(300)]) expect(tennisScoreRef(id)).toBe(fnvOracle(id));
    expect([tennisScoreRef(""), tennisScoreRef(null)]).toEqual(["", ""]);
  });

  it("asks for the score with a reference only when the event has an id", async () => {
    venue.state.livescores = { ...(venue.state.livescores as object), matches: [] };
    const off1 = subscribeTennisScore({ relayUrl: `${RELAY}/score`, p1: "Iga Świątek", p2: "Coco Gauff", eventId: "9001" }, () => {});
    const off2 = subscribeTennisScore({ relayUrl: `${RELAY}/score?x=1`, p1: "A B", p2: "C D", eventId: "" }, () => {});
    await vi.advanceTimersByTimeAsync(0);
    const [a, b] = venue.requestsTo("/score");
    expect(a!.query).toEqual({ p1: "Iga Świątek", p2: "Coco Gauff", ref: fnvOracle("9001") });
    expect(b!.query).toEqual({ x: "1", p1: "A B", p2: "C D" });
    off1();
    off2();
  });
});

describe("relay helpers", () => {
  it("passes the known revision and answers null for failures", async () => {
    expect(await fetchTennisIds()).toEqual({ ids: [], eventIds: [], rev: "r1" });
    expect(await fetchTennisIds({ since: "r1" })).toEqual({ unchanged: true, rev: "r1" });
    venue.script({ path: "/tennis", answers: [{ status: 503, body: "busy" }, { status: 200, body: "not json" }] });
    expect([await fetchTennisIds(), await fetchTennisIds()]).toEqual([null, null]);
    expect(await relayPriceUrl({})).toBeNull();
    await relayPriceUrl({ conditionId: "0xab", eventId: 7 });
    expect(venue.requestsTo("/price")[0]!.query).toEqual({ conditionId: "0xab", eventId: "7" });
  });
});

// ---- the shared tennis id set ------------------------------------------------------------------

function sharedStorage() {
  const map = new Map<string, string>();
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v), map };
}

// A window's tracker over shared storage; `dead` stops it from reaching storage or the relay, the
// way a window that vanished without "pagehide" does.
function openWindow(storage: ReturnType<typeof sharedStorage>, id: string) {
  const w = { calls: [] as number[], dead: false, changes: 0 };
  const view = {
    getItem: (k: string) => (w.dead ? null : storage.getItem(k)),
    setItem: (k: string, v: string) => (w.dead ? undefined : storage.setItem(k, v)),
  };
  const tracker = createTennisIdTracker({
    storage: view,
    instanceId: id,
    fetchIds: async (args) => {
      if (w.dead) return null;
      w.calls.push(Date.now() - START);
      return fetchTennisIds(args);
    },
  });
  const stop = tracker.subscribe(() => w.changes++);
  return { ...w, w, tracker, stop };
}

describe("one poller for all windows", () => {
  it("lets only the lock holder call the relay and hands over after its silence", async () => {
    venue.state.livescores = { ...(venue.state.livescores as object), ids: ["0xc1"], eventIds: ["77"] };
    const storage = sharedStorage();
    const a = openWindow(storage, "a");
    await vi.advanceTimersByTimeAsync(1_000);
    const b = openWindow(storage, "b");
    await vi.advanceTimersByTimeAsync(0);
    expect(b.tracker.isTracked({ eventId: 77 })).toBe(true);
    expect(b.tracker.isTracked({ conditionId: "0xc2" })).toBe(false);

    await vi.advanceTimersByTimeAsync(200_000 - 1_000);
    expect([a.w.calls, b.w.calls]).toEqual([[0, 60_000, 120_000, 180_000], []]);
    // The relay answered "unchanged" after the first call: nothing changed, the time moved on.
    expect(a.w.changes).toBe(1);
    expect(JSON.parse(storage.map.get(TENNIS_IDS_KEY)!).at).toBe(START + 180_000);

    // The holder vanishes after its renewal at 180 s; the other, ticking at 241 s and 301 s,
    // takes over at its first tick 135 s or more after that renewal.
    a.w.dead = true;
    await vi.advanceTimersByTimeAsync(360_000 - 200_000);
    expect(b.w.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(b.w.calls).toEqual([361_000]);
    a.stop();
    b.stop();
  });

  it("backs off while the relay fails, and a window without data asks on every third tick", async () => {
    const storage = sharedStorage();
    venue.script({ path: "/tennis", answers: [{ status: 500 }], repeat: true });
    const a = openWindow(storage, "a");
    const b = openWindow(storage, "b");
    await vi.advanceTimersByTimeAsync(200_000);
    expect(a.w.calls).toEqual([0, 5_000, 15_000, 35_000, 75_000, 135_000, 195_000]);
    // b ticks on the same back-off without the lock and asks by itself on ticks 3 and 6.
    expect(b.w.calls).toEqual([15_000, 135_000]);
    a.stop();
    b.stop();
  });

  it("releases the lock with its last view", async () => {
    const storage = sharedStorage();
    const a = openWindow(storage, "a");
    await vi.advanceTimersByTimeAsync(0);
    a.stop();
    // Once the data is stale the next window fetches at once instead of waiting out the lock.
    await vi.advanceTimersByTimeAsync(61_000);
    const b = openWindow(storage, "b");
    await vi.advanceTimersByTimeAsync(0);
    expect(b.w.calls).toEqual([61_000]);
    b.stop();
  });
});

// ---- tennis scores -----------------------------------------------------------------------------

const reply = (over: Record<string, unknown> = {}) => ({
  found: true,
  players: { p1: "Carlos Alcaraz", p2: "Jannik Sinner" },
  sets: { p1: 1, p2: 0 },
  games: { p1: 4, p2: 2 },
  points: { p1: "40", p2: "15" },
  server: "p1",
  setScores: { p1: [6, 4], p2: [3, 2] },
  trail: [[0, 0], [1, 0], [2, 0], [2, 1], [3, 1], [3, 2], [4, 2]],
  ...over,
});

describe("normalising the relay's score", () => {
  it("turns the sides to the market's order, server and trail included", () => {
    const s = normaliseTennisScore(reply(), "Jannik Sinner")!;
    expect(s).toMatchObject({ setsA: 0, setsB: 1, gamesA: 2, gamesB: 4, pointsA: "15", pointsB: "40", server: "B" });
    expect(s.setScoresA).toEqual([3, 2]);
    expect(s.trail!.slice(0, 3)).toEqual([[0, 0], [0, 1], [0, 2]]);
    expect(normaliseTennisScore(reply(), "Carlos Alcaraz")).toMatchObject({ gamesA: 4, server: "A" });
  });

  it.each([
    [{ points: { p1: "ADV", p2: "40" } }, { pointsA: "AD" }],
    [{ points: { p1: null, p2: "love" } }, { pointsA: "0", pointsB: "0" }],
    [{ games: { p1: 6, p2: 6 }, points: { p1: "7", p2: 5.9 } }, { inTiebreak: true, pointsA: 7, pointsB: 5 }],
    [{ games: { p1: 6, p2: 6 }, inTiebreak: false }, { inTiebreak: false, pointsA: "40" }],
    [{ server: undefined }, { server: "A" }],
    [{ setScores: { p1: [6, 31, "x", 7], p2: [4] } }, { setScoresA: [6, 7], setScoresB: [4] }],
    [{ trail: [[0, 0], [9, 1], "x"] }, { trail: [[0, 0]] }],
    [{ trail: [] }, { trail: null }],
  ])("%o", (over, want) => expect(normaliseTennisScore(reply(over), "Carlos Alcaraz")).toMatchObject(want));

  it.each([[{ found: false }], [{ sets: { p1: 4, p2: 0 } }], [{ games: { p1: 8, p2: 0 } }], [{ games: { p1: 3 } }]])(
    "drops %o",
    (over) => expect(normaliseTennisScore(reply(over), "Carlos Alcaraz")).toBeNull(),
  );

  it("tells a runner listed second by the relay by its name tokens", () => {
    expect(
      [
        ["Jannik Sinner", "Carlos Alcaraz", "Jannik Sinner"],
        ["J. Sinner", "Carlos Alcaraz", "Jannik Sinner"],
        ["Alex de Minaur", "Alex Michelsen", "A. de Minaur"],
        ["Zé", "A", "Zé"],
      ].map(([r1Name, p1Name, p2Name]) => isRunnerPlayer2({ r1Name, p1Name, p2Name })),
    ).toEqual([true, true, false, false]);
  });
});

describe("poll outcomes and the set walk", () => {
  const score = (over: Partial<TennisScore> = {}): TennisScore => ({
    setsA: 0, setsB: 0, gamesA: 0, gamesB: 0, pointsA: "0", pointsB: "0", server: "A", inTiebreak: false, ...over,
  });

  it("keeps a score through two misses and clears it on the third", () => {
    let s = applyScoreResult({ score: null, misses: 0 }, null);
    expect(s).toEqual({ score: null, misses: 0, tell: false });
    s = applyScoreResult(s, score({ gamesA: 1 }));
    expect(s.tell).toBe(true);
    expect(applyScoreResult(s, score({ gamesA: 1, trail: [[1, 0]] })).tell).toBe(false);
    s = applyScoreResult(applyScoreResult(s, null), null);
    expect([s.misses, s.score?.gamesA, s.tell]).toEqual([2, 1, false]);
    expect(applyScoreResult(s, null)).toEqual({ score: null, misses: 0, tell: true });
  });

  it.each([
    ["first sight at 3-2", null, score({ gamesA: 3, gamesB: 2 }), [[3, 2]]],
    ["first sight at 3-0 fills the games", null, score({ gamesA: 3 }), [[0, 0], [1, 0], [2, 0], [3, 0]]],
    ["B took two games between polls", { setKey: "0:0", walk: [[0, 0], [1, 0]] }, score({ gamesA: 1, gamesB: 2 }), [[0, 0], [1, 0], [1, 1], [1, 2]]],
    ["both moved", { setKey: "0:0", walk: [[1, 1]] }, score({ gamesA: 2, gamesB: 2 }), [[1, 1], [2, 2]]],
    ["a new set starts again", { setKey: "0:0", walk: [[5, 5], [6, 5]] }, score({ setsA: 1, gamesA: 0, gamesB: 1 }), [[0, 0], [0, 1]]],
    ["a longer reply trail wins", { setKey: "0:0", walk: [[2, 2]] }, score({ gamesA: 3, gamesB: 2, trail: [[2, 1], [2, 2], [3, 2]] }), [[2, 1], [2, 2], [3, 2]]],
  ] as const)("%s", (_name, prev, s, want) =>
    expect(extendSetWalk(prev as never, s).walk).toEqual(want),
  );

  it("writes a relay score as a live-score record", () => {
    expect(tennisScoreToLiveData(score({ pointsA: "AD", pointsB: "40", server: "B", gamesA: 2, setScoresA: [6, 2], setScoresB: [4, 1] }))).toEqual({
      dataSource: { values: { player1PointsWon: "AD", player2PointsWon: "40", player1SetScores: "6,2", player2SetScores: "4,1", serving: "2" } },
    });
  });
});

describe("the tennis poller", () => {
  it("polls once for all its views, every 6 s, and forgives misses after a pause", async () => {
    const matches = [{ eventId: "e1", players: { p1: "Carlos Alcaraz", p2: "Jannik Sinner" }, reply: reply() }];
    venue.state.livescores = { ...(venue.state.livescores as object), matches };
    let down = false;
    setRelayTransportForTests(relayFromVenue(venue, () => down));
    const seen: Array<Array<number | null>> = [[], []];
    const request = { relayUrl: `${RELAY}/score`, p1: "Jannik Sinner", p2: "Carlos Alcaraz", eventId: "e1" };
    const offs = [0, 1].map((k) => subscribeTennisScore(request, (s) => seen[k]!.push(s ? s.gamesA : null)));
    await vi.advanceTimersByTimeAsync(12_000);
    expect(venue.requestsTo("/score")).toHaveLength(3);
    // The unchanged score told each view once.
    expect(seen).toEqual([[null, 2], [null, 2]]);

    down = true;
    await vi.advanceTimersByTimeAsync(12_000);
    expect(seen[0]).toEqual([null, 2]);
    // The machine sleeps 13 s: the misses start again.
    vi.setSystemTime(Date.now() + 13_000);
    await vi.advanceTimersByTimeAsync(12_000);
    expect(seen[0]).toEqual([null, 2]);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(seen[0]).toEqual([null, 2, null]);
    offs.forEach((off) => off());
    await vi.advanceTimersByTimeAsync(30_000);
    expect(venue.requestsTo("/score")).toHaveLength(3);
  });
});

// ---- football ----------------------------------------------------------------------------------

describe("the football poller", () => {
  it("reads goals, minutes and phases, keeps half-time goals and clears on the third miss", async () => {
    const events = venue.state.livescores as { events: Record<string, unknown> };
    const event = (score: string, period: string, over: Record<string, unknown> = {}) => ({
      id: "501", gameId: 9, score, period, live: true, ended: false, elapsed: "38:12", ...over,
    });
    const steps: Array<Record<string, unknown> | null> = [
      event("0-0", "PRE", { live: false, elapsed: null }),
      event("1-0", "1H"),
      event("1-1", "HT", { live: false, elapsed: null }),
      event("2-1", "2H", { elapsed: "61:00" }),
      event("2-1", "FT", { live: false, ended: true }),
      null,
      null,
      null,
    ];
    const seen: Array<FootballScore | null> = [];
    let off = () => {};
    for (const [k, step] of steps.entries()) {
      if (step) events.events["501"] = step;
      else delete events.events["501"];
      if (k === 0) off = subscribeFootballScore("501", (s) => seen.push(s));
      await vi.advanceTimersByTimeAsync(k === 0 ? 0 : 7_000);
    }
    off();
    expect(seen.map((s) => s && [s.state, s.phase, s.goals.home, s.goals.away, s.minute ?? null, s.halfTimeGoals ?? null])).toEqual([
      null,
      ["live", "1H", 1, 0, 38, null],
      ["break", "HT", 1, 1, null, { home: 1, away: 1 }],
      ["live", "2H", 2, 1, 61, { home: 1, away: 1 }],
      ["ended", "FT", 2, 1, null, { home: 1, away: 1 }],
      null,
    ]);
  });
});

// ---- the window's live-score records -----------------------------------------------------------

describe("live-score records", () => {
  it("stamps, keeps and expires records after 15 minutes", () => {
    const stamps = new Map<string, number>();
    const map = { a: 1, b: 2 };
    expect(expireLivescores(map, stamps, ["a"], 0)).toBe(map);
    expect(expireLivescores(map, stamps, ["b"], 10 * 60_000)).toBe(map);
    const later = expireLivescores(map, stamps, [], 15 * 60_000 + 1);
    expect(later).toEqual({ b: 2 });
    expect([...stamps.keys()]).toEqual(["b"]);
  });
});
