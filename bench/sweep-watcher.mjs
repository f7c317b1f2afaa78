// Sweep watcher benchmark: the cost of one market-channel frame that concerns no watched token,
// from the frame text to the watcher's decision to skip it, in a window watching a two-runner
// market with resting orders and a full book. Prints the time per frame of every round, the
// median and the range.
//   node bench/sweep-watcher.mjs        (QV_BENCH_ROUNDS, QV_BENCH_SWEEP_FRAMES)
import { loadEntry } from "./node-entry.mjs";

const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 7);
const FRAMES = Number(process.env.QV_BENCH_SWEEP_FRAMES ?? 200_000);
const kit = await loadEntry("sweep-watcher-entry.ts");

// Token ids as the venue writes them: 77 decimal digits.
const tokenId = (n) => (BigInt("104173424375390845839582734501848273645012937465019283746501928374650192837") + BigInt(n) * 7919n).toString();
const [ya, yb] = [tokenId(1), tokenId(2)];
let consumer = null;
const watcher = kit.createSweepWatcher({
  frameInput: { setFastTapeConsumer: (c) => (consumer = c) },
  readBooks: async () => [],
  cancelBet: async () => null,
  isOwnCancelled: () => false,
  warn: () => {},
  setSweepWatchActive: () => {},
  isCryptoUpDownMarket: () => false,
});
const order = (id, tokenId, price) => ({ id, tokenId, price, size: 25, sizeMatched: 0 });
watcher.update({
  marketId: "0xbench",
  runners: [
    { selectionId: "A", runnerName: "A", backRoute: { tokenId: ya }, layRoute: { tokenId: yb }, activeOrders: { unmatched: [order("a1", ya, 0.48), order("a2", yb, 0.4)] } },
    { selectionId: "B", runnerName: "B", backRoute: { tokenId: yb }, layRoute: { tokenId: ya }, activeOrders: { unmatched: [order("b1", yb, 0.5)] } },
  ],
});
const levels = (from) => Array.from({ length: 20 }, (_, i) => ({ price: (from - i / 100).toFixed(2), size: String(100 + i * 37) }));
kit.offerFastTapeFrame(consumer, JSON.stringify({ _stream: "m", _channel: "market", event_type: "book", asset_id: ya, market: "0xbench", bids: levels(0.48), asks: levels(0.7), timestamp: "1" }));

// Frames of 64 other markets' tokens, in the shapes the market channel sends.
const frames = [];
for (let m = 0; m < 64; m++) {
  const [t1, t2] = [tokenId(1000 + 2 * m), tokenId(1001 + 2 * m)];
  const ts = String(1_765_000_000_000 + m);
  frames.push(JSON.stringify({ _stream: "m", _channel: "market", market: `0x${m.toString(16).padStart(64, "0")}`, event_type: "price_change", timestamp: ts,
    price_changes: [{ asset_id: t1, price: "0.53", size: "1520.5", side: "BUY", hash: "ab".repeat(20), best_bid: "0.53", best_ask: "0.54" },
      { asset_id: t2, price: "0.47", size: "0", side: "SELL", hash: "cd".repeat(20), best_bid: "0.46", best_ask: "0.47" }] }));
  if (m % 4 === 0) frames.push(JSON.stringify({ _stream: "m", _channel: "market", event_type: "book", asset_id: t1, market: `0x${m}`, bids: levels(0.5), asks: levels(0.9), timestamp: ts, hash: "ef".repeat(20) }));
  if (m % 3 === 0) frames.push(JSON.stringify({ _stream: "m", _channel: "market", event_type: "last_trade_price", asset_id: t2, market: `0x${m}`, price: "0.47", size: "12", side: "BUY", fee_rate_bps: "0", timestamp: ts }));
}

const run = (n) => {
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; i++) kit.offerFastTapeFrame(consumer, frames[i % frames.length]);
  return Number(process.hrtime.bigint() - start) / 1000 / n;
};
run(20_000);
const rounds = Array.from({ length: ROUNDS }, () => run(FRAMES));
const sorted = [...rounds].sort((a, b) => a - b);
const f = (v) => v.toFixed(3);
console.log(`== sweep watcher: ${FRAMES} frames of unwatched tokens per round (${frames.length} distinct, ${Math.round(frames.reduce((a, t) => a + t.length, 0) / frames.length)} characters on average)`);
console.log(`rounds (µs per frame): ${rounds.map(f).join(" ")}`);
console.log(`median ${f(sorted[Math.floor(sorted.length / 2)])} µs, range ${f(sorted[0])}–${f(sorted[sorted.length - 1])} µs (goal under 50 µs)`);
watcher.stop();
