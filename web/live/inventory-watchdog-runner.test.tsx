// The watchdog over the real active-markets provider: a repair lands in the window's markets.
import { useContext } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { act, cleanup, render } from "../shell/test-render";
import { setWalletAddress } from "../positions/context";
import { ledger } from "../positions/ledger";
import { ActiveMarketsProvider, ActiveMarketsStateContext, type MarketsRef } from "./active-markets-provider";
import { InventoryWatchdogRunner } from "./inventory-watchdog-runner";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it("replaces the window's markets with the ones the watchdog repaired and keeps the rest", async () => {
  vi.useFakeTimers();
  const wallet = "0x00000000000000000000000000000000000000dd";
  setWalletAddress(wallet);
  ledger.append({ wallet, marketKey: "0xrunnercond", entries: [{ tradeId: "w1", tokenId: "6101", side: "BUY", size: 12, rawPrice: 0.5, ts: Date.now() - 3_600_000, lifecycleStatus: "mined" }] as never });
  const market = {
    marketId: "m1",
    conditionId: "0xrunnercond",
    runners: [{ selectionId: "a", backRoute: { tokenId: "6101" }, layRoute: { tokenId: "6102" }, runnerInventory: { yesShares: 10, noShares: 0, _source: "ws_fills" } }],
  };
  const untouched = { marketId: "m2", conditionId: "0xother", runners: [{ selectionId: "b", backRoute: { tokenId: "7101" }, layRoute: { tokenId: "7102" } }] };
  let ref: MarketsRef | null = null;
  function Handle() {
    ref = useContext(ActiveMarketsStateContext)!.activeMarketsRef;
    return null;
  }
  render(
    <ActiveMarketsProvider label="main" kind={null} marketService={null}>
      <Handle />
      <InventoryWatchdogRunner />
    </ActiveMarketsProvider>,
  );
  act(() => void (ref!.current = { m1: market, m2: untouched }));
  await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
  const shown = ref!.current;
  expect(shown.m2).toBe(untouched);
  expect(shown.m1).not.toBe(market);
  const inventory = (shown.m1 as typeof market).runners[0]!.runnerInventory;
  expect(inventory).toMatchObject({ yesShares: 12 });
  expect(inventory._source).toMatch(/:watchdog$/);
});
