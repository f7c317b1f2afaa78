import { describe, expect, it } from "vitest";
import {
  bigTradeFloor,
  coverageStart,
  filterBigTrades,
  groupTradeRuns,
  holderSummary,
  insightLayout,
  mergeHolderMetrics,
  mergeTrades,
  moneyFlow,
  netPosition,
  parseHolders,
  positionLines,
  prefixUntilMatches,
  trimFlowTrades,
} from "./insight-models";
import {
  formatCents,
  formatCount,
  formatMoney,
  formatMoneyShort,
  formatOdds,
  formatPositionValue,
  formatSignedMoney,
  formatSignedMoneyShort,
  formatTrades,
  percentSuffix,
  ageText,
} from "./insight-format";
import { holderTradesFromFeed, insightFeeds, isPollingVisible, parseMarketTokens, type TradeRow } from "./insight-shared";
import { metricsOf } from "./enrichment";

const trade = (over: Partial<TradeRow>): TradeRow => ({
  wallet: "0xa", name: "a", side: "back", direction: "BUY", price: 0.5, shares: 10, value: 5, ts: 100, tx: "0x1", ...over,
});

describe("holders", () => {
  it("put the yes token's holders on back, else the first entry; equal shares by wallet descending", () => {
    const answer = [
      { token: "NO", holders: [{ proxyWallet: "0xaa", amount: 5 }, { proxyWallet: "0xbb", amount: 5 }, { proxyWallet: "0xcc", amount: "x" }] },
      { token: "YES", holders: [{ proxyWallet: "0x1234567890", amount: 1, pseudonym: "Pseu" }] },
    ];
    const { back, lay } = parseHolders(answer, "YES");
    expect(back.map((h) => [h.wallet, h.name, h.asset])).toEqual([["0x1234567890", "Pseu", "YES"]]);
    expect(lay.map((h) => [h.wallet, h.shares, h.name])).toEqual([["0xbb", 5, "0xbb…"], ["0xaa", 5, "0xaa…"], ["0xcc", 0, "0xcc…"]]);
    const neither = parseHolders(answer, "OTHER");
    expect([neither.back[0]?.asset, neither.lay[0]?.asset]).toEqual(["NO", "YES"]);
  });

  it("merge metrics with the market position, the net of both sides, and summarise", () => {
    const entries = parseHolders([{ token: "Y", holders: [{ proxyWallet: "0xA", amount: 10 }, { proxyWallet: "0xB", amount: 30 }, { proxyWallet: "0xC", amount: 1 }] }], "Y").back;
    const positions = [
      { asset: "Y", size: 10, curPrice: 0.6, initialValue: 6, avgPrice: 0.6, cashPnl: 1 },
      { asset: "N", size: 4, curPrice: 0.4, initialValue: 1.6, avgPrice: 0.4, cashPnl: 0 },
    ];
    const metrics = new Map([
      ["0xa", { ...metricsOf({ pnl: 2000, trades: 5, exp: 0, persist: true }, positions, 0) }],
      ["0xb", { ...metricsOf({ pnl: -60000, trades: 5, exp: 0, persist: true }, [{ asset: "Y", size: 30, cashPnl: -3, avgPrice: 0.2 }], 0) }],
    ]);
    const merged = mergeHolderMetrics(entries, metrics);
    const a = merged.find((e) => e.wallet === "0xA")!;
    expect(a.marketNet).toMatchObject({ side: "back", pairs: 4, shares: 6, pnl: 0 });
    expect(a.marketNet?.worth).toBeCloseTo(7.6);
    expect([a.marketPnl, a.marketAvg, a.marketCurPrice]).toEqual([0, 0.6, 0.6]);
    const b = merged.find((e) => e.wallet === "0xB")!;
    expect([b.marketNet, b.marketPnl, b.marketAvg]).toEqual([undefined, -3, 0.2]);
    expect(merged.find((e) => e.wallet === "0xC")!.badges).toEqual({ age: { emoji: "" }, pnl: { emoji: "" } });
    const s = holderSummary(merged);
    expect(s.totalPnl).toBe(-58000);
    expect(s.weightedPnl).toBeCloseTo((2000 * 10 - 60000 * 30) / 40);
    expect(s.pnlDist).toEqual({ "#22c55e": 1, "#b91c1c": 1 });
    expect(holderSummary([]).weightedPnl).toBe(0);
  });
});

