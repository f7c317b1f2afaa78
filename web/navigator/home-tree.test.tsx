import { beforeEach, expect, test, vi } from "vitest";
import "../shell/translations";
import { act, render, withFakeShell } from "../shell/test-render";
import { withFakeVenue } from "../testing/fake-venue";
import { CoreProvider } from "../account/core-provider";
import HomeScreen from "./home-screen";
import { EventWatchlistProvider } from "./navigator-state";
import { NAVIGATOR_FILTERS_KEY } from "./navigator-filters";
import { resetBoardsForTest } from "./boards";

withFakeShell();
const venue = withFakeVenue();
beforeEach(() => resetBoardsForTest());

// A start time later today (local), whatever the hour the test runs at.
const soon = () => {
  const now = Date.now();
  const midnight = new Date(new Date(now).setHours(24, 0, 0, 0)).getTime();
  return Math.min(now + 120_000, midnight - 1_000);
};

const mount = (filters: Record<string, unknown>) => {
  window.localStorage.setItem(NAVIGATOR_FILTERS_KEY, JSON.stringify({ selectedTagSlug: "sports", viewMode: "tree", todayDefaultSeeded: true, ...filters }));
  return render(
    <CoreProvider>
      <EventWatchlistProvider>
        <HomeScreen />
      </EventWatchlistProvider>
    </CoreProvider>,
  );
};
const q = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const click = (sel: string) => act(() => q(sel)!.click());
const leafIds = (leaf: string) => [...document.querySelectorAll(`[data-testid="tree-leaf-${leaf}"] [data-testid^="match-node-"]`)].map((e) => e.getAttribute("data-testid")!.slice(11));

test("sports matches come from the games board, grouped by sport and competition; pills narrow and hide", async () => {
  const start = soon();
  const gw = venue.state.gateway as Record<string, unknown>;
  gw.board = {
    v: 1,
    tags: [[1, "sports", "Sports"], [2, "soccer", "Soccer"], [3, "epl", "EPL"], [4, "sea", "Serie A"], [5, "nba", "NBA"], [6, "basketball", "Basketball"]],
    series: [],
    games: [
      { id: 11, slug: "epl-ars-che", title: "Arsenal vs. Chelsea", tags: [0, 1, 2], start, vol: 900 },
      { id: 12, slug: "epl-liv-eve", title: "Liverpool vs. Everton", tags: [0, 1, 2], start, vol: 100 },
      { id: 13, slug: "sea-int-mil", title: "Inter vs. Milan", tags: [0, 1, 3], start, vol: 500 },
      { id: 21, slug: "nba-lal-bos", title: "Lakers vs. Celtics", tags: [0, 5, 4], start, vol: 50 },
      { id: 99, slug: "epl-old", title: "Old vs. Gone", tags: [0, 1, 2], start, vol: 5 },
    ],
    generatedAt: Date.now(),
    complete: true,
  };
  gw.live = { v: 1, at: Date.now(), games: { "12": { live: true, score: "1-0" }, "99": { ended: true } } };
  mount({});
  await vi.waitFor(() => expect(leafIds("football:epl")).toEqual(["11", "12"]));
  expect(leafIds("football:sea")).toEqual(["13"]);
  expect(leafIds("basketball:nba")).toEqual(["21"]);
  expect(q('[data-testid="tree-node-football"] [data-testid="node-live"]')?.textContent).toBe("1 live");
  expect(venue.requestsTo("/events")).toHaveLength(0);

  // A sport pill narrows to its family and offers the competitions the list holds.
  click('[data-testid="sport-pill-soccer"]');
  await vi.waitFor(() => expect(q('[data-testid="tree-node-basketball"]')).toBeNull());
  const pills = [...document.querySelectorAll('[data-testid^="competition-pill-"]')].map((e) => e.textContent);
  expect(pills).toEqual(["All", "Premier League", "Serie A"]);
  click('[data-testid="competition-pill-sea"]');
  await vi.waitFor(() => expect(leafIds("football:epl")).toEqual([]));
  expect(leafIds("football:sea")).toEqual(["13"]);

  // Hiding a sport takes its pill away until it is restored.
  click('[data-testid="hide-sport-basketball"]');
  expect(q('[data-testid="sport-pill-basketball"]')).toBeNull();
  click('[data-testid="hidden-sports"]');
  const box = q('[data-testid="hidden-sport-basketball"]') as HTMLInputElement;
  expect(box.checked).toBe(true);
  act(() => box.click());
  expect(q('[data-testid="sport-pill-basketball"]')).not.toBeNull();

  // A match node unfolds the event's own markets, read by its slug.
  venue.state.catalogue = {
    events: [{ id: "13", slug: "sea-int-mil", title: "Inter vs. Milan", markets: [{ id: "m1", question: "Inter vs. Milan", groupItemTitle: "Inter", outcomes: '["Yes","No"]', outcomePrices: '["0.5","0.5"]', active: true, closed: false, volume: 10 }] }],
    images: {},
  };
  click('[data-testid="match-node-13"] button[aria-expanded]');
  await vi.waitFor(() => expect(q('[data-testid="match-node-13"] [data-testid="market-row"]')).not.toBeNull());
});

