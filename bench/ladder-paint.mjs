// Ladder painting benchmark: one 40-row band with every column painted once per animation frame,
// in WebKitGTK with the program's rendering policy (bench-tools/webkit_ladder_paint) and in
// headless Chromium, on the same page in the same run. Prints the CPU of each browser's whole
// process tree per frame for every round, their medians and ranges, and the ratio per round.
//   node bench/ladder-paint.mjs PATH/TO/webkit_ladder_paint
import { runInChromium, runInWebKit } from "./browser-pages.mjs";
import { treeCpuMs } from "./process-cpu.mjs";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const tool = process.argv[2];
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 5);
const FRAMES = Number(process.env.QV_BENCH_FRAMES ?? 240);
const web = new URL("../web/", import.meta.url);
const { bundleLadderKit } = await import(new URL("tests/pages/ladder-kit.mjs", web));
const { chromium } = await import(new URL("node_modules/playwright-core/index.mjs", web));

const dir = mkdtempSync(join(tmpdir(), "qv-ladder-bench-"));
const kit = await bundleLadderKit();
const page = join(dir, "band.html");
writeFileSync(page, `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0;background:#0c0a09"><script>${kit.replace(/<\/script/g, "<\\/script")}
const report = (m) => (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.report ? window.webkit.messageHandlers.report.postMessage(m) : window.qvReport(m));
QvLadderKit.runBandRounds(${ROUNDS}, ${FRAMES}, report);
</script></body></html>`);

// Feeds each page message to `on` with the CPU of the tree sampled when it arrived.
function roundsFrom(rootPid, on) {
  const rounds = [];
  let startCpu = 0;
  let startAt = 0;
  return (message) => {
    const cpu = treeCpuMs(rootPid);
    const now = performance.now();
    const [kind, , paint] = message.split(" ");
    if (kind === "start") {
      startCpu = cpu;
      startAt = now;
    }
    if (kind === "end") rounds.push({ cpuPerFrame: (cpu - startCpu) / FRAMES, paintPerFrame: Number(paint) / FRAMES, fps: (FRAMES * 1000) / (now - startAt) });
    on?.(message);
    return rounds;
  };
}

const runWebKit = () => runInWebKit(tool, page, roundsFrom, 120_000);
const runChromium = () => runInChromium(chromium, page, roundsFrom, 120_000);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x) => x.toFixed(3);
const summary = (name, rounds) => {
  const cpu = rounds.map((r) => r.cpuPerFrame);
  const paint = rounds.map((r) => r.paintPerFrame);
  const fps = median(rounds.map((r) => r.fps));
  console.log(`${name.padEnd(34)} CPU/frame ms median ${fmt(median(cpu))} range ${fmt(Math.min(...cpu))}-${fmt(Math.max(...cpu))}   paint call ms median ${fmt(median(paint))}   ${fps.toFixed(0)} frames/s`);
};

try {
  const webkit = await runWebKit();
  const chrome = await runChromium();
  const policy = process.env.QV_COMPOSITING ? "compositing on" : "compositing off";
  console.log(`== ladder band paint (40 rows x 6 columns, ${FRAMES} frames x ${ROUNDS} rounds, whole process trees)`);
  if (!webkit.length || !chrome.length) console.log(`incomplete run: webkit ${webkit.length} rounds, chromium ${chrome.length} rounds`);
  else {
    summary(`WebKitGTK (${policy})`, webkit);
    summary("headless Chromium", chrome);
    const ratios = webkit.map((r, i) => r.cpuPerFrame / (chrome[i]?.cpuPerFrame || NaN));
    console.log(`ratio WebKitGTK / Chromium per round: ${ratios.map((x) => x.toFixed(2)).join(" ")} (median ${median(ratios).toFixed(2)}, goal <= 1.20)`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
