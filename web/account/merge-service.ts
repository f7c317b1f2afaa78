// Merging complete sets (a YES and a NO share of one condition) back into collateral: the chain's
// balances less what resting sells reserve, the contract route the market and wallet need, a
// simulation before the user signs, the relayer that broadcasts it (the user's own key or the
// maker's gateway), and the trade ledger once the merge is mined.
import { decodeAbiParameters, encodeFunctionData, parseAbi } from "viem";
import { RPC_ENDPOINTS, clearRpcPenalty, penalizeRpcEndpoint, rankRpcEndpoints } from "./rpc-endpoints";
import {
  APPROVAL_FAMILIES, COLLATERAL_ADAPTER, CONDITIONAL_TOKENS, DEPOSIT_DEADLINE_S, NEG_RISK_COLLATERAL_ADAPTER,
  approvalAttempts, awaitRelayed, createApprovalCache, executingWallet, enableProtocolV2Trading as enableV2, runApprovalFlow, showApprovalNotice,
  reportPreflightRevert, type ApprovalCache, type Call, type RelayClientLike, type RelayResponseLike,
} from "./merge-approvals";
import { MergeNeedsApproval, MergePreflightRevert, MergeYield, PREFLIGHT_CALL_TIMEOUT_MS, createRelayProxySigner, rpcCall, simulateCall, type SimulationResult } from "./merge-preflight";
import { PROTOCOL_V2_CONTRACTS, isProtocolV2Market, isV2TokenOfCondition } from "./protocol-v2";
import { NEW_COLLATERAL_TOKEN, USDC_E_TOKEN } from "./trading-constants";
import {
  RELAY_TX_TYPES, allowsSharedFallback, classifyRelayerFailure, createRelayClient, normalizeRelayerMode, ownKeyFailureClass, relayerFailureMessage,
  resolveRelayerTransport, type BuilderConfigLike, type RelayerFailure, type RelayerTransport,
} from "./relayer-transport";
import { RELAYER_DIRECT_URL, RELAYER_KEY_REFUSED_EVENT, relayerKeyService, type RelayerKeyService } from "./relayer-keys";
import { createNativeProxySigner, getSignerAddress, type NativeProxySigner } from "./signer-bridge";
import { keyWalletsOf, walletTypeOfFunder, type KeyWallets } from "./funder-detection";
import { isGatewayRestricted, isGeoRestrictedAnswer, isSameOrigin, noteGatewayGeoBlock } from "./gateway-region";
import { emitAppEvent, VENUE_SITE_URL } from "./venue-http";
import { appendMerge } from "../positions/ledger";
import { SHARED_RELAYER_ROUTE_URL, getToken as getGatewayToken, invalidate as invalidateGatewayToken } from "../navigator/gateway-session";

export const MIN_MERGE_SETS = 0.01;
export const MERGE_COOLDOWN_MS = 5_000;
export const CONFIRM_DELAYS_MS: readonly number[] = Object.freeze([2_000, 5_000, 10_000, 20_000, 45_000]);
export const CONFIRM_TOLERANCE = 0.01;
export const MAX_CONFIRM_WATCHES = 32;
export const APPROVAL_RETRY_MS = 10 * 60_000;
// A merge that another window has started holds its condition this long at most.
export const MERGE_LOCK_TTL_MS = 3 * 60_000;
export const MERGE_LOCK_PREFIX = "pm:mergeLock:";
const ZERO32 = `0x${"00".repeat(32)}` as const;
const SITE = VENUE_SITE_URL.replace(/^https?:\/\//, "");

type Dict = Record<string, unknown>;
type Hex = `0x${string}`;
const lc = (a: unknown) => String(a ?? "").toLowerCase();
const asDict = (v: unknown): Dict => (v && typeof v === "object" && !Array.isArray(v) ? (v as Dict) : {});
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && v.trim() && Number.isFinite(Number(v)) ? Number(v) : 0);
const ADDRESS = /^0x[0-9a-fA-F]{40}$/;
const CONDITION = /^0x[0-9a-fA-F]{64}$/;

// ---- amounts -----------------------------------------------------------------------------------------

// Shares to millionths: rounded to a thousandth of a unit first (float noise), then floored.
export function toBaseUnits(shares: unknown): string {
  const n = num(shares);
  if (!(n > 0)) return "0";
  const units = Math.floor(Math.round(n * 1_000_000 * 1000) / 1000);
  return units > 0 ? String(units) : "0";
}
export const wholeMillionths = (shares: number): number => Number(toBaseUnits(shares)) / 1_000_000;

// ---- merge calls ------------------------------------------------------------------------------------

const MERGE_ABI = parseAbi([
  "function mergePositions(address collateralToken, bytes32 parentCollectionId, bytes32 conditionId, uint256[] partition, uint256 amount)",
  "function merge(bytes31 conditionId, uint256 amount)",
  "function balanceOfBatch(address[] accounts, uint256[] ids) view returns (uint256[])",
  "function getCollectionId(bytes32 parentCollectionId, bytes32 conditionId, uint256 indexSet) view returns (bytes32)",
  "function getPositionId(address collateralToken, bytes32 collectionId) view returns (uint256)",
]);
const positiveInteger = (v: unknown) => typeof v === "string" && /^[1-9][0-9]*$/.test(v);

