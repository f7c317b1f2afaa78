// Drives the real program through WebKitWebDriver. Each session starts the test build with
// --automation under the X display in DISPLAY, in a fresh temporary data folder, and ends it.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export function binaryPath() {
  const dir = process.env.QV_BUILD_DIR;
  if (!dir) throw new Error("QV_BUILD_DIR must name the test build folder");
  return resolve(dir, "src/app/quorvellan-polymarket");
}

function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", fail);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path}: ${status} ${value?.error ?? ""} ${value?.message ?? ""}`.trim());
    this.status = status;
    this.error = value?.error;
  }
}

export class Session {
  constructor(base, id, proc, dataDir, key) {
    this.base = base;
    this.id = id;
    this.proc = proc;
    this.dataDir = dataDir;
    // The page's own client takes the window's bridge once; the driver has its own client end,
    // opened with this key (test builds only).
    this.key = key;
  }

  async request(method, path, body) {
    const url = `${this.base}/session/${this.id}${path}`;
    const res = await fetch(url, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30_000),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new WebDriverError(method, path, res.status, json.value);
    return json.value;
  }

  // Runs `fn` (a function or its source) in the current browsing context with `args`.
  execute(fn, ...args) {
    const script = typeof fn === "function" ? `return (${fn}).apply(null, arguments);` : fn;
    return this.request("POST", "/execute/sync", { script, args });
  }

  // `fn` gets the arguments and a `done` callback last; resolves with what it passes to done.
  executeAsync(fn, ...args) {
    const script =
      typeof fn === "function"
        ? `var a = Array.prototype.slice.call(arguments); var done = a.pop(); Promise.resolve((${fn}).apply(null, a.concat([done]))).catch(function (e) { done({ thrown: String(e && e.message || e) }); });`
        : fn;
    return this.request("POST", "/execute/async", { script, args });
  }

  // Like execute and executeAsync, with the driver's client end of the window's bridge (label,
  // call, listen, unlisten, sendRaw, pageClientTookBridge) as the first argument of `fn`.
  executeShell(fn, ...args) {
    return this.execute(
      `var a = Array.prototype.slice.call(arguments); var shell = window.__QV_TEST_BRIDGE__(a.shift()); return (${fn}).apply(null, [shell].concat(a));`,
      this.key,
      ...args,
    );
  }
  executeAsyncShell(fn, ...args) {
    const script = `var a = Array.prototype.slice.call(arguments); var done = a.pop(); var shell = window.__QV_TEST_BRIDGE__(a.shift()); Promise.resolve((${fn}).apply(null, [shell].concat(a, [done]))).catch(function (e) { done({ thrown: String(e && e.message || e) }); });`;
    return this.request("POST", "/execute/async", { script, args: [this.key, ...args] });
  }

  // Calls `fn` of a page fixture bundled into the current window as window[fixture] (a function
  // answering a promise); resolves {v} with its value or {e} with its error's text.
  callFixture(fixture, fn, ...args) {
    return this.executeAsync(
      (fixture, fn, args, done) =>
        window[fixture][fn](...args).then(
          (v) => done({ v }),
          (e) => done({ e: String(e) }),
        ),
      fixture,
      fn,
      args,
    );
  }

  // Waits until the current window's page has loaded with its bridge.
  waitForBridge(options = {}) {
    return this.waitFor(() => document.readyState === "complete" && !!window.__QV_TEST_BRIDGE__, options);
  }

  // Calls a native command ("cmd") or shell service ("svc") from the page; resolves {ok, v} or
  // {ok: false, e}.
  bridgeCall(kind, name, args = {}) {
    return this.executeAsyncShell(
      (shell, kind, name, args, done) =>
        shell.call(kind, name, args).then(
          (v) => done({ ok: true, v }),
          (e) => done({ ok: false, e: String(e) }),
        ),
      kind,
      name,
      args,
    );
  }
  invoke(command, args = {}) {
    return this.bridgeCall("cmd", command, args);
  }
  service(name, args = {}) {
    return this.bridgeCall("svc", name, args);
  }

  // Waits until `fn` returns a truthy value in the page (polling, bounded).
  async waitFor(fn, { timeout = 10_000, interval = 50 } = {}, ...args) {
    const end = Date.now() + timeout;
    for (;;) {
      const v = await this.execute(fn, ...args).catch(() => undefined);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
      await sleep(interval);
    }
  }

  // A native command or shell service that must succeed: resolves its value, fails the test
  // with its error otherwise.
  cmd(command, args = {}) {
    return ok(this.invoke(command, args), command);
  }
  svc(name, args = {}) {
    return ok(this.service(name, args), name);
  }

