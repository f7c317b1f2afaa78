// The web health monitors of a real window write their "egress", "stall" and "mem" records to the
// crash journal through the telemetry commands.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("health monitors in the main window", () => {
  let s;
  const journal = () => {
    const file = join(s.dataDir, "data", "com.quorvellan.polymarket", "diagnostics", "crash", "pm-crash.jsonl");
    return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
  };
  async function recordOf(kind, { timeout = 15_000 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const found = journal().filter((r) => r.k === kind);
      if (found.length) return found;
      if (Date.now() > end) throw new Error(`no "${kind}" record in the journal: ${JSON.stringify(journal().map((r) => r.k))}`);
      await sleep(100);
    }
  }

  before(async () => {
    s = await startSession();
    await s.waitFor(() => !!document.querySelector("[data-testid=app-root]"), { timeout: 20_000 });
  });
  after(() => s?.close());

  test("the memory monitor reports once at start", async () => {
    const [mem, ...more] = await recordOf("mem");
    assert.equal(more.length, 0);
    assert.equal(mem.kind, "main");
    assert.equal(mem.n, 1);
    assert.match(mem.s, /^[0-9a-f]{8}$/);
    assert.ok(mem.dom > 0, "the document's elements are counted");
    for (const key of ["heap", "heapTot", "heapLim", "q", "tq", "busyMs", "wRe", "wSendFail"]) assert.equal(mem[key], 0, key);
  });

  test("failed probes and a page hide give an egress record of this page", async () => {
    await s.execute(() => {
      for (let i = 0; i < 3; i++) window.dispatchEvent(new CustomEvent("pm-clob-ping", { detail: { ms: 120 } }));
      window.dispatchEvent(new CustomEvent("pm-clob-ping-fail"));
      window.dispatchEvent(new CustomEvent("pm-gateway-warm-fail"));
      window.dispatchEvent(new Event("pagehide"));
    });
    const [egress] = await recordOf("egress");
    assert.deepEqual(
      { mode: egress.mode, wOk: egress.wOk, wFail: egress.wFail, pB: egress.pB, gwFail: egress.gwFail, n: egress.n },
      { mode: "direct", wOk: 3, wFail: 1, pB: [0, 3, 0, 0], gwFail: 1, n: 1 },
    );
    assert.match(egress.s, /^[0-9a-f]{8}$/);
    assert.notEqual(egress.s, (await recordOf("mem"))[0].s, "memory and egress reports carry their own page identifiers");
  });

  test("a main thread held for 3 s gives a severe stall record", async () => {
    await s.execute(() => {
      const end = Date.now() + 3_200;
      while (Date.now() < end) {
        // hold the page's only thread
      }
    });
    const [stall] = await recordOf("stall");
    assert.equal(stall.severe, 1);
    // A loaded machine can add shorter stalls of its own beside the one held here.
    assert.ok(stall.n >= 1, `n ${stall.n}`);
    assert.ok(stall.worstMs >= 2_000 && stall.worstMs <= 4_500, `worstMs ${stall.worstMs}`);
    if (stall.n === 1) assert.equal(stall.totalMs, stall.worstMs);
    else assert.ok(stall.totalMs > stall.worstMs, `totalMs ${stall.totalMs}`);
    assert.ok(stall.windowMs >= stall.worstMs, `windowMs ${stall.windowMs}`);
  });
});
