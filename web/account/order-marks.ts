// Per-window memory of orders just placed or being cancelled, kept for 45 s, and the read
// back-off and stand-down that slow the page down when the venue's order API pushes back.
import { emitReadBackoffEvent, emitStanddownArmed } from "../platform/egress-events";

export const ORDER_MARK_TTL_MS = 45_000;
export const CANCELLED_ORDERS_LIMIT = 4_000;

const pendingCancels = new Map<string, number>();
const cancelled = new Map<string, number>();
const recentlyPlaced = new Map<string, number>();
let cancelMarksChanged = 0;

// Counts the changes of the cancel marks; null while a mark waits to run out with time, as what
// is worked out of the marks then holds only for now.
export const cancelMarksVersion = (): number | null => (pendingCancels.size ? null : cancelMarksChanged);

const idOf = (id: unknown): string => (typeof id === "string" ? id.trim() : typeof id === "number" ? String(id) : "");

export function markPendingCancel(id: unknown, now = Date.now()): void {
  const key = idOf(id);
  if (key) pendingCancels.set(key, now);
  cancelMarksChanged++;
}

export function markOrderCancelled(id: unknown, now = Date.now()): void {
  const key = idOf(id);
  if (!key) return;
  pendingCancels.delete(key);
  cancelled.delete(key);
  cancelled.set(key, now);
  cancelMarksChanged++;
  while (cancelled.size > CANCELLED_ORDERS_LIMIT) {
    const oldest = cancelled.keys().next().value;
    if (oldest === undefined) break;
    cancelled.delete(oldest);
  }
}

export function clearCancelMarks(id: unknown): void {
  const key = idOf(id);
  pendingCancels.delete(key);
  cancelled.delete(key);
  cancelMarksChanged++;
}

function fresh(map: Map<string, number>, key: string, now: number): boolean {
  const at = map.get(key);
  if (at === undefined) return false;
  if (now - at <= ORDER_MARK_TTL_MS) return true;
  map.delete(key);
  return false;
}

export function isOwnCancelled(id: unknown, now = Date.now()): boolean {
  const key = idOf(id);
  if (!key) return false;
  return cancelled.has(key) || fresh(pendingCancels, key, now);
}

export function isCancelledOrder(id: unknown): boolean {
  return cancelled.has(idOf(id));
}

export function markRecentlyPlaced(id: unknown, now = Date.now()): void {
  const key = idOf(id);
  if (key) recentlyPlaced.set(key, now);
}

export function isRecentlyPlacedOrder(id: unknown, now = Date.now()): boolean {
  const key = idOf(id);
  return !!key && fresh(recentlyPlaced, key, now);
}

export function clearOrderMarks(): void {
  pendingCancels.clear();
  cancelled.clear();
  recentlyPlaced.clear();
  cancelMarksChanged++;
}

// ---- read back-off ----------------------------------------------------------------------------

export const READ_BACKOFF_STEPS_MS: readonly number[] = Object.freeze([15_000, 45_000, 90_000, 180_000]);
export const READ_BACKOFF_MAX_MS = 180_000;
export const READ_BACKOFF_HISTORY_MS = 600_000;
export const READ_BACKOFF_MIN_GAP_MS = 5_000;
const BACKOFF_STATUSES = [429, 503, 504];

const backoff = { until: 0, arms: [] as number[], standdown: false };

export const isBackoffStatus = (status: unknown): boolean => BACKOFF_STATUSES.includes(Number(status));

export function armReadBackoff(
  { retryAfterMs }: { status?: unknown; retryAfterMs?: unknown } = {},
  now = Date.now(),
  random: () => number = Math.random,
): number {
  emitReadBackoffEvent();
  backoff.arms = backoff.arms.filter((t) => now - t < READ_BACKOFF_HISTORY_MS);
  const last = backoff.arms[backoff.arms.length - 1];
  if (last !== undefined && now - last < READ_BACKOFF_MIN_GAP_MS) return 0;
  backoff.arms.push(now);
  emitStanddownArmed();
  const step = READ_BACKOFF_STEPS_MS[Math.min(backoff.arms.length - 1, READ_BACKOFF_STEPS_MS.length - 1)]!;
  let delay = Math.round(step * (0.5 + random() * 0.5));
  if (typeof retryAfterMs === "number" && retryAfterMs > 0) delay = Math.max(delay, retryAfterMs);
  delay = Math.min(delay, READ_BACKOFF_MAX_MS);
  backoff.until = Math.max(backoff.until, now + delay);
  return delay;
}

export function resetReadBackoff(): void {
  backoff.until = 0;
  backoff.arms = [];
}
export const isReadBackoffPending = (now = Date.now()): boolean => backoff.until > now;
export const isReadBackoffActive = (now = Date.now()): boolean => backoff.standdown || isReadBackoffPending(now);
export const readBackoffRemainingMs = (now = Date.now()): number => Math.max(0, backoff.until - now);
export function armStanddown(): void {
  backoff.standdown = true;
}
export function clearStanddown(): void {
  backoff.standdown = false;
}
export const isStanddownActive = (): boolean => backoff.standdown;

// ---- observed taker cost rates -----------------------------------------------------------------

const TAKER_RATES_LIMIT = 5_000;
const takerRates = new Map<string, number>();

export function rememberObservedTakerRate(token: unknown, rate: unknown): void {
  const key = typeof token === "string" ? token.trim().toLowerCase() : "";
  if (!key || typeof rate !== "number" || !Number.isFinite(rate) || rate < 0) return;
  takerRates.delete(key);
  takerRates.set(key, rate);
  if (takerRates.size > TAKER_RATES_LIMIT) {
    const oldest = takerRates.keys().next().value;
    if (oldest !== undefined) takerRates.delete(oldest);
  }
}

export function observedTakerRate(token: unknown): number | null {
  return typeof token === "string" ? (takerRates.get(token.trim().toLowerCase()) ?? null) : null;
}
