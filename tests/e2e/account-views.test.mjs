// The account pages in the real program: signed in against the fake venue, the bets page lists the
// account's open positions and its statement history (archived in the web view's indexed database),
// and the analytics page sums the same statement into its key numbers and profit and loss.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { createVenue } from "../fakes/venue/rest/venue.mjs";
import { fundAccount } from "./lib/account.mjs";
import { startSignedInSession } from "./lib/venue-session.mjs";

const COND = `0x${"a1".repeat(32)}`;

describe("account pages", () => {
  let s, env;
  const venue = createVenue();

  before(async () => {
    const { safe } = await fundAccount(venue);
    const nowS = Math.floor(Date.now() / 1000);
    const trade = (i, side, usdc) => ({
      proxy_wallet: safe,
      type: "TRADE",
      side,
      timestamp: nowS - 3600 * (i + 1),
      condition_id: COND,
      token_id: "7001",
      outcome_index: 0,
      size: usdc * 2,
      price: 0.5,
      usdc_size: usdc,
      transaction_hash: `0x${(i + 1).toString(16).padStart(64, "0")}`,
      title: "Arsenal v Chelsea",
      outcome: "Arsenal",
    });
    venue.state.statement[safe] = [trade(0, "SELL", 12), trade(1, "BUY", 5), { proxy_wallet: safe, type: "TAKER_REBATE", timestamp: nowS - 10_800, usdc_size: 0.75, transaction_hash: `0x${"fe".repeat(32)}` }];
    venue.state.insight.positions[safe] = [{ proxy_wallet: safe, token_id: "7002", condition_id: `0x${"b2".repeat(32)}`, current_size: 10, current_value: 6, current_price: 0.6, unrealized_pnl: 1.25, title: "Spurs v Leeds", outcome: "Spurs", outcome_index: 0 }];

    env = await startSignedInSession(venue);
    s = env.s;
  });
  after(async () => {
    await env?.close();
  });

  const texts = (css, inner) => s.execute((css, inner) => [...document.querySelectorAll(css)].map((e) => (inner ? e.querySelector(inner)?.textContent : e.textContent)), css, inner);

  test("the bets page shows the account's history and its open position", async () => {
    await s.execute(() => void (window.location.hash = "#/my-bets"));
    // The market's two trades make one card with their net cash; the rebate stands alone.
    await s.waitFor(() => !!document.querySelector('[data-testid="history-group"]'), { timeout: 30_000 });
    assert.deepEqual(await texts('[data-testid="history-group"]', ".value"), ["+$7.00"]);
    await s.execute(() => (document.querySelector('[data-testid="history-group"] button').click(), true));
    await s.waitFor(() => document.querySelectorAll('[data-testid="history-row"]').length === 3);
    assert.deepEqual(await texts('[data-testid="history-row"]', ".badge"), ["Sell", "Buy", "Rebate"]);
    assert.deepEqual(await texts('[data-testid="history-row"]', ".value"), ["+$12.00", "−$5.00", "+$0.75"]);
    await s.execute(() => (document.querySelector('[data-tab="positions"]').click(), true));
    await s.waitFor(() => !!document.querySelector('[data-testid="position"]'), { timeout: 20_000 });
    assert.deepEqual(await texts('[data-testid="position"]', ".title"), ["Spurs v Leeds"]);
    assert.deepEqual(await texts('[data-testid="position"]', ".pnl"), ["+$1.25"]);
  });

  test("the analytics page sums the archived statement", async () => {
    await s.execute(() => void (window.location.hash = "#/analytics"));
    await s.waitFor(() => document.querySelector('[data-testid="kpi-trades"]')?.textContent === "2", { timeout: 30_000 });
    // The overview's cumulative chart draws in the web view and ends at the net.
    await s.waitFor(() => !!document.querySelector('[data-testid="cumulative-chart"] canvas'), { timeout: 10_000 });
    assert.equal(await s.execute(() => document.querySelector('[data-testid="cumulative-chart"]').dataset.total), "7.75");
    await s.execute(() => (document.querySelector('[data-view="pnl"]').click(), true));
    await s.waitFor(() => !!document.querySelector('[data-testid="pnl-net"]'));
    const pnl = await s.execute(() => ["gross", "rebates", "net"].map((k) => document.querySelector(`[data-testid="pnl-${k}"]`).textContent));
    assert.deepEqual(pnl, ["$7.00", "$0.75", "$7.75"]);
    // The open position is valued beside the totals.
    await s.waitFor(() => /\$6\.00/.test(document.querySelector(".open-positions")?.textContent ?? ""), { timeout: 20_000 });
  });
});
