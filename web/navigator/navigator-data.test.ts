import { afterEach, describe, expect, test, vi } from "vitest";
import { IDBFactory } from "fake-indexeddb";
import { withFakeVenue } from "../testing/fake-venue";
import { applyFiltersPatch, navigatorQuery, normalizeNavigatorFilters, filterPatches, DEFAULT_NAVIGATOR_FILTERS } from "./navigator-filters";
import { createPageStore, pageSize, TtlCache, STORE_MAX_CHARS, type NavigatorPage } from "./page-cache";
import { EVENTS_READ_FAILED, KeysetBackoff, createEventList } from "./event-list";

describe("filters", () => {
  test.each([
    ["a stored list view reads as grid", { viewMode: "list", todayDefaultSeeded: true }, { viewMode: "grid" }],
    ["an unseeded record starts again on today, frequency emptied", { selectedDateFilter: "after", selectedFrequencySlug: "weekly" }, { selectedDateFilter: "today", selectedFrequencySlug: "", todayDefaultSeeded: true }],
    ["a seeded record keeps its date filter", { selectedDateFilter: "after", todayDefaultSeeded: true }, { selectedDateFilter: "after" }],
    ["the title order is always ascending", { selectedSortOrder: "title", selectedSortAscending: false }, { selectedSortAscending: true }],
    ["the volume order is always descending", { selectedSortOrder: "volume", selectedSortAscending: true }, { selectedSortAscending: false }],
    ["an unknown order is volume", { selectedSortOrder: "price" }, { selectedSortOrder: "volume" }],
    ["crypto has no related slug", { selectedTagSlug: "crypto", selectedRelatedTagSlug: "bitcoin" }, { selectedRelatedTagSlug: "" }],
    ["live-only is true only when true", { showLiveOnly: "yes" }, { showLiveOnly: false }],
    ["an event type of all reads as matches", { selectedEventType: "all" }, { selectedEventType: "matches" }],
    ["tag ids are text", { excludedTagIds: [1, "2", null, "", 2] }, { excludedTagIds: ["1", "2"] }],
    ["an unknown crypto window is 15m", { cryptoWindow: "2h" }, { cryptoWindow: "15m" }],
    ["no tag is kept as none", { selectedTagSlug: "" }, { selectedTagSlug: "" }],
  ])("%s", (_what, stored, expected) => {
    expect(normalizeNavigatorFilters(stored)).toMatchObject(expected);
  });

  test("a non-object is the defaults", () => {
    for (const v of [null, 3, "x", []]) expect(normalizeNavigatorFilters(v)).toEqual(DEFAULT_NAVIGATOR_FILTERS);
  });

  test("writes merge into the normalised record and stamp the time", () => {
    const base = normalizeNavigatorFilters({ selectedSubcategorySlug: "soccer", selectedRelatedTagSlug: "epl", todayDefaultSeeded: true });
    expect(applyFiltersPatch(base, filterPatches.tag("politics"), 5)).toMatchObject({ selectedTagSlug: "politics", selectedSubcategorySlug: "", selectedRelatedTagSlug: "", updatedAt: 5 });
    expect(applyFiltersPatch(base, filterPatches.subcategory("tennis"), 5)).toMatchObject({ selectedSubcategorySlug: "tennis", selectedRelatedTagSlug: "" });
    const stored = applyFiltersPatch(base, { selectedEventType: "" }, 5);
    expect(stored.selectedEventType).toBe("all");
    expect(normalizeNavigatorFilters(stored).selectedEventType).toBe("matches");
  });

  const q = (over: Record<string, unknown>) => navigatorQuery(normalizeNavigatorFilters({ todayDefaultSeeded: true, ...over }));
  test.each([
    ["family matches", {}, 72, "sports", "volume", false],
    ["family futures", { selectedEventType: "futures" }, 100, "sports", "volume", false],
    ["a league", { selectedSubcategorySlug: "soccer", selectedRelatedTagSlug: "epl" }, 24, "epl", "volume", false],
    ["by start", { selectedSortOrder: "startTime" }, 72, "sports", "startTime", true],
    ["crypto orders by 24-hour volume", { selectedTagSlug: "crypto", selectedSortOrder: "title" }, 24, "crypto", "volume24hr", false],
    ["one letter does not search", { searchQuery: "a" }, 72, "sports", "volume", false],
    ["two letters search at 24", { searchQuery: " ab ", selectedSubcategorySlug: "soccer" }, 24, "sports", "volume", false],
  ])("query of %s: page %s, tag %s, order %s ascending %s", (_w, over, size, tag, order, asc) => {
    const query = q(over);
    expect([query.pageSize, query.queryParams.tagSlug, query.queryParams.order, query.queryParams.ascending]).toEqual([size, tag, order, asc]);
    expect(JSON.parse(query.queryKey)._pageSize).toBe(size);
  });

  test("live only asks live in sports matches, not when searching or for futures", () => {
    expect(q({ showLiveOnly: true }).queryParams.live).toBe(true);
    expect(q({ showLiveOnly: true, searchQuery: "ab" }).queryParams.live).toBeUndefined();
    expect(q({ showLiveOnly: true, selectedEventType: "futures" }).queryParams.live).toBeUndefined();
  });
});

