import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { build, runnerImport, type Plugin, type Rollup } from "vite";
import { asciiOnly } from "./ascii-only";

// The translation tables must travel inside the application page's entry script, so the first
// screen is drawn with its texts and nothing is fetched for them. The bundler may move a module
// that later chunks also reach into a shared chunk; the build stops when that happens to these.
const ENTRY_OWNED = ["shell/i18n/table-texts.ts"];

// The tables travel as JSON texts (shell/i18n/table-texts.ts): a page reads JSON many times
// faster than the same table written as script. The texts are made from the tables' sources
// merged with the build's overrides (shell/i18n/tables.ts, evaluated here), so the sources stay
// the one place a text is written and none of them ships. Tests get the same module.
function translationTexts(): Plugin {
  const target = resolve(import.meta.dirname, "shell/i18n/table-texts.ts");
  const tables = resolve(import.meta.dirname, "shell/i18n/tables.ts");
  return {
    name: "translation-texts",
    async load(id) {
      if (id.split("?")[0] !== target) return null;
      type Tables = { i18nResources: Record<string, { translation: object }> };
      const { module, dependencies } = await runnerImport<Tables>(tables, { configFile: false, logLevel: "silent" });
      for (const file of dependencies) this.addWatchFile(file);
      const texts = Object.fromEntries(Object.entries(module.i18nResources).map(([code, entry]) => [code, JSON.stringify(entry.translation)]));
      return `export const TABLE_TEXTS = ${JSON.stringify(texts)};\n`;
    },
  };
}

function keepInEntry(page: string, modules: readonly string[]): Plugin {
  return {
    name: "keep-in-entry",
    apply: "build",
    generateBundle(_, bundle) {
      const chunks = Object.values(bundle).flatMap((c) => (c.type === "chunk" ? [c] : []));
      const entry = chunks.find((c) => c.isEntry && c.facadeModuleId?.endsWith(`/${page}`));
      if (!entry) return this.error(`no entry chunk for ${page}`);
      const inEntry = new Set(entry.moduleIds.map((id) => id.replaceAll("\\", "/")));
      const missing = modules.filter((m) => ![...inEntry].some((id) => id.endsWith(`/web/${m}`)));
      if (missing.length) this.error(`${missing.join(", ")} left the entry script of ${page}`);
    },
  };
}

// What the first screen does not need stays out of the entry script and everything it imports
// statically: the wallet and chain libraries and the trading, live-data and positions code come
// with the application tree, loaded right behind the first frame; the tables' sources ship as
// their texts only. The build stops when one of these is pulled back in.
const KEPT_OUT_OF_ENTRY = ["web/shell/i18n/tables.ts", "web/shell/i18n/en.ts", "web/shell/i18n/es.ts", "web/shell/i18n/it.ts", "web/shell/i18n/pt.ts", "node_modules/viem/", "node_modules/ox/", "node_modules/@noble/", "node_modules/react-router/", "web/live/active-markets-provider.tsx", "web/positions/", "web/navigator/", "web/market/", "web/shell/routes.tsx", "web/ladder/ticks.ts"];

type OutputChunks = Map<string, Rollup.OutputChunk>;

const chunksOf = (bundle: Rollup.OutputBundle): OutputChunks =>
  new Map(Object.values(bundle).flatMap((c) => (c.type === "chunk" ? [[c.fileName, c] as const] : [])));

// Which of `kept` the chunks named in `roots` bring along, with every chunk they import statically.
function keptReached(chunks: OutputChunks, roots: readonly string[], kept: readonly string[]): string[] {
  const seen = new Set<string>();
  const todo = [...roots];
  while (todo.length) {
    const name = todo.pop() as string;
    if (seen.has(name)) continue;
    seen.add(name);
    todo.push(...(chunks.get(name)?.imports ?? []));
  }
  const ids = [...seen].flatMap((name) => chunks.get(name)?.moduleIds ?? []).map((id) => id.replaceAll("\\", "/"));
  return kept.filter((k) => ids.some((id) => id.includes(`/${k}`)));
}

