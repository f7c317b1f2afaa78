// The match-statistics page in the real program: each widget runs in a frame sandboxed without
// same-origin rights under its own content rules; the stand-in of the provider's loader mounts
// its widget there, the frame reports the widget's height to the page, and nothing the widget
// script tries reaches the desktop bridge.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { removeTree, startSession } from "./lib/driver.mjs";
import { LOADER_PATH, STAND_IN_LOADER, WIDGET_HOST } from "../fakes/venue/rest/radar.mjs";
import { createVenue } from "../fakes/venue/rest/venue.mjs";
import { startRestServer } from "../fakes/venue/fake_rest.mjs";
import { startConnectProxy } from "../fakes/venue/connect_proxy.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("match-statistics page", () => {
  let s;
  let main;
  let radar;
  before(async () => {
    s = await startSession();
    main = (await s.windowHandles())[0];
    // The main window listens for what an escaped widget would send.
    await s.executeShell((shell) => {
      window.__escaped = [];
      shell.listen("sync-livescores//main", (e) => window.__escaped.push(e.payload));
      return true;
    });
    radar = await s.newWindow();
    await s.switchToWindow(radar);
    await s.request("POST", "/url", { url: "app://localhost/radar.html?matchId=4242&sportRefId=2&language=pt-BR" });
    await s.waitFor(() => document.querySelectorAll("iframe[data-widget]").length >= 4, { timeout: 15_000 });
  });
  after(async () => {
    await s?.close();
  });

  test("every widget frame is sandboxed with scripts only and addressed with its widget and the page's language", async () => {
    const frames = await s.execute(() =>
      [...document.querySelectorAll("iframe[data-widget]")].map((f) => ({
        sandbox: f.getAttribute("sandbox"),
        src: f.getAttribute("src"),
        height: f.style.height,
      })),
    );
    assert.equal(frames.length, 4);
    for (const f of frames) {
      assert.equal(f.sandbox, "allow-scripts");
      const q = new URL(f.src, "app://localhost/").searchParams;
      assert.equal(q.get("matchId"), "4242");
      assert.equal(q.get("language"), "pt");
      assert.equal(f.height, "120px");
    }
    assert.equal(await s.execute(() => document.title), "Match 4242 Details");
  });

  test("the stand-in loader mounts its widget in the frame, which reports its height, and cannot reach the bridge", async () => {
    await s.switchToFrame(0);
    const before = await s.execute(() => ({
      origin: String(self.origin),
      loader: document.getElementById("sir-widget-loader")?.getAttribute("data-sr-language") ?? null,
      config: window.SIR_CONFIG ?? null,
    }));
    assert.deepEqual(before, { origin: "null", loader: "pt", config: { language: "pt" } });
    // The provider's address is not reachable from tests: the stand-in runs as the loaded script
    // and the loader element reports its load, as it would once the script arrived.
    await s.execute(`${STAND_IN_LOADER}; document.getElementById("sir-widget-loader").dispatchEvent(new Event("load")); return true;`);
    await s.waitFor(() => !!document.querySelector(".stand-in-widget"), { timeout: 5_000 });
    const widget = await s.execute(() => {
      const b = document.querySelector(".stand-in-widget");
      return { name: b.dataset.widget, options: JSON.parse(b.dataset.options), probe: JSON.parse(b.dataset.probe) };
    });
    assert.equal(widget.name, "match.scoreboard");
    assert.deepEqual(widget.options, { matchId: "4242", uniqueTournamentId: "1032", seasonId: "", sportId: "1", disableMatchInfo: true });
    assert.deepEqual(widget.probe, {
      origin: "null",
      shell: "undefined",
      testBridge: "undefined",
      webkit: "undefined",
      parentShell: "blocked",
      topBridge: "blocked",
      parentDocument: "blocked",
      ipc: "none",
      storage: "1",
    });
    // Even with the frame's own copy of the bridge handle gone, a message handler the frame could
    // still name would be refused without the window's token; none is visible here.
    const direct = await s.execute(() => {
      try {
        return typeof webkit;
      } catch (e) {
        return String(e.name);
      }
    });
    assert.equal(direct, "undefined");
    await s.switchToParentFrame();

    await s.waitFor(() => document.querySelector('iframe[data-widget="match.scoreboard"]').style.height !== "120px", { timeout: 5_000 });
    const heights = await s.execute(() => [...document.querySelectorAll("iframe[data-widget]")].map((f) => f.style.height));
    // The stand-in draws 333 px inside the frame's root; the other frames never loaded a widget.
    assert.equal(heights[0], "333px");
    assert.deepEqual(heights.slice(1), ["120px", "120px", "120px"]);

    // A page message that is not a height report from that frame changes nothing.
    await s.execute(() => window.postMessage({ source: "sr-widget-frame", height: 900 }, "*"));
    await sleep(200);
    assert.equal(await s.execute(() => document.querySelector("iframe[data-widget]").style.height), "333px");

    await s.switchToWindow(main);
    await s.invoke("__qv_test_echo", {});
    assert.deepEqual(await s.execute(() => window.__escaped), []);
  });
});

describe("match-statistics page with the provider's loader address", () => {
  let s, rest, proxy, certs;
  const venue = createVenue();
  before(async () => {
    venue.state.radar.widgetHeight = 271;
    certs = mkdtempSync(join(tmpdir(), "qv-e2e-radar-"));
    execFileSync("sh", [resolve(import.meta.dirname, "../fakes/venue/make_certs.sh"), certs], { stdio: "ignore" });
    rest = await startRestServer(venue, { certs });
    proxy = await startConnectProxy({ [WIDGET_HOST]: rest.port });
    s = await startSession({
      env: { QV_TEST_WEB_PROXY: proxy.url, QV_TEST_WEB_TLS_CERT: join(certs, "good.pem"), QV_TEST_WEB_TLS_HOSTS: WIDGET_HOST },
    });
    const radar = await s.newWindow();
    await s.switchToWindow(radar);
    await s.request("POST", "/url", { url: "app://localhost/radar.html?matchId=5151&sportRefId=1" });
    await s.waitFor(() => document.querySelectorAll("iframe[data-widget]").length >= 1, { timeout: 15_000 });
  });
  after(async () => {
    await s?.close();
    await proxy?.close();
    await rest?.close();
    if (certs) removeTree(certs);
  });

  test("each frame loads the loader from its real address through the web proxy and reports the widget's height", async () => {
    await s.waitFor(() => document.querySelector("iframe[data-widget]").style.height === "271px", { timeout: 30_000 });
    const loads = venue.requests.filter((r) => r.host === WIDGET_HOST && r.path === LOADER_PATH);
    assert.ok(loads.length >= 1, JSON.stringify(venue.requests.map((r) => `${r.host} ${r.path}`)));
    await s.switchToFrame(0);
    const widget = await s.execute(() => {
      const b = document.querySelector(".stand-in-widget");
      return b ? { name: b.dataset.widget, probe: JSON.parse(b.dataset.probe) } : null;
    });
    await s.switchToParentFrame();
    assert.equal(widget.name, "match.momentum");
    assert.equal(widget.probe.origin, "null");
    assert.equal(widget.probe.shell, "undefined");
    assert.equal(widget.probe.parentShell, "blocked");
    // Only the routed widget host was tunnelled; nothing else left for the outside.
    assert.deepEqual([...new Set(proxy.tunnels.map((t) => `${t.host}:${t.routed}`))], [`${WIDGET_HOST}:true`]);
  });
});
