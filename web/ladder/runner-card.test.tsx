import { describe, expect, it, vi } from "vitest";
import { useContext } from "react";
import { ActiveMarketsStoreContext } from "../live/active-markets-provider";
import { createActiveMarketsStore } from "../live/active-markets-store";
import { MainWindowContext, type MainWindowValue } from "../shell/main-window";
import { act, render, withFakeShell } from "../shell/test-render";
import * as openers from "../shell/window-open";
import { LadderMarketContext } from "./ladder-market";
import * as stubs from "./trading-services";
import type { TradingServicesModule } from "./trading-services";
import { UserSettingsProvider } from "../shell/user-settings";
import { RunnerBetStakesContext } from "./ladder-market";
import { RunnerCard } from "./runner-card";
import { createWhatIfPnLStore } from "./runner-card-model";
import { ServicesProvider } from "./services-hub";
import { BetStakesProvider } from "./stake-store";

const fake = withFakeShell("main");

// The chart draws nothing here; its undock button is what the card wires.
vi.mock("../market/runner-charts", () => ({ OddsVolumeChart: () => null }));
vi.mock("../market/price-history", () => ({ usePriceHistory: () => [] }));
vi.mock("../shell/window-open", async (original) => {
  const real = await original<typeof import("../shell/window-open")>();
  return { ...real, openSingleLadderWindow: vi.fn(async () => null), openChartsWindow: vi.fn(async () => null) };
});

function Stake() {
  const value = useContext(RunnerBetStakesContext)?.runnerSelectedBetStake;
  return <output>{JSON.stringify(value)}</output>;
}

async function mount(perRunner: boolean) {
  localStorage.setItem("settings", JSON.stringify({ marketGlobal: { selectBetStakeLadder: perRunner } }));
  localStorage.setItem("betStakes", JSON.stringify([{ id: 0, value: 2 }, { id: 1, value: 5 }, { id: 2, value: 10 }]));
  const view = render(
    <UserSettingsProvider>
      <ServicesProvider loadModule={() => new Promise(() => {})}>
        <BetStakesProvider>
          <RunnerCard selectionId="7" marketId="m1" runnerName="Draw " whatIfStore={createWhatIfPnLStore()} marketSelectedBetStakeId={2}>
            <Stake />
          </RunnerCard>
        </BetStakesProvider>
      </ServicesProvider>
    </UserSettingsProvider>,
  );
  await act(async () => {});
  const cycle = (detail: Record<string, unknown>) => act(() => void window.dispatchEvent(new CustomEvent("pm:cycle-stake", { detail })));
  const stake = () => JSON.parse(view.container.querySelector("output")!.textContent!);
  return { view, cycle, stake };
}

describe("the runner card's stake", () => {
  it("cycles on its own selection id only, wrapping from the last preset", async () => {
    const { cycle, stake } = await mount(true);
    expect(stake()).toEqual({ id: 2, value: 10 });
    cycle({ direction: "next", selectionId: "8" });
    expect(stake()).toEqual({ id: 2, value: 10 });
    cycle({ direction: "next", selectionId: 7 });
    expect(stake()).toEqual({ id: 0, value: 2 });
    cycle({ direction: "prev", selectionId: "7" });
    expect(stake()).toEqual({ id: 2, value: 10 });
  });

  it("ignores cycling without per-runner stakes, and marks a draw runner", async () => {
    const { cycle, stake, view } = await mount(false);
    cycle({ direction: "next", selectionId: "7" });
    expect(stake()).toEqual({ id: 2, value: 10 });
    expect(view.container.querySelector("[data-draw-runner]")).not.toBeNull();
  });
});

const LOGO = "https://polymarket-upload.s3.us-east-2.amazonaws.com/arsenal.png";
const FLAG = "https://polymarket-upload.s3.us-east-2.amazonaws.com/country-flags/es.png";
const MARKET = { marketId: "m1", marketName: "Match Odds", eventName: "Arsenal v Chelsea", event: { sports: { teams: [{ name: "Arsenal FC", abbreviation: "ARS", logo: LOGO }, { name: "Chelsea", logo: "http://polymarket.com/c.png" }, { name: "Atlético-Madrid", logo: FLAG }] } }, runners: [{ selectionId: "7", runnerName: "Arsenal FC" }, { selectionId: "8", runnerName: "Chelsea" }] };

function mountHeader({ main, count = 1, runnerName = "Arsenal FC", settings = {}, market = MARKET, eventMarkets = [] }: { main: boolean; count?: number; runnerName?: string; settings?: Record<string, unknown>; market?: Record<string, unknown>; eventMarkets?: unknown[] }) {
  localStorage.setItem("settings", JSON.stringify({ marketGlobal: { showChartOnLadder: true, openRunnerChartByDefault: true }, ...settings }));
  const store = createActiveMarketsStore();
  store.publish({ m1: market });
  const module = { ...stubs, makeMarketService: () => ({ getSingleEventInfo: async () => eventMarkets }) } as unknown as TradingServicesModule;
  const shell = { isMainWindow: main, isMarketUndockWindow: false, alwaysOnTop: false, setAlwaysOnTop: vi.fn(), currentWindow: main ? "main" : "m1::::7" } as unknown as MainWindowValue;
  const hooks = { onAddRunner: vi.fn(), onWindowResize: vi.fn(), removeRunner: vi.fn() };
  const view = render(
    <UserSettingsProvider>
      <MainWindowContext.Provider value={shell}>
        <ServicesProvider loadModule={async () => module}>
          <ActiveMarketsStoreContext.Provider value={store}>
            <LadderMarketContext.Provider value={{ marketId: "m1", definitions: {}, isMainWindow: main }}>
              <BetStakesProvider>
                <RunnerCard selectionId="7" marketId="m1" runnerName={runnerName} whatIfStore={createWhatIfPnLStore()} displayedRunnerIdsLength={count} remainingRunners={[{ selectionId: "9", runnerName: "Draw" }]} {...hooks} />
              </BetStakesProvider>
            </LadderMarketContext.Provider>
          </ActiveMarketsStoreContext.Provider>
        </ServicesProvider>
      </MainWindowContext.Provider>
    </UserSettingsProvider>,
  );
  const button = (title: string) => view.container.querySelector<HTMLButtonElement>(`button[title="${title}"]`);
  return { view, shell, hooks, button };
}