export function buildMergeTransaction({
  collateralToken, conditionId, partition = [1, 2], amountBaseUnits, target = CONDITIONAL_TOKENS,
}: { collateralToken: unknown; conditionId: unknown; partition?: readonly number[]; amountBaseUnits: unknown; target?: string }): Call {
  if (typeof collateralToken !== "string" || !ADDRESS.test(collateralToken)) throw new Error("buildMergeTransaction: invalid collateralToken");
  if (typeof conditionId !== "string" || !CONDITION.test(conditionId)) throw new Error("buildMergeTransaction: invalid conditionId");
  if (!Array.isArray(partition) || partition.length < 2) throw new Error("buildMergeTransaction: partition must have >= 2 index sets");
  if (!positiveInteger(amountBaseUnits)) throw new Error("buildMergeTransaction: amountBaseUnits must be a positive integer string");
  return {
    to: target,
    data: encodeFunctionData({
      abi: MERGE_ABI, functionName: "mergePositions",
      args: [collateralToken as Hex, ZERO32, conditionId as Hex, partition.map((p) => BigInt(p)), BigInt(amountBaseUnits as string)],
    }),
    value: "0",
  };
}

export function buildRouterMergeTransaction({ conditionId, amountBaseUnits }: { conditionId: unknown; amountBaseUnits: unknown }): Call {
  if (typeof conditionId !== "string" || !CONDITION.test(conditionId) || !conditionId.toLowerCase().endsWith("00"))
    throw new Error("buildRouterMergeTransaction: conditionId is not a V2 condition (32 bytes ending in a zero byte)");
  if (!positiveInteger(amountBaseUnits)) throw new Error("buildRouterMergeTransaction: amountBaseUnits must be a positive integer string");
  return {
    to: PROTOCOL_V2_CONTRACTS.router,
    data: encodeFunctionData({ abi: MERGE_ABI, functionName: "merge", args: [conditionId.slice(0, 64) as Hex, BigInt(amountBaseUnits as string)] }),
    value: "0",
  };
}

export function assertRouterMergeCall(call: Partial<Call> | null | undefined, args: { conditionId: unknown; amountBaseUnits: unknown }): Call {
  let fresh: Call;
  try {
    fresh = buildRouterMergeTransaction(args);
  } catch {
    throw new Error("assertRouterMergeCall: refused a call that is not a Router merge");
  }
  if (!call || lc(call.to) !== lc(fresh.to) || String(call.value ?? "0") !== "0" || lc(call.data) !== lc(fresh.data))
    throw new Error("assertRouterMergeCall: refused a call that is not a Router merge");
  return fresh;
}

// ---- chain reads ------------------------------------------------------------------------------------

export interface RpcDeps {
  endpoints?: readonly string[];
  fetchFn?: typeof fetch;
  now?: () => number;
}
const fetchOf = (d: RpcDeps): typeof fetch => d.fetchFn ?? ((i, init) => fetch(i, init));

// Shares of each token held by the owner, or null when no endpoint answered.
export async function fetchBalances({
  owner, tokenIds, contract = CONDITIONAL_TOKENS, ...deps
}: { owner: string; tokenIds: readonly string[]; contract?: string } & RpcDeps): Promise<{ balances: Record<string, number> } | { balances: null; error: string }> {
  const ids = [...new Set(tokenIds.map(String))];
  const now = deps.now ?? Date.now;
  let data: Hex;
  try {
    data = encodeFunctionData({ abi: MERGE_ABI, functionName: "balanceOfBatch", args: [ids.map(() => owner as Hex), ids.map((t) => BigInt(t))] });
  } catch (e) {
    return { balances: null, error: String((e as Error)?.message ?? e).split("\n")[0]! };
  }
  let last = "";
  for (const url of rankRpcEndpoints(deps.endpoints ?? RPC_ENDPOINTS, now())) {
    const a = await rpcCall(fetchOf(deps), url, "eth_call", [{ to: contract, data }, "latest"], PREFLIGHT_CALL_TIMEOUT_MS);
    if (a.kind === "result") {
      try {
        const [values] = decodeAbiParameters([{ type: "uint256[]" }], a.value as Hex);
        if (values.length === ids.length) {
          clearRpcPenalty(url);
          return { balances: Object.fromEntries(ids.map((t, i) => [t, Number(values[i]!) / 1_000_000])) };
        }
        last = "wrong length";
      } catch {
        last = "undecodable answer";
      }
    } else last = a.kind === "failed" ? a.error : "reverted";
    penalizeRpcEndpoint(url, now());
  }
  return { balances: null, error: last };
}

// The collateral whose position ids for this condition include the known YES token.
export async function detectCollateral({ conditionId, knownTokenId, partition = [1, 2], ...deps }: { conditionId: string; knownTokenId: string; partition?: readonly number[] } & RpcDeps): Promise<string | null> {
  const now = deps.now ?? Date.now;
  const want = (() => {
    try {
      return BigInt(knownTokenId);
    } catch {
      return null;
    }
  })();
  if (want === null) return null;
  const read = async (url: string, data: Hex) => {
    const a = await rpcCall(fetchOf(deps), url, "eth_call", [{ to: CONDITIONAL_TOKENS, data }, "latest"], PREFLIGHT_CALL_TIMEOUT_MS);
    return a.kind === "result" && /^0x[0-9a-fA-F]{64}$/.test(a.value) ? (a.value as Hex) : null;
  };
  for (const url of rankRpcEndpoints(deps.endpoints ?? RPC_ENDPOINTS, now())) {
    for (const collateral of [USDC_E_TOKEN, NEW_COLLATERAL_TOKEN]) {
      for (const indexSet of partition) {
        const collection = await read(url, encodeFunctionData({ abi: MERGE_ABI, functionName: "getCollectionId", args: [ZERO32, conditionId as Hex, BigInt(indexSet)] }));
        if (!collection) continue;
        const position = await read(url, encodeFunctionData({ abi: MERGE_ABI, functionName: "getPositionId", args: [collateral as Hex, collection] }));
        if (position && BigInt(position) === want) return collateral;
      }
    }
  }
  return null;
}

