// Ten market windows in the real program under Xvfb, each fed from the fake venue's market socket
// at the venue's ordinary rate (5 messages a second per market, 50 over the ten). Measures, per
// window, the time from the socket write of a timestamped price change to the first animation
// frame in which the window's ladder shows it (read after the frame's animation callbacks): a size
// that moves between three adjacent prices, read as the pixels inside those cells of the ladder's
// canvas on every frame. Prints p50 and p99 per round, the stages a change goes through (arrival
// in the page, the window's store, the ladder's paint, the frame) against the program's own
// cadences, and the CPU of the whole program (its WebKit processes included) over a fed stretch
// without the probes, as a share of a core, per window and per page process (the main window's
// named apart) and by thread. `--windows` opens fewer, to tell the windows' contention apart.
// With `--floor` (bench-tools/webkit_feed_floor) it also measures the floor under that CPU: the
// bare WebKitGTK stack handing the same rate to as many windows of the same size, each changing
// one cell in the next frame, over one stretch before the program starts and one after it ends
// (its windows would cover the program's, which then count as hidden).
// Needs a test build (WebDriver drives only those; make native-bench-test builds one with the
// release's compiler flags) and DISPLAY; never fails on time.
//
//   QV_BUILD_DIR=build/test node bench/market-window-paint.mjs [--rounds 3] [--seconds 15] [--windows 10] [--floor PATH]
import { parseArgs } from "node:util";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { binaryPath, eventually } from "../tests/e2e/lib/driver.mjs";
import { acceptAgreement, fundAccount, signIn } from "../tests/e2e/lib/account.mjs";
import { binaryMarket, startVenueSession } from "../tests/e2e/lib/venue-session.mjs";
import { ladderCell } from "../tests/e2e/lib/ladder-pixel.mjs";
import { createVenue } from "../tests/fakes/venue/rest/venue.mjs";
import { threadShares, treeCpuByProcess, treeCpuMs, treeThreads } from "./process-cpu.mjs";

const { values: opts } = parseArgs({
  options: {
    rounds: { type: "string", default: process.env.QV_BENCH_ROUNDS ?? "3" },
    seconds: { type: "string", default: process.env.QV_BENCH_PAINT_SECONDS ?? "15" },
    windows: { type: "string", default: "10" },
    floor: { type: "string", default: process.env.QV_BENCH_FEED_FLOOR ?? "" },
  },
});
const ROUNDS = Math.min(10, Math.max(1, Number(opts.rounds) || 3));
const SECONDS = Math.min(60, Math.max(3, Number(opts.seconds) || 15));
const WINDOWS = Math.min(10, Math.max(1, Number(opts.windows) || 10));
// Per market: 5 messages a second, of which about 1.5 are the watched change.
const BACKGROUND_MS = 290;
const PROBE_MS = [500, 800];
// The watched cells: the Yes token's asks at these prices show in the ladder's sell column. Each
// watched change sets the size at the next of them and clears it at the others, in one message,
// so a frame shows which change it reflects even when it skipped some. Nothing else the feed
// sends touches them (nor the No token's bids at their mirror prices).
const PROBE_PRICES = ["0.56", "0.57", "0.58"];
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
// The middle value, or the mean of the two middle values of an even count (of two rounds, not
// the lower one).
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : s.length ? (s[mid - 1] + s[mid]) / 2 : NaN;
};
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : "-");
const range = (xs) => `${f1(median(xs))} (${f1(Math.min(...xs))}-${f1(Math.max(...xs))})`;
// The threads that took at least 0.2 % of a core between two readings, with their wakeups.
const threadText = (before, after, ms) =>
  threadShares(before, after, ms)
    .filter((t) => t.share >= 0.002)
    .map((t) => `${t.name} ${f1(t.share * 100)} % (${Math.round(t.wakeups)} wakeups/s)`)
    .join(", ");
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

