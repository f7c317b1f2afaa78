// The trading path in the real program, through a market window: a signed-in user opens a market
// from the home screen, the fake venue's book shows on the window's ladder, a click on a price
// posts an order signed by the native signer, the fill arrives on the user channel, the cancel
// shortcut reaches the venue, and in a tennis market's window the model's panel widens the window
// and its hovered cells move the ladder's what-if price.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { TEST_KEY as KEY, fundAccount } from "./lib/account.mjs";
import { eventually as waitUntil } from "./lib/driver.mjs";
import { startVenueSession } from "./lib/venue-session.mjs";
import { hex, ladderCell } from "./lib/ladder-pixel.mjs";
import { bundle } from "../../web/tests/pages/ladder-kit.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";
import { IMAGE_HOST } from "../fakes/venue/rest/catalogue.mjs";
import { RELAY_HOST } from "../fakes/venue/rest/livescores.mjs";
import { ORDER_FIELDS, exchangeDomain, postedOrderMessage } from "../fakes/venue/typed-data.mjs";

const webRequire = createRequire(resolve(import.meta.dirname, "../../web/package.json"));
const { verifyTypedData } = await import(webRequire.resolve("viem"));
const { privateKeyToAccount } = await import(webRequire.resolve("viem/accounts"));

const EXCHANGE_V2 = "0xE111180000d2663C0091e4f400237545B87B996B";

// One event with one yes/no market, shown as one runner: backing it buys "10201" (Yes), laying it
// buys "10202" (No).
const COND = "0x1020";
const YES = "10201";
const NO = "10202";
const LABEL = `${COND}:::marketView`;
const EVENT = {
  id: "102",
  slug: "e2e-102",
  title: "Will the river flood in May?",
  image: `https://${IMAGE_HOST}/102.png`,
  volume: 1_500_000,
  endDate: "2030-01-01T00:00:00Z",
  tags: [{ slug: "politics", label: "Politics" }],
  markets: [
    { id: "1020", conditionId: COND, question: "Yes", groupItemTitle: "Yes", outcomes: '["Yes","No"]', outcomePrices: '["0.5","0.5"]', clobTokenIds: `["${YES}","${NO}"]`, active: true, closed: false, volume: 5000 },
  ],
};

// A tennis match the relay follows live: its market opens with the model's panel on offer.
const TENNIS_COND = "0x2030";
const SINNER = "20301";
const ALCARAZ = "20302";
const TENNIS_EVENT = {
  id: "203",
  slug: "e2e-203",
  title: "Wimbledon: Jannik Sinner vs Carlos Alcaraz",
  image: `https://${IMAGE_HOST}/203.png`,
  volume: 2_500_000,
  endDate: "2030-01-01T00:00:00Z",
  tags: [{ slug: "politics", label: "Politics" }],
  markets: [
    {
      id: "2030",
      conditionId: TENNIS_COND,
      question: "Wimbledon: Jannik Sinner vs Carlos Alcaraz",
      groupItemTitle: "Match winner",
      outcomes: '["Jannik Sinner","Carlos Alcaraz"]',
      outcomePrices: '["0.6","0.4"]',
      clobTokenIds: `["${SINNER}","${ALCARAZ}"]`,
      active: true,
      closed: false,
      volume: 9000,
    },
  ],
};

