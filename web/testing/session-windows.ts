// Several windows of the program in one test: each has its own session store, its own command
// answers and its own label, over one window-to-window event bus that delivers every event to
// every open window a moment later, as the shell does. Pair with fake timers.
import { vi } from "vitest";
import { createSessionStore, type SessionDeps, type SessionStore, type SessionWindow } from "../account/session-store";
import type { ApiCreds, WalletIdentity } from "../account/trading-client";

type Handler = (e: { payload: unknown }) => void;

export interface TestWindow {
  label: string;
  store: SessionStore;
  deps: SessionDeps;
  commands: Array<{ command: string; args?: Record<string, unknown> }>;
  heard: Array<{ name: string; payload: unknown }>;
  emitted: Array<{ name: string; payload: unknown }>;
  closed: boolean;
  close(): Promise<void>;
}

export interface Desktop {
  windows: Map<string, TestWindow>;
  signerLoaded: boolean;
  open(label: string, overrides?: Partial<SessionDeps>): TestWindow;
  emitted(name: string, from?: string): number;
}

export const LOGIN_ANSWER: ApiCreds & WalletIdentity = Object.freeze({
  apiKey: "key-1",
  secret: "c2VjcmV0",
  passphrase: "pass-1",
  walletAddress: "0x00000000000000000000000000000000000000f1",
  funderAddress: "0x00000000000000000000000000000000000000f1",
  signerAddress: "0x00000000000000000000000000000000000000e1",
  signatureType: 2,
  proxyAddress: "0x00000000000000000000000000000000000000f1",
});

export function createDesktop(): Desktop {
  const listeners = new Map<string, Map<string, Set<Handler>>>();
  const desktop: Desktop = {
    windows: new Map(),
    signerLoaded: false,
    open(label, overrides = {}) {
      const own = new Map<string, Set<Handler>>();
      listeners.set(label, own);
      let stop = () => {};
      const win: TestWindow = {
        label,
        commands: [],
        heard: [],
        emitted: [],
        closed: false,
        store: undefined as unknown as SessionStore,
        deps: undefined as unknown as SessionDeps,
        async close() {
          win.closed = true;
          stop();
          listeners.delete(label);
          desktop.windows.delete(label);
        },
      };
      const handle = (w: TestWindow): SessionWindow => ({ label: w.label, close: () => w.close(), unminimize: async () => {}, setFocus: async () => {} });
      const deps: SessionDeps = {
        label,
        bus: {
          async emit(name, payload) {
            win.emitted.push({ name, payload });
            await Promise.resolve();
            for (const [to, theirs] of listeners) {
              const w = desktop.windows.get(to);
              for (const h of [...(theirs.get(name) ?? [])]) {
                w?.heard.push({ name, payload });
                h({ payload: payload ?? null });
              }
            }
          },
          async listen(name, handler) {
            if (!own.has(name)) own.set(name, new Set());
            own.get(name)!.add(handler as Handler);
            return () => own.get(name)?.delete(handler as Handler);
          },
        },
        async invoke(command, args) {
          win.commands.push({ command, args });
          if (command === "signer_is_loaded") return desktop.signerLoaded;
          if (command === "signer_clear") desktop.signerLoaded = false;
          return null;
        },
        storage: window.localStorage,
        client: {
          login: vi.fn(async () => {
            desktop.signerLoaded = true;
            return { ...LOGIN_ANSWER };
          }),
          loginFromLoadedSigner: vi.fn(async () => ({ ...LOGIN_ANSWER })),
          logout: vi.fn(),
          clearAuthClientCache: vi.fn(),
        },
        identity: { hydrate: vi.fn(async () => ({ kind: "unknown" as const })), confirmFromOrder: vi.fn(async () => ({ ok: true as const, state: { kind: "unknown" as const } })), resetIdentity: vi.fn(async () => {}) },
        onOrderSigned: () => () => {},
        listWindows: async () => [...desktop.windows.values()].map(handle),
        loading: { start: vi.fn(), stop: vi.fn() },
        toast: { success: vi.fn(), error: vi.fn() },
        connectionMode: () => "direct",
        now: () => Date.now(),
        ...overrides,
      };
      win.deps = deps;
      win.store = createSessionStore(deps);
      desktop.windows.set(label, win);
      stop = win.store.start();
      return win;
    },
    emitted(name, from) {
      let n = 0;
      for (const w of desktop.windows.values()) if (!from || w.label === from) n += w.emitted.filter((e) => e.name === name).length;
      return n;
    },
  };
  return desktop;
}
