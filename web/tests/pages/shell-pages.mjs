// The application page's own barriers in Chromium: the user agreement that covers a first start
// until it is read to the end and accepted, and the title bar with the main window's close
// confirmation.
// An init script that starts a page as a returning user's, past the user agreement.
export const ACCEPTED_AGREEMENT_SCRIPT = `try {
  if (!localStorage.getItem("acceptedTiC")) localStorage.setItem("acceptedTiC", JSON.stringify({ version: "2.1", acceptedAt: "2026-01-01T00:00:00.000Z" }));
} catch {}`;

export async function checkShellBarriers({ base, check, openPage }) {
  const { page, problems } = await openPage(`${base}/index.html`, { acceptAgreement: false });
  // Earlier pages of this origin accepted it: start over as a first start.
  await page.evaluate(() => localStorage.removeItem("acceptedTiC"));
  await page.reload({ waitUntil: "load" });
  await page.waitForSelector('[data-testid="agreement-gate"]');
  const state = () =>
    page.evaluate(() => [
      document.querySelector('[data-testid="agreement-accept"]').disabled,
      document.querySelector('[data-testid="agreement-footer"]').textContent,
    ]);
  const scrolls = await page.$eval('[data-testid="agreement-body"]', (b) => b.scrollHeight - b.clientHeight > 24);
  check("agreement unread while its body scrolls", await state(), scrolls ? [true, "Scroll to the end to continue."] : [false, "You must accept these terms to use Quorvellan Polymarket."]);
  await page.$eval('[data-testid="agreement-body"]', (b) => b.scrollTo(0, b.scrollHeight));
  await page.waitForFunction(() => !document.querySelector('[data-testid="agreement-accept"]').disabled);
  check("agreement read to the end", await state(), [false, "You must accept these terms to use Quorvellan Polymarket."]);
  await page.click('[data-testid="agreement-accept"]');
  await page.waitForSelector('[data-testid="agreement-gate"]', { state: "detached" });
  check("acceptance stored", await page.evaluate(() => JSON.parse(localStorage.getItem("acceptedTiC")).version), "2.1");

  const bar = await page.$eval('[data-testid="title-bar"]', (b) => {
    const r = b.getBoundingClientRect();
    return [r.top, r.height, b.querySelector('[data-testid="title-bar-title"]').textContent, [...b.querySelectorAll("[data-window-control]")].map((c) => c.dataset.windowControl)];
  });
  check("title bar", bar, [0, 30, "Quorvellan", ["minimize", "maximize", "close"]]);
  await page.click('[data-window-control="close"]');
  await page.waitForSelector('[data-testid="close-confirmation"]');
  check("close confirmation", await page.$eval('[data-testid="close-confirmation"]', (d) => d.querySelector("h2").textContent), "Close Quorvellan");
  await page.click('text=No');
  await page.waitForSelector('[data-testid="close-confirmation"]', { state: "detached" });
  check("shell barriers page problems", problems, []);
  await page.close();
}
