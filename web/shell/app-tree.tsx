// The application tree that the root loads right behind the first screen: the rest of the
// provider stack, the shell's background components and the hash router with the routes.
import type { ComponentType } from "react";
import { HashRouter } from "react-router";
import { isChartsOrInsightLabel, isMainWindowLabel, isMarketViewLabel } from "./constants";
import { ModalHost } from "./modal";
import { LATER_STACK, ProviderStack } from "./providers";
export { setMainWindowTree } from "./providers";
import { AppRoutes } from "./routes";
export { loadMarketViewScreen } from "./routes";
import { part, renderParts, type ShellPart } from "./app-root";
import { ProtocolV2ApprovalToast } from "../account/protocol-v2-approval-toast";
import { WINDOW_LABEL } from "./window-identity";
import { WindowPlacementOnOpen } from "./window-placement-on-open";
import { ActionSoundsPlayer } from "../account/action-sounds-player";
import { AutoMergeRunner } from "../account/auto-merge-runner";
import { GatewayRegionProbe, GatewayRegionSync, MergeRelayerSetup, RegionBlockedNotice } from "../account/merge-relayer-setup";
import { EmailPromptGate, NicknamePromptGate } from "../account/identity-prompts";
import { InventoryWatchdogRunner } from "../live/inventory-watchdog-runner";
import { SweepProtectionRunner } from "../live/sweep-protection-runner";
import { ChartFeedRelay } from "../market/chart-feed-relay";
import { RewardsCelebration } from "../positions/rewards-celebration";

export { attachPositionsStorage } from "../positions/page-storage";
export { installLivePositions } from "../positions/live-positions";

// After the first screen's parts, in this order, the hash router last.
export const SHELL_PARTS: readonly ShellPart[] = Object.freeze([
  part("ActionSoundsPlayer", ActionSoundsPlayer, () => isMarketViewLabel(WINDOW_LABEL)),
  part("AutoMergeRunner", AutoMergeRunner as ComponentType, () => isMarketViewLabel(WINDOW_LABEL)),
  part("MergeToasts", ProtocolV2ApprovalToast as ComponentType),
  part("SweepProtection", SweepProtectionRunner, () => isMarketViewLabel(WINDOW_LABEL)),
  part("InventoryWatchdog", InventoryWatchdogRunner, () => isMainWindowLabel(WINDOW_LABEL) || isMarketViewLabel(WINDOW_LABEL)),
  part("ChartFeedRelay", ChartFeedRelay, () => !isChartsOrInsightLabel(WINDOW_LABEL)),
  part("WindowPlacementOnOpen", WindowPlacementOnOpen),
]);

// Inside the hash router, in this order, the routes last. The identity prompts, the region probe
// and notice, the relayer set-up and the rewards celebration act in the main window only.
const inMainWindow = () => isMainWindowLabel(WINDOW_LABEL);
export const ROUTER_PARTS: readonly ShellPart[] = Object.freeze([
  part("ModalHost", ModalHost),
  part("NicknamePromptGate", NicknamePromptGate, inMainWindow),
  part("EmailPromptGate", EmailPromptGate, inMainWindow),
  part("GatewayRegionProbe", GatewayRegionProbe as ComponentType, inMainWindow),
  part("GatewayRegionSync", GatewayRegionSync as ComponentType),
  part("RegionBlockedNotice", RegionBlockedNotice as ComponentType, inMainWindow),
  part("MergeRelayerSetup", MergeRelayerSetup as ComponentType, inMainWindow),
  part("RewardsCelebration", RewardsCelebration as ComponentType, inMainWindow),
  part("AppRoutes", AppRoutes),
]);

export function AppTree() {
  return (
    <ProviderStack stack={LATER_STACK}>
      {renderParts(SHELL_PARTS)}
      <HashRouter>{renderParts(ROUTER_PARTS)}</HashRouter>
    </ProviderStack>
  );
}
