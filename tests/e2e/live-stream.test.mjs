// The live stream in the real program: the main window and an undocked market window subscribe
// their scopes through the native commands; the native streams dial the fake venue's channels on
// loopback; a book the venue sends reaches the market window's store, an order event reaches both
// windows' stores, and closing the market window ends its sockets. Also the window routes as a
// signed-out user meets them, and a restart that keeps the stored session.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { eventually, removeTree, startSession } from "./lib/driver.mjs";
import { startKeyring } from "./lib/keyring.mjs";
import { fundAccount, signIn } from "./lib/account.mjs";
import { binaryMarket, startVenueSession } from "./lib/venue-session.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";

const COND = `0x${"c1".repeat(32)}`;
const YES = "71321045679252212594626385532706912750332728571942532289631379312455583992563";
const NO = "52114319501245915516055106046884209969926127482827954674443846427813813222426";
const LABEL = `${COND}:::marketView`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A shaped binary market, as the main window's navigator would hold it.
const MARKET = binaryMarket(COND, YES, NO, {
  marketName: "Will it rain?",
  name: "Will it rain?",
  marketStartTime: null,
  totalMatched: 0,
  inPlay: false,
  marketSortPriority: 0,
  event: { id: "e1", name: "Weather" },
});

const BOOK = { event_type: "book", asset_id: YES, market: COND, bids: [{ price: "0.48", size: "120" }], asks: [{ price: "0.52", size: "80" }], timestamp: String(Date.now()), hash: "b1" };
const ORDER = {
  event_type: "order",
  id: "0xorder0001",
  asset_id: YES,
  market: COND,
  side: "BUY",
  price: "0.45",
  original_size: "10",
  size_matched: "0",
  type: "PLACEMENT",
  status: "LIVE",
  outcome: "Yes",
  timestamp: String(Math.floor(Date.now() / 1000)),
};

// What one window's store holds of the market: the Yes runner's best prices and whether any
// runner lists the order.
const readStore = (id, orderId) => {
  const m = window.__activeMarketsRef?.current?.[id];
  if (!m) return null;
  const yes = m.runners?.[0] ?? {};
  const text = JSON.stringify(m.runners ?? []);
  return { bestBackBid: yes.bestBackBid ?? null, bestLayBid: yes.bestLayBid ?? null, hasOrder: text.includes(orderId) };
};

