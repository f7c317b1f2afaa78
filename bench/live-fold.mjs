// Market-data worker fold time per 100 ms batch at the busy rate (10 markets, 40 levels a side,
// 50 messages a second each), for the two window kinds: the main window folds trade prices and
// user frames only, an undocked market window books and price changes too. Each round runs both
// ways of sharing the markets, one after the other in alternating order: whole records with every
// batch and back, and markets kept in the worker with changes both ways. Prints per round the
// median and range of the worker's own time per batch (its fold, and for kept markets finding the
// changes) by the clock and in CPU time, the copying between threads, the page's time applying the
// answer, the results posted per second, and the ratio kept/records; the goal is under 2 ms per
// batch. "own" is an undocked window as it runs: it keeps only its own market's records of the
// same ten-market stream; "undocked" folds all ten markets' books and price changes, a stress
// figure no single window meets in use. The clock counts the time other programs hold the core;
// the CPU time does not.
//   node bench/live-fold.mjs
import { loadEntry, median } from "./node-entry.mjs";

const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 5);
const SECONDS = Number(process.env.QV_BENCH_FOLD_SECONDS ?? 20);
const WARMUP = Number(process.env.QV_BENCH_FOLD_WARMUP ?? 5);
const { runRound } = await loadEntry("live-fold-entry.ts");

const f3 = (x) => x.toFixed(3);

for (const protocol of ["records", "kept"]) {
  runRound("undocked", 2, 99, 0, protocol); // warm-up
  runRound("main", 2, 99, 0, protocol);
}
const KINDS = ["main", "undocked", "own"];
const perKind = () => Object.fromEntries(KINDS.map((k) => [k, { records: [], kept: [] }]));
const summary = perKind();
const cpu = perKind();
console.log(`rounds of ${SECONDS} s of traffic after ${WARMUP} s unmeasured on the same markets, ${10 * SECONDS} batches each; times in ms per batch`);
for (let r = 0; r < ROUNDS; r++) {
  for (const kind of KINDS) {
    const order = r % 2 ? ["kept", "records"] : ["records", "kept"];
    const line = [];
    for (const protocol of order) {
      const round = runRound(kind, SECONDS, 1000 + r, WARMUP, protocol);
      const m = median(round.perBatchMs);
      summary[kind][protocol].push(m);
      if (round.cpuMs.length) cpu[kind][protocol].push(median(round.cpuMs));
      line.push(
        `${protocol}: worker ${f3(m)} (range ${f3(Math.min(...round.perBatchMs))}-${f3(Math.max(...round.perBatchMs))}, CPU ${round.cpuMs.length ? f3(median(round.cpuMs)) : "n/a"}), copies ${f3(median(round.cloneMs))}, page applies ${f3(median(round.applyMs))}, ${round.records} records, ${(round.results / round.seconds).toFixed(1)} results/s`,
      );
    }
    console.log(`round ${r + 1} ${kind}: ${line.join("; ")}; kept/records ${(summary[kind].kept[r] / summary[kind].records[r]).toFixed(2)}`);
  }
}
for (const kind of KINDS)
  for (const protocol of ["records", "kept"]) {
    const xs = summary[kind][protocol];
    const cs = cpu[kind][protocol];
    const cpuText = cs.length ? `; CPU ${f3(median(cs))} ms (range ${f3(Math.min(...cs))}-${f3(Math.max(...cs))})` : "";
    console.log(`${kind} ${protocol}: median of round medians ${f3(median(xs))} ms (range ${f3(Math.min(...xs))}-${f3(Math.max(...xs))})${cpuText}, goal 2 ms`);
  }
for (const kind of KINDS) {
  const ratios = summary[kind].kept.map((k, i) => k / summary[kind].records[i]);
  console.log(`${kind} kept/records per round: median ${median(ratios).toFixed(2)} (range ${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)})`);
}
