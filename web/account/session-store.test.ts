import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDesktop, LOGIN_ANSWER, type Desktop } from "../testing/session-windows";
import { CORE_STORAGE_KEY, NO_KEY_MESSAGE, SESSION_EVENTS, normalizeCoreState } from "./session-store";

const KEY = `0x${"3c".repeat(32)}`;
const MARKET = "0xabc:::marketView";
const CHARTS = "0xabc::::marketChartsView::::1";
let desktop: Desktop;

beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  desktop = createDesktop();
});
afterEach(() => {
  vi.useRealTimers();
});

const requests = (label = MARKET) => desktop.windows.get(label)!.emitted.filter((e) => e.name === SESSION_EVENTS.request).length;

describe("session sharing between windows", () => {
  it("a secondary window asks every 600 ms eight times, then every 5 s, and stops when the session arrives", async () => {
    const main = desktop.open("main");
    desktop.open(MARKET);
    desktop.open(CHARTS);
    await vi.advanceTimersByTimeAsync(0);
    expect(requests()).toBe(1);
    await vi.advanceTimersByTimeAsync(600 * 8 - 1);
    expect(requests()).toBe(8);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests()).toBe(9);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(requests()).toBe(9);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests()).toBe(10);

    await main.store.loginUser({ password: ` ${KEY} `, funderAddress: LOGIN_ANSWER.walletAddress, signatureType: 2 });
    await vi.advanceTimersByTimeAsync(0);
    const market = desktop.windows.get(MARKET)!.store.getState();
    expect(market.apiCreds).toEqual({ apiKey: "key-1", secret: "c2VjcmV0", passphrase: "pass-1" });
    expect(market).toMatchObject({ walletAddress: LOGIN_ANSWER.walletAddress, signerAddress: LOGIN_ANSWER.signerAddress, identityConfirmed: true, isLoggedIn: true });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(requests()).toBe(10);
    // Charts and insight windows take no part in credential sharing.
    expect(requests(CHARTS)).toBe(0);
    expect(desktop.windows.get(CHARTS)!.store.getState().apiCreds).toBeNull();
  });

  it("a window opened after sign-in is answered at once; a repeated session does not rebuild its client", async () => {
    const main = desktop.open("main");
    await main.store.loginUser({ privateKey: KEY, funderAddress: LOGIN_ANSWER.walletAddress });
    const market = desktop.open(MARKET);
    await vi.advanceTimersByTimeAsync(0);
    expect(market.store.getState().apiCreds?.apiKey).toBe("key-1");
    expect(market.deps.client.clearAuthClientCache).toHaveBeenCalledTimes(1);

    const session = main.emitted.filter((e) => e.name === SESSION_EVENTS.session).at(-1)!.payload;
    await main.deps.bus.emit(SESSION_EVENTS.session, session);
    await main.deps.bus.emit(SESSION_EVENTS.session, JSON.parse(JSON.stringify(session)));
    await vi.advanceTimersByTimeAsync(0);
    expect(market.deps.client.clearAuthClientCache).toHaveBeenCalledTimes(1);

    const other = { ...(session as Record<string, unknown>), identity: { ...(session as { identity: object }).identity, signatureType: 1 } };
    await main.deps.bus.emit(SESSION_EVENTS.session, other);
    expect(market.deps.client.clearAuthClientCache).toHaveBeenCalledTimes(2);
    expect(market.store.getState().signatureType).toBe(1);

    // A sign-in starting elsewhere withdraws the identity; a clear withdraws the credentials.
    await main.deps.bus.emit(SESSION_EVENTS.invalidate);
    expect(market.store.getState()).toMatchObject({ identityConfirmed: false, apiCreds: { apiKey: "key-1" } });
    await main.deps.bus.emit(SESSION_EVENTS.clear);
    expect(market.store.getState().apiCreds).toBeNull();
  });

  it("sign-out leaves only the main window, with an empty signer and no stored wallet", async () => {
    const main = desktop.open("main");
    await main.store.loginUser({ privateKey: KEY });
    desktop.open(MARKET);
    desktop.open(CHARTS);
    desktop.open("0xabc::::7");
    await vi.advanceTimersByTimeAsync(0);
    expect(desktop.signerLoaded).toBe(true);

    await main.store.logoutUser();
    await vi.advanceTimersByTimeAsync(0);
    expect([...desktop.windows.keys()]).toEqual(["main"]);
    expect(desktop.signerLoaded).toBe(false);
    expect(main.store.getState()).toMatchObject({ isLoggedIn: false, apiCreds: null, walletAddress: null, signerLoaded: false });
    expect(main.commands.map((c) => c.command)).toEqual(
      expect.arrayContaining(["signer_clear", "clear_polymarket_auth_session", "stop_stream"]),
    );
    expect(main.deps.identity.resetIdentity).toHaveBeenCalled();
    expect(main.deps.client.logout).toHaveBeenCalled();
    expect(main.emitted.map((e) => e.name)).toContain("close-guard-release");
    expect(JSON.parse(window.localStorage.getItem(CORE_STORAGE_KEY)!)).toMatchObject({ walletAddress: null, currencyCode: "USDC" });
  });

  it("a secondary window with a stored wallet counts as signed in until it hears the signer is empty", async () => {
    window.localStorage.setItem(CORE_STORAGE_KEY, JSON.stringify({ walletAddress: LOGIN_ANSWER.walletAddress }));
    const market = desktop.open(MARKET);
    expect(market.store.getState().isLoggedIn).toBe(true);
    await vi.advanceTimersByTimeAsync(1_500);
    // Nobody answered the signer question: the window asked the program itself.
    expect(market.commands.filter((c) => c.command === "signer_is_loaded")).toHaveLength(1);
    expect(market.store.getState().isLoggedIn).toBe(false);
  });
});

