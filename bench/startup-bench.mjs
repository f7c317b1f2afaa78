// Start-up and memory of the program against a bare WebKitGTK page, side by side. Each round
// starts the program and the reference one after the other, the order flipped every round, and
// takes their ratio within the round, so a machine that gets busier or quieter over the run moves
// both sides alike. Prints min, median and max of every figure; never fails on time.
//
//   node bench/startup-bench.mjs --program P --reference R [--rounds 7] [--compositing] [--windows]
//
// Needs DISPLAY (scripts/run-bench starts Xvfb). Per run, with QV_TRACE_FIRST_PAINT set:
//   - first paint: the "first-paint-ms X mono-us T" line; from spawn = T minus the monotonic time
//     taken just before the spawn, from main = X;
//   - idle memory: PSS and the memory "alone" (see treeMemory) of the whole
//     process tree (the web and network processes and the crash-dump child included) after an
//     idle wait;
//   - the crash-dump child (the descendant started with --crash-reporter-server): its PSS and the
//     shared libraries it maps;
//   - with --windows (QV_BENCH_WINDOWS=1: each SIGUSR1 opens one further market window, and a
//     "window-paint" line follows its first frame): the tree's memory with 1, 2 and 4 further
//     windows, less the idle figure, per window, and the first further window's PSS by mapping
//     kind (anonymous memory, heap, libraries, shared memory, fonts, files).
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { processTree } from "./process-cpu.mjs";

const { values: opts } = parseArgs({
  options: {
    program: { type: "string" },
    reference: { type: "string" },
    rounds: { type: "string", default: process.env.QV_BENCH_ROUNDS ?? "7" },
    idle: { type: "string", default: process.env.QV_BENCH_IDLE_MS ?? "4000" },
    compositing: { type: "boolean", default: false },
    windows: { type: "boolean", default: false },
  },
});
const rounds = Math.max(1, Number(opts.rounds));
const idleMs = Math.max(500, Number(opts.idle));
const WINDOW_COUNTS = [1, 2, 4];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// One cache folder for every run, as a user's stays from one start to the next (shader, font
// and web caches); each run gets fresh data folders.
const cacheDir = mkdtempSync(join(tmpdir(), "qv-bench-cache-"));
const monoUs = () => Number(process.hrtime.bigint() / 1000n);

// ---- /proc ----

function rollup(pid) {
  const kb = { pss: 0, priv: 0 };
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").split("\n")) {
      const m = /^(Pss|Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
      if (!m) continue;
      if (m[1] === "Pss") kb.pss += Number(m[2]);
      else kb.priv += Number(m[2]);
    }
  } catch {
    // gone meanwhile
  }
  return kb;
}

const cmdline = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
  } catch {
    return [];
  }
};

// PSS of the tree by mapping kind: anonymous memory (the script heaps, malloc arenas, backing
// stores), the process heap, shared libraries, fonts, other files and shared memory.
const MAPPING_KINDS = ["anon", "heap", "lib", "shm", "font", "file", "other"];
function mappingKind(path) {
  if (!path) return "anon";
  if (path === "[heap]") return "heap";
  if (/\.so(\.|$)/.test(path)) return "lib";
  if (path.includes("memfd:") || path.startsWith("/dev/shm") || path.includes("SYSV")) return "shm";
  if (/\.(ttf|otf|ttc|woff2?|pcf)(\s|$)/i.test(path)) return "font";
  if (path.startsWith("[")) return "other";
  return "file";
}

// PSS and private memory summed over the tree, and the tree's memory as if no other program
// shared its pages: private pages plus each file's (or shared segment's) shared pages counted
// once, at the most any process of the tree has resident. PSS divides a shared page among every
// process that maps it, so other WebKit programs on the machine lower it; the "alone" figure does
// not move with them. With them goes the tree's PSS by mapping kind.
function treeMemory(root) {
  let pss = 0;
  let priv = 0;
  const shared = new Map();
  const kinds = Object.fromEntries(MAPPING_KINDS.map((k) => [k, 0]));
  for (const pid of processTree(root)) {
    let text = "";
    try {
      text = readFileSync(`/proc/${pid}/smaps`, "utf8");
    } catch {
      continue;
    }
    const mine = new Map();
    let name = "";
    let kind = "anon";
    for (const line of text.split("\n")) {
      if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) {
        name = line.split(/\s+/).slice(5).join(" ");
        kind = mappingKind(name);
        continue;
      }
      const m = /^(Pss|Shared_Clean|Shared_Dirty|Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
      if (!m) continue;
      const kb = Number(m[2]);
      if (m[1] === "Pss") {
        pss += kb;
        kinds[kind] += kb;
      }
      else if (m[1].startsWith("Private")) priv += kb;
      else if (name) mine.set(name, (mine.get(name) ?? 0) + kb);
      else priv += kb;
    }
    for (const [n, kb] of mine) shared.set(n, Math.max(shared.get(n) ?? 0, kb));
  }
  let alone = priv;
  for (const kb of shared.values()) alone += kb;
  return { pss: pss / 1024, priv: priv / 1024, alone: alone / 1024, kinds };
}

