import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeBetRequests, marketBuyAmount, resetOrderLayerStateForTest, TRY_AGAIN_TEXT, type VenueOrderClient } from "./order-requests";
import { rateLimitCooldownState, resetRateLimitCooldownForTest } from "./rate-limit-cooldown";
import { inertPositionsLink } from "./positions-link";
import { loadOrderClientLibrary } from "./venue-libraries";

const FUNDER = `0x${"f1".repeat(20)}`;
const never = () => new Promise<never>(() => {});

type Fn = ReturnType<typeof vi.fn<(...args: unknown[]) => Promise<unknown>>>;
function fakeClient(over: Partial<Record<keyof VenueOrderClient, unknown>> = {}) {
  const client: Record<Exclude<keyof VenueOrderClient, "tickSizes" | "negRisk" | "signatureType">, Fn> & { tickSizes: Record<string, unknown>; negRisk: Record<string, unknown> } = {
    tickSizes: {} as Record<string, unknown>,
    negRisk: {} as Record<string, unknown>,
    createAndPostOrder: vi.fn(async () => ({ success: true, orderID: "0xo1", status: "live" })),
    createAndPostMarketOrder: vi.fn(async () => ({ success: true, orderID: "0xm1", status: "matched", takingAmount: "10" })),
    getBalanceAllowance: vi.fn(async () => ({ balance: "100000000", allowances: {} })),
    updateBalanceAllowance: vi.fn(async () => undefined),
    getTickSize: vi.fn(async () => "0.01"),
    getNegRisk: vi.fn(async () => false),
    cancelOrder: vi.fn(async () => ({ canceled: ["0xo1"], not_canceled: {} })),
    cancelOrders: vi.fn(async () => ({ canceled: [], not_canceled: {} })),
    cancelMarketOrders: vi.fn(async () => ({})),
    cancelAll: vi.fn(async () => ({})),
    getOrder: vi.fn(async () => ({})),
  } as never;
  return Object.assign(client, over) as typeof client;
}

// The positions store and ledger are not wired in yet: these cases run against the inert stand-in.
function layer(client: ReturnType<typeof fakeClient>, signatureType = 0) {
  const tradingClient = { createAuthenticatedClobClient: vi.fn(async () => ({ client: client as unknown as VenueOrderClient })), clearAuthClientCache: vi.fn() };
  const requests = makeBetRequests(
    { apiCreds: {}, walletAddress: FUNDER, tradingAuth: { signerAddress: FUNDER, funderAddress: FUNDER, signatureType }, identityConfirmed: true },
    { tradingClient, positions: inertPositionsLink },
  )!;
  return { requests, tradingClient };
}

const buy = (price: number, extra = {}) => ({ tokenId: "101", side: "BUY", price, size: 10, ...extra });
const postedOptions = (fn: Fn) => (fn.mock.calls.at(-1) as unknown[])[1];

beforeEach(async () => {
  await loadOrderClientLibrary();
  vi.useFakeTimers();
  resetOrderLayerStateForTest();
  resetRateLimitCooldownForTest();
});
afterEach(() => vi.useRealTimers());

describe("tick sizes", () => {
  it("assumes 0.01 for a cent price when the tick-size read times out", async () => {
    const client = fakeClient({ getTickSize: vi.fn(never) });
    const { requests } = layer(client);
    const placed = requests.placeBet(buy(0.37));
    await vi.advanceTimersByTimeAsync(4_000);
    await expect(placed).resolves.toMatchObject({ orderId: "0xo1" });
    expect(postedOptions(client.createAndPostOrder)).toEqual({ tickSize: "0.01", negRisk: false, version: 2 });
    expect(client.tickSizes["101"]).toBeUndefined();
  });

  it("fails with the time-out for an off-grid price when the read times out", async () => {
    const client = fakeClient({ getTickSize: vi.fn(never) });
    const placed = layer(client).requests.placeBet(buy(0.375));
    const check = expect(placed).rejects.toMatchObject({ message: TRY_AGAIN_TEXT, isTimeout: true });
    await vi.advanceTimersByTimeAsync(4_000);
    await check;
    expect(client.createAndPostOrder).not.toHaveBeenCalled();
  });

  it("re-reads a cent tick size for a price on a finer grid before posting", async () => {
    const client = fakeClient({ getTickSize: vi.fn(async () => "0.005") });
    await layer(client).requests.placeBet(buy(0.375, { tickSize: "0.01", negRisk: true }));
    expect(client.getTickSize).toHaveBeenCalledTimes(1);
    expect(postedOptions(client.createAndPostOrder)).toEqual({ tickSize: "0.005", negRisk: true, version: 2 });
  });

  it("refuses a price off the market's steps", async () => {
    const client = fakeClient();
    await expect(layer(client).requests.placeBet(buy(0.3712))).rejects.toMatchObject({ isOffTick: true });
  });
});

