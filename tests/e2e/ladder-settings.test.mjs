// The ladder painter and the settings in the real program: cell colours read back from a canvas
// in WebKitGTK, a settings write carried by the native event bus, and the settings dialog with a
// change that outlives a restart.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { bundleLadderKit, bundleSettingsHarness, cellsMatch } from "../../web/tests/pages/ladder-kit.mjs";
import { removeTree, startSession } from "./lib/driver.mjs";

describe("ladder and settings", () => {
  let s;
  before(async () => {
    s = await startSession();
    await s.waitFor(() => !!document.querySelector('[data-route="/"]'), { timeout: 20_000 });
  });
  after(async () => {
    await s?.close();
  });

  test("the painter fills each cell with its theme colour", async () => {
    const kit = await bundleLadderKit();
    const cells = await s.execute(`${kit}; return QvLadderKit.paintChecks();`);
    assert.deepEqual(cellsMatch(cells), { layWithDepth: true, restingOrder: true, flash: true, legacyEmpty: true }, JSON.stringify(cells));
  });

  // Windows that WebDriver can see have no event grant, so the second window of this check is
  // the page tests' (Chromium); here the native event bus carries the write to the other instance.
  test("a settings write reaches the window's other hook instance and not the sender", async () => {
    const harness = await bundleSettingsHarness();
    await s.execute(
      `${harness}; window.QvSettingsHarness = QvSettingsHarness; QvSettingsHarness.attachShell(window.__QV_TEST_BRIDGE__(${JSON.stringify(s.key)})); return QvSettingsHarness.mount(2);`,
    );
    await s.execute(() => QvSettingsHarness.resetCounts());
    await s.execute(() => QvSettingsHarness.toggle(0, "global.hideBalance"));
    const seen = await s.waitFor(() => {
      const r = QvSettingsHarness.read("global.hideBalance");
      return r.every((p) => p.value === true) && r;
    });
    // A round trip through the native loop: a stray echo to the sender has arrived by now.
    await s.invoke("__qv_test_echo", {});
    assert.deepEqual(await s.execute(() => QvSettingsHarness.read("global.hideBalance")), seen);
    assert.deepEqual(seen, [{ changes: 1, value: true }, { changes: 1, value: true }]);
  });
});

describe("settings dialog", () => {
  const dataDir = mkdtempSync(join(tmpdir(), "qv-e2e-settings-"));
  after(() => removeTree(dataDir));

  const hideDetails = () =>
    document.querySelector('[data-testid="settings-dialog"] [role="switch"][data-path="global.hideBalance"]')?.getAttribute("aria-checked");

  test("opens, and a change persists across a restart", async () => {
    let s = await startSession({ dataDir });
    try {
      await s.waitFor(() => !!document.querySelector('[data-testid="open-settings"]'), { timeout: 20_000 });
      await s.execute(() => document.querySelector('[data-testid="open-settings"]').click());
      assert.equal(await s.waitFor(hideDetails, { timeout: 10_000 }), "false");
      await s.execute(() => document.querySelector('[role="switch"][data-path="global.hideBalance"]').click());
      await s.waitFor(() => JSON.parse(localStorage.getItem("settings") ?? "{}").global?.hideBalance === true);
    } finally {
      await s.close();
    }
    s = await startSession({ dataDir });
    try {
      await s.waitFor(() => !!document.querySelector('[data-testid="open-settings"]'), { timeout: 20_000 });
      await s.execute(() => document.querySelector('[data-testid="open-settings"]').click());
      assert.equal(await s.waitFor(hideDetails, { timeout: 10_000 }), "true");
    } finally {
      await s.close();
    }
  });
});
