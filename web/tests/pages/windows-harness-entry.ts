// Window-opening fixture: opens market windows through the page's own opener and reads the OS
// information, run inside the real program's main window over the driver's end of its bridge.
import { getOsInfo, provideNativeShellForTests, type NativeShell } from "../../platform/build-settings";
import { DEFAULT_SETTINGS } from "../../ladder/settings-model";
import { openMarketWindow, type MarketRecordLike } from "../../shell/window-open";

export function attachShell(shell: NativeShell): void {
  provideNativeShellForTests(shell);
}

export async function openMarket(market: MarketRecordLike, windowPlacement: string): Promise<string | null> {
  const settings = JSON.parse(JSON.stringify(DEFAULT_SETTINGS));
  settings.global.windowPlacement = windowPlacement;
  const win = await openMarketWindow({ settings, market });
  return win?.label ?? null;
}

export const osInfo = getOsInfo;
