// The window's health monitors: egress counters for the order API and the gateway, main-thread
// stalls, window memory. Each page keeps its own counters and identifiers and reports them to the
// native journal; a failed report is never the page's problem.
import { getProxyModeOverride, onProxyModeChange, setTradingErrorSink } from "../platform/egress-events";
import { invoke } from "../platform/shell";

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

// Never throws: a missing bridge becomes a rejected promise like any failed call.
export const quietInvoke: Invoke = (command, args) => {
  try {
    return Promise.resolve(invoke(command, args));
  } catch (e) {
    return Promise.reject(e);
  }
};

// 8 lower-case hex digits from the platform's random source.
export function pageStreamId(random: { getRandomValues?: (a: Uint8Array) => Uint8Array } | undefined = globalThis.crypto): string {
  try {
    const bytes = random!.getRandomValues!(new Uint8Array(4));
    return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  } catch {
    return Math.floor(Math.random() * 4_294_967_295).toString(16).padStart(8, "0");
  }
}

interface Timers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}
const realTimers: Timers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

// ---- egress counters ----------------------------------------------------------------------------

export const EGRESS_FLUSH_MS = 300_000;
const COUNTER_NAMES = [
  "warmOk", "warmFail", "lt100", "lt300", "lt1000", "ge1000", "orderOk", "orderTimeout", "blockShaped", "degraded",
  "otherReject", "rateLimited", "gatewayWarmOk", "gatewayWarmFail", "gatewayWarmLatched", "readBackoff",
  "standdownArmed", "standdownSkips", "staleHeld",
] as const;
export type EgressCounterName = (typeof COUNTER_NAMES)[number];
export type EgressCounters = Record<EgressCounterName, number>;
const PING_BANDS: readonly EgressCounterName[] = ["lt100", "lt300", "lt1000", "ge1000"];

const zeroCounters = (): EgressCounters => Object.fromEntries(COUNTER_NAMES.map((n) => [n, 0])) as EgressCounters;

const EVENT_COUNTERS: ReadonlyArray<[string, EgressCounterName]> = [
  ["pm-clob-ping-fail", "warmFail"],
  ["pm-clob-rate-limited", "rateLimited"],
  ["pm-gateway-warm-ok", "gatewayWarmOk"],
  ["pm-gateway-warm-fail", "gatewayWarmFail"],
  ["pm-gateway-warm-latched", "gatewayWarmLatched"],
  ["pm-read-backoff", "readBackoff"],
  ["pm-standdown-armed", "standdownArmed"],
  ["pm-standdown-skip", "standdownSkips"],
];

const BLOCK_SHAPED = new Set(["CONNECTION_OR_BLOCKED", "NETWORK", "GEO_BLOCKED", "EDGE_BLOCKED", "GATEWAY_CHALLENGED", "GATEWAY_REGION_BLOCKED", "POLYMARKET_REGION_CLOSE_ONLY"]);
const DEGRADED = new Set(["SERVICE_UNAVAILABLE", "RATE_LIMITED", "ENGINE_RESTARTING", "CANCEL_ONLY", "POST_ONLY_WINDOW", "CLOB_INTERMITTENT"]);

export function pingBandOf(ms: unknown): EgressCounterName | null {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return null;
  return ms < 100 ? "lt100" : ms < 300 ? "lt300" : ms < 1000 ? "lt1000" : "ge1000";
}

// The stored connection mode, for when the trading client has not chosen its host.
export function storedProxyMode(storage: Pick<Storage, "getItem"> | null = globalThis.localStorage ?? null): boolean {
  try {
    const settings = JSON.parse(storage?.getItem("settings") ?? "null");
    return settings?.global?.clobConnectionMode === "proxy";
  } catch {
    return false;
  }
}

export interface EgressDeps {
  invoke: Invoke;
  target: Pick<EventTarget, "addEventListener">;
  proxyFlag: () => boolean | null;
  onProxyModeChange: (cb: (next: boolean | null, old: boolean | null) => void) => unknown;
  storedProxyMode: () => boolean;
  streamId: string;
  timers?: Timers;
}

export interface EgressMonitor {
  readonly counters: Readonly<EgressCounters>;
  flush(): void;
  classify(code: unknown): void;
}

