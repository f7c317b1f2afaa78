// Where a further market window's memory goes: starts the program (needs DISPLAY, as
// startup-bench), waits for the main window to idle, opens further market windows one by one
// (SIGUSR1 with QV_BENCH_WINDOWS) and prints, for the main window's web process and for each
// web process the further windows started (market windows share one two to a process), PSS and
// private memory by mapping kind (the heap, anonymous memory, executable anonymous memory =
// compiled script, thread stacks, libraries, fonts, shared memory, files), the libraries' private
// pages, the largest anonymous mappings and the threads; then what the processes that were there
// before (the program, the network process) grew by.
// Private memory does not move with other WebKit programs on the machine; PSS does. Prints
// figures only; never fails on size.
//
//   node bench/window-memory.mjs --program P [--windows 1] [--idle 6000] [--env K=V ...]
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { processTree } from "./process-cpu.mjs";

const { values: opts } = parseArgs({
  options: {
    program: { type: "string" },
    windows: { type: "string", default: "1" },
    idle: { type: "string", default: "6000" },
    env: { type: "string", multiple: true, default: [] },
    top: { type: "string", default: "12" },
  },
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const idleMs = Number(opts.idle);
const topN = Number(opts.top);

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
};

// Kinds: the heap, anonymous memory split by permissions (executable = JIT code), thread stacks
// (anonymous mappings right above a guard page), libraries, fonts, shared memory, other files.
function kindOf(name, perms, prevGuard) {
  if (!name) {
    if (perms.includes("x")) return "anon-exec (JIT)";
    if (prevGuard) return "anon after guard (stacks)";
    return "anon rw";
  }
  if (name === "[heap]") return "[heap]";
  if (name === "[stack]") return "[stack]";
  if (/\.so(\.|$)/.test(name)) return "libraries";
  if (name.includes("memfd:") || name.startsWith("/dev/shm") || name.includes("SYSV")) return "shm/memfd";
  if (/\.(ttf|otf|ttc|woff2?|pcf)(\s|$)/i.test(name) || name.includes("fontconfig")) return "fonts";
  if (name.startsWith("[")) return "other " + name;
  return "files";
}

function breakdown(pid) {
  let text = "";
  try {
    text = readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return null;
  }
  const kinds = new Map();
  const libs = new Map();
  const maps = [];
  let cur = null;
  let prevGuard = false;
  for (const line of text.split("\n")) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024;
      const perms = head[3];
      const name = head[4];
      cur = { name, perms, size, pss: 0, priv: 0, anonKb: 0, kind: kindOf(name, perms, prevGuard) };
      prevGuard = !name && perms.startsWith("---");
      maps.push(cur);
      continue;
    }
    const m = /^(Pss|Anonymous|Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
    if (m && cur) {
      if (m[1] === "Pss") cur.pss += Number(m[2]);
      else if (m[1] === "Anonymous") cur.anonKb += Number(m[2]);
      else cur.priv += Number(m[2]);
    }
  }
  let total = 0;
  let totalPriv = 0;
  const privKinds = new Map();
  const privLibs = new Map();
  for (const mp of maps) {
    total += mp.pss;
    totalPriv += mp.priv;
    kinds.set(mp.kind, (kinds.get(mp.kind) ?? 0) + mp.pss);
    privKinds.set(mp.kind, (privKinds.get(mp.kind) ?? 0) + mp.priv);
    if (mp.kind === "libraries") {
      const base = mp.name.slice(mp.name.lastIndexOf("/") + 1);
      libs.set(base, (libs.get(base) ?? 0) + mp.pss);
      privLibs.set(base, (privLibs.get(base) ?? 0) + mp.priv);
    }
  }
  const threads = new Map();
  try {
    for (const t of readdirSync(`/proc/${pid}/task`)) {
      const n = comm(`${pid}/task/${t}`).replace(/\d+$/, "#");
      threads.set(n, (threads.get(n) ?? 0) + 1);
    }
  } catch {}
  return { total, totalPriv, kinds, privKinds, libs, privLibs, maps, threads };
}

