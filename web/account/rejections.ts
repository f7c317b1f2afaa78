// What a refused order means: the venue's free text, status or edge page turned into one class
// code and a short message, and the small verdicts on lost answers, remaining sizes and cancels.
import { errorText, extractErrorFacts, looksLikeHtmlBlockPage } from "./error-facts";

export const SIZE_EPSILON = 1e-6;
export const PLACE_ANSWER_LOST = "PLACE_ANSWER_LOST";
export const AMBIGUOUS_STATUSES: readonly number[] = Object.freeze([502, 504, 524]);
export const REGION_UNAVAILABLE_MESSAGE = "This service is not available in your region.";

export interface Classification {
  code: string;
  friendly: string;
  raw: string;
}

interface MatchInput {
  error: unknown;
  status: number | undefined;
  text: string;
}

interface RejectionClass {
  code: string;
  friendly: string;
  patterns?: readonly RegExp[];
  statuses?: readonly number[];
  matcher?: (input: MatchInput) => boolean;
}

const ci = (...sources: string[]) => sources.map((s) => new RegExp(s, "i"));

type Rec = Record<string, unknown>;
const asRec = (v: unknown): Rec | null => (v !== null && typeof v === "object" ? (v as Rec) : null);

function gatheredTexts(error: unknown, text: string): string[] {
  const e = asRec(error);
  const out = [text];
  for (const v of [e?.error, asRec(e?.sdkResult)?.error, e?.data, asRec(e?.response)?.data]) {
    if (typeof v === "string" && v !== "") out.push(v);
    else {
      const r = asRec(v);
      for (const t of [r?.error, r?.message]) if (typeof t === "string" && t !== "") out.push(t);
    }
  }
  return out;
}

