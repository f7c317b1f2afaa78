import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitClobPing, emitOrderLatency } from "../platform/egress-events";
import { startHealthBreadcrumbs } from "./health-breadcrumbs";
import { createEgressCounters, createMemoryMonitor, createStallMonitor, pageStreamId, readWindowMemory, shouldReportMemory, storedProxyMode, type WindowMemoryReading } from "./health-monitors";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => vi.useRealTimers());

type Sent = { command: string; args: Record<string, unknown> };

function egressRig(opts: { target?: EventTarget; fail?: () => boolean; hold?: boolean } = {}) {
  const sent: Sent[] = [];
  const releases: Array<() => void> = [];
  let flag: boolean | null = null;
  let modeListener: (next: boolean | null, old: boolean | null) => void = () => {};
  const target = opts.target ?? new EventTarget();
  const monitor = createEgressCounters({
    invoke: (command, args) => {
      sent.push({ command, args });
      if (opts.fail?.()) return Promise.reject(new Error("down"));
      return opts.hold ? new Promise((r) => releases.push(() => r(null))) : Promise.resolve(null);
    },
    target,
    proxyFlag: () => flag,
    onProxyModeChange: (cb) => (modeListener = cb),
    storedProxyMode: () => false,
    streamId: "0a1b2c3d",
  });
  const fire = (name: string, detail?: unknown, times = 1) => {
    for (let i = 0; i < times; i++) target.dispatchEvent(new CustomEvent(name, { detail }));
  };
  const counts = () => sent.map((s) => s.args.counts as Record<string, unknown>);
  const setMode = (next: boolean | null) => {
    const old = flag;
    flag = next;
    modeListener(next, old);
  };
  return { monitor, sent, counts, fire, setMode, releases };
}