const mib = (kb) => (kb / 1024).toFixed(1);
function print(title, b) {
  console.log(`-- ${title}: PSS ${mib(b.total)} MiB, private ${mib(b.totalPriv)} MiB (kind: PSS / private)`);
  for (const [k, v] of [...b.kinds].sort((a, c) => c[1] - a[1])) if (v >= 100) console.log(`   ${k.padEnd(28)} ${mib(v).padStart(7)} / ${mib(b.privKinds.get(k) ?? 0).padStart(6)}`);
  const privLibs = [...b.privLibs].sort((a, c) => c[1] - a[1]).slice(0, 8);
  console.log(`   libraries' private pages: ${privLibs.map(([n, v]) => `${n} ${mib(v)}`).join(", ")}`);
  const bigLibs = [...b.libs].sort((a, c) => c[1] - a[1]).slice(0, topN);
  console.log(`   largest libraries: ${bigLibs.map(([n, v]) => `${n} ${mib(v)}`).join(", ")}`);
  const bigMaps = [...b.maps].filter((m) => !m.name || m.name === "[heap]").sort((a, c) => c.pss - a.pss).slice(0, topN);
  console.log(`   largest anonymous mappings (PSS/size MiB, perms): ${bigMaps.map((m) => `${mib(m.pss)}/${mib(m.size)} ${m.perms}${m.name ? " " + m.name : ""}`).join("; ")}`);
  const n = [...b.maps].filter((m) => !m.name && m.pss > 0).length;
  console.log(`   anonymous mappings with pages: ${n}`);
  console.log(`   threads: ${[...b.threads].map(([k, v]) => (v > 1 ? `${k} x${v}` : k)).join(", ")}`);
}

const dir = mkdtempSync(join(tmpdir(), "qv-winmem-"));
const env = {
  ...process.env,
  QV_TRACE_FIRST_PAINT: "1",
  QV_BENCH_WINDOWS: "1",
  HOME: dir,
  XDG_DATA_HOME: join(dir, "data"),
  XDG_CACHE_HOME: join(dir, "cache"),
  XDG_CONFIG_HOME: join(dir, "config"),
};
for (const kv of opts.env) {
  const i = kv.indexOf("=");
  env[kv.slice(0, i)] = kv.slice(i + 1);
}
const lines = [];
const child = spawn(opts.program, [], { env, stdio: ["ignore", "ignore", "pipe"], detached: true });
let buf = "";
child.stderr.setEncoding("utf8");
child.stderr.on("data", (c) => {
  buf += c;
  const parts = buf.split("\n");
  buf = parts.pop();
  lines.push(...parts);
});
const waitFor = async (test, ms) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (test()) return true;
    await sleep(50);
  }
  return false;
};
const snapshot = () => new Map(processTree(child.pid).map((p) => [p, { comm: comm(p), b: breakdown(p) }]));
try {
  if (!(await waitFor(() => lines.some((l) => l.includes("first-paint-ms")), 30000))) throw new Error("no first paint");
  await sleep(idleMs);
  const before = snapshot();
  const webBefore = [...before].filter(([, v]) => /WebKitWebProces|WebProcess/.test(v.comm));
  for (const [pid, v] of webBefore) print(`main window's web process ${pid}`, v.b);
  const windows = Number(opts.windows);
  for (let n = 1; n <= windows; n++) {
    process.kill(child.pid, "SIGUSR1");
    if (!(await waitFor(() => lines.filter((l) => l.includes("window-paint")).length >= n, 20000))) throw new Error(`window ${n} did not paint`);
  }
  await sleep(idleMs);
  const after = snapshot();
  let sumNew = 0;
  for (const [pid, v] of after) {
    if (before.has(pid) || !v.b) continue;
    sumNew += v.b.total;
    print(`new process ${pid} (${v.comm})`, v.b);
  }
  console.log(`-- growth of the processes that were there before:`);
  let sumOld = 0;
  for (const [pid, v] of after) {
    const was = before.get(pid);
    if (!was?.b || !v.b) continue;
    const d = v.b.total - was.b.total;
    sumOld += d;
    const kd = [...v.b.kinds].map(([k, x]) => [k, x - (was.b.kinds.get(k) ?? 0)]).filter(([, x]) => Math.abs(x) >= 200);
    console.log(`   ${String(pid).padStart(7)} ${v.comm.padEnd(16)} ${mib(d).padStart(6)} MiB  (${kd.map(([k, x]) => `${k} ${mib(x)}`).join(", ")})`);
  }
  console.log(`== ${windows} further window(s): new processes ${mib(sumNew)} MiB, growth of old ${mib(sumOld)} MiB, per window ${mib((sumNew + sumOld) / windows)} MiB PSS`);
} finally {
  try {
    process.kill(child.pid, "SIGTERM");
  } catch {}
  await sleep(1500);
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {}
  rmSync(dir, { recursive: true, force: true });
}
