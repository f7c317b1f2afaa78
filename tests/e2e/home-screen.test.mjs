// The home screen in the real program: after a sign-in it lists the fake venue's events with their
// pictures through the image proxy, a search narrows the list, and opening a market opens its
// market window once (a second open focuses it); the tree of today's sports matches comes from the
// maker's games board, grouped by sport and competition, and a sport pill narrows it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { removeTree, startSession } from "./lib/driver.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";
import { startRestServer } from "../fakes/venue/fake_rest.mjs";
import { setBalance } from "../fakes/venue/rest/chain-rpc.mjs";
import { IMAGE_HOST } from "../fakes/venue/rest/catalogue.mjs";

const PROXY_MODULE = resolve(import.meta.dirname, "../fakes/venue/connect_proxy.mjs");
const routable = existsSync(PROXY_MODULE);
const webRequire = createRequire(resolve(import.meta.dirname, "../../web/package.json"));

const KEY = "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d";
const NEW_COLLATERAL_TOKEN = "0xC011a7E12a19f7B1f670d46F03B03f3342E82DFB";
const PAGE_HOSTS = ["gamma-api.polymarket.com", "clob.polymarket.com", "data-api.polymarket.com", "polymarket.com", "gateway.quorvellan.com", "polygon-rpc.com", "polygon-bor-rpc.publicnode.com", "1rpc.io"];
// The trader identity service is left unrouted: the home screen does not need it.
const NATIVE_HOSTS = ["data-api.polymarket.com", "gamma-api.polymarket.com", IMAGE_HOST];

const event = (id, title, markets) => ({
  id, slug: `e2e-${id}`, title, image: `https://${IMAGE_HOST}/${id}.png`, volume: 1_500_000, endDate: "2030-01-01T00:00:00Z",
  tags: [{ slug: "politics", label: "Politics" }],
  markets: markets.map(([q, p], i) => ({
    id: `${id}${i}`, conditionId: `0x${id}${i}`, question: q, groupItemTitle: q, outcomes: '["Yes","No"]',
    outcomePrices: `["${p}","${(1 - p).toFixed(2)}"]`, clobTokenIds: `["${id}${i}1","${id}${i}2"]`, active: true, closed: false, volume: 5000,
  })),
});

