// Every relayed merge or approval is simulated against the public Polygon endpoints before the user
// signs it: a call that two endpoints see revert is never signed, and the relayer's own gas
// estimate is simulated too. The relay proxy signer is what the venue's relayer client signs with.
import { decodeAbiParameters, hexToBytes, isHex } from "viem";
import { RPC_ENDPOINTS, clearRpcPenalty, penalizeRpcEndpoint, rankRpcEndpoints } from "./rpc-endpoints";
import type { NativeProxySigner } from "./signer-bridge";

export const PREFLIGHT_CALL_TIMEOUT_MS = 2_500;
export const PREFLIGHT_MIN_BUDGET_MS = 7_500;
export const PREFLIGHT_RECHECK_DELAY_MS = 2_000;
export const FALLBACK_GAS = 1_500_000n;
export const REASON_LIMIT = 240;

export const preflightBudgetMs = (endpoints: number): number => Math.max(PREFLIGHT_MIN_BUDGET_MS, endpoints * PREFLIGHT_CALL_TIMEOUT_MS);

const ADDRESS = /^0x[0-9a-fA-F]{40}$/;
const isAddress = (v: unknown): v is string => typeof v === "string" && ADDRESS.test(v);
const isCallData = (v: unknown): v is string => typeof v === "string" && /^0x[0-9a-fA-F]*$/.test(v) && v.length >= 10;

// ---- errors of the merge path ----------------------------------------------------------------------

export class MergePreflightRevert extends Error {
  readonly code = "preflight_revert";
  readonly reason: string;
  readonly from?: string;
  readonly to?: string;
  readonly rpcUrl?: string;
  readonly revertData?: string;
  readonly confirmedBy?: string;
  readonly callData?: string;
  readonly stage: "preflight" | "estimate";
  afterSignature?: boolean;
  constructor(f: { reason?: string; from?: string; to?: string; rpcUrl?: string; revertData?: string; confirmedBy?: string; callData?: string; stage?: "preflight" | "estimate" }) {
    const reason = cleanReason(f.reason) || "execution reverted";
    super(`submitMerge: the merge would revert on-chain (${reason}), so it was not submitted`);
    this.name = "MergePreflightRevert";
    this.reason = reason;
    Object.assign(this, { from: f.from, to: f.to, rpcUrl: f.rpcUrl, revertData: f.revertData, confirmedBy: f.confirmedBy, callData: f.callData });
    this.stage = f.stage ?? "preflight";
  }
}

export class MergeYield extends Error {
  readonly code = "merge_yield";
  constructor(readonly reason: string = "the set is busy") {
    super(`submitMerge: the merge was not signed (${reason || "the set is busy"})`);
    this.name = "MergeYield";
  }
}

export class MergeNeedsApproval extends Error {
  readonly code = "adapter_approval_needed";
  afterSignature?: boolean;
  constructor(
    readonly reason: string = "not-approved",
    readonly facts: { wallet?: string | null; adapter?: string | null; state?: string | null; retryAfterMs?: number | null } = {},
  ) {
    super(`submitMerge: the merge was not sent, the wallet has not approved the collateral adapter (${reason || "not-approved"})`);
    this.name = "MergeNeedsApproval";
  }
  get wallet() {
    return this.facts.wallet ?? null;
  }
  get adapter() {
    return this.facts.adapter ?? null;
  }
  get state() {
    return this.facts.state ?? null;
  }
  get retryAfterMs() {
    return this.facts.retryAfterMs ?? null;
  }
}

// ---- revert reasons -------------------------------------------------------------------------------

const PANIC_CODES: Record<number, string> = {
  0x01: "assertion failed", 0x11: "arithmetic overflow or underflow", 0x12: "division by zero", 0x21: "invalid enum value",
  0x22: "corrupt storage byte array", 0x31: "pop on an empty array", 0x32: "array index out of bounds", 0x41: "out of memory",
  0x51: "call to an uninitialised function",
};

export function cleanReason(text: unknown): string {
  // eslint-disable-next-line no-control-regex
  return String(text ?? "").replace(/[\u0000-\u001f\u007f]/g, " ").replace(/\s+/g, " ").trim().slice(0, REASON_LIMIT);
}

function revertDataOf(error: unknown): string | null {
  const e = error as { data?: unknown } | null;
  const d = e?.data;
  if (typeof d === "string" && isHex(d)) return d;
  const nested = (d as { data?: unknown } | null)?.data;
  return typeof nested === "string" && isHex(nested) ? nested : null;
}

export function revertReason(error: unknown): string {
  const data = revertDataOf(error);
  if (data && data.length >= 10) {
    const selector = data.slice(0, 10).toLowerCase();
    const args = `0x${data.slice(10)}` as `0x${string}`;
    try {
      if (selector === "0x08c379a0") return cleanReason(decodeAbiParameters([{ type: "string" }], args)[0]);
      if (selector === "0x4e487b71") {
        const code = Number(decodeAbiParameters([{ type: "uint256" }], args)[0]);
        const known = PANIC_CODES[code];
        return cleanReason(`Panic(0x${code.toString(16)})${known ? `: ${known}` : ""}`);
      }
    } catch {
      // undecodable arguments: named by the selector below
    }
    return cleanReason(`custom error ${selector}`);
  }
  const message = cleanReason((error as { message?: unknown } | null)?.message).replace(/^execution reverted:?\s*/i, "");
  return message || "execution reverted";
}

