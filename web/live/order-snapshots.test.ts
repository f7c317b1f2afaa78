import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { clearOrderMarks } from "../account/order-marks";
import { createOrderRegistry, setOrderRegistryForTest } from "./order-registry";
import { buildOrderSnapshotFrame, restPositionToRunner, tradeToBets } from "./order-snapshots";
import { setLivePositions } from "./positions-port";
import { tradeFrameChanges } from "./user-changes";
import { shapeBinaryMarket, type RunnerRecord } from "./shaping";

const NOW = 1_765_000_000_000;
const binary = shapeBinaryMarket({
  event: { id: "e1", title: "Arsenal vs Chelsea" },
  market: { conditionId: "0xc1", question: "Will Arsenal win?", outcomes: ["Yes", "No"], clobTokenIds: ["Y", "N"] },
})!;
const withShown = (unmatched: Record<string, unknown>[]) => ({
  ...binary,
  runners: binary.runners!.map((r, i) => (i === 0 ? { ...r, activeOrders: { unmatched, matched: [] } } : r)),
});
const restOrder = (id: string, size: number, extra: Record<string, unknown> = {}) => ({
  orderId: id,
  conditionId: "0xc1",
  marketId: "0xc1",
  tokenId: "Y",
  rawSide: "BUY",
  rawPrice: 0.4,
  price: 0.4,
  size,
  sizeMatched: 0,
  placedDate: NOW - 600_000,
  ...extra,
});
const snapshotOrc = (frame: Record<string, unknown> | null) => (frame!.snapshot as { orc: Record<string, unknown>[] }).orc;

beforeEach(() => {
  clearOrderMarks();
  setLivePositions(null);
  setOrderRegistryForTest(createOrderRegistry({ now: () => NOW }));
});
afterEach(() => setOrderRegistryForTest(null));

describe("order snapshot frame", () => {
  it("projects an open order and a trade onto runner 1 as a snapshot frame", () => {
    const frame = buildOrderSnapshotFrame({
      market: binary,
      openBets: [restOrder("0xo1", 10)],
      matchedTrades: [{ id: "tr1", conditionId: "0xc1", tokenId: "Y", side: "SELL", price: "0.45", size: "2", taker_order_id: "0xo9", timestamp: 1765000000 }],
      positions: [{ conditionId: "0xc1", asset: "Y", size: 3, avgPrice: 0.42, realizedPnl: 0.5 }],
      fullImage: true,
      now: NOW,
    });
    expect([frame!._channel, frame!.event_type, frame!.market, (frame!.snapshot as Record<string, unknown>).fullImage]).toEqual(["user", "order_snapshot", "0xc1", true]);
    const [r1, r2] = snapshotOrc(frame);
    expect((r1!.uo as Record<string, unknown>[]).map((u) => [u.id, u.p, u.s, u.side, u.sr, u._lastSeenInRestAt])).toEqual([["0xo1", 0.4, 4, "B", 4, NOW]]);
    expect((r1!.ml as Record<string, unknown>[]).map((m) => [m.price, m.size, m.orderId])).toEqual([[0.45, 2, "0xc1:Y:0.45:2:0xo9:tr1"]]);
    expect(r1!._userPosition).toEqual({ yesShares: 3, avgYesEntry: 0.42, noShares: 0, avgNoEntry: 0, realizedPnl: 0.5, _source: "rest_positions:exchange-unconfirmed", _exchangeVetoActive: true, _unconfirmedYes: true });
    expect([r2!.id, r2!.uo, r2!.mb, r2!.ml]).toEqual(["N", [], undefined, undefined]);
  });

  it("an order of 10 shares with trades of 9.995 seen counts as filled", () => {
    const trades = [5, 4.995].map((size, i) => ({ id: `t${i}`, conditionId: "0xc1", tokenId: "Y", side: "BUY", price: 0.4, size, taker_order_id: "0xo1" }));
    const [r1] = snapshotOrc(buildOrderSnapshotFrame({ market: binary, openBets: [restOrder("0xo1", 10)], matchedTrades: trades, now: NOW }));
    expect(r1!.uo).toEqual([]);
    expect((r1!.mb as unknown[]).length).toBe(2);
  });

  it.each([
    ["placed 30 s ago and not listed yet", { pd: NOW - 30_000 }, {}, true],
    ["last listed 6 minutes ago", { pd: NOW - 600_000, _lastSeenInRestAt: NOW - 360_000 }, {}, false],
    ["last listed 4 minutes ago", { pd: NOW - 600_000, _lastSeenInRestAt: NOW - 240_000 }, {}, true],
    ["older than 45 s under an authoritative reset", { pd: NOW - 46_000 }, { fullImage: true, authoritativeReset: true }, false],
    ["a synthetic order older than 45 s", { pd: NOW - 46_000, _source: "synthetic-order" }, {}, false],
  ])("a shown unmatched order %s: kept %s", (_name, fields, flags, kept) => {
    const shown = { id: "0xs1", rfo: "0xs1", s: 5, sr: 5, ...fields };
    const [r1] = snapshotOrc(buildOrderSnapshotFrame({ market: withShown([shown]), openBets: [], positions: [], now: NOW, ...flags }));
    expect((r1!.uo as unknown[]).length).toBe(kept ? 1 : 0);
  });
});

