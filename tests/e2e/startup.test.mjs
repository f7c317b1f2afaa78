// Start-up and shutdown of the real program: the crash-dump server argument, a configuration
// that cannot be built, and the one exit record of each way the loop can end.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { binaryPath, startSession } from "./lib/driver.mjs";

const journalIn = (xdgData) =>
  join(xdgData, "com.quorvellan.polymarket", "diagnostics", "crash", "pm-crash.jsonl");

const records = (file) =>
  existsSync(file)
    ? readFileSync(file, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

function runDirect(args, env = {}) {
  const dir = mkdtempSync(join(tmpdir(), "qv-start-"));
  try {
    const r = spawnSync(binaryPath(), args, {
      env: { ...process.env, XDG_DATA_HOME: dir, XDG_CACHE_HOME: join(dir, "cache"), ...env },
      encoding: "utf8",
      timeout: 30_000,
    });
    return { status: r.status, stderr: r.stderr, journal: records(journalIn(dir)), dirExists: existsSync(join(dir, "com.quorvellan.polymarket")) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe("start-up", () => {
  test("the crash-dump server argument, whatever follows it, exits 0 with no journal and no window", () => {
    for (const arg of ["--crash-reporter-server", "--crash-reporter-server=fd:9", "--crash-reporter-serverX"]) {
      const r = runDirect([arg], { DISPLAY: "" });
      assert.equal(r.status, 0, `${arg}: ${r.stderr}`);
      assert.deepEqual(r.journal, [], arg);
      assert.equal(r.dirExists, false, arg);
    }
  });

  test("a configuration that cannot be built ends the process with 101 after its line", () => {
    const r = runDirect([], { QV_TEST_PANIC_GENERATE_CONTEXT: "1" });
    assert.equal(r.status, 101);
    assert.match(r.stderr, /the generated context panicked during creation/);
  });
});

// The children of a process: /proc/<pid>/stat holds the parent after the command's name.
const childrenOf = (pid) =>
  readdirSync("/proc")
    .filter((n) => /^\d+$/.test(n))
    .filter((n) => {
      try {
        const stat = readFileSync(`/proc/${n}/stat`, "utf8");
        return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid;
      } catch {
        return false;
      }
    })
    .map(Number);

describe("crash-dump child", () => {
  test("maps none of the desktop libraries, and a crash of the program still leaves its dump", async () => {
    const s = await startSession();
    try {
      const pid = (await s.invoke("__qv_test_pid")).v;
      const child = childrenOf(pid).find((c) =>
        readFileSync(`/proc/${c}/cmdline`, "utf8").split("\0").some((a) => a.startsWith("--crash-reporter-server")),
      );
      assert.ok(child, "the program has its crash-dump child");
      const maps = readFileSync(`/proc/${child}/maps`, "utf8");
      assert.doesNotMatch(maps, /libgtk-3|libwebkit2gtk|libjavascriptcoregtk|libsoup|libcurl/);

      const dumps = join(s.dataDir, "data", "com.quorvellan.polymarket", "diagnostics", "crash", "dumps");
      process.kill(pid, "SIGSEGV");
      const found = () => (existsSync(dumps) ? readdirSync(dumps).filter((n) => n.endsWith(".json")) : []);
      const end = Date.now() + 15_000;
      while (found().length === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      assert.equal(found().length, 1);
      const dump = JSON.parse(readFileSync(join(dumps, found()[0]), "utf8"));
      assert.equal(dump.pid, pid);
      assert.equal(dump.signal, 11);
    } finally {
      await s.close();
    }
  });
});

// A loopback HTTPS ingest for crash reports under the program's built-in report address, served
// by the shared fake peer with a throw-away CA.
async function startIngest(dir) {
  const host = "ingest.quorvellan.invalid";
  const ssl = (args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  ssl(["req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=qv ingest CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"]);
  ssl(["req", ...ec, "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", `/CN=${host}`]);
  writeFileSync(join(dir, "leaf.cnf"), `subjectAltName=DNS:${host}\nextendedKeyUsage=serverAuth\n`);
  ssl(["x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
       "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.cnf"]);
  writeFileSync(join(dir, "script.json"), JSON.stringify({ default: { status: 200, body: "{}" } }));
  const peerScript = fileURLToPath(new URL("../fakes/https/fake_https.py", import.meta.url));
  const peer = spawn("python3", [peerScript, "--cert", join(dir, "leaf.pem"), "--key", join(dir, "leaf.key"),
    "--script", join(dir, "script.json"), "--record", join(dir, "record.jsonl"), "--max-seconds", "60"],
    { stdio: ["ignore", "pipe", "ignore"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    peer.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/PORT (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    peer.on("exit", () => reject(new Error("the ingest did not start")));
  });
  return {
    env: { QV_TEST_HTTP_EXTRA_CA: join(dir, "ca.pem"), QV_TEST_HTTP_CONNECT_TO: `${host}:443:127.0.0.1:${port}` },
    requests: () => records(join(dir, "record.jsonl")),
    stop: () => peer.kill(),
  };
}

describe("start-up failure", () => {
  test("without a display the failed build is a panic: one record and one crash report", async () => {
    const dir = mkdtempSync(join(tmpdir(), "qv-ingest-"));
    const ingest = await startIngest(dir);
    try {
      const r = runDirect([], { DISPLAY: "", WAYLAND_DISPLAY: "", ...ingest.env });
      assert.notEqual(r.status, 0);
      const panics = r.journal.filter((x) => x.k === "panic");
      assert.equal(panics.length, 1, r.stderr);
      assert.match(panics[0].msg, /^error while building the application: /);
      assert.match(panics[0].at, /^src\/app\/startup\.cpp:\d+$/);
      const reports = ingest.requests().filter((q) => q.path.endsWith("/envelope/"));
      assert.equal(reports.length, 1);
      const [, , event] = reports[0].body.split("\n");
      const ev = JSON.parse(event);
      assert.equal(ev.level, "fatal");
      assert.match(ev.exception.values[0].value, /^error while building the application: /);
      assert.ok(ev.exception.values[0].stacktrace.frames.length > 0);
    } finally {
      ingest.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("fatal signal", () => {
  test("kill -SEGV on the running program leaves both its journal record and its dump", async () => {
    const s = await startSession();
    try {
      const pid = (await s.invoke("__qv_test_pid")).v;
      const crash = join(s.dataDir, "data", "com.quorvellan.polymarket", "diagnostics", "crash");
      process.kill(pid, "SIGSEGV");
      const dumps = () => (existsSync(join(crash, "dumps")) ? readdirSync(join(crash, "dumps")) : []);
      const panics = () => records(join(crash, "pm-crash.jsonl")).filter((r) => r.k === "panic");
      const end = Date.now() + 15_000;
      while ((dumps().length === 0 || panics().length === 0) && Date.now() < end) {
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual(panics().map((r) => [r.at, r.msg]), [["signal:11", "SIGSEGV"]]);
      assert.equal(dumps().length, 1);
    } finally {
      await s.close();
    }
  });
});

describe("exit record", () => {
  const exits = (s) => records(journalIn(join(s.dataDir, "data"))).filter((r) => r.k === "exit");

  test("an exit request then the end of the loop writes one clean record", async () => {
    const s = await startSession({ env: { QV_KEEP_DATA: "" } });
    try {
      await s.invoke("__qv_test_exit").catch(() => {});
      const end = Date.now() + 15_000;
      while (exits(s).length === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      const found = exits(s);
      assert.equal(found.length, 1);
      assert.equal(found[0].reason, "clean");
      assert.equal(typeof found[0].t, "number");
      assert.equal(typeof found[0].sid, "string");
    } finally {
      await s.close();
    }
  });

  test("the session ending without a request writes session-end", async () => {
    const s = await startSession();
    try {
      const pid = (await s.invoke("__qv_test_pid")).v;
      process.kill(pid, "SIGTERM");
      const end = Date.now() + 15_000;
      while (exits(s).length === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(
        exits(s).map((r) => r.reason),
        ["session-end"],
      );
    } finally {
      await s.close();
    }
  });
});
