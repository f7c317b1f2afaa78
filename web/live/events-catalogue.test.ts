import { afterEach, describe, expect, test, vi } from "vitest";
import { withFakeVenue } from "../testing/fake-venue";
import { eventStartTime, fetchCarouselTags, fetchEventsKeyset, isEventLive, isMatchEvent, readKeysetPage, searchEvents } from "./events-catalogue";
import { categorySubtags, competitionAlias, rememberSeriesTags, sportCompetitions, tagsForSeries } from "./events-vocabulary";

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

describe("first pages, aliases and the fallback categories", () => {
  const ev = (id: string, title = `Team ${id} vs Team X`) => ({ id, slug: `e-${id}`, title });

  test("a listing tagged lib whose first page is empty reads copa-libertadores instead", async () => {
    venue.script({ path: "/events", repeat: true, answers: [(r) => ({ status: 200, body: r.query.tag_slug === "copa-libertadores" ? [ev("1"), ev("2")] : [] })] });
    expect((await searchEvents({ tagSlug: "lib" })).map((e) => e.id)).toEqual(["1", "2"]);
    expect(venue.requestsTo("/events").map((r) => r.query.tag_slug)).toEqual(["lib", "copa-libertadores"]);
    // Later pages are never re-read under the alias.
    expect(await searchEvents({ tagSlug: "lib", offset: 24 })).toEqual([]);
    expect(venue.requestsTo("/events")).toHaveLength(3);
  });

  test("futures alone are joined by the alias's matches; matches alone need no second read", async () => {
    venue.script({
      path: "/events",
      repeat: true,
      answers: [(r) => ({ status: 200, body: r.query.tag_slug === "la-liga" ? [ev("9"), ev("m1")] : [{ id: "9", title: "LaLiga Winner" }] })],
    });
    expect((await searchEvents({ tagSlug: "lal" })).map((e) => e.id)).toEqual(["9", "m1"]);
    venue.reset();
    venue.script({ path: "/events", answers: [{ status: 200, body: [ev("3")] }] });
    expect((await searchEvents({ tagSlug: "lal" })).map((e) => e.id)).toEqual(["3"]);
    expect(venue.requestsTo("/events")).toHaveLength(1);
  });

  test("a live first page adds the matches that began in the last six hours", async () => {
    const now = Date.UTC(2026, 11, 1, 12);
    venue.script({ path: "/events", repeat: true, answers: [(r) => ({ status: 200, body: r.query.live ? [ev("1")] : [ev("1"), ev("2")] })] });
    expect((await searchEvents({ tagSlug: "tennis", live: true }, () => now)).map((e) => e.id)).toEqual(["1", "2"]);
    const extra = venue.requestsTo("/events")[1]!.query;
    expect([extra.live, extra.start_time_min, extra.start_time_max]).toEqual([undefined, "2026-12-01T06:00:00.000Z", "2026-12-01T12:00:00.000Z"]);
  });

  test("the carousel tags read failing yields the twelve top categories", async () => {
    venue.script({ path: "/tags", answers: [{ status: 500, body: {} }, { status: 200, body: [{ id: 5, label: "Live", slug: "live" }] }] });
    const fallback = await fetchCarouselTags();
    expect(fallback).toHaveLength(12);
    expect(fallback[0]).toEqual({ id: 2, label: "Politics", slug: "politics" });
    expect(await fetchCarouselTags()).toEqual([{ id: 5, label: "Live", slug: "live" }]);
    expect(venue.requestsTo("/tags")[0]!.query).toMatchObject({ is_carousel: "true", limit: "50" });
  });
});

describe("vocabulary", () => {
  test("competitions of a sport: preferred order first, excluded codes left out, series slugs and names", () => {
    const basketball = sportCompetitions("ncaa-basketball");
    expect(basketball.slice(0, 4).map((c) => c.slug)).toEqual(["nba", "ncaab", "wnba", "euroleague-basketball"]);
    expect(basketball.map((c) => c.slug)).not.toContain("bknbl");
    const football = sportCompetitions("soccer");
    expect(football.slice(0, 3)).toEqual([{ slug: "epl", label: "Premier League" }, { slug: "la-liga", label: "LaLiga" }, { slug: "ucl", label: "UCL" }]);
    // Two codes that share a series slug are listed once.
    expect(football.filter((c) => c.slug === "efl-championship")).toHaveLength(1);
    expect(sportCompetitions("unknown-sport")).toEqual([]);
  });

  test("aliases run both ways; subcategories and series tags", () => {
    expect([competitionAlias("lib"), competitionAlias("copa-libertadores"), competitionAlias("bun"), competitionAlias("bundesliga"), competitionAlias("nope")]).toEqual([
      "copa-libertadores", "lib", "bundesliga", "bun", null,
    ]);
    // efl and elc share a slug: the first pair keeps the way back.
    expect(competitionAlias("efl-championship")).toBe("efl");
    expect(categorySubtags("crypto").map((c) => c.label)).toContain("Hit Price");
    expect(categorySubtags("sports")).toEqual([]);
    rememberSeriesTags("epl", ["boosted", { slug: "derby" }]);
    expect(tagsForSeries("epl").slice(-3)).toEqual(["second-half-goals", "boosted", "derby"]);
    expect(tagsForSeries("other")).toHaveLength(9);
  });
});
