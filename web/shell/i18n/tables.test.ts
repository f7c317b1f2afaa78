import { describe, expect, it } from "vitest";
import { en } from "./en";
import { es } from "./es";
import { i18nResources } from "./tables";
import { it as italian } from "./it";
import { pt } from "./pt";
import { FIXED_ENGLISH, GROUPS, PARTIAL_KEYS, SIZES } from "./tables.fixture";

type Tree = { [name: string]: unknown };
const TABLES: Record<string, Tree> = { en, pt, it: italian, es };
const CODES = Object.keys(TABLES);

// Every key of a table with its value; the waiting-line list is one key.
function leaves(tree: Tree, prefix = ""): Array<[string, unknown]> {
  return Object.entries(tree).flatMap(([name, value]) =>
    typeof value === "object" && value !== null && !Array.isArray(value)
      ? leaves(value as Tree, `${prefix}${name}.`)
      : [[`${prefix}${name}`, value] as [string, unknown]],
  );
}

function texts(tree: Tree): Array<[string, string]> {
  return leaves(tree).flatMap(([key, value]) =>
    Array.isArray(value) ? value.map((line, i) => [`${key}[${i}]`, String(line)] as [string, string]) : [[key, String(value)]],
  );
}

const placeholders = (text: string) => [...new Set([...text.matchAll(/{{\s*(\w+)\s*}}/g)].map((m) => m[1]!))].sort();
const tableHolds = (code: string, key: string) => !PARTIAL_KEYS[key] || PARTIAL_KEYS[key]!.includes(code);

describe("the four tables", () => {
  it.each(CODES)("%s holds the groups in order with their key counts", (code) => {
    const table = TABLES[code]!;
    expect(Object.keys(table)).toEqual(GROUPS.map(([group]) => group));
    for (const [group, count] of GROUPS) {
      const missing = Object.keys(PARTIAL_KEYS).filter((k) => k.startsWith(`${group}.`) && !tableHolds(code, k));
      const held = group === "loadingMessages" ? 1 : leaves(table[group] as Tree).length;
      expect(held, `${code} ${group}`).toBe(count - missing.length);
    }
  });

  it.each(CODES)("%s has the sizes of its language", (code) => {
    const table = TABLES[code]!;
    expect({
      keys: leaves(table).length,
      texts: texts(table).length,
      loadingMessages: (table.loadingMessages as unknown[]).length,
    }).toEqual(SIZES[code]);
  });

  it("differ only in the keys that some languages lack", () => {
    const holders = new Map<string, string[]>();
    for (const code of CODES) {
      for (const [key] of leaves(TABLES[code]!)) holders.set(key, [...(holders.get(key) ?? []), code]);
    }
    expect(holders.size).toBe(1166);
    for (const [key, codes] of holders) {
      expect(codes, key).toEqual(PARTIAL_KEYS[key] ? CODES.filter((c) => PARTIAL_KEYS[key]!.includes(c)) : CODES);
    }
  });

  it("keep each key's placeholders in every language", () => {
    const english = new Map(leaves(en as Tree));
    const byKey = new Map<string, Map<string, string[]>>();
    for (const code of CODES) {
      for (const [key, value] of leaves(TABLES[code]!)) {
        if (typeof value !== "string") continue;
        const entry = byKey.get(key) ?? new Map<string, string[]>();
        entry.set(code, placeholders(value));
        byKey.set(key, entry);
      }
    }
    for (const [key, entry] of byKey) {
      const reference = [...entry.values()][0];
      for (const [code, names] of entry) expect(names, `${code} ${key}`).toEqual(reference);
      if (english.has(key)) expect(reference, key).toEqual(placeholders(String(english.get(key))));
    }
  });

  it("hold the fixed English texts byte for byte", () => {
    const english = new Map(leaves(en as Tree));
    for (const [key, text] of Object.entries(FIXED_ENGLISH)) expect(english.get(key), key).toBe(text);
    expect((i18nResources.en!.translation.login as Tree).loginButton).toBe("Login");
    expect(en.login.loginButton).toBe("Enter");
  });

  it("hold plain one-line texts: no markup, references, format directives or addresses", () => {
    for (const code of CODES) {
      for (const [key, text] of texts(TABLES[code]!)) {
        const where = `${code} ${key}: ${text}`;
        expect(text, where).not.toMatch(/[\r\n\u2028\u2029]/);
        expect(text, where).not.toMatch(/<\/?[a-z][^>]*>/i);
        expect(text, where).not.toMatch(/\$t\(|\{\{[^}]*[,(][^}]*\}\}/);
        expect(text.replace(/{{\s*\w+\s*}}/g, ""), where).not.toMatch(/{{|}}/);
        expect(text, where).toBe(text.trim());
        expect(text.length, where).toBeGreaterThan(0);
        if (key !== "account.supportLink") expect(text, where).not.toMatch(/https?:|www\.|\.com\b/i);
      }
    }
  });

  it.each(["pt", "it", "es"])("%s is a translation, not a copy of the English", (code) => {
    const english = new Map(texts(en as Tree));
    const own = texts(TABLES[code]!).filter(([key]) => english.has(key));
    const same = own.filter(([key, text]) => english.get(key) === text);
    // Names, units and loan words read the same; everything else is translated.
    expect(same.length / own.length).toBeLessThan(0.15);
  });

  it("Italian waits with its own two closing lines after the English list from the second line on", () => {
    expect(italian.loadingMessages).toHaveLength(en.loadingMessages.length + 1);
    expect(italian.loadingMessages[24]).toBe("Quanto manca?");
    expect(italian.loadingMessages[25]).toMatch(/stampa/);
  });
});
