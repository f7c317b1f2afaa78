// The market grid: every runner of a market in one row with its best prices, last traded price,
// weight of money and traded total, a click on a price placing an order there. Its two staking
// modes spread one total stake over the picked runners: dutching backs them so each winner returns
// the same, bookmaking lays them likewise. React renders the rows and the panel's own state; the
// prices are painted straight from the market store's snapshots on every change of a runner.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { toast } from "react-toastify";
import { useActiveMarketsStore } from "../live/active-markets-provider";
import { ALL_KEY, runnerKey, type ActiveMarketsStore } from "../live/active-markets-store";
import { pagePnl } from "../live/page-reducer";
import { tradedStore } from "../live/traded";
import { i18n } from "../shell/i18n";
import { toastInfo } from "../shell/toasts";
import { useUserSettings } from "../shell/user-settings";
import { acceptableOddsTexts, fieldTextOfProbability, isClosedStatus, NO_ODD_AVAILABLE, oddsFieldType, placingToast, type OddsFieldType, type StakingMode, type WhatIfProjection } from "./dutching";
import { centrePrices, chooseMode, initialPanelState, panelEntries, placePanel, selectAll, selectRunner, typePrice, type PanelState } from "./dutching-panel-model";
import { marketArguments } from "./ladder-model";
import { gridCells, gridOrderRequest, lastPriceCell, trafficLight, winningStatusPrefix, womShares, type GridCell } from "./market-grid";
import { OddsInput } from "./odds-input";
import { useServices } from "./services-hub";

type Dict = Record<string, unknown>;
const tr = (key: string, text: string) => i18n.t(key, { defaultValue: text });
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
const idOf = (r: Dict) => String(r.selectionId ?? r.id ?? "");

const BACK_STRONG = "#3b82f6";
const BACK_LIGHT = "#93c5fd";
const LAY_STRONG = "#ef4444";
const LAY_LIGHT = "#fca5a5";
const WOM_BACK = "rgba(99, 179, 237, 0.8)";
const WOM_LAY = "rgba(252, 129, 129, 0.8)";
const LIGHT_COLOURS = { green: "#22c55e", red: "#ef4444", yellow: "#eab308" } as const;
const TRAFFIC_LIGHT_HELP = "Bet Match Status: Green - Bet will be fully matched. Red - Bet will remain unmatched.";

export interface DutchingPanelProps {
  // The market record with its runners; only its ids, names and statuses are read here, the prices
  // come from the market store.
  currentMarket: Dict | null | undefined;
  marketPnL?: Record<string, number> | null;
  selectedBetStake?: { value?: unknown } | null;
  marketDefinitions?: Dict | null;
  resolveRunnerBetStakePlan?: (selectionId: string) => string | undefined;
  shouldCenter?: boolean;
  setShouldCenter?: (on: boolean) => void;
  // The market-wide what-if P&L; the page's P&L projection unless a test hands another.
  whatIfProjection?: WhatIfProjection;
}

interface RunnerLine {
  selectionId: string;
  name: string;
  status?: string;
}

function runnerLines(market: Dict | null | undefined): RunnerLine[] {
  const list = Array.isArray(market?.runners) ? (market!.runners as Dict[]) : [];
  return list.map((r) => ({ selectionId: idOf(r), name: String(r.runnerName ?? r.name ?? ""), status: typeof r.status === "string" ? r.status : undefined })).filter((r) => r.selectionId);
}

const shapeOf = (m: Dict | null | undefined) =>
  `${String(m?.marketId ?? m?.id ?? "")}|${runnerLines(m)
    .map((r) => `${r.selectionId}:${r.name}:${r.status ?? ""}`)
    .join(",")}`;

function sameFigures(a: Record<string, number> | null | undefined, b: Record<string, number> | null | undefined): boolean {
  if (a === b) return true;
  const ka = Object.keys(a ?? {});
  return ka.length === Object.keys(b ?? {}).length && ka.every((k) => a![k] === b?.[k]);
}

// Redraws only when what React shows changes: a fresh market record with the same runners is a tick.
export const DutchingPanel = memo(DutchingPanelView, (a, b) => {
  for (const k of Object.keys({ ...a, ...b }) as (keyof DutchingPanelProps)[]) {
    if (k === "currentMarket") {
      if (a.currentMarket !== b.currentMarket && shapeOf(a.currentMarket) !== shapeOf(b.currentMarket)) return false;
    } else if (k === "marketPnL") {
      if (!sameFigures(a.marketPnL, b.marketPnL)) return false;
    } else if (k === "selectedBetStake") {
      if (num(a.selectedBetStake?.value) !== num(b.selectedBetStake?.value)) return false;
    } else if (a[k] !== b[k]) return false;
  }
  return true;
});

