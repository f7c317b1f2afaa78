import { describe, expect, test } from "vitest";
import { withFakeVenue, routeShellFetchToTest } from "../testing/fake-venue";
import {
  LEGACY_KEY_COMMANDS, REFUSAL_TTL_MS, RELAYER_KEY_FACTS_STORE, RELAYER_KEY_LEGACY_STORE, RELAYER_KEY_ORIGIN_STORE, RELAYER_KEY_REFUSED_STORE,
  WALLET_KEY_COMMANDS, createRelayerKeyService, normalizeRelayerKey, relayerKeyHeaders, type InvokeFn, type StorageLike,
} from "./relayer-keys";
import { afterAll, beforeAll } from "vitest";

const A = "0x1111111111111111111111111111111111111111";
const B = "0x2222222222222222222222222222222222222222";
const CHECKSUMMED = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

function memoryStorage(): StorageLike & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
}

// The native keychain commands: per-wallet keys, the single older key, or only the older key on a
// native side that predates per-wallet keys.
function nativeKeys({ perWallet = true } = {}) {
  const state = { wallets: new Map<string, string>(), legacy: null as string | null, calls: [] as string[] };
  const invokeFn: InvokeFn = async (command, args = {}) => {
    state.calls.push(command);
    const address = String(args.address ?? "");
    if (command.startsWith("relayer_wallet_") && !perWallet) throw `command ${command} not found`;
    switch (command) {
      case WALLET_KEY_COMMANDS.get:
        return state.wallets.get(address) ?? null;
      case WALLET_KEY_COMMANDS.set:
        state.wallets.set(address, String(args.value));
        return null;
      case WALLET_KEY_COMMANDS.clear:
        state.wallets.delete(address);
        return null;
      case WALLET_KEY_COMMANDS.adopt:
        if (!state.legacy) return false;
        if (!state.wallets.has(address)) state.wallets.set(address, state.legacy);
        state.legacy = null;
        return true;
      case LEGACY_KEY_COMMANDS.get:
        return state.legacy;
      case LEGACY_KEY_COMMANDS.set:
        state.legacy = String(args.value);
        return null;
      case LEGACY_KEY_COMMANDS.clear:
        state.legacy = null;
        return null;
    }
    throw `command ${command} not found`;
  };
  return { state, invokeFn };
}

function setup(opts: { perWallet?: boolean; now?: number } = {}) {
  const native = nativeKeys(opts);
  const storage = memoryStorage();
  let now = opts.now ?? 1_000_000_000;
  const service = createRelayerKeyService({ invokeFn: native.invokeFn, storage: () => storage, now: () => now });
  return { ...native, storage, service, setNow: (t: number) => (now = t) };
}