describe("net position", () => {
  const lines = (back: number, lay: number, over: object = {}) =>
    positionLines(
      [
        { asset: "Y", size: back, curPrice: 0.6, initialValue: 6, outcome: "Yes", conditionId: "0xc", ...over },
        { asset: "N", size: lay, curPrice: 0.4, initialValue: 1.6, outcome: "No", conditionId: "0xc" },
        { asset: "Z", size: 100, conditionId: "0xother" },
      ],
      { conditionId: "0xc", yesTokenId: "Y" },
    );

  it("works the example of 10 back and 4 lay shares", () => {
    const n = netPosition(lines(10, 4), { closed: undefined });
    expect(n).toMatchObject({ both: true, side: "back", outcome: "Yes", pairs: 4, shares: 6, paid: 7.6, resolved: false });
    expect(n.worth).toBeCloseTo(7.6);
    expect(n.pnl).toBeCloseTo(0);
    expect(n.ifBack).toBeCloseTo(2.4);
    expect(n.ifLay).toBeCloseTo(-3.6);
    expect(n.worst).toBeCloseTo(-3.6);
  });

  it("needs half a share on each side, and keeps realized sums of at least 1", () => {
    expect(netPosition(lines(10, 0.4), { closed: undefined }).both).toBe(false);
    const cases: Array<[number, number | undefined]> = [[0.8, undefined], [-1.2, -1.2]];
    for (const [realized, want] of cases)
      expect(netPosition(lines(10, 0.4), { closed: [{ asset: "gone", realized }] }).realized).toBe(want);
    expect(netPosition(lines(10, 0.4), { closed: undefined }).realized).toBeUndefined();
  });

  it("is flat below half a share of excess, and has no outcomes once resolved", () => {
    expect(netPosition(lines(4.3, 4), { closed: undefined })).toMatchObject({ side: undefined, shares: 0, outcome: "" });
    expect(netPosition(lines(10, 4, { redeemable: true }), { closed: undefined })).toMatchObject({ resolved: true, worst: undefined });
  });
});

describe("trades", () => {
  it("turn feed records into rows of the market, newest first, with side and value", () => {
    const rows = holderTradesFromFeed(
      [
        { proxyWallet: "0xw", asset: "Y", side: "buy", price: 0.5, size: 10, timestamp: 1_700_000_000, conditionId: "0xC", transactionHash: "0xT" },
        { proxyWallet: "0xw", asset: "N", side: "sell", usdcSize: 7, timestamp: 1_700_000_100_000, market: "0xc" },
        { proxyWallet: "0xw", asset: "Y", conditionId: "0xother" },
      ],
      { yesTokenId: "Y", conditionId: "0xc" },
    );
    expect(rows.map((r) => [r.side, r.direction, r.value, r.ts])).toEqual([["lay", "SELL", 7, 1_700_000_100], ["back", "BUY", 5, 1_700_000_000]]);
    expect(holderTradesFromFeed([{ outcomeIndex: 0 }, { outcomeIndex: 1 }], { limit: 1 })).toHaveLength(1);
  });

  it("keep one copy of a trade seen twice, but both trades of one transaction at two prices", () => {
    const live = trade({ tx: "0xT", ts: 200 });
    const merged = mergeTrades([trade({ tx: "0xt", ts: 200 }), trade({ tx: "0xt", price: 0.51, ts: 150 })], [live]);
    expect(merged.map((r) => r.price)).toEqual([0.5, 0.51]);
    expect(mergeTrades([], [trade({ ts: 1 }), trade({ ts: 3, tx: "b" }), trade({ ts: 2, tx: "c" })], 2).map((r) => r.ts)).toEqual([3, 2]);
  });

  it("group runs of one price, side and direction", () => {
    const buys = [trade({ tx: "1" }), trade({ tx: "2", price: 0.5000001 }), trade({ tx: "3" })];
    expect(groupTradeRuns(buys).map((g) => [g.count, g.shares, g.value])).toEqual([[3, 30, 15]]);
    const split = groupTradeRuns([buys[0]!, trade({ direction: "SELL" }), buys[2]!]);
    expect(split.map((g) => g.count)).toEqual([1, 1, 1]);
    expect(groupTradeRuns([trade({ shares: undefined }), trade({})])[0]!.shares).toBeUndefined();
  });

  it("find the big-trade floor by share of trades or by dollars", () => {
    const seven = [1, 2, 3, 4, 5, 6, 7].map((v) => trade({ value: v }));
    const twenty = Array.from({ length: 20 }, (_, i) => trade({ value: i + 1 }));
    const cases: Array<[TradeRow[], object, number | undefined]> = [
      [seven, { mode: "pct", pct: 10 }, 7],
      [twenty, { mode: "pct", pct: 15 }, 18],
      [twenty, { mode: "usd", minUsd: 12.4 }, 12],
      [[trade({ value: -1 }), trade({ value: undefined })], { mode: "pct", pct: 5 }, undefined],
    ];
    for (const [rows, config, floor] of cases) expect(bigTradeFloor(rows, config)).toBe(floor);
    expect(filterBigTrades(twenty, 18).length).toBe(3);
    expect(filterBigTrades(twenty, undefined)).toEqual([]);
  });

  it("add money flow: a sell counts at the other side's price", () => {
    const now = 10_000;
    const flow = moneyFlow(
      [trade({ side: "lay", direction: "SELL", shares: 100, price: 0.3, ts: now - 10 }), trade({ value: 30, ts: now - 20 }), trade({ value: 99, ts: now - 16 * 60 })],
      { nowSec: now, minutes: 15 },
    );
    expect(flow).toMatchObject({ back: 100, lay: 0, backPct: 100, layPct: 0, count: 2, partial: false, coveredMinutes: 15 });
    expect(moneyFlow([], { nowSec: now, minutes: 7, coveredFromSec: now - 8 * 60 })).toMatchObject({ minutes: 15, partial: true, coveredMinutes: 8, backPct: undefined });
    expect(trimFlowTrades([trade({ ts: now - 3600 }), trade({ ts: now - 3601 })], now)).toHaveLength(1);
  });

  it("know how far back a page of trades covers", () => {
    const page = Array.from({ length: 500 }, (_, i) => trade({ ts: 1000 + i }));
    expect(coverageStart(undefined, page, { rawCount: 500, limit: 500 })).toBe(1000);
    expect(coverageStart(900, page, { rawCount: 500, limit: 500 })).toBe(900);
    expect(coverageStart(900, page.slice(0, 120), { rawCount: 120, limit: 500 })).toBeUndefined();
    expect(prefixUntilMatches([1, 2, 3, 4, 5], 2, (n) => n % 2 === 0)).toEqual([1, 2, 3, 4]);
    expect(prefixUntilMatches([1, 2], 5, () => true)).toEqual([1, 2]);
    expect(prefixUntilMatches([1, 2], 0, () => true)).toEqual([]);
  });
});

