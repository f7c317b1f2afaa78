import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLatestPositions, setWalletAddress } from "./context";
import { arbitrateRunnerInventories, calculateRunnerInventory, positionCloseEvidence, positionHoldVerdict } from "./inventory";
import { ingestUserChannelTrade, ledger } from "./ledger";
import type { LedgerEntry } from "./types";

const T0 = 1_700_000_000_000;
const C = "0xcond";
const runner = (id: string, back: string, lay: string, extra: Record<string, unknown> = {}) => ({
  id,
  selectionId: id,
  conditionId: C,
  backRoute: { tokenId: back, routeType: "yes_token" },
  layRoute: { tokenId: lay, routeType: "no_token" },
  activeOrders: { matched: [], unmatched: [], pending: [] },
  ...extra,
});
const emptyAnswer = { yesShares: 0, noShares: 0, avgYesEntry: 0, avgNoEntry: 0, realizedPnl: 0, _source: "rest_positions" };
const matchedBuy = (token: string, size: number, price: number, at: number, intentRunner?: string) => ({
  betId: `f-${token}-${at}`,
  orderId: `f-${token}-${at}`,
  side: "BACK",
  rawSide: "BUY",
  tokenId: token,
  price,
  rawPrice: price,
  size,
  sizeMatched: size,
  status: "EXECUTION_COMPLETE",
  _fullMatched: true,
  placedDate: new Date(at).toISOString(),
  ...(intentRunner ? { _displayIntent: { displayMarketId: "m", displayRunnerId: intentRunner, displaySide: "back" } } : {}),
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  ledger.clear();
  setLatestPositions(null);
});
afterEach(() => {
  setWalletAddress(null);
  vi.useRealTimers();
});

describe("arbitration", () => {
  it("keeps the ledger position when the service answers empty 30 s after a buy", () => {
    setWalletAddress("0xw");
    ingestUserChannelTrade({ conditionId: C, tokenId: "Y", tradeId: "t1", rawSide: "BUY", rawPrice: 0.4, size: 10, timestamp: T0 - 30_000 });
    const inv = calculateRunnerInventory(runner("r", "Y", "N", { _userPosition: emptyAnswer }));
    expect(inv).toMatchObject({ yesShares: 10, avgYesEntry: 0.4, positionSide: "back", _source: "ledger:promoted" });
  });

  it("lets the empty answer stand in a closed market", () => {
    setWalletAddress("0xw");
    ingestUserChannelTrade({ conditionId: C, tokenId: "Y", tradeId: "t1", rawSide: "BUY", rawPrice: 0.4, size: 10, timestamp: T0 - 120_000 });
    const inv = calculateRunnerInventory(runner("r", "Y", "N", { _userPosition: emptyAnswer }), { marketData: { status: "CLOSED", conditionId: C } });
    expect(inv).toMatchObject({ yesShares: 0, noShares: 0, _source: "rest_positions", canCashout: false });
  });

  it("shows a fresh buy the service has not seen instead of its all-zero answer", () => {
    const r = runner("r", "Y", "N", { _userPosition: emptyAnswer, activeOrders: { matched: [matchedBuy("Y", 5, 0.5, T0 - 5000)], unmatched: [] } });
    expect(calculateRunnerInventory(r)).toMatchObject({ yesShares: 5, avgYesEntry: 0.5, _source: "matched_bets_replay" });
  });

  it("mirrors the traded runner of a binary pair onto the other, YES and NO swapped", () => {
    const a = runner("A", "Y", "N", { activeOrders: { matched: [matchedBuy("Y", 10, 0.4, T0 - 60_000, "A")], unmatched: [] } });
    const b = runner("B", "N", "Y");
    const [ra, rb] = arbitrateRunnerInventories([a, b], { marketData: { displayKind: "binary_two_runner", conditionId: C } });
    expect(ra!.runnerInventory).toMatchObject({ yesShares: 10, noShares: 0, avgYesEntry: 0.4, positionSide: "back" });
    expect(rb!.runnerInventory).toMatchObject({ yesShares: 0, noShares: 10, avgNoEntry: 0.4, positionSide: "lay", _mirrorNoShares: true, _source: "matched_bets_replay:mirror-derived" });
  });

  it("treats a binary pair whose runners both bought themselves as independent", () => {
    const a = runner("A", "Y", "N", { activeOrders: { matched: [matchedBuy("Y", 10, 0.4, T0 - 60_000)], unmatched: [] } });
    const b = runner("B", "N", "Y", { activeOrders: { matched: [matchedBuy("N", 4, 0.6, T0 - 60_000)], unmatched: [] } });
    const out = arbitrateRunnerInventories([a, b], { marketData: { displayKind: "binary_two_runner" } });
    expect(out.map((r) => [(r.runnerInventory as { yesShares: number }).yesShares, (r.runnerInventory as { _binaryIndependent?: boolean })._binaryIndependent])).toEqual([
      [10, true],
      [4, true],
    ]);
  });

  // The runners as a fold leaves them: arbitrated twice, so they hold what a third pass reads.
  const settledPair = () => {
    const a = runner("A", "Y", "N", { activeOrders: { matched: [matchedBuy("Y", 10, 0.4, T0 - 60_000, "A")], unmatched: [] } });
    const options = { marketData: { displayKind: "binary_two_runner", conditionId: C } };
    return arbitrateRunnerInventories(arbitrateRunnerInventories([a, runner("B", "N", "Y")], options), options);
  };

  it("gives back the runners it was given when a pass reads the very same", () => {
    const settled = settledPair();
    const again = arbitrateRunnerInventories(settled, { marketData: { displayKind: "binary_two_runner", conditionId: C } });
    expect(again[0]).toBe(settled[0]);
    expect(again[1]).toBe(settled[1]);
    expect(again[1]!.runnerInventory).toMatchObject({ noShares: 10, _source: "matched_bets_replay:mirror-derived" });
  });

  // Each case arbitrates settled runners again with one thing the arbitration reads changed: the
  // pass must come out as a first pass under the change would.
  it.each([
    {
      name: "the market stops being a binary pair",
      change: (rs: Record<string, unknown>[]) => ({ runners: rs, marketData: { displayKind: "outright_nway", conditionId: C } }),
      expected: [{ yesShares: 10, positionSide: "back" }, { yesShares: 0, noShares: 0, _source: "matched_bets_replay" }],
    },
    {
      name: "the other runner buys itself",
      change: (rs: Record<string, unknown>[]) => ({
        runners: [rs[0]!, { ...rs[1]!, activeOrders: { matched: [matchedBuy("N", 4, 0.6, T0 - 60_000)], unmatched: [] } }],
        marketData: { displayKind: "binary_two_runner", conditionId: C },
      }),
      expected: [{ yesShares: 10, _binaryIndependent: true }, { yesShares: 4, _binaryIndependent: true }],
    },
  ])("arbitrates again once $name", ({ change, expected }) => {
    const { runners, marketData } = change(settledPair());
    const twice = arbitrateRunnerInventories(runners, { marketData });
    expected.forEach((e, i) => expect(twice[i]!.runnerInventory).toMatchObject(e));
  });

  it("arbitrates again once the venue confirms nothing is held", () => {
    const r = runner("r", "Y", "N", { _userPosition: { ...emptyAnswer, yesShares: 3, avgYesEntry: 0.5 } });
    const [once] = arbitrateRunnerInventories(arbitrateRunnerInventories([r], { marketData: {} }), { marketData: {} });
    expect(once!.runnerInventory).toMatchObject({ yesShares: 3, _source: "rest_positions" });
    setLatestPositions([]);
    const [twice] = arbitrateRunnerInventories([once!], { marketData: {} });
    expect(twice!.runnerInventory).toMatchObject({ yesShares: 0, _source: "rest_positions:empty-confirmed" });
  });

  it("flattens a held runner once the venue confirms nothing is held and no fill is recent", () => {
    setLatestPositions([]);
    const r = runner("r", "Y", "N", { _userPosition: { ...emptyAnswer, yesShares: 3, avgYesEntry: 0.5 } });
    const [out] = arbitrateRunnerInventories([r], { marketData: {} });
    expect(out!.runnerInventory).toMatchObject({ yesShares: 0, _source: "rest_positions:empty-confirmed" });
  });
});

