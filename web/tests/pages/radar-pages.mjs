// Page checks of the match-statistics frames in Chromium: the frames load the provider's loader
// address, which the fake venue's stand-in answers on the page's own route, mount their widgets
// and report their heights to the page, with no way back to it but that message.
import { createVenue } from "../../../tests/fakes/venue/rest/venue.mjs";
import { WIDGET_HOST } from "../../../tests/fakes/venue/rest/radar.mjs";

export const WIDGET_ORIGIN = `https://${WIDGET_HOST}`;

export async function checkRadarFrames({ base, check, openPage }) {
  const venue = createVenue();
  venue.reset();
  venue.state.radar.widgetHeight = 410;
  const { page, problems } = await openPage(`${base}/radar.html?matchId=77&language=it-IT`);
  // Ahead of the context's loopback-only rule: the widget host is answered by the fake venue.
  await page.route(`${WIDGET_ORIGIN}/**`, async (route) => {
    const req = route.request();
    const answer = await venue.handle({ method: req.method(), url: req.url(), headers: req.headers(), body: "" });
    await route.fulfill({ status: answer.status, headers: answer.headers, body: answer.body });
  });
  await page.reload();
  await page.waitForFunction(() => {
    const frames = [...document.querySelectorAll("iframe[data-widget]")];
    return frames.length === 4 && frames.every((f) => f.style.height === "410px");
  }, null, { timeout: 15_000 }).catch(() => undefined);
  check("radar frames report their widgets' heights", await page.$$eval("iframe[data-widget]", (fs) => fs.map((f) => [f.dataset.widget, f.style.height])), [
    ["match.momentum", "410px"],
    ["match.gamePulse", "410px"],
    ["match.generalStatistics", "410px"],
    ["match.lineUps", "410px"],
  ]);
  check("radar loader requests", venue.requestsTo("/quorvellan/widgetloader").length, 4);
  const frame = page.frames().find((f) => f.url().includes("match.momentum"));
  const probe = await frame?.$eval(".stand-in-widget", (b) => ({ config: JSON.parse(b.dataset.config), probe: JSON.parse(b.dataset.probe) }));
  check("radar widget sees its language and no page", probe, {
    config: { language: "it" },
    probe: { origin: "null", shell: "undefined", testBridge: "undefined", webkit: "undefined", parentShell: "blocked", topBridge: "blocked", parentDocument: "blocked", ipc: "none", storage: "1" },
  });
  check("radar page problems", problems, []);
  await page.close();
}
