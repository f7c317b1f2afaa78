// The user's relayer API keys, one per wallet, kept natively in the keychain bundle (the relayer
// key commands), with what the page knows about them in local storage: when a key was saved or
// claimed and when the venue last refused it. A native side that predates per-wallet keys holds a
// single key; the record of which wallet owns it lives here too.
import { getAddress } from "viem";
import { invoke } from "../platform/shell";
import { USER_AGENT, httpRequest, VENUE_SITE_URL } from "./venue-http";

export const RELAYER_KEY_FACTS_STORE = "pm:relayerKeyFacts";
export const RELAYER_KEY_LEGACY_STORE = "pm:relayerKeyLegacy";
export const RELAYER_KEY_ORIGIN_STORE = "pm:relayerKeyOrigin";
export const RELAYER_KEY_REFUSED_STORE = "pm:relayerKeyRefusedAt";
export const RELAYER_KEY_REFUSED_EVENT = "relayer-key-refused";
export const REFUSAL_TTL_MS = 6 * 60 * 60_000;
export const RELAYER_KEY_MAX_LENGTH = 256;
export const FACTS_LIMIT = 16;
export const NOT_FOR_LIMIT = 16;
export const RELAYER_KEY_TEST_TIMEOUT_MS = 8_000;
export const RELAYER_DIRECT_URL = "https://relayer-v2.polymarket.com";
export const RELAYER_KEYS_PAGE = `${VENUE_SITE_URL}/settings?tab=relayer-api-keys`;

export const WALLET_KEY_COMMANDS = Object.freeze({
  get: "relayer_wallet_key_get",
  set: "relayer_wallet_key_set",
  clear: "relayer_wallet_key_clear",
  adopt: "relayer_wallet_key_adopt",
});
export const LEGACY_KEY_COMMANDS = Object.freeze({ get: "relayer_key_get", set: "relayer_key_set", clear: "relayer_key_clear" });

export const MALFORMED_KEY_TEXT = "The relayer key is empty or malformed.";
export const NO_WALLET_TEXT = "The relayer key needs the wallet it is for.";

export type InvokeFn = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

const ADDRESS = /^0x[0-9a-fA-F]{40}$/;

export function normalizeRelayerKey(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const key = value.trim();
  return key && key.length <= RELAYER_KEY_MAX_LENGTH && !/\s/.test(key) ? key : null;
}

export function walletAddress(value: unknown): string | null {
  return typeof value === "string" && ADDRESS.test(value.trim()) ? value.trim().toLowerCase() : null;
}
export const isSignerAddress = (value: unknown): boolean => walletAddress(value) !== null;

export function toChecksumAddress(value: string): string {
  try {
    return getAddress(value.trim());
  } catch {
    return value;
  }
}

export function relayerKeyHeaders(key: string, address: string): Record<string, string> {
  return { RELAYER_API_KEY: key, RELAYER_API_KEY_ADDRESS: toChecksumAddress(address) };
}

const MISSING_COMMAND = /\bcommand\s+\S+\s+not\s+found\b/i;
export function isMissingCommandError(error: unknown): boolean {
  const text = typeof error === "string" ? error : String((error as { message?: unknown })?.message ?? error ?? "");
  return MISSING_COMMAND.test(text);
}

export interface KeyFacts {
  at: number;
  refusedAt: number;
}
interface LegacyRecord {
  owner: string | null;
  notFor: string[];
}

export type ClaimAnswer = "none" | "other" | "own" | "not-theirs" | "has-key" | "unknown" | "claimed";
export type KeyTestAnswer = { ok: true } | { ok: false; reason: "malformed" | "no-signer" | "unreachable" | "refused"; status: number };

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface RelayerKeyServiceOptions {
  invokeFn?: InvokeFn;
  storage?: () => StorageLike | null;
  now?: () => number;
  fetchFn?: typeof keyTestFetch;
}

// GET through the one HTTP road (the program's HTTP service with its user agent in the app).
async function keyTestFetch(url: string, headers: Record<string, string>, signal: AbortSignal): Promise<{ status: number; data: unknown }> {
  const answer = await httpRequest(url, { method: "GET", headers: { Accept: "application/json", "User-Agent": USER_AGENT, ...headers }, signal });
  return { status: answer?.status ?? 0, data: answer?.data };
}

const browserStorage = (): StorageLike | null => {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
};

