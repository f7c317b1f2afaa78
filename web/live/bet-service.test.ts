// The bet service against the fake order API: the real order layer and order library over the
// signer bridge, with the venue's answers coming from the shared fake venue.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { privateKeyToAccount } from "viem/accounts";
import { fakeVenue, serveFakeVenue } from "../testing/fake-venue";
import { startOrderApiTest } from "../testing/order-api-session";
import type { FakeShell } from "../platform/fake-shell";
import { l1HeadersSigner } from "../account/clob-auth.fixture";
import { addApprovalMissingListener } from "../account/merge-listeners";
import { clearOrderMarks } from "../account/order-marks";
import { makeBetRequests, resetOrderLayerStateForTest, type TradingClientSource } from "../account/order-requests";
import { tradingClient } from "../account/trading-client";
import { resetBalanceIncidentsForTest } from "./balance-incidents";
import { makeBetService, type BetService, type MarketDefinitions } from "./bet-service";
import { foldFactories } from "./fold-factories";
import { marketChangesFromFrame } from "./market-changes";
import { createOrderRegistry } from "./order-registry";
import { setWalletAddress } from "../positions/context";
import { ledger } from "../positions/ledger";
import { pageStreamDelivery, type StreamDelivery } from "./stream-delivery";
import { createWorkerCore } from "./worker-core";
import { buildMarketFold } from "./worker-modules";

const KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const account = privateKeyToAccount(KEY);
const YES = "71321045679252212594626385532706912750332728571942532289631379312455583992563";
const NO = "52114319501245915516055106046884209969926127482827954674443846427813813222426";
const CONDITION = `0x${"ab".repeat(32)}`;

const venue = fakeVenue({ verifyL1: (h) => l1HeadersSigner(h) });
const orders = () => venue.state.orders as { markets: Record<string, Record<string, unknown>>; open: Record<string, Record<string, string>>; posted: unknown[] };
let server: ReturnType<typeof serveFakeVenue>;
let shell: FakeShell;
beforeAll(() => (server = serveFakeVenue(venue)));
afterAll(() => server.close());
beforeEach(async () => {
  shell = await startOrderApiTest(venue, account);
  shell.answers.set("emit_polymarket_stream_data", () => "Synthetic stream payload emitted.");
  resetOrderLayerStateForTest();
  resetBalanceIncidentsForTest();
  clearOrderMarks();
});
afterEach(() => {
  shell.remove();
  vi.restoreAllMocks();
});

const runner = (extra: Record<string, unknown> = {}) => ({
  selectionId: "s1",
  tickSize: 0.01,
  backRoute: { tokenId: YES, routeType: "yes_token" },
  layRoute: { tokenId: NO, routeType: "no_token" },
  ...extra,
});
const market = (extra: Record<string, unknown> = {}): MarketDefinitions => ({ marketId: "m1", conditionId: CONDITION, minOrderSize: 5, runners: [runner()], ...extra });
const SETTINGS = { sound: { active: true, onBetPlaced: { on: true, sound: "ding", volume: 30 }, onBetCancelled: { on: true, sound: "pop", volume: 20 } } };

async function signedIn() {
  const login = await tradingClient.login({ privateKey: KEY, signatureType: 0 });
  const toast = { info: vi.fn(), success: vi.fn(), error: vi.fn() };
  const sounds = { betIsPlaced: vi.fn(), betIsCancelled: vi.fn() };
  const local: string[] = [];
  const delivery: StreamDelivery = {
    publishLocal: (text) => void local.push(text),
    inject: pageStreamDelivery.inject,
  };
  const registry = createOrderRegistry();
  const repairs: unknown[] = [];
  const openBets = { trackPlacedOrder: () => {}, untrackPlacedOrder: () => {}, requestInventoryRepair: (r: unknown) => void repairs.push(r) };
  const service: BetService = makeBetService(
    {
      apiCreds: login,
      walletAddress: login.walletAddress,
      tradingAuth: login,
      identityConfirmed: true,
      makeBetRequests: ((input: Parameters<typeof makeBetRequests>[0]) =>
        makeBetRequests(input, { tradingClient: tradingClient as unknown as TradingClientSource })) as never,
      toast,
      soundService: sounds,
      settings: SETTINGS,
    },
    { delivery, registry: () => registry, openBets: () => openBets },
  );
  venue.requests.length = 0;
  const frames = (text: string) => text.split("\r\n").filter(Boolean).map((t) => JSON.parse(t) as Record<string, string>);
  return { service, toast, sounds, local, registry, frames, repairs };
}

