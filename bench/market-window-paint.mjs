// Ten market windows in the real program under Xvfb, each fed from the fake venue's market socket
// at the venue's ordinary rate (50 messages a second over the ten markets). Measures, per window,
// the time from the socket write of a timestamped price change to the first animation frame in
// which the window's ladder shows it: a size that comes and goes at one price, read as the pixel
// inside that cell of the ladder's canvas on every frame. Prints p50 and p99 per round, the stages
// a change goes through (arrival in the page, the window's store, the ladder's paint, the frame)
// against the program's own cadences, and the CPU of the whole program (its WebKit processes
// included) over a fed stretch without the probes, as a share of a core and per window.
// Needs a test build (WebDriver drives only those) and DISPLAY; never fails on time.
//
//   QV_BUILD_DIR=build/test node bench/market-window-paint.mjs [--rounds 3] [--seconds 15]
import { parseArgs } from "node:util";
import { readFileSync } from "node:fs";
import { eventually } from "../tests/e2e/lib/driver.mjs";
import { acceptAgreement, fundAccount, signIn } from "../tests/e2e/lib/account.mjs";
import { binaryMarket, startVenueSession } from "../tests/e2e/lib/venue-session.mjs";
import { hex, ladderCell } from "../tests/e2e/lib/ladder-pixel.mjs";
import { createVenue } from "../tests/fakes/venue/rest/venue.mjs";
import { treeCpuByProcess, treeCpuMs } from "./process-cpu.mjs";

const { values: opts } = parseArgs({
  options: {
    rounds: { type: "string", default: process.env.QV_BENCH_ROUNDS ?? "3" },
    seconds: { type: "string", default: process.env.QV_BENCH_PAINT_SECONDS ?? "15" },
  },
});
const ROUNDS = Math.min(10, Math.max(1, Number(opts.rounds) || 3));
const SECONDS = Math.min(60, Math.max(3, Number(opts.seconds) || 15));
const WINDOWS = 10;
// Per market: 5 messages a second, of which about 1.5 are the watched change.
const BACKGROUND_MS = 290;
const PROBE_MS = [500, 800];
// The watched cell: the Yes token's asks at this price show in the ladder's sell column. Nothing
// else the feed sends touches it (nor the No token's bids at its mirror price).
const PROBE_PRICE = "0.56";
const PROBE_SIZE = "400";
// The program's own cadences a change waits through in a market window: the native stream batch,
// the window's flush of its queue, the ladder's repaint interval, and the display frame.
const CADENCES = { "native batch": 16, "window flush": 30, "ladder repaint": 33 };
const FRAME_MS = 1000 / 60;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))] : NaN;
};
const median = (xs) => quantile(xs, 0.5);
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : "-");
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

const hexw = (n, width) => n.toString(16).padStart(width, "0");
const token = (m, side) => String(8132104567925221259462638553270691275033272857194253228963137931245558399n * 100n + BigInt(m * 2 + side));
const markets = Array.from({ length: WINDOWS }, (_, m) => {
  const cond = `0x${hexw(0xa0 + m, 2).repeat(32)}`;
  return binaryMarket(cond, token(m, 0), token(m, 1), {
    marketName: `Paint ${m}`,
    name: `Paint ${m}`,
    marketStartTime: null,
    totalMatched: 0,
    inPlay: false,
    marketSortPriority: m,
    event: { id: `pe${m}`, name: `Paint event ${m}` },
  });
});
const yesOf = (m) => markets[m].tokenIds[0];
const noOf = (m) => markets[m].tokenIds[1];

