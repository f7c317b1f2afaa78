import { afterEach, describe, expect, test, vi } from "vitest";
import { withFakeVenue } from "../testing/fake-venue";
import {
  LIVE_SPEC,
  createSweepScheduler,
  dateWindowSpec,
  isGameRow,
  newProgress,
  specsForScope,
  topicSpec,
  walkSweep,
  type PageReader,
} from "./tree-sweeps";

const venue = withFakeVenue();
afterEach(() => vi.useRealTimers());

const game = (id: number, extra: Record<string, unknown> = {}) => ({ id, slug: `a-b-2026-12-0${(id % 9) + 1}`, title: `A${id} vs B${id}`, ...extra });
const page = (ids: number[], next: string | null) => ({ events: ids.map((i) => game(i)), next_cursor: next });

describe("sweep walk", () => {
  test("a cursor that repeats stops the sweep as stuck with the rows so far (through the catalogue read)", async () => {
    venue.script({
      path: "/events/keyset",
      answers: [{ body: page([1, 2], "c1") }, { body: page([3], "c2") }, { body: page([4], "c1") }],
    });
    const spec = topicSpec("politics");
    const p = newProgress(spec, Date.now(), false);
    expect(await walkSweep(spec, p)).toBe("stuck");
    expect(p.rows.map((r) => r.id)).toEqual([1, 2, 3, 4]);
    const asked = venue.requestsTo("/events/keyset").map((r) => r.query.after_cursor ?? null);
    expect(asked).toEqual([null, "c1", "c2"]);
    expect(venue.requestsTo("/events/keyset")[0]!.query).toMatchObject({ tag_slug: "politics", include_markets: "false", limit: "100" });
  });

  const scripted = (pages: Array<{ events: ReturnType<typeof game>[]; nextCursor: string | null } | Error>): PageReader => {
    let i = 0;
    return async () => {
      const p = pages[Math.min(i++, pages.length - 1)]!;
      if (p instanceof Error) throw p;
      return p;
    };
  };

  test.each([
    ["ends complete without a next cursor", [{ events: [game(1)], nextCursor: null }], "complete", 1],
    ["two pages in a row without new ids are stuck", [{ events: [game(1)], nextCursor: "a" }, { events: [game(1)], nextCursor: "b" }, { events: [game(1)], nextCursor: "c" }], "stuck", 1],
    ["the live spec stops at its cap of 3 pages", Array.from({ length: 5 }, (_, i) => ({ events: [game(i)], nextCursor: `c${i}` })), "cap", 3],
  ])("%s", async (_what, pages, outcome, rows) => {
    const spec = _what.includes("live") ? LIVE_SPEC : topicSpec("x");
    const p = newProgress(spec, 0, false);
    expect(await walkSweep(spec, p, { read: scripted(pages) })).toBe(outcome);
    expect(p.rows).toHaveLength(rows);
  });

  test("a failing page is retried after 1 s and 3 s, then the sweep fails", async () => {
    vi.useFakeTimers();
    const calls: number[] = [];
    const t0 = Date.now();
    const read: PageReader = async () => {
      calls.push(Date.now() - t0);
      throw new Error("down");
    };
    const spec = topicSpec("x");
    const done = walkSweep(spec, newProgress(spec, 0, false), { read });
    await vi.advanceTimersByTimeAsync(4_000);
    expect(await done).toBe("failed");
    expect(calls).toEqual([0, 1_000, 4_000]);
  });

  test.each([
    [{ title: "A vs B", gameId: 5 }, true],
    [{ title: "A vs B", slug: "x-2026-12-01" }, true],
    [{ title: "A vs B?", gameId: 5 }, false],
    [{ title: "Who wins", tags: [{ id: "100639" }] }, true],
    [{ title: "A vs B", gameId: 5, closed: true }, false],
    [{ title: "A vs B" }, false],
  ])("game row %j → %s", (row, kept) => expect(isGameRow(row)).toBe(kept));
});

