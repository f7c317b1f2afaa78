// The maker's account API, reached only through the program's `quorvellan_api_request`: the
// refresh cookie and the bearer token stay on the native side. One refresh runs at a time, and a
// request that meets an expired session is sent once more after it.
import { hasNativeBridge, invoke } from "../platform/shell";

// The API's origin; the native request refuses every other host. A build may point it elsewhere.
export const ACCOUNT_API_BASE = "https://api.quorvellan.com";
const ACCOUNT_API_BASE_OVERRIDE: string = String(import.meta.env?.VITE_ACCOUNT_API_BASE ?? "");

export const accountApiBase = (): string => (ACCOUNT_API_BASE_OVERRIDE || ACCOUNT_API_BASE).replace(/\/+$/, "");

export const NO_NATIVE_RUNTIME = "no_native_runtime";

export class ApiError extends Error {
  readonly status: number;
  readonly code: string | null;
  readonly details: unknown;
  constructor({ status, code = null, message, details = null }: { status: number; code?: string | null; message?: string; details?: unknown }) {
    super(message || code || `Request failed with status ${status}`);
    this.name = "ApiError";
    this.status = status;
    this.code = code;
    this.details = details;
  }
}

type Rec = Record<string, unknown>;
const asRec = (v: unknown): Rec | null => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : null);
const isText = (v: unknown): v is string => typeof v === "string" && v !== "";

export function parseBody(text: unknown): unknown {
  if (typeof text !== "string" || text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return { raw: text };
  }
}

// ---- the stored bearer token -------------------------------------------------------------------

export async function readSessionToken(): Promise<string | null> {
  if (!hasNativeBridge()) return null;
  try {
    const token = await invoke("quorvellan_session_get");
    return isText(token) && token.trim() !== "" ? token : null;
  } catch {
    return null;
  }
}

export async function storeSessionToken(token: unknown): Promise<boolean> {
  if (!hasNativeBridge() || !isText(token)) return false;
  try {
    await invoke("quorvellan_session_set", { token });
    return true;
  } catch {
    return false;
  }
}

export async function clearSessionToken(): Promise<void> {
  if (!hasNativeBridge()) return;
  await invoke("quorvellan_session_clear").catch(() => {});
}

export async function clearRefreshCookie(): Promise<void> {
  if (!hasNativeBridge()) return;
  await invoke("quorvellan_refresh_cookie_clear").catch(() => {});
}

// ---- requests ----------------------------------------------------------------------------------

export interface RawAnswer {
  status: number;
  body: string;
}

export interface RawRequest {
  method: string;
  path: string;
  headers?: Record<string, string>;
  body?: unknown;
  includeRefreshCookie?: boolean;
}

function errorText(e: unknown): string {
  if (typeof e === "string" && e) return e;
  if (e instanceof Error && e.message) return e.message;
  return "Network request failed";
}

export async function accountApiRawRequest({ method, path, headers, body, includeRefreshCookie }: RawRequest): Promise<RawAnswer> {
  if (!hasNativeBridge())
    throw new ApiError({ status: 0, code: NO_NATIVE_RUNTIME, message: "The Quorvellan account API needs the desktop application." });
  const url = `${accountApiBase()}${path.startsWith("/") ? path : `/${path}`}`;
  let answer: unknown;
  try {
    answer = await invoke("quorvellan_api_request", {
      method,
      url,
      headers: headers ?? {},
      body: body === undefined || body === null ? null : typeof body === "string" ? body : JSON.stringify(body),
      includeRefreshCookie: Boolean(includeRefreshCookie),
    });
  } catch (e) {
    throw new ApiError({ status: 0, code: "network_error", message: errorText(e) });
  }
  const r = asRec(answer);
  return { status: typeof r?.status === "number" ? r.status : 0, body: typeof r?.body === "string" ? r.body : "" };
}

const ok = (status: number) => status >= 200 && status <= 299;

export async function refreshAccountSession(): Promise<boolean> {
  try {
    const answer = await accountApiRawRequest({
      method: "POST",
      path: "/auth/refresh",
      headers: { "Content-Type": "application/json" },
      includeRefreshCookie: true,
    });
    if (!ok(answer.status)) return false;
    const token = asRec(parseBody(answer.body))?.accessToken;
    if (!isText(token)) return false;
    return await storeSessionToken(token);
  } catch {
    return false;
  }
}

let refreshing: Promise<boolean> | null = null;

// Callers that arrive while a refresh runs share its result.
export function sharedRefresh(): Promise<boolean> {
  refreshing ??= refreshAccountSession().finally(() => {
    refreshing = null;
  });
  return refreshing;
}

export interface AccountRequestOptions {
  method?: string;
  body?: unknown;
  headers?: Record<string, string>;
  skipAuth?: boolean;
  skipRefresh?: boolean;
  includeRefreshCookie?: boolean;
}

export async function accountApiRequest<T = unknown>(path: string, options: AccountRequestOptions = {}): Promise<T> {
  const { method = "GET", body, skipAuth = false, skipRefresh = false, includeRefreshCookie } = options;
  const token = skipAuth ? null : await readSessionToken();
  const headers: Record<string, string> = {
    Accept: "application/json",
    ...(body !== undefined && body !== null ? { "Content-Type": "application/json" } : {}),
    ...(token ? { Authorization: `Bearer ${token}` } : {}),
    ...(options.headers ?? {}),
  };
  const answer = await accountApiRawRequest({ method, path, headers, body, includeRefreshCookie });
  if (answer.status === 401 && !skipAuth && !skipRefresh && (await sharedRefresh()))
    return accountApiRequest<T>(path, { ...options, skipRefresh: true });
  const parsed = parseBody(answer.body);
  if (!ok(answer.status)) {
    const p = asRec(parsed);
    const inner = asRec(p?.error);
    const code = [inner?.code, p?.code].find(isText) ?? null;
    const message = [inner?.message, p?.message].find(isText) ?? `Request failed (${answer.status})`;
    throw new ApiError({ status: answer.status, code, message, details: parsed });
  }
  return parsed as T;
}

export function resetAccountApiForTest(): void {
  refreshing = null;
}
