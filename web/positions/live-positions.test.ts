// The live pipeline's handlers with the page's positions side installed: fills and trade reads
// reach this window's ledger, display intents route fills, market reads teach fee schedules and
// the token evidence vetoes positions answers.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { eventsEndpoint, normalizeGammaMarket } from "../account/rest-catalogue";
import { createOrderRegistry } from "../live/order-registry";
import { restPositionToRunner, tradeToBet } from "../live/order-snapshots";
import { livePositions, setLivePositions } from "../live/positions-port";
import { stashPendingMarket } from "../live/market-handoff";
import { marketHandoff } from "../live/market-handoff-port";
import { installLiveWindowWiring } from "../live/live-window-wiring";
import { shapeBinaryMarket, type RunnerRecord } from "../live/shaping";
import { tradeFrameChanges } from "../live/user-changes";
import { memoryStorage, setWalletAddress } from "./context";
import { attachDisplayIntentStorage, rememberDisplayIntent } from "./display-intents";
import { lookupTakerCostRate, resetFeeRates } from "./fees";
import { calculateRunnerInventoryFromLedger } from "./inventory";
import { ledger } from "./ledger";
import { installLivePositions, livePositionsImpl } from "./live-positions";
import { heldOrderIds } from "./order-lifecycle";
import type { DisplayIntent } from "./types";
import { readTokenPositionState, recordRestPosition, resetTokenEvidence, setPositionRefresher } from "./token-evidence";

const COND = "0xc0de01";
const YES = "71321";
const NO = "71322";
const WALLET = "0xw";
const venueMarket = { conditionId: COND, question: "Will Arsenal win?", outcomes: ["Yes", "No"], clobTokenIds: [YES, NO] };
const market = shapeBinaryMarket({ event: { id: "e1", title: "Arsenal vs Chelsea" }, market: venueMarket })!;
const runners = market.runners as RunnerRecord[];

// A taker fill of the user's on the user channel.
const fill = (over: Record<string, unknown> = {}) => ({
  _channel: "user",
  event_type: "trade",
  id: "t1",
  taker_order_id: "0xo1",
  asset_id: YES,
  market: COND,
  side: "BUY",
  price: "0.45",
  size: "10",
  status: "MATCHED",
  trader_side: "TAKER",
  maker_orders: [],
  timestamp: "1765000000",
  ...over,
});
// Each call is a fresh page's handler (its 60 s repeat memory empty), as after a reload.
const handle = (frame: Record<string, unknown>) => tradeFrameChanges(frame, market, { registry: createOrderRegistry(), tradeMemory: new Map() });
const entries = () => ledger.getEntries({ wallet: WALLET, marketKey: COND });
const deltas = (changes: Record<string, unknown>[]) => changes.filter((c) => c._userPositionDelta).length;

beforeEach(() => {
  setWalletAddress(WALLET);
  attachDisplayIntentStorage(memoryStorage());
  installLivePositions();
});
afterEach(() => {
  setLivePositions(null);
  setWalletAddress(null);
  setPositionRefresher(null);
  resetTokenEvidence();
  resetFeeRates();
  ledger.clear();
});

describe("page start-up", () => {
  it("puts the positions side behind the live pipeline's port", () => {
    expect(livePositions().takerRate).toBe(livePositionsImpl.takerRate);
  });
});

describe("user-channel fills reach the window's ledger", () => {
  it("once, even when the venue sends the fill twice; the repeat moves no position", () => {
    const first = handle(fill());
    const again = handle(fill());
    expect(entries().map((e) => [e.tokenId, e.side, e.size, e.rawPrice, e._source])).toEqual([[YES, "BUY", 10, 0.45, "ws-user-trade"]]);
    expect([deltas(first), deltas(again)]).toEqual([2, 0]);
    // The fill is an own fill of the token the exchange balance has not caught up with yet.
    recordRestPosition(YES, 0, "get", Date.now() - 1);
    expect(readTokenPositionState(YES).state).toBe("unknown");
  });

  it("a FAILED trade marks the fill failed and holds its taker order", () => {
    handle(fill());
    const patch = handle(fill({ status: "FAILED" }));
    expect(patch).toEqual([{ id: YES, _matchedStatusPatch: { takerOrderId: "0xo1", lifecycleStatus: "failed" } }]);
    expect(entries().map((e) => e.lifecycleStatus)).toEqual(["failed"]);
    expect(heldOrderIds().has("0xo1")).toBe(true);
  });
});

describe("display intents route own fills", () => {
  // A BUY of the YES token is a back of runner 1 or a lay of runner 2: only the intent tells.
  it.each([
    ["no intent: the token's own runner", null, [YES, "mb"]],
    ["an intent naming runner 2, lay", { displayMarketId: COND, displayRunnerId: NO, displaySide: "lay", displayPrice: 0.55 }, [NO, "ml"]],
  ])("%s", (_name, intent, [runner, list]) => {
    if (intent) rememberDisplayIntent("0xo1", intent as DisplayIntent);
    const shown = handle(fill()).find((c) => c.mb || c.ml)!;
    expect([shown.id, shown.mb ? "mb" : "ml"]).toEqual([runner, list]);
    expect(entries()[0]!.displayIntent).toEqual(intent ? expect.objectContaining({ displayRunnerId: NO }) : null);
  });
});