describe("trades and positions", () => {
  const threeRunner = {
    marketId: "m3",
    conditionId: "m3",
    runners: [
      { id: "A", selectionId: "A", backRoute: { tokenId: "A", routeType: "yes_token" }, layRoute: { tokenId: "X", routeType: "no_token" } },
      { id: "B", selectionId: "B", backRoute: { tokenId: "B", routeType: "yes_token" }, layRoute: { tokenId: "A", routeType: "no_token" } },
      { id: "C", selectionId: "C", backRoute: { tokenId: "C", routeType: "yes_token" }, layRoute: { tokenId: "Z", routeType: "no_token" } },
    ],
  };

  it("a trade without intent whose token two runners hold gives one bet per runner", () => {
    setLivePositions({ isLedgerPromotionOn: () => true });
    const bets = tradeToBets({ trade: { id: "t", conditionId: "m3", tokenId: "A", side: "BUY", price: 0.3, size: 10 }, market: threeRunner });
    expect(bets.map((b) => [b.selectionId, b.side, b.price])).toEqual([
      ["A", "BACK", 0.3],
      ["B", "LAY", 0.7],
    ]);
  });

  it("YES shares without an average price make the position unknown; a token confirmed flat is vetoed", () => {
    const runner = binary.runners![0] as RunnerRecord;
    expect(restPositionToRunner(runner, [{ asset: "Y", size: 5 }])).toBeNull();
    expect(restPositionToRunner(runner, null)).toBeNull();
    const refreshed: string[] = [];
    setLivePositions({
      positionEvidence: (t) => (t === "Y" ? { state: "confirmed", shares: 0 } : { state: "none", shares: 0 }),
      requestPositionRefresh: (t) => void refreshed.push(t),
    });
    const p = restPositionToRunner(runner, [{ asset: "Y", size: 5, avgPrice: 0.5 }]);
    expect([p?.yesShares, p?._source, p?._exchangeVetoActive, refreshed]).toEqual([0, "rest_positions:exchange-vetoed", true, ["Y"]]);
  });
});

describe("a trade that filled two of the user's resting orders", () => {
  // The venue's user channel reports the trade once, naming both orders; its trade history gives
  // a row per order, the later one under an id of its own ("T#1"), as the trades read shapes them.
  const makers = [
    { order_id: "0xo1", asset_id: "Y", price: "0.4", matched_amount: "6", side: "BUY" },
    { order_id: "0xo2", asset_id: "Y", price: "0.4", matched_amount: "4", side: "BUY" },
  ];
  const row = (i: number) => ({
    type: "TRADE",
    id: i === 0 ? "T" : `T#${i}`,
    _venueTradeId: "T",
    conditionId: "0xc1",
    market: "0xc1",
    asset_id: "Y",
    tokenId: "Y",
    side: "BUY",
    price: "0.4",
    size: makers[i]!.matched_amount,
    _userMakerOrderId: makers[i]!.order_id,
    timestamp: 1765000000,
  });

  it("gives each order's fill the same id on both paths, so it pairs instead of counting twice", () => {
    const registry = createOrderRegistry({ now: () => NOW });
    for (const m of makers) registry.registerOwnOrder({ orderId: m.order_id, side: "BUY", tokenId: "Y", conditionId: "0xc1", size: 10, price: 0.4 });
    setOrderRegistryForTest(registry);
    const frame = { _channel: "user", event_type: "trade", id: "T", market: "0xc1", asset_id: "Y", side: "SELL", price: "0.4", size: "10", taker_order_id: "0xother", maker_orders: makers, status: "MATCHED", match_time: "1765000000" };
    // A fill's copy goes to each runner that holds the token; the ids are the fill's.
    const channelIds = tradeFrameChanges(frame, binary, { registry, now: () => NOW, tradeMemory: new Map() })
      .map((c) => (c._userPositionDelta as Record<string, unknown> | undefined)?.tradeId)
      .filter(Boolean);
    const historyBets = [0, 1].flatMap((i) => tradeToBets({ trade: row(i), market: binary }));
    expect(historyBets.map((b) => [b.orderId, b._rawTradeId])).toEqual([
      ["0xc1:Y:0.4:6:0xo1:T", "T"],
      ["0xc1:Y:0.4:4:0xo2:T", "T"],
    ]);
    expect([...new Set(channelIds)]).toEqual(historyBets.map((b) => b.orderId));
  });
});
