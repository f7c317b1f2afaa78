// The window's verdict on whether the maker's gateway blocks the trader's region: remembered in
// local storage, probed once per launch, and learnt from every gateway answer with status 451.
import { BUILDER_SIGNER_URL } from "../platform/build-settings";
import { extractErrorFacts } from "./error-facts";
import { REGION_UNAVAILABLE_MESSAGE } from "./rejections";

export { REGION_UNAVAILABLE_MESSAGE };
export const GEO_RESTRICTED_CODE = "geo_restricted";
export const GATEWAY_PROBE_TIMEOUT_MS = 4_000;
const STORE_KEY = "pm:gatewayRegion";
const PROBE_PATH = "/clob/time";
const CODELESS_SOURCES = ["board", "status"];

export type Region = "restricted" | "open" | "unknown";
export type Health = "pending" | "ok" | "degraded" | "unreachable";
export interface GatewayRegionRecord {
  readonly region: Region;
  readonly health: Health;
  readonly healthAt: number;
  readonly source: string | null;
  readonly confirmedThisLaunch: boolean;
  readonly at: number;
}
type Listener = (next: GatewayRegionRecord, old: GatewayRegionRecord, meta: Record<string, unknown>) => void;

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

function readStored(): { region: "restricted" | "open"; at: number } | null {
  try {
    const v = JSON.parse(storage()?.getItem(STORE_KEY) ?? "null");
    return v && (v.region === "restricted" || v.region === "open") && typeof v.at === "number" ? { region: v.region, at: v.at } : null;
  } catch {
    return null;
  }
}

function store(region: "restricted" | "open", at: number): void {
  try {
    storage()?.setItem(STORE_KEY, JSON.stringify({ region, at }));
  } catch {
    // The verdict still holds for this window.
  }
}

function initialRecord(): GatewayRegionRecord {
  const stored = readStored();
  return Object.freeze(
    stored
      ? { region: stored.region, health: "pending", healthAt: 0, source: "stored", confirmedThisLaunch: false, at: stored.at }
      : { region: "unknown", health: "pending", healthAt: 0, source: null, confirmedThisLaunch: false, at: 0 },
  );
}

let record = initialRecord();
const listeners = new Set<Listener>();
let probing: Promise<{ region: Region; health: Health; status: number }> | null = null;

function publish(patch: Partial<GatewayRegionRecord>, meta: Record<string, unknown> = {}): void {
  const old = record;
  record = Object.freeze({ ...record, ...patch });
  if (old.region === record.region && old.health === record.health && old.source === record.source && old.confirmedThisLaunch === record.confirmedThisLaunch)
    return;
  for (const l of [...listeners]) {
    try {
      l(record, old, meta);
    } catch {
      // A listener's fault stays its own.
    }
  }
}

export const getGatewayRegion = (): GatewayRegionRecord => record;
export const isGatewayRestricted = (): boolean => record.region === "restricted";
export const gatewayBaseUrl = (): string => BUILDER_SIGNER_URL.replace(/\/+$/, "");

export function subscribeGatewayRegion(listener: unknown): () => void {
  if (typeof listener !== "function") return () => {};
  listeners.add(listener as Listener);
  return () => listeners.delete(listener as Listener);
}

export function isGeoRestrictedAnswer({ status, code, message }: { status?: unknown; code?: unknown; message?: unknown }): boolean {
  return status === 451 && (code === GEO_RESTRICTED_CODE || ((code === null || code === undefined) && message === REGION_UNAVAILABLE_MESSAGE));
}

export function isGeoBlockError(error: unknown): boolean {
  const facts = extractErrorFacts(error);
  const own = error instanceof Error ? error.message : undefined;
  const message = facts.message ?? (own === REGION_UNAVAILABLE_MESSAGE ? own : null);
  return isGeoRestrictedAnswer({ ...facts, message });
}

export function noteGatewayGeoBlock(
  status: unknown,
  { code, message, source, nowMs = Date.now() }: { code?: unknown; message?: unknown; source?: string; nowMs?: number } = {},
): boolean {
  if (status !== 451) return false;
  if (!isGeoRestrictedAnswer({ status, code, message }) && !CODELESS_SOURCES.includes(source ?? "")) return false;
  store("restricted", nowMs);
  publish({ region: "restricted", source: "gateway-call", confirmedThisLaunch: true, at: nowMs }, { via: source ?? "gateway-call" });
  return true;
}

