// Live delivery in the real program under Xvfb: the fake venue's market socket writes last-trade,
// book and price-change messages for 10 markets the main window shows; the native stream carries
// them in its batches to the page, whose pipeline folds them in the market-data worker into the
// window's store. Prints, per round, the time from each last-trade message's socket write to the
// first store map that holds it (median, p90), and the CPU of the whole program (its WebKit
// processes included) per message and as a share of a core, at the venue's busy rate (500 a
// second) and at an ordinary one (50 a second, the page not watched, the program's idle CPU taken
// off).
// Needs a test build (WebDriver drives only those) and DISPLAY; never fails on time.
//
//   QV_BUILD_DIR=build/test node bench/live-delivery-program.mjs [--rounds 3] [--seconds 10]
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { eventually } from "../tests/e2e/lib/driver.mjs";
import { fundAccount } from "../tests/e2e/lib/account.mjs";
import { startSignedInSession } from "../tests/e2e/lib/venue-session.mjs";
import { createVenue } from "../tests/fakes/venue/rest/venue.mjs";
import { treeCpuByProcess, treeCpuMs } from "./process-cpu.mjs";

const { values: opts } = parseArgs({
  options: {
    rounds: { type: "string", default: process.env.QV_BENCH_ROUNDS ?? "3" },
    seconds: { type: "string", default: process.env.QV_BENCH_DELIVERY_SECONDS ?? "10" },
  },
});
const ROUNDS = Math.min(10, Math.max(1, Number(opts.rounds)));
const SECONDS = Math.min(60, Math.max(2, Number(opts.seconds)));
const MARKETS = 10;
const LEVELS = 40;

const hex = (n, width) => n.toString(16).padStart(width, "0");
const token = (m, side) => String(7132104567925221259462638553270691275033272857194253228963137931245558399n * 100n + BigInt(m * 2 + side));
const market = (m) => {
  const cond = `0x${hex(m + 1, 2).repeat(32)}`;
  const [yes, no] = [token(m, 0), token(m, 1)];
  const runner = (id, name, back, lay, side, sortPriority) => ({
    id, selectionId: id, runnerName: name, sortPriority, status: "ACTIVE",
    backRoute: { tokenId: back, routeType: "yes_token" }, layRoute: { tokenId: lay, routeType: "no_token" },
    canonicalQuestionSide: side, routeTokenIds: [back, lay], conditionId: cond,
  });
  return {
    id: cond, marketId: cond, conditionId: cond, sourceConditionIds: [cond], tokenIds: [yes, no], clobTokenIds: [yes, no],
    marketName: `Market ${m}`, name: `Market ${m}`, marketStartTime: null, totalMatched: 0, status: "OPEN", inPlay: false,
    active: true, sourceEventIds: [], marketSortPriority: m, event: { id: `e${m}`, name: `Event ${m}` },
    displayKind: "binary_two_runner", tickSize: 0.01,
    runners: [runner(yes, "Yes", yes, no, "yes", 1), runner(no, "No", no, yes, "no", 2)],
  };
};
const markets = Array.from({ length: MARKETS }, (_, m) => market(m));

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))] : NaN;
};
const f1 = (x) => x.toFixed(1);
const f3 = (x) => x.toFixed(3);
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Writes `rate` messages a second for `seconds` on the socket, a fifth of them last trades with a
// price that counts up per market; answers when each trade was written, by market and count.
async function stream(conn, rate, seconds) {
  let seed = 7;
  const r = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  const seqs = new Array(MARKETS).fill(0);
  const written = markets.map(() => []);
  let messages = 0;
  let carry = 0;
  const started = Date.now();
  let last = started;
  while (Date.now() - started < seconds * 1000) {
    await sleep(2);
    const now = Date.now();
    carry += (rate * (now - last)) / 1000;
    last = now;
    const out = [];
    for (; carry >= 1; carry -= 1) {
      const m = Math.floor(r() * MARKETS);
      const { conditionId: cond, tokenIds: [yes] } = markets[m];
      const kind = r();
      const mid = 0.3 + r() * 0.4;
      const ts = String(now);
      if (kind < 0.2) {
        seqs[m] += 1;
        written[m].push(now);
        out.push({ asset_id: yes, event_type: "last_trade_price", market: cond, price: (0.2 + seqs[m] / 10_000).toFixed(4), side: "BUY", size: (r() * 50).toFixed(2), timestamp: ts });
      } else if (kind < 0.3) {
        const levels = (side) => Array.from({ length: LEVELS }, (_, i) => ({ price: (mid + side * (i + 1) * 0.01).toFixed(2), size: (r() * 500).toFixed(2) })).filter((l) => +l.price > 0 && +l.price < 1);
        out.push({ asset_id: yes, asks: levels(1), bids: levels(-1), event_type: "book", hash: String(r()), market: cond, timestamp: ts });
      } else {
        out.push({ event_type: "price_change", market: cond, price_changes: [{ asset_id: yes, price: mid.toFixed(2), side: r() < 0.5 ? "BUY" : "SELL", size: (r() * 300).toFixed(2) }], timestamp: ts });
      }
    }
    // The venue writes each message as its own socket message.
    for (const m of out) conn.send(JSON.stringify(m));
    messages += out.length;
  }
  return { written, messages };
}