// ---- simulation -----------------------------------------------------------------------------------

export interface SimulationResult {
  status: "ok" | "revert" | "unreachable" | "skipped";
  rpcUrl?: string;
  gas?: bigint;
  reason?: string;
  revertData?: string;
  confirmedBy?: string;
  disagreed?: { rpcUrl: string; reason: string; revertData?: string };
  recheck?: "clean" | "reverted" | "unanswered";
  errors?: Array<{ url: string; error: string }>;
  why?: "no-executor" | "no-call" | "no-rpc";
  from?: string;
}

export interface SimulationInputs {
  from?: string | null;
  to?: string | null;
  data?: string | null;
  endpoints?: readonly string[];
  relayType?: string;
  budgetMs?: number;
  callTimeoutMs?: number;
  recheckDelayMs?: number;
  // Seams: the JSON-RPC POST, the clock and the pause before a recheck.
  fetchFn?: typeof fetch;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

export type RpcAnswer = { kind: "result"; value: string } | { kind: "revert"; error: unknown } | { kind: "failed"; error: string };

// One JSON-RPC POST to one endpoint, sorted into a result, a revert or a failure.
export async function rpcCall(fetchFn: typeof fetch, url: string, method: string, params: unknown[], timeoutMs: number): Promise<RpcAnswer> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const response = await fetchFn(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ jsonrpc: "2.0", id: 1, method, params }),
      signal: abort.signal,
    });
    const text = await response.text();
    let body: { result?: unknown; error?: { code?: unknown; message?: unknown; data?: unknown } } | null = null;
    try {
      body = JSON.parse(text);
    } catch {
      return { kind: "failed", error: `answered ${response.status} without JSON` };
    }
    const error = body?.error;
    if (error) {
      if (error.code === 3 || /revert/i.test(String(error.message ?? ""))) return { kind: "revert", error };
      return { kind: "failed", error: cleanReason(error.message) || `error ${String(error.code)}` };
    }
    if (!response.ok) return { kind: "failed", error: `answered ${response.status}` };
    if (typeof body?.result === "string") return { kind: "result", value: body.result };
    return { kind: "failed", error: "answer without result" };
  } catch (e) {
    return { kind: "failed", error: abort.signal.aborted ? `no answer in ${timeoutMs} ms` : cleanReason((e as Error)?.message) || "network error" };
  } finally {
    clearTimeout(timer);
  }
}

async function walk(method: "eth_call" | "eth_estimateGas", i: SimulationInputs): Promise<SimulationResult> {
  if (!isAddress(i.from)) return { status: "skipped", why: "no-executor" };
  if (!isAddress(i.to) || !isCallData(i.data)) return { status: "skipped", why: "no-call" };
  const endpoints = i.endpoints ?? RPC_ENDPOINTS;
  if (!endpoints.length) return { status: "skipped", why: "no-rpc" };
  const fetchFn = i.fetchFn ?? ((input, init) => fetch(input, init));
  const now = i.now ?? Date.now;
  const sleep = i.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const perCall = i.callTimeoutMs ?? PREFLIGHT_CALL_TIMEOUT_MS;
  const budget = i.budgetMs ?? preflightBudgetMs(endpoints.length);
  const tx = { from: i.from, to: i.to, data: i.data };
  const params = method === "eth_call" ? [tx, "latest"] : [tx];
  const isGas = method === "eth_estimateGas";
  const gasOf = (hex: string): bigint | undefined => (isHex(hex) && hex.length > 2 ? BigInt(hex) : undefined);

  const ask = async (url: string, timeoutMs: number): Promise<RpcAnswer> => {
    const a = await rpcCall(fetchFn, url, method, params, timeoutMs);
    if (a.kind === "result" && isGas && gasOf(a.value) === undefined) return { kind: "failed", error: "answer without gas" };
    if (a.kind === "failed") penalizeRpcEndpoint(url, now());
    else clearRpcPenalty(url);
    return a;
  };
  const revertFacts = (url: string, error: unknown) => ({ rpcUrl: url, reason: revertReason(error), revertData: revertDataOf(error) ?? undefined });
  const okAnswer = (url: string, value: string, extra: Partial<SimulationResult> = {}): SimulationResult => ({
    status: "ok", rpcUrl: url, ...(isGas ? { gas: gasOf(value) } : {}), ...extra,
  });

  async function recheck(reverted: { rpcUrl: string; reason: string; revertData?: string }, cleanUrl: string): Promise<SimulationResult> {
    await sleep(i.recheckDelayMs ?? PREFLIGHT_RECHECK_DELAY_MS);
    let answered: { url: string; value: string } | null = null;
    for (const url of [reverted.rpcUrl, cleanUrl]) {
      const a = await ask(url, perCall);
      if (a.kind === "revert") return { status: "revert", ...revertFacts(url, a.error), confirmedBy: url, recheck: "reverted" };
      if (a.kind === "result") answered ??= { url, value: a.value };
    }
    if (answered) return okAnswer(answered.url, answered.value, { disagreed: reverted, recheck: "clean" });
    return { status: "revert", ...reverted, recheck: "unanswered" };
  }

  const start = now();
  const errors: Array<{ url: string; error: string }> = [];
  let firstRevert: { rpcUrl: string; reason: string; revertData?: string } | null = null;
  for (const url of rankRpcEndpoints(endpoints, now())) {
    const remaining = budget - (now() - start);
    if (remaining <= 0) {
      errors.push({ url, error: "budget spent" });
      break;
    }
    const a = await ask(url, Math.min(perCall, remaining));
    if (a.kind === "failed") {
      errors.push({ url, error: a.error });
      continue;
    }
    if (a.kind === "result") {
      if (!firstRevert) return okAnswer(url, a.value);
      if (isGas || i.relayType === "PROXY") return recheck(firstRevert, url);
      return okAnswer(url, a.value, { disagreed: firstRevert });
    }
    if (!firstRevert) {
      firstRevert = revertFacts(url, a.error);
      continue;
    }
    return { status: "revert", ...firstRevert, confirmedBy: url };
  }
  if (firstRevert) return { status: "revert", ...firstRevert };
  return { status: "unreachable", errors };
}

