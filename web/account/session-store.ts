// Who is signed in, in one window. The main window owns the session: it signs in, hands the venue
// credentials to the program's streams, and answers the other windows, which obtain the
// credentials and the wallet identity over window-to-window events and never sign in themselves.
// The non-secret part lives in local storage under "core" (shared by every window); the
// credentials live only in memory.
//
// Free of React: the provider wraps one store per window, and tests run several stores, one per
// window, over one event bus on a virtual clock.
import { dispatchWindowEvent } from "../platform/egress-events";
import { emit as shellEmit, getAllWindows, invoke as shellInvoke, listen as shellListen } from "../platform/shell";
import { accountIdentity } from "./account-identity";
import { noteGeoBlockFromSignIn } from "./gateway-region";
import { classifySignInError, signInErrorMessage } from "./sign-in-errors";
import type { tradingClient, ApiCreds, WalletIdentity } from "./trading-client";
import { venueDescriptor, type VenueDescriptor } from "./venue-descriptor";
import { closeWindowGracefully } from "../shell/window-close";

// The trading client and the signer bridge bring the Ethereum libraries: they load with the first
// sign-in, not with the page.
const loadTradingClient = () => import("./trading-client");
const loadSignerBridge = () => import("./signer-bridge");

const isValidPrivateKey = (key: unknown) => typeof key === "string" && /^0x[0-9a-fA-F]{64}$/.test(key.trim());
const isValidAddress = (a: unknown) => typeof a === "string" && /^0x[0-9a-fA-F]{40}$/.test(a.trim());

// The connection mode as the trading client reads it: straight from the stored settings.
function storedConnectionMode(): string {
  try {
    const mode = JSON.parse(window.localStorage.getItem("settings") ?? "null")?.global?.clobConnectionMode;
    return typeof mode === "string" && mode.toLowerCase() === "proxy" ? "proxy" : "direct";
  } catch {
    return "direct";
  }
}

export const CORE_STORAGE_KEY = "core";
export const LOCAL_STORAGE_UPDATE_EVENT = "local-storage-update";
export const CLOSE_GUARD_RELEASE_EVENT = "close-guard-release";

export const SESSION_EVENTS = Object.freeze({
  session: "polymarket-api-creds-session",
  clear: "polymarket-api-creds-session-clear",
  request: "polymarket-api-creds-session-request",
  invalidate: "polymarket-identity-invalidate",
  signerChanged: "polymarket-signer-state-changed",
  signerRequest: "polymarket-signer-state-request",
});

// A secondary window asks for the session this often until it arrives.
export const SESSION_REQUEST_FAST_MS = 600;
export const SESSION_REQUEST_FAST_TRIES = 8;
export const SESSION_REQUEST_SLOW_MS = 5_000;
export const SIGNER_STATE_FALLBACK_MS = 1_500;

export const NO_KEY_MESSAGE = "Polymarket login expects the user signer private key.";

type Rec = Record<string, unknown>;
const asRec = (v: unknown): Rec | null => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : null);
const text = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);

export interface CoreState {
  walletAddress: string | null;
  signerAddress: string | null;
  funderAddress: string | null;
  signatureType: number;
  proxyAddress: string | null;
  exchange: VenueDescriptor;
  exchangeToken: null;
  vendorClientId: string | null;
  accountDetails: { walletAddress: string; currencyCode: string } | null;
  currencyCode: string;
  currencyExchangeRates: Record<string, number>;
  lastLoginDate: string | null;
  apiCreds: null;
}

export function normalizeCoreState(raw: unknown): CoreState {
  const r = asRec(raw) ?? {};
  const signer = isValidAddress(r.signerAddress) ? String(r.signerAddress).trim().toLowerCase() : null;
  const wallet = text(r.walletAddress) ?? signer;
  const funder = text(r.funderAddress) ?? wallet;
  const n = typeof r.signatureType === "string" && r.signatureType.trim() !== "" ? Number(r.signatureType) : r.signatureType;
  const type = typeof n === "number" && Number.isFinite(n) && Number.isInteger(n) && n >= 0 && n <= 3 ? n : 0;
  const rates = asRec(r.currencyExchangeRates);
  return {
    walletAddress: wallet,
    signerAddress: signer,
    funderAddress: funder,
    signatureType: type,
    proxyAddress: funder && signer && funder.toLowerCase() !== signer ? funder : null,
    exchange: venueDescriptor,
    exchangeToken: null,
    vendorClientId: wallet,
    accountDetails: (asRec(r.accountDetails) as CoreState["accountDetails"]) ?? null,
    currencyCode: text(r.currencyCode) ?? "USDC",
    currencyExchangeRates: (rates as Record<string, number>) ?? { USDC: 1 },
    lastLoginDate: text(r.lastLoginDate),
    apiCreds: null,
  };
}

