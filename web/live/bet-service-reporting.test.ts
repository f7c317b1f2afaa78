// The bet service's reporting, lost cancels and typed amounts over a scripted order layer.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getGatewayRegion, resetGatewayRegionForTest } from "../account/gateway-region";
import { clearOrderMarks, clearStanddown, isStanddownActive } from "../account/order-marks";
import { resetTokenEvidence } from "../positions/token-evidence";
import { scriptedOrderLayer } from "../testing/scripted-order-layer";
import { makeBetService } from "./bet-service";
import { resetClosingGuardsForTest } from "./closing-routes";
import { resetHedgeStateForTest } from "./hedge-clicks";

let seq = 0;
let yes = "";
let no = "";
const runner = (yesShares: number) => ({
  selectionId: "s1",
  tickSize: 0.01,
  backRoute: { tokenId: yes, routeType: "yes_token" },
  layRoute: { tokenId: no, routeType: "no_token" },
  runnerInventory: { yesShares, noShares: 0, canCashout: yesShares > 0 },
  activeOrders: { unmatched: [], matched: [] },
});
const market = (r: Record<string, unknown>) => ({ marketId: "m1", conditionId: "c1", minOrderSize: 5, runners: [r] });

beforeEach(() => {
  yes = `8${++seq}01`;
  no = `8${seq}02`;
  resetClosingGuardsForTest();
  resetHedgeStateForTest();
  resetTokenEvidence();
  clearOrderMarks();
  clearStanddown();
  resetGatewayRegionForTest();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("reporting answers", () => {
  it.each([
    ["a sell cut to its settled shares, with the rest still to come", { status: "live", makingAmount: "0", _settledOnly: { shares: 6, requested: 12 } }, "Selling 6 — retry shortly for the rest"],
    ["a sell cut to its settled shares that sold them all", { status: "matched", makingAmount: "6", _settledOnly: { shares: 6, requested: 8 } }, "Sold 6"],
    ["a tiny settled remainder", { status: "live", makingAmount: "0", _settledOnly: { shares: 0.0042, requested: 12 } }, "Selling 0.0042 — retry shortly for the rest"],
  ])("tells the user about %s", async (_, answer, text) => {
    const s = scriptedOrderLayer(makeBetService);
    s.answers.push(answer);
    await s.service.placeBet({ side: "SELL", tokenId: yes, price: 0.5, size: 12 }, market(runner(0)));
    expect(s.toast.info).toHaveBeenCalledWith(text);
  });

  it("stands down after a region block and lifts it with the next placement that goes through", async () => {
    const s = scriptedOrderLayer(makeBetService);
    s.answers.push(Object.assign(new Error("This service is not available in your region."), { status: 451, code: "geo_restricted" }));
    expect(await s.service.placeBet({ side: "BUY", tokenId: yes, price: 0.5, size: 10 }, market(runner(0)))).toBeUndefined();
    expect(s.toast.error).toHaveBeenCalledWith("Blocked in your region — sign out and back in", expect.objectContaining({ autoClose: 4000 }));
    expect([isStanddownActive(), getGatewayRegion().region]).toEqual([true, "restricted"]);
    await s.service.placeBet({ side: "BUY", tokenId: yes, price: 0.5, size: 10 }, market(runner(0)));
    expect([isStanddownActive(), getGatewayRegion().region]).toEqual([false, "open"]);
  });

  it("answers a lost placement as unconfirmed", async () => {
    const s = scriptedOrderLayer(makeBetService);
    s.answers.push(Object.assign(new Error("Order not confirmed — check your open orders"), { code: "PLACE_ANSWER_LOST", answerLost: true }));
    expect(await s.service.placeBet({ side: "BUY", tokenId: yes, price: 0.5, size: 10 }, market(runner(0)))).toEqual({
      error: "Order not confirmed — check your open orders",
      unconfirmed: true,
    });
  });
});

describe("a cancel whose answer was lost", () => {
  it("re-reads each order and settles it by what the venue says", async () => {
    const s = scriptedOrderLayer(makeBetService);
    s.layer.cancelBetsBatch.mockRejectedValueOnce(Object.assign(new Error("cancel timed out"), { name: "TimeoutError", isTimeout: true }));
    s.orders.set("gone1", { status: "CANCELED", original_size: "10", size_matched: "0" });
    s.orders.set("live1", { status: "LIVE", original_size: "10", size_matched: "4" });
    const bets = ["gone1", "live1"].map((orderId) => ({ orderId, tokenId: yes, side: "BUY", price: 0.4, size: 10, sizeMatched: 0 }));
    expect(await s.service.cancelBet({ bets, marketId: "m1" })).toEqual([
      { success: true, orderId: "gone1" },
      { success: false, orderId: "live1", reason: "order is still resting" },
    ]);
    expect(s.frames().slice(2).map((f) => [f.type, f.id, f.size_remaining])).toEqual([
      ["CANCELLATION", "gone1", "0"],
      ["UPDATE", "live1", "6"],
    ]);
    expect(s.toast.error).toHaveBeenCalledWith("Cancel not confirmed — check your orders", expect.anything());
  });
});

describe("typed amounts", () => {
  const typed = (r: Record<string, unknown>, side: string, stake: number) => ({ marketId: "m1", selectionId: "s1", side, displayPrice: 0.6, displayStakeValue: stake, rawStakeValue: stake, runnerData: r, asTyped: true });

  it.each([
    ["a close of the held token when the free shares cover it", "lay", 6, { tokenId: "yes", side: "SELL", size: 10 }],
    ["a hedge on the other token when they do not", "lay", 30, { tokenId: "no", side: "BUY", size: 50 }],
    ["a plain back on the held side", "back", 6, { tokenId: "yes", side: "BUY", size: 10 }],
  ])("places %s", async (_, side, stake, order) => {
    const s = scriptedOrderLayer(makeBetService, { global: { plantSeveralHedges: true } });
    const r = runner(20);
    await s.service.placeBet(typed(r, side, stake), market(r));
    expect(s.placed).toEqual([expect.objectContaining({ ...order, tokenId: order.tokenId === "yes" ? yes : no })]);
  });
});
