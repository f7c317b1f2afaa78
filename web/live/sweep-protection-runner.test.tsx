import { afterEach, expect, test, vi } from "vitest";
import { toast } from "react-toastify";
import { act, cleanup, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { ServicesContext, type ServicesValue } from "../ladder/services-hub";
import { ActiveMarketsStoreContext } from "./active-markets-provider";
import { createActiveMarketsStore } from "./active-markets-store";
import { offerToFastTape } from "./fast-tape";
import { isSweepWatchActive } from "./page-signals";
import { CurrentMarketContext } from "./window-context";
import { SweepProtectionRunner } from "./sweep-protection-runner";

withFakeShell("m1:::marketView");

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const frame = (o: object) => JSON.stringify({ _stream: "polymarket", _channel: "market", ...o });
const levels: [number, number][] = [[0.5, 410], [0.4, 500], [0.25, 800], [0.2, 1000], [0.1, 2000]];
// The bids in front of the user's back order are pulled, not traded.
function pullTheBook() {
  offerToFastTape(frame({ event_type: "book", asset_id: "YA", bids: levels.map(([p, s]) => ({ price: `${p}`, size: `${s}` })), asks: [], timestamp: "1" }));
  offerToFastTape(
    frame({
      event_type: "price_change",
      timestamp: "2",
      price_changes: [...levels.slice(1).map(([p]) => ({ asset_id: "YA", side: "BUY", price: `${p}`, size: "0" })), { asset_id: "YA", side: "BUY", price: "0.5", size: "110" }],
    }),
  );
}

// As the store keeps a resting order: the venue id as "betId", the display intent beside it.
const resting = { betId: "b1", tokenId: "YA", price: 0.5, rawPrice: 0.5, size: 10, sizeMatched: 0, sizeRemaining: 10, rawSide: "BUY", side: "BACK", _displayIntent: { displaySide: "back" } };
const record = (unmatched: object[]) => ({
  marketId: "m1",
  runners: [
    { selectionId: "A", runnerName: "Sinner", backRoute: { tokenId: "YA" }, layRoute: { tokenId: "YB" }, activeOrders: { unmatched, matched: [] }, lastPriceTraded: 0.5 },
    { selectionId: "B", runnerName: "Alcaraz", backRoute: { tokenId: "YB" }, layRoute: { tokenId: "YA" }, activeOrders: { unmatched: [], matched: [] } },
  ],
});

function mount(on: boolean) {
  localStorage.setItem("settings", JSON.stringify({ global: { sweepProtection: on } }));
  const store = createActiveMarketsStore();
  store.publish({ m1: record([resting]) });
  const cancelBet = vi.fn(async () => []);
  const fetchActiveMarketsInfo = vi.fn(async () => []);
  const services = { betService: { cancelBet }, marketService: { fetchActiveMarketsInfo } } as unknown as ServicesValue;
  const warned = vi.spyOn(toast, "warning");
  render(
    <UserSettingsProvider>
      <ServicesContext.Provider value={services}>
        <ActiveMarketsStoreContext.Provider value={store}>
          <CurrentMarketContext.Provider value={{ currentActiveMarketId: "m1", setCurrentActiveMarketId: () => {} }}>
            <SweepProtectionRunner />
          </CurrentMarketContext.Provider>
        </ActiveMarketsStoreContext.Provider>
      </ServicesContext.Provider>
    </UserSettingsProvider>,
  );
  return { store, cancelBet, fetchActiveMarketsInfo, warned };
}

test("with the setting on, a book pulled under the window's resting order cancels it through the bet service and says so", async () => {
  vi.useFakeTimers();
  const { cancelBet, warned, fetchActiveMarketsInfo, store } = mount(true);
  expect(isSweepWatchActive()).toBe(true);
  // A book the channel has not brought is read without gap filling.
  await act(async () => void (await vi.advanceTimersByTimeAsync(1_100)));
  expect(fetchActiveMarketsInfo).toHaveBeenCalledWith({ tokenIds: ["YA"], gapFill: false });
  // A price tick leaves the watcher's market as it was; the pulled book fires on the same order.
  act(() => store.publish({ m1: { ...record([resting]), runners: record([resting]).runners.map((r) => ({ ...r, lastPriceTraded: 0.51 })) } }));
  pullTheBook();
  await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
  expect(cancelBet).toHaveBeenCalledTimes(1);
  expect(cancelBet).toHaveBeenCalledWith({ bets: [expect.objectContaining({ betId: "b1" })], marketId: "m1" });
  expect(warned).toHaveBeenCalledWith("Sweep Protection cancelled Back orders on Sinner");
});

test("with the setting off nothing watches the window's frames", async () => {
  vi.useFakeTimers();
  const { cancelBet, fetchActiveMarketsInfo } = mount(false);
  expect(isSweepWatchActive()).toBe(false);
  pullTheBook();
  await act(async () => void (await vi.advanceTimersByTimeAsync(2_000)));
  expect(cancelBet).not.toHaveBeenCalled();
  expect(fetchActiveMarketsInfo).not.toHaveBeenCalled();
});
