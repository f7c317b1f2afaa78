// The market window follows the number of ladders it shows: a change of the count (a runner added
// or removed on the cards, the runners put in order) is kept as the "Ladders open" setting, and the
// window is fitted to it. Without dynamic ladder widths the window takes the width of that many
// ladders beside its panels; with them it grows or shrinks by one ladder and its gap per ladder,
// never to less than one ladder beside the panels.
import { useEffect, useRef } from "react";
import { activeLadderColumnCount, ladderPxForWindow, marketWindowWidth, readRememberedSize } from "../shell/window-open";
import { dynamicResizeTarget, fittedWindowWidth, laddersOpenCount } from "./market-window-model";

type Dict = Record<string, unknown>;

// The gap between two ladder cards.
const LADDER_GAP_PX = 4;

export interface LadderCountInputs {
  // The number of ladders shown, 0 while the market's list is not there yet.
  count: number;
  settings: Dict;
  updateSettings: (path: string, value: unknown) => void;
  // The logical width of the open panels.
  panels: number;
  // The remembered ladder width's window kind ("soccer" while the football panel shows).
  kind: string | null;
  // Only the ladder view has ladders to fit.
  ladderView: boolean;
  // True when the cards already moved the window's edge for this change (dynamic widths only).
  movedByStrip?: () => boolean;
  // The width of one ladder card now, when the window sizes them to itself.
  runnerWidth: number | null;
  // Queues a change of the window's logical inner width: `target` gets the inner width when the
  // change runs and gives the width wanted, or null to leave it.
  resizeTo: (target: (innerWidth: number) => number | null, failure: string) => void;
}

export function useLadderCountResize(inputs: LadderCountInputs): void {
  const latest = useRef(inputs);
  latest.current = inputs;
  const shown = useRef(0);
  const count = laddersOpenCount(inputs.count) ?? 0;
  useEffect(() => {
    const before = shown.current;
    shown.current = count;
    if (!before || !count || before === count) return;
    const { settings, updateSettings, panels, kind, ladderView, runnerWidth, resizeTo } = latest.current;
    updateSettings("marketGlobal.maxLaddersOpen", count);
    if (!ladderView) return;
    const marketGlobal = (settings.marketGlobal ?? {}) as Dict;
    const columns = activeLadderColumnCount(settings as never);
    if (marketGlobal.dynamicLadderWidth !== true) {
      const width = marketWindowWidth({ rowWidth: marketGlobal.ladderRowWidth, runnerCount: count, columnCount: columns }) + panels;
      resizeTo((inner) => (Math.abs(inner - width) > 1 ? width : null), "Error resizing dynamic ladder window:");
      return;
    }
    if (latest.current.movedByStrip?.()) return;
    const floor = fittedWindowWidth({ stored: readRememberedSize(kind), rowWidth: marketGlobal.ladderRowWidth, runners: 1, columns, panels, workAreaWidth: null });
    resizeTo((inner) => {
      const ladder = runnerWidth && runnerWidth > 0 ? runnerWidth : ladderPxForWindow({ windowWidth: inner - panels, runnerCount: before });
      const target = dynamicResizeTarget(inner, (count - before) * (ladder + LADDER_GAP_PX), floor);
      return Math.abs(target - inner) > 1 ? target : null;
    }, "Error resizing dynamic ladder window:");
  }, [count]);
}
