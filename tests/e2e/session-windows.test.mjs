// The signed-in session travels between the real program's windows over window-to-window events:
// a market window asks the main window for it and takes it; a match-statistics window, whose
// grants give it no event service, hears none of it. Windows opened through the shell are not
// WebDriver's to drive, so what each one did is read from what it leaves in the shared local
// storage and from the events the main window hears.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";

const WALLET = "0x00000000000000000000000000000000000000f1";
const SIGNER = "0x00000000000000000000000000000000000000e1";
const MARKET = "0xabc:::marketView";
const RADAR = "radar-4711";
const SESSION = {
  apiCreds: { apiKey: "key-1", secret: "c2VjcmV0", passphrase: "pass-1" },
  identity: { walletAddress: WALLET, funderAddress: WALLET, signatureType: 2, signerAddress: SIGNER, proxyAddress: WALLET },
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("session events between windows", () => {
  let s;
  before(async () => {
    // The main window looks the stored wallet up with the account API: a closed loopback port.
    s = await startSession({ env: { QV_TEST_HTTP_CONNECT_TO: "api.quorvellan.com:443:127.0.0.1:9" } });
    await s.waitFor(() => !!document.querySelector('[data-route="/"]'), { timeout: 20_000 });
    await s.executeShell((shell) => {
      window.__heard = [];
      for (const name of ["polymarket-api-creds-session-request", "local-storage-update"])
        shell.listen(name, (e) => window.__heard.push([name, e.payload]));
      return true;
    });
  });
  after(async () => {
    await s?.close();
  });

  const heard = (name) => s.execute((n) => window.__heard.filter(([x]) => x === n).map(([, p]) => p), name);
  const stored = () => s.execute(() => JSON.parse(localStorage.getItem("core") || "null"));
  const open = async (label) => {
    const r = await s.service("window.create", { options: { label, url: "index.html#/marketView", visible: false } });
    assert.equal(r.ok, true, r.e);
  };

  test("a match-statistics window gets no session events, a market window asks and takes them", async () => {
    // A stored state with a leftover key: a window whose session store starts rewrites it without.
    await s.execute(() => localStorage.setItem("core", JSON.stringify({ walletAddress: null, privateKey: "0x1eft0ver" })));
    await open(RADAR);
    await s.waitFor(() => !localStorage.getItem("core").includes("1eft0ver"), { timeout: 20_000 });

    await s.service("event.emit", { event: "polymarket-api-creds-session", payload: SESSION });
    await sleep(1_500);
    // It kept asking, and nobody heard it; the session that went out never reached it.
    assert.deepEqual(await heard("polymarket-api-creds-session-request"), []);
    assert.equal((await stored()).walletAddress, null);

    await open(MARKET);
    await s.waitFor(() => window.__heard.some(([n]) => n === "polymarket-api-creds-session-request"), { timeout: 20_000 });
    await s.service("event.emit", { event: "polymarket-api-creds-session", payload: SESSION });
    await s.waitFor((w) => JSON.parse(localStorage.getItem("core") || "{}").walletAddress === w, { timeout: 10_000 }, WALLET);
    const core = await stored();
    assert.equal(core.signerAddress, SIGNER);
    assert.equal(core.signatureType, 2);
    assert.equal(core.apiCreds, null, "credentials stay in memory");
    const writers = (await heard("local-storage-update")).filter((u) => u.key === "core").map((u) => u.origin.split("#")[0]);
    assert.deepEqual([...new Set(writers)], [MARKET]);

    // The session arrived: the market window stops asking.
    const asked = (await heard("polymarket-api-creds-session-request")).length;
    await sleep(1_500);
    assert.equal((await heard("polymarket-api-creds-session-request")).length, asked);
  });
});
