// Window-opening fixture: opens market windows through the page's own opener and reads the OS
// information, run inside the real program's main window over the driver's end of its bridge.
import { getOsInfo, provideNativeShellForTests, type NativeShell } from "../../platform/build-settings";
import { DEFAULT_SETTINGS } from "../../ladder/settings-model";
import { listen } from "../../platform/shell";
import { openMarketWindow, openSingleLadderWindow, type MarketRecordLike } from "../../shell/window-open";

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

export async function openSingleLadder(market: MarketRecordLike, selectionId: string, runnerName: string): Promise<string | null> {
  const settings = JSON.parse(JSON.stringify(DEFAULT_SETTINGS));
  const win = await openSingleLadderWindow({ settings, market, selectionId, runnerName });
  return win?.label ?? null;
}

// What windows announce to every window as they come up with their market.
export const readyMarkets: unknown[] = [];
export async function watchReadyMarkets(): Promise<boolean> {
  await listen("market-window-ready", (e) => void readyMarkets.push(e.payload));
  return true;
}
