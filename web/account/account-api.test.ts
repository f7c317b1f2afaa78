import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { verifyMessage } from "viem";
import { installFakeShell, type FakeShell } from "../platform/fake-shell";
import { fakeVenue, type FakeVenue } from "../testing/fake-venue";
import { installNativeAccount, type NativeAccount } from "../testing/native-account";
import { installNativeSigner } from "../testing/native-signer";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { addTrader, issueRefreshCookie, issueToken, EMAIL_CODE } from "../../tests/fakes/venue/rest/account.mjs";
import { ApiError, accountApiRequest, resetAccountApiForTest } from "./account-api";
import {
  accountIdentity,
  isAttributedOrder,
  resetIdentityForTest,
  validateEmail,
  validateNickname,
} from "./account-identity";

const KEY = "0x8b3a350cf5c34c9194ca85829a2df0ec3153be0318b5e2d3348e872092edffba" as const;
const WALLET = "0x0000000000000000000000000000000000000a11";
const CODE = `0x${"ab".repeat(32)}`;

let shell: FakeShell;
let venue: FakeVenue;
let native: NativeAccount;

beforeEach(() => {
  shell = installFakeShell("main");
  venue = fakeVenue();
  native = installNativeAccount(shell, venue);
  resetAccountApiForTest();
  resetIdentityForTest();
});
afterEach(() => shell.remove());

const apiCalls = () => shell.calls.filter((c) => c.name === "quorvellan_api_request").map((c) => c.args as { url: string; headers: Record<string, string> });

describe("account API requests", () => {
  it("refreshes once for two requests that meet an expired token together, and retries each once", async () => {
    addTrader(venue, WALLET, { nickname: "ann", public_id: "p1" });
    native.token = "expired";
    native.refreshCookie = issueRefreshCookie(venue, WALLET);
    const [a, b] = await Promise.all([accountApiRequest("/affiliates/me"), accountApiRequest("affiliates/me")]);
    expect(a).toMatchObject({ nickname: "ann" });
    expect(b).toMatchObject({ nickname: "ann" });
    expect(venue.requestsTo("/auth/refresh")).toHaveLength(1);
    expect(venue.requestsTo("/affiliates/me").map((r) => r.headers.authorization)).toEqual([
      "Bearer expired",
      "Bearer expired",
      `Bearer ${native.token}`,
      `Bearer ${native.token}`,
    ]);
    // The page never sees the refresh cookie: the native side adds it to the refresh call alone.
    expect(apiCalls().every((c) => !JSON.stringify(c).includes(native.refreshCookie!))).toBe(true);
  });

  it("gives up after one retry, and never authorises or refreshes with skipAuth", async () => {
    native.token = "expired";
    native.refreshCookie = issueRefreshCookie(venue, WALLET);
    venue.script({ path: "/affiliates/me", answers: [{ status: 401, body: { code: "invalid_token" } }], repeat: true });
    const failure = await accountApiRequest("/affiliates/me").catch((e) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: 401, code: "invalid_token" });
    expect(venue.requestsTo("/affiliates/me")).toHaveLength(2);

    await accountApiRequest("/affiliates/me", { skipAuth: true }).catch(() => undefined);
    expect(venue.requestsTo("/affiliates/me").at(-1)!.headers.authorization).toBeUndefined();
    expect(venue.requestsTo("/auth/refresh")).toHaveLength(1);
  });

  it.each<[string, { status: number; body: unknown }, Partial<ApiError>]>([
    ["plain text", { status: 500, body: "upstream broke" }, { status: 500, code: null, message: "Request failed (500)", details: { raw: "upstream broke" } }],
    ["nested error", { status: 409, body: { error: { code: "nickname_taken", message: "Taken" } } }, { code: "nickname_taken", message: "Taken" }],
    ["flat error", { status: 429, body: { code: "rate_limit_exceeded", message: "Slow down" } }, { code: "rate_limit_exceeded", message: "Slow down" }],
    ["empty body", { status: 503, body: "" }, { status: 503, details: null, message: "Request failed (503)" }],
  ])("turns a failed answer with %s into ApiError", async (_, answer, want) => {
    venue.script({ path: "/wallets/lookup", answers: [answer] });
    const e = await accountApiRequest("/wallets/lookup?address=x", { skipAuth: true }).catch((x) => x);
    expect(e).toMatchObject({ name: "ApiError", ...want });
  });

  it("reports transport failures and a missing bridge with status 0", async () => {
    shell.answers.set("quorvellan_api_request", () => {
      throw "HTTP request failed: could not connect";
    });
    await expect(accountApiRequest("/x")).rejects.toMatchObject({ status: 0, code: "network_error", message: "HTTP request failed: could not connect" });
    shell.remove();
    await expect(accountApiRequest("/x")).rejects.toMatchObject({ status: 0, code: "no_native_runtime" });
  });
});

