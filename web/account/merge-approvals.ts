// The one-time approvals that merges through the collateral adapters or the second protocol's
// router need, and the two approvals that second-protocol trading needs: built only for the
// operators this app approves, checked on the chain and cached, sent through the relayer after a
// strict simulation, and remembered so that a refused or recent attempt is not repeated.
import { encodeFunctionData, maxUint256, parseAbi } from "viem";
import { RPC_ENDPOINTS, clearRpcPenalty, penalizeRpcEndpoint, rankRpcEndpoints } from "./rpc-endpoints";
import { PROTOCOL_V2_CONTRACTS } from "./protocol-v2";
import { NEW_COLLATERAL_TOKEN } from "./trading-constants";
import { MergeNeedsApproval, MergeYield, PREFLIGHT_CALL_TIMEOUT_MS, createRelayProxySigner, rpcCall, simulateCallStrict, type MergePreflightRevert } from "./merge-preflight";
import { RELAY_TX_TYPES, classifyRelayerFailure, createRelayClient, relayerFailureMessage, type BuilderConfigLike } from "./relayer-transport";
import type { NativeProxySigner } from "./signer-bridge";
import { PROGRAM_VERSION } from "./venue-http";
import { VERSION_SHAPE } from "./relayer-transport";
import { RELAYER_DIRECT_URL } from "./relayer-keys";

export const CONDITIONAL_TOKENS = "0x4D97DCd97eC945f40cF65F87097ACe5EA0476045";
export const COLLATERAL_ADAPTER = "0xAdA100Db00Ca00073811820692005400218FcE1f";
export const NEG_RISK_COLLATERAL_ADAPTER = "0xadA2005600Dec949baf300f4C6120000bDB6eAab";
export const APPROVAL_NO_TTL_MS = 10 * 60_000;
export const APPROVAL_REFUSED_HOLD_MS = 24 * 60 * 60_000;
export const APPROVAL_RECENT_HOLD_MS = 10 * 60_000;
export const APPROVAL_SETTLE_READS = 3;
export const APPROVAL_SETTLE_GAP_MS = 2_000;
export const TRANSACTION_LOOKUP_MS = 10_000;
export const DEPOSIT_DEADLINE_S = 600;
export const ATTEMPT_STORE_PREFIX = "pm:adapterApprovalAttemptAt:";
export const REFUSED_STORE_PREFIX = "pm:adapterApprovalRefusedAt:";
export const NOTICE_STORE_PREFIX = "pm:adapterApprovalNoticeAt:";
export const NOTICE_TTL_MS = 24 * 60 * 60_000;
export const REPORT_DEDUPE_MS = 60 * 60_000;
export const REPORT_TIMEOUT_MS = 5_000;

const lc = (a: string) => a.toLowerCase();
const ABI = parseAbi([
  "function setApprovalForAll(address operator, bool approved)",
  "function isApprovedForAll(address account, address operator) view returns (bool)",
  "function approve(address spender, uint256 amount) returns (bool)",
  "function allowance(address owner, address spender) view returns (uint256)",
]);

export interface Call {
  to: string;
  data: string;
  value: "0";
}

const setApprovalForAll = (target: string, operator: string): Call => ({
  to: target,
  data: encodeFunctionData({ abi: ABI, functionName: "setApprovalForAll", args: [operator as `0x${string}`, true] }),
  value: "0",
});

// ---- builders and their checks --------------------------------------------------------------------

export function buildAdapterApprovalTransaction(operator: string): Call {
  if (![COLLATERAL_ADAPTER, NEG_RISK_COLLATERAL_ADAPTER].map(lc).includes(lc(String(operator))))
    throw new Error("buildAdapterApprovalTransaction: the only operator this app approves is a Polymarket collateral adapter");
  return setApprovalForAll(CONDITIONAL_TOKENS, operator);
}

export function buildRouterApprovalTransaction(operator: string): Call {
  if (lc(String(operator)) !== lc(PROTOCOL_V2_CONTRACTS.router))
    throw new Error("buildRouterApprovalTransaction: the only operator this app approves on the PositionManager is the Router");
  return setApprovalForAll(PROTOCOL_V2_CONTRACTS.positionManager, operator);
}

