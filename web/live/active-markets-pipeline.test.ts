import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createActiveMarketsPipeline, QUEUE_LIMIT, type MarketFolder, type PipelineDeps, type WorkerLike } from "./active-markets-pipeline";
import type { Rec } from "./frames";
import { ORDER_BEARING } from "./market-changes";
import { binaryMarket, BINARY_ID } from "../testing/live-fixtures";
import { foldFactories } from "./fold-factories";
import { createWorkerCore, type FoldRequest, type WorkerRequest } from "./worker-core";
import { buildMarketFold } from "./worker-modules";

const ID = BINARY_ID;
const market = binaryMarket;

const frame = (f: Rec) => `${JSON.stringify({ _channel: "market", _stream: "polymarket", ...f })}\r\n`;
const bookText = (asset: string, bid: number, extra: Rec = {}) =>
  frame({ asset_id: asset, asks: [], bids: [{ price: String(bid), size: "10" }], event_type: "book", market: ID, ...extra });
const priceText = (p: number) => frame({ event_type: "price_change", market: ID, price_changes: [{ asset_id: "71321", price: String(p), side: "BUY", size: "3" }] });
const tradeText = (p: number) => frame({ asset_id: "71321", event_type: "last_trade_price", market: ID, price: String(p), side: "BUY", size: "5" });
// A user-channel frame carrying a prepared order change for the market.
const orderText = (n: number) =>
  `${JSON.stringify({ _channel: "user", _stream: "polymarket", event_type: "order", _pb: [{ marketId: ID, orc: [{ id: `o${n}` }] }] })}\r\n`;

class FakeWorker implements WorkerLike {
  static made: FakeWorker[] = [];
  posted: FoldRequest[] = [];
  removals: string[] = [];
  terminated = false;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  onmessageerror: ((e: unknown) => void) | null = null;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(m: unknown) {
    const r = m as Rec;
    if (r.type === "REMOVE_MARKET") this.removals.push(String(r.marketId));
    else this.posted.push(m as FoldRequest);
  }
  terminate() {
    this.terminated = true;
  }
  answer(updated: Record<string, Rec>) {
    this.onmessage?.({ data: { updated, actions: [] } });
  }
  fail() {
    this.onerror?.(new Error("worker died"));
  }
}

const recordsOf = (req: FoldRequest) => req.incomingBatchData as Rec[];

function pipeline(over: Partial<PipelineDeps> = {}) {
  const renders: Array<{ markets: Record<string, Rec>; orderApplied: boolean; at: number }> = [];
  const report = vi.fn();
  const p = createActiveMarketsPipeline({
    kind: "main",
    createWorker: () => new FakeWorker(),
    isHidden: () => false,
    render: (markets, { orderApplied }) => renders.push({ markets, orderApplied, at: Date.now() }),
    clock: { requestFrame: (fn) => fn() },
    report,
    ...over,
  });
  p.addMarket(market());
  renders.length = 0;
  return { p, renders, report };
}

// Records when each fold request is posted, and runs `then` after each post.
function timePosts(w: FakeWorker, then: () => void): number[] {
  const times: number[] = [];
  const post = w.postMessage.bind(w);
  w.postMessage = (m) => {
    post(m);
    times.push(Date.now());
    then();
  };
  return times;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  FakeWorker.made = [];
  CoreWorker.made = [];
});
afterEach(() => vi.useRealTimers());

