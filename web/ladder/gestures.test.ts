import { describe, expect, it, vi } from "vitest";
import {
  cashoutRefusalText,
  dragPlaceCells,
  dragPlaceRefusal,
  dragPlaceSummary,
  dragPlaceSummaryText,
  dragPlaceTargetRow,
  minimumShares,
  moveOrder,
  moveOutcomeText,
  planOrderReprice,
  repriceDropDecision,
  repriceRefusalText,
  repriceRequest,
  runWithConcurrency,
  whatIfForBuy,
  type CellOutcome,
  type RefusalInput,
} from "./gestures";

const runner = (over: Record<string, unknown> = {}) => ({
  selectionId: "7",
  tickSize: 0.01,
  status: "ACTIVE",
  backRoute: { tokenId: "Y", routeType: "yes_token" },
  layRoute: { tokenId: "N", routeType: "no_token" },
  best: { back: 0.5, lay: 0.52 },
  ...over,
});

describe("dropping a dragged pill", () => {
  const pick = { price: 0.5, side: "back" as const, orders: [{ id: "o1" }] };
  it.each([
    ["center", 0.45, "move"],
    ["traded", 0.45, "move"],
    ["back", 0.45, "move"],
    ["lay", 0.45, "switch"],
    ["pnl", 0.45, "invalid"],
    ["center", 0.5, "invalid"],
    ["center", undefined, "invalid"],
  ])("on %s at %s is a %s", (column, price, action) => expect(repriceDropDecision({ pick, targetPrice: price, columnKey: column }).action).toBe(action));
});

describe("planning a move", () => {
  const order = (over: Record<string, unknown>) => ({ id: "o1", side: "back", price: 0.5, size: 10, sizeMatched: 0, ...over });
  it.each([
    // remaining shares, the market's minimum → outcome
    [4.9, 5, "below-min-size"],
    [4.9, 1, "ok"],
    [0, 5, "nothing-remaining"],
    [12, 15, "below-min-size"],
  ])("%s shares against a minimum of %s: %s", (left, min, outcome) => {
    const plan = planOrderReprice({ runnerData: runner(), order: order({ sizeRemaining: left }), displaySide: "back", toPrice: 0.45, minShares: min });
    expect(plan.ok ? "ok" : plan.reason).toBe(outcome);
  });

  it("uses the definitions' minimum over the market's, else 5", () => {
    expect(minimumShares({ minOrderSize: 2 }, { minOrderSize: 15 })).toBe(2);
    expect(minimumShares({}, { minOrderSize: 15 })).toBe(15);
    expect(minimumShares(null, null)).toBe(5);
    expect(repriceRefusalText("below-min-size", 15).text).toBe("Too small to move — minimum is 15 shares");
  });

  it("keeps the notional, at the NO token's price on the lay side", () => {
    const plan = planOrderReprice({ runnerData: runner(), order: order({ side: "lay", price: 0.6, sizeRemaining: 10 }), displaySide: "lay", toPrice: 0.7, minShares: 5 });
    expect(plan).toMatchObject({ ok: true, shares: 10, displaySide: "lay", toPrice: 0.7, isClose: false });
    if (!plan.ok) throw new Error("no plan");
    expect(plan.notional).toBeCloseTo(3, 9);
    expect(plan.fromNotional).toBeCloseTo(4, 9);
    expect(planOrderReprice({ runnerData: runner(), order: order({}), displaySide: "back", toPrice: 1, minShares: 5 })).toEqual({ ok: false, reason: "bad-price" });
    expect(planOrderReprice({ runnerData: runner({ layRoute: undefined }), order: order({}), displaySide: "back", toPrice: 0.4, minShares: 5 })).toEqual({ ok: false, reason: "no-route" });
  });

  it("re-places a close order as a sell of the token it holds", () => {
    const close = order({ side: "SELL", rawSide: "SELL", tokenId: "N", sizeRemaining: 6, _displayIntent: { _isCloseOrder: true } });
    const plan = planOrderReprice({ runnerData: runner(), order: close, displaySide: "back", toPrice: 0.4, minShares: 5 });
    if (!plan.ok) throw new Error(plan.reason);
    const req = repriceRequest({ plan, order: close, marketId: "m1", selectionId: "7", runnerData: runner(), displayPrice: 0.4, displayStakeValue: plan.notional });
    expect(req).toMatchObject({ tokenId: "N", side: "SELL", price: 0.6, size: 6, displayIntent: { _isCloseOrder: true, displaySide: "lay" } });
  });
});