describe("live stream through the native commands", () => {
  let s, ws, main, env;
  const venue = createVenue();
  const subscribes = (path) => ws.connections.filter((c) => c.path === path);

  before(async () => {
    await fundAccount(venue);
    env = await startVenueSession(venue);
    ({ s, ws, main } = env);
    await s.waitFor(() => !!document.querySelector('[data-testid="sign-in-screen"]'), { timeout: 30_000 });
  });
  after(async () => {
    await env?.close();
  });

  test("signed out, a signed-in route sends the main window to the sign-in screen", async () => {
    await s.execute(() => void (window.location.hash = "#/my-bets"));
    await s.waitFor(() => window.location.hash === "#/" && !!document.querySelector('[data-testid="sign-in-screen"]'), { timeout: 10_000 });
  });

  test("both windows subscribe, a book reaches the market window, an order both, and closing ends the window's sockets", async () => {
    // Signed in, the main window's updates run and its streams carry the user's credentials.
    await signIn(s).catch(async (e) => {
      throw new Error(`${e.message}: ${await s.execute(() => document.body.innerText.slice(0, 600))} ${JSON.stringify(venue.requests.map((r) => `${r.host} ${r.path} ${r.status ?? ""}`).slice(-20))}`);
    });

    // The main window shows the market; its scope subscribes the market's tokens and condition.
    await s.execute((m) => void (window.__activeMarketsRef.current = { [m.marketId]: m }), MARKET);
    await eventually("the main window's channels", () => subscribes("/ws/market").length >= 1 && subscribes("/ws/user").length >= 1 && subscribes("/ws/user")[0].messages.length >= 1, { timeout: 20_000 });
    const mainMarket = subscribes("/ws/market")[0];
    const mainUser = subscribes("/ws/user")[0];
    await eventually("the main window's market subscription", () => mainMarket.messages.length >= 1, { timeout: 20_000 });
    assert.deepEqual(JSON.parse(mainMarket.messages[0]).assets_ids, [YES, NO]);
    const userSub = JSON.parse(mainUser.messages[0]);
    assert.deepEqual(userSub.markets, [COND]);
    assert.equal(typeof userSub.auth?.apiKey, "string");

    // The market window opens from the hand-off the main window left, and subscribes its own scope.
    await s.execute((m) => void localStorage.setItem(`qv:pending-market:${m.marketId}`, JSON.stringify({ t: Date.now(), market: m, openedAt: Date.now() })), MARKET);
    const before = await s.windowHandles();
    const known = ws.connections.length;
    assert.equal((await s.service("window.create", { options: { label: LABEL, url: "index.html#/marketView", width: 640, height: 480 } })).ok, true);
    const handle = await eventually("the market window", async () => (await s.windowHandles()).find((h) => !before.includes(h)), { timeout: 20_000 });
    const own = () => ws.connections.slice(known);
    await eventually("the market window's channels", () => own().some((c) => c.path === "/ws/market" && c.messages.length) && own().some((c) => c.path === "/ws/user" && c.messages.length), { timeout: 20_000 });
    const windowMarket = own().find((c) => c.path === "/ws/market");
    const windowUser = own().find((c) => c.path === "/ws/user");
    assert.deepEqual(JSON.parse(windowMarket.messages[0]).assets_ids, [YES, NO]);

    // A book on the market window's own market channel reaches its store.
    await s.switchToWindow(handle);
    await s.waitFor((id) => !!window.__activeMarketsRef?.current?.[id], { timeout: 20_000 }, COND);
    windowMarket.send([BOOK]);
    const seen = await s.waitFor((id) => {
      const r = window.__activeMarketsRef?.current?.[id]?.runners?.[0];
      return r && r.bestBackBid != null ? JSON.stringify({ back: r.bestBackBid, lay: r.bestLayBid }) : null;
    }, { timeout: 10_000 }, COND);
    assert.ok(JSON.parse(seen).back != null, seen);

    // The venue tells every user socket of the order; both windows' stores list it.
    windowUser.send(ORDER);
    mainUser.send(ORDER);
    const listsOrder = (id, orderId) => JSON.stringify(window.__activeMarketsRef?.current?.[id]?.runners ?? []).includes(orderId);
    const orderSeen = async (where) =>
      s.waitFor(listsOrder, { timeout: 10_000 }, COND, ORDER.id).catch(async (e) => {
        throw new Error(`${where}: ${e.message}: ${JSON.stringify(await s.execute(readStore, COND, ORDER.id))}`);
      });
    await orderSeen("market window");
    await s.switchToWindow(main);
    await orderSeen("main window");

    // Closing the market window ends its two sockets within 3 s of the close being confirmed.
    assert.equal((await s.service("window.close", { label: LABEL })).ok, true);
    // The window holds the resting order, so it asks first; the close is confirmed.
    await s.switchToWindow(handle);
    await s.waitFor(() => document.querySelector('[data-testid="close-warning-close"]')?.disabled === false, { timeout: 8_000 });
    const closedAt = Date.now();
    await s.execute(() => (document.querySelector('[data-testid="close-warning-close"]').click(), true));
    await s.switchToWindow(main);
    await eventually("the market window's sockets to close", () => windowMarket.closed && windowUser.closed, { timeout: 3_000 });
    assert.ok(Date.now() - closedAt <= 3_000);
    // The window tells the others it closed; the main window forgets the market it showed only
    // for that window, so nothing is left for its own sockets to carry.
    await s.waitFor((id) => !window.__activeMarketsRef?.current?.[id], { timeout: 5_000 }, COND);
  });
});

describe("a restart keeps the stored session", () => {
  let keyring, dataDir;
  before(async () => {
    keyring = await startKeyring();
  });
  after(async () => {
    keyring?.stop();
    if (dataDir) removeTree(dataDir);
  });

  test("the bearer token and the stored wallet are still there after the main window's first showing", async () => {
    const env = { ...keyring.env, QV_TEST_HTTP_CONNECT_TO: "api.quorvellan.com:443:127.0.0.1:9" };
    const wallet = "0x00000000000000000000000000000000000000f1";
    const first = await startSession({ env });
    dataDir = first.dataDir;
    first.keepData = true;
    try {
      await first.waitFor(() => !!document.querySelector('[data-testid="sign-in-screen"]'), { timeout: 30_000 });
      assert.equal((await first.invoke("quorvellan_session_set", { token: "tok-kept" })).ok, true);
      await first.execute((w) => void localStorage.setItem("core", JSON.stringify({ walletAddress: w, signerAddress: w, signatureType: 0 })), wallet);
    } finally {
      await first.close();
    }
    const second = await startSession({ env, dataDir });
    try {
      await second.waitFor(() => !!document.querySelector('[data-testid="sign-in-screen"]'), { timeout: 30_000 });
      await sleep(1_000);
      assert.deepEqual(await second.invoke("quorvellan_session_get"), { ok: true, v: "tok-kept" });
      assert.equal(await second.execute(() => JSON.parse(localStorage.getItem("core") || "{}").walletAddress), wallet);
    } finally {
      await second.close();
    }
  });
});
