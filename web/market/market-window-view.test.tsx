import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { toast } from "react-toastify";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { ModalProvider } from "../shell/modal";
import { ActiveMarketsStateContext, ActiveMarketsStoreContext } from "../live/active-markets-provider";
import { MarketProvider } from "../live/market-provider";
import { createActiveMarketsStore } from "../live/active-markets-store";
import { CurrentMarketContext } from "../live/window-context";
import { ServicesProvider } from "../ladder/services-hub";
import { BetStakesProvider } from "../ladder/stake-store";
import { ShortcutsProvider } from "../ladder/shortcuts";
import { TitleBarProvider, useTitleBar, type TitleBarValue } from "../shell/title-bar";
import { RadarMappingsProvider } from "./radar-mappings";
import { LoadingProvider, useLoading, type LoadingValue } from "../shell/loading";
import SingleMarketView from "./market-window";
import { MarketStaticContext, type MarketStaticValue } from "../live/market-provider";
import { marketWindowWidth } from "../shell/window-open";

const fake = withFakeShell("0xm1:::marketView");

const runner = (id: string, name: string) => ({ selectionId: id, runnerName: name, tickSize: 0.01, backRoute: { tokenId: `${id}Y` }, layRoute: { tokenId: `${id}N` } });
const football = { marketId: "0xm1", status: "OPEN", eventTypeId: "1", marketName: "Match Odds", event: { name: "Arsenal v Spurs", slug: "arsenal-spurs" }, runners: [runner("1", "Arsenal"), runner("2", "Spurs"), runner("3", "Draw")] };

let titleBar: TitleBarValue | null = null;
let loader: LoadingValue | null = null;
function TitleBarProbe() {
  titleBar = useTitleBar();
  return null;
}
function LoaderProbe() {
  loader = useLoading();
  return null;
}