export function buildProtocolV2TradingApproval({ target, operator }: { target: string; operator: string }): Call {
  const t = lc(String(target));
  if (lc(String(operator)) === lc(PROTOCOL_V2_CONTRACTS.exchangeV3)) {
    if (t === lc(NEW_COLLATERAL_TOKEN))
      return {
        to: NEW_COLLATERAL_TOKEN,
        data: encodeFunctionData({ abi: ABI, functionName: "approve", args: [operator as `0x${string}`, maxUint256] }),
        value: "0",
      };
    if (t === lc(PROTOCOL_V2_CONTRACTS.positionManager)) return setApprovalForAll(PROTOCOL_V2_CONTRACTS.positionManager, operator);
  }
  throw new Error("buildProtocolV2TradingApproval: the only V2 trading approvals are pUSD and the PositionManager, for ExchangeV3");
}

const sameCall = (a: Partial<Call> | null | undefined, b: Call) =>
  !!a && typeof a.to === "string" && lc(a.to) === lc(b.to) && String(a.value ?? "0") === "0" && typeof a.data === "string" && lc(a.data) === lc(b.data);

function asserter(build: () => Call, failure: string) {
  return (call: Partial<Call> | null | undefined): Call => {
    let fresh: Call;
    try {
      fresh = build();
    } catch {
      throw new Error(failure);
    }
    if (!sameCall(call, fresh)) throw new Error(failure);
    return fresh;
  };
}
export const assertAdapterApprovalCall = (call: Partial<Call> | null | undefined, operator: string) =>
  asserter(() => buildAdapterApprovalTransaction(operator), "assertAdapterApprovalCall: refused a call that is not the collateral adapter approval")(call);
export const assertRouterApprovalCall = (call: Partial<Call> | null | undefined, operator: string) =>
  asserter(() => buildRouterApprovalTransaction(operator), "assertRouterApprovalCall: refused a call that is not the Router approval")(call);
export const assertProtocolV2TradingApprovalCall = (call: Partial<Call> | null | undefined, args: { target: string; operator: string }) =>
  asserter(() => buildProtocolV2TradingApproval(args), "assertProtocolV2TradingApprovalCall: refused a call that is not a V2 trading approval")(call);

// ---- families -----------------------------------------------------------------------------------------

export interface ApprovalFamily {
  name: "adapter" | "router" | "v2-collateral" | "v2-positions";
  operators: readonly string[];
  // The contract read for the check and the call that grants it.
  checkCall(wallet: string, operator: string): { to: string; data: string };
  isYes(word: bigint): boolean;
  build(operator: string): Call;
  assert(call: Partial<Call>, operator: string): Call;
}

const isApprovedForAll = (target: string) => (wallet: string, operator: string) => ({
  to: target,
  data: encodeFunctionData({ abi: ABI, functionName: "isApprovedForAll", args: [wallet as `0x${string}`, operator as `0x${string}`] }),
});

export const APPROVAL_FAMILIES: Readonly<Record<ApprovalFamily["name"], ApprovalFamily>> = Object.freeze({
  adapter: {
    name: "adapter",
    operators: [COLLATERAL_ADAPTER, NEG_RISK_COLLATERAL_ADAPTER],
    checkCall: isApprovedForAll(CONDITIONAL_TOKENS),
    isYes: (w: bigint) => w === 1n,
    build: buildAdapterApprovalTransaction,
    assert: assertAdapterApprovalCall,
  },
  router: {
    name: "router",
    operators: [PROTOCOL_V2_CONTRACTS.router],
    checkCall: isApprovedForAll(PROTOCOL_V2_CONTRACTS.positionManager),
    isYes: (w: bigint) => w === 1n,
    build: buildRouterApprovalTransaction,
    assert: assertRouterApprovalCall,
  },
  "v2-collateral": {
    name: "v2-collateral",
    operators: [PROTOCOL_V2_CONTRACTS.exchangeV3],
    checkCall: (wallet: string, operator: string) => ({
      to: NEW_COLLATERAL_TOKEN,
      data: encodeFunctionData({ abi: ABI, functionName: "allowance", args: [wallet as `0x${string}`, operator as `0x${string}`] }),
    }),
    isYes: (w: bigint) => w >= 2n ** 128n,
    build: (operator: string) => buildProtocolV2TradingApproval({ target: NEW_COLLATERAL_TOKEN, operator }),
    assert: (call: Partial<Call>, operator: string) => assertProtocolV2TradingApprovalCall(call, { target: NEW_COLLATERAL_TOKEN, operator }),
  },
  "v2-positions": {
    name: "v2-positions",
    operators: [PROTOCOL_V2_CONTRACTS.exchangeV3],
    checkCall: isApprovedForAll(PROTOCOL_V2_CONTRACTS.positionManager),
    isYes: (w: bigint) => w === 1n,
    build: (operator: string) => buildProtocolV2TradingApproval({ target: PROTOCOL_V2_CONTRACTS.positionManager, operator }),
    assert: (call: Partial<Call>, operator: string) => assertProtocolV2TradingApprovalCall(call, { target: PROTOCOL_V2_CONTRACTS.positionManager, operator }),
  },
});