function marketOf(store: ActiveMarketsStore, marketId: string): Dict | undefined {
  return store.getSnapshot()[marketId] as Dict | undefined;
}
function liveRunnerOf(store: ActiveMarketsStore, marketId: string, selectionId: string): Dict | undefined {
  const runners = marketOf(store, marketId)?.runners;
  return Array.isArray(runners) ? (runners as Dict[]).find((r) => idOf(r) === selectionId) : undefined;
}

function DutchingPanelView(p: DutchingPanelProps) {
  const store = useActiveMarketsStore();
  const { settings } = useUserSettings();
  const { betService, soundService, locationService } = useServices();
  const global = (settings.global ?? {}) as Dict;
  const fieldType = oddsFieldType(global.oddsDisplayType ?? global.priceDisplayType);
  const acceptable = acceptableOddsTexts(fieldType);
  const marketId = String(p.currentMarket?.marketId ?? p.currentMarket?.id ?? "");
  const shape = shapeOf(p.currentMarket);
  const lines = useMemo(() => runnerLines(p.currentMarket), [shape]);
  const stakeValue = num(p.selectedBetStake?.value);
  const [state, setState] = useState<PanelState>(() => initialPanelState(stakeValue));
  useEffect(() => setState((s) => (s.stake === stakeValue ? s : { ...s, stake: stakeValue })), [stakeValue]);

  const latest = useRef({ p, settings, fieldType, state });
  latest.current = { p, settings, fieldType, state };
  const liveRunners = () => lines.map((l) => ({ ...(liveRunnerOf(store, marketId, l.selectionId) ?? {}), selectionId: l.selectionId }));

  useEffect(() => {
    if (!p.shouldCenter) return;
    setState((s) => centrePrices(s, liveRunners(), fieldType));
    p.setShouldCenter?.(false);
  }, [p.shouldCenter]);

  const entries = useMemo(() => panelEntries(state, lines, fieldType), [state, lines, fieldType]);
  const projection = p.whatIfProjection ?? pagePnl();
  const whatIf = useMemo(() => {
    if (!entries.length) return {} as Record<string, number>;
    const base: Record<string, number> = Object.fromEntries(lines.map((l) => [l.selectionId, 0]));
    return projection.calculateWhatIfMultipleRunners({ ...base, ...(p.marketPnL ?? {}) }, entries.map((e) => e.whatIf));
  }, [entries, p.marketPnL, projection, lines]);
  const entryOf = useMemo(() => new Map(entries.map((e) => [e.selectionId, e])), [entries]);

  const planOf = (id: string) => p.resolveRunnerBetStakePlan?.(id) ?? (p.marketDefinitions?.betStakePlan as string | undefined) ?? "stake";
  const plant = (settings.global as Dict | undefined)?.plantSeveralHedges === true;
  const send = (request: Dict, selectionId: string) => {
    const market = marketOf(store, marketId) ?? p.currentMarket ?? {};
    void betService.placeBet(request, marketArguments(market, p.marketDefinitions, planOf(selectionId)), settings as Dict, { soundService });
  };

  // A click on a price cell: one order of the market stake at that price.
  const placeAt = (selectionId: string, side: "back" | "lay", price: number | undefined) => {
    if (price === undefined) return void toast.error(NO_ODD_AVAILABLE);
    const market = marketOf(store, marketId) ?? p.currentMarket ?? {};
    if (isClosedStatus(market.status)) return;
    const typed = num(latest.current.p.selectedBetStake?.value);
    toastInfo(toast, placingToast(side, typed, fieldTextOfProbability(price, fieldType)));
    const runner = liveRunnerOf(store, marketId, selectionId);
    send(gridOrderRequest({ side, size: typed, price, selectionId, marketId }, runner, { plan: planOf(selectionId), cashoutMode: (settings.marketGlobal as Dict | undefined)?.cashoutMode, plantSeveralHedges: plant }), selectionId);
  };

  const place = () => {
    const market = marketOf(store, marketId) ?? p.currentMarket ?? {};
    const placed = placePanel(state, liveRunners(), { marketId, status: market.status, tickSize: market.tickSize }, { fieldType, plantSeveralHedges: plant });
    if (placed.error) return void toast.error(placed.error);
    for (const order of placed.orders) {
      toastInfo(toast, placingToast(order.side, locationService.formatAmount(order.size), state.prices[order.selectionId] ?? ""));
      // the stake is the backer's stake of an exchange bet: on token runners a lay costs its liability
      send(gridOrderRequest(order, liveRunnerOf(store, marketId, order.selectionId), { plan: "stake", plantSeveralHedges: order.asTyped === true }), order.selectionId);
    }
    setState(placed.state);
  };

  const mode = state.mode;
  const allPicked = lines.length > 0 && lines.every((l) => state.selected[l.selectionId]);
  const perSide = mode ? 1 : 2;
  return (
    <div className="pm-market-grid" data-mode={mode ?? "grid"} style={{ display: "flex", flexDirection: "column", fontSize: 12, minWidth: 0 }}>
      <div className="pm-grid-modes" style={{ display: "flex", gap: 4, alignItems: "center", padding: 2 }}>
        <button type="button" className={`qv-btn${mode === null ? " qv-btn--on" : ""}`} onClick={() => setState((s) => chooseMode(s, null))}>
          {tr("shared.grid", "Grid")}
        </button>
        {(["dutching", "bookmaking"] as StakingMode[]).map((m) => (
          <button key={m} type="button" data-mode-button={m} className={`qv-btn${mode === m ? " qv-btn--on" : ""}`} onClick={() => setState((s) => chooseMode(s, m))}>
            {m === "dutching" ? tr("market.dutching", "Dutching") : tr("market.bookmaking", "Bookmaking")}
          </button>
        ))}
        {mode && (
          <>
            <label style={{ marginLeft: "auto", display: "inline-flex", gap: 4, alignItems: "center" }}>
              {tr("shared.stake", "Stake")}
              <input
                className="pm-grid-stake"
                type="number"
                min={0}
                step="any"
                value={Number.isFinite(state.stake) ? state.stake : ""}
                style={{ width: "7ch" }}
                onChange={(e) => {
                  const v = e.target.value === "" ? 0 : Number(e.target.value);
                  if (Number.isFinite(v) && v >= 0) setState((s) => ({ ...s, stake: v }));
                }}
              />
            </label>
            <button type="button" className="qv-btn qv-btn--solid pm-grid-place" onClick={place}>
              {tr("shared.place", "Place")}
            </button>
          </>
        )}
      </div>
      <GridHeader store={store} marketId={marketId} mode={mode} allPicked={allPicked} onPickAll={(on) => setState((s) => selectAll(s, liveRunners(), on, fieldType))} perSide={perSide} />
      <div className="pm-grid-rows" style={{ maxHeight: "40vh", overflowY: "auto" }}>
        {lines.map((line) => {
          const e = entryOf.get(line.selectionId);
          return (
            <GridRow
              key={line.selectionId}
              store={store}
              marketId={marketId}
              line={line}
              mode={mode}
              perSide={perSide}
              fieldType={fieldType}
              acceptable={acceptable}
              selected={state.selected[line.selectionId] === true}
              text={state.prices[line.selectionId] ?? ""}
              stakeText={e && e.stake > 0 ? locationService.formatCompactCurrency(e.stake) : ""}
              whatIf={mode && state.selected[line.selectionId] && whatIf[line.selectionId] !== undefined ? whatIf[line.selectionId]! : undefined}
              pnl={p.marketPnL?.[line.selectionId]}
              format={(v) => locationService.formatCurrency(v)}
              compact={(v) => locationService.formatCompactCurrency(v)}
              onPick={(on) => setState((s) => selectRunner(s, { ...(liveRunnerOf(store, marketId, line.selectionId) ?? {}), selectionId: line.selectionId }, on, fieldType))}
              onType={(text) => setState((s) => typePrice(s, line.selectionId, text))}
              onPrice={(side, price) => placeAt(line.selectionId, side, price)}
            />
          );
        })}
      </div>
    </div>
  );
}

