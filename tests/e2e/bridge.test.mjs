// The command bridge and events of the real program, driven through WebKitWebDriver.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const DEPTH_ERROR = "refused: the call's arguments nest deeper than 128 levels";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Collects events the driver's end of the bridge hears into window.__got.
const listenInPage = (s, names) =>
  s.executeShell((shell, names) => {
    window.__got = [];
    for (const n of names) shell.listen(n, (e) => window.__got.push([e.event, e.payload]));
    return true;
  }, names);

describe("command bridge", () => {
  let s;
  before(async () => {
    s = await startSession();
  });
  after(async () => {
    await s?.close();
  });

  test("the main window knows its own label", async () => {
    assert.equal(await s.executeShell((shell) => shell.label), "main");
  });

  test("the window is told that its own timers keep their pace while hidden", async () => {
    assert.equal(await s.executeShell((shell) => shell.timersOnPace), true);
  });

  test("a test command round-trips JSON", async () => {
    const value = { a: [1, 2.5, "x", null, true], b: { "ü": "é\u0000\n", nested: { deep: [[]] } }, n: -0.125 };
    assert.deepEqual(await s.invoke("__qv_test_echo", value), { ok: true, v: value });
  });

  test("an unknown command is rejected naming it", async () => {
    assert.deepEqual(await s.invoke("no_such_command"), { ok: false, e: "command `no_such_command` not found" });
  });

  test("the page's own client took the bridge while booting and nobody can take it again", async () => {
    const seen = await s.executeShell((shell) => ({
      took: shell.pageClientTookBridge(),
      again: typeof window.__QV_SHELL__,
      handler: typeof window.webkit?.messageHandlers?.ipc,
      emitter: typeof window.__QV_SHELL_EMIT__,
    }));
    assert.deepEqual(seen, { took: true, again: "undefined", handler: "undefined", emitter: "undefined" });
  });

  test("frames of the app's origin reach no command, no token and no event", async () => {
    await listenInPage(s, ["x//main"]);
    await s.execute(() => {
      for (const [id, attrs] of [
        ["inline", { srcdoc: "<p>frame</p>" }],
        ["app-page", { src: "/index.html#/" }],
      ]) {
        const f = document.createElement("iframe");
        f.id = id;
        for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
        document.body.appendChild(f);
      }
    });
    await s.waitFor(
      () =>
        document.getElementById("inline")?.contentDocument?.body?.textContent === "frame" &&
        !!document.getElementById("app-page")?.contentDocument?.querySelector("#root"),
    );
    for (const id of ["inline", "app-page"]) {
      await s.switchToFrame({ [ELEMENT]: await s.findElement(`#${id}`) });
      const attempt = await s.executeAsync((done) => {
        const got = { calls: [], ports: 0 };
        // Everything the page's bridge could use, replaced in the parent's world; the log stays
        // in this frame.
        window.__spied = [];
        const spy = (owner, name) => {
          const original = owner[name];
          owner[name] = function (...args) {
            window.__spied.push(args.map((a) => { try { return String(a); } catch { return "?"; } }).join("|"));
            return original.apply(this, args);
          };
        };
        const P = parent;
        spy(P.JSON, "stringify");
        spy(P.JSON, "parse");
        spy(P.Promise.prototype, "then");
        spy(P.Map.prototype, "get");
        spy(P.Map.prototype, "set");
        spy(P.MessagePort.prototype, "postMessage");
        spy(P, "btoa");
        spy(P.String, "fromCharCode");
        Object.defineProperty(P.Object.prototype, "toJSON", {
          configurable: true,
          get() {
            window.__spied.push(Object.keys(this).join(","));
            return undefined;
          },
        });
        // Any bridge end reachable through the parent or the top, or in this frame.
        for (const w of [parent, top]) {
          for (const name of ["__QV_SHELL__", "__QV_SHELL_EMIT__", "__qvDeliver"]) got.calls.push(`${name}:${typeof w[name]}`);
        }
        got.calls.push(`frame handler:${typeof window.webkit?.messageHandlers?.ipc}`);
        got.calls.push(`parent handler:${typeof parent.webkit?.messageHandlers?.ipc}`);
        // Forged events, and asking the page side to offer its channel again.
        const overhear = (e) => { got.ports += e.ports.length; };
        P.addEventListener("qv-bridge-offer", overhear, true);
        P.dispatchEvent(new P.Event("qv-bridge-ready"));
        P.removeEventListener("qv-bridge-offer", overhear, true);
        const forged = ["e", "x//main", '{"forged":1}'];
        P.dispatchEvent(new P.MessageEvent("message", { data: forged }));
        P.postMessage(forged, "*");
        const channel = new MessageChannel();
        P.dispatchEvent(new P.MessageEvent("qv-bridge-offer", { cancelable: true, ports: [channel.port2] }));
        channel.port1.postMessage(forged);
        setTimeout(() => done(got), 200);
      });
      await s.switchToParentFrame();
      assert.equal(attempt.ports, 0, id);
      assert.deepEqual(
        attempt.calls,
        [
          "__QV_SHELL__:undefined", "__QV_SHELL_EMIT__:undefined", "__qvDeliver:undefined",
          "__QV_SHELL__:undefined", "__QV_SHELL_EMIT__:undefined", "__qvDeliver:undefined",
          "frame handler:undefined", "parent handler:undefined",
        ],
        id,
      );
    }
    // With the parent's builtins replaced by both frames, calls and events still work, and what
    // crosses the bridge never passes the replacements. Only booleans leave the page here, so
    // the driver's own plumbing puts nothing of the calls into the logs either.
    const check = await s.executeAsyncShell((shell, done) => {
      const marker = `m${Math.random().toString(36).slice(2)}`;
      const frames = ["inline", "app-page"].map((id) => document.getElementById(id).contentWindow);
      const leaked = () =>
        frames.some((f) => f.__spied.some((entry) => entry.includes(marker) || entry.includes('"t":')));
      shell
        .call("cmd", "__qv_test_echo", { marker, list: [1, { m: marker }] })
        .then((v) => {
          const echoed = v.marker === marker && v.list[1].m === marker;
          return shell.call("cmd", "__qv_test_emit", { label: "main", event: "x", payload: { real: marker } }).then(() => echoed);
        })
        .then((echoed) => {
          const poll = () => {
            if (window.__got.length === 0) return setTimeout(poll, 20);
            setTimeout(() => {
              const only = window.__got.length === 1 && window.__got[0][1].real === marker;
              done({ echoed, only, leaked: leaked(), replaced: String(JSON.stringify).includes("__spied") });
            }, 200);
          };
          poll();
        }, (e) => done({ error: String(e) }));
    });
    assert.deepEqual(check, { echoed: true, only: true, leaked: false, replaced: true });

    // The page's own client (the module instance that took the bridge while booting) still calls
    // commands and hears events. The driver imports the page's modules into the page's realm to
    // reach it; a frame cannot, since the page policy allows no script text from it.
    const own = await s.executeAsync((done) => {
      const urls = [
        ...Array.from(document.querySelectorAll('link[rel="modulepreload"]'), (l) => l.href),
        ...Array.from(document.querySelectorAll('script[type="module"]'), (x) => x.src),
      ];
      Promise.all(urls.map((u) => import(u).catch(() => ({}))))
        .then((mods) => {
          const fns = mods.flatMap((m) => Object.values(m)).filter((f) => typeof f === "function");
          const invoke = fns.find((f) => /\.call\([`"']cmd[`"']/.test(String(f)));
          const listen = fns.find((f) => /\.listen\(/.test(String(f)) && /unlisten/.test(String(f)));
          if (!invoke || !listen) return done({ error: "the page's client was not found" });
          const heard = [];
          return listen("x//main", (e) => heard.push(e.payload))
            .then(() => invoke("__qv_test_echo", { own: true }))
            .then((echo) => invoke("__qv_test_emit", { label: "main", event: "x", payload: "own" }).then(() => echo))
            .then((echo) => {
              const poll = () => (heard.length ? done({ echo, heard }) : setTimeout(poll, 20));
              poll();
            });
        })
        .catch((e) => done({ error: String(e) }));
    });
    assert.deepEqual(own, { echo: { own: true }, heard: ["own"] });
  });

  test("arguments nesting far too deep are refused and the program stays up", async () => {
    const pid = (await s.invoke("__qv_test_pid")).v;
    for (const levels of [10_000, 100_000]) {
      const viaClient = await s.executeAsyncShell((shell, levels, done) => {
        const build = (arrays) => {
          let v = arrays ? [] : {};
          for (let i = 1; i < levels; i++) v = arrays ? [v] : { x: v };
          return v;
        };
        const calls = [
          ["cmd", "__qv_test_echo", { deep: build(true) }],
          ["cmd", "__qv_test_echo", build(false)],
          ["cmd", "no_such_command", { deep: build(false) }],
          ["svc", "os.os_type", { deep: build(true) }],
        ];
        Promise.all(calls.map(([k, n, a]) => shell.call(k, n, a).then(() => "answered", (e) => String(e)))).then(done);
      }, levels);
      assert.deepEqual(viaClient, [DEPTH_ERROR, DEPTH_ERROR, DEPTH_ERROR, DEPTH_ERROR], `${levels} through the client`);
      const raw = await s.executeAsyncShell((shell, levels, done) => {
        const arrays = "[".repeat(levels) + "]".repeat(levels);
        const objects = '{"x":'.repeat(levels) + "{}" + "}".repeat(levels);
        const texts = [
          `{"k":"cmd","c":"__qv_test_echo","a":{"d":${arrays}}}`,
          `{"k":"cmd","c":"__qv_test_echo","a":${objects}}`,
          `{"k":"svc","c":"fs.exists","a":${objects}}`,
        ];
        Promise.all(texts.map((t) => shell.sendRaw(t).then(() => "answered", (e) => String(e)))).then(done);
      }, levels);
      assert.deepEqual(raw, [DEPTH_ERROR, DEPTH_ERROR, DEPTH_ERROR], `${levels} as raw text`);
    }
    assert.deepEqual(await s.invoke("__qv_test_pid"), { ok: true, v: pid });
    assert.deepEqual(await s.invoke("__qv_test_echo", { after: true }), { ok: true, v: { after: true } });
  });

  test("malformed messages are answered as malformed", async () => {
    const answers = await s.executeAsyncShell((shell, done) => {
      const texts = [
        '{"k":"cmd","c":"__qv_test_echo","a":{"n":1e309}}',
        '{"k":"cmd","c":"__qv_test_echo","a":{"s":"\\ud800"}}',
        '{"k":"cmd","c":"__qv_test_echo","a":{}} and more',
        '{"k":"cmd","c":"__qv_test_echo","a":[1]}',
      ];
      Promise.all([
        ...texts.map((t) => shell.sendRaw(t).then(() => "answered", (e) => String(e))),
        shell.call("cmd", "__qv_test_echo", { s: "a\ud800b" }).then(() => "answered", (e) => String(e)),
      ]).then(done);
    });
    assert.equal(answers.length, 5);
    for (const a of answers) assert.match(a, /^refused: malformed bridge message \(/);
    assert.deepEqual(await s.invoke("__qv_test_echo", { ok: 1 }), { ok: true, v: { ok: 1 } });
  });

  test("a file's bytes arrive as an ArrayBuffer", async () => {
    const base = { options: { baseDir: "AppLocalData" } };
    assert.equal((await s.service("fs.mkdir", { path: `${s.dataDir}/data/com.quorvellan.polymarket`, options: { recursive: true } })).ok, true);
    const bytes = Array.from({ length: 300 }, (_, i) => (i * 37) % 256);
    assert.equal((await s.service("fs.write_file", { path: "bytes.bin", data: bytes, ...base })).ok, true);
    const got = await s.executeAsyncShell((shell, base, done) => {
      shell.call("svc", "fs.read_file", { path: "bytes.bin", ...base }).then(
        (v) => done({ buffer: v instanceof ArrayBuffer, bytes: Array.from(new Uint8Array(v)) }),
        (e) => done({ error: String(e) }),
      );
    }, base);
    assert.deepEqual(got, { buffer: true, bytes });
  });
});

describe("top-level navigation", () => {
  let s;
  let server;
  let requests = 0;
  before(async () => {
    server = createServer((req, res) => {
      requests++;
      res.end("<p>loopback page</p>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    s = await startSession();
  });
  after(async () => {
    await s?.close();
    server?.close();
  });

  test("script navigations of the top frame away from the app's pages are refused", async () => {
    const start = await s.url();
    assert.match(start, /^app:\/\/localhost\//);
    const loopback = `http://127.0.0.1:${server.address().port}/`;
    const targets = [loopback, "about:blank", "data:text/html,<p>data page</p>", "https://127.0.0.1:1/"];
    for (const target of targets) {
      await s.execute((target) => {
        window.__stillHere = true;
        location.href = target;
      }, target);
      await sleep(700);
      assert.equal(await s.url(), start, target);
      assert.equal(await s.execute(() => window.__stillHere === true), true, target);
      assert.deepEqual(await s.invoke("__qv_test_echo", { target }), { ok: true, v: { target } }, target);
    }
    // Inline frame content is the one address WebKit lets a script commit in the top frame
    // before the shell can tell it from a frame's: the window goes back to its app page.
    await s.execute(() => {
      location.href = "about:srcdoc";
    });
    await sleep(700);
    await s.waitForBridge();
    assert.equal(await s.url(), start);
    assert.deepEqual(await s.invoke("__qv_test_echo", { back: true }), { ok: true, v: { back: true } });
    // A frame of the page cannot move the top frame either.
    await s.execute((loopback) => {
      const f = document.createElement("iframe");
      f.id = "mover";
      f.srcdoc = `<script>top.location.href = ${JSON.stringify(loopback)};<\/script>`;
      document.body.appendChild(f);
    }, loopback);
    await sleep(700);
    assert.equal(await s.url(), start);
    assert.equal(requests, 0);
  });
});

// Events reach a page through the page extension once it has said hello for that page, and by
// script without it (a program file moved without its module): both ways deliver alike.
for (const [way, env] of [
  ["through the page extension", {}],
  ["by script, without the page extension", { QV_TEST_NO_PAGE_EXTENSION: "1" }],
]) describe(`events ${way}`, () => {
  let s;
  before(async () => {
    s = await startSession({ env });
  });
  after(async () => {
    await s?.close();
  });

  const got = () => s.execute(() => window.__got);

  test("each window's page is served the way this program was started with", async () => {
    assert.equal(await s.svc("test.page_extension"), !env.QV_TEST_NO_PAGE_EXTENSION);
  });

  test("native per-window events reach only the window they are addressed to", async () => {
    const main = (await s.windowHandles())[0];
    const second = await s.newWindow();
    await s.switchToWindow(second);
    await s.waitForBridge();
    const secondLabel = await s.executeShell((shell) => shell.label);
    assert.match(secondLabel, /^automation-\d+$/);
    assert.equal(await s.svc("test.page_extension"), !env.QV_TEST_NO_PAGE_EXTENSION);
    await listenInPage(s, ["x//main", `x//${secondLabel}`]);
    await s.switchToWindow(main);
    await listenInPage(s, ["x//main", `x//${secondLabel}`]);

    assert.deepEqual(await s.invoke("__qv_test_emit", { label: "main", event: "x", payload: { n: 1 } }), {
      ok: true,
      v: null,
    });
    assert.deepEqual(
      await s.invoke("__qv_test_emit", { label: secondLabel, event: "x", payload: "two" }),
      { ok: true, v: null },
    );
    await s.waitFor(() => window.__got.length >= 1);
    // A further round trip through the loop, so a stray delivery would have arrived by now.
    await s.invoke("__qv_test_echo", {});
    assert.deepEqual(await got(), [["x//main", { n: 1 }]]);

    await s.switchToWindow(second);
    await s.waitFor(() => window.__got.length >= 1);
    await s.invoke("__qv_test_echo", {});
    assert.deepEqual(await got(), [[`x//${secondLabel}`, "two"]]);
    await s.switchToWindow(main);
  });

  // A burst of events, each emitted by its own call, all calls in flight at once.
  const burst = async (count) => {
    await listenInPage(s, ["seq//main"]);
    const sent = await s.executeShell(
      (shell, count) =>
        Promise.all(Array.from({ length: count }, (_, n) => shell.call("cmd", "__qv_test_emit", { label: "main", event: "seq", payload: n }))).then(
          (answers) => answers.length,
        ),
      count,
    );
    assert.equal(sent, count);
    await s.waitFor((count) => window.__got.length >= count, {}, count);
    await s.invoke("__qv_test_echo", {});
    return (await got()).map(([, n]) => n);
  };
  const upTo = (count) => Array.from({ length: count }, (_, n) => n);

  test("a burst of native events reaches the page once each, in the order it was sent, also after the page loads again", async () => {
    assert.deepEqual(await burst(300), upTo(300));
    await s.execute(() => {
      window.qvBeforeReload = true;
      location.reload();
    });
    await s.waitFor(() => !window.qvBeforeReload && document.readyState === "complete" && !!window.__QV_TEST_BRIDGE__, { timeout: 20_000 });
    assert.deepEqual(await burst(300), upTo(300));
  });

  test("event names outside the shell's character rule are refused", async () => {
    const r = await s.invoke("__qv_test_emit", { label: "main", event: "bad name", payload: 1 });
    assert.equal(r.ok, false);
    assert.match(r.e, /invalid event name/);
  });
});