export function createEgressCounters(deps: EgressDeps): EgressMonitor {
  let counters = zeroCounters();
  let lastKey = "";
  let inFlight = false;
  let followUp = false;
  let seq = 0;
  const resolve = (flag: boolean | null) => (flag === true || flag === false ? flag : deps.storedProxyMode());
  const currentMode = () => resolve(deps.proxyFlag());
  const hasActivity = (c: EgressCounters) => COUNTER_NAMES.some((n) => !PING_BANDS.includes(n) && c[n] > 0);
  const bump = (name: EgressCounterName) => void counters[name]++;

  const toEgressCounts = (c: EgressCounters, modeProxy: boolean) => {
    const { lt100, lt300, lt1000, ge1000, ...rest } = c;
    return { modeProxy, ...rest, pingLt100: lt100, pingLt300: lt300, pingLt1000: lt1000, pingGe1000: ge1000, stream: deps.streamId, seq: ++seq };
  };
  const changeKey = (c: EgressCounters, modeProxy: boolean) =>
    [modeProxy, c.warmFail, c.orderTimeout, c.blockShaped, c.degraded, c.ge1000, c.rateLimited, c.gatewayWarmFail, c.gatewayWarmLatched, c.readBackoff, c.standdownArmed, c.standdownSkips, c.staleHeld]
      .map(String).join("|");
  const send = (counts: object) => deps.invoke("record_egress_counters", { counts }).then(() => true, () => false);

  function flush(): void {
    if (inFlight) {
      followUp = true;
      return;
    }
    const snapshot = { ...counters };
    if (!hasActivity(snapshot)) return;
    const mode = currentMode();
    const key = changeKey(snapshot, mode);
    if (key === lastKey) return;
    inFlight = true;
    void send(toEgressCounts(snapshot, mode)).then((ok) => {
      if (ok) lastKey = key;
      inFlight = false;
      if (followUp) {
        followUp = false;
        flush();
      }
    });
  }

  function onModeChange(next: boolean | null, old: boolean | null): void {
    const [now, before] = [resolve(next), resolve(old)];
    if (now === before) return;
    const snapshot = counters;
    counters = zeroCounters();
    lastKey = "";
    if (hasActivity(snapshot)) void send(toEgressCounts(snapshot, before));
  }

  function classify(raw: unknown): void {
    const code = typeof raw === "string" ? raw : raw == null ? "" : String(raw);
    if (code === "BALANCE_INSUFFICIENT_STALE") {
      bump("staleHeld");
      flush();
    } else if (BLOCK_SHAPED.has(code)) {
      bump("blockShaped");
      flush();
    } else if (DEGRADED.has(code)) bump("degraded");
    else bump("otherReject");
  }

  const detailOf = (e: Event) => (e as CustomEvent).detail as Record<string, unknown> | null | undefined;
  deps.target.addEventListener("pm-clob-ping", (e) => {
    bump("warmOk");
    const band = pingBandOf(detailOf(e)?.ms);
    if (band) bump(band);
  });
  deps.target.addEventListener("pm-order-latency", (e) => bump(detailOf(e)?.timedOut === true ? "orderTimeout" : "orderOk"));
  for (const [event, name] of EVENT_COUNTERS) deps.target.addEventListener(event, () => bump(name));
  deps.target.addEventListener("pagehide", () => flush());
  deps.onProxyModeChange(onModeChange);
  (deps.timers ?? realTimers).setInterval(flush, EGRESS_FLUSH_MS);

  return {
    get counters() {
      return counters;
    },
    flush,
    classify,
  };
}

let egress: EgressMonitor | null = null;

export function startEgressCounters(): void {
  if (egress || typeof window === "undefined") return;
  egress = createEgressCounters({
    invoke: quietInvoke,
    target: window,
    proxyFlag: getProxyModeOverride,
    onProxyModeChange,
    storedProxyMode: () => storedProxyMode(),
    streamId: pageStreamId(),
  });
  const monitor = egress;
  setTradingErrorSink((code) => monitor.classify(code));
}

export const flushEgressCounters = (): void => egress?.flush();

// ---- main-thread stalls -------------------------------------------------------------------------

export const STALL = Object.freeze({ tickMs: 1_000, lateMs: 250, severeMs: 2_000, windowMs: 60_000 });

export interface StallDeps {
  invoke: Invoke;
  now: () => number;
  isHidden: () => boolean;
  timers?: Timers;
}

export function createStallMonitor(deps: StallDeps): { stop(): void } {
  const timers = deps.timers ?? realTimers;
  let expected = deps.now() + STALL.tickMs;
  let windowStart = deps.now();
  let counts = { count: 0, worstMs: 0, totalMs: 0, severe: 0 };
  let wasHidden = false;

  const tick = () => {
    const now = deps.now();
    const lateness = now - expected;
    expected = now + STALL.tickMs;
    const hidden = deps.isHidden();
    if (hidden || wasHidden) {
      // The gap after the page comes back is the browser's pause, not ours.
      wasHidden = hidden;
      return;
    }
    if (lateness >= STALL.lateMs) {
      counts.count++;
      counts.totalMs += Math.round(lateness);
      counts.worstMs = Math.max(counts.worstMs, Math.round(lateness));
      if (lateness >= STALL.severeMs) counts.severe++;
    }
    if (counts.severe > 0 || now - windowStart >= STALL.windowMs) {
      const windowMs = Math.max(0, Math.round(now - windowStart));
      windowStart = now;
      const taken = counts;
      counts = { count: 0, worstMs: 0, totalMs: 0, severe: 0 };
      if (taken.count > 0) deps.invoke("record_main_thread_stalls", { counts: { ...taken, windowMs } }).catch(() => {});
    }
  };
  const handle = timers.setInterval(tick, STALL.tickMs);
  return { stop: () => timers.clearInterval(handle) };
}