const sharesText = (v: number) => `${v.toFixed(1)}%`;

function GridHeader({ store, marketId, mode, allPicked, onPickAll, perSide }: { store: ActiveMarketsStore; marketId: string; mode: StakingMode | null; allPicked: boolean; onPickAll: (on: boolean) => void; perSide: number }) {
  const back = useRef<HTMLSpanElement>(null);
  const lay = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    let last: unknown;
    const paint = () => {
      const market = marketOf(store, marketId);
      if (market === last) return;
      last = market;
      const shares = womShares(Array.isArray(market?.runners) ? (market!.runners as Dict[]) : []);
      if (back.current) back.current.textContent = sharesText(shares.back);
      if (lay.current) lay.current.textContent = sharesText(shares.lay);
    };
    paint();
    return store.subscribe(paint, ALL_KEY);
  }, [store, marketId]);
  return (
    <div className="pm-grid-header" style={{ display: "grid", gridTemplateColumns: columnsOf(mode, perSide), alignItems: "center", fontWeight: 600, padding: "2px 0" }}>
      <span>{tr("market.runner", "Runner")}</span>
      {mode ? <input type="checkbox" className="pm-grid-pick-all" aria-label="Select every runner" checked={allPicked} onChange={(e) => onPickAll(e.target.checked)} /> : <span>{tr("shared.pnl", "P&L")}</span>}
      <span className="pm-grid-back-head" style={{ gridColumn: `span ${perSide}`, background: BACK_STRONG, color: "#fff", textAlign: "center" }}>
        {tr("shared.back", "Back")} <span ref={back} data-wom="back" />
      </span>
      <span />
      <span className="pm-grid-lay-head" style={{ gridColumn: `span ${perSide}`, background: LAY_STRONG, color: "#fff", textAlign: "center" }}>
        {tr("shared.lay", "Lay")} <span ref={lay} data-wom="lay" />
      </span>
      {mode ? (
        <>
          <span title={tr("market.dutchingTraficLight", TRAFFIC_LIGHT_HELP)} className="pm-grid-odd-head">
            {tr("shared.odd", "Odd")} ⓘ
          </span>
          <span>{tr("shared.stake", "Stake")}</span>
          <span>{tr("shared.pnl", "P&L")}</span>
        </>
      ) : (
        <>
          <span>{tr("shared.wom", "WOM")}</span>
          <span>{tr("shared.total", "Total")}</span>
        </>
      )}
    </div>
  );
}

