// The main window's page-side time per hand-off to the market-data worker with the trade ledger's
// views of the batch's markets handed over, against the same hand-offs without them (10 markets
// with 60 own fills each, a trade print per market per batch, a balance read per batch that makes
// every view be worked out again, a new own fill every tenth batch; the worker answers at once).
// Each round runs both, in alternating order, and prints the median time per batch of each and
// their ratio; the summary gives the median and range of the round ratios.
//   node bench/ledger-views.mjs
import { loadEntry, median } from "./node-entry.mjs";

const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 7);
const BATCHES = Number(process.env.QV_BENCH_VIEW_BATCHES ?? 600);
const { runRound } = await loadEntry("ledger-views-entry.ts");

const f3 = (x) => x.toFixed(3);

await runRound(true, 100); // warm-up
await runRound(false, 100);
const ratios = [];
for (let r = 0; r < ROUNDS; r++) {
  const order = r % 2 ? [false, true] : [true, false];
  const got = {};
  for (const withViews of order) got[withViews] = await runRound(withViews, BATCHES);
  const on = median(got.true.perBatchMs);
  const off = median(got.false.perBatchMs);
  ratios.push(on / off);
  console.log(`round ${r + 1}: with views ${f3(on)} ms per batch (${got.true.handed} hand-offs carried views), without ${f3(off)} ms, ratio ${(on / off).toFixed(2)}`);
}
console.log(`with/without per round: median ${median(ratios).toFixed(2)} (range ${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)})`);