// ---- the approval cache of one family -------------------------------------------------------------

export interface ChainDeps {
  endpoints?: readonly string[];
  fetchFn?: typeof fetch;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

async function readWord(deps: ChainDeps, call: { to: string; data: string }): Promise<bigint | null> {
  const fetchFn = deps.fetchFn ?? ((i, init) => fetch(i, init));
  const now = deps.now ?? Date.now;
  for (const url of rankRpcEndpoints(deps.endpoints ?? RPC_ENDPOINTS, now())) {
    const a = await rpcCall(fetchFn, url, "eth_call", [call, "latest"], PREFLIGHT_CALL_TIMEOUT_MS);
    if (a.kind === "result" && /^0x[0-9a-fA-F]{64}$/.test(a.value)) {
      clearRpcPenalty(url);
      return BigInt(a.value);
    }
    penalizeRpcEndpoint(url, now());
  }
  return null;
}

export function createApprovalCache(family: ApprovalFamily, deps: ChainDeps = {}) {
  const now = deps.now ?? Date.now;
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const entries = new Map<string, { approved: boolean; at: number }>();
  const known = (operator: string) => family.operators.some((o) => lc(o) === lc(operator));
  const keyOf = (wallet: string, operator: string) => `${lc(wallet)}|${lc(operator)}`;

  async function check({ wallet, operator, fresh = false }: { wallet: string; operator: string; fresh?: boolean }): Promise<boolean | null> {
    if (!known(operator)) return null;
    const key = keyOf(wallet, operator);
    const cached = entries.get(key);
    if (cached?.approved) return true;
    if (cached && !fresh && now() - cached.at < APPROVAL_NO_TTL_MS) return false;
    const word = await readWord(deps, family.checkCall(wallet, operator));
    if (word === null) return null;
    const approved = family.isYes(word);
    entries.set(key, { approved, at: now() });
    return approved;
  }

  return {
    family,
    check,
    remember: (wallet: string, operator: string, approved: boolean) => void entries.set(keyOf(wallet, operator), { approved, at: now() }),
    forget: (wallet: string, operator: string) => void entries.delete(keyOf(wallet, operator)),
    async settle(wallet: string, operator: string): Promise<boolean> {
      for (let i = 0; i < APPROVAL_SETTLE_READS; i++) {
        if (i > 0) await sleep(APPROVAL_SETTLE_GAP_MS);
        if ((await check({ wallet, operator, fresh: true })) === true) return true;
      }
      return false;
    },
  };
}
export type ApprovalCache = ReturnType<typeof createApprovalCache>;

// ---- attempt memory --------------------------------------------------------------------------------

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}
const pageStorage = (): StorageLike | null => {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
};

