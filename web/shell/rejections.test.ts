import { describe, expect, it } from "vitest";
import { isInvalidResourceIdRejection } from "./rejections";

describe("rejection filter", () => {
  it.each([
    [new Error("resource id 12 is invalid"), true],
    [new Error("The Resource ID 4096 IS INVALID."), true],
    ["resource id 7 is invalid", true],
    [{ message: "", toString: (): string => "resource id 3 is invalid" }, true],
    [new Error("resource id  12 is invalid"), false],
    [new Error("resource id x is invalid"), false],
    [new Error("resource id 12 is gone"), false],
    [undefined, false],
    [null, false],
  ])("%s -> %s", (reason, muted) => {
    expect(isInvalidResourceIdRejection(reason)).toBe(muted);
  });
});
