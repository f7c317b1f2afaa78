import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeVenue, serveFakeVenue, routeShellFetchToTest } from "../testing/fake-venue";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { setBalance } from "../../tests/fakes/venue/rest/chain-rpc.mjs";
import {
  AUTO_REDEEM_STATE,
  RPC_ENDPOINTS,
  autoRedeemStateOf,
  baseUnitsToNumber,
  isErroredList,
  makeAccountService,
  penalizeRpcEndpoint,
  rankRpcEndpoints,
  readTokenBalance,
  resetRpcStateForTest,
  shouldSuggestAutoRedeem,
} from "./account-service";
import { armStanddown, clearStanddown } from "./order-marks";
import { NEW_COLLATERAL_TOKEN, USDC_E_TOKEN } from "./trading-constants";

const WALLET = "0x00000000000000000000000000000000000000f1";
const [A, B, C] = RPC_ENDPOINTS as [string, string, string];
const venue = fakeVenue();
const server = serveFakeVenue(venue);
let restore: () => void;

beforeAll(() => {
  restore = routeShellFetchToTest();
});
afterAll(() => {
  restore();
  server.close();
});
beforeEach(() => {
  venue.reset();
  resetRpcStateForTest();
  clearStanddown();
});
afterEach(() => vi.useRealTimers());

const rpcHits = (host: string) => venue.requests.filter((r) => r.host === host).length;
const hostOf = (u: string) => new URL(u).hostname;

describe("RPC endpoint ranking", () => {
  it.each<[string, Array<[string, number]>, number, string[]]>([
    ["none penalised", [], 0, [A, B, C]],
    ["the first penalised a minute ago", [[A, -60_000]], 0, [B, C, A]],
    ["the first penalised six minutes ago", [[A, -360_000]], 0, [A, B, C]],
    ["two penalised, kept in list order", [[C, -1_000], [A, -2_000]], 0, [B, A, C]],
  ])("%s", (_, marks, now, want) => {
    const t0 = 1_000_000;
    for (const [e, ago] of marks) penalizeRpcEndpoint(e, t0 + ago);
    expect(rankRpcEndpoints(RPC_ENDPOINTS, t0 + now)).toEqual(want);
  });

  it("reads a balance from the next endpoint, and leaves one answering 429 out for a minute and last for five", async () => {
    setBalance(venue, NEW_COLLATERAL_TOKEN, WALLET, "12500000");
    venue.script({ host: hostOf(A), answers: [{ status: 429, body: "Too Many Requests" }] });
    let now = 5_000_000;
    const clock = { now: () => now };
    expect(await readTokenBalance({ walletAddress: WALLET, tokenAddress: NEW_COLLATERAL_TOKEN }, clock)).toBe(12.5);
    expect(rankRpcEndpoints(RPC_ENDPOINTS, now)).toEqual([B, C, A]);

    // Every endpoint fails now: the cooling one is not even asked.
    venue.script({ host: /./, path: "*", answers: [{ status: 500, body: "down" }], repeat: true });
    now += 30_000;
    expect(await readTokenBalance({ walletAddress: WALLET, tokenAddress: NEW_COLLATERAL_TOKEN }, clock)).toBeNull();
    expect(rpcHits(hostOf(A))).toBe(1);
    now += 31_000;
    expect(await readTokenBalance({ walletAddress: WALLET, tokenAddress: NEW_COLLATERAL_TOKEN }, clock)).toBeNull();
    expect(rpcHits(hostOf(A))).toBe(2);
  });

  it.each<[string, number | null]>([
    ["1500000", 1.5],
    ["-5", -0.000005],
    ["12.5", 12.5],
    ["abc", null],
    ["", null],
    ["0", 0],
    ["1000000000000", 1_000_000],
  ])("base units %j are %s", (text, want) => {
    expect(baseUnitsToNumber(text)).toBe(want);
  });
});