// The probe, run in each market window. A frame callback reads the watched pixels on every frame
// and notes when the cell shown changes (its index, -1 for none, -2 for more than one); a hook on
// the canvas context notes when the ladder's paint changed it; JSON.parse notes when a watched
// message reached the page; a light timer notes when the window's store changed it. All of it
// stays idle while `mode` is "off". The cells sit in adjacent rows; one read of a one-pixel
// column across them takes all three. Needs `qvLadderCell` (for the layout, once) in the page.
function installProbe(selection, cond, prices, size) {
  const P = { mode: "off", bar: null, frames: [], paints: [], stores: [], arrivals: [], frameCount: 0 };
  const host = document.querySelector(`[data-testid="market-ladder"][data-selection="${selection}"]`);
  const spacer = host.querySelector(".pm-ladder-rows > div");
  const canvas = host.querySelector(".pm-ladder-canvas");
  const ctx = canvas.getContext("2d");
  // Each cell's point relative to the rows' spacer, from the page's own reading of the layout.
  const points = prices.map((price) => {
    const c = window.qvLadderCell(selection, Number(price), "sell", false);
    const r = spacer.getBoundingClientRect();
    return { x: c.x - r.left, y: c.y - r.top };
  });
  const read = () => {
    const r = spacer.getBoundingClientRect();
    const c = canvas.getBoundingClientRect();
    const scale = canvas.width / c.width;
    const ys = points.map((p) => Math.floor((r.top + p.y - c.top) * scale));
    const x = Math.floor((r.left + points[0].x - c.left) * scale);
    const top = Math.min(...ys);
    const height = Math.max(...ys) - top + 1;
    if (x < 0 || top < 0 || x >= canvas.width || top + height > canvas.height) return prices.map(() => null);
    const data = ctx.getImageData(x, top, 1, height).data;
    return ys.map((y) => {
      const i = (y - top) * 4;
      return (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    });
  };
  const which = (flags) => {
    const on = flags.flatMap((f, i) => (f ? [i] : []));
    return on.length === 0 ? -1 : on.length === 1 ? on[0] : -2;
  };
  // A size shows as its bar from the cell's left edge; the cells beyond the book's last level
  // take the side's fill, so only the bar's own colour counts.
  const shown = () => which(read().map((h) => h !== null && h === P.bar));
  const last = { frame: -1, paint: -1, store: -1 };
  const note = (list, kind, state) => {
    if (state !== last[kind]) list.push([Date.now(), state]);
    last[kind] = state;
  };
  // A frame shows what its animation callbacks drew, the ladder's among them when a commit came
  // in one: the pixels are read once they have all run, from a resize observer (observations come
  // after the frame's callbacks and layout, before it is painted) of a hidden element that the
  // probe's own callback resizes every frame.
  const pulse = document.createElement("div");
  pulse.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;visibility:hidden;pointer-events:none";
  document.body.appendChild(pulse);
  let wide = false;
  new ResizeObserver(() => {
    if (P.mode !== "off") note(P.frames, "frame", shown());
  }).observe(pulse);
  const frame = () => {
    if (P.mode === "off") return;
    P.frameCount += 1;
    wide = !wide;
    pulse.style.width = wide ? "2px" : "1px";
    plain.requestAnimationFrame(frame);
  };
  const setTransform = ctx.setTransform;
  // The ladder's paint starts with the transform; the pixels are read once its task is done.
  ctx.setTransform = function (...a) {
    if (P.mode !== "off") {
      const began = performance.now();
      P.paintCount += 1;
      queueMicrotask(() => {
        P.paintMs += performance.now() - began;
        note(P.paints, "paint", shown());
      });
    }
    return setTransform.apply(this, a);
  };
  // The page's own timer and frame callbacks, timed (the probe keeps the plain ones for itself).
  const plain = { setTimeout: window.setTimeout.bind(window), requestAnimationFrame: window.requestAnimationFrame.bind(window) };
  const timed = (kind, fn) =>
    typeof fn !== "function"
      ? fn
      : function (...a) {
          if (P.mode === "off") return fn.apply(this, a);
          const began = performance.now();
          try {
            return fn.apply(this, a);
          } finally {
            P.busy[kind] += performance.now() - began;
          }
        };
  window.setTimeout = (fn, ms, ...rest) => plain.setTimeout(timed("timers", fn), ms, ...rest);
  window.requestAnimationFrame = (fn) => plain.requestAnimationFrame(timed("frames", fn));
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const v = parse.call(this, text, reviver);
    if (P.mode !== "off" && typeof text === "string" && text.includes(selection) && text.includes(`"size":"${size}"`)) {
      for (const m of Array.isArray(v) ? v : [v]) {
        const changes = m?.price_changes;
        if (Array.isArray(changes) && changes.some((c) => prices.includes(c?.price))) P.arrivals.push([Number(m.timestamp), Date.now()]);
      }
    }
    return v;
  };
  const held = () => {
    const runner = window.__activeMarketsRef?.current?.[cond]?.runners?.find((r) => String(r.selectionId) === selection);
    const state = runner?.fullState ?? runner?.state;
    return which(
      prices.map((price) => {
        const level = state instanceof Map ? (state.get(Number(price)) ?? state.get(price)) : state?.[price];
        return Number(level?.lay) > 0;
      }),
    );
  };
  const poll = () => {
    if (P.mode === "off") return;
    note(P.stores, "store", held());
    plain.setTimeout(poll, 4);
  };
  P.start = () => {
    P.frames = [];
    P.paints = [];
    P.stores = [];
    P.arrivals = [];
    P.frameCount = 0;
    P.paintCount = 0;
    P.paintMs = 0;
    P.busy = { timers: 0, frames: 0 };
    last.frame = last.paint = last.store = -1;
    P.startedAt = Date.now();
    P.mode = "on";
    plain.requestAnimationFrame(frame);
    poll();
  };
  P.stop = () => {
    P.mode = "off";
    return { frames: P.frames, paints: P.paints, stores: P.stores, arrivals: P.arrivals, frameCount: P.frameCount, paintCount: P.paintCount, paintMs: P.paintMs, busy: P.busy, ms: Date.now() - P.startedAt };
  };
  P.read = read;
  P.shown = shown;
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
// No bids 0.45-0.48, asks 0.52-0.55 (the No token's bids at 0.42-0.44 would mirror the watched
// cells).
const LEVELS = { BUY: ["0.45", "0.46", "0.47", "0.48"], SELL: ["0.52", "0.53", "0.54", "0.55"] };
function initialBooks(m) {
  const lv = (prices, k) => prices.map((price, i) => ({ price, size: String(100 + ((m + i * k) % 7) * 40) }));
  const yesAsks = lv(LEVELS.SELL, 3);
  const now = String(Date.now());
  return [
    { event_type: "book", asset_id: yesOf(m), market: markets[m].conditionId, bids: lv(LEVELS.BUY, 1), asks: yesAsks, timestamp: now, hash: `y${m}-${now}` },
    { event_type: "book", asset_id: noOf(m), market: markets[m].conditionId, bids: lv(LEVELS.BUY, 2), asks: lv(LEVELS.SELL, 5), timestamp: now, hash: `n${m}-${now}` },
  ];
}

// The watched change that shows the size at cell `shown` (-1: none) and clears the others.
const probeChanges = (m, shown) => PROBE_PRICES.map((price, i) => ({ asset_id: yesOf(m), price, side: "SELL", size: i === shown ? PROBE_SIZE : "0" }));

// Feeds every market for `seconds`: background price changes on the other levels, and the watched
// size moved on at random spacing. Answers the watched writes per market, [time, cell shown].
async function feed(send, seconds) {
  let seed = 11;
  const r = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  const now0 = Date.now();
  const nextBackground = markets.map(() => now0 + r() * BACKGROUND_MS);
  const nextProbe = markets.map(() => now0 + 200 + r() * PROBE_MS[1]);
  const count = markets.map(() => 0);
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
        const cell = count[m]++ % PROBE_PRICES.length;
        const t = Date.now();
        send(m, { event_type: "price_change", market: cond, price_changes: probeChanges(m, cell), timestamp: String(t) });
        writes[m].push([t, cell]);
        messages += 1;
      }
    }
  }
  // Every watched size ends cleared, so the next stretch starts from empty cells.
  for (let m = 0; m < WINDOWS; m++) {
    const t = Date.now();
    send(m, { event_type: "price_change", market: markets[m].conditionId, price_changes: probeChanges(m, -1), timestamp: String(t) });
    writes[m].push([t, -1]);
    messages += 1;
  }
  return { writes, messages };
}

