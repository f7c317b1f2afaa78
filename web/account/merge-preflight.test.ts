import { beforeEach, describe, expect, test } from "vitest";
import { encodeAbiParameters, encodeFunctionData, parseAbi } from "viem";
import { withFakeVenue } from "../testing/fake-venue";
import { routeRelayerToFakeVenue } from "../testing/relayer";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { rateLimit, revertOn, setApproval } from "../../tests/fakes/venue/rest/chain-rpc.mjs";
import { RPC_ENDPOINTS, resetRpcStateForTest } from "./account-service";
import {
  APPROVAL_FAMILIES, APPROVAL_REFUSED_HOLD_MS, CONDITIONAL_TOKENS, assertRouterApprovalCall, buildAdapterApprovalTransaction,
  buildProtocolV2TradingApproval, buildRouterApprovalTransaction, createApprovalCache, createAttemptMemory, notifyMergeListeners,
  registerMergeListener, reportPreflightRevert, resetApprovalStateForTest, runApprovalFlow, showApprovalNotice, submitProtocolV2TradingApprovals,
  type RelayClientLike,
} from "./merge-approvals";
import { FALLBACK_GAS, MergePreflightRevert, createRelayProxySigner, revertReason, simulateCall, simulateGas } from "./merge-preflight";
import { PROTOCOL_V2_CONTRACTS } from "./protocol-v2";
import { NEW_COLLATERAL_TOKEN } from "./trading-constants";
import { createRelayClient, resolveRelayerTransport } from "./relayer-transport";
import type { NativeProxySigner } from "./signer-bridge";

const venue = withFakeVenue();
const [E1, E2, E3] = RPC_ENDPOINTS as [string, string, string];
const host = (url: string) => new URL(url).hostname;
const SIGNER = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
const EXECUTOR = "0x7dac848eb90e598eb45a8b5462e82f4a433873af";
const CONDITION = `0x${"ab".repeat(32)}`;
const MERGE = {
  from: EXECUTOR,
  to: CONDITIONAL_TOKENS,
  data: encodeFunctionData({
    abi: parseAbi(["function mergePositions(address,bytes32,bytes32,uint256[],uint256)"]),
    args: ["0xC011a7E12a19f7B1f670d46F03B03f3342E82DFB", `0x${"00".repeat(32)}`, CONDITION as `0x${string}`, [1n, 2n], 6_000_000n],
  }),
};
const errorString = (text: string) => `0x08c379a0${encodeAbiParameters([{ type: "string" }], [text]).slice(2)}`;

routeRelayerToFakeVenue();
beforeEach(() => {
  resetRpcStateForTest();
  resetApprovalStateForTest();
  localStorage.clear();
});

function nativeSpy() {
  const signed: unknown[] = [];
  const native = {
    address: SIGNER,
    getAddress: async () => SIGNER,
    signMessage: async (m: unknown) => (signed.push(m), `0x${"22".repeat(65)}`),
    signTypedData: async (...a: unknown[]) => (signed.push(a), `0x${"22".repeat(65)}`),
    _signTypedData: async () => `0x${"22".repeat(65)}`,
    connect: () => native,
  } as unknown as NativeProxySigner;
  return { native, signed };
}

