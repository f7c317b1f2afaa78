// Page checks of the market grid in Chromium: the book painted from the store without React
// rendering, a price click, and the dutching and bookmaking panel placing the venue's
// probabilities in more than one odds form.
import { bundle } from "./ladder-kit.mjs";

const FORMS = [
  // settings, the texts a probability of 0.5 and 0.25 fill
  [{ priceDisplayType: "impliedOdds" }, ["2.00", "4.0"]],
  [{ priceDisplayType: "percentage" }, ["50.00%", "25.00%"]],
  [{ priceDisplayType: "fractional", oddsDisplayType: "fractional" }, ["1/1", "3/1"]],
];

export async function checkMarketGrid({ base, check, openPage }) {
  const harness = await bundle("market-grid-harness-entry.tsx", "QvMarketGrid");
  const { page, problems } = await openPage(`${base}/__kit.html`);
  await page.evaluate(`${harness}; window.QvMarketGrid = QvMarketGrid;`);
  await page.evaluate(() => QvMarketGrid.mount({ global: { priceDisplayType: "impliedOdds", polymarketDisplayMigrated: true } }));
  const row = (id) => `.pm-grid-row[data-selection-id="${id}"]`;
  const grid = await page.evaluate((a) => {
    const cells = (sel) => [...document.querySelectorAll(sel)];
    const look = (e) => getComputedStyle(e).backgroundColor;
    return {
      back: cells(`${a} .pm-grid-back`).map((e) => [e.querySelector(".pm-grid-price").textContent, e.querySelector(".pm-grid-size").textContent, look(e)]),
      lay: cells(`${a} .pm-grid-lay`).map((e) => [e.querySelector(".pm-grid-price").textContent, look(e)]),
      last: document.querySelector(`${a} [data-cell="last"]`).textContent,
      wom: [document.querySelector(`${a} [data-cell="wom"]`).textContent, getComputedStyle(document.querySelector(`${a} [data-cell="wom"]`)).backgroundImage.includes("rgba(99, 179, 237, 0.8) 20%")],
      shares: cells("[data-wom]").map((e) => e.textContent),
      fits: document.querySelector(".pm-market-grid").getBoundingClientRect().width <= 760,
    };
  }, row("a"));
  check("grid back cells, best strong and last", grid.back, [["1.96", "$40", "rgb(147, 197, 253)"], ["2.00", "$120", "rgb(59, 130, 246)"]]);
  check("grid lay cells, best strong and first", grid.lay, [["2.08", "rgb(239, 68, 68)"], ["2.13", "rgb(252, 165, 165)"]]);
  check("grid last price and chance", grid.last, "2.0050%");
  check("grid weight of money", grid.wom, ["80.0%", true]);
  check("grid market shares", grid.shares, ["40.0%", "60.0%"]);
  check("grid fits its host", grid.fits, true);

  // a tick repaints the cells and React renders nothing
  const ticked = await page.evaluate(async (a) => {
    const before = QvMarketGrid.renderCount();
    const m = structuredClone(QvMarketGrid.market);
    m.runners[0].state = { "0.4": { lay: 7 } };
    m.runners[0].lastPriceTraded = 0.4;
    QvMarketGrid.publish(m);
    await new Promise((r) => requestAnimationFrame(() => r()));
    return { price: document.querySelector(`${a} [data-cell="back-1"] .pm-grid-price`).textContent, renders: QvMarketGrid.renderCount() - before };
  }, row("a"));
  check("grid repaints a tick without rendering", ticked, { price: "2.50", renders: 0 });
  await page.evaluate(() => QvMarketGrid.publish());

  await page.click(`${row("b")} [data-cell="back-1"]`);
  const clicked = await page.evaluate(() => QvMarketGrid.calls.map((c) => [c.args[0].side, c.args[0].price, c.args[0].size, c.args[1].confirmBetModal]));
  check("grid click places the market stake at the cell's probability", clicked, [["back", 0.25, 10, false]]);

  for (const [global, filled] of FORMS) {
    for (const mode of ["dutching", "bookmaking"]) {
      const name = `${global.priceDisplayType} ${mode}`;
      await page.evaluate((g) => QvMarketGrid.mount({ global: { ...g, polymarketDisplayMigrated: true } }), global);
      await page.click(`[data-mode-button="${mode}"]`);
      await page.fill(".pm-grid-stake", "30");
      await page.click(".pm-grid-pick-all");
      const inputs = page.locator(".pm-odds-input input");
      if (mode === "dutching") check(`${name} fills the best back prices`, await inputs.evaluateAll((els) => els.map((e) => e.value)), filled);
      for (let i = 0; i < 2; i++) await inputs.nth(i).fill(filled[i]);
      check(`${name} stakes`, await page.$$eval(".pm-grid-stake-out", (els) => els.map((e) => e.textContent)), ["$20", "$10"]);
      await page.click(".pm-grid-place");
      const sent = await page.evaluate(() => QvMarketGrid.calls.map((c) => c.args[0]).map((r) => [r.side, r.selectionId, r.price, Math.round(r.size * 1e6) / 1e6]));
      const side = mode === "dutching" ? "back" : "lay";
      check(`${name} places the venue's probabilities`, sent, mode === "dutching" ? [[side, "a", 0.5, 20], [side, "b", 0.25, 10]] : [[side, "a", 0.5, 20], [side, "b", 0.25, 30]]);
    }
  }
  await page.evaluate(() => QvMarketGrid.unmount());
  check("market grid page problems", problems, []);
  await page.close();
}
