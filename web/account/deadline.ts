// The deadline every venue call runs under, the check of the venue's answers, and the test for a
// rate-limited failure. Shared by the order, merge and approval paths.

export interface TimeoutError extends Error {
  isTimeout: true;
}

export function withDeadline<T>(work: Promise<T> | (() => Promise<T>), ms: number, label: string): Promise<T> {
  const promise = typeof work === "function" ? work() : work;
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      const error = new Error(`${label} timed out after ${ms}ms`) as TimeoutError;
      error.name = "TimeoutError";
      error.isTimeout = true;
      reject(error);
    }, ms);
    promise.then(
      (v) => (clearTimeout(timer), resolve(v)),
      (e) => (clearTimeout(timer), reject(e)),
    );
  });
}

export const isTimeoutError = (e: unknown): boolean => !!e && typeof e === "object" && (e as { isTimeout?: unknown }).isTimeout === true;

type Rec = Record<string, unknown>;
const asRec = (v: unknown): Rec | null => (v !== null && typeof v === "object" ? (v as Rec) : null);
const TEXT_FIELDS = ["errorMsg", "error", "message", "detail", "reason"] as const;
const NESTED = ["data", "result", "response", "order", "errors"] as const;

function describe(v: unknown): string {
  if (typeof v === "string") return v;
  if (v instanceof Error) return v.message;
  try {
    return JSON.stringify(v);
  } catch {
    return String(v);
  }
}

// Finds a reported failure in an answer: its first non-empty text, or the failing status text,
// or "" when it failed without words; undefined when nothing failed.
function failureIn(value: unknown, depth: number, seen: Set<object>): string | undefined {
  const r = asRec(value);
  if (!r || seen.has(r) || depth > 4) return undefined;
  seen.add(r);
  if (r instanceof Error) return r.message;
  let failed = r.success === false || r.ok === false;
  let text = "";
  for (const f of TEXT_FIELDS) {
    const v = r[f];
    if (v === undefined || v === null || v === "" || v === false) continue;
    failed = true;
    if (!text) text = describe(v);
  }
  const status = typeof r.status === "string" && /error|fail|reject/i.test(r.status) ? r.status : "";
  if (status) failed = true;
  if (failed) return text || status;
  for (const key of NESTED) {
    const inner = r[key];
    const items = Array.isArray(inner) ? inner : [inner];
    for (const item of items) {
      const found = failureIn(item, depth + 1, seen);
      if (found !== undefined) return found;
    }
  }
  return undefined;
}

export interface CheckedError extends Error {
  status?: number;
  sdkResult?: unknown;
}

export function checkAnswer<T>(answer: T, fallback = "Polymarket request failed"): T {
  if (answer instanceof Error) throw answer;
  const found = failureIn(answer, 0, new Set());
  if (found === undefined) return answer;
  const error = new Error(found || fallback) as CheckedError;
  const r = asRec(answer);
  const status = typeof r?.status === "number" ? r.status : Number(/status code (\d{3})/i.exec(error.message)?.[1]);
  if (Number.isFinite(status)) error.status = status;
  Object.defineProperty(error, "sdkResult", { value: answer, enumerable: false });
  throw error;
}

const RATE_TEXT = [/rate(?:[\s_-]?)limit(?:ed|ing)?/i, /too many requests/i, /status code 429/i, /error\s*(?:code)?:?\s*1015/i];

export function isRateLimitedError(error: unknown): boolean {
  const e = asRec(error);
  if (e && (e.isRateLimited === true || e.status === 429 || e.statusCode === 429 || e.code === "RATE_LIMITED")) return true;
  const text = typeof error === "string" ? error : typeof e?.message === "string" ? e.message : "";
  return RATE_TEXT.some((re) => re.test(text));
}
