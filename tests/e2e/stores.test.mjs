// Custom sounds played through qvsound and pictures shown through qvimg, in the real program.
// The venue's image host is routed to a loopback HTTPS peer (the native client's test seams).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";
import { toneWav } from "./lib/sounds.mjs";
import { bundleImageHarness } from "../../web/tests/pages/ladder-kit.mjs";

const IMAGE_HOST = process.env.QV_IMAGE_HOST ?? "polymarket-upload.s3.us-east-2.amazonaws.com";
const PEER = resolve(import.meta.dirname, "../fakes/https/fake_https.py");

function openssl(args) {
  execFileSync("openssl", args, { stdio: "ignore" });
}

// The loopback image host: a throw-away CA, a certificate for the host name, a scripted route.
async function startImageHost(dir, png) {
  const curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl(["req", "-x509", ...curve, "-keyout", `${dir}/ca.key`, "-out", `${dir}/ca.pem`, "-days", "2",
    "-subj", "/CN=qv e2e image CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"]);
  openssl(["req", ...curve, "-keyout", `${dir}/host.key`, "-out", `${dir}/host.csr`, "-subj", "/CN=image host"]);
  writeFileSync(`${dir}/ext.cnf`, `subjectAltName=DNS:${IMAGE_HOST}\nextendedKeyUsage=serverAuth\n`);
  openssl(["x509", "-req", "-in", `${dir}/host.csr`, "-CA", `${dir}/ca.pem`, "-CAkey", `${dir}/ca.key`,
    "-CAcreateserial", "-out", `${dir}/host.pem`, "-days", "2", "-extfile", `${dir}/ext.cnf`]);
  writeFileSync(`${dir}/script.json`, JSON.stringify({
    routes: { "/pic.png": { status: 200, body_b64: png.toString("base64"), headers: [["Content-Type", "image/png"]] } },
  }));
  const proc = spawn(existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3", [PEER, "--cert", `${dir}/host.pem`, "--key", `${dir}/host.key`, "--script",
    `${dir}/script.json`, "--record", `${dir}/requests.jsonl`, "--max-requests", "16", "--max-seconds", "120"],
    { stdio: ["ignore", "pipe", "ignore"] });
  const port = await new Promise((ok, fail) => {
    const t = setTimeout(() => fail(new Error("the image host did not start")), 10_000);
    createInterface({ input: proc.stdout }).once("line", (line) => {
      clearTimeout(t);
      const m = /^PORT (\d+)$/.exec(line);
      m ? ok(Number(m[1])) : fail(new Error(`unexpected line ${line}`));
    });
  });
  return { proc, port, ca: `${dir}/ca.pem` };
}

