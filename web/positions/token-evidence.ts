// What the exchange has confirmed about each outcome token, and the balance refreshes that keep
// those snapshots current within the venue's rate limits. One store per window (module state),
// emptied whenever the wallet scope changes.
import { armReadBackoff, armStanddown, isReadBackoffActive, resetReadBackoff } from "../account/order-marks";
import { dispatchWindowEvent } from "../platform/egress-events";
import { isNum, lower, str } from "./types";

export const SHARE_DUST = 0.01;
export const LEG_TOLERANCE = 1;
export const SNAPSHOT_FRESH_MS = 75_000;
export const LEDGER_TOUCH_MS = 15_000;
export const DELAYED_REFRESH_MS = 15_500;
export const FLAT_MEMORY_MS = 90_000;
export const FLAT_EXTENSION_LIMIT_MS = 15 * 60_000;
export const DIVERGENCE_MARK_MS = 25_000;
export const TOKEN_REFRESH_SPACING_MS = 20_000;
export const SWEEP_CANDIDATE_AGE_MS = 25_000;
export const TOKENS_PER_SWEEP = 3;
export const SWEEP_CEILING_MS = 30_000;
export const REFRESH_CYCLE_MS = 60_000;
export const DIRECT_SPACING_MS = 5_000;
export const PROXY_SPACING_MS = 12_000;
export const REFRESH_BACKOFF_MS = 60_000;

export type SnapshotSource = "get" | "refresh" | "reject";
export type Refresher = (tokenId: string) => Promise<number> | number;
export interface TokenState {
  state: "confirmed" | "unknown" | "none";
  shares: number | null;
  freshFlat: boolean;
  rememberedFlat: boolean;
}

interface Snapshot {
  shares: number;
  fetchedAt: number;
  source: SnapshotSource;
}
interface Touch {
  ts: number;
  side: "buy" | "sell" | null;
  size: number;
  preFillShares: number | null;
  lastOppositeTs: number | null;
}
interface FlatMemory {
  markedAt: number;
  freshAt: number;
}

// What the store needs from its surroundings; tests hand in their own clock and connection mode.
export interface EvidenceEnv {
  now: () => number;
  // "proxy" when orders go through the gateway; read from the user's settings by the page.
  connectionMode: () => string;
  // A regional block on a read (status 451) recognised by the region logic.
  isRegionalBlock: (error: unknown) => boolean;
}

const env: EvidenceEnv = { now: () => Date.now(), connectionMode: () => "direct", isRegionalBlock: () => false };

export function configureEvidenceEnv(patch: Partial<EvidenceEnv>): void {
  Object.assign(env, patch);
}

const snapshots = new Map<string, Snapshot>();
const touches = new Map<string, Touch>();
const flats = new Map<string, FlatMemory>();
const divergence = new Map<string, number>();
const lastRequest = new Map<string, number>();
const delayed = new Map<string, ReturnType<typeof setTimeout>>();
const scope = {
  wallet: "",
  refresher: null as Refresher | null,
  backoffUntil: 0,
  failures: 0,
  sweepTimer: null as ReturnType<typeof setInterval> | null,
  sweepInterval: 0,
  generation: 0,
};
let revision = 0;

export const evidenceRevision = (): number => revision;

export function resetTokenEvidence(): void {
  for (const t of delayed.values()) clearTimeout(t);
  delayed.clear();
  snapshots.clear();
  touches.clear();
  flats.clear();
  divergence.clear();
  lastRequest.clear();
  scope.backoffUntil = 0;
  scope.failures = 0;
  revision++;
}

export function recordRestPosition(tokenId: unknown, shares: unknown, source: SnapshotSource = "get", at: number = env.now()): void {
  const token = str(tokenId);
  if (!token || !isNum(shares) || shares < 0) return;
  const old = snapshots.get(token);
  if (old && old.fetchedAt > at) return;
  snapshots.set(token, { shares, fetchedAt: at, source });
  divergence.delete(token);
  revision++;
}