describe("placing", () => {
  it.each([
    ["an order on a token", { side: "BUY", tokenId: YES, price: 0.4, size: 3 }, {}, "Minimum order is $2.00 at this price"],
    ["an order on a token without a usable price", { side: "BUY", tokenId: YES, price: "x", size: 3 }, {}, "Minimum order size is 5 contracts"],
    ["a back click with a typed amount", { side: "back", selectionId: "s1", displayPrice: 0.5, displayStakeValue: 1, displayTypedValue: 1 }, {}, "Minimum order is $2.50 at this price"],
    ["a market with a minimum of one", { side: "SELL", tokenId: YES, price: "x", size: 0.5 }, { minOrderSize: 1 }, "Minimum order size is 1 contract"],
  ])("refuses %s under the minimum with the minimum text and sends nothing", async (_, instr, extra, text) => {
    const { service, toast } = await signedIn();
    expect(await service.placeBet(instr as never, market(extra))).toBeUndefined();
    expect(toast.error).toHaveBeenCalledWith(text);
    expect(venue.requestsTo("/order", "POST")).toHaveLength(0);
  });

  it("broadcasts a full match as one update with nothing remaining, here and to every window", async () => {
    const { service, sounds, local, registry, frames } = await signedIn();
    orders().markets[YES] = { fill: "all" };
    const answer = await service.placeBet({ side: "back", selectionId: "s1", displayPrice: 0.5, displayStakeValue: 10 }, market(), SETTINGS);
    expect(answer).toMatchObject({ status: "matched", _signedSize: 20 });
    const orderId = (answer as { orderId: string }).orderId;
    expect(local).toHaveLength(1);
    const sent = frames(local[0]!);
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({
      _source: "synthetic-order",
      type: "UPDATE",
      id: orderId,
      asset_id: YES,
      side: "BUY",
      size_matched: "20",
      size_remaining: "0",
      _lifecycleState: "live",
      status: "matched",
    });
    expect(shell.calls.filter((c) => c.name === "emit_polymarket_stream_data").map((c) => c.args)).toEqual([{ payload: local[0] }]);
    expect(sounds.betIsPlaced).toHaveBeenCalledWith("ding", 30);
    expect(registry.getOwnOrder(orderId)).toMatchObject({ side: "BUY", tokenId: YES, displayIntent: { displaySide: "back", displayPrice: 0.5 } });
  });

  it("broadcasts a resting order as a live placement", async () => {
    const { service, local, frames } = await signedIn();
    const answer = await service.placeBet({ side: "lay", selectionId: "s1", displayPrice: 0.6, displayStakeValue: 4 }, market());
    expect(frames(local[0]!)).toEqual([
      expect.objectContaining({ type: "PLACEMENT", id: (answer as { orderId: string }).orderId, asset_id: NO, price: "0.4", original_size: "10", size_matched: "0", size_remaining: "10", status: "live" }),
    ]);
  });

  it("folds its own order arriving twice (locally and through the fan-out) as once", async () => {
    const { service, local } = await signedIn();
    await service.placeBet({ side: "back", selectionId: "s1", displayPrice: 0.5, displayStakeValue: 10 }, market());
    const text = local[0]!;
    const activeMarkets = { m1: { ...market(), runners: [runner({ id: "s1" })] } };
    const fold = (times: number) => {
      const core = createWorkerCore(buildMarketFold(foldFactories));
      let current = activeMarkets as Record<string, Record<string, unknown>>;
      for (let i = 0; i < times; i++) {
        const batch = marketChangesFromFrame({ streamUpdate: text, activeMarkets: current as never });
        const out = core.handle({ currentActiveMarkets: current, incomingBatchData: batch }) as { updated: Record<string, unknown> };
        current = { ...current, ...(out.updated as typeof current) };
      }
      return (current.m1 as { runners: Array<{ activeOrders?: unknown }> }).runners[0]!.activeOrders;
    };
    const once = fold(1);
    expect(once).toMatchObject({ unmatched: [{ rawSide: "BUY", sizeRemaining: 20, _source: "synthetic-order" }], matched: [] });
    expect(fold(2)).toEqual(once);
  });

  it("offers a missing second-protocol approval to the merge listeners instead of a toast", async () => {
    const { service, toast } = await signedIn();
    const refusal = { status: 400, body: { error: "not enough balance / allowance: allowance is not enough -> spender: 0xe3333700ca9d93003f00f0f71f8515005f6c00aa, allowance: 0" } };
    venue.script({ method: "POST", path: "/order", answers: [refusal], repeat: true });
    const offers: unknown[] = [];
    const remove = addApprovalMissingListener((offer) => (offers.push(offer), true));
    expect(await service.placeBet({ side: "BUY", tokenId: YES, price: 0.5, size: 10 }, market())).toBeUndefined();
    remove();
    expect(offers).toEqual([expect.objectContaining({ code: "PROTOCOL_V2_APPROVAL_MISSING", message: expect.stringContaining("hasn't approved") })]);
    expect(toast.error).not.toHaveBeenCalled();
    await service.placeBet({ side: "BUY", tokenId: YES, price: 0.5, size: 11 }, market());
    expect(toast.error).toHaveBeenCalledWith(expect.stringContaining("hasn't approved Polymarket's V2 exchange"), expect.objectContaining({ autoClose: 4000 }));
  });

  it("tells the user that nothing was placed on a suspended market", async () => {
    const { service, toast } = await signedIn();
    expect(service.placeMarketSuspendedBet({ side: "back", size: 10, price: 0.5, selectionId: "s1", marketId: "m1" })).toBeNull();
    expect(toast.info).toHaveBeenCalledWith("Market suspended — nothing was placed");
    expect(toast.success).not.toHaveBeenCalled();
    expect(venue.requests).toHaveLength(0);
  });
});

