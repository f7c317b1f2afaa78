// The ladder builder in the real program: its sample ladder paints in WebKitGTK, the window is
// wide enough for it, and the shipped ladder exports as the empty code.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";

describe("ladder builder", () => {
  let s;
  before(async () => {
    s = await startSession();
    await s.waitFor(() => !!document.querySelector("[data-testid=app-root]"), { timeout: 20_000 });
    await s.execute(() => void (location.hash = "#/ladder-builder"));
    await s.waitFor(() => !!document.querySelector("[data-testid=ladder-builder] canvas"), { timeout: 20_000 });
  });
  after(() => s?.close());

  test("paints the sample ladder and widens the window to 680", async () => {
    const painted = await s.waitFor(() => {
      const c = document.querySelector("[data-testid=ladder-preview-rows]");
      const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i]) n++;
      return n > (c.width * c.height) / 2 && { width: c.width, height: c.height };
    });
    assert.ok(painted.height >= 7 * 10, JSON.stringify(painted));
    assert.ok(await s.waitFor(() => window.innerWidth >= 678 && window.innerWidth), "window width");
  });

  test("exports the shipped ladder as the empty code", async () => {
    await s.execute(() => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Export").click());
    const code = await s.waitFor(() => document.querySelector("[role=dialog] input")?.value);
    assert.equal(code, "QV1-e30.m6hn");
  });
});
