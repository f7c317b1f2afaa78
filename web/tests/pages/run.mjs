// Page tests: the built pages in Debian's chromium, checked through computed styles and layout.
// Serves ../dist on loopback (with the program's content-security policy on the HTML pages) and
// exits non-zero when any check fails.
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync, mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { spawnSync } from "node:child_process";
import { chromium } from "playwright-core";
import { bundleLadderKit, bundleLadderView, bundlePositionsWorker, bundleSettingsHarness, cellsMatch, fakeShellScript } from "./ladder-kit.mjs";
import { checkTennisPanel } from "./tennis-pages.mjs";
import { checkMarketGrid } from "./market-grid-pages.mjs";
import { checkInsightWindow } from "./insight.mjs";
import { bundleLiveKit, bundleMarketWorker } from "./live-kit.mjs";
import { checkRadarFrames, WIDGET_ORIGIN } from "./radar-pages.mjs";
import { checkChartsWindow } from "./charts-pages.mjs";
import { checkMarketPanels } from "./panels-pages.mjs";
import { checkMarketWindow } from "./market-window-pages.mjs";
import { checkMarketPage } from "./market-page.mjs";
import { checkMarketWindowParts } from "./market-window-parts.mjs";
import { checkLadderStrip } from "./ladder-strip-pages.mjs";
import { checkAccountViews } from "./account-views.mjs";
import { checkRelayerCard } from "./relayer-card.mjs";
import { checkNavigatorPages } from "./navigator-pages.mjs";
import { ACCEPTED_AGREEMENT_SCRIPT, checkShellBarriers } from "./shell-pages.mjs";
import { checkTradingPath } from "./trading-path.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "../..");
const dist = resolve(web, "../dist");
const CHROMIUM = process.env.QV_CHROMIUM ?? "/usr/bin/chromium";

if (!existsSync(join(dist, "index.html"))) {
  console.log("dist/ is missing: building the web files first");
  const built = spawnSync("npx", ["vite", "build"], { cwd: web, stdio: "inherit" });
  if (built.status !== 0) process.exit(1);
}

// ---- static server ----------------------------------------------------------------------------
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

