import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  betsByRunner,
  betsListTotals,
  filterBetsList,
  isSettlingFill,
  openRunnerIds,
  orderRowKey,
  ordersSignature,
  readBetsListOptions,
  relativeAge,
  sameOrderState,
  sortOrdersNewestFirst,
  toggleBetsListColumn,
  writeBetsListOptions,
  type TextStorage,
} from "./bets-list";

const memory = (initial: Record<string, string> = {}): TextStorage & { data: Record<string, string> } => {
  const data = { ...initial };
  return { data, getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v) };
};
const DEFAULTS = { notHedged: false, groupByRunner: false, hideMerges: false, columns: ["runner", "stake", "odds"] };

describe("bets-list options", () => {
  it.each([
    ['{"columns":["odds","time","foo"]}', { ...DEFAULTS, columns: ["time", "odds"] }],
    ['{"notHedged":true,"groupByRunner":"yes","hideMerges":1,"columns":[]}', { ...DEFAULTS, notHedged: true }],
    ["not json", DEFAULTS],
    ["[1,2]", DEFAULTS],
    [undefined, DEFAULTS],
  ])("stored %j reads as %j", (stored, want) => {
    expect(readBetsListOptions(memory(stored === undefined ? {} : { betsListOptions: stored }))).toEqual(want);
  });

  it("writes the normalised options and survives a refusing storage", () => {
    const s = memory();
    writeBetsListOptions(s, { hideMerges: true, columns: ["stake", "side", "nope"] });
    expect(JSON.parse(s.data.betsListOptions!)).toEqual({ ...DEFAULTS, hideMerges: true, columns: ["side", "stake"] });
    const full = { getItem: () => null, setItem: () => { throw new Error("QuotaExceededError"); } };
    expect(() => writeBetsListOptions(full, DEFAULTS)).not.toThrow();
    expect(readBetsListOptions({ getItem: () => { throw new Error("blocked"); }, setItem: () => {} })).toEqual(DEFAULTS);
  });

  it.each([
    [["odds"], "odds", ["odds"]],
    [["odds"], "time", ["time", "odds"]],
    [["runner", "stake"], "runner", ["stake"]],
    [["runner"], "bogus", ["runner"]],
  ] as const)("toggling %j with %s gives %j", (cols, col, want) => expect(toggleBetsListColumn(cols, col)).toEqual(want));
});

describe("filtering and grouping", () => {
  const runners = [
    { selectionId: "1", runnerName: "Home", runnerInventory: { yesShares: 10, noShares: 10.05 } },
    { selectionId: "2", name: "Away", runnerInventory: { yesShares: 5, noShares: 0 } },
    { id: 3, name: "Draw" },
  ];
  const bets = [
    { betId: "a", selectionId: "1", type: "LIMIT" },
    { betId: "b", selectionId: "2", type: "merge" },
    { betId: "c", selectionId: "2", _source: "inferred-redeem" },
    { betId: "d", selectionId: "9", runnerName: "Gone" },
    { betId: "e", selectionId: "3" },
  ];
  it("knows the runners still holding a side", () => expect([...openRunnerIds(runners)]).toEqual(["2", "3"]));
  it.each([
    [{}, ["a", "b", "c", "d", "e"]],
    [{ hideMerges: true }, ["a", "d", "e"]],
    [{ notHedged: true }, ["b", "c", "e"]],
    [{ notHedged: true, hideMerges: true }, ["e"]],
  ])("filter %j keeps %j", (flags, want) => {
    expect(filterBetsList(bets, { ...flags, openRunnerIds: openRunnerIds(runners) }).map((b) => b.betId)).toEqual(want);
  });
  it("returns the same list without a filter", () => expect(filterBetsList(bets, {})).toBe(bets));
  it("groups by runner in market order, then runners outside the market, dropping empty groups", () => {
    const groups = betsByRunner([bets[3]!, bets[0]!, bets[4]!], runners);
    expect(groups.map((g) => [g.selectionId, g.runnerName, g.bets.map((b) => b.betId)])).toEqual([
      ["1", "Home", ["a"]],
      ["3", "Draw", ["e"]],
      ["9", "Gone", ["d"]],
    ]);
  });
});

