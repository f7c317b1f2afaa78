import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { privateKeyToAccount } from "viem/accounts";
import { fakeVenue, serveFakeVenue } from "../testing/fake-venue";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { setBalance, setBeacon, setCode, setOwners } from "../../tests/fakes/venue/rest/chain-rpc.mjs";
import { RPC_ENDPOINTS, rankRpcEndpoints, resetRpcStateForTest } from "./account-service";
import {
  DEPOSIT_FACTORY,
  DEPOSIT_FINGERPRINT_PREFIXES,
  NATIVE_USDC_TOKEN,
  PROXY_FINGERPRINT,
  classifyWalletCode,
  inspectAddress,
  inspectFunderWallet,
  isFunderForKey,
  keyWalletsOf,
  resetFunderDetectionForTest,
  walletTypeOfFunder,
} from "./funder-detection";
import { NEW_COLLATERAL_TOKEN, USDC_E_TOKEN } from "./trading-constants";

const KEY_ADDRESS = privateKeyToAccount("0x8b3a350cf5c34c9194ca85829a2df0ec3153be0318b5e2d3348e872092edffba").address.toLowerCase();
const ADDR = "0x00000000000000000000000000000000000000c0";
const venue = fakeVenue();
const server = serveFakeVenue(venue);
afterAll(() => server.close());
// The relayer library (with its own Ethereum library) takes a while to load the first time.
beforeAll(async () => {
  await keyWalletsOf(KEY_ADDRESS, { liveBeacon: false });
}, 60_000);
beforeEach(() => {
  venue.reset();
  resetRpcStateForTest();
  resetFunderDetectionForTest();
});

const depositCode = (prefix: string) => prefix + DEPOSIT_FACTORY.slice(2).toLowerCase().padStart(64, "0") + "ab".repeat(32);

describe("wallet code fingerprints", () => {
  it.each<[string, string, string[] | null, number | null]>([
    ["no code", "0x", null, 0],
    ["a delegated account", `0xef0100${"12".repeat(20)}`, null, 0],
    ["the proxy wallet", `0x${PROXY_FINGERPRINT}`, null, 1],
    ["a Safe with owners", "0x6080604052", [KEY_ADDRESS], 2],
    ["a deposit wallet", `0x${depositCode(DEPOSIT_FINGERPRINT_PREFIXES[0]!)}`, null, 3],
    ["a beacon deposit wallet", `0x${depositCode(DEPOSIT_FINGERPRINT_PREFIXES[1]!)}`, null, 3],
    ["a deposit prefix with another factory", `0x${DEPOSIT_FINGERPRINT_PREFIXES[0]!}${"11".repeat(32)}${"ab".repeat(32)}`, null, null],
    ["a deposit prefix one byte short", `0x${depositCode(DEPOSIT_FINGERPRINT_PREFIXES[0]!).slice(0, -2)}`, null, null],
    ["other code", "0x6080604052", [], null],
  ])("%s", (_, code, owners, want) => {
    expect(classifyWalletCode(code, owners)).toBe(want);
  });

  it.each<[string, (v: typeof venue) => void, Record<string, unknown>]>([
    ["an address without code", () => {}, { isContract: false, sigType: 0, sigTypeLabel: "EOA", bytecodeSize: 0 }],
    ["a proxy wallet", (v) => setCode(v, ADDR, `0x${PROXY_FINGERPRINT}`), { isContract: true, sigType: 1, sigTypeLabel: "Polymarket Proxy" }],
    ["a delegated account", (v) => setCode(v, ADDR, `0xef0100${"12".repeat(20)}`), { isContract: false, sigType: 0, bytecodeSize: 23 }],
    [
      "a Safe",
      (v) => {
        setCode(v, ADDR, "0x6080604052");
        setOwners(v, ADDR, [KEY_ADDRESS]);
      },
      { sigType: 2, sigTypeLabel: "Magic / Email (Safe)", safeOwners: [KEY_ADDRESS] },
    ],
    ["an unknown contract", (v) => setCode(v, ADDR, "0x6080604052"), { isContract: true, sigType: null, sigTypeLabel: "Unrecognised contract" }],
  ])("inspects %s on the chain", async (_, seed, want) => {
    seed(venue);
    setBalance(venue, NEW_COLLATERAL_TOKEN, ADDR, "2000000");
    setBalance(venue, NATIVE_USDC_TOKEN, ADDR, "1500000");
    setBalance(venue, USDC_E_TOKEN, ADDR, "500000");
    expect(await inspectAddress(ADDR)).toMatchObject({ pUsdBalance: 2, usdcBalance: 2, ...want });
  });

  it("tries the next endpoint when one fails or cannot read any balance, and refuses a bad address", async () => {
    const [a, b] = RPC_ENDPOINTS.map((u) => new URL(u).hostname);
    venue.script({ host: a, answers: [{ status: 502, body: "bad gateway" }] });
    setBalance(venue, NEW_COLLATERAL_TOKEN, ADDR, "1000000");
    expect((await inspectAddress(ADDR)).pUsdBalance).toBe(1);
    expect(rankRpcEndpoints().at(-1)).toBe(RPC_ENDPOINTS[0]);
    expect(venue.requests.filter((r) => r.host === b).length).toBeGreaterThan(0);
    await expect(inspectAddress("0x12")).rejects.toThrow("Invalid address");
  });
});

