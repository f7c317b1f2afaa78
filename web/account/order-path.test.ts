// The order path against the fake venue: the real order library over the signer bridge, talking
// HTTP to the fake order API, which checks the L1 signature and the L2 HMAC headers itself.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { verifyTypedData } from "viem";
import { privateKeyToAccount } from "viem/accounts";
import { fakeVenue, serveFakeVenue } from "../testing/fake-venue";
import { startOrderApiTest } from "../testing/order-api-session";
// @ts-expect-error plain JavaScript module shared with the tests of the real program
import { ORDER_FIELDS, exchangeDomain, postedOrderMessage } from "../../tests/fakes/venue/typed-data.mjs";
import type { FakeShell } from "../platform/fake-shell";
import { l1HeadersSigner } from "./clob-auth.fixture";
import { makeBetRequests, type TradingClientSource } from "./order-requests";
import { rememberV2Tokens } from "./protocol-v2";
import { classifyOrderError, orderErrorText } from "./rejections";
import { createAuthenticatedClobClient, tradingClient } from "./trading-client";

const KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const account = privateKeyToAccount(KEY);
const SIGNER = account.address.toLowerCase();
const V1_TOKEN = "71321045679252212594626385532706912750332728571942532289631379312455583992563";
const V2_TOKEN = "52114319501245915516055106046884209969926127482827954674443846427813813222426";

type Posted = { body: { order: Record<string, string | number>; orderType: string }; record: Record<string, string> };

// The posted order's signature checked against one exchange's domain.
const verifiesFor = (posted: Posted, version: string, verifyingContract: `0x${string}`): Promise<boolean> =>
  verifyTypedData({
    address: account.address,
    domain: exchangeDomain(version, verifyingContract),
    types: { Order: ORDER_FIELDS },
    primaryType: "Order",
    message: postedOrderMessage(posted.body.order),
    signature: posted.body.order.signature as `0x${string}`,
  } as never);

const venue = fakeVenue({ verifyL1: (h) => l1HeadersSigner(h) });
const state = () =>
  venue.state.orders as { posted: Posted[]; creds: Record<string, unknown>; timeOffsetSeconds: number; maxSkewSeconds?: number; open: Record<string, { status: string }> };
let server: ReturnType<typeof serveFakeVenue>;
let shell: FakeShell;
beforeAll(() => (server = serveFakeVenue(venue)));
afterAll(() => server.close());
beforeEach(async () => {
  shell = await startOrderApiTest(venue, account);
});
afterEach(() => {
  shell.remove();
  vi.useRealTimers();
});

async function signedIn() {
  const login = await tradingClient.login({ privateKey: KEY, signatureType: 0 });
  const requests = makeBetRequests(
    { apiCreds: login, walletAddress: login.walletAddress, tradingAuth: login, identityConfirmed: true },
    { tradingClient: tradingClient as unknown as TradingClientSource },
  )!;
  return { login, requests };
}

