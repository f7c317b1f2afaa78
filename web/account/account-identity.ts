// The current trader's identity with the account API: public nickname, public id, private e-mail
// and whether the nickname is locked in. One state per window, replaced as a whole on every change.
import { BUILDER_CODE } from "../platform/build-settings";
import { ApiError, accountApiRequest, clearRefreshCookie, clearSessionToken, storeSessionToken } from "./account-api";

export type IdentityState =
  | { kind: "unknown" }
  | { kind: "no-wallet" }
  | { kind: "no-nickname"; wallet: string }
  | { kind: "pending" | "confirmed"; wallet: string; nickname: string; publicId: string; email: string | null; hasEmail: boolean }
  | { kind: "confirmed-readonly"; wallet: string; nickname: string; publicId: string; hasEmail?: boolean }
  | { kind: "error"; wallet: string; error: string };

export type Failure = { ok: false; code: string; message: string; status?: number; hint?: string };
export type Result<T extends object = object> = ({ ok: true } & T) | Failure;

export const NICKNAME_MIN_LENGTH = 3;
export const NICKNAME_MAX_LENGTH = 32;
export const EMAIL_MAX_LENGTH = 254;
export const RESERVED_NICKNAMES: readonly string[] = Object.freeze(["admin", "root", "polymarket", "quorvellan", "support", "www", "api"]);

export const NICKNAME_ERROR_MESSAGES: Readonly<Record<string, string>> = Object.freeze({
  nickname_taken: "That nickname is taken. Pick another.",
  wallet_already_registered: "This wallet already has a different nickname. Disconnect + reconnect the right wallet.",
  invalid_nickname: "Invalid nickname. 3–32 chars, lowercase letters / digits / hyphens.",
  reserved_nickname: "That nickname is reserved.",
  network_error: "Network error. Check your connection and try again.",
  rate_limit_exceeded: "Too many attempts. Wait a minute and try again.",
  no_native_runtime: "This build cannot reach the Quorvellan API.",
});

export const EMAIL_ERROR_CODES: readonly string[] = Object.freeze([
  "invalid_email", "email_taken", "email_in_use", "no_session", "missing_token", "invalid_token", "consent_required",
  "bad_code", "code_expired", "trader_not_found", "forbidden", "network_error", "rate_limited", "rate_limit_exceeded",
  "no_native_runtime",
]);

// ---- validation --------------------------------------------------------------------------------

export function validateNickname(input: unknown): { ok: true; value: string } | Failure {
  const value = String(input ?? "").trim().toLowerCase();
  const fail = (message: string, code = "invalid_nickname"): Failure => ({ ok: false, code, message });
  if (!value) return fail("Pick a nickname.");
  if (value.length < NICKNAME_MIN_LENGTH) return fail("At least 3 characters.");
  if (value.length > NICKNAME_MAX_LENGTH) return fail("At most 32 characters.");
  if (!/^[a-z0-9-]+$/.test(value)) return fail("Only lowercase letters, digits and hyphens.");
  if (RESERVED_NICKNAMES.includes(value)) return fail("That nickname is reserved.", "reserved_nickname");
  return { ok: true, value };
}

export type EmailHint = "empty" | "tooLong" | "space" | "ascii" | "localDot" | "shape" | "domain";

export function validateEmail(input: unknown): { ok: true; value: string } | (Failure & { hint: EmailHint }) {
  const value = String(input ?? "").trim().toLowerCase();
  const fail = (hint: EmailHint, message: string) => ({ ok: false as const, code: "invalid_email", hint, message });
  if (!value) return fail("empty", "Enter an email address.");
  if (value.length > EMAIL_MAX_LENGTH) return fail("tooLong", "At most 254 characters.");
  if (/\s/.test(value)) return fail("space", "No spaces in an email address.");
  if (/[^\x20-\x7e]/.test(value)) return fail("ascii", "Use only unaccented letters, digits and . _ % + - in an email address.");
  const at = value.indexOf("@");
  const local = at < 0 ? value : value.slice(0, at);
  if (local.startsWith(".") || local.endsWith(".") || local.includes(".."))
    return fail("localDot", "The part before the @ cannot start or end with a dot.");
  if (at < 1 || value.indexOf("@", at + 1) >= 0 || at === value.length - 1)
    return fail("shape", "That does not look like an email address.");
  const domain = value.slice(at + 1);
  if (!domain.includes(".") || domain.startsWith(".") || domain.endsWith(".") || domain.includes(".."))
    return fail("domain", "Check the part after the @.");
  return { ok: true, value };
}

// ---- the state ----------------------------------------------------------------------------------

type Rec = Record<string, unknown>;
const asRec = (v: unknown): Rec | null => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : null);
const isText = (v: unknown): v is string => typeof v === "string" && v !== "";

const UNKNOWN: IdentityState = Object.freeze({ kind: "unknown" });
let state: IdentityState = UNKNOWN;
const subscribers = new Set<(s: IdentityState) => void>();
let emailUnavailable = false;

function publish(next: IdentityState): IdentityState {
  if (next === state) return state;
  state = next;
  for (const fn of [...subscribers]) {
    try {
      fn(next);
    } catch {
      // A subscriber's fault stays its own.
    }
  }
  return state;
}