export function noteGatewayGeoBlockFromError(error: unknown, { source }: { source?: string } = {}): boolean {
  const facts = extractErrorFacts(error);
  return noteGatewayGeoBlock(facts.status, { code: facts.code, message: facts.message, source });
}

export function noteGatewayOpen({ source = "gateway-call", nowMs = Date.now() }: { source?: string; nowMs?: number } = {}): void {
  store("open", nowMs);
  publish({ region: "open", source, confirmedThisLaunch: true, at: nowMs }, { via: source });
}

export function noteGatewayUnreachable({ nowMs = Date.now() }: { nowMs?: number } = {}): void {
  publish({ health: "unreachable", healthAt: nowMs });
}

export function applyRemoteGatewayRegion(remote: unknown): boolean {
  const r = remote as Partial<GatewayRegionRecord> | null;
  if (!r || (r.region !== "restricted" && r.region !== "open") || r.region === record.region) return false;
  publish({ region: r.region, source: "remote", at: typeof r.at === "number" ? r.at : record.at }, { remote: true });
  return true;
}

export function forgetStoredGatewayRegion(): boolean {
  if (record.source !== "stored") return false;
  publish({ region: "unknown", source: null, at: 0 }, { remote: true });
  return true;
}

export function noteGeoBlockFromSignIn(error: unknown, { connectionMode }: { connectionMode?: string } = {}): void {
  try {
    if (connectionMode === "proxy" && isGeoBlockError(error)) noteGatewayGeoBlock(451, { code: GEO_RESTRICTED_CODE, source: "sign-in" });
  } catch {
    // Learning is best effort.
  }
}

export function isSameOrigin(url: string, { base = gatewayBaseUrl() }: { base?: string } = {}): boolean {
  try {
    return new URL(url).origin === new URL(base).origin;
  } catch {
    return false;
  }
}

type ProbeFetch = (url: string, init: RequestInit) => Promise<Response>;

export function probeGatewayRegion({
  fetch: fetcher = typeof fetch === "function" ? fetch : undefined,
  timeoutMs = GATEWAY_PROBE_TIMEOUT_MS,
  now = Date.now,
}: { fetch?: ProbeFetch; timeoutMs?: number; now?: () => number } = {}): Promise<{ region: Region; health: Health; status: number }> {
  if (probing) return probing;
  probing = (async () => {
    const base = gatewayBaseUrl();
    if (!base || !fetcher) {
      publish({ health: "unreachable", healthAt: now() });
      return { region: record.region, health: "unreachable" as Health, status: 0 };
    }
    try {
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), timeoutMs);
      let status = 0;
      let body = "";
      try {
        const response = await fetcher(`${base}${PROBE_PATH}`, { credentials: "omit", cache: "no-store", signal: abort.signal });
        status = response.status;
        body = await response.text();
      } catch {
        status = 0;
      } finally {
        clearTimeout(timer);
      }
      const at = now();
      if (status === 0) {
        publish({ health: "unreachable", healthAt: at });
        return { region: record.region, health: "unreachable" as Health, status };
      }
      let parsed: { code?: unknown; message?: unknown } = {};
      try {
        parsed = JSON.parse(body) ?? {};
      } catch {
        // Not JSON: no code or message.
      }
      if (isGeoRestrictedAnswer({ status, code: parsed.code, message: parsed.message })) {
        store("restricted", at);
        publish({ region: "restricted", health: "degraded", healthAt: at, source: "probe", confirmedThisLaunch: true, at });
        return { region: "restricted" as Region, health: "degraded" as Health, status };
      }
      const health: Health = status >= 200 && status < 300 && /^\s*\d+(\.\d+)?\s*$/.test(body) ? "ok" : "degraded";
      store("open", at);
      publish({ region: "open", health, healthAt: at, source: "probe", confirmedThisLaunch: true, at });
      return { region: "open" as Region, health, status };
    } catch {
      return { region: record.region, health: "unreachable" as Health, status: 0 };
    }
  })().finally(() => {
    probing = null;
  });
  return probing;
}

export async function awaitGatewayRegion({ timeoutMs = 2_500, probe }: { timeoutMs?: number; probe?: Parameters<typeof probeGatewayRegion>[0] } = {}): Promise<GatewayRegionRecord> {
  const running = probing ?? probeGatewayRegion(probe);
  await Promise.race([running.catch(() => undefined), new Promise((r) => setTimeout(r, timeoutMs))]);
  return record;
}

export function resetGatewayRegionForTest(): void {
  record = initialRecord();
  listeners.clear();
  probing = null;
}