describe("verdicts", () => {
  const entry = (over: Partial<LedgerEntry>): LedgerEntry =>
    ({ tradeId: "t", _shadowTradeId: "t", conditionId: C, tokenId: "Y", side: "BUY", size: 10, rawPrice: 0.4, ts: T0 - 120_000, traderSide: null, feeRate: 0, lifecycleStatus: "matched", displayIntent: null, _source: "ws-user-trade", ...over }) as LedgerEntry;
  const base = { restYes: 0, restNo: 0, ledgerYes: 10, ledgerNo: 0, yesTokenId: "Y", noTokenId: "N", nowMs: T0 };

  it.each([
    [{ restYes: 5 }, [entry({})], "rest-has-shares", false],
    [{ ledgerYes: 0 }, [entry({})], "ledger-flat-too", false],
    [{}, [entry({ side: "SELL", size: 2 })], "ledger-has-sells", false],
    [{}, [entry({ ts: T0 - 30_000 })], "recent-ledger-entry", false],
    [{ marketClosed: true }, [entry({})], "market-closed", true],
    [{ exchangeYes: 0 }, [entry({})], "q9z10", true],
    [{}, [entry({})], "no-close-evidence", false],
  ])("close evidence %j", (over, entries, reason, hold) => {
    expect(positionCloseEvidence({ ...base, ...over, entries })).toMatchObject({ reason, hold });
  });

  it.each([
    [{ restYes: 10, ledgerYes: 0 }, [], "q9z7", true],
    [{ restYes: 10, ledgerYes: 0, exchangeYes: 0 }, [], "q9z10", false],
    [{ restYes: 10, ledgerYes: 0, restConfirmedEmpty: true }, [], "q9z9", false],
    [{ restYes: 10, ledgerYes: 10 }, [], "q9z11", false],
    [{ restYes: 10, ledgerYes: 0, ledgerYesPeak: 10 }, [entry({ side: "SELL", ts: T0 - 10_000 })], "q9z8", false],
  ])("hold verdict %j", (over, entries, reason, yieldToRest) => {
    expect(positionHoldVerdict({ ...base, ...over, entries })).toMatchObject({ reason, yieldToRest });
  });
});