describe("signing in", () => {
  it("throws before any command without a valid key, and names the key alone", async () => {
    const main = desktop.open("main");
    await vi.advanceTimersByTimeAsync(0);
    const before = main.commands.length;
    await expect(main.store.loginUser({ privateKey: "0x12", login: 42 })).rejects.toThrow(NO_KEY_MESSAGE);
    expect(main.commands.length).toBe(before);
    expect(main.deps.client.login).not.toHaveBeenCalled();
  });

  it("hands the credentials to the streams, stores the identity without secrets and hydrates it", async () => {
    const main = desktop.open("main");
    const signed = await main.store.loginUser({ privateKey: KEY, funderAddress: " 0x00000000000000000000000000000000000000F1 ", signatureType: 2 });
    expect(signed.apiKey).toBe("key-1");
    expect(main.deps.client.login).toHaveBeenCalledWith({ privateKey: KEY, signatureType: 2, funderAddress: "0x00000000000000000000000000000000000000F1" });
    expect(main.commands.find((c) => c.command === "set_polymarket_auth_session")?.args).toEqual({ apiKey: "key-1", apiSecret: "c2VjcmV0", apiPassphrase: "pass-1" });
    const stored = window.localStorage.getItem(CORE_STORAGE_KEY)!;
    expect(stored).not.toContain("c2VjcmV0");
    expect(stored).not.toContain(KEY.slice(2));
    expect(JSON.parse(stored)).toMatchObject({ walletAddress: LOGIN_ANSWER.walletAddress, signatureType: 2, apiCreds: null, accountDetails: { currencyCode: "USDC" } });
    expect(main.deps.identity.hydrate).toHaveBeenCalledWith(LOGIN_ANSWER.walletAddress);
    expect(main.deps.toast.success).toHaveBeenCalledWith("Connected to Polymarket!");
    expect(main.deps.loading.stop).toHaveBeenCalled();
  });

  it("counts, shows and rethrows a failure before credentials", async () => {
    const seen: unknown[] = [];
    window.addEventListener("pm-sign-in-failure", (e) => seen.push((e as CustomEvent).detail));
    const main = desktop.open("main", {});
    (main.deps.client.login as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error("Failed to fetch"));
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(main.store.loginUser({ privateKey: KEY })).rejects.toThrow("Failed to fetch");
    expect(seen).toEqual([{ code: "NETWORK" }]);
    expect(main.deps.toast.error).toHaveBeenCalledWith(expect.stringContaining("Couldn't reach Polymarket"));
    expect(main.store.getState().isLoggedIn).toBe(false);
  });

  it("the main window activates a key still loaded after a reload, once and quietly", async () => {
    window.localStorage.setItem(CORE_STORAGE_KEY, JSON.stringify({ walletAddress: LOGIN_ANSWER.walletAddress, signatureType: 2, privateKey: KEY }));
    desktop.signerLoaded = true;
    const main = desktop.open("main");
    // The stored key is gone at the first start.
    expect(window.localStorage.getItem(CORE_STORAGE_KEY)).not.toContain(KEY.slice(2));
    await vi.advanceTimersByTimeAsync(0);
    expect(main.deps.client.loginFromLoadedSigner).toHaveBeenCalledTimes(1);
    expect(main.deps.client.loginFromLoadedSigner).toHaveBeenCalledWith({ signatureType: 2, funderAddress: LOGIN_ANSWER.walletAddress });
    expect(main.deps.toast.success).not.toHaveBeenCalled();
    expect(main.store.getState()).toMatchObject({ isLoggedIn: true, apiCreds: { apiKey: "key-1" } });
  });
});

describe("the stored state", () => {
  it.each<[unknown, Partial<ReturnType<typeof normalizeCoreState>>]>([
    [null, { walletAddress: null, signatureType: 0, currencyCode: "USDC", currencyExchangeRates: { USDC: 1 } }],
    [{ signerAddress: "0x00000000000000000000000000000000000000AB" }, { walletAddress: "0x00000000000000000000000000000000000000ab", funderAddress: "0x00000000000000000000000000000000000000ab", proxyAddress: null }],
    [{ walletAddress: "0xF1", signerAddress: "0x00000000000000000000000000000000000000ab", signatureType: "3" }, { funderAddress: "0xF1", proxyAddress: "0xF1", signatureType: 3, vendorClientId: "0xF1" }],
    [{ signatureType: "x" }, { signatureType: 0 }],
    [{ signatureType: 9 }, { signatureType: 0 }],
    [{ apiCreds: { apiKey: "k" }, privateKey: "0x1" }, { apiCreds: null, exchangeToken: null }],
  ])("normalises %j", (raw, want) => {
    const state = normalizeCoreState(raw);
    expect(state).toMatchObject(want);
    expect(state).not.toHaveProperty("privateKey");
  });
});