describe("simulation", () => {
  test("the first endpoint reverts and the second answers: a Safe relay trusts the clean answer, a proxy relay rechecks", async () => {
    revertOn(venue, { host: host(E1), data: errorString("not enough sets") });
    const safe = await simulateCall({ ...MERGE, relayType: "SAFE" });
    expect(safe).toMatchObject({ status: "ok", rpcUrl: E2, disagreed: { rpcUrl: E1, reason: "not enough sets" } });

    const pauses: number[] = [];
    const proxy = await simulateCall({ ...MERGE, relayType: "PROXY", sleep: async (ms) => void pauses.push(ms) });
    expect(pauses).toEqual([2_000]);
    // The recheck asks the reverting endpoint first, and it reverts again.
    expect(proxy).toMatchObject({ status: "revert", recheck: "reverted", rpcUrl: E1, reason: "not enough sets" });
  });

  test("two reverting endpoints give a confirmed revert; none reachable gives the errors", async () => {
    revertOn(venue, { host: host(E1) });
    revertOn(venue, { host: host(E2) });
    expect(await simulateCall({ ...MERGE, relayType: "SAFE" })).toMatchObject({ status: "revert", rpcUrl: E1, confirmedBy: E2, reason: "execution reverted" });
    venue.reset();
    resetRpcStateForTest();
    for (const e of [E1, E2, E3]) rateLimit(venue, host(e));
    const r = await simulateCall({ ...MERGE });
    expect(r.status).toBe("unreachable");
    expect(r.errors!.map((e) => e.url)).toEqual([E1, E2, E3]);
  });

  test.each([
    ["no executor", { ...MERGE, from: "0x12" }, "no-executor"],
    ["short call data", { ...MERGE, data: "0x1234" }, "no-call"],
    ["no endpoints", { ...MERGE, endpoints: [] }, "no-rpc"],
  ])("skipped: %s", async (_w, inputs, why) => expect(await simulateCall(inputs)).toEqual({ status: "skipped", why }));

  test("the gas of a clean estimate, raised by a quarter; an unreachable estimate lets the relayer use 1,500,000", async () => {
    const { native } = nativeSpy();
    const signer = createRelayProxySigner(native);
    venue.state.chain = { ...(venue.state.chain as object), gas: 200_000 };
    expect(await signer.estimateGas(MERGE)).toBe(250_000n);
    for (const e of [E1, E2, E3]) rateLimit(venue, host(e));
    expect(await signer.estimateGas(MERGE)).toBe(FALLBACK_GAS);
    expect(await simulateGas(MERGE)).toMatchObject({ status: "unreachable" });
  });

  test.each([
    ["Error(string)", { data: errorString("SafeMath:\n  subtraction   overflow") }, "SafeMath: subtraction overflow"],
    ["a known panic", { data: `0x4e487b71${"11".padStart(64, "0")}` }, "Panic(0x11): arithmetic overflow or underflow"],
    ["an unknown panic", { data: `0x4e487b71${"99".padStart(64, "0")}` }, "Panic(0x99)"],
    ["a custom error", { data: "0xdeadbeef" }, "custom error 0xdeadbeef"],
    ["nested data", { data: { data: errorString("inner") } }, "inner"],
    ["the message", { message: "execution reverted: no sets" }, "no sets"],
    ["nothing", {}, "execution reverted"],
    ["a long reason", { data: errorString("x".repeat(400)) }, "x".repeat(240)],
  ])("revert reason: %s", (_w, error, reason) => expect(revertReason(error)).toBe(reason));
});

describe("a reverting merge through the venue's relayer client", () => {
  test("two endpoints that revert stop the merge before any signature and nothing reaches the relayer", async () => {
    revertOn(venue, { host: host(E1), data: errorString("merge amount exceeds balance") });
    revertOn(venue, { host: host(E2) });
    (venue.state.relayer as { keys: Record<string, string> }).keys["k"] = SIGNER;
    const { native, signed } = nativeSpy();
    const client = await createRelayClient({ transport: resolveRelayerTransport({ mode: "own", key: "k", signerAddress: SIGNER }), relayType: "PROXY" });
    const signer = createRelayProxySigner(native, { relayType: "PROXY", prepared: MERGE });
    (client as unknown as { signer: unknown }).signer = signer;

    const error = await client.execute([{ to: MERGE.to, data: MERGE.data, value: "0" }], "merge").then(() => null, (e: unknown) => e);
    expect(error).toBeInstanceOf(MergePreflightRevert);
    expect(error).toMatchObject({ stage: "estimate", from: EXECUTOR, to: CONDITIONAL_TOKENS, callData: MERGE.data, rpcUrl: E1, confirmedBy: E2, reason: "merge amount exceeds balance" });
    expect(signed).toEqual([]);
    expect(venue.requestsTo("/submit", "POST")).toEqual([]);
    // The relayer library asked the gas of its proxy call; that estimate found the revert.
    expect((venue.state.chain as { calls: Array<{ method: string }> }).calls.filter((c) => c.method === "eth_estimateGas")).toHaveLength(2);
  });

  test("a reason from the last check before signing is a yield, and nothing is signed", async () => {
    const { native, signed } = nativeSpy();
    const signer = createRelayProxySigner(native, { beforeSign: () => "free-shares-dropped" });
    await expect(signer.signMessage(`0x${"33".repeat(32)}`)).rejects.toMatchObject({ name: "MergeYield", reason: "free-shares-dropped" });
    await expect(signer.sendTransaction()).rejects.toThrow("createRelayProxySigner: sendTransaction is not supported (merge is relayer-broadcast)");
    expect(signed).toEqual([]);
  });
});