export const defaultCoreState = (): CoreState => normalizeCoreState({});

export interface TradingAuth {
  privateKey: null;
  signerAddress: string | null;
  funderAddress: string | null;
  signatureType: number;
  walletAddress: string | null;
  apiCreds: null;
  proxyAddress: string | null;
}

export interface SessionState extends Omit<CoreState, "apiCreds" | "exchangeToken"> {
  apiCreds: ApiCreds | null;
  exchangeToken: string | null;
  signerLoaded: boolean | null;
  identityConfirmed: boolean;
  isLoggedIn: boolean;
  tradingAuth: TradingAuth;
}

export interface LoginOptions {
  privateKey?: unknown;
  password?: unknown;
  login?: unknown;
  funderAddress?: unknown;
  walletAddress?: unknown;
  accountAddress?: unknown;
  signatureType?: unknown;
  showSuccessToast?: boolean;
  showErrorToast?: boolean;
}

export interface SessionBus {
  emit(name: string, payload?: unknown): Promise<void>;
  listen<T>(name: string, handler: (e: { payload: T }) => void): Promise<() => void>;
}

export interface SessionWindow {
  label: string;
  close(): Promise<void>;
  unminimize(): Promise<void>;
  setFocus(): Promise<void>;
}

export interface SessionDeps {
  label: string;
  bus: SessionBus;
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  storage: Storage | null;
  client: Pick<typeof tradingClient, "login" | "loginFromLoadedSigner" | "logout" | "clearAuthClientCache">;
  identity: Pick<typeof accountIdentity, "hydrate" | "confirmFromOrder" | "resetIdentity">;
  onOrderSigned: (listener: (record: { primaryType: string; value: unknown; signature: string }) => void) => () => void;
  listWindows: () => Promise<SessionWindow[]>;
  loading: { start(): void; stop(): void };
  toast: { success(text: string): void; error(text: string): void };
  connectionMode: () => string;
  now: () => number;
}

export function recordSignInFailure(code: unknown): void {
  try {
    if (typeof code === "string" && code) dispatchWindowEvent("pm-sign-in-failure", { code });
  } catch {
    // Counting never fails a sign-in.
  }
}

export const isMainLabel = (label: string) => label === "main";
export const takesNoSessionPart = (label: string) => label.includes("marketChartsView") || label.includes("marketInsightView");

function credsOf(value: unknown): ApiCreds | null {
  const r = asRec(value);
  const apiKey = text(r?.apiKey ?? r?.key);
  const secret = text(r?.secret);
  const passphrase = text(r?.passphrase);
  return apiKey && secret && passphrase ? { apiKey, secret, passphrase } : null;
}

const sameCreds = (a: ApiCreds | null, b: ApiCreds | null) =>
  a === b || (!!a && !!b && a.apiKey === b.apiKey && a.secret === b.secret && a.passphrase === b.passphrase);

let originCounter = 0;

export interface SessionStore {
  getState(): SessionState;
  subscribe(listener: () => void): () => void;
  start(): () => void;
  loginUser(options: LoginOptions): Promise<ApiCreds & WalletIdentity>;
  activateLoadedSigner(options?: { signatureType?: unknown; funderAddress?: unknown; showSuccessToast?: boolean; showErrorToast?: boolean }): Promise<{ walletAddress: string; signerAddress: string; signatureType: number }>;
  logoutUser(): Promise<void>;
  logout(): Promise<void>;
  resetCoreState(block?: boolean): Promise<void>;
  updateCoreState(partial: Partial<CoreState>): void;
  setAccountDetails(details: { walletAddress: string; currencyCode?: string }): void;
  setCurrencyCode(code: string): void;
  setCurrencyExchangeRates(rates: Record<string, number>): void;
  getTradingAuth(): TradingAuth;
  readonly shouldBlockUpdates: { current: boolean };
}

