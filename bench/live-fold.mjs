// Market-data worker fold time per 100 ms batch at the busy rate (10 markets, 40 levels a side,
// 50 messages a second each), for the two window kinds: the main window folds trade prices and
// user frames only, an undocked market window books and price changes too. Prints per round the
// median and range of the worker's own time per batch, the results posted per second, and the
// ratio of the two kinds; the goal is under 2 ms per batch.
//   node bench/live-fold.mjs
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const here = dirname(fileURLToPath(import.meta.url));
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 5);
const SECONDS = Number(process.env.QV_BENCH_FOLD_SECONDS ?? 20);
const WARMUP = Number(process.env.QV_BENCH_FOLD_WARMUP ?? 5);
const { build } = await import(resolve(here, "../web/node_modules/vite/dist/node/index.js"));

const result = await build({
  configFile: false,
  logLevel: "silent",
  root: resolve(here, "../web"),
  build: { write: false, minify: false, lib: { entry: resolve(here, "live-fold-entry.ts"), formats: ["es"], fileName: "fold" } },
});
const code = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output).find((o) => o.type === "chunk").code;
const dir = mkdtempSync(join(tmpdir(), "qv-fold-bench-"));
const file = join(dir, "fold.mjs");
writeFileSync(file, code);
const { runRound } = await import(file);
rmSync(dir, { recursive: true, force: true });

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const f3 = (x) => x.toFixed(3);

runRound("undocked", 2, 99); // warm-up
runRound("main", 2, 99);
const summary = { main: [], undocked: [] };
console.log(`rounds of ${SECONDS} s of traffic after ${WARMUP} s unmeasured on the same markets, ${10 * SECONDS} batches each; times in ms of the worker's own fold per batch`);
for (let r = 0; r < ROUNDS; r++) {
  const line = [];
  for (const kind of ["main", "undocked"]) {
    const round = runRound(kind, SECONDS, 1000 + r, WARMUP);
    const m = median(round.perBatchMs);
    summary[kind].push(m);
    line.push(
      `${kind}: fold median ${f3(m)} (range ${f3(Math.min(...round.perBatchMs))}-${f3(Math.max(...round.perBatchMs))}), request clone median ${f3(median(round.cloneMs))}, ${round.records} records, ${(round.results / round.seconds).toFixed(1)} results/s`,
    );
  }
  console.log(`round ${r + 1}: ${line.join("; ")}; undocked/main ${(summary.undocked[r] / summary.main[r]).toFixed(2)}`);
}
for (const kind of ["main", "undocked"])
  console.log(`${kind}: median of round medians ${f3(median(summary[kind]))} ms (range ${f3(Math.min(...summary[kind]))}-${f3(Math.max(...summary[kind]))}), goal 2 ms`);
