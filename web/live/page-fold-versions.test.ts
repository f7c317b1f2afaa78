// The undocked window's fold on the page, over a run of books, price changes and trades: every
// record it published stays as it was when published (the next version shares what did not change
// and copies what did), and the shared versions fold to the same records as a fold from copies
// that share nothing.
import { describe, expect, it } from "vitest";
import type { Rec } from "./frames";
import { marketChangesFromFrame } from "./market-changes";
import { makeMarketService } from "./market-service";
import { pageMarketReducer } from "./page-reducer";
import { shapeBinaryMarket } from "./shaping";

const C = "0xc0";
const [Y, N] = ["10001", "10002"];
const frame = (o: Rec) => JSON.stringify({ _channel: "market", _stream: "polymarket", market: C, ...o });
const side = (base: number, step: number, n: number, size: (i: number) => number) =>
  Array.from({ length: n }, (_, i) => ({ price: (base + step * i).toFixed(3), size: String(size(i)) })).filter((l) => +l.price > 0 && +l.price < 1);

// Books on a tenth-of-a-cent grid (a few hundred levels a runner), then changes that add, move and
// clear levels on both tokens, trades, and a second book that replaces the first.
const FRAMES = [
  frame({ event_type: "book", asset_id: Y, asks: side(0.51, 0.001, 180, (i) => 10 + i), bids: side(0.49, -0.001, 180, (i) => 20 + i), hash: "h1", timestamp: "1" }),
  frame({ event_type: "book", asset_id: N, asks: side(0.51, 0.001, 150, (i) => 5 + i), bids: side(0.49, -0.001, 150, (i) => 7 + i), hash: "h2", timestamp: "2" }),
  frame({ event_type: "price_change", price_changes: [{ asset_id: Y, price: "0.500", side: "SELL", size: "40" }], timestamp: "3" }),
  frame({ event_type: "price_change", price_changes: [{ asset_id: N, price: "0.450", side: "BUY", size: "0" }, { asset_id: Y, price: "0.520", side: "SELL", size: "77" }], timestamp: "4" }),
  frame({ event_type: "last_trade_price", asset_id: Y, price: "0.51", side: "BUY", size: "12", timestamp: "5" }),
  frame({ event_type: "price_change", price_changes: [{ asset_id: Y, price: "0.999", side: "SELL", size: "3" }], timestamp: "6" }),
  frame({ event_type: "last_trade_price", asset_id: N, price: "0.49", side: "SELL", size: "4", timestamp: "7" }),
  frame({ event_type: "book", asset_id: Y, asks: side(0.53, 0.001, 60, (i) => 30 + i), bids: side(0.47, -0.001, 60, (i) => 9 + i), hash: "h3", timestamp: "8" }),
  frame({ event_type: "price_change", price_changes: [{ asset_id: Y, price: "0.530", side: "SELL", size: "0" }, { asset_id: N, price: "0.100", side: "BUY", size: "15" }], timestamp: "9" }),
];

// A record's ladders with their member order, which the fold keeps and the ladder reads rows in.
const ladderOrder = (m: Rec) => (m.runners as Rec[]).map((r) => ["rawState", "state", "fullState"].map((k) => Object.keys((r[k] as Rec | undefined) ?? {})));

describe("the page's fold over a run of changes", () => {
  it("leaves every record it published as it was, and folds as a fold from unshared copies does", () => {
    const svc = makeMarketService({});
    const start = pageMarketReducer().create(shapeBinaryMarket({ event: { id: "e0", title: "A vs B" }, market: { conditionId: C, question: "A?", outcomes: ["Yes", "No"], clobTokenIds: [Y, N], orderPriceMinTickSize: 0.001 } })!, { currencyCode: "GBP" }).updated as Rec;
    let shared: Record<string, Rec> = { [C]: start };
    let apart: Record<string, Rec> = { [C]: structuredClone(start) };
    const published: Array<{ record: Rec; snapshot: Rec; order: string[][][] }> = [];
    for (const text of FRAMES) {
      shared = svc.updateMarkets(shared, marketChangesFromFrame({ streamUpdate: text, activeMarkets: shared as never }), {}).updated;
      apart = svc.updateMarkets(apart, marketChangesFromFrame({ streamUpdate: text, activeMarkets: apart as never }), {}).updated;
      const record = shared[C]!;
      published.push({ record, snapshot: structuredClone(record), order: ladderOrder(record) });
      expect(record).toEqual(apart[C]);
      expect(ladderOrder(record)).toEqual(ladderOrder(apart[C]!));
      // The next fold starts from copies that share nothing with what came before.
      apart = { [C]: structuredClone(apart[C]!) };
    }
    const runners = (m: Rec) => m.runners as Rec[];
    // The run reached the ladders: a few hundred levels each, and the last changes show.
    const last = runners(shared[C]!);
    expect(Object.keys(last[0]!.rawState as Rec).length).toBeGreaterThan(300);
    expect((last[0]!.rawState as Record<string, Rec>)["0.999"]).toBeDefined();
    for (const { record, snapshot, order } of published) {
      expect(record).toEqual(snapshot);
      expect(ladderOrder(record)).toEqual(order);
    }
    // A price change shares the other runner's unchanged parts with the version before.
    const [before, after] = [published[4]!.record, published[5]!.record];
    expect(runners(after)[0]!.rawState).not.toBe(runners(before)[0]!.rawState);
    expect(runners(after)[0]!.activeOrders).toBe(runners(before)[0]!.activeOrders);
  });
});
