// Window slots in the real program, on an X display of the test's own: a monitor added with
// RandR is carried over and saved, the reveal watchdog shows a hidden window whose page does
// nothing, and never one that is closing.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { eventually, startSession } from "./lib/driver.mjs";
import { startXvfb as startXvfbWith } from "./lib/xvfb.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One monitor to start with, under a panel along the top.
const startXvfb = () =>
  startXvfbWith(({ xrandr, xprop }) => {
    xrandr("--setmonitor", "LEFT", "1920/508x1080/286+0+0", "screen");
    xprop("-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 30, 3000, 1170");
  });

describe("window slots", () => {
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

  const slotsFile = () => join(s.dataDir, "data", "com.quorvellan.polymarket", "window-slots.json");
  // The app's pages reveal a market window themselves after a few seconds; a picture has no
  // script, so these windows do nothing and only the watchdog can show them.
  const open = (label, rect, visible, url = "icon.svg") =>
    s.svc("window.create", { options: { label, url, ...rect, visible } });

  test("a new monitor is carried over and saved", async () => {
    const label = "0xa1:::marketView";
    assert.deepEqual(await s.cmd("window_slot_claim", { label }), { slot: 1, places: [], layouts: [] });
    await open(label, { x: 300, y: 200, width: 400, height: 300 }, true);
    const first = await eventually("the window is recorded", async () => (await s.cmd("window_slot_places", { slot: 1 }))[0]);
    assert.equal(first.layout, "LEFT:1920x1080@1");
    assert.equal(first.screen.name, "LEFT");

    x.xrandr("--setmonitor", "RIGHT", "1080/286x1200/317+1920+0", "none");
    // The poll notices it, lets it settle for 2 s, records the open window under the new
    // configuration and the saver writes the file.
    const saved = await eventually("the file holds the new configuration", async () => {
      if (!existsSync(slotsFile())) return null;
      const doc = JSON.parse(readFileSync(slotsFile(), "utf8"));
      const p = doc.slots?.["1"]?.[0];
      return p?.layout === "LEFT:1920x1080@1|RIGHT:1080x1200@1" ? doc : null;
    });
    assert.equal(Object.keys(saved)[0], "imported");
    assert.deepEqual(saved.seen[0].map((m) => m.name).sort(), ["LEFT", "RIGHT"]);
    assert.equal(saved.slots["1"][1].layout, "LEFT:1920x1080@1");
    await s.svc("window.destroy", { label });
    await eventually("the window is gone", async () => (await s.svc("window.get_all_windows")).length === 1);
  });

  test("the watchdog reveals a hidden window at its remembered place", async () => {
    const label = "0xa2:::marketView";
    const claim = await s.cmd("window_slot_claim", { label });
    assert.equal(claim.slot, 1);
    const place = claim.places[0];
    assert.ok(place, "the slot remembers a place");
    await open(label, { x: place.x, y: place.y, width: place.width, height: place.height }, false);
    const announced = Date.now();
    assert.equal(await s.cmd("window_slot_opening", { label }), true);
    assert.equal(await s.svc("window.is_visible", { label }), false);
    await eventually("the window is shown", () => s.svc("window.is_visible", { label }));
    const waited = Date.now() - announced;
    assert.ok(waited >= 4_500 && waited < 9_000, `shown after ${waited} ms`);
    assert.deepEqual(await s.svc("window.outer_position", { label }), { x: place.x, y: place.y });
    assert.equal(await s.cmd("window_slot_reveal", { label }), false);
  });

  test("a closing window is never revealed", async () => {
    const label = "0xa3:::marketView";
    assert.equal((await s.cmd("window_slot_claim", { label })).slot, 2);
    await open(label, { x: 100, y: 100, width: 400, height: 300 }, false);
    assert.equal(await s.cmd("window_slot_opening", { label }), true);
    await s.cmd("notify_window_closing", { label });
    await sleep(6_500);
    assert.equal(await s.svc("window.is_visible", { label }), false);
  });
});
