// Reading status, code and message out of any error shape, and recognising HTML block pages that
// the network edge answers in place of the venue.

export interface ErrorFacts {
  status: number | null;
  code: string | null;
  message: string | null;
}

type Rec = Record<string, unknown>;
const asRec = (v: unknown): Rec | null => (v !== null && typeof v === "object" ? (v as Rec) : null);
const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

export function extractErrorFacts(value: unknown): ErrorFacts {
  const root = asRec(value);
  const sdk = asRec(root?.sdkResult);
  const places = [root, asRec(root?.error), asRec(root?.data), asRec(root?.body), sdk, asRec(sdk?.error), asRec(asRec(root?.response)?.data)];
  const facts: ErrorFacts = { status: null, code: null, message: null };
  for (const place of places) {
    if (!place) continue;
    const status = typeof place.status === "number" ? place.status : place.statusCode;
    if (facts.status === null && typeof status === "number" && Number.isFinite(status) && status > 0) facts.status = status;
    facts.code ??= text(place.code);
    facts.message ??= text(place.message);
  }
  if (facts.message === null) facts.message = text(root?.error);
  return facts;
}

const PAGE_START = [/^\s*<!doctype\s+html/i, /^\s*<html[\s>]/i];
const PAGE_TAGS = [/<html[\s>]/i, /<head[\s>]/i, /<body[\s>]/i, /<title[\s>]/i, /<div[\s>]/i, /<span[\s>]/i, /<\/p>/i, /<h[12][\s>]/i];

export function looksLikeHtmlBlockPage(value: unknown): boolean {
  if (typeof value !== "string" || value === "") return false;
  if (PAGE_START.some((re) => re.test(value))) return true;
  return PAGE_TAGS.filter((re) => re.test(value)).length >= 3;
}

export interface BlockPage {
  isDocument: true;
  cloudflare: boolean;
  cookieError: boolean;
  rayId: string | null;
}

const CLOUDFLARE = [/cf-error-details/i, /cf-wrapper/i, /you have been blocked/i, /unable_to_access/i, /attention required/i, /cloudflare/i];
const COOKIE = [/cf-cookie-error/i, /enable_cookies/i, /please enable cookies/i];

export function describeBlockPage(value: unknown): BlockPage | null {
  if (!looksLikeHtmlBlockPage(value)) return null;
  const page = value as string;
  const cloudflare = CLOUDFLARE.some((re) => re.test(page));
  const ray =
    /Ray ID:\s*<strong[^>]*>\s*([0-9a-f]{8,32})\s*</i.exec(page) ?? /Ray ID:\s*([0-9a-f]{8,32})\b/i.exec(page);
  return { isDocument: true, cloudflare, cookieError: cloudflare && COOKIE.some((re) => re.test(page)), rayId: ray?.[1] ?? null };
}

// The text of an error: the value itself when it is a text, else its message, else its `error`
// when that is a text.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  const e = asRec(error);
  return text(e?.message) ?? text(e?.error) ?? "";
}
