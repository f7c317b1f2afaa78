// The market window's own parts in Chromium: the bets side panel with its sections and options,
// the information strip's football score and tennis scoreboard at the widths that show them, and
// the crypto price-view question.
import { bundle } from "./ladder-kit.mjs";

const bundleHarness = () => bundle("market-window-parts-harness-entry.tsx", "QvWindowParts");

export async function checkMarketWindowParts({ base, check, openPage }) {
  const harness = await bundleHarness();
  const { page, problems } = await openPage(`${base}/__kit.html`);
  await page.evaluate(`${harness}; window.QvWindowParts = QvWindowParts;`);
  const box = (sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  const count = (sel) => page.$$eval(sel, (es) => es.length);

  // ---- bets side panel
  await page.evaluate(() => {
    const runners = [{ selectionId: "1", runnerName: "Arsenal", runnerInventory: { yesShares: 10, noShares: 0 } }, { selectionId: "2", runnerName: "Spurs" }];
    const fill = (id, sel, at) => ({ betId: id, selectionId: sel, side: "BACK", price: 0.5, avgPriceMatched: 0.5, size: 10, sizeMatched: 10, placedDate: at });
    const t = Date.parse("2026-01-01T10:00:00Z");
    QvWindowParts.mountBetsPanel([fill("a", "1", t), fill("b", "2", t + 1000), fill("c", "9", t + 2000)], [{ betId: "u", selectionId: "1", side: "LAY", price: 0.6, size: 4, sizeRemaining: 4, placedDate: t }], runners);
  });
  await page.waitForSelector('[data-testid="bets-side-panel"] .pm-bets-list-row');
  check("side panel is 304 px wide", Math.round((await box('[data-testid="bets-side-panel"]')).w), 304);
  check("side panel lists the matched bets", await count('[data-testid="side-panel-matched"] .pm-bets-list-row'), 3);
  await page.click('[data-testid="side-panel-options"]');
  await page.click('[data-testid="column-time"]');
  check("side panel time column shows on every row", await count('[data-testid="side-panel-matched"] .pm-bet-time'), 3);
  check("side panel rows stay one line with five columns", await page.$$eval('[data-testid="side-panel-matched"] .pm-bets-list-row', (rs) => rs.every((r) => r.getBoundingClientRect().height < 24)), true);
  await page.click('[data-testid="option-group"]');
  check("side panel groups by runner, Other last", await page.$$eval('[data-testid="side-panel-matched"] [data-testid="side-panel-group"] > div:first-child', (ds) => ds.map((d) => d.textContent)), ["Arsenal", "Spurs", "Other"]);
  for (const c of ["runner", "stake", "odds"]) await page.click(`[data-testid="column-${c}"]`);
  await page.click('[data-testid="column-time"]');
  check("side panel keeps its last column and says so", [await page.isChecked('[data-testid="column-time"]'), await page.textContent('[data-testid="side-panel-column-note"]')], [true, "At least one column stays on."]);
  await page.click('[data-testid="side-panel-fold-matched"]');
  check("side panel folds a section to its header", [await count('[data-testid="side-panel-matched"] .pm-bets-list-row'), Math.round((await box('[data-testid="side-panel-matched"]')).h) < 30], [0, true]);
  await page.click('[data-testid="side-panel-remove-unmatched"]');
  check("side panel offers a hidden section back", [await count('[data-testid="side-panel-unmatched"]'), await page.textContent('[data-testid="side-panel-add-back"]')], [0, "Add back:Unmatched"]);
  await page.click('[data-testid="side-panel-restore-unmatched"]');
  check("side panel brings the section back", await count('[data-testid="side-panel-unmatched"] .pm-bet-row'), 1);

  // ---- strip: football score
  const event = { id: "501", title: "Arsenal vs. Chelsea", gameId: 77, score: "2-0", period: "2H", live: true, elapsed: "70:01", teams: [{ name: "Chelsea", ordering: "away" }, { name: "Arsenal", ordering: "home" }] };
  const football = { marketId: "m1", status: "OPEN", inPlay: true, eventTypeId: "1", marketName: "Match Odds", event, runners: [{ selectionId: "1" }, { selectionId: "2" }] };
  await page.evaluate(({ football, event }) => QvWindowParts.mountStrip(football, 760, { events: { 501: event } }), { football, event });
  await page.waitForSelector('[data-testid="strip-football-score"]');
  check("strip football line from 700 px", await page.$eval('[data-testid="strip-football"]', (e) => e.textContent), "Arsenal2–0Chelsea70'");
  check("strip football leader highlighted", await page.$eval('[data-testid="strip-football-score"] span', (e) => getComputedStyle(e).color), "rgb(250, 204, 21)");
  check("strip football clock pulses while live", await page.$eval('[data-testid="strip-football-clock"]', (e) => getComputedStyle(e).animationName !== "none"), true);
  const strip = await box('[data-testid="market-status-strip"]');
  const line = await box('[data-testid="strip-football"]');
  check("strip football line sits in the one-row strip", [strip.h <= 30, line.y >= strip.y - 0.5 && line.y + line.h <= strip.y + strip.h + 0.5], [true, true]);
  await page.evaluate(({ football, event }) => QvWindowParts.mountStrip(football, 480, { events: { 501: event } }), { football, event });
  await page.waitForSelector('[data-testid="strip-football-score"]');
  check("strip football score without names below 700 px", [await count('[data-testid="strip-football-home"]'), await page.textContent('[data-testid="strip-football-score"]')], [0, "2–0"]);

  // ---- strip: tennis scoreboard
  const tennis = { marketId: "m2", status: "OPEN", eventTypeId: "2", eventId: "e1", event: { id: "e1", name: "Sinner v Alcaraz" }, runners: [{ selectionId: "1", runnerName: "Sinner" }, { selectionId: "2", runnerName: "Alcaraz" }] };
  const score = { setsA: 1, setsB: 0, gamesA: 3, gamesB: 2, pointsA: "40", pointsB: "15", server: "A", setScoresA: [6, 3], setScoresB: [4, 2] };
  await page.evaluate(({ tennis, score }) => QvWindowParts.mountStrip(tennis, 600, { tracked: true, tennisScore: score }), { tennis, score });
  await page.waitForSelector('[data-testid="strip-tennis"]');
  check("strip tennis points from the relay", await page.$$eval('[data-testid="strip-tennis"] .pm-score-points', (es) => es.map((e) => e.textContent)), ["40", "15"]);
  const t = await box('[data-testid="strip-tennis"]');
  const s = await box('[data-testid="market-status-strip"]');
  check("strip tennis scoreboard stays inside the strip", t.w > 0 && t.y >= s.y - 0.5 && t.y + t.h <= s.y + s.h + 0.5 && t.x + t.w <= s.x + s.w + 0.5, true);

  // ---- crypto price-view question
  await page.evaluate(() => QvWindowParts.mountPriceView("impliedOdds"));
  await page.waitForSelector('[data-testid="crypto-price-view"]');
  const dialog = await box('[data-testid="crypto-price-view"] > div');
  const vw = await page.evaluate(() => window.innerWidth);
  check("price-view question is centred", Math.abs(dialog.x + dialog.w / 2 - vw / 2) < 1, true);
  const cents = await box('[data-testid="crypto-price-view-cents"]');
  const standard = await box('[data-testid="crypto-price-view-standard"]');
  check("price-view choices side by side", [Math.abs(cents.y - standard.y) < 1, cents.x + cents.w <= standard.x], [true, true]);
  check("price-view previews", [await page.textContent('[data-testid="crypto-price-view-cents-preview"]'), await page.textContent('[data-testid="crypto-price-view-standard-preview"]')], ["63¢ · 62¢ · 61¢", "1.59 · 1.61 · 1.64"]);
  check("price-view focuses the venue's way first", await page.evaluate(() => document.activeElement?.dataset.testid), "crypto-price-view-cents");
  await page.click('[data-testid="crypto-price-view-standard"]');
  check("price-view choice is kept with its answer", [await count('[data-testid="crypto-price-view"]'), await page.evaluate(() => QvWindowParts.writes)], [0, [["crypto.priceView", "standard"], ["crypto.priceViewChosen", true]]]);
  await page.evaluate(() => QvWindowParts.mountPriceView("percentage"));
  await page.waitForSelector('[data-testid="crypto-price-view"]');
  await page.keyboard.press("Escape");
  check("price-view Escape keeps cents without an answer", [await count('[data-testid="crypto-price-view"]'), await page.evaluate(() => QvWindowParts.writes)], [0, []]);

  check("market window parts page problems", problems, []);
  await page.close();
}
