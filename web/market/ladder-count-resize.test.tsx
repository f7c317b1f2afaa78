import { describe, expect, it, vi } from "vitest";
import { render } from "../shell/test-render";
import { marketWindowWidth } from "../shell/window-open";
import { useLadderCountResize, type LadderCountInputs } from "./ladder-count-resize";

function Follow(props: LadderCountInputs) {
  useLadderCountResize(props);
  return null;
}

// Shows the counts in turn to a window of the given inner width; gives the settings written and
// the widths the window was asked to take.
function follow(counts: number[], inner: number, extra: Partial<LadderCountInputs> = {}) {
  const updateSettings = vi.fn();
  const widths: Array<number | null> = [];
  const props = (count: number): LadderCountInputs => ({
    count,
    settings: {},
    updateSettings,
    panels: 0,
    kind: null,
    ladderView: true,
    runnerWidth: null,
    resizeTo: (target) => widths.push(target(inner)),
    ...extra,
  });
  const view = render(<Follow {...props(counts[0]!)} />);
  for (const c of counts.slice(1)) view.rerender(<Follow {...props(c)} />);
  return { written: updateSettings.mock.calls, widths };
}

describe("the market window following its number of ladders", () => {
  it("leaves the first list and an unchanged count alone", () => {
    expect(follow([0, 3, 3], 600)).toEqual({ written: [], widths: [] });
  });

  it("keeps the new count and fits the window to that many ladders beside its panels", () => {
    const settings = { marketGlobal: { ladderRowWidth: 3 } };
    const { written, widths } = follow([3, 2], 900, { settings, panels: 200 });
    expect(written).toEqual([["marketGlobal.maxLaddersOpen", 2]]);
    expect(widths).toEqual([marketWindowWidth({ rowWidth: 3, runnerCount: 2, columnCount: 5 }) + 200]);
  });

  it.each([
    ["grows by a ladder and its gap", [2, 3], 612, 200, [816]],
    ["shrinks by one", [3, 2], 816, 200, [612]],
    ["never below one ladder beside the panels", [2, 1], 300, 250, [marketWindowWidth({ rowWidth: undefined, runnerCount: 1, columnCount: 5 }) + 100]],
  ])("with dynamic widths %s", (_, counts, inner, runnerWidth, widths) => {
    const settings = { marketGlobal: { dynamicLadderWidth: true } };
    const panels = counts[1] === 1 ? 100 : 0;
    expect(follow(counts, inner, { settings, runnerWidth, panels }).widths).toEqual(widths);
  });

  it("keeps the count but leaves the window alone when the cards already moved it", () => {
    const settings = { marketGlobal: { dynamicLadderWidth: true } };
    expect(follow([3, 2], 816, { settings, runnerWidth: 200, movedByStrip: () => true })).toEqual({ written: [["marketGlobal.maxLaddersOpen", 2]], widths: [] });
  });

  it("keeps the count but leaves the grid view's width alone", () => {
    expect(follow([3, 4], 600, { ladderView: false })).toEqual({ written: [["marketGlobal.maxLaddersOpen", 4]], widths: [] });
  });
});
