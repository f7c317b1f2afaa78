// The market-data worker against a plain fold of the same stream: stream text as the native side
// writes it (the venue corpus mixed with busy books, price changes, trades and the user's orders),
// read and compacted as an undocked market window does, folded by a worker that keeps the markets
// and by one that takes whole records, and record by record through the market reducer.
import { describe, expect, it, onTestFinished, vi } from "vitest";
import { foldFactories } from "./fold-factories";
import { splitStreamFrames, type Rec } from "./frames";
import { coalescePriceRecords, dropSupersededBooks, marketChangesFromFrame, type ChangeRecord } from "./market-changes";
import { createOrderRegistry } from "./order-registry";
import { applyRecordPatch } from "./record-patch";
import { shapeBinaryMarket } from "./shaping";
import { corpusText } from "./testing-corpus";
import { createWorkerCore, type FoldRequest, type FoldResult } from "./worker-core";
import { buildMarketFold } from "./worker-modules";
import { makeReducer } from "../testing/positions-fixtures";

// The corpus's market and its two tokens.
const MARKET = "0xc0de01";
const YES = "71321";
const NO = "71322";
const OPTIONS = { currencyCode: "GBP", currencyExchangeRates: {} };
const START = Date.parse("2026-12-16T05:00:00.000Z");

const tag = (o: Rec, channel: string) => JSON.stringify({ _channel: channel, _stream: "polymarket", ...o }) + "\r\n";

// Frames from a seed: the corpus's messages (each once, at places of the seed's choosing) among
// full books of 40 levels a side, price changes (a fifth at the price of the user's resting
// orders), trades and the user's order placements, cut into batches of 4 to 20 frames.
function streamBatches(seed: number): string[][] {
  let s = seed >>> 0;
  const rand = () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
  const token = () => (rand() < 0.5 ? YES : NO);
  const cents = (from: number) => (from + Math.floor(rand() * 40) / 100).toFixed(2);
  const corpus = corpusText().map((c) => c.text);
  const frames: string[] = [];
  for (let k = 0; k < 260; k++) {
    const at = String(START + k * 40);
    const roll = rand();
    if (corpus.length && roll < 0.06) frames.push(corpus.shift()!);
    else if (roll < 0.16) {
      const side = (base: number, step: number) => Array.from({ length: 40 }, (_, i) => ({ price: (base + step * i).toFixed(2), size: String(10 + Math.floor(rand() * 500)) }));
      frames.push(tag({ asks: side(0.51, 0.01), asset_id: token(), bids: side(0.49, -0.01), event_type: "book", hash: `h${seed}-${k}`, market: MARKET, timestamp: at }, "market"));
    } else if (roll < 0.7) {
      const price = rand() < 0.2 ? "0.50" : cents(0.3);
      frames.push(tag({ event_type: "price_change", market: MARKET, price_changes: [{ asset_id: token(), best_ask: "0.51", best_bid: "0.49", hash: `p${k}`, price, side: rand() < 0.5 ? "BUY" : "SELL", size: String(Math.floor(rand() * 300)) }], timestamp: at }, "market"));
    } else if (roll < 0.9) {
      frames.push(tag({ asset_id: token(), event_type: "last_trade_price", market: MARKET, price: cents(0.35), side: "BUY", size: String(1 + Math.floor(rand() * 50)), timestamp: at }, "market"));
    } else {
      frames.push(tag({ asset_id: token(), event_type: "order", id: `0xo${seed}-${k}`, market: MARKET, original_size: "10", price: rand() < 0.5 ? "0.50" : cents(0.3), side: "BUY", size_matched: "0", type: "PLACEMENT" }, "user"));
    }
  }
  frames.push(...corpus);
  const batches: string[][] = [];
  while (frames.length) batches.push(frames.splice(0, 4 + Math.floor(rand() * 17)));
  return batches;
}

