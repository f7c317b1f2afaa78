// Alert sounds and the single-ladder window in the real program: a custom sound stored through the
// native store plays for an order event, and a single-ladder window opened by the page's window
// opener runs its page with the market handed to it.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";
import { toneWav } from "./lib/sounds.mjs";
import { bundle, bundleSoundHarness } from "../../web/tests/pages/ladder-kit.mjs";

describe("ladder sounds and windows", () => {
  let s;
  before(async () => {
    // GStreamer plays into a sink that discards the sound: no audio device is needed.
    s = await startSession({ env: { GST_AUDIO_SINK: "fakesink", PULSE_SERVER: "none" } });
  });
  after(async () => {
    await s?.close();
  });

  test("a stored custom sound plays for a placed order", async () => {
    const put = await s.invoke("custom_sound_put", { name: "tone.wav", bytes: [...toneWav(4000)] });
    assert.equal(put.ok, true, JSON.stringify(put));
    const { id, ext } = put.v;
    const harness = await bundleSoundHarness();
    await s.execute(`${harness}; window.QvSoundHarness = QvSoundHarness;`);
    const settings = { sound: { active: true, onBetPlaced: { on: true, sound: `custom:${id}.${ext}`, volume: 30 } } };
    await s.execute((settings) => window.QvSoundHarness.playOrderEvent(settings), settings);
    const seen = await s.waitFor(() => (window.QvSoundHarness.events.includes("playing:custom") ? window.QvSoundHarness.events : null), { timeout: 15_000 }).catch(async () =>
      s.execute(() => window.QvSoundHarness.events),
    );
    assert.ok(Array.isArray(seen) && seen.includes("playing:custom"), JSON.stringify(seen));
  });

  test("a single-ladder window opens under its label and its page runs in the program", async () => {
    const label = "m__dot__1::::7";
    const made = await s.service("window.create", { options: { label, url: "index.html#/singleLadder", title: "Ladder", width: 300, height: 600, visible: false } });
    assert.equal(made.ok, true, made.e);
    assert.deepEqual(made.v, { label });
    // The opened window is not one the driver can enter: its page is shown here in the driver's
    // own window under the same route.
    await s.execute(() => {
      location.hash = "#/singleLadder";
    });
    await s.waitFor(() => !!document.querySelector('[data-route="/singleLadder"]'), { timeout: 20_000 });
  });

  test("the window opener opens a runner's single-ladder window, whose page takes its market and titles it", async () => {
    const harness = await bundle("windows-harness-entry.ts", "QvWindowsHarness");
    await s.execute(`${harness}; window.QvWindowsHarness = QvWindowsHarness; return true;`);
    await s.executeShell((shell) => (window.QvWindowsHarness.attachShell(shell), true));
    const call = (fn, ...args) => s.callFixture("QvWindowsHarness", fn, ...args);
    assert.deepEqual(await call("watchReadyMarkets"), { v: true });
    // The record names its event apart from the opener's text, so the title shows who set it.
    const market = {
      marketId: "0xe2e7.1",
      marketName: "Match Odds",
      eventName: "Home v Away",
      event: { title: "Home v Away (live)" },
      status: "OPEN",
      runners: [
        { selectionId: "7", runnerName: "Seven", backRoute: { tokenId: "71", routeType: "yes_token" }, layRoute: { tokenId: "72", routeType: "no_token" } },
        { selectionId: "8", runnerName: "Eight" },
      ],
    };
    const label = "0xe2e7__dot__1::::7";
    assert.deepEqual(await call("openSingleLadder", market, "7", "Seven"), { v: label });
    const all = await s.service("window.get_all_windows");
    assert.ok(all.ok && all.v.includes(label), JSON.stringify(all));
    const ready = await s
      .waitFor(() => window.QvWindowsHarness.readyMarkets.find((m) => m.marketId === "0xe2e7.1") ?? null, { timeout: 30_000 })
      .catch(async () => s.execute(() => window.QvWindowsHarness.readyMarkets));
    assert.equal(ready?.market?.runners?.length, 2, JSON.stringify(ready));
    const end = Date.now() + 20_000;
    let title;
    while (Date.now() < end) {
      title = (await s.service("window.title", { label })).v;
      if (title === "Home v Away (live) - Match Odds - Seven") break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(title, "Home v Away (live) - Match Odds - Seven");
    // Opening it again focuses the same window.
    assert.deepEqual(await call("openSingleLadder", market, "7", "Seven"), { v: label });
    const again = await s.service("window.get_all_windows");
    assert.equal(again.v.filter((l) => l === label).length, 1);
  });
});
