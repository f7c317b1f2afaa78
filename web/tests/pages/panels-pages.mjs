// The market window's panels in Chromium: the crypto window panel reading its window from the
// fake venue and painting a pushed coin price, in its narrow layout and with its chart, and the
// football panel drawing its odds chart from a published market, following the runner selected in
// the ladders and showing the live-scores store's line, and a store record as a header strip with its
// match timeline.
import { bundlePanelsHarness } from "./ladder-kit.mjs";

export async function checkMarketPanels({ base, check, openPage }) {
  const harness = await bundlePanelsHarness();
  const { page, problems } = await openPage(`${base}/__kit.html`);
  await page.evaluate(`${harness}; window.QvPanels = QvPanels;`);

  const b = Math.floor(Date.now() / 900_000) * 900;
  const slug = `btc-updown-15m-${b}`;
  const prev = `btc-updown-15m-${b - 900}`;
  const iso = (s) => new Date(s * 1000).toISOString();
  const event = (s, start, prices, meta) => ({
    slug: s, startTime: iso(start), endDate: iso(start + 900), ...(meta ? { eventMetadata: meta } : {}),
    markets: [{ outcomes: '["Up","Down"]', outcomePrices: prices, clobTokenIds: '["u","d"]' }],
  });
  const events = [event(slug, b, '["0.55","0.45"]', { priceToBeat: 100000 }), event(prev, b - 900, '["0","1"]')];

  await page.evaluate(({ slug, events }) => QvPanels.mountCryptoPanel(slug, events, 600, "full"), { slug, events });
  await page.waitForFunction(() => document.querySelector('[data-testid="crypto-panel-target"]')?.textContent === "To beat $100,000.00");
  await page.evaluate(() => QvPanels.pushPrice("crypto_prices_twap_sixty", "btc/usd", 99000));
  await page.waitForFunction(() => /Down is ahead/.test(document.querySelector('[data-testid="crypto-panel-direction"]')?.textContent ?? ""));
  check("crypto panel direction", await page.$eval('[data-testid="crypto-panel-direction"]', (e) => e.textContent), "▼ Down is ahead $1000.00 (−1.00%)");
  check("crypto panel last results", await page.$$eval('[data-testid="crypto-panel-last8"] [data-result]', (ds) => ds.map((d) => d.dataset.result)), ["down", "open", "open", "open", "open", "open", "open", "open"]);
  check("crypto panel wide layout", await page.$eval('[data-testid="crypto-panel"]', (e) => e.dataset.narrow), "0");
  await page.evaluate(() => QvPanels.pushPrice("crypto_prices_twap_sixty", "btc/usd", 99500));
  await page.waitForTimeout(1_200);
  await page.evaluate(() => QvPanels.pushPrice("crypto_prices_twap_sixty", "btc/usd", 100200));
  await page.waitForFunction(() => (document.querySelector('[data-testid="crypto-panel-chart"] path')?.getAttribute("d") ?? "").includes("L"));
  check("crypto panel chart draws the price against the line to beat", await page.$$eval('[data-testid="crypto-panel-chart"] line[data-line="target"]', (ls) => ls.length), 1);

  await page.evaluate(({ slug, events }) => QvPanels.mountCryptoPanel(slug, events, 380, "compact"), { slug, events });
  await page.waitForSelector('[data-testid="crypto-panel"][data-narrow="1"]');
  check("crypto panel narrow layout below 420 px", await page.$eval('[data-testid="crypto-panel"]', (e) => e.dataset.view), "compact");

  await page.evaluate(() => {
    const runner = (id, ltp) => ({ id, selectionId: id, runnerName: id, backRoute: { tokenId: `t${id}` }, best: { back: ltp - 0.01, lay: ltp + 0.01 }, lastPriceTraded: ltp });
    QvPanels.mountFootball("m1");
    QvPanels.publishMarkets({ m1: { marketId: "m1", conditionId: "c1::x", eventTypeId: "1", runners: [runner("Home", 0.5), runner("Away", 0.3)] } });
  });
  await page.waitForTimeout(1_200);
  await page.evaluate(() => {
    const runner = (id, ltp) => ({ id, selectionId: id, runnerName: id, backRoute: { tokenId: `t${id}` }, best: { back: ltp - 0.01, lay: ltp + 0.01 }, lastPriceTraded: ltp });
    QvPanels.publishMarkets({ m1: { marketId: "m1", conditionId: "c1::x", eventTypeId: "1", runners: [runner("Home", 0.55), runner("Away", 0.3)] } });
  });
  await page.waitForFunction(() => (document.querySelector('[data-testid="football-panel"] svg path')?.getAttribute("d") ?? "").includes("V"));
  check("football panel is 200 px wide", await page.$eval('[data-testid="football-panel"]', (e) => Math.round(e.getBoundingClientRect().width)), 200);
  check("football chart fills its 168 px", await page.$eval('[data-testid="football-panel"] svg', (e) => Math.round(e.getBoundingClientRect().height)), 168);

  await page.evaluate(() => QvPanels.selectRunner("Away"));
  const follows = await page.waitForFunction(() => document.querySelector('[data-testid="football-panel"]')?.textContent.includes("BACK 3.45"), null, { timeout: 5_000 }).then(() => true, () => false);
  check("football panel follows the selected runner", follows, true);

  await page.evaluate(() => {
    const runner = (id, ltp) => ({ id, selectionId: id, runnerName: id, backRoute: { tokenId: `t${id}` }, best: { back: ltp - 0.01, lay: ltp + 0.01 }, lastPriceTraded: ltp });
    QvPanels.publishMarkets({ m2: { marketId: "m2", conditionId: "c2::x", eventTypeId: "1", event: { id: "e5" }, runners: [runner("Home", 0.5), runner("Away", 0.3)] } });
    const incidents = [
      { incidentType: "goal", incidentClass: "regular", time: 45, addedTime: 2, player: { name: "A very long player name indeed" }, assist1: { name: "Someone Else" } },
      { incidentType: "card", incidentClass: "yellow", time: 70, player: "Rice", reason: "Foul" },
    ];
    QvPanels.mountFootball("m2", { e5: { status: "IN_PLAY", inPlayMatchStatus: "SecondHalfKickOff", elapsedRegularTime: 71, score: { home: { score: 1 }, away: { score: 0 } }, incidents } });
  });
  await page.waitForSelector('[data-testid="football-live-line"]');
  check("football live line", await page.$eval('[data-testid="football-live-line"] > div', (e) => e.textContent), "● LIVE 1 - 0 71'");
  check("football incidents, latest first", await page.$$eval('[data-testid="football-live-line"] [data-incident]', (ds) => ds.map((d) => d.textContent)), ['70" Yellow card: Rice, Reason: Foul', '45+2" GOAL! A very long player name indeed, Assist: Someone Else']);
  check("football incidents stay inside the panel", await page.$$eval('[data-testid="football-live-line"] [data-incident]', (ds) => ds.every((d) => d.getBoundingClientRect().right <= d.closest('[data-testid="football-panel"]').getBoundingClientRect().right + 0.5)), true);

  await page.evaluate(() => {
    const incidents = [
      { incidentType: "goal", incidentClass: "regular", time: 46, player: "Saka", isHome: true },
      { incidentType: "card", incidentClass: "red", time: 60, player: "Caicedo", isHome: false },
    ];
    const record = { status: "IN_PLAY", elapsedRegularTime: 61, score: { home: { name: "Arsenal", score: 1 }, away: { name: "Chelsea", score: 0 } }, incidents };
    QvPanels.mountFootballHeader("e8", { e8: record }, 480);
  });
  await page.waitForSelector('[data-testid="football-timeline"] [data-incident]');
  const placed = await page.$eval('[data-testid="football-timeline"]', (line) => {
    const box = line.getBoundingClientRect();
    const mid = (e) => { const r = e.getBoundingClientRect(); return Math.round(((r.left + r.width / 2 - box.left) / box.width) * 1000) / 1000; };
    return { goal: mid(line.querySelector('[data-incident="goal"]')), half: mid(line.querySelector('[data-mark="45\'"]')), title: line.querySelector('[data-incident="card"]').title };
  });
  check("football timeline places incidents at minute / 92", placed, { goal: 0.5, half: Math.round((45 / 92) * 1000) / 1000, title: '60" Red card: Caicedo' });
  check("football header shows the away red card", await page.$$eval('[data-red-cards="away"] > span', (s) => s.length), 1);
  check("market panels page problems", problems, []);
  await page.evaluate(() => QvPanels.unmount());
  await page.close();
}