describe("main window", () => {
  it("drops price changes, folds last trades and posts to the worker at most once per 100 ms", () => {
    const { p } = pipeline();
    const w = FakeWorker.made[0]!;
    // The worker answers 5 ms later.
    const postTimes = timePosts(w, () => setTimeout(() => w.answer({}), 5));
    for (let i = 0; i < 100; i++) {
      p.addStreamUpdate({ payload: priceText(0.4 + i / 1000) + tradeText(0.5) + bookText("71321", 0.41) });
      vi.advanceTimersByTime(10);
    }
    vi.advanceTimersByTime(300);
    expect(postTimes.length).toBeGreaterThanOrEqual(8);
    expect(postTimes.length).toBeLessThanOrEqual(11);
    for (let i = 1; i < postTimes.length; i++) expect(postTimes[i]! - postTimes[i - 1]!).toBeGreaterThanOrEqual(100);
    const entries = w.posted.flatMap(recordsOf).flatMap((r) => r.rc as Rec[]);
    expect(entries.length).toBe(100);
    expect(entries.every((e) => e.ltp === 0.5 && e.atb === undefined && e.atl === undefined)).toBe(true);
  });

  it("a worker that answers before a queued hand-off timer still gets at most one hand-off per 100 ms", async () => {
    const { p } = pipeline();
    const w = FakeWorker.made[0]!;
    // The answer and the next trade both land before a zero-delay timer would run.
    const postTimes = timePosts(w, () =>
      queueMicrotask(() => {
        w.answer({});
        p.addStreamUpdate({ payload: tradeText(0.5) });
      }),
    );
    for (let i = 0; i < 30; i++) {
      p.addStreamUpdate({ payload: tradeText(0.5 + i / 1000) });
      await vi.advanceTimersByTimeAsync(10);
    }
    await vi.advanceTimersByTimeAsync(300);
    expect(postTimes.length).toBeGreaterThanOrEqual(3);
    for (let i = 1; i < postTimes.length; i++) expect(postTimes[i]! - postTimes[i - 1]!).toBeGreaterThanOrEqual(100);
  });

  it.each([
    ["shown", false, 1],
    ["hidden", true, 0],
  ])("a trade on a %s page waits for the next hand-off, not for a flush and then a hand-off", (_name, isHidden, posted) => {
    const { p } = pipeline({ isHidden: () => isHidden });
    const w = FakeWorker.made[0]!;
    // Hand-offs run at 100, 200, ... ms; the trade arrives between two, its flush would run at 250.
    vi.advanceTimersByTime(150);
    p.addStreamUpdate({ payload: tradeText(0.5) });
    vi.advanceTimersByTime(50);
    expect(w.posted).toHaveLength(posted);
    // Hidden, it goes with the hand-off after its one-second flush.
    vi.advanceTimersByTime(1_000);
    expect(w.posted).toHaveLength(1);
  });

  it.each([
    // [what, ms the worker takes for each answer in turn, trade arrival times, post times]
    ["a trade after a quiet spell is posted at once", [5], [150], [150]],
    ["a burst is posted at most once per 100 ms", [5, 5, 5], [0, 10, 20, 120, 130], [0, 100, 200]],
    // The first render waits for nothing; the second result would come 35 ms too early for its
    // render, so the hand-off after it waits for the render cadence instead.
    ["a hand-off is held back behind a render that had to wait", [40, 5, 5], [0, 100, 150, 210], [0, 100, 235]],
  ])("%s", (_name, delays, arrivals, expected) => {
    const { p, renders } = pipeline();
    const w = FakeWorker.made[0]!;
    const posts: number[] = [];
    const post = w.postMessage.bind(w);
    // Well clear of the render that showed the market.
    vi.advanceTimersByTime(200);
    const start = Date.now();
    w.postMessage = (m) => {
      post(m);
      posts.push(Date.now() - start);
      setTimeout(() => w.answer({}), delays[posts.length - 1] ?? 5);
    };
    let at = 0;
    for (const t of arrivals) {
      vi.advanceTimersByTime(t - at);
      at = t;
      p.addStreamUpdate({ payload: tradeText(0.5) });
    }
    vi.advanceTimersByTime(0);
    vi.advanceTimersByTime(1_000);
    expect(posts).toEqual(expected);
    // Results are shown at most once per 100 ms.
    for (let i = 1; i < renders.length; i++) expect(renders[i]!.at - renders[i - 1]!.at).toBeGreaterThanOrEqual(100);
  });

  it("applies a result only for markets still present, and a removal answer leaves the fold in flight open", async () => {
    const { p, renders } = pipeline();
    const other = { ...market(), marketId: "0xother", id: "0xother", conditionId: "0xother" };
    p.addMarket(other);
    const w = FakeWorker.made[0]!;
    p.addStreamUpdate({ payload: tradeText(0.5) });
    vi.advanceTimersByTime(200);
    expect(w.posted).toHaveLength(1);
    // Only the records the batch names cross to the worker.
    expect(Object.keys(w.posted[0]!.currentActiveMarkets)).toEqual([ID]);
    p.removeMarket("0xother");
    expect(w.removals).toEqual(["0xother"]);
    w.onmessage?.({ data: { type: "MARKET_REMOVED", marketId: "0xother" } });
    // Still in flight: nothing new is posted while the real result is owed.
    p.addStreamUpdate({ payload: tradeText(0.51) });
    vi.advanceTimersByTime(300);
    expect(w.posted).toHaveLength(1);
    const before = p.markets()[ID]!;
    w.answer({ [ID]: { ...before, folded: 1 }, "0xother": { ...other, folded: 1 } });
    vi.advanceTimersByTime(100);
    expect(Object.keys(p.markets())).toEqual([ID]);
    expect(p.markets()[ID]!.folded).toBe(1);
    expect(((p.markets()[ID]!.runners as Rec[])[0]!)._updateCount).toBe(1);
    // The record readers held before the fold is left as it was.
    expect(before.folded).toBeUndefined();
    expect(renders.at(-1)!.markets).toBe(p.markets());
    vi.advanceTimersByTime(100);
    expect(w.posted).toHaveLength(2);
  });

  it("six failures in a row give five restarts; an order item of a failed batch is folded on the retry", () => {
    const { p, report } = pipeline();
    p.addStreamUpdate({ payload: orderText(1) });
    vi.advanceTimersByTime(200);
    expect(FakeWorker.made[0]!.posted).toHaveLength(1);
    FakeWorker.made[0]!.fail();
    vi.advanceTimersByTime(0);
    expect(FakeWorker.made).toHaveLength(2);
    expect(FakeWorker.made[0]!.terminated).toBe(true);
    // The retry carries the order item of the failed batch.
    const retry = FakeWorker.made[1]!.posted;
    expect(retry).toHaveLength(1);
    expect(recordsOf(retry[0]!).map((r) => (r.orc as Rec[])[0]!.id)).toEqual(["o1"]);
    // It breaks the fold again: it is dropped and reported, not posted a third time.
    FakeWorker.made[1]!.fail();
    vi.advanceTimersByTime(0);
    expect(report).toHaveBeenCalledTimes(1);
    expect(FakeWorker.made[2]!.posted).toHaveLength(0);
    for (let i = 2; i < 6; i++) {
      p.addStreamUpdate({ payload: tradeText(0.5) });
      vi.advanceTimersByTime(200);
      FakeWorker.made.at(-1)!.fail();
      vi.advanceTimersByTime(0);
    }
    expect(FakeWorker.made).toHaveLength(6);
    // Past the fifth restart requests keep going to the last worker, and a result resets the count.
    const last = FakeWorker.made[5]!;
    p.addStreamUpdate({ payload: tradeText(0.52) });
    vi.advanceTimersByTime(200);
    expect(last.posted.length).toBeGreaterThanOrEqual(1);
    last.fail();
    vi.advanceTimersByTime(200);
    expect(FakeWorker.made).toHaveLength(6);
    p.addStreamUpdate({ payload: tradeText(0.53) });
    vi.advanceTimersByTime(200);
    last.answer({});
    p.addStreamUpdate({ payload: tradeText(0.54) });
    vi.advanceTimersByTime(200);
    last.fail();
    vi.advanceTimersByTime(0);
    expect(FakeWorker.made).toHaveLength(7);
  });
});