function keepOutOfEntry(page: string, kept: readonly string[]): Plugin {
  return {
    name: "keep-out-of-entry",
    apply: "build",
    generateBundle(_, bundle) {
      const chunks = chunksOf(bundle);
      const entry = [...chunks.values()].find((c) => c.isEntry && c.facadeModuleId?.endsWith(`/${page}`));
      if (!entry) return this.error(`no entry chunk for ${page}`);
      const found = keptReached(chunks, [entry.fileName], kept);
      if (found.length) this.error(`${found.join(", ")} reached the entry script of ${page}`);
    },
  };
}

// A market window loads the entry, the application tree and its screen, and every chunk they import
// statically. The chart library comes with the first chart shown, the chain client with the
// account service's first chain read, and the football and crypto panels (with the crypto price
// feeds) with the first window of such a market, and the main window's own providers in that
// window only; the build stops when one is pulled back into that set.
const MARKET_WINDOW_MODULES = ["web/shell/main.tsx", "web/shell/app-tree.tsx", "web/market/market-window.tsx"];
const KEPT_OUT_OF_MARKET_WINDOW = [
  "node_modules/lightweight-charts/",
  "web/account/account-service.ts",
  "node_modules/viem/_esm/clients/",
  "node_modules/viem/_esm/chains/",
  "web/market/football-chart-container.tsx",
  "web/market/crypto-window-panel.tsx",
  "web/navigator/crypto-feeds.ts",
  "web/shell/main-window-tree.tsx",
  "web/navigator/navigator-state.tsx",
  "web/live/market-events-provider.tsx",
];

function keepOutOfStatic(what: string, roots: readonly string[], kept: readonly string[]): Plugin {
  return {
    name: "keep-out-of-static",
    apply: "build",
    generateBundle(_, bundle) {
      const chunks = chunksOf(bundle);
      const has = (c: { moduleIds: readonly string[] }, m: string) => c.moduleIds.some((id) => id.replaceAll("\\", "/").endsWith(`/${m}`));
      const names: string[] = [];
      for (const root of roots) {
        const chunk = [...chunks.values()].find((c) => has(c, root));
        if (!chunk) return this.error(`no chunk holds ${root}`);
        names.push(chunk.fileName);
      }
      const found = keptReached(chunks, names, kept);
      if (found.length) this.error(`${found.join(", ")} reached the scripts a ${what} loads`);
    },
  };
}

// WebKit keeps a script that is pure ASCII as the very bytes it was served in; one other character
// makes it decode the whole file into a second copy of two bytes a character, beside the bytes,
// in every window that loads it. Outside ASCII, characters can only stand in string, template
// and regular-expression literals, identifiers and comments of the minified output, and in each
// of them a \u escape of the same UTF-16 unit means the same (no script here reads a template's
// raw text).
function asciiScripts(): Plugin {
  return {
    name: "ascii-scripts",
    apply: "build",
    generateBundle(_, bundle) {
      for (const file of Object.values(bundle)) if (file.type === "chunk") file.code = asciiOnly(file.code);
    },
  };
}

// A module bundled into an inline script at the top of a page, run before anything else of the
// page is fetched. The page's policy allows an inline script by its digest, which the program's
// build takes from the built page.
function headScript(page: string, entry: string): Plugin {
  let code = "";
  return {
    name: "head-script",
    apply: "build",
    async buildStart() {
      const built = await build({
        configFile: false,
        logLevel: "silent",
        build: { write: false, minify: true, target: "es2022", lib: { entry: resolve(import.meta.dirname, entry), formats: ["iife"], name: "qvHeadScript" } },
      });
      const outputs = (Array.isArray(built) ? built : [built]) as Rollup.RollupOutput[];
      const chunk = outputs.flatMap((o) => o.output).find((c) => c.type === "chunk");
      code = chunk ? asciiOnly(chunk.code).trim() : "";
      if (!code || /<\/script|<!--/i.test(code)) this.error(`${entry} cannot stand in an inline script`);
    },
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        if (!ctx.path.endsWith(`/${page}`)) return html;
        // After the character set, which must be declared in the page's first 1024 bytes.
        const at = html.search(/<meta charset=[^>]*>/i);
        if (at < 0) throw new Error(`${page} declares no character set`);
        const end = html.indexOf(">", at) + 1;
        return `${html.slice(0, end)}\n    <script>${code}</script>${html.slice(end)}`;
      },
    },
  };
}

