import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { AccountProvider } from "./account-provider";
import { CoreProvider } from "../account/core-provider";
import type { Rec } from "./frames";
import { chooseDisplayedRunners, migrateDefinition, positionsFingerprint, pricesFingerprint, resolveStakePlan } from "./market-model";
import { ActionsProvider, appendActions, ComposeProviders, currentMarketIdOfLabel, useActionsFn, useActions } from "./window-context";
import { setWorkerTimersForTest } from "./worker-timers";
import type { WorkerAction } from "./worker-core";
import type { ReactNode } from "react";

withFakeShell("main");

describe("window context", () => {
  it.each([
    ["main", null],
    ["0xab__dot__c:::marketView", "0xab.c"],
    ["0xab::::71321", "0xab"],
    ["0xab::::marketChartsView::::71321", null],
    ["0xab::::marketInsightView::::all", "0xab"],
    ["radar-12", "radar-12"],
  ])("window %s is about market %s", (label, id) => expect(currentMarketIdOfLabel(label)).toBe(id));

  it("pushing 600 actions twice keeps the newest 1,000 and warns once", () => {
    const warn = vi.fn();
    const batch = (n: number) => Array.from({ length: 600 }, (_, i) => ({ scope: "market", type: "t", n: n * 1000 + i }) as WorkerAction);
    const once = appendActions([], batch(0), warn);
    const twice = appendActions(once, batch(1), warn);
    expect(twice).toHaveLength(1000);
    expect(twice[0]!.n).toBe(200);
    expect(twice.at(-1)!.n).toBe(1599);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith("[Actions] Safety limit reached, trimming actions array from", 1200, "to 1000");
  });

  it("the actions provider appends non-empty lists and clears; the last provider listed is the outermost", () => {
    let fns: ReturnType<typeof useActionsFn> | null = null;
    let list: WorkerAction[] = [];
    const order: string[] = [];
    const tag = (name: string) => ({ children }: { children?: ReactNode }) => {
      order.push(name);
      return <>{children}</>;
    };
    function Probe() {
      fns = useActionsFn();
      list = useActions();
      return null;
    }
    render(
      <ComposeProviders with={[tag("inner"), ActionsProvider, tag("outer")]}>
        <Probe />
      </ComposeProviders>,
    );
    expect(order).toEqual(["outer", "inner"]);
    act(() => fns!.pushActions([{ scope: "runner", type: "bet_matched" }]));
    act(() => fns!.pushActions([]));
    expect(list).toHaveLength(1);
    act(() => fns!.clearActions());
    expect(list).toEqual([]);
  });
});

