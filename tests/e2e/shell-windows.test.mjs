// Window management through the shell's services, on an X display of the test's own with two
// monitors defined by RandR.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { treeCpuByProcess } from "../../bench/process-cpu.mjs";
import { eventually, startSession } from "./lib/driver.mjs";
import { startXvfb as startXvfbWith } from "./lib/xvfb.mjs";

// Two monitors side by side; the left one takes the screen's output. A panel along the top of
// the left monitor, as a window manager would announce it.
const startXvfb = () =>
  startXvfbWith(({ xrandr, xprop }) => {
    xrandr("--setmonitor", "LEFT", "1920/508x1080/286+0+0", "screen");
    xrandr("--setmonitor", "RIGHT", "1080/286x1200/317+1920+0", "none");
    xprop("-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 30, 3000, 1170");
  });

// The page processes (WebKit's web processes) among the descendants of a process.
const pageProcesses = (root) =>
  [...treeCpuByProcess(root)].filter(([pid, v]) => pid !== root && v.comm.startsWith("WebKitWebProces")).map(([pid]) => pid);

describe("window services", () => {
  let x;
  let s;
  before(async () => {
    x = await startXvfb();
    s = await startSession({ env: { DISPLAY: x.display } });
  });
  after(async () => {
    await s?.close();
    x?.stop();
  });

  const svc = (name, args = {}) => s.service(name, args);
  const value = async (name, args) => {
    const r = await svc(name, args);
    assert.equal(r.ok, true, `${name}: ${r.e}`);
    return r.v;
  };
  const until = async (name, args, want) => {
    const end = Date.now() + 10_000;
    for (;;) {
      const v = await value(name, args);
      try {
        assert.deepEqual(v, want);
        return;
      } catch (e) {
        if (Date.now() > end) throw e;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  };

  test("lists both monitors with their work areas", async () => {
    const monitors = await value("window.available_monitors");
    const byName = Object.fromEntries(monitors.map((m) => [m.name, m]));
    assert.deepEqual(Object.keys(byName).sort(), ["LEFT", "RIGHT"]);
    assert.deepEqual(byName.LEFT, {
      name: "LEFT",
      position: { x: 0, y: 0 },
      size: { width: 1920, height: 1080 },
      workArea: { position: { x: 0, y: 30 }, size: { width: 1920, height: 1050 } },
      scaleFactor: 1,
    });
    assert.deepEqual(byName.RIGHT.position, { x: 1920, y: 0 });
    assert.deepEqual(byName.RIGHT.workArea, { position: { x: 1920, y: 30 }, size: { width: 1080, height: 1170 } });
  });

  test("opens a hidden window where asked, shows, moves and closes it", async () => {
    const label = "0xabc:::marketView";
    await s.executeShell((shell) => {
      window.__created = [];
      shell.listen("shell:window-created", (e) => window.__created.push(e.payload));
      return true;
    });
    const opts = { label, url: "index.html#/marketView", x: 2000, y: 100, width: 400, height: 300, visible: false };
    assert.deepEqual(await value("window.create", { options: opts }), { label });
    assert.deepEqual(await s.execute(() => window.__created), [{ label }]);
    assert.deepEqual((await value("window.get_all_windows")).sort(), [label, "main"].sort());
    assert.equal(await value("window.is_visible", { label }), false);
    assert.deepEqual(await value("window.outer_position", { label }), { x: 2000, y: 100 });

    await value("window.show", { label });
    assert.equal(await value("window.is_visible", { label }), true);
    await until("window.outer_position", { label }, { x: 2000, y: 100 });
    await until("window.inner_size", { label }, { width: 400, height: 300 });
    assert.equal((await value("window.current_monitor", { label })).name, "RIGHT");

    await value("window.set_position", { label, value: { type: "Physical", x: 300, y: 200 } });
    await until("window.outer_position", { label }, { x: 300, y: 200 });
    assert.equal((await value("window.current_monitor", { label })).name, "LEFT");

    const again = await svc("window.create", { options: opts });
    assert.deepEqual(again, { ok: false, e: `a window with label \`${label}\` already exists` });

    await value("window.close", { label });
    await until("window.get_all_windows", {}, ["main"]);
    assert.deepEqual(await svc("window.is_visible", { label }), { ok: false, e: "window not found" });
  });

  test("a close request that the page prevents keeps the window open", async () => {
    await s.executeAsyncShell((shell, done) => {
      window.__closeAsked = 0;
      shell.listen("shell:close-requested", () => window.__closeAsked++);
      shell.call("svc", "window.intercept_close", { enabled: true }).then(() => done(true));
    });
    await value("window.close", { label: "main" });
    await s.waitFor(() => window.__closeAsked === 1);
    assert.deepEqual(await value("window.get_all_windows"), ["main"]);
  });

  test("a window that would overflow its monitor is kept inside the work area", async () => {
    const label = "0xdef:::marketView";
    const options = { label, x: 2900, y: -50, width: 400, height: 300, visible: false, preventOverflow: true };
    assert.deepEqual(await value("window.create", { options }), { label });
    assert.deepEqual(await value("window.outer_position", { label }), { x: 2600, y: 30 });
    await value("window.destroy", { label });
    await until("window.get_all_windows", {}, ["main"]);
  });

  test("market windows share a page process two to a process, each with its own bridge", async () => {
    const pages = () => pageProcesses(s.proc.pid);
    const before = new Set(pages());
    const fresh = () => pages().filter((p) => !before.has(p));
    const open = async (label, width) => {
      const handles = await s.windowHandles();
      assert.deepEqual(await value("window.create", { options: { label, url: "index.html#/marketView", width, height: 300, visible: false } }), { label });
      const handle = await eventually(`${label} shown to the driver`, async () => (await s.windowHandles()).find((h) => !handles.includes(h)));
      await s.switchToWindow(handle);
      try {
        await s.waitFor(() => document.readyState === "complete");
        // The caller is known natively from the view's own bridge: a call without a label is
        // about the calling window.
        assert.deepEqual(await value("window.inner_size", {}), { width, height: 300 });
        // The page extension serves each page of a shared process, not only the first.
        assert.equal(await value("test.page_extension"), true);
      } finally {
        await s.switchToWindow(main);
      }
    };
    // After each step, the page processes started since the test began.
    const settles = async (want, what) => {
      await eventually(what, async () => fresh().length === want);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(fresh().length, want, what);
    };
    const main = (await s.windowHandles())[0];
    await open("0xa1:::marketView", 301);
    await open("0xa2:::marketView", 302);
    await settles(1, "the second market window joins the first's process");
    await open("0xa3:::marketView", 303);
    await open("0xa9:::chartsView", 304);
    await settles(3, "a third market window and any other window start their own");
    await value("window.close", { label: "0xa2:::marketView" });
    await until("window.get_all_windows", {}, ["main", "0xa1:::marketView", "0xa3:::marketView", "0xa9:::chartsView"]);
    await open("0xa4:::marketView", 305);
    await open("0xa5:::marketView", 306);
    await settles(3, "market windows fill the processes whose partner closed or that serve one");
    await open("0xa6:::marketView", 307);
    await settles(4, "then a market window starts a process again");
    for (const label of ["0xa1", "0xa3", "0xa4", "0xa5", "0xa6"]) await value("window.destroy", { label: `${label}:::marketView` });
    await value("window.destroy", { label: "0xa9:::chartsView" });
    await until("window.get_all_windows", {}, ["main"]);
  });

  test("windows show only the app's own pages", async () => {
    const r = await svc("window.create", { options: { label: "0x1:::marketView", url: "https://example.com/" } });
    assert.deepEqual(r, { ok: false, e: "a window may only show the app's own pages, not https://example.com/" });
    const bad = await svc("window.create", { options: { label: "bad label" } });
    assert.equal(bad.ok, false);
    assert.match(bad.e, /invalid window label/);
  });
});

describe("window services at scale factor 2", () => {
  let x;
  let s;
  before(async () => {
    x = await startXvfb();
    s = await startSession({ env: { DISPLAY: x.display, GDK_SCALE: "2" } });
  });
  after(async () => {
    await s?.close();
    x?.stop();
  });

  const value = async (name, args = {}) => {
    const r = await s.service(name, args);
    assert.equal(r.ok, true, `${name}: ${r.e}`);
    return r.v;
  };

  test("positions and sizes cross the bridge in physical pixels", async () => {
    const label = "0x2:::marketView";
    await value("window.create", { options: { label, x: 100, y: 50, width: 300, height: 200, visible: false } });
    assert.equal(await value("window.scale_factor", { label }), 2);
    assert.deepEqual(await value("window.outer_position", { label }), { x: 200, y: 100 });
    assert.deepEqual(await value("window.inner_size", { label }), { width: 600, height: 400 });
    await value("window.set_position", { label, value: { type: "Physical", x: 600, y: 400 } });
    assert.deepEqual(await value("window.outer_position", { label }), { x: 600, y: 400 });
    await value("window.set_size", { label, value: { type: "Logical", width: 250, height: 150 } });
    const end = Date.now() + 10_000;
    for (;;) {
      const size = await value("window.inner_size", { label });
      if (size.width === 500 && size.height === 300) break;
      if (Date.now() > end) assert.fail(`size stayed ${JSON.stringify(size)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    const monitors = await value("window.available_monitors");
    assert.deepEqual(monitors.map((m) => [m.name, m.scaleFactor, m.size.width]).sort(), [["LEFT", 2, 1920], ["RIGHT", 2, 1080]]);
  });
});
