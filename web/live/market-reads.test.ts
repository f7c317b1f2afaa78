import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { armReadBackoff, isReadBackoffActive, resetReadBackoff } from "../account/order-marks";
import { fakeVenue, serveFakeVenue, routeShellFetchToTest } from "../testing/fake-venue";
import { createOrderRegistry } from "./order-registry";
import { clobMarketInfoReader, makeMarketRequests, resetMarketReadsForTest, TRADE_CEILING_COOLDOWN_MS } from "./market-reads";

const venue = fakeVenue();
let server: ReturnType<typeof serveFakeVenue>;
let restore: () => void;
beforeAll(() => {
  server = serveFakeVenue(venue);
  restore = routeShellFetchToTest();
});
afterAll(() => {
  restore();
  server.close();
});

const WALLET = "0x00000000000000000000000000000000000000aa";
const SIGNER = "0x00000000000000000000000000000000000000bb";
let now = 1_765_000_000_000;
beforeEach(() => {
  venue.reset();
  resetReadBackoff();
  resetMarketReadsForTest();
  now = 1_765_000_000_000;
});
afterEach(() => vi.restoreAllMocks());

function layer(client: Record<string, unknown> = {}) {
  return makeMarketRequests({
    apiCreds: { key: "key-1", secret: "s", passphrase: "p" },
    walletAddress: WALLET,
    tradingAuth: { signerAddress: SIGNER, funderAddress: WALLET, signatureType: 2 },
    createClient: async () => ({ client }),
    registry: createOrderRegistry({ now: () => now }),
    now: () => now,
  });
}

describe("open orders", () => {
  it("fail with the back-off code during the back-off, without asking the venue", async () => {
    const getOrders = vi.fn(async () => []);
    armReadBackoff({ status: 429 }, now);
    await expect(layer({ getOrders }).getOpenBets({ conditionId: "0xc1" })).rejects.toMatchObject({ message: "q9z12", code: "q9z12" });
    expect(getOrders).not.toHaveBeenCalled();
  });

  it("a 429 arms the back-off; the next successful read clears it", async () => {
    const getOrders = vi.fn().mockResolvedValueOnce({ status: 429, error: "Too Many Requests" }).mockResolvedValueOnce([]);
    const reads = layer({ getOrders });
    await expect(reads.getOpenBets({ conditionId: "0xc1" })).rejects.toThrow("Too Many Requests");
    expect(isReadBackoffActive(now)).toBe(true);
    now += 200_000;
    await expect(reads.getOpenBets({ conditionId: "0xc1" })).resolves.toEqual([]);
    expect(isReadBackoffActive(now - 200_000)).toBe(false);
  });

  it("a 451 records the region restriction and does not arm the back-off", async () => {
    const seen: unknown[] = [];
    const reads = makeMarketRequests({
      walletAddress: WALLET,
      tradingAuth: { signerAddress: SIGNER },
      createClient: async () => ({ client: { getOrders: async () => ({ status: 451, error: "Trading restricted in your region" }) } }),
      onRegionRestricted: (facts) => void seen.push(facts),
    });
    await expect(reads.getOpenBets({})).rejects.toThrow("Trading restricted in your region");
    expect([seen, isReadBackoffActive(now)]).toEqual([[{ status: 451, message: "Trading restricted in your region" }], false]);
  });

  it("retries without arguments a client that refuses them, and normalises the orders of the scope", async () => {
    const getOrders = vi
      .fn()
      .mockRejectedValueOnce(new Error("Unexpected argument: market"))
      .mockResolvedValueOnce({
        data: [
          { id: "0xo1", market: "0xc1", asset_id: "71321", side: "SELL", price: "0.4", original_size: "10", size_matched: "4", created_at: 1765000000 },
          { id: "0xo2", market: "0xother", asset_id: "9", side: "BUY", price: "0.5", original_size: "1" },
          { id: "0xo3", market: "0xc1" },
        ],
      });
    const orders = await layer({ getOrders }).getOpenBets({ conditionId: "0xc1" });
    expect(getOrders.mock.calls).toEqual([[{ market: "0xc1" }], [{}]]);
    expect(orders.map((o) => [o.orderId, o.side, o.rawSide, o.price, o.size, o.sizeMatched, o.sizeRemaining, o.placedDate, o.status])).toEqual([
      ["0xo1", "LAY", "SELL", 0.4, 10, 4, 6, 1765000000000, "live"],
    ]);
  });
});

