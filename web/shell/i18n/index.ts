// The translation set-up of every window except the match-statistics pages. The four tables travel
// inside the entry script, as JSON texts: only the entry's translation module
// (shell/translations.ts) imports them and installs them here, so no lazily loaded screen can pull
// them into a chunk of its own. Set-up is synchronous and the first screen is drawn with its texts.
import i18next, { type i18n as I18n, type TFunction } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";

type Tree = { [name: string]: string | readonly string[] | Tree };
export type Resources = Record<string, { translation: Tree }>;

// Shared by all windows through the web view's local storage: the last window to start or switch
// decides the language of the next one to open.
export const LANGUAGE_STORAGE_KEY = "i18nextLng";

// Builds one configured instance. The detector looks only where this program stores or finds a
// language (local storage, then the system's preferred languages, then the page's own "en"); a
// language parameter in an address or a cookie is never consulted.
export function createTranslations(resources: Resources = {}): I18n {
  const instance = i18next.createInstance();
  instance
    .use(LanguageDetector)
    .use(initReactI18next)
    .init({
      resources,
      fallbackLng: "en",
      initAsync: false,
      interpolation: { escapeValue: false },
      returnNull: false,
      detection: {
        order: ["localStorage", "navigator", "htmlTag"],
        lookupLocalStorage: LANGUAGE_STORAGE_KEY,
        caches: ["localStorage"],
      },
    });
  return instance;
}

// Adds the tables to an instance and settles its language against them at once.
export function installTables(instance: I18n, resources: Resources): void {
  for (const [code, entry] of Object.entries(resources)) {
    instance.addResourceBundle(code, "translation", entry.translation, true, true);
  }
  // The language was detected before any table was there; choosing it again resolves it against
  // the tables (synchronously: the tables are in memory) and redraws screens on the hook.
  void instance.changeLanguage(instance.language);
}

// Gives an instance its tables as JSON texts, parsing a table only when a language that falls
// back on it is chosen: at once the starting language's and English (every language's fallback),
// the others on the switch to them. The switch parses before it resolves the language, so it
// stays as synchronous as with every table in memory.
export function installTableTexts(instance: I18n, texts: Readonly<Record<string, string>>): void {
  const parse = (code: string) => {
    const text = Object.prototype.hasOwnProperty.call(texts, code) ? texts[code] : undefined;
    if (text === undefined || instance.hasResourceBundle(code, "translation")) return;
    // Freshly parsed and owned by no one else, so the store need not copy it.
    instance.addResourceBundle(code, "translation", JSON.parse(text) as Tree, false, true, { skipCopy: true });
  };
  // A switch with no language asks the detector again, whose answer is not known here yet.
  const parseFor = (language: string | undefined) => {
    const codes = language ? instance.services.languageUtils.toResolveHierarchy(language) : Object.keys(texts);
    for (const code of codes) parse(code);
  };
  instance.on("languageChanging", parseFor);
  // Choosing the detected language again parses its tables and resolves it against them.
  void instance.changeLanguage(instance.language);
}

// The window's one instance, created when the entry script is evaluated; the entry installs the
// tables before the first screen is drawn.
export const i18n: I18n = createTranslations();

// The plain translate function for code outside a screen's hook.
export const t: TFunction = i18n.t.bind(i18n) as TFunction;

// The list of waiting lines of the current language (English when the language has none).
export function loadingMessages(instance: I18n = i18n): string[] {
  const list = instance.t("loadingMessages", { returnObjects: true });
  return Array.isArray(list) ? list.map(String) : [];
}
