// The content-security policy as WebKitGTK enforces it on the pages the program serves.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";

describe("content-security policy", () => {
  let s;
  before(async () => {
    s = await startSession();
  });
  after(async () => {
    await s?.close();
  });

  // Runs `body` (script text: the policy forbids eval, so it goes in as the driver's own
  // script) in the page and collects the policy violations it causes.
  const violations = (body) =>
    s.executeAsync(`
      var done = arguments[arguments.length - 1];
      var seen = [];
      var onViolation = function (e) { seen.push(e.effectiveDirective || e.violatedDirective); };
      document.addEventListener("securitypolicyviolation", onViolation);
      Promise.resolve((function () { ${body} })())
        .then(function (r) { return r; }, function (e) { return "rejected: " + (e && e.name); })
        .then(function (result) {
          setTimeout(function () {
            document.removeEventListener("securitypolicyviolation", onViolation);
            done({ result: result === undefined ? null : result, seen: seen });
          }, 200);
        });`);

  test("the built inline script runs and a changed copy of it is blocked", async () => {
    const same = await violations(`
      const original = Array.from(document.scripts).find((x) => !x.src);
      const copy = document.createElement("script");
      copy.textContent = original.textContent;
      document.body.appendChild(copy);`);
    assert.deepEqual(same.seen, []);

    const changed = await violations(`
      const original = Array.from(document.scripts).find((x) => !x.src);
      const copy = document.createElement("script");
      copy.textContent = original.textContent + "\\nwindow.__changedRan = true;";
      document.body.appendChild(copy);`);
    assert.ok(changed.seen.some((d) => d.startsWith("script-src")), JSON.stringify(changed));
    assert.equal(await s.execute(() => window.__changedRan === true), false);
  });

  test("a fetch outside connect-src is refused", async () => {
    const r = await violations(`return fetch("https://example.invalid/data.json").then(() => "fetched");`);
    assert.equal(r.result, "rejected: TypeError");
    assert.ok(r.seen.includes("connect-src"), JSON.stringify(r));
  });

  test("the served page carries the policy", async () => {
    const csp = await s.executeAsync((done) =>
      fetch("/index.html").then((res) => done(res.headers.get("content-security-policy"))),
    );
    assert.ok(csp, "no content-security-policy header");
    for (const d of ["default-src", "script-src", "style-src", "connect-src", "img-src"]) {
      assert.match(csp, new RegExp(`(^|; ?)${d} `));
    }
    assert.match(csp, /'sha256-[A-Za-z0-9+/]+=*'/);
  });
});
