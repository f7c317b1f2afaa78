import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter } from "react-router";
import { privateKeyToAccount } from "viem/accounts";
import "../shell/translations";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { fakeVenue, serveFakeVenue } from "../testing/fake-venue";
import { installNativeSigner, type NativeSigner } from "../testing/native-signer";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { setBalance } from "../../tests/fakes/venue/rest/chain-rpc.mjs";
import { resetRpcStateForTest } from "./account-service";
import { CoreProvider } from "./core-provider";
import { keyWalletsOf, resetFunderDetectionForTest } from "./funder-detection";
import { createSessionStore, windowSessionDeps, type SessionStore } from "./session-store";
import { SignInForm } from "./sign-in-screen";
import { knownFunderOf } from "./sign-in-flow";
import { NEW_COLLATERAL_TOKEN, USDC_E_TOKEN } from "./trading-constants";
import { resetGatewayRegionForTest } from "./gateway-region";

const KEY = "0x8b3a350cf5c34c9194ca85829a2df0ec3153be0318b5e2d3348e872092edffba" as const;
const ADDRESS = privateKeyToAccount(KEY).address.toLowerCase();
const fake = withFakeShell("main");
const venue = fakeVenue();
const server = serveFakeVenue(venue);
afterAll(() => server.close());

let signer: NativeSigner;
let store: SessionStore;
let login: ReturnType<typeof vi.fn>;
let activate: ReturnType<typeof vi.fn>;

// The relayer library (with its own Ethereum library) takes a while to load the first time.
beforeAll(async () => {
  await keyWalletsOf(ADDRESS, { liveBeacon: false });
}, 60_000);
beforeEach(() => {
  venue.reset();
  resetRpcStateForTest();
  resetFunderDetectionForTest();
  resetGatewayRegionForTest();
  signer = installNativeSigner(fake.shell);
  for (const c of ["set_polymarket_auth_session", "clear_polymarket_auth_session", "quorvellan_session_get", "quorvellan_session_set", "clipboard_read_for_paste"])
    fake.shell.answers.set(c, () => null);
  fake.shell.answers.set("quorvellan_api_request", () => ({ status: 404, body: "" }));
  const identityOf = (funder: string, type: number) => ({
    apiKey: "k", secret: "s", passphrase: "p", walletAddress: funder, funderAddress: funder, signerAddress: ADDRESS, signatureType: type, proxyAddress: funder,
  });
  login = vi.fn(async (a: { privateKey: string; funderAddress: string; signatureType: number }) => {
    fake.shell.calls.push({ kind: "cmd", name: "signer_load", args: {} });
    signer.key = a.privateKey as `0x${string}`;
    return identityOf(a.funderAddress, a.signatureType);
  });
  activate = vi.fn(async (a: { funderAddress: string; signatureType: number }) => identityOf(a.funderAddress, a.signatureType));
  const deps = windowSessionDeps("main", { loading: { start() {}, stop() {} }, toast: { success() {}, error() {} } });
  store = createSessionStore({ ...deps, client: { login, loginFromLoadedSigner: activate, logout: () => {}, clearAuthClientCache: () => {} } as never });
});
afterEach(() => vi.useRealTimers());

function mount() {
  return render(
    <MemoryRouter>
      <CoreProvider store={store}>
        <UserSettingsProvider>
          <SignInForm />
        </UserSettingsProvider>
      </CoreProvider>
    </MemoryRouter>,
  );
}

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const q = (c: HTMLElement, id: string) => c.querySelector(`[data-testid="${id}"]`) as HTMLInputElement | null;

