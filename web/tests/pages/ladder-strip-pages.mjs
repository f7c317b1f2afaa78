// The ladder strip in Chromium: cards side by side with their gaps, sized from the strip's width
// with dynamic ladder widths (following the strip when it resizes), scrolling sideways at their
// set width otherwise, reordered by a real mouse drag of a header, and the window asked to follow
// an added or removed card.
import { bundle, fakeShellScript } from "./ladder-kit.mjs";

export async function checkLadderStrip({ base, check, context }) {
  const harness = await bundle("ladder-strip-entry.tsx", "QvLadderStrip");
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript(fakeShellScript("0xm1:::marketView"));
  await page.goto(`${base}/__kit.html`, { waitUntil: "load" });
  await page.evaluate(`${harness}; window.QvLadderStrip = QvLadderStrip;`);
  const settle = () => page.waitForTimeout(150);
  const layout = () => page.evaluate(() => QvLadderStrip.layout());
  const order = async () => (await layout()).map((c) => c.id);
  const log = () => page.evaluate(() => QvLadderStrip.log.splice(0));
  const round = (v) => Math.round(v * 100) / 100;

  // Dynamic widths: three cards share 458 px, 4 px apart, and each ladder fills its card.
  const dynamic = { marketGlobal: { dynamicLadderWidth: true } };
  await page.evaluate((settings) => QvLadderStrip.mount({ width: 458, settings }), dynamic);
  await page.waitForSelector('[data-testid="market-ladder"] .pm-ladder-canvas');
  await settle();
  let cards = await layout();
  const first = cards[0].left;
  check(
    "strip: three cards share the width, 4 px apart",
    cards.map((c) => [c.id, round(c.left - first), c.width]),
    [["a", 0, 150], ["b", 154, 150], ["c", 308, 150]],
  );
  // The ladder's cells fill the card less its minimap and borders: 150 − 8 − 2.
  check("strip: each ladder's rows are the card's content width", cards.map((c) => Math.abs(c.canvas - 140) <= 1), [true, true, true]);

  // The strip follows its own width.
  await page.evaluate(() => QvLadderStrip.setWidth(608));
  await settle();
  check("strip: cards follow the strip's new width", (await layout()).map((c) => c.width), [200, 200, 200]);

  // A header dragged with the mouse onto the first card's left half moves that card first.
  const header = (id) => `[data-testid="market-ladder"][data-selection="${id}"] .pm-runner-header`;
  await page.dragAndDrop(header("c"), `[data-testid="market-ladder"][data-selection="a"] .pm-runner-card`, { targetPosition: { x: 10, y: 200 } });
  await settle();
  check("strip: a dragged card drops where it is let go", await order(), ["c", "a", "b"]);
  await page.dragAndDrop(header("c"), `[data-testid="market-ladder"][data-selection="b"] .pm-runner-card`, { targetPosition: { x: 190, y: 200 } });
  await settle();
  check("strip: and back to the end", await order(), ["a", "b", "c"]);

  // Adding the fourth runner asks the window for one more card and its gap; removing gives it back.
  await page.click(`${header("a")} button[title="Add Runner"]`);
  await page.click('[role="menuitem"]:has-text("Runner D")');
  await settle();
  check("strip: an added runner goes last", await order(), ["a", "b", "c", "d"]);
  await page.click(`${header("b")} button[title="Remove Runner"]`);
  await settle();
  check("strip: a removed runner leaves", await order(), ["a", "c", "d"]);
  // 608 px hold three cards of 200 (+4 each) or four of 149 (+4 each).
  check("strip: the window is asked to follow each card", await log(), [["delta", 204], ["count", 4], ["delta", -153], ["count", 3]]);

  // Without dynamic widths the cards keep their set width and the strip scrolls sideways.
  await page.evaluate(() => QvLadderStrip.mount({ width: 300, settings: { marketGlobal: { dynamicLadderWidth: false, ladderRowWidth: 3 }, ladderColumns: { active: ["pnl", "lay", "center", "back"] } } }));
  await page.waitForSelector('[data-testid="market-ladder"] .pm-ladder-canvas');
  await settle();
  cards = await layout();
  // Four columns of the third width preset (48 px), the minimap and the borders.
  check("strip: set-width cards", cards.map((c) => c.width), [202, 202, 202]);
  check(
    "strip: scrolls sideways over cards wider than itself",
    await page.$eval('[data-testid="ladder-strip"]', (s) => [s.clientWidth, s.scrollWidth > s.clientWidth, getComputedStyle(s).overflowX]),
    [300, true, "auto"],
  );
  check("strip: page problems", problems, []);
  await page.evaluate(() => QvLadderStrip.unmount());
  await page.close();
}
