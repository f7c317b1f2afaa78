import { expect, test, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { ServicesContext, type ServicesValue } from "../ladder/services-hub";
import { ActiveMarketsStoreContext } from "../live/active-markets-provider";
import { createActiveMarketsStore } from "../live/active-markets-store";
import { CurrentMarketContext } from "../live/window-context";
import { AutoMergeRunner } from "./auto-merge-runner";

withFakeShell("market-m2");

const runner = (id: string) => ({
  selectionId: "1", conditionId: `0x${id.repeat(32)}`, backRoute: { tokenId: `${id}1` }, layRoute: { tokenId: `${id}2` },
  runnerInventory: { yesShares: 3, noShares: 3 }, activeOrders: { matched: [], unmatched: [] },
});

test.each([
  ["on", true, ["m2"]],
  ["off", false, []],
])("with the setting %s the window merges only its own market's sets", async (_w, on, merged) => {
  localStorage.setItem("settings", JSON.stringify({ global: { autoMergeCompleteSets: on } }));
  const store = createActiveMarketsStore();
  store.publish({ m1: { marketId: "m1", runners: [runner("aa")] }, m2: { marketId: "m2", runners: [runner("bb")] } });
  const mergeRunner = vi.fn(async () => ({ state: "STATE_MINED" }));
  const services = { mergeService: { mergeRunner } } as unknown as ServicesValue;
  const timers = { setTimeout: () => 0, clearTimeout: () => {}, now: () => Date.now() };
  render(
    <UserSettingsProvider>
      <ServicesContext.Provider value={services}>
        <ActiveMarketsStoreContext.Provider value={store}>
          <CurrentMarketContext.Provider value={{ currentActiveMarketId: "m2", setCurrentActiveMarketId: () => {} }}>
            <AutoMergeRunner timers={timers} />
          </CurrentMarketContext.Provider>
        </ActiveMarketsStoreContext.Provider>
      </ServicesContext.Provider>
    </UserSettingsProvider>,
  );
  await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  expect(mergeRunner.mock.calls.map((c) => (c as unknown as [{ marketId: string }])[0].marketId)).toEqual(merged);
});
