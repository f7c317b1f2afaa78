// The page's one gate to the venue's order API: clients of the venue's order library over the
// native proxy signer, API credentials derived or created from the key, the clock correction, the
// direct and gateway routes, one cached authenticated client per identity, and the warm-up.
import { BUILDER_CODE, BUILDER_SIGNER_URL } from "../platform/build-settings";
import {
  emitClobPing,
  emitClobPingFail,
  emitClobRateLimited,
  emitGatewayWarmFail,
  emitGatewayWarmLatched,
  emitGatewayWarmOk,
  proxyEgressFlag,
  setProxyEgressFlag,
} from "../platform/egress-events";
import { clearOrderMarks, clearStanddown } from "./order-marks";
import { createNativeProxySigner, getSignerAddress, loadSignerKey, previewKeyAddress, type NativeProxySigner } from "./signer-bridge";
import { CLOB_BASE_URL } from "./venue-http";
import { loadOrderClientLibrary } from "./venue-libraries";

export interface ApiCreds {
  apiKey: string;
  secret: string;
  passphrase: string;
}
export type NormalizedApiCreds = ApiCreds & { key: string };

export interface WalletIdentity {
  walletAddress: string;
  funderAddress: string;
  signerAddress: string;
  signatureType: number;
  proxyAddress: string | null;
}

// An order-API host fixed at build time; empty in the shipped configuration.
const CLOB_HOST_OVERRIDE = "";
export const INVALID_KEY_MESSAGE = "Invalid private key format. Expected 0x followed by 64 hex characters.";
export const SIGN_IN_TIMEOUT_MS = 20_000;
const TIME_TIMEOUT_MS = 5_000;
const RETRY_DELAYS_MS = [400, 1_200];
const RETRY_BUDGET_MS = 30_000;
const WARM_LATCH_AFTER = 5;
const WARM_LATCH_MS = 5 * 60_000;

type Rec = Record<string, unknown>;
const asRec = (v: unknown): Rec | null => (v !== null && typeof v === "object" ? (v as Rec) : null);
const isText = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

export const isValidPrivateKey = (key: unknown) => typeof key === "string" && /^0x[0-9a-fA-F]{64}$/.test(key.trim());
export const isValidAddress = (a: unknown) => typeof a === "string" && /^0x[0-9a-fA-F]{40}$/.test(a.trim());

export function normalizeApiCreds(value: unknown): NormalizedApiCreds | null {
  const r = asRec(value);
  const apiKey = r?.apiKey ?? r?.key;
  if (!isText(apiKey) || !isText(r?.secret) || !isText(r?.passphrase)) return null;
  return { apiKey, key: apiKey, secret: r.secret as string, passphrase: r.passphrase as string };
}

export function resolveSignatureType(value: unknown, funder: unknown, signer: string): number {
  const n = Number(value);
  if (value !== null && value !== "" && [0, 1, 2, 3].includes(n)) return n;
  return isText(funder) && signer && funder.trim().toLowerCase() !== signer.toLowerCase() ? 1 : 0;
}

export const resolveFunderAddress = (funder: unknown, signer: string): string =>
  isValidAddress(funder) ? (funder as string).trim() : signer;

export function getClobConnectionMode(): "direct" | "proxy" {
  try {
    const mode = JSON.parse(window.localStorage.getItem("settings") ?? "null")?.global?.clobConnectionMode;
    return typeof mode === "string" && mode.toLowerCase() === "proxy" ? "proxy" : "direct";
  } catch {
    return "direct";
  }
}

export const gatewayBase = (): string => BUILDER_SIGNER_URL.replace(/\/+$/, "");

export function resolveClobHost(): string {
  if (CLOB_HOST_OVERRIDE) return CLOB_HOST_OVERRIDE;
  if (getClobConnectionMode() === "proxy") return gatewayBase() ? `${gatewayBase()}/clob` : CLOB_BASE_URL;
  return CLOB_BASE_URL;
}

// ---- module state ---------------------------------------------------------------------------

interface ClockSample {
  serverMs: number;
  atPerf: number;
  skewMs: number;
  rttMs: number;
}


const state = {
  cacheKey: null as string | null,
  clientPromise: null as Promise<AuthenticatedClient> | null,
  host: "",
  signerAddress: null as string | null,
  clock: null as ClockSample | null,
  warm: { failures: 0, latched: false, latchUntil: 0 },
};

