// Page-side live delivery in headless Chromium: stream-data text every 16 ms at the venue's busy
// rate through the window's pipeline to its store — the main window over the real market-data
// worker (500 messages a second over 10 markets), an undocked market window folding its own
// market (its 50 a second, and the whole 500 as a stress). Prints per round the median and p90
// of arrival-to-store time of last-trade messages, the page thread's time per message and the
// browser's CPU per message, and in the main window the wait for the worker post and the post's
// round trip; never fails on time. The goal is p50 within 10 ms above the pipeline's own
// cadences (16 ms native batches and 100 ms worker posts in the main window, 30 ms flushes in an
// undocked window).
//   node bench/live-delivery.mjs
import { childBrowserPid, treeCpuMs } from "./process-cpu.mjs";
import { createServer } from "node:http";

const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 5);
const SECONDS = Number(process.env.QV_BENCH_DELIVERY_SECONDS ?? 10);
const web = new URL("../web/", import.meta.url);
const { bundle } = await import(new URL("tests/pages/ladder-kit.mjs", web));
const { bundleMarketWorker } = await import(new URL("tests/pages/live-kit.mjs", web));
const { chromium } = await import(new URL("node_modules/playwright-core/index.mjs", web));

const kit = await bundle("../../../bench/live-delivery-entry.ts", "QvDelivery");
const worker = await bundleMarketWorker();
const files = {
  "/": ["text/html", `<!doctype html><html><head><meta charset="utf-8"></head><body><script src="/kit.js"></script></body></html>`],
  "/kit.js": ["text/javascript", kit],
  "/worker.js": ["text/javascript", worker],
};
const server = createServer((req, res) => {
  const f = files[req.url ?? "/"];
  if (!f) return void res.writeHead(404).end();
  res.writeHead(200, { "content-type": f[0] }).end(f[1]);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))] : NaN;
};
const median = (xs) => quantile(xs, 0.5);
const f1 = (x) => x.toFixed(1);
const f3 = (x) => x.toFixed(3);

const browser = await chromium.launch({
  executablePath: process.env.QV_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
});
const modes = [
  { name: "main window, 500/s over 10 markets", kind: "main", rate: 500, markets: 10 },
  { name: "undocked window, its 50/s", kind: "undocked", rate: 50, markets: 10 },
  { name: "undocked window, 500/s stress", kind: "undocked", rate: 500, markets: 10 },
];
try {
  const page = await (await browser.newContext()).newPage();
  await page.goto(base);
  const pid = childBrowserPid();
  const summary = new Map(modes.map((m) => [m.name, []]));
  console.log(`rounds of ${SECONDS} s; ms from arrival in the page to the store snapshot holding a last-trade message`);
  for (let round = 0; round < ROUNDS; round++) {
    for (const mode of modes) {
      const cpu0 = pid ? treeCpuMs(pid) : NaN;
      const out = await page.evaluate(
        (args) => QvDelivery.runDelivery({ ...args, workerUrl: "/worker.js" }),
        { kind: mode.kind, rate: mode.rate, markets: mode.markets, seconds: SECONDS, seed: 1000 + round },
      );
      const cpu = pid ? treeCpuMs(pid) - cpu0 : NaN;
      const p50 = median(out.latencies);
      summary.get(mode.name).push(p50);
      console.log(
        `round ${round + 1} ${mode.name}: p50 ${f1(p50)} p90 ${f1(quantile(out.latencies, 0.9))} (range ${f1(Math.min(...out.latencies))}-${f1(Math.max(...out.latencies))}), ` +
          `${out.latencies.length} trades of ${out.messages} messages, ${out.publishes} store commits, page thread ${f3(out.pageMs / out.messages)} ms/message, browser CPU ${f3(cpu / out.messages)} ms/message (${f1((cpu / (SECONDS * 1000)) * 100)} % of a core)` +
          (out.posts ? `, worker post ${f1(out.postMs / out.posts)} ms on the page, arrival to post p50 ${f1(median(out.toPost))}, round trip p50 ${f1(median(out.roundTrip))}, result to store p50 ${f1(median(out.toStore))}` : ""),
      );
    }
  }
  for (const [name, p50s] of summary) console.log(`${name}: median of round p50s ${f1(median(p50s))} ms (range ${f1(Math.min(...p50s))}-${f1(Math.max(...p50s))})`);
} finally {
  await browser.close();
  server.close();
}
