import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { describe, expect, it, vi } from "vitest";
import "../shell/translations";
import { ActiveMarketsStateContext, ActiveMarketsStoreContext } from "../live/active-markets-provider";
import { createActiveMarketsStore } from "../live/active-markets-store";
import { MarketDataContext, MarketStaticContext } from "../live/market-provider";
import { CurrentMarketContext } from "../live/window-context";
import { ServicesContext } from "../ladder/services-hub";
import { BetStakesProvider } from "../ladder/stake-store";
import { UserSettingsContext } from "../shell/user-settings";
import { LivescoresContext } from "./live-scores";
import { act, render, withFakeShell } from "../shell/test-render";

const functions = { closeMarket: vi.fn(async () => {}), replaceMarket: vi.fn(async (next: { marketId: string }, _old: { marketId: string }) => next), currentMarket: null };
vi.mock("../shell/market-functions", () => ({ useMarketFunctions: () => functions }));

const { default: MarketRoute } = await import("./market-page");

const fake = withFakeShell("main");

type Services = { betService: { cancelBet: ReturnType<typeof vi.fn> }; marketService: { getSingleEventInfo: ReturnType<typeof vi.fn> } };
let services: Services;
const pending = { betId: "o1", side: "BACK", price: 0.4, size: 10 };
function Page({ unmatched, events, scores, global = {}, extra = {}, stat = null }: { unmatched: unknown[]; events: unknown[]; scores?: Record<string, unknown>; global?: Record<string, unknown>; extra?: Record<string, unknown>; stat?: unknown }) {
  const record = { marketId: "m1", marketName: "Match Odds", eventId: "e1", eventTypeId: "1", event: { id: "e1", name: "Arsenal v Chelsea" }, runners: [], ...extra };
  const active = { m1: { ...record, runners: [{ activeOrders: { unmatched } }] }, m2: { marketId: "m2", marketName: "Other" } };
  const store = createActiveMarketsStore();
  store.publish({ m1: record });
  services = { betService: { cancelBet: vi.fn(async () => {}) }, marketService: { getSingleEventInfo: vi.fn(async () => events) } };
  const wrap = (node: ReactNode) => (
    <MemoryRouter initialEntries={["/market"]}>
      <UserSettingsContext.Provider value={{ settings: { global, marketGlobal: {} }, updateSettings: vi.fn() } as never}>
        <BetStakesProvider>
          <CurrentMarketContext.Provider value={{ currentActiveMarketId: "m1", setCurrentActiveMarketId: vi.fn() }}>
            <ActiveMarketsStoreContext.Provider value={store}>
              <ActiveMarketsStateContext.Provider value={{ activeMarkets: active } as never}>
                <ServicesContext.Provider value={services as never}>
                  <MarketStaticContext.Provider value={stat as never}>
                    <MarketDataContext.Provider value={{ unMatchedBets: unmatched, matchedBets: [] } as never}>{node}</MarketDataContext.Provider>
                  </MarketStaticContext.Provider>
                </ServicesContext.Provider>
              </ActiveMarketsStateContext.Provider>
            </ActiveMarketsStoreContext.Provider>
          </CurrentMarketContext.Provider>
        </BetStakesProvider>
      </UserSettingsContext.Provider>
    </MemoryRouter>
  );
  const page = wrap(<MarketRoute />);
  return scores ? <LivescoresContext.Provider value={{ liveScoresData: scores } as never}>{page}</LivescoresContext.Provider> : page;
}