describe("market buys", () => {
  it.each([
    [10, 0.5, 5],
    [1, 2.3101, 2.31],
    [1, 2.3102, 2.32],
    [1, 0.000001, 0.01],
  ])("%d shares at %d cost %d", (size, price, amount) => {
    expect(marketBuyAmount(size, price)).toBe(amount);
  });

  it("posts the dollar amount through the market-order call", async () => {
    const client = fakeClient();
    const answer = await layer(client).requests.placeBet(buy(0.5, { orderType: "fok" }));
    expect(client.createAndPostMarketOrder.mock.calls[0]!.slice(0, 1)).toEqual([{ tokenID: "101", side: "BUY", price: 0.5, amount: 5, orderType: "FOK" }]);
    expect(answer).toMatchObject({ orderId: "0xm1", _signedSize: 10 });
  });
});

describe("repeats and lost answers", () => {
  it("sends one order for two equal clicks within 30 ms", async () => {
    const client = fakeClient();
    const { requests } = layer(client);
    const [a, b] = await Promise.all([requests.placeBet(buy(0.4)), requests.placeBet(buy(0.4))]);
    expect(a).toBe(b);
    expect(client.createAndPostOrder).toHaveBeenCalledTimes(1);
  });

  it("blocks the same order for 20 s after its answer was lost", async () => {
    const client = fakeClient({ createAndPostOrder: vi.fn(async () => ({ error: "upstream", status: 504 })) });
    const { requests } = layer(client);
    await expect(requests.placeBet(buy(0.4))).rejects.toMatchObject({ code: "PLACE_ANSWER_LOST", answerLost: true, status: 504 });
    await expect(requests.placeBet(buy(0.4))).rejects.toMatchObject({ code: "PLACE_AMBIGUOUS_PENDING" });
    await vi.advanceTimersByTimeAsync(20_000);
    client.createAndPostOrder.mockImplementation(async () => ({ success: true, orderID: "0xo2", status: "live" }));
    await expect(requests.placeBet(buy(0.4))).resolves.toMatchObject({ orderId: "0xo2" });
  });
});

describe("sells against held and reserved shares", () => {
  const sell = { tokenId: "202", side: "SELL", price: 0.6, size: 12 };

  it("cuts a refused sell to the venue's free shares and posts once more", async () => {
    const client = fakeClient({ getBalanceAllowance: vi.fn(async () => ({ balance: "12000000", allowances: {} })) });
    client.createAndPostOrder
      .mockImplementationOnce(async () => ({ error: "not enough balance / allowance: the balance is not enough -> balance: 8000000, order amount: 12000000" }) as never)
      .mockImplementationOnce(async () => ({ success: true, orderID: "0xs1", status: "live" }));
    const answer = await layer(client).requests.placeBet(sell);
    expect(client.createAndPostOrder.mock.calls.map((c) => (c[0] as { size: number }).size)).toEqual([12, 8]);
    expect(answer).toMatchObject({ orderId: "0xs1", _signedSize: 8 });
  });

  it.each([
    ["active orders", "sum of active orders: 7000000, sum of matched orders: 0", "7 shares held by an open order — cancel it"],
    ["matched only", "sum of active orders: 0, sum of matched orders: 7000000", "7 shares already sold — settling now"],
  ])("names shares reserved by %s", async (_, sums, text) => {
    const client = fakeClient({ getBalanceAllowance: vi.fn(async () => ({ balance: "12000000", allowances: {} })) });
    client.createAndPostOrder.mockImplementation(async () => ({ error: `the balance is not enough -> balance: 10000000, order amount: 12000000, ${sums}` }) as never);
    await expect(layer(client).requests.placeBet(sell)).rejects.toMatchObject({ message: text, code: "POSITION_FULLY_RESERVED" });
  });
});

describe("balance checks", () => {
  it.each([
    ["a short buy", buy(0.5), "1000000", "Not enough balance to place this order"],
    ["a short sell", { tokenId: "9", side: "SELL", price: 0.5, size: 10 }, "2000000", "Not enough shares to sell"],
    ["a buy short of its fee", buy(0.5, { feeRate: 0.25 }), "5100000", "Not enough balance to cover the fee estimate for this order"],
  ])("refuses %s before posting", async (_, order, balance, text) => {
    const client = fakeClient({ getBalanceAllowance: vi.fn(async () => ({ balance, allowances: {} })) });
    await expect(layer(client).requests.placeBet(order)).rejects.toThrow(text);
    expect(client.createAndPostOrder).not.toHaveBeenCalled();
  });

  it("lets a deposit wallet's buy through as advisory", async () => {
    const client = fakeClient({ getBalanceAllowance: vi.fn(async () => ({ balance: "1000000", allowances: {} })) });
    await expect(layer(client, 3).requests.placeBet(buy(0.5))).resolves.toMatchObject({ orderId: "0xo1" });
  });
});