describe("balance refusals", () => {
  it("brings a ledger holding more than the venue down once, and not again for the same refusal", async () => {
    const s = await signedIn();
    const wallet = "0x00000000000000000000000000000000000000bb";
    setWalletAddress(wallet);
    ledger.append({ wallet, marketKey: CONDITION, entries: [{ tradeId: "b1", tokenId: YES, side: "BUY", size: 9, rawPrice: 0.5, ts: Date.now() - 120_000, lifecycleStatus: "mined" }] });
    (venue.state.orders as { balances: Record<string, unknown> }).balances[`CONDITIONAL:${YES}`] = { balance: "10000000" };
    const text = "not enough balance / allowance: the balance is not enough -> balance: 4000000, sum of matched orders: 0, sum of active orders: 0, order amount: 10000000";
    venue.script({ method: "POST", path: "/order", answers: [{ status: 400, body: { error: text } }], repeat: true });
    const sell = { side: "SELL", tokenId: YES, price: 0.5, size: 10, selectionId: "s1", runnerData: runner({ conditionId: CONDITION }) };
    const sells = () => ledger.getEntries({ wallet, marketKey: CONDITION }).filter((e) => e.side === "SELL");
    expect(await s.service.placeBet(sell, market())).toBeUndefined();
    expect(sells()).toEqual([expect.objectContaining({ size: 5, _source: "inferred-reconcile" })]);
    expect(s.repairs).toEqual([expect.objectContaining({ tokenId: YES, reason: "sell-shortfall", incidentId: expect.stringMatching(/^di-/) })]);
    expect(s.toast.error).toHaveBeenCalledWith("Position out of date — retry in a few seconds", expect.anything());
    await s.service.placeBet(sell, market());
    expect(sells()).toHaveLength(1);
  });
});

