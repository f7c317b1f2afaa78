import { describe, expect, it, vi } from "vitest";
import { onWindowCollapsedChange, reportOrderRejectForStatus, setWindowCollapsed } from "./page-signals";

describe("page signals", () => {
  it.each([
    [{ status: 503, message: "upstream" }, undefined, "server"],
    ["Request failed with status code 502", null, "server"],
    [{ status: 400 }, undefined, null],
    [new Error("slow down"), "RATE_LIMITED", "rateLimit"],
    [new Error("engine restarting"), "SERVICE_UNAVAILABLE", "maintenance"],
    [new Error("down"), "SERVICE_UNAVAILABLE", "server"],
    [new Error("x"), "CANCEL_ONLY", "maintenance"],
    [new Error("x"), "GATEWAY_CHALLENGED", "challenged"],
  ])("an order rejection %j with code %s is announced as %s", (error, code, kind) => {
    const seen = vi.fn();
    window.addEventListener("pm-status-order-reject", seen);
    expect(reportOrderRejectForStatus(error, code, () => 7)).toBe(kind);
    expect(seen.mock.calls.map((c) => (c[0] as CustomEvent).detail)).toEqual(kind ? [{ kind, at: 7 }] : []);
    window.removeEventListener("pm-status-order-reject", seen);
  });

  it("a flag tells its listeners only of changes, past a listener that throws", () => {
    const seen: boolean[] = [];
    const stopBad = onWindowCollapsedChange(() => {
      throw new Error("bad");
    });
    const stop = onWindowCollapsedChange((v) => void seen.push(v));
    setWindowCollapsed(true);
    setWindowCollapsed(true);
    setWindowCollapsed(false);
    stop();
    stopBad();
    expect(seen).toEqual([true, false]);
  });
});