describe("rate-limit cooldown", () => {
  it("arms 3.5 s then 7 s on rate-limited buys, still placing sells", async () => {
    const limited = async () => ({ error: "Too many requests", status: 429, retryAfterMs: 1_000 });
    const client = fakeClient({ createAndPostOrder: vi.fn(limited) });
    const { requests } = layer(client);
    await expect(requests.placeBet(buy(0.4))).rejects.toMatchObject({ status: 429 });
    expect(rateLimitCooldownState().remainingMs).toBe(1_000);
    resetRateLimitCooldownForTest();
    client.createAndPostOrder.mockImplementation(async () => ({ error: "Too many requests", status: 429 }) as never);
    const first = requests.placeBet(buy(0.41));
    const firstCheck = expect(first).rejects.toMatchObject({ status: 429 });
    await vi.advanceTimersByTimeAsync(550);
    await firstCheck;
    expect(client.createAndPostOrder).toHaveBeenCalledTimes(4);
    expect(rateLimitCooldownState().remainingMs).toBe(3_500);
    await expect(requests.placeBet(buy(0.42))).rejects.toThrow("Polymarket is rate limiting this account. Try again in 4s.");
    client.createAndPostOrder.mockImplementation(async () => ({ success: true, orderID: "0xs9", status: "live" }) as never);
    await expect(requests.placeBet({ tokenId: "202", side: "SELL", price: 0.5, size: 5 })).resolves.toMatchObject({ orderId: "0xs9" });
    await vi.advanceTimersByTimeAsync(4_000);
    client.createAndPostOrder.mockImplementation(async () => ({ error: "rate limited", status: 429 }) as never);
    const second = requests.placeBet(buy(0.43));
    const secondCheck = expect(second).rejects.toMatchObject({ status: 429 });
    await vi.advanceTimersByTimeAsync(550);
    await secondCheck;
    expect(rateLimitCooldownState().remainingMs).toBe(7_000);
  });
});

describe("cancels and readiness", () => {
  it("answers an empty batch cancel without calling the venue", async () => {
    const client = fakeClient();
    const { requests, tradingClient } = layer(client);
    await expect(requests.cancelBetsBatch({ orderIds: ["", null, undefined] })).resolves.toEqual({ success: true, canceled: [], not_canceled: {} });
    expect(tradingClient.createAuthenticatedClobClient).not.toHaveBeenCalled();
  });

  it("reports a cancel the venue refused with its reason", async () => {
    const client = fakeClient({ cancelOrder: vi.fn(async () => ({ canceled: [], not_canceled: { "0xo1": "order already matched" } })) });
    await expect(layer(client).requests.cancelBet({ orderId: "0xo1" })).resolves.toEqual({ success: false, orderId: "0xo1", reason: "order already matched" });
  });

  it("waits for a funder wallet's identity before trading", async () => {
    const client = fakeClient();
    const tradingClient = { createAuthenticatedClobClient: vi.fn(), clearAuthClientCache: vi.fn() };
    const requests = makeBetRequests(
      { apiCreds: {}, walletAddress: FUNDER, tradingAuth: { signerAddress: FUNDER, funderAddress: FUNDER, signatureType: 1 }, identityConfirmed: false },
      { tradingClient },
    )!;
    await expect(requests.placeBet(buy(0.4))).rejects.toThrow("Still connecting — try again in a moment");
    expect(makeBetRequests({ apiCreds: {}, tradingAuth: {} }, { tradingClient })).toBeUndefined();
    expect(client.createAndPostOrder).not.toHaveBeenCalled();
  });
});

