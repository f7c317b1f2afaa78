// The market-data fold at the busy rate, for bench/live-fold.mjs: stream-data text as the native
// side writes it for 10 markets (40 levels a side, 50 messages a second each), cut into 100 ms
// batches, read and filtered as each window kind does, and folded by the worker core.
import { splitStreamFrames } from "../web/live/frames";
import { coalescePriceRecords, dropSupersededBooks, marketChangesFromFrame, type ChangeRecord } from "../web/live/market-changes";
import { createOrderRegistry } from "../web/live/order-registry";
import { shapeBinaryMarket } from "../web/live/shaping";
import { foldFactories } from "../web/live/fold-factories";
import { pageMarketReducer } from "../web/live/page-reducer";
import { applyRecordPatch } from "../web/live/record-patch";
import { createWorkerCore, type FoldResult } from "../web/live/worker-core";
import { buildMarketFold } from "../web/live/worker-modules";

const MARKETS = 10;
const LEVELS = 40;
const PER_MARKET_PER_SECOND = 50;
const BATCH_MS = 100;
const cpuUsage = (globalThis as { process?: { cpuUsage(prev?: { user: number; system: number }): { user: number; system: number } } }).process?.cpuUsage;

type Rec = Record<string, unknown>;

export function seeded(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

const tag = (o: Rec, channel: string) => JSON.stringify({ _channel: channel, _stream: "polymarket", ...o }) + "\r\n";

// `tick`: the minimum tick the market read gives (its "orderPriceMinTickSize"), when given.
export function marketsAndTokens(count = MARKETS, tick?: number) {
  const active: Record<string, Rec> = {};
  const tokens: Array<[string, string, string]> = [];
  for (let m = 0; m < count; m++) {
    const c = `0xc${m}`;
    const y = `${1000 + m}1`;
    const n = `${1000 + m}2`;
    active[c] = shapeBinaryMarket({
      event: { id: `e${m}`, title: `Team ${m}A vs Team ${m}B` },
      market: { conditionId: c, question: `Will Team ${m}A win?`, outcomes: ["Yes", "No"], clobTokenIds: [y, n], ...(tick === undefined ? {} : { orderPriceMinTickSize: tick }) },
    })!;
    tokens.push([c, y, n]);
  }
  return { active, tokens };
}

// The venue's markets carry a tick (the market read's minimum tick) and quote on it: 40 levels a
// side at one cent each, as a cent-tick market's books hold them.
const TICK = 0.01;

// One second of traffic per market: 4 full books, 40 price changes, 5 last trades, 1 user order.
function secondOfTraffic(rand: () => number, tokens: Array<[string, string, string]>, t0: number): string[] {
  const events: Array<[number, string]> = [];
  for (const [c, y, n] of tokens) {
    for (let k = 0; k < PER_MARKET_PER_SECOND; k++) {
      const at = t0 + Math.floor(rand() * 1000);
      const token = rand() < 0.5 ? y : n;
      const kind = k < 4 ? "book" : k < 44 ? "price_change" : k < 49 ? "last_trade_price" : "order";
      const price = (0.3 + Math.floor(rand() * 40) / 100).toFixed(2);
      let text: string;
      if (kind === "book") {
        const side = (base: number, step: number) =>
          Array.from({ length: LEVELS }, (_, i) => ({ price: (base + step * i).toFixed(2), size: String(10 + Math.floor(rand() * 500)) }));
        text = tag({ asks: side(0.51, TICK), asset_id: token, bids: side(0.49, -TICK), event_type: "book", hash: `h${at}${k}`, market: c, timestamp: String(at) }, "market");
      } else if (kind === "price_change") {
        text = tag({ event_type: "price_change", market: c, price_changes: [{ asset_id: token, best_ask: "0.51", best_bid: "0.49", hash: `p${at}`, price, side: rand() < 0.5 ? "BUY" : "SELL", size: String(Math.floor(rand() * 300)) }], timestamp: String(at) }, "market");
      } else if (kind === "last_trade_price") {
        text = tag({ asset_id: token, event_type: "last_trade_price", market: c, price, side: "BUY", size: String(1 + Math.floor(rand() * 50)), timestamp: String(at) }, "market");
      } else {
        text = tag({ asset_id: token, event_type: "order", id: `0xo${at}${k}`, market: c, original_size: "10", price, side: "BUY", size_matched: "0", type: "PLACEMENT" }, "user");
      }
      events.push([at, text]);
    }
  }
  return events.sort((a, b) => a[0] - b[0]).map(([, t]) => t);
}

const ESSENTIAL = ['"event_type":"last_trade_price"', '"event_type":"LAST_TRADE_PRICE"', "order_snapshot", '"_channel":"user"', "connectionClosed", "errorCode"];

// How the page and the worker share the markets: the whole records go with every batch and come
// back folded, or the worker keeps them and both sides post only changes.
export type Protocol = "records" | "kept";

// "own": an undocked market window as it really runs, keeping only the records of its own market
// (the first of the ten) out of the same stream, books and price changes included.
export type WindowKind = "main" | "undocked" | "own";

export interface Round {
  kind: WindowKind;
  protocol: Protocol;
  perBatchMs: number[];
  // Copying the request to the worker and its answer back.
  cloneMs: number[];
  // The page applying the answer to its markets.
  applyMs: number[];
  // The process's CPU time over each fold (in Node), the collector's helper threads included:
  // unlike the clock above, it does not grow while other programs hold the cores.
  cpuMs: number[];
  records: number;
  results: number;
  seconds: number;
}

// `warmup` seconds of the same traffic go first, unmeasured: a busy market has been folding for a
// while, so its ladders already hold the prices the traffic touches.
export function runRound(kind: WindowKind, seconds: number, seed: number, warmup = 0, protocol: Protocol = "kept"): Round {
  const rand = seeded(seed);
  // Opened as the market service opens a market: its record folded once, so each runner's ladder
  // holds the rows of the market's tick before the first book.
  const { active: read, tokens } = marketsAndTokens(MARKETS, TICK);
  const active = Object.fromEntries(Object.entries(read).map(([k, m]) => [k, pageMarketReducer().create(m, { currencyCode: "GBP" }).updated]));
  const registry = createOrderRegistry({ now: () => 0 });
  const core = createWorkerCore(buildMarketFold(foldFactories));
  const hashes = new Map<string, string>();
  const ownMarket = tokens[0]![0];
  const perBatchMs: number[] = [];
  const cloneMs: number[] = [];
  const applyMs: number[] = [];
  const cpuMs: number[] = [];
  let first = true;
  let records = 0;
  let results = 0;
  let markets = active;
  for (let s = 0; s < warmup + seconds; s++) {
    const measured = s >= warmup;
    const traffic = secondOfTraffic(rand, tokens, s * 1000);
    const perBatch = Math.ceil(traffic.length / (1000 / BATCH_MS));
    for (let b = 0; b * perBatch < traffic.length; b++) {
      // The native side's 16 ms events, joined back into frames on the page.
      const text = traffic.slice(b * perBatch, (b + 1) * perBatch).join("");
      const { frames } = splitStreamFrames("", text);
      const batch: ChangeRecord[] = [];
      for (const f of frames) {
        if (kind === "main" && !ESSENTIAL.some((e) => f.includes(e))) continue;
        batch.push(...marketChangesFromFrame({ streamUpdate: f, activeMarkets: markets }, { registry, now: () => s * 1000 }));
      }
      if (kind === "own") batch.splice(0, batch.length, ...batch.filter((r) => r.marketId === ownMarket));
      // The main window compacts books only; an undocked window also merges runs of price records.
      const dropped = dropSupersededBooks(batch, hashes);
      const compacted = kind === "main" ? dropped : coalescePriceRecords(dropped);
      if (measured) records += compacted.length;
      // What crosses between the threads is a structured clone each way.
      const c = performance.now();
      const request = structuredClone(
        protocol === "kept"
          ? { currentActiveMarkets: first ? markets : {}, incomingBatchData: compacted, settings: {}, takerFees: {}, keep: true }
          : { currentActiveMarkets: markets, incomingBatchData: compacted, settings: {}, takerFees: {} },
      );
      const cloned = performance.now() - c;
      first = false;
      const u0 = cpuUsage?.();
      const t = performance.now();
      const handled = core.handle(request, { owned: true });
      const foldMs = performance.now() - t;
      const u1 = cpuUsage?.(u0);
      const c2 = performance.now();
      const result = structuredClone(handled) as FoldResult;
      const crossing = cloned + performance.now() - c2;
      const a = performance.now();
      const next = { ...markets, ...result.updated };
      for (const [key, patch] of Object.entries(result.patches ?? {})) next[key] = applyRecordPatch(markets[key], patch) as Rec;
      markets = next;
      if (measured) {
        applyMs.push(performance.now() - a);
        perBatchMs.push(foldMs);
        if (u1) cpuMs.push((u1.user + u1.system) / 1000);
        cloneMs.push(crossing);
        results++;
      }
    }
  }
  return { kind, protocol, perBatchMs, cloneMs, applyMs, cpuMs, records, results, seconds };
}
