import { beforeEach, describe, expect, it } from "vitest";
import { clearOrderMarks } from "../account/order-marks";
import { resetTokenEvidence } from "../positions/token-evidence";
import {
  closeAdjustedStake,
  markTypedAmount,
  planBinaryClose,
  reconcileCloseAnswers,
  runnerHeldShares,
  tokenPairKey,
  type CloseListing,
} from "./close-planner";

const YES = "111";
const NO = "222";
const runner = (yes: number, no: number, unmatched: unknown[] = []) => ({
  selectionId: "s1",
  tickSize: 0.01,
  backRoute: { tokenId: YES, routeType: "yes_token" },
  layRoute: { tokenId: NO, routeType: "no_token" },
  runnerInventory: { yesShares: yes, noShares: no, canCashout: yes > 0 || no > 0 },
  activeOrders: { unmatched, matched: [] },
});
const restingSell = (id: string, size: number, price = 0.7) => ({ betId: id, _rawTokenId: YES, rawSide: "SELL", side: "LAY", size, sizeRemaining: size, price, rawPrice: price, placedDate: 1_000 });

beforeEach(() => {
  resetTokenEvidence();
  clearOrderMarks();
});

describe("held shares and the pair key", () => {
  it("measures the signed count against the first token of the pair", () => {
    expect(tokenPairKey(runner(0, 0))).toBe("111|222");
    expect(runnerHeldShares(runner(12, 2))).toMatchObject({ yes: 12, no: 2, net: 10, signed: 10, holdsYes: true, confirmed: true });
    const swapped = { ...runner(12, 2), backRoute: { tokenId: "333", routeType: "yes_token" } };
    expect(runnerHeldShares(swapped).signed).toBe(-10);
    expect(tokenPairKey({ backRoute: { tokenId: YES } })).toBeUndefined();
  });
});

describe("planning a close", () => {
  it.each([
    ["a fully hedged pair", runner(10, 10), 0.5, "pair-only"],
    ["three shares", runner(3, 0), 0.5, "dust"],
    ["nothing held", runner(0, 0), 0.5, "no-position"],
    ["a runner with one route", { ...runner(20, 0), layRoute: undefined }, 0.5, "not-tradable"],
    ["a price that is not a number", runner(20, 0), "x", "bad-price"],
    ["six shares all committed, at a price where the buy is tiny", runner(6, 0, [restingSell("o1", 6)]), 0.1, "buy-under-minimum"],
  ])("refuses %s", (_, r, price, code) => {
    expect(planBinaryClose({ marketId: "m1", runnerData: r as never, displayPrice: price, minOrderSize: 5 })).toEqual({ refused: code, minimum: 5 });
  });

  it("sells the free shares of the held token at its price", () => {
    const plan = planBinaryClose({ marketId: "m1", runnerData: runner(20, 0), displayPrice: 0.6, minOrderSize: 5 });
    expect(plan).toMatchObject({
      kind: "sell",
      net: 20,
      free: 20,
      sellTokenId: YES,
      buyTokenId: NO,
      instructions: { tokenId: YES, side: "SELL", price: 0.6, size: 20, orderType: "GTC", displayIntent: { displaySide: "back", displayPrice: 0.6, _isCloseOrder: true } },
      toConfirm: [],
    });
  });

  it("buys the other token for the same value when resting sells commit the held shares", () => {
    const r = runner(20, 0, [restingSell("o1", 18)]);
    const recent = [
      { orderId: "o1", side: "SELL", tokenId: YES, remaining: 18, netAtPlacement: 20, signedAtPlacement: 20, placedAt: 5_000 },
      { orderId: "h9", side: "BUY", tokenId: NO, rawPrice: 0.4, remaining: 6, netAtPlacement: 26, placedAt: 9_000 },
    ];
    const plan = planBinaryClose({ marketId: "m1", runnerData: r, displayPrice: 0.6, minOrderSize: 5, recentOrders: recent });
    expect(plan).toMatchObject({ kind: "buy", free: 2, instructions: { tokenId: NO, side: "BUY", price: 0.4, size: 30, displayIntent: { displaySide: "lay", displayStakeValue: 12 } } });
    expect((plan as { toConfirm: CloseListing[] }).toConfirm).toEqual([
      { orderId: "o1", side: "SELL", tokenId: YES, rawPrice: 0.7, remaining: 18, placedDate: 1_000, listed: true, netAtPlacement: 20, signedAtPlacement: 20 },
      { orderId: "h9", side: "BUY", tokenId: NO, rawPrice: 0.4, remaining: 6, placedDate: 9_000, listed: false, netAtPlacement: 26 },
    ]);
  });
});

