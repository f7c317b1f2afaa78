import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { l1HeadersSigner } from "./clob-auth.fixture";
import { privateKeyToAccount } from "viem/accounts";
import { installFakeShell, type FakeShell } from "../platform/fake-shell";
import { loadOrderClientLibrary } from "./venue-libraries";
import {
  createAuthenticatedClobClient,
  gatewayBase,
  isSkewSignificant,
  measureClockSkew,
  resetTradingClientForTest,
  resolveClobHost,
  resolveFunderAddress,
  resolveSignatureType,
  tradingClient,
  warmClobConnection,
} from "./trading-client";

const KEY = "0x8b3a350cf5c34c9194ca85829a2df0ec3153be0318b5e2d3348e872092edffba";
const account = privateKeyToAccount(KEY);
const SIGNER = account.address.toLowerCase();
const OTHER = `0x${"12".repeat(20)}`;

let shell: FakeShell;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(async () => {
  await loadOrderClientLibrary();
  shell = installFakeShell("main");
  shell.answers.set("signer_address", () => SIGNER);
  shell.answers.set("signer_sign_hash", (a) => account.sign({ hash: (a as { digestHex: `0x${string}` }).digestHex }));
  fetchMock = vi.fn(async () => new Response(String(Math.floor(Date.now() / 1000))));
  vi.stubGlobal("fetch", fetchMock);
  window.localStorage.clear();
  resetTradingClientForTest();
});
afterEach(() => {
  shell.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("identity and routes", () => {
  it.each<[unknown, string, number]>([
    ["2", SIGNER, 2],
    [7, SIGNER.toUpperCase().replace("0X", "0x"), 0],
    [7, OTHER, 1],
    [undefined, SIGNER, 0],
  ])("signature type %j with funder %s is %d", (type, funder, expected) => {
    expect(resolveSignatureType(type, funder, SIGNER)).toBe(expected);
  });

  it("falls back to the signer for an invalid funder", () => {
    expect(resolveFunderAddress("0x123", SIGNER)).toBe(SIGNER);
  });

  it.each([
    [{ global: { clobConnectionMode: "PROXY" } }, `${gatewayBase()}/clob`],
    [{ global: { clobConnectionMode: "tunnel" } }, "https://clob.polymarket.com"],
    ["{not json", "https://clob.polymarket.com"],
  ])("stored settings %j route orders to %s", (settings, host) => {
    window.localStorage.setItem("settings", typeof settings === "string" ? settings : JSON.stringify(settings));
    expect(resolveClobHost()).toBe(host);
  });
});

describe("clock skew", () => {
  it.each([
    [{ skewMs: 40_000, rttMs: 200 }, true],
    [{ skewMs: -40_000, rttMs: 200 }, true],
    [{ skewMs: 31_000, rttMs: 2_000 }, false],
  ])("sample %j is significant: %s", (sample, expected) => {
    expect(isSkewSignificant({ serverMs: 0, atPerf: 0, ...sample })).toBe(expected);
  });

  it("measures 40 s of skew over a 200 ms round trip, and ignores a time before 2020", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance"], now: 1_800_000_000_000 });
    fetchMock.mockImplementation(async () => {
      await new Promise((r) => setTimeout(r, 200));
      return new Response(String(1_800_000_040));
    });
    const measuring = measureClockSkew();
    await vi.advanceTimersByTimeAsync(200);
    const sample = await measuring;
    expect(sample?.rttMs).toBe(200);
    expect(sample?.skewMs).toBe(40_000);
    expect(isSkewSignificant()).toBe(true);
    fetchMock.mockImplementation(async () => new Response("1500000000"));
    expect(await measureClockSkew()).toBeNull();
    expect(isSkewSignificant()).toBe(false);
  });
});

describe("API credentials", () => {
  it("retries a 404 derive and 503 create after 400 ms and 1,200 ms, then fails with the create answer, L1-signed by the key", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const lib = await loadOrderClientLibrary();
    const proto = lib.ClobClient.prototype as unknown as Record<"get" | "post", (...args: unknown[]) => Promise<unknown>>;
    const seen: Array<{ path: string; headers: Record<string, string>; at: number }> = [];
    const t0 = Date.now();
    const record = (answer: unknown) =>
      vi.fn(async (url: string, options: { headers: Record<string, string> }) => {
        seen.push({ path: new URL(url).pathname, headers: options.headers, at: Date.now() - t0 });
        return answer;
      });
    vi.spyOn(proto, "get").mockImplementation(record({ error: "Not found", status: 404 }) as never);
    vi.spyOn(proto, "post").mockImplementation(record({ error: "upstream unavailable", status: 503 }) as never);
    const made = createAuthenticatedClobClient({ signatureType: 0 });
    const check = expect(made).rejects.toMatchObject({ message: "upstream unavailable", status: 503 });
    await vi.advanceTimersByTimeAsync(2_000);
    await check;
    expect(seen.map((s) => s.path)).toEqual(Array(3).fill(["/auth/derive-api-key", "/auth/api-key"]).flat());
    const posts = seen.filter((s) => s.path === "/auth/api-key");
    expect(seen[2]!.at - posts[0]!.at).toBeGreaterThanOrEqual(400);
    expect(seen[4]!.at - posts[1]!.at).toBeGreaterThanOrEqual(1_200);
    const recovered = await l1HeadersSigner(seen[0]!.headers);
    expect(recovered).toBe(account.address);
  });

  it("shares one client promise for equal arguments and makes a new one for another builder code", async () => {
    const creds = { apiKey: "k", secret: "c2VjcmV0", passphrase: "p" };
    const first = createAuthenticatedClobClient({ apiCreds: creds, signatureType: 0 });
    await first;
    expect(createAuthenticatedClobClient({ apiCreds: creds, signatureType: 0 })).toBe(first);
    const other = createAuthenticatedClobClient({ apiCreds: creds, signatureType: 0, builderCode: `0x${"ab".repeat(32)}` });
    expect(other).not.toBe(first);
    expect((await other).builderConfig).toEqual({ builderCode: `0x${"ab".repeat(32)}` });
  });
});

