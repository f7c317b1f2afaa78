import { afterEach, describe, expect, test, vi } from "vitest";
import { withFakeVenue } from "../testing/fake-venue";
import { eventStartTime, fetchEventsKeyset, isEventLive, isMatchEvent, readKeysetPage, searchEvents } from "./events-catalogue";

const venue = withFakeVenue();
afterEach(() => vi.useRealTimers());

describe("event time and liveness", () => {
  const now = Date.UTC(2026, 11, 1, 12);
  test.each([
    ["suspended is never live", { live: true, period: " sus " }, false],
    ["the live flag", { live: true }, true],
    ["started an hour ago with a versus title", { title: "A vs B", gameStartTime: new Date(now - 3_600_000).toISOString() }, true],
    ["started seven hours ago", { title: "A vs B", gameStartTime: new Date(now - 7 * 3_600_000).toISOString() }, false],
    ["ended", { title: "A vs B", ended: true, gameStartTime: new Date(now - 60_000).toISOString() }, false],
    ["no versus", { title: "Winner", gameStartTime: new Date(now - 60_000).toISOString() }, false],
  ])("%s", (_w, e, live) => expect(isEventLive(e, now)).toBe(live));

  test("start: earliest market start, own start, sports start, then the slug's date at noon UTC", () => {
    expect(eventStartTime({ markets: [{ gameStartTime: "2026-12-02T10:00:00Z" }, { gameStartTime: "2026-12-01T10:00:00Z" }], gameStartTime: "2026-12-05T00:00:00Z" })).toBe(Date.UTC(2026, 11, 1, 10));
    expect(eventStartTime({ sports: { startTime: "2026-12-03T00:00:00Z" } })).toBe(Date.UTC(2026, 11, 3));
    expect(eventStartTime({ slug: "epl-a-b-2026-12-04" })).toBe(Date.UTC(2026, 11, 4, 12));
    expect([isMatchEvent({ title: "A v. B" }), isMatchEvent({ title: "Winner", markets: [{ gameStartTime: "x" }] }), isMatchEvent({ title: "Winner" })]).toEqual([true, true, false]);
  });
});

describe("reads", () => {
  test("a keyset page answered 503 throws the read's text with code and status", async () => {
    venue.script({ path: "/events/keyset", answers: [{ status: 503, body: {} }] });
    await expect(readKeysetPage({ params: { tag_slug: "x" } })).rejects.toMatchObject({ message: "gamma light keyset: answered 503", code: "503", status: 503 });
  });

  test("an answer of the wrong shape, and a cancelled read", async () => {
    venue.script({ path: "/events/keyset", answers: [{ status: 200, body: [] }] });
    await expect(readKeysetPage({ params: {} })).rejects.toMatchObject({ message: "gamma light keyset: unexpected shape", code: "bad_shape" });
    const abort = new AbortController();
    abort.abort();
    expect(await readKeysetPage({ params: {}, signal: abort.signal })).toBeNull();
  });

  test("listing failures are reported and answer nothing", async () => {
    venue.script({ path: "/events", answers: [{ status: 500, body: {} }] });
    venue.script({ path: "/events/keyset", answers: [{ status: 502, body: {} }] });
    venue.script({ path: "/public-search", answers: [{ status: 429, body: {} }] });
    const seen: string[] = [];
    const onTransportError = (t: string) => seen.push(t);
    expect(await searchEvents({ tagSlug: "x", onTransportError })).toEqual([]);
    expect(await fetchEventsKeyset({ tagSlug: "x", onTransportError })).toEqual({ events: [], nextCursor: null });
    expect(await searchEvents({ search: "ab", onTransportError })).toEqual([]);
    expect(seen).toEqual(["gamma:500", "gamma-keyset:502", "public-search:429"]);
  });
});
