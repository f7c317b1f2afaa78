// The translation tables inside the real program: they travel in the entry script, nothing is
// fetched for them, and each window chooses its language at start and writes it back at once.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startSession } from "./lib/driver.mjs";

describe("translations", () => {
  let s;
  before(async () => {
    s = await startSession();
    await s.waitFor(() => !!document.querySelector('[data-route="/"]'), { timeout: 20_000 });
  });
  after(async () => {
    await s?.close();
  });

  test("the entry script carries all four tables and nothing else is fetched for them", async () => {
    const seen = await s.executeAsync((done) =>
      fetch(document.querySelector('script[type="module"][src]').src)
        .then((r) => r.text())
        .then((entry) =>
          done({
            texts: [
              "Loading...",
              "A carregar...",
              "Caricamento...",
              "Cargando...",
              "Trading address not remembered",
              "Todas as apostas",
              "Quanto manca?",
              "Commissione sulle scommesse",
            ].filter((t) => !entry.includes(t)),
            fetched: performance
              .getEntriesByType("resource")
              .map((e) => e.name)
              .filter((n) => !/\/assets\/[\w-]+\.(js|css|woff2|png|svg)$/.test(n)),
          }),
        ),
    );
    assert.deepEqual(seen.texts, [], "texts missing from the entry script");
    assert.deepEqual(seen.fetched, []);
  });

  test("a window starts in the stored language, else the system's, and stores its choice", async () => {
    for (const stored of [null, "it", "fr-FR"]) {
      await s.execute((stored) => {
        if (stored === null) localStorage.removeItem("i18nextLng");
        else localStorage.setItem("i18nextLng", stored);
        window.qvBeforeReload = true;
        location.reload();
      }, stored);
      await s.waitFor(() => !window.qvBeforeReload && !!document.querySelector('[data-route="/"]'), {
        timeout: 20_000,
      });
      const [chosen, system] = await s.execute(() => [localStorage.getItem("i18nextLng"), navigator.language]);
      assert.equal(chosen, stored ?? system);
      assert.ok(chosen);
    }
  });
});
