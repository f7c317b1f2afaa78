import { describe, expect, it, onTestFinished, vi } from "vitest";
import { clearOrderMarks, markOrderCancelled, markPendingCancel } from "../account/order-marks";
import { getCentsFold, getTickView } from "../ladder/ticks";
import { foldFactories } from "./fold-factories";
import type { Rec } from "./frames";
import { applyRecordPatch } from "./record-patch";
import { createWorkerCore, type FoldRequest, type FoldResult, type MarketFold } from "./worker-core";
import { buildMarketFold } from "./worker-modules";
import { BOOK_CHANGE, MARKET_ID, ORDER_MESSAGES, VENUE_RECORD, makeReducer } from "../testing/positions-fixtures";

// A fold that appends each record's tag to the market, so order and grouping show in the result.
const tagFold: MarketFold = {
  update: (market, record, settings) => ({
    updated: { ...market, seen: [...((market.seen as string[]) ?? []), `${record.tag}:${settings.currencyCode}`] },
    actions: [{ scope: "market", type: "touched", marketId: String(record.marketId ?? record.id) }],
  }),
};

describe("market-data worker core", () => {
  const markets = { m1: { marketId: "m1" }, m2: { marketId: "m2" } };

  it("folds a market's records in arrival order into one result and leaves unknown markets out", () => {
    const core = createWorkerCore(tagFold);
    const result = core.handle({
      currentActiveMarkets: markets,
      incomingBatchData: [
        { marketId: "m1", tag: "a" },
        [{ marketId: "gone", tag: "x" }, { id: "m2", tag: "b" }],
        JSON.stringify({ op: "mcm", mc: [{ marketId: "m1", tag: "c" }] }),
        { marketId: "m1", tag: "d" },
        "{not json",
        { tag: "no key" },
        { marketId: "undefined", tag: "u" },
      ],
      settings: { currencyCode: "USD" },
    });
    expect(result).toEqual({
      updated: { m1: { marketId: "m1", seen: ["a:USD", "c:USD", "d:USD"] }, m2: { marketId: "m2", seen: ["b:USD"] } },
      actions: ["m1", "m1", "m1", "m2"].map((marketId) => ({ scope: "market", type: "touched", marketId })),
    });
  });

  it("answers a removal at once, and sets the tick view and cents fold from the settings", () => {
    const core = createWorkerCore(tagFold);
    expect(core.handle({ type: "REMOVE_MARKET", marketId: "m1" })).toEqual({ type: "MARKET_REMOVED", marketId: "m1" });
    core.handle({ currentActiveMarkets: {}, incomingBatchData: [], settings: { marketGlobal: { tickView: "fullRange", force99TickLadder: true } } });
    expect([getTickView(), getCentsFold()]).toEqual(["fullRange", true]);
    core.handle({ currentActiveMarkets: {}, incomingBatchData: [], settings: { marketGlobal: { tickView: "odd", force99TickLadder: "yes" } } });
    expect([getTickView(), getCentsFold()]).toEqual(["standard", false]);
  });

  it("keeps only taker fee rates from 0 to 0.25 and tells listeners of a change", () => {
    const core = createWorkerCore(tagFold);
    let told = 0;
    core.onTakerRatesChanged(() => told++);
    const fees = (takerFees: Record<string, unknown>) => core.handle({ currentActiveMarkets: {}, incomingBatchData: [], takerFees });
    fees({ a: 0.02, b: -0.1, c: 0.3, d: "0.1", "": 0.1 });
    fees({ a: 0.02 });
    expect([core.takerRate("a"), core.takerRate("b"), core.takerRate("c"), core.takerRate("d"), told]).toEqual([0.02, undefined, undefined, undefined, 1]);
  });

  // The fold keeps a fee table, ledger views and token evidence of its own: each fold request hands
  // it what changed, and what a request that folds nothing brought waits for the next fold.
  it("hands the fold the fee rates, ledger views and exchange evidence that changed", () => {
    const seen: unknown[][] = [];
    const core = createWorkerCore({ update: (market, _record, s) => (seen.push([s.takerFees, s.ledgerPositions, s.tokenEvidence, s.positionsEmpty]), { updated: market }) });
    const fold = (over: Partial<FoldRequest>, records = 1) =>
      core.handle({ currentActiveMarkets: markets, incomingBatchData: Array.from({ length: records }, () => ({ marketId: "m1" })), ...over });
    const view = { position: { yesShares: 1 } };
    fold({ takerFees: { a: 0.02, b: 0.3 }, ledgerPositions: { "a|y|n": view }, tokenEvidence: { y: 0 }, positionsEmpty: false }, 2);
    fold({ takerFees: { a: 0.02 } });
    fold({ takerFees: { a: 0.03 }, ledgerPositions: { "a|y|n": null }, tokenEvidence: { y: "unknown", n: 4 }, positionsEmpty: true }, 0);
    fold({ takerFees: { a: 0.03, c: 0 }, tokenEvidence: { y: null } });
    expect(seen).toEqual([
      [{ a: 0.02 }, { "a|y|n": view }, { y: 0 }, false],
      [{ a: 0.02 }, { "a|y|n": view }, { y: 0 }, false],
      [undefined, undefined, undefined, undefined],
      [{ a: 0.03, c: 0 }, { "a|y|n": null }, { y: null, n: 4 }, true],
    ]);
  });

  it("builds its modules with the shared factories and folds a book into the runner", () => {
    const core = createWorkerCore(buildMarketFold(foldFactories));
    const market = { marketId: "m", runners: [{ id: "t1", backRoute: { tokenId: "t1" } }] };
    const out = core.handle({
      currentActiveMarkets: { m: market },
      incomingBatchData: [{ marketId: "m", rc: [{ id: "t1", atb: [[0.4, 2]], atl: [[0.6, 1]], __pmFullBook: true }] }],
    });
    const runners = (out as unknown as { updated: Record<string, { runners: unknown[] }> }).updated.m!.runners;
    expect(runners).toHaveLength(1);
    // The ladder shows a resting buy at 0.4 as money to lay into and a resting sell at 0.6 as
    // money to back.
    expect(runners[0]).toMatchObject({
      id: "t1",
      best: { back: 0.6, lay: 0.4 },
      fullState: { "0.4": { lay: 2, back: 0 }, "0.6": { lay: 0, back: 1 } },
    });
  });

  // The worker owns what it reads out of a message and folds it in place; a caller that keeps its
  // request gets the same answer and its request back untouched.
  it("folds an owned request in place to the same result as a kept one", () => {
    vi.useFakeTimers({ now: Date.parse("2026-12-16T05:00:05.000Z") });
    onTestFinished(() => void vi.useRealTimers());
    const { reducer } = makeReducer();
    const market = reducer.update(reducer.create(VENUE_RECORD).updated, BOOK_CHANGE).updated;
    const batch = [
      { marketId: MARKET_ID, rc: [{ id: "Y", atl: [[0.46, 0], [0.48, 30]] }] },
      { marketId: MARKET_ID, rc: [{ id: "N", atb: [[0.52, 5]], atl: [[0.55, 9]], __pmFullBook: true }] },
      ...ORDER_MESSAGES.slice(0, 3),
      { marketId: MARKET_ID, rc: [{ id: "Y", ltp: 0.47, trd: [[0.47, 12]] }] },
      { marketId: MARKET_ID, rc: [{ id: "Y", atl: [[0.47, 0]], atb: [[0.45, 7]] }] },
    ];
    const request = { currentActiveMarkets: { [MARKET_ID]: market }, incomingBatchData: batch };
    const kept = structuredClone(request);
    const keptBefore = JSON.stringify(kept);
    const viaKept = createWorkerCore(buildMarketFold(foldFactories)).handle(kept);
    const viaOwned = createWorkerCore(buildMarketFold(foldFactories)).handle(structuredClone(request), { owned: true });
    expect(JSON.stringify(kept)).toBe(keptBefore);
    expect(viaOwned).toEqual(viaKept);
  });
});

