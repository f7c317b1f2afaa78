import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import { HashRouter } from "react-router";
import { CoreProvider } from "../account/core-provider";
import { CORE_STORAGE_KEY, createSessionStore, type SessionDeps } from "../account/session-store";
import { LOGIN_ANSWER } from "../testing/session-windows";
import { act, render, withFakeShell } from "./test-render";
import { PROVIDER_STACK, ProviderStack, setMainWindowTree } from "./providers";
import { AppRoutes, forgetEntryForTests } from "./routes";

const WALLET = LOGIN_ANSWER.walletAddress;

// One main window's session: `native` is what the program holds between page loads and runs.
function mainSession(native: { signerLoaded: boolean }) {
  const commands: string[] = [];
  const deps: SessionDeps = {
    label: "main",
    bus: { emit: async () => {}, listen: async () => () => {} },
    invoke: async (command) => {
      commands.push(command);
      if (command === "signer_is_loaded") return native.signerLoaded;
      if (command === "signer_clear") native.signerLoaded = false;
      return null;
    },
    storage: window.localStorage,
    client: {
      login: vi.fn(async () => ((native.signerLoaded = true), { ...LOGIN_ANSWER })),
      loginFromLoadedSigner: vi.fn(async () => ({ ...LOGIN_ANSWER })),
      logout: vi.fn(),
      clearAuthClientCache: vi.fn(),
    },
    identity: { hydrate: vi.fn(async () => ({ kind: "unknown" as const })), confirmFromOrder: vi.fn(), resetIdentity: vi.fn(async () => {}) } as unknown as SessionDeps["identity"],
    onOrderSigned: () => () => {},
    listWindows: async () => [],
    loading: { start: () => {}, stop: () => {} },
    toast: { success: () => {}, error: () => {} },
    connectionMode: () => "direct",
    now: () => Date.now(),
  };
  return { store: createSessionStore(deps), deps, commands };
}

const settle = () => act(async () => {
  await vi.dynamicImportSettled();
  await new Promise((r) => setTimeout(r, 0));
});

// The window's whole provider stack, with this test's session in the session slot.
function show(hash: string, session: ReturnType<typeof mainSession>) {
  window.location.hash = hash;
  const Core = ({ children }: { children?: ReactNode }) => <CoreProvider store={session.store}>{children}</CoreProvider>;
  const stack = PROVIDER_STACK.map((s) => (s.name === "CoreProvider" ? { name: s.name, Provider: Core } : s));
  return render(
    <ProviderStack stack={stack}>
      <HashRouter>
        <AppRoutes label="main" />
      </HashRouter>
    </ProviderStack>,
  );
}

const storeWallet = () => localStorage.setItem(CORE_STORAGE_KEY, JSON.stringify({ walletAddress: WALLET, signerAddress: LOGIN_ANSWER.signerAddress, signatureType: 2 }));

describe("window routes", () => {
  withFakeShell("main");
  // The sign-in screen loads on demand; its first transform is slow when many files run at once.
  beforeAll(async () => {
    await import("../account/sign-in-screen");
    // The main window's own providers, as its application tree brings them.
    setMainWindowTree(await import("./main-window-tree"));
  }, 60_000);
  afterAll(() => setMainWindowTree(null));
  beforeEach(() => forgetEntryForTests());

  it.each(["#/my-bets", "#/analytics"])("signed out, %s redirects to the start route", async (hash) => {
    const session = mainSession({ signerLoaded: false });
    const view = show(hash, session);
    await settle();
    expect(window.location.hash).toBe("#/");
    await vi.waitFor(() => expect(view.container.querySelector('[data-testid="sign-in-screen"]')).not.toBeNull());
  });

  it("shows the home screen under the main header after a sign-in, and the bare sign-in screen again after a sign-out", async () => {
    const session = mainSession({ signerLoaded: false });
    const view = show("", session);
    const header = () => view.container.querySelector('[data-testid="main-header"]');
    await settle();
    await vi.waitFor(() => expect(view.container.querySelector('[data-testid="sign-in-screen"]')).not.toBeNull());
    expect(header()).toBeNull();
    await act(async () => void (await session.store.loginUser({ privateKey: `0x${"11".repeat(32)}`, showSuccessToast: false })));
    await settle();
    // The header's module loads with the first signed-in screen: slow on a busy machine.
    await vi.waitFor(async () => {
      await vi.dynamicImportSettled();
      expect(header()).not.toBeNull();
    }, { timeout: 15_000 });
    expect(view.container.querySelector('[data-route="/"]')).not.toBeNull();
    await act(async () => void (await session.store.logout()));
    await settle();
    await vi.waitFor(() => expect(view.container.querySelector('[data-testid="sign-in-screen"]')).not.toBeNull());
    expect(header()).toBeNull();
  });

  it("keeps the stored session through the first showing and lets the loaded key activate", async () => {
    storeWallet();
    const session = mainSession({ signerLoaded: true });
    const view = show("", session);
    await settle();
    await settle();
    expect(session.deps.client.loginFromLoadedSigner).toHaveBeenCalledTimes(1);
    expect(session.commands).not.toContain("signer_clear");
    expect(session.deps.identity.resetIdentity).not.toHaveBeenCalled();
    expect(session.store.getState()).toMatchObject({ walletAddress: WALLET, isLoggedIn: true });
    expect(session.store.shouldBlockUpdates.current).toBe(false);
    expect(view.container.querySelector('[data-route="/"]')).not.toBeNull();
  });

  it("blocks updates after the first showing until someone signs in", async () => {
    storeWallet();
    const session = mainSession({ signerLoaded: false });
    show("", session);
    await settle();
    expect(session.store.shouldBlockUpdates.current).toBe(true);
    expect(JSON.parse(localStorage.getItem(CORE_STORAGE_KEY)!).walletAddress).toBe(WALLET);
    await act(async () => void (await session.store.loginUser({ privateKey: `0x${"11".repeat(32)}`, showSuccessToast: false })));
    expect(session.store.shouldBlockUpdates.current).toBe(false);
  });
});
