// Bundles the ladder painter fixture into one script that a test can run inside any page.
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const here = dirname(fileURLToPath(import.meta.url));

export async function bundleLadderKit() {
  const result = await build({
    configFile: false,
    logLevel: "silent",
    root: resolve(here, "../.."),
    build: {
      write: false,
      minify: false,
      lib: { entry: resolve(here, "ladder-kit-entry.ts"), formats: ["iife"], name: "QvLadderKit", fileName: "ladder-kit" },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  return outputs.find((o) => o.type === "chunk").code;
}

// The colours the checks expect, written out here rather than read from the themes.
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)).concat(255);
const over = (bg, fg, a) => bg.map((c, i) => (i === 3 ? 255 : Math.round(c * (1 - a) + fg[i] * a)));
export const EXPECTED_CELLS = {
  layWithDepth: hex("#681A1A"),
  restingOrder: hex("#FBBF24"),
  flash: hex("#FACC15"),
  legacyEmpty: over(hex("#FAFAF9"), hex("#FCA5A5"), 0.5),
};

// Within one step per channel: canvases may round a half-alpha blend either way.
export function cellsMatch(actual) {
  return Object.fromEntries(
    Object.entries(EXPECTED_CELLS).map(([name, want]) => [name, (actual[name] ?? []).every((v, i) => Math.abs(v - want[i]) <= 1) && actual[name].length === 4]),
  );
}
