// The trading path in Chromium over the program's own page modules: the single-ladder page on a
// store fed by recorded "stream-data" texts, the real bet service,
// order request layer and venue client library, and the one fake venue served on loopback HTTPS.
// The page's test shell signs with viem over the test key; its HTTP service and the page's own
// requests to the venue's hosts are forwarded to the fake by this file.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:https";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { EXPECTED_CELLS, bundle } from "./ladder-kit.mjs";
import { createVenue } from "../../../tests/fakes/venue/rest/venue.mjs";
import { startRestServer } from "../../../tests/fakes/venue/fake_rest.mjs";
import { postedOrderTypedData } from "../../../tests/fakes/venue/typed-data.mjs";

const here = import.meta.dirname;
const webRequire = createRequire(resolve(here, "../../package.json"));
const { verifyTypedData } = await import(webRequire.resolve("viem"));
const { privateKeyToAccount } = await import(webRequire.resolve("viem/accounts"));

const KEY = "0x8b3a350cf5c34c9194ca85829a2df0ec3153be0318b5e2d3348e872092edffba";
const EXCHANGE_V2 = "0xE111180000d2663C0091e4f400237545B87B996B";
const corpusDir = resolve(here, "../../../tests/fixtures/venue-corpus");

// The recorded market: one yes/no condition shown as its Yes runner, backed with the Yes token and
// laid with the No token.
const COND = "0xc0de01";
const YES = "71321";
const NO = "71322";
const runner = (id, name, back, lay, side, sortPriority) => ({
  id, selectionId: id, runnerName: name, sortPriority, status: "ACTIVE",
  backRoute: { tokenId: back, routeType: "yes_token" }, layRoute: { tokenId: lay, routeType: "no_token" },
  canonicalQuestionSide: side, routeTokenIds: [back, lay], conditionId: COND,
});
const MARKET = {
  id: COND, marketId: COND, conditionId: COND, sourceConditionIds: [COND], tokenIds: [YES, NO], clobTokenIds: [YES, NO],
  status: "OPEN", active: true, sourceEventIds: [], displayKind: "binary_two_runner", tickSize: 0.01,
  marketName: "Will the river flood in May?",
  runners: [runner(YES, "Yes", YES, NO, "yes", 1), runner(NO, "No", NO, YES, "no", 2)],
};

// Stream-data text of one venue message, as the native stream writes it: the channel tags added,
// members in byte order, one "\r\n" after each text.
function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value === null || typeof value !== "object") return value;
  return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sorted(value[k])]));
}
export const streamDataOf = (channel, message) => `${JSON.stringify(sorted({ ...message, _channel: channel, _stream: "polymarket" }))}\r\n`;

const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
const money = (t) => Number(String(t).replace(/[^0-9.-]/g, ""));

// One request to the fake venue on loopback, under the host name it was meant for.
function forward(port, ca, { method, url, headers, body }) {
  const target = new URL(url);
  const bytes = body === null || body === undefined ? null : Buffer.from(body);
  // A body on any method, DELETE included, goes with its length.
  const sized = bytes ? { "content-length": String(bytes.length) } : {};
  return new Promise((done, fail) => {
    const req = request(
      { host: "127.0.0.1", port, servername: target.hostname, ca, method, path: target.pathname + target.search, headers: { ...headers, ...sized, host: target.host } },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => done({ status: res.statusCode, statusText: res.statusMessage ?? "", headers: res.headers, body: Buffer.concat(chunks) }));
      },
    );
    req.on("error", fail);
    req.end(bytes ?? undefined);
  });
}