describe("warm caches and held shares", () => {
  it("drops answers of the wrong shape and never fails", async () => {
    const client = fakeClient({ getTickSize: vi.fn(async () => "0.3"), getNegRisk: vi.fn(async () => { throw new Error("down"); }) });
    client.tickSizes["101"] = "0.3";
    await expect(layer(client).requests.warmOrderPlacementCaches({ tokenIds: [" 101 ", "101", ""] })).resolves.toBeUndefined();
    expect(client.getTickSize).toHaveBeenCalledTimes(1);
    expect(client.tickSizes["101"]).toBeUndefined();
  });

  it.each([
    ["8000000", 8],
    ["500000", 0.5],
    ["12.5", 12.5],
  ])("reads a held balance of %s as %d shares, installed for the positions store", async (balance, shares) => {
    const client = fakeClient({ getBalanceAllowance: vi.fn(async () => ({ balance, allowances: {} })) });
    const installed: unknown[] = [];
    const positions = { ...inertPositionsLink, setPositionRefresher: (reader: unknown, identity?: string) => (installed.push([typeof reader, identity]), () => {}) };
    const tradingClient = { createAuthenticatedClobClient: vi.fn(async () => ({ client: client as unknown as VenueOrderClient })), clearAuthClientCache: vi.fn() };
    const requests = makeBetRequests(
      { apiCreds: {}, walletAddress: FUNDER, tradingAuth: { signerAddress: FUNDER, funderAddress: FUNDER.toUpperCase().replace("0X", "0x"), signatureType: 0 }, identityConfirmed: true },
      { tradingClient, positions },
    )!;
    expect(installed).toEqual([["function", FUNDER]]);
    expect(await requests.readHeldShares("303")).toBe(shares);
  });
});

describe("allowance refusals", () => {
  const EXCHANGE_V2 = "0xE111180000d2663C0091e4f400237545B87B996B";
  it.each([
    ["the order's own spender", EXCHANGE_V2, 1, 2],
    ["another spender", "0x4bFb41d5B3570DeFd03C39a9A4D8dE6Bd8B8982E", 0, 1],
  ])("refreshes once and posts again only for %s", async (_, spender, updates, posts) => {
    const client = fakeClient({ getBalanceAllowance: vi.fn(async () => ({ balance: "100000000", allowances: { [EXCHANGE_V2.toLowerCase()]: "100000000" } })) });
    client.createAndPostOrder
      .mockImplementationOnce(async () => ({ error: `not enough balance / allowance: allowance is not enough -> spender: ${spender}` }) as never)
      .mockImplementationOnce(async () => ({ success: true, orderID: "0xa1", status: "live" }));
    const placed = layer(client).requests.placeBet(buy(0.4));
    const settled = placed.then((v) => v, (e: Error) => e);
    await vi.advanceTimersByTimeAsync(500);
    const result = await settled;
    expect(client.updateBalanceAllowance).toHaveBeenCalledTimes(updates);
    expect(client.createAndPostOrder).toHaveBeenCalledTimes(posts);
    expect(result).toMatchObject(posts === 2 ? { orderId: "0xa1" } : { message: expect.stringContaining("allowance is not enough") });
  });
});

describe("sells against shares reserved by resting orders", () => {
  const sell = { tokenId: "202", side: "SELL", price: 0.6, size: 12 };
  const reservedRefusal = async () => ({ error: "the balance is not enough -> balance: 10000000, order amount: 12000000, sum of active orders: 7000000, sum of matched orders: 0" });
  const posted = async () => ({ success: true, orderID: "0xh1", status: "live" });
  const held = () => fakeClient({ getBalanceAllowance: vi.fn(async () => ({ balance: "12000000", allowances: {} })) });
  const settle = async <T>(p: Promise<T>) => {
    const done = p.then((v) => v, (e: unknown) => e);
    await vi.advanceTimersByTimeAsync(2_000);
    return done;
  };

  it("holds the full size through three refusals, 500 ms apart, then names the release", async () => {
    const client = held();
    client.createAndPostOrder.mockImplementation(reservedRefusal as never);
    const result = await settle(layer(client).requests.placeBet({ ...sell, holdFullSellSize: true }));
    expect(client.createAndPostOrder.mock.calls.map((c) => (c[0] as { size: number }).size)).toEqual([12, 12, 12, 12]);
    expect(result).toMatchObject({ message: "7 shares being released — retry shortly", code: "POSITION_FULLY_RESERVED" });

    const again = held();
    again.createAndPostOrder.mockImplementationOnce(reservedRefusal as never).mockImplementationOnce(posted);
    const placed = layer(again).requests.placeBet({ ...sell, price: 0.61, holdFullSellSize: true });
    await vi.advanceTimersByTimeAsync(499);
    expect(again.createAndPostOrder).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(placed).resolves.toMatchObject({ orderId: "0xh1", _postedSize: 12, _signedSize: 12 });
  });

  type Case = [string, () => Promise<unknown>, Record<string, unknown>, { gone: string[]; live: string[] }, Record<string, unknown>, number];
  it.each<Case>([
    ["a confirmed cancel posts the full size again", async () => ({ canceled: ["0xr1"], not_canceled: {} }), { status: "CANCELED" }, { gone: ["0xr1", "0xr2"], live: [] }, { orderId: "0xh1" }, 2],
    ["a refused cancel keeps the reserver live", async () => ({ canceled: [], not_canceled: { "0xr1": "matched" } }), { status: "LIVE", size_remaining: "3" }, { gone: [], live: ["0xr1", "0xr2"] }, { message: "7 shares held by an open order — cancel it" }, 1],
    ["a lost cancel answer re-reads every reserver", async () => ({ error: "gateway", status: 504 }), { status: "MATCHED", original_size: "3", size_matched: "3" }, { gone: ["0xr1", "0xr2"], live: [] }, { code: "POSITION_FULLY_RESERVED" }, 1],
  ])("%s", async (_, cancelAnswer, reread, settled, outcome, posts) => {
    const client = held();
    client.cancelMarketOrders.mockImplementation(cancelAnswer as never);
    client.getOrder.mockImplementation(async () => reread);
    client.createAndPostOrder.mockImplementationOnce(reservedRefusal as never).mockImplementation(posted);
    if (posts === 1) client.createAndPostOrder.mockImplementation(reservedRefusal as never);
    const heard: unknown[] = [];
    const result = await settle(
      layer(client).requests.placeBet({ ...sell, autoCancelReservers: true, reserverOrderIds: ["0xr1", " 0xr2 ", ""], onReserverCancelSettled: (s) => heard.push(s) }),
    );
    expect(client.cancelMarketOrders).toHaveBeenCalledWith({ asset_id: "202" });
    expect(heard).toEqual([settled]);
    expect(result).toMatchObject(outcome);
    expect(client.createAndPostOrder).toHaveBeenCalledTimes(posts);
    expect(client.cancelMarketOrders).toHaveBeenCalledTimes(1);
  });
});