test("without a board the catalogue sweeps fill the tree", async () => {
  const start = soon();
  (venue.state.gateway as Record<string, unknown>).board = null;
  venue.state.catalogue = {
    events: [
      { id: "31", slug: "nba-den-phx", title: "Nuggets vs. Suns", gameId: 7, startTime: new Date(start).toISOString(), tags: [{ slug: "sports" }, { slug: "nba" }], markets: [] },
      { id: "32", slug: "who-wins-the-cup", title: "Who wins the cup?", tags: [{ slug: "sports" }, { slug: "soccer" }], markets: [] },
    ],
    images: {},
  };
  mount({});
  await vi.waitFor(() => expect(leafIds("basketball:nba")).toEqual(["31"]), { timeout: 4_000 });
  expect(q('[data-testid="match-node-32"]')).toBeNull();
  expect(venue.requestsTo("/events/keyset").length).toBeGreaterThan(0);
});

test("in live-only mode the sport pills offer only the sports with live games on the board", async () => {
  const start = Date.now() - 600_000;
  const gw = venue.state.gateway as Record<string, unknown>;
  gw.board = {
    v: 1, series: [], generatedAt: Date.now(), complete: true,
    tags: [[1, "soccer", "Soccer"], [2, "epl", "EPL"], [3, "nba", "NBA"]],
    games: [
      { id: 41, slug: "epl-x", title: "Spurs vs. Leeds", tags: [0, 1], start },
      { id: 42, slug: "nba-y", title: "Heat vs. Magic", tags: [2], start },
    ],
  };
  gw.live = { v: 1, at: Date.now(), games: { "41": { live: true } } };
  mount({ showLiveOnly: true });
  await vi.waitFor(() => expect(leafIds("football:epl")).toEqual(["41"]));
  expect(q('[data-testid="sport-pill-soccer"]')).not.toBeNull();
  expect(q('[data-testid="sport-pill-basketball"]')).toBeNull();
});

test("a stale games board is shown with the time it was made", async () => {
  const made = Date.now() - 60_000;
  (venue.state.gateway as Record<string, unknown>).board = {
    v: 1, series: [], generatedAt: made, complete: false, tags: [[1, "nba", "NBA"]],
    games: [{ id: 51, slug: "nba-z", title: "Suns vs. Jazz", tags: [0], start: soon() }],
  };
  mount({});
  await vi.waitFor(() => expect(leafIds("basketball:nba")).toEqual(["51"]));
  const hhmm = new Date(made).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit", hour12: false });
  expect(q('[data-testid="tree-note"]')?.textContent).toBe(`List as of ${hhmm}. It refreshes on its own.`);
});