export { proxyEgressFlag };
const setEgress = setProxyEgressFlag;

const currentHost = () => state.host || resolveClobHost();

export function isProxyEgress(): boolean {
  const gateway = gatewayBase() ? `${gatewayBase()}/clob` : "";
  return !!gateway && currentHost() === gateway && gateway !== CLOB_BASE_URL;
}

// ---- clock ----------------------------------------------------------------------------------

// The venue's time in seconds, or undefined when it cannot be read or is not plausible.
export async function fetchServerTime(): Promise<number | undefined> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), TIME_TIMEOUT_MS);
  try {
    const response = await fetch(`${CLOB_HOST_OVERRIDE || CLOB_BASE_URL}/time`, { cache: "no-store", signal: abort.signal });
    const text = (await response.text()).trim();
    const seconds = Number(text);
    if (!/^\d+(\.\d+)?$/.test(text) || seconds < 1_577_836_800 || seconds > 4_102_444_800) return undefined;
    return Math.floor(seconds);
  } catch {
    return undefined;
  } finally {
    clearTimeout(timer);
  }
}

export async function measureClockSkew(): Promise<ClockSample | null> {
  const wall0 = Date.now();
  const perf0 = performance.now();
  const seconds = await fetchServerTime();
  const wall1 = Date.now();
  const perf1 = performance.now();
  const rtt = perf1 - perf0;
  if (seconds === undefined || rtt > 10_000 || Math.abs(wall1 - wall0 - rtt) > 2_000) {
    state.clock = null;
    return null;
  }
  const serverMs = seconds * 1000 + rtt / 2;
  state.clock = { serverMs, atPerf: perf1, skewMs: serverMs - (wall0 + rtt / 2), rttMs: rtt };
  return state.clock;
}

export function estimatedServerSeconds(): number {
  const sample = state.clock;
  const now = Date.now();
  if (!sample) return Math.floor(now / 1000);
  const monotonic = sample.serverMs + (performance.now() - sample.atPerf);
  if (Math.abs(monotonic - (now + sample.skewMs)) > 30_000) {
    state.clock = null;
    void measureClockSkew();
    return Math.floor(now / 1000);
  }
  return Math.floor(monotonic / 1000);
}

export function isSkewSignificant(sample: ClockSample | null = state.clock): boolean {
  return !!sample && Math.abs(sample.skewMs) > 30_000 + sample.rttMs / 2 + 1_000;
}

function applyServerTime(client: Rec): void {
  if (!isSkewSignificant()) return;
  client.useServerTime = true;
  client.getServerTime = async () => estimatedServerSeconds();
}

// ---- clients --------------------------------------------------------------------------------

export interface ClientArgs {
  privateKey?: string;
  apiCreds?: unknown;
  signatureType?: unknown;
  funderAddress?: string;
  builderCode?: string;
  hostOverride?: string;
  requireBuilderAuth?: boolean;
}

export interface MadeClient {
  client: Rec;
  builderConfig: { builderCode: string } | undefined;
  signer: NativeProxySigner;
  signerAddress: string;
  funderAddress: string;
  signatureType: number;
  signerInfo: { signerSource: "none"; signerConfigured: boolean; remoteSignerUrl: null; localSignerUrl: null };
}
export type AuthenticatedClient = MadeClient & { apiCreds: NormalizedApiCreds | null };

function builderConfigFor(code: unknown): { builderCode: string } | undefined {
  const builderCode = (isText(code) ? code : BUILDER_CODE).trim();
  return builderCode ? { builderCode } : undefined;
}

async function signerAddressFor(privateKey: string | undefined): Promise<string> {
  if (privateKey !== undefined) {
    if (!isValidPrivateKey(privateKey)) throw new Error(INVALID_KEY_MESSAGE);
    return loadSignerKey(privateKey.trim());
  }
  return getSignerAddress();
}

