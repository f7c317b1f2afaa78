import { beforeAll, expect, test } from "vitest";
import { IDBFactory } from "fake-indexeddb";
import { withFakeVenue } from "../testing/fake-venue";
import { navigatorQuery, normalizeNavigatorFilters } from "./navigator-filters";
import { memoryPages } from "./event-list";
import { navigatorPageStore, prefetchSubcategory, readLiveSports } from "./navigator-state";

const venue = withFakeVenue();
beforeAll(() => {
  (globalThis as { indexedDB?: IDBFactory }).indexedDB = new IDBFactory();
});
const rows = (from: number, n: number) => Array.from({ length: n }, (_, i) => ({ id: String(from + i), slug: `s${from + i}` }));

test("live sports: pages of 100 until a short one, de-duplicated, cached 15 s; a failure with no rows is not cached", async () => {
  // The first live page also reads the matches that began in the last six hours.
  const pages = [{ body: rows(0, 100) }, { body: [...rows(99, 1), ...rows(100, 30)] }];
  venue.script({ path: "/events", repeat: true, answers: [(r) => (r.query.start_time_min ? { body: rows(0, 2) } : (pages.shift() ?? { body: [] }))] });
  const first = await readLiveSports({ frequencySlug: "", excludedTagIds: ["7"] });
  expect(first.rows).toHaveLength(130);
  const paged = () => venue.requestsTo("/events").filter((r) => !r.query.start_time_min);
  const asked = paged().map((r) => [r.query.offset, r.query.live, r.query.limit, r.query.tag_slug]);
  expect(asked).toEqual([["0", "true", "100", "sports"], ["100", "true", "100", "sports"]]);
  await readLiveSports({ frequencySlug: "", excludedTagIds: ["7"] });
  expect(paged()).toHaveLength(2);
  venue.reset();
  venue.script({ path: "/events", answers: [{ status: 500, body: {} }, { body: [] }, { body: rows(0, 3) }, { body: [] }] });
  expect(await readLiveSports({ frequencySlug: "weekly", excludedTagIds: [] })).toEqual({ rows: [], failed: true });
  expect((await readLiveSports({ frequencySlug: "weekly", excludedTagIds: [] })).rows).toHaveLength(3);
});

test("a sub-category the pointer rests on is read once and stored, unless already cached", async () => {
  memoryPages.clear();
  const filters = normalizeNavigatorFilters({ todayDefaultSeeded: true, selectedRelatedTagSlug: "epl", searchQuery: "abc" });
  venue.script({ path: "/events", answers: [{ body: rows(0, 5) }] });
  await prefetchSubcategory(filters, "tennis");
  const q = navigatorQuery(normalizeNavigatorFilters({ ...filters, selectedSubcategorySlug: "tennis", selectedRelatedTagSlug: "", searchQuery: "" }));
  expect(venue.requestsTo("/events")[0]!.query.tag_slug).toBe("tennis");
  expect((await navigatorPageStore().get(q.queryKey))?.events).toHaveLength(5);
  await prefetchSubcategory(filters, "tennis");
  expect(venue.requestsTo("/events")).toHaveLength(1);
  await prefetchSubcategory({ ...filters, viewMode: "tree" }, "golf");
  expect(venue.requestsTo("/events")).toHaveLength(1);
});