describe("the stake of a typed close", () => {
  it("values the shares the typed stake sells on the held route at the other route's price", () => {
    const r = runner(20, 0);
    // 6 at 0.6 sells 10 YES shares; those are worth 10 × 0.4 on the NO route.
    expect(closeAdjustedStake({ runnerData: r, displaySide: "lay", displayPrice: 0.6, displayStakeValue: 6, rawStakeValue: 6 })).toBe(4);
    expect(closeAdjustedStake({ runnerData: r, displaySide: "lay", displayPrice: 0.6, displayStakeValue: 2, rawStakeValue: 6 })).toBe(2);
    expect(closeAdjustedStake({ runnerData: r, displaySide: "back", displayPrice: 0.6, displayStakeValue: 6, rawStakeValue: 6 })).toBe(6);
    expect(markTypedAmount({ side: "lay" }, { global: { plantSeveralHedges: true } })).toEqual({ side: "lay", asTyped: true });
    expect(markTypedAmount({ side: "lay" }, { global: {} })).toEqual({ side: "lay" });
  });
});

describe("judging answers about earlier close orders", () => {
  const listing = (extra: Partial<CloseListing>): CloseListing => ({ orderId: "o1", side: "SELL", tokenId: YES, rawPrice: 0.6, remaining: 10, placedDate: 0, listed: true, ...extra });

  it("makes the whole judgement unknown when one re-read failed", () => {
    const out = reconcileCloseAnswers({ orders: [listing({}), listing({ orderId: "o2" })], answers: [{ status: "LIVE", original_size: "10", size_matched: "0" }, undefined], currentNet: 20, firstTokenId: YES });
    expect(out.unknown).toBe(true);
  });

  it.each([
    ["a listed sell that filled unseen", listing({}), { status: "MATCHED", original_size: "10", size_matched: "10" }, 20, undefined, [{ orderId: "o1", shares: 10, gone: true }]],
    ["a recent close whose fill the net already shows", listing({ listed: false, netAtPlacement: 20 }), { status: "MATCHED", original_size: "10", size_matched: "10" }, 10, undefined, []],
    ["an unlisted hedge buy that filled while the net stayed", listing({ side: "BUY", tokenId: NO, listed: false, netAtPlacement: 20 }), { status: "LIVE", original_size: "10", size_matched: "4" }, 20, undefined, [{ orderId: "o1", shares: 4, gone: false }]],
    ["a buy whose fill the signed count shows", listing({ side: "BUY", tokenId: NO, listed: false, netAtPlacement: 20, signedAtPlacement: 20 }), { status: "LIVE", original_size: "10", size_matched: "4" }, 20, 16, []],
    ["a cancelled sell that matched part first", listing({}), { status: "CANCELED", original_size: "10", size_matched: "3" }, 20, undefined, [{ orderId: "o1", shares: 3, gone: false }]],
  ])("%s", (_, order, answer, net, signed, fills) => {
    const out = reconcileCloseAnswers({ orders: [order], answers: [answer], currentNet: net, currentSigned: signed, firstTokenId: YES });
    expect(out.unknown).toBe(false);
    expect(out.unseenFills.map(({ orderId, shares, gone }) => ({ orderId, shares, gone }))).toEqual(fills);
  });
});
