import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { offerFastTapeFrame, type FastTapeConsumer } from "./fast-tape";
import { buildSweepWatches, createSweepWatcher, type SweepMarket, type SweepOrder, type SweepWatcherDeps } from "./sweep-watcher";

const order = (o: Partial<SweepOrder> & { id: string }): SweepOrder => ({ size: 10, sizeMatched: 0, ...o });
// Two runners: each runner's NO token is the other's YES token.
const market = (orders: { a?: SweepOrder[]; b?: SweepOrder[] } = {}, extra: Partial<SweepMarket> = {}): SweepMarket => ({
  marketId: "m1",
  runners: [
    { selectionId: "A", runnerName: "Sinner", backRoute: { tokenId: "YA" }, layRoute: { tokenId: "YB" }, activeOrders: { unmatched: orders.a ?? [] } },
    { selectionId: "B", runnerName: "Alcaraz", backRoute: { tokenId: "YB" }, layRoute: { tokenId: "YA" }, activeOrders: { unmatched: orders.b ?? [] } },
  ],
  ...extra,
});

function rig(readAnswer: (tokens: string[]) => unknown[] = () => []) {
  let consumer: FastTapeConsumer | null = null;
  const flags: boolean[] = [];
  const deps = {
    frameInput: { setFastTapeConsumer: (c: FastTapeConsumer | null) => void (consumer = c) },
    readBooks: vi.fn(async (tokens: string[]) => readAnswer(tokens)),
    cancelBet: vi.fn(async () => ({ ok: true })),
    isOwnCancelled: vi.fn((id: string) => id === "gone"),
    warn: vi.fn(),
    setSweepWatchActive: (v: boolean) => void flags.push(v),
    isCryptoUpDownMarket: (m: SweepMarket) => m.marketId.startsWith("btc"),
  } satisfies SweepWatcherDeps;
  const watcher = createSweepWatcher(deps);
  return { deps, watcher, flags, consumer: () => consumer };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(5_000_000);
});
afterEach(() => vi.useRealTimers());

describe("sweep watches from the market store", () => {
  it("splits orders by display side, prices them on the YES book and mirrors NO-token orders", () => {
    const m = market({
      a: [
        order({ id: "back1", tokenId: "YA", price: 0.5, sizeRemaining: 10 }),
        order({ id: "lay1", tokenId: "YB", price: "0.45", size: 20, sizeMatched: 5 }),
        order({ id: "intent", tokenId: "YA", price: 0.3, displayIntent: { displaySide: "lay" } }),
        order({ id: "filled", tokenId: "YA", price: 0.5, sizeRemaining: 0 }),
      ],
    });
    const { pairs, watches } = buildSweepWatches(m, { isCryptoUpDownMarket: () => false });
    expect(pairs).toEqual([{ yes: "YA", no: "YB" }, { yes: "YB", no: "YA" }]);
    const view = watches.map((w) => [w.tokenId, w.bookSide, w.meta.selectionId, w.meta.side, w.orders.map((o) => [o.id, o.sourceId, +o.price.toFixed(4), o.shares])]);
    expect(view).toEqual([
      ["YA", "bids", "A", "back", [["back1", "back1", 0.5, 10]]],
      ["YA", "asks", "A", "lay", [["lay1", "lay1", 0.55, 15], ["intent", "intent", 0.3, 10]]],
      ["YB", "bids", "B", "back", [["lay1~mirror", "lay1", 0.45, 15]]],
    ]);
    expect(watches.every((w) => w.windowMs === undefined)).toBe(true);
    expect(buildSweepWatches(m, { isCryptoUpDownMarket: () => true }).watches.every((w) => w.windowMs === 300)).toBe(true);
  });
});

describe("sweep watches from the store's own orders", () => {
  it("reads the venue id, the stored display intent and the price on the order's token", () => {
    const m = market({
      a: [
        order({ id: undefined as never, betId: "s1", price: 0.45, rawPrice: 0.45, tokenId: "YA", _displayIntent: { displaySide: "back" }, sizeRemaining: 11.11 }),
        // Laying A: a buy of A's NO token at 0.6, shown at 0.4.
        order({ id: undefined as never, betId: "s2", side: "LAY", rawSide: "BUY", price: 0.4, rawPrice: 0.6, _rawTokenId: "YB", _displayIntent: { displaySide: "lay" }, sizeRemaining: 5 }),
      ],
    });
    const { watches } = buildSweepWatches(m, { isCryptoUpDownMarket: () => false });
    expect(watches.map((w) => [w.tokenId, w.bookSide, w.orders.map((o) => [o.id, o.sourceId, +o.price.toFixed(4), o.shares])])).toEqual([
      ["YA", "bids", [["s1", "s1", 0.45, 11.11]]],
      ["YA", "asks", [["s2", "s2", 0.4, 5]]],
      ["YB", "bids", [["s2~mirror", "s2", 0.6, 5]]],
    ]);
  });
});

