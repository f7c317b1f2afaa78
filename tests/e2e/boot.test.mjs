// The web pages boot inside the real program: the embedded index.html with its stylesheet,
// fonts and routes, served under the page policy.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";

describe("boot", () => {
  let s;
  before(async () => {
    s = await startSession();
  });
  after(async () => {
    await s?.close();
  });

  test("the start screen renders in the full-height root with the dark theme", async () => {
    await s.waitFor(() => !!document.querySelector('[data-route="/"]'), { timeout: 20_000 });
    const look = await s.execute(() => {
      const root = document.querySelector('[data-testid="app-root"]');
      return {
        title: document.title,
        text: document.querySelector('[data-route="/"]').textContent,
        rootHeight: root.getBoundingClientRect().height,
        innerHeight,
        scrolls: document.scrollingElement.scrollHeight > innerHeight,
        background: getComputedStyle(document.body).backgroundColor,
        toasts: document.getElementsByClassName("Toastify").length,
      };
    });
    assert.equal(look.title, "Quorvellan Polymarket");
    assert.match(look.text, /Quorvellan Polymarket/);
    assert.equal(look.rootHeight, look.innerHeight);
    assert.equal(look.scrolls, false);
    assert.equal(look.background, "rgb(12, 10, 9)");
    assert.equal(look.toasts, 1);
  });

  test("the shipped fonts load from the program itself", async () => {
    const ok = await s.executeAsync((done) =>
      document.fonts.load('700 12px "Geist"').then(() => done(document.fonts.check('700 12px "Geist"'))),
    );
    assert.equal(ok, true);
    const foreign = await s.execute(() =>
      performance.getEntriesByType("resource").map((e) => e.name).filter((n) => !n.startsWith("app://localhost/")),
    );
    assert.deepEqual(foreign, []);
  });

  test("hash routes load their screens lazily and /entry leads home", async () => {
    await s.execute(() => {
      location.hash = "#/my-bets";
    });
    // Nobody is signed in: the bets page sends the window to its start route.
    await s.waitFor(() => location.hash === "#/" && !document.querySelector('[data-route="/my-bets"]'));
    await s.execute(() => {
      location.hash = "#/entry";
    });
    await s.waitFor(() => location.hash === "#/" && !!document.querySelector('[data-route="/"]'));
  });

  test("F5 does not reload the page", async () => {
    await s.execute(() => {
      window.__marker = 1;
    });
    const prevented = await s.execute(() => {
      const e = new KeyboardEvent("keydown", { key: "F5", keyCode: 116, bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, true);
    assert.equal(await s.execute(() => window.__marker), 1);
  });
});
