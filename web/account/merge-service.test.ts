import { beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { encodeFunctionData, parseAbi } from "viem";
import { withFakeVenue } from "../testing/fake-venue";
import { routeRelayerToFakeVenue } from "../testing/relayer";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { rateLimit, setApproval, setPosition } from "../../tests/fakes/venue/rest/chain-rpc.mjs";
import { RPC_ENDPOINTS, resetRpcStateForTest } from "./account-service";
import { COLLATERAL_ADAPTER, CONDITIONAL_TOKENS, resetApprovalStateForTest } from "./merge-approvals";
import {
  buildMergeTransaction, buildRouterMergeTransaction, createConditionLock, createConfirmWatcher, makeMergeService, resetMergeStateForTest, toBaseUnits,
  type MergeServiceOptions,
} from "./merge-service";
import { NEW_COLLATERAL_TOKEN } from "./trading-constants";
import type { KeyWallets } from "./funder-detection";
import type { NativeProxySigner } from "./signer-bridge";

const venue = withFakeVenue();
routeRelayerToFakeVenue();

const SIGNER = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
const DEPOSIT = "0x1111111111111111111111111111111111111111";
const CONDITION = `0x${"ab".repeat(32)}`;
const YES = "1001";
const NO = "1002";
const SIGNATURE = `0x${"2f".repeat(65)}`;
const runner = (yes = 10, no = 10) => ({ conditionId: CONDITION, backRoute: { tokenId: YES }, layRoute: { tokenId: NO }, runnerInventory: { yesShares: yes, noShares: no, avgYesEntry: 0.4, avgNoEntry: 0.55 } });
const viemMerge = (collateral: string, amount: bigint) =>
  encodeFunctionData({
    abi: parseAbi(["function mergePositions(address collateralToken, bytes32 parentCollectionId, bytes32 conditionId, uint256[] partition, uint256 amount)"]),
    args: [collateral as `0x${string}`, `0x${"00".repeat(32)}`, CONDITION as `0x${string}`, [1n, 2n], amount],
  });

let proxy = "";
beforeAll(async () => {
  const { deriveProxyWallet } = await import("@polymarket/builder-relayer-client");
  const { getContractConfig } = await import("@polymarket/builder-relayer-client/dist/config");
  proxy = deriveProxyWallet(SIGNER, getContractConfig(137).ProxyContracts.ProxyFactory).toLowerCase();
});
beforeEach(() => {
  resetRpcStateForTest();
  resetApprovalStateForTest();
  resetMergeStateForTest();
  localStorage.clear();
});

const native = {
  address: SIGNER,
  getAddress: async () => SIGNER,
  signMessage: async () => SIGNATURE,
  signTypedData: async () => SIGNATURE,
} as unknown as NativeProxySigner;

function service(over: Partial<MergeServiceOptions> & { mode?: string; key?: string | null; funder?: string; type?: number; wallets?: Partial<KeyWallets> } = {}) {
  const toast = { info: vi.fn(), error: vi.fn(), warning: vi.fn(), success: vi.fn() };
  const append = vi.fn((_entry: Record<string, unknown>) => ({ appended: 2 }));
  const keyService = {
    getRelayerKey: vi.fn(async () => (over.key === undefined ? "my-key" : over.key)),
    isRelayerKeyRefused: vi.fn(() => false),
    markRelayerKeyRefused: vi.fn(),
    onRelayerKeyChange: vi.fn(() => () => {}),
  };
  const invalidateGatewayToken = vi.fn();
  const emit = vi.fn();
  const funder = over.funder ?? proxy;
  const s = makeMergeService({
    tradingAuth: { funderAddress: funder, signerAddress: SIGNER, signatureType: over.type ?? 1 },
    walletAddress: funder,
    toast,
    settings: { global: { relayerMode: over.mode ?? "own" } },
    keyService: keyService as unknown as MergeServiceOptions["keyService"],
    makeSigner: () => native,
    keyWallets: async () => ({ eoa: SIGNER, proxy, safe: null, deposit: null, depositBeacon: null, depositBeaconPinned: null, ...over.wallets }),
    getGatewayToken: async () => "not-issued",
    invalidateGatewayToken,
    isRegionRestricted: () => false,
    emit,
    append,
    hasFocus: () => true,
    ...over,
  });
  return { s, toast, append, keyService, invalidateGatewayToken, emit };
}

const relayer = () => venue.state.relayer as { keys: Record<string, string>; finalState: string; submitted: Array<{ host: string; body: Record<string, unknown> }> };
const hold = (owner: string, yes: number, no: number, contract = CONDITIONAL_TOKENS) => {
  setPosition(venue, contract, YES, owner, yes * 1e6);
  setPosition(venue, contract, NO, owner, no * 1e6);
};

describe("merge calls", () => {
  test("amounts in millionths and the refusals of the builders", () => {
    expect([toBaseUnits(6), toBaseUnits(0.1 + 0.2), toBaseUnits(1.0000009), toBaseUnits(-1), toBaseUnits(0.0000004)]).toEqual(["6000000", "300000", "1000000", "0", "0"]);
    const ok = { collateralToken: NEW_COLLATERAL_TOKEN, conditionId: CONDITION, amountBaseUnits: "6000000" };
    expect(buildMergeTransaction(ok).data).toBe(viemMerge(NEW_COLLATERAL_TOKEN, 6_000_000n));
    expect(() => buildMergeTransaction({ ...ok, collateralToken: "0x12" })).toThrow("buildMergeTransaction: invalid collateralToken");
    expect(() => buildMergeTransaction({ ...ok, partition: [1] })).toThrow("partition must have >= 2 index sets");
    expect(() => buildMergeTransaction({ ...ok, amountBaseUnits: "6.5" })).toThrow("amountBaseUnits must be a positive integer string");
    const v2 = `0x${"cd".repeat(31)}00`;
    expect(buildRouterMergeTransaction({ conditionId: v2, amountBaseUnits: "5" }).data).toBe(
      encodeFunctionData({ abi: parseAbi(["function merge(bytes31 conditionId, uint256 amount)"]), args: [`0x${"cd".repeat(31)}`, 5n] }),
    );
    expect(() => buildRouterMergeTransaction({ conditionId: CONDITION, amountBaseUnits: "5" })).toThrow("is not a V2 condition");
  });
});

describe("merging through the venue's relayer library", () => {
  test("10 sets with 4 YES reserved merge 6 through the adapter, are mined and go to the ledger once; nothing signed reaches the console", async () => {
    relayer().keys["my-key"] = SIGNER;
    hold(proxy, 10, 10);
    setApproval(venue, proxy, COLLATERAL_ADAPTER);
    const { s, append } = service();
    const logged = vi.mocked(console.log);
    logged.mockClear();
    const result = await s.mergeRunner({ runnerData: runner(), marketId: "m1", reservedShares: { [YES]: 4 } });
    expect(result).toMatchObject({ amountBaseUnits: "6000000", via: "adapter", route: "PROXY", state: "STATE_MINED" });
    const [sent] = relayer().submitted;
    expect(String(sent!.body.data)).toContain(viemMerge(NEW_COLLATERAL_TOKEN, 6_000_000n).slice(2));
    expect(String(sent!.body.data)).toContain(COLLATERAL_ADAPTER.slice(2).toLowerCase());
    expect(append).toHaveBeenCalledTimes(1);
    expect(append.mock.calls[0]![0]).toMatchObject({ wallet: proxy, conditionId: CONDITION, tokenIds: [YES, NO], amountShares: 6, avgYesEntry: 0.4, avgNoEntry: 0.55 });
    expect(JSON.stringify(logged.mock.calls)).not.toContain(SIGNATURE.slice(2, 40));
    // The funder merged just now: a second merge within five seconds is not sent.
    expect(await s.mergeRunner({ runnerData: runner(), reservedShares: {} })).toBeUndefined();
    expect(relayer().submitted).toHaveLength(1);
  });

  test("a deposit wallet merges in one batch through the adapter with a deadline ten minutes ahead", async () => {
    relayer().keys["my-key"] = SIGNER;
    hold(DEPOSIT, 3, 5);
    const now = 1_800_000_000_000;
    const { s } = service({ funder: DEPOSIT, type: 1, wallets: { deposit: DEPOSIT }, rpc: { now: () => now } });
    const result = await s.mergeRunner({ runnerData: runner(3, 5) });
    expect(result).toMatchObject({ route: "WALLET", via: "adapter", amountBaseUnits: "3000000" });
    const body = JSON.stringify(relayer().submitted[0]!.body);
    expect(body).toContain(String(now / 1000 + 600));
    expect(body).toContain(viemMerge(NEW_COLLATERAL_TOKEN, 3_000_000n).slice(2));
  });

  test("a 401 on the shared route invalidates the gateway token and is reported as a refusal", async () => {
    hold(proxy, 2, 2);
    setApproval(venue, proxy, COLLATERAL_ADAPTER);
    const { s, invalidateGatewayToken, toast } = service({ mode: "shared", key: null });
    const onRefusal = vi.fn();
    expect(await s.mergeRunner({ runnerData: runner(2, 2), onRefusal })).toBeUndefined();
    expect(invalidateGatewayToken).toHaveBeenCalledTimes(1);
    expect(onRefusal.mock.calls[0]![0]).toMatchObject({ kind: "rejected", status: 401 });
    expect(toast.error.mock.calls[0]![0]).toMatch(/^Merge failed: The relayer rejected the merge \(401 unauthorized\)/);
    expect(venue.requestsTo("/relayer/submit", "POST")).toHaveLength(1);
  });

  test("an own key the relayer refuses is retried on the shared relayer, with the refusal event once a session", async () => {
    hold(proxy, 2, 2);
    setApproval(venue, proxy, COLLATERAL_ADAPTER);
    const { s, keyService, emit, toast } = service({ key: "stale-key" });
    await s.mergeRunner({ runnerData: runner(2, 2) });
    await s.mergeRunner({ runnerData: runner(2, 2) });
    expect(keyService.markRelayerKeyRefused).toHaveBeenCalledWith({ address: SIGNER });
    expect(emit.mock.calls).toEqual([["relayer-key-refused", { address: SIGNER }]]);
    expect(venue.requestsTo("/relayer/submit", "POST")).toHaveLength(2);
    expect(toast.warning.mock.calls.filter(([m]) => String(m).startsWith("Your relayer key was refused"))).toHaveLength(1);
  });

  test("chain balances that no endpoint answers stop the merge though the runner shows sets", async () => {
    for (const e of RPC_ENDPOINTS) rateLimit(venue, new URL(e).hostname);
    const { s, toast } = service();
    expect(await s.mergeRunner({ runnerData: runner(7, 7) })).toBeUndefined();
    expect(toast.error.mock.calls[0]![0]).toMatch(/^Merge not sent: the on-chain balance read failed \(.+\), and the 7\.00 sets the app shows are not proof/);
    expect(relayer().submitted).toEqual([]);
  });

  test("a funder the signer does not control is refused before anything is read or signed", async () => {
    const { s, toast } = service({ funder: DEPOSIT });
    hold(DEPOSIT, 2, 2);
    expect(await s.mergeRunner({ runnerData: runner(2, 2) })).toBeUndefined();
    expect(toast.error.mock.calls[0]![0]).toMatch(/^Cannot merge: this funder wallet is not controlled by your signer/);
  });
});

describe("confirm watch", () => {
  test("a merge without a final answer is appended once when both balances fall by the amount", async () => {
    hold(proxy, 5, 5);
    const timers: Array<() => void> = [];
    const append = vi.fn((_entry: Record<string, unknown>) => ({ appended: 2 }));
    const watcher = createConfirmWatcher({ append, setTimer: (fn) => timers.push(fn), clearTimer: () => {} });
    const hash = `0x${"ee".repeat(32)}`;
    const { s } = service({
      watcher, append,
      submit: async (i) => ({ collateralToken: NEW_COLLATERAL_TOKEN, negRisk: false, route: "PROXY", via: "adapter", approval: null, amountBaseUnits: toBaseUnits(i.amountShares), amountShares: i.amountShares, transactionHash: hash, state: "STATE_NEW", preflight: null, raw: { submitted: null, mined: null } }),
    });
    await s.mergeRunner({ runnerData: runner(5, 5) });
    expect(append).not.toHaveBeenCalled();
    const fire = async () => {
      timers.shift()!();
      await vi.waitFor(() => expect(timers.length + append.mock.calls.length).toBeGreaterThan(0));
    };
    await fire(); // nothing burnt yet: the watch goes on
    expect(append).not.toHaveBeenCalled();
    hold(proxy, 0.005, 0);
    await fire();
    expect(append).toHaveBeenCalledTimes(1);
    expect(append.mock.calls[0]![0]).toMatchObject({ txHash: hash, amountShares: 5 });
    expect(timers).toEqual([]);
  });

  test("invalid input ends at once and a second watch of the same hash supersedes the first", async () => {
    const watcher = createConfirmWatcher({ setTimer: () => 0, clearTimer: () => {}, readBalances: async () => null });
    const base = { owner: proxy, wallet: proxy, conditionId: CONDITION, tokenIds: [YES, NO] as const, amountShares: 1, txHash: `0x${"aa".repeat(32)}`, before: { [YES]: 1, [NO]: 1 } };
    expect(await watcher.watch({ ...base, txHash: "0x12" })).toBe("invalid");
    const first = watcher.watch(base);
    void watcher.watch(base);
    expect(await first).toBe("superseded");
    expect(watcher.size()).toBe(1);
  });
});

describe("condition lock between windows", () => {
  test("a second window cannot take a held condition until the lock is released or expires", () => {
    let now = 1_000;
    const a = createConditionLock({ owner: "a", now: () => now });
    const b = createConditionLock({ owner: "b", now: () => now });
    expect(a.take(CONDITION)).toBe(true);
    expect(b.take(CONDITION.toUpperCase().replace("0X", "0x"))).toBe(false);
    a.release(CONDITION);
    expect(b.take(CONDITION)).toBe(true);
    now += 3 * 60_000 + 1;
    expect(a.take(CONDITION)).toBe(true);
  });
});