export function createAttemptMemory({ storage = pageStorage, now = Date.now }: { storage?: () => StorageLike | null; now?: () => number } = {}) {
  const refusedInMemory = new Map<string, number>();
  const keyOf = (wallet: string, operator: string) => `${lc(wallet)}|${lc(operator)}`;
  const read = (k: string) => {
    try {
      const v = Number(storage()?.getItem(k));
      return Number.isFinite(v) && v > 0 ? v : 0;
    } catch {
      return 0;
    }
  };
  const write = (k: string, v: number) => {
    try {
      storage()?.setItem(k, String(v));
    } catch {
      // the in-memory record still holds for this window
    }
  };
  return {
    noteAttempt: (wallet: string, operator: string, at = now()) => write(ATTEMPT_STORE_PREFIX + keyOf(wallet, operator), at),
    markRefused(wallet: string, operator: string, at = now()) {
      const key = keyOf(wallet, operator);
      refusedInMemory.set(key, at);
      write(REFUSED_STORE_PREFIX + key, at);
    },
    held(wallet: string, operator: string, at = now()): { reason: "refused" | "recently-tried"; waitMs: number } | null {
      const key = keyOf(wallet, operator);
      const refused = Math.max(refusedInMemory.get(key) ?? 0, read(REFUSED_STORE_PREFIX + key));
      if (refused && at - refused < APPROVAL_REFUSED_HOLD_MS) return { reason: "refused", waitMs: APPROVAL_REFUSED_HOLD_MS - (at - refused) };
      const tried = read(ATTEMPT_STORE_PREFIX + key);
      if (tried && at - tried < APPROVAL_RECENT_HOLD_MS) return { reason: "recently-tried", waitMs: APPROVAL_RECENT_HOLD_MS - (at - tried) };
      return null;
    },
  };
}
export type AttemptMemory = ReturnType<typeof createAttemptMemory>;

// ---- the approval flow -------------------------------------------------------------------------------

// What the flow needs of the venue's relayer client.
export interface RelayClientLike {
  signer?: unknown;
  execute(calls: Call[], metadata?: string): Promise<RelayResponseLike>;
  executeDepositWalletBatch(calls: Array<{ target: string; value: string; data: string }>, owner: string, deadline: string): Promise<RelayResponseLike>;
  getTransaction(id: string): Promise<Array<{ state?: string; transactionHash?: string }>>;
}
export interface RelayResponseLike {
  transactionID?: string;
  transactionHash?: string;
  state?: string;
  wait(): Promise<{ state?: string; transactionHash?: string; transactionID?: string } | undefined | null>;
}

const FINAL_OK = new Set(["STATE_MINED", "STATE_CONFIRMED"]);
const FINAL_BAD = new Set(["STATE_FAILED", "STATE_INVALID"]);

function statusInErrorText(error: unknown): number | null {
  try {
    const s = JSON.parse(String((error as { message?: unknown })?.message ?? ""))?.status;
    return typeof s === "number" ? s : null;
  } catch {
    return null;
  }
}

// The relayed transaction's outcome: the mined record, else a lookup that names a failure.
export async function awaitRelayed(client: RelayClientLike, sent: RelayResponseLike, { lookupMs = TRANSACTION_LOOKUP_MS } = {}) {
  const mined = await sent.wait().catch(() => null);
  let lookedUp: { state?: string; transactionHash?: string } | null = null;
  if (!mined && sent.transactionID) {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const found = await Promise.race([
      client.getTransaction(sent.transactionID).catch(() => []),
      new Promise<[]>((r) => (timer = setTimeout(() => r([]), lookupMs))),
    ]);
    clearTimeout(timer);
    const t = found[0];
    if (t?.state && FINAL_BAD.has(t.state)) lookedUp = t;
  }
  return {
    transactionID: mined?.transactionID ?? sent.transactionID,
    transactionHash: mined?.transactionHash ?? lookedUp?.transactionHash ?? sent.transactionHash,
    state: mined?.state ?? lookedUp?.state ?? sent.state,
  };
}

export interface ApprovalFlowInputs extends ChainDeps {
  client: RelayClientLike;
  // The merge's own signer, put back on the client whatever happens here.
  mergeSigner?: unknown;
  native: NativeProxySigner;
  executor: string | null | undefined;
  operator: string;
  relayType: "PROXY" | "SAFE" | "WALLET";
  cache: ApprovalCache;
  attempts: AttemptMemory;
  beforeSign?: (() => Promise<string | null | undefined> | string | null | undefined) | null;
  funder?: string | null;
  metadata?: string;
}

