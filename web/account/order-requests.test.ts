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
