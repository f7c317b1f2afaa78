import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTranslations, installTables, installTableTexts, LANGUAGE_STORAGE_KEY, loadingMessages } from "./index";
import { TABLE_TEXTS } from "./table-texts";
import { i18nResources } from "./tables";

function withPreferred(languages: string[]) {
  vi.spyOn(window.navigator, "languages", "get").mockReturnValue(languages);
  vi.spyOn(window.navigator, "language", "get").mockReturnValue(languages[0] ?? "");
}

beforeEach(() => {
  window.localStorage.clear();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("choosing the language at start", () => {
  const starts: Array<[stored: string | null, preferred: string[], code: string, resolved: string, loading: string]> = [
    // stored code, preferred languages, chosen code, table used, text of shared.loading
    [null, ["pt-BR", "en-US"], "pt-BR", "pt", "A carregar..."],
    [null, ["pt-PT"], "pt-PT", "pt", "A carregar..."],
    [null, ["fr-FR", "it-IT"], "fr-FR", "en", "Loading..."],
    ["it", ["pt-BR"], "it", "it", "Caricamento..."],
    ["es", [], "es", "es", "Cargando..."],
    [null, [], "en", "en", "Loading..."],
  ];
  // Created with the tables, or created bare and given the tables afterwards as the entry does.
  const makers: Array<[string, () => ReturnType<typeof createTranslations>]> = [
    ["with the tables", () => createTranslations(i18nResources)],
    [
      "tables installed",
      () => {
        const instance = createTranslations();
        installTables(instance, i18nResources);
        return instance;
      },
    ],
    [
      "texts installed",
      () => {
        const instance = createTranslations();
        installTableTexts(instance, TABLE_TEXTS);
        return instance;
      },
    ],
  ];
  describe.each(makers)("%s", (_, make) => {
    it.each(starts)("stored %s, preferred %j -> %s", (stored, preferred, code, resolved, loading) => {
      if (stored) window.localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
      withPreferred(preferred);
      const i18n = make();
      expect(i18n.language).toBe(code);
      expect(i18n.t("shared.loading")).toBe(loading);
      expect(i18n.resolvedLanguage).toBe(resolved);
      // The code is kept whole and written back for the next window.
      expect(window.localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe(code);
    });
  });

  it("ignores a language parameter in the page address", () => {
    withPreferred(["en-GB"]);
    window.history.replaceState(null, "", "/?lng=it");
    try {
      expect(createTranslations(i18nResources).language).toBe("en-GB");
    } finally {
      window.history.replaceState(null, "", "/");
    }
  });

  it("a switch redraws with the new table and is stored for the next window", async () => {
    withPreferred(["en-US"]);
    const first = createTranslations(i18nResources);
    await first.changeLanguage("it");
    expect(first.t("titlebar.close")).toBe("Chiudi");
    withPreferred(["es-ES"]);
    expect(createTranslations(i18nResources).language).toBe("it");
  });
});

describe("resolving keys", () => {
  const cases: Array<[lang: string, key: string, values: Record<string, unknown> | undefined, text: string]> = [
    ["en", "login.loginButton", undefined, "Login"],
    ["pt", "login.loginButton", undefined, "Entrar"],
    ["es", "settings.hotMarket", undefined, "Hot market threshold"],
    ["en", "shared.allBets", undefined, "shared.allBets"],
    ["pt", "shared.allBets", undefined, "Todas as apostas"],
    ["en", "settings.betCommission", undefined, "settings.betCommission"],
    ["en", "no.such.key", undefined, "no.such.key"],
    ["en", "pmStatus.more", undefined, "+{{count}} more"],
    ["en", "pmStatus.more", { count: 3 }, "+3 more"],
    ["en", "celebration.paymentsMany", { count: 0 }, "0 payments"],
    ["en", "runner.cancelOrder", { count: 0 }, "Cancel order"],
    ["en", "runner.cancelOrders", { count: 1 }, "Cancel 1 orders"],
    ["en", "runner.cancelOrder", { name: "<b>&" }, "Cancel order"],
    ["en", "runner.toggleChart", undefined, "Toggle Chart"],
  ];
  it.each(cases)("%s %s %j", (lang, key, values, text) => {
    const i18n = createTranslations(i18nResources);
    void i18n.changeLanguage(lang);
    expect(values ? i18n.t(key, values) : i18n.t(key)).toBe(text);
  });

  it("inserts values unescaped, in every place a name stands", () => {
    const i18n = createTranslations(i18nResources);
    void i18n.changeLanguage("en");
    const text = i18n.t("sonar.flowTitle", { back: "<Yes>", lay: "No & co" });
    expect(text.split("<Yes>").length - 1).toBe(3);
    expect(text.split("No & co").length - 1).toBe(3);
    expect(text).not.toContain("&lt;");
  });

  it("ignores blanks inside the braces", () => {
    const i18n = createTranslations({ en: { translation: { a: "Hi {{ name }}!" } } });
    void i18n.changeLanguage("en");
    expect(i18n.t("a", { name: "Ana" })).toBe("Hi Ana!");
  });

  it("gives a default text only when no table holds the key", () => {
    const i18n = createTranslations(i18nResources);
    void i18n.changeLanguage("it");
    expect(i18n.t("missing.key", "Fallback")).toBe("Fallback");
    expect(i18n.t("shared.loading", "Fallback")).toBe("Caricamento...");
    expect(i18n.t("pmStatus.more", "Fallback")).toBe("+{{count}} altri");
  });
});

describe("tables", () => {
  it("the override changes only its own leaf", () => {
    expect(i18nResources.en?.translation.login).toMatchObject({
      loginButton: "Login",
      storedWalletNeedsAddress: "Trading address not remembered",
    });
  });

  it.each([
    ["en", 25],
    ["pt", 25],
    ["es", 25],
    ["it", 26],
    ["fr-FR", 25],
  ])("%s has %i loading messages", async (lang, count) => {
    const i18n = createTranslations(i18nResources);
    await i18n.changeLanguage(lang);
    expect(loadingMessages(i18n)).toHaveLength(count);
  });

  it("every language keeps the placeholders of the English text", () => {
    const names = (text: string) => [...text.matchAll(/{{\s*(\w+)\s*}}/g)].map((m) => m[1]).sort();
    const leaves = (tree: object, prefix = ""): Array<[string, unknown]> =>
      Object.entries(tree).flatMap(([k, v]) =>
        typeof v === "object" && v && !Array.isArray(v) ? leaves(v, `${prefix}${k}.`) : [[`${prefix}${k}`, v]],
      );
    const english = new Map(leaves(i18nResources.en!.translation));
    for (const code of ["pt", "it", "es"]) {
      for (const [key, text] of leaves(i18nResources[code]!.translation)) {
        const base = english.get(key);
        if (typeof text !== "string" || typeof base !== "string") continue;
        expect(names(text), `${code} ${key}`).toEqual(names(base));
      }
    }
  });
});

describe("tables shipped as texts", () => {
  it("hold every key and text of the merged source tables, and nothing else", () => {
    expect(Object.keys(TABLE_TEXTS).sort()).toEqual(Object.keys(i18nResources).sort());
    for (const [code, text] of Object.entries(TABLE_TEXTS)) {
      expect(JSON.parse(text), code).toStrictEqual(i18nResources[code]!.translation);
    }
  });

  const parsed = (i18n: ReturnType<typeof createTranslations>) =>
    Object.keys(TABLE_TEXTS).filter((code) => i18n.hasResourceBundle(code, "translation")).sort();

  it.each([
    [["pt-BR"], ["en", "pt"]],
    [["it-IT"], ["en", "it"]],
    [["en-GB"], ["en"]],
    [["fr-FR"], ["en"]],
  ])("preferred %j parses only %j at start", (preferred, codes) => {
    withPreferred(preferred);
    const i18n = createTranslations();
    installTableTexts(i18n, TABLE_TEXTS);
    expect(parsed(i18n)).toEqual(codes);
  });

  it("a switch to an unparsed table shows its texts as soon as the call returns, and parses it once", () => {
    withPreferred(["en-US"]);
    const i18n = createTranslations();
    installTableTexts(i18n, TABLE_TEXTS);
    const parse = vi.spyOn(JSON, "parse");
    void i18n.changeLanguage("es-MX");
    expect(i18n.resolvedLanguage).toBe("es");
    expect(i18n.t("titlebar.close")).toBe("Cerrar");
    // A key Spanish lacks still falls back on English.
    expect(i18n.t("settings.hotMarket")).toBe("Hot market threshold");
    void i18n.changeLanguage("en");
    void i18n.changeLanguage("es");
    const tablesParsed = parse.mock.calls.flatMap(([text]) => Object.keys(TABLE_TEXTS).filter((code) => TABLE_TEXTS[code] === text));
    expect(tablesParsed).toEqual(["es"]);
    expect(parsed(i18n)).toEqual(["en", "es"]);
  });

  it("a switch with no language parses what the detector may choose", async () => {
    withPreferred(["en-US"]);
    const i18n = createTranslations();
    installTableTexts(i18n, TABLE_TEXTS);
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, "pt");
    await i18n.changeLanguage();
    expect(i18n.language).toBe("pt");
    expect(i18n.t("shared.loading")).toBe("A carregar...");
  });
});