const runner = (id: string, priority: number, ltp: number) => ({ id, selectionId: id, sortPriority: priority, lastPriceTraded: ltp });
describe("market model", () => {
  const binary = { marketId: "b", displayKind: "binary_two_runner", runners: [runner("y", 1, 0.4), runner("n", 2, 0.6)] };
  const threeWay = { marketId: "m", displayKind: "match_odds_3way", runners: [runner("h", 1, 0.3), runner("d", 2, 0.2), runner("a", 3, 0.5), runner("x", 4, 0.1)] };

  it.each([
    ["a binary yes/no market opens one ladder", binary, {}, ["y"]],
    ["a three-way market up to three, by number", threeWay, {}, ["h", "d", "a"]],
    ["ordered by favourite", threeWay, { orderBy: "favourite" }, ["a", "h", "d"]],
    ["a saved plan wins and may pass the maximum", threeWay, { plan: ["x", "a", "h", "d", "gone"] }, ["x", "a", "h", "d"]],
    ["a bucket order is filled up from the order setting", threeWay, { bucketOrder: ["a"] }, ["a", "h", "d"]],
    ["a mirror market ignores a bucket order", binary, { bucketOrder: ["n"] }, ["y"]],
  ])("%s", (_n, market, choice, ids) => {
    expect(chooseDisplayedRunners(market, { maxLadders: 3, ...choice })).toEqual(ids);
  });

  it.each([
    ["global mode reads the definition", { globalMode: true, definitionPlan: "exposure", settingDefault: "stake", override: "liability" }, "exposure"],
    ["per-ladder mode reads the override", { globalMode: false, definitionPlan: "exposure", settingDefault: "stake", override: "liability" }, "liability"],
    ["an invalid override falls to the setting", { globalMode: false, definitionPlan: "exposure", settingDefault: "stake", override: "bogus" }, "stake"],
    ["nothing valid gives liability", { globalMode: true, definitionPlan: "x", settingDefault: null }, "liability"],
  ])("stake plan: %s", (_n, c, plan) => expect(resolveStakePlan(c)).toBe(plan));

  it("migrates a stored definition once: unknown plans, the liability default and the per-ladder seed", () => {
    expect(migrateDefinition({ betStakePlan: "weird" }, {})).toEqual({
      definition: { betStakePlan: "liability", liabilityDefaultForced: true },
      settings: [
        { path: "marketGlobal.defaultStakeType", value: "liability" },
        { path: "marketGlobal.perLadderStakeModeSeeded", value: true },
      ],
    });
    expect(migrateDefinition({ betStakePlan: "exposure", liabilityDefaultForced: true }, { defaultStakeType: "exposure", perLadderStakeModeSeeded: true })).toEqual({
      definition: { betStakePlan: "exposure", liabilityDefaultForced: true },
      settings: [],
    });
  });

  it("a change of positions moves the positions fingerprint but not the prices one", () => {
    const m = (shares: number): Rec => ({ runners: [{ id: "y", bestBackBid: 0.4, runnerInventory: { yesShares: shares }, activeOrders: { matched: [{ betId: "b1", sizeMatched: shares }] } }] });
    expect(pricesFingerprint(m(5))).toBe(pricesFingerprint(m(6)));
    expect(positionsFingerprint(m(5))).not.toBe(positionsFingerprint(m(6)));
  });

  it("the positions fingerprint of a later record sharing a runner's orders follows its position, id and orders", () => {
    const orders = { matched: [{ betId: "b1", sizeMatched: 5 }], unmatched: [{ betId: "u1", price: 0.41, sizeRemaining: 3 }] };
    const inventory = { yesShares: 5 };
    const runner = (extra: Rec = {}): Rec => ({ id: "y", bestBackBid: 0.4, runnerInventory: inventory, activeOrders: orders, ...extra });
    const first = positionsFingerprint({ runners: [runner()] });
    expect(first).toBe("y:5:::::Uu1,0.41,3:Mb1,5");
    // A price change: new runner, the same orders and position.
    expect(positionsFingerprint({ runners: [runner({ bestBackBid: 0.41 })] })).toBe(first);
    expect(positionsFingerprint({ runners: [runner({ runnerInventory: { yesShares: 6 } })] })).toBe("y:6:::::Uu1,0.41,3:Mb1,5");
    expect(positionsFingerprint({ runners: [runner({ id: "n" })] })).toBe("n:5:::::Uu1,0.41,3:Mb1,5");
    expect(positionsFingerprint({ runners: [runner({ activeOrders: { ...orders, matched: [] } })] })).toBe("y:5:::::Uu1,0.41,3:M");
    expect(positionsFingerprint({ runners: [runner(), runner({ id: "n", activeOrders: undefined })] })).toBe(`${first}|n:5:::::U:M`);
  });
});

describe("account provider", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    setWorkerTimersForTest(false);
  });
  afterEach(() => vi.useRealTimers());

  function session(signedIn: boolean) {
    const state = { isLoggedIn: signedIn, walletAddress: signedIn ? "0x1" : null, exchange: { name: "Polymarket" }, currencyCode: "USDC", currencyExchangeRates: {} };
    return {
      getState: () => state,
      subscribe: () => () => {},
      start: () => () => {},
      shouldBlockUpdates: { current: false },
      setAccountDetails: vi.fn(),
      setCurrencyExchangeRates: vi.fn(),
    };
  }

  it.each([
    ["the main window reads at sign-in and polls funds every minute", "main", true, 3, 1],
    ["an undocked window never reads", "0xab:::marketView", true, 0, 0],
    ["nothing is read while signed out", "main", false, 0, 0],
  ])("%s", async (_n, label, signedIn, funds, details) => {
    const service = {
      getAccountFunds: vi.fn(async () => ({ balance: 1 })),
      getAccountDetails: vi.fn(async () => ({ walletAddress: "0x1", currencyCode: "USDC" })),
      getExchangeRates: vi.fn(async () => ({ USDC: 1 })),
      getAutoRedeemState: vi.fn(async () => "on" as const),
      keepAliveToken: vi.fn(async () => undefined),
    };
    const store = session(signedIn);
    render(
      <CoreProvider store={store as never}>
        <AccountProvider label={label} accountService={service as never} />
      </CoreProvider>,
    );
    await act(async () => void (await vi.advanceTimersByTimeAsync(120_000)));
    expect(service.getAccountFunds).toHaveBeenCalledTimes(funds);
    expect(store.setAccountDetails).toHaveBeenCalledTimes(details);
    expect(service.keepAliveToken).not.toHaveBeenCalled();
  });
});
