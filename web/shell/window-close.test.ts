import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { windowHandle, type CloseRequestedEvent } from "../platform/shell";
import { installFakeDesktop, type FakeDesktop } from "../testing/fake-desktop";
import {
  askCloseGuard,
  closeAllWindows,
  closeRequestState,
  closeWindowGracefully,
  handleWindowCloseRequest,
  onCloseGuardRelease,
  registerCloseGuard,
  resetWindowClosingForTests,
} from "./window-close";

const MARKET = "1__dot__234:::marketView";
let desk: FakeDesktop;
const never = () => new Promise(() => {});

function setUp(label: string, others: string[] = []) {
  desk = installFakeDesktop({
    label,
    monitors: [{ name: "A", x: 0, y: 0, width: 1920, height: 1080 }],
    windows: [{ label: "main" }, ...others.map((l) => ({ label: l })), ...(label === "main" ? [] : [{ label }])],
  });
  for (const c of ["notify_window_closing", "notify_window_closed", "stop_stream", "stop_all_streams", "record_shutdown_intent"])
    desk.shell.answers.set(c, () => null);
  desk.shell.answers.set("process.exit", () => null);
  window.addEventListener("qv-window-closing", pageEvent);
}

function pageEvent() {
  desk.shell.calls.push({ kind: "page", name: "qv-window-closing", args: null });
}

const names = () =>
  desk.shell.calls.map((c) => (c.name === "event.emit" ? `emit:${(c.args as { event: string }).event}` : c.name));
const calls = (name: string) => desk.shell.calls.filter((c) => c.name === name);
const request = () => {
  let prevented = false;
  const e: CloseRequestedEvent = {
    preventDefault: () => void (prevented = true),
    get defaultPrevented() {
      return prevented;
    },
  };
  return e;
};

beforeEach(() => {
  vi.useFakeTimers();
  resetWindowClosingForTests();
});
afterEach(() => {
  window.removeEventListener("qv-window-closing", pageEvent);
  vi.useRealTimers();
  vi.restoreAllMocks();
  desk?.remove();
});

describe("closing a market window", () => {
  it("runs the steps in order with the drain pause, and sends no closed notice after a success", async () => {
    setUp(MARKET);
    const e = request();
    const done = handleWindowCloseRequest(e, windowHandle(MARKET));
    expect(e.defaultPrevented).toBe(true);
    await vi.advanceTimersByTimeAsync(119);
    expect(calls("window.close")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(names()).toEqual(["qv-window-closing", "stop_stream", "emit:market-undock-window-closed", "notify_window_closing", "window.close"]);
    expect(calls("stop_stream")[0]!.args).toEqual({ scope: MARKET });
    expect(calls("event.emit")[0]!.args).toEqual({ event: "market-undock-window-closed", payload: { marketId: "1.234" } });
    expect(desk.windows.has(MARKET)).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls("notify_window_closed")).toHaveLength(0);
  });

  it("waits for a hanging stop_stream at most one second", async () => {
    setUp(MARKET);
    desk.shell.answers.set("stop_stream", never);
    const done = handleWindowCloseRequest(request(), windowHandle(MARKET));
    await vi.advanceTimersByTimeAsync(999);
    expect(calls("notify_window_closing")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1 + 120);
    await done;
    expect(calls("window.close")).toHaveLength(1);
  });

  it("keeps the window when the guard says no, asks again next time, and swallows requests meanwhile", async () => {
    setUp(MARKET);
    const answers: Array<(v: boolean) => void> = [];
    const ask = vi.fn(() => new Promise<boolean>((r) => answers.push(r)));
    registerCloseGuard({ ask });
    const first = handleWindowCloseRequest(request(), windowHandle(MARKET));
    await vi.advanceTimersByTimeAsync(0);
    expect(closeRequestState()).toBe("confirming");
    const again = request();
    await handleWindowCloseRequest(again, windowHandle(MARKET));
    expect(again.defaultPrevented).toBe(true);
    answers[0]!(false);
    await first;
    expect(closeRequestState()).toBe("idle");
    expect(desk.windows.has(MARKET)).toBe(true);
    const second = handleWindowCloseRequest(request(), windowHandle(MARKET));
    await vi.advanceTimersByTimeAsync(0);
    expect(ask).toHaveBeenCalledTimes(2);
    answers[1]!(true);
    await vi.advanceTimersByTimeAsync(200);
    await second;
    expect(desk.windows.has(MARKET)).toBe(false);
  });

  it("holds a yes for eight seconds", async () => {
    setUp(MARKET);
    const ask = vi.fn(async () => true);
    registerCloseGuard({ ask });
    expect(await askCloseGuard()).toBe(true);
    await vi.advanceTimersByTimeAsync(7999);
    expect(await askCloseGuard()).toBe(true);
    expect(ask).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await askCloseGuard();
    expect(ask).toHaveBeenCalledTimes(2);
  });

  it("is released by its own market's prefix only, and a release answers a pending ask", async () => {
    setUp(MARKET);
    const abort = vi.fn();
    registerCloseGuard({ ask: () => new Promise<boolean>(() => {}), abort });
    const pending = askCloseGuard();
    onCloseGuardRelease(MARKET, { labelPrefix: "0x9:::" });
    onCloseGuardRelease(MARKET, JSON.stringify({ labelPrefix: "0x9:::" }));
    expect(abort).not.toHaveBeenCalled();
    onCloseGuardRelease(MARKET, JSON.stringify({ labelPrefix: "1__dot__234:::" }));
    expect(await pending).toBe(true);
    expect(abort).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await askCloseGuard()).toBe(true);
  });

  it("turns the main window's close request into the confirmation", async () => {
    setUp("main");
    const e = request();
    await handleWindowCloseRequest(e, windowHandle("main"));
    expect(e.defaultPrevented).toBe(true);
    expect(names()).toEqual(["emit:show-close-confirmation"]);
  });
});

