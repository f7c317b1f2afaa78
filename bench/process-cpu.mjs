// CPU figures of a browser started by a benchmark script, read from /proc.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

const TICK = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;

// CPU milliseconds (user + system) of a process and all its descendants.
export function treeCpuMs(root) {
  let total = 0;
  for (const { ms } of treeCpuByProcess(root).values()) total += ms;
  return total;
}

// The browser process that playwright started as a child of this script.
export function childBrowserPid() {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === process.pid && readFileSync(`/proc/${name}/cmdline`, "utf8").includes("chrom")) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error("no browser process found");
}

// CPU milliseconds of each process of a tree, by pid, with its name.
export function treeCpuByProcess(root) {
  const parent = new Map();
  const info = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parent.set(Number(name), Number(fields[1]));
      info.set(Number(name), { comm, ms: ((Number(fields[11]) + Number(fields[12])) * 1000) / TICK });
    } catch {
      // gone meanwhile
    }
  }
  const out = new Map();
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    if (info.has(pid)) out.set(pid, info.get(pid));
    for (const [child, p] of parent) if (p === pid) stack.push(child);
  }
  return out;
}

// CPU milliseconds and voluntary context switches (the times a thread went to sleep, about as
// often as it was woken) of every thread of a process tree, by "pid/tid", with the process's and
// the thread's names.
export function treeThreads(root) {
  const out = new Map();
  for (const [pid, { comm }] of treeCpuByProcess(root)) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const status = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
        out.set(`${pid}/${tid}`, {
          process: comm,
          thread: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
          ms: ((Number(fields[11]) + Number(fields[12])) * 1000) / TICK,
          switches: Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)?.[1] ?? 0),
        });
      } catch {
        // gone meanwhile
      }
    }
  }
  return out;
}

// The change between two treeThreads readings over `ms`, summed by process and thread name,
// busiest first: [{ name, share (of one core), wakeups (a second) }].
export function threadShares(before, after, ms) {
  const sums = new Map();
  for (const [key, t] of after) {
    const was = before.get(key) ?? { ms: 0, switches: 0 };
    const name = `${t.process}:${t.thread}`;
    const s = sums.get(name) ?? { name, share: 0, wakeups: 0 };
    s.share += (t.ms - was.ms) / ms;
    s.wakeups += ((t.switches - was.switches) * 1000) / ms;
    sums.set(name, s);
  }
  return [...sums.values()].filter((s) => s.share > 0).sort((a, b) => b.share - a.share);
}

// The pids of a process and all its descendants, the root first.
export function processTree(root) {
  const kids = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    out.push(pid);
    todo.push(...(kids.get(pid) ?? []));
  }
  return out;
}
