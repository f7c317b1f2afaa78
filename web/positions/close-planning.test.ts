import { describe, expect, it, vi } from "vitest";
import { buildDisplayIntent, restingSellCommitment, runnerRoutePrice, forgetRestingSell, planCashout, planCashoutPreview, placeBetsFromTrades, recordRestingSell, sharesForStake, planOrderFromClick, floorToDecimals } from "./close-planning";

const runner = (inv: Record<string, unknown>, over: Record<string, unknown> = {}) => ({
  id: "r1",
  selectionId: "r1",
  tickSize: 0.01,
  backRoute: { tokenId: "Y", routeType: "yes_token" },
  layRoute: { tokenId: "N", routeType: "no_token" },
  activeOrders: { matched: [], unmatched: [] },
  runnerInventory: { yesShares: 0, noShares: 0, avgYesEntry: 0, avgNoEntry: 0, isHedged: false, canCashout: true, positionSide: null, ...inv },
  ...over,
});
const back12 = { yesShares: 12, avgYesEntry: 0.5, positionSide: "back" };

describe("closing a position", () => {
  it.each([
    ["a yes route", runner(back12), 0.6],
    ["a no back route", runner(back12, { backRoute: { tokenId: "Y", routeType: "no_token" } }), 0.4],
  ])("sells 12 at the click on %s", (_n, r, venuePrice) => {
    const [order, ...rest] = planCashout({ marketId: "m", selectionId: "r1", runner: r, displayPrice: 0.6 });
    expect(rest).toEqual([]);
    expect(order).toMatchObject({ tokenId: "Y", side: "SELL", size: 12, rawPrice: venuePrice, displaySide: "back", _isCloseOrder: true, displayIntent: { displaySide: "back", displayPrice: 0.6, _isCloseOrder: true } });
  });

  it.each([
    [0, 3],
    [5, 8],
  ])("holding 8 with 5 committed to a resting sell, minimum %d proposes %d", (minOrderSize, size) => {
    recordRestingSell({ orderId: `rest-${minOrderSize}`, tokenId: "Y", remaining: 5, price: 0.7 });
    const r = runner({ yesShares: 8, avgYesEntry: 0.5, positionSide: "back" });
    const [order] = planCashout({ marketId: "m", runner: r, displayPrice: 0.6, netReservation: true, minOrderSize });
    forgetRestingSell(`rest-${minOrderSize}`);
    expect(order?.size).toBe(size);
  });

  it("previews a hedged 10 and 10 at the click as a par pair only", () => {
    const r = runner({ yesShares: 10, noShares: 10, avgYesEntry: 0.4, avgNoEntry: 0.5, isHedged: true });
    expect(planCashoutPreview({ marketId: "m", runner: r, displayPrice: 0.6, proposeAtClick: true, minOrderSize: 5 })).toEqual({ placement: null, reason: "par-pair-only" });
    expect(planCashoutPreview({ marketId: "m", runner: runner({ canCashout: false }), displayPrice: 0.6 }).reason).toBe("no-shares");
    expect(planCashoutPreview({ marketId: "m", runner: runner(back12), displayPrice: "x" }).reason).toBe("bad-price");
  });

  it("flattens the net of a hedged position at the click", () => {
    const r = runner({ yesShares: 15, noShares: 10, avgYesEntry: 0.4, avgNoEntry: 0.5, isHedged: true });
    expect(planCashout({ marketId: "m", runner: r, displayPrice: 0.55 }).map((o) => [o.tokenId, o.size, o.rawPrice])).toEqual([["Y", 5, 0.55]]);
  });

  it("sells held shares instead of buying the other token on an opposite click, capped by what is free", () => {
    const r = runner({ yesShares: 6, avgYesEntry: 0.5, positionSide: "back" });
    const plan = planOrderFromClick({ marketId: "m", runner: r, displaySide: "lay", displayPrice: 0.5, displayStakeValue: 5 });
    expect(plan?.sellLeg).toMatchObject({ tokenId: "Y", side: "SELL", size: 6, price: 0.5, displayIntent: { displaySide: "back", _smartRouted: true } });
    expect(plan?.capped).toMatchObject({ requestedShares: 10, soldShares: 6, remainderShares: 4, reason: "position" });
  });
});

describe("stakes and rounding", () => {
  it.each([
    [10, 0.333, "yes_token", 30.0301],
    [10, 0.5, "yes_token", 20],
    [10, 0.6, "no_token", 25],
    [0, 0.5, "yes_token", null],
  ])("a stake of %d at %d on %s buys %s shares", (stake, price, route, shares) => expect(sharesForStake(stake, price, route, 0.001)).toBe(shares));

  it("answers the same for positional and named arguments", () => {
    const r = runner(back12, { tickSize: 0.001 });
    expect(sharesForStake({ displayStakeValue: 10, displayPrice: 0.333, routeType: "yes_token", displayTick: 0.001 })).toBe(30.0301);
    expect(runnerRoutePrice({ price: 0.25, routeType: "no_token" })).toBe(runnerRoutePrice(0.25, "no_token"));
    expect(buildDisplayIntent({ marketId: "m", runnerData: r, displaySide: "LAY", displayPrice: 0.4444, displayStakeValue: 3 })).toEqual(buildDisplayIntent("m", undefined, r, "L", 0.4444, 3));
    const seller = runner(back12, { activeOrders: { unmatched: [{ orderId: "s1", rawSide: "SELL", tokenId: "Y", sizeRemaining: 4 }] } });
    expect(restingSellCommitment({ runnerData: seller, sellTokenId: "Y" }).committed).toBe(restingSellCommitment(seller, [], "Y").committed);
    expect(restingSellCommitment(seller, [], "Y").committed).toBe(4);
  });

  it("floors away float noise", () => expect([floorToDecimals(0.29999999, 2), floorToDecimals(1.23456789, 4)]).toEqual([0.3, 1.2345]));
});

describe("placing a market's closing orders", () => {
  const market = {
    marketId: "m",
    minOrderSize: 5,
    runners: [runner({ yesShares: 12, avgYesEntry: 0.5, positionSide: "back" }, { id: "a", selectionId: "a" }), runner({ noShares: 20, avgNoEntry: 0.5, positionSide: "lay" }, { id: "b", selectionId: "b", backRoute: { tokenId: "N", routeType: "yes_token" }, layRoute: { tokenId: "Y", routeType: "no_token" } })],
  };

  it("places one order per token and side, the larger, and ignores a second run while the first places", async () => {
    let release: () => void = () => {};
    const placeBet = vi.fn((o: Record<string, unknown>) => (o.size === 20 ? new Promise<unknown>((r) => (release = () => r("ok"))) : Promise.resolve("ok")));
    const trades = { a: { price: 0.6, side: "sell", size: 12 }, b: { price: 0.4, side: "sell", size: 20 } };
    const first = placeBetsFromTrades({ trades, currentMarket: market, betService: { placeBet } });
    expect(await placeBetsFromTrades({ trades, currentMarket: market, betService: { placeBet } })).toEqual([]);
    await Promise.resolve();
    release();
    const settled = await first;
    expect(settled).toHaveLength(1);
    expect(placeBet.mock.calls.map(([o]) => [o.tokenId, o.side, o.size, o.orderType])).toEqual([["Y", "SELL", 20, "GTC"]]);
  });
});