function normaliseTouchSide(side: unknown): Touch["side"] {
  const s = str(side).toUpperCase();
  if (s === "SELL" || s === "L" || s === "LAY") return "sell";
  if (s === "BUY" || s === "B" || s === "BACK") return "buy";
  return null;
}

export function recordLedgerTouch(tokenId: unknown, ts: number = env.now(), detail: { side?: unknown; size?: unknown } | unknown = {}, sizeArg?: unknown): void {
  const token = str(tokenId);
  if (!token) return;
  // Callers pass either (token, ts, {side, size}) or (token, ts, side, size).
  const d = detail && typeof detail === "object" ? (detail as { side?: unknown; size?: unknown }) : { side: detail, size: sizeArg };
  const side = normaliseTouchSide(d.side);
  const old = touches.get(token);
  if (!(old && old.ts >= ts)) {
    let size = Math.abs(Number(d.size) || 0);
    const snap = snapshots.get(token);
    if (old && old.side === side && old.preFillShares !== null && snap && snap.shares === old.preFillShares) size += old.size;
    const lastOppositeTs = old ? (old.side !== side ? old.ts : old.lastOppositeTs) : null;
    touches.set(token, { ts, side, size, preFillShares: snap ? snap.shares : null, lastOppositeTs });
    flats.delete(token);
    revision++;
  }
  const pending = delayed.get(token);
  if (pending) clearTimeout(pending);
  delayed.set(
    token,
    setTimeout(() => {
      delayed.delete(token);
      lastRequest.set(token, env.now());
      void refresh(token);
    }, DELAYED_REFRESH_MS),
  );
}

function consistent(token: string, snap: Snapshot | undefined, ledgerShares: number | null, now: number): boolean {
  const touch = touches.get(token);
  if (!touch || touch.ts <= 0) return true;
  if (!snap) return false;
  const tol = Math.max(0.01, 0.01 * Math.max(snap.shares, ledgerShares ?? 0));
  if (ledgerShares !== null) {
    if (touch.lastOppositeTs !== null && now - touch.lastOppositeTs < SNAPSHOT_FRESH_MS) return Math.abs(snap.shares - ledgerShares) <= tol;
    if (touch.side === "sell") return snap.shares <= ledgerShares + tol;
    if (touch.side === "buy") return snap.shares >= ledgerShares - tol;
    return Math.abs(snap.shares - ledgerShares) <= tol;
  }
  if (now - touch.ts >= SNAPSHOT_FRESH_MS) return true;
  if (snap.fetchedAt <= touch.ts) return false;
  if (touch.preFillShares === null || !(touch.size > 0)) return false;
  if (touch.side === "sell") return snap.shares <= touch.preFillShares - touch.size * 0.5 + tol;
  if (touch.side === "buy") return snap.shares >= touch.preFillShares + touch.size * 0.5 - tol;
  return false;
}

const backoffActive = (now: number): boolean => scope.backoffUntil > now;