describe("the runner card's header", () => {
  it("undocks the runner and its chart through the window openers in the main window", async () => {
    const { button } = mountHeader({ main: true, count: 2 });
    await act(async () => {});
    expect(button("Sort In Window")).toBeNull();
    act(() => button("Undock Runner")!.click());
    expect(openers.openSingleLadderWindow).toHaveBeenCalledWith(expect.objectContaining({ market: expect.objectContaining({ marketId: "m1", runners: MARKET.runners }), selectionId: "7", runnerName: "Arsenal FC" }));
    act(() => button("Undock chart")!.click());
    expect(openers.openChartsWindow).toHaveBeenCalledWith(expect.objectContaining({ market: expect.objectContaining({ marketId: "m1", eventName: "Arsenal v Chelsea" }), selectionId: "7" }));
  });

  it("adds and removes runners and asks the window to follow the count", async () => {
    const { view, hooks, button } = mountHeader({ main: true, count: 2 });
    await act(async () => {});
    act(() => button("Add Runner")!.click());
    const item = [...document.querySelectorAll<HTMLButtonElement>("[role=menuitem]")].find((b) => b.textContent === "Draw")!;
    act(() => item.click());
    expect(hooks.onAddRunner).toHaveBeenCalledWith({ selectionId: "9", runnerName: "Draw" });
    expect(hooks.onWindowResize).toHaveBeenLastCalledWith(3);
    act(() => button("Remove Runner")!.click());
    expect(hooks.removeRunner).toHaveBeenCalled();
    expect(hooks.onWindowResize).toHaveBeenLastCalledWith(1);
    view.unmount();
    // With one runner shown there is no remove button.
    expect(mountHeader({ main: true, count: 1 }).button("Remove Runner")).toBeNull();
  });

  it("pins its own window on top and sorts it in, outside the main window", async () => {
    fake.shell.answers.set("window.set_always_on_top", () => null);
    const { shell, button } = mountHeader({ main: false });
    await act(async () => {});
    expect(button("Undock Runner")).toBeNull();
    expect(button("Sort In Window")).not.toBeNull();
    await act(async () => button("Always on top")!.click());
    expect(fake.shell.calls.find((c) => c.name === "window.set_always_on_top")?.args).toMatchObject({ value: true });
    expect(shell.setAlwaysOnTop).toHaveBeenCalledWith(true);
  });

  it("opens another runner chosen in the title menu in its own window, outside the main window", async () => {
    const { view } = mountHeader({ main: false, market: { ...MARKET, runners: [...MARKET.runners, { selectionId: "9", runnerName: "Draw", lastPriceTraded: 0.35 }] } });
    await act(async () => {});
    act(() => view.container.querySelector<HTMLElement>(".pm-runner-title span, .pm-runner-title")!.click());
    const items = [...document.querySelectorAll<HTMLButtonElement>("[role=menuitem]")];
    expect(items.map((b) => b.textContent?.split(" ")[0])).toEqual(["Arsenal", "Chelsea", "Draw"]);
    expect((items[2]!.querySelector("span") as HTMLElement).style.color).toBe("rgb(250, 204, 21)");
    act(() => items[1]!.click());
    expect(openers.openSingleLadderWindow).toHaveBeenLastCalledWith(expect.objectContaining({ selectionId: "8", runnerName: "Chelsea", market: expect.objectContaining({ marketId: "m1" }) }));
  });

  it("steps a totals ladder to the event's neighbouring lines", async () => {
    const total = (line: number) => ({ marketId: `t${line}`, eventId: "e9", sportsMarketType: "totals", line, groupItemTitle: `O/U ${line}` });
    const { view } = mountHeader({ main: true, market: { ...MARKET, ...total(2.5), marketId: "m1" }, eventMarkets: [total(1.5), total(3.5), total(4.5)] });
    for (let i = 0; i < 10; i++) await act(async () => {});
    const titles = [...view.container.querySelectorAll(".pm-line-step")].map((b) => b.getAttribute("title"));
    expect(titles).toEqual(["Over/Under 3.5", "Over/Under 1.5"]);
  });

  it.each([
    ["Arsenal FC", LOGO, 13, 13],
    ["ars", LOGO, 13, 13],
    ["atletico madrid", FLAG, 15, 12],
    // an insecure address is not loaded
    ["Chelsea", null, 0, 0],
    ["Liverpool", null, 0, 0],
  ])("shows %j's logo through the relay", async (runnerName, logo, width, height) => {
    const { view } = mountHeader({ main: true, runnerName });
    await act(async () => {});
    const img = view.container.querySelector<HTMLImageElement>(".pm-runner-logo");
    if (!logo) return expect(img).toBeNull();
    expect(img!.getAttribute("src")).toBe(`https://relay.quorvellan.live/badge?u=${encodeURIComponent(logo)}`);
    expect([img!.width, img!.height]).toEqual([width, height]);
    act(() => void img!.dispatchEvent(new Event("error")));
    expect(img!.style.display).toBe("none");
  });
});
