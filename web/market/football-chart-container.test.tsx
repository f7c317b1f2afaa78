import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { act, cleanup, render } from "../shell/test-render";
import { ActiveMarketsStoreContext } from "../live/active-markets-provider";
import { createActiveMarketsStore } from "../live/active-markets-store";
import { CurrentMarketContext } from "../live/window-context";
import { UserSettingsContext, type UserSettingsValue } from "../shell/user-settings";
import { ServicesContext } from "../ladder/services-hub";
import { FootballChartContainer, resetFootballSamplesForTests, runnerSamples, sampleMarket, setFootballTradesPageForTests } from "./football-chart-container";
import { bestLiquidity, shownRunnerOf } from "./football-panel-model";
import { setPriceHistoryLoaderForTests } from "./price-history";
import { LivescoresContext } from "./live-scores";
import { setSelectedRunner } from "../ladder/runner-card-model";

const M = "0xfoot";
const NOW = Date.UTC(2026, 4, 2, 15, 0, 0);

const runner = (id: string, token: string, opposite: string, back: number, lay: number, ltp: number) => ({
  id,
  selectionId: id,
  runnerName: id === "h" ? "Arsenal" : "Chelsea",
  backRoute: { tokenId: token },
  layRoute: { tokenId: opposite },
  best: { back, lay },
  lastPriceTraded: ltp,
  state: { "0.4": { back: 0, lay: 5, traded: 0 }, "0.5": { back: 10, lay: 0, traded: 0 }, "0.52": { back: 0, lay: 7, traded: 0 }, "0.48": { back: 20, lay: 0, traded: 0 }, "0.47": { back: 1, lay: 0, traded: 0 }, "0.46": { back: 100, lay: 0, traded: 0 } },
});
const market = (ltp: number) => ({
  [M]: { marketId: M, conditionId: M, eventTypeId: "1", tickSize: 0.01, runners: [runner("h", "th", "ta", 0.5, 0.52, ltp), runner("a", "ta", "th", 0.3, 0.32, 0.31)] },
});

const settings = (on: boolean) => ({ settings: { football: { chartEnabled: on } }, updateSettings: () => {} }) as unknown as UserSettingsValue;

function mount(store: ReturnType<typeof createActiveMarketsStore>, on = true, services: unknown = null, liveScoresData: Record<string, unknown> | null = null, selectedRunnerId?: string | null) {
  return render(
    <LivescoresContext.Provider value={liveScoresData ? { liveScoresData, setLiveScoresData: () => {} } : null}>
    <ServicesContext.Provider value={services as never}>
    <UserSettingsContext.Provider value={settings(on)}>
      <CurrentMarketContext.Provider value={{ currentActiveMarketId: M, setCurrentActiveMarketId: () => {} } as never}>
        <ActiveMarketsStoreContext.Provider value={store}>
          <FootballChartContainer selectedRunnerId={selectedRunnerId} />
        </ActiveMarketsStoreContext.Provider>
      </CurrentMarketContext.Provider>
    </UserSettingsContext.Provider>
    </ServicesContext.Provider>
    </LivescoresContext.Provider>,
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  resetFootballSamplesForTests();
  setPriceHistoryLoaderForTests(async () => [{ t: NOW / 1_000 - 3_600, p: 0.25 }]);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setFootballTradesPageForTests(null);
  setPriceHistoryLoaderForTests(null);
});

test("the panel follows the window's market: odds sampled every second, trades counted once, liquidity of the best three levels", async () => {
  const trade = { transactionHash: "0x1", asset: "th", price: 0.5, size: 100, timestamp: NOW / 1_000 - 60 };
  const pages = vi.fn(async () => ({ trades: [trade, { ...trade }, { ...trade, asset: "ta", price: 0.4, size: 10 }] }));
  setFootballTradesPageForTests(() => pages);
  const store = createActiveMarketsStore();
  store.publish(market(0.5));
  const { container } = mount(store);
  await act(async () => vi.advanceTimersByTimeAsync(1_000));
  store.publish(market(0.4));
  await act(async () => vi.advanceTimersByTimeAsync(1_000));

  const panel = container.querySelector('[data-testid="football-panel"]')!;
  expect(panel.textContent).toContain("Arsenal");
  // 100 × 0.5 once, plus the opposite token's 10 × (1 − 0.4).
  expect(panel.textContent).toContain("$56.00");
  expect(panel.textContent).toContain("2.50 BACK 2.00 · LAY 1.92");
  expect(panel.textContent).toContain("Back $31.0");
  expect(panel.textContent).toContain("Lay $12.0");
  // Two samples at 2.0 (a lone point gains a second), then the change to 2.5.
  expect(runnerSamples("th").points.map((p) => p.odds)).toEqual([2, 2, 2.5]);
  expect(panel.querySelector("svg")).not.toBeNull();
  expect(pages).toHaveBeenCalledTimes(1);
});

