import { describe, expect, it } from "vitest";
import { asciiOnly } from "./ascii-only";

// Minified-looking scripts with characters outside ASCII wherever the bundler leaves them.
const SCRIPTS: ReadonlyArray<[string, string]> = [
  ["string literals", `return ["é", 'ñ ⧉', "😀"]`],
  ["template literals", "const n = 2; return [`${n}× → 😀`, `plain…`]"],
  ["regular expressions", `return [/[–—]/.test("a—b"), /😀/u.test("x😀"), /^.$/u.test("😀"), "a…b".replace(/…/g, ".")]`],
  ["identifiers and comments", `/*! © the authors */ const café = "ü"; return café + "ß"`],
  ["JSON text in a literal", `return JSON.parse('{"t":"Apuesta ✓ €"}').t`],
];

describe("the built scripts in ASCII", () => {
  it.each(SCRIPTS)("keep what %s mean", (_, code) => {
    const escaped = asciiOnly(code);
    expect(/^[\x00-\x7f]*$/.test(escaped)).toBe(true);
    expect(new Function(escaped)()).toEqual(new Function(code)());
  });
});
