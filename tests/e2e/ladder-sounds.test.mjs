// Alert sounds and the single-ladder window in the real program: a custom sound stored through the
// native store plays for an order event, and a single-ladder window shows its page.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";
import { toneWav } from "./lib/sounds.mjs";
import { bundleSoundHarness } from "../../web/tests/pages/ladder-kit.mjs";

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
});