// The built files are embedded into the program (config/embed), so every page and module must be
// reachable from the HTML pages and carry a content-derived name.
export default defineConfig({
  plugins: [react(), tailwindcss(), translationTexts(), asciiScripts(), headScript("index.html", "shell/font-stack-head.ts"), keepInEntry("index.html", ENTRY_OWNED), keepOutOfEntry("index.html", KEPT_OUT_OF_ENTRY), keepOutOfStatic("market window", MARKET_WINDOW_MODULES, KEPT_OUT_OF_MARKET_WINDOW)],
  base: "/",
  build: {
    outDir: resolve(import.meta.dirname, "../dist"),
    emptyOutDir: true,
    target: "es2022",
    assetsDir: "assets",
    // Fonts and the logo stay files of their own rather than data addresses in the stylesheet.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        radar: resolve(import.meta.dirname, "radar.html"),
      },
      // Build outputs are named by 8 lower-case hexadecimal digits of their content's digest.
      output: {
        hashCharacters: "hex",
        entryFileNames: "assets/[hash:8].js",
        chunkFileNames: "assets/[hash:8].js",
        assetFileNames: "assets/[hash:8][extname]",
        // The entry script's first imports, preloaded by the page: the platform module (build
        // settings and the shell client), the user-interface library and the translation library.
        // The trading constants, the venue's HTTP layer and the REST catalogue get chunks of their
        // own, apart, so that neither the account service's chain client nor the positions code the
        // catalogue feeds comes along with the few constants the first screen reads.
        codeSplitting: {
          groups: [
            { name: "platform", test: /[\\/]web[\\/]platform[\\/]/, priority: 20 },
            { name: "i18n", test: /[\\/]node_modules[\\/](i18next|react-i18next|i18next-browser-languagedetector|html-parse-stringify|void-elements)[\\/]/, priority: 10 },
            { name: "trading-constants", test: /[\\/]web[\\/]account[\\/]trading-constants\.ts$/, priority: 15 },
            { name: "venue-http", test: /[\\/]web[\\/]account[\\/](venue-http|protocol-v2)\.ts$/, priority: 16 },
            { name: "rest-catalogue", test: /[\\/]web[\\/]account[\\/]rest-catalogue\.ts$/, priority: 14 },
            { name: "ui", test: /[\\/]node_modules[\\/](react|react-dom|scheduler|react-toastify|clsx)[\\/]/, priority: 30 },
          ],
        },
      },
    },
  },
  // Worker modules (the market-data worker, the timer worker) are build outputs too.
  worker: {
    format: "es",
    plugins: () => [asciiScripts()],
    rollupOptions: {
      output: {
        hashCharacters: "hex",
        entryFileNames: "assets/[hash:8].js",
        chunkFileNames: "assets/[hash:8].js",
        assetFileNames: "assets/[hash:8][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    // The venue's libraries load slowly the first time while many files run at once.
    testTimeout: 20_000,
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "tests/**"],
    // A module load a file's late work asks for once its tests have ended and its environment is
    // gone (a busy machine finishes the loads later) cannot change any result: it is not an error
    // of the run. Every other unhandled error still fails it.
    onUnhandledError: (error) => error?.name !== "EnvironmentTeardownError",
  },
});