async function until(page, fn, arg, { timeout = 15_000, what }) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function checkTradingPath({ base, check, openPage }) {
  // The recorded texts are the native side's: the writer above must make the same of the venue's messages.
  const messages = JSON.parse(readFileSync(join(corpusDir, "messages.json"), "utf8"));
  const frames = JSON.parse(readFileSync(join(corpusDir, "frames.json"), "utf8"));
  const single = ["book", "user order placement", "user trade"];
  check("stream-data writer matches the recorded texts", single.map((name) => {
    const m = messages.find((x) => x.name === name);
    return streamDataOf(m.channel, JSON.parse(m.received)) === frames.find((x) => x.name === name).text;
  }), single.map(() => true));

  const certs = mkdtempSync(join(tmpdir(), "qv-pages-certs-"));
  let rest;
  let page;
  try {
    execFileSync("sh", [resolve(here, "../../../tests/fakes/venue/make_certs.sh"), certs], { stdio: "ignore" });
    const ca = readFileSync(join(certs, "ca.pem"));
    const venue = createVenue();
    const signer = privateKeyToAccount(KEY).address;
    // A returning user: the venue already holds the key's credentials, which the sign-in derives.
    for (const token of [YES, NO]) venue.state.orders.markets[token] = { conditionId: COND, tickSize: "0.01" };
    venue.state.orders.creds[signer.toLowerCase()] = { apiKey: "00000000-0000-4000-8000-00000000c0de", secret: Buffer.alloc(32, 7).toString("base64url"), passphrase: "pass-c0de" };
    rest = await startRestServer(venue, { certs });
    const harness = await bundle("trading-path-entry.tsx", "QvTradingPath");

    const opened = await openPage(`${base}/__kit.html`);
    page = opened.page;
    const { problems } = opened;
    // The program's HTTP service, for the test shell.
    await page.exposeFunction("__qvVenueBridge", async (req) => {
      const answer = await forward(rest.port, ca, { ...req, headers: Object.fromEntries(req.headers) });
      const headers = Object.entries(answer.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(", ") : String(v)]);
      return { status: answer.status, statusText: answer.statusText, url: req.url, headers, base64: answer.body.toString("base64") };
    });
    // The page's own requests to the venue's hosts. The program lifts the browser's cross-origin
    // rule for the hosts a window is granted; here the answers carry the page's origin instead.
    const allow = { "access-control-allow-origin": base, "access-control-allow-headers": "*", "access-control-allow-methods": "GET, POST, DELETE, OPTIONS", "access-control-expose-headers": "*" };
    await page.route(/^https:\/\/([a-z0-9-]+\.)*polymarket\.com\//, async (route) => {
      const r = route.request();
      if (r.method() === "OPTIONS") return route.fulfill({ status: 204, headers: allow, body: "" });
      const answer = await forward(rest.port, ca, { method: r.method(), url: r.url(), headers: await r.allHeaders(), body: r.postDataBuffer() });
      const headers = Object.fromEntries(Object.entries(answer.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(", ") : String(v)]));
      return route.fulfill({ status: answer.status, headers: { ...headers, ...allow }, body: answer.body });
    });

    await page.evaluate(`${harness}; window.QvTradingPath = QvTradingPath;`);
    await page.evaluate(() => QvTradingPath.attachBridge((req) => window.__qvVenueBridge(req)));
    const identity = await page.evaluate(
      (a) => QvTradingPath.start({ privateKey: a.key, market: a.market, selectionId: a.yes, settings: { marketGlobal: { dataCellColouring: false } } }),
      { key: KEY, market: MARKET, yes: YES },
    );
    check("trading path signs in with the test key", identity.signerAddress, signer.toLowerCase());

    // A book shows on the ladder: the recorded Yes book, bids 0.48 and 0.47, ask 0.52.
    await until(page, () => document.querySelector(".qv-ladder-host .pm-ladder-canvas") !== null, null, { what: "the ladder" });
    // The recorded Yes book, and the No token's book beside it: its asks at 0.52 are money to back
    // the Yes runner at 0.48.
    const book = frames.find((f) => f.name === "book").text;
    const noBook = { event_type: "book", asset_id: NO, market: COND, bids: [{ price: "0.48", size: "20" }], asks: [{ price: "0.52", size: "30" }], timestamp: String(Date.now()), hash: "b00k-no" };
    await page.evaluate((t) => QvTradingPath.deliverStreamData(t), book + streamDataOf("market", noBook));
    const best = await until(page, (a) => QvTradingPath.runnerState(a.cond, a.yes)?.best?.back && QvTradingPath.runnerState(a.cond, a.yes).best, { cond: COND, yes: YES }, { what: "the book in the store" }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await page.evaluate((a) => QvTradingPath.runnerState(a.cond, a.yes), { cond: COND, yes: YES }))} ${JSON.stringify(problems)}`);
    });
    check("trading path best prices from the recorded book", { back: best.back, lay: best.lay }, { back: 0.48, lay: 0.52 });
    // The window centres on the market a second after it opens.
    await page.waitForTimeout(1300);
    const cell = (price, column) => page.evaluate((a) => {
      const p = QvTradingPath.cellPoint(a.cond, a.price, a.column);
      return p && { ...p, px: QvTradingPath.pixelAt(a.cond, p.x, p.y + 6).slice(0, 3) };
    }, { cond: COND, price, column });
    const colours = await page.evaluate(() => ({ back: QvTradingPath.backCellColour(), lay: QvTradingPath.layCellColour() }));
    check("trading path best back cell shows the back fill", (await cell(0.48, "back"))?.px, hex(colours.back));
    check("trading path best lay cell shows the lay fill", (await cell(0.52, "lay"))?.px, hex(colours.lay));
    const empty = [(await cell(0.45, "back"))?.px, (await cell(0.45, "lay"))?.px].map(String);
    check("trading path empty prices show neither fill", empty.some((px) => px === String(hex(colours.back)) || px === String(hex(colours.lay))), false);

    // A click on the back cell at 0.45 posts a buy of the Yes token there, signed by the key's owner.
    const at = await cell(0.45, "back");
    await page.mouse.click(at.x, at.y);
    const deadline = Date.now() + 15_000;
    while (!venue.state.orders.posted.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    const posted = venue.state.orders.posted[0];
    check("trading path order posted", posted ? [posted.record.asset_id, posted.record.side, posted.record.price] : null, [YES, "BUY", "0.45"]);
    if (!posted) throw new Error(`no order at the venue: ${JSON.stringify(problems)}`);
    check("trading path order signature verifies on the exchange", await verifyTypedData({ address: signer, ...postedOrderTypedData(posted.body.order, "2", EXCHANGE_V2) }), true);
    const order = posted.record;
    const shell = await page.evaluate(() => QvTradingPath.shellCalls());
    check("trading path order signed through the shell's signer", shell.calls.filter((c) => c.name === "signer_sign_hash").length >= 1, true);
    // The venue holds the order before the page has its answer: the fan-out follows that answer.
    const fannedOut = await until(page, (id) => QvTradingPath.shellCalls().fannedOut.some((t) => t.includes(id)), order.id, { what: "the placement sent to the other windows" }).catch(() => false);
    check("trading path placement sent to the other windows", fannedOut, true);
    const resting = await until(page, (a) => QvTradingPath.runnerState(a.cond, a.yes)?.unmatched.find((o) => o.id === a.id), { cond: COND, yes: YES, id: order.id }, { what: "the resting order in the store" });
    check("trading path resting order", resting.price, 0.45);
    // The ladder marks the resting order in its price cell (read away from the pointer's outline).
    await page.mouse.move(1, 1);
    const restingFill = String(EXPECTED_CELLS.restingOrder.slice(0, 3));
    const pillPixel = async (want) => {
      const end = Date.now() + 5_000;
      for (;;) {
        const px = String((await cell(0.45, "center"))?.px);
        if (want(px) || Date.now() > end) return px;
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    check("trading path resting order on the ladder", await pillPixel((px) => px === restingFill), restingFill);

    // The venue fills half the order: its user channel sends the order's update and the trade.
    const size = Number(order.original_size);
    const filled = Math.round((size / 2) * 100) / 100;
    const now = String(Math.floor(Date.now() / 1000));
    const fill = [
      { event_type: "order", id: order.id, asset_id: YES, market: COND, side: "BUY", price: "0.45", original_size: order.original_size, size_matched: String(filled), type: "UPDATE", status: "LIVE", outcome: "Yes", timestamp: now },
      { event_type: "trade", id: "trade-1", taker_order_id: order.id, asset_id: YES, market: COND, side: "BUY", price: "0.45", size: String(filled), status: "MATCHED", trader_side: "TAKER", maker_orders: [], outcome: "Yes", timestamp: now, match_time: now },
    ];
    await page.evaluate((t) => QvTradingPath.deliverStreamData(t), fill.map((m) => streamDataOf("user", m)).join(""));
    const held = await until(page, (a) => {
      const s = QvTradingPath.runnerState(a.cond, a.yes);
      return s && s.yesShares > 0 && s.unmatched.some((o) => o.sizeMatched > 0) && s;
    }, { cond: COND, yes: YES }, { what: "the fill in the store" }).catch((e) => ({ error: e.message }));
    check("trading path fill held and matched", [held.yesShares, held.unmatched?.[0]?.sizeMatched], [filled, filled]);
    // Bought at 0.45: the runner card shows a profit below the shares' count, and a loss if it loses.
    const card = await until(page, () => {
      const c = QvTradingPath.cardText();
      return c && /[1-9]/.test(c.pnl) && c;
    }, null, { what: "the runner card's P&L" }).catch(() => page.evaluate(() => QvTradingPath.cardText()));
    check("trading path card P&L", money(card?.pnl) > 0 && money(card?.pnl) < filled && money(card?.ifLoses) < 0 ? true : card, true);

    // A click on the order's price in the centre column cancels it at the venue; the venue's
    // cancellation then takes it off the window.
    const pill = await cell(0.45, "center");
    await page.mouse.click(pill.x, pill.y);
    const until2 = Date.now() + 15_000;
    while (venue.state.orders.open[order.id]?.status !== "CANCELED" && Date.now() < until2) await new Promise((r) => setTimeout(r, 50));
    check("trading path order cancelled at the venue", venue.state.orders.open[order.id]?.status, "CANCELED");
    const cancellation = { event_type: "order", id: order.id, asset_id: YES, market: COND, side: "BUY", price: "0.45", original_size: order.original_size, size_matched: String(filled), type: "CANCELLATION", status: "CANCELED", outcome: "Yes", timestamp: now };
    await page.evaluate((t) => QvTradingPath.deliverStreamData(t), streamDataOf("user", cancellation));
    const gone = await until(page, (a) => QvTradingPath.runnerState(a.cond, a.yes)?.unmatched.every((o) => o.id !== a.id), { cond: COND, yes: YES, id: order.id }, { what: "the order gone from the window" }).catch(() => false);
    check("trading path cancelled order leaves the window", gone, true);
    await page.mouse.move(1, 1);
    check("trading path cancelled order leaves the ladder", (await pillPixel((px) => px !== restingFill)) !== restingFill, true);
    check("trading path keeps the position after the cancel", await page.evaluate((a) => QvTradingPath.runnerState(a.cond, a.yes)?.yesShares, { cond: COND, yes: YES }), filled);
    check("trading path page problems", problems, []);
  } finally {
    await page?.close();
    await rest?.close();
    rmSync(certs, { recursive: true, force: true });
  }
}