function columnsOf(mode: StakingMode | null, perSide: number): string {
  const cells = Array.from({ length: perSide * 2 + 1 }, () => "minmax(44px, 1fr)").join(" ");
  return mode ? `minmax(90px, 2fr) 60px ${cells} 110px 60px 60px` : `minmax(90px, 2fr) 60px ${cells} 70px 60px`;
}

interface GridRowProps {
  store: ActiveMarketsStore;
  marketId: string;
  line: RunnerLine;
  mode: StakingMode | null;
  perSide: number;
  fieldType: OddsFieldType;
  acceptable: readonly string[];
  selected: boolean;
  text: string;
  stakeText: string;
  whatIf?: number;
  pnl?: number;
  format: (v: number) => string;
  compact: (v: number) => string;
  onPick: (on: boolean) => void;
  onType: (text: string) => void;
  onPrice: (side: "back" | "lay", price: number | undefined) => void;
}

const pnlColour = (v: number) => (Math.round(v * 100) > 0 ? "#4ade80" : Math.round(v * 100) < 0 ? "#f87171" : undefined);

function GridRow(r: GridRowProps) {
  const rowRef = useRef<HTMLDivElement>(null);
  const latest = useRef(r);
  latest.current = r;
  const paint = useRef<() => void>(() => {});
  paint.current = () => {
    const el = rowRef.current;
    if (!el) return;
    const { store, marketId, line, perSide, fieldType, mode, selected, text, compact } = latest.current;
    const runner = liveRunnerOf(store, marketId, line.selectionId);
    const cells = gridCells(runner as never, perSide);
    const fill = (side: "back" | "lay", list: GridCell[]) =>
      list.forEach((c, i) => {
        const cell = el.querySelector<HTMLElement>(`[data-cell="${side}-${i}"]`);
        if (!cell) return;
        const best = side === "back" ? i === list.length - 1 : i === 0;
        cell.dataset.price = c.price === undefined ? "" : String(c.price);
        cell.style.background = side === "back" ? (best ? BACK_STRONG : BACK_LIGHT) : best ? LAY_STRONG : LAY_LIGHT;
        cell.children[0]!.textContent = c.price === undefined ? "" : fieldTextOfProbability(c.price, fieldType);
        cell.children[1]!.textContent = c.size > 0 ? compact(c.size) : "";
      });
    fill("back", cells.back);
    fill("lay", cells.lay);
    const last = lastPriceCell(runner?.lastPriceTraded, fieldType);
    const mid = el.querySelector<HTMLElement>('[data-cell="last"]');
    if (mid) {
      mid.children[0]!.textContent = last?.text ?? "";
      mid.children[1]!.textContent = last?.percent ?? "";
    }
    const wom = el.querySelector<HTMLElement>('[data-cell="wom"]');
    if (wom) {
      const shares = womShares(runner ? [runner as never] : []);
      const any = shares.back + shares.lay > 0;
      wom.style.background = any ? `linear-gradient(to right, ${WOM_BACK} ${shares.back}%, ${WOM_LAY} ${shares.back}%)` : "transparent";
      wom.textContent = any ? sharesText(Math.max(shares.back, shares.lay)) : "";
      wom.style.color = shares.back >= shares.lay ? "#1e3a8a" : "#7f1d1d";
    }
    const total = el.querySelector<HTMLElement>('[data-cell="total"]');
    if (total && runner) {
      const traded = tradedStore().runnerTradedTotal(runner) || num(runner.totalMatched);
      total.textContent = traded > 0 ? compact(traded) : "";
    }
    const light = el.querySelector<HTMLElement>("[data-light]");
    if (light) {
      const colour = mode && selected && runner ? trafficLight(runner as never, mode, text, fieldType, runner.tickSize ?? marketOf(store, marketId)?.tickSize) : null;
      light.dataset.light = colour ?? "";
      light.style.background = colour ? LIGHT_COLOURS[colour] : "transparent";
    }
  };
  useEffect(() => {
    paint.current();
    return r.store.subscribe(() => paint.current(), runnerKey(r.marketId, r.line.selectionId));
  }, [r.store, r.marketId, r.line.selectionId]);
  // what React changed (mode, cells per side, the typed text) is painted over at once
  useEffect(() => paint.current(), [r.mode, r.perSide, r.selected, r.text, r.fieldType]);

  const prefix = winningStatusPrefix(r.line.status);
  const click = (side: "back" | "lay", i: number) => {
    const v = rowRef.current?.querySelector<HTMLElement>(`[data-cell="${side}-${i}"]`)?.dataset.price;
    r.onPrice(side, v ? Number(v) : undefined);
  };
  const cell = (side: "back" | "lay", i: number) => (
    <button key={`${side}-${i}`} type="button" data-cell={`${side}-${i}`} className={`pm-grid-cell pm-grid-${side}`} onClick={() => click(side, i)} style={{ display: "flex", flexDirection: "column", alignItems: "center", border: 0, padding: "1px 0", color: "#0c0a09", minHeight: 30 }}>
      <span className="pm-grid-price" style={{ fontWeight: 600 }} />
      <span className="pm-grid-size" style={{ fontSize: 10 }} />
    </button>
  );
  return (
    <div ref={rowRef} className="pm-grid-row" data-selection-id={r.line.selectionId} style={{ display: "grid", gridTemplateColumns: columnsOf(r.mode, r.perSide), alignItems: "center", gap: 1, borderBottom: "1px solid #292524" }}>
      <span className="pm-grid-name" style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", color: prefix?.colour }}>
        {prefix?.text}
        {r.line.name}
      </span>
      {r.mode ? (
        <input type="checkbox" className="pm-grid-pick" aria-label={`Select ${r.line.name}`} checked={r.selected} onChange={(e) => r.onPick(e.target.checked)} />
      ) : (
        <span className="pm-grid-pnl" style={{ color: pnlColour(num(r.pnl)) }}>
          {r.pnl !== undefined ? r.format(num(r.pnl)) : ""}
        </span>
      )}
      {Array.from({ length: r.perSide }, (_, i) => cell("back", i))}
      <span data-cell="last" className="pm-grid-last" style={{ display: "flex", flexDirection: "column", alignItems: "center", color: "#d6d3d1" }}>
        <span />
        <span style={{ fontSize: 10 }} />
      </span>
      {Array.from({ length: r.perSide }, (_, i) => cell("lay", i))}
      {r.mode ? (
        r.selected ? (
          <>
            <span style={{ display: "inline-flex", alignItems: "center", gap: 3 }}>
              <OddsInput acceptableValues={r.acceptable} value={r.text} setValue={r.onType} />
              <span data-light="" style={{ width: 8, height: 8, borderRadius: 4, display: "inline-block" }} />
            </span>
            <span className="pm-grid-stake-out">{r.stakeText}</span>
            <span className="pm-grid-whatif" style={{ color: r.whatIf !== undefined ? pnlColour(r.whatIf) : undefined }}>
              {r.whatIf !== undefined ? r.format(r.whatIf) : ""}
            </span>
          </>
        ) : (
          <>
            <span />
            <span />
            <span />
          </>
        )
      ) : (
        <>
          <span data-cell="wom" className="pm-grid-wom" style={{ textAlign: "center", fontSize: 11 }} />
          <span data-cell="total" className="pm-grid-total" />
        </>
      )}
    </div>
  );
}