describe("home screen", { skip: routable ? false : "the test build cannot route web views to the fake venue yet" }, () => {
  let s, rest, proxy, certs;
  const venue = createVenue();

  before(async () => {
    const { privateKeyToAccount } = await import(webRequire.resolve("viem/accounts"));
    const relayer = webRequire("@polymarket/builder-relayer-client");
    const config = webRequire("@polymarket/builder-relayer-client/dist/config").getContractConfig(137);
    const address = privateKeyToAccount(KEY).address.toLowerCase();
    const safe = relayer.deriveSafe(address, config.SafeContracts.SafeFactory).toLowerCase();
    setBalance(venue, NEW_COLLATERAL_TOKEN, safe, "5000000");
    venue.state.catalogue.events = [
      event("101", "Who wins the mayoral race?", [["Alice", 0.6], ["Bob", 0.35]]),
      event("102", "Will the river flood in May?", [["Yes", 0.2]]),
    ];

    certs = mkdtempSync(join(tmpdir(), "qv-e2e-certs-"));
    execFileSync("sh", [resolve(import.meta.dirname, "../fakes/venue/make_certs.sh"), certs], { stdio: "ignore" });
    rest = await startRestServer(venue, { certs });
    const { startConnectProxy } = await import(PROXY_MODULE);
    proxy = await startConnectProxy(Object.fromEntries(PAGE_HOSTS.map((h) => [h, rest.port])));
    s = await startSession({
      env: {
        QV_TEST_WEB_PROXY: proxy.url,
        QV_TEST_WEB_TLS_CERT: `${certs}/good.pem`,
        QV_TEST_WEB_TLS_HOSTS: PAGE_HOSTS.join(","),
        QV_TEST_HTTP_EXTRA_CA: `${certs}/ca.pem`,
        QV_TEST_HTTP_CONNECT_TO: NATIVE_HOSTS.map((h) => `${h}:443:127.0.0.1:${rest.port}`).join(","),
      },
    });
    // A returning user who accepted the agreement; the navigator starts on the politics list.
    await s.execute(() => {
      localStorage.setItem("acceptedTiC", JSON.stringify({ version: "2.1", acceptedAt: new Date().toISOString() }));
      localStorage.setItem("homev2.filters.v1", JSON.stringify({ selectedTagSlug: "politics", todayDefaultSeeded: true }));
      return true;
    });
    await s.service("event.emit", { event: "local-storage-update", payload: { key: "acceptedTiC", value: { version: "2.1" }, origin: "driver" } });
    await s.waitFor(() => !document.querySelector('[data-testid="agreement-gate"]'), { timeout: 20_000 });
    await s.waitFor(() => !!document.querySelector('[data-testid="sign-in-key"]'), { timeout: 20_000 });
    await s.execute((v) => {
      const input = document.querySelector('[data-testid="sign-in-key"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, v);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      return true;
    }, KEY);
    await s.waitFor(() => document.querySelector('[data-testid="sign-in-submit"]')?.disabled === false, { timeout: 20_000 });
    await s.execute(() => (document.querySelector('[data-testid="sign-in-submit"]').click(), true));
    await s.waitFor(() => !!document.querySelector('[data-testid="home-screen"]'), { timeout: 30_000 });
  });
  after(async () => {
    await s?.close();
    await proxy?.close();
    await rest?.close();
    if (certs) removeTree(certs);
  });

  const titles = () => s.execute(() => [...document.querySelectorAll('[data-testid="event-title"]')].map((e) => e.textContent));

  test("lists the fake's events with their pictures through the image proxy", async () => {
    await s.waitFor(() => document.querySelectorAll('[data-testid="event-title"]').length === 2, { timeout: 20_000 });
    assert.deepEqual(await titles(), ["Who wins the mayoral race?", "Will the river flood in May?"]);
    const picture = await s.waitFor(
      () => {
        const img = [...document.querySelectorAll('[data-testid="future-box-101"] img')].find((i) => i.complete && i.naturalWidth > 0);
        return img ? img.getAttribute("src") : null;
      },
      { timeout: 20_000 },
    );
    assert.match(picture, /^qvimg:\/\/localhost\/480\//);
    assert.ok(venue.requestsTo("/101.png").length >= 1, "the proxy fetched the picture from the image host");
    assert.equal(await s.execute(() => document.querySelector('[data-testid="main-header"] [data-testid="product-name"]')?.textContent.startsWith("Quorvellan")), true);
  });

  test("a search narrows the list", async () => {
    await s.execute(() => {
      const input = document.querySelector('[data-testid="navigator-search"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "river");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      return true;
    });
    await s.waitFor(() => document.querySelectorAll('[data-testid="event-title"]').length === 1, { timeout: 20_000 });
    assert.deepEqual(await titles(), ["Will the river flood in May?"]);
  });

  test("opening a market opens its market window, and opening it again focuses that window", async () => {
    const labels = async () => (await s.service("window.get_all_windows", {})).v;
    await s.execute(() => (document.querySelector('[data-testid="future-box-102"]').click(), true));
    await s.waitFor(() => !!document.querySelector('[data-testid="market-row"]'), { timeout: 20_000 });
    await s.execute(() => {
      const row = document.querySelector('[data-testid="market-row"]');
      row.click();
      row.click();
      return true;
    });
    const label = "0x1020:::marketView";
    const deadline = Date.now() + 20_000;
    while (!(await labels()).includes(label) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
    assert.ok((await labels()).includes(label), `no market window among ${JSON.stringify(await labels())}`);
    await s.execute(() => (document.querySelector('[data-testid="market-row"]').click(), true));
    await new Promise((r) => setTimeout(r, 1_500));
    assert.equal((await labels()).filter((l) => l.includes(":::marketView")).length, 1);
  });

  test("the tree of today's matches comes from the games board, by sport and competition", async () => {
    const start = Math.min(Date.now() + 5 * 60_000, new Date().setHours(24, 0, 0, 0) - 1_000);
    venue.state.gateway.board = {
      v: 1, series: [], generatedAt: Date.now(), complete: true,
      tags: [[1, "sports", "Sports"], [2, "soccer", "Soccer"], [3, "epl", "EPL"], [4, "nba", "NBA"]],
      games: [
        { id: 501, slug: "epl-ars-che", title: "Arsenal vs. Chelsea", tags: [0, 1, 2], start, vol: 900 },
        { id: 502, slug: "nba-lal-bos", title: "Lakers vs. Celtics", tags: [0, 3], start, vol: 50 },
      ],
    };
    venue.state.gateway.live = { v: 1, at: Date.now(), games: {} };
    await s.execute(() => {
      document.querySelector('[data-testid="event-dialog-close"]')?.click();
      const input = document.querySelector('[data-testid="navigator-search"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      document.querySelector('[data-testid="category-sports"]').click();
      return true;
    });
    await s.waitFor(() => !!document.querySelector('[data-testid="view-tree"]'), { timeout: 10_000 });
    await s.execute(() => (document.querySelector('[data-testid="view-tree"]').click(), true));
    await s.waitFor(() => !!document.querySelector('[data-testid="tree-leaf-football:epl"] [data-testid="match-node-501"]'), { timeout: 20_000 });
    const heads = () => s.execute(() => [...document.querySelectorAll('[data-testid^="tree-node-"] > summary')].map((e) => e.textContent));
    assert.deepEqual(await heads(), ["Soccer 1", "Basketball 1"]);
    assert.ok(venue.requestsTo("/navigator/board").length >= 1, "the board was read from the gateway");
    await s.execute(() => (document.querySelector('[data-testid="sport-pill-basketball"]').click(), true));
    await s.waitFor(() => !document.querySelector('[data-testid="tree-node-football"]'), { timeout: 10_000 });
    assert.deepEqual(await heads(), ["Basketball 1"]);
  });
});