export async function createClobClient(args: ClientArgs, knownAddress?: string): Promise<MadeClient> {
  const signerAddress = knownAddress ?? (await signerAddressFor(args.privateKey));
  const signer = createNativeProxySigner(signerAddress);
  const funderAddress = resolveFunderAddress(args.funderAddress, signerAddress);
  const signatureType = resolveSignatureType(args.signatureType, funderAddress, signerAddress);
  const creds = normalizeApiCreds(args.apiCreds);
  const builderConfig = builderConfigFor(args.builderCode);
  const lib = await loadOrderClientLibrary();
  const client = new lib.ClobClient({
    host: args.hostOverride || resolveClobHost(),
    chain: 137,
    signer,
    ...(creds ? { creds: { key: creds.key, secret: creds.secret, passphrase: creds.passphrase } } : {}),
    signatureType,
    funderAddress,
    ...(builderConfig ? { builderConfig } : {}),
  } as ConstructorParameters<typeof lib.ClobClient>[0]) as unknown as Rec;
  return {
    client,
    builderConfig,
    signer,
    signerAddress,
    funderAddress,
    signatureType,
    signerInfo: { signerSource: "none", signerConfigured: !!builderConfig, remoteSignerUrl: null, localSignerUrl: null },
  };
}

function withSignInTimeout<T>(work: Promise<T>): Promise<T | { error: string; timedOut: true }> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve({ error: "Sign-in timed out after 20 s", timedOut: true }), SIGN_IN_TIMEOUT_MS);
    work.then(
      (v) => (clearTimeout(timer), resolve(v)),
      (e) => (clearTimeout(timer), reject(e)),
    );
  });
}

const isErrorRecord = (v: unknown) => !!asRec(v) && "error" in (v as Rec);
const retryable = (status: unknown) => typeof status === "number" && (status === 429 || (status >= 500 && status <= 599));
const credsOf = (v: unknown): ApiCreds | null => {
  const r = asRec(v);
  return r && isText(r.apiKey) ? { apiKey: r.apiKey, secret: String(r.secret ?? ""), passphrase: String(r.passphrase ?? "") } : null;
};

function credentialFailure(answer: unknown): Error {
  const r = asRec(answer);
  const inner = asRec(r?.error);
  const message = (isText(r?.error) && r.error) || (isText(inner?.error) && inner.error) || (isText(inner?.message) && inner.message) || "Failed to create Polymarket API credentials.";
  const error = new Error(message as string) as Error & { status?: number; code?: string };
  if (typeof r?.status === "number") error.status = r.status;
  if (isText(inner?.code)) error.code = inner.code;
  return error;
}

export async function deriveOrCreateApiKey(client: Rec): Promise<ApiCreds> {
  await measureClockSkew();
  const started = Date.now();
  const lib = await loadOrderClientLibrary();
  const l1 = async (method: "get" | "post", path: string) => {
    (client.canL1Auth as () => void).call(client);
    const timestamp = isSkewSignificant() ? estimatedServerSeconds() : undefined;
    const headers = await lib.createL1Headers(client.signer as never, client.chainId as never, undefined, timestamp);
    const call = (client[method] as (url: string, o: unknown, skip: boolean) => Promise<unknown>).call(client, `${client.host}${path}`, { headers }, true);
    return withSignInTimeout(call);
  };
  for (let attempt = 0; ; attempt++) {
    const got = await l1("get", "/auth/derive-api-key").catch(() => undefined);
    const derived = credsOf(got);
    if (derived) return derived;
    if (asRec(got)?.timedOut) throw credentialFailure(got);
    const posted = await l1("post", "/auth/api-key").catch((e: unknown) => ({ error: e instanceof Error ? e.message : String(e) }));
    const created = credsOf(posted);
    if (created) return created;
    const status = retryable(asRec(posted)?.status)
      ? asRec(posted)?.status
      : !isErrorRecord(posted) && retryable(asRec(got)?.status)
        ? asRec(got)?.status
        : undefined;
    if (attempt < RETRY_DELAYS_MS.length && status !== undefined && Date.now() - started < RETRY_BUDGET_MS) {
      await new Promise((r) => setTimeout(r, RETRY_DELAYS_MS[attempt]));
      continue;
    }
    throw credentialFailure(isErrorRecord(posted) || !isErrorRecord(got) ? posted : got);
  }
}

export function clearAuthClientCache(): void {
  state.cacheKey = null;
  state.clientPromise = null;
  state.signerAddress = null;
  state.host = "";
  setEgress(null);
  state.clock = null;
  clearStanddown();
}

const cacheKeyOf = (args: ClientArgs, creds: NormalizedApiCreds | null, address: string) =>
  [address, creds?.key ?? "", args.signatureType ?? "", args.funderAddress ?? "", args.builderCode ?? "", args.hostOverride ?? ""].join("|");