export async function runApprovalFlow(i: ApprovalFlowInputs): Promise<{ transactionID?: string; transactionHash?: string; state?: string } | null> {
  const now = i.now ?? Date.now;
  const facts = { wallet: i.executor ?? null, adapter: i.operator };
  if (!i.executor) throw new MergeNeedsApproval("no-wallet", facts);
  const hold = i.attempts.held(i.executor, i.operator, now());
  if (hold) throw new MergeNeedsApproval(hold.reason, { ...facts, retryAfterMs: Math.min(hold.waitMs, APPROVAL_RECENT_HOLD_MS) });
  if ((await i.cache.check({ wallet: i.executor, operator: i.operator, fresh: true })) === true) return null;
  const reason = i.beforeSign ? await i.beforeSign() : null;
  if (reason) throw new MergeYield(reason);

  const call = i.cache.family.assert(i.cache.family.build(i.operator), i.operator);
  await simulateCallStrict({ from: i.executor, to: call.to, data: call.data, endpoints: i.endpoints, relayType: i.relayType, fetchFn: i.fetchFn, now: i.now, sleep: i.sleep });
  i.attempts.noteAttempt(i.executor, i.operator, now());
  i.cache.forget(i.executor, i.operator);
  let signedOnce = false;
  i.client.signer = createRelayProxySigner(i.native, {
    endpoints: i.endpoints, fetchFn: i.fetchFn, now: i.now, sleep: i.sleep, relayType: i.relayType,
    prepared: { from: i.executor, to: call.to, data: call.data },
    onSigned: () => void (signedOnce = true),
  });
  let sent: RelayResponseLike;
  try {
    sent =
      i.relayType === "WALLET"
        ? await i.client.executeDepositWalletBatch([{ target: call.to, value: "0", data: call.data }], String(i.funder ?? i.executor), String(Math.floor(now() / 1000) + DEPOSIT_DEADLINE_S))
        : await i.client.execute([call], i.metadata ?? "approval");
  } catch (error) {
    const isRevert = (error as { code?: unknown })?.code === "preflight_revert";
    const status = statusInErrorText(error);
    if (!isRevert && status !== null && status >= 400 && status <= 499 && ![401, 403, 429].includes(status)) i.attempts.markRefused(i.executor, i.operator, now());
    if (signedOnce && error && typeof error === "object") (error as { afterSignature?: boolean }).afterSignature = true;
    throw error;
  } finally {
    i.client.signer = i.mergeSigner;
  }
  const outcome = await awaitRelayed(i.client, sent);
  if (outcome.state && FINAL_BAD.has(outcome.state)) i.attempts.markRefused(i.executor, i.operator, now());
  if (!outcome.state || !FINAL_OK.has(outcome.state)) throw new MergeNeedsApproval("not-confirmed", { ...facts, state: outcome.state ?? null });
  i.cache.remember(i.executor, i.operator, true);
  await i.cache.settle(i.executor, i.operator).catch(() => false);
  return outcome;
}

// ---- second-protocol trading approvals ----------------------------------------------------------------

export interface V2TradingInputs extends ChainDeps {
  native: NativeProxySigner | null | undefined;
  funderAddress?: string | null;
  signatureType: number;
  relayerUrl: string;
  builderConfig?: BuilderConfigLike | null;
  caches?: { collateral: ApprovalCache; positions: ApprovalCache };
  attempts?: AttemptMemory;
  // Seam: the relayer client (the venue's library by default).
  makeClient?: (relayType: "PROXY" | "SAFE" | "WALLET") => Promise<RelayClientLike & { contractConfig?: { ProxyContracts?: { ProxyFactory?: string }; SafeContracts?: { SafeFactory?: string } } }>;
}

let sharedCaches: { collateral: ApprovalCache; positions: ApprovalCache } | null = null;
let sharedAttempts: AttemptMemory | null = null;
export function v2TradingCaches(deps: ChainDeps = {}) {
  sharedCaches ??= { collateral: createApprovalCache(APPROVAL_FAMILIES["v2-collateral"], deps), positions: createApprovalCache(APPROVAL_FAMILIES["v2-positions"], deps) };
  return sharedCaches;
}
export const approvalAttempts = (): AttemptMemory => (sharedAttempts ??= createAttemptMemory());
export function resetApprovalStateForTest(): void {
  sharedCaches = null;
  sharedAttempts = null;
  mergeListeners.clear();
  reported.clear();
  noticeAsked.clear();
}

