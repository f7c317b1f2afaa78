// The root component of every window of the application page: the error fallback, the provider
// stack, the shell's own components and the hash router.
import { Component, type ComponentType, type ErrorInfo, type ReactNode } from "react";
import { HashRouter } from "react-router";
import { ToastContainer } from "react-toastify";
import { isChartsOrInsightLabel, isMainWindowLabel, isMarketViewLabel } from "./constants";
import { useHealthBreadcrumbs } from "./health-breadcrumbs";
import { LoadingOverlay } from "./loading";
import { ModalHost } from "./modal";
import { ProviderStack } from "./providers";
import { AppRoutes } from "./routes";
import { MarketErrorToastMute, TOAST_DEFAULTS } from "./toasts";
import { ProtocolV2ApprovalToast } from "../account/protocol-v2-approval-toast";
import { WINDOW_LABEL } from "./window-identity";
import { WindowPlacementOnOpen } from "./window-placement-on-open";
import { AppTitleBar } from "./title-bar";
import { AgreementGate, VersionBlockNotice } from "./agreement-gate";
import { UpdateOverlay } from "./updater";
import { SKIP_UPDATES } from "../platform/build-settings";
import { ActionSoundsPlayer } from "../account/action-sounds-player";
import { AutoMergeRunner } from "../account/auto-merge-runner";
import { GatewayRegionProbe, GatewayRegionSync, MergeRelayerSetup, RegionBlockedNotice } from "../account/merge-relayer-setup";
import { EmailPromptGate, NicknamePromptGate } from "../account/identity-prompts";
import { InventoryWatchdogRunner } from "../live/inventory-watchdog-runner";
import { ChartFeedRelay } from "../market/chart-feed-relay";
import { RewardsCelebration } from "../positions/rewards-celebration";

export const APP_TITLE = "Quorvellan Polymarket";

interface ShellPart {
  readonly name: string;
  readonly Part: ComponentType | null;
  readonly shown?: () => boolean;
}

const part = (name: string, Part: ComponentType | null = null, shown?: () => boolean): ShellPart =>
  Object.freeze({ name, Part, shown });

function Toasts() {
  return <ToastContainer {...TOAST_DEFAULTS} />;
}

// Beside the routes, in this order; a part without a component is not in this build yet.
export const SHELL_PARTS: readonly ShellPart[] = Object.freeze([
  part("TitleBar", AppTitleBar),
  part("UpdateOverlay", UpdateOverlay, () => !SKIP_UPDATES),
  part("AgreementGate", AgreementGate),
  part("VersionBlockNotice", VersionBlockNotice),
  part("ToastContainer", Toasts),
  part("MarketErrorToastMute", MarketErrorToastMute),
  part("LoadingOverlay", LoadingOverlay),
  part("ActionSoundsPlayer", ActionSoundsPlayer, () => isMarketViewLabel(WINDOW_LABEL)),
  part("AutoMergeRunner", AutoMergeRunner as ComponentType, () => isMarketViewLabel(WINDOW_LABEL)),
  part("MergeToasts", ProtocolV2ApprovalToast as ComponentType),
  part("SweepProtection"),
  part("InventoryWatchdog", InventoryWatchdogRunner, () => isMainWindowLabel(WINDOW_LABEL) || isMarketViewLabel(WINDOW_LABEL)),
  part("ChartFeedRelay", ChartFeedRelay, () => !isChartsOrInsightLabel(WINDOW_LABEL)),
  part("WindowPlacementOnOpen", WindowPlacementOnOpen),
]);

// Inside the hash router, in this order, the routes last.
export const ROUTER_PARTS: readonly ShellPart[] = Object.freeze([
  part("ModalHost", ModalHost),
  part("NicknamePromptGate", NicknamePromptGate),
  part("EmailPromptGate", EmailPromptGate),
  part("GatewayRegionProbe", GatewayRegionProbe as ComponentType),
  part("GatewayRegionSync", GatewayRegionSync as ComponentType),
  part("RegionBlockedNotice", RegionBlockedNotice as ComponentType),
  part("MergeRelayerSetup", MergeRelayerSetup as ComponentType),
  part("RewardsCelebration", RewardsCelebration as ComponentType, () => isMainWindowLabel(WINDOW_LABEL)),
  part("AppRoutes", AppRoutes),
]);

function renderParts(parts: readonly ShellPart[]): ReactNode[] {
  return parts
    .filter((p) => p.Part !== null && (p.shown?.() ?? true))
    .map(({ name, Part }) => {
      const P = Part as ComponentType;
      return <P key={name} />;
    });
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
        <ProviderStack>
          {renderParts(SHELL_PARTS)}
          <HashRouter>{renderParts(ROUTER_PARTS)}</HashRouter>
        </ProviderStack>
      </ErrorBoundary>
    </div>
  );
}
