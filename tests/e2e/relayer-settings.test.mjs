// The relayer section of the settings dialog in the real program: both options side by side, and
// the shared relayer probed through the program's HTTP service (the fake gateway answers it).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { removeTree, startSession } from "./lib/driver.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";
import { startRestServer } from "../fakes/venue/fake_rest.mjs";

const NATIVE_HOSTS = ["gateway.quorvellan.com", "relayer-v2.polymarket.com"];

describe("relayer settings", () => {
  let s, rest, certs;
  const venue = createVenue();
  before(async () => {
    certs = mkdtempSync(join(tmpdir(), "qv-e2e-certs-"));
    execFileSync("sh", [resolve(import.meta.dirname, "../fakes/venue/make_certs.sh"), certs], { stdio: "ignore" });
    rest = await startRestServer(venue, { certs });
    s = await startSession({
      env: {
        QV_TEST_HTTP_EXTRA_CA: `${certs}/ca.pem`,
        QV_TEST_HTTP_CONNECT_TO: NATIVE_HOSTS.map((h) => `${h}:443:127.0.0.1:${rest.port}`).join(","),
      },
    });
    await s.waitFor(() => !!document.querySelector('[data-testid="open-settings"]'), { timeout: 20_000 });
  });
  after(async () => {
    await s?.close();
    await rest?.close();
    if (certs) removeTree(certs);
  });

  test("the card shows both options and learns that the shared relayer is available", async () => {
    await s.execute(() => (document.querySelector('[data-testid="open-settings"]').click(), true));
    await s.waitFor(() => !!document.querySelector('[data-testid="settings-dialog"] [data-tab="relayer"]'), { timeout: 10_000 });
    await s.execute(() => (document.querySelector('[data-testid="settings-dialog"] [data-tab="relayer"]').click(), true));
    const state = await s.waitFor(() => document.querySelector('[data-testid="relayer-shared"]')?.dataset.state !== "checking" && document.querySelector('[data-testid="relayer-shared"]')?.dataset.state, { timeout: 20_000 });
    assert.equal(state, "available");
    assert.ok(venue.requestsTo("/relayer/transactions").some((r) => r.query.scope === "merge"), "the gateway was asked with the merge scope");
    const layout = await s.execute(() => {
      const [own, shared] = ["relayer-own", "relayer-shared"].map((id) => document.querySelector(`[data-testid="${id}"]`).getBoundingClientRect());
      return { sideBySide: Math.round(own.top) === Math.round(shared.top) && own.right <= shared.left + 1, visible: own.height > 40 && shared.height > 40 };
    });
    assert.deepEqual(layout, { sideBySide: true, visible: true });
    // Signed out: no signer to hold a key, so nothing can be tested.
    assert.equal(await s.execute(() => document.querySelector('[data-testid="relayer-test"]').disabled), true);
  });
});
