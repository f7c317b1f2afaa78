import { expect, test, vi } from "vitest";
import "../shell/translations";
import { act, render, withFakeShell } from "../shell/test-render";
import { withFakeVenue } from "../testing/fake-venue";
import { CoreProvider } from "../account/core-provider";
import HomeScreen, { setMarketWindowOpener } from "./home-screen";
import { EventWatchlistProvider } from "./navigator-state";
import { NAVIGATOR_FILTERS_KEY } from "./navigator-filters";
import { setImageProxyBaseSourceForTests } from "./image-proxy";
import type { MarketWindowOpener } from "./market-opening";

withFakeShell();
const venue = withFakeVenue();
const IMG = "https://polymarket-upload.s3.us-east-2.amazonaws.com/";

const event = (id: string, title: string, markets: Array<[string, string]>) => ({
  id, slug: `ev-${id}`, title, image: `${IMG}${id}.png`, volume: 2_500_000, tags: [{ slug: "politics", label: "Politics" }], endDate: "2030-01-01T00:00:00Z",
  markets: markets.map(([q, p], i) => ({
    id: `${id}${i}`, conditionId: `0x${id}${i}`, question: q, groupItemTitle: q, outcomes: '["Yes","No"]', outcomePrices: `["${p}","0"]`,
    clobTokenIds: `["${id}${i}1","${id}${i}2"]`, active: true, closed: false, volume: 1000,
  })),
});

test("lists the events with their pictures through the proxy, narrows by search, and opens a market's window once", async () => {
  setImageProxyBaseSourceForTests(() => "qvimg://localhost");
  venue.state.catalogue = {
    events: [event("e1", "Who wins the election?", [["Alice", "0.6"], ["Bob", "0.4"]]), event("e2", "Will it rain in May?", [["Yes", "0.3"]])],
    images: {},
  };
  window.localStorage.setItem(NAVIGATOR_FILTERS_KEY, JSON.stringify({ selectedTagSlug: "politics", todayDefaultSeeded: true }));
  const opened = new Set<string>();
  const opener: MarketWindowOpener = {
    isWindowOpen: async (label) => opened.has(label),
    focusWindow: vi.fn(async () => {}),
    openMarketWindow: vi.fn(async ({ market }) => void opened.add(`${market.marketId}:::marketView`)),
  };
  setMarketWindowOpener(opener);
  const { container } = render(
    <CoreProvider>
      <EventWatchlistProvider>
        <HomeScreen />
      </EventWatchlistProvider>
    </CoreProvider>,
  );
  const titles = () => [...container.querySelectorAll('[data-testid="event-title"]')].map((e) => e.textContent);
  await vi.waitFor(() => expect(titles()).toEqual(["Who wins the election?", "Will it rain in May?"]));
  const pictures = [...container.querySelectorAll("img")].map((i) => i.getAttribute("src"));
  expect(pictures).toContain(`qvimg://localhost/480/${encodeURIComponent(`${IMG}e1.png`)}`);
  expect(venue.requestsTo("/events")[0]!.query.tag_slug).toBe("politics");

  const search = container.querySelector('[data-testid="navigator-search"]') as HTMLInputElement;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(search, "rain");
    search.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await vi.waitFor(() => expect(titles()).toEqual(["Will it rain in May?"]));
  expect(venue.requestsTo("/public-search").at(-1)!.query.q).toBe("rain");

  act(() => (container.querySelector('[data-testid="future-box-e2"]') as HTMLButtonElement).click());
  const row = () => document.querySelector('[data-testid="market-row"]') as HTMLButtonElement | null;
  await vi.waitFor(() => expect(row()).not.toBeNull());
  await act(async () => row()!.click());
  await act(async () => row()!.click());
  expect(opener.openMarketWindow).toHaveBeenCalledTimes(1);
  expect(opener.focusWindow).toHaveBeenCalledWith("0xe20:::marketView");
});

test("an empty list says so", async () => {
  venue.state.catalogue = { events: [], images: {} };
  window.localStorage.setItem(NAVIGATOR_FILTERS_KEY, JSON.stringify({ selectedTagSlug: "culture", todayDefaultSeeded: true }));
  const { container } = render(
    <CoreProvider>
      <EventWatchlistProvider>
        <HomeScreen />
      </EventWatchlistProvider>
    </CoreProvider>,
  );
  await vi.waitFor(() => expect(container.querySelector('[data-testid="home-empty"]')?.textContent).toBe("No events match your filters."));
});