describe("nickname and e-mail rules", () => {
  it.each<[string, string | null, string?]>([
    ["  Ab-1 ", null],
    ["ab", "At least 3 characters."],
    ["", "Pick a nickname."],
    ["a".repeat(33), "At most 32 characters."],
    ["ab_c", "Only lowercase letters, digits and hyphens."],
    ["ADMIN", "That nickname is reserved.", "reserved_nickname"],
  ])("nickname %j", (input, message, code = "invalid_nickname") => {
    const r = validateNickname(input);
    if (message === null) expect(r).toEqual({ ok: true, value: input.trim().toLowerCase() });
    else expect(r).toEqual({ ok: false, code, message });
  });

  it.each<[string, string | null]>([
    [" Ann@Example.COM ", null],
    ["   ", "empty"],
    [`${"a".repeat(250)}@b.co`, "tooLong"],
    ["a b@c.de", "space"],
    ["ané@c.de", "ascii"],
    ["a..b@c.de", "localDot"],
    [".a@c.de", "localDot"],
    ["a@b@c.de", "shape"],
    ["@c.de", "shape"],
    ["a@", "shape"],
    ["a@cde", "domain"],
    ["a@c..de", "domain"],
  ])("e-mail %j", (input, hint) => {
    const r = validateEmail(input);
    if (hint === null) expect(r).toEqual({ ok: true, value: "ann@example.com" });
    else expect(r).toMatchObject({ ok: false, code: "invalid_email", hint });
  });
});