describe("approvals", () => {
  test("builders approve only the known operators and the checks refuse any other call", () => {
    expect(() => buildAdapterApprovalTransaction(PROTOCOL_V2_CONTRACTS.router)).toThrow("buildAdapterApprovalTransaction: the only operator this app approves is a Polymarket collateral adapter");
    expect(() => buildRouterApprovalTransaction(CONDITIONAL_TOKENS)).toThrow("buildRouterApprovalTransaction: the only operator this app approves on the PositionManager is the Router");
    expect(() => buildProtocolV2TradingApproval({ target: CONDITIONAL_TOKENS, operator: PROTOCOL_V2_CONTRACTS.exchangeV3 })).toThrow(
      "buildProtocolV2TradingApproval: the only V2 trading approvals are pUSD and the PositionManager, for ExchangeV3",
    );
    const good = buildRouterApprovalTransaction(PROTOCOL_V2_CONTRACTS.router);
    expect(assertRouterApprovalCall(good, PROTOCOL_V2_CONTRACTS.router)).toEqual(good);
    expect(() => assertRouterApprovalCall({ ...good, to: CONDITIONAL_TOKENS }, PROTOCOL_V2_CONTRACTS.router)).toThrow("assertRouterApprovalCall: refused a call that is not the Router approval");
  });

  test("the cache keeps a yes for good and a no for ten minutes", async () => {
    let now = 1_000_000;
    const cache = createApprovalCache(APPROVAL_FAMILIES.router, { now: () => now });
    const router = PROTOCOL_V2_CONTRACTS.router;
    expect(await cache.check({ wallet: EXECUTOR, operator: CONDITIONAL_TOKENS })).toBeNull();
    expect(await cache.check({ wallet: EXECUTOR, operator: router })).toBe(false);
    setApproval(venue, EXECUTOR, router);
    now += 9 * 60_000;
    expect(await cache.check({ wallet: EXECUTOR, operator: router })).toBe(false);
    expect(await cache.check({ wallet: EXECUTOR, operator: router, fresh: true })).toBe(true);
    setApproval(venue, EXECUTOR, router, false);
    expect(await cache.check({ wallet: EXECUTOR, operator: router, fresh: true })).toBe(true);
  });

  async function routerFlow(now: () => number) {
    (venue.state.relayer as { keys: Record<string, string> }).keys["k"] = SIGNER;
    const client = (await createRelayClient({ transport: resolveRelayerTransport({ mode: "own", key: "k", signerAddress: SIGNER }), relayType: "PROXY" })) as unknown as RelayClientLike;
    const merge = { merge: true };
    client.signer = merge;
    const { native } = nativeSpy();
    const inputs = {
      client, mergeSigner: merge, native, executor: EXECUTOR, operator: PROTOCOL_V2_CONTRACTS.router, relayType: "PROXY" as const,
      cache: createApprovalCache(APPROVAL_FAMILIES.router, { now }), attempts: createAttemptMemory({ now }), now, sleep: async () => {},
    };
    return { client, merge, inputs };
  }

  test("a router approval refused with 400 holds the wallet and router for 24 hours", async () => {
    let now = 5_000_000_000;
    const { client, merge, inputs } = await routerFlow(() => now);
    venue.script({ method: "POST", path: "/submit", answers: [{ status: 400, body: { error: "call not allowed" } }] });
    const first = await runApprovalFlow(inputs).then(() => null, (e: unknown) => e as Error);
    expect(JSON.parse(first!.message)).toMatchObject({ status: 400 });
    expect(client.signer).toBe(merge);
    const submits = venue.requestsTo("/submit", "POST").length;

    now += APPROVAL_REFUSED_HOLD_MS - 60_000;
    await expect(runApprovalFlow(inputs)).rejects.toMatchObject({ name: "MergeNeedsApproval", reason: "refused", retryAfterMs: 60_000 });
    expect(venue.requestsTo("/submit", "POST")).toHaveLength(submits);

    now += 60_000;
    setApproval(venue, EXECUTOR, PROTOCOL_V2_CONTRACTS.router);
    expect(await runApprovalFlow(inputs)).toBeNull();
  });

  test("a granted approval is mined, cached and not sent again; a recent attempt waits out ten minutes", async () => {
    let now = 6_000_000_000;
    const { inputs } = await routerFlow(() => now);
    const outcome = await runApprovalFlow(inputs);
    expect(outcome).toMatchObject({ transactionID: "relay-1", state: "STATE_MINED" });
    const [sent] = (venue.state.relayer as { submitted: Array<{ body: { data: string } }> }).submitted;
    expect(sent!.body.data).toContain(buildRouterApprovalTransaction(PROTOCOL_V2_CONTRACTS.router).data.slice(2, 10));
    expect(await inputs.cache.check({ wallet: EXECUTOR, operator: PROTOCOL_V2_CONTRACTS.router })).toBe(true);

    now += 60_000;
    const fresh = { ...inputs, cache: createApprovalCache(APPROVAL_FAMILIES.router, { now: () => now }) };
    await expect(runApprovalFlow(fresh)).rejects.toMatchObject({ reason: "recently-tried", retryAfterMs: 9 * 60_000 });
  });

  test("an approval that would revert is never sent", async () => {
    const { inputs } = await routerFlow(() => 7_000_000_000);
    revertOn(venue, { host: host(E1), to: PROTOCOL_V2_CONTRACTS.positionManager, selector: "a22cb465" });
    revertOn(venue, { host: host(E2), to: PROTOCOL_V2_CONTRACTS.positionManager, selector: "a22cb465" });
    await expect(runApprovalFlow(inputs)).rejects.toBeInstanceOf(MergePreflightRevert);
    expect(venue.requestsTo("/submit", "POST")).toEqual([]);
    await expect(runApprovalFlow({ ...inputs, executor: null })).rejects.toMatchObject({ reason: "no-wallet" });
  });
});

