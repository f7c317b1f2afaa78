// The charts window in the real program: the main window holds a market whose prices the fake
// venue streams to it on loopback; a charts window opened for one runner asks for ticks, the main
// window's fan-out samples its store and sends them through the program, and the window draws the
// candle chart with its price, MACD and time-axis panes. A runner card's chart in a market window
// opens the charts window of its runner.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { removeTree, startSession } from "./lib/driver.mjs";
import { startKeyring } from "./lib/keyring.mjs";
import { startLiveDataFake } from "../fakes/venue/live_data.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";
import { startRestServer } from "../fakes/venue/fake_rest.mjs";
import { startConnectProxy } from "../fakes/venue/connect_proxy.mjs";
import { addTrader } from "../fakes/venue/rest/account.mjs";
import { setBalance } from "../fakes/venue/rest/chain-rpc.mjs";

const webRequire = createRequire(resolve(import.meta.dirname, "../../web/package.json"));
const { WebSocketServer } = webRequire("ws");

const STREAM_HOST = "ws-subscriptions-clob.polymarket.com";
const PAGE_HOSTS = ["clob.polymarket.com", "gamma-api.polymarket.com", "data-api.polymarket.com", "polymarket.com", "gateway.quorvellan.com", "polygon-rpc.com", "polygon-bor-rpc.publicnode.com", "1rpc.io"];
const NATIVE_HOSTS = ["api.quorvellan.com", "data-api.polymarket.com", "gamma-api.polymarket.com"];
// A key whose funded Safe the fake chain knows: the window streams only for a signed-in user.
const KEY = "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d";
const NEW_COLLATERAL_TOKEN = "0xC011a7E12a19f7B1f670d46F03B03f3342E82DFB";
const COND = `0x${"c3".repeat(32)}`;
const YES = "81321045679252212594626385532706912750332728571942532289631379312455583992563";
const NO = "62114319501245915516055106046884209969926127482827954674443846427813813222426";
// The charts window's label and page as the window opener builds them for the Yes runner.
const CHARTS = `${COND}::::marketChartsView::::${YES}`;
const CHARTS_URL = `index.html/#/marketCharts?market=${COND}&runner=${YES}&event=e7&name=Yes`;
const MARKET_VIEW = `${COND}:::marketView`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function eventually(fn, { timeout = 30_000, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const runner = (id, name, back, lay, side, sortPriority) => ({
  id,
  selectionId: id,
  runnerName: name,
  sortPriority,
  status: "ACTIVE",
  backRoute: { tokenId: back, routeType: "yes_token" },
  layRoute: { tokenId: lay, routeType: "no_token" },
  canonicalQuestionSide: side,
  routeTokenIds: [back, lay],
  conditionId: COND,
});
const MARKET = {
  id: COND,
  marketId: COND,
  conditionId: COND,
  sourceConditionIds: [COND],
  tokenIds: [YES, NO],
  clobTokenIds: [YES, NO],
  marketName: "Will it snow?",
  name: "Will it snow?",
  status: "OPEN",
  active: true,
  sourceEventIds: [],
  event: { id: "e7", name: "Weather" },
  displayKind: "binary_two_runner",
  tickSize: 0.01,
  runners: [runner(YES, "Yes", YES, NO, "yes", 1), runner(NO, "No", NO, YES, "no", 2)],
};

const book = (asset, bid, ask, hash) => ({ event_type: "book", asset_id: asset, market: COND, bids: [{ price: bid, size: "150" }], asks: [{ price: ask, size: "90" }], timestamp: String(Date.now()), hash });
const trade = (asset, price) => ({ event_type: "last_trade_price", asset_id: asset, market: COND, price, size: "25", side: "BUY", timestamp: String(Date.now()) });

describe("charts window", () => {
  let s, ws, rest, proxy, certs, keyring, main;
  const venue = createVenue();

  before(async () => {
    const { privateKeyToAccount } = await import(webRequire.resolve("viem/accounts"));
    const relayer = webRequire("@polymarket/builder-relayer-client");
    const config = webRequire("@polymarket/builder-relayer-client/dist/config").getContractConfig(137);
    const safe = relayer.deriveSafe(privateKeyToAccount(KEY).address.toLowerCase(), config.SafeContracts.SafeFactory).toLowerCase();
    setBalance(venue, NEW_COLLATERAL_TOKEN, safe, "5000000");
    addTrader(venue, safe, { nickname: "cat", public_id: "p-cat", confirmed: true });
    keyring = await startKeyring();
    certs = mkdtempSync(join(tmpdir(), "qv-e2e-charts-"));
    execFileSync("sh", [resolve(import.meta.dirname, "../fakes/venue/make_certs.sh"), certs], { stdio: "ignore" });
    ws = await startLiveDataFake({ WebSocketServer, tls: { key: readFileSync(join(certs, "good.key")), cert: readFileSync(join(certs, "good.pem")) }, maxSeconds: 240 });
    rest = await startRestServer(venue, { certs });
    proxy = await startConnectProxy(Object.fromEntries(PAGE_HOSTS.map((h) => [h, rest.port])));
    s = await startSession({
      env: {
        ...keyring.env,
        QV_TEST_STREAM_CONNECT_TO: `${STREAM_HOST}:443:127.0.0.1:${ws.port}`,
        QV_TEST_STREAM_EXTRA_CA: join(certs, "ca.pem"),
        QV_TEST_WEB_PROXY: proxy.url,
        QV_TEST_WEB_TLS_CERT: join(certs, "good.pem"),
        QV_TEST_WEB_TLS_HOSTS: PAGE_HOSTS.join(","),
        QV_TEST_HTTP_EXTRA_CA: join(certs, "ca.pem"),
        QV_TEST_HTTP_CONNECT_TO: NATIVE_HOSTS.map((h) => `${h}:443:127.0.0.1:${rest.port}`).join(","),
      },
    });
    main = (await s.windowHandles())[0];
    await s.waitFor(() => !!document.querySelector('[data-testid="sign-in-key"]'), { timeout: 30_000 });
    await s.execute((v) => {
      const input = document.querySelector('[data-testid="sign-in-key"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, v);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }, KEY);
    await s.waitFor(() => document.querySelector('[data-testid="sign-in-submit"]')?.disabled === false, { timeout: 20_000 });
    await s.execute(() => document.querySelector('[data-testid="sign-in-submit"]').click());
    await s.waitFor(() => !document.querySelector('[data-testid="sign-in-screen"]') && !!document.querySelector('[data-route="/"]'), { timeout: 30_000 });
  });
  after(async () => {
    await s?.close();
    await ws?.stop();
    await proxy?.close();
    await rest?.close();
    keyring?.stop();
    if (certs) removeTree(certs);
  });

  test("ticks from the main window's streamed market reach the charts window, which draws its panes", async () => {
    // The main window holds the market; its scope subscribes the tokens on the market channel.
    await s.execute((m) => void (window.__activeMarketsRef.current = { [m.marketId]: m }), MARKET);
    const channel = await eventually(() => ws.connections.find((c) => c.path === "/ws/market" && c.messages.some((t) => t.includes(YES))), { what: "the main window's market channel" });
    channel.send([book(YES, "0.54", "0.56", "h1"), book(NO, "0.44", "0.46", "h2")]);
    channel.send(trade(YES, "0.55"));
    channel.send(trade(NO, "0.45"));
    await s.waitFor((id) => window.__activeMarketsRef.current?.[id]?.runners?.[0]?.lastPriceTraded > 0, { timeout: 30_000 }, COND);

    // The charts window opens at the opener's label and page.
    const before = await s.windowHandles();
    assert.equal((await s.service("window.create", { options: { label: CHARTS, url: CHARTS_URL, width: 640, height: 480, title: "Weather - Chart" } })).ok, true);
    const handle = await eventually(async () => (await s.windowHandles()).find((h) => !before.includes(h)), { what: "the charts window" });
    await s.switchToWindow(handle);

    // The roster names both runners with their odds; ticks fill the shown runner's buffer.
    const buttons = await s.waitFor(() => {
      const texts = [...document.querySelectorAll('[data-page="market-charts"] button')].map((b) => b.textContent);
      const runners = texts.filter((t) => /^(Yes|No) /.test(t));
      return runners.length === 2 ? runners : null;
    }, { timeout: 30_000 });
    assert.deepEqual(buttons, ["Yes 1.82", "No 2.22"]);

    // A later trade on the venue moves the shown runner's odds in the charts window.
    await s.switchToWindow(main);
    channel.send(trade(YES, "0.6"));
    await s.switchToWindow(handle);
    await s.waitFor(() => [...document.querySelectorAll('[data-page="market-charts"] button')].some((b) => b.textContent === "Yes 1.67"), { timeout: 30_000 });

    // Price, MACD and time axis: three panes each with its drawing surface.
    const panes = await s.waitFor(() => {
      const table = document.querySelector('[data-chart="candles"] table');
      if (!table) return null;
      const n = [...table.querySelectorAll(":scope > tr, :scope > tbody > tr")].filter((r) => r.querySelector("canvas")).length;
      return n || null;
    }, { timeout: 30_000 });
    assert.equal(panes, 3);
    assert.equal(await s.execute(() => document.title), "e7 - Chart");
  });

  test("the chart of a runner card in a market window opens the charts window of its runner", async () => {
    // The first runner's charts window is closed; the market window takes the market from the
    // opener's hand-off and shows that runner's card.
    await s.switchToWindow(main);
    assert.equal((await s.service("window.close", { label: CHARTS })).ok, true);
    await eventually(async () => !(await s.service("window.get_all_windows", {})).v?.includes(CHARTS), { what: "the charts window to close" });
    await s.execute((m) => {
      localStorage.setItem("acceptedTiC", JSON.stringify({ version: "2.1", acceptedAt: new Date().toISOString() }));
      localStorage.setItem(`qv:pending-market:${m.marketId}`, JSON.stringify({ t: Date.now(), market: m }));
      return true;
    }, MARKET);
    const before = await s.windowHandles();
    assert.equal((await s.service("window.create", { options: { label: MARKET_VIEW, url: "index.html/#/marketView", width: 900, height: 700, title: "Weather" } })).ok, true);
    const handle = await eventually(async () => (await s.windowHandles()).find((h) => !before.includes(h)), { what: "the market window" });
    await s.switchToWindow(handle);
    const explain = async (e) => {
      throw new Error(`${e.message}: ${await s.execute(() => JSON.stringify([...document.querySelectorAll("[data-testid=market-ladder]")].map((d) => [d.dataset.selection, [...d.querySelectorAll("button")].map((b) => b.title)]))).catch(() => "")}`);
    };
    const card = `[data-testid="market-ladder"][data-selection="${YES}"]`;
    const chartButton = (c) => [...document.querySelectorAll(`${c} .pm-runner-footer button`)].some((b) => b.textContent === "Chart" && (b.click(), true));
    await s.waitFor(chartButton, { timeout: 30_000 }, card).catch(explain);
    await s.waitFor((c) => !!document.querySelector(`${c} [title="Undock chart"]`), { timeout: 10_000 }, card).catch(explain);
    const open = await s.windowHandles();
    await s.execute((c) => (document.querySelector(`${c} [title="Undock chart"]`).click(), true), card);
    await eventually(async () => (await s.service("window.get_all_windows", {})).v?.includes(CHARTS), { what: "the runner's charts window" });
    const charts = await eventually(async () => (await s.windowHandles()).find((h) => !open.includes(h)), { what: "the charts window's handle" });
    await s.switchToWindow(charts);
    assert.equal(await s.waitFor(() => location.hash || null, { timeout: 10_000 }), CHARTS_URL.slice("index.html/".length));
  });
});