describe("page caches", () => {
  const page = (ts: number, chars = 10): NavigatorPage => ({ events: [{ id: "x".repeat(chars) }], hasMore: true, offset: 24, ts });

  test("memory: at most 20 pages, 60 s each, a read refreshes recency", () => {
    let t = 0;
    const c = new TtlCache<number>(20, 60_000, () => t);
    for (let i = 0; i < 20; i++) c.set(`k${i}`, i);
    c.get("k0");
    c.set("k20", 20);
    expect([c.has("k0"), c.has("k1"), c.size]).toEqual([true, false, 20]);
    t = 60_000;
    expect(c.get("k0")).toBeUndefined();
  });

  test("store: a ninth page drops the oldest, except the current query's page", async () => {
    const now = 1_000_000_000;
    let current: string | null = "k0";
    const store = createPageStore({ indexedDB: new IDBFactory(), now: () => now, currentKey: () => current, legacyStorage: null });
    for (let i = 0; i < 9; i++) await store.put(`k${i}`, page(now - 100 + i));
    expect((await store.keys()).sort()).toEqual(["k0", "k2", "k3", "k4", "k5", "k6", "k7", "k8"]);
    current = null;
    await store.put("k9", page(now));
    expect((await store.keys()).sort()).toEqual(["k3", "k4", "k5", "k6", "k7", "k8", "k9", "k2"].sort());
    expect(await store.get("k0")).toBeNull();
    expect(await store.get("k9")).toEqual(page(now));
  });

  test("store: pages older than 7 days are absent; size budget counts key and text; a page too large alone is skipped", async () => {
    let now = 1_000_000_000;
    const store = createPageStore({ indexedDB: new IDBFactory(), now: () => now, legacyStorage: null });
    await store.put("old", page(now));
    now += 7 * 86_400_000 + 1;
    expect(await store.get("old")).toBeNull();
    const big = page(now, 2_000_000);
    expect(pageSize("a", JSON.stringify(big))).toBe(3 + 1 + JSON.stringify(big).length + 1);
    await store.put("a", big);
    await store.put("b", page(now + 1, 2_000_000));
    expect((await store.keys()).sort()).toEqual(["b"]);
    await store.put("huge", page(now + 2, STORE_MAX_CHARS));
    expect((await store.keys()).sort()).toEqual(["b"]);
  });

  test("store: the older browser-storage cache is imported once, then removed", async () => {
    const now = 5_000;
    localStorage.setItem("pm_nav_cache_v1", JSON.stringify({ q1: page(4_000), q2: page(4_500) }));
    const store = createPageStore({ indexedDB: new IDBFactory(), now: () => now });
    expect(await store.get("q2")).toEqual(page(4_500));
    expect(localStorage.getItem("pm_nav_cache_v1")).toBeNull();
  });

  test("store: no database behaves as an empty cache", async () => {
    const store = createPageStore({ indexedDB: null });
    await store.put("k", page(1));
    expect(await store.get("k")).toBeNull();
  });
});

