// Bundles the ladder painter fixture into one script that a test can run inside any page.
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const here = dirname(fileURLToPath(import.meta.url));

// One entry bundled into one script: "iife" for a classic script, "es" for a module (a worker).
export async function bundle(entry, name, format = "iife") {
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

export const bundleLadderKit = () => bundle("ladder-kit-entry.ts", "QvLadderKit");
export const bundleSettingsHarness = () => bundle("settings-harness-entry.tsx", "QvSettingsHarness");
export const bundleImageHarness = () => bundle("image-harness-entry.tsx", "QvImageHarness");
export const bundlePositionsWorker = () => bundle("positions-worker-entry.ts", "QvPositionsWorker");
export const bundleOrderHarness = () => bundle("order-harness-entry.ts", "QvOrderHarness");

// A stand-in for the native shell in plain browser pages: events sent to every window go to this
// page's listeners and, over a broadcast channel, to every other page of the same origin. `answers`
// is the source of an expression giving the answers of other calls by name (args -> result).
export function fakeShellScript(label, answers = "{}") {
  return `(() => {
    const listeners = new Map();
    let next = 1;
    const deliver = (event, payload) => {
      for (const fn of [...(listeners.get(event)?.values() ?? [])]) fn({ event, payload });
    };
    const channel = new BroadcastChannel("qv-fake-shell");
    channel.onmessage = (m) => deliver(m.data.event, m.data.payload);
    const answers = ${answers};
    window.__QV_SHELL__ = {
      label: ${JSON.stringify(label)},
      async call(kind, name, args) {
        if (kind === "svc" && name === "event.emit") {
          const copy = structuredClone(args.payload);
          deliver(args.event, copy);
          channel.postMessage({ event: args.event, payload: args.payload });
          return null;
        }
        if (answers[name]) return answers[name](args);
        throw "no answer for " + name;
      },
      listen(event, handler) {
        const id = next++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        return id;
      },
      unlisten(event, id) { listeners.get(event)?.delete(id); },
    };
  })();`;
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
export const bundleTennisHarness = () => bundle("tennis-harness-entry.tsx", "QvTennisHarness");
export const bundleChartsHarness = () => bundle("charts-harness-entry.tsx", "QvChartsHarness");
export const bundleAccountViewsHarness = () => bundle("account-views-harness-entry.tsx", "QvAccountViews");
export const bundleLadderView = () => bundle("ladder-view-entry.tsx", "QvLadderView");
export const bundleSoundHarness = () => bundle("sound-harness-entry.ts", "QvSoundHarness");
export const bundleRelayerCardHarness = () => bundle("relayer-card-harness-entry.tsx", "QvRelayerCard");
export const bundleNavigatorHarness = () => bundle("navigator-harness-entry.tsx", "QvNavigator");
export const bundlePanelsHarness = () => bundle("panels-harness-entry.tsx", "QvPanels");
export const bundleMarketPageHarness = () => bundle("market-page-harness-entry.tsx", "QvMarketPage");
