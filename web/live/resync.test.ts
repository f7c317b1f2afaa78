import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBookResync, isAwaitingFirstData, reconcileRestBook, waitForFirstData } from "./resync";

beforeEach(() => vi.useFakeTimers({ now: 1_765_000_000_000 }));
afterEach(() => vi.useRealTimers());

function harness(
  fetchAnswer: (tokens: string[]) => Promise<Record<string, unknown>[] | null> = async (t) => t.map((asset_id) => ({ asset_id, bids: [], asks: [] })),
  maxWaitMs?: number,
) {
  const fetches: string[][] = [];
  const delivered: unknown[][] = [];
  const forgotten: string[][] = [];
  let isHidden = false;
  let collapsed: ((c: boolean) => void) | null = null;
  let visibility: (() => void) | null = null;
  const resync = createBookResync({
    getMarkets: () => [{ key: "m1", market: { tokens: ["A", "B"] } }],
    tokensOf: (m) => m.tokens as string[],
    canFetch: () => true,
    fetchBooks: (tokens) => (fetches.push(tokens), fetchAnswer(tokens)),
    deliverBooks: (books) => (delivered.push(books), books.map((b) => String(b.asset_id))),
    forgetBookHashes: (t) => void forgotten.push(t),
    isDocumentHidden: () => isHidden,
    maxWaitMs,
  });
  resync.bind({
    onVisibilityChange: (cb) => ((visibility = cb), () => {}),
    onCollapsedChange: (cb) => ((collapsed = cb), () => {}),
  });
  return {
    resync,
    fetches,
    delivered,
    forgotten,
    hide: () => ((isHidden = true), visibility!()),
    show: () => ((isHidden = false), visibility!()),
    collapse: (c: boolean) => collapsed!(c),
  };
}

describe("resume resync", () => {
  it("re-reads the books after a page was hidden for 2 s or more, not 1.5 s", async () => {
    const h = harness();
    h.hide();
    vi.advanceTimersByTime(1_500);
    h.show();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.fetches).toEqual([]);
    h.hide();
    vi.advanceTimersByTime(2_000);
    h.show();
    expect(isAwaitingFirstData("m1")).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect([h.fetches, h.forgotten]).toEqual([[["A", "B"]], [["A", "B"]]]);
    expect(h.delivered[0]).toHaveLength(2);
    // Landed books stay owed until the provider committed them.
    expect(isAwaitingFirstData("m1")).toBe(true);
    h.resync.noteBooksLanded(["A", "B"]);
    expect(isAwaitingFirstData("m1")).toBe(false);
    h.resync.stop();
  });

  it("collapsing a market window and expanding it again re-reads without a visibility change", async () => {
    const h = harness();
    h.collapse(true);
    h.collapse(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.fetches).toEqual([["A", "B"]]);
    h.resync.stop();
  });

  it("a socket book later than the fetched book wins; changes after the fetched book apply on top", async () => {
    let answer: (b: Record<string, unknown>[]) => void = () => {};
    const h = harness(() => new Promise((r) => (answer = r)));
    h.resync.noteFeedResumed();
    await vi.advanceTimersByTimeAsync(0);
    h.resync.observeSocketFrame({ event_type: "book", asset_id: "A", timestamp: "1765000005000", bids: [] });
    h.resync.observeSocketFrame({
      event_type: "price_change",
      timestamp: 1765000003, // seconds
      price_changes: [
        { asset_id: "B", side: "BUY", price: "0.40", size: "0", hash: "x" },
        { asset_id: "B", side: "SELL", price: "0.60", size: "7", hash: "H" },
        { asset_id: "B", side: "BUY", price: "0.45", size: "3", hash: "y" },
      ],
    });
    answer([
      { asset_id: "A", timestamp: "1765000004000", bids: [{ price: "0.1", size: "1" }], asks: [] },
      { asset_id: "B", timestamp: "1765000004000", hash: "H", bids: [{ price: "0.40", size: "5" }], asks: [{ price: "0.60", size: "2" }] },
    ]);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.delivered).toEqual([
      [
        {
          asset_id: "B",
          timestamp: "1765000004000",
          bids: [{ price: "0.40", size: "5" }, { price: "0.45", size: "3" }],
          asks: [{ price: "0.60", size: "2" }],
        },
      ],
    ]);
    // A never landed: released at once.
    expect(isAwaitingFirstData("m1")).toBe(true);
    h.resync.noteBooksLanded(["B"]);
    expect(isAwaitingFirstData("m1")).toBe(false);
    h.resync.stop();
  });

  it("abandons a read that never answers after 10 s, and a failed read releases every token", async () => {
    const h = harness(() => new Promise(() => {}));
    h.resync.noteFeedResumed();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(isAwaitingFirstData("m1")).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(isAwaitingFirstData("m1")).toBe(false);
    const failing = harness(() => Promise.reject(new Error("503")));
    failing.resync.noteFeedResumed();
    await vi.advanceTimersByTimeAsync(0);
    expect([isAwaitingFirstData("m1"), failing.delivered]).toEqual([false, []]);
  });

  it("waitForFirstData answers true once the key is released, false after 10.5 s when it never is", async () => {
    const h = harness(() => new Promise(() => {}), 60_000);
    h.resync.noteFeedResumed();
    let early: boolean | null = null;
    void waitForFirstData("m1").then((r) => (early = r));
    h.resync.noteBooksLanded(["A", "B"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(early).toBe(true);
    h.resync.stop();
    const again = harness(() => new Promise(() => {}), 60_000);
    again.resync.noteFeedResumed();
    let late: boolean | null = null;
    void waitForFirstData("m1").then((r) => (late = r));
    await vi.advanceTimersByTimeAsync(10_499);
    expect(late).toBe(null);
    await vi.advanceTimersByTimeAsync(1);
    expect(late).toBe(false);
    again.resync.stop();
  });
});

describe("reconcileRestBook", () => {
  it.each([
    ["no socket data", undefined, "kept"],
    ["socket book of unknown time", { bookMs: null, changes: [] }, "dropped"],
    ["socket book at the same time", { bookMs: 1000, changes: [] }, "dropped"],
    ["socket book earlier", { bookMs: 999, changes: [] }, "kept"],
  ] as const)("%s", (_name, seen, verdict) => {
    const t = 1_765_000_000_000;
    const out = reconcileRestBook({ asset_id: "A", timestamp: t, bids: [] }, seen ? { changes: [], bookMs: seen.bookMs === null ? null : t - 1000 + seen.bookMs } : undefined);
    expect(out === null ? "dropped" : "kept").toBe(verdict);
  });
});