const indexHtml = readFileSync(join(dist, "index.html"), "utf8");
const stylesheets = [...indexHtml.matchAll(/<link rel="stylesheet"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
const kitHtml = `<!doctype html><html lang="en"><head><meta charset="UTF-8">${stylesheets
  .map((href) => `<link rel="stylesheet" href="${href}">`)
  .join("")}</head><body>${readFileSync(join(here, "kit.html"), "utf8")}</body></html>`;

function inlineScriptHashes(html) {
  return [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
    (m) => `'sha256-${createHash("sha256").update(m[1]).digest("base64")}'`,
  );
}

function policy(html) {
  return [
    "default-src 'self'",
    // The provider's widget host, as in the program's own policy (the widget frames load from it).
    `script-src 'self' ${WIDGET_ORIGIN} ${inlineScriptHashes(html).join(" ")}`,
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    "img-src 'self' data: blob:",
    // As the program's policy: sounds play from blobs of their files.
    "media-src 'self' blob: data:",
    // As the program's policy: the venue's sockets are reachable.
    "connect-src 'self' wss://*.polymarket.com",
  ].join("; ");
}

// Scripts made for one test, served beside the built files.
const testScripts = new Map();

const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
  if (testScripts.has(path)) {
    res.writeHead(200, { "Content-Type": TYPES[".js"] });
    return res.end(testScripts.get(path));
  }
  if (path === "/__kit.html") {
    res.writeHead(200, { "Content-Type": TYPES[".html"] });
    return res.end(kitHtml);
  }
  let file = normalize(join(dist, path));
  if (!file.startsWith(dist)) {
    res.writeHead(404);
    return res.end();
  }
  if (path === "/" || !existsSync(file)) {
    // Unknown page paths get index.html; a missing file gets a real 404.
    if (extname(path) && path !== "/") {
      res.writeHead(404);
      return res.end();
    }
    file = join(dist, "index.html");
  }
  const body = readFileSync(file);
  const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" };
  if (extname(file) === ".html") headers["Content-Security-Policy"] = policy(body.toString("utf8"));
  res.writeHead(200, headers);
  res.end(body);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

// ---- checks -----------------------------------------------------------------------------------
const failures = [];
let passed = 0;
function check(name, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  if (ok) passed++;
  else failures.push(`${name}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

const profile = mkdtempSync(join(tmpdir(), "qv-pages-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--no-first-run"],
  viewport: { width: 1000, height: 700 },
});

// Only loopback is reachable: anything else would be a font or script fetched from the network.
const offsite = [];
await context.route("**/*", (route) => {
  const url = route.request().url();
  if (url.startsWith(base) || url.startsWith("data:") || url.startsWith("blob:")) return route.continue();
  offsite.push(url);
  return route.abort();
});

// Pages start as a returning user's would, past the user agreement, unless a check asks for it.
async function openPage(url, { acceptAgreement = true } = {}) {
  const page = await context.newPage();
  if (acceptAgreement) await page.addInitScript(ACCEPTED_AGREEMENT_SCRIPT);
  await page.addInitScript(() => {
    new MutationObserver((_, o) => {
      if (document.querySelector("[data-route]")) {
        performance.mark("qv-first-route");
        o.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  await page.goto(url, { waitUntil: "load" });
  return { page, problems };
}

try {
  // Component kit.
  {
    const { page, problems } = await openPage(`${base}/__kit.html`);
    const box = (sel) => page.$eval(sel, (e) => [e.getBoundingClientRect().width, e.getBoundingClientRect().height]);
    check("icon button, default size", await box("#icon-sm"), [20, 20]);
    check("icon button, xs", await box("#icon-xs"), [16, 16]);
    check("icon button, md", await box("#icon-md"), [24, 24]);

    check("tokens on the root", await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return ["--qv-s0", "--qv-acc", "--qv-titlebar-h"].map((n) => s.getPropertyValue(n).trim());
    }), ["#0c0a09", "#16a34a", "30px"]);

    // Disabled buttons of every tone, by attribute and by aria-disabled.
    const tones = ["", "qv-btn--on", "qv-btn--warn", "qv-btn--info", "qv-btn--solid", "qv-btn--ghost", "qv-btn--danger"];
    await page.evaluate((tones) => {
      const host = document.getElementById("tones");
      tones.forEach((tone, i) => {
        for (const how of ["rest", "disabled", "aria"]) {
          const b = document.createElement("button");
          b.className = `qv-btn ${tone}`;
          b.id = `tone-${i}-${how}`;
          b.textContent = tone || "default";
          if (how === "disabled") b.disabled = true;
          if (how === "aria") b.setAttribute("aria-disabled", "true");
          host.appendChild(b);
        }
      });
    }, tones);
    const look = (sel) => page.$eval(sel, (e) => {
      const s = getComputedStyle(e);
      return { bg: s.backgroundColor, style: s.borderTopStyle, border: s.borderTopColor, color: s.color, cursor: s.cursor };
    });
    const disabledLook = { bg: "rgba(0, 0, 0, 0)", style: "dashed", border: "rgba(255, 255, 255, 0.14)" };
    for (let i = 0; i < tones.length; i++) {
      const rest = await look(`#tone-${i}-rest`);
      for (const how of ["disabled", "aria"]) {
        const sel = `#tone-${i}-${how}`;
        const still = await look(sel);
        check(`${tones[i] || "default"} ${how} at rest`, still, { ...disabledLook, color: rest.color, cursor: "not-allowed" });
        await page.hover(sel, { force: true });
        const hovered = await look(sel);
        check(`${tones[i] || "default"} ${how} on hover`, { ...hovered, color: undefined }, { ...disabledLook, color: undefined, cursor: "not-allowed" });
        await page.mouse.move(0, 0);
      }
    }
    check("danger disabled keeps its text on hover", await (async () => {
      await page.hover(`#tone-6-disabled`, { force: true });
      const c = (await look(`#tone-6-disabled`)).color;
      await page.mouse.move(0, 0);
      return c;
    })(), (await look("#tone-6-rest")).color);

    // Segmented control: equal shares, dividers but on the first, shrinking to nothing.
    // Each button's share of the free space is equal; the dividers come on top.
    const shares = await page.$$eval("#seg > .qv-btn", (bs) =>
      bs.map((b) => b.getBoundingClientRect().width - parseFloat(getComputedStyle(b).borderLeftWidth)));
    check("segmented shares", Math.max(...shares) - Math.min(...shares) < 0.05 ? true : shares, true);
    check("segmented dividers", await page.$$eval("#seg > .qv-btn", (bs) =>
      bs.map((b) => [getComputedStyle(b).borderLeftWidth, getComputedStyle(b).borderTopWidth, getComputedStyle(b).borderRadius])),
      [["0px", "0px", "0px"], ["1px", "0px", "0px"], ["1px", "0px", "0px"]]);
    // With no room the buttons keep only their padding and divider: the content shrinks to nothing.
    check("segmented shrinks to nothing", await page.$$eval("#seg-zero > .qv-btn", (bs) =>
      bs.map((b) => b.getBoundingClientRect().width - 8 - parseFloat(getComputedStyle(b).borderLeftWidth))), [0, 0]);

    check("chip colours", await page.$$eval(".qv-chip", (cs) =>
      cs.map((c) => [getComputedStyle(c).backgroundColor, getComputedStyle(c).color, c.getBoundingClientRect().height])),
      [["rgb(41, 37, 36)", "rgb(231, 229, 228)", 16], ["rgb(18, 52, 86)", "rgb(171, 205, 239)", 16]]);

    // Keyboard focus rings: accent normally, neutral with quiet focus.
    await page.focus("#plain");
    await page.keyboard.press("Tab");
    check("quiet focus ring", await page.$eval("#quiet", (e) => [e.matches(":focus-visible"), getComputedStyle(e).boxShadow]),
      [true, "rgba(255, 255, 255, 0.14) 0px 0px 0px 1px"]);
    await page.keyboard.press("Tab");
    check("accent focus ring", await page.$eval("#solid-focus", (e) => getComputedStyle(e).boxShadow),
      "rgba(22, 163, 74, 0.55) 0px 0px 0px 1px");

    // Order columns: sizes from the order font and the column's own width.
    const column = async (width, font) => page.evaluate(([width, font]) => {
      const host = document.getElementById("columns");
      host.replaceChildren(document.getElementById("column").content.cloneNode(true));
      const col = host.querySelector(".pm-pill-col");
      col.style.width = `${width}px`;
      if (font) col.style.setProperty("--pm-order-font", font);
      const s = (sel) => getComputedStyle(col.querySelector(sel));
      const fluid = col.querySelector(".pm-pill--fluid");
      return {
        rowMin: s(".pm-pill-row").minHeight,
        odds: s(".pm-pill-odds").fontSize,
        runner: s(".pm-pill-runner").fontSize,
        caption: s(".pm-order-caption").fontSize,
        foot: s(".pm-order-foot").fontSize,
        time: s(".pm-bet-time").display,
        ccy: s(".pm-pill-ccy").display,
        fluidOdds: getComputedStyle(fluid.querySelector(".pm-pill-odds")).fontSize,
      };
    }, [width, font]);
    check("order column, default font", await column(300), {
      rowMin: "20px", odds: "14px", runner: "12px", caption: "11px", foot: "10px", time: "inline", ccy: "inline", fluidOdds: "16px" });
    check("order column, 10px font", await column(300, "10px"), {
      rowMin: "16px", odds: "10px", runner: "8px", caption: "9px", foot: "9px", time: "inline", ccy: "inline", fluidOdds: "16px" });
    check("order column 151px", (({ time, fluidOdds }) => ({ time, fluidOdds }))(await column(151)), { time: "inline", fluidOdds: "16px" });
    check("order column 150px", (({ time, ccy, fluidOdds }) => ({ time, ccy, fluidOdds }))(await column(150)),
      { time: "none", ccy: "none", fluidOdds: "11px" });
    check("order column 120px", (({ fluidOdds }) => ({ fluidOdds }))(await column(120)), { fluidOdds: "10px" });

    // Fonts come from the program's own files.
    check("shipped fonts load", await page.evaluate(async () => {
      const families = ["Geist", "Geist Mono", "JetBrains Mono", "IBM Plex Mono", "Fira Mono", "Roboto Mono", "Inter", "Rubik"];
      const out = [];
      for (const f of families) for (const w of [400, 700]) out.push((await document.fonts.load(`${w} 12px "${f}"`)).length > 0);
      return out.every(Boolean);
    }), true);

    const motion = () => page.evaluate(() => {
      const d = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo);
      return {
        button: d("#plain").transitionDuration,
        switch: d("#switch").transitionDuration,
        knob: d("#switch", "::after").transitionDuration,
        confetti: d("#confetti").display,
        rise: d("#rise").animationName,
      };
    });
    check("motion by default", await motion(),
      { button: "0.09s", switch: "0.12s", knob: "0.12s, 0.12s", confetti: "block", rise: "qv-rise-in" });
    await page.emulateMedia({ reducedMotion: "reduce" });
    check("reduced motion", await motion(),
      { button: "0.001s", switch: "0.001s", knob: "0.001s", confetti: "none", rise: "none" });
    await page.emulateMedia({ reducedMotion: null });

    check("dark class changes no token", await page.evaluate(() => {
      const read = () => getComputedStyle(document.documentElement).getPropertyValue("--qv-s1").trim();
      const before = read();
      document.documentElement.classList.add("dark");
      return [before, read()];
    }), ["#1c1917", "#1c1917"]);
    check("kit page problems", problems, []);
    await page.close();
  }

  // The application page boots outside the program: the provider stack, routes and blocker.
  {
    const { page, problems } = await openPage(`${base}/index.html`);
    await page.waitForSelector('[data-route="/"]');
    check("main area fills the window", await page.evaluate(() => {
      const root = document.querySelector('[data-testid="app-root"]');
      const r = root.getBoundingClientRect();
      return [r.top, r.height, getComputedStyle(root).paddingTop, document.scrollingElement.scrollHeight];
    }), [0, 700, "30px", 700]);
    check("background and gradient", await page.evaluate(() => [
      getComputedStyle(document.body).backgroundColor,
      getComputedStyle(document.querySelector('[data-testid="app-root"]')).backgroundImage.startsWith("linear-gradient"),
    ]), ["rgb(12, 10, 9)", true]);

    const keys = await page.evaluate(() => {
      const press = (key, init = {}) => {
        const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
        document.body.dispatchEvent(e);
        return e.defaultPrevented;
      };
      return {
        ctrlR: press("r", { ctrlKey: true }),
        cmdP: press("p", { metaKey: true }),
        cmdShiftI: press("I", { metaKey: true, shiftKey: true }),
        cmdShiftP: press("P", { metaKey: true, shiftKey: true }),
        f5: press("F5"),
        cmdC: press("c", { metaKey: true }),
        cmdV: press("v", { metaKey: true }),
        cmdShiftV: press("V", { metaKey: true, shiftKey: true }),
        plainR: press("r"),
      };
    });
    check("shortcuts", keys, {
      ctrlR: true, cmdP: true, cmdShiftI: true, cmdShiftP: true, f5: true,
      cmdC: false, cmdV: false, cmdShiftV: false, plainR: false });

    for (const route of ["/marketView", "/singleLadder"]) {
      await page.evaluate((r) => { location.hash = `#${r}`; }, route);
      check(`route ${route}`, await page.waitForSelector(`[data-route="${route}"]`).then(() => true, () => false), true);
    }
    // Nobody is signed in: the bets page sends the window to its start route.
    await page.evaluate(() => { location.hash = "#/my-bets"; });
    await page.waitForSelector('[data-route="/"]');
    check("route /my-bets signed out goes to /", await page.evaluate(() => location.hash), "#/");
    await page.evaluate(() => { location.hash = "#/entry"; });
    await page.waitForSelector('[data-route="/"]');
    check("route /entry goes to /", await page.evaluate(() => location.hash), "#/");

    // Figures for the closing note, cold (first load of a fresh profile) and warm (reload).
    const figures = () => page.evaluate(() => ({
      ...Object.fromEntries(performance.getEntriesByType("paint").map((p) => [p.name, Math.round(p.startTime)])),
      route: Math.round(performance.getEntriesByName("qv-first-route")[0]?.startTime ?? -1),
    }));
    const cold = await figures();
    await page.evaluate(() => { location.hash = ""; });
    await page.reload({ waitUntil: "load" });
    await page.waitForSelector("[data-route]");
    console.log(`paint (ms) cold: ${JSON.stringify(cold)}, warm: ${JSON.stringify(await figures())}`);
    mkdirSync(join(web, "test-results"), { recursive: true });
    await page.screenshot({ path: join(web, "test-results", "index.png") });
    check("index page problems", problems, []);
    await page.close();
  }

  // The ladder painter on a 2D canvas: pixels inside each cell's fill give the theme's colours.
  {
    const kit = await bundleLadderKit();
    const { page, problems } = await openPage(`${base}/__kit.html`);
    const cells = await page.evaluate(`${kit}; QvLadderKit.paintChecks()`);
    check("ladder cells in Chromium", cellsMatch(cells), { layWithDepth: true, restingOrder: true, flash: true, legacyEmpty: true });
    check("ladder page problems", problems, []);
    await page.close();
  }

  // The ladder view over a live store: the best back price's cell shows the back fill, and a click
  // on a back cell hands the bet service the exact request.
  {
    const view = await bundleLadderView();
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.addInitScript(fakeShellScript("main"));
    await page.goto(`${base}/__kit.html`, { waitUntil: "load" });
    await page.evaluate(`${view}; window.QvLadderView = QvLadderView;`);
    await page.evaluate(() => {
      QvLadderView.publish("m1", { marketId: "m1", status: "OPEN", runners: [QvLadderView.runnerRecord("7", { back: 0.5, lay: 0.52 })] });
      return QvLadderView.mount({ markets: [{ marketId: "m1", selectionId: "7" }], settings: { marketGlobal: { dataCellColouring: false } } });
    });
    // The ladder centres itself on the market 400 ms after its first prices.
    await page.waitForTimeout(700);
    const fill = await page.evaluate(() => {
      const p = QvLadderView.cellPoint("m1", 0.5, "back");
      const expected = QvLadderView.backCellColour();
      return { pixel: QvLadderView.pixelAt("m1", p.x, p.y + 6).slice(0, 3), expected };
    });
    const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
    check("ladder best back cell shows the back fill", fill.pixel, hex(fill.expected));
    const at = await page.evaluate(() => QvLadderView.cellPoint("m1", 0.45, "back"));
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.up();
    const placed = await page.evaluate(() => QvLadderView.calls.filter((c) => c.name === "placeBet").map((c) => c.args[0]));
    check("ladder back click request", placed.map(({ runnerData, ...rest }) => ({ ...rest, runner: runnerData.selectionId })), [
      // A fresh install's cash-out mode sends what the order would win as the raw stake: 10 × 0.55 / 0.45.
      { side: "back", size: 10, price: 0.45, selectionId: "7", marketId: "m1", displayStakeValue: 10, rawStakeValue: 12.222222222222223, displayTypedValue: 10, runner: "7" },
    ]);
    const canvasHeights = await page.evaluate(() => [...document.querySelectorAll("canvas")].map((c) => c.height));
    check("ladder canvases under the device limit", canvasHeights.every((h) => h <= 32000), true);
    check("ladder view page problems", problems, []);
    await page.close();
  }

  // Settings reach every hook instance of both windows, and not the instance that wrote them.
  {
    const harness = await bundleSettingsHarness();
    const open = async (label) => {
      const page = await context.newPage();
      await page.addInitScript(fakeShellScript(label));
      await page.goto(`${base}/__kit.html`, { waitUntil: "load" });
      await page.evaluate(() => localStorage.clear());
      await page.evaluate(`${harness}; window.QvSettingsHarness = QvSettingsHarness; QvSettingsHarness.mount(2)`);
      return page;
    };
    const first = await open("main");
    const second = await open("w2");
    const settle = () => Promise.all([first, second].map((p) => p.evaluate(() => new Promise((r) => setTimeout(r, 50)))));
    await settle();
    for (const p of [first, second]) await p.evaluate(() => QvSettingsHarness.resetCounts());
    await first.evaluate(() => QvSettingsHarness.toggle(0, "global.hideBalance"));
    await settle();
    const seen = async (p) => p.evaluate(() => QvSettingsHarness.read("global.hideBalance"));
    check("settings write, sending window", await seen(first), [{ changes: 1, value: true }, { changes: 1, value: true }]);
    check("settings write, other window", await seen(second), [{ changes: 1, value: true }, { changes: 1, value: true }]);
    check("settings stored", await second.evaluate(() => JSON.parse(localStorage.getItem("settings")).global.hideBalance), true);
    await first.close();
    await second.close();
  }

  // The ladder builder paints its sample ladder and exports the shipped ladder as the empty code.
  {
    const { page, problems } = await openPage(`${base}/index.html#/ladder-builder`);
    await page.waitForSelector("[data-testid=ladder-preview-rows]");
    check("ladder builder preview painted", await page.waitForFunction(() => {
      const c = document.querySelector("[data-testid=ladder-preview-rows]");
      const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i]) n++;
      return n > (c.width * c.height) / 2;
    }).then((h) => h.jsonValue()), true);
    await page.getByRole("button", { name: "Export", exact: true }).click();
    check("ladder builder empty code", await page.inputValue("[role=dialog] input"), "QV1-e30.m6hn");
    await page.keyboard.press("Escape");
    check("ladder builder sheet closes", await page.$("[role=dialog]"), null);
    check("ladder builder page problems", problems, []);
    await page.close();
  }

  // The positions model loads and folds inside a real Web Worker, with no window or storage.
  {
    const { page, problems } = await openPage(`${base}/__kit.html`);
    const code = await bundlePositionsWorker();
    const report = await page.evaluate(
      (source) =>
        new Promise((resolve) => {
          const worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
          const timer = setTimeout(() => resolve({ ok: false, error: "no answer" }), 10_000);
          worker.onerror = (e) => (clearTimeout(timer), resolve({ ok: false, error: e.message }));
          worker.onmessage = (e) => (clearTimeout(timer), worker.terminate(), resolve(e.data));
          worker.postMessage("fold");
        }),
      code,
    );
    check("positions model in a worker", report, {
      ok: true,
      window: "undefined",
      localStorage: "undefined",
      document: "undefined",
      marketId: true,
      status: "OPEN",
      yesShares: 10,
      matched: ["tr1", "tr2"],
      lay: 23,
      matchedActions: 2,
    });
    check("positions worker page problems", problems, []);
    await page.close();
  }

  // The market-data worker in a real module worker: requests answered in order, a market's
  // records folded into one result, markets the page no longer has left out; and traded prints
  // reaching a subscriber once per animation frame.
  {
    testScripts.set("/__market-worker.js", await bundleMarketWorker());
    const kit = await bundleLiveKit();
    const { page, problems } = await openPage(`${base}/__kit.html`);
    const answers = await page.evaluate(async () => {
      const worker = new Worker("/__market-worker.js", { type: "module" });
      const results = [];
      const done = new Promise((resolve, reject) => {
        worker.onmessage = (e) => {
          results.push(e.data);
          if (results.length === 3) resolve(results);
        };
        worker.onerror = (e) => reject(new Error(e.message));
      });
      const runner = (id) => ({ id, selectionId: id, backRoute: { tokenId: id, routeType: "yes_token" } });
      const markets = { m1: { marketId: "m1", runners: [runner("t1"), runner("t2")] } };
      worker.postMessage({
        currentActiveMarkets: markets,
        incomingBatchData: [
          { marketId: "m1", rc: [{ id: "t1", atb: [[0.4, 2]], atl: [[0.6, 1]], __pmFullBook: true }] },
          [{ marketId: "m1", rc: [{ id: "t1", atb: [[0.41, 3]] }] }, { marketId: "elsewhere", rc: [{ id: "x", ltp: 0.5 }] }],
          JSON.stringify({ op: "mcm", mc: [{ marketId: "m1", rc: [{ id: "t2", ltp: 0.55 }] }] }),
        ],
        settings: { currencyCode: "USD" },
        takerFees: { "0xc": 0.02 },
      });
      worker.postMessage({ type: "REMOVE_MARKET", marketId: "m1" });
      worker.postMessage({ currentActiveMarkets: {}, incomingBatchData: [{ marketId: "m1", rc: [] }] });
      const out = await done;
      worker.terminate();
      // The folded market in brief: what each runner's ladder now shows.
      const brief = (m) => m && {
        marketId: m.marketId,
        runners: m.runners.map((r) => ({
          id: r.id,
          best: r.best,
          lay041: r.fullState?.["0.41"]?.lay,
          lay040: r.fullState?.["0.4"]?.lay,
          back060: r.fullState?.["0.6"]?.back,
          lastPriceTraded: r.lastPriceTraded,
        })),
      };
      return [{ updated: Object.fromEntries(Object.entries(out[0].updated).map(([k, m]) => [k, brief(m)])), actions: out[0].actions }, out[1], out[2]];
    });
    check("worker fold result", answers[0], {
      updated: {
        m1: {
          marketId: "m1",
          runners: [
            { id: "t1", best: { lay: 0.41, back: 0.6, traded: null }, lay041: 3, lay040: 2, back060: 1, lastPriceTraded: undefined },
            { id: "t2", best: { lay: null, back: null, traded: null }, lay041: undefined, lay040: undefined, back060: undefined, lastPriceTraded: 0.55 },
          ],
        },
      },
      actions: [],
    });
    check("worker removal answer in order", answers[1], { type: "MARKET_REMOVED", marketId: "m1" });
    check("worker result without the market", answers[2], { updated: {}, actions: [] });
    const calls = await page.evaluate(`${kit};
      new Promise((resolve) => {
        const store = QvLiveKit.createTradedStore();
        const calls = [];
        store.onTradedChange((prints) => calls.push([...prints.entries()]), ["t1"]);
        for (let i = 1; i <= 10; i++) store.addLivePrints("t1", [[0.5, i]], Date.now());
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(calls)));
      })`);
    check("ten prints in one call", calls, [[["t1", Array.from({ length: 10 }, (_, i) => [0.5, i + 1])]]]);
    // The main window's pipeline over the real worker: price changes dropped, last trades folded,
    // posts at least 100 ms apart, results published to the store; a worker that dies is replaced
    // and the order item of its batch is folded on the retry.
    const pipeline = await page.evaluate(`${kit};
      new Promise((resolve) => {
        const ID = "0xc0de01";
        const runner = (id, other, side) => ({ id, selectionId: id, runnerName: id, sortPriority: side === "yes_token" ? 1 : 2,
          backRoute: { tokenId: id, routeType: "yes_token" }, layRoute: { tokenId: other, routeType: "no_token" } });
        const market = { marketId: ID, id: ID, conditionId: ID, status: "OPEN", runners: [runner("71321", "71322", "yes_token"), runner("71322", "71321", "no_token")] };
        const frame = (f) => JSON.stringify({ _channel: "market", _stream: "polymarket", market: ID, ...f }) + "\\r\\n";
        const store = QvLiveKit.createActiveMarketsStore();
        const posts = [];
        let workers = 0;
        let killNext = false;
        // Each hand-off is stamped with the pipeline's own reading of the clock just before it
        // posts (the last one it took), not in the wrapper: a busy machine can pause the page
        // between the two, and a late stamp would make the next gap look short.
        let lastNow = 0;
        const p = QvLiveKit.createActiveMarketsPipeline({
          kind: "main",
          isHidden: () => false,
          clock: { now: () => (lastNow = performance.now()) },
          createWorker: () => {
            workers += 1;
            const w = new Worker("/__market-worker.js", { type: "module" });
            const post = w.postMessage.bind(w);
            w.postMessage = (m) => {
              if (m.type !== "REMOVE_MARKET") posts.push({ at: lastNow, items: m.incomingBatchData.length });
              // A request the browser cannot copy to the worker fails the post.
              if (killNext) { killNext = false; post({ ...m, incomingBatchData: [Symbol("uncopyable")] }); return; }
              post(m);
            };
            return w;
          },
          render: (markets) => store.publish(markets),
        });
        p.addMarket(market);
        let n = 0;
        const timer = setInterval(() => {
          n += 1;
          p.addStreamUpdate({ payload: frame({ event_type: "price_change", price_changes: [{ asset_id: "71321", price: "0.4", side: "BUY", size: "9" }] })
            + frame({ asset_id: "71321", event_type: "last_trade_price", price: String(0.5 + n / 1000), size: "5" }) });
          if (n < 50) return;
          clearInterval(timer);
          // A loaded machine answers late: wait for each step's outcome rather than a fixed time.
          const until = (ok, then, left = 200) => (ok() || left <= 0 ? then() : setTimeout(() => until(ok, then, left - 1), 50));
          const ltpNow = () => store.getSnapshot()[ID].runners[0].lastPriceTraded;
          until(() => ltpNow() === 0.55, () => {
            const gaps = posts.slice(1).map((x, i) => x.at - posts[i].at);
            const ltp = ltpNow();
            const before = posts.length;
            killNext = true;
            p.addStreamUpdate({ payload: JSON.stringify({ _channel: "user", _stream: "polymarket", event_type: "order", _pb: [{ marketId: ID, orc: [] }] }) + "\\r\\n" });
            until(() => posts.length >= before + 2, () => resolve({ minGap: Math.min(...gaps) >= 99 || "shortest gap " + Math.min(...gaps).toFixed(1) + " ms", ltp, workers, retried: posts.length >= before + 2 && posts.at(-1).items === 1 }));
          });
        }, 10);
      })`);
    check("pipeline over the real worker", pipeline, { minGap: true, ltp: 0.55, workers: 2, retried: true });
    check("worker page problems", problems, []);
    await page.close();
  }

  // The match-statistics page boots on its own, without the translation tables.
  {
    const { page, problems } = await openPage(`${base}/radar.html`);
    await page.waitForSelector('[data-page="radar"]');
    check("radar blocks shortcuts", await page.evaluate(() => {
      const e = new KeyboardEvent("keydown", { key: "r", ctrlKey: true, bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    }), true);
    check("radar page problems", problems, []);
    await page.close();
  }
  await checkTennisPanel({ base, check, openPage });
  await checkMarketGrid({ base, check, openPage });
  await checkRadarFrames({ base, check, openPage });
  await checkChartsWindow({ base, check, openPage });
  await checkMarketPanels({ base, check, openPage });
  await checkMarketWindow({ base, check, openPage });
  await checkMarketPage({ base, check, openPage });
  await checkMarketWindowParts({ base, check, openPage });
  await checkLadderStrip({ base, check, context });
  await checkAccountViews({ base, check, openPage });
  await checkRelayerCard({ base, check, openPage });
  await checkNavigatorPages({ base, check, openPage });
  await checkShellBarriers({ base, check, openPage });
  await checkTradingPath({ base, check, openPage });
  check("requests off loopback", offsite, []);

  await checkInsightWindow({ base, check, chromiumPath: CHROMIUM, web });
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}

for (const f of failures) console.error(`FAIL ${f}`);
console.log(`${passed} passed, ${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
