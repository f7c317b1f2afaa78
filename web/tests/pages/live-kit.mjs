// Bundles the live pipeline's page-test pieces: the market-data worker as a module script, and a
// kit of its page-side stores as one classic script.
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const here = dirname(fileURLToPath(import.meta.url));

async function bundle(entry, format, name) {
  const result = await build({
    configFile: false,
    logLevel: "silent",
    root: resolve(here, "../.."),
    build: {
      write: false,
      minify: false,
      lib: { entry: resolve(here, entry), formats: [format], name, fileName: name },
    },
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  return outputs.find((o) => o.type === "chunk").code;
}

export const bundleMarketWorker = () => bundle("../../live/market-worker.ts", "es", "market-worker");
export const bundleLiveKit = () => bundle("live-kit-entry.ts", "iife", "QvLiveKit");