export const REJECTION_CLASSES: readonly RejectionClass[] = Object.freeze([
  { code: "ENGINE_RESTARTING", patterns: ci("status code 425\\b", "too early"), friendly: "Not placed — orders paused for a few seconds" },
  { code: "CANCEL_ONLY", patterns: ci("cancel[\\s_-]?only", "only accepting cancel"), friendly: "Not placed — cancels only for a few minutes" },
  { code: "POST_ONLY_WINDOW", patterns: ci("post[\\s_-]?only"), friendly: "Not placed — orders paused for a few minutes" },
  {
    code: "CLOB_INTERMITTENT",
    patterns: ci("matching (is )?(disabled|paused|unavailable|suspended|off)", "not currently matching", "orders? may not match"),
    friendly: "Orders may not match for a few minutes",
  },
  { code: "GATEWAY_CHALLENGED", patterns: ci("upstream is (rate-limiting or )?challenging"), friendly: "Not placed — try again in a moment" },
  {
    code: "SERVICE_UNAVAILABLE",
    patterns: ci("bad gateway", "gateway time-?out", "service unavailable", "temporarily unavailable", "under maintenance", "\\bmaintenance\\b", "server is restarting|\\brestarting\\b", "status code 50[234]\\b"),
    friendly: "Not placed — Polymarket unavailable, retry soon",
  },
  {
    code: "MARKET_NOT_ACCEPTING",
    patterns: ci("not accepting orders", "trading (is )?(halted|paused|suspended)", "market (is )?(closed|halted|paused|suspended|not active|inactive)"),
    friendly: "Market not accepting orders right now",
  },
  {
    code: "RATE_LIMITED",
    patterns: ci("rate[\\s_-]?limit", "too many requests", "status code 429\\b", "error\\s*(?:code)?:?\\s*1015\\b"),
    friendly: "Too many orders — wait a few seconds",
  },
  { code: "SIGNER_API_KEY_MISMATCH", patterns: ci("order signer address has to be", "signer address.*api ?key"), friendly: "Wrong key for this wallet — sign in again" },
  {
    code: "AUTH_SESSION",
    patterns: [/unauthorized/i, /(?<![\d.])\b401\b(?!\.\d)/, /invalid (api )?key/i, /\bsignature\b/i, /api credentials/i, /not authenticated/i],
    friendly: "Session expired — sign in again",
  },
  { code: "BALANCE_FEE_MARGIN", patterns: ci("to cover the fee estimate", "fee estimate:", "required total:"), friendly: "Not enough for the fee — lower the size" },
  {
    code: "BALANCE_INSUFFICIENT_STALE",
    matcher: ({ text }) =>
      /balance is not enough/i.test(text) &&
      /sum of active orders:\s*0(?:\.0+)?\s*(?:[,)\s]|$)/i.test(text) &&
      /sum of matched orders:\s*0(?:\.0+)?\s*(?:[,)\s]|$)/i.test(text),
    friendly: "Position out of date — retry in a few seconds",
  },
  { code: "BALANCE_INSUFFICIENT", patterns: ci("sum of matched orders", "balance is not enough"), friendly: "Not enough free balance — size down or cancel" },
  {
    code: "PROTOCOL_V2_APPROVAL_MISSING",
    patterns: ci("allowance is not enough[\\s\\S]*?spender:\\s*0xe3333700ca9d93003f00f0f71f8515005f6c00aa"),
    friendly: "Your wallet hasn't approved Polymarket's V2 exchange yet, so this V2 market can't be traded from it. Nothing was placed.",
  },
  { code: "ALLOWANCE_PENDING", patterns: ci("\\ballowance\\b", "not approved", "\\bapproval\\b"), friendly: "Approval syncing — retry in a few seconds" },
  { code: "TICK_SIZE_UNAVAILABLE", patterns: ci("confirm this market's price increment"), friendly: "Not placed — try again in a moment" },
  { code: "PRICE_OFF_GRID", patterns: ci("tick size", "invalid price", "price .*(invalid|not allowed|out of)"), friendly: "Price not allowed — move it one tick" },
  {
    code: "BELOW_MIN_SIZE",
    patterns: ci("lower than the (\\w+ )?minimum", "size \\(.*\\) lower", "below the minimum"),
    friendly: "Below minimum size — cancel your other order",
  },
  {
    code: "SELF_CROSS",
    patterns: ci("crosses the book", "self[\\s_-]?(cross|trade)", "would (self[\\s_-]?)?(cross|trade)"),
    friendly: "Crosses your own order — cancel it first",
  },
  { code: "ORDER_NOT_FOUND", patterns: ci("\\bnot[_\\s-]?found\\b", "does not exist", "unknown order"), friendly: "Order not found — check My Bets" },
  {
    code: "GATEWAY_REGION_BLOCKED",
    matcher: ({ error, status, text }) => {
      const facts = extractErrorFacts(error);
      return facts.code === "geo_restricted" || (status === 451 && facts.code === null && text === REGION_UNAVAILABLE_MESSAGE);
    },
    friendly: "Blocked in your region — sign out and back in",
  },
  {
    code: "POLYMARKET_REGION_CLOSE_ONLY",
    matcher: ({ error, text }) => gatheredTexts(error, text).some((t) => /trading restricted in your region/i.test(t)),
    friendly: "Not placed — from your location Polymarket only allows closing",
  },
  {
    code: "CONNECTION_OR_BLOCKED",
    statuses: [403, 451],
    patterns: [
      ...ci("failed to fetch", "fetch failed", "\\bload failed\\b", "network ?error", "\\beconn(reset|refused|aborted)\\b", "\\benotfound\\b", "connection (reset|refused|closed|aborted|failed|error)", "could ?n'?t (reach|connect)", "net::err_", "\\berr_(network|connection|internet|name_not_resolved|connection_reset|connection_refused)\\b"),
      /(?<![\d.])\b(403|451)\b(?!\.\d)/,
      ...ci("access denied", "(geo|region|ip)[\\s-]?block", "not available in your (region|country|location)", "restricted (region|jurisdiction|location|territory)"),
    ],
    friendly: "Couldn't reach Polymarket — check My Bets",
  },
] satisfies RejectionClass[]);

function statusOf(error: unknown): number | undefined {
  const s = asRec(error)?.status;
  const n = typeof s === "number" ? s : typeof s === "string" && s.trim() !== "" ? Number(s) : NaN;
  return Number.isFinite(n) ? n : undefined;
}

export function classifyOrderError(error: unknown): Classification | undefined {
  const text = errorText(error);
  const status = statusOf(error);
  if (looksLikeHtmlBlockPage(text)) return { code: "EDGE_BLOCKED", friendly: "Order blocked — check My Bets before retrying", raw: text };
  if (!text && status === undefined) return undefined;
  for (const c of REJECTION_CLASSES) {
    const hit = c.matcher
      ? c.matcher({ error, status, text })
      : (status !== undefined && (c.statuses ?? []).includes(status)) || (c.patterns ?? []).some((re) => re.test(text));
    if (hit) return { code: c.code, friendly: c.friendly, raw: text };
  }
  return undefined;
}

export function orderErrorText(error: unknown): string {
  const c = classifyOrderError(error);
  if (c) return c.friendly;
  if (typeof error === "string") return error;
  return errorText(error);
}

