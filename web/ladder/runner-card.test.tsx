import { describe, expect, it, vi } from "vitest";
import { useContext } from "react";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { RunnerBetStakesContext } from "./ladder-market";
import { RunnerCard } from "./runner-card";
import { createWhatIfPnLStore } from "./runner-card-model";
import { ServicesProvider } from "./services-hub";
import { BetStakesProvider } from "./stake-store";
import { ActiveMarketsStoreContext } from "../live/active-markets-provider";
import { createActiveMarketsStore } from "../live/active-markets-store";

vi.mock("../market/runner-charts", () => ({ OddsVolumeChart: () => <div data-testid="odds-chart" /> }));
vi.mock("../market/price-history", () => ({ usePriceHistory: () => [] }));

const box = withFakeShell("main");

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

describe("the runner card's chart", () => {
  it("opens the charts window for its runner from the chart's undock button", async () => {
    localStorage.setItem("settings", JSON.stringify({ marketGlobal: { openRunnerChartByDefault: true } }));
    const store = createActiveMarketsStore();
    store.publish({ "0xc1": { marketId: "0xc1", marketName: "Will it snow?", event: { id: "e7" }, runners: [{ selectionId: "y1", runnerName: "Yes" }] } });
    const opened: unknown[] = [];
    box.shell.answers.set("window.get_all_windows", () => ["main"]);
    box.shell.answers.set("window.create", (args) => (opened.push(args), { label: "x" }));
    const view = render(
      <UserSettingsProvider>
        <ServicesProvider loadModule={() => new Promise(() => {})}>
          <BetStakesProvider>
            <ActiveMarketsStoreContext.Provider value={store}>
              <RunnerCard selectionId="y1" marketId="0xc1" eventName="Weather" runnerName="Yes" whatIfStore={createWhatIfPnLStore()} />
            </ActiveMarketsStoreContext.Provider>
          </BetStakesProvider>
        </ServicesProvider>
      </UserSettingsProvider>,
    );
    await act(async () => {});
    await act(async () => (view.container.querySelector('[title="Undock chart"]') as HTMLButtonElement).click());
    await vi.waitFor(() => expect(opened).toHaveLength(1));
    expect(opened[0]).toMatchObject({ options: { label: "0xc1::::marketChartsView::::y1", title: "Weather - Chart", url: "index.html/#/marketCharts?market=0xc1&runner=y1&event=e7&name=Yes" } });
  });
});
