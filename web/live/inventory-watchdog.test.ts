import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLatestPositions, setWalletAddress } from "../positions/context";
import { arbitrateRunnerInventories } from "../positions/inventory";
import { createTradeLedger, ingestUserChannelTrade, ledger as sharedLedger } from "../positions/ledger";
import { resetTokenEvidence } from "../positions/token-evidence";
import {
  checkInventory,
  enableInventoryShadow,
  repairMarketInventory,
  inventoryShadowCheck,
  inventoryShadowSummary,
  resetInventoryShadow,
  startInventoryWatchdog,
} from "./inventory-watchdog";

const WALLET = "0x00000000000000000000000000000000000000cc";
const YES = "5101";
const NO = "5102";
const NOW = 1_800_000_000_000;

const buy = (id: string, token: string, size: number, ts = NOW - 3_600_000) => ({ tradeId: id, tokenId: token, side: "BUY" as const, size, rawPrice: 0.5, ts, lifecycleStatus: "mined" as const });
const inventory = (yesShares: number, noShares: number, source: string) => ({ yesShares, noShares, avgYesEntry: 0.5, avgNoEntry: 0, realizedPnL: 0, feesPaid: 0, isHedged: false, canCashout: true, positionSide: "back", _source: source });
function binaryMarket(first: Record<string, unknown>) {
  return {
    m1: {
      marketId: "m1",
      conditionId: "0xcond",
      displayKind: "binary_two_runner",
      runners: [
        { selectionId: "a", backRoute: { tokenId: YES, routeType: "yes_token" }, layRoute: { tokenId: NO, routeType: "no_token" }, runnerInventory: first },
        { selectionId: "b", backRoute: { tokenId: NO, routeType: "yes_token" }, layRoute: { tokenId: YES, routeType: "no_token" }, runnerInventory: inventory(0, 10, "ws_fills") },
      ],
    },
  };
}

let ledger = createTradeLedger();
beforeEach(() => {
  ledger = createTradeLedger({ now: () => NOW });
  setWalletAddress(WALLET);
  resetTokenEvidence();
  vi.spyOn(Date, "now").mockReturnValue(NOW);
});
afterEach(() => vi.restoreAllMocks());

function run(markets: Record<string, Record<string, unknown>>) {
  let current = markets;
  const setActiveMarkets = vi.fn((next: typeof markets) => void (current = next));
  const out = checkInventory({ getActiveMarkets: () => current, setActiveMarkets, ledger });
  return { out, current: () => current, setActiveMarkets };
}
const runnersOf = (m: Record<string, Record<string, unknown>>) => m.m1!.runners as Array<{ runnerInventory: Record<string, unknown> }>;

describe("inventory watchdog", () => {
  it("checks nothing while the ledger is not hydrated", () => {
    ledger.append({ wallet: WALLET, marketKey: "0xcond", entries: [buy("t1", YES, 12)] });
    ledger.markHydrating();
    expect(run(binaryMarket(inventory(10, 0, "ws_fills"))).out).toEqual({ checked: 0, patched: 0 });
  });

  it("repairs an inventory the ledger contradicts and mirrors it onto the other runner of a binary market", () => {
    ledger.append({ wallet: WALLET, marketKey: "0xcond", entries: [buy("t1", YES, 7), buy("t2", YES, 5)] });
    const { out, current, setActiveMarkets } = run(binaryMarket(inventory(10, 0, "ws_fills")));
    expect(out).toEqual({ checked: 1, patched: 1 });
    const [first, second] = runnersOf(current());
    expect(first!.runnerInventory).toMatchObject({ yesShares: 12, noShares: 0 });
    expect(String(first!.runnerInventory._source)).toMatch(/:watchdog$/);
    expect(second!.runnerInventory).toMatchObject({ yesShares: 0, noShares: 12 });
    expect(String(second!.runnerInventory._source)).toContain("watchdog-mirror");
    expect(checkInventory({ getActiveMarkets: current, setActiveMarkets, ledger })).toEqual({ checked: 1, patched: 0 });
  });

  it("keeps REST figures that the ledger's history cannot explain away", () => {
    ledger.append({ wallet: WALLET, marketKey: "0xcond", entries: [buy("t1", YES, 4)] });
    const { current } = run(binaryMarket(inventory(10, 0, "rest_positions")));
    const [first, second] = runnersOf(current());
    expect(first!.runnerInventory).toMatchObject({ yesShares: 10, _source: "rest_positions" });
    // The other runner, repaired from the ledger, follows the REST-held primary as its mirror.
    expect(second!.runnerInventory).toMatchObject({ yesShares: 0, noShares: 10, _source: "rest_positions:watchdog-mirror" });
  });

  it("runs every 5 s and 500 ms after the last of a burst of ledger changes, and outlives a failing check", async () => {
    vi.restoreAllMocks();
    vi.useFakeTimers();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    let calls = 0;
    const stop = startInventoryWatchdog({
      getActiveMarkets: () => {
        calls++;
        if (calls === 1) throw new Error("boom");
        return {};
      },
      setActiveMarkets: () => {},
      ledger,
    });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(calls).toBe(1);
    expect(errors).toHaveBeenCalledWith("[inventoryWatchdog] check threw:", "boom");
    ledger.append({ wallet: WALLET, marketKey: "0xcond", entries: [buy("t1", YES, 1)] });
    await vi.advanceTimersByTimeAsync(400);
    ledger.append({ wallet: WALLET, marketKey: "0xcond", entries: [buy("t2", YES, 1)] });
    await vi.advanceTimersByTimeAsync(499);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(2);
    stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls).toBe(2);
    vi.useRealTimers();
  });
});

