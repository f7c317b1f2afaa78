import { describe, expect, it, vi } from "vitest";
import { corpusText } from "./testing-corpus";
import { createTradedStore } from "./traded";

const runner = { id: "Y", selectionId: "Y", backRoute: { tokenId: "Y", routeType: "yes_token" }, layRoute: { tokenId: "N", routeType: "no_token" } };

function frames() {
  const queue: Array<() => void> = [];
  return { requestFrame: (fn: () => void) => queue.push(fn), run: () => queue.splice(0).forEach((f) => f()), pending: () => queue.length };
}

describe("traded-volume store", () => {
  it("delivers ten prints of one frame to a subscriber in one call", () => {
    const f = frames();
    const store = createTradedStore({ requestFrame: f.requestFrame });
    const cb = vi.fn();
    store.onTradedChange(cb, ["Y"]);
    for (let i = 1; i <= 10; i++) store.addLivePrints("Y", [[0.5, i]], 1_000 * i);
    expect(f.pending()).toBe(1);
    f.run();
    expect(cb).toHaveBeenCalledTimes(1);
    expect(cb.mock.calls[0]![0]).toEqual(new Map([["Y", Array.from({ length: 10 }, (_, i) => [0.5, i + 1])]]));
  });

  it("ignores a print at price 1 or of size 0 without a version change; seeds reach every subscriber", () => {
    const f = frames();
    const store = createTradedStore({ requestFrame: f.requestFrame });
    const other = vi.fn();
    store.onTradedChange(other, ["Z"]);
    const before = store.runnerMoneyView(runner);
    store.addLivePrints("Y", [[1, 5], [0.5, 0], [0, 3]], 1000);
    expect(f.pending()).toBe(0);
    expect(store.runnerMoneyView(runner)).toBe(before);
    store.seedTradedVolume("Y", [[0.4, 10]]);
    f.run();
    expect(other).toHaveBeenCalledWith(null);
  });

  it("shows lay-token prints at 1 - p in money terms", () => {
    const store = createTradedStore({ requestFrame: () => {} });
    store.addLivePrints("Y", [[0.6, 10]], 1000);
    store.addLivePrints("N", [[0.3, 10]], 1000);
    const view = store.runnerMoneyView(runner);
    expect([...view.byPrice.entries()]).toEqual([
      ["0.6", 6],
      ["0.7", 7],
    ]);
    expect([view.total, view.max]).toEqual([13, 7]);
  });

  it("sizes bars from the window and the bucket width", () => {
    const store = createTradedStore({ requestFrame: () => {} });
    const hours4 = 4 * 3600_000;
    const t0 = 1_800_000_000_000;
    store.addLivePrints("Y", [[0.5, 2]], t0 + 1);
    store.addLivePrints("Y", [[0.5, 2]], t0 + 226_000);
    expect(store.tradedBars(runner, { windowStart: t0, windowEnd: t0 + hours4 })).toEqual([
      [t0, 1],
      [t0 + 226_000, 1],
    ]);
    // A full fine map that starts after the window start switches to the minute buckets.
    store.setTradedHistory("Y", Array.from({ length: 1_800 }, (_, i) => [t0 + 3600_000 + i * 2_000, 1]));
    const bars = store.tradedBars(runner, { windowStart: t0, windowEnd: t0 + hours4 });
    expect(bars[1]![0] - bars[0]![0]).toBe(240_000);
    expect(store.tradedBars(runner, { windowStart: t0, windowEnd: t0 })).toEqual([]);
  });

  it("hands book, level and trade frames of the native text to the fast tape, user frames never", () => {
    const store = createTradedStore({ requestFrame: () => {} });
    const seen: unknown[] = [];
    store.setFastTapeConsumer({
      wants: () => true,
      onLevel: (...a) => void seen.push(["level", ...a]),
      onBook: (t, b, a) => void seen.push(["book", t, b.length, a.length]),
      onTrade: (...a) => void seen.push(["trade", ...a]),
    });
    for (const c of corpusText()) for (const f of c.text.split("\r\n")) if (f) store.offerFastTape(f);
    expect(seen).toEqual([
      ["book", "71321", 2, 1],
      ["level", "71321", "bids", "0.41", "10", "1765000000500"],
      ["level", "71321", "asks", "0.43", "5", "1765000000500"],
      ["level", "71322", "bids", "0.57", "8", "1765000000500"],
      ["trade", "71321", "0.50", "12", "1765000001000"],
      ["book", "71322", 1, 0],
    ]);
  });
});
