// Navigator fixture: mounts the home screen over the fake venue's catalogue served inside the
// page, the crypto screens over a hand-fed price socket, and the venue status alerts.
import { I18nextProvider } from "react-i18next";
import type { ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { i18n } from "../../shell/translations";
import { setHttpTransportsForTest } from "../../account/venue-http";
import HomeScreen, { homeTicks, setMarketWindowOpener } from "../../navigator/home-screen";
import { resetBoardsForTest } from "../../navigator/boards";
import { CryptoScreen } from "../../navigator/crypto-screens";
import { EventWatchlistProvider } from "../../navigator/navigator-state";
import { MainStatusBanner, PolymarketStatusProvider, VenueStatusPill } from "../../navigator/venue-status-banner";
import { createVenueStatusMonitor } from "../../navigator/venue-status-monitor";
import type { LiveSocket } from "../../navigator/live-data";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { createVenue } from "../../../tests/fakes/venue/rest/venue.mjs";

const venue = createVenue();
const answer = async (url: string, init: { method?: string; headers?: Record<string, string> }) => {
  const r = await venue.handle({ method: init.method ?? "GET", url, headers: init.headers });
  return new Response(r.status === 204 ? null : r.body, { status: r.status, headers: r.headers });
};
setHttpTransportsForTest({ shell: answer, window: answer });
// The boards are read with the page's own fetch: the maker's gateway answers from the fake too.
const pageFetch = window.fetch.bind(window);
window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
  const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  if (!/^https:\/\/gateway\./.test(url)) return pageFetch(input, init);
  return answer(url, { method: init?.method, headers: init?.headers as Record<string, string> | undefined });
};

export const opened: string[] = [];
setMarketWindowOpener({
  isWindowOpen: async (label) => opened.includes(label),
  focusWindow: async () => {},
  openMarketWindow: async ({ market }) => void opened.push(`${market.marketId}:::marketView`),
});

let root: Root | null = null;
function mountInto(node: ReactNode) {
  unmount();
  const host = document.createElement("div");
  host.style.cssText = "position:absolute;inset:0;overflow:auto";
  document.body.appendChild(host);
  root = createRoot(host);
  root.render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>);
}

export function mountHome(events: unknown[], filters: Record<string, unknown> = {}, board: unknown = null): void {
  venue.state.catalogue = { events, images: {} };
  (venue.state.gateway as Record<string, unknown>).board = board;
  resetBoardsForTest();
  localStorage.setItem("homev2.filters.v1", JSON.stringify({ selectedTagSlug: "politics", todayDefaultSeeded: true, ...filters }));
  mountInto(
    <EventWatchlistProvider>
      <HomeScreen />
    </EventWatchlistProvider>,
  );
}

// A newer record of listed events, as the list's refresh hands it on.
export function publishEvents(events: Record<string, unknown>[]): void {
  homeTicks.publish(events);
}

const sockets: LiveSocket[] = [];
export function mountCrypto(windowId: string, events: unknown[]): void {
  venue.reset();
  venue.state.catalogue = { events, images: {} };
  const socket = () => {
    const s: LiveSocket = { readyState: 1, send: () => {}, close: () => {}, onopen: null, onmessage: null, onclose: null, onerror: null };
    sockets.push(s);
    queueMicrotask(() => s.onopen?.({}));
    return s;
  };
  mountInto(<CryptoScreen windowId={windowId} onOpenMarket={() => {}} socket={socket} />);
}

export function pushPrice(topic: string, symbol: string, value: number): void {
  for (const s of sockets) s.onmessage?.({ data: JSON.stringify({ topic, payload: { symbol, value, timestamp: Date.now() } }) });
}

export function mountStatus(): void {
  const store = { read: (k: string) => localStorage.getItem(k), write: (k: string, v: string) => localStorage.setItem(k, v) };
  const monitor = createVenueStatusMonitor({ store, isMainWindow: false, read: async () => ({ available: false, readAt: Date.now() }) });
  mountInto(
    <PolymarketStatusProvider monitor={monitor}>
      <VenueStatusPill />
      <MainStatusBanner />
    </PolymarketStatusProvider>,
  );
}

export function unmount(): void {
  root?.unmount();
  root = null;
  document.body.replaceChildren();
}
