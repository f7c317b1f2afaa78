// Page checks of the tennis panel in Chromium: layout, the P1/P2 switch, and what-if prices on
// hover reaching the ladders' store.
import { bundleTennisHarness } from "./ladder-kit.mjs";

export async function checkTennisPanel({ base, check, openPage }) {
  const harness = await bundleTennisHarness();
  const { page, problems } = await openPage(`${base}/__kit.html`);
  await page.evaluate(`${harness}; window.QvTennisHarness = QvTennisHarness; QvTennisHarness.mount(0, 0.4)`);
  check("tennis panel waits for two prices", await page.$eval('[data-testid="tennis-matrix"]', (e) => [e.dataset.state, e.textContent]),
    ["waiting", "Waiting for market price…"]);

  await page.evaluate(() => QvTennisHarness.mount());
  const panel = await page.$('[data-testid="tennis-matrix"][data-state="ready"]');
  check("tennis panel is 240 wide", await panel.evaluate((e) => e.getBoundingClientRect().width), 240);
  check("tennis header", await page.$eval('[data-testid="tennis-names"]', (e) => e.textContent), "Sinner v Alcaraz");
  check("tennis surface tag", await page.$eval('[data-testid="tennis-surface"]', (e) => [e.textContent, getComputedStyle(e).color]),
    ["Grass", "rgb(22, 163, 74)"]);
  check("tennis score line", await page.$eval('[data-testid="tennis-score"]', (e) => e.textContent), "6–4 3–2");
  const grid = await page.evaluate(() => {
    const cell = (k) => document.querySelector(`[data-cell="${k}"]`);
    return {
      kinds: ["6-6", "7-6", "6-7", "7-5", "4-6"].map((k) => cell(k).dataset.kind),
      past: ["2-2", "3-1"].map((k) => cell(k).textContent),
      empty: cell("7-6").textContent,
      title: cell("4-2").title,
      // Eight rows of a header and eight cells, all inside the panel's width.
      right: Math.max(...[...document.querySelectorAll("[data-cell]")].map((e) => e.getBoundingClientRect().right)),
      panelRight: document.querySelector('[data-testid="tennis-matrix"]').getBoundingClientRect().right,
    };
  });
  check("tennis grid kinds", grid.kinds, ["tiebreak", "empty", "empty", "p1Set", "p2Set"]);
  check("tennis grid past cells", grid.past, ["·", "·"]);
  check("tennis grid empty cell", grid.empty, "");
  check("tennis grid title", /^4-2 · Jannik Sinner \d+\.\d\d \/ Carlos Alcaraz \d+\.\d\d$/.test(grid.title), true);
  check("tennis grid fits the panel", grid.right <= grid.panelRight, true);

  // Hovering a cell sends P1's chance and its complement to the ladders; leaving clears them.
  const p1Cell = await page.$eval('[data-cell="4-2"]', (e) => e.textContent);
  await page.hover('[data-cell="4-2"]');
  const hovered = await page.evaluate(() => QvTennisHarness.whatIf());
  check("hover sets what-if prices", [hovered.p1 > 0.5, Math.abs(hovered.p1 + hovered.p2 - 1) < 1e-12], [true, true]);
  check("hover price is the cell's", (1 / hovered.p1).toFixed(2), p1Cell);
  await page.hover('[data-cell="2-2"]');
  check("a past cell clears them", await page.evaluate(() => QvTennisHarness.whatIf()), { p1: null, p2: null });
  await page.hover('[data-whatif="p1Game"]');
  const row = await page.evaluate(() => QvTennisHarness.whatIf().p1);
  await page.hover('[data-point="win"]');
  const point = await page.evaluate(() => QvTennisHarness.whatIf().p1);
  check("rows and points set prices", [row > hovered.p1 - 1, point > 0 && point < 1], [true, true]);
  await page.mouse.move(700, 650);
  check("leaving the panel clears them", await page.evaluate(() => QvTennisHarness.whatIf()), { p1: null, p2: null });

  // The P2 view shows the second player's odds in the same cells.
  await page.click('[data-view="Y"]');
  const p2Cell = await page.$eval('[data-cell="4-2"]', (e) => e.textContent);
  check("P2 view shows the other side", Math.abs(1 / Number(p1Cell) + 1 / Number(p2Cell) - 1) < 0.02, true);
  check("P2 legend", await page.$eval('[data-testid="tennis-legend"]', (e) => e.textContent), "NowCarlos Alcaraz breaksHeldPath");

  await page.click('button[title="Hide the tennis matrix"]');
  check("close button", await page.evaluate(() => QvTennisHarness.closedCount()), 1);
  await page.hover('[data-cell="4-2"]');
  await page.evaluate(() => QvTennisHarness.unmount());
  check("unmounting clears what-if prices", await page.evaluate(() => QvTennisHarness.whatIf()), { p1: null, p2: null });
  check("tennis page problems", problems, []);
  await page.close();
}
