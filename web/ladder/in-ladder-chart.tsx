// The price chart inside a runner card: the runner's odds line with its traded volume and weight of
// money, over the timeframe every in-ladder chart shares, with the price history in front.
import { lazy, Suspense, useEffect, useMemo, useRef, useState } from "react";
import { chartTimeframe, historyPoints, LADDER_CHART_TIMEFRAMES, prependHistory, DEFAULT_CHART_TIMEFRAME } from "../market/chart-data";
import { usePriceHistory } from "../market/price-history";
import { useLocalStorage } from "../shell/local-storage";
import { addRunnerPoint, emptyInLadderChart, inLadderChartToken } from "./in-ladder-chart-model";

// The chart library comes with the first chart a card shows, so a window whose cards show none
// never loads it.
const OddsVolumeChart = lazy(() => import("../market/runner-charts").then((m) => ({ default: m.OddsVolumeChart })));

export const LADDER_CHART_WINDOW_KEY = "ladderChartWindow";

export interface InLadderRunnerChartProps {
  runnerData?: Record<string, unknown> | null;
  invert?: boolean;
  paused?: boolean;
  height?: number;
  onUndock?: () => void;
}

export function InLadderRunnerChart({ runnerData, invert = false, paused = false, height = 120, onUndock }: InLadderRunnerChartProps) {
  const [stored, setStored] = useLocalStorage<string>(LADDER_CHART_WINDOW_KEY, DEFAULT_CHART_TIMEFRAME);
  const key = LADDER_CHART_TIMEFRAMES.includes(stored) ? stored : DEFAULT_CHART_TIMEFRAME;
  const timeframe = chartTimeframe(key);
  const token = inLadderChartToken(runnerData);
  const history = usePriceHistory(token, { enabled: !paused });
  const state = useRef(emptyInLadderChart());
  const [version, setVersion] = useState(0);
  useEffect(() => {
    if (runnerData && addRunnerPoint(state.current, runnerData, Date.now())) setVersion(state.current.version);
  }, [runnerData]);
  const points = useMemo(() => prependHistory(state.current.points, historyPoints(history)), [history, version]);
  return (
    <div className="pm-runner-chart" data-testid="in-ladder-chart" style={{ position: "relative", height, flex: "0 0 auto" }}>
      <Suspense fallback={null}>
        <OddsVolumeChart points={points} version={version + history.length} timeframe={timeframe} paused={paused} height={height} invertedColours={invert} />
      </Suspense>
      <div style={{ position: "absolute", top: 2, right: 2, display: "flex", gap: 2, zIndex: 2 }}>
        {LADDER_CHART_TIMEFRAMES.map((k) => (
          <button
            key={k}
            type="button"
            data-timeframe={k}
            aria-pressed={k === key}
            onClick={() => setStored(k)}
            style={{ fontSize: 9, padding: "0 3px", borderRadius: 3, color: k === key ? "#000" : "#d4d4d8", background: k === key ? "#22c55e" : "rgba(39,39,42,0.8)" }}
          >
            {k}
          </button>
        ))}
        {onUndock ? (
          <button type="button" title="Undock chart" onClick={onUndock} style={{ fontSize: 9, padding: "0 3px", borderRadius: 3, color: "#d4d4d8", background: "rgba(39,39,42,0.8)" }}>
            ⧉
          </button>
        ) : null}
      </div>
    </div>
  );
}
