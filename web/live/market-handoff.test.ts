import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  PENDING_MARKET_PREFIX,
  prunePendingMarkets,
  refreshPendingMarket,
  reportMarketOpenPhases,
  runOwedReads,
  stashPendingMarket,
  takePendingMarket,
  waitForHandoff,
} from "./market-handoff";

const T0 = 1_750_000_000_000;
const market = (id = "0xabc", extra: Record<string, unknown> = {}) => ({ marketId: id, id, runners: [{ id: "r1", selectionId: "r1" }], ...extra });

// What the opener's window does to the shared storage, as the new window sees it.
function openerWrites(fn: () => void, key: string) {
  const before = localStorage.getItem(key);
  fn();
  window.dispatchEvent(new StorageEvent("storage", { key, oldValue: before, newValue: localStorage.getItem(key) }));
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("hand-off entries", () => {
  it("writes the write time as the first member and refuses markets without an id or runners", () => {
    expect(stashPendingMarket(market(), { openedAt: T0 - 5, readsBehind: true })).toBe(true);
    const text = localStorage.getItem(`${PENDING_MARKET_PREFIX}0xabc`)!;
    expect(text.startsWith(`{"t":${T0},`)).toBe(true);
    expect(JSON.parse(text)).toMatchObject({ openedAt: T0 - 5, readsBehind: true });
    expect(stashPendingMarket({ marketId: "x", runners: [] })).toBe(false);
    expect(stashPendingMarket({ runners: [{}] })).toBe(false);
    expect(refreshPendingMarket(market("nobody-stashed"))).toBe(false);
  });

  it("ignores and removes an entry written more than 30 s before the take", () => {
    stashPendingMarket(market());
    vi.setSystemTime(T0 + 31_000);
    expect(takePendingMarket("0xabc")).toBeNull();
    expect(localStorage.getItem(`${PENDING_MARKET_PREFIX}0xabc`)).toBeNull();
  });

  it("is taken once: a second window for the market finds nothing", () => {
    stashPendingMarket(market(), { openedAt: T0 });
    vi.setSystemTime(T0 + 29_000);
    expect(takePendingMarket("0xabc")?.market).toMatchObject({ marketId: "0xabc" });
    expect(takePendingMarket("0xabc")).toBeNull();
  });

  it("prunes entries that are stale, far ahead or do not begin with their write time", () => {
    const put = (id: string, text: string) => localStorage.setItem(PENDING_MARKET_PREFIX + id, text);
    put("fresh", JSON.stringify({ t: T0 - 1_000, market: market("fresh") }));
    put("old", JSON.stringify({ t: T0 - 30_001, market: market("old") }));
    put("ahead", JSON.stringify({ t: T0 + 30_001, market: market("ahead") }));
    put("reordered", JSON.stringify({ market: market("reordered"), t: T0 }));
    put("garbage", "not json");
    localStorage.setItem("unrelated", "{}");
    expect(prunePendingMarkets()).toBe(4);
    expect(Object.keys(localStorage).sort()).toEqual([`${PENDING_MARKET_PREFIX}fresh`, "unrelated"]);
  });
});

describe("waiting for the hand-off", () => {
  const key = `${PENDING_MARKET_PREFIX}0xabc`;

  it("seeds at once from a finished entry", () => {
    stashPendingMarket(market(), { openedAt: T0 });
    const cb = vi.fn();
    waitForHandoff("0xabc", cb);
    expect(cb).toHaveBeenCalledTimes(1);
  });

  it("seeds the moment the opener finishes, not at the deadline", () => {
    stashPendingMarket(market(), { openedAt: T0, readsBehind: true });
    const cb = vi.fn();
    waitForHandoff("0xabc", cb);
    vi.advanceTimersByTime(300);
    expect(cb).not.toHaveBeenCalled();
    openerWrites(() => refreshPendingMarket(market("0xabc", { books: true }), { openedAt: T0 }), key);
    expect(cb).toHaveBeenCalledTimes(1);
    expect(takePendingMarket("0xabc")).toMatchObject({ readsMs: 300, market: { books: true } });
    vi.advanceTimersByTime(1_000);
    expect(cb).toHaveBeenCalledTimes(1);
  });

  it("seeds from the unfinished entry 800 ms after the open request when the opener never finishes", () => {
    stashPendingMarket(market(), { openedAt: T0 - 200, readsBehind: true });
    const cb = vi.fn();
    waitForHandoff("0xabc", cb);
    // An unrelated write and a still-unfinished rewrite do not end the wait.
    openerWrites(() => localStorage.setItem("other", "1"), "other");
    openerWrites(() => stashPendingMarket(market(), { openedAt: T0 - 200, readsBehind: true }), key);
    vi.advanceTimersByTime(599);
    expect(cb).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(cb).toHaveBeenCalledTimes(1);
    expect(takePendingMarket("0xabc")?.readsBehind).toBe(true);
  });

  it("cancelling removes the wait without calling back", () => {
    stashPendingMarket(market(), { openedAt: T0, readsBehind: true });
    const cb = vi.fn();
    const cancel = waitForHandoff("0xabc", cb);
    cancel();
    openerWrites(() => refreshPendingMarket(market(), { openedAt: T0 }), key);
    vi.advanceTimersByTime(2_000);
    expect(cb).not.toHaveBeenCalled();
  });
});

describe("owed reads and the open report", () => {
  it("asks for a fresh book and queues the non-empty answers; failures are ignored", async () => {
    const queued: unknown[] = [];
    const freshBook = vi.fn();
    await runOwedReads({
      owed: ["books", "clobInfo", "catalogue"],
      market: market(),
      service: { readClobInfoUpdate: async () => ({ marketId: "0xabc", feeRate: 0.02 }), readCatalogueUpdate: async () => Promise.reject(new Error("down")) },
      freshBook,
      queueUpdate: (u) => queued.push(u),
    });
    expect(freshBook).toHaveBeenCalledTimes(1);
    expect(queued).toEqual([{ marketId: "0xabc", feeRate: 0.02 }]);
  });

  it("reports once, at the first of two animation frames and the 2 s timer", () => {
    const frames: Array<() => void> = [];
    vi.stubGlobal("requestAnimationFrame", (cb: () => void) => frames.push(cb));
    try {
      const send = vi.fn();
      vi.setSystemTime(T0 + 120);
      reportMarketOpenPhases({ openedAt: T0, readsMs: 40.6, owed: 2 }, send);
      vi.advanceTimersByTime(30);
      frames.shift()!();
      frames.shift()!();
      vi.advanceTimersByTime(5_000);
      expect(send).toHaveBeenCalledTimes(1);
      expect(send.mock.calls[0]![0]).toMatchObject({ seedMs: 120, paintMs: 150, readsMs: 41, owed: 2 });
      reportMarketOpenPhases({ openedAt: "soon" }, send);
      vi.advanceTimersByTime(5_000);
      expect(send).toHaveBeenCalledTimes(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
