// Loads a benchmark entry of the web code into Node: bundled with the web tree's own Vite (so the
// entry imports the web modules as the program's build does), written to a temporary file and
// imported from there, then the file is removed.
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";

const here = dirname(fileURLToPath(import.meta.url));

export async function loadEntry(entryFile) {
  const { build } = await import(resolve(here, "../web/node_modules/vite/dist/node/index.js"));
  const name = entryFile.replace(/\.ts$/, "");
  const result = await build({
    configFile: false,
    logLevel: "silent",
    root: resolve(here, "../web"),
    build: { write: false, minify: false, lib: { entry: resolve(here, entryFile), formats: ["es"], fileName: name } },
  });
  const code = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output).find((o) => o.type === "chunk").code;
  const dir = mkdtempSync(join(tmpdir(), `qv-${name}-`));
  try {
    const file = join(dir, `${name}.mjs`);
    writeFileSync(file, code);
    return await import(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const median = (xs) => {
  const s = [...xs].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
