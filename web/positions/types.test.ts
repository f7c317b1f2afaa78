import { describe, expect, it } from "vitest";
import { sameValue } from "./types";

// Nested `depth` lists deep around one number.
const nested = (depth: number, v: number): unknown => (depth === 0 ? v : [nested(depth - 1, v)]);

describe("sameValue", () => {
  // Folds keep the figures they held when worked out again to these same values, so a wrong
  // answer either posts changes that are none or keeps figures that did change.
  it.each([
    ["one number", 1, 1, true],
    ["NaN and NaN", NaN, NaN, true],
    ["0 and -0", 0, -0, false],
    ["a number and its text", 1, "1", false],
    ["equal lists", [1, [2, "a"]], [1, [2, "a"]], true],
    ["lists of another length", [1, 2], [1, 2, 3], false],
    ["lists differing deep inside", [{ a: [1, 2] }], [{ a: [1, 3] }], false],
    // A hole is passed over whatever the other list holds there.
    ["a hole against a value", [1, , 3], [1, 2, 3], true],
    ["a value against a hole", [1, 2, 3], [1, , 3], false],
    ["an undefined element against a hole", [1, undefined, 3], [1, , 3], true],
    ["equal records", { a: 1, b: { c: [1] } }, { a: 1, b: { c: [1] } }, true],
    ["the same members in another order", { a: 1, b: 2 }, { b: 2, a: 1 }, false],
    ["a member more", { a: 1 }, { a: 1, b: undefined }, false],
    ["a list and a record", [1], { 0: 1 }, false],
    ["objects that are not plain records", new Date(0), new Date(0), false],
    ["equal values nine levels deep", nested(8, 1), nested(8, 1), true],
    ["values nested past the limit", nested(10, 1), nested(10, 1), false],
  ])("%s: %s", (_, a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
  });
});