// The real worker core behind a worker that copies each message both ways, as threads do; it
// answers on the next task.
class CoreWorker implements WorkerLike {
  static made: CoreWorker[] = [];
  core = createWorkerCore(buildMarketFold(foldFactories));
  posted: FoldRequest[] = [];
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor() {
    CoreWorker.made.push(this);
  }
  postMessage(m: WorkerRequest) {
    const copy = structuredClone(m);
    if (!("type" in copy)) this.posted.push(copy);
    setTimeout(() => this.onmessage?.({ data: structuredClone(this.core.handle(copy, { owned: true })) }), 0);
  }
  terminate() {}
}

describe("main window over a worker that keeps the markets", () => {
  const sentKeys = (w: CoreWorker) => w.posted.map((r) => Object.keys(r.currentActiveMarkets));
  const ltp = (p: ReturnType<typeof pipeline>["p"], id = ID) => ((p.markets()[id]!.runners as Rec[])[0]!).lastPriceTraded;

  it("sends a record once, then only changes; again after the page changes it or a new worker starts", () => {
    const { p } = pipeline({ createWorker: () => new CoreWorker() });
    const other = { ...market(), marketId: "0xother", id: "0xother", conditionId: "0xother" };
    p.addMarket(other);
    const w = CoreWorker.made.at(-1)!;
    for (const price of [0.5, 0.51, 0.52]) {
      p.addStreamUpdate({ payload: tradeText(price) });
      vi.advanceTimersByTime(300);
    }
    expect(sentKeys(w)).toEqual([[ID], [], []]);
    expect(ltp(p)).toBe(0.52);
    // The page's own change (a reprojection, a seed) goes with the next batch; a market the page
    // dropped is named so the worker forgets it.
    const mine = p.markets()[ID]!;
    p.setMarkets({ [ID]: { ...mine, note: "page" } });
    p.addStreamUpdate({ payload: tradeText(0.53) });
    vi.advanceTimersByTime(300);
    expect(sentKeys(w).at(-1)).toEqual([ID]);
    expect(w.posted.at(-1)!.dropMarkets).toBeUndefined();
    expect(p.markets()[ID]!.note).toBe("page");
    expect(ltp(p)).toBe(0.53);
    expect(w.core.keptMarket(ID)!.note).toBe("page");
    // A runner folded three times counts three updates on the page.
    expect(((p.markets()[ID]!.runners as Rec[])[0]!)._updateCount).toBe(4);
    // A worker that dies is replaced and the successor gets the records again.
    w.onerror?.(new Error("gone"));
    vi.advanceTimersByTime(0);
    const next = CoreWorker.made.at(-1)!;
    expect(next).not.toBe(w);
    p.addStreamUpdate({ payload: tradeText(0.54) });
    vi.advanceTimersByTime(300);
    expect(sentKeys(next)).toEqual([[ID]]);
    expect(ltp(p)).toBe(0.54);
  });

  // A token two market records hold (an event's market and one of its questions opened alone)
  // stays known to the worker while either is held.
  it("hands over a token's evidence once it changes, and forgets it only with the last market holding it", () => {
    let confirmed = 0;
    const { p } = pipeline({
      createWorker: () => new CoreWorker(),
      tokenEvidenceOf: (m) => (m.id === ID ? { "71321": confirmed } : m.id === "0xother" ? { "71321": confirmed, "99": "unknown" } : {}),
    });
    p.addMarket({ ...market(), marketId: "0xother", id: "0xother", conditionId: "0xother" });
    const w = CoreWorker.made.at(-1)!;
    const sent = () => w.posted.map((r) => r.tokenEvidence ?? null);
    const trade = (price: number) => {
      p.addStreamUpdate({ payload: tradeText(price) + frame({ asset_id: "71321", event_type: "last_trade_price", market: "0xother", price: String(price), side: "BUY", size: "5" }) });
      vi.advanceTimersByTime(300);
    };
    trade(0.5);
    trade(0.51);
    confirmed = 4;
    trade(0.52);
    p.removeMarket("0xother");
    trade(0.53);
    p.removeMarket(ID);
    p.addMarket({ ...market(), marketId: "0xthird", id: "0xthird", conditionId: "0xthird", runners: [] });
    p.addStreamUpdate({ payload: frame({ asset_id: "5", event_type: "last_trade_price", market: "0xthird", price: "0.5", side: "BUY", size: "5" }) });
    vi.advanceTimersByTime(300);
    expect(sent()).toEqual([{ "71321": 0, "99": "unknown" }, null, { "71321": 4 }, { "99": null }, { "71321": null }]);
  });

  it("hands over whether the positions service confirmed nothing is held when it changes, and to a new worker", () => {
    let empty = false;
    const { p } = pipeline({ createWorker: () => new CoreWorker(), positionsEmpty: () => empty });
    const trade = (price: number) => {
      p.addStreamUpdate({ payload: tradeText(price) });
      vi.advanceTimersByTime(300);
    };
    trade(0.5);
    trade(0.51);
    empty = true;
    trade(0.52);
    trade(0.53);
    const w = CoreWorker.made.at(-1)!;
    w.onerror?.(new Error("gone"));
    vi.advanceTimersByTime(0);
    trade(0.54);
    expect([...w.posted, ...CoreWorker.made.at(-1)!.posted].map((r) => r.positionsEmpty ?? null)).toEqual([false, null, true, null, true]);
  });

  it("names a market the page dropped without the worker being told", () => {
    const { p } = pipeline({ createWorker: () => new CoreWorker() });
    const w = CoreWorker.made.at(-1)!;
    p.addStreamUpdate({ payload: tradeText(0.5) });
    vi.advanceTimersByTime(300);
    p.setMarkets({});
    p.addMarket({ ...market(), marketId: "0xother", id: "0xother", conditionId: "0xother" });
    p.addStreamUpdate({ payload: tradeText(0.51) });
    vi.advanceTimersByTime(300);
    expect(w.posted.at(-1)!.dropMarkets).toEqual([ID]);
    expect(w.core.keptMarket(ID)).toBeUndefined();
  });
});

