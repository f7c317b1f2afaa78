import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setWalletAddress } from "./context";
import { costBasisFromFills } from "./fees";
import {
  appendMergeToLedger,
  applyActivityUsdcValues,
  createTradeLedger,
  fillValueFromMakerOrders,
  ingestClobTrade,
  ingestUserChannelTrade,
  ledger,
  ledgerEntriesForMarket,
  recentOwnFills,
} from "./ledger";
import { dedupeShadowFills } from "./shadow-fills";
import type { LedgerEntry } from "./types";

const W = "0xWallet";
const C = "0xCond";
const fill = (over: Partial<LedgerEntry> = {}): LedgerEntry => ({
  tradeId: "t1",
  _shadowTradeId: "t1",
  conditionId: "0xcond",
  tokenId: "Y",
  side: "BUY",
  size: 10,
  rawPrice: 0.5,
  ts: 1_000,
  traderSide: "TAKER",
  feeRate: 0,
  lifecycleStatus: "matched",
  displayIntent: null,
  _source: "ws-user-trade",
  ...over,
});

describe("ledger store", () => {
  it("counts a repeated trade id once and updates it only for a new status, fill value or basis", () => {
    const l = createTradeLedger();
    const key = { wallet: W, marketKey: C };
    expect(l.append({ ...key, entries: [fill()] })).toEqual({ added: 1, updated: 0 });
    expect(l.append({ ...key, entries: [fill()] })).toEqual({ added: 0, updated: 0 });
    expect(l.append({ ...key, entries: [fill({ lifecycleStatus: "mined" })] })).toEqual({ added: 0, updated: 1 });
    expect(l.append({ ...key, entries: [fill({ fillValue: 5.1 })] })).toEqual({ added: 0, updated: 1 });
    expect(l.append({ ...key, entries: [fill({ size: 0 }), fill({ tradeId: "x", side: "HOLD" as never })] })).toEqual({ added: 0, updated: 0 });
    expect(l.getVersion(key)).toBe(3);
    l.clear();
    l.append({ ...key, entries: [fill()] });
    expect(l.getVersion(key)).toBe(4);
  });

  it("drops the oldest entry by time beyond 5000 and evicts the least recently read store beyond 50", () => {
    let clock = 0;
    const l = createTradeLedger({ now: () => ++clock });
    const entries = Array.from({ length: 5001 }, (_, i) => fill({ tradeId: `t${i}`, ts: i === 4000 ? -5 : 10_000 + i }));
    l.append({ wallet: W, marketKey: C, entries });
    const kept = l.getEntries({ wallet: W, marketKey: C });
    expect(kept).toHaveLength(5000);
    expect(kept.some((e) => e.tradeId === "t4000")).toBe(false);
    expect(kept[0]!.tradeId).toBe("t0");
    for (let m = 1; m < 50; m++) l.append({ wallet: W, marketKey: `m${m}`, entries: [fill()] });
    l.getEntries({ wallet: W, marketKey: C }); // read: the first store is now recent
    l.append({ wallet: W, marketKey: "m50", entries: [fill()] });
    const keys = l.stats().map((s) => s.marketKey);
    expect(keys).toHaveLength(50);
    expect(keys).toContain(C.toLowerCase());
    expect(keys).not.toContain("m1");
  });
});