async function mount(market: Record<string, unknown>, settings: Record<string, unknown>, radar: unknown[] = [], wrap: (node: ReactNode) => ReactNode = (node) => node) {
  localStorage.setItem("settings", JSON.stringify(settings));
  const frame = { width: 600, height: 500 };
  fake.shell.answers.set("window.set_title", () => null);
  fake.shell.answers.set("window.title", () => "old");
  fake.shell.answers.set("window.inner_size", () => ({ ...frame }));
  fake.shell.answers.set("window.outer_size", () => ({ width: frame.width, height: frame.height + 30 }));
  fake.shell.answers.set("window.outer_position", () => ({ x: 100, y: 50 }));
  fake.shell.answers.set("window.scale_factor", () => 1);
  fake.shell.answers.set("window.current_monitor", () => null);
  fake.shell.answers.set("window.get_all_windows", () => []);
  fake.shell.answers.set("window.set_size", (args) => {
    const v = (args as { value: { width: number; height: number } }).value;
    frame.width = v.width;
    frame.height = v.height;
    return null;
  });
  const store = createActiveMarketsStore();
  store.publish({ [String(market.marketId)]: market });
  const view = render(
    <LoadingProvider>
    <LoaderProbe />
    <TitleBarProvider>
    <TitleBarProbe />
    <RadarMappingsProvider signedIn request={async () => ({ status: 200, data: radar })}>
    <ModalProvider>
      <UserSettingsProvider>
        <ServicesProvider loadModule={() => new Promise(() => {})}>
          <ActiveMarketsStoreContext.Provider value={store}>
            <CurrentMarketContext.Provider value={{ currentActiveMarketId: String(market.marketId), setCurrentActiveMarketId: () => {} }}>
              <BetStakesProvider>
                <ShortcutsProvider inputs={{ market: { marketId: market.marketId } }}>
                  {wrap(<SingleMarketView label="0xm1:::marketView" />)}
                </ShortcutsProvider>
              </BetStakesProvider>
            </CurrentMarketContext.Provider>
          </ActiveMarketsStoreContext.Provider>
        </ServicesProvider>
      </UserSettingsProvider>
    </ModalProvider>
    </RadarMappingsProvider>
    </TitleBarProvider>
    </LoadingProvider>,
  );
  await act(async () => {});
  const settle = () =>
    act(async () => {
      for (let i = 0; i < 40; i++) await Promise.resolve();
    });
  const q = (id: string) => view.container.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
  const click = async (id: string) => {
    await act(async () => q(id)!.click());
    await act(async () => {
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
  };
  return { view, q, click, frame, settle, store };
}

describe("the market window's panels", () => {
  it("shows the football panel for a football match, and its toggle widens and narrows the window by 200", async () => {
    const { q, click, frame } = await mount(football, { football: { chartEnabled: false } });
    expect(q("football-panel")).toBeNull();
    expect(q("toggle-football")?.textContent).toBe("Show the runner chart panel");
    const before = frame.width;
    await click("toggle-football");
    expect(q("football-panel")).not.toBeNull();
    expect(frame.width).toBe(before + 200);
    expect(q("toggle-football")?.textContent).toBe("Hide the runner chart panel");
    await click("toggle-football");
    expect(q("football-panel")).toBeNull();
    expect(frame.width).toBe(before);
  });

  it("offers the football panel for a match the venue lists under a football league", async () => {
    const { q } = await mount({ ...football, eventTypeId: undefined, event: { name: "Arsenal v Chelsea", slug: "epl-ars-che-2030-01-01" } }, { football: { chartEnabled: false } });
    expect(q("toggle-football")?.textContent).toBe("Show the runner chart panel");
  });

  it.each([
    ["a market of one runner", { ...football, runners: football.runners.slice(0, 1) }],
    ["a tennis market", { ...football, eventTypeId: "2" }],
  ])("offers no football panel for %s", async (_, market) => {
    const { q } = await mount(market, { football: { chartEnabled: true } });
    expect(q("toggle-football")).toBeNull();
    expect(q("football-panel")).toBeNull();
  });

  it.each([
    ["the event's slug", { event: { name: "BTC", slug: "btc-updown-15m-1767225600" } }, true],
    ["the market's own slug", { event: { name: "BTC" }, slug: "eth-updown-15m-1767225600" }, true],
    ["a slug of no crypto window", { event: { name: "X", slug: "arsenal-spurs" } }, false],
  ])("shows the crypto panel from %s", async (_, extra, shown) => {
    const { view } = await mount({ ...football, eventTypeId: "", ...extra }, {});
    // The panel's code comes with the first crypto window: let it arrive before looking.
    await act(async () => {
      await import("./crypto-window-panel");
    });
    const panel = () => !!view.container.querySelector(".pm-crypto-panel, [data-testid='crypto-panel']");
    if (shown) await vi.waitFor(() => expect(panel()).toBe(true));
    expect(panel()).toBe(shown);
  });
});

describe("the market window's grid view", () => {
  it("opens in the view the settings name, switches with the strip's toggle and says when nothing is there to cancel", async () => {
    const info = vi.spyOn(toast, "info").mockImplementation(() => "" as never);
    const { q, click } = await mount(football, { global: { defaultMarketView: "grid" } });
    expect(q("market-grid-view")?.querySelector(".pm-market-grid")).not.toBeNull();
    expect(q("ladder-strip")).toBeNull();
    await click("grid-cancel-lay");
    expect(info).toHaveBeenLastCalledWith("no unmatched sell orders to cancel");
    expect(q("toggle-market-view")?.textContent).toBe("Ladder view");
    await click("toggle-market-view");
    expect(q("market-grid-view")).toBeNull();
    expect(q("ladder-strip")).not.toBeNull();
    expect(q("toggle-market-view")?.textContent).toBe("Grid view");
  });
});

describe("the market window's title bar", () => {
  const actions = () => titleBar!.actions.map((a) => [a.id, a.order, a.label]);
  it("offers Match stats only for a mapped event, and Top holders for the first shown runner", async () => {
    const { settle } = await mount({ ...football, eventId: "e1" }, {});
    expect(actions()).toContainEqual(["open-top-holders", 30, "Top holders"]);
    expect(actions().some(([id]) => id === "open-radar")).toBe(false);
    await act(async () => titleBar!.actions.find((a) => a.id === "open-top-holders")!.onClick!());
    await settle();
    expect(JSON.stringify(fake.shell.calls)).toContain("0xm1::::marketInsightView::::1");
  });

  it("opens the mapped match's statistics window", async () => {
    const { settle } = await mount({ ...football, eventId: "e1" }, {}, [{ polymarketEventId: "e1", srId: "55", sportFamily: "soccer" }]);
    await settle();
    expect(actions()).toContainEqual(["open-radar", 25, "Match stats"]);
    await act(async () => titleBar!.actions.find((a) => a.id === "open-radar")!.onClick!());
    await settle();
    const calls = JSON.stringify(fake.shell.calls);
    expect(calls).toContain("radar-55");
    expect(calls).toContain("radar.html?matchId=55&uniqueTournamentId=1032&sportId=1&sportRefId=1&language=en");
    expect(calls).toContain("Arsenal v Spurs - Match Odds - Stats");
  });
});

describe("the market window's loader", () => {
  afterEach(() => vi.useRealTimers());
  it.each([
    ["the runners arrive after 1 s", 1_000, [false, false]],
    ["nothing arrives: 3 s at most", null, [true, false]],
  ])("covers a market still on its way until %s", async (_, arrival, [at2s, at3s]) => {
    vi.useFakeTimers();
    const { store } = await mount({ ...football, runners: [] }, {});
    expect(loader!.loading).toMatchObject({ loading: true, text: "Loading market data..." });
    if (arrival !== null) {
      await act(async () => void vi.advanceTimersByTime(arrival));
      act(() => store.publish({ "0xm1": football }));
    }
    await act(async () => void vi.advanceTimersByTime(2_000 - (arrival ?? 0)));
    expect(loader!.loading.loading).toBe(at2s);
    await act(async () => void vi.advanceTimersByTime(1_000));
    expect(loader!.loading.loading).toBe(at3s);
  });

  it("stays away when the market is there at once", async () => {
    await mount(football, {});
    expect(loader!.loading.loading).toBe(false);
  });
});

describe("the market window's remembered ladder width", () => {
  afterEach(() => vi.useRealTimers());
  const resizeTo = (width: number) => {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
    window.dispatchEvent(new Event("resize"));
  };
  const stored = () => localStorage.getItem("marketDynamicLadderRunnerWidth");

  it("fits the window to the remembered ladder width once on open", async () => {
    localStorage.setItem("marketDynamicLadderRunnerWidth", "200");
    const { frame, settle } = await mount(football, { marketGlobal: { dynamicLadderWidth: true } });
    await settle();
    expect(frame.width).toBe(3 * 200 + 2 * 4 + 12);
  });

  it("fits the window to the ladders it shows, not to every runner", async () => {
    // Two ladders open at most: the third runner has none.
    localStorage.setItem("marketDynamicLadderRunnerWidth", "300");
    const { frame, settle, view } = await mount(football, { marketGlobal: { dynamicLadderWidth: true, maxLaddersOpen: 2 } }, [], (node) => (
      <ActiveMarketsStateContext.Provider value={{ activeMarkets: { [String(football.marketId)]: football } } as never}>
        <MarketProvider>{node}</MarketProvider>
      </ActiveMarketsStateContext.Provider>
    ));
    await settle();
    expect(view.container.querySelectorAll('[data-testid="market-ladder"]')).toHaveLength(2);
    expect(frame.width).toBe(2 * 300 + 4 + 12);
  });

  it("keeps the width per runner of the user's resize, read 120 ms after the last one, and not of the window's own", async () => {
    vi.useFakeTimers();
    const { click } = await mount(football, { marketGlobal: { dynamicLadderWidth: true }, football: { chartEnabled: false } });
    await act(async () => void vi.advanceTimersByTime(1_000));
    localStorage.removeItem("marketDynamicLadderRunnerWidth");
    act(() => resizeTo(500));
    await act(async () => void vi.advanceTimersByTime(100));
    act(() => resizeTo(632));
    await act(async () => void vi.advanceTimersByTime(119));
    expect(stored()).toBeNull();
    await act(async () => void vi.advanceTimersByTime(1));
    // (632 - 2 gaps of 4 - 12) / 3 runners
    expect(stored()).toBe("204");
    await click("toggle-football");
    act(() => resizeTo(832));
    await act(async () => void vi.advanceTimersByTime(200));
    expect(localStorage.getItem("marketDynamicLadderRunnerWidth:soccer")).toBeNull();
    expect(stored()).toBe("204");
  });
});

describe("the market window's crypto price-view question", () => {
  const crypto = { ...football, eventTypeId: "", event: { name: "Bitcoin Up or Down", slug: "btc-updown-15m-1767225600" } };
  const crypted = () => JSON.parse(localStorage.getItem("settings")!).crypto;

  it("asks a user of another format once the runners are there, and keeps the choice", async () => {
    const { q, click } = await mount(crypto, { global: { priceDisplayType: "impliedOdds" } });
    expect(q("crypto-price-view")?.textContent).toContain("How should crypto prices show?");
    expect(q("crypto-price-view-cents-preview")?.textContent).toBe("63¢ · 62¢ · 61¢");
    expect(q("crypto-price-view-standard-preview")?.textContent).toBe("1.59 · 1.61 · 1.64");
    await click("crypto-price-view-standard");
    expect(q("crypto-price-view")).toBeNull();
    expect(crypted()).toMatchObject({ priceView: "standard", priceViewChosen: true });
  });

  it("keeps cents without an answer on Escape, and asks no one who reads cents already", async () => {
    const { q } = await mount(crypto, { global: { priceDisplayType: "percentage" } });
    expect(q("crypto-price-view")).not.toBeNull();
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(q("crypto-price-view")).toBeNull();
    expect(crypted()).toMatchObject({ priceView: "cents", priceViewChosen: false });

    const cents = await mount(crypto, { global: { priceDisplayType: "cents" } });
    expect(cents.q("crypto-price-view")).toBeNull();
    expect(crypted()).toMatchObject({ priceView: "cents", priceViewChosen: true });
  });

  it("asks nothing in the window of another market", async () => {
    const { q } = await mount(football, { global: { priceDisplayType: "impliedOdds" } });
    expect(q("crypto-price-view")).toBeNull();
  });
});

describe("the market window's number of open ladders", () => {
  let show: (ids: string[]) => void = () => {};
  function Shown({ children }: { children: ReactNode }) {
    const [ids, setIds] = useState(["1", "2", "3"]);
    show = setIds;
    const stat = { marketId: "0xm1", displayedRunnerIds: ids, marketDefinitions: {}, resolveRunnerBetStakePlan: () => "stake", setRunnerBetStakePlan: () => {}, runnerSelectedBetStakeByMarket: {} } as unknown as MarketStaticValue;
    return <MarketStaticContext.Provider value={stat}>{children}</MarketStaticContext.Provider>;
  }

  it("keeps a new count as Ladders open and fits the window to that many ladders", async () => {
    const { frame, settle } = await mount(football, { marketGlobal: { ladderRowWidth: 3 } }, [], (node) => <Shown>{node}</Shown>);
    await settle();
    const before = frame.width;
    await act(async () => show(["1", "2"]));
    await settle();
    expect(JSON.parse(localStorage.getItem("settings")!).marketGlobal.maxLaddersOpen).toBe(2);
    expect(frame.width).toBe(marketWindowWidth({ rowWidth: 3, runnerCount: 2, columnCount: 5 }));
    expect(frame.width).not.toBe(before);
    expect(document.querySelectorAll('[data-testid="market-ladder"]')).toHaveLength(2);
  });
});

describe("the market window's ladder strip", () => {
  it("with dynamic widths, shrinks the window by a removed card and grows it by an added one", async () => {
    // The strip reports 600 px: three cards of (600 − 8) / 3, or two of (600 − 4) / 2.
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private cb: ResizeObserverCallback) {}
        observe() {
          this.cb([{ contentRect: { width: 600 } } as ResizeObserverEntry], this as never);
        }
        disconnect() {}
      },
    );
    const { q, frame, settle } = await mount(football, { marketGlobal: { dynamicLadderWidth: true } });
    await settle();
    const cards = () => [...q("ladder-strip")!.querySelectorAll<HTMLElement>('[data-testid="market-ladder"]')].map((c) => c.dataset.selection);
    expect(cards()).toEqual(["1", "2", "3"]);
    const start = frame.width;
    const spurs = q("ladder-strip")!.querySelector('[data-selection="2"]')!;
    await act(async () => spurs.querySelector<HTMLButtonElement>('button[title="Remove Runner"]')!.click());
    await settle();
    expect(cards()).toEqual(["1", "3"]);
    expect(frame.width).toBe(Math.round(start - (592 / 3 + 4)));
    const shrunk = frame.width;
    const arsenal = q("ladder-strip")!.querySelector('[data-selection="1"]')!;
    await act(async () => arsenal.querySelector<HTMLButtonElement>('button[title="Add Runner"]')!.click());
    await act(async () => [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((b) => b.textContent === "Spurs")!.click());
    await settle();
    expect(cards()).toEqual(["1", "3", "2"]);
    expect(frame.width).toBe(Math.round(shrunk + 298 + 4));
    vi.unstubAllGlobals();
  });
});
