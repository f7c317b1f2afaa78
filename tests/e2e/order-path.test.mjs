// The order path in the real program: the main window's page loads a key into the native signer,
// builds the trading client against the fake venue's order API (reached through WebKit's proxy
// under the venue's real host name) and places orders through the order request layer.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { removeTree, startSession } from "./lib/driver.mjs";
import { bundleOrderHarness } from "../../web/tests/pages/ladder-kit.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";
import { startRestServer } from "../fakes/venue/fake_rest.mjs";
import { startConnectProxy } from "../fakes/venue/connect_proxy.mjs";
import { CLOB_AUTH_FIELDS, ORDER_FIELDS, exchangeDomain, postedOrderMessage } from "../fakes/venue/typed-data.mjs";

const webRequire = createRequire(resolve(import.meta.dirname, "../../web/package.json"));
const { recoverTypedDataAddress, verifyTypedData } = await import(webRequire.resolve("viem"));
const { privateKeyToAccount } = await import(webRequire.resolve("viem/accounts"));

const KEY = "0x646f1ce2fdad0e6deeeb5c7e8e5543bdde65e86029e2fd9fc169899c440a7913";
const account = privateKeyToAccount(KEY);
const TOKEN = "71321045679252212594626385532706912750332728571942532289631379312455583992563";
const CLOB = "clob.polymarket.com";
// A venue host the page's content rules allow but its cross-origin list does not.
const UNLISTED = "unlisted.polymarket.com";
const EXCHANGE_V2 = "0xE111180000d2663C0091e4f400237545B87B996B";
const EXCHANGE_V3 = "0xe3333700cA9d93003F00f0F71f8515005F6c00Aa";

const ORDER_TYPES = { Order: ORDER_FIELDS };
const CLOB_AUTH = "This message attests that I control the given wallet";

const l1Signer = (h) =>
  recoverTypedDataAddress({
    domain: { name: "ClobAuthDomain", version: "1", chainId: 137 },
    types: { ClobAuth: CLOB_AUTH_FIELDS },
    primaryType: "ClobAuth",
    message: { address: h.POLY_ADDRESS, timestamp: String(h.POLY_TIMESTAMP), nonce: BigInt(h.POLY_NONCE), message: CLOB_AUTH },
    signature: h.POLY_SIGNATURE,
  });

const verifiesOnExchange = ({ order }, version, verifyingContract) =>
  verifyTypedData({
    address: account.address,
    domain: exchangeDomain(version, verifyingContract),
    types: ORDER_TYPES,
    primaryType: "Order",
    message: postedOrderMessage(order),
    signature: order.signature,
  });