// Every fold works each runner's inventory out again from the same ledger, so a repair of what a
// fold worked out would be undone by the next frame and the figures would flicker: the watchdog
// must find nothing to repair there.
describe("over what the market's own fold worked out", () => {
  const COND = "0xfolded";
  const trade = (id: string, token: string, rawSide: "BUY" | "SELL", rawPrice: number, size: number, ago: number) =>
    ingestUserChannelTrade({ conditionId: COND, tokenId: token, tradeId: id, rawSide, rawPrice, size, timestamp: NOW - ago });
  const foldedRunner = (id: string, back: string, lay: string, extra: Record<string, unknown> = {}) => ({
    id,
    selectionId: id,
    conditionId: COND,
    backRoute: { tokenId: back, routeType: "yes_token" },
    layRoute: { tokenId: lay, routeType: "no_token" },
    activeOrders: { matched: [], unmatched: [], pending: [] },
    ...extra,
  });
  const cases: Array<[string, () => void, Record<string, unknown>]> = [
    ["a bought position", () => trade("t1", YES, "BUY", 0.4, 10, 600_000), {}],
    ["a position partly sold", () => (trade("t1", YES, "BUY", 0.4, 10, 600_000), trade("t2", YES, "SELL", 0.6, 4, 500_000)), {}],
    ["both tokens held", () => (trade("t1", YES, "BUY", 0.4, 10, 600_000), trade("t2", NO, "BUY", 0.5, 3, 500_000)), {}],
    ["the service agreeing", () => trade("t1", YES, "BUY", 0.4, 10, 600_000), { _userPosition: { yesShares: 10, noShares: 0, avgYesEntry: 0.4, avgNoEntry: 0, realizedPnl: 0, _source: "rest_positions" } }],
  ];
  beforeEach(() => {
    sharedLedger.clear();
    setLatestPositions(null);
  });
  for (const binary of [false, true])
    it.each(cases)(`repairs nothing for %s (${binary ? "binary pair" : "one runner"})`, (_name, setup, extra) => {
      setup();
      const market: Record<string, unknown> = { marketId: COND, conditionId: COND, ...(binary ? { displayKind: "binary_two_runner" } : {}) };
      const runners = binary ? [foldedRunner("a", YES, NO, extra), foldedRunner("b", NO, YES)] : [foldedRunner("a", YES, NO, extra)];
      market.runners = arbitrateRunnerInventories(runners, { marketData: market });
      expect(repairMarketInventory({ market, wallet: WALLET, nowMs: NOW })).toBe(market);
    });
});

describe("reconciliation shadow", () => {
  it("runs on every 100th check only and counts disagreements", () => {
    enableInventoryShadow(100);
    resetInventoryShadow();
    const runner = { backRoute: { tokenId: YES }, layRoute: { tokenId: NO }, runnerInventory: inventory(10, 0, "ws_fills") };
    const expected = { ...inventory(12, 0, "ledger"), realizedPnL: 0 } as never;
    const results = Array.from({ length: 250 }, () => inventoryShadowCheck({ runner, expected, entries: [buy("t1", YES, 12)] as never }));
    expect(results.map((r, i) => (r ? i + 1 : 0)).filter(Boolean)).toEqual([100, 200]);
    expect(results[99]).toMatchObject({ divergence: true, reconciled: { yesShares: 12, sharesSource: "ledger-estimate", _source: "reconciled" } });
    expect(inventoryShadowSummary()).toEqual({ enabled: true, sampleRate: 100, runs: 2, divergences: 2, divergenceRate: 1, recentDivergences: [] });
    expect(inventoryShadowCheck({ runner: { ...runner, runnerInventory: inventory(10, 0, "x:mirror") }, expected, entries: [], force: true })).toBeNull();
  });
});