describe("cancelling", () => {
  async function twoLiveOrders(s: Awaited<ReturnType<typeof signedIn>>) {
    const a = (await s.service.placeBet({ side: "BUY", tokenId: YES, price: 0.4, size: 10 }, market())) as { orderId: string };
    const b = (await s.service.placeBet({ side: "BUY", tokenId: YES, price: 0.3, size: 10 }, market())) as { orderId: string };
    s.local.length = 0;
    return [a.orderId, b.orderId] as const;
  }
  const bet = (orderId: string, extra: Record<string, unknown> = {}) => ({ orderId, tokenId: YES, side: "BUY", price: 0.4, size: 10, sizeMatched: 0, ...extra });

  it("removes two orders the venue no longer has without a sound, saying they were resolved", async () => {
    const s = await signedIn();
    const result = await s.service.cancelBet({ bets: [bet("0xgone1"), bet("0xgone2")], marketId: "m1" });
    expect(result).toEqual([
      { success: false, orderId: "0xgone1", reason: "order not found" },
      { success: false, orderId: "0xgone2", reason: "order not found" },
    ]);
    const sent = s.local.flatMap(s.frames);
    expect(sent.map((m) => `${m.type}:${m._lifecycleState}`)).toEqual(["UPDATE:pending-cancel", "UPDATE:pending-cancel", "CANCELLATION:pending-cancel", "CANCELLATION:pending-cancel"]);
    expect(s.sounds.betIsCancelled).not.toHaveBeenCalled();
    expect(s.toast.success).toHaveBeenCalledWith("Order already resolved — removed from list");
  });

  it("plays the cancelled sound and says nothing when one of the two was really cancelled", async () => {
    const s = await signedIn();
    const [live] = await twoLiveOrders(s);
    const result = await s.service.cancelBet({ bets: [bet(live), bet("0xgone")], marketId: "m1" });
    expect(result?.map((r) => r.success)).toEqual([true, false]);
    expect(s.sounds.betIsCancelled).toHaveBeenCalledTimes(1);
    expect([...s.toast.success.mock.calls, ...s.toast.info.mock.calls, ...s.toast.error.mock.calls]).toEqual([]);
    expect(orders().open[live]!.status).toBe("CANCELED");
  });

  it.each([
    ["being matched with 2 shares left", "order is being matched", "8", "info", "Partly matched — the rest stays open", "2"],
    ["being matched with nothing left", "order is being matched", "10", "success", "Order already resolved — removed from list", null],
    ["refused for another reason", "cancel refused by the operator", "0", "error", "Couldn't cancel — order still open", "10"],
  ])("judges a cancel %s", async (_, reason, matched, level, text, remaining) => {
    const s = await signedIn();
    const [id] = await twoLiveOrders(s);
    orders().open[id]!.size_matched = matched;
    venue.script({ method: "DELETE", path: "/order", answers: [{ status: 200, body: { canceled: [], not_canceled: { [id]: reason } } }] });
    await s.service.cancelBet({ orderId: id, marketId: "m1", bets: [bet(id)] });
    expect(s.toast[level as "info" | "success" | "error"]).toHaveBeenCalledWith(text);
    const last = s.local.flatMap(s.frames).at(-1)!;
    if (remaining === null) expect(last.type).toBe("CANCELLATION");
    else expect(last).toMatchObject({ type: "UPDATE", _lifecycleState: "live", status: "live", size_remaining: remaining });
  });
});

describe("replacing", () => {
  it("moves an order: the old one's cancellation and the new placement go out together", async () => {
    const s = await signedIn();
    const placed = (await s.service.placeBet({ side: "back", selectionId: "s1", displayPrice: 0.5, displayStakeValue: 5 }, market())) as { orderId: string };
    s.local.length = 0;
    const intent = s.registry.getOwnOrder(placed.orderId)!.displayIntent;
    const moved = (await s.service.replaceBet({ orderId: placed.orderId, newPrice: 0.4, price: 0.5, size: 10, sizeRemaining: 10, side: "BUY", selectionId: "s1", _displayIntent: intent as never, orderValue: 5 }, market())) as { orderId: string };
    expect(s.toast.success).toHaveBeenCalledWith("Order moved to new price");
    const sent = s.frames(s.local[0]!);
    expect(sent.map((m) => [m.type, m.id, m.price])).toEqual([
      ["CANCELLATION", placed.orderId, "0.5"],
      ["PLACEMENT", moved.orderId, "0.4"],
    ]);
    expect(s.registry.getOwnOrder(moved.orderId)).toMatchObject({ price: 0.4, displayIntent: { displayPrice: 0.4 } });
    expect(sent[1]!.original_size).toBe("12.5");
  });

  it("reports an order cancelled but not moved when the new placement fails", async () => {
    const s = await signedIn();
    const placed = (await s.service.placeBet({ side: "BUY", tokenId: YES, price: 0.5, size: 10 }, market())) as { orderId: string };
    s.local.length = 0;
    venue.script({ method: "POST", path: "/order", answers: [{ status: 400, body: { error: "order couldn't be fully filled" } }], repeat: true });
    expect(await s.service.replaceBet({ orderId: placed.orderId, newPrice: 0.45, price: 0.5, size: 10, side: "BUY", tokenId: YES }, market())).toBeUndefined();
    expect(s.frames(s.local[0]!)).toEqual([expect.objectContaining({ type: "CANCELLATION", id: placed.orderId })]);
    expect(s.toast.error).toHaveBeenCalledWith("Order cancelled, not moved — place it again", expect.anything());
  });
});