describe("set-up against the order API", () => {
  it("creates credentials when none can be derived, with L1 headers the venue verified, then derives them", async () => {
    const { login } = await signedIn();
    expect(venue.requests.map((r) => `${r.method} ${r.path}`)).toEqual(["GET /time", "GET /auth/derive-api-key", "POST /auth/api-key"]);
    expect(login).toMatchObject({ signerAddress: SIGNER, walletAddress: SIGNER, signatureType: 0, proxyAddress: null });
    expect(state().creds[SIGNER]).toEqual({ apiKey: login.apiKey, secret: login.secret, passphrase: login.passphrase });
    const again = await tradingClient.login({ privateKey: KEY, signatureType: 0 });
    expect(again.apiKey).toBe(login.apiKey);
    expect(venue.requestsTo("/auth/api-key")).toHaveLength(1);
  });

  it("signs with the venue's clock when the local one is 40 s behind, so a venue refusing stale stamps accepts", async () => {
    state().timeOffsetSeconds = 40;
    state().maxSkewSeconds = 30;
    const { requests } = await signedIn();
    await expect(requests.placeBet({ tokenId: V1_TOKEN, side: "BUY", price: 0.4, size: 10 })).resolves.toMatchObject({ status: "live" });
    const derive = venue.requestsTo("/auth/derive-api-key")[0]!;
    // The venue's clock when the request arrived; the estimate may lag it by the flooring of a second.
    const venueNow = Math.floor(derive.at / 1000) + 40;
    expect(Math.abs(Number(derive.headers.poly_timestamp) - venueNow)).toBeLessThanOrEqual(1);
    expect(await l1HeadersSigner({ POLY_ADDRESS: derive.headers.poly_address, POLY_SIGNATURE: derive.headers.poly_signature, POLY_TIMESTAMP: derive.headers.poly_timestamp, POLY_NONCE: derive.headers.poly_nonce })).toBe(account.address);
  });

  it("retries a 404 derive and a 503 create, then fails with the create answer", async () => {
    venue.script({ method: "GET", path: "/auth/derive-api-key", answers: [{ status: 404, body: { error: "not found" } }], repeat: true });
    venue.script({ method: "POST", path: "/auth/api-key", answers: [{ status: 503, body: { error: "upstream unavailable" } }], repeat: true });
    await expect(tradingClient.login({ privateKey: KEY, signatureType: 0 })).rejects.toMatchObject({ message: "upstream unavailable", status: 503 });
    const times = venue.requestsTo("/auth/api-key").map((r) => r.at);
    expect(times).toHaveLength(3);
    expect(venue.requestsTo("/auth/derive-api-key")[1]!.at - times[0]!).toBeGreaterThanOrEqual(390);
    expect(venue.requestsTo("/auth/derive-api-key")[2]!.at - times[1]!).toBeGreaterThanOrEqual(1_190);
  });
});

describe("orders through the order API", () => {
  it.each([
    ["a version-2 order", V1_TOKEN, "2", "0xE111180000d2663C0091e4f400237545B87B996B"],
    ["an order on a second-protocol token", V2_TOKEN, "3", "0xe3333700cA9d93003F00f0F71f8515005F6c00Aa"],
  ] as const)("posts %s signed for its exchange, with HMAC headers the venue accepted", async (_, token, version, exchange) => {
    if (version === "3") rememberV2Tokens([token], "v2");
    const { requests } = await signedIn();
    const answer = await requests.placeBet({ tokenId: token, side: "BUY", price: 0.4, size: 10 });
    const posted = state().posted;
    expect(posted).toHaveLength(1);
    expect(answer).toMatchObject({ orderId: posted[0]!.record.id, status: "live", _signedSize: 10 });
    expect(posted[0]!.record).toMatchObject({ asset_id: token, side: "BUY", original_size: "10", price: "0.4" });
    expect(posted[0]!.body.orderType).toBe("GTC");
    expect(await verifiesFor(posted[0]!, version, exchange)).toBe(true);
    const [otherVersion, otherExchange] = version === "2" ? (["3", "0xe3333700cA9d93003F00f0F71f8515005F6c00Aa"] as const) : (["2", "0xE111180000d2663C0091e4f400237545B87B996B"] as const);
    expect(await verifiesFor(posted[0]!, otherVersion, otherExchange)).toBe(false);
  });

  it.each([
    [{ status: 400, body: { error: "invalid price (0.401), min: 0.01 - max: 0.99" } }, "PRICE_OFF_GRID", "Price not allowed — move it one tick"],
    [{ status: 400, body: { error: "not enough balance / allowance: the balance is not enough -> balance: 1000000, sum of matched orders: 0, sum of active orders: 4000000, order amount: 4000000" } }, "BALANCE_INSUFFICIENT", "Not enough free balance — size down or cancel"],
    [{ status: 425, body: { error: "Too Early: the matching engine is restarting" } }, "ENGINE_RESTARTING", "Not placed — orders paused for a few seconds"],
  ])("turns the refusal %j into its class and text", async (answer, code, text) => {
    const { requests } = await signedIn();
    venue.script({ method: "POST", path: "/order", answers: [answer], repeat: true });
    const error = await requests.placeBet({ tokenId: V1_TOKEN, side: "BUY", price: 0.4, size: 10 }).catch((e: unknown) => e);
    expect(classifyOrderError(error)?.code).toBe(code);
    expect(orderErrorText(error)).toBe(text);
  });

  it("is refused by the venue when the request headers are not signed with the key's secret", async () => {
    const { requests } = await signedIn();
    const creds = state().creds[SIGNER] as { secret: string };
    creds.secret = btoa("another secret, not the one handed out");
    const error = await requests.placeBet({ tokenId: V1_TOKEN, side: "BUY", price: 0.4, size: 10 }).catch((e: unknown) => e);
    expect(classifyOrderError(error)?.code).toBe("AUTH_SESSION");
    expect(orderErrorText(error)).toBe("Session expired — sign in again");
    expect(state().posted).toHaveLength(0);
    expect(error).toMatchObject({ status: 401 });
  });

  it("lists open orders and cancels through L2-signed calls: one, a batch, and none without a call", async () => {
    const { login, requests } = await signedIn();
    const ids: string[] = [];
    for (const price of [0.41, 0.42, 0.43]) ids.push(((await requests.placeBet({ tokenId: V1_TOKEN, side: "BUY", price, size: 5 })) as { orderId: string }).orderId);
    const { client } = await createAuthenticatedClobClient({ apiCreds: login, signatureType: 0, funderAddress: login.funderAddress });
    const open = await (client.getOpenOrders as () => Promise<Array<{ id: string; price: string }>>).call(client);
    expect(open.map((o) => [o.id, o.price])).toEqual([[ids[0], "0.41"], [ids[1], "0.42"], [ids[2], "0.43"]]);
    expect(await requests.cancelBet({ orderId: ids[0]! })).toMatchObject({ success: true, canceled: [ids[0]] });
    expect(await requests.cancelBetsBatch({ orderIds: [ids[1], ids[2], ids[0]] })).toMatchObject({ success: false, canceled: [ids[1], ids[2]] });
    const before = venue.requests.length;
    expect(await requests.cancelBetsBatch({ orderIds: [] })).toMatchObject({ success: true });
    expect(venue.requests.length).toBe(before);
    expect(Object.values(state().open).map((o) => o.status)).toEqual(["CANCELED", "CANCELED", "CANCELED"]);
  });
});