describe("positions", () => {
  const row = (condition_id: string, token_id: string) => ({ proxy_wallet: WALLET, condition_id, token_id, current_size: 5, avg_price: 0.4 });
  const holdings = (rows: unknown[]) => ((venue.state.insight as { positions: Record<string, unknown[]> }).positions[WALLET] = rows);

  it("repeats an empty single-condition read for all conditions", async () => {
    holdings([row("0xc2", "t2")]);
    const rows = await layer().fetchUserPositions({ conditionIds: ["0xc1"] });
    expect(rows).toEqual([]);
    expect(venue.requestsTo("/v2/positions").map((r) => [r.query.condition, r.query.filter_type, r.query.limit])).toEqual([
      ["0xc1", "TOKENS", "500"],
      [undefined, "TOKENS", "500"],
    ]);
  });

  it("follows the cursor, flags a failed later page partial and a failed first page errored", async () => {
    const rows = holdings(Array.from({ length: 1_200 }, (_, i) => row(`0xc${i % 2}`, `t${i}`)));
    const all = await layer().fetchUserPositions({ conditionIds: ["0xc1", "0xc0"] });
    expect([all.length, all.errored, all.partial]).toEqual([1_200, undefined, undefined]);
    venue.script({ path: "/v2/positions", answers: [{ status: 500, body: "down" }] });
    const failed = await layer().fetchUserPositions({});
    expect([failed.length, failed.errored]).toEqual([0, true]);
    const firstPage = { body: { data: rows.slice(0, 500), pagination: { next_cursor: "500" } } };
    venue.script({ path: "/v2/positions", answers: [firstPage, { status: 503, body: "busy" }] });
    const partial = await layer().fetchUserPositions({});
    expect([partial.length, partial.partial, partial.errored]).toEqual([500, true, undefined]);
  });
});

describe("trade history", () => {
  it("a read needing more than 40 pages flags the answer errored and skips the condition for 5 minutes", async () => {
    const getTradesPaginated = vi.fn(async () => ({ trades: [], next_cursor: "more" }));
    const reads = layer({ getTradesPaginated });
    const first = await reads.fetchUserMatchedTrades({ conditionIds: ["0xc1"] });
    expect([getTradesPaginated.mock.calls.length, (first as unknown as { clobTrades: { errored?: boolean } }).clobTrades.errored]).toEqual([40, true]);
    now += TRADE_CEILING_COOLDOWN_MS - 1;
    await reads.fetchUserMatchedTrades({ conditionIds: ["0xc1"] });
    expect(getTradesPaginated).toHaveBeenCalledTimes(40);
    now += 1;
    await reads.fetchUserMatchedTrades({ conditionIds: ["0xc1"] });
    expect(getTradesPaginated).toHaveBeenCalledTimes(80);
  });

  it("the user's maker order on the other outcome token gives a record on that token with the trade's side", async () => {
    const trade = {
      id: "tr9",
      market: "0xc1",
      asset_id: "71321",
      side: "BUY",
      price: "0.6",
      size: "10",
      status: "MINED",
      match_time: "1765000000",
      taker_order_id: "0xtaker",
      maker_orders: [
        { order_id: "0xm1", maker_address: "0xsomeone", asset_id: "71321", price: "0.6", matched_amount: "4" },
        { order_id: "0xm2", maker_address: WALLET.toUpperCase().replace("0X", "0x"), asset_id: "71322", price: "0.4", matched_amount: "6" },
      ],
    };
    const reads = layer({ getTradesPaginated: async () => ({ trades: [trade], next_cursor: "LTE=" }) });
    const records = await reads.fetchUserMatchedTrades({ conditionIds: ["0xc1"] });
    expect(records.map((r) => [r.id, r.tokenId, r.side, r.price, r.size, r._negRiskComplement, r._userMakerOrderId, r.timestamp])).toEqual([
      ["tr9", "71322", "BUY", "0.4", "6", true, "0xm2", 1765000000],
    ]);
  });
});

describe("books and market information", () => {
  it("reads books in one batch and fills the gaps one by one, in token order", async () => {
    venue.state.books = { a: { asset_id: "a", bids: [], asks: [] }, c: { asset_id: "c", bids: [], asks: [] } };
    venue.script({ method: "POST", path: "/books", answers: [{ body: [{ asset_id: "c", bids: [], asks: [] }] }] });
    const books = await layer().fetchActiveMarketsInfo({ tokenIds: ["a", "b", "c"] });
    expect(books.map((b) => b.tokenId)).toEqual(["a", "c"]);
    expect(venue.requestsTo("/book").map((r) => r.query.token_id).sort()).toEqual(["a", "b"]);
    venue.script({ method: "POST", path: "/books", answers: [{ status: 500, body: "x" }] });
    expect(await layer().fetchActiveMarketsInfo({ tokenIds: ["a"], gapFill: false })).toEqual([]);
  });

  it.each([
    [{ fd: { r: 0.03, e: 1 } }, 0.03],
    [{ tbf: 200 }, 0.02],
    [{ taker_base_fee: 0.01 }, 0.01],
    [{ fee_rate_bps: "150" }, 0.015],
    [{ data: [{ feeRate: 0.04 }] }, 0.04],
  ])("reads the fee rate of %j", (answer, rate) => {
    expect(clobMarketInfoReader(answer)?.feeRate).toBe(rate);
  });
});