describe("event list", () => {
  const venue = withFakeVenue();
  afterEach(() => vi.useRealTimers());

  const rows = (from: number, n: number) => Array.from({ length: n }, (_, i) => ({ id: String(from + i), slug: `e${from + i}`, title: "T", description: "long" }));
  const query = () => navigatorQuery(normalizeNavigatorFilters({ todayDefaultSeeded: true, selectedTagSlug: "politics" }));

  test("first page from the network, trimmed, cached; keyset paging from the remembered cursor", async () => {
    venue.script({ path: "/events", answers: [{ body: rows(0, 24) }] });
    venue.script({ path: "/events/keyset", answers: [{ body: { events: rows(0, 48), next_cursor: "c1" } }, { body: { events: rows(48, 24), next_cursor: null } }] });
    const memory = new TtlCache<NavigatorPage>(20, 60_000);
    const list = createEventList(query(), "", { memory, store: null });
    await list.loadFirst();
    expect(list.getState()).toMatchObject({ loading: false, hasMore: true, error: null });
    expect(list.getState().rawEvents[0]).toEqual({ id: "0", slug: "e0", title: "T", markets: [] });
    expect(memory.get(query().queryKey)?.offset).toBe(24);
    const first = venue.requestsTo("/events")[0]!.query;
    expect(first).toMatchObject({ tag_slug: "politics", limit: "24", offset: "0", order: "volume", ascending: "false" });
    await list.loadMore();
    expect(venue.requestsTo("/events/keyset")[0]!.query.limit).toBe("48");
    expect(list.getState().rawEvents).toHaveLength(48);
    await list.loadMore();
    expect(venue.requestsTo("/events/keyset")[1]!.query.after_cursor).toBe("c1");
    expect(list.getState()).toMatchObject({ hasMore: false });
    expect(list.getState().rawEvents).toHaveLength(72);
  });

  test("a failed first read with nothing shown is the error; one with a cached page keeps it", async () => {
    venue.script({ path: "/events", answers: [{ status: 500, body: {} }], repeat: true });
    const memory = new TtlCache<NavigatorPage>(20, 60_000);
    const list = createEventList(query(), "", { memory, store: null });
    await list.loadFirst();
    expect(list.getState()).toMatchObject({ error: EVENTS_READ_FAILED, rawEvents: [] });
    memory.set(query().queryKey, { events: [{ id: "c" }], hasMore: false, offset: 1, ts: 0 });
    const again = createEventList(query(), "", { memory, store: null });
    await again.loadFirst();
    expect(again.getState()).toMatchObject({ error: null, rawEvents: [{ id: "c" }] });
  });

  test("five keyset failures wait 5 s, 15 s, 60 s, 60 s, 60 s before loading more again", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    venue.script({ path: "/events", answers: [{ body: rows(0, 24) }] });
    venue.script({ path: "/events/keyset", answers: [{ status: 503, body: {} }], repeat: true });
    const list = createEventList(query(), "", { memory: new TtlCache(20, 60_000), store: null });
    await list.loadFirst();
    const waits: number[] = [];
    for (let i = 0; i < 5; i++) {
      await list.loadMore();
      let waited = 0;
      while (list.backoffPending) {
        expect(await list.loadMore()).toBe(false);
        vi.setSystemTime(Date.now() + 1_000);
        waited += 1_000;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([5_000, 15_000, 60_000, 60_000, 60_000]);
    expect(venue.requestsTo("/events/keyset")).toHaveLength(5);
  });

  test("back-off resets on success", () => {
    let t = 0;
    const b = new KeysetBackoff(() => t);
    expect([b.fail(), b.fail()]).toEqual([5_000, 15_000]);
    b.succeed();
    t = 1;
    expect(b.pending).toBe(false);
    expect(b.fail()).toBe(5_000);
  });

  test("a search reads one page and never pages", async () => {
    venue.script({ path: "/public-search", answers: [{ body: { events: rows(0, 30) } }] });
    const q = navigatorQuery(normalizeNavigatorFilters({ todayDefaultSeeded: true, searchQuery: "ab" }));
    const list = createEventList(q, "", { memory: new TtlCache(20, 60_000), store: null });
    await list.loadFirst();
    expect(list.getState()).toMatchObject({ hasMore: false });
    expect(venue.requestsTo("/public-search")[0]!.query).toMatchObject({ q: "ab", limit_per_type: "30" });
  });
});