describe("relayer keys", () => {
  test.each([
    ["plain", "abc-123", "abc-123"],
    ["trimmed", "  k1  ", "k1"],
    ["256 characters", "k".repeat(256), "k".repeat(256)],
    ["257 characters", "k".repeat(257), null],
    ["a blank inside", "ab cd", null],
    ["empty", "   ", null],
    ["not text", 42, null],
  ])("normalising a key: %s", (_w, input, expected) => expect(normalizeRelayerKey(input)).toBe(expected));

  test("a malformed key or a missing wallet is refused before anything is stored", async () => {
    const { service, state } = setup();
    await expect(service.saveRelayerKey("k".repeat(257), { address: A })).rejects.toThrow("The relayer key is empty or malformed.");
    await expect(service.saveRelayerKey("a b", { address: A })).rejects.toThrow("The relayer key is empty or malformed.");
    await expect(service.saveRelayerKey("good", { address: "0x12" })).rejects.toThrow("The relayer key needs the wallet it is for.");
    expect(state.calls).toEqual([]);
  });

  test("the key headers carry the wallet in its checksummed form", () => {
    expect(relayerKeyHeaders("k", CHECKSUMMED.toLowerCase())).toEqual({ RELAYER_API_KEY: "k", RELAYER_API_KEY_ADDRESS: CHECKSUMMED });
  });

  test("a refusal counts for six hours and no longer; clearing it ends it", () => {
    const { service, setNow } = setup();
    const t0 = 5_000_000_000;
    service.markRelayerKeyRefused({ address: A, nowMs: t0 });
    expect(service.isRelayerKeyRefused({ address: A, nowMs: t0 + REFUSAL_TTL_MS - 60_000 })).toBe(true);
    expect(service.isRelayerKeyRefused({ address: A, nowMs: t0 + REFUSAL_TTL_MS })).toBe(false);
    setNow(t0 + 1);
    expect(service.isRelayerKeyRefused({ address: A.toUpperCase().replace("0X", "0x") })).toBe(true);
    service.clearRelayerKeyRefusal({ address: A });
    expect(service.isRelayerKeyRefused({ address: A, nowMs: t0 + 1 })).toBe(false);
  });

  test("per-wallet keys: saved, read, cleared, with the listeners told of each change", async () => {
    const { service, state } = setup();
    const heard: Array<[string | null, string]> = [];
    service.onRelayerKeyChange((k, w) => heard.push([k, w]));
    await service.saveRelayerKey(" key-a ", { address: A });
    expect(state.wallets.get(A)).toBe("key-a");
    expect(await service.getRelayerKey({ address: A })).toBe("key-a");
    expect(service.keyFacts(A)).toEqual({ at: 1_000_000_000, refusedAt: 0 });
    await service.clearRelayerKey({ address: A });
    expect(await service.getRelayerKey({ address: A, fresh: true })).toBeNull();
    expect(heard).toEqual([["key-a", A], [null, A]]);
  });

  test("without per-wallet commands the single key moves to the last wallet that saved one", async () => {
    const { service, state, storage } = setup({ perWallet: false });
    await service.saveRelayerKey("key-a", { address: A });
    await service.saveRelayerKey("key-b", { address: B });
    expect(state.legacy).toBe("key-b");
    expect(JSON.parse(storage.data.get(RELAYER_KEY_LEGACY_STORE)!)).toEqual({ owner: B, notFor: [] });
    expect(await service.getRelayerKey({ address: B, fresh: true })).toBe("key-b");
    expect(await service.getRelayerKey({ address: A, fresh: true })).toBeNull();
    expect(service.keyFacts(A)).toBeNull();
    // The missing commands are remembered for the channel: asked once, not on every read.
    expect(state.calls.filter((c) => c === WALLET_KEY_COMMANDS.get)).toHaveLength(0);
    expect(state.calls.filter((c) => c === WALLET_KEY_COMMANDS.set)).toHaveLength(1);
  });

  test("a read that fails keeps the answer already known", async () => {
    const { service, state, invokeFn } = setup();
    await service.saveRelayerKey("key-a", { address: A });
    const failing: InvokeFn = async () => {
      throw "keychain locked";
    };
    expect(await service.getRelayerKey({ address: A, fresh: true, invokeFn: failing })).toBe("key-a");
    expect(await service.getRelayerKey({ address: A, fresh: true, invokeFn })).toBe("key-a");
    expect(state.wallets.size).toBe(1);
  });

  test("claiming the single older key", async () => {
    const tested: string[] = [];
    const { service, state, storage } = setup();
    state.legacy = "old-key";
    const refuse = async ({ address }: { address: unknown }) => (tested.push(String(address)), { ok: false as const, reason: "refused" as const, status: 401 });
    expect(await service.claimUnownedRelayerKey({ address: A, testFn: refuse })).toBe("not-theirs");
    expect(JSON.parse(storage.data.get(RELAYER_KEY_LEGACY_STORE)!).notFor).toEqual([A]);
    expect(await service.claimUnownedRelayerKey({ address: A, testFn: refuse })).toBe("not-theirs");
    const unsure = async () => ({ ok: false as const, reason: "unreachable" as const, status: 0 });
    expect(await service.claimUnownedRelayerKey({ address: B, testFn: unsure })).toBe("unknown");
    // An undecided claim may be asked again, and this time the venue confirms the key.
    expect(await service.claimUnownedRelayerKey({ address: B, testFn: async () => ({ ok: true as const }) })).toBe("claimed");
    expect(state.wallets.get(B)).toBe("old-key");
    expect(state.legacy).toBeNull();
    expect(await service.getRelayerKey({ address: B })).toBe("old-key");
    expect(tested).toEqual([A]);
    expect(await service.claimUnownedRelayerKey({ address: "0x3333333333333333333333333333333333333333" })).toBe("none");
  });

  test("older records are folded in once and removed; a reset forgets everything", async () => {
    const { service, storage } = setup();
    storage.setItem(RELAYER_KEY_ORIGIN_STORE, JSON.stringify({ source: "auto", address: A, at: 123 }));
    storage.setItem(RELAYER_KEY_REFUSED_STORE, "456");
    expect(await service.getRelayerKey({ address: A })).toBeNull();
    expect(storage.data.has(RELAYER_KEY_ORIGIN_STORE) || storage.data.has(RELAYER_KEY_REFUSED_STORE)).toBe(false);
    expect(JSON.parse(storage.data.get(RELAYER_KEY_LEGACY_STORE)!).owner).toBe(A);
    expect(service.keyFacts(A)).toEqual({ at: 123, refusedAt: 0 });
    service.resetRelayerKeyCache();
    expect([...storage.data.keys()].filter((k) => k === RELAYER_KEY_FACTS_STORE || k === RELAYER_KEY_LEGACY_STORE)).toEqual([]);
  });

  test("only the sixteen most recent facts are kept", async () => {
    const { service, storage, setNow } = setup();
    for (let i = 1; i <= 18; i++) {
      setNow(i * 1000);
      await service.saveRelayerKey(`k${i}`, { address: `0x${String(i).padStart(40, "0")}` });
    }
    const kept = Object.keys(JSON.parse(storage.data.get(RELAYER_KEY_FACTS_STORE)!));
    expect(kept).toHaveLength(16);
    expect(kept).not.toContain(`0x${"1".padStart(40, "0")}`);
  });
});

