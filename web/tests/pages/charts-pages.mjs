// Page checks of the charts window in Chromium: the candle chart draws its panes with the chart
// library, the MACD pane only on a chart tall enough for it, and the page asks the market's holder
// for ticks and draws what arrives.
import { bundleChartsHarness, fakeShellScript } from "./ladder-kit.mjs";

const CHARTS_LABEL = "0xm__dot__1::::marketChartsView::::7";

export async function checkChartsWindow({ base, check, openPage }) {
  const harness = await bundleChartsHarness();
  const { page, problems } = await openPage(`${base}/__kit.html`);
  await page.evaluate(`${fakeShellScript(CHARTS_LABEL)}; ${harness}; window.QvChartsHarness = QvChartsHarness;`);
  await page.evaluate(() => {
    window.__asked = [];
    window.__QV_SHELL__.listen("chart-subscribe", (e) => window.__asked.push(e.payload));
    QvChartsHarness.mountCandles("short", 170);
    QvChartsHarness.mountCandles("tall", 300);
  });
  await page.waitForTimeout(800);
  // Each pane of the chart is a table row with its own drawing surface; the time axis is the last.
  const panes = (id) =>
    page.$eval(`#${id} table`, (t) => [...t.querySelectorAll(":scope > tr, :scope > tbody > tr")].filter((r) => r.querySelector("canvas")).length);
  check("170 px chart has price pane and time axis only", await panes("short"), 2);
  check("300 px chart adds the MACD pane", await panes("tall"), 3);

  await page.evaluate(() => QvChartsHarness.mountPage("#/marketCharts?market=0xm.1&runner=7&event=A%20v%20B"));
  await page.waitForTimeout(100);
  check("charts page asks for ticks", await page.evaluate(() => window.__asked[0]), { marketId: "0xm.1", windowSelectionId: "7" });
  check("charts page title", await page.evaluate(() => document.title), "A v B - Chart");
  await page.evaluate((label) => {
    const now = Date.now();
    QvChartsHarness.send(`chart-roster//${label}`, { marketId: "0xm.1", runners: [{ selectionId: 7, runnerName: "A", price: 0.5 }, { selectionId: 8, runnerName: "B", price: 0.25 }] });
    QvChartsHarness.send(`chart-ticks//${label}`, { marketId: "0xm.1", ticks: [{ selectionId: 7, t: now - 2_000, price: 0.5, total: 0 }, { selectionId: 7, t: now, price: 0.45, total: 10 }] });
  }, CHARTS_LABEL);
  await page.waitForTimeout(500);
  check("charts page runner buttons", await page.$$eval("#page [data-page] button", (bs) => bs.map((b) => b.textContent).filter((t) => /^[AB] /.test(t))), ["A 2.00", "B 4.00"]);
  check("charts page draws the candles", await page.$$eval("#page [data-chart=candles] canvas", (cs) => cs.length > 0), true);
  check("charts page problems", problems, []);
  await page.close();
}
