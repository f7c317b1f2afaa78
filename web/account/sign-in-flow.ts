// The steps of signing in that the sign-in screen runs: what the trader typed into the account
// field, the connection mode with its fallback from the gateway to the direct route, the funders
// remembered per key, signing in with a new or a remembered key, and forgetting the device.
import { hasNativeBridge, invoke } from "../platform/shell";
import { extractErrorFacts } from "./error-facts";
import { getGatewayRegion, noteGatewayUnreachable, awaitGatewayRegion } from "./gateway-region";
import { keyWalletsOf, walletTypeOfFunder } from "./funder-detection";
import { profileSearchEndpoint } from "./rest-catalogue";
import { classifySignInError } from "./sign-in-errors";
import { clearSigner, loadSignerFromKeychain, readKeychainKeyAddress } from "./signer-bridge";
import { isValidAddress, tradingClient } from "./trading-client";
import { VENUE_GEOBLOCK_URL, httpRequest, restHeaders } from "./venue-http";

export const KNOWN_FUNDERS_KEY = "login-known-funders-v1";
export const ACCOUNT_TYPE_KEY = "login-account-type-v1";
export const WALLET_KIND_KEY = "login-wallet-kind-v1";
export const FUNDER_DRAFT_KEY = "login-funder-address-draft";
export const DEFAULT_SIGNATURE_TYPE = 2;

type Rec = Record<string, unknown>;
const asRec = (v: unknown): Rec | null => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : null);
const lc = (a: string) => a.trim().toLowerCase();

// The maker's setup guide and the e-mail wallet provider's key-export page.
export const SETUP_GUIDE_URL = "https://quorvellan.com/guide";
export const MAGIC_EXPORT_URL = "https://reveal.magic.link/polymarket";

export const KEY_EXPORT_GUIDES = Object.freeze({
  email: { steps: ["signIn.steps.email1", "signIn.steps.email2", "signIn.steps.email3"], exportUrl: MAGIC_EXPORT_URL },
  metamask: { steps: ["signIn.steps.metamask1", "signIn.steps.metamask2", "signIn.steps.metamask3"], exportUrl: null },
  phantom: { steps: ["signIn.steps.phantom1", "signIn.steps.phantom2", "signIn.steps.phantom3"], exportUrl: null },
} as const);

// ---- typed input ---------------------------------------------------------------------------

export type AccountInput =
  | { kind: "empty" }
  | { kind: "privateKey" }
  | { kind: "address"; address: string }
  | { kind: "partialAddress"; value: string }
  | { kind: "username"; name: string }
  | { kind: "invalid"; value: string };

