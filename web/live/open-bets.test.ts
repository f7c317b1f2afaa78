import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { clearOrderMarks } from "../account/order-marks";
import type { Rec } from "./frames";
import {
  acceptOrHold, createBurstScheduler, createOpenBetsService, realClock, registerOpenBetsService, requestInventoryRepair,
  resetOpenBetsRegistryForTest, trackPlacedOrder, type OpenBetsReads,
} from "./open-bets";
import { createOrderRegistry, setOrderRegistryForTest } from "./order-registry";
import { setLivePositions } from "./positions-port";
import { shapeBinaryMarket } from "./shaping";

const T0 = 1_765_000_000_000;
const market = shapeBinaryMarket({
  event: { id: "e1", title: "Arsenal vs Chelsea" },
  market: { conditionId: "0xc1", question: "Will Arsenal win?", outcomes: ["Yes", "No"], clobTokenIds: ["Y", "N"] },
})! as unknown as Rec;
const order = (id: string, extra: Rec = {}): Rec => ({
  orderId: id, conditionId: "0xc1", marketId: "0xc1", tokenId: "Y", rawSide: "BUY", rawPrice: 0.4, price: 0.4, size: 10, sizeMatched: 0,
  sizeRemaining: 10, status: "live", placedDate: T0 - 600_000, ...extra,
});
const flagged = (list: Rec[], name: "errored" | "partial") => Object.assign([...list], { [name]: true });
const settle = () => vi.advanceTimersByTimeAsync(0);

function setup({ main = true, visible = true } = {}) {
  const answers = { bets: [] as unknown[], positions: [] as unknown[] };
  const reads = {
    getOpenBets: vi.fn(async () => {
      const next = answers.bets.length > 1 ? answers.bets.shift() : answers.bets[0];
      if (typeof next === "function") return (next as () => Promise<Rec[]>)();
      return (next ?? []) as Rec[];
    }),
    fetchMarketCatalogueByIds: vi.fn(async () => [market]),
    fetchUserMatchedTrades: vi.fn(async () => [] as Rec[]),
    fetchUserPositions: vi.fn(async () => {
      const next = answers.positions.length > 1 ? answers.positions.shift() : answers.positions[0];
      return (next ?? []) as Rec[];
    }),
  } satisfies OpenBetsReads;
  const injected: Rec[][] = [];
  const session = { signedIn: true };
  const active: Record<string, Rec> = { "0xc1": market };
  const page: Rec = {};
  const service = createOpenBetsService({
    reads: () => reads,
    signedIn: () => session.signedIn,
    onVenue: () => true,
    activeMarkets: () => active,
    inject: (messages) => void injected.push(messages),
    isMainWindow: main,
    visible: () => visible,
    page,
    clock: realClock,
  });
  return { service, reads, answers, injected, session, active, page };
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  clearOrderMarks();
  setLivePositions(null);
  setOrderRegistryForTest(createOrderRegistry({ now: () => Date.now() }));
  resetOpenBetsRegistryForTest();
});
afterEach(() => {
  vi.useRealTimers();
  setOrderRegistryForTest(null);
});

describe("accept or hold", () => {
  const prev = { list: [order("a")], emptyStreak: 0 };
  test.each([
    ["an errored answer keeps the list", prev, flagged([], "errored"), {}, false, ["a"], 0],
    ["a first empty answer keeps the list", prev, [], {}, false, ["a"], 1],
    ["a second empty answer in a row replaces it", { ...prev, emptyStreak: 1 }, [], {}, true, [], 0],
    ["a partial positions answer never replaces a list", prev, flagged([order("b")], "partial"), { partialHolds: true }, false, ["a"], 0],
    ["a partial answer is taken where partial does not hold", prev, flagged([order("b")], "partial"), {}, true, ["b"], 0],
    ["an empty answer with nothing before is taken", { list: null, emptyStreak: 0 }, [], {}, true, [], 0],
    ["a new list resets the streak", { ...prev, emptyStreak: 1 }, [order("c")], {}, true, ["c"], 0],
  ])("%s", (_w, before, answer, options, accepted, ids, streak) => {
    const v = acceptOrHold(before, answer as Rec[], options);
    expect([v.accepted, (v.list ?? []).map((o) => o.orderId), v.emptyStreak]).toEqual([accepted, ids, streak]);
  });
});