// A yes/no market charging a 2 % taker fee: its position's average entry includes the fee.
const FEE_COND = "0x1040";
const FEE_YES = "10401";
const FEE_NO = "10402";
const FEE_EVENT = {
  id: "104",
  slug: "e2e-104",
  title: "Will the dam hold in June?",
  image: `https://${IMAGE_HOST}/104.png`,
  volume: 1_200_000,
  endDate: "2030-01-01T00:00:00Z",
  tags: [{ slug: "politics", label: "Politics" }],
  markets: [
    {
      id: "1040",
      conditionId: FEE_COND,
      question: "Dam holds",
      groupItemTitle: "Dam holds",
      outcomes: '["Yes","No"]',
      outcomePrices: '["0.5","0.5"]',
      clobTokenIds: `["${FEE_YES}","${FEE_NO}"]`,
      active: true,
      closed: false,
      volume: 4000,
      feesEnabled: true,
      feeSchedule: { rate: 0.02, exponent: 1, takerOnly: true },
    },
  ],
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The program under load answers slowly: waits on the Node side are longer than the driver's.
const eventually = (fn, { timeout = 20_000, what = "condition" } = {}) => waitUntil(what, fn, { timeout });

describe("the trading path through a market window", () => {
  let s, ws, main, colours, env;
  const venue = createVenue();
  const own = { market: null, user: null };
  const state = { order: null };

  before(async () => {
    state.wallet = (await fundAccount(venue, KEY, { balance: "500000000" })).safe;
    venue.state.catalogue.events = [EVENT, TENNIS_EVENT, FEE_EVENT];
    Object.assign(venue.state.livescores, {
      ids: [TENNIS_COND],
      eventIds: ["203"],
      matches: [{ eventId: "203", players: { p1: "Jannik Sinner", p2: "Carlos Alcaraz" }, reply: { sets: { p1: 1, p2: 0 }, games: { p1: 3, p2: 2 }, points: { p1: "30", p2: "15" }, server: "p1", setScores: { p1: [6, 3], p2: [4, 2] } } }],
    });
    env = await startVenueSession(venue, { nativeHosts: [IMAGE_HOST, RELAY_HOST] });
    ({ s, ws, main } = env);
    colours = await bundle("ladder-colours-entry.ts", "QvLadderColours");
  });
  after(async () => {
    await env?.close();
  });

  const click = (css) => s.execute((c) => (document.querySelector(c).click(), true), css);
  const explain = async (e) => {
    throw new Error(`${e.message}: ${await s.execute(() => document.body.innerText.slice(0, 600)).catch(() => "")} ${JSON.stringify(venue.requests.map((r) => `${r.method} ${r.host} ${r.path} ${r.status ?? ""}`).slice(-15))}`);
  };

  test("sign in with a test key and open a market from the home screen", async () => {
    await s.execute(() => {
      localStorage.setItem("acceptedTiC", JSON.stringify({ version: "2.1", acceptedAt: new Date().toISOString() }));
      localStorage.setItem("homev2.filters.v1", JSON.stringify({ selectedTagSlug: "politics", todayDefaultSeeded: true }));
      return true;
    });
    await s.service("event.emit", { event: "local-storage-update", payload: { key: "acceptedTiC", value: { version: "2.1" }, origin: "driver" } });
    await s.waitFor(() => !!document.querySelector('[data-testid="sign-in-key"]'), { timeout: 30_000 });
    await s.typeInto("sign-in-key", KEY);
    await s.waitFor(() => document.querySelector('[data-testid="sign-in-submit"]')?.disabled === false, { timeout: 20_000 }).catch(explain);
    await click('[data-testid="sign-in-submit"]');
    await s.waitFor(() => !!document.querySelector('[data-testid="home-screen"]'), { timeout: 30_000 }).catch(explain);
    await s.waitFor(() => !!document.querySelector('[data-testid="future-box-102"]'), { timeout: 20_000 }).catch(explain);
    await click('[data-testid="future-box-102"]');
    await s.waitFor(() => !!document.querySelector('[data-testid="market-row"]'), { timeout: 20_000 }).catch(explain);
    const known = ws.connections.length;
    const before = await s.windowHandles();
    await click('[data-testid="market-row"]');
    const handle = await eventually(async () => (await s.windowHandles()).find((h) => !before.includes(h)), { what: "the market window" });
    assert.ok((await s.service("window.get_all_windows", {})).v.includes(LABEL));
    await s.switchToWindow(handle);
    state.handle = handle;
    await s.waitFor(() => document.querySelectorAll('[data-testid="market-ladder"] .pm-ladder-canvas').length === 1, { timeout: 30_000 }).catch(explain);
    state.known = known;
    const mine = () => ws.connections.slice(known);
    own.market = await eventually(() => mine().find((c) => c.path === "/ws/market" && c.messages.some((m) => m.includes(YES))), { what: "the market window's market channel" });
    own.user = await eventually(() => mine().find((c) => c.path === "/ws/user" && c.messages.length), { what: "the market window's user channel" });
    // The main window keeps the market too, on its own connections: the venue sends the market's
    // book and the user's fills on every connection subscribed to them.
    const subscribed = (path, id) => ws.connections.filter((c) => c.path === path && !c.closed && c.messages.some((m) => m.includes(id)));
    own.send = (path, id, message) => {
      for (const c of subscribed(path, id)) c.send(message);
    };
    own.subscribed = subscribed;
    await eventually(() => subscribed("/ws/market", YES).length >= 2 && subscribed("/ws/user", COND).length >= 2, { what: "both windows' channels for the market" });
    assert.match(await s.execute(() => document.querySelector('[data-testid="market-status-strip"]')?.textContent ?? ""), /Yes|flood/);
  });

  test("a book from the venue's socket paints the best prices' cells", async () => {
    assert.ok(own.market, "the market window is open");
    own.send("/ws/market", YES, [{ event_type: "book", asset_id: YES, market: COND, bids: [{ price: "0.48", size: "120" }], asks: [{ price: "0.52", size: "80" }], timestamp: String(Date.now()), hash: "b1" }]);
    own.send("/ws/market", YES, [{ event_type: "book", asset_id: NO, market: COND, bids: [{ price: "0.48", size: "80" }], asks: [{ price: "0.52", size: "120" }], timestamp: String(Date.now()), hash: "b2" }]);
    await s.execute(`${colours}; window.QvLadderColours = QvLadderColours; window.qvLadderCell = ${ladderCell}; window.qvHex = ${hex}; window.qvCard = ${card}; window.qvPnl = ${pnl}; return true;`);
    const expected = await s.execute(() => window.QvLadderColours.cellColours());
    // The rows run in cents from the top whatever the price format. The runner is backed with the
    // Yes token and laid with the No token: the Yes asks at 0.52 are money to lay, in the sell
    // column with the lay fill; the No asks at 0.52, inverted, are money to back at 0.48, in the
    // buy column with the back fill. A cell with size shows its size bar over the fill from its
    // left edge, where the pixel is read.
    const read = (price, column) => s.execute((sel, p, c) => window.qvLadderCell(sel, p, c), YES, price, column);
    const seen = await s
      .waitFor((sel, want) => {
        const cell = window.qvLadderCell(sel, 0.52, "sell");
        return cell && window.qvHex(cell.px) === want ? cell : null;
      }, { timeout: 15_000 }, YES, expected.layBar.toUpperCase())
      .catch(async (e) => {
        const shot = await s.request("GET", "/screenshot").catch(() => null);
        if (shot && process.env.QV_E2E_SHOTS) (await import("node:fs")).writeFileSync(join(process.env.QV_E2E_SHOTS, "market-window.png"), Buffer.from(shot, "base64"));
        throw new Error(`${e.message}: ${JSON.stringify(await read(0.52, "sell"))} want ${JSON.stringify(expected)}`);
      });
    assert.equal(hex(seen.px), expected.layBar.toUpperCase());
    await s.waitFor((sel, want) => window.qvHex(window.qvLadderCell(sel, 0.48, "buy")?.px ?? [0, 0, 0]) === want, { timeout: 15_000 }, YES, expected.backBar.toUpperCase()).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await read(0.48, "buy"))} want ${expected.backBar}`);
    });
    // Prices with nothing resting show neither.
    const empty = [hex((await read(0.45, "buy")).px), hex((await read(0.45, "sell")).px)];
    for (const c of Object.values(expected)) assert.ok(!empty.includes(c.toUpperCase()), `${empty} ${c}`);
  });

  test("a click on a price posts an order that the key's owner signed", async () => {
    await s.execute((sel) => window.qvLadderCell(sel, 0.45, "buy"), YES);
    await sleep(600);
    const at = await s.execute((sel) => window.qvLadderCell(sel, 0.45, "buy", false), YES);
    await s.request("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", x: Math.round(at.x), y: Math.round(at.y), origin: "viewport" },
            { type: "pointerDown", button: 0 },
            { type: "pause", duration: 40 },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
    await s.request("DELETE", "/actions").catch(() => {});
    const posted = await eventually(() => venue.state.orders.posted[0], { what: "the order at the venue", timeout: 20_000 }).catch(async (e) => {
      const shot = await s.request("GET", "/screenshot").catch(() => null);
      if (shot && process.env.QV_E2E_SHOTS) (await import("node:fs")).writeFileSync(join(process.env.QV_E2E_SHOTS, "market-window-order.png"), Buffer.from(shot, "base64"));
      return explain(e);
    });
    assert.deepEqual([posted.record.asset_id, posted.record.side, posted.record.price], [YES, "BUY", "0.45"]);
    const signer = privateKeyToAccount(KEY).address;
    const ok = await verifyTypedData({
      address: signer,
      domain: exchangeDomain("2", EXCHANGE_V2),
      types: { Order: ORDER_FIELDS },
      primaryType: "Order",
      message: postedOrderMessage(posted.body.order),
      signature: posted.body.order.signature,
    });
    assert.equal(ok, true);
    state.order = posted.record;
  });

  // The P&L a runner card shows in its bar.
  const pnl = (sel) => document.querySelector(`[data-testid="market-ladder"][data-selection="${sel}"] .pm-runner-pnl span span`)?.textContent ?? "";

  // What a runner card shows: its P&L bar and its order count.
  const card = (sel) => {
    const c = document.querySelector(`[data-testid="market-ladder"][data-selection="${sel}"] .pm-runner-card`);
    return c ? { text: c.innerText, orders: Number(/Orders\s*(\d+)/.exec(c.innerText)?.[1] ?? -1) } : null;
  };

  test("the fill on the user channel reaches the market window's resting order", async () => {
    assert.ok(state.order, "an order was placed");
    await s.waitFor((sel) => window.qvCard(sel)?.orders === 1, { timeout: 15_000 }, YES).catch(explain);
    const size = Number(state.order.original_size);
    const filled = Math.round((size / 2) * 100) / 100;
    const now = Math.floor(Date.now() / 1000);
    const update = { event_type: "order", id: state.order.id, asset_id: YES, market: COND, side: "BUY", price: "0.45", original_size: String(size), size_matched: String(filled), type: "UPDATE", status: "LIVE", outcome: "Yes", timestamp: String(now) };
    const trade = { event_type: "trade", id: "trade-1", taker_order_id: state.order.id, asset_id: YES, market: COND, side: "BUY", price: "0.45", size: String(filled), status: "MATCHED", trader_side: "TAKER", fee_rate_bps: "0", maker_orders: [], outcome: "Yes", timestamp: String(now), match_time: String(now) };
    // As the venue does, its positions read and the exchange's balance of the token report the
    // filled shares from now on.
    venue.state.orders.balances[`CONDITIONAL:${YES}`] = { balance: String(Math.round(filled * 1_000_000)) };
    venue.state.insight.positions[state.wallet] = [
      { proxy_wallet: state.wallet, token_id: YES, condition_id: COND, current_size: filled, avg_price: 0.45, current_price: 0.5, outcome: "Yes", outcome_index: 0, opposite_token_id: NO, realized_pnl: 0 },
    ];
    own.send("/ws/user", COND, update);
    own.send("/ws/user", COND, trade);
    const matchedOf = (id, orderId) => {
      const r = window.__activeMarketsRef?.current?.[id]?.runners?.find((x) => String(x.selectionId) === "10201");
      const o = (r?.activeOrders?.unmatched ?? []).find((x) => JSON.stringify(x).includes(orderId));
      return o && o.sizeMatched > 0 ? o.sizeMatched : null;
    };
    assert.equal(await s.waitFor(matchedOf, { timeout: 15_000 }, COND, state.order.id).catch(explain), filled);
    state.filled = filled;
  });

  test("the filled shares show as a position with its P&L in both windows", async () => {
    assert.ok(state.filled, "the order was partly filled");
    // What a window shows of the Yes runner: the shares its store holds and its card's P&L.
    const held = (id) => window.__activeMarketsRef?.current?.[id]?.runners?.find((x) => String(x.selectionId) === "10201")?.runnerInventory?.yesShares ?? 0;
    const money = (t) => Number(t.replace(/[^0-9.-]/g, ""));
    assert.equal(await s.waitFor(held, { timeout: 15_000 }, COND).catch(explain), state.filled);
    // Bought at 0.45: the runner shows a profit if it wins.
    const shownPnl = () => s.waitFor((sel) => (window.qvPnl(sel) && window.qvPnl(sel).replace(/[^1-9]/g, "") ? window.qvPnl(sel) : null), { timeout: 15_000 }, YES).catch(explain);
    const shown = await shownPnl();
    assert.ok(money(shown) > 0 && money(shown) < state.filled, `${shown} for ${state.filled} shares`);

    // The main window keeps the market with its position; its market page shows the same P&L.
    await s.switchToWindow(main);
    try {
      await s.execute(() => ([...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Later")?.click(), true));
      assert.equal(await s.waitFor(held, { timeout: 15_000 }, COND).catch(explain), state.filled);
      await s.execute(() => ((location.hash = "#/market"), true));
      await s.execute(`window.qvPnl = ${pnl}; return true;`);
      assert.equal(await shownPnl(), shown);
      await s.execute(() => ((location.hash = "#/"), true));
      await s.waitFor(() => !!document.querySelector('[data-testid="home-screen"]'), { timeout: 15_000 }).catch(explain);
    } finally {
      await s.switchToWindow(state.handle);
    }
  });

  test("the cancel shortcut removes the resting order at the venue and from the ladder", async () => {
    assert.ok(state.filled, "the order was partly filled");
    await s.request("POST", "/actions", { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "x" }, { type: "keyUp", value: "x" }] }] });
    await s.request("DELETE", "/actions").catch(() => {});
    await eventually(() => venue.state.orders.open[state.order.id]?.status === "CANCELED", { what: "the order cancelled at the venue", timeout: 15_000 }).catch(explain);
    own.send("/ws/user", COND, { event_type: "order", id: state.order.id, asset_id: YES, market: COND, side: "BUY", price: "0.45", original_size: state.order.original_size, size_matched: String(state.filled), type: "CANCELLATION", status: "CANCELED", outcome: "Yes", timestamp: String(Math.floor(Date.now() / 1000)) });
    await s
      .waitFor((id, orderId) => {
        const r = window.__activeMarketsRef?.current?.[id]?.runners?.find((x) => String(x.selectionId) === "10201");
        return !(r?.activeOrders?.unmatched ?? []).some((o) => JSON.stringify(o).includes(orderId));
      }, { timeout: 15_000 }, COND, state.order.id)
      .catch(explain);
  });

  test("with sweep protection on, bids pulled in front of a resting order cancel it at the venue", async () => {
    assert.ok(state.order, "the first order was placed");
    // Settings as the settings store writes them: into local storage, and sent to every window.
    const value = await s.execute(() => {
      const now = JSON.parse(localStorage.getItem("settings") ?? "{}");
      now.global = { ...(now.global ?? {}), sweepProtection: true };
      localStorage.setItem("settings", JSON.stringify(now));
      return now;
    });
    await s.service("event.emit", { event: "local-storage-update", payload: { key: "settings", value, origin: "driver" } });
    // A second resting buy at 0.45, placed as the first was.
    const at = await s.execute((sel) => window.qvLadderCell(sel, 0.45, "buy", false), YES);
    await s.request("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", x: Math.round(at.x), y: Math.round(at.y), origin: "viewport" }, { type: "pointerDown", button: 0 }, { type: "pause", duration: 40 }, { type: "pointerUp", button: 0 }] }],
    });
    await s.request("DELETE", "/actions").catch(() => {});
    const posted = await eventually(() => venue.state.orders.posted.find((p) => p.record.id !== state.order.id)?.record, { what: "the second order at the venue" }).catch(explain);
    await s
      .waitFor((id, orderId) => {
        const r = window.__activeMarketsRef?.current?.[id]?.runners?.find((x) => String(x.selectionId) === "10201");
        return (r?.activeOrders?.unmatched ?? []).some((o) => JSON.stringify(o).includes(orderId));
      }, { timeout: 15_000 }, COND, posted.id)
      .catch(explain);
    // Others' bids at and behind the order's price, then most of them pulled with no trade.
    const levels = [["0.45", "410"], ["0.4", "500"], ["0.25", "800"], ["0.2", "1000"], ["0.1", "2000"]];
    own.send("/ws/market", YES, [{ event_type: "book", asset_id: YES, market: COND, bids: levels.map(([price, size]) => ({ price, size })), asks: [{ price: "0.52", size: "80" }], timestamp: String(Date.now()), hash: "sweep-1" }]);
    await sleep(200);
    own.send("/ws/market", YES, {
      event_type: "price_change",
      market: COND,
      timestamp: String(Date.now()),
      price_changes: [...levels.slice(1).map(([price]) => ({ asset_id: YES, side: "BUY", price, size: "0" })), { asset_id: YES, side: "BUY", price: "0.45", size: "110" }],
    });
    await eventually(() => venue.state.orders.open[posted.id]?.status === "CANCELED", { what: "the order cancelled by sweep protection", timeout: 15_000 }).catch(async (e) => {
      const dump = await s.execute((id) => {
        const r = window.__activeMarketsRef?.current?.[id]?.runners?.find((x) => String(x.selectionId) === "10201");
        return JSON.stringify({ label: window.location.href, settings: JSON.parse(localStorage.getItem("settings") ?? "{}").global, r: { backRoute: r?.backRoute, layRoute: r?.layRoute, unmatched: r?.activeOrders?.unmatched } });
      }, COND);
      throw new Error(`${e.message} ${dump}`);
    });
    await s.waitFor(() => document.body.innerText.includes("Sweep Protection cancelled Back orders on"), { timeout: 10_000 }).catch(explain);
  });

  test("hovering a tennis grid cell moves the ladder's what-if price", async () => {
    await s.switchToWindow(main);
    const before = await s.windowHandles();
    // The account's e-mail prompt may have come up meanwhile; it is put off.
    await s.execute(() => ([...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Later")?.click(), true));
    await s.waitFor(() => !!document.querySelector('[data-testid="future-box-203"]'), { timeout: 20_000 }).catch(explain);
    await click('[data-testid="future-box-203"]');
    await s.waitFor(() => [...document.querySelectorAll('[data-testid="market-row"]')].some((r) => /Match/.test(r.textContent)), { timeout: 20_000 }).catch(async (e) => {
      const shot = await s.request("GET", "/screenshot").catch(() => null);
      if (shot && process.env.QV_E2E_SHOTS) (await import("node:fs")).writeFileSync(join(process.env.QV_E2E_SHOTS, "main-tennis.png"), Buffer.from(shot, "base64"));
      const rows = await s.execute(() => [...document.querySelectorAll('[data-testid="market-row"]')].map((r) => r.textContent));
      throw new Error(`${e.message.slice(0, 30)} rows ${JSON.stringify(rows)} ${await s.execute(() => document.body.innerText.slice(0, 300))}`);
    });
    const known = ws.connections.length;
    // A click while another prompt holds the page may be lost; the row is clicked again until
    // the window opens (a second open only focuses it).
    let clicks = 0;
    const handle = await eventually(
      async () => {
        const found = (await s.windowHandles()).find((h) => !before.includes(h));
        if (found) return found;
        if (clicks++ % 40 === 0) {
          await s.execute(() => {
            [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Later")?.click();
            [...document.querySelectorAll('[data-testid="market-row"]')].find((r) => /Match/.test(r.textContent))?.click();
            return true;
          });
        }
        return null;
      },
      { what: "the tennis market window" },
    ).catch(async (e) => {
      const shot = await s.request("GET", "/screenshot").catch(() => null);
      if (shot && process.env.QV_E2E_SHOTS) (await import("node:fs")).writeFileSync(join(process.env.QV_E2E_SHOTS, "main-tennis.png"), Buffer.from(shot, "base64"));
      throw new Error(`${e.message}: ${JSON.stringify((await s.service("window.get_all_windows", {})).v)} ${JSON.stringify(venue.requests.slice(-8).map((r) => `${r.method} ${r.host} ${r.path}`))}`);
    });
    await s.switchToWindow(handle);
    // The match's two runners are mirror views of one question: the window shows Sinner's ladder.
    await s.waitFor((id) => document.querySelectorAll('[data-testid="market-ladder"] .pm-ladder-canvas').length === 1 && !!document.querySelector(`[data-testid="market-ladder"][data-selection="${id}"]`), { timeout: 30_000 }, SINNER).catch(explain);
    const book = await eventually(() => ws.connections.slice(known).find((c) => c.path === "/ws/market" && c.messages.some((m) => m.includes(SINNER))), { what: "the tennis window's market channel" });
    book.send([
      { event_type: "book", asset_id: SINNER, market: TENNIS_COND, bids: [{ price: "0.6", size: "200" }], asks: [{ price: "0.62", size: "150" }], timestamp: String(Date.now()), hash: "t1" },
      { event_type: "book", asset_id: ALCARAZ, market: TENNIS_COND, bids: [{ price: "0.38", size: "150" }], asks: [{ price: "0.4", size: "200" }], timestamp: String(Date.now()), hash: "t2" },
    ]);
    // The panel shows (it is on by default) once the relay tracks the match and has its score;
    // the strip's toggle hides it and shows it again, the window narrowing and widening by it.
    const cellShown = () => !!document.querySelector('[data-testid="tennis-matrix"] [data-cell]');
    await s.waitFor(cellShown, { timeout: 30_000 }).catch(async (e) => {
      const shot = await s.request("GET", "/screenshot").catch(() => null);
      if (shot && process.env.QV_E2E_SHOTS) (await import("node:fs")).writeFileSync(join(process.env.QV_E2E_SHOTS, "tennis.png"), Buffer.from(shot, "base64"));
      throw new Error(`${e.message.slice(0, 40)} ${await s.execute(() => document.querySelector('[data-testid="tennis-panel"]')?.outerHTML?.slice(0, 800) ?? "no panel")}`);
    });
    const width = () => s.execute(() => window.innerWidth);
    // The panel shows before the window has grown for it (the resize goes through the native
    // side); the width is read once it has held still for a while.
    const settledWidth = async () => {
      let last = await width();
      let still = 0;
      const end = Date.now() + 20_000;
      while (still < 15 && Date.now() < end) {
        await sleep(100);
        const now = await width();
        still = now === last ? still + 1 : 0;
        last = now;
      }
      return last;
    };
    const wide = await settledWidth();
    assert.equal(await s.execute(() => document.querySelector('[data-testid="toggle-tennis"]').textContent), "Hide tennis matrix");
    await click('[data-testid="toggle-tennis"]');
    await s.waitFor(() => !document.querySelector('[data-testid="tennis-panel"]'), { timeout: 10_000 });
    await eventually(async () => (await width()) <= wide - 230, { what: "the window to narrow", timeout: 20_000 });
    await click('[data-testid="toggle-tennis"]');
    await s.waitFor(cellShown, { timeout: 10_000 });
    await eventually(async () => (await width()) >= wide - 10, { what: "the window to widen", timeout: 20_000 });
    // The grid is hovered where it stands once the window has stopped growing.
    await settledWidth();

    // The marker row of the ladder, as a price in cents (rows run in cents from the top).
    const markers = () =>
      s.execute((ids) =>
        ids.map((id) => {
          const m = document.querySelector(`[data-testid="market-ladder"][data-selection="${id}"] .pm-ladder-whatif`);
          const rowHeight = JSON.parse(localStorage.getItem("settings") ?? "{}").marketGlobal?.ladderRowHeight ?? 20;
          return m && m.style.display === "block" && m.textContent === "" ? Math.round(parseFloat(m.style.top) / rowHeight) + 1 : null;
        }),
      [SINNER]);
    const hoverCell = async (css) => {
      const at = await s.execute((c) => {
        const r = document.querySelector(c).getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      }, css);
      await s.request("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", x: at.x, y: at.y, origin: "viewport" }] }] });
    };
    // A layout that moves the grid under a still pointer ends the hover (the panel clears the
    // what-if prices as the pointer leaves it): the pointer leaves the grid and comes back.
    const hoverAgain = async (css) => {
      await s.request("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", x: 1, y: 1, origin: "viewport" }] }] });
      await hoverCell(css);
    };
    const cells = await s.execute(() => [...document.querySelectorAll('[data-testid="tennis-matrix"] [data-cell]')].map((c) => c.getAttribute("data-cell")));
    const pick = ["5-2", "3-5"].filter((c) => cells.includes(c));
    assert.equal(pick.length, 2, `grid cells ${cells}`);
    const seen = [];
    for (const cell of pick) {
      const css = `[data-testid="tennis-matrix"] [data-cell="${cell}"]`;
      await hoverCell(css);
      // A marker off screen shows as an arrow; scroll that way until its row is in view.
      let tries = 0;
      const got = await eventually(async () => {
        const m = await markers();
        if (m.every((v) => v !== null)) return m;
        const shown = await s.execute(() => [...document.querySelectorAll(".pm-ladder-whatif")].some((x) => x.style.display === "block"));
        if (!shown && ++tries % 5 === 0) await hoverAgain(css);
        await s.execute(() =>
          document.querySelectorAll('[data-testid="market-ladder"]').forEach((l) => {
            const m = l.querySelector(".pm-ladder-whatif");
            const rows = l.querySelector(".pm-ladder-rows");
            if (m && rows && m.textContent) rows.scrollTop += (m.textContent === "▲" ? -0.8 : 0.8) * rows.clientHeight;
          }),
        );
        return null;
      }, { what: `the what-if markers for ${cell}`, timeout: 10_000 }).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await s.execute(() => [...document.querySelectorAll(".pm-ladder-whatif")].map((m) => [m.closest('[data-testid="market-ladder"]')?.getAttribute("data-selection"), m.style.display, m.style.top, m.textContent])))}`);
      });
      seen.push(got);
    }
    // Leading 5-2 is worth more to Sinner than trailing 3-5.
    for (const [p] of seen) assert.ok(p >= 1 && p <= 99, JSON.stringify(seen));
    assert.ok(seen[0][0] > seen[1][0], JSON.stringify(seen));
  });

  test("on a market charging taker fees both windows show one position, the fee in its average", async () => {
    await s.switchToWindow(main);
    const before = await s.windowHandles();
    await s.execute(() => ((location.hash = "#/"), true));
    await s.execute(() => ([...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Later")?.click(), true));
    await s.waitFor(() => !!document.querySelector('[data-testid="future-box-104"]'), { timeout: 20_000 }).catch(explain);
    await click('[data-testid="future-box-104"]');
    await s.waitFor(() => [...document.querySelectorAll('[data-testid="market-row"]')].some((r) => /\$4K/.test(r.textContent)), { timeout: 20_000 }).catch(async (e) => {
      const rows = await s.execute(() => [...document.querySelectorAll('[data-testid="market-row"]')].map((r) => r.textContent));
      throw new Error(`${e.message.slice(0, 30)} rows ${JSON.stringify(rows)} ${await s.execute(() => location.hash + " " + [...document.querySelectorAll('[data-testid^="future-box"]')].map((b) => b.getAttribute("data-testid")).join(","))}`);
    });
    let clicks = 0;
    const handle = await eventually(
      async () => {
        const found = (await s.windowHandles()).find((h) => !before.includes(h));
        if (found) return found;
        if (clicks++ % 40 === 0)
          await s.execute(() => {
            [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Later")?.click();
            [...document.querySelectorAll('[data-testid="market-row"]')].find((r) => /\$4K/.test(r.textContent))?.click();
            return true;
          });
        return null;
      },
      { what: "the fee market's window" },
    );
    await s.switchToWindow(handle);
    await s.waitFor(() => document.querySelectorAll('[data-testid="market-ladder"] .pm-ladder-canvas').length === 1, { timeout: 30_000 }).catch(explain);
    await eventually(() => own.subscribed("/ws/user", FEE_COND).length >= 2, { what: "both windows' user channels for the fee market" });

    // A taker buy of 10 at 0.45; the venue's positions read and balance report it, the average
    // without the fee, as the venue does.
    const now = Math.floor(Date.now() / 1000);
    venue.state.orders.balances[`CONDITIONAL:${FEE_YES}`] = { balance: "10000000" };
    venue.state.insight.positions[state.wallet] = [
      ...(venue.state.insight.positions[state.wallet] ?? []),
      { proxy_wallet: state.wallet, token_id: FEE_YES, condition_id: FEE_COND, current_size: 10, avg_price: 0.45, current_price: 0.5, outcome: "Yes", outcome_index: 0, opposite_token_id: FEE_NO, realized_pnl: 0 },
    ];
    own.send("/ws/user", FEE_COND, { event_type: "trade", id: "trade-fee-1", taker_order_id: "0xfee1", asset_id: FEE_YES, market: FEE_COND, side: "BUY", price: "0.45", size: "10", status: "MATCHED", trader_side: "TAKER", fee_rate_bps: "200", maker_orders: [], outcome: "Yes", timestamp: String(now), match_time: String(now) });

    // What the market window holds of the Yes runner.
    const figures = (id, sel) => {
      const r = window.__activeMarketsRef?.current?.[id]?.runners?.find((x) => String(x.selectionId) === sel);
      const inv = r?.runnerInventory;
      return inv && inv.yesShares === 10 ? { shares: inv.yesShares, avg: inv.avgYesEntry, realized: inv.realizedPnL } : null;
    };
    // 0.45 plus the fee of 0.02 × 0.45 × 0.55 a share.
    const own1 = await s.waitFor(figures, { timeout: 15_000 }, FEE_COND, FEE_YES).catch(explain);
    assert.ok(Math.abs(own1.avg - 0.45495) < 1e-6, JSON.stringify(own1));
    await s.switchToWindow(main);
    try {
      // Once the main window holds the venue's answer too, it shows the same figures.
      const seen = await s
        .waitFor((id, sel) => {
          const r = window.__activeMarketsRef?.current?.[id]?.runners?.find((x) => String(x.selectionId) === sel);
          const inv = r?.runnerInventory;
          const answer = r?._userPosition;
          return inv && answer?.yesShares === 10 && /^rest_positions/.test(String(answer._source ?? "")) ? { shares: inv.yesShares, avg: inv.avgYesEntry, realized: inv.realizedPnL } : null;
        }, { timeout: 30_000 }, FEE_COND, FEE_YES)
        .catch(explain);
      assert.deepEqual(seen, { shares: own1.shares, avg: own1.avg, realized: own1.realized });
    } finally {
      await s.switchToWindow(handle);
    }
  });
});