const holdsSession = (s: IdentityState): s is Extract<IdentityState, { kind: "pending" | "confirmed" }> =>
  s.kind === "pending" || s.kind === "confirmed";

function sessionState(wallet: string, answer: Rec, confirmed: boolean): IdentityState {
  const email = isText(answer.email) ? answer.email : null;
  return Object.freeze({
    kind: confirmed ? "confirmed" : "pending",
    wallet,
    nickname: String(answer.nickname),
    publicId: String(answer.public_id),
    email,
    hasEmail: email !== null,
  });
}

const hasProfile = (a: Rec | null): a is Rec => !!a && a.nickname !== undefined && a.nickname !== null && a.public_id !== undefined && a.public_id !== null;

export const isEmailFeatureUnavailable = (): boolean => emailUnavailable;

function failureOf(e: unknown, fallbackCode: string): Failure {
  if (e instanceof ApiError) return { ok: false, code: e.code ?? fallbackCode, message: e.message, status: e.status };
  return { ok: false, code: "network_error", message: (e instanceof Error && e.message) || "Network error" };
}

export async function reauthenticateWithWallet(wallet: string): Promise<Rec | null> {
  try {
    const { createNativeProxySigner, isSignerLoaded } = await import("./signer-bridge");
    if (!(await isSignerLoaded())) return null;
    const nonce = asRec(await accountApiRequest("/auth/trader/siwe/nonce", { method: "POST", body: { wallet }, skipAuth: true }));
    if (!isText(nonce?.message)) return null;
    const signature = await createNativeProxySigner(wallet).signMessage(nonce.message);
    const answer = asRec(await accountApiRequest("/auth/trader/siwe/verify", { method: "POST", body: { wallet, signature }, skipAuth: true }));
    if (!isText(answer?.accessToken)) return null;
    await storeSessionToken(answer.accessToken);
    return answer;
  } catch {
    return null;
  }
}

// The sign-in and the stored wallet's change both ask for the same wallet at once: one look-up
// (and at most one sign-in with the wallet) serves both.
let hydrating: { wallet: string; promise: Promise<IdentityState> } | null = null;

function hydrate(wallet: unknown, { force = false }: { force?: boolean } = {}): Promise<IdentityState> {
  const w = isText(wallet) ? wallet.toLowerCase() : "";
  if (w && !force && hydrating?.wallet === w) return hydrating.promise;
  const run = hydrateNow(wallet, { force });
  if (w) {
    const entry = { wallet: w, promise: run };
    hydrating = entry;
    void run.finally(() => {
      if (hydrating === entry) hydrating = null;
    });
  }
  return run;
}

async function hydrateNow(wallet: unknown, { force = false }: { force?: boolean } = {}): Promise<IdentityState> {
  if (!isText(wallet)) return publish(Object.freeze({ kind: "no-wallet" }));
  const w = wallet.toLowerCase();
  if (!force && holdsSession(state) && state.wallet === w) return state;
  if (holdsSession(state) && state.wallet !== w) await clearSessionToken();
  let lookup: Rec | null;
  try {
    lookup = asRec(await accountApiRequest(`/wallets/lookup?address=${encodeURIComponent(w)}`, { skipAuth: true }));
  } catch (e) {
    if (e instanceof ApiError && e.status === 404) return publish(Object.freeze({ kind: "no-nickname", wallet: w }));
    return publish(Object.freeze({ kind: "error", wallet: w, error: (e instanceof Error && e.message) || "lookup_failed" }));
  }
  if (lookup?.has_nickname !== true) return publish(Object.freeze({ kind: "no-nickname", wallet: w }));
  try {
    const me = asRec(await accountApiRequest("/affiliates/me"));
    if (hasProfile(me)) return publish(sessionState(w, me, me.nickname_confirmed === true));
  } catch (e) {
    if (e instanceof ApiError && e.status === 401) await clearSessionToken();
  }
  const again = await reauthenticateWithWallet(w);
  if (hasProfile(again)) return publish(sessionState(w, again, again.nickname_confirmed === true));
  return publish(
    Object.freeze({
      kind: "confirmed-readonly",
      wallet: w,
      nickname: String(lookup.nickname ?? ""),
      publicId: String(lookup.public_id ?? ""),
      ...(typeof lookup.has_email === "boolean" ? { hasEmail: lookup.has_email } : {}),
    }),
  );
}

async function claimNickname(wallet: unknown, nickname: unknown): Promise<Result<{ state: IdentityState }>> {
  const valid = validateNickname(nickname);
  if (!valid.ok) return valid;
  if (!isText(wallet)) return { ok: false, code: "no_wallet", message: "Connect a wallet first." };
  const w = wallet.toLowerCase();
  try {
    const answer = asRec(
      await accountApiRequest("/auth/trader/register", { method: "POST", body: { wallet: w, nickname: valid.value }, skipAuth: true }),
    );
    if (!isText(answer?.accessToken) || !hasProfile(answer))
      throw new ApiError({ status: 500, code: "invalid_register_response", message: "Bad server response." });
    await storeSessionToken(answer.accessToken);
    return { ok: true, state: publish(sessionState(w, answer, false)) };
  } catch (e) {
    return failureOf(e, "register_failed");
  }
}

