// The one road of the page's HTTP reads of the venue: endpoint bases, query strings, the default
// headers, the id rule for path segments, and `httpRequest` with its transport choice, abort
// shape and the events API's dual-version retry.
import { emit, hasNativeBridge, invoke, listen, openExternal, shellFetch } from "../platform/shell";
import { normalizeV2Markets } from "./protocol-v2";

export const GAMMA_BASE_URL = "https://gamma-api.polymarket.com";
export const CLOB_BASE_URL = "https://clob.polymarket.com";
export const DATA_API_BASE_URL = "https://data-api.polymarket.com";
export const VENUE_SITE_URL = "https://polymarket.com";
export const CRYPTO_PRICE_URL = `${VENUE_SITE_URL}/api/crypto/crypto-price`;
export const VENUE_GEOBLOCK_URL = `${VENUE_SITE_URL}/api/geoblock`;
export const MARKET_WS_URL = "wss://ws-subscriptions-clob.polymarket.com/ws/market";
// The live-data relay: the host the native forwarder hands the user's token to.
export const LIVE_RELAY_BASE_URL = "https://relay.quorvellan.live";
export const MAKER_SITE_URL = "https://quorvellan.com";

export const CLOB_BOOK_URL = `${CLOB_BASE_URL}/book`;
export const CLOB_BOOKS_URL = `${CLOB_BASE_URL}/books`;
export const CLOB_PRICES_URL = `${CLOB_BASE_URL}/prices`;
export const CLOB_LAST_TRADES_PRICES_URL = `${CLOB_BASE_URL}/last-trades-prices`;
export const CLOB_MARKETS_URL = `${CLOB_BASE_URL}/markets`;
export const CLOB_MARKET_INFO_URL = `${CLOB_BASE_URL}/clob-markets`;

export const PROGRAM_VERSION = "2.0.51";
export const USER_AGENT = `Quorvellan/${PROGRAM_VERSION} (+${MAKER_SITE_URL})`;
export const RESPONSE_TYPE = Object.freeze({ JSON: 1, Text: 2, Binary: 3 } as const);
export type ResponseType = (typeof RESPONSE_TYPE)[keyof typeof RESPONSE_TYPE];

export const GAMMA_DUAL_VERSION_FROM = Date.UTC(2026, 10, 2);

export function restHeaders(): Record<string, string> {
  return { Accept: "application/json", "Content-Type": "application/json", "User-Agent": USER_AGENT };
}

export function buildQueryString(params: Record<string, unknown>): string {
  const pairs: string[] = [];
  const add = (key: string, value: unknown) => {
    if (value === null || value === undefined || value === "") return;
    pairs.push(`${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`);
  };
  for (const [key, value] of Object.entries(params)) {
    if (Array.isArray(value)) for (const v of value) add(key, v);
    else add(key, value);
  }
  return pairs.join("&");
}

// ---- ids as path segments --------------------------------------------------------------------

// Ids that come from venue data or storage and go into a URL path: checked against their shape,
// never "." or "..", and percent-encoded, so a crafted id cannot change which route is asked.
export const ID_SHAPES = Object.freeze({
  // Events-API ids: decimal numbers, or slugs of letters, digits, "-" and "_".
  eventId: /^[A-Za-z0-9_-]{1,200}$/,
  // Order ids and condition ids: "0x" and hex digits.
  hexId: /^0x[0-9a-fA-F]{1,128}$/,
  // Token ids: decimal, up to 78 digits.
  tokenId: /^[0-9]{1,78}$/,
});

export function pathSegment(id: unknown, shape: RegExp, what = "id"): string {
  const text = typeof id === "number" && Number.isSafeInteger(id) ? String(id) : id;
  if (typeof text !== "string" || text === "." || text === ".." || !shape.test(text))
    throw new RangeError(`refused ${what}: not of the expected shape`);
  return encodeURIComponent(text);
}

// ---- httpRequest ---------------------------------------------------------------------------

export interface HttpAnswer<T = unknown> {
  data: T;
  status: number;
  ok: boolean;
  headers: Headers;
  url: string;
}

export interface HttpOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
  responseType?: ResponseType;
  connectTimeout?: number;
  maxRedirections?: number;
}

type Fetcher = (url: string, init: HttpOptions) => Promise<Response>;

const state = { directPathFailed: false, dualVersionDropped: false };

// The transports: the window's own fetch, and the program's HTTP service. Tests replace them.
const transports: { window: Fetcher; shell: Fetcher } = {
  window: (url, init) =>
    fetch(url, { method: init.method, headers: init.headers, body: init.body, signal: init.signal, cache: "no-store" }),
  shell: (url, init) =>
    shellFetch(url, {
      method: init.method,
      headers: init.headers,
      body: init.body,
      connectTimeout: init.connectTimeout,
      maxRedirections: init.maxRedirections,
    }),
};

export function setHttpTransportsForTest(next: Partial<typeof transports>): () => void {
  const before = { ...transports };
  Object.assign(transports, next);
  return () => {
    Object.assign(transports, before);
    state.directPathFailed = false;
    state.dualVersionDropped = false;
  };
}