describe("fee rates and protocol version", () => {
  const CODE = `0x${"b1".repeat(32)}`;
  const withBuilder = (over: Partial<Record<keyof VenueOrderClient, unknown>> = {}) => {
    const client = fakeClient(over) as ReturnType<typeof fakeClient> & Record<string, unknown>;
    return Object.assign(client, {
      builderConfig: { builderCode: CODE },
      builderFeeRates: { [CODE]: { maker: 0.001 } } as Record<string, unknown>,
      feeInfos: { "101": { rate: 0, exponent: 1 } } as Record<string, unknown>,
      feeRates: {} as Record<string, unknown>,
      tokenConditionMap: { "102": "0xc2", "103": "0xc3" } as Record<string, unknown>,
      ensureBuilderFeeRateCached: vi.fn(async function (this: Record<string, Record<string, unknown>>, code: string) {
        this.builderFeeRates![code] ??= { maker: 0, taker: 0.002 };
      }),
      resolveVersion: vi.fn(async () => 2),
      getFeeExponent: vi.fn(async (t: string) => {
        if (t === "102") throw new Error("failed to fetch market info for condition id 0xc2");
        return 1;
      }),
      getFeeRateBps: vi.fn(async function (this: Record<string, Record<string, unknown>>, t: string) {
        return (this.feeRates![t] = t === "103" ? "lots" : 0);
      }),
    });
  };

  it("replaces a builder fee rate without numeric parts before placing, and a failed read costs no order", async () => {
    const client = withBuilder();
    await layer(client).requests.placeBet(buy(0.4));
    await vi.advanceTimersByTimeAsync(0);
    expect(client.ensureBuilderFeeRateCached).toHaveBeenCalledWith(CODE);
    expect((client.builderFeeRates as Record<string, unknown>)[CODE]).toEqual({ maker: 0, taker: 0.002 });

    const failing = withBuilder({ ensureBuilderFeeRateCached: vi.fn(async () => { throw new Error("down"); }) });
    await expect(layer(failing).requests.placeBet(buy(0.4))).resolves.toMatchObject({ orderId: "0xo1" });
  });

  it("warms the version and the fee exponents of tokens without fee facts, forgetting the first that fails", async () => {
    const client = withBuilder();
    await layer(client).requests.warmOrderPlacementCaches({ tokenIds: ["101", "102", "103"] });
    expect(client.resolveVersion).toHaveBeenCalledTimes(1);
    expect(client.getFeeExponent.mock.calls.map((c: unknown[]) => c[0])).toEqual(["102"]);
    expect(client.tokenConditionMap).toEqual({ "103": "0xc3" });
    expect(client.getFeeRateBps).toHaveBeenCalledTimes(3);
    expect(client.feeRates).toEqual({ "101": 0, "102": 0 });
  });
});