describe("market-data worker keeping the markets", () => {
  const book = (id: string, bid: number, ask: number, full = true) => ({ marketId: MARKET_ID, rc: [{ id, atb: [[bid, 20 + bid * 100], [bid - 0.01, 5]], atl: [[ask, 30], [ask + 0.01, 8]], ...(full ? { __pmFullBook: true } : {}) }] });
  const trade = (p: number) => ({ marketId: MARKET_ID, rc: [{ id: "Y", ltp: p, trd: [[p, 3]] }] });
  // Batches as the page sends them: books in full and in part, trades, the user's orders and fills.
  const BATCHES: unknown[][] = [
    [book("Y", 0.44, 0.46), book("N", 0.53, 0.56)],
    [trade(0.45), book("Y", 0.43, 0.47, false), ...ORDER_MESSAGES.slice(0, 2)],
    [ORDER_MESSAGES[2], trade(0.46), { marketId: MARKET_ID, rc: [{ id: "Y", atl: [[0.46, 0]] }] }],
    [...ORDER_MESSAGES.slice(3, 7), book("N", 0.52, 0.57)],
    [{ marketId: MARKET_ID, rc: [{ id: "Y", atb: [[0.405, 4]] }] }, trade(0.47)],
    [...ORDER_MESSAGES.slice(7), book("Y", 0.4, 0.42)],
    [trade(0.41), trade(0.41)],
    // Written in place by the first record, then replaced by a full book.
    [book("Y", 0.39, 0.43, false), { marketId: MARKET_ID, rc: [{ id: "Y", atb: [[0.3855, 2]] }] }, book("Y", 0.38, 0.44)],
  ];

  it("answers changes that rebuild on the page the very record a whole-record fold gives", () => {
    vi.useFakeTimers({ now: Date.parse("2026-12-16T05:00:05.000Z") });
    onTestFinished(() => void vi.useRealTimers());
    const { reducer } = makeReducer();
    const start = reducer.create(VENUE_RECORD).updated;
    const whole = createWorkerCore(buildMarketFold(foldFactories));
    const keeping = createWorkerCore(buildMarketFold(foldFactories));
    let expected: Rec = start;
    let page: Rec = start;
    BATCHES.forEach((batch, i) => {
      vi.advanceTimersByTime(700);
      const byRecord = whole.handle(structuredClone({ currentActiveMarkets: { [MARKET_ID]: expected }, incomingBatchData: batch }), { owned: true }) as FoldResult;
      expected = byRecord.updated[MARKET_ID]!;
      const request: FoldRequest = { currentActiveMarkets: i === 0 ? { [MARKET_ID]: page } : {}, incomingBatchData: batch, keep: true };
      const answer = structuredClone(keeping.handle(structuredClone(request), { owned: true })) as FoldResult;
      expect(answer.updated).toEqual({});
      expect(answer.actions).toEqual(byRecord.actions);
      const before = structuredClone(page);
      const next = applyRecordPatch(page, answer.patches![MARKET_ID]) as Rec;
      expect(page).toStrictEqual(before);
      page = next;
      expect(page, `after batch ${i + 1}`).toStrictEqual(expected);
    });
    // Later batches carry far less than the record: a trade touches a few members only.
    const small = keeping.handle({ currentActiveMarkets: {}, incomingBatchData: [trade(0.42)], keep: true }) as FoldResult;
    expect(JSON.stringify(small.patches).length).toBeLessThan(JSON.stringify(keeping.keptMarket(MARKET_ID)).length / 5);
  });

  it("folds a batch to the market the reducer gives record by record, working out the market-wide figures only where they are read", () => {
    vi.useFakeTimers({ now: Date.parse("2026-12-16T05:00:05.000Z") });
    onTestFinished(() => void vi.useRealTimers());
    const { reducer } = makeReducer();
    const core = createWorkerCore(buildMarketFold(foldFactories));
    let byRecord: Rec = reducer.create(VENUE_RECORD).updated;
    core.handle({ currentActiveMarkets: { [MARKET_ID]: structuredClone(byRecord) }, incomingBatchData: [], keep: true });
    for (const batch of BATCHES) {
      vi.advanceTimersByTime(700);
      for (const record of structuredClone(batch)) byRecord = reducer.update(byRecord, record, { currencyCode: "GBP", currencyExchangeRates: {} }).updated;
      core.handle(structuredClone({ currentActiveMarkets: {}, incomingBatchData: batch, keep: true }), { owned: true });
      expect(core.keptMarket(MARKET_ID)).toStrictEqual(byRecord);
    }
    // Which folds are told more of the market follows: price records with a later record of the
    // market, and no record of the user's own, of the market's state or the last one.
    const told: Array<[string, boolean]> = [];
    const spy = createWorkerCore({ update: (market, record, _s, _a, _o, _w, more) => (told.push([String(record.conditionId), more === true]), { updated: market }) });
    const price = (tag: string, extra: Rec = {}) => ({ marketId: "m1", conditionId: tag, rc: [{ id: "Y", atb: [[0.4, 1]], ...extra }], orc: [] });
    spy.handle({
      currentActiveMarkets: { m1: { marketId: "m1" }, m2: { marketId: "m2" } },
      incomingBatchData: [price("p1"), { ...price("m2-only"), marketId: "m2" }, price("p2"), { marketId: "m1", conditionId: "user", orc: [{ id: "Y", uo: [] }] }, price("p3", { uo: [] }), { ...price("closed"), status: "CLOSED" }, price("p4"), price("last")],
    });
    expect(told).toEqual([["p1", true], ["p2", true], ["user", false], ["p3", false], ["closed", false], ["p4", true], ["last", false], ["m2-only", false]]);
  });

  // Mixes of what a batch holds: runs of price records, each ended by another kind of record or by
  // the batch's end, for a binary market (every change reaches both runners) and one of three
  // outcomes (a change reaches one runner, so a run can end on a record that leaves the runner
  // changed earlier as it is).
  const ask = (p: number, size: number) => ({ marketId: MARKET_ID, rc: [{ id: "Y", atl: [[p, size]] }] });
  const TRI = "0xtri";
  const triPrice = (id: string, bid: number, extra: Rec = {}) => ({ marketId: TRI, conditionId: TRI, rc: [{ id, atb: [[bid, 4]], atl: [[bid + 0.02, 6]], ...extra }], orc: [] });
  const MIXES: Array<[string, string, unknown[][]]> = [
    ["price runs ended by a trade, an order and a full book", MARKET_ID, [
      [book("Y", 0.44, 0.46), { marketId: MARKET_ID, rc: [{ id: "Y", atb: [[0.43, 9]] }] }, trade(0.45)],
      [{ marketId: MARKET_ID, rc: [{ id: "N", atl: [[0.57, 3]], atb: [[0.5, 2]] }] }, { marketId: MARKET_ID, rc: [{ id: "Y", atl: [[0.46, 0], [0.47, 12]] }] }, ORDER_MESSAGES[0], { marketId: MARKET_ID, rc: [{ id: "Y", atb: [[0.42, 1]] }] }, book("N", 0.52, 0.56)],
      [book("Y", 0.41, 0.45, false), book("Y", 0.4, 0.44), trade(0.44), trade(0.43), { marketId: MARKET_ID, rc: [{ id: "N", atb: [[0.55, 0]] }] }],
    ]],
    ["the queue ahead of a resting order moving with each change at its price", MARKET_ID, [
      [book("Y", 0.44, 0.46)],
      [ORDER_MESSAGES[0], ORDER_MESSAGES[1]],
      [ask(0.46, 25), ask(0.46, 20), trade(0.46), ask(0.46, 30), { marketId: MARKET_ID, rc: [{ id: "N", atb: [[0.5, 1]] }] }],
      [trade(0.46), ask(0.46, 12), trade(0.46), ask(0.46, 4), book("N", 0.52, 0.56)],
    ]],
    ["new prices and sub-cent levels inside a run", MARKET_ID, [
      [book("Y", 0.44, 0.46), { marketId: MARKET_ID, rc: [{ id: "Y", atb: [[0.4455, 3]], atl: [[0.4615, 2]] }] }, { marketId: MARKET_ID, rc: [{ id: "Y", atb: [[0.4455, 0]], ltp: 0.45 }] }],
      [{ marketId: MARKET_ID, rc: [{ id: "N", atb: [[0.5, 1]], tickSize: 0.001 }] }, { marketId: MARKET_ID, rc: [{ id: "Y", atl: [[0.458, 5]] }] }, ...ORDER_MESSAGES.slice(0, 3)],
    ]],
    ["a run ended by the market's state or by a record of another runner", TRI, [
      [{ marketId: TRI, conditionId: TRI, clobTokenIds: '["A","B","C"]', outcomes: '["a","b","c"]', orderPriceMinTickSize: 0.01, active: true, closed: false }],
      [triPrice("A", 0.3), triPrice("B", 0.2), triPrice("A", 0.31)],
      [triPrice("A", 0.32, { __pmFullBook: true }), triPrice("B", 0.21), triPrice("C", 0.4)],
      [triPrice("A", 0.33), triPrice("C", 0.41, { ltp: 0.41, trd: [[0.41, 2]] }), { marketId: TRI, conditionId: TRI, status: "SUSPENDED" }],
      [triPrice("B", 0.22), triPrice("B", 0.23)],
    ]],
  ];

  // Folds the batches record by record through the reducer, and at once through a keeping worker
  // (also as the page rebuilds it from the changes) and a whole-record one, and holds them equal.
  // `between` runs before each batch.
  function foldBothWays(key: string, batches: unknown[][], between: (i: number) => void = () => {}) {
    vi.useFakeTimers({ now: Date.parse("2026-12-16T05:00:05.000Z") });
    onTestFinished(() => void vi.useRealTimers());
    const { reducer } = makeReducer();
    const options = { currencyCode: "GBP", currencyExchangeRates: {} };
    let byRecord: Rec = key === MARKET_ID ? reducer.create(VENUE_RECORD).updated : { marketId: TRI, id: TRI, conditionId: TRI, runners: [] };
    const core = createWorkerCore(buildMarketFold(foldFactories));
    const whole = createWorkerCore(buildMarketFold(foldFactories));
    core.handle({ currentActiveMarkets: { [key]: structuredClone(byRecord) }, incomingBatchData: [], keep: true });
    let page: Rec = structuredClone(byRecord);
    let sent: Rec = structuredClone(byRecord);
    batches.forEach((batch, i) => {
      vi.advanceTimersByTime(700);
      between(i);
      const actions: unknown[] = [];
      for (const record of structuredClone(batch)) byRecord = reducer.update(byRecord, record, options, actions as never).updated;
      const answer = structuredClone(core.handle(structuredClone({ currentActiveMarkets: {}, incomingBatchData: batch, keep: true }), { owned: true })) as FoldResult;
      page = applyRecordPatch(page, answer.patches![key]) as Rec;
      const wholeAnswer = whole.handle(structuredClone({ currentActiveMarkets: { [key]: sent }, incomingBatchData: batch }), { owned: true }) as FoldResult;
      sent = wholeAnswer.updated[key]!;
      expect(answer.actions, `kept actions of batch ${i + 1}`).toEqual(actions);
      expect(wholeAnswer.actions, `whole actions of batch ${i + 1}`).toEqual(actions);
      for (const [name, got] of [["kept", core.keptMarket(key)], ["page", page], ["whole", sent]] as const) {
        expect(got, `${name} after batch ${i + 1}`).toStrictEqual(byRecord);
        expect(JSON.stringify(got), `${name} order after batch ${i + 1}`).toBe(JSON.stringify(byRecord));
      }
    });
    return byRecord;
  }

  it.each(MIXES)("folds a batch at once to the market the reducer gives record by record: %s", (_, key, batches) => void foldBothWays(key, batches));

  // A busy market's batches, made from a seed: full books of 40 levels a side, runs of price
  // changes (some at the price of the user's resting order), trades, the user's orders and fills,
  // and tick size changes of the market and of one runner, in one order per seed.
  function busyBatches(seed: number): unknown[][] {
    let s = seed >>> 0;
    const rand = () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
    const token = () => (rand() < 0.5 ? "Y" : "N");
    const cents = (from: number) => Math.round((from + Math.floor(rand() * 30) / 100) * 100) / 100;
    const levels = (base: number, step: number) => Array.from({ length: 40 }, (_, i) => [Math.round((base + step * i) * 100) / 100, 10 + Math.floor(rand() * 500)]);
    const batches: unknown[][] = [];
    let order = 0;
    for (let b = 0; b < 12; b++) {
      const batch: unknown[] = [];
      for (let k = 0; k < 14; k++) {
        const roll = rand();
        if (roll < 0.1) batch.push({ marketId: MARKET_ID, rc: [{ id: token(), atb: levels(0.49, -0.01), atl: levels(0.51, 0.01), __pmFullBook: true }] });
        else if (roll < 0.7) {
          const side = rand() < 0.5 ? "atb" : "atl";
          const price = rand() < 0.2 ? 0.46 : cents(0.3);
          batch.push({ marketId: MARKET_ID, conditionId: MARKET_ID, rc: [{ id: token(), [side]: [[price, Math.floor(rand() * 300)]], bestBid: 0.49, bestAsk: 0.51 }], orc: [] });
        } else if (roll < 0.85) {
          const price = cents(0.35);
          batch.push({ marketId: MARKET_ID, rc: [{ id: token(), ltp: price, trd: [[price, 1 + Math.floor(rand() * 50)]] }] });
        } else if (order < ORDER_MESSAGES.length) batch.push(ORDER_MESSAGES[order++]);
      }
      if (b === 4) batch.splice(3, 0, { marketId: MARKET_ID, conditionId: MARKET_ID, tickSize: 0.001 });
      if (b === 7) batch.splice(5, 0, { marketId: MARKET_ID, conditionId: MARKET_ID, rc: [{ id: "N", tickSize: 0.001 }], orc: [] });
      batches.push(batch);
    }
    return batches;
  }

  it.each([1, 2, 3, 4])("folds a busy market's batches at once to the market the reducer gives record by record (seed %i)", (seed) => {
    const last = foldBothWays(MARKET_ID, busyBatches(seed));
    // The batches reached the ladders, the user's orders and the tick.
    const [yes] = last.runners as Rec[];
    expect(Object.values(yes!.rawState as Record<string, { lay: number; back: number }>).filter((c) => c.lay > 0 || c.back > 0).length).toBeGreaterThan(40);
    expect((yes!.activeOrders as { all: unknown[] }).all.length).toBeGreaterThan(0);
    expect(last.tickSize).toBe(0.001);
  });

  it("drops a resting order from the unmatched ones on the price change after its cancel is marked", () => {
    onTestFinished(() => clearOrderMarks());
    const batches = [[book("Y", 0.44, 0.46)], [ORDER_MESSAGES[0], ORDER_MESSAGES[1]], [ask(0.46, 20)], [ask(0.46, 18)], [ask(0.46, 15)]];
    const unmatched = (m: Rec) => ((m.runners as Rec[])[0]!.activeOrders as { unmatched: unknown[] }).unmatched.length;
    // Marked between batches: pending for a while, then cancelled.
    const last = foldBothWays(MARKET_ID, batches, (i) => (i === 3 ? markPendingCancel("o1") : i === 4 ? markOrderCancelled("o1") : undefined));
    expect(unmatched(last)).toBe(0);
    clearOrderMarks();
    expect(unmatched(foldBothWays(MARKET_ID, batches.slice(0, 3), (i) => (i === 2 ? markOrderCancelled("o1") : undefined)))).toBe(0);
  });

  it("forgets a market on removal, on the page's drop and when its fold fails, and takes a record sent again", () => {
    let fail = false;
    const core = createWorkerCore({
      update: (market, record) => {
        if (fail) throw new Error("fold broke");
        return { updated: { ...market, seen: [...((market.seen as string[]) ?? []), String(record.tag)] } };
      },
    });
    const fold = (over: Partial<FoldRequest>) => core.handle({ currentActiveMarkets: {}, incomingBatchData: [], keep: true, ...over }) as FoldResult;
    fold({ currentActiveMarkets: { m1: { marketId: "m1" }, m2: { marketId: "m2" } }, incomingBatchData: [{ marketId: "m1", tag: "a" }] });
    expect(fold({ incomingBatchData: [{ marketId: "m1", tag: "b" }, { marketId: "m2", tag: "c" }] }).patches).toEqual({
      m1: { o: { seen: { $: ["a", "b"] } } },
      m2: { o: { seen: { $: ["c"] } } },
    });
    fail = true;
    expect(() => fold({ incomingBatchData: [{ marketId: "m1", tag: "x" }] })).toThrow("fold broke");
    fail = false;
    // A copy the fold may have left half written is not folded into again.
    expect(core.keptMarket("m1")).toBeUndefined();
    expect(fold({ incomingBatchData: [{ marketId: "m1", tag: "y" }] }).patches).toEqual({});
    fold({ currentActiveMarkets: { m1: { marketId: "m1", seen: ["z"] } } });
    expect(core.keptMarket("m1")).toEqual({ marketId: "m1", seen: ["z"] });
    core.handle({ type: "REMOVE_MARKET", marketId: "m1" });
    expect(fold({ dropMarkets: ["m2"], incomingBatchData: [{ marketId: "m1", tag: "d" }, { marketId: "m2", tag: "e" }] }).patches).toEqual({});
    expect([core.keptMarket("m1"), core.keptMarket("m2")]).toEqual([undefined, undefined]);
  });
});
