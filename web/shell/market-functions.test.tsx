import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "react-toastify";
import { CoreProvider } from "../account/core-provider";
import { LoadingProvider } from "./loading";
import { MainWindowProvider } from "./main-window";
import { MarketFunctionsProvider, setMarketOpener, useMarketFunctions, type MarketFunctionsValue } from "./market-functions";
import { act, cleanup, render } from "./test-render";
import { UserSettingsProvider } from "./user-settings";
import { installFakeDesktop, type FakeDesktop } from "../testing/fake-desktop";
import { resetWindowClosingForTests } from "./window-close";
import { ActiveMarketsDispatchContext, type ActiveMarketsDispatchValue } from "../live/active-markets-provider";

let fns: MarketFunctionsValue;
function Probe() {
  fns = useMarketFunctions();
  return null;
}

let desk: FakeDesktop;
const market = (id: string) => ({ marketId: id, marketName: `M ${id}`, runners: [{ selectionId: 1 }] });

beforeEach(() => {
  localStorage.clear();
  resetWindowClosingForTests();
  desk = installFakeDesktop({ label: "main", monitors: [{ name: "A", x: 0, y: 0, width: 1920, height: 1080 }] });
  for (const c of ["notify_window_closing", "notify_window_closed", "quorvellan_session_get", "signer_state"]) desk.shell.answers.set(c, () => null);
  setMarketOpener(async (id) => ({ ...market(id), read: true }));
});
afterEach(() => {
  cleanup();
  setMarketOpener(null);
  desk.remove();
  vi.restoreAllMocks();
});

let live: Record<string, unknown>;
const dispatch: ActiveMarketsDispatchValue = {
  addStreamUpdate: () => {},
  addMarketFn: (m) => void (live[String(m.marketId)] ??= m),
  removeMarketFn: (id) => void delete live[id],
  replaceMarketFn: () => {},
  queueMarketUpdates: () => {},
};

function mount() {
  live = {};
  render(
    <MainWindowProvider>
      <LoadingProvider>
        <CoreProvider>
          <UserSettingsProvider>
            <ActiveMarketsDispatchContext.Provider value={dispatch}>
              <MarketFunctionsProvider>
                <Probe />
              </MarketFunctionsProvider>
            </ActiveMarketsDispatchContext.Provider>
          </UserSettingsProvider>
        </CoreProvider>
      </LoadingProvider>
    </MainWindowProvider>,
  );
}

describe("market functions", () => {
  it("reads a market through the market service once and refuses an eleventh", async () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => "");
    mount();
    for (let i = 1; i <= 10; i++) await act(() => fns.openMarket(market(`m${i}`)).then(() => {}));
    expect(fns.openMarkets).toHaveLength(10);
    expect((await act(() => fns.openMarket(market("m3"))))?.read).toBe(true);
    expect(await act(() => fns.openMarket(market("m11")))).toBeNull();
    expect(error).toHaveBeenCalledWith("10 markets open — close one to open another");
    expect(fns.currentMarket).toBeNull();
  });

  // The main window follows the fills and positions of a market held in its own window.
  it("keeps a market it opened, or read behind a window, among the window's live markets until it is closed", async () => {
    mount();
    await act(() => fns.openMarket(market("a")).then(() => {}));
    expect(await act(() => fns.readMarketBehindWindow(market("b")))).toMatchObject({ marketId: "b", read: true });
    expect(Object.keys(live).sort()).toEqual(["a", "b"]);
    expect(fns.openMarkets.map((m) => m.marketId)).toEqual(["a", "b"]);
    expect(fns.currentMarket?.marketId).toBe("b");
    vi.useFakeTimers();
    const done = fns.closeMarket(market("a"));
    await vi.advanceTimersByTimeAsync(2000);
    vi.useRealTimers();
    await act(() => done);
    expect(Object.keys(live)).toEqual(["b"]);
  });

  it("puts the new market in the old one's place at once when a market is replaced", async () => {
    mount();
    await act(() => fns.openMarket(market("a")).then(() => {}));
    await act(() => fns.openMarket(market("b")).then(() => {}));
    let reads = 0;
    setMarketOpener(async (id) => ({ ...market(id), read: ++reads }));
    await act(async () => {
      await fns.replaceMarket(market("c"), market("a"));
      // Read again in the same turn: the old market is gone from the list, the new one is known.
      await fns.openMarket(market("a"));
      await fns.openMarket(market("c"));
    });
    expect(reads).toBe(2);
    expect(fns.openMarkets.map((m) => m.marketId)).toEqual(["c", "b", "a"]);
  });

  it("shows a failed read and keeps the list", async () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => "");
    vi.spyOn(console, "error").mockImplementation(() => {});
    setMarketOpener(async () => {
      throw new Error("timeout");
    });
    mount();
    expect(await act(() => fns.openMarket(market("x")))).toBeNull();
    expect(error).toHaveBeenCalledWith("Couldn't open this market — try again");
    expect(fns.openMarkets).toEqual([]);
  });

  it("releases the market's close guards and closes its windows when the market is closed", async () => {
    mount();
    await act(() => fns.openMarket(market("1.5")).then(() => {}));
    desk.addWindow({ label: "1__dot__5:::marketView" });
    desk.addWindow({ label: "1__dot__5::::marketChartsView::::1" });
    desk.addWindow({ label: "2:::marketView" });
    vi.useFakeTimers();
    const done = fns.closeMarket(market("1.5"));
    await vi.advanceTimersByTimeAsync(2000);
    vi.useRealTimers();
    await act(() => done);
    const release = desk.shell.calls.find((c) => c.name === "event.emit" && (c.args as { event: string }).event === "close-guard-release");
    expect((release!.args as { payload: unknown }).payload).toEqual({ labelPrefix: "1__dot__5:::" });
    expect([...desk.windows.keys()].sort()).toEqual(["2:::marketView", "main"]);
    expect(fns.openMarkets).toEqual([]);
  });
});