  // Sets a React-controlled input's value the way typing does (the value setter React watches,
  // then an input event).
  typeInto(testId, value) {
    return this.execute(
      (id, v) => {
        const input = document.querySelector(`[data-testid="${id}"]`);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, v);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        return true;
      },
      testId,
      value,
    );
  }

  windowHandles() {
    return this.request("GET", "/window/handles");
  }
  switchToWindow(handle) {
    return this.request("POST", "/window", { handle });
  }
  async newWindow() {
    const v = await this.request("POST", "/window/new", { type: "window" });
    return v.handle;
  }
  switchToFrame(id) {
    return this.request("POST", "/frame", { id });
  }
  switchToParentFrame() {
    return this.request("POST", "/frame/parent", {});
  }
  title() {
    return this.request("GET", "/title");
  }
  url() {
    return this.request("GET", "/url");
  }
  async findElement(css) {
    const v = await this.request("POST", "/element", { using: "css selector", value: css });
    return v[W3C_ELEMENT];
  }

  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: "DELETE", signal: AbortSignal.timeout(10_000) });
    } catch {
      // The driver goes below whatever the session did.
    }
    this.proc.kill("SIGTERM");
    await new Promise((r) => {
      const t = setTimeout(() => {
        this.proc.kill("SIGKILL");
        r();
      }, 5_000);
      this.proc.once("exit", () => {
        clearTimeout(t);
        r();
      });
    });
    if (!process.env.QV_KEEP_DATA && !this.keepData) removeTree(this.dataDir);
  }
}

// The value of a bridge answer ({ok, v} or {ok: false, e}); an error answer throws, naming `what`.
export async function ok(answer, what) {
  const a = await answer;
  if (a?.ok !== true) throw new Error(`${what}: ${a?.e ?? JSON.stringify(a)}`);
  return a.v;
}

// Polls `fn` on the Node side (where Session.waitFor polls in the page) until it returns a truthy
// value, and resolves with it. A throw counts as not yet; the last one is named on timing out.
export async function eventually(what, fn, { timeout = 10_000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ` (last error: ${last.message ?? last})` : ""}`);
    await sleep(interval);
  }
}

// Removes a session's data folder. WebKit's helper processes can still be writing into it for a
// moment after the program has gone, so a removal that finds new entries tries again.
export function removeTree(dir) {
  rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// Starts WebKitWebDriver and a session of the program. `env` adds to the program's environment.
// `dataDir` starts the program on the data folder of an earlier session (a restart); the caller
// then owns the folder and removes it. `binary` runs another program file (a wrapper around it).
export async function startSession({ env = {}, args = [], dataDir: reused, binary } = {}) {
  if (!process.env.DISPLAY) throw new Error("DISPLAY must name an X display (the runner starts Xvfb)");
  const dataDir = reused ?? mkdtempSync(join(tmpdir(), "qv-e2e-"));
  for (const d of ["data", "cache", "config", "runtime"]) mkdirSync(join(dataDir, d), { recursive: true, mode: 0o700 });
  const port = await freePort();
  const key = randomBytes(16).toString("hex");
  const proc = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(dataDir, "data"),
      XDG_CACHE_HOME: join(dataDir, "cache"),
      XDG_CONFIG_HOME: join(dataDir, "config"),
      XDG_RUNTIME_DIR: join(dataDir, "runtime"),
      GDK_BACKEND: "x11",
      NO_AT_BRIDGE: "1",
      QV_TEST_BRIDGE_KEY: key,
      ...env,
    },
    stdio: ["ignore", process.env.QV_E2E_VERBOSE ? "inherit" : "ignore", process.env.QV_E2E_VERBOSE ? "inherit" : "ignore"],
  });
  const base = `http://127.0.0.1:${port}`;
  const end = Date.now() + 15_000;
  for (;;) {
    try {
      const res = await fetch(`${base}/status`, { signal: AbortSignal.timeout(1_000) });
      if (res.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > end) {
      proc.kill("SIGKILL");
      throw new Error("WebKitWebDriver did not start");
    }
    await sleep(50);
  }
  const res = await fetch(`${base}/session`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: binary ?? binaryPath(), args: ["--automation", ...args] } },
      },
    }),
    signal: AbortSignal.timeout(30_000),
  });
  const json = await res.json();
  if (!res.ok) {
    proc.kill("SIGKILL");
    throw new Error(`cannot start a session: ${JSON.stringify(json.value)}`);
  }
  const session = new Session(base, json.value.sessionId, proc, dataDir, key);
  session.keepData = reused !== undefined;
  await session.waitForBridge({ timeout: 20_000 });
  return session;
}