describe("sweep watcher", () => {
  it("reads a missing book after 1 s, then after 5, 10, 20 and 40 s and every 60 s", async () => {
    const { deps, watcher, flags } = rig();
    watcher.update(market({ a: [order({ id: "b", tokenId: "YA", price: 0.5 })] }));
    expect(flags).toEqual([true]);
    const readsAt: number[] = [];
    deps.readBooks.mockImplementation(async () => (readsAt.push((Date.now() - 5_000_000) / 1000), []));
    await vi.advanceTimersByTimeAsync(200_000);
    expect(readsAt).toEqual([1, 6, 16, 36, 76, 136, 196]);
    expect(deps.readBooks).toHaveBeenCalledWith(["YA"]);
  });

  it("stops reading once a read book seeds the token, and never reads for a closed market", async () => {
    const { deps, watcher } = rig((tokens) => tokens.map((t) => ({ asset_id: t, bids: [["0.5", "100"]], asks: [], timestamp: "1" })));
    watcher.update(market({ a: [order({ id: "b", tokenId: "YA", price: 0.5 })] }));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(deps.readBooks).toHaveBeenCalledTimes(1);
    expect(watcher.detector.tokensWithoutBook()).toEqual([]);

    const closed = rig();
    closed.watcher.update(market({ a: [order({ id: "b", tokenId: "YA", price: 0.5 })] }, { status: "CLOSED" }));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(closed.deps.readBooks).not.toHaveBeenCalled();
  });

  it("cancels the runner's orders on the alarm's side from market-channel frames, and says so", async () => {
    const backs = [order({ id: "b1", tokenId: "YA", price: 0.5 }), order({ id: "gone", tokenId: "YA", price: 0.49 })];
    const lay = order({ id: "l1", tokenId: "YB", price: 0.3 });
    const { deps, watcher, consumer } = rig();
    watcher.update(market({ a: [...backs, lay] }));
    const frame = (o: object) => JSON.stringify({ _stream: "m", _channel: "market", ...o });
    const levels: [number, number][] = [[0.5, 410], [0.4, 500], [0.25, 800], [0.2, 1000], [0.1, 2000]];
    offerFastTapeFrame(consumer(), frame({ event_type: "book", asset_id: "YA", bids: levels.map(([p, s]) => ({ price: `${p}`, size: `${s}` })), asks: [], timestamp: "1" }));
    offerFastTapeFrame(consumer(), frame({
      event_type: "price_change", timestamp: "2",
      price_changes: [...levels.slice(1).map(([p]) => ({ asset_id: "YA", side: "BUY", price: `${p}`, size: "0" })), { asset_id: "YA", side: "BUY", price: "0.5", size: "110" }],
    }));
    await vi.advanceTimersByTimeAsync(100);
    expect(deps.cancelBet).toHaveBeenCalledTimes(1);
    expect(deps.cancelBet).toHaveBeenCalledWith({ bets: [backs[0]], marketId: "m1" });
    expect(deps.warn).toHaveBeenCalledWith({ key: "market.sweepProtection.firedBack", text: "Sweep Protection cancelled Back orders on {{runner}}", vars: { runner: "Sinner" } });
  });

  it("detaches from the frames and clears the watch flag when stopped", () => {
    const { watcher, flags, consumer } = rig();
    expect(consumer()).not.toBeNull();
    watcher.update(market());
    watcher.stop();
    expect(consumer()).toBeNull();
    expect(flags).toEqual([false, false]);
  });
});

describe("fast tape", () => {
  const seen: unknown[][] = [];
  const consumer: FastTapeConsumer = {
    wants: (t) => t.includes('"T1"'),
    onLevel: (...a) => void seen.push(["level", ...a]),
    onBook: (...a) => void seen.push(["book", ...a]),
    onTrade: (...a) => void seen.push(["trade", ...a]),
  };
  it.each([
    ["a new-form price change", { event_type: "price_change", timestamp: "7", price_changes: [{ asset_id: "T1", side: "SELL", price: "0.6", size: "5" }, { asset_id: "T1", side: "X", price: "0.6", size: "5" }] }, [["level", "T1", "asks", "0.6", "5", "7"]]],
    ["an old-form price change", { event_type: "price_change", asset_id: "T1", timestamp: "7", changes: [{ side: "BUY", price: "0.4", size: "0" }] }, [["level", "T1", "bids", "0.4", "0", "7"]]],
    ["a book with buys and sells", { event_type: "book", asset_id: "T1", buys: [1], sells: [2], timestamp: "7" }, [["book", "T1", [1], [2], "7"]]],
    ["a last trade", { event_type: "last_trade_price", asset_id: "T1", price: "0.5", size: "3", timestamp: "7" }, [["trade", "T1", "0.5", "3", "7"]]],
    ["a frame of another token", { event_type: "last_trade_price", asset_id: "T2", price: "0.5", size: "3", timestamp: "7" }, []],
    ["a user-channel frame", { _channel: "user", event_type: "last_trade_price", asset_id: "T1", price: "0.5" }, []],
    ["a tick-size frame", { event_type: "tick_size_change", asset_id: "T1", timestamp: "7" }, []],
  ])("reads %s", (_, frame, expected) => {
    seen.length = 0;
    offerFastTapeFrame(consumer, JSON.stringify(frame));
    expect(seen).toEqual(expected);
  });
});

describe("sweep protection mount", () => {
  it("runs the watcher only while the setting is on", async () => {
    const { render } = await import("../shell/test-render");
    const { SweepProtection } = await import("./sweep-protection");
    const { deps, consumer, flags, watcher } = rig();
    watcher.stop();
    flags.length = 0;
    const m = market({ a: [order({ id: "b", tokenId: "YA", price: 0.5 })] });
    const view = render(<SweepProtection enabled={false} market={m} deps={deps} />);
    expect(consumer()).toBeNull();
    view.rerender(<SweepProtection enabled market={m} deps={deps} />);
    expect([consumer() !== null, flags]).toEqual([true, [true]]);
    view.rerender(<SweepProtection enabled market={market()} deps={deps} />);
    view.rerender(<SweepProtection enabled={false} market={market()} deps={deps} />);
    // An order that left the listing is kept a while in case its fill still shows in the book.
    expect([consumer(), flags]).toEqual([null, [true, true, false]]);
    view.unmount();
  });
});
