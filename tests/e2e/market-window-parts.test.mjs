// The market window's own parts in the real program, on a signed-in account against the fake
// venue: a user's resize of the window is remembered as its ladder width and fits the window when
// the market opens again; the football panel widens the window by its width; the event's markets
// menu opens another market of the event in a window of its own; and the grid view places an order
// that reaches the venue and cancels it there.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { eventually } from "./lib/driver.mjs";
import { fundAccount } from "./lib/account.mjs";
import { startSignedInSession } from "./lib/venue-session.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";
import { IMAGE_HOST } from "../fakes/venue/rest/catalogue.mjs";
import { RELAY_HOST } from "../fakes/venue/rest/livescores.mjs";

// A Premier League match: the match winner and the goals line, each a two-outcome market.
const WINNER = "0x3010";
const GOALS = "0x3020";
const [ARSENAL, CHELSEA, OVER, UNDER] = ["30101", "30102", "30201", "30202"];
const market = (id, conditionId, question, title, outcomes, tokens) => ({
  id,
  conditionId,
  question,
  groupItemTitle: title,
  outcomes: JSON.stringify(outcomes),
  outcomePrices: '["0.5","0.5"]',
  clobTokenIds: JSON.stringify(tokens),
  active: true,
  closed: false,
  volume: 8000,
});
const EVENT = {
  id: "301",
  slug: "epl-ars-che-2030-01-01",
  title: "Arsenal vs. Chelsea",
  image: `https://${IMAGE_HOST}/301.png`,
  volume: 3_000_000,
  startDate: "2029-12-01T00:00:00Z",
  endDate: "2030-01-01T00:00:00Z",
  tags: [{ slug: "soccer", label: "Soccer" }, { slug: "epl", label: "EPL" }],
  markets: [
    market("3010", WINNER, "Arsenal vs. Chelsea", "Arsenal vs. Chelsea", ["Arsenal", "Chelsea"], [ARSENAL, CHELSEA]),
    market("3020", GOALS, "Arsenal vs. Chelsea: O/U 2.5", "O/U 2.5", ["Over", "Under"], [OVER, UNDER]),
  ],
};
const label = (cond) => `${cond}:::marketView`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("the market window's parts", () => {
  let s, env, main, ws;
  const venue = createVenue();

  before(async () => {
    await fundAccount(venue, undefined, { balance: "500000000" });
    venue.state.catalogue.events = [EVENT];
    // The match has statistics: the live-data side maps the event to its match.
    venue.state.radar.mappings = [{ polymarketEventId: EVENT.id, srId: "5151", sportFamily: "soccer" }];
    env = await startSignedInSession(venue, { agree: true, nativeHosts: [IMAGE_HOST, RELAY_HOST], certPrefix: "qv-e2e-parts-" });
    ({ s, main, ws } = env);
    // The account's e-mail prompt is put off.
    await s.execute(() => ([...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Later")?.click(), true));
  });
  after(async () => {
    await env?.close();
  });

  const explain = async (e) => {
    const text = await s.execute(() => document.body.innerText.slice(0, 500)).catch(() => "");
    throw new Error(`${e.message}: ${text} ${JSON.stringify(venue.requests.map((r) => `${r.method} ${r.path} ${r.status ?? ""}`).slice(-10))}`);
  };
  const windows = async () => (await s.svc("window.get_all_windows")).filter((l) => l.endsWith(":::marketView"));
  // Settings as the settings store writes them: merged per group into local storage, and sent to
  // every window.
  const setSettings = (patch) =>
    s.execute((patch) => {
      const now = JSON.parse(localStorage.getItem("settings") ?? "{}");
      for (const [group, values] of Object.entries(patch)) now[group] = { ...(now[group] ?? {}), ...values };
      localStorage.setItem("settings", JSON.stringify(now));
      return now;
    }, patch).then((value) => s.svc("event.emit", { event: "local-storage-update", payload: { key: "settings", value, origin: "driver" } }));

  // Opens a market's window the way the menu's choice does, and enters it.
  const openWindow = async (cond) => {
    const before = await s.windowHandles();
    await s.svc("event.emit", { event: "open-market-from-undock", payload: { market: { id: cond, marketId: cond, conditionId: cond, eventId: EVENT.id, event: { id: EVENT.id } } } });
    const handle = await eventually("the market window", async () => (await s.windowHandles()).find((h) => !before.includes(h)), { timeout: 30_000 });
    await s.switchToWindow(handle);
    await s.waitFor(() => document.querySelectorAll('[data-testid="market-ladder"] .pm-ladder-canvas').length > 0, { timeout: 30_000 }).catch(explain);
    return handle;
  };
  const closeWindow = async (cond) => {
    await s.switchToWindow(main);
    await s.svc("window.close", { label: label(cond) });
    await eventually("the window to close", async () => !(await windows()).includes(label(cond)), { timeout: 20_000 });
  };
  const width = () => s.execute(() => window.innerWidth);
  // The width once it has held still for a while (resizes go through the native side).
  const settledWidth = async () => {
    let last = await width();
    for (let still = 0, end = Date.now() + 15_000; still < 8 && Date.now() < end; ) {
      await sleep(100);
      const now = await width();
      still = now === last ? still + 1 : 0;
      last = now;
    }
    return last;
  };

  test("a resized window keeps its ladder width when the market opens again", async () => {
    await setSettings({ marketGlobal: { dynamicLadderWidth: true }, football: { chartEnabled: false, chartDefaultOffSeeded: true } });
    await openWindow(WINNER);
    const fitted = await settledWidth();
    // The user drags the window 150 px wider; the window notes the ladder width that leaves.
    const height = (await s.svc("window.inner_size", { label: label(WINNER) })).height;
    await s.svc("window.set_size", { label: label(WINNER), value: { type: "Logical", width: fitted + 150, height } });
    await eventually("the wider window", async () => (await width()) === fitted + 150, { timeout: 10_000 });
    const stored = await s.waitFor(() => JSON.parse(localStorage.getItem("marketDynamicLadderRunnerWidth") ?? "null"), { timeout: 5_000 });
    await sleep(300);
    assert.equal(await s.execute(() => JSON.parse(localStorage.getItem("marketDynamicLadderRunnerWidth"))), stored);
    await closeWindow(WINNER);
    await openWindow(WINNER);
    assert.equal(await settledWidth(), fitted + 150);
  });

  test("the football panel widens the window by its width and narrows it again", async () => {
    const shownToggle = () => document.querySelector('[data-testid="toggle-football"]')?.textContent ?? null;
    const toggle = () => s.execute(shownToggle);
    assert.equal(await s.waitFor(shownToggle, { timeout: 10_000 }).catch(explain), "Show the runner chart panel");
    const narrow = await settledWidth();
    await s.execute(() => (document.querySelector('[data-testid="toggle-football"]').click(), true));
    await s.waitFor(() => !!document.querySelector('[data-testid="football-panel"]'), { timeout: 10_000 });
    await eventually("the window to widen", async () => (await width()) === narrow + 200, { timeout: 15_000 });
    assert.equal(await toggle(), "Hide the runner chart panel");
    // The ladders keep their width beside the panel.
    const ladders = await s.execute(() => document.querySelector('[data-testid="ladder-strip"]').getBoundingClientRect().width);
    await s.execute(() => (document.querySelector('[data-testid="toggle-football"]').click(), true));
    await s.waitFor(() => !document.querySelector('[data-testid="football-panel"]'), { timeout: 10_000 });
    await eventually("the window to narrow", async () => (await width()) === narrow, { timeout: 15_000 });
    assert.ok(Math.abs((await s.execute(() => document.querySelector('[data-testid="ladder-strip"]').getBoundingClientRect().width)) - ladders) <= 1);
  });

  test("the event's markets menu opens another market of the event in its own window", async () => {
    await s.execute(() => (document.querySelector('[data-testid="event-markets"]').click(), true));
    const rows = () => s.execute(() => [...document.querySelectorAll('[data-testid="event-market"]')].map((b) => [b.textContent, b.dataset.current ?? ""]));
    await s.waitFor(() => document.querySelectorAll('[data-testid="event-markets-group"]').length > 0, { timeout: 15_000 }).catch(explain);
    // Every group open, to see all the event's markets.
    await s.execute(() => (document.querySelectorAll('[data-testid="event-markets-group"][aria-expanded="false"]').forEach((g) => g.click()), true));
    await s.waitFor(() => document.querySelectorAll('[data-testid="event-market"]').length === 2, { timeout: 5_000 }).catch(async (e) => explain(new Error(`${e.message} ${JSON.stringify(await rows())}`)));
    const shown = await rows();
    assert.equal(shown.filter(([, current]) => current === "1").length, 1, JSON.stringify(shown));
    const before = await s.windowHandles();
    await s.execute(() => ([...document.querySelectorAll('[data-testid="event-market"]')].find((b) => !b.dataset.current).click(), true));
    assert.equal(await s.execute(() => document.querySelector('[data-testid="event-markets-menu"]')), null);
    await eventually("the goals market's window", async () => (await windows()).includes(label(GOALS)), { timeout: 30_000 }).catch(explain);
    await eventually("its handle", async () => (await s.windowHandles()).length > before.length, { timeout: 10_000 });
    assert.deepEqual((await windows()).sort(), [label(WINNER), label(GOALS)].sort());
  });

  test("the title bar opens the match's statistics and the market's top holders", async () => {
    const press = (name) =>
      s.waitFor((n) => {
        const b = [...document.querySelectorAll('[data-testid="title-bar-actions"] button')].find((e) => e.title === n);
        return b ? (b.click(), true) : false;
      }, { timeout: 15_000 }, name);
    const opened = async (what, match) => eventually(what, async () => (await s.svc("window.get_all_windows")).find(match), { timeout: 20_000 });
    await press("Match stats").catch(explain);
    const stats = await opened("the statistics window", (l) => l.includes("5151"));
    await press("Top holders");
    const holders = await opened("the top holders window", (l) => l.startsWith(`${WINNER}::::marketInsightView::::`));
    // Titled after the market's window.
    assert.equal(await s.svc("window.title", { label: stats }), `${await s.svc("window.title", { label: label(WINNER) })} - Stats`);
    for (const l of [stats, holders]) await s.svc("window.destroy", { label: l });
  });

  test("the grid view places an order at the venue and cancels it there", async () => {
    // Back in the match winner's window, with a book on the venue's socket.
    const winner = await eventually("the winner's window", async () => {
      for (const h of await s.windowHandles()) {
        await s.switchToWindow(h);
        if ((await s.execute(() => document.querySelector('[data-testid="event-markets"]')?.textContent ?? "")).includes("Match")) return h;
      }
      return null;
    });
    assert.ok(winner);
    const book = (asset, bids, asks, hash) => ({ event_type: "book", asset_id: asset, market: WINNER, bids, asks, timestamp: String(Date.now()), hash });
    for (const c of ws.connections.filter((c) => c.path === "/ws/market" && !c.closed && c.messages.some((m) => m.includes(ARSENAL))))
      c.send([book(ARSENAL, [{ price: "0.48", size: "120" }], [{ price: "0.52", size: "80" }], "g1"), book(CHELSEA, [{ price: "0.48", size: "80" }], [{ price: "0.52", size: "120" }], "g2")]);
    await s.execute(() => (document.querySelector('[data-testid="toggle-market-view"]').click(), true));
    await s.waitFor(() => !!document.querySelector('[data-testid="market-grid-view"]') && !document.querySelector('[data-testid="market-ladder"]'), { timeout: 10_000 });
    assert.equal(await s.execute(() => document.querySelector('[data-testid="toggle-market-view"]').textContent), "Ladder view");
    // The best back price of the first row, once the book has reached it.
    const cell = await s
      .waitFor(() => {
        const c = [...document.querySelectorAll(".pm-grid-row .pm-grid-back")].find((e) => /\d/.test(e.querySelector(".pm-grid-price")?.textContent ?? ""));
        return c ? c.dataset.cell : null;
      }, { timeout: 15_000 })
      .catch(explain);
    const placed = venue.state.orders.posted.length;
    await s.execute((c) => (document.querySelector(`.pm-grid-row [data-cell="${c}"]`).click(), true), cell);
    const posted = await eventually("the order at the venue", () => venue.state.orders.posted[placed], { timeout: 20_000 }).catch(explain);
    assert.deepEqual([posted.record.asset_id, posted.record.side], [ARSENAL, "BUY"]);
    await s.waitFor(() => document.querySelectorAll('[data-testid="grid-unmatched"] .pm-bet-row, [data-testid="grid-unmatched"] [data-bet-id]').length > 0 || !/No unmatched bets/.test(document.querySelector('[data-testid="grid-unmatched"]').textContent), { timeout: 15_000 }).catch(explain);
    // Nothing to sell: the sell button cancels nothing; "Cancel all" cancels the order at the venue.
    await s.execute(() => (document.querySelector('[data-testid="grid-cancel-lay"]').click(), true));
    await sleep(300);
    assert.equal(venue.state.orders.open[posted.record.id]?.status, "LIVE");
    await s.execute(() => (document.querySelector('[data-testid="grid-cancel-all"]').click(), true));
    await eventually("the order cancelled at the venue", () => venue.state.orders.open[posted.record.id]?.status === "CANCELED", { timeout: 15_000 }).catch(explain);
  });
});