export function createRelayerKeyService(options: RelayerKeyServiceOptions = {}) {
  const defaultInvoke: InvokeFn = options.invokeFn ?? ((c, a) => invoke(c, a));
  const storage = options.storage ?? browserStorage;
  const now = options.now ?? Date.now;
  const defaultFetch = options.fetchFn ?? keyTestFetch;

  const cache = new Map<string, string | null>();
  const claims = new Map<string, Promise<ClaimAnswer>>();
  // Command channels found to have no per-wallet commands.
  const missingPerWallet = new Set<InvokeFn>();
  const listeners = new Set<(key: string | null, wallet: string) => void>();
  let migrated = false;

  // ---- storage records ---------------------------------------------------------------------------

  function readJson(key: string): unknown {
    try {
      const raw = storage()?.getItem(key);
      return raw ? JSON.parse(raw) : null;
    } catch {
      return null;
    }
  }
  function writeJson(key: string, value: unknown) {
    try {
      storage()?.setItem(key, JSON.stringify(value));
    } catch {
      // storage full or gone: the facts are a convenience, the key itself is native
    }
  }
  function remove(key: string) {
    try {
      storage()?.removeItem(key);
    } catch {
      // as above
    }
  }

  function readFacts(): Record<string, KeyFacts> {
    const raw = readJson(RELAYER_KEY_FACTS_STORE);
    const out: Record<string, KeyFacts> = {};
    if (!raw || typeof raw !== "object" || Array.isArray(raw)) return out;
    for (const [w, f] of Object.entries(raw as Record<string, unknown>)) {
      const wallet = walletAddress(w);
      const facts = f as Partial<KeyFacts> | null;
      if (!wallet || !facts || typeof facts !== "object") continue;
      out[wallet] = { at: Number(facts.at) || 0, refusedAt: Number(facts.refusedAt) || 0 };
    }
    return out;
  }
  function writeFacts(facts: Record<string, KeyFacts>) {
    const kept = Object.entries(facts)
      .sort(([, a], [, b]) => Math.max(b.at, b.refusedAt) - Math.max(a.at, a.refusedAt))
      .slice(0, FACTS_LIMIT);
    if (!kept.length) remove(RELAYER_KEY_FACTS_STORE);
    else writeJson(RELAYER_KEY_FACTS_STORE, Object.fromEntries(kept));
  }
  function updateFacts(wallet: string, change: ((f: KeyFacts | undefined) => KeyFacts) | null) {
    const facts = readFacts();
    if (change) facts[wallet] = change(facts[wallet]);
    else delete facts[wallet];
    writeFacts(facts);
  }

  function readLegacy(): LegacyRecord {
    const raw = readJson(RELAYER_KEY_LEGACY_STORE) as Partial<LegacyRecord> | null;
    const owner = walletAddress(raw?.owner);
    const notFor = Array.isArray(raw?.notFor) ? raw.notFor.map(walletAddress).filter((w): w is string => w !== null) : [];
    return { owner, notFor: [...new Set(notFor)].slice(-NOT_FOR_LIMIT) };
  }
  function writeLegacy(record: LegacyRecord) {
    if (!record.owner && !record.notFor.length) remove(RELAYER_KEY_LEGACY_STORE);
    else writeJson(RELAYER_KEY_LEGACY_STORE, { owner: record.owner, notFor: record.notFor.slice(-NOT_FOR_LIMIT) });
  }

  // The older records of a single key and where it came from: folded in once, then removed.
  function migrate() {
    if (migrated) return;
    migrated = true;
    const origin = readJson(RELAYER_KEY_ORIGIN_STORE) as { source?: unknown; address?: unknown; at?: unknown } | null;
    const wallet = walletAddress(origin?.address);
    if (origin?.source === "auto" && wallet) {
      const legacy = readLegacy();
      if (!legacy.owner) writeLegacy({ ...legacy, owner: wallet });
      const at = Number(origin.at) || now();
      updateFacts(wallet, (f) => ({ at, refusedAt: f?.refusedAt ?? 0 }));
    }
    remove(RELAYER_KEY_ORIGIN_STORE);
    remove(RELAYER_KEY_REFUSED_STORE);
  }

  // ---- native commands ----------------------------------------------------------------------------

  async function legacyGet(call: InvokeFn): Promise<string | null> {
    return normalizeRelayerKey(await call(LEGACY_KEY_COMMANDS.get));
  }

  // The per-wallet command, or `undefined` when this command channel has none.
  async function perWallet<T>(call: InvokeFn, command: string, args: Record<string, unknown>): Promise<T | undefined> {
    if (missingPerWallet.has(call)) return undefined;
    try {
      return (await call(command, args)) as T;
    } catch (error) {
      if (!isMissingCommandError(error)) throw error;
      missingPerWallet.add(call);
      return undefined;
    }
  }

  function setCached(wallet: string, key: string | null) {
    const before = cache.has(wallet) ? cache.get(wallet) : undefined;
    cache.set(wallet, key);
    if (before !== key)
      for (const fn of [...listeners])
        try {
          fn(key, wallet);
        } catch (e) {
          console.error("relayer key listener failed:", e);
        }
  }

  async function readKey(wallet: string, call: InvokeFn): Promise<string | null> {
    const own = await perWallet<unknown>(call, WALLET_KEY_COMMANDS.get, { address: wallet });
    const key = own === undefined ? null : normalizeRelayerKey(own);
    if (key) return key;
    return readLegacy().owner === wallet ? legacyGet(call) : null;
  }

  async function getRelayerKey({ address, invokeFn, fresh = false }: { address: unknown; invokeFn?: InvokeFn; fresh?: boolean }): Promise<string | null> {
    migrate();
    const wallet = walletAddress(address);
    if (!wallet) return null;
    if (!fresh && cache.has(wallet)) return cache.get(wallet) ?? null;
    try {
      const key = await readKey(wallet, invokeFn ?? defaultInvoke);
      setCached(wallet, key);
      return key;
    } catch {
      return cache.get(wallet) ?? null;
    }
  }

  async function saveRelayerKey(value: unknown, { address, invokeFn }: { address: unknown; invokeFn?: InvokeFn }): Promise<string> {
    migrate();
    const key = normalizeRelayerKey(value);
    if (!key) throw new Error(MALFORMED_KEY_TEXT);
    const wallet = walletAddress(address);
    if (!wallet) throw new Error(NO_WALLET_TEXT);
    const call = invokeFn ?? defaultInvoke;
    const stored = await perWallet(call, WALLET_KEY_COMMANDS.set, { address: wallet, value: key });
    const legacy = readLegacy();
    if (stored === undefined) {
      await call(LEGACY_KEY_COMMANDS.set, { value: key });
      if (legacy.owner && legacy.owner !== wallet) {
        updateFacts(legacy.owner, null);
        setCached(legacy.owner, null);
      }
      writeLegacy({ owner: wallet, notFor: legacy.notFor.filter((w) => w !== wallet) });
    } else if (legacy.owner === wallet) {
      await call(LEGACY_KEY_COMMANDS.clear);
      writeLegacy({ ...legacy, owner: null });
    }
    updateFacts(wallet, () => ({ at: now(), refusedAt: 0 }));
    setCached(wallet, key);
    return key;
  }

  async function clearRelayerKey({ address, invokeFn }: { address: unknown; invokeFn?: InvokeFn }): Promise<void> {
    migrate();
    const wallet = walletAddress(address);
    if (!wallet) return;
    const call = invokeFn ?? defaultInvoke;
    await perWallet(call, WALLET_KEY_COMMANDS.clear, { address: wallet });
    const legacy = readLegacy();
    if (legacy.owner === wallet) {
      await call(LEGACY_KEY_COMMANDS.clear);
      remove(RELAYER_KEY_LEGACY_STORE);
    }
    updateFacts(wallet, null);
    setCached(wallet, null);
  }

  async function testRelayerKey({
    key, address, fetchFn, timeoutMs = RELAYER_KEY_TEST_TIMEOUT_MS,
  }: { key: unknown; address: unknown; fetchFn?: typeof keyTestFetch | null; timeoutMs?: number }): Promise<KeyTestAnswer> {
    const k = normalizeRelayerKey(key);
    if (!k) return { ok: false, reason: "malformed", status: 0 };
    const wallet = walletAddress(address);
    if (!wallet) return { ok: false, reason: "no-signer", status: 0 };
    const request = fetchFn === undefined ? defaultFetch : fetchFn;
    if (!request) return { ok: false, reason: "unreachable", status: 0 };
    const abort = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<null>((resolve) => {
      timer = setTimeout(() => (abort.abort(), resolve(null)), timeoutMs);
    });
    try {
      const answer = await Promise.race([request(`${RELAYER_DIRECT_URL}/transactions`, relayerKeyHeaders(k, wallet), abort.signal), timeout]);
      if (!answer) return { ok: false, reason: "unreachable", status: 0 };
      const { status, data } = answer;
      if (status >= 200 && status <= 299) return { ok: true };
      if (status === 401) return { ok: false, reason: "refused", status };
      if (status === 403 && hasErrorText(data)) return { ok: false, reason: "refused", status };
      return { ok: false, reason: "unreachable", status };
    } catch {
      return { ok: false, reason: "unreachable", status: 0 };
    } finally {
      clearTimeout(timer);
    }
  }

  async function claim(wallet: string, call: InvokeFn, testFn: typeof testRelayerKey): Promise<ClaimAnswer> {
    const legacyKey = await legacyGet(call);
    const legacy = readLegacy();
    if (!legacyKey) {
      if (legacy.notFor.length) writeLegacy({ ...legacy, notFor: [] });
      return "none";
    }
    if (legacy.owner && legacy.owner !== wallet) return "other";
    if (legacy.owner === wallet) {
      const adopted = await perWallet<boolean>(call, WALLET_KEY_COMMANDS.adopt, { address: wallet });
      if (adopted !== undefined) writeLegacy({ ...readLegacy(), owner: null });
      await getRelayerKey({ address: wallet, invokeFn: call, fresh: true });
      return "own";
    }
    if (legacy.notFor.includes(wallet)) return "not-theirs";
    const own = await perWallet<unknown>(call, WALLET_KEY_COMMANDS.get, { address: wallet });
    if (normalizeRelayerKey(own)) return "has-key";
    const verdict = await testFn({ key: legacyKey, address: wallet });
    if (!verdict.ok && verdict.reason === "refused") {
      const now = readLegacy();
      writeLegacy({ ...now, notFor: [...now.notFor.filter((w) => w !== wallet), wallet] });
      return "not-theirs";
    }
    if (!verdict.ok) return "unknown";
    const adopted = await perWallet<boolean>(call, WALLET_KEY_COMMANDS.adopt, { address: wallet });
    writeLegacy({ ...readLegacy(), owner: adopted === undefined ? wallet : null });
    updateFacts(wallet, () => ({ at: now(), refusedAt: 0 }));
    const key = await getRelayerKey({ address: wallet, invokeFn: call, fresh: true });
    if (!key && adopted === undefined) setCached(wallet, legacyKey);
    return "claimed";
  }

  function claimUnownedRelayerKey({ address, invokeFn, testFn }: { address: unknown; invokeFn?: InvokeFn; testFn?: typeof testRelayerKey }): Promise<ClaimAnswer> {
    migrate();
    const wallet = walletAddress(address);
    if (!wallet) return Promise.resolve("none");
    const running = claims.get(wallet);
    if (running) return running;
    const call = invokeFn ?? defaultInvoke;
    const p = claim(wallet, call, testFn ?? testRelayerKey);
    claims.set(wallet, p);
    // A finished claim is remembered unless it could not decide; that one may be asked again.
    p.then(
      (answer) => answer === "unknown" && claims.delete(wallet),
      () => claims.delete(wallet),
    );
    return p;
  }

  function markRelayerKeyRefused({ address, nowMs = now() }: { address: unknown; nowMs?: number }) {
    migrate();
    const wallet = walletAddress(address);
    if (wallet) updateFacts(wallet, (f) => ({ at: f?.at ?? 0, refusedAt: nowMs }));
  }
  function clearRelayerKeyRefusal({ address }: { address: unknown }) {
    migrate();
    const wallet = walletAddress(address);
    if (wallet && readFacts()[wallet]) updateFacts(wallet, (f) => ({ at: f?.at ?? 0, refusedAt: 0 }));
  }
  function isRelayerKeyRefused({ address, nowMs = now() }: { address: unknown; nowMs?: number }): boolean {
    migrate();
    const wallet = walletAddress(address);
    const refusedAt = wallet ? (readFacts()[wallet]?.refusedAt ?? 0) : 0;
    return refusedAt > 0 && nowMs - refusedAt < REFUSAL_TTL_MS;
  }

  function onRelayerKeyChange(listener: (key: string | null, wallet: string) => void): () => void {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  }

  function resetRelayerKeyCache() {
    cache.clear();
    claims.clear();
    missingPerWallet.clear();
    migrated = false;
    for (const k of [RELAYER_KEY_FACTS_STORE, RELAYER_KEY_LEGACY_STORE, RELAYER_KEY_ORIGIN_STORE, RELAYER_KEY_REFUSED_STORE]) remove(k);
  }

  return {
    getRelayerKey,
    saveRelayerKey,
    clearRelayerKey,
    claimUnownedRelayerKey,
    testRelayerKey,
    markRelayerKeyRefused,
    clearRelayerKeyRefusal,
    isRelayerKeyRefused,
    keyFacts: (address: unknown): KeyFacts | null => {
      const wallet = walletAddress(address);
      return wallet ? (readFacts()[wallet] ?? null) : null;
    },
    onRelayerKeyChange,
    resetRelayerKeyCache,
  };
}

function hasErrorText(data: unknown): boolean {
  let d = data;
  if (typeof d === "string") {
    try {
      d = JSON.parse(d);
    } catch {
      return false;
    }
  }
  const error = (d as { error?: unknown } | null)?.error;
  return typeof error === "string" && error.trim() !== "";
}

export type RelayerKeyService = ReturnType<typeof createRelayerKeyService>;

// The page's one service.
export const relayerKeyService: RelayerKeyService = createRelayerKeyService();