describe("sound and image schemes", () => {
  let s, host, dir, soundId;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "qv-e2e-img-"));
    const png = execFileSync("convert", ["-size", "200x100", "gradient:red-blue", "png:-"]);
    host = await startImageHost(dir, png);
    s = await startSession({
      env: {
        QV_TEST_HTTP_CONNECT_TO: `${IMAGE_HOST}:443:127.0.0.1:${host.port}`,
        QV_TEST_HTTP_EXTRA_CA: host.ca,
      },
    });
  });
  after(async () => {
    await s?.close();
    host?.proc.kill("SIGTERM");
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test("a stored sound is served with its headers and plays in an audio element", async () => {
    const put = await s.invoke("custom_sound_put", { name: "tone.wav", bytes: [...toneWav()] });
    assert.equal(put.ok, true, JSON.stringify(put));
    const { id } = put.v;
    soundId = id;
    const got = await s.executeAsync(
      (id, done) =>
        fetch(`qvsound://localhost/${id}.mp3`).then(
          // Only the CORS-safelisted headers reach the page; the native tests check the rest.
          async (r) => done({ status: r.status, type: r.headers.get("content-type"), cache: r.headers.get("cache-control"),
            bytes: (await r.arrayBuffer()).byteLength }),
          (e) => done({ error: String(e) }),
        ),
      id,
    );
    assert.deepEqual(got, { status: 200, type: "audio/wav", cache: "no-cache", bytes: 44 + 16000 });
    // Failures carry no CORS header: the page sees a network error in place of the 404.
    const missing = await s.executeAsync((done) =>
      fetch("qvsound://localhost/0123456789abcdef.wav").then((r) => done(r.status), (e) => done(e.name)),
    );
    assert.equal(missing, "TypeError");

    // WebKitGTK's media player reads only http, https and blob addresses (its GStreamer source
    // has no handler for the program's own schemes), so a page plays a stored sound from a blob
    // of the qvsound answer.
    const played = await s.executeAsync(
      (id, done) => {
        const a = new Audio();
        const t = setTimeout(() => done({ timeout: true, error: a.error && a.error.code }), 15_000);
        a.addEventListener("loadedmetadata", () => { clearTimeout(t); done({ duration: a.duration }); });
        a.addEventListener("error", () => { clearTimeout(t); done({ error: a.error && a.error.code }); });
        fetch(`qvsound://localhost/${id}.wav`)
          .then((r) => r.blob())
          .then((b) => {
            a.src = URL.createObjectURL(b);
            a.load();
          }, (e) => done({ fetch: String(e) }));
      },
      id,
    );
    assert.ok(Math.abs(played.duration - 1) < 0.05, JSON.stringify(played));
  });

  test("a picture of the image host shows through qvimg, shrunk to its size", async () => {
    const url = `https://${IMAGE_HOST}/pic.png`;
    const shown = await s.executeAsync(
      (url, done) => {
        const img = new Image();
        const t = setTimeout(() => done({ timeout: true }), 20_000);
        img.onload = () => { clearTimeout(t); done({ w: img.naturalWidth, h: img.naturalHeight }); };
        img.onerror = () => { clearTimeout(t); done({ error: true }); };
        img.src = `qvimg://localhost/64/${encodeURIComponent(url)}`;
        document.body.appendChild(img);
      },
      url,
    );
    assert.deepEqual(shown, { w: 64, h: 32 });
    const refused = await s.executeAsync(
      (done) => {
        const img = new Image();
        img.onload = () => done("loaded");
        img.onerror = () => done("error");
        img.src = `qvimg://localhost/64/${encodeURIComponent("https://elsewhere.test/pic.png")}`;
      },
    );
    assert.equal(refused, "error");
  });

  test("a participant logo shows its crest through qvimg", async () => {
    const harness = await bundleImageHarness();
    const url = `https://${IMAGE_HOST}/pic.png?logo`;
    await s.execute(`${harness}; window.QvImageHarness = QvImageHarness; QvImageHarness.mountLogo(${JSON.stringify(url)});`);
    const shown = await s.waitFor(() => QvImageHarness.logoState());
    assert.deepEqual(shown, { src: `qvimg://localhost/64/${encodeURIComponent(url)}`, width: 64, height: 32 });
  });

  test("a window outside the label gate cannot load either scheme", async () => {
    // A fresh address each time: the web view's cache may not answer for the scheme.
    const load = (url) =>
      s.executeAsync(
        (id, url, done) => {
          const img = new Image();
          const picture = new Promise((ok) => {
            img.onload = () => ok("loaded");
            img.onerror = () => ok("error");
          });
          img.src = `qvimg://localhost/128/${encodeURIComponent(url)}`;
          // A refusal carries no CORS header, so the page sees a network error, not the 403.
          const sound = fetch(`qvsound://localhost/${id}.wav`).then((r) => r.status, (e) => e.name);
          Promise.all([sound, picture]).then(done);
        },
        soundId,
        url,
      );
    assert.deepEqual(await load(`https://${IMAGE_HOST}/pic.png?main`), [200, "loaded"]);
    const handle = await s.newWindow();
    await s.switchToWindow(handle);
    await s.waitForBridge();
    assert.deepEqual(await load(`https://${IMAGE_HOST}/pic.png?other`), ["TypeError", "error"]);
  });
});
