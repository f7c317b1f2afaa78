// The program on the fake venue: certificates for the venue's hosts, the stream channels on
// loopback TLS, the REST routes behind a connect proxy for the pages and a connect-to map for the
// native side, the keyring, and a session of the program pointed at all of them.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { removeTree, startSession } from "./driver.mjs";
import { startKeyring } from "./keyring.mjs";
import { TEST_KEY, acceptAgreement, signIn } from "./account.mjs";
import { startLiveDataFake } from "../../fakes/venue/live_data.mjs";
import { startRestServer } from "../../fakes/venue/fake_rest.mjs";
import { startConnectProxy } from "../../fakes/venue/connect_proxy.mjs";

const webRequire = createRequire(resolve(import.meta.dirname, "../../../web/package.json"));
const { WebSocketServer } = webRequire("ws");

export const STREAM_HOST = "ws-subscriptions-clob.polymarket.com";
// Hosts the pages reach through the proxy, and hosts the native side dials itself.
export const PAGE_HOSTS = ["clob.polymarket.com", "gamma-api.polymarket.com", "data-api.polymarket.com", "polymarket.com", "gateway.quorvellan.com", "polygon-rpc.com", "polygon-bor-rpc.publicnode.com", "1rpc.io"];
export const NATIVE_HOSTS = ["api.quorvellan.com", "data-api.polymarket.com", "gamma-api.polymarket.com"];

// Starts everything around `venue` and a session of the program. `nativeHosts` adds hosts the
// native side dials; `maxSeconds` bounds the stream fake's life. Resolves the parts and `close()`,
// which stops them all (safe after a partial start).
export async function startVenueSession(venue, { nativeHosts = [], maxSeconds = 300, certPrefix = "qv-e2e-certs-" } = {}) {
  const parts = {};
  parts.close = async () => {
    await parts.s?.close();
    await parts.ws?.stop();
    await parts.proxy?.close();
    await parts.rest?.close();
    parts.keyring?.stop();
    if (parts.certs) removeTree(parts.certs);
  };
  parts.keyring = await startKeyring();
  const certs = (parts.certs = mkdtempSync(join(tmpdir(), certPrefix)));
  execFileSync("sh", [resolve(import.meta.dirname, "../../fakes/venue/make_certs.sh"), certs], { stdio: "ignore" });
  parts.ws = await startLiveDataFake({ WebSocketServer, tls: { key: readFileSync(join(certs, "good.key")), cert: readFileSync(join(certs, "good.pem")) }, maxSeconds });
  parts.rest = await startRestServer(venue, { certs });
  parts.proxy = await startConnectProxy(Object.fromEntries(PAGE_HOSTS.map((h) => [h, parts.rest.port])));
  parts.s = await startSession({
    env: {
      ...parts.keyring.env,
      QV_TEST_STREAM_CONNECT_TO: `${STREAM_HOST}:443:127.0.0.1:${parts.ws.port}`,
      QV_TEST_STREAM_EXTRA_CA: join(certs, "ca.pem"),
      QV_TEST_WEB_PROXY: parts.proxy.url,
      QV_TEST_WEB_TLS_CERT: join(certs, "good.pem"),
      QV_TEST_WEB_TLS_HOSTS: PAGE_HOSTS.join(","),
      QV_TEST_HTTP_EXTRA_CA: join(certs, "ca.pem"),
      QV_TEST_HTTP_CONNECT_TO: [...NATIVE_HOSTS, ...nativeHosts].map((h) => `${h}:443:127.0.0.1:${parts.rest.port}`).join(","),
    },
  });
  parts.main = (await parts.s.windowHandles())[0];
  return parts;
}

// startVenueSession, then signs in with `key` (its account funded on `venue` beforehand), past
// the user agreement first when `agree` is set; resolves once the main window shows its start
// route. A failed sign-in stops everything it started.
export async function startSignedInSession(venue, { key = TEST_KEY, agree = false, ...options } = {}) {
  const parts = await startVenueSession(venue, options);
  try {
    if (agree) await acceptAgreement(parts.s);
    await signIn(parts.s, key);
  } catch (e) {
    await parts.close();
    throw e;
  }
  return parts;
}

// A market's runner as the main window's navigator shapes it.
export const shapedRunner = (cond, id, name, back, lay, side, sortPriority) => ({
  id,
  selectionId: id,
  runnerName: name,
  sortPriority,
  status: "ACTIVE",
  backRoute: { tokenId: back, routeType: "yes_token" },
  layRoute: { tokenId: lay, routeType: "no_token" },
  canonicalQuestionSide: side,
  routeTokenIds: [back, lay],
  conditionId: cond,
});

// A shaped binary market with a Yes and a No runner, as the main window's navigator holds it.
export function binaryMarket(cond, yes, no, fields = {}) {
  const runner = (...a) => shapedRunner(cond, ...a);
  return {
    id: cond,
    marketId: cond,
    conditionId: cond,
    sourceConditionIds: [cond],
    tokenIds: [yes, no],
    clobTokenIds: [yes, no],
    status: "OPEN",
    active: true,
    sourceEventIds: [],
    displayKind: "binary_two_runner",
    tickSize: 0.01,
    ...fields,
    runners: [runner(yes, "Yes", yes, no, "yes", 1), runner(no, "No", no, yes, "no", 2)],
  };
}
