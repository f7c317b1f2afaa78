// The market page's own parts in Chromium: the open markets arranged by a real mouse drag, the
// selectors and buttons of its header, and the replace-market confirm.
import { bundleMarketPageHarness } from "./ladder-kit.mjs";

export async function checkMarketPage({ base, check, openPage }) {
  const harness = await bundleMarketPageHarness();
  const { page, problems } = await openPage(`${base}/__kit.html`);
  await page.evaluate(`${harness}; window.QvMarketPage = QvMarketPage;`);
  await page.evaluate(() => QvMarketPage.mount());
  const order = () => page.$$eval('[data-testid="open-market-row"]', (rs) => rs.map((r) => r.dataset.market));
  const log = () => page.evaluate(() => QvMarketPage.log.splice(0));

  check("market page rows show their event-type icons", await page.$$eval('[data-testid="open-market-row"] > span[aria-hidden]', (s) => s.map((e) => e.textContent)), ["⚽", "🎾", "🏀", "📅"]);
  // A drag with the mouse, the way a user does it: the first row onto the third, then the last onto the first.
  const drag = async (from, to) => {
    await page.dragAndDrop(`[data-testid="open-market-row"][data-market="${from}"]`, `[data-testid="open-market-row"][data-market="${to}"]`);
    await page.waitForTimeout(50);
  };
  await drag("a", "c");
  check("market page drag moves a row down onto the target's place", await order(), ["b", "c", "a", "d"]);
  await drag("d", "b");
  check("market page drag moves a row up onto the target's place", await order(), ["d", "b", "c", "a"]);
  check("market page drags report the arrangement and open nothing", await log(), [
    ["arrange", ["b", "c", "a", "d"]],
    ["arrange", ["d", "b", "c", "a"]],
  ]);
  await page.click('[data-testid="open-market-row"][data-market="b"]');
  await page.click('[data-testid="open-market-row"][data-market="c"] [data-testid="open-market-close"]');
  check("market page row click opens, its close button only closes", await log(), [
    ["open", "b"],
    ["close", "c"],
  ]);

  await page.selectOption('[data-testid="market-view-select"]', "grid");
  await page.selectOption('[data-testid="order-type-select"]', "liability");
  await page.selectOption('[data-testid="order-by-select"]', "favourite");
  await page.click('[data-testid="stake-buttons"] button >> nth=1');
  await page.click('[data-testid="ladder-layout-button"]');
  await page.click('[data-testid="radar-button"]');
  const got = await log();
  check("market page selectors and buttons", got.map(([k]) => k), ["view", "plan", "orderBy", "stake", "layout", "radar"]);
  check("market page selectors' values", got.slice(0, 3), [["view", "grid"], ["plan", "liability"], ["orderBy", "favourite"]]);
  check("market page order type shows the chosen plan only", await page.$$eval('[data-testid="order-type-select"] option', (os) => os.map((o) => o.textContent)), ["Stake", "Liability", "Exposure"]);

  await page.selectOption('[data-testid="event-market-select"]', "m2");
  await page.waitForSelector('[data-testid="replace-market-confirm"]');
  check("market page replace confirm text", await page.$eval('[data-testid="replace-market-confirm"]', (d) => d.innerText.split("\n").filter(Boolean)), [
    "Are you sure you want to replace this market?",
    "Closing this market will cancel all pending bets in this market.",
    "Cancel",
    "Replace Markets",
  ]);
  await page.keyboard.press("Escape");
  await page.selectOption('[data-testid="event-market-select"]', "m2");
  await page.click('[data-testid="replace-market-confirm-ok"]');
  check("market page replace confirm: Escape keeps, the button replaces", await log(), [
    ["replace", null],
    ["replace", "m2"],
  ]);
  check("market page problems", problems, []);
  await page.evaluate(() => QvMarketPage.unmount());
  await page.close();
}