export function createSessionStore(deps: SessionDeps): SessionStore {
  const { label, bus } = deps;
  const main = isMainLabel(label);
  const origin = `${label || "unknown"}#core${++originCounter}`;
  const shouldBlockUpdates = { current: false };
  const listeners = new Set<() => void>();

  const readStored = (): unknown => {
    try {
      const t = deps.storage?.getItem(CORE_STORAGE_KEY);
      return t ? JSON.parse(t) : null;
    } catch {
      return null;
    }
  };
  let persisted = normalizeCoreState(readStored());
  let apiCreds: ApiCreds | null = null;
  let signerLoaded: boolean | null = null;
  let identityConfirmed = main;
  let snapshot: string | null = null;
  let state: SessionState;

  const build = (): SessionState => {
    const tradingAuth: TradingAuth = {
      privateKey: null,
      signerAddress: persisted.signerAddress,
      funderAddress: persisted.funderAddress ?? persisted.walletAddress,
      signatureType: persisted.signatureType,
      walletAddress: persisted.walletAddress,
      apiCreds: null,
      proxyAddress: persisted.proxyAddress,
    };
    const isLoggedIn = !!persisted.walletAddress && signerLoaded !== false;
    return Object.freeze({
      ...persisted,
      apiCreds,
      exchangeToken: isLoggedIn ? persisted.walletAddress : null,
      signerLoaded,
      identityConfirmed,
      isLoggedIn,
      tradingAuth,
    });
  };
  state = build();
  const changed = () => {
    state = build();
    for (const l of [...listeners]) {
      try {
        l();
      } catch {
        // A listener's fault stays its own.
      }
    }
  };

  const quiet = (p: Promise<unknown> | unknown) => {
    if (p && typeof (p as Promise<unknown>).catch === "function") (p as Promise<unknown>).catch(() => {});
  };
  const send = (name: string, payload?: unknown) => quiet(bus.emit(name, payload));
  const call = (command: string, args?: Record<string, unknown>) => deps.invoke(command, args);

  const writePersisted = (next: CoreState) => {
    persisted = next;
    try {
      deps.storage?.setItem(CORE_STORAGE_KEY, JSON.stringify(next));
    } catch {
      // The state still holds for this window.
    }
    send(LOCAL_STORAGE_UPDATE_EVENT, { key: CORE_STORAGE_KEY, value: next, origin });
    changed();
  };
  const mergePersisted = (partial: Partial<CoreState> | Rec) => writePersisted(normalizeCoreState({ ...persisted, ...partial }));

  const setSignerLoaded = (loaded: boolean) => {
    if (signerLoaded === loaded) return;
    signerLoaded = loaded;
    changed();
  };

  const identityOf = (w: WalletIdentity) => ({
    walletAddress: w.walletAddress,
    funderAddress: w.walletAddress,
    signatureType: w.signatureType,
    signerAddress: w.signerAddress,
    proxyAddress: w.proxyAddress,
  });
  let currentIdentity: ReturnType<typeof identityOf> | null = null;

  const currentSessionIdentity = () =>
    currentIdentity ?? {
      walletAddress: persisted.walletAddress,
      funderAddress: persisted.walletAddress,
      signatureType: persisted.signatureType,
      signerAddress: persisted.signerAddress,
      proxyAddress: persisted.proxyAddress,
    };

  async function signIn(
    obtain: () => Promise<ApiCreds & WalletIdentity>,
    { showSuccessToast, showErrorToast, success }: { showSuccessToast: boolean; showErrorToast: boolean; success: string },
  ): Promise<ApiCreds & WalletIdentity> {
    shouldBlockUpdates.current = false;
    send(SESSION_EVENTS.invalidate);
    deps.loading.start();
    let obtained = false;
    try {
      const result = await obtain();
      obtained = true;
      await call("set_polymarket_auth_session", { apiKey: result.apiKey, apiSecret: result.secret, apiPassphrase: result.passphrase });
      setSignerLoaded(true);
      send(SESSION_EVENTS.signerChanged, { loaded: true });
      const creds = credsOf(result);
      currentIdentity = identityOf(result);
      if (creds) {
        apiCreds = creds;
        send(SESSION_EVENTS.session, { apiCreds: creds, identity: currentIdentity });
      } else {
        apiCreds = null;
        send(SESSION_EVENTS.clear);
      }
      mergePersisted({
        walletAddress: result.walletAddress,
        signerAddress: result.signerAddress,
        funderAddress: result.walletAddress,
        signatureType: result.signatureType,
        proxyAddress: result.proxyAddress,
        vendorClientId: result.walletAddress,
        accountDetails: { walletAddress: result.walletAddress, currencyCode: "USDC" },
        currencyCode: "USDC",
        currencyExchangeRates: { USDC: 1 },
        lastLoginDate: new Date(deps.now()).toISOString(),
      });
      quiet(deps.identity.hydrate(result.walletAddress));
      if (showSuccessToast) deps.toast.success(success);
      return result;
    } catch (e) {
      console.error("polymarket loginUser FULL error", e);
      if (!obtained) recordSignInFailure(classifySignInError(e)?.code);
      noteGeoBlockFromSignIn(e, { connectionMode: deps.connectionMode() });
      if (showErrorToast) deps.toast.error(signInErrorMessage(e));
      throw e;
    } finally {
      deps.loading.stop();
    }
  }

  const firstText = (...values: unknown[]) => values.map(text).find((v) => v !== null) ?? undefined;

  async function loginUser(options: LoginOptions) {
    const key = [options.privateKey, options.password, options.login].find((v) => typeof v === "string" && isValidPrivateKey(v.trim()));
    if (typeof key !== "string") throw new Error(NO_KEY_MESSAGE);
    const funderAddress = firstText(options.funderAddress, options.walletAddress, options.accountAddress);
    return signIn(
      () => deps.client.login({ privateKey: key.trim(), signatureType: options.signatureType, funderAddress }),
      { showSuccessToast: options.showSuccessToast ?? true, showErrorToast: options.showErrorToast ?? true, success: "Connected to Polymarket!" },
    );
  }

  async function activateLoadedSigner({ signatureType = 0, funderAddress = null, showSuccessToast = false, showErrorToast = true }: { signatureType?: unknown; funderAddress?: unknown; showSuccessToast?: boolean; showErrorToast?: boolean } = {}) {
    const r = await signIn(
      () => deps.client.loginFromLoadedSigner({ signatureType, funderAddress: firstText(funderAddress) }),
      { showSuccessToast, showErrorToast, success: "Wallet activated." },
    );
    return { walletAddress: r.walletAddress, signerAddress: r.signerAddress, signatureType: r.signatureType };
  }

  async function resetCoreState(block = false) {
    if (block) shouldBlockUpdates.current = true;
    setSignerLoaded(false);
    await Promise.resolve(call("signer_clear")).catch(() => {});
    send(SESSION_EVENTS.signerChanged, { loaded: false });
    await deps.identity.resetIdentity().catch(() => {});
    const keep = { currencyCode: persisted.currencyCode, currencyExchangeRates: persisted.currencyExchangeRates };
    currentIdentity = null;
    writePersisted(normalizeCoreState(keep));
  }

  async function logoutUser() {
    shouldBlockUpdates.current = false;
    try {
      try {
        await bus.emit(CLOSE_GUARD_RELEASE_EVENT);
        const windows = await deps.listWindows();
        await Promise.all(windows.filter((w) => w.label !== "main").map((w) => w.close().catch(() => {})));
        const mainWindow = windows.find((w) => w.label === "main");
        await mainWindow?.unminimize().catch(() => {});
        await mainWindow?.setFocus().catch(() => {});
      } catch {
        // Closing windows is best effort.
      }
      try {
        await resetCoreState();
        await Promise.resolve(call("clear_polymarket_auth_session")).catch(() => {});
        await Promise.resolve(call("stop_stream", { scope: "main" })).catch(() => {});
      } catch {
        // The native side is cleared as far as it lets us.
      }
      apiCreds = null;
      changed();
    } finally {
      try {
        deps.client.logout();
      } finally {
        deps.loading.stop();
      }
    }
  }

  async function logout() {
    apiCreds = null;
    setSignerLoaded(false);
    send(SESSION_EVENTS.clear);
    await Promise.resolve(call("signer_clear")).catch(() => {});
    send(SESSION_EVENTS.signerChanged, { loaded: false });
    await resetCoreState();
    await Promise.resolve(call("clear_polymarket_auth_session")).catch(() => {});
    changed();
  }

  function start(): () => void {
    const stops: Array<() => void> = [];
    const timers = new Set<ReturnType<typeof setTimeout>>();
    let gone = false;
    const later = (fn: () => void, ms: number) => {
      const t = setTimeout(() => {
        timers.delete(t);
        if (!gone) fn();
      }, ms);
      timers.add(t);
      return t;
    };
    const on = <T>(name: string, handler: (payload: T) => void) => {
      bus
        .listen<T>(name, (e) => {
          if (!gone) handler(e.payload);
        })
        .then((stop) => (gone ? stop() : stops.push(stop)))
        .catch(() => {});
    };

    // Other windows' writes of the persisted state.
    on<{ key?: unknown; value?: unknown; origin?: unknown }>(LOCAL_STORAGE_UPDATE_EVENT, (u) => {
      if (!u || u.key !== CORE_STORAGE_KEY || u.origin === origin) return;
      persisted = normalizeCoreState(u.value);
      changed();
    });

    // A stored state that still carries a key is rewritten without it.
    const stored = asRec(readStored());
    if (stored && ("privateKey" in stored || stored.apiCreds !== null && stored.apiCreds !== undefined)) writePersisted(normalizeCoreState(stored));

    // Every window: the signer state.
    let signerFallback: ReturnType<typeof setTimeout> | null = null;
    const askNative = () =>
      Promise.resolve(call("signer_is_loaded")).then(
        (v) => !gone && setSignerLoaded(v === true),
        () => !gone && setSignerLoaded(true),
      );
    on<{ loaded?: unknown }>(SESSION_EVENTS.signerChanged, (p) => {
      if (typeof p?.loaded === "boolean") {
        if (signerFallback) clearTimeout(signerFallback);
        signerFallback = null;
        setSignerLoaded(p.loaded);
      } else void askNative();
    });
    on(SESSION_EVENTS.signerRequest, () => {
      if (signerLoaded !== null) send(SESSION_EVENTS.signerChanged, { loaded: signerLoaded });
    });

    if (main) {
      on(SESSION_EVENTS.request, () => {
        if (apiCreds) send(SESSION_EVENTS.session, { apiCreds, identity: currentSessionIdentity() });
      });
      stops.push(
        deps.onOrderSigned((record) => {
          if (record.primaryType === "Order") quiet(deps.identity.confirmFromOrder(record.value, record.signature));
        }),
      );
      let hydratedFor: string | null | undefined;
      const hydrateOnChange = () => {
        if (persisted.walletAddress === hydratedFor) return;
        hydratedFor = persisted.walletAddress;
        if (hydratedFor) quiet(deps.identity.hydrate(hydratedFor));
      };
      listeners.add(hydrateOnChange);
      stops.push(() => listeners.delete(hydrateOnChange));
      hydrateOnChange();
      // A key still loaded from before a reload is activated again, once.
      if (persisted.walletAddress && signerLoaded !== true) {
        Promise.resolve(call("signer_is_loaded"))
          .then((loaded) => {
            if (gone) return;
            if (loaded !== true) return setSignerLoaded(false);
            return activateLoadedSigner({
              signatureType: persisted.signatureType,
              funderAddress: persisted.funderAddress ?? persisted.walletAddress,
              showErrorToast: false,
            }).then(() => undefined);
          })
          .catch(() => {});
      } else if (!persisted.walletAddress) {
        Promise.resolve(call("signer_is_loaded")).then((v) => !gone && signerLoaded === null && setSignerLoaded(v === true), () => {});
      }
    } else {
      send(SESSION_EVENTS.signerRequest);
      signerFallback = later(() => {
        signerFallback = null;
        if (signerLoaded === null) void askNative();
      }, SIGNER_STATE_FALLBACK_MS);

      if (!takesNoSessionPart(label)) {
        on<{ apiCreds?: unknown; identity?: unknown }>(SESSION_EVENTS.session, (p) => {
          const creds = credsOf(p?.apiCreds);
          let dirty = false;
          if (creds && !sameCreds(creds, apiCreds)) {
            apiCreds = creds;
            dirty = true;
          }
          const identity = asRec(p?.identity);
          if (identity && text(identity.walletAddress)) {
            const snap = JSON.stringify({ creds, identity, mode: deps.connectionMode() });
            if (snap !== snapshot) {
              snapshot = snap;
              mergePersisted({
                walletAddress: identity.walletAddress,
                funderAddress: identity.funderAddress ?? identity.walletAddress,
                signatureType: identity.signatureType,
                signerAddress: text(identity.signerAddress) ?? persisted.signerAddress,
                proxyAddress: text(identity.proxyAddress) ?? persisted.proxyAddress,
              } as Rec);
              deps.client.clearAuthClientCache();
            }
          }
          if (!identityConfirmed) {
            identityConfirmed = true;
            dirty = true;
          }
          if (creds) stopAsking();
          if (dirty) changed();
        });
        on(SESSION_EVENTS.clear, () => {
          snapshot = null;
          apiCreds = null;
          identityConfirmed = false;
          changed();
        });
        on(SESSION_EVENTS.invalidate, () => {
          snapshot = null;
          identityConfirmed = false;
          changed();
        });

        let tries = 0;
        let asking: ReturnType<typeof setTimeout> | null = null;
        const stopAsking = () => {
          if (asking) clearTimeout(asking);
          asking = null;
        };
        const ask = () => {
          asking = null;
          if (apiCreds) return;
          send(SESSION_EVENTS.request);
          tries++;
          asking = later(ask, tries <= SESSION_REQUEST_FAST_TRIES ? SESSION_REQUEST_FAST_MS : SESSION_REQUEST_SLOW_MS);
        };
        ask();
      }
    }

    return () => {
      gone = true;
      for (const t of timers) clearTimeout(t);
      timers.clear();
      for (const stop of stops.splice(0)) {
        try {
          stop();
        } catch {
          // Already gone.
        }
      }
    };
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start,
    loginUser,
    activateLoadedSigner,
    logoutUser,
    logout,
    resetCoreState,
    updateCoreState: (partial) => mergePersisted(partial),
    setAccountDetails: (details) =>
      mergePersisted({ accountDetails: { currencyCode: "USDC", ...details }, ...(details.currencyCode ? { currencyCode: details.currencyCode } : {}) } as Rec),
    setCurrencyCode: (code) => mergePersisted({ currencyCode: code }),
    setCurrencyExchangeRates: (rates) => mergePersisted({ currencyExchangeRates: rates }),
    getTradingAuth: () => state.tradingAuth,
    shouldBlockUpdates,
  };
}