describe("orders", () => {
  it("drops later duplicates and sorts newest first with every date form", () => {
    const list = [
      { orderId: "x", placedDate: 1_700_000_000 },
      { orderId: "y", placedDate: "2023-11-14T22:13:21Z" },
      { orderId: "x", placedDate: 1_800_000_000_000 },
      { betId: "z", _placedDate: "1700000002000" },
      { orderId: "w", placedDate: 1_700_000_001_000 },
      { price: 0.5 },
      { price: 0.6 },
    ];
    expect(sortOrdersNewestFirst(list).map((o) => ("orderId" in o ? o.orderId : "betId" in o ? o.betId : o.price))).toEqual(["z", "w", "y", "x", 0.5, 0.6]);
  });

  it("signs the fields a row draws", () => {
    const a = { orderId: "1", sizeRemaining: 5, price: 0.5, _displayIntent: { price: 0.5 } };
    expect(sameOrderState(a, { ...a })).toBe(true);
    expect(sameOrderState(a, { ...a, sizeRemaining: 4 })).toBe(false);
    expect(sameOrderState(a, { ...a, _displayIntent: { price: 0.51 } })).toBe(false);
    expect(sameOrderState(a, { ...a, unrelated: 1 })).toBe(true);
    expect(ordersSignature([a, a]).split("|")).toHaveLength(2);
  });

  it.each([
    [{ orderId: "o1", tradeId: "t1" }, {}, "order:o1::t1"],
    [{ takerOrderId: "t2" }, { prefix: "fill" }, "fill:t2"],
    [{ transactionHash: "0xab" }, {}, "order:0xab"],
    [{ selectionId: "1", side: "BACK", price: 0.5, size: 3, placedDate: 9, runnerName: "A" }, { index: 4 }, "order:1:BACK:0.5:3:9:A:4"],
    [{ selectionId: "1", side: "LAY", averagePriceMatched: 0.4, sizeMatched: 2 }, {}, "order:1:LAY:0.4:2::"],
  ])("row key of %j with %j is %s", (rec, opts, want) => expect(orderRowKey(rec, opts)).toBe(want));
});

describe("ages and totals", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-01-10T12:00:00Z"));
  });
  afterEach(() => vi.useRealTimers());
  const ago = (s: number) => Date.now() - s * 1000;
  it.each([
    [0, "0s ago"],
    [59.5, "59s ago"],
    [60, "60s ago"],
    [61, "1m ago"],
    [3600, "60m ago"],
    [7200, "2h ago"],
    [2 * 86400 + 3 * 3600, "2d ago"],
    [45 * 86400, "1mo ago"],
    [800 * 86400, "2y ago"],
  ])("%s s is %s", (s, want) => expect(relativeAge(ago(s))).toBe(want));
  it("takes seconds, date texts and drops the ago on request", () => {
    expect(relativeAge(Math.floor(ago(120) / 1000), true)).toBe("2m");
    expect(relativeAge(new Date(ago(61)).toISOString())).toBe("1m ago");
    expect(relativeAge("garbage")).toBe("0s ago");
  });
  it("totals the listed amounts by side", () => {
    const bets = [
      { side: "BACK", amount: 10.1 },
      { side: "lay", amount: 5.2 },
      { side: "BACK", amount: 0.2 },
      { side: "LAY", isClose: true, amount: 3 },
      { side: "BACK", amount: Number.NaN },
    ];
    expect(betsListTotals(bets, (b) => b.amount)).toEqual({ back: 10.3, lay: 5.2, sell: 3, count: 4 });
  });
});

describe("settling fills", () => {
  const t = 1_700_000_000_000;
  it.each([
    [{ _lifecycleStatus: "retrying", timestamp: t }, t + 1000, t, true],
    [{ _lifecycleStatus: "matched", timestamp: t }, t + 89_999, t, true],
    [{ _lifecycleStatus: "matched", timestamp: t }, t + 90_000, t + 80_000, false],
    // without a fill time only the row's own 90 s limit ends it
    [{ _lifecycleStatus: "matched" }, t + 10 * 90_000, t + 9 * 90_000 + 1, true],
    [{ _lifecycleStatus: "matched" }, t + 10 * 90_000, t, false],
    [{ _lifecycleStatus: "matched", transactionHash: "0xh", timestamp: t }, t, t, false],
    [{ _lifecycleStatus: "failed", timestamp: t }, t, t, false],
  ])("%j at %s, first seen at %s, settling: %s", (bet, now, seen, want) => expect(isSettlingFill(bet, now, seen)).toBe(want));
});