describe("feeds, market state and layout", () => {
  it("run only the feeds a tab, its visibility and the market allow", () => {
    const closed = insightFeeds({ tab: "holders", active: true, closed: true, ready: true });
    expect(closed).toEqual({ holders: false, marketState: false, live: false, detail: false, enrich: true });
    expect(insightFeeds({ tab: "activity", active: false, closed: false, ready: true })).toEqual({ holders: false, marketState: false, live: true, detail: false, enrich: false });
    expect(insightFeeds({ tab: "holders", active: true, closed: false, ready: false }).enrich).toBe(false);
    expect([isPollingVisible({}), isPollingVisible({ minimized: true }), isPollingVisible({ visible: false }), isPollingVisible({ docHidden: true })]).toEqual([true, false, false, false]);
  });

  it("read a market record's state", () => {
    expect(parseMarketTokens({ market_slug: "s", tokens: [{ token_id: "1", price: 0.4 }, { token_id: "2", price: "x", winner: true }] })).toEqual({ closed: true, slug: "s", prices: { "1": 0.4 } });
    expect(parseMarketTokens(null)).toBeUndefined();
  });

  it("choose the layout by width", () => {
    const cases: Array<[unknown, string]> = [[259, "xs"], [260, "sm"], [0, "sm"], [undefined, "sm"], [400, "md"], [560, "lg"]];
    for (const [w, size] of cases) expect(insightLayout(w).size).toBe(size);
    expect(insightLayout(100)).toEqual({ size: "xs", oneLine: false, cents: false, shares: false, chipNumbers: false });
  });
});

describe("formats", () => {
  it("write amounts, counts, prices and ages", () => {
    const cases: Array<[(v: unknown) => string, unknown, string]> = [
      [formatMoneyShort, -0.4, "$0"], [formatMoneyShort, -1250, "−$1.3K"], [formatMoneyShort, 2_500_000, "$2.50M"], [formatMoneyShort, null, "—"],
      [formatSignedMoneyShort, 0.2, "$0"], [formatSignedMoneyShort, 12, "+$12"],
      [formatMoney, -1234567.4, "−$1,234,567"], [formatMoney, -0.3, "$0"], [formatMoney, undefined, ""], [formatSignedMoney, 5, "+$5"],
      [formatPositionValue, 250_000, "$250k"], [formatPositionValue, 1_500, "$1.5k"], [formatPositionValue, 2_340_000, "$2.3M"], [formatPositionValue, -1, ""],
      [formatCount, 1_234_567, "1.23M"], [formatCount, 12_345, "12K"], [formatCount, 1_234, "1.2K"], [formatCount, 12.6, "13"],
      [formatTrades, 1_250_000, "1.3M"], [formatTrades, 12_345, "12.3K"], [formatTrades, 9_999, "9,999"], [formatTrades, "", "—"],
      [formatCents, 0.515, "51.5¢"], [formatCents, 0, ""], [formatOdds, 0.4, "2.50"], [formatOdds, -1, ""],
      [percentSuffix, 12.4, " (+12%)"], [percentSuffix, -0.4, " (0%)"], [percentSuffix, -7.6, " (−8%)"], [percentSuffix, null, ""],
    ];
    for (const [fn, v, want] of cases) expect([fn.name, v, fn(v)]).toEqual([fn.name, v, want]);
    const ages: Array<[number, string, number]> = [[59, "sonar.agoS", 59], [60, "sonar.agoM", 1], [3599, "sonar.agoM", 59], [3600, "sonar.agoH", 1], [86400, "sonar.agoD", 1], [-5, "sonar.agoS", 0]];
    for (const [ago, key, n] of ages) expect(ageText(1000 - ago, 1000)).toEqual({ key, n });
  });
});