describe("egress counters", () => {
  it("sends the first record at the first flush with activity, then only on failure-type changes", async () => {
    const r = egressRig();
    r.monitor.flush();
    expect(r.sent).toEqual([]);
    r.fire("pm-clob-ping", { ms: 40 }, 10);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(r.counts()).toHaveLength(1);
    expect(r.counts()[0]).toMatchObject({ modeProxy: false, warmOk: 10, pingLt100: 10, warmFail: 0, stream: "0a1b2c3d", seq: 1 });
    r.fire("pm-clob-ping", { ms: 40 }, 10);
    await vi.advanceTimersByTimeAsync(300_000);
    r.fire("pagehide");
    expect(r.counts()).toHaveLength(1);
    r.fire("pm-clob-ping-fail");
    r.fire("pagehide");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.counts()).toHaveLength(2);
    expect(r.counts()[1]).toMatchObject({ warmOk: 20, warmFail: 1, seq: 2 });
    expect(r.sent.every((s) => s.command === "record_egress_counters")).toBe(true);
  });

  it.each([
    ["GEO_BLOCKED", "blockShaped", true],
    ["BALANCE_INSUFFICIENT_STALE", "staleHeld", true],
    ["RATE_LIMITED", "degraded", false],
    ["SOMETHING_ELSE", "otherReject", false],
    [undefined, "otherReject", false],
  ])("counts a %s rejection under %s, flushing at once: %s", async (code, counter, atOnce) => {
    const r = egressRig();
    r.monitor.classify(code);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.counts().length).toBe(atOnce ? 1 : 0);
    r.fire("pagehide");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.counts()).toHaveLength(1);
    expect(r.counts()[0]?.[counter]).toBe(1);
  });

  it.each([
    [99.4, "pingLt100"],
    [99.6, "pingLt300"],
    [299.5, "pingLt1000"],
    [999.4, "pingLt1000"],
    [1000, "pingGe1000"],
  ])("counts a ping measured at %f ms in %s", async (ms, band) => {
    const r = egressRig({ target: window });
    emitClobPing(ms);
    r.monitor.flush();
    await vi.advanceTimersByTimeAsync(0);
    const c = r.counts().at(-1) as Record<string, number>;
    expect(["pingLt100", "pingLt300", "pingLt1000", "pingGe1000"].filter((b) => c[b] === 1)).toEqual([band]);
  });

  it("counts a ping without a usable time in warmOk alone, and orders by outcome", async () => {
    const r = egressRig({ target: window });
    r.fire("pm-clob-ping", { ms: "fast" });
    emitClobPing(-3);
    emitOrderLatency(120, { side: "BUY" });
    emitOrderLatency(15_000, { timedOut: true, side: "SELL" });
    r.monitor.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.counts()[0]).toMatchObject({ warmOk: 1, pingLt100: 0, pingLt300: 0, pingLt1000: 0, pingGe1000: 0, orderOk: 1, orderTimeout: 1 });
  });

  it("sends what was counted under the old mode when the mode changes, and starts again from 0", async () => {
    const r = egressRig();
    r.fire("pm-clob-ping-fail", undefined, 2);
    r.setMode(true);
    expect(r.counts()).toEqual([expect.objectContaining({ modeProxy: false, warmFail: 2, seq: 1 })]);
    expect(r.monitor.counters.warmFail).toBe(0);
    r.setMode(false);
    r.setMode(null);
    expect(r.counts()).toHaveLength(1);
    r.fire("pm-clob-ping-fail");
    r.monitor.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.counts()[1]).toMatchObject({ modeProxy: false, warmFail: 1, seq: 2 });
  });

  it("queues one follow-up for any number of flushes during a send", async () => {
    const r = egressRig({ hold: true });
    r.fire("pm-clob-ping-fail");
    r.monitor.flush();
    r.fire("pm-clob-ping-fail");
    r.monitor.flush();
    r.monitor.flush();
    r.monitor.flush();
    expect(r.sent).toHaveLength(1);
    r.releases.shift()?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.counts().map((c) => c.warmFail)).toEqual([1, 2]);
    r.releases.shift()?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.sent).toHaveLength(2);
  });

  it("tries again after a failed send", async () => {
    let failing = true;
    const r = egressRig({ fail: () => failing });
    r.fire("pm-standdown-skip");
    r.monitor.flush();
    await vi.advanceTimersByTimeAsync(0);
    failing = false;
    r.monitor.flush();
    await vi.advanceTimersByTimeAsync(0);
    r.monitor.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.counts().map((c) => [c.standdownSkips, c.seq])).toEqual([[1, 1], [1, 2]]);
  });

  it("reads the stored connection mode when the trading client has not chosen", () => {
    const store = (text: string | null) => ({ getItem: () => text });
    expect([
      storedProxyMode(store(JSON.stringify({ global: { clobConnectionMode: "proxy" } }))),
      storedProxyMode(store(JSON.stringify({ global: { clobConnectionMode: "direct" } }))),
      storedProxyMode(store("{broken")),
      storedProxyMode(store(null)),
    ]).toEqual([true, false, false, false]);
  });

  it("makes page identifiers of 8 lower-case hex digits, with or without the random source", () => {
    expect(pageStreamId()).toMatch(/^[0-9a-f]{8}$/);
    expect(pageStreamId({ getRandomValues: () => { throw new Error("none"); } })).toMatch(/^[0-9a-f]{8}$/);
    expect(pageStreamId({ getRandomValues: (a) => a.fill(0) })).toBe("00000000");
  });
});

describe("stall monitor", () => {
  function stallRig() {
    const sent: Sent[] = [];
    let skew = 0;
    let hidden = false;
    const monitor = createStallMonitor({
      invoke: async (command, args) => void sent.push({ command, args }),
      now: () => Date.now() + skew,
      isHidden: () => hidden,
    });
    return { sent, monitor, block: (ms: number) => void (skew += ms), hide: (v: boolean) => void (hidden = v) };
  }

  it("reports a tick 3 s late at once as severe", () => {
    const r = stallRig();
    vi.advanceTimersByTime(5_000);
    r.block(3_000);
    vi.advanceTimersByTime(1_000);
    expect(r.sent).toEqual([{ command: "record_main_thread_stalls", args: { counts: { count: 1, worstMs: 3_000, totalMs: 3_000, severe: 1, windowMs: 9_000 } } }]);
  });

  it.each([
    ["200 ms late never reports", [200], []],
    ["two ticks 300 and 500 ms late report at the end of the minute", [300, 500], [{ count: 2, worstMs: 500, totalMs: 800, severe: 0 }]],
  ])("%s", (_, delays, expected) => {
    const r = stallRig();
    for (const d of delays) {
      r.block(d);
      vi.advanceTimersByTime(1_000);
    }
    vi.advanceTimersByTime(120_000);
    expect(r.sent.map((s) => (s.args.counts as Record<string, number>)).map(({ windowMs, ...c }) => (expect(windowMs).toBeGreaterThanOrEqual(60_000), c))).toEqual(expected);
  });

  it("skips hidden ticks and the first tick after the page is shown again", () => {
    const r = stallRig();
    r.hide(true);
    r.block(5_000);
    vi.advanceTimersByTime(1_000);
    r.hide(false);
    r.block(5_000);
    vi.advanceTimersByTime(1_000);
    expect(r.sent).toEqual([]);
    r.block(2_500);
    vi.advanceTimersByTime(1_000);
    expect(r.sent.map((s) => (s.args.counts as Record<string, number>).severe)).toEqual([1]);
  });
});

