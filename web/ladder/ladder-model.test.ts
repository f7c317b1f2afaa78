import { describe, expect, it, vi } from "vitest";
import { canvasBand, cellOrder, clickAction, createClickGuard, createPaintClock, createPaintScheduler, feedStaleState, findRunner, ifLosesPnL, MAX_CANVAS_DEVICE_PX, resolveColumnKeys, type ClickContext } from "./ladder-model";

const runner = {
  selectionId: "7",
  tickSize: 0.01,
  backRoute: { tokenId: "Y", routeType: "yes_token" },
  layRoute: { tokenId: "N", routeType: "no_token" },
};

describe("columns and runners", () => {
  it.each([
    [["sell", "buy", "foo"], ["lay", "back"]],
    [[], ["history", "pnl", "lay", "center", "back"]],
    [undefined, ["history", "pnl", "lay", "center", "back"]],
    [["traded", "center"], ["traded", "center"]],
  ])("active %j gives %j", (active, keys) => expect(resolveColumnKeys(active)).toEqual(keys));

  it("finds a runner by selection id, else by id among the runners", () => {
    expect(findRunner({ runnerBySelectionId: { "7": { a: 1 } } }, 7)).toEqual({ a: 1 });
    expect(findRunner({ runners: [{ id: 8 }, { selectionId: "7", b: 2 }] }, "7")).toEqual({ selectionId: "7", b: 2 });
    expect(findRunner(null, 7)).toBeUndefined();
  });
});

describe("the canvas band", () => {
  it.each([
    // viewport, row height, rows, scrollTop, dpr
    [600, 20, 999, 0, 2],
    [600, 20, 999, 10_000, 2],
    [2000, 20, 10_000, 50_000, 3],
    [20_000, 21, 20_000, 0, 4],
    [700, 19, 5000, 1234, 1.25],
  ])("viewport %s, rows of %s × %s at %s, ratio %s stays under the device limit and on whole pixels", (vh, rh, total, top, dpr) => {
    const band = canvasBand({ viewportHeight: vh, rowHeight: rh, totalRows: total, scrollTop: top, devicePixelRatio: dpr });
    expect(band.deviceHeight).toBeLessThanOrEqual(MAX_CANVAS_DEVICE_PX);
    expect(band.rows).toBeLessThanOrEqual(Math.ceil(vh / rh) + 41);
    expect(band.firstRow * rh).toBeLessThanOrEqual(Math.max(top, 0));
    expect(band.firstRow + band.rows).toBeLessThanOrEqual(total);
    expect(Math.abs(band.top * band.scale - Math.round(band.top * band.scale))).toBeLessThan(1e-6);
  });

  it("covers 20 rows above and below the viewport", () => {
    expect(canvasBand({ viewportHeight: 200, rowHeight: 20, totalRows: 999, scrollTop: 1000, devicePixelRatio: 1 })).toMatchObject({ firstRow: 30, rows: 51, top: 600 });
  });
});