type ClientConfig = { contractConfig?: { ProxyContracts?: { ProxyFactory?: string }; SafeContracts?: { SafeFactory?: string } } };

// The wallet a relayed call executes from: a deposit wallet is the funder; a proxy or Safe wallet
// is derived from the signer with the relayer library's factories.
export async function executingWallet(
  relayType: "PROXY" | "SAFE" | "WALLET", native: NativeProxySigner, client: ClientConfig, funder?: string | null,
): Promise<{ wallet: string | null; failure: unknown }> {
  try {
    if (relayType === "WALLET") return { wallet: String(funder).toLowerCase(), failure: null };
    const { deriveProxyWallet, deriveSafe } = await import("@polymarket/builder-relayer-client");
    const address = await native.getAddress();
    const wallet =
      relayType === "PROXY"
        ? deriveProxyWallet(address, String(client.contractConfig?.ProxyContracts?.ProxyFactory))
        : deriveSafe(address, String(client.contractConfig?.SafeContracts?.SafeFactory));
    return { wallet: wallet.toLowerCase(), failure: null };
  } catch (failure) {
    return { wallet: null, failure };
  }
}

export async function submitProtocolV2TradingApprovals(i: V2TradingInputs) {
  const relayType = RELAY_TX_TYPES[i.signatureType];
  if (!relayType) throw new Error(`submitProtocolV2TradingApprovals: signatureType ${i.signatureType} is not supported (need 1 Proxy, 2 Safe or 3 Deposit wallet)`);
  if (!i.native) throw new Error("submitProtocolV2TradingApprovals: a signer is required");
  if (relayType === "WALLET" && !i.funderAddress) throw new Error("submitProtocolV2TradingApprovals: a deposit wallet needs the funder (deposit wallet) address");
  const client =
    (await i.makeClient?.(relayType)) ??
    ((await createRelayClient({
      transport: { mode: "own", relayerUrl: i.relayerUrl || RELAYER_DIRECT_URL, builderConfig: i.builderConfig ?? null, fallback: null, reason: null },
      relayType,
    })) as unknown as RelayClientLike & { contractConfig?: { ProxyContracts?: { ProxyFactory?: string }; SafeContracts?: { SafeFactory?: string } } });
  const { wallet } = await executingWallet(relayType, i.native, client, i.funderAddress);
  const caches = i.caches ?? v2TradingCaches(i);
  const attempts = i.attempts ?? approvalAttempts();
  const sent: Array<{ target: string; transactionID?: string; transactionHash?: string; state?: string }> = [];
  const already: string[] = [];
  const operator = PROTOCOL_V2_CONTRACTS.exchangeV3;
  for (const [target, cache] of [
    [NEW_COLLATERAL_TOKEN, caches.collateral],
    [PROTOCOL_V2_CONTRACTS.positionManager, caches.positions],
  ] as const) {
    if (wallet && (await cache.check({ wallet, operator })) === true) {
      already.push(target);
      continue;
    }
    const outcome = await runApprovalFlow({ ...i, client, mergeSigner: client.signer, native: i.native, executor: wallet, operator, relayType, cache, attempts, funder: i.funderAddress });
    if (outcome) sent.push({ target, ...outcome });
    else already.push(target);
  }
  return { route: relayType, wallet, sent, already };
}

// ---- merge listeners ---------------------------------------------------------------------------------

const mergeListeners = new Set<(e: { message: string }) => void>();
export function registerMergeListener(listener: (e: { message: string }) => void): () => void {
  mergeListeners.add(listener);
  return () => void mergeListeners.delete(listener);
}
export function notifyMergeListeners(e: { message: string }): boolean {
  for (const fn of [...mergeListeners])
    try {
      fn(e);
    } catch (error) {
      console.error("merge listener failed:", error);
    }
  return mergeListeners.size > 0;
}

// ---- preflight revert report ---------------------------------------------------------------------------