describe("testing a key against the venue's relayer", () => {
  const venue = withFakeVenue();
  let undo: () => void;
  beforeAll(() => (undo = routeShellFetchToTest()));
  afterAll(() => undo());

  test("accepted, refused, an edge refusal, and a failure", async () => {
    const { service } = setup();
    (venue.state.relayer as { keys: Record<string, string> }).keys["good-key"] = A;
    expect(await service.testRelayerKey({ key: "good-key", address: A })).toEqual({ ok: true });
    expect(await service.testRelayerKey({ key: "bad-key", address: A })).toEqual({ ok: false, reason: "refused", status: 401 });
    const sent = venue.requestsTo("/transactions", "GET").at(-1)!;
    expect(sent.headers.relayer_api_key).toBe("bad-key");
    venue.script({ path: "/transactions", answers: [{ status: 403, body: "<html>blocked</html>" }, { status: 403, body: { error: "key revoked" } }, { status: 500, body: {} }] });
    expect(await service.testRelayerKey({ key: "good-key", address: A })).toEqual({ ok: false, reason: "unreachable", status: 403 });
    expect(await service.testRelayerKey({ key: "good-key", address: A })).toEqual({ ok: false, reason: "refused", status: 403 });
    expect(await service.testRelayerKey({ key: "good-key", address: A })).toEqual({ ok: false, reason: "unreachable", status: 500 });
    expect(await service.testRelayerKey({ key: "a b", address: A })).toEqual({ ok: false, reason: "malformed", status: 0 });
    expect(await service.testRelayerKey({ key: "k", address: "nope" })).toEqual({ ok: false, reason: "no-signer", status: 0 });
    expect(await service.testRelayerKey({ key: "k", address: A, fetchFn: null })).toEqual({ ok: false, reason: "unreachable", status: 0 });
  });
});
