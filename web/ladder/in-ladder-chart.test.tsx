import { describe, expect, it, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { addRunnerPoint, emptyInLadderChart, inLadderChartToken } from "./in-ladder-chart-model";

vi.mock("../market/runner-charts", () => ({
  OddsVolumeChart: (p: { points: unknown[]; timeframe: { key: string }; invertedColours?: boolean }) => (
    <div data-testid="odds-chart" data-points={p.points.length} data-timeframe={p.timeframe.key} data-inverted={String(!!p.invertedColours)} />
  ),
}));
vi.mock("../market/price-history", () => ({ usePriceHistory: () => [] }));
const { InLadderRunnerChart, LADDER_CHART_WINDOW_KEY } = await import("./in-ladder-chart");

withFakeShell("main");

describe("the in-ladder chart's points", () => {
  it.each([
    // runner, odds of the point (null: no point)
    [{ lastPriceTraded: 0.5, bestBack: 0.4 }, 2],
    [{ lastPriceTraded: 1, bestBack: 0.25 }, 4],
    [{ lastPriceTraded: 0, bestBack: 0.8 }, 1.25],
    [{ lastPriceTraded: null, bestBack: 1 }, null],
    [{}, null],
  ])("%j gives odds %s", (runner, odds) => {
    const state = emptyInLadderChart();
    expect(addRunnerPoint(state, { selectionId: "7", ...runner }, 1_000)).toBe(odds !== null);
    expect(state.points[0]?.odds ?? null).toBe(odds);
  });

  it("sums the traded volume from mounting on, keeps the weight of money only inside 0..1, and skips unchanged states", () => {
    const state = emptyInLadderChart();
    const at = (t: number, tradedTotal: number, womBack?: number) => addRunnerPoint(state, { selectionId: "7", lastPriceTraded: 0.5, tradedTotal, womBack }, t);
    expect([at(1_000, 500, 0.6), at(2_000, 520, 1.5), at(3_000, 520, 1.5), at(4_000, 510), at(5_000, 540, 0.2)]).toEqual([true, true, false, false, true]);
    // A falling total adds nothing; the rise after it counts from where it fell to.
    expect(state.points.map((p) => [p.total, p.womBack ?? null])).toEqual([
      [0, 0.6],
      [20, null],
      [50, 0.2],
    ]);
    expect(state.version).toBe(3);
  });

  it.each([
    [{ backRoute: { tokenId: "Y" }, selectionId: "7" }, "Y"],
    [{ selectionId: 7 }, "7"],
    [{ id: "r1" }, "r1"],
    [{}, null],
  ])("%j loads the history of %s", (runner, token) => expect(inLadderChartToken(runner)).toBe(token));
});

describe("the in-ladder chart", () => {
  it("shares the chosen timeframe through local storage, offers undocking only when asked, and passes the colour inversion", async () => {
    localStorage.setItem(LADDER_CHART_WINDOW_KEY, JSON.stringify("2m"));
    const onUndock = vi.fn();
    const { container } = render(
      <>
        <div id="a">
          <InLadderRunnerChart runnerData={{ selectionId: "7", lastPriceTraded: 0.5 }} invert onUndock={onUndock} />
        </div>
        <div id="b">
          <InLadderRunnerChart runnerData={{ selectionId: "8", lastPriceTraded: 0.25 }} />
        </div>
      </>,
    );
    await act(async () => {});
    const chart = (id: string) => container.querySelector(`#${id} [data-testid="odds-chart"]`)!;
    // A stored value outside the ladder's timeframes reads as the default.
    expect([chart("a").getAttribute("data-timeframe"), chart("a").getAttribute("data-inverted"), chart("a").getAttribute("data-points")]).toEqual(["5m", "true", "1"]);
    expect(container.querySelectorAll('#b [title="Undock chart"]')).toHaveLength(0);
    act(() => (container.querySelector('#a [data-timeframe="1h"]') as HTMLButtonElement).click());
    expect([chart("a").getAttribute("data-timeframe"), chart("b").getAttribute("data-timeframe")]).toEqual(["1h", "1h"]);
    expect(JSON.parse(localStorage.getItem(LADDER_CHART_WINDOW_KEY)!)).toBe("1h");
    act(() => (container.querySelector('#a [title="Undock chart"]') as HTMLButtonElement).click());
    expect(onUndock).toHaveBeenCalledTimes(1);
  });
});
