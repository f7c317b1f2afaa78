// The sans-serif stack the stylesheet's theme names (--font-sans), fitted to the machine before
// the first layout: WebKitGTK pays a failed font lookup for every size and weight of every family
// in a stack that the machine lacks, about 60 ms of the first screen's layout where three are
// missing. One probe per family at one size finds the missing ones, and the stack goes on without
// them, so every machine still draws with the first family it has, as before.
export const SANS_STACK: readonly string[] = Object.freeze(["Roboto", '"Helvetica Neue"', '"Noto Sans"', "Arial", "sans-serif", '"Noto Color Emoji"']);

// The families a Linux machine may lack. Arial always resolves (fontconfig maps it to a metric
// twin) and the generic and emoji families are matched by fontconfig itself.
const PROBED: ReadonlySet<string> = new Set(["Roboto", "Helvetica Neue", "Noto Sans"]);

// The width of a sample text in a CSS font, or null where the page cannot measure text.
export type MeasureText = (font: string) => number | null;

const SAMPLE = "mmmmmmmmmmlli1WQ@#";
const unquote = (family: string) => family.replace(/^"(.*)"$/, "$1");

// A family is there when text set in it, with either of two different generic families behind,
// is not as wide as in that generic family alone.
export function hasFamily(family: string, measure: MeasureText): boolean | null {
  for (const generic of ["monospace", "serif"]) {
    const alone = measure(`40px ${generic}`);
    const first = measure(`40px "${family}", ${generic}`);
    if (alone == null || first == null) return null;
    if (alone !== first) return true;
  }
  return false;
}

// The stack without the probed families the machine lacks; the whole stack when text cannot be
// measured.
export function fittedSansStack(measure: MeasureText): string[] {
  // Each probe compares with the same generic families: they are measured once.
  const widths = new Map<string, number | null>();
  const once: MeasureText = (font) => {
    if (!widths.has(font)) widths.set(font, measure(font));
    return widths.get(font)!;
  };
  return SANS_STACK.filter((family) => !PROBED.has(unquote(family)) || hasFamily(unquote(family), once) !== false);
}

function canvasMeasure(): MeasureText | null {
  try {
    const canvas = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(1, 1) : document.createElement("canvas");
    const ctx = (canvas.getContext("2d") as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null) ?? null;
    if (!ctx) return null;
    return (font) => {
      ctx.font = font;
      return ctx.measureText(SAMPLE).width;
    };
  } catch {
    return null;
  }
}

// Sets the fitted stack on the document's root, where it overrides the theme's value.
export function fitSansStack(root: HTMLElement = document.documentElement, measure: MeasureText | null = canvasMeasure()): void {
  if (!measure) return;
  const fitted = fittedSansStack(measure);
  if (fitted.length !== SANS_STACK.length) root.style.setProperty("--font-sans", fitted.join(", "));
}
