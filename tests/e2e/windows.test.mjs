// Opening, placing, moving and closing windows in the real program, on an X display of the test's
// own with two RandR monitors: a market window opened in remember-last mode appears hidden at its
// remembered place on the right monitor and is revealed, an open label is focused rather than
// opened twice, the title bar moves and maximizes its window (under a window manager, which
// maximizing needs), and closing the main window with the confirmation closes every window and
// ends the program with a clean exit.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { binaryPath, eventually, removeTree, startSession } from "./lib/driver.mjs";
import { startXvfb as startXvfbWith } from "./lib/xvfb.mjs";
import { bundle } from "../../web/tests/pages/ladder-kit.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const LABEL = "0xe2e1:::marketView";
const MARKET = { marketId: "0xe2e1", marketName: "Match Odds", eventName: "Home v Away", runners: [{ selectionId: 1 }, { selectionId: 2 }] };
const PLACE = { x: 2100, y: 100, width: 500, height: 600 };

describe("windows", () => {
  let x;
  let s;
  let wm;
  let pid;
  const scratch = mkdtempSync(join(tmpdir(), "qv-e2e-windows-"));
  const exitFile = join(scratch, "exit-code");

  before(async () => {
    x = await startXvfbWith(({ xrandr }) => {
      xrandr("--setmonitor", "LEFT", "1920/508x1080/286+0+0", "screen");
      xrandr("--setmonitor", "RIGHT", "1080/286x1200/317+1920+0", "none");
    });
    // The program runs under a small wrapper that keeps its exit code.
    const wrapper = join(scratch, "program");
    writeFileSync(wrapper, `#!/bin/sh\n"${binaryPath()}" "$@"\necho $? > "${exitFile}"\n`);
    chmodSync(wrapper, 0o755);
    s = await startSession({ env: { DISPLAY: x.display }, binary: wrapper });
    pid = (await s.invoke("__qv_test_pid")).v;
    await s.waitFor(() => !!document.querySelector('[data-testid="title-bar"]'), { timeout: 20_000 });
    // An accepted agreement, as a returning user has: the gate would cover the title bar.
    await s.execute(() => {
      const value = { version: "2.1", acceptedAt: new Date().toISOString() };
      localStorage.setItem("acceptedTiC", JSON.stringify(value));
      localStorage.setItem("settings", JSON.stringify({ global: { windowPlacement: "rememberLast" } }));
      return true;
    });
    await s.service("event.emit", { event: "local-storage-update", payload: { key: "acceptedTiC", value: { version: "2.1" }, origin: "driver" } });
    await s.waitFor(() => !document.querySelector('[data-testid="agreement-gate"]'));
    // This program's release feed is a closed port: the failed check's card is put away.
    await s.waitFor(() => !!document.querySelector('[data-testid="update-later"]'), { timeout: 20_000 });
    await s.execute(() => (document.querySelector('[data-testid="update-later"]').click(), true));
    const harness = await bundle("windows-harness-entry.ts", "QvWindowsHarness");
    await s.execute(`${harness}; window.QvWindowsHarness = QvWindowsHarness; return true;`);
    await s.executeShell((shell) => (window.QvWindowsHarness.attachShell(shell), true));
  });
  after(async () => {
    wm?.kill("SIGTERM");
    try {
      if (pid) process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
    await s?.close();
    x?.stop();
    removeTree(scratch);
  });

  const harness = (fn, ...args) => s.callFixture("QvWindowsHarness", fn, ...args);

  test("the OS information is the mapped type and platform of the granted services", async () => {
    assert.deepEqual(await harness("osInfo"), { v: { type: "Linux", platform: "linux" } });
  });

  test("a remembered market window opens hidden at its place on the right monitor and is revealed", async () => {
    // Remember a place: a window of the slot stood there.
    assert.equal((await s.cmd("window_slot_claim", { label: LABEL })).slot, 1);
    await s.svc("window.create", { options: { label: LABEL, url: "icon.svg", ...PLACE, visible: true } });
    await eventually("the place is recorded", async () => (await s.cmd("window_slot_places", { slot: 1 }))[0]?.x === PLACE.x);
    await s.svc("window.destroy", { label: LABEL });
    await eventually("the window is gone", async () => (await s.svc("window.get_all_windows")).length === 1);

    const opened = harness("openMarket", MARKET, "rememberLast");
    // Created hidden and already where it belongs.
    await eventually("the window exists", async () => (await s.svc("window.get_all_windows")).includes(LABEL));
    const started = Date.now();
    assert.deepEqual(await opened, { v: LABEL });
    assert.equal(await s.svc("window.is_visible", { label: LABEL }), false);
    assert.deepEqual(await s.svc("window.outer_position", { label: LABEL }), { x: PLACE.x, y: PLACE.y });
    assert.equal((await s.svc("window.current_monitor", { label: LABEL })).name, "RIGHT");

    await eventually("the window is revealed", () => s.svc("window.is_visible", { label: LABEL }), { timeout: 15_000 });
    const waited = Date.now() - started;
    assert.ok(waited < 12_000, `revealed after ${waited} ms`);
    assert.deepEqual(await s.svc("window.outer_position", { label: LABEL }), { x: PLACE.x, y: PLACE.y });
    assert.deepEqual(await s.svc("window.inner_size", { label: LABEL }), { width: PLACE.width, height: PLACE.height });
  });

  test("opening an open market window again focuses it instead", async () => {
    assert.deepEqual(await harness("openMarket", MARKET, "rememberLast"), { v: LABEL });
    const labels = await s.svc("window.get_all_windows");
    assert.deepEqual(labels.filter((l) => l === LABEL), [LABEL]);
    assert.equal(labels.length, 2);
  });

  test("the title bar's drag moves the window and its maximize toggles", async () => {
    wm = spawn("openbox", ["--sm-disable"], { env: { ...process.env, DISPLAY: x.display }, stdio: "ignore" });
    await sleep(1_500);
    const xdo = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: x.display } });
    const before = await s.svc("window.outer_position", { label: "main" });
    const title = await s.execute(() => {
      const r = document.querySelector('[data-testid="title-bar-title"]').getBoundingClientRect();
      return { x: Math.round(r.left + Math.min(20, r.width / 2)), y: Math.round(r.top + r.height / 2) };
    });
    xdo("mousemove", String(before.x + title.x), String(before.y + title.y));
    await sleep(200);
    xdo("mousedown", "1");
    await sleep(500);
    for (let i = 1; i <= 10; i++) {
      xdo("mousemove", String(before.x + title.x + i * 20), String(before.y + title.y + i * 10));
      await sleep(30);
    }
    xdo("mouseup", "1");
    const moved = await eventually("the window moved", async () => {
      const p = await s.svc("window.outer_position", { label: "main" });
      return Math.abs(p.x - before.x - 200) <= 40 && Math.abs(p.y - before.y - 100) <= 40 ? p : null;
    });
    assert.ok(moved);

    const click = (selector) => s.execute((sel) => (document.querySelector(sel).click(), true), selector);
    await click('[data-window-control="maximize"]');
    await eventually("maximized", () => s.svc("window.is_maximized", { label: "main" }));
    await s.waitFor(() => document.querySelector('[data-window-control="maximize"]').title === "Restore");
    await click('[data-window-control="maximize"]');
    await eventually("restored", async () => (await s.svc("window.is_maximized", { label: "main" })) === false);
  });

  test("closing the main window with the confirmation closes every window and exits cleanly", async () => {
    await s.service("window.close", { label: "main" });
    await s.waitFor(() => !!document.querySelector('[data-testid="close-confirmation"]'));
    assert.deepEqual((await s.svc("window.get_all_windows")).sort(), [LABEL, "main"].sort());
    await s.execute(() => (document.querySelector('[data-testid="confirm-close"]').click(), true));
    // Under automation the program ends once it has had no window for a while.
    await eventually("the program exited", async () => existsSync(exitFile), { timeout: 90_000 });
    assert.equal(readFileSync(exitFile, "utf8").trim(), "0");
    const crash = join(s.dataDir, "data", "com.quorvellan.polymarket", "diagnostics", "crash");
    const journal = readdirSync(crash).find((f) => f.endsWith(".jsonl"));
    const exits = readFileSync(join(crash, journal), "utf8")
      .split("\n")
      .filter(Boolean)
      .map((l) => JSON.parse(l))
      .filter((r) => r.k === "exit");
    assert.deepEqual(exits.map((r) => r.reason), ["clean"]);
  });
});
