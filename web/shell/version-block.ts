// The remote blocked-version list: which specs name a platform's blocked versions, and whether a
// running version matches one.
import { OS_TO_PLATFORM_KEY, type OsInfo } from "../platform/build-settings";

const SPEC_FORM = /^[<>=!]{0,2}[0-9*]+(?:\.[0-9*]+){0,2}$/;

export function blockedVersionSpecs(list: unknown, platformKey: string): string[] {
  const platforms = (list as { platforms?: unknown } | null)?.platforms;
  const specs = platforms && typeof platforms === "object" ? (platforms as Record<string, unknown>)[platformKey] : null;
  if (!Array.isArray(specs)) return [];
  const out: string[] = [];
  for (const el of specs) {
    const raw = typeof el === "string" ? el : el && typeof el === "object" ? (el as { version?: unknown }).version : null;
    if (typeof raw !== "string") continue;
    const spec = raw.trim();
    if (SPEC_FORM.test(spec)) out.push(spec);
  }
  return out;
}

// Compares the first three dot-separated parts as numbers; a part a version lacks counts as 0.
export function compareVersionParts(a: string, b: string): number {
  const pa = a.split(".");
  const pb = b.split(".");
  for (let i = 0; i < 3; i++) {
    const x = Number(pa[i] ?? 0) || 0;
    const y = Number(pb[i] ?? 0) || 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export function versionMatchesSpec(running: string, spec: string): boolean {
  let n = 0;
  while (n < spec.length - 1 && "<>=!*".includes(spec[n]!)) n++;
  const op = spec.slice(0, n) || "==";
  const rest = spec.slice(n);
  const low = rest.replace(/\*/g, "0");
  const high = rest.replace(/\*/g, "9999");
  switch (op) {
    case ">":
      return compareVersionParts(running, low) > 0;
    case ">=":
      return compareVersionParts(running, low) >= 0;
    case "<":
      return compareVersionParts(running, high) < 0;
    case "<=":
      return compareVersionParts(running, high) <= 0;
    case "==":
      return compareVersionParts(running, low) >= 0 && compareVersionParts(running, high) <= 0;
    default:
      throw new Error(`Unsupported operator: ${op}`);
  }
}

export interface VersionCheckDeps {
  osInfo: () => Promise<OsInfo>;
  fetchList: () => Promise<{ ok: boolean; data: unknown } | undefined>;
}

// true: the running version is blocked; false: allowed by the list; null: no decision (no list
// for this OS, a failed read, an unsupported spec before any match).
export async function checkVersionBlocked(running: string, deps: VersionCheckDeps): Promise<boolean | null> {
  try {
    const { type } = await deps.osInfo();
    const key = Object.prototype.hasOwnProperty.call(OS_TO_PLATFORM_KEY, type) ? OS_TO_PLATFORM_KEY[type] : undefined;
    if (!key) return null;
    const answer = await deps.fetchList();
    if (!answer?.ok) return null;
    for (const spec of blockedVersionSpecs(answer.data, key)) if (versionMatchesSpec(running, spec)) return true;
    return false;
  } catch {
    return null;
  }
}
