// Which relayer a merge or an approval goes through, with which headers, and what its failures
// mean. "own": the venue's relayer with the user's relayer key; "shared": the maker's gateway,
// which relays under its own key and wants the gateway session token. Requests of the venue's
// relayer client library go through the page's one HTTP road (the program's HTTP service).
import { PROGRAM_VERSION, USER_AGENT, httpRequest } from "./venue-http";
import { RELAYER_DIRECT_URL, isSignerAddress, normalizeRelayerKey, relayerKeyHeaders } from "./relayer-keys";
import { loadRelayerClientLibrary } from "./venue-libraries";
import { SHARED_RELAYER_ROUTE_URL } from "../navigator/gateway-session";

export type RelayerMode = "own" | "shared";
export type RouteAnswer = "own" | "shared" | "none";

export const normalizeRelayerMode = (mode: unknown): RelayerMode => (mode === "own" ? "own" : "shared");

// `hasKey`: true, false or undefined (not known yet).
export function resolveRelayerRoute({
  mode, hasKey, refused = false, sharedAllowed = true, keyPreferred = false,
}: { mode: unknown; hasKey?: boolean; refused?: boolean; sharedAllowed?: boolean; keyPreferred?: boolean }): RouteAnswer {
  const own = normalizeRelayerMode(mode) === "own";
  const present = hasKey === true;
  if (sharedAllowed) {
    if (keyPreferred && present && !refused) return "own";
    if (!own || (present && refused)) return "shared";
    return present || hasKey === undefined ? "own" : "shared";
  }
  if ((own && hasKey === undefined) || (present && !refused)) return "own";
  return "none";
}

// ---- transport -----------------------------------------------------------------------------------

export const VERSION_SHAPE = /^[0-9A-Za-z][0-9A-Za-z.+-]{0,39}$/;
const CONDITION = /^0x[0-9a-fA-F]{64}$/;

export interface BuilderConfigLike {
  isValid(): boolean;
  generateBuilderHeaders(method: string, path: string, body?: string): Promise<Record<string, string> | undefined>;
}

export interface RelayerTransport {
  mode: "own" | "shared" | "none";
  relayerUrl: string | null;
  builderConfig: BuilderConfigLike | null;
  fallback: RelayerTransport | null;
  reason: "no-key" | "key-refused" | "no-signer" | null;
}

const headerConfig = (make: () => Promise<Record<string, string>>): BuilderConfigLike => ({
  isValid: () => true,
  generateBuilderHeaders: async () => make(),
});

export interface TransportInputs {
  mode: unknown;
  key?: string | null;
  signerAddress?: string | null;
  getGatewayToken?: (() => Promise<string>) | null;
  refused?: boolean;
  conditionId?: string | null;
  gatewayRelayerUrl?: string;
  venueRelayerUrl?: string;
  version?: string;
  sharedAllowed?: boolean;
  keyPreferred?: boolean;
}

export function sharedTransport(i: TransportInputs, reason: RelayerTransport["reason"] = null): RelayerTransport {
  const version = i.version ?? PROGRAM_VERSION;
  const validVersion = VERSION_SHAPE.test(version);
  const getter = i.getGatewayToken ?? null;
  const condition = typeof i.conditionId === "string" && CONDITION.test(i.conditionId) ? i.conditionId : null;
  const builderConfig =
    !getter && !validVersion
      ? null
      : headerConfig(async () => {
          const headers: Record<string, string> = {};
          if (validVersion) headers["X-Quorvellan-Version"] = version;
          if (getter) {
            const token = await getter().catch(() => "");
            if (!token) return headers;
            headers.Authorization = `Bearer ${token}`;
          }
          if (condition) headers["X-PM-Condition"] = condition;
          return headers;
        });
  return { mode: "shared", relayerUrl: i.gatewayRelayerUrl ?? SHARED_RELAYER_ROUTE_URL, builderConfig, fallback: null, reason };
}

function ownTransport(i: TransportInputs, key: string, fallback: RelayerTransport | null): RelayerTransport {
  const headers = relayerKeyHeaders(key, String(i.signerAddress));
  return { mode: "own", relayerUrl: i.venueRelayerUrl ?? RELAYER_DIRECT_URL, builderConfig: headerConfig(async () => ({ ...headers })), fallback, reason: null };
}