type LibraryClient = RelayClientLike & { contractConfig?: { ProxyContracts?: { ProxyFactory?: string }; SafeContracts?: { SafeFactory?: string } } };

// ---- submitting one merge ---------------------------------------------------------------------------

const adapterCaches = new Map<string, ApprovalCache>();
const familyCache = (name: "adapter" | "router", deps: RpcDeps): ApprovalCache => {
  let c = adapterCaches.get(name);
  if (!c) adapterCaches.set(name, (c = createApprovalCache(APPROVAL_FAMILIES[name], deps)));
  return c;
};

export interface SubmitMergeInputs extends RpcDeps {
  signer: NativeProxySigner | null | undefined;
  funderAddress?: string | null;
  signatureType: number;
  conditionId: string;
  amountShares: number;
  collateralToken?: string | null;
  knownTokenId?: string | null;
  negRisk?: boolean;
  negRiskVersion?: string | null;
  relayerUrl: string;
  builderConfig?: BuilderConfigLike | null;
  grantAdapterApproval?: boolean;
  beforeSign?: (() => Promise<string | null | undefined> | string | null | undefined) | null;
  sleep?: (ms: number) => Promise<void>;
  // Seam: the venue's relayer client for this merge.
  makeClient?: (relayType: "PROXY" | "SAFE" | "WALLET") => Promise<LibraryClient>;
  caches?: { adapter: ApprovalCache; router: ApprovalCache };
}

export interface MergeResult {
  collateralToken: string;
  negRisk: boolean;
  route: "PROXY" | "SAFE" | "WALLET";
  via: "router" | "adapter" | "ctf";
  approval: unknown;
  amountBaseUnits: string;
  amountShares: number;
  transactionID?: string;
  transactionHash?: string;
  state?: string;
  preflight: { status: string; from?: string; rpcUrl?: string } | null;
  raw: { submitted: unknown; mined: unknown };
}

function markAfterSignature(error: unknown, signed: boolean): void {
  if (signed && error && typeof error === "object") (error as { afterSignature?: boolean }).afterSignature = true;
}

function gatewayNotAMerge(error: unknown): boolean {
  try {
    const p = JSON.parse(String((error as { message?: unknown })?.message ?? ""));
    const data = typeof p?.data === "string" ? JSON.parse(p.data) : p?.data;
    return p?.status === 400 && data?.code === "relayer_not_a_merge" && ["not-a-merge", "not-a-merge-contract"].includes(String(data?.reason));
  } catch {
    return false;
  }
}