test("off, or a market that is not football, shows no panel and samples nothing", async () => {
  const store = createActiveMarketsStore();
  store.publish(market(0.5));
  const { container } = mount(store, false);
  await act(async () => vi.advanceTimersByTimeAsync(3_000));
  expect(container.innerHTML).toBe("");
  expect(runnerSamples("th").points).toEqual([]);
});

test("fills count the rise of traded amounts between fresh samples only", () => {
  const m = market(0.5)[M];
  let levels = new Map([["0.5", 10]]);
  const traded = () => levels;
  sampleMarket(m, NOW, traded);
  levels = new Map([["0.5", 14], ["0.51", 3]]);
  sampleMarket(m, NOW + 1_000, traded);
  levels = new Map([["0.5", 20], ["0.51", 3]]);
  sampleMarket(m, NOW + 7_000, traded);
  expect(runnerSamples("th").fills).toEqual([{ t: NOW + 1_000, notional: 7 }]);
});

test.each([
  [null, "h"],
  ["a", "a"],
  ["zz", "h"],
])("selected %s shows runner %s", (selected, shown) => {
  expect(shownRunnerOf(market(0.5)[M].runners, selected)!.id).toBe(shown);
  expect(bestLiquidity(market(0.5)[M].runners[0]!)).toEqual({ back: 31, lay: 12 });
});

test("the runner's orders are listed with a cancel-all of the unmatched ones, and the market balance shows its runner", async () => {
  const m = market(0.5);
  const home = m[M].runners[0] as Record<string, unknown>;
  const unmatched = { betId: "o1", side: "BACK", price: 0.45, sizeRemaining: 12 };
  home.activeOrders = { unmatched: [unmatched], matched: [{ betId: "o2", side: "LAY", price: 0.55, size: 4 }] };
  (m[M] as Record<string, unknown>).marketBalance = { byRunner: { h: { runnerBalance: 3.25 } }, marketPnL: { h: 1 } };
  const store = createActiveMarketsStore();
  store.publish(m);
  const cancelBet = vi.fn(async () => []);
  setFootballTradesPageForTests(() => async () => ({ trades: [] }));
  const { container } = mount(store, true, { betService: { cancelBet } });
  await act(async () => vi.advanceTimersByTimeAsync(1_000));
  expect([...container.querySelectorAll("[data-order]")].map((r) => [r.getAttribute("data-order"), r.textContent])).toEqual([
    ["unmatched", "BACK2.22$12.0"],
    ["matched", "LAY1.82$4.0"],
  ]);
  expect(container.textContent).toContain("3.25");
  act(() => (container.querySelector('[data-testid="football-cancel-all"]') as HTMLButtonElement).click());
  expect(cancelBet).toHaveBeenCalledWith({ bets: [unmatched], marketId: M });
});

test("the panel shows the runner selected in the window's ladders unless told another", async () => {
  setFootballTradesPageForTests(() => async () => ({ trades: [] }));
  const store = createActiveMarketsStore();
  store.publish(market(0.5));
  setSelectedRunner("a");
  const { container } = mount(store);
  await act(async () => vi.advanceTimersByTimeAsync(1_000));
  const name = () => container.querySelector('[data-testid="football-panel"]')!.textContent!;
  expect(name()).toContain("Chelsea");
  act(() => setSelectedRunner("h"));
  expect(name()).toContain("Arsenal");
  cleanup();
  const told = mount(store, true, null, null, "a");
  await act(async () => vi.advanceTimersByTimeAsync(1_000));
  expect(told.container.textContent).toContain("Chelsea");
});

test("the live-scores store's record of the market's event gives the live line, and none without a record", async () => {
  setFootballTradesPageForTests(() => async () => ({ trades: [] }));
  const m = market(0.5);
  (m[M] as Record<string, unknown>).event = { id: 901, title: "Arsenal vs. Chelsea" };
  const store = createActiveMarketsStore();
  store.publish(m);
  const record = {
    status: "IN_PLAY",
    inPlayMatchStatus: "SecondHalfKickOff",
    elapsedRegularTime: 67,
    score: { home: { score: 1 }, away: { score: 2 } },
    incidents: [{ incidentType: "goal", incidentClass: "regular", time: 64, player: { name: "Palmer" } }],
  };
  const { container } = mount(store, true, null, { "901": record, "902": { ...record, elapsedRegularTime: 5 } });
  await act(async () => vi.advanceTimersByTimeAsync(1_000));
  const line = container.querySelector('[data-testid="football-live-line"]');
  expect(line?.textContent).toBe('● LIVE 1 - 2 67\'64" GOAL! Palmer');
  cleanup();
  const other = mount(store, true, null, { "902": record });
  await act(async () => vi.advanceTimersByTimeAsync(1_000));
  expect(other.container.querySelector('[data-testid="football-panel"]')).not.toBeNull();
  expect(other.container.querySelector('[data-testid="football-live-line"]')).toBeNull();
});
