// Window events that the egress counters and latency readers count. Each dispatcher does nothing
// outside a window and never throws.

export function dispatchWindowEvent(name: string, detail?: unknown): void {
  try {
    if (typeof window === "undefined" || typeof window.dispatchEvent !== "function") return;
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // Counting must never break the caller.
  }
}

const tenth = (ms: number) => Math.round(ms * 10) / 10;
const usable = (ms: unknown): ms is number => typeof ms === "number" && Number.isFinite(ms) && ms >= 0;

export function emitSignLatency(ms: number): void {
  if (usable(ms)) dispatchWindowEvent("pm-sign-latency", { ms: tenth(ms) });
}

export function emitOrderPrep(ms: number, signMs: number): void {
  if (usable(ms) && usable(signMs)) dispatchWindowEvent("pm-order-prep", { ms: tenth(ms), signMs: tenth(signMs) });
}

export function emitOrderLatency(ms: unknown, details: Record<string, unknown> = {}): void {
  if (usable(ms)) dispatchWindowEvent("pm-order-latency", { ...details, ms: Math.round(ms) });
}

// The monotonic reading taken when an order's preparation starts; the signer reads and clears it
// when the order's signature completes.
let orderPrepStart: number | null = null;

export function markOrderPrepStart(now: number = performance.now()): void {
  orderPrepStart = now;
}

export function takeOrderPrepStart(): number | null {
  const start = orderPrepStart;
  orderPrepStart = null;
  return start;
}