const PROFILE_LINK = /^(?:https?:\/\/)?(?:www\.)?polymarket\.com\/(?:profile\/)?([^?#]*)/i;

export function parseAccountInput(input: unknown): AccountInput {
  let t = String(input ?? "").trim();
  if (!t) return { kind: "empty" };
  if (/^(0x)?[0-9a-fA-F]{64}$/.test(t)) return { kind: "privateKey" };
  const link = PROFILE_LINK.exec(t);
  if (link) {
    const parts = link[1]!.split("/").filter(Boolean);
    try {
      t = decodeURIComponent(parts.at(-1) ?? "");
    } catch {
      t = parts.at(-1) ?? "";
    }
    if (!t) return { kind: "invalid", value: String(input).trim() };
  }
  if (/^0x[0-9a-fA-F]{40}$/.test(t)) return { kind: "address", address: t };
  if (/^[0-9a-fA-F]{40}$/.test(t)) return { kind: "address", address: `0x${t}` };
  if (/^0x[0-9a-fA-F]{0,39}$/.test(t)) return { kind: "partialAddress", value: t };
  if (/^[0-9a-fA-F]{64}$/.test(t) || /^0x[0-9a-fA-F]*$/.test(t) || /^[0-9a-fA-F]{32,}$/.test(t)) return { kind: "invalid", value: t };
  const name = t.replace(/^@/, "");
  if (!t.startsWith("@") && /^[A-Za-z0-9._-]{1,64}$/.test(t)) return { kind: "username", name: t };
  // A username typed with "@" is looked up without it.
  if (t.startsWith("@") && /^[A-Za-z0-9._-]{1,64}$/.test(name)) return { kind: "username", name };
  return { kind: "invalid", value: t };
}

export async function lookupUsername(name: string): Promise<{ status: "found"; address: string; name: string } | { status: "notFound" } | { status: "error" }> {
  const parsed = parseAccountInput(name);
  if (parsed.kind !== "username") return { status: "notFound" };
  try {
    const spec = profileSearchEndpoint.get({ q: parsed.name });
    const answer = await httpRequest(spec.url, { method: spec.method, headers: spec.headers });
    if (answer?.status !== 200) throw new Error(`profile search answered ${answer?.status ?? 0}`);
    for (const p of profileSearchEndpoint.parse(answer.data)) {
      const r = asRec(p);
      if (typeof r?.name === "string" && r.name.toLowerCase() === parsed.name.toLowerCase() && isValidAddress(r.proxyWallet))
        return { status: "found", address: String(r.proxyWallet).trim(), name: r.name };
    }
    return { status: "notFound" };
  } catch {
    return { status: "error" };
  }
}

export function normalizePastedKey(text: unknown): string {
  const raw = String(text ?? "");
  const t = raw.trim();
  if (/^[0-9a-fA-F]{64}$/.test(t)) return `0x${t}`;
  if (/^0[xX][0-9a-fA-F]{64}$/.test(t)) return `0x${t.slice(2)}`;
  return raw;
}

export function returnToFromQuery(search: string): string {
  try {
    const value = new URLSearchParams(search.startsWith("?") ? search.slice(1) : search).get("returnTo");
    return value && value.startsWith("/") && !value.startsWith("/entry") ? value : "/";
  } catch {
    return "/";
  }
}

export type ClipboardRead = { kind: "text"; text: string; cleared: boolean } | { kind: "empty" } | { kind: "unavailable" };

export async function readClipboardForPaste({ secret }: { secret: boolean }): Promise<ClipboardRead> {
  if (hasNativeBridge()) {
    try {
      const answer = asRec(await invoke("clipboard_read_for_paste", { clear: secret }));
      if (answer && "text" in answer) {
        if (answer.text === null) return { kind: "empty" };
        if (typeof answer.text === "string" && answer.text.trim() !== "")
          return { kind: "text", text: answer.text.trim(), cleared: answer.cleared === true };
      }
    } catch {
      // The web clipboard below.
    }
  }
  let text: string;
  try {
    text = await navigator.clipboard.readText();
  } catch {
    return { kind: "unavailable" };
  }
  if (!text || !text.trim()) return { kind: "empty" };
  if (secret) await navigator.clipboard.writeText("").catch(() => {});
  return { kind: "text", text: text.trim(), cleared: secret };
}

export async function testConnection({ timeoutMs = 8_000 }: { timeoutMs?: number } = {}): Promise<
  { state: "blocked" | "websiteOnly" | "allowed"; country: string | null; ip: string | null; region: string | null } | { state: "failed" }
> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const response = await fetch(VENUE_GEOBLOCK_URL, { headers: restHeaders(), signal: abort.signal, cache: "no-store" });
    if (response.status !== 200) throw new Error(`geoblock answered ${response.status}`);
    const a = asRec(await response.json());
    if (!a || typeof a.blocked !== "boolean") return { state: "failed" };
    const country = typeof a.country === "string" && /^[A-Z]{2}$/.test(a.country) ? a.country : null;
    const trim = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : null);
    return { state: a.blocked ? (a.country === "IE" ? "websiteOnly" : "blocked") : "allowed", country, ip: trim(a.ip), region: trim(a.region) };
  } catch {
    return { state: "failed" };
  } finally {
    clearTimeout(timer);
  }
}

// ---- remembered funders ----------------------------------------------------------------------

export interface KnownFunder {
  address: string;
  signatureType: number;
  savedAt: string;
}

function readJson(storage: Storage, key: string): unknown {
  try {
    return JSON.parse(storage.getItem(key) ?? "null");
  } catch {
    return null;
  }
}

export function knownFunderOf(storage: Storage, keyAddress: string): KnownFunder | null {
  const r = asRec(asRec(readJson(storage, KNOWN_FUNDERS_KEY))?.[lc(keyAddress)]);
  if (!r || !isValidAddress(r.address)) return null;
  const type = Number(r.signatureType);
  return { address: String(r.address), signatureType: [0, 1, 2, 3].includes(type) ? type : DEFAULT_SIGNATURE_TYPE, savedAt: String(r.savedAt ?? "") };
}

export function saveKnownFunder(storage: Storage, keyAddress: string, address: string, signatureType: number, now = new Date()): void {
  const all = asRec(readJson(storage, KNOWN_FUNDERS_KEY)) ?? {};
  all[lc(keyAddress)] = { address: lc(address), signatureType, savedAt: now.toISOString() };
  try {
    storage.setItem(KNOWN_FUNDERS_KEY, JSON.stringify(all));
  } catch {
    // Remembering is a convenience.
  }
}

export function removeKnownFunder(storage: Storage, keyAddress: string): void {
  const all = asRec(readJson(storage, KNOWN_FUNDERS_KEY));
  if (!all) return;
  delete all[lc(keyAddress)];
  try {
    storage.setItem(KNOWN_FUNDERS_KEY, JSON.stringify(all));
  } catch {
    // As above.
  }
}

export function readAccountType(storage: Storage): { accountType: "email" | "wallet"; walletKind: "metamask" | "phantom" } {
  const stored = storage.getItem(ACCOUNT_TYPE_KEY);
  let kind = storage.getItem(WALLET_KIND_KEY) === "phantom" ? ("phantom" as const) : ("metamask" as const);
  if (stored === "metamask" || stored === "phantom") {
    kind = stored;
    try {
      storage.setItem(ACCOUNT_TYPE_KEY, "wallet");
      storage.setItem(WALLET_KIND_KEY, stored);
    } catch {
      // Read as moved all the same.
    }
  }
  return { accountType: stored === "wallet" || stored === "metamask" || stored === "phantom" ? "wallet" : "email", walletKind: kind };
}

