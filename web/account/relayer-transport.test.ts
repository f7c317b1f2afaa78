import { describe, expect, test } from "vitest";
import { withFakeVenue } from "../testing/fake-venue";
import { routeRelayerToFakeVenue } from "../testing/relayer";
import { RELAYER_DIRECT_URL } from "./relayer-keys";
import {
  allowsSharedFallback, classifyRelayerFailure, createRelayClient, ownKeyFailureClass, relayerFailureMessage, resolveRelayerRoute,
  resolveRelayerTransport, type RelayerTransport,
} from "./relayer-transport";

const SIGNER = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
const CONDITION = `0x${"ab".repeat(32)}`;
const GATEWAY = "https://gateway.quorvellan.com/relayer";

describe("route", () => {
  // [mode, hasKey, refused, sharedAllowed, keyPreferred] → route
  test.each([
    ["own", true, false, true, false, "own"],
    ["own", undefined, false, true, false, "own"],
    ["own", false, false, true, false, "shared"],
    ["own", true, true, true, false, "shared"],
    ["shared", true, false, true, false, "shared"],
    ["shared", true, false, true, true, "own"],
    ["shared", true, true, true, true, "shared"],
    ["auto", undefined, false, true, false, "shared"],
    ["own", undefined, false, false, false, "own"],
    ["shared", true, false, false, false, "own"],
    ["shared", undefined, false, false, false, "none"],
    ["own", true, true, false, false, "none"],
    ["own", false, false, false, false, "none"],
  ] as const)("mode %s, key %s, refused %s, shared allowed %s, key preferred %s → %s", (mode, hasKey, refused, sharedAllowed, keyPreferred, route) =>
    expect(resolveRelayerRoute({ mode, hasKey, refused, sharedAllowed, keyPreferred })).toBe(route),
  );
});

describe("transport", () => {
  const base = { key: "my-key", signerAddress: SIGNER, conditionId: CONDITION, gatewayRelayerUrl: GATEWAY, getGatewayToken: async () => "tok" };
  const shape = (t: RelayerTransport | null): unknown =>
    t && { mode: t.mode, url: t.relayerUrl, reason: t.reason, fallback: t.fallback ? shape(t.fallback) : null };
  const own = { mode: "own", url: RELAYER_DIRECT_URL, reason: null };
  const shared = { mode: "shared", url: GATEWAY, reason: null, fallback: null };

  test.each([
    ["own with a good key falls back to the shared relayer", { mode: "own" }, { ...own, fallback: shared }],
    ["own with the key preferred has no fallback", { mode: "own", keyPreferred: true }, { ...own, fallback: null }],
    ["shared mode with the key preferred goes own", { mode: "shared", keyPreferred: true }, { ...own, fallback: null }],
    ["shared mode", { mode: "shared" }, shared],
    ["own without a key", { mode: "own", key: " " }, { ...shared, reason: "no-key" }],
    ["own with a refused key", { mode: "own", refused: true }, { ...shared, reason: "key-refused" }],
    ["own with no signer", { mode: "own", signerAddress: "x" }, { ...shared, reason: "no-signer" }],
    ["shared not allowed, no key", { mode: "own", key: null, sharedAllowed: false }, { mode: "none", url: null, reason: "no-key", fallback: null }],
    ["shared not allowed, refused", { mode: "shared", refused: true, sharedAllowed: false }, { mode: "none", url: null, reason: "key-refused", fallback: null }],
    ["shared not allowed, no signer", { mode: "own", signerAddress: null, sharedAllowed: false }, { mode: "none", url: null, reason: "no-signer", fallback: null }],
    ["shared not allowed, a good key", { mode: "shared", sharedAllowed: false }, { ...own, fallback: null }],
  ])("%s", (_w, inputs, expected) => expect(shape(resolveRelayerTransport({ ...base, ...inputs }))).toEqual(expected));

  test("headers: the key with the checksummed wallet; the gateway's version, bearer token and condition", async () => {
    const t = resolveRelayerTransport({ ...base, mode: "own" });
    expect(await t.builderConfig!.generateBuilderHeaders("POST", "/submit")).toEqual({ RELAYER_API_KEY: "my-key", RELAYER_API_KEY_ADDRESS: "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed" });
    expect(await t.fallback!.builderConfig!.generateBuilderHeaders("POST", "/submit")).toEqual({ "X-Quorvellan-Version": "2.0.51", Authorization: "Bearer tok", "X-PM-Condition": CONDITION });
    const failingToken = resolveRelayerTransport({ ...base, mode: "shared", getGatewayToken: async () => Promise.reject(new Error("down")) });
    expect(await failingToken.builderConfig!.generateBuilderHeaders("POST", "/submit")).toEqual({ "X-Quorvellan-Version": "2.0.51" });
    const badCondition = resolveRelayerTransport({ ...base, mode: "shared", conditionId: "0x12", version: "bad version" });
    expect(await badCondition.builderConfig!.generateBuilderHeaders("POST", "/submit")).toEqual({ Authorization: "Bearer tok" });
    expect(resolveRelayerTransport({ ...base, mode: "shared", getGatewayToken: null, version: " " }).builderConfig).toBeNull();
  });
});

