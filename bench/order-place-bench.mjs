// Order placement as the main window pays for it: from the order layer's place call in the page
// to the order's POST handed to the network, with the caches warm, and the page's round trip of
// each native signature on its own (the pure signature is keys_bench's). The venue is the fake
// one on loopback, reached as in the end-to-end tests; its answer time is not counted. Needs a
// test build (WebDriver drives only those) and DISPLAY. The page's clock reads whole
// milliseconds, so single figures are quantised to 1 ms; the mean over many orders is finer.
// Prints min, p50, p99, max and mean, overall and for each stage of a placement (the order layer's
// checks, the venue library's steps, the signature, the HMAC of the request); never fails on time.
//
// With --against BINARY (another test build's program, such as one built before a change), each
// round runs that program first and then this build's, and prints the pair's p50s and ratio.
//
//   QV_BUILD_DIR=build/test node bench/order-place-bench.mjs [--count 200] [--rounds 3] [--against BINARY]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { startSession } from "../tests/e2e/lib/driver.mjs";
import { bundleOrderHarness } from "../web/tests/pages/ladder-kit.mjs";
import { createVenue } from "../tests/fakes/venue/rest/venue.mjs";
import { startRestServer } from "../tests/fakes/venue/fake_rest.mjs";
import { startConnectProxy } from "../tests/fakes/venue/connect_proxy.mjs";

const { values: opts } = parseArgs({
  options: {
    count: { type: "string", default: process.env.QV_BENCH_ORDERS ?? "200" },
    rounds: { type: "string", default: process.env.QV_BENCH_ORDER_ROUNDS ?? "3" },
    against: { type: "string" },
  },
});
const count = Math.min(1000, Math.max(10, Number(opts.count)));
const rounds = Math.min(10, Math.max(1, Number(opts.rounds)));
const KEY = "0x646f1ce2fdad0e6deeeb5c7e8e5543bdde65e86029e2fd9fc169899c440a7913";
const TOKEN = "71321045679252212594626385532706912750332728571942532289631379312455583992563";
const CLOB = "clob.polymarket.com";

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
function summary(values) {
  const s = [...values].sort((a, b) => a - b);
  const f = (v) => v.toFixed(3);
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return `n ${s.length}  min ${f(s[0])}  p50 ${f(quantile(s, 0.5))}  p99 ${f(quantile(s, 0.99))}  max ${f(s.at(-1))}  mean ${f(mean)} ms`;
}

const certs = mkdtempSync(join(tmpdir(), "qv-bench-certs-"));
execFileSync("sh", [resolve(import.meta.dirname, "../tests/fakes/venue/make_certs.sh"), certs], { stdio: "ignore" });
const venue = createVenue();
const rest = await startRestServer(venue, { certs });
const proxy = await startConnectProxy({ [CLOB]: rest.port });
const harness = await bundleOrderHarness();
const all = { toSend: [], sign: [], beforeSign: [], afterSign: [], bareCall: [] };
// Per stage of a placement (the harness's PLACE_STAGES), the time from the stage before.
let stageNames = [];
const stages = [];
const ratios = [];
const pairs = [];
// One round's orders in one program: the figures of each order.
async function measure(binary) {
  venue.reset();
  const s = await startSession({
    binary,
    env: { QV_TEST_WEB_PROXY: proxy.url, QV_TEST_WEB_TLS_CERT: `${certs}/good.pem`, QV_TEST_WEB_TLS_HOSTS: CLOB },
  });
  try {
    stageNames = await s.execute(`${harness}; window.QvOrderHarness = QvOrderHarness; return QvOrderHarness.PLACE_STAGES;`);
    await s.executeShell((shell) => {
      window.QvOrderHarness.attachShell(shell);
      return true;
    });
    await s.executeAsync((key, done) => window.QvOrderHarness.signIn(key).then(done), KEY);
    const got = await s.executeAsyncShell(
      (shell, token, n, done) => window.QvOrderHarness.benchPlace(token, n, shell).then(done),
      TOKEN,
      count,
    );
    if (got?.thrown) throw new Error(got.thrown);
    return got;
  } finally {
    await s.close();
  }
}
const p50 = (values) => quantile([...values].sort((a, b) => a - b), 0.5);
const mean = (a) => a.reduce((x, y) => x + y, 0) / a.length;
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
try {
  for (let round = 1; round <= rounds; round++) {
    const before = opts.against ? await measure(resolve(opts.against)) : null;
    const got = await measure(undefined);
    console.log(`round ${round} (load average ${loadAverage()}): place to send: ${summary(got.toSend)}`);
    console.log(`round ${round}: signer round trip: ${summary(got.sign)}`);
    // Within the round, so a machine whose load changes moves both sides alike.
    ratios.push(mean(got.toSend) / mean(got.bareCall));
    console.log(`round ${round}: bare command round trip: ${summary(got.bareCall)}; place to send / bare call ${ratios.at(-1).toFixed(2)}`);
    if (before) {
      pairs.push(mean(got.toSend) / mean(before.toSend));
      console.log(
        `round ${round}: the other program just before: place to send ${summary(before.toSend)}; signer round trip p50 ${p50(before.sign)}; ` +
          `bare call p50 ${p50(before.bareCall)}; this build's mean over the other's ${pairs.at(-1).toFixed(2)}`,
      );
    }
    for (const k of Object.keys(all)) all[k].push(...got[k]);
    got.stages.forEach((values, i) => (stages[i] ??= []).push(...values));
  }
  console.log(`place call to order bytes sent (goal p50 <= 5 ms): ${summary(all.toSend)}`);
  console.log(`page round trip of signer_sign_hash: ${summary(all.sign)}`);
  console.log(`  of which before the signature (checks, order building, hashing): ${summary(all.beforeSign)}`);
  console.log(`  of which after it (request headers, hand-over): ${summary(all.afterSign)}`);
  console.log(`bare command round trip beside each order: ${summary(all.bareCall)}`);
  console.log("by stage, each from the one before:");
  stageNames.forEach((name, i) => console.log(`  ${name}: ${summary(stages[i])}`));
  console.log(`place to send over a bare command, round by round: ${ratios.map((r) => r.toFixed(2)).join(" ")}`);
  if (pairs.length) console.log(`this build's place to send over the other program's, round by round: ${pairs.map((r) => r.toFixed(2)).join(" ")}`);
} finally {
  await proxy.close();
  await rest.close();
  rmSync(certs, { recursive: true, force: true });
}
