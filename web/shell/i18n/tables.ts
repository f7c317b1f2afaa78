// The four translation tables merged with this build's overrides. Imported by the entry's
// translation module and by tests only: a screen translates through the window's instance.
import { en } from "./en";
import { es } from "./es";
import { it } from "./it";
import { pt } from "./pt";
import type { Resources } from "./index";

type Tree = Resources[string]["translation"];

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