// ---- the connection mode -------------------------------------------------------------------

export interface ConnectionSettings {
  clobConnectionModeChoice?: unknown;
  connectionChoiceSeeded?: unknown;
  clobConnectionMode?: unknown;
}

export function connectionChoice(g: ConnectionSettings): "direct" | "proxy" | null {
  if (g.clobConnectionModeChoice === "direct" || g.clobConnectionModeChoice === "proxy") return g.clobConnectionModeChoice;
  if (g.connectionChoiceSeeded === true) return null;
  return g.clobConnectionMode === "proxy" ? "proxy" : "direct";
}

export const HEALTH_FRESH_MS = 120_000;

export async function chooseConnectionMode(
  g: ConnectionSettings,
  writeMode: (mode: "direct" | "proxy") => void,
  { now = Date.now, waitForRegion = awaitGatewayRegion }: { now?: () => number; waitForRegion?: typeof awaitGatewayRegion } = {},
): Promise<"direct" | "proxy"> {
  const choice = connectionChoice(g);
  let record = getGatewayRegion();
  const freshOk = record.health === "ok" && now() - record.healthAt <= HEALTH_FRESH_MS;
  const restricted = record.region === "restricted" && record.confirmedThisLaunch;
  if (!restricted && !freshOk && choice !== "direct")
    record = await waitForRegion({ timeoutMs: record.health === "ok" ? 4_250 : 2_500 }).catch(() => getGatewayRegion());
  const mode = record.region === "open" && record.health === "ok" && choice !== "direct" ? "proxy" : "direct";
  writeMode(mode);
  return mode;
}

const FALLBACK_CLASSES = ["NETWORK", "GATEWAY_CHALLENGED", "RATE_LIMITED", "GEO_BLOCKED"];
const FALLBACK_CODES = ["overloaded", "upstream_timeout", "upstream_challenged", "rate_limit_exceeded", "internal_error", "geo_restricted"];

export function gatewayFailureFallsBack(error: unknown): boolean {
  const verdict = classifySignInError(error);
  const facts = extractErrorFacts(error);
  if (verdict && FALLBACK_CLASSES.includes(verdict.code)) return true;
  if (verdict?.code === "EDGE_BLOCKED" && !(typeof facts.status === "number" && facts.status >= 500)) return true;
  return !!facts.code && FALLBACK_CODES.includes(facts.code);
}

// Runs a sign-in in the chosen mode; in proxy mode a failure of the gateway's making switches the
// setting to direct and the sign-in is tried once more on the direct route.
export async function signInWithGatewayFallback<T>(
  mode: "direct" | "proxy",
  attempt: (showErrorToast: boolean) => Promise<T>,
  { showErrorToast, writeMode, clearCache = tradingClient.clearAuthClientCache, showError }: { showErrorToast: boolean; writeMode: (mode: "direct") => void; clearCache?: () => void; showError?: (e: unknown) => void },
): Promise<T> {
  if (mode !== "proxy") return attempt(showErrorToast);
  try {
    return await attempt(false);
  } catch (e) {
    if (!gatewayFailureFallsBack(e)) {
      if (showErrorToast) showError?.(e);
      throw e;
    }
    noteGatewayUnreachable();
    writeMode("direct");
    clearCache();
    return attempt(showErrorToast);
  }
}

// ---- the keychain --------------------------------------------------------------------------

export async function rememberedKeyAddress(): Promise<string | null | "unavailable"> {
  if (!hasNativeBridge()) return "unavailable";
  try {
    return await readKeychainKeyAddress();
  } catch {
    return "unavailable";
  }
}

export async function rememberKey(remember: boolean, privateKey: string): Promise<void> {
  if (!hasNativeBridge()) return;
  await invoke(remember ? "keychain_save_pk" : "keychain_clear_pk", remember ? { privateKey } : {}).catch(() => {});
}

export async function forgetRememberedKey(storage: Storage, keyAddress: string | null): Promise<void> {
  try {
    storage.removeItem(ACCOUNT_TYPE_KEY);
    storage.removeItem(WALLET_KIND_KEY);
  } catch {
    // Nothing more to forget there.
  }
  if (hasNativeBridge()) {
    await invoke("keychain_clear_pk").catch(() => {});
    await clearSigner().catch(() => {});
  }
  if (keyAddress) removeKnownFunder(storage, keyAddress);
}

// The remembered key is loaded into the signer and its wallet kind worked out again from the key's
// wallets (without the live beacon query); the remembered kind stands when that finds nothing.
export async function loadRememberedKey(remembered: { address: string; funderAddress: string; signatureType: number }): Promise<{ address: string; signatureType: number }> {
  const address = (await loadSignerFromKeychain()) ?? remembered.address;
  let type: number | null = null;
  try {
    type = walletTypeOfFunder(remembered.funderAddress, await keyWalletsOf(address, { liveBeacon: false }));
  } catch {
    type = lc(remembered.funderAddress) === lc(address) ? 0 : null;
  }
  return { address, signatureType: type ?? remembered.signatureType };
}