export function readTokenPositionState(tokenId: unknown, options: { ledgerShares?: number | null; nowMs?: number; trustRememberedFlat?: boolean } = {}): TokenState {
  const token = str(tokenId);
  const now = options.nowMs ?? env.now();
  const none: TokenState = { state: "none", shares: null, freshFlat: false, rememberedFlat: false };
  if (!token) return none;
  const snap = snapshots.get(token);
  const current = snap && now - snap.fetchedAt < SNAPSHOT_FRESH_MS ? snap : undefined;
  let answer: TokenState;
  if (!current) {
    const flat = flats.get(token);
    if (flat && now - flat.markedAt < FLAT_MEMORY_MS) answer = { state: "confirmed", shares: 0, freshFlat: false, rememberedFlat: false };
    else if ((divergence.get(token) ?? 0) > now) answer = { ...none, state: "unknown" };
    else if (snap && (backoffActive(now) || isReadBackoffActive(now))) answer = { ...none, state: "unknown" };
    else return none;
  } else if (!consistent(token, current, options.ledgerShares ?? null, now)) {
    return { ...none, state: "unknown" };
  } else {
    answer = { state: "confirmed", shares: current.shares, freshFlat: current.shares <= SHARE_DUST, rememberedFlat: false };
  }
  if (answer.state === "confirmed") {
    if (answer.freshFlat) {
      const live = flats.get(token);
      const wasLive = live && now - live.markedAt < FLAT_MEMORY_MS;
      flats.set(token, { markedAt: now, freshAt: now });
      if (!wasLive) revision++;
    } else if ((answer.shares ?? 0) > SHARE_DUST && flats.delete(token)) revision++;
  }
  if (!options.trustRememberedFlat && answer.state === "confirmed" && (answer.shares ?? 0) <= SHARE_DUST && !answer.freshFlat)
    return { state: "unknown", shares: null, freshFlat: false, rememberedFlat: true };
  return answer;
}

export function confirmedShares(tokenId: unknown, now: number = env.now()): number | null {
  const s = readTokenPositionState(tokenId, { nowMs: now });
  return s.state === "confirmed" ? s.shares : null;
}

export function effectiveShares(tokenId: unknown, shares: unknown, now: number = env.now(), ledgerShares: number | null = null, options: { trustRememberedFlat?: boolean } = {}): number {
  if (!isNum(shares) || !(shares > 0)) return isNum(shares) ? shares : 0;
  const trust = options.trustRememberedFlat ?? true;
  const s = readTokenPositionState(tokenId, { ledgerShares, nowMs: now, trustRememberedFlat: trust });
  if (s.state === "confirmed" && s.shares !== null && (trust || s.freshFlat || s.shares > SHARE_DUST)) return Math.min(shares, Math.max(s.shares, 0));
  return shares;
}

export function hasRecentLedgerEntry(tokenId: unknown, now: number = env.now()): boolean {
  const t = touches.get(str(tokenId));
  return !!t && now - t.ts < LEDGER_TOUCH_MS;
}

// ---- refreshes -----------------------------------------------------------------------------------

const RATE_LIMIT_TEXT =
  /rate[ _-]?limit(ed|ing)?|too many requests|status code 429|error\s*(code)?:?\s*1015|status code 503|service unavailable|challeng(e|ing)|upstream is busy/i;

export function isRateLimitFailure(error: unknown): boolean {
  const e = (error ?? {}) as { status?: unknown; statusCode?: unknown; code?: unknown; message?: unknown };
  const status = Number(e.status ?? e.statusCode);
  if (status === 429 || status === 503) return true;
  if (e.code === "RATE_LIMITED") return true;
  const message = typeof error === "string" ? error : str(e.message);
  return RATE_LIMIT_TEXT.test(message);
}

function renewFlatMemories(now: number): void {
  for (const f of flats.values()) if (now - f.markedAt < FLAT_MEMORY_MS && now - f.freshAt < FLAT_EXTENSION_LIMIT_MS) f.markedAt = now;
}

async function refresh(token: string): Promise<void> {
  const refresher = scope.refresher;
  if (!refresher) return;
  const generation = scope.generation;
  const started = env.now();
  try {
    const shares = await refresher(token);
    if (generation !== scope.generation) return;
    if (isNum(shares) && shares >= 0) {
      recordRestPosition(token, shares, "refresh", started);
      scope.failures = 0;
      scope.backoffUntil = 0;
      resetReadBackoff();
    }
  } catch (error) {
    if (generation !== scope.generation) return;
    const now = env.now();
    if (isRateLimitFailure(error)) {
      scope.backoffUntil = now + REFRESH_BACKOFF_MS;
      renewFlatMemories(now);
      dispatchWindowEvent("pm-clob-rate-limited");
      const status = Number((error as { status?: unknown })?.status ?? (error as { statusCode?: unknown })?.statusCode);
      armReadBackoff({ status: Number.isFinite(status) ? status : 503 }, now);
      return;
    }
    const status = Number((error as { status?: unknown })?.status ?? (error as { statusCode?: unknown })?.statusCode);
    if (status === 451 && env.isRegionalBlock(error) && lower(env.connectionMode()) === "proxy") armStanddown();
    scope.failures++;
    if (scope.failures >= 2) {
      scope.backoffUntil = now + REFRESH_BACKOFF_MS;
      renewFlatMemories(now);
      snapshots.delete(token);
      revision++;
    }
  }
}

