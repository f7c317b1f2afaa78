// What kind of failure a sign-in met: a code, whether a retry may help, and the message to show.
import { describeBlockPage, looksLikeHtmlBlockPage } from "./error-facts";
import { VENUE_SITE_URL } from "./venue-http";

export const VENUE_KEY_EXPORT_URL = "https://reveal.magic.link/polymarket";

export interface SignInErrorClass {
  code: string;
  retryable: boolean;
  statuses?: readonly number[];
  patterns: readonly RegExp[];
  friendly: string;
}

const ci = (...sources: string[]) => sources.map((s) => new RegExp(s, "i"));
const RATE_TEXT = "Polymarket is rate-limiting sign-ins right now. Wait ~30 seconds, then try again.";

export const SIGN_IN_ERROR_CLASSES: readonly SignInErrorClass[] = Object.freeze([
  {
    code: "GEO_BLOCKED", retryable: true, statuses: [451, 403],
    patterns: [/\b451\b/, ...ci("geo|jurisdiction|region-?block", "not available in your (region|country|location)", "restricted (region|jurisdiction|location|territory)", "access denied")],
    friendly: "Polymarket isn't reachable from your location. Turn off any VPN and try again; if it keeps happening, contact support.",
  },
  { code: "GATEWAY_CHALLENGED", retryable: true, patterns: ci("upstream is (rate-limiting or )?challenging"), friendly: RATE_TEXT },
  { code: "RATE_LIMITED", retryable: true, statuses: [429], patterns: [/\b429\b/, /\b1015\b/, ...ci("rate[\\s_-]?limit", "too many requests")], friendly: RATE_TEXT },
  {
    code: "SERVICE_UNAVAILABLE", retryable: true, statuses: [500, 502, 503, 504],
    patterns: [/\b5\d\d\b/, ...ci("bad gateway", "gateway time-?out", "service unavailable", "temporarily unavailable", "under maintenance|\\bmaintenance\\b", "\\brestarting\\b")],
    friendly: "Polymarket's login service is briefly unavailable (likely a restart or maintenance). Try again in a minute.",
  },
  {
    code: "NETWORK", retryable: true,
    patterns: ci("failed to fetch", "fetch failed", "\\bload failed\\b", "network ?error", "\\beconn(reset|refused|aborted)\\b", "\\benotfound\\b", "connection (reset|refused|closed|aborted|failed|error)", "could ?n'?t (reach|connect)", "net::err_", "timed? ?out"),
    friendly: "Couldn't reach Polymarket. Check your internet connection (and turn off any VPN), then try again.",
  },
  {
    code: "SIGNER_BLOCKED", retryable: false, patterns: ci("restricted: signing", "only available from the main", "restricted to main window"),
    friendly: "Signing was blocked from this window. Please close and reopen the app, then sign in from the main window.",
  },
  {
    code: "NO_SIGNER", retryable: false, patterns: ci("no signer loaded", "signer.*(not loaded|undefined|missing)", "call signer_load"),
    friendly: "Your signing key didn't load. Please re-enter your private key and try again.",
  },
  {
    code: "BAD_KEY", retryable: false, patterns: ci("invalid (private )?(key|format|length|hex)", "expected 0x", "secp256k1", "zero.*private key", "on-curve|off-curve"),
    friendly: "That private key isn't valid. Paste the full key — 0x followed by 64 hex characters.",
  },
  {
    code: "WALLET_NOT_SETUP", retryable: false,
    patterns: ci("poly_1271 is not supported", "maker (address )?not allowed", "order signer address", "not (deployed|registered)", "signer address has to be"),
    friendly: `This wallet isn't fully set up for trading yet. Finish setup and add funds at ${VENUE_SITE_URL}, then sign in again.`,
  },
  {
    code: "WRONG_KEY", retryable: false, patterns: ci("signer does not match", "does not (own|control)", "wrong (wallet|key|account)"),
    friendly: `This private key doesn't control that Polymarket wallet. Use the key for the account that owns the funds: export it again from ${VENUE_KEY_EXPORT_URL} for an email, Google, Telegram or Steam sign-in, or from your wallet (MetaMask, Phantom) for a wallet sign-in.`,
  },
  {
    code: "CREDENTIALS", retryable: true,
    patterns: [...ci("failed to create.*api credentials", "api credentials"), /\b401\b/, ...ci("unauthorized", "invalid (api )?key", "not authenticated")],
    friendly: `Polymarket didn't return trading credentials. This is usually temporary — try again in a moment. If it keeps happening, make sure your wallet is funded and set up at ${VENUE_SITE_URL}.`,
  },
]);

export interface SignInErrorVerdict {
  code: string;
  friendly: string;
  retryable: boolean;
  raw: string;
}

function textOf(error: unknown): string {
  if (typeof error === "string") return error;
  const e = error as { message?: unknown; error?: unknown } | null;
  if (e && typeof e === "object") {
    if (typeof e.message === "string" && e.message) return e.message;
    if (typeof e.error === "string") return e.error;
  }
  return "";
}

export function classifySignInError(error: unknown): SignInErrorVerdict | null {
  const text = textOf(error);
  const s = (error as { status?: unknown } | null)?.status;
  const status = typeof s === "number" ? s : undefined;
  const raw = text || String(error);
  if (looksLikeHtmlBlockPage(text) && status !== 451) {
    const ray = describeBlockPage(text)?.rayId;
    const friendly = `Polymarket's security layer blocked this request before it reached the exchange. Wait a minute and try again; if it keeps happening, contact support.${ray ? ` (Reference: ${ray})` : ""}`;
    return { code: "EDGE_BLOCKED", friendly, retryable: true, raw };
  }
  for (const c of SIGN_IN_ERROR_CLASSES) {
    if ((status !== undefined && c.statuses?.includes(status)) || c.patterns.some((re) => re.test(text)))
      return { code: c.code, friendly: c.friendly, retryable: c.retryable, raw };
  }
  return null;
}

export function signInErrorMessage(error: unknown): string {
  return classifySignInError(error)?.friendly ?? (textOf(error) || "Failed to connect to Polymarket.");
}
