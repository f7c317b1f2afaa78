// The market page of the main window in the real program: a signed-in user's main window holds
// two markets; the page opens at one of them with its ladders, the open markets are arranged by
// dragging and keep their order after leaving the page, the ladders' order and the view follow
// the header's selectors, and the layout button goes to the ladder builder.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { fundAccount } from "./lib/account.mjs";
import { binaryMarket, shapedRunner, startSignedInSession } from "./lib/venue-session.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";

const A = `0x${"a1".repeat(32)}`;
const B = `0x${"b2".repeat(32)}`;
const tok = (n) => `9${String(n).padStart(70, "0")}`;
// A three-way market whose favourite is its second runner, and a binary one.
const runners = [
  ["Home", 1, 0.2],
  ["Draw", 2, 0.5],
  ["Away", 3, 0.3],
].map(([name, n, ltp]) => ({ ...shapedRunner(A, tok(n), name, tok(n), tok(n + 10), "yes", n), lastPriceTraded: ltp }));
const MARKETS = {
  [A]: {
    ...binaryMarket(A, tok(1), tok(11), { marketName: "Match Odds", name: "Match Odds", event: { id: "e1", name: "Arsenal v Chelsea" } }),
    displayKind: "multi_runner",
    tokenIds: runners.map((r) => r.backRoute.tokenId),
    clobTokenIds: runners.map((r) => r.backRoute.tokenId),
    runners,
  },
  [B]: binaryMarket(B, tok(4), tok(14), { marketName: "Will it rain?", name: "Will it rain?", event: { id: "e2", name: "Showers" } }),
};
describe("the market page", () => {
  let s, env;
  const venue = createVenue();

  before(async () => {
    await fundAccount(venue);
    env = await startSignedInSession(venue, { agree: true, certPrefix: "qv-e2e-page-" });
    s = env.s;
  });
  after(async () => {
    await env?.close();
  });

  const rows = () => s.execute(() => [...document.querySelectorAll('[data-testid="open-market-row"]')].map((r) => r.dataset.market));
  const explain = async (e) => {
    throw new Error(`${e.message}: ${await s.execute(() => `${location.hash} ${document.querySelector('[data-testid="market-page-view"]')?.innerHTML.slice(0, 600)} ${JSON.stringify(Object.values(window.__activeMarketsRef?.current ?? {}).map((m) => [m.marketId, (m.runners ?? []).map((r) => r.selectionId)]))}`).catch(() => "")}`);
  };

  test("opens at a held market with its ladders, and keeps the open markets as dragged", async () => {
    await s.execute((m) => void (window.__activeMarketsRef.current = m), MARKETS);
    await s.waitFor((ids) => ids.every((id) => !!window.__activeMarketsRef.current?.[id]), { timeout: 20_000 }, [A, B]);
    await s.execute((id) => void (window.location.hash = `#/market?market=${id}`), A);
    await s.waitFor(() => document.querySelectorAll('[data-testid="open-market-row"]').length === 2, { timeout: 20_000 }).catch(explain);
    assert.deepEqual(await rows(), [A, B]);
    assert.equal(await s.execute(() => document.querySelector('[data-testid="open-market-row"][data-current]')?.dataset.market), A);
    await s.waitFor((want) => [...document.querySelectorAll('[data-testid="market-ladder"]')].map((e) => e.dataset.selection).join(",") === want, { timeout: 20_000 }, [1, 2, 3].map(tok).join(",")).catch(explain);

    // The second row dragged onto the first, as the page's drag events carry it.
    await s.execute(() => {
      const [first, second] = document.querySelectorAll('[data-testid="open-market-row"]');
      const data = new DataTransfer();
      const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
      fire(second, "dragstart");
      fire(first, "dragover");
      fire(first, "drop");
      fire(second, "dragend");
    });
    await s.waitFor((b) => document.querySelector('[data-testid="open-market-row"]')?.dataset.market === b, { timeout: 5_000 }, B);
    assert.deepEqual(await rows(), [B, A]);

    // Leaving the page and coming back keeps the arrangement.
    await s.execute(() => void (window.location.hash = "#/"));
    await s.waitFor(() => !document.querySelector('[data-testid="market-page"]'), { timeout: 10_000 });
    await s.execute((id) => void (window.location.hash = `#/market?market=${id}`), A);
    await s.waitFor(() => document.querySelectorAll('[data-testid="open-market-row"]').length === 2, { timeout: 10_000 }).catch(explain);
    assert.deepEqual(await rows(), [B, A]);
  });

  test("the selectors order the ladders and switch the view, and the layout button opens the builder", async () => {
    const shown = (want) => s.waitFor((w) => [...document.querySelectorAll('[data-testid="market-ladder"]')].map((e) => e.dataset.selection).join(",") === w, { timeout: 5_000 }, want.map(tok).join(",")).catch(explain);
    const choose = (testId, value) =>
      s.execute(
        (id, v) => {
          const el = document.querySelector(`[data-testid="${id}"]`);
          el.value = v;
          el.dispatchEvent(new Event("change", { bubbles: true }));
          return true;
        },
        testId,
        value,
      );
    await choose("order-by-select", "favourite");
    await s.waitFor(() => JSON.parse(localStorage.getItem("settings") ?? "{}").marketGlobal?.orderBy === "favourite", { timeout: 5_000 });
    await shown([2, 3, 1]);
    await choose("order-by-select", "number");
    await shown([1, 2, 3]);
    await choose("market-view-select", "grid");
    await s.waitFor(() => document.querySelector('[data-testid="market-page-view"]')?.dataset.view === "grid" && !document.querySelector('[data-testid="market-ladder"]'), { timeout: 5_000 });
    await choose("market-view-select", "ladder");
    await shown([1, 2, 3]);
    await s.execute(() => (document.querySelector('[data-testid="ladder-layout-button"]').click(), true));
    await s.waitFor(() => window.location.hash.startsWith("#/ladder-builder"), { timeout: 5_000 }).catch(explain);
  });
});