describe("trader identity", () => {
  const signer = () => installNativeSigner(shell, { key: KEY });

  it.each<[string, (v: FakeVenue) => void, Record<string, unknown>]>([
    ["no nickname", () => {}, { kind: "no-nickname", wallet: WALLET }],
    ["a failed lookup", (v) => v.script({ path: "/wallets/lookup", answers: [{ status: 500, body: { message: "down" } }] }), { kind: "error", error: "down" }],
    ["a lookup answering 404", (v) => v.script({ path: "/wallets/lookup", answers: [{ status: 404 }] }), { kind: "no-nickname" }],
    [
      "a public nickname without a session",
      (v) => addTrader(v, WALLET, { nickname: "ann", public_id: "p1", email: "a@b.co" }),
      { kind: "confirmed-readonly", nickname: "ann", publicId: "p1", hasEmail: true },
    ],
  ])("hydrates %s", async (_, seed, want) => {
    seed(venue);
    shell.answers.set("signer_is_loaded", () => false);
    await accountIdentity.hydrate(WALLET.toUpperCase().replace("0X", "0x"));
    expect(accountIdentity.getIdentity()).toMatchObject(want);
  });

  it("signs in with the wallet when the stored session is gone, then reuses the state without requests", async () => {
    signer();
    const wallet = (await import("viem/accounts")).privateKeyToAccount(KEY).address.toLowerCase();
    addTrader(venue, wallet, { nickname: "ann", public_id: "p1", confirmed: true });
    native.token = "stale";
    venue.script({ path: "/auth/trader/siwe/nonce", answers: [{ status: 200, body: { message: "Sign in to Quorvellan\nNonce: 7" } }] });
    const seen: string[] = [];
    accountIdentity.subscribe((s) => seen.push(s.kind));
    await accountIdentity.hydrate(wallet);
    expect(accountIdentity.getIdentity()).toMatchObject({ kind: "confirmed", nickname: "ann", email: null, hasEmail: false });
    expect(seen).toEqual(["unknown", "confirmed"]);
    expect(native.token).toMatch(/^tok-/);
    const verify = venue.requestsTo("/auth/trader/siwe/verify")[0]!.json() as { signature: `0x${string}` };
    expect(await verifyMessage({ address: wallet as `0x${string}`, message: "Sign in to Quorvellan\nNonce: 7", signature: verify.signature })).toBe(true);

    const before = venue.requests.length;
    await accountIdentity.hydrate(wallet);
    expect(venue.requests.length).toBe(before);
    await accountIdentity.hydrate(wallet, { force: true });
    expect(venue.requests.length).toBeGreaterThan(before);
  });

  it("reserves a nickname, adds an e-mail, and locks the nickname in with an attributed order", async () => {
    expect(await accountIdentity.confirmFromOrder({ builder: CODE }, "0xsig")).toMatchObject({ ok: false, code: "not_pending" });
    const claimed = await accountIdentity.claimNickname(WALLET, " Ann-1 ");
    expect(claimed).toMatchObject({ ok: true, state: { kind: "pending", nickname: "ann-1", hasEmail: false } });
    expect(accountIdentity.emailGateShouldOpen(accountIdentity.getIdentity())).toBe(true);

    expect(await accountIdentity.confirmEmailCode("a@b.co", "12345")).toMatchObject({ ok: false, code: "bad_code" });
    expect(await accountIdentity.requestEmailCode("A@B.co")).toEqual({ ok: true, email: "a@b.co" });
    expect(await accountIdentity.confirmEmailCode("a@b.co", ` ${EMAIL_CODE} `)).toMatchObject({ ok: true, state: { email: "a@b.co", hasEmail: true } });

    // The order library fills `builder` with the attribution code; `metadata` stays zero.
    const zero = `0x${"0".repeat(64)}`;
    expect(isAttributedOrder({ metadata: CODE, builder: zero }, CODE)).toBe(false);
    expect(isAttributedOrder({ metadata: zero, builder: CODE.toUpperCase().replace("0X", "0x") }, CODE)).toBe(true);
    expect(isAttributedOrder({ builder: zero }, zero)).toBe(false);
    expect(await accountIdentity.confirmFromOrder(null, "0xsig")).toMatchObject({ ok: false, code: "missing_payload" });
    expect(await accountIdentity.confirmFromOrder({ metadata: zero, builder: zero }, "0xsig")).toMatchObject({ ok: false, code: "wrong_builder" });
  });

  it("marks the e-mail feature unavailable for the run after a 503", async () => {
    addTrader(venue, WALLET, { nickname: "ann", public_id: "p1" });
    native.token = issueToken(venue, WALLET);
    await accountIdentity.hydrate(WALLET);
    expect(accountIdentity.getIdentity()).toMatchObject({ kind: "pending", hasEmail: false });
    venue.script({ path: "/auth/trader/email/challenge", answers: [{ status: 503, body: { message: "off" } }] });
    expect(await accountIdentity.requestEmailCode("a@b.co")).toMatchObject({ ok: false, status: 503 });
    expect(accountIdentity.emailGateShouldOpen(accountIdentity.getIdentity())).toBe(false);
  });

  it("turns register failures into result records and resets to unknown", async () => {
    addTrader(venue, "0x00000000000000000000000000000000000000b0", { nickname: "ann", public_id: "p0" });
    expect(await accountIdentity.claimNickname(WALLET, "ann")).toMatchObject({ ok: false, code: "nickname_taken", status: 409 });
    expect(await accountIdentity.claimNickname("", "bob")).toMatchObject({ ok: false, code: "no_wallet" });
    venue.script({ path: "/auth/trader/register", answers: [{ status: 200, body: { nickname: "bob" } }] });
    expect(await accountIdentity.claimNickname(WALLET, "bob")).toMatchObject({ ok: false, code: "invalid_register_response", status: 500 });
    native.token = "t";
    native.refreshCookie = "r";
    await accountIdentity.resetIdentity();
    expect(native).toMatchObject({ token: null, refreshCookie: null });
    expect(accountIdentity.getIdentity()).toEqual({ kind: "unknown" });
  });
});

describe("identity look-ups at once", () => {
  it("share one look-up for the same wallet unless forced", async () => {
    addTrader(venue, WALLET, { nickname: "ann", public_id: "p1" });
    shell.answers.set("signer_is_loaded", () => false);
    await Promise.all([accountIdentity.hydrate(WALLET), accountIdentity.hydrate(WALLET.toUpperCase().replace("0X", "0x"))]);
    expect(venue.requestsTo("/wallets/lookup")).toHaveLength(1);
    await Promise.all([accountIdentity.hydrate(WALLET), accountIdentity.hydrate(WALLET, { force: true })]);
    expect(venue.requestsTo("/wallets/lookup")).toHaveLength(3);
  });
});
