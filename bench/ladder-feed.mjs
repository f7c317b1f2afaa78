// Ten visible ladders fed at 500 runner updates a second over ten markets, in WebKitGTK with the
// program's rendering policy (bench-tools/webkit_ladder_paint) and in headless Chromium, on the
// same page and feed in the same run. Prints per round the CPU of each browser's whole process
// tree per ladder paint and as a share of one core, and the median and p95 gap between one
// ladder's paints (the ladders' cadence is 33 ms); then the medians, ranges and the ratio per
// round. Never fails on time.
//   node bench/ladder-feed.mjs PATH/TO/webkit_ladder_paint
import { runInChromium, runInWebKit } from "./browser-pages.mjs";
import { treeCpuMs } from "./process-cpu.mjs";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const tool = process.argv[2];
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 5);
const SECONDS = Number(process.env.QV_BENCH_FEED_SECONDS ?? 5);
const web = new URL("../web/", import.meta.url);
const { bundle } = await import(new URL("tests/pages/ladder-kit.mjs", web));
const { chromium } = await import(new URL("node_modules/playwright-core/index.mjs", web));

const dir = mkdtempSync(join(tmpdir(), "qv-ladder-feed-"));
const kit = await bundle("../../../bench/ladder-feed-entry.ts", "QvLadderFeed");
const page = join(dir, "feed.html");
// The page's script is a file of its own: WebKitGTK does not run a script this large inline.
writeFileSync(join(dir, "feed.js"), kit);
writeFileSync(page, `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0;background:#0c0a09"><script src="feed.js"></script><script>
const report = (m) => (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.report ? window.webkit.messageHandlers.report.postMessage(m) : window.qvReport(m));
QvLadderFeed.runFeedRounds(${ROUNDS}, ${SECONDS}, report).catch((e) => report("error " + String(e && e.stack || e)));
</script></body></html>`);

function roundsFrom(rootPid) {
  const rounds = [];
  let startCpu = 0;
  return (message) => {
    const cpu = treeCpuMs(rootPid);
    const [kind, , paints, wall, sent, p50, p95] = message.split(" ");
    if (kind === "start") startCpu = cpu;
    if (kind === "end") {
      const used = cpu - startCpu;
      rounds.push({ cpuPerPaint: used / Number(paints), core: used / Number(wall), paintsPerSecond: (Number(paints) * 1000) / Number(wall), rate: (Number(sent) * 1000) / Number(wall), p50: Number(p50), p95: Number(p95) });
    }
    if (kind === "error") console.log(message);
    return rounds;
  };
}

const runWebKit = () => runInWebKit(tool, page, roundsFrom, 60_000 + ROUNDS * SECONDS * 2000);
const runChromium = () => runInChromium(chromium, page, roundsFrom, 60_000 + ROUNDS * SECONDS * 2000, ["--allow-file-access-from-files"]);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const range = (xs, d = 3) => `median ${median(xs).toFixed(d)} range ${Math.min(...xs).toFixed(d)}-${Math.max(...xs).toFixed(d)}`;
const summary = (name, rounds) => {
  console.log(
    `${name.padEnd(30)} CPU/ladder paint ms ${range(rounds.map((r) => r.cpuPerPaint))}   core share ${range(rounds.map((r) => r.core * 100), 0)} %   ` +
      `paint gap ms p50 ${range(rounds.map((r) => r.p50), 1)} p95 ${median(rounds.map((r) => r.p95)).toFixed(1)}   ${median(rounds.map((r) => r.paintsPerSecond)).toFixed(0)} paints/s at ${median(rounds.map((r) => r.rate)).toFixed(0)} msg/s`,
  );
};

try {
  const webkit = tool ? await runWebKit() : [];
  const chrome = await runChromium();
  const policy = process.env.QV_COMPOSITING ? "compositing on" : "compositing off";
  console.log(`== ladder feed (10 ladders, 500 updates/s over 10 markets, ${SECONDS} s x ${ROUNDS} rounds, whole process trees)`);
  if (chrome.length) summary("headless Chromium", chrome);
  if (webkit.length) summary(`WebKitGTK (${policy})`, webkit);
  if (!webkit.length || !chrome.length) console.log(`incomplete run: webkit ${webkit.length} rounds, chromium ${chrome.length} rounds`);
  else {
    const ratios = webkit.map((r, i) => r.cpuPerPaint / (chrome[i]?.cpuPerPaint || NaN));
    console.log(`ratio WebKitGTK / Chromium CPU per ladder paint, per round: ${ratios.map((x) => x.toFixed(2)).join(" ")} (median ${median(ratios).toFixed(2)}, goal <= 1.20); WebKitGTK core share goal <= 100 %`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
