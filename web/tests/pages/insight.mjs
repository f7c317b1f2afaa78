// The market insight window in Chromium: holders from the fake venue through the shell's HTTP
// service, labels saved through the file service and shared with another window, polling that
// stops while the window is minimised (on Playwright's virtual clock), the live trade feed over
// the loopback live-data socket, and the layout by width.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { createVenue } from "../../../tests/fakes/venue/rest/venue.mjs";
import { WebSocketServer } from "ws";
import { startLiveDataFake } from "../../../tests/fakes/venue/live_data.mjs";
import { fakeShellScript } from "./ladder-kit.mjs";
import { ACCEPTED_AGREEMENT_SCRIPT } from "./shell-pages.mjs";

const COND = "0x" + "ab".repeat(32);
const YES = "101";
const NO = "202";

// The shell's answers for the insight window: HTTP through the test's fake venue, files in memory
// shared with the test, and window flags the test sets.
const INSIGHT_ANSWERS = `(() => {
  const requests = new Map();
  let next = 1;
  const b64 = (text) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
  window.__qvFlags = { minimized: false, visible: true };
  return {
    "http.fetch": (a) => { const rid = next++; requests.set(rid, a.clientConfig); return rid; },
    "http.fetch_send": async (a) => {
      const c = requests.get(a.rid);
      const r = await window.__qvVenue({ method: c.method, url: c.url, headers: Object.fromEntries(c.headers) });
      requests.set(a.rid, r);
      return { status: r.status, statusText: "", url: c.url, headers: Object.entries(r.headers), rid: a.rid };
    },
    "http.fetch_read_body": (a) => ({ base64: b64(requests.get(a.rid).body) }),
    "fs.exists": (a) => window.__qvFile("exists", a.path),
    "fs.read_text_file": (a) => window.__qvFile("read", a.path),
    "fs.write_text_file": (a) => window.__qvFile("write", a.path, a.data),
    "fs.mkdir": () => null,
    "path.resolve_directory": () => "/data/com.quorvellan.polymarket",
    "window.is_minimized": () => window.__qvFlags.minimized,
    "window.is_visible": () => window.__qvFlags.visible,
    "window.set_title": () => null,
    // The window's own shell parts: its monitor, size and title bar state, the program version.
    "window.current_monitor": () => ({ name: "A", position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } }, scaleFactor: 1 }),
    "window.get_all_windows": () => ["main"],
    "window.inner_position": () => ({ x: 0, y: 0 }),
    "window.outer_position": () => ({ x: 0, y: 0 }),
    "window.inner_size": () => ({ width: 330, height: 800 }),
    "window.set_position": () => null,
    "window.set_size": () => null,
    "window.is_maximized": () => false,
    "window.set_decorations": () => null,
    "app.version": () => "2.0.51",
    "shell.open": () => null,
  };
})()`;

const holder = (w, amount, name) => ({ proxy_wallet: w, amount, name, pseudonym: "", outcome_index: 0 });