const EMAIL_OFF_STATUSES = [404, 405, 501, 503];
const EMAIL_OFF_CODES = ["invalid_request", "invalid_token", "privy_not_configured", "email_challenge_not_configured"];

async function identityPost(path: string, body: Rec): Promise<Result<{ answer: unknown; wallet: string }>> {
  const s = state;
  if (s.kind !== "pending" && s.kind !== "confirmed" && s.kind !== "confirmed-readonly")
    return { ok: false, code: "no_session", message: "Set your handle first, then add an email." };
  try {
    const answer = await accountApiRequest(path, { method: "POST", body: { ...body, wallet: s.wallet } });
    return { ok: true, answer, wallet: s.wallet };
  } catch (e) {
    if (e instanceof ApiError && (EMAIL_OFF_STATUSES.includes(e.status) || EMAIL_OFF_CODES.includes(e.code ?? ""))) emailUnavailable = true;
    return failureOf(e, "email_failed");
  }
}

async function requestEmailCode(email: unknown): Promise<Result<{ email: string }>> {
  const valid = validateEmail(email);
  if (!valid.ok) return valid;
  const sent = await identityPost("/auth/trader/email/challenge", { email: valid.value, consent: true });
  return sent.ok ? { ok: true, email: valid.value } : sent;
}

async function confirmEmailCode(email: unknown, code: unknown): Promise<Result<{ state: IdentityState }>> {
  const valid = validateEmail(email);
  if (!valid.ok) return valid;
  const digits = String(code ?? "").trim();
  if (!/^\d{6}$/.test(digits)) return { ok: false, code: "bad_code", message: "Enter the six-digit code." };
  const sent = await identityPost("/auth/trader/email/verify", { email: valid.value, code: digits });
  if (!sent.ok) return sent;
  const now = state;
  if (!("wallet" in now) || now.wallet !== sent.wallet || now.kind === "no-nickname" || now.kind === "error") return { ok: true, state: now };
  return { ok: true, state: publish(Object.freeze({ ...now, email: valid.value, hasEmail: true }) as IdentityState) };
}

function emailGateShouldOpen(s: IdentityState, { enabled = true }: { enabled?: boolean } = {}): boolean {
  return (
    enabled &&
    !emailUnavailable &&
    (s.kind === "pending" || s.kind === "confirmed" || s.kind === "confirmed-readonly") &&
    s.hasEmail === false
  );
}

const ZERO_CODE = /^0x0{64}$/i;

// The venue's order library carries the builder attribution code in the signed order's `builder`
// field; `metadata` stays zero. An all-zero code is no attribution at all.
export function isAttributedOrder(order: unknown, code: string = BUILDER_CODE): boolean {
  const builder = asRec(order)?.builder;
  return isText(builder) && !ZERO_CODE.test(builder) && builder.toLowerCase() === code.trim().toLowerCase();
}

async function confirmFromOrder(order: unknown, signature: unknown): Promise<Result<{ state: IdentityState }>> {
  const s = state;
  if (s.kind !== "pending") return { ok: false, code: "not_pending", message: "No confirm required." };
  if (!order || !isText(signature)) return { ok: false, code: "missing_payload", message: "Missing order or signature." };
  if (!isAttributedOrder(order)) return { ok: false, code: "wrong_builder", message: "Order is not attributed to Quorvellan." };
  try {
    const answer = asRec(
      await accountApiRequest("/auth/trader/confirm-order", {
        method: "POST",
        body: { order, signature },
      }),
    );
    if (!isText(answer?.accessToken) || !hasProfile(answer))
      throw new ApiError({ status: 500, code: "invalid_confirm_response", message: "Bad server response." });
    await storeSessionToken(answer.accessToken);
    return {
      ok: true,
      state: publish(
        Object.freeze({
          kind: "confirmed",
          wallet: s.wallet,
          nickname: String(answer.nickname),
          publicId: String(answer.public_id),
          email: s.email ?? null,
          hasEmail: s.hasEmail,
        }),
      ),
    };
  } catch (e) {
    return failureOf(e, "confirm_failed");
  }
}

async function resetIdentity(): Promise<void> {
  await clearSessionToken();
  await clearRefreshCookie();
  publish(UNKNOWN);
}

export const accountIdentity = Object.freeze({
  getIdentity: (): IdentityState => state,
  subscribe(listener: (s: IdentityState) => void): () => void {
    subscribers.add(listener);
    try {
      listener(state);
    } catch {
      // As for every later call.
    }
    return () => {
      subscribers.delete(listener);
    };
  },
  hydrate,
  claimNickname,
  requestEmailCode,
  confirmEmailCode,
  emailGateShouldOpen,
  confirmFromOrder,
  resetIdentity,
  reauthenticateWithWallet,
});

export const getWalletIdentityState = (): IdentityState => state;

export function resetIdentityForTest(): void {
  state = UNKNOWN;
  hydrating = null;
  subscribers.clear();
  emailUnavailable = false;
}
