import { describe, expect, it } from "vitest";
import {
  BOOK_HASH,
  coalescePriceRecords,
  dropSupersededBooks,
  extractTradePrints,
  FULL_BOOK,
  fullBookIds,
  marketChangesFromBooks,
  marketChangesFromFrame,
  ORDER_BEARING,
  recordAppliedBookHashes,
  type ChangeRecord,
} from "./market-changes";
import { shapeBinaryMarket } from "./shaping";
import { corpusFrame } from "./testing-corpus";

const binary = shapeBinaryMarket({
  event: { id: "e1", title: "Arsenal vs Chelsea" },
  market: { conditionId: "0xc0de01", question: "Will Arsenal win?", outcomes: ["Yes", "No"], clobTokenIds: ["71321", "71322"] },
})!;
const threeWay = {
  marketId: "e9::match_odds",
  conditionId: "e9::match_odds",
  sourceConditionIds: ["0xh", "0xd", "0xa"],
  runners: [
    { id: "h-y", selectionId: "h-y", conditionId: "0xh" },
    { id: "d-y", selectionId: "d-y", conditionId: "0xd" },
    { id: "a-y", selectionId: "a-y", conditionId: "0xa" },
  ],
};
const active = { "0xc0de01": binary, "e9::match_odds": threeWay };
const changes = (name: string) => marketChangesFromFrame({ streamUpdate: corpusFrame(name), activeMarkets: active });

describe("change records from the corpus frames", () => {
  it.each([
    ["book", [{ id: "71321", atb: [[0.48, 30], [0.47, 12.5]], atl: [[0.52, 25]], [FULL_BOOK]: true, [BOOK_HASH]: "b00k1" }]],
    [
      "price_change",
      [
        { id: "71321", atb: [[0.41, 10]], atl: [[0.43, 5]], bestBid: 0.48, bestAsk: 0.43 },
        { id: "71322", atb: [[0.57, 8]], bestBid: 0.57, bestAsk: 0.59 },
      ],
    ],
    ["last_trade_price", [{ id: "71321", ltp: 0.5, trd: [[0.5, 12]] }]],
  ])("%s", (name, rc) => {
    expect(changes(name)).toEqual([{ marketId: "0xc0de01", conditionId: "0xc0de01", rc, orc: [] }]);
  });

  it("a tick size change sets a binary market's tick, but only the leg's runner of a three-way market", () => {
    expect(changes("tick_size_change")).toEqual([{ marketId: "0xc0de01", conditionId: "0xc0de01", rc: [], orc: [], tickSize: 0.001 }]);
    const leg = marketChangesFromFrame({
      streamUpdate: { event_type: "tick_size_change", market: "0xd", new_tick_size: "0.001" },
      activeMarkets: active,
    });
    expect(leg).toEqual([{ marketId: "e9::match_odds", conditionId: "0xd", rc: [{ id: "d-y", tickSize: 0.001 }], orc: [] }]);
  });

  it("books of one message for the same market share one record; unknown markets give none", () => {
    const [record, ...rest] = changes("two books in one message");
    expect(rest).toEqual([]);
    expect(record!.rc!.map((e) => [e.id, e.atl, e[BOOK_HASH]])).toEqual([
      ["71322", [], "b00k2"],
      ["71321", [[0.52, 1.5]], undefined],
    ]);
    expect(marketChangesFromFrame({ streamUpdate: corpusFrame("book"), activeMarkets: {} })).toEqual([]);
    expect(fullBookIds([record!])).toEqual(["71322", "71321"]);
  });

  it("fetched books take the same road", () => {
    const out = marketChangesFromBooks({
      books: [{ assetId: "71322", conditionId: "0xc0de01", bids: [{ price: "0.5", size: "1" }], asks: [] }, { asset_id: "x" }],
      activeMarkets: active,
    });
    expect(out.map((r) => r.rc)).toEqual([[{ id: "71322", atb: [[0.5, 1]], atl: [], [FULL_BOOK]: true }]]);
  });
});

