// The navigator's screens in Chromium: the home screen's grid over the fake venue's catalogue and
// a market opened from it, the crypto up-or-down list painting a pushed price, and the venue
// status banner turning into its pill.
import { bundleNavigatorHarness } from "./ladder-kit.mjs";

const market = (id, q, p) => ({
  id, conditionId: `0x${id}`, question: q, groupItemTitle: q, outcomes: '["Yes","No"]', outcomePrices: `["${p}","0"]`,
  clobTokenIds: `["${id}1","${id}2"]`, active: true, closed: false, volume: 2000,
});
const EVENTS = [
  { id: "p1", slug: "p1", title: "Who wins the mayoral race?", volume: 2_000_000, endDate: "2030-01-01T00:00:00Z", tags: [{ slug: "politics" }], markets: [market("p10", "Alice", "0.6"), market("p11", "Bob", "0.4")] },
  { id: "p2", slug: "p2", title: "Will the river flood in May?", volume: 40_000, endDate: "2030-01-01T00:00:00Z", tags: [{ slug: "politics" }], markets: [market("p20", "Yes", "0.2")] },
  { id: "p3", slug: "p3", title: "Will the bridge open?", volume: 10_000, endDate: "2030-01-01T00:00:00Z", tags: [{ slug: "politics" }], markets: [market("p30", "Yes", "0.7")] },
];

export async function checkNavigatorPages({ base, check, openPage }) {
  const harness = await bundleNavigatorHarness();
  const { page, problems } = await openPage(`${base}/__kit.html`);
  await page.evaluate(`${harness}; window.QvNavigator = QvNavigator;`);

  await page.evaluate((events) => QvNavigator.mountHome(events), EVENTS);
  await page.waitForSelector('[data-testid="future-box-p3"]');
  const boxes = await page.$$eval('[data-testid^="future-box-"]', (els) => els.map((e) => {
    const r = e.getBoundingClientRect();
    return { id: e.dataset.testid, w: Math.round(r.width) > 200, h: Math.round(r.height), top: Math.round(r.top) };
  }));
  // The first future over $1M takes two grid rows; the others sit beside it, one row high.
  check("home grid: the featured future is two rows high", boxes[0].h > boxes[1].h * 1.5, true);
  check("home grid: futures side by side", boxes[1].top === boxes[0].top && boxes.every((b) => b.w), true);
  check("home grid: volume texts", await page.$$eval('[data-testid^="future-box-"]', (els) => els.map((e) => e.textContent.match(/\$[\d.]+[KMB]?/)?.[0])), ["$2.0M", "$40K", "$10K"]);
  await page.click('[data-testid="future-box-p2"]');
  await page.waitForSelector('[data-testid="event-dialog"] [data-testid="market-row"]');
  check("event dialog is over the page", await page.$eval('[data-testid="event-dialog"]', (e) => {
    const r = e.getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + 10)?.closest('[data-testid="event-dialog"]') !== null;
  }), true);
  await page.click('[data-testid="market-row"]');
  await page.click('[data-testid="market-row"]');
  check("opening twice opens one market window", await page.evaluate(() => QvNavigator.opened), ["0xp20:::marketView"]);

  const b = Math.floor(Date.now() / 900_000) * 900;
  const slug = `btc-updown-15m-${b}`;
  const iso = (s) => new Date(s * 1000).toISOString();
  await page.evaluate(({ events }) => QvNavigator.mountCrypto("15m", events), {
    events: [{ slug, startTime: iso(b), endDate: iso(b + 900), eventMetadata: { priceToBeat: 100000 }, markets: [{ outcomes: '["Up","Down"]', outcomePrices: '["0.55","0.45"]', clobTokenIds: '["u","d"]' }] }],
  });
  await page.waitForFunction(() => document.querySelector('[data-testid="crypto-row-btc"] [data-cell="market"]')?.textContent === "Up 55¢Down 45¢");
  await page.evaluate(() => QvNavigator.pushPrice("crypto_prices_twap_sixty", "btc/usd", 99000));
  await page.waitForFunction(() => document.querySelector('[data-testid="crypto-row-btc"] [data-cell="change"]')?.textContent === "−1.00%");
  check("crypto change painted in the falling colour", await page.$eval('[data-testid="crypto-row-btc"] [data-cell="change"]', (e) => getComputedStyle(e).color !== getComputedStyle(e.parentElement).color), true);

  await page.evaluate(() => QvNavigator.mountStatus());
  // The provider listens from its first effect on.
  await page.waitForTimeout(300);
  for (let i = 0; i < 2; i++) await page.evaluate(() => window.dispatchEvent(new CustomEvent("pm-status-order-reject", { detail: { kind: "server", at: Date.now() } })));
  await page.waitForSelector('[data-testid="venue-status-banner"]');
  check("status banner spans the window", await page.$eval('[data-testid="venue-status-banner"]', (e) => Math.round(e.getBoundingClientRect().width)), 1000);
  await page.click('[data-testid="venue-status-banner"] >> text=Minimise');
  await page.waitForSelector('[data-testid="venue-status-pill"]');
  check("the minimised incident is a pill that names it", await page.$eval('[data-testid="venue-status-pill"]', (e) => [e.getBoundingClientRect().height > 0, e.title.startsWith("Show the Polymarket alert: Polymarket · Incident")]), [true, true]);
  check("navigator page problems", problems, []);
  await page.evaluate(() => QvNavigator.unmount());
  await page.close();
}