describe("second-protocol trading approvals", () => {
  test("an allowance already given counts as done and only the position manager's approval is sent, from the derived proxy wallet", async () => {
    const { deriveProxyWallet } = await import("@polymarket/builder-relayer-client");
    const { getContractConfig } = await import("@polymarket/builder-relayer-client/dist/config");
    const proxy = deriveProxyWallet(SIGNER, getContractConfig(137).ProxyContracts.ProxyFactory).toLowerCase();
    const chain = venue.state.chain as { allowances: Record<string, string> };
    chain.allowances[`${NEW_COLLATERAL_TOKEN.toLowerCase()}|${proxy}|${PROTOCOL_V2_CONTRACTS.exchangeV3.toLowerCase()}`] = (2n ** 255n).toString();
    (venue.state.relayer as { keys: Record<string, string> }).keys["k"] = SIGNER;
    const transport = resolveRelayerTransport({ mode: "own", key: "k", signerAddress: SIGNER, sharedAllowed: false });
    const { native } = nativeSpy();
    const answer = await submitProtocolV2TradingApprovals({
      native, funderAddress: proxy, signatureType: 1, relayerUrl: transport.relayerUrl!, builderConfig: transport.builderConfig, sleep: async () => {},
    });
    expect(answer).toMatchObject({ route: "PROXY", wallet: proxy, already: [NEW_COLLATERAL_TOKEN], sent: [{ target: PROTOCOL_V2_CONTRACTS.positionManager, state: "STATE_MINED" }] });
    expect(venue.requestsTo("/submit", "POST")).toHaveLength(1);
    await expect(submitProtocolV2TradingApprovals({ native, funderAddress: null, signatureType: 3, relayerUrl: "x" })).rejects.toThrow(
      "submitProtocolV2TradingApprovals: a deposit wallet needs the funder (deposit wallet) address",
    );
    await expect(submitProtocolV2TradingApprovals({ native, funderAddress: proxy, signatureType: 0, relayerUrl: "x" })).rejects.toThrow(
      "submitProtocolV2TradingApprovals: signatureType 0 is not supported (need 1 Proxy, 2 Safe or 3 Deposit wallet)",
    );
  });
});

