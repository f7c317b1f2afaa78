// The charts window in the real program: the main window holds a market whose prices the fake
// venue streams to it on loopback; a charts window opened for one runner asks for ticks, the main
// window's fan-out samples its store and sends them through the program, and the window draws the
// candle chart with its price, MACD and time-axis panes. A runner card's chart in a market window
// opens the charts window of its runner.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { eventually } from "./lib/driver.mjs";
import { TEST_KEY, fundAccount } from "./lib/account.mjs";
import { binaryMarket, startSignedInSession } from "./lib/venue-session.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";

const COND = `0x${"c3".repeat(32)}`;
const YES = "81321045679252212594626385532706912750332728571942532289631379312455583992563";
const NO = "62114319501245915516055106046884209969926127482827954674443846427813813222426";
// The charts window's label and page as the window opener builds them for the Yes runner.
const CHARTS = `${COND}::::marketChartsView::::${YES}`;
const CHARTS_URL = `index.html/#/marketCharts?market=${COND}&runner=${YES}&event=e7&name=Yes`;
const MARKET_VIEW = `${COND}:::marketView`;

const MARKET = binaryMarket(COND, YES, NO, { marketName: "Will it snow?", name: "Will it snow?", event: { id: "e7", name: "Weather" } });

const book = (asset, bid, ask, hash) => ({ event_type: "book", asset_id: asset, market: COND, bids: [{ price: bid, size: "150" }], asks: [{ price: ask, size: "90" }], timestamp: String(Date.now()), hash });
const trade = (asset, price) => ({ event_type: "last_trade_price", asset_id: asset, market: COND, price, size: "25", side: "BUY", timestamp: String(Date.now()) });

describe("charts window", () => {
  let s, ws, main, env;
  const venue = createVenue();

  // The window streams only for a signed-in user.
  before(async () => {
    await fundAccount(venue, TEST_KEY, { nickname: "cat" });
    env = await startSignedInSession(venue, { maxSeconds: 240, certPrefix: "qv-e2e-charts-" });
    ({ s, ws, main } = env);
  });
  after(async () => {
    await env?.close();
  });

  test("ticks from the main window's streamed market reach the charts window, which draws its panes", async () => {
    // The main window holds the market; its scope subscribes the tokens on the market channel.
    await s.execute((m) => void (window.__activeMarketsRef.current = { [m.marketId]: m }), MARKET);
    const channel = await eventually("the main window's market channel", () => ws.connections.find((c) => c.path === "/ws/market" && c.messages.some((t) => t.includes(YES))), { timeout: 30_000 });
    channel.send([book(YES, "0.54", "0.56", "h1"), book(NO, "0.44", "0.46", "h2")]);
    channel.send(trade(YES, "0.55"));
    channel.send(trade(NO, "0.45"));
    await s.waitFor((id) => window.__activeMarketsRef.current?.[id]?.runners?.[0]?.lastPriceTraded > 0, { timeout: 30_000 }, COND);

    // The charts window opens at the opener's label and page.
    const before = await s.windowHandles();
    assert.equal((await s.service("window.create", { options: { label: CHARTS, url: CHARTS_URL, width: 640, height: 480, title: "Weather - Chart" } })).ok, true);
    const handle = await eventually("the charts window", async () => (await s.windowHandles()).find((h) => !before.includes(h)), { timeout: 30_000 });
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
    await eventually("the charts window to close", async () => !(await s.service("window.get_all_windows", {})).v?.includes(CHARTS), { timeout: 20_000 });
    await s.execute((m) => {
      localStorage.setItem("acceptedTiC", JSON.stringify({ version: "2.1", acceptedAt: new Date().toISOString() }));
      localStorage.setItem(`qv:pending-market:${m.marketId}`, JSON.stringify({ t: Date.now(), market: m }));
      return true;
    }, MARKET);
    const before = await s.windowHandles();
    assert.equal((await s.service("window.create", { options: { label: MARKET_VIEW, url: "index.html/#/marketView", width: 900, height: 700, title: "Weather" } })).ok, true);
    const handle = await eventually("the market window", async () => (await s.windowHandles()).find((h) => !before.includes(h)), { timeout: 20_000 });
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
    await eventually("the runner's charts window", async () => (await s.service("window.get_all_windows", {})).v?.includes(CHARTS), { timeout: 20_000 });
    const charts = await eventually("the charts window's handle", async () => (await s.windowHandles()).find((h) => !open.includes(h)), { timeout: 20_000 });
    await s.switchToWindow(charts);
    assert.equal(await s.waitFor(() => location.hash || null, { timeout: 10_000 }), CHARTS_URL.slice("index.html/".length));
  });
});
