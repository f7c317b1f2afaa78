import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeVenue, serveFakeVenue } from "../testing/fake-venue";
import { noteGatewayGeoBlock, noteGatewayOpen, resetGatewayRegionForTest } from "./gateway-region";
import { setHttpTransportsForTest } from "./venue-http";
import {
  lookupUsername,
  chooseConnectionMode,
  knownFunderOf,
  normalizePastedKey,
  parseAccountInput,
  readAccountType,
  returnToFromQuery,
  saveKnownFunder,
  signInWithGatewayFallback,
  testConnection,
} from "./sign-in-flow";

const venue = fakeVenue();
const server = serveFakeVenue(venue);
afterAll(() => server.close());
beforeEach(() => {
  venue.reset();
  window.localStorage.clear();
  resetGatewayRegionForTest();
});

const HEX64 = "ab".repeat(32);
const ADDRESS = `0x${"Cd".repeat(20)}`;

describe("typed input", () => {
  it.each<[string, Record<string, unknown>]>([
    ["", { kind: "empty" }],
    [` 0x${HEX64} `, { kind: "privateKey" }],
    [HEX64, { kind: "privateKey" }],
    [ADDRESS, { kind: "address", address: ADDRESS }],
    [ADDRESS.slice(2), { kind: "address", address: ADDRESS }],
    [`https://polymarket.com/profile/${ADDRESS}`, { kind: "address", address: ADDRESS }],
    ["www.polymarket.com/profile/r%C3%B6b", { kind: "invalid" }],
    ["polymarket.com/@ann.b", { kind: "username", name: "ann.b" }],
    ["0x12ab", { kind: "partialAddress" }],
    [`0x${"ab".repeat(30)}`, { kind: "invalid" }],
    ["deadbeefdeadbeefdeadbeefdeadbeef", { kind: "invalid" }],
    ["@ann_b", { kind: "username", name: "ann_b" }],
    ["ann b", { kind: "invalid" }],
  ])("%j", (input, want) => {
    expect(parseAccountInput(input)).toMatchObject(want);
  });

  it.each<[string, string]>([
    [` 0X${HEX64.toUpperCase()} `, `0x${HEX64.toUpperCase()}`],
    [HEX64, `0x${HEX64}`],
    ["not a key", "not a key"],
  ])("pasted %j becomes %j", (text, want) => {
    expect(normalizePastedKey(text)).toBe(want);
  });

  it.each<[string, string]>([
    ["?returnTo=%2Fmy-bets", "/my-bets"],
    ["returnTo=%2Fentry", "/"],
    ["?returnTo=https%3A%2F%2Fevil", "/"],
    ["", "/"],
  ])("return path of %j is %j", (search, want) => {
    expect(returnToFromQuery(search)).toBe(want);
  });
});

describe("remembered choices", () => {
  it("keeps the funder per key, and moves the older wallet account types", () => {
    saveKnownFunder(window.localStorage, "0xAA", ADDRESS, 1, new Date(0));
    expect(knownFunderOf(window.localStorage, "0xaa")).toEqual({ address: ADDRESS.toLowerCase(), signatureType: 1, savedAt: "1970-01-01T00:00:00.000Z" });
    window.localStorage.setItem("login-account-type-v1", "phantom");
    expect(readAccountType(window.localStorage)).toEqual({ accountType: "wallet", walletKind: "phantom" });
    expect(window.localStorage.getItem("login-account-type-v1")).toBe("wallet");
  });
});