const none = (reason: RelayerTransport["reason"]): RelayerTransport => ({ mode: "none", relayerUrl: null, builderConfig: null, fallback: null, reason });

export function resolveRelayerTransport(i: TransportInputs): RelayerTransport {
  const key = normalizeRelayerKey(i.key);
  const refused = i.refused === true;
  const signerOk = isSignerAddress(i.signerAddress);
  if (i.sharedAllowed === false) {
    if (!key) return none("no-key");
    if (refused) return none("key-refused");
    if (!signerOk) return none("no-signer");
    return ownTransport(i, key, null);
  }
  const ownRoute = normalizeRelayerMode(i.mode) === "own" || (i.keyPreferred === true && !!key && !refused);
  if (!ownRoute) return sharedTransport(i);
  if (!key) return sharedTransport(i, "no-key");
  if (refused) return sharedTransport(i, "key-refused");
  if (!signerOk) return sharedTransport(i, "no-signer");
  return ownTransport(i, key, i.keyPreferred ? null : sharedTransport(i));
}

// ---- failures ------------------------------------------------------------------------------------

export type FailureKind = "budget" | "disabled" | "unavailable" | "geo" | "no-complete-set" | "rejected" | "error";

export interface RelayerFailure {
  kind: FailureKind;
  status: number;
  code: string;
  scope?: string;
  retryAfterSeconds?: number;
  message?: string;
  from?: string;
  to?: string;
  rpcUrl?: string;
  bodyCode?: string;
}

const MESSAGE_LIMIT = 240;
const isRec = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const textOf = (v: unknown): string | undefined => (typeof v === "string" && v.trim() ? v.trim() : undefined);

function messageOf(data: unknown, statusText: unknown): string | undefined {
  const cut = (t: string | undefined) => t?.slice(0, MESSAGE_LIMIT);
  if (typeof data === "string") return cut(textOf(data) ?? textOf(statusText));
  if (!isRec(data)) return cut(textOf(statusText));
  for (const field of ["error", "message", "msg", "reason", "detail"]) {
    const v = data[field];
    const t = textOf(v) ?? (isRec(v) ? textOf(v.message) : undefined);
    if (t) return cut(t);
  }
  return undefined;
}

const positive = (v: unknown): number | undefined => {
  const n = typeof v === "string" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? n : undefined;
};

export function classifyRelayerFailure(error: unknown): RelayerFailure | null {
  const e = error as { name?: unknown; code?: unknown; message?: unknown; reason?: unknown; from?: unknown; to?: unknown; rpcUrl?: unknown } | null;
  if (e && (e.name === "MergePreflightRevert" || e.code === "preflight_revert"))
    return {
      kind: "rejected", status: 0, code: "preflight_revert", message: textOf(e.reason) ?? "execution reverted",
      from: textOf(e.from), to: textOf(e.to), rpcUrl: textOf(e.rpcUrl),
    };
  let parsed: unknown;
  try {
    parsed = JSON.parse(String(e?.message ?? ""));
  } catch {
    return null;
  }
  if (!isRec(parsed)) return null;
  if (parsed.error === "connection error") return { kind: "unavailable", status: 0, code: "connection", retryAfterSeconds: 60 };
  const status = typeof parsed.status === "number" && parsed.status > 0 ? parsed.status : undefined;
  const data = typeof parsed.data === "string" ? tryJson(parsed.data) : parsed.data;
  const body = isRec(data) ? data : {};
  const code = textOf(body.code);
  const scope = textOf(body.scope);
  const retry = positive(body.retryAfterSeconds) ?? 60;
  const message = messageOf(data, parsed.statusText);
  const base = { ...(scope ? { scope } : {}), ...(message ? { message } : {}) };
  if (status === 429 || code === "relayer_budget_exhausted") return { kind: "budget", status: status ?? 429, code: code ?? "relayer_budget_exhausted", retryAfterSeconds: retry, ...base };
  if (code === "relayer_disabled" || code === "relayer_paused") return { kind: "disabled", status: status ?? 503, code, ...base };
  if (status === 502 || status === 503 || status === 504) return { kind: "unavailable", status, code: code ?? "upstream", retryAfterSeconds: retry, ...base };
  if (status === 451 || code === "geo_restricted") return { kind: "geo", status: status ?? 451, code: code ?? "geo_restricted", ...(code ? { bodyCode: code } : {}), ...base };
  if (status === undefined) return null;
  if (status === 409) return { kind: "no-complete-set", status, code: code ?? "relayer_no_complete_set", ...base };
  if ([400, 401, 403, 404].includes(status)) return { kind: "rejected", status, code: code ?? "rejected", ...base };
  return { kind: "error", status, code: code ?? "error", ...base };
}

function tryJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

const UNCHANGED = "Your position is unchanged.";

export function relayerFailureMessage(f: RelayerFailure): string {
  const extra = f.message && f.message !== f.code ? `: ${f.message}` : "";
  switch (f.kind) {
    case "budget":
      return `${f.scope?.startsWith("wallet") ? "You have" : "Everyone has"} used the merge allowance for now — try again in ${f.retryAfterSeconds ?? 60}s.`;
    case "disabled":
      return f.code === "relayer_paused"
        ? `Merging is paused on the gateway right now. ${UNCHANGED}`
        : `Merging is not enabled on the gateway. ${UNCHANGED}`;
    case "geo":
      return `Quorvellan's shared relayer is not available in your region. Add your own relayer key in Settings → Relayer. ${UNCHANGED}`;
    case "unavailable":
      return f.code === "connection"
        ? "Could not reach the gateway. Your position is unchanged — try again shortly."
        : "The gateway could not reach the relayer. Your position is unchanged — try again shortly.";
    case "rejected":
      if (f.code === "preflight_revert") return `The merge would revert on-chain (${f.message || "no reason given"}), so it was not sent. ${UNCHANGED}`;
      return `The relayer rejected the merge (${f.status} ${f.code})${extra}. ${UNCHANGED}`;
    default:
      return `The relayer answered ${f.status} (${f.code})${extra}. ${UNCHANGED}`;
  }
}

export type OwnKeyFailureClass = "unreachable" | "key-refused" | "edge-refused" | "rate-limited" | "server-error";

export function ownKeyFailureClass(f: RelayerFailure | null, error?: unknown): OwnKeyFailureClass | null {
  if (!f) return null;
  if (f.code === "connection") return "unreachable";
  if (f.status === 401 || f.status === 403) return answerHasErrorText(error) ? "key-refused" : "edge-refused";
  if (f.status === 429) return "rate-limited";
  if (f.status >= 500 && f.status <= 599) return "server-error";
  return null;
}

function answerHasErrorText(error: unknown): boolean {
  try {
    const parsed = JSON.parse(String((error as { message?: unknown })?.message ?? ""));
    const data = typeof parsed?.data === "string" ? tryJson(parsed.data) : parsed?.data;
    return isRec(data) && !!textOf(data.error);
  } catch {
    return false;
  }
}

// After the signature was given, an unreachable relayer or a server error may still have sent the
// merge, so it is not repeated through the shared relayer.
export function allowsSharedFallback(cls: OwnKeyFailureClass | null, { afterSignature = false }: { afterSignature?: boolean } = {}): boolean {
  if (!cls) return false;
  if (afterSignature && (cls === "unreachable" || cls === "server-error")) return false;
  return true;
}

// ---- the relayer client's HTTP -------------------------------------------------------------------

export const RELAYER_REQUEST_TIMEOUT_MS = 30_000;

export interface RelayerRequestOptions {
  headers?: Record<string, unknown>;
  data?: unknown;
  params?: Record<string, unknown>;
}

type Http = typeof httpRequest;