// The probe, run in each market window. A frame callback reads the watched pixel on every frame
// and notes when it turns on or off; a hook on the canvas context notes when the ladder's paint
// changed it; JSON.parse notes when a watched message reached the page; a light timer notes when
// the window's store first held each state. All of it stays idle while `mode` is "off".
function installProbe(selection, cond, price) {
  const cell = window.qvLadderCell;
  const toHex = window.qvHex;
  const P = { mode: "off", base: null, frames: [], paints: [], stores: [], arrivals: [], frameCount: 0 };
  const read = () => {
    const c = cell(selection, Number(price), "sell", false);
    return c ? toHex(c.px) : null;
  };
  const shows = () => {
    const h = read();
    return h !== null && h !== P.base;
  };
  let lastFrame = false;
  const frame = () => {
    if (P.mode === "off") return;
    P.frameCount += 1;
    const on = shows();
    if (on !== lastFrame) P.frames.push([Date.now(), on]);
    lastFrame = on;
    requestAnimationFrame(frame);
  };
  const canvas = document.querySelector(`[data-testid="market-ladder"][data-selection="${selection}"] .pm-ladder-canvas`);
  const ctx = canvas.getContext("2d");
  let lastPaint = false;
  const setTransform = ctx.setTransform;
  // The ladder's paint starts with the transform; the pixel is read once its task is done.
  ctx.setTransform = function (...a) {
    if (P.mode !== "off")
      queueMicrotask(() => {
        const on = shows();
        if (on !== lastPaint) P.paints.push([Date.now(), on]);
        lastPaint = on;
      });
    return setTransform.apply(this, a);
  };
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const v = parse.call(this, text, reviver);
    if (P.mode !== "off" && typeof text === "string" && text.includes(`"price":"${price}"`) && text.includes(selection)) {
      const list = Array.isArray(v) ? v : [v];
      for (const m of list) if (m && m.timestamp !== undefined) P.arrivals.push([Number(m.timestamp), Date.now()]);
    }
    return v;
  };
  const held = () => {
    const runner = window.__activeMarketsRef?.current?.[cond]?.runners?.find((r) => String(r.selectionId) === selection);
    const state = runner?.fullState ?? runner?.state;
    const level = state instanceof Map ? (state.get(Number(price)) ?? state.get(price)) : state?.[price];
    return Number(level?.lay) > 0;
  };
  let lastStore = false;
  const poll = () => {
    if (P.mode === "off") return;
    const on = held();
    if (on !== lastStore) P.stores.push([Date.now(), on]);
    lastStore = on;
    setTimeout(poll, 2);
  };
  P.start = () => {
    P.frames = [];
    P.paints = [];
    P.stores = [];
    P.arrivals = [];
    P.frameCount = 0;
    lastFrame = lastPaint = lastStore = false;
    P.startedAt = Date.now();
    P.mode = "on";
    requestAnimationFrame(frame);
    poll();
  };
  P.stop = () => {
    P.mode = "off";
    return { frames: P.frames, paints: P.paints, stores: P.stores, arrivals: P.arrivals, frameCount: P.frameCount, ms: Date.now() - P.startedAt };
  };
  P.read = read;
  P.shows = shows;
  window.__qvPaintProbe = P;
  return true;
}

// The fake venue's side: every market socket subscribed to a market gets its messages, as the
// venue sends them to every connection subscribed to a token.
function feeder(ws) {
  let cache = new Map();
  let cachedAt = 0;
  const subscribed = (m) => {
    if (Date.now() - cachedAt > 1000) {
      cache = new Map();
      cachedAt = Date.now();
    }
    if (!cache.has(m)) cache.set(m, ws.connections.filter((c) => c.path === "/ws/market" && !c.closed && c.messages.some((t) => t.includes(yesOf(m)))));
    return cache.get(m);
  };
  const send = (m, message) => {
    const text = JSON.stringify(message);
    for (const c of subscribed(m)) c.send(text);
  };
  return { send, subscribed };
}

// Book levels away from the watched price on both tokens: Yes bids 0.45-0.48, asks 0.52-0.55;
// No bids 0.45-0.48, asks 0.52-0.55 (the No token's bids at 0.44 would mirror the watched cell).
const LEVELS = { BUY: ["0.45", "0.46", "0.47", "0.48"], SELL: ["0.52", "0.53", "0.54", "0.55"] };
function initialBooks(m, probeOn) {
  const lv = (prices, k) => prices.map((price, i) => ({ price, size: String(100 + ((m + i * k) % 7) * 40) }));
  const yesAsks = lv(LEVELS.SELL, 3);
  if (probeOn) yesAsks.push({ price: PROBE_PRICE, size: PROBE_SIZE });
  const now = String(Date.now());
  return [
    { event_type: "book", asset_id: yesOf(m), market: markets[m].conditionId, bids: lv(LEVELS.BUY, 1), asks: yesAsks, timestamp: now, hash: `y${m}-${now}` },
    { event_type: "book", asset_id: noOf(m), market: markets[m].conditionId, bids: lv(LEVELS.BUY, 2), asks: lv(LEVELS.SELL, 5), timestamp: now, hash: `n${m}-${now}` },
  ];
}