describe("ingestion", () => {
  beforeEach(() => {
    ledger.clear();
    setWalletAddress(W);
  });
  afterEach(() => setWalletAddress(null));

  it("stores a time given in seconds in milliseconds and refuses fills without scope or fields", () => {
    expect(ingestUserChannelTrade({ conditionId: C, tokenId: "Y", tradeId: "a", rawSide: "BACK", rawPrice: 0.4, size: 5, timestamp: 1_700_000_000 })).toEqual({ added: 1, updated: 0 });
    expect(ledgerEntriesForMarket({ conditionId: C })[0]).toMatchObject({ ts: 1_700_000_000_000, side: "BUY", _source: "ws-user-trade", conditionId: "0xcond" });
    expect(ingestUserChannelTrade({ tokenId: "Y", tradeId: "b", rawSide: "BUY", rawPrice: 0.4, size: 5 })).toMatchObject({ appended: 0, reason: "no-scope" });
    expect(ingestUserChannelTrade({ conditionId: C, tokenId: "Y", tradeId: "b", rawSide: "HOLD", rawPrice: 0.4, size: 5 })).toMatchObject({ appended: 0, reason: "invalid" });
  });

  it("counts a stream fill and its REST copy that points back to it once", () => {
    ingestUserChannelTrade({ conditionId: C, tokenId: "Y", tradeId: "ws-1", rawSide: "BUY", rawPrice: 0.5, size: 10, timestamp: 1_000_000 });
    ingestClobTrade({ conditionId: C, tokenId: "Y", tradeId: "rest-9", shadowTradeId: "ws-1", clobTradeId: "9", rawSide: "BUY", rawPrice: 0.5, size: 10, timestamp: 1_000_000 }, 5_000_000);
    const entries = ledgerEntriesForMarket({ conditionId: C });
    expect(entries).toHaveLength(2);
    expect(dedupeShadowFills(entries).map((e) => e.tradeId)).toEqual(["rest-9"]);
    expect(costBasisFromFills(entries).shares).toBe(10);
  });

  it("writes a merge as two sells at 0.5 with their own ids", () => {
    ingestUserChannelTrade({ conditionId: C, tokenId: "Y", tradeId: "y1", rawSide: "BUY", rawPrice: 0.4, size: 10 });
    ingestUserChannelTrade({ conditionId: C, tokenId: "N", tradeId: "n1", rawSide: "BUY", rawPrice: 0.5, size: 10 });
    expect(appendMergeToLedger({ conditionId: C, tokenIds: ["Y", "N"], amountShares: 10, txHash: "0xh" })).toMatchObject({ added: 2 });
    const merges = ledgerEntriesForMarket({ conditionId: C }).filter((e) => e._source === "inferred-merge");
    expect(merges.map((e) => [e.tradeId, e.side, e.size, e.rawPrice, e.lifecycleStatus])).toEqual([
      ["merge-0xh-Y", "SELL", 10, 0.5, "mined"],
      ["merge-0xh-N", "SELL", 10, 0.5, "mined"],
    ]);
    expect(appendMergeToLedger({ conditionId: C, tokenIds: ["Y"], amountShares: 10, txHash: "0xh" })).toMatchObject({ appended: 0, reason: "invalid" });
  });

  it("splits an activity row's exact amount over its fills only when sizes and values agree", () => {
    const base = { conditionId: C, tokenId: "Y", rawSide: "BUY", rawPrice: 0.5, transactionHash: "0xt", traderSide: "TAKER" };
    ingestUserChannelTrade({ ...base, tradeId: "a", size: 4.75, fillValue: 2.375 });
    ingestUserChannelTrade({ ...base, tradeId: "b", size: 4.75, fillValue: 2.375 });
    const row = { conditionId: C, transactionHash: "0xt", asset: "Y", side: "BUY", usdcSize: 5, size: 10 };
    expect(applyActivityUsdcValues([row])).toEqual({ updated: 0 });
    ingestUserChannelTrade({ ...base, tradeId: "c", size: 0.5, fillValue: 0.25 });
    expect(applyActivityUsdcValues([row])).toEqual({ updated: 3 });
    expect(ledgerEntriesForMarket({ conditionId: C }).map((e) => e.usdcValue)).toEqual([2.375, 2.375, 0.25]);
  });

  it("reports fresh unsettled buys as money already committed", () => {
    const now = 1_700_000_000_000;
    ingestUserChannelTrade({ conditionId: C, tokenId: "Y", tradeId: "a", rawSide: "BUY", rawPrice: 0.5, size: 10, timestamp: now - 1000 });
    ingestUserChannelTrade({ conditionId: C, tokenId: "Y", tradeId: "b", rawSide: "BUY", rawPrice: 0.5, size: 4, timestamp: now - 1000, transactionHash: "0x1" });
    ingestUserChannelTrade({ conditionId: C, tokenId: "Y", tradeId: "c", rawSide: "SELL", rawPrice: 0.5, size: 2, timestamp: now - 1000 });
    ingestUserChannelTrade({ conditionId: C, tokenId: "Y", tradeId: "d", rawSide: "BUY", rawPrice: 0.5, size: 8, timestamp: now - 100_000 });
    expect(recentOwnFills({ now })).toMatchObject({ usd: 5 });
  });

  it("values a trade from its maker orders only when their sizes add up", () => {
    expect(fillValueFromMakerOrders({ asset_id: "Y", size: 10, maker_orders: [{ asset_id: "Y", matched_amount: 6, price: 0.4 }, { asset_id: "N", matched_amount: 4, price: 0.7 }] })).toBe(3.6);
    expect(fillValueFromMakerOrders({ asset_id: "Y", size: 10, maker_orders: [{ asset_id: "Y", matched_amount: 6, price: 0.4 }] })).toBeNull();
    expect(fillValueFromMakerOrders({ asset_id: "Y", size: 10, maker_orders: [{ asset_id: "Y", matched_amount: 10, price: 1.2 }] })).toBeNull();
  });
});