describe("moving an order", () => {
  const plan = { ok: true as const, shares: 10, notional: 4.5, fromNotional: 5, displaySide: "back" as const, fromPrice: 0.5, toPrice: 0.45, isClose: false };
  const ok = [{ success: true }];
  it.each([
    ["a refused cancel", [[{ success: false }]], [], { ok: false, reason: "cancel-failed" }, "Couldn't cancel — order not moved"],
    ["a placed move", [ok], [{ orderID: "n" }], { ok: true }, null],
    ["a failed placement put back", [ok], [{ error: "x" }, { orderID: "back" }], { ok: false, reason: "place-failed", restored: true }, "Not moved — re-placed at its old price"],
    ["a lost answer", [ok], [{ unconfirmed: true }], { ok: false, reason: "place-unconfirmed" }, "Move not confirmed — check your open orders"],
    ["a failed restore", [ok], [{ error: "x" }, { error: "y" }], { ok: false, reason: "place-failed", restored: false }, "Order cancelled, not re-placed — check orders"],
  ])("%s", async (_name, cancels, places, result, text) => {
    const cancelBet = vi.fn(async () => cancels.shift());
    const placeAt = vi.fn(async (_args: { displayPrice: number; displayStakeValue: number }) => places.shift());
    const out = await moveOrder({ plan, order: { id: "o1" }, marketId: "m1", cancelBet, placeAt });
    expect(out).toMatchObject(result);
    expect(moveOutcomeText(out)?.text ?? null).toBe(text);
    if (places.length === 0 && (result as { restored?: boolean }).restored !== undefined) expect(placeAt.mock.calls[1]?.[0]).toMatchObject({ displayPrice: 0.5, displayStakeValue: 5 });
  });
  it("refuses without a plan or its functions", async () => {
    expect(await moveOrder({ plan: { ok: false, reason: "below-min-size" }, order: {}, marketId: "m" })).toEqual({ ok: false, reason: "below-min-size" });
    expect(await moveOrder({ plan, order: {}, marketId: "m" })).toEqual({ ok: false, reason: "no-deps" });
  });
});

describe("running with few workers", () => {
  it("keeps at most three running, answers in order and skips what may not start", async () => {
    let running = 0;
    let most = 0;
    const results = await runWithConcurrency([1, 2, 3, 4, 5, 6], 3, async (n) => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 1));
      running--;
      if (n === 2) throw new Error("no");
      return n * 10;
    }, { shouldStart: (n) => n !== 5 });
    expect(most).toBe(3);
    expect(results.map((r) => r.status)).toEqual(["done", "failed", "done", "done", "aborted", "done"]);
    expect(results[5]).toEqual({ status: "done", value: 60 });
  });
});