const GAMMA_HOST = new URL(GAMMA_BASE_URL).host;

const isGammaUrl = (url: string): boolean => url.includes("/__poly/gamma/") || isGammaHost(url);

function isGammaHost(url: string): boolean {
  try {
    return new URL(url).host === GAMMA_HOST;
  } catch {
    return false;
  }
}

export function gammaVersionParam(now: number = Date.now()): string[] | undefined {
  return !state.dualVersionDropped && now >= GAMMA_DUAL_VERSION_FROM ? ["v1", "v2"] : undefined;
}

const ABORT_TEXT = /resource id \d+ is invalid/i;

function isAbortFailure(error: unknown, signal?: AbortSignal): boolean {
  if (signal?.aborted) return true;
  const e = error as { name?: unknown; message?: unknown } | null;
  if (e && (e.name === "AbortError" || e.name === "CanceledError")) return true;
  const message = e && typeof e === "object" ? e.message : error;
  return typeof message === "string" && ABORT_TEXT.test(message);
}

function abortError(cause: unknown): Error {
  const error = new Error("Aborted", { cause });
  error.name = "AbortError";
  return error;
}

async function readBody(response: Response, type: ResponseType | undefined): Promise<unknown> {
  if (type === RESPONSE_TYPE.Binary) return new Uint8Array(await response.arrayBuffer());
  const text = await response.text();
  if (type === RESPONSE_TYPE.Text) return text;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

async function send(url: string, options: HttpOptions): Promise<HttpAnswer> {
  const method = (options.method ?? "GET").toUpperCase();
  let response: Response | undefined;
  if (method === "GET" && isGammaHost(url) && !state.directPathFailed) {
    const headers = { ...(options.headers ?? {}) };
    delete headers["User-Agent"];
    if (options.body === undefined) delete headers["Content-Type"];
    try {
      response = await transports.window(url, { ...options, method, headers });
    } catch (error) {
      if (isAbortFailure(error, options.signal)) throw abortError(error);
      state.directPathFailed = true;
    }
  }
  try {
    response ??= await transports.shell(url, { ...options, method });
  } catch (error) {
    if (isAbortFailure(error, options.signal)) throw abortError(error);
    throw error;
  }
  const data = await readBody(response, options.responseType);
  return { data, status: response.status, ok: response.ok, headers: response.headers, url: response.url || url };
}

const DUAL_VERSION = "version=v1&version=v2";

function withoutDualVersion(url: string): string {
  return url.replace(/([?&])version=v1&version=v2(&?)/, (_m, sep: string, after: string) => (after ? sep : ""));
}

function statusOf(value: unknown): number | undefined {
  const v = value as { status?: unknown; response?: { status?: unknown } } | null;
  const s = v?.status ?? v?.response?.status;
  return typeof s === "number" ? s : undefined;
}

export async function httpRequest(url: string, options: HttpOptions = {}): Promise<HttpAnswer | undefined> {
  if (!url) return undefined;
  const dual = isGammaUrl(url) && (url.split("?")[1] ?? "").includes(DUAL_VERSION);
  let answer: HttpAnswer;
  try {
    answer = await send(url, options);
  } catch (error) {
    if (!dual || statusOf(error) !== 422) throw error;
    const retried = await send(withoutDualVersion(url), options).catch(() => {
      throw error;
    });
    if (retried.status >= 200 && retried.status < 300) state.dualVersionDropped = true;
    return postProcess(retried);
  }
  if (dual && answer.status === 422) {
    const retried = await send(withoutDualVersion(url), options);
    if (retried.status >= 200 && retried.status < 300) state.dualVersionDropped = true;
    return postProcess(retried);
  }
  return postProcess(answer);
}

function postProcess(answer: HttpAnswer): HttpAnswer {
  if (isGammaHost(answer.url) && answer.data !== null && typeof answer.data === "object") normalizeV2Markets(answer.data);
  return answer;
}

// ---- window events, the browser, the relay ----------------------------------------------------

export function listenAppEvent<T>(name: string, handler: (e: { payload: T }) => void): Promise<() => void> {
  return listen<T>(name, handler);
}

export function emitAppEvent(name: string, payload?: unknown): Promise<void> {
  return emit(name, payload);
}

export function openExternalUrl(url: string): Promise<unknown> {
  return openExternal(url);
}

export interface RelayAnswer {
  ok: boolean;
  status: number;
  text(): Promise<string>;
  json(): Promise<unknown>;
}

export async function relayFetch(
  url: string,
  { method = "GET", body = null }: { method?: string; body?: string | null } = {},
): Promise<RelayAnswer> {
  if (!hasNativeBridge()) {
    const r = await fetch(url, { method, body: body ?? undefined });
    return { ok: r.ok, status: r.status, text: () => r.text(), json: () => r.json() };
  }
  const answer = await invoke<{ status?: number; body?: string }>("net_request", { method, url, body });
  const status = typeof answer?.status === "number" ? answer.status : 0;
  const text = typeof answer?.body === "string" ? answer.body : "";
  return {
    ok: status >= 200 && status <= 299,
    status,
    text: async () => text,
    json: async () => JSON.parse(text),
  };
}