describe("sign-in form", () => {
  it("finds the funded Safe of a pasted key, signs in with it and remembers the key on this device", async () => {
    const wallets = await keyWalletsOf(ADDRESS, { liveBeacon: false });
    setBalance(venue, USDC_E_TOKEN, wallets.proxy, "10000000");
    setBalance(venue, NEW_COLLATERAL_TOKEN, wallets.safe, "5000000");
    fake.shell.answers.set("clipboard_read_for_paste", () => ({ text: ` 0X${KEY.slice(2).toUpperCase()} `, cleared: true }));
    const { container } = mount();
    await act(async () => {});
    const paste = [...container.querySelectorAll("button")].find((b) => b.textContent === "Paste")!;
    await act(async () => paste.click());
    expect(q(container, "sign-in-key")!.value).toBe(`0x${KEY.slice(2).toUpperCase()}`);
    await vi.waitFor(() => expect(q(container, "sign-in-detection")!.textContent).toContain("Found your account: Magic / Email (Safe)"), { timeout: 5_000 });
    expect(q(container, "sign-in-detection")!.textContent).toContain("$5.00 pUSD");
    act(() => q(container, "sign-in-remember")!.click());
    const submit = q(container, "sign-in-submit")!;
    await vi.waitFor(() => expect(submit.disabled).toBe(false), { timeout: 5_000 });
    expect(submit.textContent).toBe("Sign in");
    await act(async () => submit.click());
    await vi.waitFor(() => expect(login).toHaveBeenCalled(), { timeout: 5_000 });
    expect(login.mock.calls[0]![0]).toMatchObject({ signatureType: 2, funderAddress: wallets.safe });
    await vi.waitFor(() => expect(signer.keychainKey?.toLowerCase()).toBe(KEY));
    expect(knownFunderOf(window.localStorage, ADDRESS)).toMatchObject({ address: wallets.safe, signatureType: 2 });
    expect(q(container, "sign-in-key")?.value ?? "").toBe("");
    expect(store.getState().isLoggedIn).toBe(true);
  });

  it("without remember ticked, clears any key kept in the keychain", async () => {
    const wallets = await keyWalletsOf(ADDRESS, { liveBeacon: false });
    setBalance(venue, NEW_COLLATERAL_TOKEN, wallets.safe, "1000000");
    const { container } = mount();
    await act(async () => {});
    type(q(container, "sign-in-key")!, KEY);
    const submit = q(container, "sign-in-submit")!;
    await vi.waitFor(() => expect(submit.disabled).toBe(false), { timeout: 5_000 });
    await act(async () => submit.click());
    await vi.waitFor(() => expect(login).toHaveBeenCalled());
    await vi.waitFor(() => expect(fake.shell.calls.some((c) => c.name === "keychain_clear_pk")).toBe(true));
    expect(fake.shell.calls.some((c) => c.name === "keychain_save_pk")).toBe(false);
  });

  it("signs in again from the keychain with one click, working the wallet kind out from the key", async () => {
    const wallets = await keyWalletsOf(ADDRESS, { liveBeacon: false });
    signer.keychainKey = KEY;
    window.localStorage.setItem("login-known-funders-v1", JSON.stringify({ [ADDRESS]: { address: wallets.proxy, signatureType: 2, savedAt: "x" } }));
    const { container } = mount();
    const go = await vi.waitFor(() => {
      const b = q(container, "sign-in-continue");
      expect(b).not.toBeNull();
      return b!;
    });
    expect(q(container, "sign-in-key")).toBeNull();
    await act(async () => go.click());
    await vi.waitFor(() => expect(activate).toHaveBeenCalled(), { timeout: 5_000 });
    expect(activate.mock.calls[0]![0]).toMatchObject({ funderAddress: wallets.proxy, signatureType: 1 });
    expect(signer.key).toBe(KEY);
    expect(knownFunderOf(window.localStorage, ADDRESS)?.signatureType).toBe(1);
  });

  it("a private key typed into the account field is emptied with a warning", async () => {
    venue.script({ host: /rpc|1rpc/, path: "*", answers: [{ status: 503, body: "down" }], repeat: true });
    const { container } = mount();
    await act(async () => {});
    type(q(container, "sign-in-key")!, KEY);
    const funder = await vi.waitFor(() => {
      const f = q(container, "sign-in-funder");
      expect(f).not.toBeNull();
      return f!;
    }, { timeout: 5_000 });
    expect(container.textContent).toContain("Couldn't read this account from Polygon");
    type(funder, KEY.slice(2));
    expect(funder.value).toBe("");
    expect(container.textContent).toContain("That is a private key.");
  });
});
