// The football panel beside the market window's ladders: fixture, score and clock, the shown
// runner's odds chart with traded volume and the kick-off marker, best liquidity and position.
// It draws what it is given; the market window feeds it from its market data and samplers.
import { useState, type CSSProperties } from "react";
import {
  FOOTBALL_TIMEFRAMES,
  footballChartModel,
  footballViewStart,
  oddsText,
  volumeText,
  type FootballTimeframe,
  type OddsPoint,
} from "./football-panel-model";
import type { FootballLiveLine } from "./football-livescore";
import { FOOTBALL_PANEL_PX } from "./market-window-model";
import { TitledBox } from "./titled-box";

export interface FootballPanelProps {
  hasRunner: boolean;
  fixture: { home: string; away: string };
  crests?: { home?: string | null; away?: string | null };
  score?: { goals: { home: number; away: number }; clock: string } | null;
  runnerName?: string | null;
  tradedVolume?: number | null;
  odds?: number | null;
  bestBack?: number | null;
  bestLay?: number | null;
  points: readonly OddsPoint[];
  fills: ReadonlyArray<{ t: number; notional: number }>;
  tick?: number | null;
  kickOff: number | null;
  started: boolean;
  liquidity?: { back: number; lay: number } | null;
  pnl?: number | null;
  now: number;
  className?: string;
  style?: CSSProperties;
  // The shown runner's orders; cancel-all is offered while any is unmatched.
  orders?: { matched: readonly PanelOrder[]; unmatched: readonly PanelOrder[] };
  onCancelAll?: () => void;
  // The live-scores store's record of the match, when it holds one.
  liveLine?: FootballLiveLine | null;
}

export interface PanelOrder {
  id: string;
  side: string;
  price: number | null;
  size: number | null;
}

function OrderRow({ o, kind }: { o: PanelOrder; kind: "matched" | "unmatched" }) {
  const lay = o.side.toUpperCase() === "LAY";
  const odds = o.price !== null && o.price > 0 && o.price < 1 ? 1 / o.price : null;
  return (
    <div data-order={kind} className="flex justify-between">
      <span className={lay ? "text-pink-400" : "text-sky-400"}>{lay ? "LAY" : "BACK"}</span>
      <span>{oddsText(odds)}</span>
      <span>{o.size !== null ? money(o.size) : "—"}</span>
    </div>
  );
}

const money = (v: number) => `$${v.toFixed(1)}`;

// " LIVE", the score and the clock of the store's record, with its latest incidents below.
export function LiveScoreLine({ line }: { line: FootballLiveLine }) {
  return (
    <div data-testid="football-live-line">
      <div>
        <span className="text-red-500">●</span>
        <span className="font-semibold"> LIVE</span> {line.home} - {line.away}
        {line.clock ? <span style={{ color: "#FFB80C" }}> {line.clock}</span> : null}
      </div>
      {line.incidents.map((t, i) => (
        <div key={i} data-incident className="truncate text-zinc-400" title={t}>
          {t}
        </div>
      ))}
    </div>
  );
}

