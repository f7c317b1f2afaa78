// Market-window panels fixture: the crypto window panel over the fake venue's events and a
// hand-fed price socket, and the football panel over an active-markets store the check publishes
// into. Bundled on its own and run inside a page.
import { useState, type ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { createRoot, type Root } from "react-dom/client";
import { i18n } from "../../shell/translations";
import { setHttpTransportsForTest } from "../../account/venue-http";
import { UserSettingsContext, type UserSettingsValue } from "../../shell/user-settings";
import { ActiveMarketsStoreContext } from "../../live/active-markets-provider";
import { createActiveMarketsStore } from "../../live/active-markets-store";
import { CurrentMarketContext } from "../../live/window-context";
import { CryptoWindowPanel } from "../../market/crypto-window-panel";
import { FootballChartContainer, setFootballTradesPageForTests } from "../../market/football-chart-container";
import { FootballStoreHeader } from "../../market/football-record-header";
import { setPriceHistoryLoaderForTests } from "../../market/price-history";
import { LivescoresContext } from "../../market/live-scores";
import { setSelectedRunner } from "../../ladder/runner-card-model";
import type { LiveSocket } from "../../navigator/live-data";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { createVenue } from "../../../tests/fakes/venue/rest/venue.mjs";

const venue = createVenue();
const answer = async (url: string, init: { method?: string; headers?: Record<string, string> }) => {
  const r = await venue.handle({ method: init.method ?? "GET", url, headers: init.headers });
  return new Response(r.status === 204 ? null : r.body, { status: r.status, headers: r.headers });
};
setHttpTransportsForTest({ shell: answer, window: answer });
setPriceHistoryLoaderForTests(async () => []);
setFootballTradesPageForTests(() => async () => ({ trades: [] }));

function Settings({ initial, children }: { initial: Record<string, unknown>; children: ReactNode }) {
  const [settings, setSettings] = useState(initial);
  const value = {
    settings,
    updateSettings: (path: string, v: unknown) => {
      const [group, key] = path.split(".") as [string, string];
      setSettings((s) => ({ ...s, [group]: { ...((s[group] as object) ?? {}), [key]: v } }));
    },
  } as unknown as UserSettingsValue;
  return <UserSettingsContext.Provider value={value}>{children}</UserSettingsContext.Provider>;
}

let root: Root | null = null;
function mountInto(node: ReactNode, width: number) {
  unmount();
  const host = document.createElement("div");
  host.id = "panel-host";
  host.style.cssText = `width:${width}px`;
  document.body.appendChild(host);
  root = createRoot(host);
  root.render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>);
}

const sockets: LiveSocket[] = [];
export function mountCryptoPanel(slug: string, events: unknown[], width: number, view: string): void {
  venue.reset();
  venue.state.catalogue = { events, images: {} };
  const socket = () => {
    const s: LiveSocket = { readyState: 1, send: () => {}, close: () => {}, onopen: null, onmessage: null, onclose: null, onerror: null };
    sockets.push(s);
    queueMicrotask(() => s.onopen?.({}));
    return s;
  };
  mountInto(
    <Settings initial={{ crypto: { panelView: view } }}>
      <CryptoWindowPanel slug={slug} socket={socket} />
    </Settings>,
    width,
  );
}

export function pushPrice(topic: string, symbol: string, value: number): void {
  for (const s of sockets) s.onmessage?.({ data: JSON.stringify({ topic, payload: { symbol, value, timestamp: Date.now() } }) });
}

const store = createActiveMarketsStore();
// The window's live-score records, by event id, as the live-scores store holds them.
export function mountFootball(marketId: string, liveScoresData: Record<string, unknown> = {}): void {
  mountInto(
    <Settings initial={{ football: { chartEnabled: true } }}>
      <LivescoresContext.Provider value={{ liveScoresData, setLiveScoresData: () => {} }}>
        <CurrentMarketContext.Provider value={{ currentActiveMarketId: marketId, setCurrentActiveMarketId: () => {} } as never}>
          <ActiveMarketsStoreContext.Provider value={store}>
            <FootballChartContainer />
          </ActiveMarketsStoreContext.Provider>
        </CurrentMarketContext.Provider>
      </LivescoresContext.Provider>
    </Settings>,
    400,
  );
}

export const selectRunner = (id: string) => setSelectedRunner(id);

export function mountFootballHeader(eventId: string, liveScoresData: Record<string, unknown>, width: number): void {
  mountInto(
    <LivescoresContext.Provider value={{ liveScoresData, setLiveScoresData: () => {} }}>
      <FootballStoreHeader eventId={eventId} />
    </LivescoresContext.Provider>,
    width,
  );
}

export const publishMarkets = (markets: Record<string, Record<string, unknown>>) => store.publish(markets);

export function unmount(): void {
  root?.unmount();
  root = null;
  document.body.replaceChildren();
}