// Stands in for the library's own HTTP client: the same answers ({data}) and the same failure texts
// ({error, status, statusText, data} as JSON), so everything that reads its failures reads ours.
export function relayerHttpClient({ http = httpRequest, timeoutMs = RELAYER_REQUEST_TIMEOUT_MS }: { http?: Http; timeoutMs?: number } = {}) {
  return {
    async send(endpoint: string, method: string, options?: RelayerRequestOptions): Promise<{ data: unknown; status: number }> {
      const url = new URL(endpoint);
      for (const [k, v] of Object.entries(options?.params ?? {})) if (v !== undefined && v !== null) url.searchParams.set(k, String(v));
      const headers: Record<string, string> = { Accept: "application/json", "User-Agent": USER_AGENT };
      for (const [k, v] of Object.entries(options?.headers ?? {})) if (v !== undefined && v !== null && k !== "Access-Control-Allow-Credentials") headers[k] = String(v);
      let body: string | undefined;
      if (options?.data !== undefined && options.data !== null) {
        body = typeof options.data === "string" ? options.data : JSON.stringify(options.data);
        headers["Content-Type"] = "application/json";
      }
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), timeoutMs);
      let answer;
      try {
        answer = await http(url.toString(), { method: method.toUpperCase(), headers, body, signal: abort.signal });
      } catch {
        throw new Error(JSON.stringify({ error: "connection error" }));
      } finally {
        clearTimeout(timer);
      }
      if (!answer) throw new Error(JSON.stringify({ error: "connection error" }));
      if (answer.status < 200 || answer.status > 299)
        throw new Error(JSON.stringify({ error: "request error", status: answer.status, statusText: statusTextOf(answer.status), data: answer.data }));
      return { data: answer.data, status: answer.status };
    },
  };
}

const STATUS_TEXT: Record<number, string> = {
  400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 409: "Conflict", 429: "Too Many Requests",
  451: "Unavailable For Legal Reasons", 500: "Internal Server Error", 502: "Bad Gateway", 503: "Service Unavailable", 504: "Gateway Timeout",
};
const statusTextOf = (status: number) => STATUS_TEXT[status] ?? "";

export const RELAY_TX_TYPES: Readonly<Record<number, "PROXY" | "SAFE" | "WALLET">> = Object.freeze({ 1: "PROXY", 2: "SAFE", 3: "WALLET" });

// A relay client of the venue's library for one merge or approval, speaking through our HTTP road.
export async function createRelayClient({
  transport, relayType, http, chainId = 137,
}: { transport: RelayerTransport; relayType: "PROXY" | "SAFE" | "WALLET"; http?: Http; chainId?: number }) {
  if (!transport.relayerUrl) throw new Error("createRelayClient: the transport has no relayer");
  const lib = await loadRelayerClientLibrary();
  const type = relayType === "WALLET" ? undefined : relayType === "PROXY" ? lib.RelayerTxType.PROXY : lib.RelayerTxType.SAFE;
  const client = new lib.RelayClient(transport.relayerUrl, chainId, undefined, (transport.builderConfig ?? undefined) as never, type);
  (client as unknown as { httpClient: unknown }).httpClient = relayerHttpClient({ http });
  return quietClient(client);
}

// ---- the relayer client's console ------------------------------------------------------------------

// The venue's relayer library narrates every request on the console, the signed payload and its
// signature included. While one of its calls runs, its console lines are dropped.
let quietDepth = 0;
let loud: Pick<Console, "log" | "info" | "debug"> | null = null;
export async function quietly<T>(run: () => Promise<T>): Promise<T> {
  if (quietDepth++ === 0) {
    loud = { log: console.log, info: console.info, debug: console.debug };
    console.log = console.info = console.debug = () => {};
  }
  try {
    return await run();
  } finally {
    if (--quietDepth === 0 && loud) {
      Object.assign(console, loud);
      loud = null;
    }
  }
}

type Answer = { wait(): Promise<unknown> };
type Quietable = {
  execute(...args: never[]): Promise<Answer>;
  executeDepositWalletBatch(...args: never[]): Promise<Answer>;
  getTransaction(...args: never[]): Promise<unknown>;
};

// The same client, each of its calls (and each answer's wait) run quietly.
export function quietClient<C extends Quietable>(client: C): C {
  const wrap = <A extends Answer>(sent: A): A => {
    const wait = sent.wait.bind(sent);
    sent.wait = () => quietly(wait);
    return sent;
  };
  const execute = client.execute.bind(client) as (...a: unknown[]) => Promise<Answer>;
  const batch = client.executeDepositWalletBatch.bind(client) as (...a: unknown[]) => Promise<Answer>;
  const lookup = client.getTransaction.bind(client) as (...a: unknown[]) => Promise<unknown>;
  return Object.assign(client, {
    execute: (...a: unknown[]) => quietly(() => execute(...a)).then(wrap),
    executeDepositWalletBatch: (...a: unknown[]) => quietly(() => batch(...a)).then(wrap),
    getTransaction: (...a: unknown[]) => quietly(() => lookup(...a)),
  });
}
