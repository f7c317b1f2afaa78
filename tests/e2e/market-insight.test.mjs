// The market insight window in the real program: holders read from the fake venue through the
// program's HTTP service, a label saved to holder-labels.json in the local-data folder, and no
// holder poll while the window cannot be seen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { eventually, startSession } from "./lib/driver.mjs";
import { startRestServer } from "../fakes/venue/fake_rest.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";

const COND = "0x" + "cd".repeat(32);
const YES = "7001";
const NO = "7002";
const LABEL = "m9::::marketInsightView::::r1";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));


describe("market insight window", () => {
  let s, rest, dir, venue, handle, main;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "qv-e2e-insight-"));
    execFileSync("sh", [resolve(import.meta.dirname, "../fakes/venue/make_certs.sh"), dir], { stdio: "ignore" });
    venue = createVenue();
    const st = venue.state.insight;
    st.holders[COND] = [
      { token_id: YES, holders: [{ proxy_wallet: "0xfeed01", amount: 800, name: "Whale" }, { proxy_wallet: "0xfeed02", amount: 100, name: "Small" }] },
      { token_id: NO, holders: [] },
    ];
    st.markets[COND] = { tokens: [{ token_id: YES, price: 0.7 }, { token_id: NO, price: 0.3 }], closed: false, market_slug: "e2e-slug" };
    st.profiles["0xfeed01"] = { pnl: -75000, trades: 20, join_date: Math.floor(Date.now() / 1000) - 10 * 86400 };
    rest = await startRestServer(venue, { certs: dir });
    s = await startSession({
      env: {
        QV_TEST_HTTP_CONNECT_TO: ["data-api.polymarket.com", "clob.polymarket.com"].map((h) => `${h}:443:127.0.0.1:${rest.port}`).join(","),
        QV_TEST_HTTP_EXTRA_CA: join(dir, "ca.pem"),
      },
    });
    main = (await s.windowHandles())[0];
  });
  after(async () => {
    await s?.close();
    await rest?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const holderReads = () => venue.requestsTo("/v2/holders").length;

  test("opens from the main window and lists the holders with their profile", async () => {
    const url = `index.html#/marketInsight?market=m9&runner=r1&name=Alcaraz&event=Final&mkt=Winner&cond=${COND}&yes=${YES}`;
    const before = await s.windowHandles();
    await s.svc("window.create", { options: { label: LABEL, url, width: 720, height: 520, title: "Top holders" } });
    await eventually("the first holders read", () => holderReads() >= 1, { timeout: 15_000 });
    handle = await eventually("the insight window", async () => (await s.windowHandles()).find((h) => !before.includes(h)), { timeout: 15_000 });
    await s.switchToWindow(handle);
    await s.waitFor(() => document.querySelectorAll('[data-testid="holder-row"]').length === 2);
    assert.deepEqual(await s.execute(() => [...document.querySelectorAll('[data-testid="holder-name"]')].map((e) => e.textContent)), ["Whale", "Small"]);
    await s.waitFor(() => document.querySelector('[data-testid="profile-chip"]')?.textContent === "−$75.0K·20");
    assert.equal(await s.svc("window.title", { label: LABEL }), "Final - Winner");
    // The wallet enrichment asked the venue for the profit and the stats of both holders.
    assert.deepEqual(venue.requestsTo("/v2/leaderboard").map((r) => r.query.user).sort(), ["0xfeed01", "0xfeed02"]);
    // One page, one poll: the holders were read once since the window opened.
    assert.equal(holderReads(), 1);
  });

  test("a label is saved to holder-labels.json in the local-data folder", async () => {
    await s.execute(() => document.querySelector('[data-testid="holder-row"] [title="Assign a label"]').click());
    await s.execute(() => document.querySelector('[data-label="pink"]').click());
    const file = join(s.dataDir, "data", "com.quorvellan.polymarket", "holder-labels.json");
    const saved = await eventually("the labels file", () => existsSync(file) && JSON.parse(readFileSync(file, "utf8")), { timeout: 15_000 });
    assert.equal(saved.version, 1);
    assert.deepEqual([saved.labels["0xfeed01"].label, saved.labels["0xfeed01"].name], ["pink", "Whale"]);
  });

  test("no holder poll while the window cannot be seen; a read at once when shown after 20 s", async () => {
    await s.switchToWindow(main);
    // Under a bare X server nothing iconifies a window, so the window is hidden, which the page
    // sees as its document becoming hidden, as when it is minimised.
    await s.svc("window.hide", { label: LABEL });
    await sleep(500);
    const reads = holderReads();
    await sleep(24_000);
    assert.equal(holderReads(), reads, "the holders were read while the window was hidden");
    await s.svc("window.show", { label: LABEL });
    await eventually("a holders read on showing", () => holderReads() === reads + 1, { timeout: 5_000 });
  });
});
