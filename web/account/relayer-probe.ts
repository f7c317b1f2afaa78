// Whether the shared relayer (the maker's gateway route) can serve this user: a GET of its
// transactions route, read as available, refused, not yet, blocked in the region or unavailable,
// with a short memory of the last conclusive answer from the gateway.
import { httpRequest, USER_AGENT } from "./venue-http";
import { isGeoRestrictedAnswer, isSameOrigin, noteGatewayGeoBlock } from "./gateway-region";
import { SHARED_RELAYER_ROUTE_URL } from "../navigator/gateway-session";

export const RELAYER_RECHECK_COOLDOWN_MS = 30_000;
export const RELAYER_PROBE_TIMEOUT_MS = 16_000;
export const RELAYER_MERGE_SCOPE_QUERY = "?scope=merge";
export const RELAYER_PROBE_CACHE_MS = 10 * 60_000;
export const RELAYER_RETRY_MS = 65_000;
export const RELAYER_REGION_PROBE_TIMEOUT_MS = 6_000;

export type SharedState = "checking" | "available" | "refused" | "notYet" | "geoBlocked" | "unavailable";
export interface SharedRelayerState {
  state: SharedState;
  code: string | null;
}
export const isRelayerRefusal = (s: unknown): boolean => s === "refused" || s === "notYet" || s === "geoBlocked";
export const isRelayerGeoBlocked = (s: unknown): boolean => s === "geoBlocked";

export type ProbeFetch = (url: string, init: { signal: AbortSignal }) => Promise<{ status: number; body: unknown }>;

// GET through the program's HTTP service (the application's user agent in the app).
export const probeFetch: ProbeFetch = async (url, { signal }) => {
  const answer = await httpRequest(url, { method: "GET", headers: { Accept: "application/json", "User-Agent": USER_AGENT }, signal });
  return { status: answer?.status ?? 0, body: answer?.data };
};

function bodyCode(body: unknown): string | null {
  let b = body;
  if (typeof b === "string") {
    try {
      b = JSON.parse(b);
    } catch {
      return null;
    }
  }
  const rec = b && typeof b === "object" ? (b as Record<string, unknown>) : {};
  for (const f of ["code", "error"]) if (typeof rec[f] === "string" && (rec[f] as string).trim()) return (rec[f] as string).trim();
  return null;
}
const messageOf = (body: unknown): unknown => (body && typeof body === "object" ? (body as Record<string, unknown>).message : undefined);

export async function fetchSharedRelayerState({
  fetchFn = probeFetch, timeoutMs = RELAYER_PROBE_TIMEOUT_MS, relayerUrl = SHARED_RELAYER_ROUTE_URL,
}: { fetchFn?: ProbeFetch | null; timeoutMs?: number; relayerUrl?: string } = {}): Promise<SharedRelayerState> {
  if (!fetchFn) return { state: "unavailable", code: "no-fetch" };
  const base = relayerUrl.replace(/\/+$/, "");
  const onGateway = isSameOrigin(base);
  const ask = async (url: string) => {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    try {
      return await Promise.race([
        fetchFn(url, { signal: abort.signal }),
        new Promise<never>((_, reject) => abort.signal.addEventListener("abort", () => reject(new Error("timeout")))),
      ]);
    } finally {
      clearTimeout(timer);
    }
  };
  let answer: { status: number; body: unknown };
  try {
    answer = await ask(`${base}/transactions${onGateway ? RELAYER_MERGE_SCOPE_QUERY : ""}`);
    if (onGateway && answer.status === 404 && bodyCode(answer.body) === "relayer_path_not_allowed") answer = await ask(`${base}/transactions`);
  } catch {
    return { state: "unavailable", code: "network" };
  }
  const { status, body } = answer;
  const code = bodyCode(body);
  if (status === 0) return { state: "unavailable", code: "network" };
  if (status >= 200 && status <= 299) return { state: "available", code: null };
  if (status === 401 || status === 403) return { state: "refused", code: code ?? String(status) };
  if (status === 451) {
    if (onGateway && isGeoRestrictedAnswer({ status, code, message: messageOf(body) })) {
      noteGatewayGeoBlock(451, { code, message: messageOf(body), source: "relayer-probe" });
      return { state: "geoBlocked", code: "451" };
    }
    return { state: "unavailable", code: code ?? "451" };
  }
  if (status === 503 && (code === "relayer_disabled" || code === "relayer_paused")) return { state: "notYet", code };
  if (status === 404) return { state: "notYet", code: code ?? "not_found" };
  return { state: "unavailable", code: code ?? (status ? String(status) : "error") };
}

// ---- the remembered probe ------------------------------------------------------------------------

let remembered: { state: SharedState; code: string | null; at: number } | null = null;

export async function probeSharedRelayer(
  options: Parameters<typeof fetchSharedRelayerState>[0] & { nowMs?: number } = {},
): Promise<SharedRelayerState> {
  const result = await fetchSharedRelayerState(options);
  const url = options.relayerUrl ?? SHARED_RELAYER_ROUTE_URL;
  if (result && isSameOrigin(url) && (isRelayerRefusal(result.state) || result.state === "available"))
    remembered = { state: result.state, code: result.code ?? null, at: options.nowMs ?? Date.now() };
  return result;
}

export function cachedRelayerProbe(now: number = Date.now()): SharedRelayerState | null {
  return remembered && now - remembered.at < RELAYER_PROBE_CACHE_MS ? { state: remembered.state, code: remembered.code } : null;
}

export function resetRelayerProbeForTest(): void {
  remembered = null;
}