describe("drag to place", () => {
  it.each([
    // pointer y → end row (rows of 20 px, press on row 10 at y 210, viewport rows 5..24)
    [215, 10],
    [228, 10],
    [260, 13],
    [2000, 24],
    [0, 5],
  ])("pointer at %s ends on row %s", (y, row) =>
    expect(dragPlaceTargetRow({ pressRow: 10, pressY: 210, pointerY: y, rowHeight: 20, totalRows: 100, scrollTop: 100, viewportHeight: 400 })).toBe(row));

  it("places three of five when two would fill, and says so", () => {
    const cells = dragPlaceCells({ prices: [0.5, 0.51, 0.52, 0.53, 0.54].reverse(), side: "back", typed: 10, stakePlan: "stake", runner: runner(), marketId: "m1", selectionId: "7", minimum: 5 });
    // The best lay is 0.52: backing at it or above would fill at once.
    expect(cells.map((c) => c.status)).toEqual(["crosses", "crosses", "crosses", "place", "place"]);
    const twoCross = dragPlaceCells({ prices: [0.51, 0.5, 0.49, 0.52, 0.53], side: "back", typed: 10, stakePlan: "stake", runner: runner(), marketId: "m1", selectionId: "7", minimum: 5 });
    const outcomes: CellOutcome[] = twoCross.map((c) => (c.status === "place" ? "placed" : c.status));
    const summary = dragPlaceSummary(outcomes);
    expect(summary).toMatchObject({ total: 5, placed: 3, skipped: 2, level: "info" });
    expect(dragPlaceSummaryText(summary)).toBe("Placed 3 of 5 — 2 would fill");
  });

  it("skips every cell without an opposite price, and marks small ones", () => {
    const none = dragPlaceCells({ prices: [0.3, 0.31], side: "back", typed: 10, stakePlan: "stake", runner: runner({ best: { back: 0.5 } }), marketId: "m1", selectionId: "7", minimum: 5 });
    expect(none.map((c) => c.status)).toEqual(["crosses", "crosses"]);
    const small = dragPlaceCells({ prices: [0.3], side: "back", typed: 1, stakePlan: "stake", runner: runner(), marketId: "m1", selectionId: "7", minimum: 5 });
    expect(small[0]?.status).toBe("belowMinimum");
    expect(dragPlaceSummaryText(dragPlaceSummary(["placed", "belowMinimum", "rejected", "aborted"]))).toBe("Placed 1 of 4 — 1 too small, 1 rejected, 1 not sent");
  });

  const ok: RefusalInput = { busy: false, gridMoved: false, runner: runner(), marketStatus: "OPEN", typed: 10, side: "back", oppositeShares: 0, minimum: 5, placeTotal: 20, balance: 100 };
  it.each([
    [{}, null],
    [{ busy: true, gridMoved: true }, "Nothing placed — last drag still placing"],
    [{ gridMoved: true }, "Nothing placed — the ladder moved"],
    [{ runner: runner({ layRoute: {} }) }, "Nothing placed — not available on this ladder"],
    [{ marketStatus: "SUSPENDED" }, "Nothing placed — the market is suspended"],
    [{ marketStatus: "CLOSED" }, "Nothing placed — the market is not open"],
    [{ typed: 0 }, "Nothing placed — choose a stake first"],
    [{ oppositeShares: 5 }, "Nothing placed — close the other side first"],
    [{ oppositeShares: 4.99 }, null],
    [{ placeTotal: 120.5 }, "Nothing placed — $120.50 is over your $100 balance"],
    [{ placeTotal: 120.5, balance: undefined }, null],
  ])("%j → %j", (over, text) => expect(dragPlaceRefusal({ ...ok, ...over } as RefusalInput)?.text ?? null).toBe(text));
});

describe("cash-out refusals", () => {
  const inv = (i: Record<string, unknown>) => runner({ runnerInventory: i });
  it.each([
    [inv({}), "no-shares", true, null],
    [inv({}), "no-shares", false, "Shares not confirmed yet — try again"],
    [inv({ yesShares: 3 }), "no-legs", true, "Under 5 shares — settles at resolution"],
    [inv({ yesShares: 10, noShares: 10 }), "par-pair-only", true, "No price to close this hedge — try again soon"],
    [inv({ yesShares: 10 }), "bad-price", true, "No price at that row — pick a live price"],
    [inv({ yesShares: 10 }), "weird", true, "Couldn't cash out — try again"],
  ])("%j with %s (flat %s) → %j", (r, reason, flat, text) => expect(cashoutRefusalText({ runner: r, reason, minimum: 5, forceFlattenHedged: true, positionFlat: flat })).toBe(text));
});

describe("what-if of a buy", () => {
  it("moves the winners up by the shares' profit and the losers down by the cost", () => {
    const out = whatIfForBuy({ marketPnL: { "7": 1, "8": -2 }, runner: runner(), marketId: "m1", selectionId: "7", side: "back", price: 0.4, cost: 4, feeRate: 0 });
    expect(out).toEqual({ "7": 7, "8": -6 });
    const lay = whatIfForBuy({ marketPnL: { "7": 0, "8": 0 }, runner: runner(), marketId: "m1", selectionId: "7", side: "lay", price: 0.4, cost: 6, feeRate: 0 });
    expect(lay).toEqual({ "7": -6, "8": 4 });
  });
});
