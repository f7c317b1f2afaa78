// The boot of the application page: runs once when the entry script is evaluated, after the
// translations are set up.
import { createElement, StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { currentWindow, hasNativeBridge, installShortcutBlocker, type CurrentWindow } from "../platform/build-settings";
import { AppRoot, loadAppTree } from "./app-root";
import { isMainWindowLabel, isMarketViewLabel } from "./constants";
import { startEgressCounters, startMemoryMonitor, startStallMonitor } from "./health-monitors";
import { installRejectionFilter } from "./rejections";
import { placementProgress } from "./window-arrange";
import { installCloseHandling } from "./window-close";
import { ensureWindowRevealed, importLegacyWindowPlaces } from "./window-reveal";
import { WINDOW_LABEL } from "./window-identity";

export interface BootSteps {
  label: string;
  window: CurrentWindow | null;
  importLegacyPlaces: () => Promise<unknown>;
  revealFallback: (win: CurrentWindow) => Promise<unknown>;
  installCloseHandling: (win: CurrentWindow) => void;
  // Started in order, each on its own; one that fails does not stop the others.
  monitors: ReadonlyArray<() => unknown>;
  // Screen chunks a market view window loads before its first render.
  marketViewPreloads: ReadonlyArray<() => Promise<unknown>>;
  mount: () => void;
}

// Egress counters, the main-thread stall monitor and the window-memory monitor, in that order;
// the rate-limit cooldown sync joins them when its module is in the build.
const MONITORS: ReadonlyArray<() => unknown> = Object.freeze([startEgressCounters, startStallMonitor, startMemoryMonitor]);

// The application tree and the single market view screen, so a market view's first frame shows
// its whole screen.
const MARKET_VIEW_PRELOADS: ReadonlyArray<() => Promise<unknown>> = Object.freeze([
  () => loadAppTree().then((m) => m.loadMarketViewScreen()),
]);

function lookUpWindow(): CurrentWindow | null {
  try {
    return hasNativeBridge() ? currentWindow() : null;
  } catch {
    return null;
  }
}

// Rendered while the entry script runs, not in a later task, so the page's first frame already
// shows the first screen.
export function mountAppRoot(): Root | null {
  const element = document.getElementById("root");
  if (!element) return null;
  const root = createRoot(element);
  performance.mark("boot-render-start");
  flushSync(() => root.render(createElement(StrictMode, null, createElement(AppRoot))));
  performance.mark("boot-render-done");
  return root;
}

export function defaultBootSteps(): BootSteps {
  return {
    label: WINDOW_LABEL,
    window: lookUpWindow(),
    importLegacyPlaces: () => importLegacyWindowPlaces(),
    revealFallback: (win) => ensureWindowRevealed(win, placementProgress(win.label)),
    installCloseHandling,
    monitors: MONITORS,
    marketViewPreloads: MARKET_VIEW_PRELOADS,
    mount: mountAppRoot,
  };
}

export async function renderApp(steps: BootSteps): Promise<void> {
  if (isMarketViewLabel(steps.label)) {
    await Promise.allSettled(steps.marketViewPreloads.map((load) => Promise.resolve().then(load)));
  }
  steps.mount();
}

export function bootApp(steps: BootSteps): Promise<void> {
  for (const start of steps.monitors) {
    try {
      const started = start();
      if (started instanceof Promise) started.catch(() => {});
    } catch {
      // A monitor that cannot start leaves the page running without it.
    }
  }
  return renderApp(steps);
}

export function boot(steps: BootSteps = defaultBootSteps()): Promise<void> {
  if (isMainWindowLabel(steps.label)) {
    steps.importLegacyPlaces().catch(() => {});
  }
  if (isMarketViewLabel(steps.label) && steps.window) {
    steps.revealFallback(steps.window).catch(() => {});
  }
  installShortcutBlocker();
  if (steps.window) {
    try {
      steps.installCloseHandling(steps.window);
    } catch {
      // The window still closes through the shell's default handling.
    }
  }
  installRejectionFilter();
  return bootApp(steps);
}