describe("paint scheduling", () => {
  function fakePage(hidden = false) {
    vi.useFakeTimers();
    const frames: (() => void)[] = [];
    const deps = {
      now: () => Date.now(),
      setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
      clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
      requestAnimationFrame: (fn: () => void) => frames.push(fn),
      cancelAnimationFrame: (h: unknown) => void frames.splice((h as number) - 1, 1, () => {}),
      isHidden: () => hidden,
    };
    const flushFrames = () => frames.splice(0).forEach((f) => f());
    return { deps, flushFrames };
  }

  it("paints at most 4 times for 100 notifications in 100 ms, and once more for the last of them", () => {
    try {
      const { deps } = fakePage();
      const paint = vi.fn();
      const s = createPaintScheduler(deps, paint, () => 33);
      for (let i = 0; i < 100; i++) {
        s.request(false);
        vi.advanceTimersByTime(1);
      }
      expect(paint.mock.calls.length).toBeGreaterThanOrEqual(3);
      expect(paint.mock.calls.length).toBeLessThanOrEqual(4);
      const during = paint.mock.calls.length;
      vi.advanceTimersByTime(100);
      expect(paint.mock.calls.length).toBe(during + 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("lets an immediate request replace a timed one, never a pending frame; nothing while hidden or after closing", () => {
    try {
      const { deps, flushFrames } = fakePage();
      const paint = vi.fn();
      const s = createPaintScheduler(deps, paint, () => 33);
      s.request(false);
      s.request(true);
      s.request(true);
      flushFrames();
      vi.advanceTimersByTime(100);
      expect(paint).toHaveBeenCalledTimes(1);
      s.request(true);
      s.stop();
      flushFrames();
      s.request(true);
      flushFrames();
      expect(paint).toHaveBeenCalledTimes(1);
      const hidden = fakePage(true);
      const quiet = vi.fn();
      const h = createPaintScheduler(hidden.deps, quiet, () => 33);
      h.request(true);
      h.request(false);
      hidden.flushFrames();
      vi.advanceTimersByTime(100);
      expect(quiet).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("paint clock", () => {
  // Timers, `late` ms late, that count the tasks that ran at least one paint.
  function clockPage(late = 0, microtasks = false) {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000.5);
    let paintsInTask = 0;
    const tasks: number[] = [];
    const clock = createPaintClock({
      now: () => Date.now(),
      setTimeout: (fn, ms) =>
        setTimeout(() => {
          paintsInTask = 0;
          fn();
          if (paintsInTask) tasks.push(paintsInTask);
        }, ms + late),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      queueMicrotask: microtasks ? (fn) => queueMicrotask(fn) : undefined,
    });
    const ladder = () => {
      const at: number[] = [];
      const s = createPaintScheduler(
        {
          now: () => Date.now(),
          setTimeout: (fn, ms) => clock.schedule(fn, ms, 33),
          clearTimeout: (h) => clock.cancel(h),
          requestAnimationFrame: () => 0,
          cancelAnimationFrame: () => {},
          isHidden: () => false,
        },
        () => {
          paintsInTask++;
          at.push(Date.now());
        },
        () => 33,
      );
      return { s, at };
    };
    return { clock, tasks, ladder };
  }

  it.each([0, 12])("runs busy ladders of different phases together on the grid, each still every 33 ms, with timers %d ms late", (late) => {
    try {
      const { tasks, ladder } = clockPage(late);
      const ladders = [ladder(), ladder(), ladder()];
      // Each ladder hears from its market every 7 ms, at a phase of its own.
      for (let t = 0; t < 1000; t++) {
        ladders.forEach((l, i) => t % 7 === (i * 3) % 7 && l.s.request(false));
        vi.advanceTimersByTime(1);
      }
      const settled = tasks.slice(5);
      expect(settled.length).toBeGreaterThan(20);
      expect(settled.every((n) => n === 3)).toBe(true);
      for (const { at } of ladders) {
        const gaps = at.slice(5).map((t, i) => t - at[i + 4]!);
        expect(gaps.every((g) => g >= 32 && g <= 34)).toBe(true);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it("paints a quiet ladder at once, and drops a tick's timer with its last paint", () => {
    try {
      const { clock, ladder } = clockPage();
      const a = ladder();
      a.s.request(false);
      vi.advanceTimersByTime(0);
      expect(a.at).toHaveLength(1);
      a.s.request(false);
      expect(clock.pending).toBe(1);
      a.s.stop();
      expect([clock.pending, vi.getTimerCount()]).toEqual([0, 0]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("with microtasks, paints quiet ladders before the asking task's update and before any timer, and a stop cancels it", async () => {
    try {
      const { clock, ladder } = clockPage(0, true);
      const [a, b, c] = [ladder(), ladder(), ladder()];
      // The frame in which the store commits: every quiet ladder hears of it.
      a.s.request(false);
      b.s.request(false);
      c.s.request(false);
      c.s.stop();
      expect([a.at.length, vi.getTimerCount()]).toEqual([0, 0]);
      await Promise.resolve();
      expect([a.at, b.at, c.at].map((at) => at.length)).toEqual([1, 1, 0]);
      expect(clock.pending).toBe(0);
      // Now busy: the next paint keeps to the 33 ms grid on a timer.
      a.s.request(false);
      await Promise.resolve();
      expect([a.at.length, clock.pending, vi.getTimerCount()]).toEqual([1, 1, 1]);
      vi.advanceTimersByTime(33);
      expect(a.at).toHaveLength(2);
      expect(a.at[1]! - a.at[0]!).toBeGreaterThanOrEqual(32);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("clicks", () => {
  const base: ClickContext = {
    columnKey: "back", pillColumn: "center", marketStatus: "OPEN", runnerStatus: "ACTIVE", placeBetOnMarketSuspended: false, isMainWindow: true,
    plantSeveralHedges: false, invertedColors: false, centerOnColumnClick: true, gestureInFlight: false, hasOrdersAtPrice: false,
  };
  it.each([
    [{}, { kind: "place", side: "back" }],
    [{ columnKey: "lay" }, { kind: "place", side: "lay" }],
    [{ invertedColors: true }, { kind: "place", side: "lay" }],
    [{ columnKey: "lay", invertedColors: true }, { kind: "place", side: "back" }],
    [{ marketStatus: "CLOSED" }, { kind: "none" }],
    [{ runnerStatus: "REMOVED" }, { kind: "none" }],
    [{ marketStatus: "SUSPENDED" }, { kind: "none" }],
    [{ marketStatus: "SUSPENDED", placeBetOnMarketSuspended: true, isMainWindow: false }, { kind: "none" }],
    [{ marketStatus: "SUSPENDED", placeBetOnMarketSuspended: true }, { kind: "place", side: "back" }],
    [{ columnKey: "center", hasOrdersAtPrice: true }, { kind: "cancel" }],
    [{ columnKey: "center" }, { kind: "centre" }],
    [{ columnKey: "center", centerOnColumnClick: false }, { kind: "none" }],
    [{ columnKey: "traded", pillColumn: "traded", hasOrdersAtPrice: true }, { kind: "cancel" }],
    [{ columnKey: "center", pillColumn: "traded" }, { kind: "centre" }],
    [{ columnKey: "traded" }, { kind: "none" }],
    [{ columnKey: "history" }, { kind: "none" }],
    [{ columnKey: "pnl" }, { kind: "cashout" }],
    [{ columnKey: "pnl", plantSeveralHedges: true }, { kind: "hedge" }],
    [{ columnKey: "pnl", gestureInFlight: true }, { kind: "none" }],
  ])("%j → %j", (over, action) => expect(clickAction({ ...base, ...over } as ClickContext)).toEqual(action));

  it("ignores clicks for 250 ms after the rows move, 300 ms after a drop, and a swallowed one", () => {
    const g = createClickGuard();
    expect(g.blocks(1000)).toBe(false);
    g.rowsMoved(1000);
    expect([g.blocks(1000), g.blocks(1249), g.blocks(1250)]).toEqual([true, true, false]);
    g.repriceDropped(2000);
    expect([g.blocks(2299), g.blocks(2300)]).toEqual([true, false]);
    g.swallow();
    expect([g.blocks(5000), g.blocks(5000)]).toEqual([true, false]);
  });

  it("sends a back cell click as the exact display request", () => {
    const order = cellOrder({ side: "back", price: 0.25, typed: 10, stakePlan: "stake", cashoutMode: "net", plantSeveralHedges: false, marketId: "m1", selectionId: "7", runner, runnerTick: 0.01, marketStatus: "OPEN" });
    expect(order).toEqual({
      call: "placeBet",
      request: { side: "back", size: 10, price: 0.25, selectionId: "7", marketId: "m1", runnerData: runner, displayStakeValue: 10, rawStakeValue: 30, displayTypedValue: 10 },
    });
  });

  it("sends a lay liability click with its cost, and a suspended market to the suspended routine", () => {
    const lay = cellOrder({ side: "lay", price: 0.2, typed: 10, stakePlan: "liability", cashoutMode: "legacy", plantSeveralHedges: true, marketId: "m1", selectionId: "7", runner, runnerTick: 0.01, marketStatus: "OPEN" });
    expect(lay).toMatchObject({ call: "placeBet", request: { side: "lay", size: 10, displayStakeValue: 10, rawStakeValue: 10, asTyped: true } });
    const held = cellOrder({ side: "back", price: 0.5, typed: 4, stakePlan: "stake", cashoutMode: "net", plantSeveralHedges: false, marketId: "m1", selectionId: "7", runner, runnerTick: 0.01, marketStatus: "SUSPENDED" });
    expect(held).toEqual({ call: "placeMarketSuspendedBet", args: { side: "back", size: 4, price: 0.5, selectionId: "7", marketId: "m1" } });
  });
});

describe("the stale banner", () => {
  const now = 10_000_000;
  it.each([
    [{ awaiting: true, stale: false }, { dim: true, banner: null }],
    [{ awaiting: false, stale: true, lastUpdateAt: now - 40_000 }, { dim: false, banner: null }],
    [{ awaiting: false, stale: true, lastUpdateAt: now - 50_000 }, { dim: true, banner: "50s" }],
    [{ awaiting: false, stale: true, lastUpdateAt: now - 125_000 }, { dim: true, banner: "2m" }],
    [{ awaiting: false, stale: true, lastUpdateAt: now - 3_700_000 }, { dim: true, banner: "1h 1m" }],
    [{ awaiting: false, stale: false, lastUpdateAt: now - 3_700_000 }, { dim: false, banner: null }],
  ])("%j → %j", (state, shown) => expect(feedStaleState({ ...state, now })).toEqual(shown));
});

describe("if-loses P&L", () => {
  it.each([
    [{ "7": 5, a: -10, b: -10.004 }, -10],
    [{ "7": 5, a: -10, b: -9 }, undefined],
    [{ "7": 5, a: "x" }, undefined],
  ])("others at %j give %s", (pnl, loses) => expect(ifLosesPnL(pnl, ["7", "a", "b"], "7", {})).toBe(loses));
  it("a lone runner loses its YES cost and wins its NO", () => {
    const inv = { runnerInventory: { yesShares: 10, avgYesEntry: 0.4, noShares: 5, avgNoEntry: 0.7, realizedPnL: 1 } };
    expect(ifLosesPnL({ "7": 0 }, ["7"], "7", inv)).toBe(-1.5);
    expect(ifLosesPnL({ "7": 0 }, ["7"], "7", {})).toBeUndefined();
    expect(ifLosesPnL(null, ["7"], "7", inv)).toBeUndefined();
  });
});