const reported = new Map<string, number>();
export type ReportAnswer = "sent" | "failed" | "deduped" | "no-token" | "incomplete" | "not-our-gateway";

export async function reportPreflightRevert({
  error, relayType, conditionId, sharedRelayerUrl, getToken, fetchFn = (u, init) => fetch(u, init), now = Date.now, version = PROGRAM_VERSION,
}: {
  error: MergePreflightRevert | null | undefined;
  relayType: string;
  conditionId: string;
  sharedRelayerUrl: string;
  getToken: () => Promise<string>;
  fetchFn?: typeof fetch;
  now?: () => number;
  version?: string;
}): Promise<ReportAnswer> {
  const base = String(sharedRelayerUrl ?? "").replace(/\/+$/, "");
  try {
    if (new URL(base).host === new URL(RELAYER_DIRECT_URL).host) return "not-our-gateway";
  } catch {
    return "not-our-gateway";
  }
  const address = /^0x[0-9a-fA-F]{40}$/;
  if (
    !error || error.name !== "MergePreflightRevert" || !address.test(String(error.from)) || !address.test(String(error.to)) ||
    !/^0x[0-9a-fA-F]{8,}$/.test(String(error.callData)) || !["WALLET", "PROXY", "SAFE"].includes(relayType) || !/^0x[0-9a-fA-F]{64}$/.test(conditionId)
  )
    return "incomplete";
  const key = `${lc(String(error.from))}|${lc(conditionId)}|${lc(String(error.to))}`;
  const last = reported.get(key);
  if (last !== undefined && now() - last < REPORT_DEDUPE_MS) return "deduped";
  reported.set(key, now());
  const token = await getToken().catch(() => "");
  if (!token) {
    reported.delete(key);
    return "no-token";
  }
  const origin = (u?: string) => {
    try {
      return u ? new URL(u).origin : null;
    } catch {
      return null;
    }
  };
  const headers: Record<string, string> = { "Content-Type": "application/json", Authorization: `Bearer ${token}` };
  if (VERSION_SHAPE.test(version)) headers["X-Quorvellan-Version"] = version;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REPORT_TIMEOUT_MS);
  try {
    const response = await fetchFn(`${base}/preflight-report`, {
      method: "POST",
      headers,
      signal: abort.signal,
      body: JSON.stringify({
        txType: relayType, wallet: error.from, conditionId, to: error.to, data: error.callData, reason: String(error.reason).slice(0, 240),
        ...(origin(error.rpcUrl) ? { rpcUrl: origin(error.rpcUrl) } : {}), confirmedBy: origin(error.confirmedBy),
      }),
    });
    return response.ok ? "sent" : "failed";
  } catch {
    return "failed";
  } finally {
    clearTimeout(timer);
  }
}

// ---- the approval notice --------------------------------------------------------------------------------

const noticeAsked = new Set<string>();
export interface NoticeToast {
  info(text: string, options: { toastId: string; autoClose: number; onOpen: () => void }): unknown;
}

// The merge on the shared route was refused for lack of an approval: point the user at their own key,
// at most once a session and once a day per wallet, and only to a window that has focus.
export function showApprovalNotice({
  wallet, reason, hasFocus, toast, t = (_k: string, d: string) => d, storage = pageStorage, now = Date.now,
}: {
  wallet: string;
  reason: string;
  hasFocus: () => boolean;
  toast: NoticeToast;
  t?: (key: string, fallback: string) => string;
  storage?: () => StorageLike | null;
  now?: () => number;
}): boolean {
  const w = lc(String(wallet ?? ""));
  if (!w || !hasFocus() || noticeAsked.has(w)) return false;
  const seen = Number(storage()?.getItem(NOTICE_STORE_PREFIX + w));
  if (Number.isFinite(seen) && seen > 0 && now() - seen < NOTICE_TTL_MS) return false;
  noticeAsked.add(w);
  const text =
    reason === "shared-route-v2"
      ? t("merge.protocolV2NeedsOwnKey", "To merge V2 markets, use your own key in Settings → Relayer")
      : t("merge.adapterApprovalNeeded", "To merge, use your own key in Settings → Relayer");
  toast.info(text, {
    toastId: "adapter-approval-needed",
    autoClose: 4_000,
    onOpen: () => {
      if (hasFocus()) storage()?.setItem(NOTICE_STORE_PREFIX + w, String(now()));
      else noticeAsked.delete(w);
    },
  });
  return true;
}

