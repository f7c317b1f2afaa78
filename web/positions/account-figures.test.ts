import { describe, expect, it, vi } from "vitest";
import {
  customRange,
  dayOfWeekPnL,
  feesShown,
  filterRows,
  historyStartFor,
  hourlyPnL,
  kpisOf,
  oddsBucketOf,
  oddsPnL,
  openPositionsValue,
  pnlSummary,
  rangeForPreset,
  dailyPnL,
  type FillFeeRate,
} from "./analytics-model";
import { fillFeeRate } from "./fees";
import { cancelAllTexts, cancelOrders, rebateCoverage, rebateTotals, rewardRowsSince, normalizeRewardRow } from "./rebates";

const NOW = Date.UTC(2026, 11, 1, 12);
const DAY = 86_400_000;

// The fee the venue listed on a fill, as the positions fee model reads it.
const listed: FillFeeRate = (fill) => ({ rate: null, amount: typeof fill.feesPaid === "number" ? fill.feesPaid : null });

const row = (over: Record<string, unknown>) => ({
  id: String(Math.random()),
  settledDate: new Date(NOW).toISOString(),
  placedDate: new Date(NOW).toISOString(),
  profitLoss: 0,
  stake: 0,
  odds: 0,
  ...over,
});
const tradeRow = (pl: number, over: Record<string, unknown> = {}) =>
  row({ transactionType: "TRADE", profitLoss: pl, stake: Math.abs(pl), raw: { type: "TRADE", size: 10, price: 0.5 }, ...over });

describe("profit and loss summary", () => {
  it("adds a listed fee back into gross: net +9.50 with a 0.50 fee is gross 10.00", () => {
    const s = pnlSummary([tradeRow(9.5, { raw: { type: "TRADE", feesPaid: 0.5 } })], { fillFeeRate: listed });
    expect(s).toMatchObject({ gross: 10, fees: 0.5, net: 9.5, trades: 1, feesListed: 1, feesNotListed: 0, rows: 1 });
    const real = pnlSummary([tradeRow(9.5, { raw: { type: "TRADE", fees_paid: "0.50", size: 20, price: 0.5 } })], { fillFeeRate });
    expect([real.gross, real.fees, real.net]).toEqual([10, 0.5, 9.5]);
  });

  it.each([
    ["a SPLIT of +5 counts as -5", [row({ transactionType: "SPLIT", profitLoss: 5 })], { gross: -5, net: -5, rows: 1, trades: 0 }],
    ["a DEPOSIT changes nothing and is not a row", [row({ transactionType: "DEPOSIT", profitLoss: 100 })], { gross: 0, net: 0, rows: 0 }],
    [
      "rebates and rewards count in net only",
      [row({ raw: { type: "TAKER_REBATE", usdcSize: 2 }, profitLoss: 2 }), row({ transactionType: "REWARD", profitLoss: 1 }), row({ transactionType: "YIELD", profitLoss: 0.5 })],
      { gross: 0, rebates: 2, rewards: 1.5, net: 3.5, trades: 0, rows: 3 },
    ],
    ["an unreadable row is left out", [null, 7], { rows: 0, net: 0 }],
  ])("%s", (_name, rows, want) => expect(pnlSummary(rows as never, { fillFeeRate: listed })).toMatchObject(want));

  it("shows the fee total only when some fee is listed or none is missing", () => {
    const unlisted = pnlSummary([tradeRow(-1), tradeRow(2)], { fillFeeRate: listed });
    expect([unlisted.feesNotListed, feesShown(unlisted)]).toEqual([2, false]);
    const zero = pnlSummary([tradeRow(-1, { raw: { feesPaid: 0 } })], { fillFeeRate: listed });
    expect([zero.fees, feesShown(zero)]).toEqual([0, true]);
  });

  it("keeps rebates out of wins and ROI stakes", () => {
    const k = kpisOf([tradeRow(4), tradeRow(-2), row({ transactionType: "MAKER_REBATE", profitLoss: 1 })], { fillFeeRate: listed });
    expect(k).toMatchObject({ numberOfBets: 2, wins: 1, losses: 1, hitRate: 50, totalStakes: 6, totalProfit: 3, roi: 50 });
  });
});

