// The relayer settings card in Chromium: the two options side by side, a refused stored key that
// "Test key" turns into the shared mode, and "Check again" resting between probes.
import { bundleRelayerCardHarness } from "./ladder-kit.mjs";

export async function checkRelayerCard({ base, check, openPage }) {
  const harness = await bundleRelayerCardHarness();
  const { page, problems } = await openPage(`${base}/__kit.html`);
  await page.evaluate(`${harness}; window.QvRelayerCard = QvRelayerCard;`);

  await page.evaluate(() => QvRelayerCard.mount({ storedKey: "old-key", mode: "own", keyAccepted: false }));
  await page.waitForSelector('[data-testid="relayer-shared"][data-state="available"]');
  const boxes = await page.evaluate(() =>
    ["relayer-own", "relayer-shared"].map((id) => {
      const r = document.querySelector(`[data-testid="${id}"]`).getBoundingClientRect();
      return { top: Math.round(r.top), wide: r.width > 200, tall: r.height > 40 };
    }),
  );
  check("relayer card options side by side", boxes[0].top === boxes[1].top && boxes.every((b) => b.wide && b.tall), true);
  check("relayer card own active first", await page.$eval('[data-testid="relayer-own"]', (e) => e.dataset.active), "true");

  await page.click('[data-testid="relayer-test"]');
  await page.waitForSelector('[data-testid="relayer-result"]');
  check("relayer card refused key text", await page.$eval('[data-testid="relayer-result"]', (e) => e.textContent), "Polymarket refused this key for your signer address.");
  check("relayer card switched to shared", await page.evaluate(() => QvRelayerCard.mode()), "shared");
  check("relayer card shared active", await page.$eval('[data-testid="relayer-shared"]', (e) => e.dataset.active), "true");

  const before = await page.evaluate(() => QvRelayerCard.probes());
  await page.click('[data-testid="relayer-check-again"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="relayer-check-again"]').disabled);
  await page.$eval('[data-testid="relayer-check-again"]', (b) => b.click());
  await page.waitForTimeout(200);
  check("relayer card check again probes once", (await page.evaluate(() => QvRelayerCard.probes())) - before, 1);
  check("relayer card counts down", /^Check again in \d+ s$/.test(await page.$eval('[data-testid="relayer-check-again"]', (e) => e.textContent)), true);
  check("relayer card page problems", problems, []);
  await page.evaluate(() => QvRelayerCard.unmount());
  await page.close();
}