const failure = (status: number | undefined, data?: unknown, statusText = "") =>
  new Error(JSON.stringify({ error: "request error", status, statusText, data }));

describe("failures", () => {
  test.each([
    [
      "a wallet-scoped budget without a retry time",
      failure(429, { code: "relayer_budget_exhausted", scope: "wallet:0xabc", retryAfterSeconds: 0 }),
      { kind: "budget", status: 429, retryAfterSeconds: 60, scope: "wallet:0xabc" },
      "You have used the merge allowance for now — try again in 60s.",
    ],
    [
      "a global budget by its code alone",
      failure(undefined, { code: "relayer_budget_exhausted", scope: "global", retryAfterSeconds: 42 }),
      { kind: "budget", status: 429, retryAfterSeconds: 42 },
      "Everyone has used the merge allowance for now — try again in 42s.",
    ],
    ["paused", failure(503, { code: "relayer_paused" }), { kind: "disabled", status: 503 }, "Merging is paused on the gateway right now. Your position is unchanged."],
    ["disabled", failure(undefined, { code: "relayer_disabled" }), { kind: "disabled", status: 503 }, "Merging is not enabled on the gateway. Your position is unchanged."],
    ["no connection", new Error(JSON.stringify({ error: "connection error" })), { kind: "unavailable", status: 0, code: "connection", retryAfterSeconds: 60 }, "Could not reach the gateway. Your position is unchanged — try again shortly."],
    ["an upstream outage", failure(502, "", "Bad Gateway"), { kind: "unavailable", code: "upstream", message: "Bad Gateway" }, "The gateway could not reach the relayer. Your position is unchanged — try again shortly."],
    [
      "a region block",
      failure(451, { code: "geo_restricted", message: "Blocked" }),
      { kind: "geo", status: 451, bodyCode: "geo_restricted" },
      "Quorvellan's shared relayer is not available in your region. Add your own relayer key in Settings → Relayer. Your position is unchanged.",
    ],
    ["no complete set", failure(409, { error: { message: "nothing to merge" } }), { kind: "no-complete-set", code: "relayer_no_complete_set", message: "nothing to merge" }, "The relayer answered 409 (relayer_no_complete_set): nothing to merge. Your position is unchanged."],
    ["a rejection", failure(400, { code: "bad_call", msg: "  call not allowed " }), { kind: "rejected", code: "bad_call", message: "call not allowed" }, "The relayer rejected the merge (400 bad_call): call not allowed. Your position is unchanged."],
    ["a rejection whose message is its code", failure(401, { code: "unauthorized", error: "unauthorized" }), { kind: "rejected" }, "The relayer rejected the merge (401 unauthorized). Your position is unchanged."],
    ["another status", failure(500, { detail: "boom" }), { kind: "error", code: "error", message: "boom" }, "The relayer answered 500 (error): boom. Your position is unchanged."],
    [
      "a simulation revert",
      Object.assign(new Error("x"), { name: "MergePreflightRevert", code: "preflight_revert", reason: "SafeMath: subtraction overflow", from: "0x1", to: "0x2", rpcUrl: "https://polygon-rpc.com" }),
      { kind: "rejected", code: "preflight_revert", from: "0x1", rpcUrl: "https://polygon-rpc.com" },
      "The merge would revert on-chain (SafeMath: subtraction overflow), so it was not sent. Your position is unchanged.",
    ],
  ])("%s", (_w, error, expected, text) => {
    const f = classifyRelayerFailure(error)!;
    expect(f).toMatchObject(expected);
    expect(relayerFailureMessage(f)).toBe(text);
  });

  test("errors that are not relayer answers have no class; long messages are cut", () => {
    expect(classifyRelayerFailure(new Error("plain"))).toBeNull();
    expect(classifyRelayerFailure(new Error(JSON.stringify({ error: "request error" })))).toBeNull();
    expect(classifyRelayerFailure(failure(400, { error: "x".repeat(300) }))!.message).toHaveLength(240);
  });

  test.each([
    ["unreachable", new Error(JSON.stringify({ error: "connection error" })), "unreachable", true, false],
    ["a refused key", failure(401, { error: "invalid relayer api key" }), "key-refused", true, true],
    ["an edge refusal", failure(403, "<html>"), "edge-refused", true, true],
    ["rate-limited", failure(429, {}), "rate-limited", true, true],
    ["a server error", failure(500, {}), "server-error", true, false],
    ["a rejection", failure(400, { error: "no" }), null, false, false],
  ])("own-key failure: %s", (_w, error, cls, before, after) => {
    const c = ownKeyFailureClass(classifyRelayerFailure(error), error);
    expect(c).toBe(cls);
    expect([allowsSharedFallback(c), allowsSharedFallback(c, { afterSignature: true })]).toEqual([before, after]);
  });
});

