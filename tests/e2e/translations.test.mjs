// The translation tables inside the real program: they travel in the entry script, nothing is
// fetched for them, each window chooses its language at start and writes it back at once, and a
// switch redraws the window without reloading it.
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

  test("the settings dialog's language picker redraws the page at once, English filling what a table lacks", async () => {
    await s.execute(() => document.querySelector('[data-testid="open-settings"]').click());
    await s.waitFor(() => !!document.querySelector('[data-testid="settings-dialog"] [aria-haspopup="listbox"]'), { timeout: 10_000 });
    // The window's own translation instance, reached through the dialog's translation hook; kept on
    // the page, so it is also gone should the switch reload the page.
    assert.ok(
      await s.execute(() => {
        const el = document.querySelector('[data-testid="settings-dialog"]');
        const key = Object.keys(el).find((k) => k.startsWith("__reactFiber$"));
        for (let f = el[key]; f; f = f.return) {
          for (let h = f.memoizedState; h && typeof h === "object" && "next" in h; h = h.next) {
            const v = h.memoizedState;
            if (typeof v?.i18n?.changeLanguage === "function") return !!(window.qvI18n = v.i18n);
          }
        }
        return false;
      }),
      "no translation instance behind the dialog",
    );

    // What the dialog shows, and what the tables say it should show in a language.
    const shown = () => {
      const d = document.querySelector('[data-testid="settings-dialog"]');
      if (!window.qvI18n || !d) return null;
      return {
        title: d.querySelector("h2").textContent,
        subtitle: d.querySelector("h2 + p").textContent,
        tabs: [...d.querySelectorAll('[role="tab"][data-tab]')].map((b) => b.textContent),
        languageLabel: d.querySelector('[aria-haspopup="listbox"]').getAttribute("aria-label"),
        language: d.querySelector('[aria-haspopup="listbox"]').textContent,
      };
    };
    const expected = (lng, name) =>
      s.execute(
        (lng, name) => {
          const text = (key) => window.qvI18n.getResource(lng, "translation", key);
          return {
            title: text("settings.settings"),
            subtitle: text("settings.customiseSubtitle"),
            tabs: ["global", "sound", "shortcuts", "presets", "relayer"].map((id) => text(`settings.tabs.${id}.title`)),
            languageLabel: text("settings.languageText"),
            language: name,
          };
        },
        lng,
        name,
      );
    const english = await expected("en", "English");
    assert.deepEqual(await s.execute(shown), english);

    const pick = (name) =>
      s.executeAsync((name, done) => {
        document.querySelector('[data-testid="settings-dialog"] [aria-haspopup="listbox"]').click();
        requestAnimationFrame(() => {
          const option = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === name);
          option?.click();
          done(!!option);
        });
      }, name);
    const settled = async (want) => {
      const same = `return JSON.stringify((${shown})()) === JSON.stringify(arguments[0]);`;
      await s.waitFor(same, { timeout: 2_000 }, want).catch(() => {});
      return s.execute(shown);
    };

    assert.ok(await pick("Español"));
    // A table other than the starting language's and English is read on the switch to it.
    const spanish = await expected("es", "Español");
    assert.notDeepEqual(spanish, english);
    assert.deepEqual(await settled(spanish), spanish);
    assert.deepEqual(
      await s.execute(() => [window.qvI18n.language, localStorage.getItem("i18nextLng"), JSON.parse(localStorage.getItem("settings") ?? "{}").global?.language]),
      ["es", "es", "es"],
    );

    // Keys that the Spanish table lacks read in English.
    const lookups = await s.execute(() =>
      ["settings.hotMarket", "settings.dynamicLadderWidth"].map((key) => ({
        own: window.qvI18n.getResource("es", "translation", key) ?? null,
        english: window.qvI18n.getResource("en", "translation", key),
        shown: window.qvI18n.t(key),
      })),
    );
    assert.deepEqual(lookups[0], { own: null, english: "Hot market threshold", shown: "Hot market threshold" });
    assert.equal(lookups[1].own, null);
    assert.ok(lookups[1].english);
    assert.equal(lookups[1].shown, lookups[1].english);

    assert.ok(await pick("English"));
    assert.deepEqual(await settled(english), english);
    assert.deepEqual(await s.execute(() => [window.qvI18n.language, localStorage.getItem("i18nextLng")]), ["en", "en"]);
  });
});
