// The session at the maker's gateway: a challenge signed as a personal message by the program's
// signer buys a short-lived access token, which the merge service and the relayer route carry.
// The token lives in memory only; one sign-in runs at a time and every caller shares it.
import { BUILDER_SIGNER_URL } from "../platform/build-settings";
import { createNativeProxySigner, getSignerAddress } from "../account/signer-bridge";

// Used when the shared relayer route address cannot be parsed (a setting of the build).
export const DEFAULT_GATEWAY_ORIGIN = "https://gateway.quorvellan.com";
// The gateway's shared relayer route; the gateway's other paths live on its origin.
export const SHARED_RELAYER_ROUTE_URL = relayerRouteOf(BUILDER_SIGNER_URL);

function relayerRouteOf(builderUrl: string): string {
  try {
    return `${new URL(builderUrl).origin}/relayer`;
  } catch {
    return `${DEFAULT_GATEWAY_ORIGIN}/relayer`;
  }
}

export function gatewayOrigin(routeAddress: string = SHARED_RELAYER_ROUTE_URL): string {
  try {
    const origin = new URL(routeAddress).origin;
    return origin && origin !== "null" ? origin : DEFAULT_GATEWAY_ORIGIN;
  } catch {
    return DEFAULT_GATEWAY_ORIGIN;
  }
}

export const GATEWAY_CLIENT_HEADERS: Readonly<Record<string, string>> = Object.freeze({
  "Content-Type": "application/json",
  Accept: "application/json",
  "X-Quorvellan-Client": "desktop",
  "X-Quorvellan-App": "quorvellan-polymarket",
});
export const GATEWAY_POST_TIMEOUT_MS = 10_000;
export const TOKEN_RENEW_MARGIN_MS = 30_000;
export const TOKEN_FALLBACK_LIFETIME_MS = 10 * 60_000;

export interface GatewayToken {
  token: string;
  signer: string;
  expiresAtMs: number;
}

export class GatewaySessionError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code: string,
  ) {
    super(message);
    this.name = "GatewaySessionError";
  }
}

export interface GatewaySessionDeps {
  origin?: () => string;
  fetch?: typeof fetch;
  signerAddress?: () => Promise<string>;
  signPersonalMessage?: (address: string, message: string) => Promise<string>;
  now?: () => number;
}

export interface GatewaySession {
  getToken(options?: { force?: boolean }): Promise<string>;
  invalidate(): void;
  peek(): { signer: string; expiresAtMs: number } | null;
}

const isRec = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

export function createGatewaySession(deps: GatewaySessionDeps = {}): GatewaySession {
  const origin = deps.origin ?? (() => gatewayOrigin());
  const doFetch = deps.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init));
  const signerAddress = deps.signerAddress ?? getSignerAddress;
  const sign = deps.signPersonalMessage ?? ((address, message) => createNativeProxySigner(address).signMessage(message));
  const now = deps.now ?? Date.now;
  let held: GatewayToken | null = null;
  let signingIn: Promise<GatewayToken> | null = null;
  // Bumped by invalidate, so a sign-in that was running when the token was dropped is not kept.
  let generation = 0;

  async function post(path: string, body: unknown): Promise<unknown> {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), GATEWAY_POST_TIMEOUT_MS);
    try {
      const response = await doFetch(`${origin()}${path}`, {
        method: "POST",
        headers: { ...GATEWAY_CLIENT_HEADERS },
        body: JSON.stringify(body),
        signal: abort.signal,
        cache: "no-store",
        credentials: "omit",
      });
      let data: unknown = null;
      try {
        data = JSON.parse(await response.text());
      } catch {
        data = null;
      }
      if (response.status < 200 || response.status > 299) {
        const code = isRec(data) && typeof data.code === "string" ? data.code : String(response.status);
        const shown = path.slice(Math.max(0, path.indexOf("/auth/")));
        throw new GatewaySessionError(`gateway session: ${shown} answered ${response.status} (${code})`, response.status, code);
      }
      return data;
    } finally {
      clearTimeout(timer);
    }
  }

  async function signIn(): Promise<GatewayToken> {
    const signer = (await signerAddress()).toLowerCase();
    const challenge = await post("/auth/challenge", { signerAddress: signer });
    if (!isRec(challenge) || typeof challenge.message !== "string" || challenge.challengeId === undefined || challenge.challengeId === null)
      throw new GatewaySessionError("gateway session: the challenge had no message", 0, "bad_challenge");
    const signature = await sign(signer, challenge.message);
    const verified = await post("/auth/verify", { signerAddress: signer, challengeId: challenge.challengeId, signature });
    const token = isRec(verified) && typeof verified.accessToken === "string" ? verified.accessToken : "";
    if (!token) throw new GatewaySessionError("gateway session: no token was issued", 0, "no_token");
    const expires = isRec(verified) && typeof verified.expiresAt === "string" ? Date.parse(verified.expiresAt) : NaN;
    return { token, signer, expiresAtMs: Number.isFinite(expires) ? expires : now() + TOKEN_FALLBACK_LIFETIME_MS };
  }

  async function getToken({ force = false }: { force?: boolean } = {}): Promise<string> {
    if (!force && held && held.expiresAtMs - now() > TOKEN_RENEW_MARGIN_MS) {
      // A token is the signer's own: after a change of wallet it is not handed out.
      const current = (await signerAddress().catch(() => "")).toLowerCase();
      if (held && current === held.signer && held.expiresAtMs - now() > TOKEN_RENEW_MARGIN_MS) return held.token;
      held = null;
    }
    if (!signingIn) {
      const started = generation;
      signingIn = signIn()
        .then((t) => {
          if (started === generation) held = t;
          return t;
        })
        .finally(() => {
          signingIn = null;
        });
    }
    return (await signingIn).token;
  }

  return {
    getToken,
    invalidate() {
      held = null;
      generation++;
    },
    peek: () => (held ? { signer: held.signer, expiresAtMs: held.expiresAtMs } : null),
  };
}

// The one session of the page.
export const gatewaySession: GatewaySession = createGatewaySession();
export const getToken = (options?: { force?: boolean }): Promise<string> => gatewaySession.getToken(options);
export const invalidate = (): void => gatewaySession.invalidate();