// The window's own dependencies: the shell's events and commands, the trading client, the
// identity service and the shell's windows.
export function windowSessionDeps(
  label: string,
  ui: { loading: SessionDeps["loading"]; toast: SessionDeps["toast"] },
): SessionDeps {
  return {
    label,
    bus: { emit: shellEmit, listen: shellListen },
    invoke: async (command, args) => shellInvoke(command, args),
    storage: typeof window !== "undefined" ? window.localStorage : null,
    client: {
      login: async (args) => (await loadTradingClient()).login(args),
      loginFromLoadedSigner: async (args) => (await loadTradingClient()).loginFromLoadedSigner(args),
      logout: () => void loadTradingClient().then((m) => m.logout()),
      clearAuthClientCache: () => void loadTradingClient().then((m) => m.clearAuthClientCache()),
    },
    identity: accountIdentity,
    onOrderSigned: (listener) => {
      let stop: (() => void) | null = null;
      let gone = false;
      void loadSignerBridge().then((m) => {
        if (!gone) stop = m.onTypedDataSigned(listener);
      });
      return () => {
        gone = true;
        stop?.();
      };
    },
    // Secondary windows go through the graceful closer, so each stops its stream before it goes.
    listWindows: async () => (await getAllWindows()).map((w) => ({ ...w, close: () => closeWindowGracefully(w) })),
    loading: ui.loading,
    toast: ui.toast,
    connectionMode: storedConnectionMode,
    now: () => Date.now(),
  };
}
