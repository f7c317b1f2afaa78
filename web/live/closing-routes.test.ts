// Closing routes and hedge clicks of the bet service over a scripted order layer, on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearOrderMarks } from "../account/order-marks";
import { resetTokenEvidence } from "../positions/token-evidence";
import { makeBetService } from "./bet-service";
import { resetClosingGuardsForTest } from "./closing-routes";
import { HEDGE_JUST_FILLED_TEXT, HEDGE_QUEUED_TEXT, resetHedgeStateForTest } from "./hedge-clicks";
import { scriptedOrderLayer } from "../testing/scripted-order-layer";

let tokenSeq = 0;
let yes = "";
let no = "";
const setUp = (settings: Record<string, unknown> = {}) => scriptedOrderLayer(makeBetService, settings);

const runner = (yesShares: number, noShares: number, unmatched: unknown[] = []) => ({
  selectionId: "s1",
  tickSize: 0.01,
  backRoute: { tokenId: yes, routeType: "yes_token" },
  layRoute: { tokenId: no, routeType: "no_token" },
  runnerInventory: { yesShares, noShares, canCashout: yesShares + noShares > 0 },
  activeOrders: { unmatched, matched: [] },
});
const market = (r: Record<string, unknown>) => ({ marketId: "m1", conditionId: "c1", minOrderSize: 5, status: "OPEN", runners: [r] });
const restingSell = (id: string, size: number, price = 0.7) => ({ betId: id, _rawTokenId: yes, rawSide: "SELL", side: "LAY", size, sizeRemaining: size, price, rawPrice: price, placedDate: 1_000 });
const layClick = (r: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({ marketId: "m1", selectionId: "s1", side: "lay", displayPrice: 0.6, displayStakeValue: 30, runnerData: r, ...extra });

beforeEach(() => {
  vi.useFakeTimers();
  yes = `9${++tokenSeq}01`;
  no = `9${tokenSeq}02`;
  resetClosingGuardsForTest();
  resetHedgeStateForTest();
  resetTokenEvidence();
  clearOrderMarks();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("closing a held position from the ladder", () => {
  it.each([
    ["a close", false, "Close still settling — wait a moment", 1_200],
    ["a cash-out", true, "Cash-out already placed — give it a moment", 8_000],
  ])("guards %s against a second click while placing and right after a full fill", async (_, cashout, settlingText, windowMs) => {
    const s = setUp();
    const r = runner(50, 0);
    let fill!: (a: Record<string, unknown>) => void;
    s.answers.push(new Promise((ok) => (fill = ok)));
    const first = s.service.placeBet(layClick(r, { _cashout: cashout }), market(r));
    await vi.advanceTimersByTimeAsync(0);
    expect(await s.service.placeBet(layClick(r, { _cashout: cashout }), market(r))).toBeUndefined();
    expect(s.toast.info).toHaveBeenLastCalledWith("Cash-out already in progress");
    fill({ status: "matched", makingAmount: "50", takingAmount: "30" });
    expect(await first).toMatchObject({ _closeFullyFilled: true });
    expect(s.placed).toEqual([{ tokenId: yes, side: "SELL", price: 0.6, size: 50, orderType: "GTC", knownPositionShares: 50 }]);
    await vi.advanceTimersByTimeAsync(windowMs - 100);
    expect(await s.service.placeBet(layClick(r, { _cashout: cashout }), market(r))).toBeUndefined();
    expect(s.toast.info).toHaveBeenLastCalledWith(settlingText);
    await vi.advanceTimersByTimeAsync(200);
    await s.service.placeBet(layClick(r, { _cashout: cashout }), market(r));
    expect(s.placed).toHaveLength(2);
  });

  it("lets a second click through at once after a close that filled only partly", async () => {
    const s = setUp();
    const r = runner(50, 0);
    s.answers.push({ status: "live", makingAmount: "30", takingAmount: "18" });
    await s.service.placeBet(layClick(r), market(r));
    await s.service.placeBet(layClick(r), market(r));
    expect(s.placed.map((o) => `${o.side} ${o.size}`)).toEqual(["SELL 50", "SELL 30"]);
  });

  it("cashes out shares all committed to a resting sell by cancelling it, planning again and selling", async () => {
    const s = setUp();
    const r = runner(20, 0, [restingSell("rest1", 20)]);
    const result = await s.service.placeBet(layClick(r, { _cashout: true, displayStakeValue: 12 }), market(r));
    expect(s.layer.cancelBet).toHaveBeenCalledWith({ orderId: "rest1" });
    expect(s.placed).toEqual([expect.objectContaining({ tokenId: yes, side: "SELL", price: 0.6, size: 20 })]);
    expect(result).toMatchObject({ _closeFullyFilled: true });
  });

  it("sells nothing and says so when the cash-out's cancel gets no answer", async () => {
    const s = setUp();
    s.layer.cancelBet.mockRejectedValueOnce(new Error("network is down"));
    const r = runner(20, 0, [restingSell("rest1", 20)]);
    expect(await s.service.placeBet(layClick(r, { _cashout: true, displayStakeValue: 12 }), market(r))).toBeUndefined();
    expect(s.toast.info).toHaveBeenCalledWith("Cancel didn't go through — cash out again");
    expect(s.placed).toEqual([]);
  });

  it("forgets a resting close the venue no longer has and sells the freed shares instead of opening", async () => {
    const s = setUp();
    s.orders.set("rest1", { status: "CANCELED", original_size: "20", size_matched: "0" });
    const r = runner(20, 0, [restingSell("rest1", 20)]);
    await s.service.placeBet(layClick(r, { displayStakeValue: 12 }), market(r));
    expect(s.layer.getOrder).toHaveBeenCalledWith({ orderId: "rest1" });
    expect(s.placed).toEqual([expect.objectContaining({ tokenId: yes, side: "SELL", size: 20 })]);
  });
});

describe("hedge clicks", () => {
  const state = (r: Record<string, unknown>, extra: Record<string, unknown> = {}) => () => ({ runnerData: r, marketData: { ...market(r), ...extra }, marketDefinitions: {} });

  it("says a fully hedged runner has nothing to cash out", async () => {
    const s = setUp();
    const r = runner(10, 10);
    expect(await s.service.placeHedge({ displayPrice: 0.5, readState: state(r) })).toBeUndefined();
    expect(s.toast.info).toHaveBeenCalledWith("Fully hedged — nothing to cash out");
    expect(s.placed).toEqual([]);
  });

  it("places nothing on a suspended market unless the user allows it", async () => {
    const s = setUp();
    const r = runner(20, 0);
    await s.service.placeHedge({ displayPrice: 0.6, readState: state(r, { status: "SUSPENDED" }) });
    expect(s.placed).toEqual([]);
    expect(s.toast.info).toHaveBeenCalledWith("Market suspended — nothing was placed");
    const allowed = setUp({ marketGlobal: { placeBetOnMarketSuspended: true } });
    await allowed.service.placeHedge({ displayPrice: 0.6, readState: state(r, { status: "SUSPENDED" }) });
    expect(allowed.placed).toEqual([expect.objectContaining({ side: "SELL", size: 20 })]);
  });

  it("refuses a second hedge that waited more than 3 s for the first", async () => {
    const s = setUp();
    const r = runner(20, 0);
    s.answers.push(new Promise(() => {}));
    void s.service.placeHedge({ displayPrice: 0.6, readState: state(r) });
    await vi.advanceTimersByTimeAsync(0);
    const second = s.service.placeHedge({ displayPrice: 0.6, readState: state(r) });
    await vi.advanceTimersByTimeAsync(2_999);
    expect(s.toast.error).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(await second).toBeUndefined();
    expect(s.toast.error).toHaveBeenCalledWith(HEDGE_QUEUED_TEXT);
    expect(s.placed).toHaveLength(1);
  });

  it("stops a hedge whose previous hedge buy filled unseen, and proceeds with a fresh plan 5 s later", async () => {
    const s = setUp();
    const r = runner(20, 0, [restingSell("rest1", 18)]);
    s.orders.set("rest1", { status: "LIVE", original_size: "18", size_matched: "0" });
    s.answers.push({ status: "live", makingAmount: "0", takingAmount: "0" });
    await s.service.placeHedge({ displayPrice: 0.6, readState: state(r) });
    expect(s.placed).toEqual([expect.objectContaining({ tokenId: no, side: "BUY", price: 0.4, size: 30 })]);
    s.orders.set("p1", { status: "MATCHED", original_size: "30", size_matched: "30" });
    expect(await s.service.placeHedge({ displayPrice: 0.6, readState: state(r) })).toBeUndefined();
    expect(s.toast.error).toHaveBeenCalledWith(HEDGE_JUST_FILLED_TEXT);
    expect(s.placed).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5_100);
    await s.service.placeHedge({ displayPrice: 0.6, readState: state(r) });
    expect(s.placed).toHaveLength(2);
    expect(s.toast.error).toHaveBeenCalledTimes(1);
  });
});
