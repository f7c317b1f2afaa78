// The two runner charts of the charts window, drawn with lightweight-charts: candles with back and
// lay volume, moving averages, the spread band and MACD; and the tick line with volume and weight
// of money. Both redraw on their own cadence and only when their change key moved.
import { useEffect, useRef } from "react";
import {
  CandlestickSeries,
  ColorType,
  createChart,
  HistogramSeries,
  LineSeries,
  type IChartApi,
  type ISeriesApi,
  type SeriesType,
  type UTCTimestamp,
} from "lightweight-charts";
import {
  buildCandles,
  candleOddsRange,
  MA_COLOURS,
  MA_PERIODS,
  macd,
  macdPanelHeight,
  movingAverages,
  scopePoints,
  tickLowerPanelHeight,
  type BufferPoint,
  type Timeframe,
} from "./chart-data";

const sec = (t: number) => Math.floor(t / 1_000) as UTCTimestamp;
const hhmm = (t: number) => {
  const d = new Date(t * 1_000);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

function baseChart(el: HTMLElement): IChartApi {
  return createChart(el, {
    autoSize: true,
    layout: { background: { type: ColorType.Solid, color: "#0b0b0c" }, textColor: "#a1a1aa", fontSize: 10, panes: { separatorColor: "#27272a" } },
    grid: { vertLines: { color: "#18181b" }, horzLines: { color: "#18181b" } },
    timeScale: { timeVisible: true, secondsVisible: false, tickMarkFormatter: (t: number) => hhmm(t) },
    localization: { timeFormatter: (t: number) => new Date(t * 1_000).toLocaleTimeString([], { hour12: false }) },
    rightPriceScale: { borderColor: "#27272a" },
  });
}

const documentHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

// Creates the chart once, hands `setup` the chart and the latest props, and calls the draw
// function it returns at once and every `everyMs` until the component leaves.
function useLiveChart<P>(props: P, everyMs: number, setup: (chart: IChartApi, latest: { current: P }) => () => void) {
  const el = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  useEffect(() => {
    if (!el.current) return;
    const chart = baseChart(el.current);
    const draw = setup(chart, latest);
    draw();
    const timer = setInterval(draw, everyMs);
    return () => {
      clearInterval(timer);
      chart.remove();
    };
    // The chart lives as long as the component; the props reach it through `latest`.
  }, []);
  return el;
}

export interface CandleChartProps {
  points: readonly BufferPoint[];
  version: number;
  timeframe: Timeframe;
  maToggles: Record<string, boolean>;
  showSpread: boolean;
  macdOn: boolean;
  paused?: boolean;
  height: number;
}

export function RunnerCandlestickChart(props: CandleChartProps) {
  const el = useLiveChart(props, 300, (chart, latest) => {
    const candles = chart.addSeries(CandlestickSeries, {
      upColor: "#ef4444",
      downColor: "#22c55e",
      wickUpColor: "#ef4444",
      wickDownColor: "#22c55e",
      borderVisible: false,
      priceFormat: { type: "price", precision: 2, minMove: 0.01 },
    });
    const layV = chart.addSeries(HistogramSeries, { priceScaleId: "vol", color: "rgba(244,114,182,0.6)", priceLineVisible: false, lastValueVisible: false });
    const backV = chart.addSeries(HistogramSeries, { priceScaleId: "vol", color: "rgba(96,165,250,0.7)", priceLineVisible: false, lastValueVisible: false });
    chart.priceScale("vol").applyOptions({ visible: false, scaleMargins: { top: 0.75, bottom: 0 } });
    const spreadLo = chart.addSeries(LineSeries, { color: "rgba(148,163,184,0.35)", lineWidth: 1, priceLineVisible: false, lastValueVisible: false });
    const spreadHi = chart.addSeries(LineSeries, { color: "rgba(148,163,184,0.35)", lineWidth: 1, priceLineVisible: false, lastValueVisible: false });
    const ma = new Map<number, ISeriesApi<SeriesType>>();
    for (const p of MA_PERIODS) ma.set(p, chart.addSeries(LineSeries, { color: MA_COLOURS[p], lineWidth: 1, priceLineVisible: false, lastValueVisible: false }));
    let macdSeries: { hist: ISeriesApi<SeriesType>; line: ISeriesApi<SeriesType>; signal: ISeriesApi<SeriesType> } | null = null;

    let key = "";
    const draw = () => {
      const p = latest.current;
      if (p.paused || documentHidden()) return;
      const last = p.points[p.points.length - 1];
      const now = p.paused && last ? last.t : Date.now();
      const macdPx = macdPanelHeight(p.height, p.macdOn);
      const next = [p.version, p.points.length, last?.t, p.timeframe.key, JSON.stringify(p.maToggles), p.showSpread, macdPx, p.height, Math.floor(now / 1_000)].join("|");
      if (next === key) return;
      key = next;
      const scope = scopePoints(p.points, p.timeframe, now);
      // Fifty extra buckets before the view feed the averages.
      const extraFrom = scope.from - 50 * scope.bucketMs;
      const all = p.points.filter((x) => x.t >= extraFrom && x.t <= scope.to);
      const withExtra = buildCandles(all, { bucketMs: scope.bucketMs, fill: { from: extraFrom, to: scope.to } });
      const shown = withExtra.filter((c) => c.t >= Math.floor(scope.from / scope.bucketMs) * scope.bucketMs);
      const real = shown.filter((c) => !c.empty);
      candles.setData(real.map((c) => ({ time: sec(c.t), open: c.o, high: c.h, low: c.l, close: c.c })));
      layV.setData(real.map((c) => ({ time: sec(c.t), value: c.v })));
      backV.setData(real.map((c) => ({ time: sec(c.t), value: c.backV })));
      const maxV = Math.max(0, ...real.map((c) => c.v));
      chart.priceScale("vol").applyOptions({ scaleMargins: { top: maxV > 0 ? 0.75 : 1, bottom: 0 } });
      const range = candleOddsRange(real);
      candles.applyOptions({ autoscaleInfoProvider: () => ({ priceRange: { minValue: range.min, maxValue: range.max } }) });
      const spread = p.showSpread ? real.filter((c) => c.bb !== undefined && c.bl !== undefined) : [];
      spreadLo.setData(spread.map((c) => ({ time: sec(c.t), value: Math.min(c.bb!, c.bl!) })));
      spreadHi.setData(spread.map((c) => ({ time: sec(c.t), value: Math.max(c.bb!, c.bl!) })));
      const from = shown[0]?.t ?? 0;
      for (const [period, series] of ma) {
        const on = p.maToggles[period] !== false;
        series.setData(on ? movingAverages(withExtra, period).filter((x) => x.t >= from).map((x) => ({ time: sec(x.t), value: x.value })) : []);
      }
      if (macdPx > 0 && !macdSeries) {
        macdSeries = {
          hist: chart.addSeries(HistogramSeries, { priceLineVisible: false, lastValueVisible: false }, 1),
          line: chart.addSeries(LineSeries, { color: "#60a5fa", lineWidth: 1, priceLineVisible: false, lastValueVisible: false }, 1),
          signal: chart.addSeries(LineSeries, { color: "#f59e0b", lineWidth: 1, priceLineVisible: false, lastValueVisible: false }, 1),
        };
      } else if (macdPx === 0 && macdSeries) {
        chart.removePane(1);
        macdSeries = null;
      }
      if (macdSeries) {
        chart.panes()[1]?.setHeight(macdPx);
        const m = macd(withExtra).filter((x) => x.t >= from);
        macdSeries.line.setData(m.map((x) => ({ time: sec(x.t), value: x.macd })));
        macdSeries.signal.setData(m.filter((x) => x.signal !== null).map((x) => ({ time: sec(x.t), value: x.signal! })));
        macdSeries.hist.setData(m.filter((x) => x.hist !== null).map((x) => ({ time: sec(x.t), value: x.hist!, color: x.hist! >= 0 ? "#22c55e" : "#ef4444" })));
      }
    };
    return draw;
  });
  return <div ref={el} data-chart="candles" style={{ width: "100%", height: props.height }} />;
}

export interface TickChartProps {
  points: readonly BufferPoint[];
  version: number;
  timeframe: Timeframe;
  paused?: boolean;
  height: number;
  invertedColours?: boolean;
}

// The tick chart, read-only here: fed from the charts window's buffer.
export function OddsVolumeChart(props: TickChartProps) {
  const el = useLiveChart(props, 200, (chart, latest) => {
    const odds = chart.addSeries(LineSeries, { color: "#22c55e", lineWidth: 2, priceFormat: { type: "price", precision: 2, minMove: 0.01 } });
    const vol = chart.addSeries(HistogramSeries, { priceScaleId: "vol", color: "rgba(148,163,184,0.5)", priceLineVisible: false, lastValueVisible: false });
    chart.priceScale("vol").applyOptions({ visible: false, scaleMargins: { top: 0.8, bottom: 0 } });
    const wom = chart.addSeries(HistogramSeries, { priceLineVisible: false, lastValueVisible: false, priceFormat: { type: "percent" } }, 1);
    let key = "";
    const draw = () => {
      const p = latest.current;
      if (p.paused || documentHidden()) return;
      const last = p.points[p.points.length - 1];
      const now = Date.now();
      const next = [p.version, p.points.length, last?.t, p.timeframe.key, p.height, Math.floor(now / 1_000)].join("|");
      if (next === key) return;
      key = next;
      const scope = scopePoints(p.points, p.timeframe, now);
      // One point per second: the chart needs increasing times.
      const perSecond = new Map<number, BufferPoint>();
      for (const x of scope.points) perSecond.set(sec(x.t), x);
      const pts = [...perSecond.entries()];
      odds.setData(pts.map(([t, x]) => ({ time: t as UTCTimestamp, value: x.odds })));
      const lows = pts.map(([, x]) => x.odds);
      if (lows.length) {
        const lo = Math.min(...lows);
        const hi = Math.max(...lows);
        const span = Math.max(hi - lo, Math.max(0.04, lo * 0.02)) / 0.6;
        const mid = (hi + lo) / 2;
        const min = Math.max(1, mid - span / 2);
        odds.applyOptions({ autoscaleInfoProvider: () => ({ priceRange: { minValue: min, maxValue: min + span } }) });
      }
      vol.setData(pts.map(([t, x], i) => ({ time: t as UTCTimestamp, value: i ? Math.max(0, x.total - pts[i - 1]![1].total) : 0 })));
      const back = p.invertedColours ? "#f472b6" : "#60a5fa";
      wom.setData(pts.filter(([, x]) => x.womBack !== undefined).map(([t, x]) => ({ time: t as UTCTimestamp, value: Math.round(x.womBack! * 100), color: back })));
      chart.panes()[1]?.setHeight(tickLowerPanelHeight(p.height));
    };
    return draw;
  });
  return (
    <div style={{ position: "relative", width: "100%", height: props.height }}>
      <div ref={el} data-chart="tick" style={{ width: "100%", height: "100%" }} />
      {props.points.length ? null : (
        <div className="pointer-events-none absolute inset-0 flex items-center justify-center text-xs text-zinc-400">Waiting for live prices…</div>
      )}
    </div>
  );
}