export function FootballPanel(p: FootballPanelProps) {
  const [chosen, setChosen] = useState<FootballTimeframe | null>(null);
  const key: FootballTimeframe = chosen ?? (p.started ? "match" : "all");
  const from = footballViewStart(key, p.now, p.points[0]?.t ?? null, p.kickOff);
  const model = footballChartModel({ points: p.points, fills: p.fills, from, to: p.now, tick: p.tick, kickOff: p.kickOff });
  const goals = p.score?.goals;
  const tone = (mine: number, theirs: number) => (mine > theirs ? "text-green-500" : mine < theirs ? "text-red-500" : "");
  if (!p.hasRunner) {
    return <div className="p-2 text-xs text-zinc-400">Waiting for market price…</div>;
  }
  return (
    <div className={`flex flex-col gap-2 p-2 text-xs ${p.className ?? ""}`} style={{ width: FOOTBALL_PANEL_PX, ...p.style }} data-testid="football-panel">
      <div className="flex items-center gap-1" data-testid="football-fixture">
        {p.crests?.home ? <img src={p.crests.home} alt="" className="h-4 w-4" /> : null}
        <span className="flex-1 truncate">{p.fixture.home}</span>
        {goals ? (
          <span>
            <b className={tone(goals.home, goals.away)}>{goals.home}</b>-<b className={tone(goals.away, goals.home)}>{goals.away}</b>
          </span>
        ) : null}
        <span className="flex-1 truncate text-right">{p.fixture.away}</span>
        {p.crests?.away ? <img src={p.crests.away} alt="" className="h-4 w-4" /> : null}
      </div>
      {p.score?.clock ? <div style={{ color: "#FFB80C" }}>{p.score.clock}</div> : null}
      <div className="flex justify-between">
        <span className="truncate">{p.runnerName || "Runner"}</span>
        <span>{volumeText(p.tradedVolume)}</span>
      </div>
      <div>
        <b>{oddsText(p.odds)}</b> <span className="text-sky-400">BACK {oddsText(p.bestBack)}</span>
        <span className="text-pink-400"> · LAY {oddsText(p.bestLay)}</span>
      </div>
      <div className="flex gap-1">
        {FOOTBALL_TIMEFRAMES.map((t) => (
          <button key={t.key} type="button" aria-pressed={t.key === key} className={t.key === key ? "text-white" : "text-zinc-500"} onClick={() => setChosen(t.key)}>
            {t.label}
          </button>
        ))}
      </div>
      {model ? (
        <svg viewBox={`0 0 ${model.width} ${model.height}`} style={{ width: "100%", height: 168 }} data-axis={model.log ? "log" : "linear"}>
          {model.bars.map((b, i) => (
            <rect key={i} x={b.x} y={b.y} width={b.w} height={b.h} fill="rgba(148,163,184,0.45)" />
          ))}
          <path d={model.path} fill="none" stroke="#22c55e" strokeWidth={1.5} />
          {model.oddsTicks.map((k) => (
            <text key={k.odds} x={model.width - 2} y={k.y} fontSize={8} textAnchor="end" fill="#71717a">
              {oddsText(k.odds)}
            </text>
          ))}
          {model.timeTicks.map((k, i) => (
            <text key={i} x={k.x} y={model.height - 1} fontSize={8} fill="#71717a">
              {k.text}
            </text>
          ))}
          {model.kickOff ? (
            <text x={model.kickOff.x} y={model.kickOff.y} fontSize={8} fill="#FFB80C">
              {model.kickOff.text}
            </text>
          ) : null}
        </svg>
      ) : (
        <div className="text-zinc-400">Loading market data…</div>
      )}
      {p.liveLine ? <LiveScoreLine line={p.liveLine} /> : null}
      <TitledBox title="Best available liquidity">
        <div className="flex justify-between">
          <span>Back {p.liquidity ? money(p.liquidity.back) : "—"}</span>
          <span>Lay {p.liquidity ? money(p.liquidity.lay) : "—"}</span>
        </div>
      </TitledBox>
      <TitledBox title="Position / P&L">
        <span className={p.pnl !== null && p.pnl !== undefined ? (p.pnl > 0.005 ? "text-green-500" : p.pnl < -0.005 ? "text-red-500" : "") : ""}>
          {p.pnl !== null && p.pnl !== undefined ? p.pnl.toFixed(2) : "—"}
        </span>
      </TitledBox>
      {p.orders && (p.orders.matched.length || p.orders.unmatched.length) ? (
        <TitledBox title="Orders">
          {p.orders.unmatched.map((o) => (
            <OrderRow key={o.id} o={o} kind="unmatched" />
          ))}
          {p.orders.matched.map((o) => (
            <OrderRow key={o.id} o={o} kind="matched" />
          ))}
          {p.orders.unmatched.length && p.onCancelAll ? (
            <button type="button" data-testid="football-cancel-all" className="qv-btn qv-btn--xs mt-1" onClick={p.onCancelAll}>
              Cancel all
            </button>
          ) : null}
        </TitledBox>
      ) : null}
    </div>
  );
}