// Feeds every market for `seconds`: background price changes on the other levels, and the watched
// size set and cleared at random spacing. Answers the watched writes per market, [time, on].
async function feed(send, seconds) {
  let seed = 11;
  const r = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const now0 = Date.now();
  const nextBackground = markets.map(() => now0 + r() * BACKGROUND_MS);
  const nextProbe = markets.map(() => now0 + 200 + r() * PROBE_MS[1]);
  const probeOn = markets.map(() => false);
  const writes = markets.map(() => []);
  let messages = 0;
  while (Date.now() - now0 < seconds * 1000) {
    await sleep(1);
    for (let m = 0; m < WINDOWS; m++) {
      const cond = markets[m].conditionId;
      const now = Date.now();
      if (now >= nextBackground[m]) {
        nextBackground[m] = now + BACKGROUND_MS * (0.5 + r());
        const side = r() < 0.5 ? "BUY" : "SELL";
        const asset = r() < 0.7 ? yesOf(m) : noOf(m);
        const price = LEVELS[side][Math.floor(r() * 4)];
        send(m, { event_type: "price_change", market: cond, price_changes: [{ asset_id: asset, price, side, size: (20 + r() * 380).toFixed(2) }], timestamp: String(now) });
        messages += 1;
      }
      if (now >= nextProbe[m]) {
        nextProbe[m] = now + PROBE_MS[0] + r() * (PROBE_MS[1] - PROBE_MS[0]);
        probeOn[m] = !probeOn[m];
        const t = Date.now();
        send(m, { event_type: "price_change", market: cond, price_changes: [{ asset_id: yesOf(m), price: PROBE_PRICE, side: "SELL", size: probeOn[m] ? PROBE_SIZE : "0" }], timestamp: String(t) });
        writes[m].push([t, probeOn[m]]);
        messages += 1;
      }
    }
  }
  // Every watched size ends cleared, so the next stretch starts from an empty cell.
  for (let m = 0; m < WINDOWS; m++) {
    if (!probeOn[m]) continue;
    const t = Date.now();
    send(m, { event_type: "price_change", market: markets[m].conditionId, price_changes: [{ asset_id: yesOf(m), price: PROBE_PRICE, side: "SELL", size: "0" }], timestamp: String(t) });
    writes[m].push([t, false]);
    messages += 1;
  }
  return { writes, messages };
}

// The first event at or after `t` (and before `until`) that shows state `on`.
const firstAfter = (events, t, until, on) => events.find(([at, state]) => at >= t && at < until && state === on)?.[0];