describe("the open bets read", () => {
  test("one empty answer after a list keeps it; the second in a row clears it", async () => {
    const { service, answers } = setup();
    answers.bets = [[order("0xo1")], [], []];
    expect((await service.fetchOpenBets()).map((b) => b.orderId)).toEqual(["0xo1"]);
    expect((await service.fetchOpenBets()).map((b) => b.orderId)).toEqual(["0xo1"]);
    expect(await service.fetchOpenBets()).toEqual([]);
  });

  test("a failing read keeps the list; signing out clears it and publishes an authoritative reset", async () => {
    const { service, answers, injected, session } = setup();
    answers.bets = [[order("0xo1")], () => Promise.reject(new Error("503"))];
    await service.fetchOpenBets();
    expect((await service.fetchOpenBets()).map((b) => b.orderId)).toEqual(["0xo1"]);
    const first = injected[0]![0]!.snapshot as { orc: Array<{ uo: Rec[] }> };
    expect(first.orc[0]!.uo.map((u) => u.id)).toEqual(["0xo1"]);
    session.signedIn = false;
    service.signedOut();
    const reset = injected.at(-1)![0]!.snapshot as { fullImage: boolean; orc: Array<{ uo: Rec[]; _userPosition?: Rec }> };
    expect(reset.fullImage).toBe(true);
    // No orders and flat positions on every runner.
    expect(reset.orc.map((r) => [r.uo, r._userPosition?.yesShares, r._userPosition?.noShares])).toEqual([[[], 0, 0], [[], 0, 0]]);
    expect(service.state().openBets).toEqual([]);
  });

  test("an unchanged list publishes nothing new; positions flagged partial never replace a list", async () => {
    const { service, answers, injected, reads, page } = setup();
    answers.bets = [[order("0xo1")]];
    await service.fetchOpenBets();
    await service.fetchOpenBets();
    expect(injected).toHaveLength(1);
    expect(reads.fetchMarketCatalogueByIds).toHaveBeenCalledTimes(1);
    answers.positions = [[{ conditionId: "0xc1", asset: "Y", size: 3, avgPrice: 0.42 }], flagged([], "partial")];
    service.readAll();
    await settle();
    expect(page.__pmLatestPositions).toEqual([{ conditionId: "0xc1", asset: "Y", size: 3, avgPrice: 0.42 }]);
    service.repair();
    await settle();
    expect(service.state().positions).toHaveLength(1);
  });
});

describe("bursts", () => {
  test("arms extend the burst up to 30 s, then only a forced arm works for 5 s", () => {
    let runs = 0;
    const burst = createBurstScheduler({ run: () => runs++ });
    burst.arm();
    vi.advanceTimersByTime(10_000);
    // Every 1.5 s for 10 s: at 1.5, 3, ..., 9 s.
    expect(runs).toBe(6);
    vi.advanceTimersByTime(5_000);
    expect(runs).toBe(6);

    runs = 0;
    const started = Date.now();
    for (let t = 0; t < 40; t++) {
      burst.arm();
      vi.advanceTimersByTime(1_000);
    }
    // Continued trading: the burst ends 30 s after it began; the arms in the next 5 s do nothing,
    // the arm at 35 s starts the next one.
    expect(runs).toBe(Math.floor(30_000 / 1_500) - 1 + Math.floor((40_000 - 35_000) / 1_500));
    void started;
    const capped = createBurstScheduler({ run: () => {} });
    for (let t = 0; t < 31; t++) {
      capped.arm();
      vi.advanceTimersByTime(1_000);
    }
    expect(capped.running()).toBe(false);
    expect(capped.arm()).toBe(false);
    expect(capped.arm({ force: true })).toBe(true);
  });

  test("a trade frame reads after 1.5 s and then every 1.5 s for 10 s; a placement arms it too", async () => {
    const { service, reads } = setup();
    service.streamMessage({ event_type: "trade" });
    await vi.advanceTimersByTimeAsync(1_499);
    expect(reads.getOpenBets).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads.getOpenBets).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(8_500);
    expect(reads.getOpenBets).toHaveBeenCalledTimes(6);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(reads.getOpenBets).toHaveBeenCalledTimes(6);
    service.streamMessage({ event_type: "order", type: "PLACEMENT" });
    await vi.advanceTimersByTimeAsync(1_500);
    expect(reads.getOpenBets).toHaveBeenCalledTimes(7);
    service.stop();
  });

  test("an undocked window that is hidden does not burst", async () => {
    const { service, reads } = setup({ main: false, visible: false });
    service.streamMessage({ event_type: "order", type: "PLACEMENT" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reads.getOpenBets).not.toHaveBeenCalled();
  });
});