describe("connection mode", () => {
  const wait = vi.fn(async () => ({}) as never);
  beforeEach(() => wait.mockClear());

  it.each<[string, () => void, Record<string, unknown>, "direct" | "proxy", boolean]>([
    ["the trader chose direct", () => {}, { clobConnectionModeChoice: "direct" }, "direct", false],
    ["restricted this launch", () => noteGatewayGeoBlock(451, { code: "geo_restricted" }), { clobConnectionMode: "proxy" }, "direct", false],
    [
      "an open gateway of unknown health waits for the probe",
      () => {
        noteGatewayOpen();
      },
      { clobConnectionMode: "proxy" },
      "direct",
      true,
    ],
  ])("%s", async (_, seed, g, want, waited) => {
    seed();
    const write = vi.fn();
    expect(await chooseConnectionMode(g, write, { waitForRegion: wait })).toBe(want);
    expect(write).toHaveBeenCalledWith(want);
    expect(wait.mock.calls.length > 0).toBe(waited);
  });

  it("signs in on the gateway when the probe finds it open and healthy", async () => {
    venue.script({ host: "gateway.quorvellan.com", path: "/builder/clob/time", answers: [{ status: 200, body: "1800000000" }] });
    const write = vi.fn();
    expect(await chooseConnectionMode({ clobConnectionMode: "proxy" }, write)).toBe("proxy");
    // Fresh health: the next sign-in does not wait for another probe.
    const wait2 = vi.fn();
    expect(await chooseConnectionMode({ clobConnectionMode: "proxy" }, write, { waitForRegion: wait2 as never })).toBe("proxy");
    expect(wait2).not.toHaveBeenCalled();
  });

  it("falls back to direct on a failed fetch through the gateway, without an extra toast", async () => {
    const attempt = vi.fn(async (toast: boolean) => {
      if (attempt.mock.calls.length === 1) throw new Error("Failed to fetch");
      return toast;
    });
    const write = vi.fn();
    const clear = vi.fn();
    const showError = vi.fn();
    expect(await signInWithGatewayFallback("proxy", attempt, { showErrorToast: true, writeMode: write, clearCache: clear, showError })).toBe(true);
    expect(attempt.mock.calls).toEqual([[false], [true]]);
    expect(write).toHaveBeenCalledWith("direct");
    expect(clear).toHaveBeenCalled();
    expect(showError).not.toHaveBeenCalled();
  });

  it.each<[string, unknown, boolean]>([
    ["a bad key", new Error("Invalid private key format"), false],
    ["a gateway 503 with an overloaded code", Object.assign(new Error("busy"), { status: 503, code: "overloaded" }), true],
    ["an edge block page with status 502", Object.assign(new Error("<!DOCTYPE html><html><head><title>Attention Required! | Cloudflare</title></head><body>cf-error-details Ray ID: 8a1b2c3d4e5f6a7b</body></html>"), { status: 502 }), false],
    ["a rate limit", Object.assign(new Error("Too Many Requests"), { status: 429 }), true],
  ])("%s falls back: %s", async (_, failure, falls) => {
    const attempt = vi.fn(async () => {
      if (attempt.mock.calls.length === 1) throw failure;
      return "ok";
    });
    const showError = vi.fn();
    const run = signInWithGatewayFallback("proxy", attempt, { showErrorToast: true, writeMode: () => {}, clearCache: () => {}, showError });
    if (falls) await expect(run).resolves.toBe("ok");
    else {
      await expect(run).rejects.toBe(failure);
      expect(showError).toHaveBeenCalledWith(failure);
    }
  });
});

describe("connection test", () => {
  it.each<[unknown, Record<string, unknown>]>([
    [{ status: 200, body: { blocked: true, country: "IE", ip: " 1.2.3.4 ", region: "L" } }, { state: "websiteOnly", country: "IE", ip: "1.2.3.4" }],
    [{ status: 200, body: { blocked: true, country: "us" } }, { state: "blocked", country: null }],
    [{ status: 200, body: { blocked: false, country: "PT" } }, { state: "allowed", country: "PT" }],
    [{ status: 500, body: "" }, { state: "failed" }],
    [{ status: 200, body: { country: "PT" } }, { state: "failed" }],
  ])("answer %j", async (answer, want) => {
    venue.script({ host: "polymarket.com", path: "/api/geoblock", answers: [answer as never] });
    expect(await testConnection()).toMatchObject(want);
  });
});

describe("username look-up", () => {
  const profiles = (list: unknown[]) => ({ status: 200, body: { profiles: list } });
  it.each<[string, unknown, Record<string, unknown>]>([
    ["the profile named exactly so", profiles([{ name: "Ann2", proxyWallet: ADDRESS }, { name: "ann", proxyWallet: ADDRESS }]), { status: "found", address: ADDRESS, name: "ann" }],
    ["a profile without a usable wallet", profiles([{ name: "ann", proxyWallet: "0x12" }]), { status: "notFound" }],
    ["a failed search", { status: 500, body: "" }, { status: "error" }],
  ])("%s", async (_, answer, want) => {
    const restore = setHttpTransportsForTest({ shell: (url, init) => fetch(url, { method: init.method, headers: init.headers }) });
    venue.script({ host: "gamma-api.polymarket.com", path: "/public-search", answers: [answer as never] });
    try {
      expect(await lookupUsername("@ANN")).toEqual(want);
    } finally {
      restore();
    }
  });

  it("never searches for text that is not a username", async () => {
    expect(await lookupUsername("a b")).toEqual({ status: "notFound" });
    expect(venue.requests).toHaveLength(0);
  });
});