describe("warm-up", () => {
  it("latches after five failures, stays quiet for 5 minutes, then tries once each time the latch passes", async () => {
    vi.useFakeTimers({ toFake: ["Date"], now: 0 });
    window.localStorage.setItem("settings", JSON.stringify({ global: { clobConnectionMode: "proxy" } }));
    const creds = { apiKey: "k", secret: "c2VjcmV0", passphrase: "p" };
    await createAuthenticatedClobClient({ apiCreds: creds, signatureType: 0 });
    fetchMock.mockReset();
    fetchMock.mockRejectedValue(new TypeError("Failed to fetch"));
    const latched = vi.fn();
    window.addEventListener("pm-gateway-warm-latched", latched);
    for (let i = 0; i < 5; i++) await warmClobConnection("warm");
    expect(latched).toHaveBeenCalledTimes(1);
    expect(fetchMock).toHaveBeenCalledTimes(5);
    vi.setSystemTime(4 * 60_000);
    await warmClobConnection("warm");
    expect(fetchMock).toHaveBeenCalledTimes(5);
    vi.setSystemTime(5 * 60_000 + 1);
    await warmClobConnection("warm");
    await warmClobConnection("warm");
    expect(fetchMock).toHaveBeenCalledTimes(6);
    expect(fetchMock.mock.calls[5]![0]).toBe(`${gatewayBase()}/healthz?src=warm`);
    expect(latched).toHaveBeenCalledTimes(1);
    window.removeEventListener("pm-gateway-warm-latched", latched);
  });
});

describe("façade", () => {
  it("drops the fields the venue fills and adds the builder code", () => {
    expect(tradingClient.normalizeUserOrder({ tokenID: "1", feeRateBps: 10, nonce: 2, taker: "0x0" })).toEqual({ tokenID: "1", builderCode: `0x${"0".repeat(64)}` });
    expect(tradingClient.normalizeUserOrder({ builderCode: "0xabc" })).toEqual({ builderCode: "0xabc" });
    const seen: unknown[] = [];
    tradingClient.subscribeToBuilderSignerStatus((s) => seen.push(s.signerSource));
    expect(seen).toEqual(["none"]);
  });
});