describe("ranges and calendar", () => {
  it.each([
    ["today", 0],
    ["last7Days", 6],
    ["last90Days", 89],
  ] as const)("%s starts %s days before today and ends today", (preset, back) => {
    const r = rangeForPreset(preset, NOW)!;
    const today = new Date(NOW);
    const from = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back);
    expect(new Date(`${r.dateFrom}T00:00`).getTime()).toBe(from.getTime());
    expect(r.dateTo).toBe(r.dateTo && `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, "0")}-${String(today.getDate()).padStart(2, "0")}`);
  });

  it("swaps a custom range picked backwards, and filters by local days with duplicates dropped", () => {
    expect(customRange("2024-05-10", "2024-05-01")).toEqual({ preset: "custom", dateFrom: "2024-05-01", dateTo: "2024-05-10" });
    const a = row({ id: "a", settledDate: new Date(2024, 4, 1, 0, 0).toISOString() });
    const b = row({ id: "b", settledDate: new Date(2024, 4, 10, 23, 59, 59).toISOString() });
    const c = row({ id: "c", settledDate: new Date(2024, 4, 11).toISOString() });
    expect(filterRows([a, b, c, a], "2024-05-01", "2024-05-10").map((r) => r.id)).toEqual(["a", "b"]);
  });

  it("counts a day by its settled date and leaves transfers out", () => {
    const day = new Date(2024, 4, 3, 15).toISOString();
    const days = dailyPnL([tradeRow(3, { settledDate: day }), row({ transactionType: "WITHDRAWAL", settledDate: day, profitLoss: 50 })]);
    expect([...days.keys()]).toEqual(["2024-05-03"]);
    expect(days.get("2024-05-03")).toMatchObject({ net: 3, rows: 1 });
  });

  it("names the history start only when the range reaches before it", () => {
    const coverage = { segments: [{ from: NOW - 10 * DAY, to: NOW }], providerFloorMs: null };
    expect(historyStartFor(coverage, undefined, NOW)).toBe(NOW - 10 * DAY);
    expect(historyStartFor(coverage, "2099-01-01", NOW)).toBeUndefined();
    expect(historyStartFor({ segments: [], providerFloorMs: null }, undefined, NOW)).toBeUndefined();
  });

  it("values open positions from the positions list", () => {
    expect(openPositionsValue([{ size: 3, currentValue: 2 }, { size: 3, currentValue: 0 }, { size: 0, currentValue: 1 }])).toEqual({ value: 3, count: 1 });
    expect(openPositionsValue(Object.assign([], { errored: true }))).toBeUndefined();
    expect(openPositionsValue({})).toBeUndefined();
  });
});

describe("breakdowns", () => {
  it.each([
    [1.2, "1.01 - 1.20"],
    [1.205, "1.21 - 1.50"],
    [2, "1.51 - 2.00"],
    [2.01, "2.01 - 3.00"],
    [50, "10.01 - 50.00"],
    [50.01, "50.01+"],
    [0, null],
  ])("odds %s fall in %s", (odds, bucket) => expect(oddsBucketOf(odds)).toBe(bucket));

  it("drops empty odds buckets and averages the odds of each", () => {
    const out = oddsPnL([tradeRow(1, { odds: 1.8 }), tradeRow(-1, { odds: 2 }), tradeRow(5, { odds: 60 })]);
    expect(out.map((e) => [e.name, e.bets, e.wins, e.winRate, e.avgOdds])).toEqual([
      ["1.51 - 2.00", 2, 1, 50, 1.9],
      ["50.01+", 1, 1, 100, 60],
    ]);
  });

  it("keeps all seven weekdays and twelve two-hour slots", () => {
    const sunday = new Date(2024, 4, 5, 23, 30).toISOString();
    const week = dayOfWeekPnL([tradeRow(2, { settledDate: sunday })]);
    expect(week.map((e) => e.name)).toEqual(["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"]);
    expect(week[0]).toMatchObject({ betCount: 1, profitLoss: 2 });
    const hours = hourlyPnL([tradeRow(2, { settledDate: sunday })]);
    expect([hours.length, hours[0]!.name, hours[11]!.name, hours[11]!.betCount]).toEqual([12, "00-02", "22-24", 1]);
  });
});