export function requestPositionRefresh(tokenId: unknown, _reason = "divergence"): boolean {
  const token = str(tokenId);
  if (!token || !scope.refresher) return false;
  const now = env.now();
  divergence.set(token, now + DIVERGENCE_MARK_MS);
  revision++;
  if (backoffActive(now)) return false;
  const last = lastRequest.get(token);
  if (last !== undefined && now - last < TOKEN_REFRESH_SPACING_MS) return false;
  lastRequest.set(token, now);
  void refresh(token);
  return true;
}

export function sweepInterval(tracked = snapshots.size, mode = env.connectionMode()): number {
  if (tracked <= TOKENS_PER_SWEEP) return SWEEP_CEILING_MS;
  const sweeps = Math.ceil(tracked / TOKENS_PER_SWEEP);
  const spacing = lower(mode) === "proxy" ? PROXY_SPACING_MS : DIRECT_SPACING_MS;
  return Math.max(spacing, Math.min(SWEEP_CEILING_MS, Math.floor(REFRESH_CYCLE_MS / sweeps)));
}

function sweep(): void {
  const now = env.now();
  const candidates = [...snapshots.entries()]
    .filter(([token, s]) => now - s.fetchedAt >= SWEEP_CANDIDATE_AGE_MS && now - (lastRequest.get(token) ?? -Infinity) >= TOKEN_REFRESH_SPACING_MS)
    .sort((a, b) => a[1].fetchedAt - b[1].fetchedAt);
  const picked = backoffActive(now)
    ? candidates.filter(([, s]) => now - s.fetchedAt >= SNAPSHOT_FRESH_MS - scope.sweepInterval).slice(0, 1)
    : candidates.slice(0, TOKENS_PER_SWEEP);
  for (const [token] of picked) {
    lastRequest.set(token, now);
    void refresh(token);
  }
  const next = sweepInterval();
  if (next !== scope.sweepInterval) startSweep(next);
}

function startSweep(interval: number): void {
  if (scope.sweepTimer) clearInterval(scope.sweepTimer);
  scope.sweepInterval = interval;
  scope.sweepTimer = setInterval(sweep, interval);
}

function stopSweep(): void {
  if (scope.sweepTimer) clearInterval(scope.sweepTimer);
  scope.sweepTimer = null;
  scope.sweepInterval = 0;
}

export function setPositionRefresher(fn: Refresher | null, wallet?: unknown): () => void {
  const w = lower(wallet);
  if (!fn) {
    scope.refresher = null;
    scope.generation++;
    stopSweep();
    return () => {};
  }
  if (w !== scope.wallet) {
    resetTokenEvidence();
    scope.wallet = w;
  }
  scope.refresher = fn;
  scope.generation++;
  startSweep(sweepInterval());
  return () => {
    if (scope.refresher === fn) setPositionRefresher(null);
  };
}

export const evidenceScope = (): { wallet: string; installed: boolean; backoffUntil: number; failures: number; sweepInterval: number } => ({
  wallet: scope.wallet,
  installed: !!scope.refresher,
  backoffUntil: scope.backoffUntil,
  failures: scope.failures,
  sweepInterval: scope.sweepInterval,
});
