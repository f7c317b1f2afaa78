import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { recoverMessageAddress } from "viem";
import { privateKeyToAccount } from "viem/accounts";
import { installFakeShell, type FakeShell } from "../platform/fake-shell";
import { withFakeVenue } from "../testing/fake-venue";
import { createGatewaySession, gatewayOrigin, DEFAULT_GATEWAY_ORIGIN } from "./gateway-session";

const account = privateKeyToAccount(`0x${"11".repeat(32)}`);
const venue = withFakeVenue();
let shell: FakeShell;
type Gw = { tokenTtlMs: number; issued: Array<{ signature: `0x${string}`; message: string; signerAddress: string; accessToken: string }> };
const gw = () => venue.state.gateway as Gw;

beforeEach(() => {
  shell = installFakeShell("main");
  shell.answers.set("signer_address", () => account.address);
  shell.answers.set("signer_sign_personal_message", (args) =>
    account.signMessage({ message: { raw: (args as { messageHex: `0x${string}` }).messageHex } }),
  );
});
afterEach(() => {
  shell.remove();
  vi.useRealTimers();
});

describe("gateway session", () => {
  test("signs the challenge with the native signer; the signature recovers to the signer", async () => {
    const session = createGatewaySession();
    expect(await session.getToken()).toBe("gw-token-1");
    const issued = gw().issued[0]!;
    expect(issued.signerAddress).toBe(account.address.toLowerCase());
    expect(await recoverMessageAddress({ message: issued.message, signature: issued.signature })).toBe(account.address);
    const challenge = venue.requestsTo("/auth/challenge", "POST")[0]!;
    expect(challenge.headers).toMatchObject({
      "content-type": "application/json", accept: "application/json", "x-quorvellan-client": "desktop", "x-quorvellan-app": "quorvellan-polymarket",
    });
    expect(session.peek()).toEqual({ signer: account.address.toLowerCase(), expiresAtMs: expect.any(Number) });
  });

  test("a token with 25 s left is renewed; callers during the sign-in share one", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.UTC(2026, 11, 1));
    const session = createGatewaySession();
    const [a, b] = await Promise.all([session.getToken(), session.getToken()]);
    expect([a, b]).toEqual(["gw-token-1", "gw-token-1"]);
    expect(venue.requestsTo("/auth/verify")).toHaveLength(1);
    vi.setSystemTime(Date.now() + gw().tokenTtlMs - 31_000);
    expect(await session.getToken()).toBe("gw-token-1");
    vi.setSystemTime(Date.now() + 6_000);
    const [c, d] = await Promise.all([session.getToken(), session.getToken()]);
    expect([c, d]).toEqual(["gw-token-2", "gw-token-2"]);
    expect(await session.getToken({ force: true })).toBe("gw-token-3");
    session.invalidate();
    expect(session.peek()).toBeNull();
  });

  test.each([
    ["a challenge without message", "/auth/challenge", { status: 200, body: { challengeId: "x" } }, "gateway session: the challenge had no message"],
    ["no token", "/auth/verify", { status: 200, body: { accessToken: "" } }, "gateway session: no token was issued"],
    ["a refusal", "/auth/verify", { status: 401, body: { code: "bad_signature" } }, "gateway session: /auth/verify answered 401 (bad_signature)"],
    ["a refusal without code", "/auth/challenge", { status: 503, body: "down" }, "gateway session: /auth/challenge answered 503 (503)"],
  ])("%s fails the sign-in", async (_what, path, answer, message) => {
    venue.script({ method: "POST", path, answers: [answer] });
    const session = createGatewaySession();
    await expect(session.getToken()).rejects.toThrow(message);
    expect(await session.getToken()).toBe("gw-token-1");
  });

  test("an expiry that does not parse gives ten minutes", async () => {
    venue.script({ method: "POST", path: "/auth/verify", answers: [{ status: 200, body: { accessToken: "t", expiresAt: "soon" } }] });
    const session = createGatewaySession({ now: () => 1_000 });
    await session.getToken();
    expect(session.peek()!.expiresAtMs).toBe(1_000 + 600_000);
  });

  test("a token is not handed out for another wallet", async () => {
    const session = createGatewaySession();
    await session.getToken();
    const other = privateKeyToAccount(`0x${"22".repeat(32)}`);
    shell.answers.set("signer_address", () => other.address);
    shell.answers.set("signer_sign_personal_message", (args) =>
      other.signMessage({ message: { raw: (args as { messageHex: `0x${string}` }).messageHex } }),
    );
    expect(await session.getToken()).toBe("gw-token-2");
    expect(gw().issued[1]!.signerAddress).toBe(other.address.toLowerCase());
  });

  test.each([
    ["https://gw.example.com/relayer", "https://gw.example.com"],
    ["not an address", DEFAULT_GATEWAY_ORIGIN],
  ])("gateway origin of %s is %s", (route, origin) => expect(gatewayOrigin(route)).toBe(origin));
});