const book = (id: string, hash: string, level: number): ChangeRecord => ({
  marketId: "0xc0de01",
  conditionId: "0xc0de01",
  rc: [{ id, atb: [[level, 1]], atl: [], [FULL_BOOK]: true, [BOOK_HASH]: hash }],
  orc: [],
});
const price = (atb: Array<[number, number]>, extra: Record<string, unknown> = {}): ChangeRecord => ({
  marketId: "0xc0de01",
  conditionId: "0xc0de01",
  rc: [{ id: "71321", atb, ...extra }],
  orc: [],
});

describe("compaction", () => {
  it("keeps only the last book of a token, and drops a repeat of the hash applied before", () => {
    const hashes = new Map<string, string>();
    const first = dropSupersededBooks([book("71321", "h1", 0.4), book("71321", "h2", 0.41), book("71322", "h3", 0.5)], hashes);
    expect(first.map((r) => r.rc![0]![BOOK_HASH])).toEqual(["h2", "h3"]);
    // Not yet applied: the same book again is still folded.
    expect(dropSupersededBooks([book("71321", "h2", 0.41)], hashes)).toHaveLength(1);
    recordAppliedBookHashes(first, hashes);
    expect(dropSupersededBooks([book("71321", "h2", 0.41)], hashes)).toEqual([]);
    const withOrders = { ...book("71321", "h2", 0.41), orc: [{ id: "71321", uo: [] }] };
    expect(dropSupersededBooks([withOrders], hashes)).toEqual([{ ...withOrders, rc: [] }]);
  });

  it("merges each market's runs of price-only records; an order-bearing record splits the run", () => {
    const bearing = price([[0.3, 1]]);
    bearing[ORDER_BEARING] = true;
    const out = coalescePriceRecords([price([[0.4, 1], [0.41, 2]]), price([[0.4, 5]], { ltp: 0.4 }), bearing, price([[0.2, 1]]), price([[0.21, 1]])]);
    expect(out.map((r) => [r.rc, !!r[ORDER_BEARING]])).toEqual([
      [[{ id: "71321", atb: [[0.4, 5], [0.41, 2]], ltp: 0.4 }], false],
      [[{ id: "71321", atb: [[0.3, 1]] }], true],
      [[{ id: "71321", atb: [[0.2, 1], [0.21, 1]] }], false],
    ]);
    const marked = price([[0.5, 1]], { [FULL_BOOK]: true });
    expect(coalescePriceRecords([price([[0.4, 1]]), marked])).toHaveLength(2);
    // Another market's records between them do not end a market's run; its own do.
    const other = (levels: Array<[number, number]>): ChangeRecord => ({ ...price(levels), marketId: "m2", conditionId: "m2" });
    const across = coalescePriceRecords([price([[0.4, 1]]), other([[0.6, 1]]), price([[0.41, 2]]), other([[0.6, 3]]), bearing, price([[0.42, 1]])]);
    expect(across.map((r) => [r.marketId, r.rc![0]!.atb, !!r[ORDER_BEARING]])).toEqual([
      [binary.marketId, [[0.4, 1], [0.41, 2]], false],
      ["m2", [[0.6, 3]], false],
      [binary.marketId, [[0.3, 1]], true],
      [binary.marketId, [[0.42, 1]], false],
    ]);
  });

  it("hands trade prints to the traded store and drops entries left with nothing else", () => {
    const seen: unknown[] = [];
    const out = extractTradePrints(
      [...changes("last_trade_price"), price([[0.4, 1]], { trd: [[0.4, 3]] })],
      (token, prints, at) => seen.push([token, prints, at]),
      42,
    );
    expect(seen).toEqual([
      ["71321", [[0.5, 12]], 42],
      ["71321", [[0.4, 3]], 42],
    ]);
    expect(out.map((r) => r.rc)).toEqual([[{ id: "71321", ltp: 0.5 }], [{ id: "71321", atb: [[0.4, 1]] }]]);
    const bare = { marketId: "m", conditionId: "m", rc: [{ id: "t", trd: [[0.5, 1]] }], orc: [] };
    expect(extractTradePrints([bare], () => {})).toEqual([]);
  });
});