export const simulateCall = (i: SimulationInputs): Promise<SimulationResult> => walk("eth_call", i);
export const simulateGas = (i: SimulationInputs): Promise<SimulationResult> => walk("eth_estimateGas", i);

// The strict form: a revert stops the caller.
export async function simulateCallStrict(i: SimulationInputs & { stage?: "preflight" | "estimate" }): Promise<SimulationResult & { from?: string }> {
  const result = await simulateCall(i);
  if (result.status === "revert")
    throw new MergePreflightRevert({
      reason: result.reason, from: i.from ?? undefined, to: i.to ?? undefined, rpcUrl: result.rpcUrl, revertData: result.revertData,
      confirmedBy: result.confirmedBy, callData: i.data ?? undefined, stage: i.stage ?? "preflight",
    });
  return { ...result, from: i.from ?? undefined };
}

// ---- the relay proxy signer ---------------------------------------------------------------------------

export interface PreparedCall {
  from?: string | null;
  to: string;
  data: string;
}

export interface RelayProxySignerOptions extends Omit<SimulationInputs, "from" | "to" | "data"> {
  beforeSign?: (() => Promise<string | null | undefined> | string | null | undefined) | null;
  prepared?: PreparedCall | null;
  onSigned?: (() => void) | null;
}

export function createRelayProxySigner(native: NativeProxySigner, o: RelayProxySignerOptions = {}) {
  let revert: MergePreflightRevert | null = null;

  async function guard() {
    if (revert) throw revert;
    const reason = o.beforeSign ? await o.beforeSign() : null;
    if (reason) throw new MergeYield(reason);
  }
  async function signed<T>(sign: () => Promise<T>): Promise<T> {
    await guard();
    const signature = await sign();
    o.onSigned?.();
    return signature;
  }
  const unsupported = (operation: string) => async () => {
    throw new Error(`createRelayProxySigner: ${operation} is not supported (merge is relayer-broadcast)`);
  };

  return {
    getAddress: () => native.getAddress(),
    // The relayer library hands over the hash to sign as hex; its bytes are signed as a personal message.
    signMessage: (message: string) => signed(() => native.signMessage(isHex(message) ? hexToBytes(message) : message)),
    signRawMessage: (message: string) => signed(() => native.signMessage(message)),
    signTypedData: (domain: Record<string, unknown>, types: Record<string, Array<{ name: string; type: string }>>, value: Record<string, unknown>) =>
      signed(() => native.signTypedData(domain, types, value)),
    async estimateGas(tx: { from?: string; to?: string; data?: string }): Promise<bigint> {
      const { beforeSign: _b, prepared: _p, onSigned: _s, ...sim } = o;
      const result = await simulateGas({ ...sim, from: tx.from, to: tx.to, data: tx.data });
      if (result.status === "ok" && result.gas !== undefined) return (result.gas * 125n) / 100n;
      if (result.status === "revert") {
        const call = o.prepared && isAddress(o.prepared.from) ? o.prepared : { from: tx.from, to: tx.to ?? "", data: tx.data ?? "" };
        revert = new MergePreflightRevert({
          reason: result.reason, from: call.from ?? undefined, to: call.to, rpcUrl: result.rpcUrl, revertData: result.revertData,
          confirmedBy: result.confirmedBy, callData: call.data, stage: "estimate",
        });
        throw revert;
      }
      return FALLBACK_GAS;
    },
    revertSeen: (): MergePreflightRevert | null => revert,
    signTransaction: unsupported("signTransaction"),
    sendTransaction: unsupported("sendTransaction"),
    waitTillMined: unsupported("waitTillMined"),
  };
}

export type RelayProxySigner = ReturnType<typeof createRelayProxySigner>;