describe("undocked market window", () => {
  function undocked(fold: (record: Rec) => void = () => {}) {
    const applied: Rec[] = [];
    let foldTime = 0;
    const service: MarketFolder = {
      updateMarkets(markets, items) {
        const record = items[0] as Rec;
        applied.push(record);
        fold(record);
        // Each fold costs 1 ms of page time.
        foldTime += 1;
        return { updated: { ...markets }, actions: [] };
      },
      reprojectMarketsDisplay: (m) => ({ updated: m, changed: false }),
    };
    const made = pipeline({
      kind: "undocked",
      windowMarketId: () => ID,
      marketService: () => service,
      createWorker: undefined,
      clock: { requestFrame: (fn) => fn(), now: () => Date.now() + foldTime },
    });
    return { ...made, applied };
  }

  it("applies a user order ahead of the rest of a long batch and commits at once", () => {
    const { p, applied, renders } = undocked();
    let text = "";
    // Books of distinct tokens between price changes: nothing in the batch supersedes or merges.
    for (let i = 0; i < 60; i++) text += bookText(`t${i}`, 0.3) + priceText(0.3 + i / 1000);
    p.addStreamUpdate({ payload: text });
    vi.advanceTimersByTime(30);
    const firstSlice = applied.length;
    expect(firstSlice).toBeGreaterThanOrEqual(8);
    expect(firstSlice).toBeLessThan(20);
    const rendersBefore = renders.length;
    p.addStreamUpdate({ payload: orderText(7) });
    // The flush is running: the order waits for the next slice, then goes first.
    expect(applied).toHaveLength(firstSlice);
    // The next slice is the next task.
    vi.advanceTimersByTime(1);
    expect((applied[firstSlice]!.orc as Rec[] | undefined)?.[0]?.id).toBe("o7");
    expect(renders.length).toBe(rendersBefore + 1);
    expect(renders.at(-1)!.orderApplied).toBe(true);
    expect(p.orderVersion()).toBe(1);
    vi.runAllTimers();
    expect(applied.length).toBeGreaterThan(firstSlice + 1);
  });

  it("keeps only the last of two books for one token in one event", () => {
    const { p, applied } = undocked();
    p.addStreamUpdate({ payload: bookText("71321", 0.41) + bookText("71322", 0.55) + bookText("71321", 0.44) });
    vi.advanceTimersByTime(30);
    const books = applied.flatMap((r) => r.rc as Rec[]).map((e) => [e.id, (e.atb as number[][])[0]![0]]);
    expect(books).toEqual([
      ["71322", 0.55],
      ["71321", 0.44],
    ]);
  });

  it("a frame split across two events is folded only once complete", () => {
    const { p, applied } = undocked();
    const text = bookText("71321", 0.42);
    p.addStreamUpdate({ payload: text.slice(0, 40) });
    vi.advanceTimersByTime(100);
    expect(applied).toHaveLength(0);
    p.addStreamUpdate({ payload: text.slice(40) });
    vi.advanceTimersByTime(30);
    expect(applied).toHaveLength(1);
  });

  it.each([
    ["a foreign market", frame({ asset_id: "999", event_type: "book", market: "0xforeign", bids: [], asks: [] }), 0],
    ["a heartbeat", frame({ event_type: "heartbeat" }), 0],
    ["a price change of its own market", priceText(0.45), 1],
  ])("filters %s on its raw text", (_name, text, folded) => {
    const { p, applied } = undocked();
    p.addStreamUpdate({ payload: text });
    vi.advanceTimersByTime(30);
    expect(applied).toHaveLength(folded);
  });

  it("while the page is hidden plain price traffic is dropped and flushes wait a second", () => {
    let hidden = true;
    const applied: Rec[] = [];
    const service: MarketFolder = {
      updateMarkets(markets, items) {
        applied.push(items[0] as Rec);
        return { updated: markets, actions: [] };
      },
      reprojectMarketsDisplay: (m) => ({ updated: m, changed: false }),
    };
    const { p } = pipeline({ kind: "undocked", windowMarketId: () => ID, marketService: () => service, createWorker: undefined, isHidden: () => hidden });
    p.addStreamUpdate({ payload: priceText(0.45) + bookText("71321", 0.4) + tradeText(0.5) });
    vi.advanceTimersByTime(999);
    expect(applied).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(applied.map((r) => (r.rc as Rec[])[0]!.ltp)).toEqual([0.5]);
    hidden = false;
    p.addStreamUpdate({ payload: priceText(0.45) });
    vi.advanceTimersByTime(30);
    expect(applied).toHaveLength(2);
  });

  it("cuts the waiting queue to 4,000 items by dropping the oldest plain ones, never an order item", () => {
    let service: MarketFolder | null = null;
    const applied: Rec[] = [];
    const { p } = pipeline({ kind: "undocked", windowMarketId: () => ID, marketService: () => service, createWorker: undefined });
    for (let i = 0; i < 4_500; i++) {
      p.addStreamUpdate({ payload: priceText(0.1 + (i % 500) / 100_000) });
      if (i % 1000 === 0) p.queueMarketUpdates({ marketId: ID, orc: [{ id: `q${i}` }] });
    }
    expect(p.queueLength()).toBe(QUEUE_LIMIT);
    service = {
      updateMarkets(markets, items) {
        applied.push(items[0] as Rec);
        return { updated: markets, actions: [] };
      },
      reprojectMarketsDisplay: (m) => ({ updated: m, changed: false }),
    };
    vi.runAllTimers();
    const orders = applied.filter((r) => (r as { [ORDER_BEARING]?: boolean })[ORDER_BEARING]);
    expect(orders.map((r) => (r.orc as Rec[])[0]!.id)).toEqual(["q0", "q1000", "q2000", "q3000", "q4000"]);
    // Plain price records of one market are merged, so look at the first surviving price.
    const firstPlain = applied.find((r) => !(r as { [ORDER_BEARING]?: boolean })[ORDER_BEARING])!;
    // 4,500 plain and 5 order items: the oldest 505 plain ones are gone.
    expect(((firstPlain.rc as Rec[])[0]!.atb as number[][])[0]![0]).toBeCloseTo(0.1 + 5 / 100_000, 8);
  });

  it("a record that breaks the fold is reported and the batch goes on", () => {
    const { p, applied, report } = undocked((r) => {
      if ((r.rc as Rec[])?.[0]?.id === "71322") throw new Error("bad record");
    });
    p.addStreamUpdate({ payload: bookText("71322", 0.5) + tradeText(0.5) });
    p.addStreamUpdate({ payload: bookText("71321", 0.4) });
    vi.runAllTimers();
    expect(report).toHaveBeenCalledTimes(1);
    expect(report).toHaveBeenCalledWith("Error updating markets in undocked window:", expect.any(Error));
    // The book that broke, the trade after it, and the next event's book.
    expect(applied.length).toBe(3);
  });
});