describe("market facts through the order API", () => {
  const CONDITION = `0x${"c1".repeat(32)}`;

  it("warms the version and fee facts, forgetting a token whose market cannot be read", async () => {
    (venue.state.orders as { markets: Record<string, unknown> }).markets[V1_TOKEN] = { conditionId: CONDITION, tickSize: "0.001", negRisk: true, feeRate: 0.02, feeExponent: 2 };
    const { login, requests } = await signedIn();
    await requests.warmOrderPlacementCaches({ tokenIds: [V1_TOKEN, "999"] });
    // The layer's own client: equal arguments share it.
    const { client } = await createAuthenticatedClobClient({ apiCreds: login, signatureType: 0, funderAddress: login.funderAddress });
    expect(venue.requestsTo("/version")).toHaveLength(1);
    expect(client.feeInfos).toEqual({ [V1_TOKEN]: { rate: 0.02, exponent: 2 } });
    expect(client.tickSizes).toMatchObject({ [V1_TOKEN]: "0.001" });
    expect(client.negRisk).toMatchObject({ [V1_TOKEN]: true });
    expect(Object.keys(client.tokenConditionMap as object)).toEqual([V1_TOKEN]);
  });

  it("posts a market buy of 10 shares at 0.5 as 5 dollars, and maps an unreadable market to a retry", async () => {
    (venue.state.orders as { markets: Record<string, unknown> }).markets[V1_TOKEN] = { conditionId: CONDITION };
    const { requests } = await signedIn();
    const answer = await requests.placeBet({ tokenId: V1_TOKEN, side: "BUY", price: 0.5, size: 10, orderType: "FOK" });
    const posted = state().posted[0]!;
    expect(answer).toMatchObject({ orderId: posted.record.id, _signedSize: 10 });
    expect([posted.body.orderType, posted.body.order.makerAmount]).toEqual(["FOK", "5000000"]);
    expect(await verifiesFor(posted, "2", "0xE111180000d2663C0091e4f400237545B87B996B")).toBe(true);
    await expect(requests.placeBet({ tokenId: "424242", side: "BUY", price: 0.5, size: 10, orderType: "FOK" })).rejects.toThrow("Not placed — try again in a moment");
  });
});