let stallStarted = false;

export function startStallMonitor(): void {
  if (stallStarted || typeof document === "undefined") return;
  stallStarted = true;
  createStallMonitor({ invoke: quietInvoke, now: () => Date.now(), isHidden: () => document.visibilityState === "hidden" });
}

// ---- window memory ------------------------------------------------------------------------------

export interface WindowMemoryReading {
  heapMb: number;
  heapTotalMb: number;
  heapLimitMb: number;
  domNodes: number;
  queueBatches: number;
  taskBatches: number;
  workerBusyMs: number;
  workerRecycled: number;
  workerSendFailed: number;
}
export type WorkerStats = Partial<Pick<WindowMemoryReading, "queueBatches" | "taskBatches" | "workerBusyMs" | "workerRecycled" | "workerSendFailed">>;

let workerStatsProvider: (() => WorkerStats | null | undefined) | null = null;
export function setWorkerStatsProvider(provider: (() => WorkerStats | null | undefined) | null): void {
  workerStatsProvider = provider;
}

const mb = (bytes: unknown) => (typeof bytes === "number" && Number.isFinite(bytes) && bytes > 0 ? Math.round(bytes / 1_048_576) : 0);
const whole = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.round(v) : 0);

export function readWindowMemory(doc: Document | undefined = globalThis.document, perf: unknown = globalThis.performance): WindowMemoryReading {
  const heap = (perf as { memory?: Record<string, unknown> } | undefined)?.memory;
  let domNodes = 0;
  try {
    domNodes = doc?.getElementsByTagName("*").length ?? 0;
  } catch {
    domNodes = 0;
  }
  const w = workerStatsProvider?.() ?? {};
  return {
    heapMb: mb(heap?.usedJSHeapSize),
    heapTotalMb: mb(heap?.totalJSHeapSize),
    heapLimitMb: mb(heap?.jsHeapSizeLimit),
    domNodes,
    queueBatches: whole(w.queueBatches),
    taskBatches: whole(w.taskBatches),
    workerBusyMs: whole(w.workerBusyMs),
    workerRecycled: whole(w.workerRecycled),
    workerSendFailed: whole(w.workerSendFailed),
  };
}

export const MEMORY = Object.freeze({ tickMs: 60_000, maxQuietMs: 1_800_000, heapStepMb: 32, heapShare: 0.25, batchMark: 2_000, busyMark: 15_000 });

export function shouldReportMemory(p: WindowMemoryReading | null, c: WindowMemoryReading, now: number, lastAt: number): boolean {
  if (!p) return true;
  if (now - lastAt >= MEMORY.maxQuietMs) return true;
  if (Math.abs(c.heapMb - p.heapMb) >= Math.max(MEMORY.heapStepMb, p.heapMb * MEMORY.heapShare)) return true;
  if (c.workerRecycled !== p.workerRecycled || c.workerSendFailed !== p.workerSendFailed) return true;
  if ((p.queueBatches + p.taskBatches >= MEMORY.batchMark) !== (c.queueBatches + c.taskBatches >= MEMORY.batchMark)) return true;
  return c.workerBusyMs >= MEMORY.busyMark && p.workerBusyMs < MEMORY.busyMark;
}

export interface MemoryDeps {
  invoke: Invoke;
  now: () => number;
  read: () => WindowMemoryReading;
  streamId: string;
  timers?: Timers;
}

export function createMemoryMonitor(deps: MemoryDeps): { stop(): void } {
  const timers = deps.timers ?? realTimers;
  let last: WindowMemoryReading | null = null;
  let lastAt = 0;
  let reports = 0;
  const tick = () => {
    let current: WindowMemoryReading;
    try {
      current = deps.read();
    } catch {
      return;
    }
    const now = deps.now();
    if (!shouldReportMemory(last, current, now, lastAt)) return;
    last = current;
    lastAt = now;
    reports++;
    deps.invoke("record_window_memory", { memory: { ...current, seq: reports, stream: deps.streamId } }).catch(() => {});
  };
  tick();
  const handle = timers.setInterval(tick, MEMORY.tickMs);
  return { stop: () => timers.clearInterval(handle) };
}

let memoryStarted = false;

export function startMemoryMonitor(): void {
  if (memoryStarted || typeof document === "undefined") return;
  memoryStarted = true;
  createMemoryMonitor({ invoke: quietInvoke, now: () => Date.now(), read: () => readWindowMemory(), streamId: pageStreamId() });
}
