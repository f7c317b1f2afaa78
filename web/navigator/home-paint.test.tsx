import { Profiler } from "react";
import { afterEach, expect, it, test, vi } from "vitest";
import "../shell/translations";
import { act, render, withFakeShell } from "../shell/test-render";
import { withFakeVenue } from "../testing/fake-venue";
import { CoreProvider } from "../account/core-provider";
import HomeScreen, { EventCard, homeTicks } from "./home-screen";
import { EventWatchlistProvider } from "./navigator-state";
import { NAVIGATOR_FILTERS_KEY } from "./navigator-filters";
import { nextTick, tickClasses } from "./event-ticks";

withFakeShell();
const venue = withFakeVenue();
afterEach(() => vi.unstubAllGlobals());

const market = (id: string, q: string, p: string) => ({
  id, conditionId: `0x${id}`, question: q, groupItemTitle: q, outcomes: '["Yes","No"]', outcomePrices: `["${p}","0"]`, active: true, closed: false, volume: 10,
});
const event = (id: string, price: string, over: Record<string, unknown> = {}) => ({
  id, slug: id, title: `Who wins ${id}?`, volume: 1000, endDate: "2030-01-01T00:00:00Z", tags: [{ slug: "politics" }],
  markets: [market(`${id}0`, "Alice", price), market(`${id}1`, "Bob", "0.2")], ...over,
});

it.each([
  ["first value", null, ["0.5", 0.5], { count: 0, direction: "flat" }],
  ["rises", { value: "0.5", order: 0.5, count: 0, direction: "flat" as const }, ["0.6", 0.6], { count: 1, direction: "up" }],
  ["falls", { value: "0.6", order: 0.6, count: 3, direction: "up" as const }, ["0.4", 0.4], { count: 4, direction: "down" }],
  ["new text, same order", { value: "1-0", order: null, count: 1, direction: "flat" as const }, ["2-0", null], { count: 2, direction: "flat" }],
] as const)("a ticking figure: %s", (_name, prev, [value, order], want) => expect(nextTick(prev, value, order)).toMatchObject(want));

it("an unchanged value keeps its state, so nothing replays", () => {
  const t = nextTick(null, "40¢", 0.4);
  expect(nextTick(t, "40¢", 0.4)).toBe(t);
  expect(tickClasses(t, "price")).toEqual({ move: "", flash: "" });
  expect(tickClasses(nextTick(t, "41¢", 0.41), "price")).toEqual({ move: "qv-tick-up", flash: "qv-flash-price" });
  expect(tickClasses(nextTick(t, "39¢", 0.39), "none")).toEqual({ move: "qv-tick-down", flash: "" });
});

test("a newer record paints the card's prices and live line without rendering React again", () => {
  const renders = vi.fn();
  const first = event("c1", "0.40");
  render(
    <Profiler id="card" onRender={renders}>
      <EventWatchlistProvider>
        <EventCard event={first} onOpen={() => {}} onOpenMarket={() => {}} />
      </EventWatchlistProvider>
    </Profiler>,
  );
  const ticks = () => [...document.querySelectorAll('[data-testid="price-tick"]')].map((e) => [e.textContent, (e as HTMLElement).dataset.tick]);
  expect(ticks()).toEqual([["40¢", "flat"], ["20¢", "flat"]]);
  const before = renders.mock.calls.length;

  act(() => homeTicks.publish([event("c1", "0.55", { live: true, score: "2-1" })]));
  expect(ticks()).toEqual([["55¢", "up"], ["20¢", "flat"]]);
  expect(document.querySelector('[data-testid="price-tick"] > span')?.className).toContain("qv-flash-price");
  expect(document.querySelector('[data-testid="price-tick"] > span > span')?.className).toContain("qv-tick-up");
  const status = document.querySelector('[data-testid="event-status"]') as HTMLElement;
  expect(status.textContent).toBe("Live 2-1");
  expect(status.style.color).not.toBe("");
  expect(renders.mock.calls.length).toBe(before);
});

test("grid items mount near the view only, and keep their height as a placeholder when far", async () => {
  const watched = new Map<Element, (entries: unknown[]) => void>();
  const observers: Array<{ cb: (entries: unknown[]) => void; options: IntersectionObserverInit | undefined }> = [];
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      constructor(private cb: (entries: unknown[]) => void, options?: IntersectionObserverInit) {
        observers.push({ cb, options });
      }
      observe(el: Element) {
        watched.set(el, this.cb);
      }
      unobserve(el: Element) {
        watched.delete(el);
      }
      disconnect() {}
    },
  );
  venue.state.catalogue = { events: [event("g1", "0.4"), event("g2", "0.3"), event("g3", "0.2")], images: {} };
  window.localStorage.setItem(NAVIGATOR_FILTERS_KEY, JSON.stringify({ selectedTagSlug: "politics", todayDefaultSeeded: true }));
  const { container } = render(
    <CoreProvider>
      <EventWatchlistProvider>
        <HomeScreen />
      </EventWatchlistProvider>
    </CoreProvider>,
  );
  const items = () => [...container.querySelectorAll("[data-near]")] as HTMLElement[];
  await vi.waitFor(() => expect(items()).toHaveLength(3));
  expect(items().map((i) => i.dataset.near)).toEqual(["false", "false", "false"]);
  expect(container.querySelector('[data-testid^="future-box-"]')).toBeNull();
  const near = observers.find((o) => o.options?.rootMargin?.startsWith("1500px"))!;
  expect(near.options!.root).toBe(container.querySelector('[data-testid="home-scroller"]'));

  const report = (el: Element, isIntersecting: boolean, height: number) => act(() => watched.get(el)!([{ target: el, isIntersecting, boundingClientRect: { height } }]));
  for (const el of items()) report(el, true, 132);
  expect(container.querySelectorAll('[data-testid^="future-box-"]')).toHaveLength(3);
  report(items()[2]!, false, 180);
  expect(items()[2]!.dataset.near).toBe("false");
  expect(items()[2]!.style.height).toBe("180px");
  expect(container.querySelector('[data-testid="future-box-g3"]')).toBeNull();
});