describe("fees", () => {
  // What the market window (which folds with the ledger) shows as the average entry of 10 shares
  // bought at 0.45 by a taker, and the fee the fill's position delta carries to the worker.
  it.each([
    ["a fee-free market read", { feesEnabled: false }, 0.45, 0],
    ["a market charging 2 %", { feesEnabled: true, feeSchedule: { rate: 0.02, exponent: 1, takerOnly: true } }, 0.45495, 0.0495],
    ["no market read: the default 5 %", null, 0.462375, 0.12375],
  ])("%s", (_name, fees, avg, fillFee) => {
    if (fees) eventsEndpoint.parse([{ id: "e1", markets: [{ ...venueMarket, clobTokenIds: JSON.stringify([YES, NO]), ...fees }] }]);
    const delta = handle(fill()).find((c) => c._userPositionDelta)!._userPositionDelta as Record<string, number>;
    expect(delta.fillFee).toBeCloseTo(fillFee, 9);
    const position = calculateRunnerInventoryFromLedger(runners[0]!, { conditionId: COND })!.position;
    expect([position.yesShares, position.avgYesEntry, position._source]).toEqual([10, avg, "ledger:promoted"]);
  });

  it("a fee-free market learned after the fill still prices it without a fee", () => {
    handle(fill());
    normalizeGammaMarket({ ...venueMarket, feesEnabled: false });
    expect(lookupTakerCostRate(COND)).toBe(0);
    expect(calculateRunnerInventoryFromLedger(runners[0]!, { conditionId: COND })!.position.avgYesEntry).toBe(0.45);
  });
});

describe("a market window seeded by its opener's hand-off", () => {
  // The window reads no catalogue of its own: the handed record must bring the market's fees.
  it.each([
    ["a one-market record", { ...market, feesEnabled: false }, [COND]],
    [
      "a record of several venue markets",
      { ...market, conditionId: "0xgroup", sourceMarkets: [{ conditionId: "0xa", feesEnabled: false }, { conditionId: "0xb", feesEnabled: true, feeSchedule: { rate: 0.03, exponent: 1, takerOnly: true } }] },
      ["0xa", "0xb"],
    ],
  ])("%s knows the fees of its markets", (_name, record, ids) => {
    const stop = installLiveWindowWiring(`${record.marketId}:::marketView`);
    try {
      expect(stashPendingMarket(record)).toBe(true);
      expect(marketHandoff().takeEntry(String(record.marketId))).not.toBeNull();
      expect(ids.map((id) => lookupTakerCostRate(id))).toEqual(ids.length === 1 ? [0] : [0, 0.03]);
    } finally {
      stop();
    }
  });
});

describe("venue trade reads reach the ledger", () => {
  const restTrade = { id: "T9", conditionId: COND, market: COND, tokenId: YES, side: "BUY", price: 0.45, size: 10, taker_order_id: "0xo9", trader_side: "TAKER", fee_rate_bps: "0", timestamp: 1765000000 };

  it("as one entry with the fee the trade reported, whose rate becomes the market's", () => {
    tradeToBet({ trade: restTrade, market });
    tradeToBet({ trade: restTrade, market });
    expect(entries().map((e) => [e._source, e.size, e.feesPaidServer])).toEqual([["rest-clob-trades", 10, null]]);
    expect(livePositions().takerRate(COND)).toBe(0);
  });

  it("and the account's activity rows give the fills their exact USDC value", () => {
    tradeToBet({ trade: { ...restTrade, transactionHash: "0xh" }, market });
    livePositions().ingestTradesBatch([{ type: "TRADE", conditionId: COND, transactionHash: "0xh", asset: YES, side: "BUY", size: 10, usdcSize: 4.5 }], { wallet: WALLET });
    expect(entries().map((e) => e.usdcValue)).toEqual([4.5]);
  });
});

describe("position evidence", () => {
  it("a token the exchange confirms flat vetoes the positions answer and asks for a fresh read", async () => {
    const reads: string[] = [];
    setPositionRefresher(async (token) => (reads.push(token), 0), WALLET);
    recordRestPosition(YES, 0, "get", Date.now());
    const p = restPositionToRunner(runners[0]!, [{ asset: YES, size: 5, avgPrice: 0.45 }]);
    expect([p?.yesShares, p?._source]).toEqual([0, "rest_positions:promoted:exchange-vetoed"]);
    expect(reads).toEqual([YES]);
  });

  it("a positions answer the exchange agrees with stands, with the venue's own average", () => {
    recordRestPosition(YES, 5, "get", Date.now());
    const p = restPositionToRunner(runners[0]!, [{ asset: YES, size: 5, avgPrice: 0.45, realizedPnl: 0.2 }]);
    expect([p?.yesShares, p?.avgYesEntry, p?.realizedPnl, p?._source]).toEqual([5, 0.45, 0.2, "rest_positions:promoted"]);
  });
});