export async function submitMerge(i: SubmitMergeInputs): Promise<MergeResult> {
  const relayType = RELAY_TX_TYPES[i.signatureType];
  if (!relayType) throw new Error(`submitMerge: signatureType ${i.signatureType} is not supported for merge (need 1 Proxy, 2 Safe or 3 Deposit wallet)`);
  if (!i.signer) throw new Error("submitMerge: a signer is required");
  const version = i.negRiskVersion ?? "v1";
  if (version !== "v1" && version !== "v2") throw new Error(`submitMerge: this market uses Polymarket's ${version} contracts; merging it is not supported yet`);
  if (relayType === "WALLET" && !i.funderAddress) throw new Error("submitMerge: a deposit-wallet merge needs the funder (deposit wallet) address");
  const amountBaseUnits = toBaseUnits(i.amountShares);
  if (amountBaseUnits === "0") throw new Error("submitMerge: amountShares rounds to zero — nothing to merge");
  const negRisk = i.negRisk === true;
  const now = i.now ?? Date.now;
  const deps: RpcDeps = { endpoints: i.endpoints, fetchFn: i.fetchFn, now: i.now };
  const caches = i.caches ?? { adapter: familyCache("adapter", deps), router: familyCache("router", deps) };
  const attempts = approvalAttempts();

  const client =
    (await i.makeClient?.(relayType)) ??
    ((await createRelayClient({
      transport: { mode: "own", relayerUrl: i.relayerUrl || RELAYER_DIRECT_URL, builderConfig: i.builderConfig ?? null, fallback: null, reason: null },
      relayType,
    })) as unknown as LibraryClient);

  const derived = await executingWallet(relayType, i.signer, client, i.funderAddress);
  const deriveFailure = derived.failure;
  // Underivable: the funder is taken as the executing wallet.
  const executor = derived.wallet ?? (i.funderAddress ? lc(i.funderAddress) : null);

  let signed = false;
  const signerFor = (call: Call) =>
    createRelayProxySigner(i.signer!, {
      endpoints: i.endpoints, fetchFn: i.fetchFn, now: i.now, sleep: i.sleep, relayType, beforeSign: i.beforeSign,
      prepared: { from: executor, to: call.to, data: call.data }, onSigned: () => void (signed = true),
    });
  const approvalFlow = (cache: ApprovalCache, operator: string) =>
    runApprovalFlow({
      ...deps, sleep: i.sleep, client, mergeSigner: client.signer, native: i.signer!, executor, operator, relayType, cache, attempts,
      funder: i.funderAddress, beforeSign: i.beforeSign ?? undefined, metadata: "approval",
    } as Parameters<typeof runApprovalFlow>[0]);
  const needs = (reason: string, adapter: string, definiteNo: boolean) =>
    new MergeNeedsApproval(reason, { wallet: executor, adapter, retryAfterMs: definiteNo ? APPROVAL_RETRY_MS : null });

  let call: Call;
  let via: MergeResult["via"];
  let collateral = i.collateralToken ?? NEW_COLLATERAL_TOKEN;
  let approval: unknown = null;
  const plainCall = async () => {
    const token = i.collateralToken ?? (await detectCollateral({ conditionId: i.conditionId, knownTokenId: String(i.knownTokenId ?? ""), ...deps }));
    if (!token) throw new Error("submitMerge: could not determine market collateral — pass collateralToken explicitly");
    return { token, call: buildMergeTransaction({ collateralToken: token, conditionId: i.conditionId, amountBaseUnits }) };
  };

  if (version === "v2") {
    call = assertRouterMergeCall(buildRouterMergeTransaction({ conditionId: i.conditionId, amountBaseUnits }), { conditionId: i.conditionId, amountBaseUnits });
    via = "router";
    collateral = NEW_COLLATERAL_TOKEN;
    const router = PROTOCOL_V2_CONTRACTS.router;
    const approved = executor ? await caches.router.check({ wallet: executor, operator: router }) : null;
    if (approved !== true) {
      if (!i.grantAdapterApproval) throw needs("shared-route-v2", router, approved === false);
      approval = await approvalFlow(caches.router, router);
    }
  } else if (relayType === "WALLET") {
    const adapter = negRisk ? NEG_RISK_COLLATERAL_ADAPTER : COLLATERAL_ADAPTER;
    call = buildMergeTransaction({ collateralToken: NEW_COLLATERAL_TOKEN, conditionId: i.conditionId, amountBaseUnits, target: adapter });
    via = "adapter";
    collateral = NEW_COLLATERAL_TOKEN;
  } else {
    const adapter = negRisk ? NEG_RISK_COLLATERAL_ADAPTER : COLLATERAL_ADAPTER;
    let approved = executor ? await caches.adapter.check({ wallet: executor, operator: adapter }) : null;
    if (approved !== true && negRisk) {
      if (!i.grantAdapterApproval) throw needs("shared-route", adapter, approved === false);
      approval = await approvalFlow(caches.adapter, adapter);
      approved = true;
    }
    if (approved === true) {
      call = buildMergeTransaction({ collateralToken: NEW_COLLATERAL_TOKEN, conditionId: i.conditionId, amountBaseUnits, target: adapter });
      via = "adapter";
      collateral = NEW_COLLATERAL_TOKEN;
    } else {
      const plain = await plainCall();
      call = plain.call;
      collateral = plain.token;
      via = "ctf";
    }
  }

  // Simulation from the executing wallet: a confirmed revert is never signed.
  let preflight: SimulationResult = await simulateCall({ ...deps, sleep: i.sleep, from: executor, to: call.to, data: call.data, relayType });
  if (preflight.status === "revert") {
    let fellBack = false;
    if (via === "adapter" && !negRisk && version === "v1" && relayType !== "WALLET") {
      const plain = await plainCall().catch(() => null);
      if (plain) {
        const retry = await simulateCall({ ...deps, sleep: i.sleep, from: executor, to: plain.call.to, data: plain.call.data, relayType });
        if (retry.status !== "revert") {
          call = plain.call;
          collateral = plain.token;
          via = "ctf";
          preflight = retry;
          fellBack = true;
        }
      }
    }
    if (!fellBack)
      throw new MergePreflightRevert({
        reason: preflight.reason, from: executor ?? undefined, to: call.to, rpcUrl: preflight.rpcUrl, revertData: preflight.revertData,
        confirmedBy: preflight.confirmedBy, callData: call.data,
      });
  }
  if (deriveFailure && !executor) throw deriveFailure;

  client.signer = signerFor(call);
  let sent: RelayResponseLike;
  try {
    sent =
      relayType === "WALLET"
        ? await client.executeDepositWalletBatch([{ target: call.to, value: "0", data: call.data }], String(i.funderAddress), String(Math.floor(now() / 1000) + DEPOSIT_DEADLINE_S))
        : await client.execute([call], "merge");
  } catch (error) {
    if (via === "router" && gatewayNotAMerge(error))
      throw new MergeNeedsApproval("shared-route-v2", { wallet: executor, adapter: PROTOCOL_V2_CONTRACTS.router, state: "gateway-refused", retryAfterMs: APPROVAL_RETRY_MS });
    markAfterSignature(error, signed);
    throw error;
  }
  const outcome = await awaitRelayed(client, sent);
  return {
    collateralToken: collateral, negRisk, route: relayType, via, approval, amountBaseUnits, amountShares: Number(amountBaseUnits) / 1_000_000,
    transactionID: outcome.transactionID, transactionHash: outcome.transactionHash, state: outcome.state,
    preflight: preflight.status === "skipped" ? null : { status: preflight.status, from: executor ?? undefined, rpcUrl: preflight.rpcUrl },
    raw: { submitted: { transactionID: sent.transactionID, state: sent.state, transactionHash: sent.transactionHash }, mined: outcome },
  };
}

// ---- confirm watches --------------------------------------------------------------------------------

export interface WatchInput {
  owner: string;
  wallet: string;
  conditionId: string;
  marketId?: string;
  tokenIds: readonly [string, string];
  amountShares: number;
  txHash: string;
  before: Record<string, number>;
  contract?: string;
  avgYesEntry?: number;
  avgNoEntry?: number;
}
export type AppendMerge = (args: Parameters<typeof appendMerge>[0]) => unknown;
export type WatchEnd = "burn-observed" | "gave-up" | "superseded" | "invalid" | "cancelled";

export interface WatcherDeps {
  readBalances?: (owner: string, tokenIds: readonly string[], contract?: string) => Promise<Record<string, number> | null>;
  append?: AppendMerge;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
  delays?: readonly number[];
}

