// The shell's own services in the real program: grants, information, files, links and updates
// against a loopback HTTPS release feed signed with Debian's minisign.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";

const HOST = "updates.example.test";

// A throw-away CA and a server certificate for HOST, made with openssl.
function makeCertificates(dir) {
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=qv test ca");
  run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj", `/CN=${HOST}`);
  writeFileSync(join(dir, "ext.cnf"), `subjectAltName=DNS:${HOST}\n`);
  run("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "srv.pem", "-days", "1", "-extfile", "ext.cnf");
}

function platformKey() {
  return `linux-${execFileSync("uname", ["-m"]).toString().trim()}`;
}

describe("shell services", () => {
  let dir;
  let server;
  let s;
  const routes = new Map();
  const served = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "qv-e2e-updater-"));
    makeCertificates(dir);
    execFileSync("minisign", ["-G", "-W", "-p", "k.pub", "-s", "k.key"], { cwd: dir, stdio: "ignore" });
    const pkg = Buffer.concat([Buffer.from("#!/bin/sh\necho 2.0.52\n"), Buffer.alloc(200_000, 0x61)]);
    writeFileSync(join(dir, "pkg"), pkg);
    execFileSync("minisign", ["-S", "-s", "k.key", "-m", "pkg"], { cwd: dir, stdio: "ignore" });
    const signature = readFileSync(join(dir, "pkg.minisig")).toString("base64");
    const feed = (version, path) =>
      JSON.stringify({ version, notes: "n", platforms: { [platformKey()]: { url: `https://${HOST}${path}`, signature } } });
    routes.set("/latest.json", feed("2.0.52", "/pkg"));
    routes.set("/flipped.json", feed("2.0.52", "/flipped"));
    routes.set("/pkg", pkg);
    const flipped = Buffer.from(pkg);
    flipped[5] ^= 1;
    routes.set("/flipped", flipped);

    server = createServer({ key: readFileSync(join(dir, "srv.key")), cert: readFileSync(join(dir, "srv.pem")) }, (req, res) => {
      served.push(req.url);
      const body = routes.get(req.url);
      if (body === undefined) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "content-length": Buffer.byteLength(body) }).end(body);
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const port = server.address().port;
    writeFileSync(join(dir, "program"), "old program");
    chmodSync(join(dir, "program"), 0o755);
    s = await startSession({
      env: {
        QV_TEST_UPDATER_ENDPOINT: `https://${HOST}/latest.json`,
        QV_TEST_UPDATER_PUBKEY: readFileSync(join(dir, "k.pub")).toString("base64"),
        QV_TEST_UPDATER_INSTALL_PATH: join(dir, "program"),
        QV_TEST_HTTP_EXTRA_CA: join(dir, "ca.pem"),
        QV_TEST_HTTP_CONNECT_TO: `${HOST}:443:127.0.0.1:${port}`,
        QV_TEST_OPENED_LOG: join(dir, "opened.log"),
      },
    });
  });
  after(async () => {
    await s?.close();
    server?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const svc = (name, args = {}) => s.service(name, args);

  test("information services answer for the main window", async () => {
    assert.deepEqual(await svc("app.name"), { ok: true, v: "Quorvellan Polymarket" });
    assert.deepEqual(await svc("app.version"), { ok: true, v: "2.0.51" });
    assert.deepEqual(await svc("os.os_type"), { ok: true, v: "linux" });
    assert.deepEqual(await svc("os.family"), { ok: true, v: "unix" });
    const data = await svc("path.resolve_directory", { directory: "AppLocalData" });
    assert.equal(data.v, join(s.dataDir, "data", "com.quorvellan.polymarket"));
    assert.deepEqual(await svc("menu.popup"), { ok: false, e: "`plugin:menu|popup` is not supported on this platform" });
    assert.deepEqual(await svc("window.center"), { ok: false, e: "Command plugin:window|center not allowed by ACL" });
    assert.deepEqual(await svc("nosuch"), { ok: false, e: "shell service `nosuch` not found" });
  });

  test("a window without a grant reaches no service", async () => {
    const main = (await s.windowHandles())[0];
    const other = await s.newWindow();
    await s.switchToWindow(other);
    await s.waitForBridge();
    for (const name of ["os.os_type", "window.get_all_windows", "fs.exists"]) {
      const [service, command] = name.split(".");
      assert.deepEqual(await svc(name, { path: "/" }), {
        ok: false,
        e: `Command plugin:${service}|${command} not allowed by ACL`,
      });
    }
    await s.switchToWindow(main);
  });

  test("files stay in the local-data folder and links open only on the web, mail and phone", async () => {
    const base = { options: { baseDir: "AppLocalData" } };
    assert.equal((await svc("fs.mkdir", { path: join(s.dataDir, "data", "com.quorvellan.polymarket"), options: { recursive: true } })).ok, true);
    assert.equal((await svc("fs.write_text_file", { path: "holder-labels.json", data: "{}", ...base })).ok, true);
    assert.deepEqual(await svc("fs.read_text_file", { path: "holder-labels.json", ...base }), { ok: true, v: "{}" });
    const outside = join(s.dataDir, "data", "elsewhere.json");
    assert.deepEqual(await svc("fs.write_text_file", { path: outside, data: "x" }), { ok: false, e: `forbidden path: ${outside}` });
    const link = await svc("shell.open", { path: "file:///etc/passwd" });
    assert.equal(link.ok, false);
    assert.match(link.e, /only http, https, mailto and tel/);
    const http = await svc("http.fetch", { clientConfig: { url: "https://polymarket.com/" } });
    assert.deepEqual(http, { ok: false, e: "url not allowed on the configured scope: https://polymarket.com/" });
  });

  test("links to new windows open web, mail and phone addresses with the system", async () => {
    const clicked = await s.execute(() => {
      const results = [];
      for (const [href, target] of [
        ["https://polymarket.com/event/x", "_blank"],
        ["mailto:support@quorvellan.com", "_blank"],
        ["file:///etc/passwd", "_blank"],
        ["https://polymarket.com/same-window", ""],
      ]) {
        const a = document.createElement("a");
        a.href = href;
        a.target = target;
        a.innerHTML = "<span>link</span>";
        document.body.appendChild(a);
        let prevented = false;
        const watch = (e) => {
          prevented = e.defaultPrevented;
          e.preventDefault();
        };
        window.addEventListener("click", watch);
        a.firstChild.click();
        window.removeEventListener("click", watch);
        a.remove();
        results.push(prevented);
      }
      return results;
    });
    assert.deepEqual(clicked, [true, true, false, false]);
    const end = Date.now() + 5_000;
    let opened = "";
    while (Date.now() < end) {
      try {
        opened = readFileSync(join(dir, "opened.log"), "utf8");
      } catch {}
      if (opened.split("\n").length > 2) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.equal(opened, "https://polymarket.com/event/x\nmailto:support@quorvellan.com\n");
  });

  test("an offered update downloads with progress, verifies and replaces the program file", async () => {
    const found = await svc("updater.check");
    assert.equal(found.ok, true, found.e);
    assert.equal(found.v.version, "2.0.52");
    assert.equal(found.v.currentVersion, "2.0.51");
    const events = await s.executeAsyncShell((shell, rid, done) => {
      const got = [];
      shell.listen("shell:updater-download", (e) => got.push(e.payload));
      shell.call("svc", "updater.download_and_install", { rid }).then(
        () => done({ ok: true, got }),
        (e) => done({ ok: false, e: String(e), got }),
      );
    }, found.v.rid);
    assert.equal(events.ok, true, events.e);
    const names = events.got.map((e) => e.event);
    assert.equal(names[0], "Started");
    assert.equal(names.at(-1), "Finished");
    assert.ok(names.includes("Progress"));
    const size = routes.get("/pkg").length;
    assert.equal(events.got[0].data.contentLength, size);
    const received = events.got.filter((e) => e.event === "Progress").reduce((n, e) => n + e.data.chunkLength, 0);
    assert.equal(received, size);
    assert.deepEqual(readFileSync(join(dir, "program")), routes.get("/pkg"));
    assert.equal(statSync(join(dir, "program")).mode & 0o777, 0o755);
    assert.deepEqual(await svc("resources.close", { rid: found.v.rid }), { ok: true, v: null });
    assert.deepEqual(await svc("updater.install", { rid: found.v.rid }), { ok: false, e: "the update handle is closed" });
  });

  test("a package with one flipped byte is refused and nothing is installed", async () => {
    routes.set("/latest.json", routes.get("/flipped.json"));
    writeFileSync(join(dir, "program"), "old program");
    const found = await svc("updater.check");
    assert.equal(found.ok, true, found.e);
    const r = await svc("updater.download_and_install", { rid: found.v.rid });
    assert.deepEqual(r, { ok: false, e: "the package signature does not verify" });
    assert.equal(readFileSync(join(dir, "program"), "utf8"), "old program");
  });
});
