// The translation set-up of every window except the match-statistics pages: the four tables travel
// inside the entry script, so set-up is synchronous and the first screen is drawn with its texts.
import i18next, { type i18n as I18n, type TFunction } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";
import { en } from "./en";
import { es } from "./es";
import { it } from "./it";
import { pt } from "./pt";

type Tree = { [name: string]: string | readonly string[] | Tree };
export type Resources = Record<string, { translation: Tree }>;

// Shared by all windows through the web view's local storage: the last window to start or switch
// decides the language of the next one to open.
export const LANGUAGE_STORAGE_KEY = "i18nextLng";

export const translationOverrides: Resources = {
  en: { translation: { login: { loginButton: "Login" } } },
};

function isTree(value: unknown): value is Tree {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Leaf by leaf: an override replaces the leaf at its path and leaves every other leaf alone.
function mergeTree(base: Tree, over: Tree): Tree {
  const out: Tree = { ...base };
  for (const [name, value] of Object.entries(over)) {
    const current = out[name];
    out[name] = isTree(value) && isTree(current) ? mergeTree(current, value) : value;
  }
  return out;
}

export function mergeResources(base: Resources, over: Resources): Resources {
  const out: Resources = { ...base };
  for (const [code, entry] of Object.entries(over)) {
    out[code] = { translation: mergeTree(base[code]?.translation ?? {}, entry.translation) };
  }
  return out;
}

const tables: Resources = {
  en: { translation: en },
  pt: { translation: pt },
  it: { translation: it },
  es: { translation: es },
};

export const i18nResources: Resources = mergeResources(tables, translationOverrides);

// Builds one configured instance. The detector looks only where this program stores or finds a
// language (local storage, then the system's preferred languages, then the page's own "en"); a
// language parameter in an address or a cookie is never consulted.
export function createTranslations(resources: Resources = i18nResources): I18n {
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

// The window's one instance, set up when the entry script is evaluated.
export const i18n: I18n = createTranslations();

// The plain translate function for code outside a screen's hook.
export const t: TFunction = i18n.t.bind(i18n) as TFunction;

// The list of waiting lines of the current language (English when the language has none).
export function loadingMessages(instance: I18n = i18n): string[] {
  const list = instance.t("loadingMessages", { returnObjects: true });
  return Array.isArray(list) ? list.map(String) : [];
}