const venue = createVenue();
await fundAccount(venue);
let env;
try {
  env = await startVenueSession(venue, { maxSeconds: 240 + ROUNDS * SECONDS * 3, certPrefix: "qv-bench-certs-" });
  const { s, ws } = env;
  await signIn(s);
  await acceptAgreement(s);
  // The main window keeps the markets it opened, as it does after opening them from its lists.
  await s.execute((list) => void (window.__activeMarketsRef.current = Object.fromEntries(list.map((m) => [m.marketId, m]))), markets);
  const handles = [];
  for (let m = 0; m < WINDOWS; m++) {
    await s.switchToWindow(env.main);
    const market = markets[m];
    await s.execute((mk) => void localStorage.setItem(`qv:pending-market:${mk.marketId}`, JSON.stringify({ t: Date.now(), market: mk, openedAt: Date.now() })), market);
    const before = await s.windowHandles();
    const [x, y] = [(m % 5) * 384, Math.floor(m / 5) * 540];
    const made = await s.service("window.create", { options: { label: `${market.marketId}:::marketView`, url: "index.html#/marketView", x, y, width: 384, height: 520 } });
    if (made.ok !== true) throw new Error(`market window ${m}: ${JSON.stringify(made)}`);
    handles.push(await eventually(`market window ${m}`, async () => (await s.windowHandles()).find((h) => !before.includes(h)), { timeout: 30_000 }));
  }
  const { send, subscribed } = feeder(ws);
  await eventually("every market's sockets (the main window's and its own window's)", () => markets.every((_, m) => subscribed(m).length >= 2), { timeout: 60_000 });
  for (let m = 0; m < WINDOWS; m++) for (const b of initialBooks(m, false)) send(m, b);

  // Each window: its ladder shows the book; the watched cell is scrolled into view and its empty
  // pixel taken; then one set and clear checks that the probe sees the change.
  for (let m = 0; m < WINDOWS; m++) {
    await s.switchToWindow(handles[m]);
    const yes = yesOf(m);
    await s.waitFor((sel) => !!document.querySelector(`[data-testid="market-ladder"][data-selection="${sel}"] .pm-ladder-canvas`), { timeout: 30_000 }, yes).catch(async (e) => {
      const shown = await s.execute(() => ({ ladders: [...document.querySelectorAll('[data-testid="market-ladder"]')].map((l) => l.getAttribute("data-selection")), text: document.body.innerText.slice(0, 300), hash: location.hash }));
      throw new Error(`market window ${m} shows no ladder for ${yes}: ${JSON.stringify(shown)}: ${e.message}`);
    });
    await s.execute(`window.qvLadderCell = ${ladderCell}; window.qvHex = ${hex}; return true;`);
    await s.waitFor((sel) => {
      const c = window.qvLadderCell(sel, 0.56, "sell");
      return c && c.keys.includes("sell");
    }, { timeout: 20_000 }, yes);
    await sleep(300);
    await s.execute(installProbe, yes, markets[m].conditionId, PROBE_PRICE);
    await s.execute(() => void (window.__qvPaintProbe.base = window.__qvPaintProbe.read()));
  }
  for (let m = 0; m < WINDOWS; m++) send(m, { event_type: "price_change", market: markets[m].conditionId, price_changes: [{ asset_id: yesOf(m), price: PROBE_PRICE, side: "SELL", size: PROBE_SIZE }], timestamp: String(Date.now()) });
  for (let m = 0; m < WINDOWS; m++) {
    await s.switchToWindow(handles[m]);
    await s.waitFor(() => window.__qvPaintProbe.shows(), { timeout: 20_000 }).catch(async (e) => {
      throw new Error(`market window ${m} never showed the watched size: ${e.message}: ${await s.execute(() => window.__qvPaintProbe.read())}`);
    });
  }
  for (let m = 0; m < WINDOWS; m++) send(m, { event_type: "price_change", market: markets[m].conditionId, price_changes: [{ asset_id: yesOf(m), price: PROBE_PRICE, side: "SELL", size: "0" }], timestamp: String(Date.now()) });
  for (let m = 0; m < WINDOWS; m++) {
    await s.switchToWindow(handles[m]);
    await s.waitFor(() => !window.__qvPaintProbe.shows(), { timeout: 20_000 });
  }

  const pid = s.proc.pid;
  const cadenceSum = Object.values(CADENCES).reduce((a, b) => a + b, 0);
  console.log(
    `${WINDOWS} market windows, ${SECONDS} s stretches at 50 messages/s over the ${WINDOWS} markets; ms from the fake venue's socket write to the first frame showing it. ` +
      `Cadences: ${Object.entries(CADENCES).map(([k, v]) => `${k} ${v} ms`).join(", ")}, frame ${f1(FRAME_MS)} ms (sum of the three ${cadenceSum} ms; goal p50 <= ${cadenceSum + 10} ms)`,
  );
  await sleep(1000);
  const idle0 = treeCpuMs(pid);
  await sleep(5000);
  const idlePct = ((treeCpuMs(pid) - idle0) / 5000) * 100;
  console.log(`idle with ${WINDOWS} market windows open: program CPU ${f1(idlePct)} % of a core (load average ${loadAverage()})`);

  const summary = { p50: [], p99: [], cpu: [], stages: [] };
  for (let round = 1; round <= ROUNDS; round++) {
    // The watched stretch.
    for (const h of handles) {
      await s.switchToWindow(h);
      await s.execute(() => void window.__qvPaintProbe.start());
    }
    const watched = await feed(send, SECONDS);
    await sleep(800);
    const seen = [];
    for (const h of handles) {
      await s.switchToWindow(h);
      seen.push(await s.execute(() => window.__qvPaintProbe.stop()));
    }
    const total = [];
    const stage = { arrival: [], store: [], paint: [], frame: [] };
    let missed = 0;
    let fps = 0;
    watched.writes.forEach((writes, m) => {
      const got = seen[m];
      fps += got.frameCount / (got.ms / 1000) / WINDOWS;
      const arrivals = new Map(got.arrivals);
      writes.forEach(([t, on], i) => {
        const until = writes[i + 1]?.[0] ?? Infinity;
        const frame = firstAfter(got.frames, t, until, on);
        if (frame === undefined) return void (missed += 1);
        total.push(frame - t);
        const arrived = arrivals.get(t);
        const stored = firstAfter(got.stores, arrived ?? t, until, on);
        const painted = firstAfter(got.paints, stored ?? arrived ?? t, until, on);
        if (arrived === undefined || stored === undefined || painted === undefined) return;
        stage.arrival.push(arrived - t);
        stage.store.push(stored - arrived);
        stage.paint.push(painted - stored);
        stage.frame.push(frame - painted);
      });
    });
    // The unwatched stretch: the program's CPU for the same feed.
    const cpu0 = treeCpuMs(pid);
    const by0 = treeCpuByProcess(pid);
    const t0 = Date.now();
    const unwatched = await feed(send, SECONDS);
    await sleep(500);
    const ms = Date.now() - t0;
    const cpuPct = ((treeCpuMs(pid) - cpu0) / ms) * 100;
    const byName = new Map();
    for (const [p, v] of treeCpuByProcess(pid)) byName.set(v.comm, (byName.get(v.comm) ?? 0) + v.ms - (by0.get(p)?.ms ?? 0));
    const byText = [...byName].filter(([, v]) => v > 0).sort((a, b) => b[1] - a[1]).map(([c, v]) => `${c} ${f1((v / ms) * 100)} %`).join(", ");
    const stageText = Object.entries(stage).map(([k, xs]) => `${k} ${f1(median(xs))}`).join(", ");
    summary.p50.push(median(total));
    summary.p99.push(quantile(total, 0.99));
    summary.cpu.push(cpuPct);
    summary.stages.push(Object.fromEntries(Object.entries(stage).map(([k, xs]) => [k, median(xs)])));
    console.log(
      `round ${round} (load average ${loadAverage()}): p50 ${f1(median(total))} p90 ${f1(quantile(total, 0.9))} p99 ${f1(quantile(total, 0.99))} max ${f1(Math.max(...total))} ms over ${total.length} changes ` +
        `(${missed} not seen, ${watched.messages} messages, ${f1(fps)} frames/s per window); stage medians, ms: ${stageText} (write to page, page to store, store to paint, paint to frame); ` +
        `program CPU unwatched ${f1(cpuPct)} % of a core (${f1(cpuPct - idlePct)} % over idle; ${f1((cpuPct - idlePct) / WINDOWS)} % per window; ${f1(((treeCpuMs(pid) - cpu0) / unwatched.messages))} ms per message); by process, idle included: ${byText}`,
    );
  }
  const range = (xs) => `${f1(median(xs))} (${f1(Math.min(...xs))}-${f1(Math.max(...xs))})`;
  const stageMedian = (k) => median(summary.stages.map((x) => x[k]));
  console.log(
    `market window paint over ${ROUNDS} rounds: p50 ${range(summary.p50)} ms, p99 ${range(summary.p99)} ms; goal p50 <= ${cadenceSum + 10} ms ${median(summary.p50) <= cadenceSum + 10 ? "met" : "missed"}; ` +
      `stages (median of round medians): write to page ${f1(stageMedian("arrival"))}, page to store ${f1(stageMedian("store"))}, store to paint ${f1(stageMedian("paint"))}, paint to frame ${f1(stageMedian("frame"))} ms; ` +
      `program CPU fed ${range(summary.cpu)} % of a core, idle ${f1(idlePct)} %`,
  );
} finally {
  await env?.close();
}