export function createConfirmWatcher(d: WatcherDeps = {}) {
  const setTimer = d.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = d.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  const delays = d.delays ?? CONFIRM_DELAYS_MS;
  const read = d.readBalances ?? (async (owner, tokenIds, contract) => (await fetchBalances({ owner, tokenIds, contract })).balances);
  const append = d.append ?? appendMerge;
  const watches = new Map<string, { attempt: number; timer: unknown; settle: (end: WatchEnd) => void }>();

  function cancel(hash: string, end: WatchEnd = "cancelled"): void {
    const w = watches.get(lc(hash));
    if (!w) return;
    clearTimer(w.timer);
    watches.delete(lc(hash));
    w.settle(end);
  }

  function watch(input: WatchInput): Promise<WatchEnd> {
    const valid =
      input && /^0x[0-9a-fA-F]{64}$/.test(String(input.txHash)) && ADDRESS.test(String(input.owner)) && input.tokenIds?.length === 2 && num(input.amountShares) > 0 &&
      input.tokenIds.every((t) => typeof input.before?.[t] === "number");
    if (!valid) return Promise.resolve("invalid");
    const hash = lc(input.txHash);
    cancel(hash, "superseded");
    while (watches.size >= MAX_CONFIRM_WATCHES) cancel(watches.keys().next().value as string, "superseded");
    return new Promise<WatchEnd>((resolve) => {
      const entry = { attempt: 0, timer: null as unknown, settle: resolve };
      watches.set(hash, entry);
      const step = () => {
        entry.timer = setTimer(async () => {
          if (watches.get(hash) !== entry) return;
          entry.attempt += 1;
          let after: Record<string, number> | null = null;
          try {
            after = await read(input.owner, input.tokenIds, input.contract);
          } catch (e) {
            console.warn("merge confirm read failed:", (e as Error)?.message ?? e);
          }
          if (watches.get(hash) !== entry) return;
          const burnt = after && input.tokenIds.every((t) => input.before[t]! - (after![t] ?? Infinity) >= input.amountShares - CONFIRM_TOLERANCE);
          if (burnt) {
            watches.delete(hash);
            append({
              wallet: input.wallet, conditionId: input.conditionId, marketId: input.marketId, tokenIds: input.tokenIds, amountShares: input.amountShares,
              txHash: input.txHash, avgYesEntry: input.avgYesEntry, avgNoEntry: input.avgNoEntry,
            });
            resolve("burn-observed");
            return;
          }
          if (entry.attempt >= delays.length) {
            watches.delete(hash);
            resolve("gave-up");
            return;
          }
          step();
        }, delays[entry.attempt]!);
      };
      step();
    });
  }
  return { watch, cancel, size: () => watches.size };
}

// ---- a lock on a condition that all windows see -----------------------------------------------------

const WINDOW_TOKEN = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
type LockStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;
const pageStorage = (): LockStorage | null => {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
};

// Two windows that show the same market would otherwise merge its condition twice. A window takes
// the condition's lock before a merge; a lock left behind by a closed window expires.
export function createConditionLock({ storage = pageStorage, now = Date.now, owner = WINDOW_TOKEN, ttlMs = MERGE_LOCK_TTL_MS }: { storage?: () => LockStorage | null; now?: () => number; owner?: string; ttlMs?: number } = {}) {
  const keyOf = (condition: string) => MERGE_LOCK_PREFIX + lc(condition);
  const read = (s: LockStorage, key: string): { owner: string; until: number } | null => {
    try {
      const v = JSON.parse(s.getItem(key) ?? "null");
      return v && typeof v.owner === "string" && typeof v.until === "number" ? v : null;
    } catch {
      return null;
    }
  };
  return {
    take(condition: string): boolean {
      const s = storage();
      if (!s) return true;
      const key = keyOf(condition);
      const held = read(s, key);
      if (held && held.owner !== owner && held.until > now()) return false;
      try {
        s.setItem(key, JSON.stringify({ owner, until: now() + ttlMs }));
      } catch {
        return true;
      }
      return read(s, key)?.owner === owner;
    },
    release(condition: string): void {
      const s = storage();
      if (s && read(s, keyOf(condition))?.owner === owner) s.removeItem(keyOf(condition));
    },
  };
}

// ---- the merge service ------------------------------------------------------------------------------

export interface RunnerRoutes {
  conditionId: string | null;
  yes: string | null;
  no: string | null;
}
export function runnerRoutes(runner: unknown): RunnerRoutes {
  const r = asDict(runner);
  const text = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : typeof v === "number" ? String(v) : null);
  return {
    conditionId: text(r.conditionId) ?? text(asDict(r.backRoute).conditionId),
    yes: text(asDict(r.backRoute).tokenId),
    no: text(asDict(r.layRoute).tokenId),
  };
}

export function getMergeableShares(runner: unknown): number {
  const inv = asDict(asDict(runner).runnerInventory);
  if (inv._binaryIndependent) return 0;
  return Math.max(0, Math.min(num(inv.yesShares), num(inv.noShares)));
}
export const isRunnerMergeable = (runner: unknown): boolean => getMergeableShares(runner) >= MIN_MERGE_SETS;

export interface ToastLike {
  info?(text: string, options?: unknown): unknown;
  error?(text: string, options?: unknown): unknown;
  warning?(text: string, options?: unknown): unknown;
  warn?(text: string, options?: unknown): unknown;
  success?(text: string, options?: unknown): unknown;
}

type Reserved = Record<string, number> | ((tokens: readonly string[]) => Promise<Record<string, number>> | Record<string, number>);

export interface MergeRunnerInputs {
  runnerData: unknown;
  marketId?: string;
  fallbackAmountShares?: number;
  maxAmountShares?: number;
  origin?: "manual" | "auto";
  onRefusal?: (f: RelayerFailure) => void;
  beforeSign?: (() => Promise<string | null | undefined> | string | null | undefined) | null;
  onYield?: (reason: string) => void;
  onWait?: (w: { reason: string; retryAfterMs: number }) => void;
  reservedShares?: Reserved;
  negRisk?: boolean;
  negRiskVersion?: string | null;
}