describe("account funds", () => {
  const value = (v: number) => ({ status: 200, body: { data: { proxy_wallet: WALLET, value: v } } });

  it("fall back to the last good balances, marked stale, when the chain and the order API cannot be read", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(10_000_000);
    setBalance(venue, NEW_COLLATERAL_TOKEN, WALLET, "7000000");
    setBalance(venue, USDC_E_TOKEN, WALLET, "2500000");
    venue.script({ host: "data-api.polymarket.com", path: "/v2/value", answers: [value(40)] });
    const service = makeAccountService({ walletAddress: WALLET, tradingAuth: { signerAddress: WALLET } });
    armStanddown();
    const first = await service.getAccountFunds();
    expect(first).toMatchObject({ pusdBalance: 7, usdcEBalance: 2.5, cashBalance: 7, availableToBetBalance: 7, collateralBalance: null, positionsValue: 40, portfolioValue: 40 });
    expect(first._balanceStale).toBeUndefined();

    vi.setSystemTime(10_045_000);
    venue.script({ host: /rpc|1rpc/, path: "*", answers: [{ status: 503, body: "down" }], repeat: true });
    venue.script({ host: "data-api.polymarket.com", path: "/v2/value", answers: [{ status: 502, body: "" }] });
    const second = await service.getAccountFunds();
    expect(second).toMatchObject({
      pusdBalance: 7, usdcEBalance: 2.5, cashBalance: 7, availableToBetBalance: 7,
      positionsValue: 40, _positionsValueStale: true, _balanceStale: true, _balanceStaleAgeMs: 45_000,
    });
  });

  it("a first read with nothing known comes back as it is", async () => {
    venue.script({ host: /rpc|1rpc/, path: "*", answers: [{ status: 503, body: "down" }], repeat: true });
    const funds = await makeAccountService({ walletAddress: WALLET }).getAccountFunds();
    expect(funds).toMatchObject({ pusdBalance: null, cashBalance: null, availableToBetBalance: null, positionsValue: null, redeemableValue: 0 });
  });
});

describe("lists", () => {
  const page = (n: number, cursor: string | null) => ({
    status: 200,
    body: { data: Array.from({ length: n }, (_, i) => ({ asset: `t${i}`, size: 1, current_value: 1 })), pagination: { next_cursor: cursor } },
  });

  it.each<[string, Array<{ status: number; body: unknown }>, number | "errored"]>([
    ["follows the cursor to the end", [page(2, "c1"), page(1, null)], 3],
    ["marks a failed page", [page(2, "c1"), { status: 500, body: "x" }], "errored"],
    ["marks running out of pages", Array.from({ length: 20 }, () => page(1, "more")), "errored"],
  ])("positions %s", async (_, answers, want) => {
    venue.script({ host: "data-api.polymarket.com", path: "/v2/positions", answers });
    const list = await makeAccountService({ walletAddress: WALLET }).getPositions();
    if (want === "errored") expect(isErroredList(list) && list.length === 0).toBe(true);
    else expect(list).toHaveLength(want);
  });

  it("activity reads give an errored empty list on failure", async () => {
    venue.script({ host: "data-api.polymarket.com", path: "/v2/activity", answers: [{ status: 429, body: "" }] });
    const list = await makeAccountService({ walletAddress: WALLET }).getAccountStatement();
    expect(isErroredList(list)).toBe(true);
    expect(Object.keys(list)).toEqual([]);
  });
});

describe("automatic redemption", () => {
  const contract = (approved: boolean, spender = "0x1111") => ({ feature: " Auto-Redeem ", approved, spender });
  it.each<[string, unknown, string]>([
    ["one approved, one not", { data: { contracts: [contract(true), contract(false)] } }, AUTO_REDEEM_STATE.PARTIAL],
    ["the preferred spender approved", { data: { contracts: [contract(true, " 0xA1200000ff "), contract(false)] } }, AUTO_REDEEM_STATE.ON],
    ["none approved", { data: { contracts: [contract(false)] } }, AUTO_REDEEM_STATE.OFF],
    ["another wallet", { data: { address: "0x00000000000000000000000000000000000000f2", contracts: [contract(true)] } }, AUTO_REDEEM_STATE.UNKNOWN],
    ["no contracts list", { data: {} }, AUTO_REDEEM_STATE.UNKNOWN],
    ["other features only", { data: { contracts: [{ feature: "trading", approved: true }] } }, AUTO_REDEEM_STATE.UNKNOWN],
  ])("%s", (_, answer, want) => {
    expect(autoRedeemStateOf(answer, WALLET)).toBe(want);
  });

  it.each<[unknown, string, boolean]>([
    [0, AUTO_REDEEM_STATE.OFF, false],
    [3, AUTO_REDEEM_STATE.OFF, true],
    [3, AUTO_REDEEM_STATE.PARTIAL, true],
    [3, AUTO_REDEEM_STATE.ON, false],
    ["3", AUTO_REDEEM_STATE.OFF, false],
  ])("suggesting for %j in state %s is %s", (redeemableValue, state, want) => {
    expect(shouldSuggestAutoRedeem({ redeemableValue, state: state as never })).toBe(want);
  });
});
