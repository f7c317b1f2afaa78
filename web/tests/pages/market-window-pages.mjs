// The market window in Chromium: its loader covering the window until the market's data is there,
// the grid view with the market's bets and its cancel buttons, and the event's markets menu
// dropping over the ladders.
import { bundle, fakeShellScript } from "./ladder-kit.mjs";

const LABEL = "0xm1:::marketView";
// The window calls the fixture's page answers: a window the size of the page on no known monitor.
const ANSWERS = `{
  "window.set_title": () => null,
  "window.title": () => "Market",
  "window.inner_size": () => ({ width: innerWidth, height: innerHeight }),
  "window.outer_size": () => ({ width: innerWidth, height: innerHeight + 30 }),
  "window.outer_position": () => ({ x: 0, y: 0 }),
  "window.scale_factor": () => 1,
  "window.current_monitor": () => null,
  "window.get_all_windows": () => ["main", ${JSON.stringify(LABEL)}],
  "window.set_size": () => null,
  "window.set_position": () => null,
  "window.set_focus": () => null,
}`;

export async function checkMarketWindow({ base, check, openPage }) {
  const harness = await bundle("market-window-harness-entry.tsx", "QvMarketWindow");
  const { page, problems } = await openPage(`${base}/__kit.html`);
  await page.evaluate(`${fakeShellScript(LABEL, ANSWERS)}; ${harness}; window.QvMarketWindow = QvMarketWindow;`);

  // The loader covers the whole window until the runners arrive.
  await page.evaluate(() => QvMarketWindow.mount({}, { withRunners: false }));
  await page.waitForSelector('[data-testid="loading-message"]');
  check("market window loader text", await page.$eval('[data-testid="loading-message"]', (e) => e.textContent), "Loading market data...");
  check("market window loader covers the window", await page.evaluate(() => {
    const r = document.querySelector('[data-testid="loading-veil"]').getBoundingClientRect();
    const top = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    return [r.left, r.top, r.width === innerWidth, r.height === innerHeight, !document.querySelector('[data-testid="market-window"]').contains(top)];
  }), [0, 0, true, true, true]);
  await page.evaluate(() => QvMarketWindow.publish());
  await page.waitForSelector('[data-testid="loading-veil"]', { state: "detached", timeout: 10_000 });
  check("market window ladders once the loader has gone", await page.$$eval('[data-testid="market-ladder"]', (ls) => ls.length), 3);

  // The grid view: matched and unmatched bets newest first, three cancel buttons on the
  // unmatched heading's line, each cancelling its own set.
  await page.evaluate(() => QvMarketWindow.mount({ global: { defaultMarketView: "grid" } }));
  await page.waitForSelector('[data-testid="market-grid-view"] .pm-market-grid', { timeout: 10_000 }).catch((e) => {
    throw new Error(`${e.message} ${problems}`);
  });
  const grid = await page.evaluate(() => {
    const view = document.querySelector('[data-testid="market-grid-view"]');
    const heading = document.querySelector('[data-testid="grid-unmatched"] > div');
    const buttons = ["back", "lay", "all"].map((k) => document.querySelector(`[data-testid="grid-cancel-${k}"]`).getBoundingClientRect());
    const label = heading.querySelector("span").getBoundingClientRect();
    const matched = [...document.querySelectorAll('[data-testid="grid-matched"] .pm-bets-list-row')];
    return {
      matched: matched.map((r) => [r.querySelector(".pm-bet-runner").textContent, r.dataset.side]),
      sidesDiffer: new Set(matched.map((r) => getComputedStyle(r).backgroundColor)).size === 2,
      unmatched: [...document.querySelectorAll('[data-testid="grid-unmatched"] .pm-bet-row')].map((r) => r.dataset.betId),
      buttonsInLine: buttons.every((b) => Math.abs(b.top - buttons[0].top) < 1 && b.left > label.right) && buttons[0].right <= buttons[1].left && buttons[1].right <= buttons[2].left,
      noSideways: view.scrollWidth <= view.clientWidth,
      ladders: document.querySelectorAll('[data-testid="market-ladder"]').length,
    };
  });
  check("market window grid view", grid, { matched: [["Chelsea", "lay"], ["Arsenal", "back"]], sidesDiffer: true, unmatched: ["u2", "u1"], buttonsInLine: true, noSideways: true, ladders: 0 });
  for (const k of ["back", "lay", "all"]) await page.click(`[data-testid="grid-cancel-${k}"]`);
  check("market window grid cancel buttons", await page.evaluate(() => QvMarketWindow.calls.map((c) => [c.name, c.args[0].bets.map((b) => b.betId)])), [
    ["cancelBet", ["u2"]],
    ["cancelBet", ["u1"]],
    ["cancelBet", ["u2", "u1"]],
  ]);
  await page.click('[data-testid="toggle-market-view"]');
  await page.waitForSelector('[data-testid="market-ladder"]');
  check("market window grid toggle back to the ladders", await page.$eval('[data-testid="toggle-market-view"]', (e) => e.textContent), "Grid view");

  // The event's markets menu drops from the strip over the ladders, scrolls a long list, and hands
  // the chosen market to the main window.
  await page.evaluate(() => {
    window.__opened = [];
    window.__QV_SHELL__.listen("open-market-from-undock", (e) => window.__opened.push(e.payload.market.marketId));
  });
  await page.click('[data-testid="event-markets"]');
  await page.waitForSelector('[data-testid="event-markets-group"]');
  await page.$$eval('[data-testid="event-markets-group"][aria-expanded="false"]', (gs) => gs.forEach((g) => g.click()));
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="event-market"]').length === 31);
  const menu = await page.evaluate(() => {
    const m = document.querySelector('[data-testid="event-markets-menu"]');
    const r = m.getBoundingClientRect();
    const button = document.querySelector('[data-testid="event-markets"]').getBoundingClientRect();
    const ladder = document.querySelector('[data-testid="market-ladder"]').getBoundingClientRect();
    const overLadder = document.elementFromPoint(Math.min(r.right, ladder.right) - 10, Math.max(r.top, ladder.top) + 10);
    return {
      below: Math.abs(r.top - button.bottom) <= 2,
      inside: r.left >= 0 && r.right <= innerWidth,
      height: Math.round(r.height),
      scrolls: m.scrollHeight > m.clientHeight,
      onTop: m.contains(overLadder),
      current: [...m.querySelectorAll('[data-testid="event-market"][data-current]')].map((e) => e.textContent),
    };
  });
  check("market window markets menu", menu, { below: true, inside: true, height: 360, scrolls: true, onTop: true, current: ["● Match Odds"] });
  await page.click('[data-testid="event-market"]:text-is("Over/Under 3.5")');
  check("market window markets menu hands over the chosen market and closes", [await page.evaluate(() => window.__opened), await page.$('[data-testid="event-markets-menu"]')], [["0xg3"], null]);
  await page.click('[data-testid="event-markets"]');
  await page.waitForSelector('[data-testid="event-markets-menu"]');
  await page.keyboard.press("Escape");
  check("market window markets menu closes on Escape", await page.waitForSelector('[data-testid="event-markets-menu"]', { state: "detached", timeout: 2_000 }).then(() => true, () => false), true);

  check("market window page problems", problems, []);
  await page.evaluate(() => QvMarketWindow.unmount());
  await page.close();
}
