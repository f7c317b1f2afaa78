// The charts window: one runner's price history as candles or ticks, fed by the window that holds
// the market (it asks for ticks every 2 s until it leaves) and by the venue's price history.
import { useEffect, useReducer, useRef, useState } from "react";
import { currentLabel, currentWindow, emit, hasNativeBridge, listen } from "../platform/shell";
import { readStoredJson } from "../shell/local-storage";
import { CHART_TIMEFRAMES, chartTimeframe, historyPoints, MA_PERIODS, normaliseChartSettings, type ChartViewSettings } from "./chart-data";
import { applyHistory, applyRoster, applyTicks, chartsWindowTitle, createChartWindowState, readChartsHash, showRunner } from "./chart-window-model";
import { usePriceHistory } from "./price-history";
import { OddsVolumeChart, RunnerCandlestickChart } from "./runner-charts";

export const SUBSCRIBE_EVERY_MS = 2_000;

const SETTING_KEYS = ["chartsType", "chartsWindowKey", "chartsMaToggles", "chartsShowSpread", "chartsMacdOn"] as const;

function readSettings(): ChartViewSettings {
  const raw: Record<string, unknown> = {};
  for (const k of SETTING_KEYS) raw[k] = readStoredJson<unknown>(k, undefined);
  return normaliseChartSettings(raw);
}

function store(key: string, value: unknown) {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage keeps the choice for this window only.
  }
}

const HELP: Record<string, [string, string]> = {
  ma: [
    "Moving averages (MA7 / MA25 / MA99)",
    "The average odds over the last 7, 25 and 99 candles. Smooths the noise so you can see the trend and where short- vs long-term momentum cross.",
  ],
  spread: ["Spread band", "The shaded area between the best back and best lay odds. A wide band = an illiquid / fast-moving market; a tight band = a liquid one."],
  macd: [
    "MACD (12 / 26 / 9)",
    "Momentum: the MACD line vs its signal line, with the histogram showing the gap. Crosses and histogram flips hint at shifts in odds momentum.",
  ],
};

export function MarketChartsView({ hash = typeof window !== "undefined" ? window.location.hash : "" }: { hash?: string }) {
  const params = readChartsHash(hash);
  const state = useRef(createChartWindowState(params.market, params.runner)).current;
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [settings, setSettings] = useState(readSettings);
  const [height, setHeight] = useState(() => (typeof window !== "undefined" ? Math.max(120, window.innerHeight - 76) : 400));
  const history = usePriceHistory(state.shown || null, { enabled: Boolean(state.shown) });

  useEffect(() => {
    document.title = chartsWindowTitle(params.event);
  }, [params.event]);

  useEffect(() => {
    applyHistory(state, state.shown, historyPoints(history));
    redraw();
  }, [history, state]);

  // Subscription and incoming events.
  useEffect(() => {
    if (!params.market || !params.runner || !hasNativeBridge()) return;
    const label = currentLabel();
    const payload = { marketId: params.market, windowSelectionId: params.runner };
    const ask = () => void emit("chart-subscribe", payload).catch(() => undefined);
    ask();
    const timer = setInterval(ask, SUBSCRIBE_EVERY_MS);
    const stops: Array<Promise<() => void>> = [
      listen(`chart-ticks//${label}`, (e) => {
        if (applyTicks(state, e.payload, Date.now())) redraw();
      }),
      listen(`chart-roster//${label}`, (e) => {
        if (applyRoster(state, e.payload)) redraw();
      }),
    ];
    return () => {
      clearInterval(timer);
      void emit("chart-unsubscribe", payload).catch(() => undefined);
      for (const s of stops) void s.then((u) => u());
    };
  }, [params.market, params.runner, state]);

  // User resizes are kept for the next charts window.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onResize = () => {
      setHeight(Math.max(120, window.innerHeight - 76));
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        const width = window.innerWidth;
        const h = window.innerHeight;
        if (width > 200 && h > 150) store("chartsWindowSize", { width, height: h });
      }, 400);
    };
    window.addEventListener("resize", onResize);
    if (hasNativeBridge()) void currentWindow().setTitle(chartsWindowTitle(params.event)).catch(() => undefined);
    return () => {
      window.removeEventListener("resize", onResize);
      if (timer) clearTimeout(timer);
    };
  }, [params.event]);

  const update = <K extends keyof ChartViewSettings>(key: K, value: ChartViewSettings[K]) => {
    store(key, value);
    setSettings((s) => ({ ...s, [key]: value }));
  };
  const timeframe = chartTimeframe(settings.chartsWindowKey);
  const points = state.buffers.get(state.shown) ?? [];

  if (!state.shown) return <div className="p-4 text-sm text-zinc-400">No runner selected</div>;

  const toggle = (on: boolean, label: string, onClick: () => void, help?: string) => (
    <button type="button" aria-pressed={on} title={help} className={`rounded px-1.5 py-0.5 ${on ? "bg-white/15 text-white" : "text-zinc-500"}`} onClick={onClick}>
      {label}
    </button>
  );

  return (
    <div className="flex h-full flex-col bg-[#0b0b0c] text-xs text-zinc-200" data-page="market-charts">
      <div className="flex flex-wrap items-center gap-1 p-1" role="toolbar">
        {toggle(settings.chartsType === "backlay", "Back/Lay", () => update("chartsType", "backlay"))}
        {toggle(settings.chartsType === "tick", "Tick", () => update("chartsType", "tick"))}
        <span className="mx-1 text-zinc-600">|</span>
        {CHART_TIMEFRAMES.map((t) => (
          <span key={t.key}>{toggle(t.key === timeframe.key, t.label, () => update("chartsWindowKey", t.key))}</span>
        ))}
        {settings.chartsType === "backlay" ? (
          <>
            <span className="mx-1 text-zinc-600">|</span>
            {MA_PERIODS.map((p) => (
              <span key={p}>
                {toggle(settings.chartsMaToggles[p] !== false, `MA${p}`, () => update("chartsMaToggles", { ...settings.chartsMaToggles, [p]: settings.chartsMaToggles[p] === false ? true : false }), HELP.ma!.join(": "))}
              </span>
            ))}
            {toggle(settings.chartsShowSpread, "Spread", () => update("chartsShowSpread", !settings.chartsShowSpread), HELP.spread!.join(": "))}
            {toggle(settings.chartsMacdOn, "MACD", () => update("chartsMacdOn", !settings.chartsMacdOn), HELP.macd!.join(": "))}
          </>
        ) : null}
      </div>
      {state.runners.length > 1 ? (
        <div className="flex flex-wrap gap-1 px-1 pb-1">
          {state.runners.map((r) => {
            const id = String(r.selectionId);
            const odds = r.price && r.price > 0 && r.price < 1 ? (1 / r.price).toFixed(2) : "—";
            return (
              <span key={id}>
                {toggle(id === state.shown, `${r.runnerName} ${odds}`, () => {
                  showRunner(state, id);
                  redraw();
                })}
              </span>
            );
          })}
        </div>
      ) : null}
      <div className="flex-1">
        {settings.chartsType === "backlay" ? (
          <RunnerCandlestickChart
            key={`c:${state.shown}`}
            points={points}
            version={state.version}
            timeframe={timeframe}
            maToggles={settings.chartsMaToggles}
            showSpread={settings.chartsShowSpread}
            macdOn={settings.chartsMacdOn}
            height={height}
          />
        ) : (
          <OddsVolumeChart key={`t:${state.shown}`} points={points} version={state.version} timeframe={timeframe} height={height} />
        )}
      </div>
    </div>
  );
}

export default MarketChartsView;