describe("memory monitor", () => {
  const reading = (over: Partial<WindowMemoryReading> = {}): WindowMemoryReading => ({
    heapMb: 0, heapTotalMb: 0, heapLimitMb: 0, domNodes: 40, queueBatches: 0, taskBatches: 0, workerBusyMs: 0, workerRecycled: 0, workerSendFailed: 0, ...over,
  });

  it("reports at start with seq 1, then every 30 minutes when nothing moves", () => {
    const sent: Sent[] = [];
    createMemoryMonitor({ invoke: async (command, args) => void sent.push({ command, args }), now: () => Date.now(), read: () => reading(), streamId: "feedbeef" });
    expect(sent).toEqual([{ command: "record_window_memory", args: { memory: { ...reading(), seq: 1, stream: "feedbeef" } } }]);
    vi.advanceTimersByTime(29 * 60_000);
    expect(sent).toHaveLength(1);
    vi.advanceTimersByTime(60_000);
    expect(sent.map((s) => (s.args.memory as { seq: number }).seq)).toEqual([1, 2]);
  });

  it.each([
    ["heap up by 32 MB from 100", reading({ heapMb: 100 }), reading({ heapMb: 132 }), true],
    ["heap up by 31 MB from 100", reading({ heapMb: 100 }), reading({ heapMb: 131 }), false],
    ["heap down by a quarter from 200", reading({ heapMb: 200 }), reading({ heapMb: 150 }), true],
    ["a worker recycled", reading(), reading({ workerRecycled: 1 }), true],
    ["batches crossing 2000", reading({ queueBatches: 1500 }), reading({ queueBatches: 1500, taskBatches: 500 }), true],
    ["worker busy crossing 15 s", reading({ workerBusyMs: 14_999 }), reading({ workerBusyMs: 15_000 }), true],
    ["only the DOM grew", reading(), reading({ domNodes: 9_000 }), false],
  ])("reports when %s: %s", (_, p, c, expected) => {
    expect(shouldReportMemory(p, c, 1_000, 0)).toBe(expected);
  });

  it("reads zeros where the web view gives no heap figures", () => {
    expect(readWindowMemory(document, {})).toMatchObject({ heapMb: 0, heapTotalMb: 0, heapLimitMb: 0, workerBusyMs: 0 });
    expect(readWindowMemory(document, { memory: { usedJSHeapSize: 52_428_800, totalJSHeapSize: -1, jsHeapSizeLimit: Infinity } })).toMatchObject({ heapMb: 50, heapTotalMb: 0, heapLimitMb: 0 });
  });
});

describe("health breadcrumbs", () => {
  it("sends every 5 minutes from mount with the page's uptime, and stops at unmount", async () => {
    const sent: Sent[] = [];
    let windows: () => Promise<number> = async () => 3;
    const stop = startHealthBreadcrumbs({
      invoke: async (command, args) => void sent.push({ command, args }),
      label: () => "m1:::marketView",
      countWindows: () => windows(),
      listenerCount: () => 7,
      now: () => Date.now(),
      pageStartedAt: Date.now() - 42_000,
    });
    await vi.advanceTimersByTimeAsync(299_999);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([{ command: "record_health_breadcrumb", args: { payload: { listener_count: 7, uptime_sec: 342, window_count: 3, window_label: "m1:::marketView" } } }]);
    windows = () => Promise.reject(new Error("no shell"));
    await vi.advanceTimersByTimeAsync(300_000);
    expect((sent[1]?.args.payload as { window_count: number }).window_count).toBe(0);
    let release: (n: number) => void = () => {};
    windows = () => new Promise((r) => (release = r));
    await vi.advanceTimersByTimeAsync(300_000);
    stop();
    release(2);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(sent).toHaveLength(2);
  });
});