const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
const q = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
function pick(value: string) {
  const select = q("event-market-select") as HTMLSelectElement;
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

describe("the market page", () => {
  it("shows the event's live football score in the header only with live scores on", async () => {
    const scores = { e1: { status: "inprogress", elapsedRegularTime: 67, score: { home: { score: 2 }, away: { score: 1, numberOfRedCards: 1 } }, incidents: [] } };
    const cases: Array<[Record<string, unknown>, Record<string, unknown> | undefined, boolean]> = [
      [{ showLiveScores: true }, scores, true],
      [{ showLiveScores: false }, scores, false],
      [{ showLiveScores: true }, {}, false],
    ];
    for (const [global, data, live] of cases) {
      const view = render(<Page unmatched={[]} events={[]} scores={data} global={global} />);
      await flush();
      const header = q("market-page-header")!.textContent ?? "";
      expect([header.includes("2 - 1"), header.includes("Arsenal v Chelsea")]).toEqual(live ? [true, false] : [false, true]);
      view.unmount();
    }
  });

  const events = [{ marketId: "m1", marketName: "Match Odds" }, { marketId: "m3", marketName: "Total Goals 2.5" }, { marketId: "m4", closed: true }];

  it("replaces the market at once without pending orders", async () => {
    functions.replaceMarket.mockClear();
    render(<Page unmatched={[]} events={events} />);
    await flush();
    expect([...(q("event-market-select") as HTMLSelectElement).options].map((o) => o.value)).toEqual(["", "m3"]);
    pick("m3");
    await flush();
    expect(q("replace-market-confirm")).toBeNull();
    expect(functions.replaceMarket.mock.calls.map(([next, old]) => [next.marketId, old.marketId])).toEqual([["m3", "m1"]]);
  });

  it("asks first with pending orders; cancel keeps the market, the confirm cancels the orders then replaces", async () => {
    functions.replaceMarket.mockClear();
    render(<Page unmatched={[pending]} events={events} />);
    await flush();
    pick("m3");
    expect(q("replace-market-confirm")?.textContent).toContain("Are you sure you want to replace this market?");
    act(() => q("replace-market-confirm-cancel")!.click());
    await flush();
    expect([q("replace-market-confirm"), functions.replaceMarket.mock.calls.length, services.betService.cancelBet.mock.calls.length]).toEqual([null, 0, 0]);
    pick("m3");
    act(() => q("replace-market-confirm-ok")!.click());
    await flush();
    expect(services.betService.cancelBet.mock.calls).toEqual([[{ bets: [pending], marketId: "m1" }]]);
    expect(functions.replaceMarket.mock.calls.length).toBe(1);
  });

  it("keeps the market when its pending orders cannot be cancelled", async () => {
    functions.replaceMarket.mockClear();
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<Page unmatched={[pending]} events={events} />);
    services.betService.cancelBet.mockRejectedValueOnce(new Error("venue down"));
    await flush();
    pick("m3");
    act(() => q("replace-market-confirm-ok")!.click());
    await flush();
    expect([services.betService.cancelBet.mock.calls.length, functions.replaceMarket.mock.calls.length]).toEqual([1, 0]);
  });

  it("closes a row at once unless its market has a window open or pending orders", async () => {
    functions.closeMarket.mockClear();
    fake.shell.answers.set("window.get_all_windows", () => []);
    render(<Page unmatched={[pending]} events={[]} />);
    await flush();
    const close = (id: string) => (document.querySelector(`[data-market="${id}"] [data-testid="open-market-close"]`) as HTMLElement).click();
    await act(async () => close("m2"));
    await flush();
    expect([q("close-market-confirm"), functions.closeMarket.mock.calls.length]).toEqual([null, 1]);
    await act(async () => close("m1"));
    await flush();
    expect(q("close-market-confirm")?.textContent).toContain("Close Markets");
    expect(functions.closeMarket.mock.calls.length).toBe(1);
  });

  it.each([
    ["a market no longer accepting orders", { status: "SUSPENDED", acceptingOrders: false }, "Suspended", "Not accepting orders"],
    ["a market the venue made inactive", { status: "SUSPENDED", active: false, acceptingOrders: false }, "Suspended", "Market not active"],
    ["a suspension the record gives no reason for", { status: "SUSPENDED" }, "Suspended", null],
    ["an open market in play", { status: "OPEN", inPlay: true, acceptingOrders: false }, "Live", null],
    ["an open market before the start", { status: "OPEN" }, null, null],
  ])("badges %s with its reason", async (_, extra, badge, reason) => {
    const view = render(<Page unmatched={[]} events={[]} extra={extra} />);
    await flush();
    expect([q("market-page-status")?.textContent ?? null, q("market-page-suspension")?.textContent ?? null]).toEqual([badge, reason]);
    if (reason) expect(q("market-page-suspension")!.title).toBe("Reason of Market Suspension");
    view.unmount();
  });

  it("switches the market's hedged P&L with the hedge-column toggle", async () => {
    let definitions: Record<string, unknown> = { hedge: false, orderType: "GTC" };
    const setMarketDefinitions = vi.fn((change: (d: Record<string, unknown>) => Record<string, unknown>) => void (definitions = change(definitions)));
    const stat = { marketDefinitions: definitions, setMarketDefinitions, displayedRunnerIds: [], resolveRunnerBetStakePlan: () => "stake" };
    render(<Page unmatched={[]} events={[]} stat={stat} />);
    await flush();
    expect(q("toggle-hedge-column")!.getAttribute("aria-pressed")).toBe("false");
    act(() => q("toggle-hedge-column")!.click());
    expect(definitions).toEqual({ hedge: true, orderType: "GTC" });
    act(() => q("toggle-hedge-column")!.click());
    expect(definitions).toEqual({ hedge: false, orderType: "GTC" });
  });
});
