// The bets page and the analytics page in Chromium: the account's statement from the fake venue
// archived in the browser's indexed database, then shown as history, rebates and profit and loss.
import { bundleAccountViewsHarness } from "./ladder-kit.mjs";

const WALLET = "0x00000000000000000000000000000000000000dd";
const nowS = Math.floor(Date.now() / 1000);
const row = (i, extra) => ({ proxy_wallet: WALLET, timestamp: nowS - 3600 * (i + 1), transaction_hash: `0x${(i + 1).toString(16).padStart(4, "0")}`, ...extra });
const ROWS = [
  row(0, { type: "TRADE", side: "SELL", condition_id: "0xa1", size: 24, price: 0.5, usdc_size: 12, title: "Arsenal v Chelsea", outcome: "Arsenal" }),
  row(1, { type: "TRADE", side: "BUY", condition_id: "0xa1", size: 10, price: 0.5, usdc_size: 5, title: "Arsenal v Chelsea", outcome: "Arsenal" }),
  row(2, { type: "TAKER_REBATE", usdc_size: 0.75 }),
];

export async function checkAccountViews({ base, check, openPage }) {
  const harness = await bundleAccountViewsHarness();
  const { page } = await openPage(`${base}/__kit.html`);
  await page.evaluate(`${harness}; window.QvAccountViews = QvAccountViews;`);

  await page.evaluate(({ w, rows }) => QvAccountViews.mount("my-bets", w, rows), { w: WALLET, rows: ROWS });
  await page.waitForSelector('[data-testid="history-group"]');
  const market = await page.$eval('[data-testid="history-group"]', (g) => [g.querySelector(".title").textContent, g.querySelector(".value").textContent, g.querySelector(".count").textContent]);
  check("bets page history groups the market's trades", market, ["Arsenal v Chelsea", "+$7.00", "2 trades"]);
  await page.click('[data-testid="history-group"] button');
  const history = await page.$$eval('[data-testid="history-row"]', (rs) => rs.map((r) => [r.querySelector(".badge").textContent, r.querySelector(".value").textContent]));
  check("bets page history from the archive", history, [["Sell", "+$12.00"], ["Buy", "−$5.00"], ["Rebate", "+$0.75"]]);
  await page.click('[data-tab="tier"]');
  await page.waitForSelector('[data-testid="taker-all"]');
  check("bets page rebates paid", await page.$eval('[data-testid="taker-all"]', (e) => e.textContent), "$0.75");
  await page.evaluate(() => QvAccountViews.unmount());

  // A second page over the same database: the archive is read back and only the top page is fetched.
  const readsBefore = await page.evaluate(() => QvAccountViews.activityReads());
  await page.evaluate(({ w, rows }) => QvAccountViews.mount("analytics", w, rows), { w: WALLET, rows: ROWS });
  await page.waitForFunction(() => document.querySelector('[data-testid="kpi-trades"]')?.textContent === "2");
  // The overview's cumulative chart draws on a canvas and ends at the net, rebate included.
  await page.waitForSelector('[data-testid="cumulative-chart"] canvas');
  check("analytics cumulative chart total", await page.$eval('[data-testid="cumulative-chart"]', (e) => e.dataset.total), "7.75");
  await page.click('[data-view="pnl"]');
  const pnl = await page.evaluate(() => ["gross", "fees", "rebates", "net"].map((k) => document.querySelector(`[data-testid="pnl-${k}"]`).textContent));
  check("analytics profit and loss", pnl, ["$7.00", "—", "$0.75", "$7.75"]);
  check("analytics sync read one page", (await page.evaluate(() => QvAccountViews.activityReads())) - readsBefore, 1);
  check("analytics net is visible", await page.$eval('[data-testid="pnl-net"]', (e) => e.getBoundingClientRect().height > 0), true);
  await page.close();
}