// For each watched write ([time, cell]), the time of the first event ([time, cell shown]) that
// reflects it or a later write: an event showing a cell moves on to the earliest later write
// that showed that cell, as long as that write came before it.
function reflected(events, writes) {
  const at = new Array(writes.length).fill(undefined);
  let cur = -1;
  for (const [t, state] of events) {
    if (state === -2 || state === (cur < 0 ? -1 : writes[cur][1])) continue;
    let k = cur + 1;
    while (k < writes.length && writes[k][0] <= t && writes[k][1] !== state) k++;
    if (k >= writes.length || writes[k][0] > t) continue;
    for (let i = cur + 1; i <= k; i++) at[i] = t;
    cur = k;
  }
  return at;
}

// The floor's CPU per window over one stretch, in % of a core (its idle is nil: it does nothing
// between messages).
async function floorStretch() {
  const child = spawn(opts.floor, [String(WINDOWS), "5"], { stdio: ["ignore", "pipe", "ignore"] });
  const gone = new Promise((r) => child.once("exit", r));
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("its pages never took a message")), 30_000);
      child.stdout.on("data", (d) => String(d).includes("ready") && (clearTimeout(timer), resolve()));
      gone.then((code) => (clearTimeout(timer), reject(new Error(`it exited with ${code}`))));
    });
    await sleep(5000);
    const c0 = treeCpuMs(child.pid);
    const t0 = Date.now();
    await sleep(SECONDS * 1000);
    return ((treeCpuMs(child.pid) - c0) / (Date.now() - t0)) * (100 / WINDOWS);
  } finally {
    child.kill("SIGTERM");
    await gone;
  }
}
const floors = [];
const measureFloor = async () => {
  if (!opts.floor) return;
  if (!existsSync(opts.floor)) return void console.log(`(no feed floor: ${opts.floor} is not there)`);
  const x = await floorStretch().catch((e) => void console.log(`(feed floor: ${e.message})`));
  if (x !== undefined) floors.push(x);
};
await measureFloor();