describe("rebate totals", () => {
  it.each([
    [1_700_000_000, 1_700_000_000_000 + DAY, 1.5],
    [1_700_000_000_000, 1_700_000_000_000 + DAY, 1.5],
    [1_700_000_000, 1_700_000_000_000 + 31 * DAY, 0],
  ])("a TAKER_REBATE of \"1.5\" at %s adds to the total, and within 30 days of %s to taker30d", (timestamp, now, recent) => {
    const { rebates } = rebateTotals([{ type: "TAKER_REBATE", usdcSize: "1.5", timestamp }], { now });
    expect(rebates).toEqual({ takerTotal: 1.5, taker30d: recent, makerTotal: 0, maker30d: 0 });
  });

  it("reads statement rows as reward rows and keeps those since the coverage start", () => {
    const rows = [
      { raw: { type: "MAKER_REBATE", usdcSize: 1, timestamp: NOW / 1000 } },
      { transactionType: "TAKER_REBATE", profitLoss: -2, placedDate: new Date(NOW - 40 * DAY).toISOString() },
    ];
    expect(normalizeRewardRow(rows[1]!)).toEqual({ type: "TAKER_REBATE", usdcSize: 2, timestamp: NOW - 40 * DAY });
    const since = rebateCoverage({ segments: [{ from: NOW - 50 * DAY, to: NOW }], providerFloorMs: NOW - 50 * DAY }, { now: NOW });
    expect(since).toEqual({ since: NOW - 50 * DAY, complete: true, covers30d: true });
    expect(rebateTotals(rewardRowsSince(rows, since.since), { now: NOW }).rebates).toEqual({ takerTotal: 2, taker30d: 0, makerTotal: 1, maker30d: 1 });
    expect(rewardRowsSince(rows, null)).toEqual([]);
    expect(rebateCoverage(null, { now: NOW })).toEqual({ since: null, complete: false, covers30d: false });
  });
});

describe("cancelling orders", () => {
  it("cancels three orders in two markets with two calls and clears the marks after", async () => {
    const orders = [
      { orderId: "o1", marketId: "m1" },
      { orderId: "o2", marketId: "m2" },
      { betId: "o3", marketId: "m1x" },
      { marketId: "m1" },
    ];
    const marketOf = (o: Record<string, unknown>) => (o.marketId === "m1x" ? { marketId: "m1" } : null);
    const cancelBet = vi.fn(async (_args: { bets: Record<string, unknown>[]; marketId: string }) => ({}));
    const busy = new Set<string>();
    const seen: string[][] = [];
    await cancelOrders(orders, { service: { cancelBet }, busy, marketOf, onBusyChange: () => seen.push([...busy]) });
    expect(cancelBet.mock.calls.map(([a]) => [a.marketId, a.bets.length])).toEqual([
      ["m1", 2],
      ["m2", 1],
    ]);
    expect(seen).toEqual([["o1", "o3", "o2"], []]);
    expect(cancelAllTexts(3, 2)).toMatchObject({
      body: "3 orders in 2 markets will be cancelled. Anything that fills before the cancel reaches the exchange stays filled.",
      confirm: "Cancel 3 orders",
    });
    expect(cancelAllTexts(1, 1).confirm).toBe("Cancel 1 order");
  });

  it("cancels nothing through a read-only service or orders already being cancelled", async () => {
    const cancelBet = vi.fn(async () => ({}));
    await cancelOrders([{ orderId: "o1" }], { service: { cancelBet, readOnly: true }, busy: new Set(), marketOf: () => null });
    await cancelOrders([{ orderId: "o1" }], { service: { cancelBet }, busy: new Set(["o1"]), marketOf: () => null });
    expect(cancelBet).not.toHaveBeenCalled();
  });
});
