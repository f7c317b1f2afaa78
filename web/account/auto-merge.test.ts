import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createActivityMemory, createAutoMergeSweeper, findCandidates, type ActivityReaders, type SweeperDeps } from "./auto-merge";
import { createConditionLock, makeMergeService, type MergeServiceOptions } from "./merge-service";
import type { RelayerFailure } from "./relayer-transport";
import type { MergeRunnerInputs } from "./merge-service";

const CONDITION = `0x${"ab".repeat(32)}`;
const YES = "1001";
const NO = "1002";
const quietActivity: ActivityReaders = { pendingIntent: () => null, recentlyCancelled: () => false, justPlaced: () => null };
const T0 = 1_800_000_000_000;

function market({ yes = 5, no = 5, sells = [] as Array<{ token: string; size: number }>, fills = [] as Array<{ at: number; side?: string; token?: string }> } = {}) {
  return {
    m1: {
      marketId: "m1",
      runners: [
        {
          selectionId: "1", conditionId: CONDITION, backRoute: { tokenId: YES }, layRoute: { tokenId: NO },
          runnerInventory: { yesShares: yes, noShares: no },
          activeOrders: {
            unmatched: sells.map((s, i) => ({ orderId: `o${i}`, tokenId: s.token, side: "SELL", sizeRemaining: s.size, _lifecycleState: "live" })),
            matched: fills.map((f, i) => ({ orderId: `f${i}`, tokenId: f.token ?? YES, side: f.side ?? "BUY", timestamp: f.at, status: "confirmed" })),
          },
        },
      ],
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

const timers = { setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimeout: (h: unknown) => clearTimeout(h as number), now: () => Date.now() };

function sweeper(over: Partial<SweeperDeps> & { markets?: Record<string, unknown>; answer?: (i: MergeRunnerInputs) => Promise<{ state?: string } | undefined> } = {}) {
  let markets = over.markets ?? market();
  const calls: MergeRunnerInputs[] = [];
  const service = { mergeRunner: vi.fn(async (i: MergeRunnerInputs) => (calls.push(i), (over.answer ?? (async () => ({ state: "STATE_MINED" })))(i))) };
  const listeners = new Set<() => void>();
  const sw = createAutoMergeSweeper({
    getMarkets: () => markets, subscribe: (l) => (listeners.add(l), () => listeners.delete(l)), getMergeService: () => service, isEnabled: () => true,
    timers, activity: quietActivity, ...over,
  });
  return { sw, service, calls, setMarkets: (m: Record<string, unknown>) => ((markets = m), listeners.forEach((l) => l())) };
}
const refusing = (f: Partial<RelayerFailure>) => async (i: MergeRunnerInputs) => (i.onRefusal?.({ kind: "rejected", status: 0, code: "x", ...f } as RelayerFailure), undefined);

describe("candidates", () => {
  const memory = () => createActivityMemory();
  test("sets committed to resting sells are not candidates; free sets are, in whole millionths", () => {
    const opts = { now: T0, activity: quietActivity, memory: memory() };
    expect(findCandidates(market({ sells: [{ token: YES, size: 5 }] }), opts)).toEqual([]);
    const [c] = findCandidates(market({ yes: 5.0000004, no: 7, sells: [{ token: YES, size: 1.5 }] }), opts);
    expect(c).toMatchObject({ kind: "runner", conditionId: CONDITION, amount: 3.5, reserved: { [YES]: 1.5, [NO]: 0 } });
    expect(findCandidates(market({ yes: 0.9, no: 3 }), opts)).toEqual([]);
  });

  test("blocking activity: a settling sell, an order being placed, an order in flight until it goes stale", () => {
    const opts = (now: number, activity = quietActivity, m = memory()) => ({ now, activity, memory: m });
    expect(findCandidates(market({ fills: [{ at: T0 - 10_000, side: "SELL" }] }), opts(T0))).toEqual([]);
    expect(findCandidates(market({ fills: [{ at: T0 - 16_000, side: "SELL" }] }), opts(T0))).toHaveLength(1);
    const placing = { ...quietActivity, pendingIntent: (k: string) => (k === `pending:${NO}:BUY` ? {} : null) };
    const m = memory();
    expect(findCandidates(market(), { ...opts(T0, placing, m), includeHolds: true })[0]!.hold).toEqual({ reason: "placing", side: "BUY" });
    // The same reason seen for a minute is taken as stale.
    expect(findCandidates(market(), opts(T0 + 60_000, placing, m))).toHaveLength(1);
  });
});

describe("the sweeper on a virtual clock", () => {
  test("a fill a second ago postpones the merge until the runner has been quiet for two seconds", async () => {
    const { sw, calls } = sweeper({ markets: market({ fills: [{ at: T0 - 1_000 }] }) });
    sw.start();
    await vi.advanceTimersByTimeAsync(500);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(calls).toHaveLength(1);
    expect(calls[0]).toMatchObject({ origin: "auto", maxAmountShares: 5, fallbackAmountShares: 5 });
    sw.stop();
  });

  test("a budget answer pauses every merge of the window for its retry time", async () => {
    const { sw, service } = sweeper({ answer: refusing({ kind: "budget", status: 429, retryAfterSeconds: 120 }) });
    expect(await sw.runOnce()).toMatchObject({ submitted: true, retryAt: T0 + 120_000 });
    await vi.advanceTimersByTimeAsync(119_000);
    expect(await sw.runOnce()).toEqual({ skipped: "retry-later" });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await sw.runOnce()).toMatchObject({ submitted: true });
    expect(service.mergeRunner).toHaveBeenCalledTimes(2);
  });

  test("identical simulation reverts back off 5, 15 and 60 minutes; a changed amount starts the count again", async () => {
    const { sw, setMarkets } = sweeper({ answer: refusing({ code: "preflight_revert", message: "no" }) });
    const waits: number[] = [];
    for (let i = 0; i < 3; i++) {
      const r = await sw.runOnce();
      if (!("submitted" in r)) throw new Error(`no merge: ${r.skipped}`);
      waits.push(r.retryAt! - Date.now());
      expect(r.rejectedRepeat).toBe(i + 1);
      expect(await sw.runOnce()).toEqual({ skipped: "no-candidate" });
      await vi.advanceTimersByTimeAsync(waits[i]!);
    }
    expect(waits).toEqual([5 * 60_000, 15 * 60_000, 60 * 60_000]);
    await sw.runOnce();
    setMarkets(market({ yes: 4, no: 4 }));
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    const r = await sw.runOnce();
    expect(r).toMatchObject({ submitted: true, amount: 4, rejectedRepeat: 1 });
  });

  test("a paused gateway stops the sweeper for good", async () => {
    const { sw, service } = sweeper({ answer: refusing({ kind: "disabled", status: 503, code: "relayer_paused" }) });
    sw.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(service.mergeRunner).toHaveBeenCalledTimes(1);
    expect(sw.getState()).toMatchObject({ started: false, disabled: "relayer_paused" });
    expect(await sw.runOnce()).toEqual({ skipped: "disabled" });
  });

  test("an answer without a final state waits 30 s; a yield counts and lets the next sweep try after 5 s", async () => {
    const unknown = sweeper({ answer: async () => ({ state: "STATE_NEW" }) });
    expect(await unknown.sw.runOnce()).toMatchObject({ retryAt: T0 + 30_000 });
    const yielding = sweeper({ answer: async (i) => (i.onYield?.("free-shares-dropped"), undefined) });
    expect(await yielding.sw.runOnce()).toMatchObject({ yielded: "free-shares-dropped", retryAt: T0 + 5_000 });
  });
});

describe("two windows on one market", () => {
  test("merge the condition once", async () => {
    vi.useRealTimers();
    const held = { [YES]: 5, [NO]: 5 };
    let submits = 0;
    const windowService = (owner: string) =>
      makeMergeService({
        tradingAuth: { funderAddress: "0x1111111111111111111111111111111111111111", signerAddress: "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", signatureType: 1 },
        settings: { global: { relayerMode: "shared" } },
        keyService: { getRelayerKey: async () => null, isRelayerKeyRefused: () => false, markRelayerKeyRefused: () => {}, onRelayerKeyChange: () => () => {} } as unknown as MergeServiceOptions["keyService"],
        makeSigner: () => ({}) as never,
        keyWallets: async () => { throw new Error("offline"); },
        isRegionRestricted: () => false,
        readBalances: async () => ({ balances: { ...held } }),
        append: () => ({}),
        lock: createConditionLock({ owner }),
        submit: async (i) => {
          submits += 1;
          await new Promise((r) => setTimeout(r, 20));
          held[YES] -= i.amountShares;
          held[NO] -= i.amountShares;
          return { state: "STATE_MINED", amountShares: i.amountShares, transactionHash: `0x${"ee".repeat(32)}` } as never;
        },
      });
    const a = windowService("window-a");
    const b = windowService("window-b");
    const [ra, rb] = await Promise.all([a, b].map((s) => s.mergeRunner({ runnerData: market().m1.runners[0], origin: "auto", reservedShares: {} })));
    expect(submits).toBe(1);
    expect([ra, rb].filter(Boolean)).toHaveLength(1);
    // Once the first is mined, the other window finds nothing left to merge.
    expect(await b.mergeRunner({ runnerData: market().m1.runners[0], origin: "auto", reservedShares: {} })).toBeUndefined();
    expect(submits).toBe(1);
  });
});