export interface MergeServiceOptions {
  tradingAuth?: { funderAddress?: string | null; signerAddress?: string | null; signatureType?: number | null } | null;
  walletAddress?: string | null;
  toast?: ToastLike;
  settings?: { global?: Dict } | null;
  t?: (key: string, fallback: string, vars?: Record<string, string>) => string;
  // Replaceable collaborators.
  keyService?: Pick<RelayerKeyService, "getRelayerKey" | "isRelayerKeyRefused" | "markRelayerKeyRefused" | "onRelayerKeyChange">;
  getSignerAddress?: () => Promise<string>;
  makeSigner?: (address: string) => NativeProxySigner;
  keyWallets?: (signer: string) => Promise<KeyWallets>;
  getGatewayToken?: () => Promise<string>;
  invalidateGatewayToken?: () => void;
  isRegionRestricted?: () => boolean;
  emit?: (name: string, payload: unknown) => Promise<void> | void;
  readBalances?: (owner: string, tokenIds: readonly string[], contract?: string) => Promise<{ balances: Record<string, number> } | { balances: null; error: string }>;
  submit?: (i: SubmitMergeInputs) => Promise<MergeResult>;
  append?: AppendMerge;
  watcher?: ReturnType<typeof createConfirmWatcher>;
  lock?: ReturnType<typeof createConditionLock>;
  gatewayRelayerUrl?: string;
  venueRelayerUrl?: string;
  hasFocus?: () => boolean;
  now?: () => number;
  rpc?: RpcDeps & { sleep?: (ms: number) => Promise<void> };
}

const fill = (text: string, vars?: Record<string, string>) => text.replace(/\{\{(\w+)\}\}/g, (_m, k: string) => vars?.[k] ?? "");
const FINAL_OK = new Set(["STATE_MINED", "STATE_CONFIRMED"]);