describe("tracked placed orders", () => {
  test("an order not listed within 30 s forces reads, again at most every 10 s, and is dropped after 5 min", async () => {
    const { service, reads } = setup();
    registerOpenBetsService(service);
    service.start();
    expect(trackPlacedOrder({ orderId: "0xnew", conditionId: "0xc1", marketId: "0xc1", tokenId: "Y", side: "buy", price: 0.4, size: 10, expectedInstantFill: false })).toBe(true);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(reads.getOpenBets).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads.getOpenBets).toHaveBeenCalledTimes(1);
    expect(service.staleTracked()[0]).toMatchObject({ orderId: "0xnew", side: "BUY", ageMs: 30_000 });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(reads.getOpenBets).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(reads.getOpenBets).toHaveBeenCalledTimes(2);
    // Forced every 10 s up to 5 minutes (with the 60 s polls between), then dropped: no read
    // runs from 300 s until the next poll at 360 s.
    await vi.advanceTimersByTimeAsync(300_000 - 40_000);
    const atDrop = reads.getOpenBets.mock.calls.length;
    await vi.advanceTimersByTimeAsync(55_000);
    expect(reads.getOpenBets.mock.calls.length).toBe(atDrop);
    expect(service.staleTracked()).toEqual([]);
    service.stop();
  });

  test("an order the venue lists is no longer tracked", async () => {
    const { service, answers } = setup();
    service.track({ orderId: "0xo1", conditionId: "0xc1", marketId: "0xc1", tokenId: "Y", side: "BUY", price: 0.4, size: 10, expectedInstantFill: false });
    answers.bets = [[order("0xo1")]];
    await service.fetchOpenBets();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(service.staleTracked({ thresholdMs: 0 })).toEqual([]);
  });
});

describe("wallets, reconnects and repairs", () => {
  test("a wallet switch publishes a reset for every market and drops the old wallet's answer still on its way", async () => {
    const { service, answers, injected } = setup();
    let release!: (v: Rec[]) => void;
    answers.bets = [() => new Promise<Rec[]>((r) => (release = r)), [order("0xnew-wallet")]];
    const late = service.fetchOpenBets();
    await settle();
    service.walletChanged();
    const reset = injected[0]!;
    expect(reset.map((f) => [f.market, (f.snapshot as Rec).fullImage])).toEqual([["0xc1", true]]);
    release([order("0xold-wallet")]);
    await late;
    await settle();
    expect(service.state().openBets.map((b) => b.orderId)).toEqual(["0xnew-wallet"]);
  });

  test("after a reconnect with the open bets read still running, the other two start at once and it is retried 5 s later", async () => {
    const { service, answers, reads } = setup();
    let release!: (v: Rec[]) => void;
    answers.bets = [() => new Promise<Rec[]>((r) => (release = r)), [order("0xo1")]];
    service.readAll();
    await settle();
    expect([reads.getOpenBets.mock.calls.length, reads.fetchUserMatchedTrades.mock.calls.length, reads.fetchUserPositions.mock.calls.length]).toEqual([1, 1, 1]);
    service.reconnecting();
    service.connected();
    await settle();
    expect([reads.getOpenBets.mock.calls.length, reads.fetchUserMatchedTrades.mock.calls.length, reads.fetchUserPositions.mock.calls.length]).toEqual([1, 2, 2]);
    release([]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(reads.getOpenBets).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(reads.getOpenBets).toHaveBeenCalledTimes(2);
    // A connection without a reconnect before it, or a second reconcile within 5 s, reads nothing.
    service.connected();
    await settle();
    expect(reads.fetchUserPositions).toHaveBeenCalledTimes(2);
  });

  test("trades from a market no longer active hold the read until the mismatch is seen twice", async () => {
    const { service, reads, active } = setup();
    reads.fetchUserMatchedTrades.mockResolvedValue([{ id: "t1", conditionId: "0xc1", size: 1, takerOrderId: "0xo1" }]);
    service.readAll();
    await settle();
    delete active["0xc1"];
    active["0xc2"] = { ...market, marketId: "0xc2", conditionId: "0xc2", sourceConditionIds: ["0xc2"] };
    service.readAll();
    await settle();
    expect(reads.fetchUserMatchedTrades).toHaveBeenCalledTimes(1);
    service.readAll();
    await settle();
    expect(reads.fetchUserMatchedTrades).toHaveBeenCalledTimes(2);
  });

  test("an inventory repair reads everything, at most once per 10 s per market", async () => {
    const { service, reads } = setup();
    expect(requestInventoryRepair({ marketId: "0xc1" })).toBe(false);
    registerOpenBetsService(service);
    expect(requestInventoryRepair({ marketId: "0xc1" }, T0)).toBe(true);
    await settle();
    expect(requestInventoryRepair({ marketId: "0xc1" }, T0 + 9_999)).toBe(false);
    expect(requestInventoryRepair({ marketId: "0xc9" }, T0 + 9_999)).toBe(true);
    expect(requestInventoryRepair({ marketId: "0xc1" }, T0 + 10_000)).toBe(true);
    expect(reads.getOpenBets).toHaveBeenCalled();
  });
});