// Made on first use: this module travels with the entry script, and a page's first number format
// costs it tens of milliseconds of locale data before its first frame.
let usdFormat: Intl.NumberFormat | null = null;
const usd = (): Intl.NumberFormat => (usdFormat ??= new Intl.NumberFormat("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 }));

export function insufficientBalanceText(args: {
  side: string;
  balance?: number;
  activeSum?: number;
  matchedSum?: number;
  orderAmount?: number;
}): string | undefined {
  const { side, balance, activeSum = 0, matchedSum = 0, orderAmount } = args;
  if (typeof balance !== "number" || typeof orderAmount !== "number" || !(activeSum + matchedSum > 0)) return undefined;
  const free = Math.max(0, balance - activeSum - matchedSum) / 1_000_000;
  const sell = String(side).toUpperCase() === "SELL";
  return `Only ${sell ? "" : "$"}${usd().format(free)}${sell ? " contracts" : ""} free — cancel an order or size down`;
}

// ---- lost answers --------------------------------------------------------------------------

export function isAnswerLost(result: unknown): boolean {
  const r = asRec(result);
  return !!r && (r.answerLost === true || r.code === PLACE_ANSWER_LOST);
}

const EDGE_TIMEOUT = [/gateway time-?out/i, /bad gateway/i, /a timeout occurred/i, /error code:?\s*524\b/i];

export function isAmbiguousOrderResult(error: unknown): boolean {
  const e = asRec(error);
  if (!e) return false;
  if (isAnswerLost(e) || e.isTimeout === true) return true;
  const status = typeof e.status === "number" ? e.status : e.statusCode;
  if (typeof status === "number" && status > 0) return AMBIGUOUS_STATUSES.includes(status);
  const message = typeof e.message === "string" ? e.message : "";
  if (/status code (502|504|524)\b/.test(message)) return true;
  return looksLikeHtmlBlockPage(message) && EDGE_TIMEOUT.some((re) => re.test(message));
}

export interface LostAnswerError extends Error {
  code: typeof PLACE_ANSWER_LOST;
  answerLost: true;
  isTimeout?: boolean;
  status?: number;
}

export function lostAnswerError(cause: unknown): LostAnswerError {
  const error = new Error("Order not confirmed — check your open orders", { cause }) as LostAnswerError;
  error.code = PLACE_ANSWER_LOST;
  error.answerLost = true;
  const c = asRec(cause);
  if (c?.isTimeout === true) {
    error.name = "TimeoutError";
    error.isTimeout = true;
  }
  const status = typeof c?.status === "number" ? c.status : c?.statusCode;
  if (typeof status === "number" && status > 0) error.status = status;
  return error;
}

// ---- order records -------------------------------------------------------------------------

const num = (v: unknown): number | undefined => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : undefined;
};

export function remainingSizeOf(order: unknown): number | undefined {
  const o = asRec(order);
  if (!o) return undefined;
  const remaining = num(o.size_remaining ?? o.sizeRemaining);
  if (remaining !== undefined) return Math.max(0, remaining);
  const original = num(o.original_size ?? o.size ?? o.originalSize);
  if (original === undefined) return undefined;
  return Math.max(0, original - (num(o.size_matched ?? o.sizeMatched) ?? 0));
}

export type StatusVerdict = "live" | "not-live" | "unknown";

export function orderStatusVerdict(order: unknown): StatusVerdict {
  const o = asRec(order);
  const status = typeof o?.status === "string" ? o.status.toLowerCase() : "";
  if (status === "canceled" || status === "cancelled") return "not-live";
  const remaining = remainingSizeOf(o);
  if (remaining !== undefined) return remaining > SIZE_EPSILON ? "live" : "not-live";
  if (status === "live" || status === "delayed") return "live";
  return "unknown";
}

export type CancelVerdict = "cancelled" | "filled" | "gone" | "live" | "unknown";

export function cancelVerdict(answer: unknown): CancelVerdict {
  const a = asRec(answer);
  if (!a) return "unknown";
  if (a.error !== undefined && a.error !== null && a.error !== false) {
    const text = typeof a.error === "string" ? a.error : JSON.stringify(a.error);
    return a.status === 404 || /not[_ -]?found|does not exist/i.test(text) ? "gone" : "unknown";
  }
  if (typeof a.status === "string" && /cancel/i.test(a.status)) return "cancelled";
  const verdict = orderStatusVerdict(a);
  return verdict === "live" ? "live" : verdict === "not-live" ? "filled" : "unknown";
}

export const isTerminalCancelVerdict = (v: CancelVerdict): boolean => v === "cancelled" || v === "filled" || v === "gone";
