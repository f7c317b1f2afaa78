// The command bridge and events of the real program, driven through WebKitWebDriver.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";

describe("command bridge", () => {
  let s;
  before(async () => {
    s = await startSession();
  });
  after(async () => {
    await s?.close();
  });

  test("the main window knows its own label", async () => {
    assert.equal(await s.execute(() => window.__QV_SHELL__.label), "main");
  });

  test("a test command round-trips JSON", async () => {
    const value = { a: [1, 2.5, "x", null, true], b: { "ü": "é\u0000\n", nested: { deep: [[]] } }, n: -0.125 };
    assert.deepEqual(await s.invoke("__qv_test_echo", value), { ok: true, v: value });
  });

  test("an unknown command is rejected naming it", async () => {
    assert.deepEqual(await s.invoke("no_such_command"), { ok: false, e: "command `no_such_command` not found" });
  });

  test("calls from a frame or without the window's token are refused", async () => {
    await s.execute(() => {
      const f = document.createElement("iframe");
      f.id = "probe";
      f.srcdoc = "<p>frame</p>";
      document.body.appendChild(f);
    });
    await s.waitFor(() => document.getElementById("probe")?.contentDocument?.readyState === "complete");
    const frame = await s.findElement("#probe");
    await s.switchToFrame({ "element-6066-11e4-a52e-4f735466cecf": frame });
    const inFrame = await s.executeAsync((done) => {
      const post = (msg) =>
        window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(msg)).then(
          (r) => JSON.parse(r),
          (e) => ({ thrown: String(e) }),
        );
      Promise.all([
        post({ k: "cmd", c: "__qv_test_echo", a: {} }),
        post({ k: "cmd", c: "__qv_test_echo", a: {}, t: "0".repeat(64) }),
      ]).then((answers) => done({ shell: typeof window.__QV_SHELL__, answers }));
    });
    await s.switchToParentFrame();
    assert.equal(inFrame.shell, "undefined");
    for (const a of inFrame.answers) {
      assert.deepEqual(a, { ok: false, e: "refused: the call did not come from the window's own page" });
    }
  });
});

describe("events", () => {
  let s;
  before(async () => {
    s = await startSession();
  });
  after(async () => {
    await s?.close();
  });

  // Installs listeners for `names` in the current window; they collect into window.__got.
  const listen = (names) =>
    s.execute((names) => {
      window.__got = [];
      for (const n of names) window.__QV_SHELL__.listen(n, (e) => window.__got.push([e.event, e.payload]));
      return true;
    }, names);
  const got = () => s.execute(() => window.__got);

  test("native per-window events reach only the window they are addressed to", async () => {
    const main = (await s.windowHandles())[0];
    const second = await s.newWindow();
    await s.switchToWindow(second);
    await s.waitFor(() => document.readyState === "complete" && !!window.__QV_SHELL__);
    const secondLabel = await s.execute(() => window.__QV_SHELL__.label);
    assert.match(secondLabel, /^automation-\d+$/);
    await listen(["x//main", `x//${secondLabel}`]);
    await s.switchToWindow(main);
    await listen(["x//main", `x//${secondLabel}`]);

    assert.deepEqual(await s.invoke("__qv_test_emit", { label: "main", event: "x", payload: { n: 1 } }), {
      ok: true,
      v: null,
    });
    assert.deepEqual(
      await s.invoke("__qv_test_emit", { label: secondLabel, event: "x", payload: "two" }),
      { ok: true, v: null },
    );
    await s.waitFor(() => window.__got.length >= 1);
    // A further round trip through the loop, so a stray delivery would have arrived by now.
    await s.invoke("__qv_test_echo", {});
    assert.deepEqual(await got(), [["x//main", { n: 1 }]]);

    await s.switchToWindow(second);
    await s.waitFor(() => window.__got.length >= 1);
    await s.invoke("__qv_test_echo", {});
    assert.deepEqual(await got(), [[`x//${secondLabel}`, "two"]]);
    await s.switchToWindow(main);
  });

  test("event names outside the shell's character rule are refused", async () => {
    const r = await s.invoke("__qv_test_emit", { label: "main", event: "bad name", payload: 1 });
    assert.equal(r.ok, false);
    assert.match(r.e, /invalid event name/);
  });
});