// Callers with equal arguments share one client promise.
export function createAuthenticatedClobClient(args: ClientArgs): Promise<AuthenticatedClient> {
  const creds = normalizeApiCreds(args.apiCreds);
  if (args.privateKey === undefined && state.signerAddress) {
    const key = cacheKeyOf(args, creds, state.signerAddress);
    if (key === state.cacheKey && state.clientPromise) return state.clientPromise;
  }
  const holder: { promise?: Promise<AuthenticatedClient> } = {};
  holder.promise = startAuthenticatedClient(args, creds, holder);
  return holder.promise;
}

async function startAuthenticatedClient(
  args: ClientArgs,
  creds: NormalizedApiCreds | null,
  holder: { promise?: Promise<AuthenticatedClient> },
): Promise<AuthenticatedClient> {
  // Lets the caller's promise exist before it is stored as the shared one.
  await Promise.resolve();
  let address: string;
  if (args.privateKey !== undefined) {
    if (!isValidPrivateKey(args.privateKey)) throw new Error(INVALID_KEY_MESSAGE);
    address = await loadSignerKey(args.privateKey.trim());
    state.signerAddress = address;
  } else {
    address = state.signerAddress ?? (await getSignerAddress());
    state.signerAddress = address;
  }
  const key = cacheKeyOf(args, creds, address);
  if (key === state.cacheKey && state.clientPromise) return state.clientPromise;
  state.cacheKey = key;
  state.host = args.hostOverride || resolveClobHost();
  setEgress(isProxyEgress());
  state.clientPromise = holder.promise ?? null;
  const work = async (): Promise<AuthenticatedClient> => {
    try {
      const made = await createClobClient({ ...args, privateKey: undefined }, address);
      if (creds) {
        // A sample already taken (at sign-in) corrects the client's very first requests; the
        // fresh one follows in the background.
        applyServerTime(made.client);
        void measureClockSkew().then(() => applyServerTime(made.client));
        return { ...made, apiCreds: creds };
      }
      const obtained = normalizeApiCreds(await deriveOrCreateApiKey(made.client));
      const withCreds = await createClobClient({ ...args, privateKey: undefined, apiCreds: obtained }, address);
      applyServerTime(withCreds.client);
      return { ...withCreds, apiCreds: obtained };
    } catch (e) {
      if (state.cacheKey === key) clearAuthClientCache();
      throw e;
    }
  };
  return work();
}

export async function loginFromLoadedSigner(args: ClientArgs): Promise<ApiCreds & WalletIdentity> {
  const made = await createClobClient({ ...args, privateKey: undefined });
  const creds = await deriveOrCreateApiKey(made.client);
  return {
    ...creds,
    walletAddress: made.funderAddress,
    funderAddress: made.funderAddress,
    signerAddress: made.signerAddress,
    signatureType: made.signatureType,
    proxyAddress: made.funderAddress.toLowerCase() !== made.signerAddress.toLowerCase() ? made.funderAddress : null,
  };
}

export async function login(args: ClientArgs & { privateKey: string }): Promise<ApiCreds & WalletIdentity> {
  if (!isValidPrivateKey(args.privateKey)) throw new Error(INVALID_KEY_MESSAGE);
  await loadSignerKey(args.privateKey.trim());
  return loginFromLoadedSigner(args);
}

export function logout(): void {
  clearAuthClientCache();
  clearOrderMarks();
}

export async function getWalletAddress(privateKey: string): Promise<string> {
  if (!isValidPrivateKey(privateKey)) throw new Error(INVALID_KEY_MESSAGE);
  return previewKeyAddress(privateKey.trim());
}

// ---- warm-up --------------------------------------------------------------------------------

export type WarmKind = "ok" | "warm" | "midpoint" | "price";

function pingPath(kind: WarmKind, tokenId?: string): string {
  if (kind === "warm") return "/healthz?src=warm";
  if (kind === "midpoint" && tokenId) return `/midpoint?token_id=${encodeURIComponent(tokenId)}`;
  if (kind === "price" && tokenId) return `/price?token_id=${encodeURIComponent(tokenId)}&side=BUY`;
  return "/ok";
}

