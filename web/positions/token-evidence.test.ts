import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isReadBackoffActive, resetReadBackoff } from "../account/order-marks";
import {
  configureEvidenceEnv,
  evidenceScope,
  readTokenPositionState,
  recordLedgerTouch,
  recordRestPosition,
  requestPositionRefresh,
  setPositionRefresher,
  sweepInterval,
} from "./token-evidence";

const T0 = 1_700_000_000_000;
let uninstall = () => {};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  configureEvidenceEnv({ now: () => Date.now(), connectionMode: () => "direct" });
  resetReadBackoff();
});
afterEach(() => {
  uninstall();
  setPositionRefresher(null);
  vi.useRealTimers();
});

const install = (reader: (t: string) => Promise<number>, wallet = `0xw${Math.random()}`) => (uninstall = setPositionRefresher(reader, wallet));

describe("token state", () => {
  it("remembers a fresh flat reading for 90 s and forgets it at a buy touch", () => {
    install(async () => 0);
    recordRestPosition("A", 0, "get", T0);
    expect(readTokenPositionState("A")).toMatchObject({ state: "confirmed", shares: 0, freshFlat: true });
    vi.setSystemTime(T0 + 80_000);
    expect(readTokenPositionState("A", { trustRememberedFlat: true })).toMatchObject({ state: "confirmed", shares: 0, freshFlat: false });
    expect(readTokenPositionState("A")).toMatchObject({ state: "unknown", rememberedFlat: true });
    recordRestPosition("B", 0, "get", T0 + 80_000);
    readTokenPositionState("B");
    recordLedgerTouch("B", T0 + 81_000, { side: "BUY", size: 5 });
    vi.setSystemTime(T0 + 81_000 + 75_000);
    expect(readTokenPositionState("B", { trustRememberedFlat: true }).state).toBe("none");
  });

  it("reads unknown while a snapshot has not moved after a sell, and trusts it again after 75 s", () => {
    install(async () => 10);
    recordRestPosition("A", 10, "get", T0);
    recordLedgerTouch("A", T0 + 1000, "SELL", 10);
    recordRestPosition("A", 10, "get", T0 + 5000);
    vi.setSystemTime(T0 + 6000);
    expect(readTokenPositionState("A").state).toBe("unknown");
    recordRestPosition("A", 10, "get", T0 + 70_000);
    vi.setSystemTime(T0 + 76_001);
    expect(readTokenPositionState("A")).toMatchObject({ state: "confirmed", shares: 10 });
  });
});

describe("refreshes", () => {
  it.each([
    [3, "direct", 30_000],
    [10, "direct", 15_000],
    [30, "direct", 6_000],
    [30, "proxy", 12_000],
  ])("%d tracked tokens over a %s connection sweep every %d ms", (count, mode, ms) => expect(sweepInterval(count, mode)).toBe(ms));

  it("discards a token's snapshot and pauses for 60 s after two failures in a row", async () => {
    const reader = vi.fn(async () => {
      throw new Error("boom");
    });
    install(reader);
    recordRestPosition("A", 4, "get", T0);
    expect(requestPositionRefresh("A")).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(evidenceScope().failures).toBe(1);
    vi.setSystemTime(T0 + 21_000);
    expect(requestPositionRefresh("A")).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(evidenceScope()).toMatchObject({ failures: 2, backoffUntil: T0 + 21_000 + 60_000 });
    expect(readTokenPositionState("A", { nowMs: T0 + 21_000 }).state).toBe("unknown");
    vi.setSystemTime(T0 + 42_000);
    expect(requestPositionRefresh("A")).toBe(false);
    expect(reader).toHaveBeenCalledTimes(2);
  });

  it("pauses on a rate limit without counting a failure, and arms the shared read back-off", async () => {
    install(async () => {
      throw Object.assign(new Error("Too Many Requests"), { status: 429 });
    });
    recordRestPosition("A", 4, "get", T0 - 80_000);
    requestPositionRefresh("A");
    await vi.advanceTimersByTimeAsync(0);
    expect(evidenceScope()).toMatchObject({ failures: 0, backoffUntil: T0 + 60_000 });
    expect(isReadBackoffActive(Date.now())).toBe(true);
    expect(readTokenPositionState("A").state).toBe("unknown");
  });

  it("refreshes a touched token 15.5 s later and drops an answer for a replaced wallet", async () => {
    let answer = 7;
    const reader = vi.fn(async () => answer);
    install(reader, "0xone");
    recordLedgerTouch("A", T0, { side: "BUY", size: 7 });
    await vi.advanceTimersByTimeAsync(15_499);
    expect(reader).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(readTokenPositionState("A", { ledgerShares: 7 })).toMatchObject({ state: "confirmed", shares: 7 });
    let release: (v: number) => void = () => {};
    install(() => new Promise<number>((r) => (release = r)), "0xone");
    vi.setSystemTime(T0 + 60_000);
    requestPositionRefresh("B");
    install(async () => 1, "0xtwo");
    release(99);
    answer = 0;
    await vi.advanceTimersByTimeAsync(0);
    expect(readTokenPositionState("B").state).not.toBe("confirmed");
  });
});