const venue = createVenue();
await fundAccount(venue);
const env = await startSignedInSession(venue, { maxSeconds: 60 + ROUNDS * SECONDS * 3, certPrefix: "qv-bench-certs-" });
const { s, ws } = env;
try {
  await s.execute((list) => void (window.__activeMarketsRef.current = Object.fromEntries(list.map((m) => [m.marketId, m]))), markets);
  const conn = await eventually("the main window's market subscription", () => ws.connections.find((c) => c.path === "/ws/market" && !c.closed && c.messages.some((t) => t.includes("assets_ids"))), { timeout: 60_000 });
  const pid = s.proc.pid;
  console.log(`rounds of ${SECONDS} s; ms from the fake venue's socket write to the main window's store map holding a last-trade message`);
  const p50s = [];
  for (let round = 1; round <= ROUNDS; round++) {
    // Busy rate, watched: the page notes when each market's trade count first shows in the store.
    await s.execute((ids) => {
      const seen = (window.__qvSeen = ids.map(() => []));
      const shown = ids.map(() => 0);
      window.__qvWatching = true;
      const watch = () => {
        if (!window.__qvWatching) return;
        const map = window.__activeMarketsRef?.current ?? {};
        const now = Date.now();
        ids.forEach((id, m) => {
          const runner = map[id]?.runners?.[0];
          const p = Number(runner?.rawLastPriceTraded ?? runner?.lastPriceTraded);
          if (!Number.isFinite(p)) return;
          const count = Math.round((p - 0.2) * 10_000);
          for (; shown[m] < count; shown[m] += 1) seen[m].push(now);
        });
        setTimeout(watch, 1);
      };
      watch();
    }, markets.map((m) => m.marketId));
    const cpu0 = treeCpuMs(pid);
    const busy = await stream(conn, 500, SECONDS);
    await sleep(600);
    const cpuBusy = treeCpuMs(pid) - cpu0;
    const seen = await s.execute(() => ((window.__qvWatching = false), window.__qvSeen));
    const latencies = [];
    busy.written.forEach((times, m) => times.forEach((t, i) => seen[m][i] !== undefined && latencies.push(seen[m][i] - t)));
    // Trade prices restart for the next round.
    await s.execute((list) => void (window.__activeMarketsRef.current = Object.fromEntries(list.map((m) => [m.marketId, m]))), markets);
    await sleep(300);
    // The program's own idle cost, taken off the ordinary rate's.
    const idle0 = treeCpuMs(pid);
    await sleep(SECONDS * 500);
    const idlePerMs = (treeCpuMs(pid) - idle0) / (SECONDS * 500);
    // Ordinary rate, unwatched.
    const cpu1 = treeCpuMs(pid);
    const by0 = treeCpuByProcess(pid);
    const ordinary = await stream(conn, 50, SECONDS);
    await sleep(600);
    const by1 = treeCpuByProcess(pid);
    // Where the time went, process by process (the native program's own share includes drawing
    // the windows it shows).
    const byProcess = [...by1].map(([p, v]) => [v.comm, v.ms - (by0.get(p)?.ms ?? 0)]).filter(([, ms]) => ms > 0);
    const cpuOrdinary = treeCpuMs(pid) - cpu1 - idlePerMs * (SECONDS * 1000 + 600);
    await s.execute((list) => void (window.__activeMarketsRef.current = Object.fromEntries(list.map((m) => [m.marketId, m]))), markets);
    const trades = busy.written.reduce((n, t) => n + t.length, 0);
    p50s.push(quantile(latencies, 0.5));
    console.log(
      `round ${round} (load average ${loadAverage()}): 500/s over ${MARKETS} markets: p50 ${f1(quantile(latencies, 0.5))} p90 ${f1(quantile(latencies, 0.9))} ms, ` +
        `${latencies.length} of ${trades} trades seen, ${busy.messages} messages, program CPU ${f3(cpuBusy / busy.messages)} ms/message ` +
        `(${f1((cpuBusy / (SECONDS * 1000 + 600)) * 100)} % of a core, page watched every ms); ` +
        `50/s: program CPU for the stream ${f3(cpuOrdinary / ordinary.messages)} ms/message (${f1((cpuOrdinary / (SECONDS * 1000 + 600)) * 100)} % of a core ` +
        `over an idle ${f1(idlePerMs * 100)} %; by process, idle included: ${byProcess.map(([c, ms]) => `${c} ${f1((ms / (SECONDS * 1000 + 600)) * 100)} %`).join(", ")})`,
    );
  }
  console.log(`main window in the program, 500/s: median of round p50s ${f1(quantile(p50s, 0.5))} ms (range ${f1(Math.min(...p50s))}-${f1(Math.max(...p50s))})`);
} finally {
  await env.close();
}
