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

// A probe of the venue's order API succeeded in `ms`.
export function emitClobPing(ms: unknown): void {
  const n = Number(ms);
  if (usable(n)) dispatchWindowEvent("pm-clob-ping", { ms: Math.round(n) });
}
export const emitClobPingFail = () => dispatchWindowEvent("pm-clob-ping-fail");
export const emitClobRateLimited = () => dispatchWindowEvent("pm-clob-rate-limited");
export const emitGatewayWarmOk = () => dispatchWindowEvent("pm-gateway-warm-ok");
export const emitGatewayWarmFail = () => dispatchWindowEvent("pm-gateway-warm-fail");
export const emitGatewayWarmLatched = () => dispatchWindowEvent("pm-gateway-warm-latched");
export const emitReadBackoffEvent = () => dispatchWindowEvent("pm-read-backoff");
export const emitStanddownArmed = () => dispatchWindowEvent("pm-standdown-armed");
export const emitStanddownSkip = () => dispatchWindowEvent("pm-standdown-skip");

// Whether order traffic goes through the gateway: unset until the trading client has chosen its
// host, and again after sign-out. Listeners get (new, old) on every change.
type ProxyFlagListener = (next: boolean | null, old: boolean | null) => void;
let proxyFlag: boolean | null = null;
const proxyFlagListeners = new Set<ProxyFlagListener>();

export const proxyEgressFlag = {
  get: (): boolean | null => proxyFlag,
  subscribe(listener: ProxyFlagListener): () => void {
    proxyFlagListeners.add(listener);
    return () => void proxyFlagListeners.delete(listener);
  },
};
export const getProxyModeOverride = proxyEgressFlag.get;
export const onProxyModeChange = proxyEgressFlag.subscribe;

export function setProxyEgressFlag(next: boolean | null): void {
  const old = proxyFlag;
  if (old === next) return;
  proxyFlag = next;
  for (const l of [...proxyFlagListeners]) {
    try {
      l(next, old);
    } catch {
      // A counter's fault stays with the counter.
    }
  }
}

// Failed sign-ins and orders are counted by their class code; the counters register themselves
// here so that the trading code does not depend on them.
let tradingErrorSink: ((code: string) => void) | null = null;

export function setTradingErrorSink(sink: ((code: string) => void) | null): void {
  tradingErrorSink = sink;
}

export function classifyTradingError(code: unknown): void {
  try {
    tradingErrorSink?.(typeof code === "string" ? code : code == null ? "" : String(code));
  } catch {
    // Counting must never break the caller.
  }
}

export const recordSignInFailure = (code: unknown): void => classifyTradingError(code);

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
