// The market grid in the real program: the book painted into the cells in WebKitGTK from the
// market store, and the dutching panel placing the venue's probabilities.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { bundle } from "../../web/tests/pages/ladder-kit.mjs";
import { startSession } from "./lib/driver.mjs";

describe("market grid", () => {
  let s;
  before(async () => {
    s = await startSession();
    await s.waitFor(() => !!document.querySelector("[data-route]"), { timeout: 20_000 });
    const harness = await bundle("market-grid-harness-entry.tsx", "QvMarketGrid");
    await s.execute(`${harness}; window.QvMarketGrid = QvMarketGrid; return true;`);
  });
  after(async () => {
    await s?.close();
  });

  const mount = (settings) =>
    s.executeAsync((settings, done) => window.QvMarketGrid.mount(settings).then(() => done(true), (e) => done(String(e))), settings);

  test("paints the best prices, the last price and the weight of money", async () => {
    assert.equal(await mount({ global: { priceDisplayType: "impliedOdds", polymarketDisplayMigrated: true } }), true);
    const painted = await s.execute(() => {
      const a = '.pm-grid-row[data-selection-id="a"]';
      const cells = (sel) => [...document.querySelectorAll(sel)].map((e) => [e.querySelector(".pm-grid-price").textContent, getComputedStyle(e).backgroundColor]);
      return { back: cells(`${a} .pm-grid-back`), lay: cells(`${a} .pm-grid-lay`), last: document.querySelector(`${a} [data-cell="last"]`).textContent, wom: document.querySelector(`${a} [data-cell="wom"]`).textContent };
    });
    assert.deepEqual(painted, {
      back: [["1.96", "rgb(147, 197, 253)"], ["2.00", "rgb(59, 130, 246)"]],
      lay: [["2.08", "rgb(239, 68, 68)"], ["2.13", "rgb(252, 165, 165)"]],
      last: "2.0050%",
      wom: "80.0%",
    });
  });

  test("a percentage dutch of 30 places the two runners' probabilities", async () => {
    assert.equal(await mount({ global: { priceDisplayType: "percentage", polymarketDisplayMigrated: true } }), true);
    const sent = await s.executeAsync((done) => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const type = (input, text) => {
        set.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      };
      const tick = () => new Promise((r) => setTimeout(r, 50));
      (async () => {
        document.querySelector('[data-mode-button="dutching"]').click();
        await tick();
        type(document.querySelector(".pm-grid-stake"), "30");
        document.querySelector(".pm-grid-pick-all").click();
        await tick();
        const filled = [...document.querySelectorAll(".pm-odds-input input")].map((i) => i.value);
        document.querySelector(".pm-grid-place").click();
        await tick();
        done({ filled, orders: window.QvMarketGrid.calls.map((c) => [c.args[0].side, c.args[0].price, c.args[0].size]) });
      })();
    });
    assert.deepEqual(sent, { filled: ["50.00%", "25.00%"], orders: [["back", 0.5, 20], ["back", 0.25, 10]] });
  });
});
