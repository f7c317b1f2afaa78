import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { fitSansStack, fittedSansStack, SANS_STACK, type MeasureText } from "./font-stack";

// A machine's fonts as widths of the sample text.
// With `monoWide`, Roboto's text is exactly as wide as the monospace family's.
function machine(installed: readonly string[], { monoWide = false } = {}): MeasureText {
  return (font) => {
    const families = font.replace(/^40px /, "").split(", ").map((f) => f.replace(/^"(.*)"$/, "$1"));
    const first = families.find((f) => installed.includes(f) || f === "monospace" || f === "serif");
    if (first === "monospace") return 600;
    if (first === "serif") return 540;
    return first === "Roboto" && monoWide ? 600 : 700;
  };
}

describe("the sans-serif stack fitted to the machine", () => {
  it("is the stylesheet theme's own stack", () => {
    const css = readFileSync(resolve(import.meta.dirname, "styles/app.css"), "utf8");
    expect(/--font-sans:\s*([^;]+);/.exec(css)?.[1]?.split(/,\s*/)).toEqual([...SANS_STACK]);
  });

  it.each([
    [[], ["Arial", "sans-serif", '"Noto Color Emoji"']],
    [["Roboto"], ["Roboto", "Arial", "sans-serif", '"Noto Color Emoji"']],
    [["Noto Sans", "Helvetica Neue"], ['"Helvetica Neue"', '"Noto Sans"', "Arial", "sans-serif", '"Noto Color Emoji"']],
    [["Roboto", "Helvetica Neue", "Noto Sans"], [...SANS_STACK]],
  ])("with %j installed keeps %j, in the theme's order", (installed, kept) => {
    expect(fittedSansStack(machine(installed))).toEqual(kept);
  });

  it("keeps a family whose text is as wide as one generic family but not the other", () => {
    expect(fittedSansStack(machine(["Roboto"], { monoWide: true }))).toContain("Roboto");
  });

  it("keeps the whole stack where text cannot be measured, and leaves the root alone when nothing is missing", () => {
    expect(fittedSansStack(() => null)).toEqual([...SANS_STACK]);
    const root = document.createElement("html");
    fitSansStack(root, machine(["Roboto", "Helvetica Neue", "Noto Sans"]));
    expect(root.style.getPropertyValue("--font-sans")).toBe("");
    fitSansStack(root, machine([]));
    expect(root.style.getPropertyValue("--font-sans")).toBe('Arial, sans-serif, "Noto Color Emoji"');
    fitSansStack(root, null);
  });
});