function dumpChild(root) {
  const pid = processTree(root).find((p) => p !== root && cmdline(p).some((a) => a.startsWith("--crash-reporter-server")));
  if (!pid) return null;
  const libs = new Set();
  try {
    for (const line of readFileSync(`/proc/${pid}/maps`, "utf8").split("\n")) {
      const path = line.split(/\s+/).slice(5).join(" ");
      if (/\.so(\.|$)/.test(path)) libs.add(path.slice(path.lastIndexOf("/") + 1));
    }
  } catch {
    return null;
  }
  return { pss: rollup(pid).pss / 1024, libs: [...libs].sort() };
}

// WebKit processes outside the measured tree share library pages with it and so lower its PSS.
function otherWebKitProcesses(root) {
  const mine = new Set(processTree(root));
  let n = 0;
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || mine.has(Number(name))) continue;
    if (/WebKit(Web|Network)Process/.test(cmdline(Number(name))[0] ?? "")) n++;
  }
  return n;
}

// ---- one run ----

async function run(program) {
  const dir = mkdtempSync(join(tmpdir(), "qv-bench-"));
  const env = {
    ...process.env,
    QV_TRACE_FIRST_PAINT: "1",
    HOME: dir,
    XDG_DATA_HOME: join(dir, "data"),
    XDG_CACHE_HOME: cacheDir,
    XDG_CONFIG_HOME: join(dir, "config"),
  };
  if (opts.compositing) env.QV_COMPOSITING = "1";
  else delete env.QV_COMPOSITING;
  if (opts.windows) env.QV_BENCH_WINDOWS = "1";

  const lines = [];
  const t0 = monoUs();
  const child = spawn(program, [], { env, stdio: ["ignore", "ignore", "pipe"], detached: true });
  let buffered = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    buffered += chunk;
    const parts = buffered.split("\n");
    buffered = parts.pop();
    lines.push(...parts);
  });
  const exited = new Promise((r) => child.on("exit", r));
  // The times come from the lines themselves, so polling late costs nothing in precision.
  const waitFor = async (test, ms) => {
    const end = Date.now() + ms;
    for (;;) {
      const found = test(lines);
      if (found != null) return found;
      if (Date.now() > end || child.exitCode !== null) return null;
      await sleep(25);
    }
  };

  const result = { program };
  try {
    const paint = await waitFor((ls) => {
      const m = ls.map((l) => /first-paint-ms ([\d.]+) mono-us (\d+)/.exec(l)).find(Boolean);
      return m ? { fromMain: Number(m[1]), fromSpawn: (Number(m[2]) - t0) / 1000 } : null;
    }, 30_000);
    if (!paint) {
      result.error = `no first paint (${lines.slice(-3).join(" | ") || "no output"})`;
      return result;
    }
    Object.assign(result, paint);
    // Each side's start-up steps, from the start of main.
    result.steps = {};
    for (const l of lines) {
      const m = /^\[(?:start|shell|ref)\] ([a-z-]+)-ms ([\d.]+)/.exec(l);
      if (m && !(m[1] in result.steps)) result.steps[m[1]] = Number(m[2]);
    }
    // The page's own stage times, since its navigation started, and what the loop served it.
    result.page = {};
    for (const l of lines) {
      const m = /^\[page\] ([A-Za-z0-9-]+) ([\d.]+)/.exec(l);
      if (m) result.page[m[1]] = Number(m[2]);
      const served = /^\[shell\] requests-served (\d+) in ([\d.]+) ms, bridge calls (\d+)/.exec(l);
      if (served) Object.assign(result.page, { requests: Number(served[1]), "serving-ms": Number(served[2]), "bridge-calls": Number(served[3]) });
    }
    await sleep(idleMs);
    result.idle = treeMemory(child.pid);
    result.dumpChild = dumpChild(child.pid);
    result.others = otherWebKitProcesses(child.pid);
    if (opts.windows) {
      result.perWindow = {};
      result.perWindowAlone = {};
      for (let n = 1; n <= Math.max(...WINDOW_COUNTS); n++) {
        process.kill(child.pid, "SIGUSR1");
        const painted = await waitFor((ls) => (ls.filter((l) => l.includes("window-paint")).length >= n ? true : null), 20_000);
        if (!painted) {
          result.windowError = `window ${n} did not paint`;
          break;
        }
        if (WINDOW_COUNTS.includes(n)) {
          await sleep(idleMs);
          const now = treeMemory(child.pid);
          if (n === 1) {
            result.firstWindowKinds = Object.fromEntries(MAPPING_KINDS.map((k) => [k, (now.kinds[k] - result.idle.kinds[k]) / 1024]));
          }
          result.perWindow[n] = (now.pss - result.idle.pss) / n;
          result.perWindowAlone[n] = (now.alone - result.idle.alone) / n;
        }
      }
    }
    return result;
  } finally {
    try {
      process.kill(child.pid, "SIGTERM");
    } catch {}
    await Promise.race([exited, sleep(10_000)]);
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {}
    rmSync(dir, { recursive: true, force: true });
  }
}