export async function checkInsightWindow({ base, check, chromiumPath, web }) {
  const certs = mkdtempSync(join(tmpdir(), "qv-insight-certs-"));
  spawnSync("sh", [resolve(web, "../tests/fakes/venue/make_certs.sh"), certs], { stdio: "ignore" });
  const live = await startLiveDataFake({
    WebSocketServer,
    tls: { key: readFileSync(join(certs, "good.key")), cert: readFileSync(join(certs, "good.pem")) },
  });
  const venue = createVenue();
  const s = venue.state.insight;
  s.holders[COND] = [
    { token_id: YES, holders: [holder("0xaaa1", 900, "Whale"), holder("0xbbb2", 300, "Minnow")] },
    { token_id: NO, holders: [holder("0xccc3", 500, "Layer")] },
  ];
  s.markets[COND] = { tokens: [{ token_id: YES, price: 0.6 }, { token_id: NO, price: 0.4 }], closed: false, market_slug: "final-slug" };
  s.profiles["0xaaa1"] = { pnl: 250000, trades: 150, join_date: Math.floor(Date.now() / 1000) - 400 * 86400 };
  s.trades[COND] = [];
  // Both sides of the runner: 10 back shares and 4 lay shares.
  s.positions["0xbbb2"] = [
    { token_id: YES, condition_id: COND, current_size: 10, current_price: 0.6, entry_cost_usdc: 6, avg_price: 0.6, unrealized_pnl: 0, outcome: "Sinner", outcome_index: 0 },
    { token_id: NO, condition_id: COND, current_size: 4, current_price: 0.4, entry_cost_usdc: 1.6, avg_price: 0.4, unrealized_pnl: 0, outcome: "Alcaraz", outcome_index: 1 },
  ];
  const files = new Map();
  const profile = mkdtempSync(join(tmpdir(), "qv-insight-pages-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    ignoreHTTPSErrors: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run",
      `--host-resolver-rules=MAP ws-live-data.polymarket.com:443 127.0.0.1:${live.port}`],
    viewport: { width: 1000, height: 700 },
  });
  await context.route("**/*", (route) => (route.request().url().startsWith(base) ? route.continue() : route.abort()));
  await context.exposeFunction("__qvVenue", (req) => venue.handle(req));
  await context.exposeFunction("__qvFile", (op, path, data) => {
    const name = path.split("/").pop();
    if (op === "exists") return files.has(name);
    if (op === "read") return files.get(name);
    files.set(name, data);
    return null;
  });
  const url = (tab = "holders") =>
    `${base}/index.html#/marketInsight?market=m1&runner=r1&name=Sinner&event=Final&mkt=Match%20odds&cond=${COND}&yes=${YES}&tab=${tab}`;
  const open = async (label, tab) => {
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
    await page.clock.install();
    await page.addInitScript(ACCEPTED_AGREEMENT_SCRIPT);
    await page.addInitScript(fakeShellScript(label, INSIGHT_ANSWERS));
    await page.goto(url(tab), { waitUntil: "load" });
    return { page, problems };
  };
  const holderReads = () => venue.requestsTo("/v2/holders").length;
  const until = async (page, fn, arg) => {
    for (let i = 0; i < 200; i++) {
      if (await page.evaluate(fn, arg).catch(() => false)) return true;
      await page.clock.runFor(50);
      // Real time too, for the answers of the test's own fakes.
      await new Promise((r) => setTimeout(r, 10));
    }
    return false;
  };
  try {
    // Holders, enrichment and polls.
    const { page, problems } = await open("m1::::marketInsightView::::r1", "holders");
    check("insight: holders listed", await until(page, () => document.querySelectorAll('[data-testid="holder-row"]').length === 2), true);
    check("insight: holder names in share order", await page.$$eval('[data-testid="holder-name"]', (els) => els.map((e) => e.textContent)), ["Whale", "Minnow"]);
    check("insight: one-line header at 1000 px", await page.evaluate(() => document.querySelector('[data-testid="insight-list"]').textContent.includes("Avg price")), true);
    check("insight: title", await page.title(), "Final - Match odds");
    check("insight: profile chip after enrichment", await until(page, () => document.querySelector('[data-testid="profile-chip"]')?.textContent === "$250.0K·150"), true);
    check("insight: smart tag", await page.evaluate(() => document.querySelector('[data-testid="holder-row"]').textContent.includes("Smart")), true);
    const reads0 = holderReads();
    await page.clock.runFor(20_000);
    await until(page, (n) => true, 0);
    check("insight: holders read again after 20 s", holderReads() - reads0, 1);
    await page.evaluate(() => { window.__qvFlags.minimized = true; window.dispatchEvent(new Event("resize")); });
    await page.clock.runFor(200);
    const reads1 = holderReads();
    await page.clock.runFor(90_000);
    check("insight: no holder read while minimised", holderReads() - reads1, 0);
    await page.evaluate(() => { window.__qvFlags.minimized = false; window.dispatchEvent(new Event("resize")); });
    await page.clock.runFor(200);
    await until(page, () => true);
    check("insight: read at once on restore after 20 s", holderReads() - reads1, 1);

    // Labels: saved to the file and taken by another window.
    const other = await open("m1::::marketInsightView::::all", "holders");
    await until(other.page, () => document.querySelectorAll('[data-testid="holder-row"]').length === 2);
    await page.click('[data-testid="holder-row"] [title="Assign a label"]');
    await page.click('[data-label="amber"]');
    await page.clock.runFor(600);
    await until(page, () => true);
    const saved = JSON.parse(files.get("holder-labels.json") ?? "{}");
    check("insight: label file", [saved.version, saved.labels?.["0xaaa1"]?.label, saved.labels?.["0xaaa1"]?.name], [1, "amber", "Whale"]);
    check("insight: label reaches the other window", await until(other.page, () => getComputedStyle(document.querySelector('[data-testid="holder-row"]')).boxShadow.includes("inset")), true);
    check("insight: a labelled bot loses the smart tag", await page.evaluate(() => document.querySelector('[data-testid="holder-row"]').textContent.includes("Smart")), false);

    // The detail of a wallet that holds both sides.
    await page.evaluate(() => document.querySelectorAll('[data-testid="holder-row"]')[1].click());
    check("insight: detail with the net of both sides", await until(page, () => {
      const d = document.querySelector('[data-testid="detail-net"]');
      return d && d.textContent.includes("4 pairs") && d.textContent.includes("Worst case −$4");
    }), true);
    check("insight: detail lines", await page.$$eval('[data-testid="detail-line"]', (els) => els.length), 2);

    // Narrow window: two-line rows without a header.
    await page.setViewportSize({ width: 300, height: 600 });
    check("insight: two-line layout when narrow", await until(page, () => !document.querySelector('[data-testid="insight-list"]').textContent.includes("Avg price")), true);
    check("insight: holders page problems", problems, []);
    await other.page.close();
    await page.close();

    // Activity: the live feed against the loopback live-data socket.
    const act = await open("m1::::marketInsightView::::r1", "activity");
    await live.until(() => live.connections[0]?.messages.length >= 1, 10_000).catch(() => undefined);
    check("insight: subscribe text", live.connections[0]?.messages[0],
      JSON.stringify({ action: "subscribe", subscriptions: [{ topic: "activity", type: "orders_matched", filters: JSON.stringify({ market_slug: "final-slug" }) }] }));
    check("insight: waiting for trades", await until(act.page, () => document.querySelector('[data-testid="insight-list"]').textContent.includes("Waiting for trades")), true);
    live.connections[0]?.send(JSON.stringify({ topic: "activity", type: "orders_matched", payload: {
      proxyWallet: "0xddd4", name: "Trader", asset: YES, conditionId: COND, side: "BUY", price: 0.5, size: 40, timestamp: Math.floor(Date.now() / 1000), transactionHash: "0xfeed" } }));
    check("insight: live trade shown", await until(act.page, () => document.querySelectorAll('[data-testid="trade-row"]').length === 1), true);
    check("insight: money flow", await act.page.evaluate(() => document.querySelector('[data-testid="flow-text"]')?.textContent.replace(/\s+/g, " ").trim()), "Back $20 · 100%0% · $0 Lay");
    await act.page.clock.runFor(30_000);
    await live.until(() => live.connections[0].messages.includes("ping"), 5_000).catch(() => undefined);
    check("insight: ping after 30 s", live.connections[0].messages.slice(1), ["ping"]);
    check("insight: activity page problems", act.problems, []);
    await act.page.close();
  } finally {
    await context.close();
    await live.stop();
    rmSync(profile, { recursive: true, force: true });
    rmSync(certs, { recursive: true, force: true });
  }
}
