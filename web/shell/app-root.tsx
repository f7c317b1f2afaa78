// The root component of every window of the application page: the error fallback, the providers
// and shell components of the first screen, and behind them the application tree (the other
// providers, the shell's background components and the hash router), loaded as its own chunk so
// the first frame does not wait for the trading, account and live-data code.
import { Component, useEffect, useState, type ComponentType, type ErrorInfo, type ReactNode } from "react";
import { ToastContainer } from "react-toastify";
import { useHealthBreadcrumbs } from "./health-breadcrumbs";
import { LoadingOverlay } from "./loading";
import { FIRST_SCREEN_STACK, ProviderStack } from "./first-providers";
import { MarketErrorToastMute, TOAST_DEFAULTS } from "./toasts";
import { AppTitleBar } from "./title-bar";
import { AgreementGate, VersionBlockNotice } from "./agreement-gate";
import { UpdateOverlay } from "./updater";
import { SKIP_UPDATES } from "../platform/build-settings";
import { isMainWindowLabel } from "./constants";
import { WINDOW_LABEL } from "./window-identity";

export const APP_TITLE = "Quorvellan Polymarket";

export interface ShellPart {
  readonly name: string;
  readonly Part: ComponentType | null;
  readonly shown?: () => boolean;
}

export const part = (name: string, Part: ComponentType | null = null, shown?: () => boolean): ShellPart =>
  Object.freeze({ name, Part, shown });

function Toasts() {
  return <ToastContainer {...TOAST_DEFAULTS} />;
}

// Beside the routes, in this order; a part without a component is not in this build yet. The
// first screen's parts come first; the application tree renders the rest after them.
export const FIRST_SCREEN_PARTS: readonly ShellPart[] = Object.freeze([
  part("TitleBar", AppTitleBar),
  part("UpdateOverlay", UpdateOverlay, () => !SKIP_UPDATES),
  part("AgreementGate", AgreementGate),
  part("VersionBlockNotice", VersionBlockNotice),
  part("ToastContainer", Toasts),
  part("MarketErrorToastMute", MarketErrorToastMute),
  part("LoadingOverlay", LoadingOverlay),
]);

export function renderParts(parts: readonly ShellPart[]): ReactNode[] {
  return parts
    .filter((p) => p.Part !== null && (p.shown?.() ?? true))
    .map(({ name, Part }) => {
      const P = Part as ComponentType;
      return <P key={name} />;
    });
}

// The application tree, loaded once per page and shared by every caller. The page's own set-up
// for it (the entry's, not the tests') runs when it arrives, before any of its providers mounts.
type AppTreeModule = typeof import("./app-tree");
let treeLoad: Promise<AppTreeModule> | null = null;
let LoadedTree: ComponentType | null = null;
let treeSetup: ((tree: AppTreeModule) => void) | null = null;

export function setAppTreeSetup(setup: (tree: AppTreeModule) => void): void {
  treeSetup = setup;
}

// The main window's own part of the tree is fetched beside it, in that window only.
export function loadAppTree(): Promise<AppTreeModule> {
  treeLoad ??= Promise.all([import("./app-tree"), isMainWindowLabel(WINDOW_LABEL) ? import("./main-window-tree") : null]).then(
    ([m, mainTree]) => {
      try {
        if (mainTree) m.setMainWindowTree(mainTree);
        treeSetup?.(m);
      } finally {
        LoadedTree = m.AppTree;
      }
      return m;
    },
    (error: unknown) => {
      // A failed load may be tried again by the next caller.
      treeLoad = null;
      throw error;
    },
  );
  return treeLoad;
}

// Hidden windows get no animation frames; they wait this long at most.
export const FIRST_FRAME_WAIT_MS = 100;

// Runs `run` once the page's first frame is on the screen, that is when the frame after it
// begins (or after FIRST_FRAME_WAIT_MS), so work that the first screen does not need never holds
// up its paint. The function it returns calls the run off, for a screen gone before its frame.
export function afterFirstFrame(run: () => void): () => void {
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    run();
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(go, 0)));
  const wait = setTimeout(go, FIRST_FRAME_WAIT_MS);
  return () => {
    done = true;
    clearTimeout(wait);
  };
}

// The tree is rendered at once when it has loaded before the root (a market view waits for it);
// otherwise it is fetched after the first frame. A failed load shows the error fallback, whose
// "Reset" tries again.
function AppTreeSlot() {
  const [Tree, setTree] = useState<ComponentType | null>(() => LoadedTree);
  const [failed, setFailed] = useState<Error | null>(null);
  useEffect(() => {
    if (Tree) return;
    let live = true;
    // A root unmounted before its first frame (a window closed at once) fetches no tree.
    const cancel = afterFirstFrame(() => {
      loadAppTree().then(
        (m) => live && setTree(() => m.AppTree),
        (error: unknown) => live && setFailed(error instanceof Error ? error : new Error(String(error))),
      );
    });
    return () => {
      live = false;
      cancel();
    };
  }, [Tree]);
  if (failed) throw failed;
  return Tree ? <Tree /> : null;
}

export function ErrorFallback({ error, reset }: { error: Error; reset: () => void }) {
  return (
    <div role="alert" className="p-4 text-[var(--qv-t1)]">
      <p className="font-bold">Something went wrong:</p>
      <pre className="whitespace-pre-wrap text-red-500">{error.message}</pre>
      <pre className="text-xs whitespace-pre-wrap">{error.stack}</pre>
      <button type="button" className="qv-btn qv-btn--md mt-2" onClick={reset}>
        Reset
      </button>
    </div>
  );
}

interface BoundaryState {
  error: Error | null;
}

export class ErrorBoundary extends Component<{ children?: ReactNode }, BoundaryState> {
  state: BoundaryState = { error: null };

  static getDerivedStateFromError(error: unknown): BoundaryState {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("render error", error, info.componentStack);
  }

  reset = () => this.setState({ error: null });

  render() {
    if (this.state.error) return <ErrorFallback error={this.state.error} reset={this.reset} />;
    return this.props.children;
  }
}

// Hooks the root starts on mount; each joins the list when its module is in the build.
const ROOT_HOOKS: ReadonlyArray<() => void> = Object.freeze([useHealthBreadcrumbs]);

export function AppRoot() {
  for (const hook of ROOT_HOOKS) hook();
  return (
    <div
      className="titlebar-offset h-screen overflow-hidden bg-linear-to-b from-primary-600 to-primary-800"
      onContextMenu={(e) => e.preventDefault()}
      data-testid="app-root"
    >
      <ErrorBoundary>
        <ProviderStack stack={FIRST_SCREEN_STACK}>
          {renderParts(FIRST_SCREEN_PARTS)}
          <AppTreeSlot />
        </ProviderStack>
      </ErrorBoundary>
    </div>
  );
}