export async function clobPing(host: string, kind: WarmKind, tokenId?: string): Promise<void> {
  const started = performance.now();
  const warm = kind === "warm";
  try {
    const response = await fetch(`${host}${pingPath(kind, tokenId)}`, { cache: "no-store", keepalive: true, ...(warm ? { mode: "no-cors" as const } : {}) });
    if (warm) {
      state.warm = { failures: 0, latched: false, latchUntil: 0 };
      emitGatewayWarmOk();
    } else if (!response.ok) (response.status === 429 ? emitClobRateLimited : emitClobPingFail)();
    else emitClobPing(performance.now() - started);
  } catch {
    if (!warm) return emitClobPingFail();
    const w = state.warm;
    w.failures++;
    emitGatewayWarmFail();
    if (w.latched) w.latchUntil = Date.now() + WARM_LATCH_MS;
    else if (w.failures >= WARM_LATCH_AFTER) {
      w.latched = true;
      w.latchUntil = Date.now() + WARM_LATCH_MS;
      emitGatewayWarmLatched();
    }
  }
}

export async function warmClobConnection(kind: WarmKind = "ok", tokenId?: string): Promise<void> {
  try {
    if (isProxyEgress()) {
      const w = state.warm;
      if (w.latched) {
        if (Date.now() < w.latchUntil) return;
        w.latchUntil = Date.now() + WARM_LATCH_MS;
      }
      return await clobPing(gatewayBase(), "warm");
    }
    if (state.clientPromise) {
      try {
        const { client } = await state.clientPromise;
        if (client.host === currentHost() && typeof client.getOk === "function") {
          const started = performance.now();
          const answer =
            kind === "midpoint"
              ? await (client.getMidpoint as (t?: string) => Promise<unknown>).call(client, tokenId)
              : kind === "price"
                ? await (client.getPrice as (t?: string, s?: string) => Promise<unknown>).call(client, tokenId, "BUY")
                : await (client.getOk as () => Promise<unknown>).call(client);
          if (asRec(answer) && "error" in (answer as Rec)) emitClobPingFail();
          else emitClobPing(performance.now() - started);
          return;
        }
      } catch {
        // Falls back to a plain request below.
      }
    }
    await clobPing(currentHost(), kind, tokenId);
  } catch {
    // Warming never fails its caller.
  }
}

export function resetTradingClientForTest(): void {
  clearAuthClientCache();
  state.warm = { failures: 0, latched: false, latchUntil: 0 };
}

// ---- builder signing status and the façade ------------------------------------------------------

export function normalizeUserOrder<T extends Record<string, unknown>>(order: T): Omit<T, "feeRateBps" | "nonce" | "taker"> & { builderCode?: string } {
  const { feeRateBps: _f, nonce: _n, taker: _t, ...rest } = order;
  const out: Record<string, unknown> = { ...rest };
  if (!isText(out.builderCode) && BUILDER_CODE) out.builderCode = BUILDER_CODE;
  return out as Omit<T, "feeRateBps" | "nonce" | "taker"> & { builderCode?: string };
}

export const builderSignerSources = Object.freeze({ NONE: "none" as const });

const BUILDER_SIGNER_STATUS = Object.freeze({
  signerConfigured: BUILDER_CODE !== "",
  signerSource: "none" as const,
  remoteSignerUrl: null,
  localSignerUrl: null,
  lastRequestId: null,
  lastSuccessAt: null,
  lastError: null,
});

export const getBuilderSignerStatus = () => ({ ...BUILDER_SIGNER_STATUS });

export function subscribeToBuilderSignerStatus(listener: (status: ReturnType<typeof getBuilderSignerStatus>) => void): () => void {
  try {
    listener(getBuilderSignerStatus());
  } catch {
    // The status never changes; a listener's fault is its own.
  }
  return () => {};
}

export const tradingClient = Object.freeze({
  login,
  loginFromLoadedSigner,
  logout,
  clearAuthClientCache,
  isValidPrivateKey,
  isValidAddress,
  getWalletAddress,
  createClobClient: (args: ClientArgs) => createClobClient(args),
  createAuthenticatedClobClient,
  warmClobConnection,
  isProxyEgress,
  getClobConnectionMode,
  gatewayBase,
  normalizeApiCreds,
  normalizeUserOrder,
  builderSignerSources,
  getBuilderSignerStatus,
  subscribeToBuilderSignerStatus,
});
