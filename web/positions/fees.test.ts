import { beforeEach, describe, expect, it } from "vitest";
import { memoryStorage } from "./context";
import {
  attachFeeRateStorage,
  costBasisFromFills,
  describeTierProgress,
  estimateTakerFee,
  LEARNED_RATES_KEY,
  lookupTakerCostRate,
  pickTierRecord,
  recordObservedTakerCostRate,
  rememberMarketFeeSchedule,
  resetFeeRates,
} from "./fees";
import type { LedgerEntry } from "./types";

const e = (over: Partial<LedgerEntry>): Partial<LedgerEntry> => ({ tradeId: "t", tokenId: "Y", side: "BUY", size: 1, rawPrice: 0.5, ts: 0, lifecycleStatus: "matched", _source: "ws-user-trade", ...over });

describe("fees", () => {
  it.each([
    [{ shares: 100, price: 0.5, feeRate: 0.05 }, 1.25],
    [{ shares: 100, price: 0.5, feeRate: 0.05, traderSide: "maker" }, 0],
    [{ shares: 100, price: 1, feeRate: 0.05 }, 0],
    [{ shares: -1, price: 0.5, feeRate: 0.05 }, 0],
  ])("taker fee %j = %d", (args, fee) => expect(estimateTakerFee(args)).toBeCloseTo(fee, 10));

  it("takes a scheduled rate only for enabled taker fees within bounds", () => {
    resetFeeRates();
    rememberMarketFeeSchedule("0xA", { feesEnabled: true, feeSchedule: { rate: 0.02, exponent: 1 } });
    rememberMarketFeeSchedule("0xB", { feesEnabled: true, feeSchedule: { rate: 0.3 } });
    rememberMarketFeeSchedule("0xC", { feesEnabled: false });
    expect([lookupTakerCostRate("0xa"), lookupTakerCostRate("0xb"), lookupTakerCostRate("0xc")]).toEqual([0.02, null, 0]);
  });
});

describe("learned taker rates", () => {
  let storage: ReturnType<typeof memoryStorage>;
  let now = 1_000_000_000;
  beforeEach(() => {
    storage = memoryStorage();
    resetFeeRates();
    attachFeeRateStorage(storage, () => now);
  });

  it("keeps a timed observation against one stamped more than 60 s ahead, and survives a restart", () => {
    recordObservedTakerCostRate("0xc", 0.03, now - 1000);
    recordObservedTakerCostRate("0xc", 0.09, now + 61_000);
    expect(lookupTakerCostRate("0xc")).toBe(0.03);
    resetFeeRates();
    attachFeeRateStorage(storage, () => now);
    expect(lookupTakerCostRate("0xc")).toBe(0.03);
    now += 8 * 24 * 3600_000;
    resetFeeRates();
    attachFeeRateStorage(storage, () => now);
    expect(lookupTakerCostRate("0xc")).toBeNull();
  });

  it("clamps rates and treats unreadable storage as empty", () => {
    storage.setItem(LEARNED_RATES_KEY, "{not json");
    recordObservedTakerCostRate("0xd", 0.9, now);
    expect(lookupTakerCostRate("0xd")).toBe(0.25);
  });
});

describe("cost basis", () => {
  it("realises a sell over a smaller holding against the unledgered basis", () => {
    const b = costBasisFromFills([e({ tradeId: "b", size: 6, rawPrice: 0.4, ts: 1 }), e({ tradeId: "s", side: "SELL", size: 10, rawPrice: 0.7, ts: 2, _unledgeredBasis: 0.5 })]);
    expect(b).toEqual({ shares: 0, avgCost: 0, realized: 2.6, fees: 0 });
  });

  it("counts a same-second buy from another source before the sell it funded", () => {
    const fills = [
      e({ tradeId: "s", side: "SELL", size: 5, rawPrice: 0.6, ts: 1000, _source: "ws-user-trade" }),
      e({ tradeId: "b", side: "BUY", size: 5, rawPrice: 0.4, ts: 1000, _source: "rest-clob-trades" }),
    ];
    expect(costBasisFromFills(fills).realized).toBe(1);
  });

  it("adds taker fees to the cost, skips failed fills and charges nothing on exact amounts", () => {
    const b = costBasisFromFills([e({ tradeId: "a", size: 100, rawPrice: 0.5 }), e({ tradeId: "f", size: 50, lifecycleStatus: "failed" }), e({ tradeId: "u", size: 10, usdcValue: 6 })], { feeRate: 0.05 });
    expect(b.shares).toBe(110);
    expect(b.fees).toBe(1.25);
    expect(b.avgCost).toBeCloseTo((50 + 1.25 + 6) / 110, 6);
  });
});

describe("rebate tiers", () => {
  it.each([
    [{ tier: 2, wv_30d: 11000 }, { name: "Silver", progress: 0, next: { name: "Gold", remaining: 189000, reached: false } }],
    [{ tier: 1, tier_name: "Tier 1", wv_30d: 11000 }, { name: "Bronze", progress: 0.5, next: { name: "Silver", remaining: 9000 } }],
    [{ tier: 6, wv30d: 1 }, { name: "Obsidian", progress: 1, next: null }],
  ])("%j", (record, view) => expect(describeTierProgress(record)).toMatchObject(view));

  it("picks the wallet's record", () => {
    const list = [{ tier: 1, address: "0xAA" }, { tier: 2, address: "0xbb" }];
    expect(pickTierRecord(list, "0xBB")).toEqual(list[1]);
    expect(pickTierRecord({ tiers: list }, "0xcc")).toBeNull();
    expect(pickTierRecord([{ tier: 3 }], "0xcc")).toEqual({ tier: 3 });
  });
});
