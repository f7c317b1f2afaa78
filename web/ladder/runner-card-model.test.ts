import { describe, expect, it, vi } from "vitest";
import { betPanelHeight, createClobWarmup, createWhatIfPnLStore, isDrawRunner, ladderWidthForWindow, orderFontPx, rawStakeFor, stakePlanAmounts } from "./runner-card-model";

describe("stake maths", () => {
  it.each([
    // side, price, typed, plan → cost, win
    ["back", 0.25, 10, "stake", 10, 30],
    ["lay", 0.25, 10, "stake", 30, 10],
    ["back", 0.25, 30, "profit", 10, 30],
    ["lay", 0.25, 30, "liability", 30, 10],
    ["back", 0.25, 30, "exposure", 10, 30],
    ["lay", 0.25, 30, "exposure", 30, 10],
    ["back", 0.5, 7, undefined, 7, 7],
  ])("%s at %s typing %s as %s costs %s and wins %s", (side, p, s, plan, cost, win) => {
    const a = stakePlanAmounts({ side, odd: p, size: s, betType: plan })!;
    expect(a.cost).toBeCloseTo(cost as number, 9);
    expect(a.win).toBeCloseTo(win as number, 9);
  });

  it.each([
    [{ side: "back", odd: 1, size: 10 }],
    [{ side: "back", odd: 0, size: 10 }],
    [{ side: "back", odd: 0.5, size: 0 }],
    [{ side: "up", odd: 0.5, size: 5 }],
  ])("gives nothing for %j", (args) => expect(stakePlanAmounts(args)).toBeUndefined());

  it("raw stake is the typed amount in legacy cash-out mode, else what the order wins", () => {
    expect(rawStakeFor({ side: "back", odd: 0.25, size: 10, cashoutMode: "legacy" })).toBe(10);
    expect(rawStakeFor({ side: "back", odd: 0.25, size: 10, betType: "stake" })).toBeCloseTo(30, 9);
  });
});

describe("card sizes", () => {
  it.each([
    [500, true, 420],
    [10, false, 80],
    [undefined, true, 125],
    [undefined, false, 150],
    [200.6, false, 201],
  ])("orders panel height %s (main %s) is %s", (setting, main, px) => expect(betPanelHeight(setting, main as boolean)).toBe(px));

  it.each([
    [30, 20],
    [3, 9],
    ["abc", 14],
    [undefined, 14],
    [12.4, 12],
  ])("order font %j is %s px", (setting, px) => expect(orderFontPx(setting)).toBe(px));

  it.each([[" Draw "], ["TIE"], ["x"], ["Empate"]])("%j is a draw runner", (name) => expect(isDrawRunner(name)).toBe(true));
  it("a team is not a draw runner", () => expect(isDrawRunner("Xavi FC")).toBe(false));

  it("shares the window's width between runners", () => {
    expect(ladderWidthForWindow(404, 2, 5)).toEqual({ runnerWidth: 200, minimapWidth: 8, contentWidth: 190, cellWidth: 38 });
    expect(ladderWidthForWindow(5, 1)).toEqual({ runnerWidth: 5, minimapWidth: 5, contentWidth: 0, cellWidth: 0 });
  });
});

describe("the what-if P&L store", () => {
  it("notifies only on a new state and survives a throwing listener", () => {
    const store = createWhatIfPnLStore();
    const good = vi.fn();
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    store.subscribe(() => {
      throw new Error("boom");
    });
    store.subscribe(good);
    store.setWhatIfPnL((s) => s);
    expect(good).not.toHaveBeenCalled();
    store.setWhatIfPnL({ hoverSource: "7", pnls: { "7": 1 } });
    expect(good).toHaveBeenCalledTimes(1);
    expect(spy).toHaveBeenCalledWith("whatIfPnLStore subscriber error:", expect.any(Error));
    spy.mockRestore();
  });
});

describe("the order connection warm-up", () => {
  it("warms at once, every 2 s while registered, skips while hidden and stops with the last registration", () => {
    vi.useFakeTimers();
    try {
      const warm = vi.fn();
      let hidden = false;
      const register = createClobWarmup({
        warm,
        isProxyEgress: () => false,
        isHidden: () => hidden,
        now: () => Date.now(),
        setInterval: (fn, ms) => setInterval(fn, ms),
        clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
        onVisible: () => () => {},
      });
      const a = register("tok");
      const b = register(null);
      expect(warm.mock.calls).toEqual([["price", "tok"]]);
      vi.advanceTimersByTime(4000);
      expect(warm.mock.calls.map((c) => c[0])).toEqual(["price", "midpoint", "price"]);
      hidden = true;
      vi.advanceTimersByTime(2000);
      expect(warm).toHaveBeenCalledTimes(3);
      hidden = false;
      a();
      vi.advanceTimersByTime(2000);
      expect(warm.mock.calls.at(-1)).toEqual(["ok"]);
      b();
      vi.advanceTimersByTime(10_000);
      expect(warm).toHaveBeenCalledTimes(4);
    } finally {
      vi.useRealTimers();
    }
  });
});