describe("notices and reports", () => {
  test("merge listeners hear the message and say whether anyone listened", () => {
    expect(notifyMergeListeners({ message: "x" })).toBe(false);
    const heard: string[] = [];
    const off = registerMergeListener((e) => heard.push(e.message));
    expect(notifyMergeListeners({ message: "approval missing" })).toBe(true);
    off();
    expect(notifyMergeListeners({ message: "y" })).toBe(false);
    expect(heard).toEqual(["approval missing"]);
  });

  test("the approval notice shows once a session, not within a day of being seen, and only with focus", () => {
    const shown: Array<[string, { onOpen: () => void }]> = [];
    const toast = { info: (text: string, o: { onOpen: () => void; toastId: string; autoClose: number }) => shown.push([text, o]) };
    let focus = false;
    const hasFocus = () => focus;
    expect(showApprovalNotice({ wallet: EXECUTOR, reason: "shared-route", hasFocus, toast })).toBe(false);
    focus = true;
    expect(showApprovalNotice({ wallet: EXECUTOR, reason: "shared-route-v2", hasFocus, toast })).toBe(true);
    focus = false;
    shown[0]![1].onOpen();
    focus = true;
    // The window lost focus before the toast opened, so the notice may come again.
    expect(showApprovalNotice({ wallet: EXECUTOR, reason: "shared-route", hasFocus, toast })).toBe(true);
    shown[1]![1].onOpen();
    resetApprovalStateForTest();
    expect(showApprovalNotice({ wallet: EXECUTOR, reason: "shared-route", hasFocus, toast })).toBe(false);
    expect(shown.map(([t]) => t)).toEqual(["To merge V2 markets, use your own key in Settings → Relayer", "To merge, use your own key in Settings → Relayer"]);
  });

  test("a shared-route revert is reported once an hour with the gateway's token", async () => {
    const revert = new MergePreflightRevert({ reason: "r", from: EXECUTOR, to: CONDITIONAL_TOKENS, callData: MERGE.data, rpcUrl: `${E1}/x`, confirmedBy: E2 });
    venue.script({ method: "POST", path: "/relayer/preflight-report", answers: [{ status: 202, body: {} }] });
    const args = { error: revert, relayType: "PROXY", conditionId: CONDITION, sharedRelayerUrl: "https://gateway.quorvellan.com/relayer/", getToken: async () => "tok" };
    expect(await reportPreflightRevert({ ...args, getToken: async () => "" })).toBe("no-token");
    expect(await reportPreflightRevert(args)).toBe("sent");
    expect(await reportPreflightRevert(args)).toBe("deduped");
    expect(await reportPreflightRevert({ ...args, sharedRelayerUrl: "https://relayer-v2.polymarket.com" })).toBe("not-our-gateway");
    expect(await reportPreflightRevert({ ...args, conditionId: "0x12" })).toBe("incomplete");
    const [sent] = venue.requestsTo("/relayer/preflight-report", "POST");
    expect(sent!.headers.authorization).toBe("Bearer tok");
    expect(sent!.json()).toEqual({
      txType: "PROXY", wallet: EXECUTOR, conditionId: CONDITION, to: CONDITIONAL_TOKENS, data: MERGE.data, reason: "r",
      rpcUrl: new URL(E1).origin, confirmedBy: new URL(E2).origin,
    });
  });
});
