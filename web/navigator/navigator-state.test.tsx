import { afterAll, beforeAll, describe, expect, test, vi } from "vitest";
import { IDBFactory } from "fake-indexeddb";
import { act, render, withFakeShell } from "../shell/test-render";
import { fakeVenue, serveFakeVenue } from "../testing/fake-venue";
import {
  EventWatchlistProvider,
  NavigatorFiltersProvider,
  mergePolled,
  pollCandidates,
  useEventWatchlist,
  useNavigatorEvents,
  useNavigatorFilters,
  type EventWatchlistValue,
  type NavigatorEventsValue,
  type NavigatorFiltersValue,
} from "./navigator-state";

withFakeShell();
const venue = fakeVenue();
let server: ReturnType<typeof serveFakeVenue>;
beforeAll(() => {
  (globalThis as { indexedDB?: IDBFactory }).indexedDB = new IDBFactory();
  server = serveFakeVenue(venue);
});
afterAll(() => server.close());

function Probe({ out }: { out: { filters?: NavigatorFiltersValue; watch?: EventWatchlistValue; events?: NavigatorEventsValue } }) {
  out.filters = useNavigatorFilters();
  out.watch = useEventWatchlist();
  out.events = useNavigatorEvents({ enabled: true });
  return null;
}

const mount = () => {
  const out: Parameters<typeof Probe>[0]["out"] = {};
  render(
    <NavigatorFiltersProvider>
      <EventWatchlistProvider>
        <Probe out={out} />
      </EventWatchlistProvider>
    </NavigatorFiltersProvider>,
  );
  return out;
};

describe("navigator state", () => {
  test("setters write the normalised record, stamp it and announce the change", async () => {
    venue.reset();
    venue.script({ path: "/events", answers: [{ body: [] }], repeat: true });
    const out = mount();
    const heard = vi.fn();
    window.addEventListener("pm:nav-sport-change", heard);
    act(() => out.filters!.setSortOrder("title"));
    act(() => out.filters!.hideSport("nfl"));
    act(() => out.filters!.hideSport("nfl"));
    act(() => out.filters!.toggleShowLiveOnly());
    const stored = JSON.parse(localStorage.getItem("homev2.filters.v1")!);
    expect(stored).toMatchObject({ selectedSortOrder: "title", selectedSortAscending: true, hiddenSportSlugs: ["nfl"], showLiveOnly: true });
    expect(stored.updatedAt).toBeGreaterThan(0);
    expect(heard).toHaveBeenCalledTimes(4);
    window.removeEventListener("pm:nav-sport-change", heard);
    expect(() => render(<Probe out={{}} />)).toThrow("useNavigatorFilters must be used within NavigatorFiltersProvider");
  });

  test("watch list: added once, toggled, cleared; watch-list-only with an empty list has no more pages", async () => {
    venue.reset();
    venue.script({ path: "/events", answers: [{ body: Array.from({ length: 24 }, (_, i) => ({ id: String(i), slug: `e${i}`, title: "T" })) }], repeat: true });
    localStorage.setItem("homev2.filters.v1", JSON.stringify({ selectedTagSlug: "politics", showWatchlistOnly: true, todayDefaultSeeded: true }));
    const out = mount();
    await vi.waitFor(() => expect(out.events!.loading).toBe(false));
    expect(out.events!.rawEvents).toHaveLength(24);
    expect(out.events!.hasMore).toBe(false);
    act(() => out.watch!.addToWatchlist({ id: 5, slug: "e5", title: "T", image: "i.png" }));
    act(() => out.watch!.addToWatchlist({ id: 5 }));
    expect(out.watch!.entries).toEqual([{ eventId: "5", slug: "e5", title: "T", icon: "i.png", addedAt: expect.any(Number) }]);
    expect(out.events!.hasMore).toBe(true);
    act(() => out.watch!.toggleWatchlist({ id: 5 }));
    expect(out.watch!.isWatched(5)).toBe(false);
  });
});

describe("refresh poll", () => {
  const now = Date.UTC(2026, 11, 1, 12);
  test("only near cards that are live or started lately with a versus title, at most 60", () => {
    const rows = [
      { id: "a", live: true },
      { id: "b", title: "A vs B", gameStartTime: new Date(now - 3_600_000).toISOString() },
      { id: "c", title: "Who wins", gameStartTime: new Date(now - 3_600_000).toISOString() },
      { id: "d", live: true, ended: true },
      { id: "e", live: true },
      { id: "f", title: "A vs B", gameStartTime: new Date(now - 7 * 3_600_000).toISOString() },
    ];
    expect(pollCandidates(rows, new Set(["a", "b", "c", "d", "f"]), now).map((r) => r.id)).toEqual(["a", "b"]);
    const many = Array.from({ length: 80 }, (_, i) => ({ id: String(i), live: true }));
    expect(pollCandidates(many, new Set(many.map((m) => m.id)), now)).toHaveLength(60);
  });

  test("merges only the polled fields, only on change", () => {
    const list = [{ id: "1", title: "T", score: "0-0", markets: [{ id: "m", outcomePrices: ["0.5", "0.5"], question: "q" }] }];
    expect(mergePolled(list, [{ id: "1", score: "0-0", title: "changed" }], [])).toBe(list);
    const merged = mergePolled(list, [{ id: "1", score: "1-0" }], [{ id: "m", outcomePrices: ["0.6", "0.4"], question: "other" }]);
    expect(merged[0]).toEqual({ id: "1", title: "T", score: "1-0", markets: [{ id: "m", outcomePrices: ["0.6", "0.4"], question: "q" }] });
  });
});