describe("the venue's relayer client over the page's HTTP road", () => {
  const venue = withFakeVenue();
  routeRelayerToFakeVenue();

  // Signs nothing real: what the relayer checks here is who sent it and with which headers.
  const signer = {
    getAddress: async () => SIGNER,
    signMessage: async () => `0x${"11".repeat(65)}`,
    signRawMessage: async () => `0x${"11".repeat(65)}`,
    signTypedData: async () => `0x${"11".repeat(65)}`,
    estimateGas: async () => 100_000n,
  };
  const call = { to: "0x4D97DCd97eC945f40cF65F87097ACe5EA0476045", data: "0x12345678", value: "0" };

  test("an own key reaches the venue's relayer with its headers and the transaction is read back", async () => {
    (venue.state.relayer as { keys: Record<string, string> }).keys["my-key"] = SIGNER;
    const t = resolveRelayerTransport({ mode: "own", key: "my-key", signerAddress: SIGNER });
    const client = await createRelayClient({ transport: t, relayType: "PROXY" });
    (client as unknown as { signer: unknown }).signer = signer;
    const sent = await client.execute([call], "merge");
    expect(sent.transactionID).toBe("relay-1");
    const [submitted] = (venue.state.relayer as { submitted: Array<{ headers: Record<string, string> }> }).submitted;
    expect(submitted!.headers.relayer_api_key_address).toBe("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
    expect(submitted!.headers["access-control-allow-credentials"]).toBeUndefined();
    expect(submitted!.headers["user-agent"]).toBe("Quorvellan/2.0.51 (+https://quorvellan.com)");
    const [read] = await client.getTransaction("relay-1");
    expect(read).toMatchObject({ state: "STATE_MINED" });
  });

  test("a wallet-scoped rate limit on the shared route comes back as the budget with its retry and text", async () => {
    venue.script({
      method: "POST",
      path: "/relayer/submit",
      answers: [{ status: 429, body: { code: "relayer_budget_exhausted", scope: "wallet", retryAfterSeconds: 90, error: "wallet budget used" } }],
    });
    const t = resolveRelayerTransport({ mode: "shared", signerAddress: SIGNER, gatewayRelayerUrl: GATEWAY, getGatewayToken: async () => "gw-token-1", conditionId: CONDITION });
    const client = await createRelayClient({ transport: t, relayType: "PROXY" });
    (client as unknown as { signer: unknown }).signer = signer;
    const error = await client.execute([call], "merge").then(() => null, (e: unknown) => e);
    const f = classifyRelayerFailure(error)!;
    expect(f).toMatchObject({ kind: "budget", status: 429, retryAfterSeconds: 90, scope: "wallet" });
    expect(relayerFailureMessage(f)).toBe("You have used the merge allowance for now — try again in 90s.");
    const asked = venue.requestsTo("/relayer/submit", "POST")[0]!;
    expect(asked.headers).toMatchObject({ authorization: "Bearer gw-token-1", "x-pm-condition": CONDITION, "x-quorvellan-version": "2.0.51" });
  });
});
