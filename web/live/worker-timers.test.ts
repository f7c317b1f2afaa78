import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetNativeShellForTests } from "../platform/shell";
import { setWorkerTimersForTest, startInterval } from "./worker-timers";

// A stand-in for the module worker: records what the page asked of it and ticks on demand.
class FakeWorker {
  static made: FakeWorker[] = [];
  posted: Array<{ op: string; id: number; ms?: number }> = [];
  onmessage: ((e: MessageEvent<number>) => void) | null = null;
  onerror: (() => void) | null = null;
  terminated = false;
  constructor(
    readonly url: URL | string,
    readonly options?: WorkerOptions,
  ) {
    FakeWorker.made.push(this);
  }
  postMessage(m: { op: string; id: number; ms?: number }) {
    this.posted.push(m);
  }
  terminate() {
    this.terminated = true;
  }
  tick(id: number) {
    this.onmessage?.({ data: id } as MessageEvent<number>);
  }
}

function installShell(timersOnPace: boolean | undefined) {
  forgetNativeShellForTests();
  window.__QV_SHELL__ = { label: "0x1:::marketView", timersOnPace, call: async () => null, listen: () => 1, unlisten: () => {} };
}

describe("interval timers that keep their pace while the page is hidden", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    FakeWorker.made = [];
    vi.stubGlobal("Worker", FakeWorker);
    setWorkerTimersForTest(true);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
    delete (window as { __QV_SHELL__?: unknown }).__QV_SHELL__;
    forgetNativeShellForTests();
  });

  it("runs on the page's own timers, with no worker, where the shell keeps them on pace", () => {
    installShell(true);
    const a = vi.fn();
    const b = vi.fn();
    const stopA = startInterval(a, 10_000);
    startInterval(b, 500);
    vi.advanceTimersByTime(9_999);
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([0, 19]);
    vi.advanceTimersByTime(1);
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 20]);
    stopA();
    vi.advanceTimersByTime(30_000);
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 80]);
    expect(FakeWorker.made).toHaveLength(0);
  });

  it.each([
    ["a shell that does not say", undefined],
    ["a shell whose timers are throttled", false],
  ])("runs on one worker with %s, and falls back to page timers when it fails", (_name, onPace) => {
    installShell(onPace);
    const a = vi.fn();
    const b = vi.fn();
    startInterval(a, 10_000);
    const stopB = startInterval(b, 1_000);
    expect(FakeWorker.made).toHaveLength(1);
    const w = FakeWorker.made[0]!;
    expect(w.options).toMatchObject({ type: "module", name: "timers" });
    expect(w.posted).toEqual([
      { op: "start", id: expect.any(Number), ms: 10_000 },
      { op: "start", id: expect.any(Number), ms: 1_000 },
    ]);
    // The page's timers do nothing; only the worker's ticks call back.
    vi.advanceTimersByTime(20_000);
    expect(a).not.toHaveBeenCalled();
    w.tick(w.posted[0]!.id);
    expect(a).toHaveBeenCalledTimes(1);
    stopB();
    expect(w.posted.at(-1)).toEqual({ op: "stop", id: w.posted[1]!.id });

    w.onerror?.();
    expect(w.terminated).toBe(true);
    vi.advanceTimersByTime(10_000);
    expect(a).toHaveBeenCalledTimes(2);
    expect(b).not.toHaveBeenCalled();
  });
});