describe("market-data worker folding a recorded stream", () => {
  it.each([1, 2, 3])("posts what a record-by-record fold of the same records gives (seed %i)", (seed) => {
    vi.useFakeTimers({ now: START });
    onTestFinished(() => void vi.useRealTimers());
    const { reducer } = makeReducer();
    const read = shapeBinaryMarket({
      event: { id: "e1", title: "Nadal vs Federer" },
      market: { conditionId: MARKET, question: "Will Nadal win?", outcomes: ["Nadal", "Federer"], clobTokenIds: [YES, NO], orderPriceMinTickSize: 0.01 },
    })!;
    // Opened as the market service opens a market: its record folded once.
    const opened = reducer.create(read, OPTIONS).updated;
    const registry = createOrderRegistry({ now: () => Date.now(), journal: () => {} });
    const keeping = createWorkerCore(buildMarketFold(foldFactories));
    const whole = createWorkerCore(buildMarketFold(foldFactories));
    const hashes = new Map<string, string>();
    let byRecord: Rec = opened;
    let page: Rec = structuredClone(opened);
    let sent: Rec = structuredClone(opened);
    let kinds = 0;
    streamBatches(seed).forEach((texts, i) => {
      vi.advanceTimersByTime(100);
      const { frames } = splitStreamFrames("", texts.join(""));
      const batch: ChangeRecord[] = [];
      for (const f of frames) batch.push(...marketChangesFromFrame({ streamUpdate: f, activeMarkets: { [MARKET]: page } }, { registry, now: () => Date.now() }));
      const records = coalescePriceRecords(dropSupersededBooks(batch, hashes));
      kinds = Math.max(kinds, records.length);
      // What crosses to the worker is a copy; the plain fold reads the same copy.
      const actions: unknown[] = [];
      for (const record of structuredClone(records)) byRecord = reducer.update(byRecord, record, OPTIONS, actions as never).updated;
      const answer = structuredClone(keeping.handle(structuredClone<FoldRequest>({ currentActiveMarkets: i === 0 ? { [MARKET]: page } : {}, incomingBatchData: records, settings: {}, takerFees: {}, keep: true }), { owned: true })) as FoldResult;
      const before = structuredClone(page);
      const next = applyRecordPatch(page, answer.patches?.[MARKET]) as Rec;
      expect(page, `page copy left as it was by batch ${i + 1}`).toStrictEqual(before);
      page = next;
      const wholeAnswer = structuredClone(whole.handle(structuredClone({ currentActiveMarkets: { [MARKET]: sent }, incomingBatchData: records, settings: {}, takerFees: {} }), { owned: true })) as FoldResult;
      if (records.length) sent = wholeAnswer.updated[MARKET]!;
      expect(answer.actions, `kept actions of batch ${i + 1}`).toEqual(actions);
      expect(wholeAnswer.actions, `whole actions of batch ${i + 1}`).toEqual(actions);
      for (const [name, got] of [["page", page], ["kept", keeping.keptMarket(MARKET)], ["whole", sent]] as const) {
        expect(got, `${name} after batch ${i + 1}`).toStrictEqual(byRecord);
        expect(JSON.stringify(got), `${name} member order after batch ${i + 1}`).toBe(JSON.stringify(byRecord));
      }
    });
    // The stream reached the ladders, the traded history, the user's orders and the tick, and
    // batches held runs of several records.
    expect(kinds).toBeGreaterThan(2);
    const [yes, no] = byRecord.runners as Rec[];
    for (const r of [yes!, no!]) expect(Object.values(r.rawState as Record<string, { lay: number; back: number }>).filter((c) => c.lay > 0 || c.back > 0).length).toBeGreaterThan(30);
    expect((yes!.lastTradedHistory as unknown[]).length).toBeGreaterThan(5);
    expect(((yes!.activeOrders as { all: unknown[] }).all.length) + ((no!.activeOrders as { all: unknown[] }).all.length)).toBeGreaterThan(3);
    expect(byRecord.tickSize).toBe(0.001);
  });
});