// ---- enabling second-protocol trading -------------------------------------------------------------------

export interface EnableToasts {
  info(text: string): unknown;
  error(text: string): unknown;
  success(text: string): unknown;
}

export interface EnableInputs {
  signatureType: number | null | undefined;
  funderAddress: string | null | undefined;
  signerAddress?: string | null;
  toast: EnableToasts;
  t?: (key: string, fallback: string, vars?: Record<string, string>) => string;
  // Seams: the native signer, the key's own wallets, the transport and the approvals.
  makeSigner: (address?: string | null) => Promise<NativeProxySigner>;
  walletTypeOf?: (signer: string, funder: string) => Promise<number | null>;
  resolveTransport: (signerAddress: string) => Promise<{ mode: string; relayerUrl: string | null; builderConfig: BuilderConfigLike | null }>;
  submit?: typeof submitProtocolV2TradingApprovals;
}

const fill = (text: string, vars?: Record<string, string>) => text.replace(/\{\{(\w+)\}\}/g, (_m, k: string) => vars?.[k] ?? "");

export async function enableProtocolV2Trading(i: EnableInputs): Promise<{ ok: boolean; reason?: string; sent?: unknown; already?: unknown }> {
  const t = i.t ?? ((_k: string, d: string, v?: Record<string, string>) => fill(d, v));
  const failed = (reason: string) =>
    i.toast.error(t("protocolV2.approvalFailed", "Couldn't finish enabling V2 trading ({{reason}}). Try again, or approve it once on Polymarket's website.", { reason }));
  let signatureType = Number(i.signatureType);
  if (![1, 2, 3].includes(signatureType) || !i.funderAddress) {
    i.toast.info(t("protocolV2.approvalEoa", "This wallet signs its own transactions, so approve V2 trading once on Polymarket's website."));
    return { ok: false, reason: "eoa" };
  }
  let native: NativeProxySigner;
  let signer: string;
  try {
    native = await i.makeSigner(i.signerAddress);
    signer = (await native.getAddress()).toLowerCase();
  } catch {
    failed("signer unavailable");
    return { ok: false, reason: "no-signer" };
  }
  const derived = await i.walletTypeOf?.(signer, i.funderAddress).catch(() => null);
  if (derived === 1 || derived === 2 || derived === 3) signatureType = derived;
  const transport = await i.resolveTransport(signer);
  if (transport.mode !== "own" || !transport.relayerUrl) {
    i.toast.info(
      t("protocolV2.approvalNeedsOwnKey", "Enabling V2 trading goes through your own relayer key for now (Settings → Relayer: Own). You can also approve it once on Polymarket's website."),
    );
    return { ok: false, reason: "no-own-key" };
  }
  try {
    const answer = await (i.submit ?? submitProtocolV2TradingApprovals)({
      native, funderAddress: i.funderAddress, signatureType, relayerUrl: transport.relayerUrl, builderConfig: transport.builderConfig,
    });
    i.toast.success(t("protocolV2.approvalDone", "V2 trading is enabled for this wallet. Place your order again."));
    return { ok: true, sent: answer.sent, already: answer.already };
  } catch (error) {
    const e = error as { name?: string; reason?: string; message?: string } | null;
    if (e?.name === "MergeNeedsApproval" && (e.reason === "recently-tried" || e.reason === "refused")) {
      i.toast.info(t("protocolV2.approvalRecentlySent", "The approval was sent a few minutes ago. Give it a moment, then try your order again."));
      return { ok: false, reason: e.reason };
    }
    let reason: string;
    if (e?.name === "MergePreflightRevert") reason = "the chain refused it";
    else if (e?.name === "MergeNeedsApproval") reason = "it did not confirm";
    else {
      const f = classifyRelayerFailure(error);
      reason = f ? relayerFailureMessage(f) : String(e?.message ?? "").slice(0, 120) || "relayer error";
    }
    failed(reason);
    return { ok: false, reason: "failed" };
  }
}