export function makeMergeService(o: MergeServiceOptions = {}) {
  const t = o.t ?? ((_k: string, d: string, v?: Record<string, string>) => fill(d, v));
  const now = o.now ?? Date.now;
  const keys = o.keyService ?? relayerKeyService;
  const readSigner = o.getSignerAddress ?? getSignerAddress;
  const makeSigner = o.makeSigner ?? createNativeProxySigner;
  const wallets = o.keyWallets ?? ((s: string) => keyWalletsOf(s));
  const tokenGetter = o.getGatewayToken ?? (() => getGatewayToken());
  const invalidateToken = o.invalidateGatewayToken ?? invalidateGatewayToken;
  const restricted = o.isRegionRestricted ?? isGatewayRestricted;
  const emit = o.emit ?? ((name: string, payload: unknown) => emitAppEvent(name, payload));
  const read = o.readBalances ?? ((owner: string, tokenIds: readonly string[], contract?: string) => fetchBalances({ owner, tokenIds, contract, ...o.rpc }));
  const submit = o.submit ?? ((i: SubmitMergeInputs) => submitMerge({ ...o.rpc, ...i }));
  const append = o.append ?? appendMerge;
  const watcher = o.watcher ?? createConfirmWatcher({ readBalances: async (owner, ids, c) => (await read(owner, ids, c)).balances, append });
  const lock = o.lock ?? createConditionLock({ now });
  const gatewayUrl = o.gatewayRelayerUrl ?? SHARED_RELAYER_ROUTE_URL;
  const hasFocus = o.hasFocus ?? (() => (typeof document === "undefined" ? true : document.hasFocus()));

  const running = new Set<string>();
  const lastMined = new Map<string, number>();
  const once = { refusalAnnounced: false, fallbackWarned: false };
  const sharedRoute = { refused: false };
  const unsubscribe = keys.onRelayerKeyChange?.(() => {
    once.refusalAnnounced = false;
    once.fallbackWarned = false;
  });

  const toastOf = (origin: string) => (kind: "info" | "error" | "warning" | "success", text: string) => {
    if (origin === "auto") return;
    const show = (kind === "warning" ? (o.toast?.warning ?? o.toast?.warn) : o.toast?.[kind]) ?? o.toast?.info;
    show?.call(o.toast, text);
  };

  async function readReserved(reserved: Reserved | undefined, tokens: readonly string[]): Promise<Record<string, number>> {
    if (!reserved) return {};
    return typeof reserved === "function" ? await reserved(tokens) : reserved;
  }
  const freeOf = (balances: Record<string, number>, reserved: Record<string, number>, tokens: readonly string[]) =>
    wholeMillionths(Math.min(...tokens.map((tk) => (balances[tk] ?? 0) - Math.max(0, num(reserved[tk])))));

  async function signerOf(): Promise<{ address: string; native: NativeProxySigner } | null> {
    try {
      const address = lc(o.tradingAuth?.signerAddress || (await readSigner()));
      if (!ADDRESS.test(address)) return null;
      return { address, native: makeSigner(address) };
    } catch {
      return null;
    }
  }

  async function signatureTypeOf(signer: string, funder: string, given: number): Promise<{ type: number } | { foreign: true }> {
    let w: KeyWallets | null = null;
    try {
      w = await wallets(signer);
    } catch {
      return { type: given };
    }
    const known = [w.proxy, w.safe, w.deposit, w.depositBeacon, w.depositBeaconPinned].filter(Boolean);
    if (!known.length) return { type: given };
    const type = walletTypeOfFunder(funder, w);
    // A wallet that signs for itself: no relayer can act for it, which the submission says.
    if (type === 0) return { type: 0 };
    if (type === null) return { foreign: true };
    return { type };
  }

  async function transportFor(signer: string, conditionId: string, sharedAllowed = !sharedRoute.refused): Promise<RelayerTransport> {
    const key = await keys.getRelayerKey({ address: signer }).catch(() => null);
    let refused = false;
    try {
      refused = keys.isRelayerKeyRefused({ address: signer });
    } catch {
      refused = false;
    }
    return resolveRelayerTransport({
      mode: o.settings?.global?.relayerMode, key, signerAddress: signer, getGatewayToken: tokenGetter, refused, conditionId,
      gatewayRelayerUrl: gatewayUrl, venueRelayerUrl: o.venueRelayerUrl, sharedAllowed, keyPreferred: restricted(),
    });
  }

  async function mergeRunner(input: MergeRunnerInputs): Promise<MergeResult | undefined> {
    const origin = input.origin ?? "manual";
    const say = toastOf(origin);
    const routes = runnerRoutes(input.runnerData);
    if (!routes.conditionId || !routes.yes || !routes.no) {
      say("error", "Cannot merge: missing market token data for this runner.");
      return undefined;
    }
    const conditionId = routes.conditionId;
    const condition = lc(conditionId);
    const tokens = [routes.yes, routes.no] as const;
    const v2 = isProtocolV2Market(input.runnerData) || isV2TokenOfCondition(conditionId, routes.yes) || input.negRiskVersion === "v2";
    const negRiskVersion = v2 ? "v2" : (input.negRiskVersion ?? "v1");
    const contract = v2 ? PROTOCOL_V2_CONTRACTS.positionManager : CONDITIONAL_TOKENS;
    const funder = o.tradingAuth?.funderAddress || o.walletAddress;
    if (!funder) {
      say("error", "Cannot merge: no funder wallet. Reconnect and try again.");
      return undefined;
    }
    if (running.has(condition)) return undefined;
    const minedAt = lastMined.get(lc(funder));
    if (minedAt !== undefined && now() - minedAt < MERGE_COOLDOWN_MS) return undefined;
    if (!lock.take(condition)) return undefined;
    running.add(condition);
    let transport: RelayerTransport | null = null;
    try {
      const shown = getMergeableShares(input.runnerData) || num(input.fallbackAmountShares);
      const chain = await read(funder, tokens, contract).catch((e: unknown) => ({ balances: null, error: String((e as Error)?.message ?? e) }));
      if (!chain.balances || tokens.some((tk) => typeof chain.balances![tk] !== "number")) {
        const why = (chain.balances ? "" : (chain as { error?: string }).error) || "no answer from any endpoint";
        say(
          "error",
          `Merge not sent: the on-chain balance read failed (${why}), and the ${shown.toFixed(2)} sets the app shows are not proof the set is still held. Your position is unchanged — try again shortly.`,
        );
        return undefined;
      }
      const balances = chain.balances;
      let reserved: Record<string, number>;
      try {
        reserved = await readReserved(input.reservedShares, tokens);
      } catch (e) {
        say("error", t("merge.restingOrdersUnread", "Merge not sent: the resting orders on this set could not be read ({{reason}}).", { reason: String((e as Error)?.message ?? e) }));
        return undefined;
      }
      let amount = freeOf(balances, reserved, tokens);
      if (num(input.maxAmountShares) > 0) amount = Math.min(amount, wholeMillionths(num(input.maxAmountShares)));
      if (!(amount >= MIN_MERGE_SETS)) return undefined;

      const signer = await signerOf();
      if (!signer) {
        say("error", "Cannot merge: signer unavailable. Reconnect and try again.");
        return undefined;
      }
      const kind = await signatureTypeOf(signer.address, funder, Number(o.tradingAuth?.signatureType ?? 0));
      if ("foreign" in kind) {
        say(
          "error",
          `Cannot merge: this funder wallet is not controlled by your signer (e.g. a pasted funder or session-signer login). The merge would execute from the wrong wallet and revert — recover this par-pair on ${SITE} for now.`,
        );
        return undefined;
      }
      transport = await transportFor(signer.address, conditionId);
      if (transport.mode === "none") return undefined;

      const beforeSign =
        input.reservedShares !== undefined
          ? async () => {
              const own = input.beforeSign ? await input.beforeSign() : null;
              if (own) return own;
              let again: Record<string, number>;
              try {
                again = await readReserved(input.reservedShares, tokens);
              } catch {
                return "reserved-unknown";
              }
              return amount > freeOf(balances, again, tokens) + 1e-9 ? "free-shares-dropped" : null;
            }
          : (input.beforeSign ?? null);

      const attempt = (tr: RelayerTransport) => {
        if (tr.mode === "shared" && sharedRoute.refused) return Promise.resolve(undefined);
        return submit({
          signer: signer.native, funderAddress: funder, signatureType: kind.type, conditionId, amountShares: amount, knownTokenId: routes.yes,
          negRisk: input.negRisk === true, negRiskVersion, relayerUrl: tr.relayerUrl ?? "", builderConfig: tr.builderConfig,
          grantAdapterApproval: tr.mode === "own", beforeSign,
        });
      };
      let result: MergeResult | undefined;
      try {
        result = await attempt(transport);
      } catch (error) {
        if (transport.mode !== "own") throw error;
        const cls = ownKeyFailureClass(classifyRelayerFailure(error), error);
        if (cls === "key-refused") {
          keys.markRelayerKeyRefused({ address: signer.address });
          if (!once.refusalAnnounced) {
            once.refusalAnnounced = true;
            Promise.resolve(emit(RELAYER_KEY_REFUSED_EVENT, { address: signer.address })).catch(() => {});
          }
        }
        const afterSignature = (error as { afterSignature?: boolean })?.afterSignature === true;
        if (!transport.fallback || !allowsSharedFallback(cls, { afterSignature })) throw error;
        if (cls === "key-refused" && normalizeRelayerMode(o.settings?.global?.relayerMode) === "own" && !once.fallbackWarned) {
          once.fallbackWarned = true;
          say("warning", "Your relayer key was refused, so this merge went through the shared relayer. Check the key in Settings → Relayer.");
        }
        transport = transport.fallback;
        result = await attempt(transport);
      }
      if (!result) return undefined;

      const hashSuffix = result.transactionHash ? ` (tx …${result.transactionHash.slice(-8)})` : "";
      const inv = asDict(asDict(input.runnerData).runnerInventory);
      if (result.state && FINAL_OK.has(result.state)) {
        append({
          wallet: funder, conditionId, marketId: input.marketId, tokenIds: tokens, amountShares: result.amountShares, txHash: result.transactionHash,
          avgYesEntry: num(inv.avgYesEntry), avgNoEntry: num(inv.avgNoEntry), timestamp: now(),
        });
        if (result.transactionHash) watcher.cancel(result.transactionHash);
        lastMined.set(lc(funder), now());
      } else if (result.state === "STATE_FAILED") say("error", `Merge failed on-chain${hashSuffix}. Your position is unchanged — please try again.`);
      else if (result.state === "STATE_INVALID") say("error", `Merge failed: the relayer marked it invalid${hashSuffix}. Your position is unchanged — please try again.`);
      else if (result.transactionHash)
        void watcher.watch({
          owner: funder, wallet: funder, conditionId, marketId: input.marketId, tokenIds: tokens, amountShares: result.amountShares, txHash: result.transactionHash,
          before: balances, contract, avgYesEntry: num(inv.avgYesEntry), avgNoEntry: num(inv.avgNoEntry),
        });
      return result;
    } catch (error) {
      handleFailure(error, { input, origin, transport, conditionId, funder });
      return undefined;
    } finally {
      running.delete(condition);
      lock.release(condition);
    }
  }

  function handleFailure(error: unknown, c: { input: MergeRunnerInputs; origin: string; transport: RelayerTransport | null; conditionId: string; funder: string }) {
    const say = toastOf(c.origin);
    const e = error as { name?: string; reason?: string; retryAfterMs?: number | null; afterSignature?: boolean; message?: string } | null;
    const shared = c.transport?.mode === "shared";
    if (e?.name === "MergeYield" || error instanceof MergeYield) {
      c.input.onYield?.(String(e?.reason ?? "the set is busy"));
      return;
    }
    if (e?.name === "MergeNeedsApproval" || error instanceof MergeNeedsApproval) {
      if (shared && (e?.reason === "shared-route" || e?.reason === "shared-route-v2"))
        showApprovalNotice({ wallet: c.funder, reason: String(e.reason), hasFocus, toast: { info: (text, opts) => (c.origin === "auto" ? undefined : o.toast?.info?.(text, opts)) }, t });
      if (typeof e?.retryAfterMs === "number" && e.retryAfterMs > 0) c.input.onWait?.({ reason: String(e.reason), retryAfterMs: e.retryAfterMs });
      return;
    }
    const f = classifyRelayerFailure(error);
    if (f && shared && f.status === 401) invalidateToken();
    if (f) c.input.onRefusal?.(f);
    if (f && shared && f.code === "preflight_revert")
      void reportPreflightRevert({
        error: error as MergePreflightRevert, relayType: RELAY_TX_TYPES[Number(o.tradingAuth?.signatureType ?? 0)] ?? "", conditionId: c.conditionId,
        sharedRelayerUrl: c.transport?.relayerUrl ?? gatewayUrl, getToken: tokenGetter,
      }).catch(() => "failed");
    if (f?.kind === "geo" && shared) {
      if (isSameOrigin(c.transport?.relayerUrl ?? "", { base: gatewayUrl }) && isGeoRestrictedAnswer({ status: f.status, code: f.bodyCode ?? f.code, message: f.message })) {
        sharedRoute.refused = true;
        noteGatewayGeoBlock(f.status, { code: f.bodyCode ?? f.code, message: f.message, source: "relayer" });
      }
      return;
    }
    if (f?.code === "connection" && e?.afterSignature) {
      say("warning", t("merge.sentNoAnswer", "Merge sent, but no answer came back from the relayer: it may still go through. The next merge reads the chain first."));
      return;
    }
    say("error", `Merge failed: ${(f ? relayerFailureMessage(f) : "") || e?.message || "unknown error"}`);
  }

  async function enableProtocolV2Trading() {
    return enableV2({
      signatureType: o.tradingAuth?.signatureType, funderAddress: o.tradingAuth?.funderAddress || o.walletAddress, signerAddress: o.tradingAuth?.signerAddress,
      toast: { info: (x) => o.toast?.info?.(x), error: (x) => o.toast?.error?.(x), success: (x) => o.toast?.success?.(x) }, t,
      makeSigner: async (address) => makeSigner(lc(address || (await readSigner()))),
      walletTypeOf: async (signer, funder) => {
        const k = await signatureTypeOf(signer, funder, Number(o.tradingAuth?.signatureType ?? 0));
        return "type" in k ? k.type : null;
      },
      resolveTransport: (signer) => transportFor(signer, "", false),
    });
  }

  return Object.freeze({
    built: true,
    mergeRunner,
    getMergeableShares,
    isRunnerMergeable,
    enableProtocolV2Trading,
    sharedRouteState: () => ({ ...sharedRoute }),
    dispose: () => unsubscribe?.(),
  });
}
export type MergeService = ReturnType<typeof makeMergeService>;

export function resetMergeStateForTest(): void {
  adapterCaches.clear();
}