// ---- figures ----

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};
const spread = (xs, digits = 0) => {
  const f = (v) => v.toFixed(digits);
  return xs.length ? `median ${f(median(xs))} (min ${f(Math.min(...xs))}, max ${f(Math.max(...xs))})` : "n/a";
};

function row(label, unit, pairs, pick, digits = 0) {
  const ok = pairs.filter(([p, r]) => pick(p) != null && pick(r) != null);
  const prog = ok.map(([p]) => pick(p));
  const ref = ok.map(([, r]) => pick(r));
  const ratios = ok.map(([p, r]) => pick(p) / pick(r));
  console.log(`${label}`);
  console.log(`  program   ${spread(prog, digits)} ${unit}`);
  console.log(`  reference ${spread(ref, digits)} ${unit}`);
  console.log(`  ratio     ${spread(ratios, 2)}   per round: ${ratios.map((r) => r.toFixed(2)).join(" ")}`);
}

// A first start of each side fills the caches; it is not counted.
await run(opts.program);
await run(opts.reference);
const pairs = [];
for (let r = 0; r < rounds; r++) {
  const order = r % 2 === 0 ? [opts.program, opts.reference] : [opts.reference, opts.program];
  const got = {};
  for (const p of order) got[p] = await run(p);
  for (const p of order) if (got[p].error) console.log(`  round ${r + 1}: ${p}: ${got[p].error}`);
  pairs.push([got[opts.program], got[opts.reference]]);
}

const mode = opts.compositing ? "compositing on" : "compositing off";
console.log(`== start-up and memory, ${mode}: ${rounds} rounds, program and reference alternately, order flipped each round`);
row("first paint from spawn", "ms", pairs, (x) => x.fromSpawn);
row("first paint from main", "ms", pairs, (x) => x.fromMain);
for (const [side, pick] of [["program", ([p]) => p], ["reference", ([, r]) => r]]) {
  const steps = pairs.map((pair) => pick(pair).steps).filter(Boolean);
  if (!steps.length) continue;
  const names = Object.keys(steps[0]);
  const at = names.map((n) => `${n} ${median(steps.map((s) => s[n]).filter((v) => v != null)).toFixed(0)}`);
  console.log(`${side}'s steps, median ms from main: ${at.join(", ")}`);
}
{
  const pages = pairs.map(([p]) => p.page).filter((x) => x && Object.keys(x).length);
  if (pages.length) {
    const served = ["requests", "serving-ms", "bridge-calls"];
    const names = Object.keys(pages[0]).filter((n) => !served.includes(n)).sort((a, b) => pages[0][a] - pages[0][b]);
    names.push(...served.filter((n) => n in pages[0]));
    const at = names.map((n) => `${n} ${median(pages.map((s) => s[n]).filter((v) => v != null)).toFixed(0)}`);
    console.log(`program's page, median ms since its navigation started: ${at.join(", ")}`);
  }
}
// PSS moves with every other WebKit program on the machine (see treeMemory); the "alone" rows
// do not.
row("idle PSS, whole process tree", "MiB", pairs, (x) => x.idle?.pss, 1);
row("idle memory of the tree alone (shared pages counted once)", "MiB", pairs, (x) => x.idle?.alone, 1);
const dumps = pairs.map(([p]) => p.dumpChild).filter(Boolean);
if (dumps.length) {
  console.log(`crash-dump child: PSS ${spread(dumps.map((d) => d.pss), 2)} MiB; ${dumps[0].libs.length} shared libraries: ${dumps[0].libs.join(" ")}`);
} else {
  console.log("crash-dump child: not found");
}
if (opts.windows) {
  for (const n of WINDOW_COUNTS) row(`PSS per further window, ${n} further`, "MiB", pairs, (x) => x.perWindow?.[n], 1);
  for (const n of WINDOW_COUNTS)
    row(`memory alone per further window, ${n} further`, "MiB", pairs, (x) => x.perWindowAlone?.[n], 1);
  // Where the first further window's memory goes, by mapping kind over the whole tree (PSS moves
  // between kinds and processes as pages become shared; the sum is the window's cost).
  for (const [side, pick] of [["program", ([p]) => p], ["reference", ([, r]) => r]]) {
    const got = pairs.map((pair) => pick(pair).firstWindowKinds).filter(Boolean);
    if (got.length) console.log(`${side}'s first further window by mapping kind, median MiB PSS: ${MAPPING_KINDS.map((k) => `${k} ${median(got.map((g) => g[k])).toFixed(1)}`).join(", ")}`);
  }
  for (const [p, r] of pairs) for (const x of [p, r]) if (x.windowError) console.log(`  ${x.program}: ${x.windowError}`);
}
const others = pairs.flatMap(([p, r]) => [p.others, r.others]).filter((n) => n != null);
if (others.length) console.log(`other WebKit processes on the machine while measuring: ${Math.min(...others)} to ${Math.max(...others)}`);
rmSync(cacheDir, { recursive: true, force: true });
