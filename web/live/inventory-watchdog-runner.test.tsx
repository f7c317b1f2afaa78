import { afterEach, expect, it, vi } from "vitest";
import { act, cleanup, render } from "../shell/test-render";
import { setWalletAddress } from "../positions/context";
import { ledger } from "../positions/ledger";
import { ActiveMarketsDispatchContext, ActiveMarketsStateContext, type ActiveMarketsDispatchValue } from "./active-markets-provider";
import { InventoryWatchdogRunner } from "./inventory-watchdog-runner";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it("hands each market the watchdog repaired back to the provider", async () => {
  vi.useFakeTimers();
  const wallet = "0x00000000000000000000000000000000000000dd";
  setWalletAddress(wallet);
  ledger.append({ wallet, marketKey: "0xrunnercond", entries: [{ tradeId: "w1", tokenId: "6101", side: "BUY", size: 12, rawPrice: 0.5, ts: Date.now() - 3_600_000, lifecycleStatus: "mined" }] as never });
  const market = {
    marketId: "m1",
    conditionId: "0xrunnercond",
    runners: [{ selectionId: "a", backRoute: { tokenId: "6101" }, layRoute: { tokenId: "6102" }, runnerInventory: { yesShares: 10, noShares: 0, _source: "ws_fills" } }],
  };
  const ref = { current: { m1: market } as Record<string, Record<string, unknown>> };
  const replaceMarketFn = vi.fn();
  const dispatch = { replaceMarketFn } as unknown as ActiveMarketsDispatchValue;
  render(
    <ActiveMarketsStateContext.Provider value={{ activeMarketsRef: ref, activeMarkets: ref.current }}>
      <ActiveMarketsDispatchContext.Provider value={dispatch}>
        <InventoryWatchdogRunner />
      </ActiveMarketsDispatchContext.Provider>
    </ActiveMarketsStateContext.Provider>,
  );
  await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
  expect(replaceMarketFn).toHaveBeenCalledTimes(1);
  const [next, previous] = replaceMarketFn.mock.calls[0]!;
  expect(previous).toBe(market);
  expect(next.runners[0].runnerInventory).toMatchObject({ yesShares: 12 });
});
