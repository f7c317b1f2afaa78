// Signing in in the real program against the fake venue: the key's funded Safe is found on the
// fake chain, "Remember on this device" keeps the key in the keychain (read back with secret-tool
// on the test's own bus), and the restarted program signs in from the keychain with one click,
// its stored account session still good.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { removeTree, startSession } from "./lib/driver.mjs";
import { startKeyring } from "./lib/keyring.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";
import { startRestServer } from "../fakes/venue/fake_rest.mjs";
import { addTrader } from "../fakes/venue/rest/account.mjs";
import { setBalance } from "../fakes/venue/rest/chain-rpc.mjs";

const PROXY_MODULE = resolve(import.meta.dirname, "../fakes/venue/connect_proxy.mjs");
const routable = existsSync(PROXY_MODULE);
const webRequire = createRequire(resolve(import.meta.dirname, "../../web/package.json"));

const KEY = "0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d";
const NEW_COLLATERAL_TOKEN = "0xC011a7E12a19f7B1f670d46F03B03f3342E82DFB";
const SERVICE = "com.quorvellan.polymarket";
const ACCOUNT = "quorvellan-secrets-v1";
const PAGE_HOSTS = ["clob.polymarket.com", "data-api.polymarket.com", "polymarket.com", "gateway.quorvellan.com", "polygon-rpc.com", "polygon-bor-rpc.publicnode.com", "1rpc.io"];
const NATIVE_HOSTS = ["api.quorvellan.com", "data-api.polymarket.com", "gamma-api.polymarket.com"];

describe("sign-in with the keychain", { skip: routable ? false : "the test build cannot route web views to the fake venue yet" }, () => {
  let rest, proxy, certs, keyring, dataDir, env, address, safe;
  const venue = createVenue();

  before(async () => {
    const { privateKeyToAccount } = await import(webRequire.resolve("viem/accounts"));
    const relayer = webRequire("@polymarket/builder-relayer-client");
    const config = webRequire("@polymarket/builder-relayer-client/dist/config").getContractConfig(137);
    address = privateKeyToAccount(KEY).address.toLowerCase();
    safe = relayer.deriveSafe(address, config.SafeContracts.SafeFactory).toLowerCase();
    setBalance(venue, NEW_COLLATERAL_TOKEN, safe, "5000000");
    addTrader(venue, safe, { nickname: "ann", public_id: "p-ann", confirmed: true });

    certs = mkdtempSync(join(tmpdir(), "qv-e2e-certs-"));
    execFileSync("sh", [resolve(import.meta.dirname, "../fakes/venue/make_certs.sh"), certs], { stdio: "ignore" });
    rest = await startRestServer(venue, { certs });
    const { startConnectProxy } = await import(PROXY_MODULE);
    proxy = await startConnectProxy(Object.fromEntries(PAGE_HOSTS.map((h) => [h, rest.port])));
    keyring = await startKeyring();
    env = {
      ...keyring.env,
      QV_TEST_WEB_PROXY: proxy.url,
      QV_TEST_WEB_TLS_CERT: `${certs}/good.pem`,
      QV_TEST_WEB_TLS_HOSTS: PAGE_HOSTS.join(","),
      QV_TEST_HTTP_EXTRA_CA: `${certs}/ca.pem`,
      QV_TEST_HTTP_CONNECT_TO: NATIVE_HOSTS.map((h) => `${h}:443:127.0.0.1:${rest.port}`).join(","),
    };
  });
  after(async () => {
    await proxy?.close();
    await rest?.close();
    keyring?.stop();
    if (certs) removeTree(certs);
    if (dataDir) removeTree(dataDir);
  });

  const click = (s, testId) => s.execute((id) => (document.querySelector(`[data-testid="${id}"]`).click(), true), testId);
  const signedIn = (s) =>
    s.waitFor(() => !document.querySelector('[data-testid="sign-in-screen"]') && !!document.querySelector('[data-route="/"]'), { timeout: 30_000 });

  test("remembering the key keeps it in the keychain, and a restart signs in from it", async () => {
    const first = await startSession({ env });
    dataDir = first.dataDir;
    first.keepData = true;
    try {
      await first.waitFor(() => !!document.querySelector('[data-testid="sign-in-remember"]'), { timeout: 20_000 });
      await first.typeInto("sign-in-key", KEY);
      await first.waitFor(() => /Found your account: Magic \/ Email \(Safe\)/.test(document.querySelector('[data-testid="sign-in-detection"]')?.textContent ?? ""), { timeout: 20_000 });
      await click(first, "sign-in-remember");
      await first.waitFor(() => document.querySelector('[data-testid="sign-in-submit"]')?.disabled === false, { timeout: 10_000 });
      await click(first, "sign-in-submit");
      await signedIn(first);

      const item = JSON.parse(keyring.lookup(SERVICE, ACCOUNT) || "{}");
      assert.equal(item.pk, KEY);
      // The trader's account session, from the sign-in with the wallet, is kept beside it.
      const deadline = Date.now() + 15_000;
      while (!JSON.parse(keyring.lookup(SERVICE, ACCOUNT) || "{}").session && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.match(JSON.parse(keyring.lookup(SERVICE, ACCOUNT)).session ?? "", /^tok-/, JSON.stringify(venue.requests.filter((r) => r.host === "api.quorvellan.com").map((r) => r.path)));
      assert.equal(venue.requestsTo("/auth/trader/siwe/verify").length, 1);
    } finally {
      await first.close();
    }

    const derivedBefore = venue.requestsTo("/auth/derive-api-key").length;
    const meBefore = venue.requestsTo("/affiliates/me").length;
    const refreshBefore = venue.requestsTo("/auth/refresh").length;
    const token = JSON.parse(keyring.lookup(SERVICE, ACCOUNT)).session;
    const second = await startSession({ env, dataDir });
    try {
      await second.waitFor(() => !!document.querySelector('[data-testid="sign-in-continue"]'), { timeout: 20_000 });
      assert.equal(await second.execute(() => !!document.querySelector('[data-testid="sign-in-key"]')), false);
      await click(second, "sign-in-continue");
      await signedIn(second);
      assert.deepEqual(await second.invoke("signer_is_loaded"), { ok: true, v: true });
      assert.ok(venue.requestsTo("/auth/derive-api-key").length > derivedBefore);
      // The stored session answered for the trader: no new sign-in with the wallet.
      const me = venue.requestsTo("/affiliates/me").slice(meBefore);
      assert.ok(me.some((r) => r.headers.authorization === `Bearer ${token}`), JSON.stringify(me.map((r) => r.headers.authorization)));
      assert.equal(venue.requestsTo("/auth/trader/siwe/verify").length, 1);
      assert.equal(venue.requestsTo("/auth/refresh").length, refreshBefore);
    } finally {
      await second.close();
    }
  });
});