describe("the funder of a key", () => {
  it("prefers the wallet holding pUSD: the Safe with 5 pUSD over the proxy with 10 USDC", async () => {
    const w = await keyWalletsOf(KEY_ADDRESS, { liveBeacon: false });
    setBalance(venue, USDC_E_TOKEN, w.proxy!, "10000000");
    setBalance(venue, NEW_COLLATERAL_TOKEN, w.safe!, "5000000");
    const found = await inspectFunderWallet(KEY_ADDRESS);
    expect(found.best).toMatchObject({ type: 2, address: w.safe, pUsdBalance: 5 });
    expect(found.inspections[w.proxy!]).toEqual({ pUsdBalance: 0, usdcBalance: 10 });
  });

  it("adds the live beacon's deposit wallet, and picks the richer wallet when none holds pUSD", async () => {
    setBeacon(venue, DEPOSIT_FACTORY, "0x00000000000000000000000000000000000b3ac0");
    const found0 = await inspectFunderWallet(KEY_ADDRESS);
    const beaconWallet = found0.keyWallets.depositBeacon!;
    expect(beaconWallet).toMatch(/^0x[0-9a-f]{40}$/);
    expect(found0.candidates.map((c) => c.type)).toEqual([1, 2, 3, 3]);
    setBalance(venue, USDC_E_TOKEN, found0.keyWallets.proxy!, "1000000");
    setBalance(venue, NATIVE_USDC_TOKEN, beaconWallet, "3000000");
    expect((await inspectFunderWallet(KEY_ADDRESS)).best).toMatchObject({ type: 3, address: beaconWallet, usdcBalance: 3 });
    // The beacon was read once for the run.
    expect((venue.state.chain as { calls: Array<{ selector?: string }> }).calls.filter((c) => c.selector === "49493a4d")).toHaveLength(1);
  });

  it("with nothing funded, takes the first wallet the venue has trades for", async () => {
    const w = await keyWalletsOf(KEY_ADDRESS, { liveBeacon: false });
    venue.script({
      host: "data-api.polymarket.com",
      path: "/v2/trades",
      answers: [(r) => ({ status: 200, body: { data: r.query.user === w.safe ? [{ id: "t1" }] : [] } })],
      repeat: true,
    });
    expect((await inspectFunderWallet(KEY_ADDRESS)).best).toMatchObject({ type: 2, address: w.safe });
  });

  it.each<[string, (w: Awaited<ReturnType<typeof keyWalletsOf>>) => unknown[]]>([
    ["the key's own address", (w) => [w.eoa, 0, true]],
    ["its proxy", (w) => [w.proxy, 1, true]],
    ["its Safe", (w) => [w.safe, 2, true]],
    ["its deposit wallet", (w) => [w.deposit, 3, true]],
    ["a stranger's proxy", () => ["0x00000000000000000000000000000000000000d1", null, false]],
  ])("names %s", async (_, pick) => {
    const w = { ...(await keyWalletsOf(KEY_ADDRESS, { liveBeacon: false })), depositBeacon: "0x00000000000000000000000000000000000000be" };
    const [funder, type, forKey] = pick(w);
    expect(walletTypeOfFunder(funder, w)).toBe(type);
    expect(isFunderForKey({ funder, keyWallets: w, funderType: 1 })).toBe(forKey);
  });
});