describe("order path in the main window", () => {
  let s, rest, proxy, certs;
  const venue = createVenue({ verifyL1: l1Signer });
  before(async () => {
    certs = mkdtempSync(join(tmpdir(), "qv-e2e-certs-"));
    execFileSync("sh", [resolve(import.meta.dirname, "../fakes/venue/make_certs.sh"), certs], { stdio: "ignore" });
    rest = await startRestServer(venue, { certs });
    proxy = await startConnectProxy({ [CLOB]: rest.port, [UNLISTED]: rest.port });
    s = await startSession({
      env: { QV_TEST_WEB_PROXY: proxy.url, QV_TEST_WEB_TLS_CERT: `${certs}/good.pem`, QV_TEST_WEB_TLS_HOSTS: `${CLOB},${UNLISTED}` },
    });
    const harness = await bundleOrderHarness();
    await s.execute(`${harness}; window.QvOrderHarness = QvOrderHarness; return true;`);
    await s.executeShell((shell) => {
      window.QvOrderHarness.attachShell(shell);
      return true;
    });
  });
  after(async () => {
    await s?.close();
    await proxy?.close();
    await rest?.close();
    if (certs) removeTree(certs);
  });

  test("the page reaches the order API under its real name only through its cross-origin list", async () => {
    const seen = await s.executeAsync(
      (clob, unlisted, done) => {
        const read = (url) => fetch(url).then((r) => r.status, (e) => e.name);
        Promise.all([read(`https://${clob}/__fake/health`), read(`https://${unlisted}/__fake/health`)]).then(done);
      },
      CLOB,
      UNLISTED,
    );
    // The fake answers cross-origin requests for the venue's own site only, as the venue does.
    assert.deepEqual(seen, [200, "TypeError"]);
    assert.ok(venue.requestsTo("/__fake/health").some((r) => r.host === UNLISTED), "the unlisted host was reached, its answer withheld");
    // Both went through the proxy's tunnel; hosts it does not route are refused there.
    assert.deepEqual([CLOB, UNLISTED].map((h) => proxy.tunnels.some((t) => t.host === h && t.routed)), [true, true]);
  });

  test("a key in the native signer builds the trading client and a limit order arrives signed", async () => {
    const identity = await s.executeAsync((key, done) => window.QvOrderHarness.signIn(key).then(done), KEY);
    assert.equal(identity.signerAddress, account.address.toLowerCase());
    const auth = venue.requests.filter((r) => r.path.startsWith("/auth/"));
    assert.deepEqual(auth.map((r) => `${r.method} ${r.path}`), ["GET /auth/derive-api-key", "POST /auth/api-key"]);
    // Sent from the app's own origin, which the venue does not answer across origins.
    assert.ok(auth.every((r) => r.headers.origin !== "https://polymarket.com"), JSON.stringify(auth.map((r) => r.headers.origin)));
    const derive = venue.requestsTo("/auth/derive-api-key")[0];
    const recovered = await l1Signer({ POLY_ADDRESS: derive.headers.poly_address, POLY_SIGNATURE: derive.headers.poly_signature, POLY_TIMESTAMP: derive.headers.poly_timestamp, POLY_NONCE: derive.headers.poly_nonce });
    assert.equal(recovered, account.address);

    const placed = await s.executeAsync((token, done) => window.QvOrderHarness.place({ tokenId: token, side: "BUY", price: 0.42, size: 10 }).then(done), TOKEN);
    assert.equal(placed.ok, true, JSON.stringify(placed));
    const posted = venue.state.orders.posted;
    assert.equal(posted.length, 1);
    assert.equal(placed.answer.orderId, posted[0].record.id);
    assert.deepEqual(
      [posted[0].record.asset_id, posted[0].record.side, posted[0].record.original_size, posted[0].record.price, posted[0].body.orderType],
      [TOKEN, "BUY", "10", "0.42", "GTC"],
    );
    assert.equal(await verifiesOnExchange(posted[0].body, "2", EXCHANGE_V2), true);
  });

  test("typed data signed by the native signer equals viem's signature, with or without a domain type", async () => {
    const ZERO32 = `0x${"0".repeat(64)}`;
    const order = (tokenId) => ({ salt: "77", maker: account.address, signer: account.address, tokenId, makerAmount: "4200000", takerAmount: "10000000", side: 0, signatureType: 0, timestamp: "1800000000000", metadata: ZERO32, builder: ZERO32 });
    const DOMAIN_TYPE = [{ name: "name", type: "string" }, { name: "version", type: "string" }, { name: "chainId", type: "uint256" }, { name: "verifyingContract", type: "address" }];
    const cases = [
      ["Order", exchangeDomain("2", EXCHANGE_V2), ORDER_TYPES, order("5")],
      ["Order", exchangeDomain("3", EXCHANGE_V3), ORDER_TYPES, order("6")],
      ["ClobAuth", { name: "ClobAuthDomain", version: "1", chainId: 137 }, { ClobAuth: CLOB_AUTH_FIELDS }, { address: account.address, timestamp: "1800000000", nonce: 0, message: CLOB_AUTH }],
      ["TypedDataSign", exchangeDomain("3", EXCHANGE_V3), { ...ORDER_TYPES, TypedDataSign: [{ name: "contents", type: "Order" }, { name: "name", type: "string" }, { name: "version", type: "string" }, { name: "chainId", type: "uint256" }, { name: "verifyingContract", type: "address" }, { name: "salt", type: "bytes32" }] }, { contents: order("7"), name: "DepositWallet", version: "1", chainId: 137, verifyingContract: account.address, salt: ZERO32 }],
    ];
    for (const [primaryType, domain, types, value] of cases) {
      const expected = await account.signTypedData({ domain, types, primaryType, message: value });
      const domainType = domain.verifyingContract ? DOMAIN_TYPE : DOMAIN_TYPE.slice(0, 3);
      const got = await s.executeAsync((d, t, v, dt, done) => window.QvOrderHarness.signTyped(d, t, v, dt).then(done), domain, types, value, domainType);
      assert.deepEqual(got, [expected, expected], primaryType);
    }
  });

  test("an order on a second-protocol token arrives signed for the version-3 exchange", async () => {
    const token = "52114319501245915516055106046884209969926127482827954674443846427813813222426";
    await s.execute((t) => window.QvOrderHarness.rememberV2Token(t), token);
    const placed = await s.executeAsync((t, done) => window.QvOrderHarness.place({ tokenId: t, side: "BUY", price: 0.3, size: 7 }).then(done), token);
    assert.equal(placed.ok, true, JSON.stringify(placed));
    const posted = venue.state.orders.posted.at(-1);
    assert.equal(posted.record.asset_id, token);
    assert.equal(await verifiesOnExchange(posted.body, "3", EXCHANGE_V3), true);
    assert.equal(await verifiesOnExchange(posted.body, "2", EXCHANGE_V2), false);
  });

  test("a refusal from the venue comes back as its class and text", async () => {
    venue.script({
      method: "POST",
      path: "/order",
      answers: [{ status: 400, body: { error: "not enough balance / allowance: the balance is not enough -> balance: 1000000, sum of matched orders: 0, sum of active orders: 4000000, order amount: 4200000" } }],
    });
    const refused = await s.executeAsync((token, done) => window.QvOrderHarness.place({ tokenId: token, side: "BUY", price: 0.42, size: 10.5 }).then(done), TOKEN);
    assert.equal(refused.ok, false);
    assert.equal(refused.code, "BALANCE_INSUFFICIENT");
    assert.equal(refused.friendly, "Not enough free balance — size down or cancel");
    assert.equal(venue.state.orders.posted.length, 2, "the refused order was not recorded as placed");
  });
});
