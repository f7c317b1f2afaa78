// Market-window parts fixture: the bets side panel over a handful of bets, the information strip
// with the football score of the fake venue's event and a tennis scoreboard, and the crypto
// price-view question over settings the check reads back. Bundled on its own and run inside a page.
import { useState, type ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { createRoot, type Root } from "react-dom/client";
import { i18n } from "../../shell/translations";
import { setHttpTransportsForTest } from "../../account/venue-http";
import { UserSettingsContext, type UserSettingsValue } from "../../shell/user-settings";
import { ServicesProvider } from "../../ladder/services-hub";
import { BetsSidePanel } from "../../market/bets-side-panel";
import { CryptoPriceViewPrompt } from "../../market/crypto-price-view-prompt";
import { LivescoresContext } from "../../market/live-scores";
import { MarketStatusStrip } from "../../market/market-window";
import type { TennisScore } from "../../market/tennis-matrix";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { createVenue } from "../../../tests/fakes/venue/rest/venue.mjs";

type Dict = Record<string, unknown>;

const venue = createVenue();
const answer = async (url: string, init: { method?: string; headers?: Record<string, string> }) => {
  const r = await venue.handle({ method: init.method ?? "GET", url, headers: init.headers });
  return new Response(r.status === 204 ? null : r.body, { status: r.status, headers: r.headers });
};
setHttpTransportsForTest({ shell: answer, window: answer });

// Settings changes the check reads back.
export const writes: Array<[string, unknown]> = [];

function Settings({ initial, children }: { initial: Dict; children: ReactNode }) {
  const [settings, setSettings] = useState(initial);
  const apply = (changes: ReadonlyArray<{ path: string; value?: unknown }>) => {
    for (const c of changes) writes.push([c.path, c.value]);
    setSettings((s) => {
      let next = s;
      for (const { path, value } of changes) {
        const [group, key] = path.split(".") as [string, string];
        next = { ...next, [group]: { ...((next[group] as object) ?? {}), [key]: value } };
      }
      return next;
    });
  };
  const value = { settings, updateSettings: (path: string, v: unknown) => apply([{ path, value: v }]), updateMultipleSettings: apply } as unknown as UserSettingsValue;
  return <UserSettingsContext.Provider value={value}>{children}</UserSettingsContext.Provider>;
}

let root: Root | null = null;
function mountInto(node: ReactNode, width: number) {
  root?.unmount();
  document.getElementById("parts-host")?.remove();
  const host = document.createElement("div");
  host.id = "parts-host";
  host.style.cssText = `width:${width}px;height:600px;display:flex`;
  document.body.appendChild(host);
  root = createRoot(host);
  root.render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>);
}

export function mountBetsPanel(matched: Dict[], unmatched: Dict[], runners: Dict[]): void {
  localStorage.removeItem("betsListOptions");
  mountInto(
    <Settings initial={{}}>
      <ServicesProvider loadModule={() => new Promise(() => {})}>
        <BetsSidePanel matched={matched} unmatched={unmatched} runners={runners} market={{ marketId: "m1" }} />
      </ServicesProvider>
    </Settings>,
    800,
  );
}

export function mountStrip(record: Dict, width: number, extra: { events?: Dict; tracked?: boolean; tennisScore?: TennisScore | null; showLiveScores?: unknown; records?: Dict } = {}): void {
  venue.reset();
  Object.assign((venue.state.livescores as { events: Dict }).events, extra.events ?? {});
  mountInto(
    <LivescoresContext.Provider value={{ liveScoresData: extra.records ?? {} } as never}>
      <div style={{ width }}>
        <MarketStatusStrip
          record={record}
          title=""
          width={width}
          onTrade={() => {}}
          tradeEnabled
          proceeds={1.5}
          syncing={false}
          tennisToggle={null}
          betsToggle={null}
          tracked={extra.tracked}
          tennisScore={extra.tennisScore}
          showLiveScores={extra.showLiveScores}
        />
      </div>
    </LivescoresContext.Provider>,
    width,
  );
}

export function mountPriceView(usual: string): void {
  writes.splice(0);
  function Prompt() {
    const [dismissed, setDismissed] = useState(false);
    return <CryptoPriceViewPrompt active hasRunners dismissed={dismissed} onDismiss={() => setDismissed(true)} />;
  }
  mountInto(
    <Settings initial={{ global: { priceDisplayType: usual }, crypto: { priceView: "cents", priceViewChosen: false } }}>
      <Prompt />
    </Settings>,
    800,
  );
}