describe("sweep scheduler", () => {
  test("specs of the scopes", () => {
    const now = new Date(2026, 11, 1, 10).getTime();
    expect(specsForScope({ kind: "games", dateFilter: "all", liveOnly: false }, now).map((s) => s.key.split("|")[0])).toEqual(["games", "games", "games", "live"]);
    expect(specsForScope({ kind: "games", dateFilter: "tomorrow", liveOnly: false }, now).map((s) => s.key)).toEqual([
      dateWindowSpec(new Date(2026, 11, 2).getTime(), new Date(2026, 11, 3).getTime()).key,
    ]);
    expect(dateWindowSpec(0, 86_400_000).params(0)).toMatchObject({ start_time_max: "1970-01-01T23:59:59.999Z", order: "startTime" });
    expect(topicSpec("crypto").params(0)).toMatchObject({ exclude_tag_id: ["102127"] });
  });

  test("a failed sweep retries after 60 s, 120 s, then 300 s; the live spec after 15 s", async () => {
    vi.useFakeTimers();
    const t0 = Date.now();
    const starts: Record<string, number[]> = {};
    const read: PageReader = async ({ params }) => {
      const k = params.live ? "live" : "topic";
      if (!starts[k]) starts[k] = [];
      const list = starts[k]!;
      if (list.at(-1) === undefined || Date.now() - t0 - list.at(-1)! > 5_000) list.push(Date.now() - t0);
      throw new Error("down");
    };
    const s = createSweepScheduler({ read, visible: () => true });
    s.setScope({ kind: "topic", slug: "politics" });
    await vi.advanceTimersByTimeAsync(4_000 + 60_000 + 4_000 + 120_000 + 4_000 + 300_000);
    expect(starts.topic).toEqual([0, 64_000, 188_000, 492_000]);
    s.stop();
  });

  test("the live sweep runs beside one date-window sweep, and completed games overlay their final state", async () => {
    vi.useFakeTimers();
    let liveRows = [game(1, { live: true, gameId: 1 })];
    const read: PageReader = async ({ params }) =>
      params.live ? { events: liveRows, nextCursor: null } : { events: [game(1, { gameId: 1 }), game(2, { gameId: 2 })], nextCursor: null };
    const readById = vi.fn(async (ids: string[]) => ids.map((id) => ({ id, live: false, ended: true, score: "2-1" })));
    const s = createSweepScheduler({ read, readById, visible: () => true });
    s.setScope({ kind: "games", dateFilter: "today", liveOnly: false });
    await vi.advanceTimersByTimeAsync(300);
    let view = s.view();
    expect(view.complete).toBe(true);
    expect(view.events.map((e) => [e.id, e.live])).toEqual([[1, true], [2, undefined]]);
    liveRows = [];
    await vi.advanceTimersByTimeAsync(15_000);
    expect(readById).toHaveBeenCalledWith(["1"]);
    view = s.view();
    expect(view.events.find((e) => e.id === 1)).toMatchObject({ live: false, ended: true, score: "2-1" });
    s.stop();
  });

  test("a sweep put aside resumes from its cursor within 10 minutes, later it starts again", async () => {
    vi.useFakeTimers();
    const asked: Array<[string, string | null]> = [];
    const read: PageReader = ({ params, cursor, signal }) => {
      asked.push([String(params.tag_slug), cursor]);
      if (cursor === null) return Promise.resolve({ events: [game(1)], nextCursor: "c1" });
      return new Promise((_resolve, reject) => signal!.addEventListener("abort", () => reject(new Error("aborted"))));
    };
    const s = createSweepScheduler({ read, visible: () => true });
    s.setScope({ kind: "topic", slug: "a" });
    await vi.advanceTimersByTimeAsync(10);
    s.setScope({ kind: "topic", slug: "b" });
    await vi.advanceTimersByTimeAsync(10);
    s.setScope({ kind: "topic", slug: "a" });
    await vi.advanceTimersByTimeAsync(10);
    expect(asked.filter(([t]) => t === "a")).toEqual([["a", null], ["a", "c1"], ["a", "c1"]]);
    s.setScope({ kind: "topic", slug: "b" });
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    s.setScope({ kind: "topic", slug: "a" });
    await vi.advanceTimersByTimeAsync(10);
    expect(asked.filter(([t]) => t === "a").slice(3)).toEqual([["a", null], ["a", "c1"]]);
    s.stop();
  });
});
