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

  // The dialog follows its header under the pointer.
  const before = await page.$eval('[data-testid="event-dialog"]', (e) => e.getBoundingClientRect().toJSON());
  const head = await page.$eval('[data-testid="event-dialog"] [data-testid="panel-header"] h2', (e) => e.getBoundingClientRect().toJSON());
  await page.mouse.move(head.x + 5, head.y + 5);
  await page.mouse.down();
  await page.mouse.move(head.x + 85, head.y + 45, { steps: 4 });
  await page.mouse.up();
  const after = await page.$eval('[data-testid="event-dialog"]', (e) => e.getBoundingClientRect().toJSON());
  check("the event dialog moves by its header", [Math.round(after.x - before.x), Math.round(after.y - before.y)], [80, 40]);
  await page.click('[data-testid="event-dialog-close"]');

  // A newer price paints in place, with the rise played.
  await page.evaluate((e) => QvNavigator.publishEvents([{ ...e, markets: [{ ...e.markets[0], outcomePrices: '["0.8","0"]' }, e.markets[1]] }]), EVENTS[0]);
  check("a newer price paints with its rise", await page.$eval('[data-testid="future-box-p1"] [data-testid="price-tick"]', (e) => [e.textContent, e.dataset.tick, getComputedStyle(e.firstElementChild).animationName, getComputedStyle(e.firstElementChild.firstElementChild).animationName]), ["80¢", "up", "qv-flash-price", "qv-tick-up"]);

  // A long grid mounts only what is near the view.
  // (Sports futures read 100 a page.)
  const many = Array.from({ length: 100 }, (_, i) => ({ ...EVENTS[2], id: `m${i}`, slug: `m${i}`, title: `Who wins trophy number ${i}?`, tags: [{ slug: "sports" }] }));
  await page.evaluate((events) => QvNavigator.mountHome(events, { selectedTagSlug: "sports", selectedEventType: "futures" }), many);
  await page.waitForFunction(() => document.querySelectorAll("[data-near]").length === 100 && document.querySelector('[data-near="true"]'));
  const nearCount = () => page.$$eval("[data-near]", (els) => els.map((e) => e.dataset.near === "true"));
  const first = await nearCount();
  check("far grid items stay unmounted", [first[0], first.at(-1), first.filter(Boolean).length < 100], [true, false, true]);
  await page.$eval('[data-testid="home-scroller"]', (e) => e.scrollTo(0, e.scrollHeight));
  await page.waitForFunction(() => document.querySelector("[data-near]:last-child")?.getAttribute("data-near") === "true");
  const scrolled = await page.$$eval("[data-near]", (els) => els.map((e) => [e.dataset.near, Math.round(e.getBoundingClientRect().height)]));
  check("items scrolled far away keep their height", [scrolled[0][0], scrolled[0][1] >= 132], ["false", true]);

  // The tree of today's matches from the games board, grouped by sport and competition.
  const start = Math.min(Date.now() + 120_000, new Date().setHours(24, 0, 0, 0) - 1000);
  const board = {
    v: 1, series: [], generatedAt: Date.now(), complete: true,
    tags: [[1, "sports", "Sports"], [2, "soccer", "Soccer"], [3, "epl", "EPL"], [4, "nba", "NBA"]],
    games: [
      { id: 1, slug: "epl-a", title: "Arsenal vs. Chelsea", tags: [0, 1, 2], start },
      { id: 2, slug: "nba-b", title: "Lakers vs. Celtics", tags: [0, 3], start },
    ],
  };
  await page.evaluate(({ board }) => QvNavigator.mountHome([], { selectedTagSlug: "sports", viewMode: "tree" }, board), { board });
  await page.waitForSelector('[data-testid="tree-leaf-football:epl"] [data-testid="match-node-1"]');
  check("tree groups by sport then competition", await page.$$eval('[data-testid^="tree-node-"] > summary', (els) => els.map((e) => e.textContent)), ["Soccer 1", "Basketball 1"]);
  await page.click('[data-testid="hidden-sports"]');
  check("the hidden sports menu opens over the list", await page.$eval('[data-testid="hidden-sports-menu"]', (e) => {
    const r = e.getBoundingClientRect();
    return r.height > 100 && document.elementFromPoint(r.left + 10, r.top + 10)?.closest('[data-testid="hidden-sports-menu"]') !== null;
  }), true);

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