describe("the graceful closer", () => {
  it("rejects a close that never settles and hands the label back 1520 ms later", async () => {
    setUp(MARKET);
    desk.windows.get(MARKET)!.hang = new Set(["close"]);
    const p = closeWindowGracefully(windowHandle(MARKET));
    const seen = p.catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(120 + 1000);
    const error = (await seen) as Error & { closeTimedOut?: boolean };
    expect([error.name, error.message, error.closeTimedOut]).toEqual(["CloseDeadlineError", "close did not settle within 1000ms", true]);
    await vi.advanceTimersByTimeAsync(1519);
    expect(calls("notify_window_closed")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls("notify_window_closed")[0]!.args).toEqual({ label: MARKET });
  });

  it("shares one promise per label before the attempt starts, and resolves at once during the close call", async () => {
    setUp(MARKET);
    desk.windows.get(MARKET)!.hang = new Set(["close"]);
    const a = closeWindowGracefully(windowHandle(MARKET));
    const b = closeWindowGracefully(windowHandle(MARKET));
    expect(b).toBe(a);
    a.catch(() => {});
    await vi.advanceTimersByTimeAsync(120);
    let early = false;
    await closeWindowGracefully(windowHandle(MARKET)).then(() => (early = true));
    expect(early).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls("window.close")).toHaveLength(1);
  });
});

describe("closing everything", () => {
  it("destroys the other windows first and the main window last", async () => {
    setUp("main", ["0x1:::marketView", "0x2::::7"]);
    const done = closeAllWindows();
    await vi.advanceTimersByTimeAsync(10_000);
    await done;
    expect(calls("window.destroy").map((c) => (c.args as { label: string }).label)).toEqual(["0x1:::marketView", "0x2::::7", "main"]);
    expect(calls("stop_all_streams")).toHaveLength(1);
    expect(calls("record_shutdown_intent")).toHaveLength(0);
  });

  it.each([
    [[] as string[], 3000],
    [["0x1:::marketView", "0x2:::marketView", "0x3::::1"], 6080],
  ])("with %j beside the main window the budget is %i ms", async (others, budget) => {
    setUp("main", others);
    vi.spyOn(console, "error").mockImplementation(() => {});
    desk.shell.answers.set("notify_window_closing", never);
    for (const w of desk.windows.values()) w.hang = new Set(["destroy", "close"]);
    // A hanging close started earlier holds the closer's chain, so the teardown overruns.
    closeWindowGracefully({ label: "0xold:::marketView", close: () => new Promise(() => {}) }).catch(() => {});
    const busy: boolean[] = [];
    void closeAllWindows({ onBusy: (b) => busy.push(b) });
    await vi.advanceTimersByTimeAsync(budget - 1);
    expect(calls("record_shutdown_intent")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls("record_shutdown_intent")[0]!.args).toEqual({ reason: "close-teardown-timeout" });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls("process.exit")[0]!.args).toEqual({ code: 0 });
    expect(busy).toEqual([true]);
  });

  it.each([
    ["the listing hangs", "close-threw"],
    ["the main window's destroy fails", "close-windows-survived"],
  ])("exits with a reason when %s", async (what, reason) => {
    setUp("main", ["0x1:::marketView"]);
    if (what.includes("listing")) desk.shell.answers.set("window.get_all_windows", never);
    else desk.windows.get("main")!.hang = new Set(["destroy"]);
    vi.spyOn(console, "error").mockImplementation(() => {});
    void closeAllWindows();
    await vi.advanceTimersByTimeAsync(6000);
    expect(calls("record_shutdown_intent").map((c) => c.args)).toEqual([{ reason }]);
  });

  it("frees the dialog again when the exit call fails", async () => {
    setUp("main");
    desk.shell.answers.set("window.get_all_windows", never);
    desk.shell.answers.set("process.exit", () => {
      throw "exit refused";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const busy: boolean[] = [];
    void closeAllWindows({ onBusy: (b) => busy.push(b) });
    void closeAllWindows({ onBusy: (b) => busy.push(b) });
    await vi.advanceTimersByTimeAsync(3000);
    expect(busy).toEqual([true, false]);
    expect(error).toHaveBeenCalledWith("Force exit failed:", "exit refused");
  });
});