const venue = createVenue();
await fundAccount(venue);
let env;
let perWindow = [];
try {
  env = await startVenueSession(venue, { maxSeconds: 240 + ROUNDS * SECONDS * 3, certPrefix: "qv-bench-certs-" });
  const { s, ws } = env;
  await signIn(s);
  await acceptAgreement(s);
  // The page processes before any market window opens are the main window's.
  const pagePids = () => [...treeCpuByProcess(s.proc.pid)].filter(([, v]) => v.comm.startsWith("WebKitWebProces")).map(([p]) => p);
  const mainPages = new Set(pagePids());
  // The main window keeps the markets it opened, as it does after opening them from its lists.
  await s.execute((list) => void (window.__activeMarketsRef.current = Object.fromEntries(list.map((m) => [m.marketId, m]))), markets);
  // Each window opens from the hand-off the main window leaves, as when the user opens it. A
  // window that started before the hand-off reached it reads the market from the venue, which
  // does not list these; it is closed and opened again.
  const ladderShown = (sel) => !!document.querySelector(`[data-testid="market-ladder"][data-selection="${sel}"] .pm-ladder-canvas`);
  const handles = [];
  for (let m = 0; m < WINDOWS; m++) {
    const market = markets[m];
    const label = `${market.marketId}:::marketView`;
    for (let attempt = 1; ; attempt++) {
      await s.switchToWindow(env.main);
      await s.execute((mk) => void localStorage.setItem(`qv:pending-market:${mk.marketId}`, JSON.stringify({ t: Date.now(), market: mk, openedAt: Date.now() })), market);
      const before = await s.windowHandles();
      const [x, y] = [(m % 5) * 384, Math.floor(m / 5) * 540];
      const made = await s.service("window.create", { options: { label, url: "index.html#/marketView", x, y, width: 384, height: 520 } });
      if (made.ok !== true) throw new Error(`market window ${m}: ${JSON.stringify(made)}`);
      const handle = await eventually(`market window ${m}`, async () => (await s.windowHandles()).find((h) => !before.includes(h)), { timeout: 30_000 });
      await s.switchToWindow(handle);
      const shown = await s.waitFor(ladderShown, { timeout: 20_000 }, yesOf(m)).catch(() => false);
      if (shown) {
        handles.push(handle);
        break;
      }
      const page = await s.execute(() => ({ ladders: [...document.querySelectorAll('[data-testid="market-ladder"]')].map((l) => l.getAttribute("data-selection")), text: document.body.innerText.slice(0, 300) }));
      if (attempt === 3) throw new Error(`market window ${m} shows no ladder for ${yesOf(m)}: ${JSON.stringify(page)}`);
      console.log(`(market window ${m} showed no ladder, opened again: ${page.text.replace(/\s+/g, " ").slice(-60)})`);
      await s.switchToWindow(env.main);
      await s.service("window.close", { label });
      await eventually(`market window ${m} closed`, async () => !(await s.windowHandles()).includes(handle), { timeout: 20_000 });
    }
  }
  const { send, subscribed } = feeder(ws);
  await eventually("every market's sockets (the main window's and its own window's)", () => markets.every((_, m) => subscribed(m).length >= 2), { timeout: 60_000 });
  for (let m = 0; m < WINDOWS; m++) for (const b of initialBooks(m)) send(m, b);

  // Each window: its ladder shows the book; the watched cell is scrolled into view and its empty
  // pixel taken; then one set and clear checks that the probe sees the change.
  for (let m = 0; m < WINDOWS; m++) {
    await s.switchToWindow(handles[m]);
    const yes = yesOf(m);
    await s.execute(`window.qvLadderCell = ${ladderCell}; return true;`);
    await s.waitFor((sel) => {
      const c = window.qvLadderCell(sel, 0.56, "sell");
      return c && c.keys.includes("sell");
    }, { timeout: 20_000 }, yes);
    await sleep(300);
    await s.execute(installProbe, yes, markets[m].conditionId, PROBE_PRICES, PROBE_SIZE);
  }
  // The bar's colour is taken from the first cell set, as the ladder paints it; then each cell
  // in turn must show it alone.
  const emptyCells = [];
  for (let m = 0; m < WINDOWS; m++) {
    await s.switchToWindow(handles[m]);
    emptyCells.push(await s.execute(() => window.__qvPaintProbe.read()));
  }
  for (let m = 0; m < WINDOWS; m++) send(m, { event_type: "price_change", market: markets[m].conditionId, price_changes: probeChanges(m, 0), timestamp: String(Date.now()) });
  for (let m = 0; m < WINDOWS; m++) {
    await s.switchToWindow(handles[m]);
    await s.waitFor((empty) => window.__qvPaintProbe.read()[0] !== empty, { timeout: 20_000 }, emptyCells[m][0]);
    await sleep(200);
    await s.execute(() => void (window.__qvPaintProbe.bar = window.__qvPaintProbe.read()[0]));
  }
  for (const cell of [0, 1, 2, -1]) {
    for (let m = 0; m < WINDOWS; m++) send(m, { event_type: "price_change", market: markets[m].conditionId, price_changes: probeChanges(m, cell), timestamp: String(Date.now()) });
    for (let m = 0; m < WINDOWS; m++) {
      await s.switchToWindow(handles[m]);
      await s.waitFor((c) => window.__qvPaintProbe.shown() === c, { timeout: 20_000 }, cell).catch(async (e) => {
        throw new Error(`market window ${m} never showed the watched size at cell ${cell}: ${e.message}: ${JSON.stringify(await s.execute(() => [window.__qvPaintProbe.bar, window.__qvPaintProbe.read()]))}`);
      });
    }
  }

  const pid = s.proc.pid;
  const buildType = (() => {
    try {
      return /CMAKE_BUILD_TYPE:\w+=(\w+)/.exec(readFileSync(join(process.env.QV_BUILD_DIR, "CMakeCache.txt"), "utf8"))?.[1] ?? "?";
    } catch {
      return "?";
    }
  })();
  console.log(`program ${binaryPath()} (build type ${buildType})`);
  const cadenceSum = Object.values(CADENCES).reduce((a, b) => a + b, 0);
  console.log(
    `${WINDOWS} market windows, ${SECONDS} s stretches at 5 messages/s per market; ms from the fake venue's socket write to the first frame showing it. ` +
      `Cadences: ${Object.entries(CADENCES).map(([k, v]) => `${k} ${v} ms`).join(", ")}, frame ${f1(FRAME_MS)} ms (sum of the three ${cadenceSum} ms; goal p50 <= ${cadenceSum + 10} ms)`,
  );
  // The windows keep settling for some seconds after their first paint (compiling, reading,
  // laying out); the idle figure is taken after that, or the fed figure "over idle" comes out low
  // (below zero for one window).
  await sleep(8000);
  const idle0 = treeCpuMs(pid);
  const idleThreads0 = treeThreads(pid);
  await sleep(5000);
  const idlePct = ((treeCpuMs(pid) - idle0) / 5000) * 100;
  const idleThreadText = threadText(idleThreads0, treeThreads(pid), 5000);
  console.log(`idle with ${WINDOWS} market windows open: program CPU ${f1(idlePct)} % of a core (load average ${loadAverage()}); by thread: ${idleThreadText}`);

  const summary = { p50: [], p99: [], cpu: [], stages: [], perWindow: [], mainPage: [], marketPage: [] };
  for (let round = 1; round <= ROUNDS; round++) {
    // The watched stretch.
    for (const h of handles) {
      await s.switchToWindow(h);
      await s.execute(() => void window.__qvPaintProbe.start());
    }
    const w0 = treeCpuMs(pid);
    const wt0 = Date.now();
    const watched = await feed(send, SECONDS);
    await sleep(800);
    const watchedPct = ((treeCpuMs(pid) - w0) / (Date.now() - wt0)) * 100;
    const seen = [];
    for (const h of handles) {
      await s.switchToWindow(h);
      seen.push(await s.execute(() => window.__qvPaintProbe.stop()));
    }
    const total = [];
    const stage = { arrival: [], store: [], paint: [], frame: [] };
    let missed = 0;
    let skipped = 0;
    let fps = 0;
    let paintRate = 0;
    let paintMs = 0;
    const busy = { timers: 0, frames: 0 };
    watched.writes.forEach((writes, m) => {
      const got = seen[m];
      fps += got.frameCount / (got.ms / 1000) / WINDOWS;
      paintRate += got.paintCount / (got.ms / 1000) / WINDOWS;
      paintMs += got.paintMs / (got.ms / 1000) / WINDOWS;
      for (const k of Object.keys(busy)) busy[k] += got.busy[k] / (got.ms / 1000) / WINDOWS;
      const arrivals = new Map(got.arrivals);
      const [frames, stores, paints] = [got.frames, got.stores, got.paints].map((events) => reflected(events, writes));
      writes.forEach(([t], i) => {
        const frame = frames[i];
        if (frame === undefined) return void (missed += 1);
        if (frame === frames[i + 1]) skipped += 1;
        total.push(frame - t);
        const [arrived, stored, painted] = [arrivals.get(t), stores[i], paints[i]];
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
    const threads0 = treeThreads(pid);
    const t0 = Date.now();
    const unwatched = await feed(send, SECONDS);
    await sleep(500);
    const ms = Date.now() - t0;
    const cpuPct = ((treeCpuMs(pid) - cpu0) / ms) * 100;
    const fedThreadText = threadText(threads0, treeThreads(pid), ms);
    const byName = new Map();
    const webProcesses = [];
    let mainPagePct = 0;
    const marketPages = [];
    for (const [p, v] of treeCpuByProcess(pid)) {
      const used = v.ms - (by0.get(p)?.ms ?? 0);
      byName.set(v.comm, (byName.get(v.comm) ?? 0) + used);
      if (!v.comm.startsWith("WebKitWebProces")) continue;
      webProcesses.push((used / ms) * 100);
      if (mainPages.has(p)) mainPagePct += (used / ms) * 100;
      else marketPages.push((used / ms) * 100);
    }
    const programPct = ((byName.get("quorvellan-poly") ?? 0) / ms) * 100;
    const byText = [...byName].filter(([, v]) => v > 0).sort((a, b) => b[1] - a[1]).map(([c, v]) => `${c} ${f1((v / ms) * 100)} %`).join(", ");
    const stageText = Object.entries(stage).map(([k, xs]) => `${k} ${f1(median(xs))}`).join(", ");
    summary.p50.push(median(total));
    summary.p99.push(quantile(total, 0.99));
    summary.cpu.push(cpuPct);
    summary.perWindow.push((cpuPct - idlePct) / WINDOWS);
    summary.mainPage.push(mainPagePct);
    // Market windows share page processes two to one, so their processes' CPU is given per window.
    const marketPagesPerWindow = marketPages.reduce((a, b) => a + b, 0) / WINDOWS;
    summary.marketPage.push(marketPagesPerWindow);
    summary.stages.push(Object.fromEntries(Object.entries(stage).map(([k, xs]) => [k, median(xs)])));
    console.log(
      `round ${round} (load average ${loadAverage()}): p50 ${f1(median(total))} p90 ${f1(quantile(total, 0.9))} p99 ${f1(quantile(total, 0.99))} max ${f1(Math.max(...total))} ms over ${total.length} changes ` +
        `(${missed} never shown, ${skipped} shown only with the next, ${watched.messages} messages, ${f1(fps)} frames/s, ${f1(paintRate)} ladder paints/s and ${f1(paintMs / 10)} % of a core in them per window; the page's timer callbacks ${f1(busy.timers / 10)} %, frame callbacks ${f1(busy.frames / 10)} %); stage medians, ms: ${stageText} (write to page, page to store, store to paint, paint to frame); ` +
        `program CPU unwatched ${f1(cpuPct)} % of a core (${f1(cpuPct - idlePct)} % over idle; ${f1((cpuPct - idlePct) / WINDOWS)} % per window; ${f1(((treeCpuMs(pid) - cpu0) / unwatched.messages))} ms per message); by process, idle included: ${byText}; ` +
        `each of the ${webProcesses.length} page processes: median ${f1(median(webProcesses))} %, most ${f1(Math.max(...webProcesses))} %; ` +
        `the main window's page process ${f1(mainPagePct)} %, the market windows' ${marketPages.length} ${f1(marketPagesPerWindow)} % per window, the program's own process ${f1(programPct)} % (${f1(programPct / (WINDOWS + 1))} % per window); watched stretch, probes included: ${f1(watchedPct)} %; ` +
        `by thread, summed over processes of a name: ${fedThreadText}`,
    );
  }
  perWindow = summary.perWindow;
  const stageMedian = (k) => median(summary.stages.map((x) => x[k]));
  console.log(
    `market window paint over ${ROUNDS} rounds: p50 ${range(summary.p50)} ms, p99 ${range(summary.p99)} ms; goal p50 <= ${cadenceSum + 10} ms ${median(summary.p50) <= cadenceSum + 10 ? "met" : "missed"}; ` +
      `stages (median of round medians): write to page ${f1(stageMedian("arrival"))}, page to store ${f1(stageMedian("store"))}, store to paint ${f1(stageMedian("paint"))}, paint to frame ${f1(stageMedian("frame"))} ms; ` +
      `program CPU fed ${range(summary.cpu)} % of a core, idle ${f1(idlePct)} %; over idle per window ${range(summary.perWindow)} %; ` +
      `page processes of the market windows ${range(summary.marketPage)} % per window, of the main window ${range(summary.mainPage)} %`,
  );
} finally {
  await env?.close();
}
await measureFloor();
if (floors.length) {
  console.log(
    `feed floor (the bare stack, ${WINDOWS} windows, 5 messages/s each, a cell changed per message; before and after the program): ` +
      `${floors.map(f1).join(", ")} % of a core per window; the program's per-window figure over idle is ${f1(median(perWindow) / median(floors))} times its median ` +
      `(rounds ${perWindow.map((x) => f1(x / median(floors))).join(", ")})`,
  );
}
