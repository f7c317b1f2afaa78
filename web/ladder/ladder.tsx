// The interactive price ladder of one runner. React draws the frame once; the rows are painted on
// a canvas from the active markets store's snapshot, on the store's runner notifications and the
// ladder's refresh interval, without re-rendering the component tree for data.
import { memo, useContext, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { toast } from "react-toastify";
import { useActiveMarketsStore } from "../live/active-markets-provider";
import { runnerKey } from "../live/active-markets-store";
import { sameList } from "../live/market-selectors";
import { tradedStore, runnerRoutes } from "../live/traded";
import { useAccountOptional } from "../live/account-provider";
import { createBetProjection } from "../positions/bet-projection";
import { lookupTakerCostRate } from "../positions/fees";
import { createPnlProjection } from "../positions/pnl";
import { useUserSettings } from "../shell/user-settings";
import { i18n } from "../shell/i18n";
import { isBackSide, isLaySide } from "../shell/constants";
import { cashOutAtPrice, dragPlaceCells, dragPlaceRefusal, dragPlaceSummary, dragPlaceSummaryText, dragPlaceTargetRow, minimumShares, moveOrder, moveOutcomeText, planOrderReprice, repriceDropDecision, repriceRefusalText, repriceRequest, runWithConcurrency, DRAG_START_PX, type CellOutcome, type ToastText } from "./gestures";
import { canvasBand, cellOrder, cellWidthFor, clickAction, createClickGuard, createPaintClock, createPaintScheduler, feedStaleState, findRunner, FORCED_REPAINTS_MS, hoverOutlineWidth, hoverSide, marketArguments, PAINT_OVERSCAN_ROWS, pnlPercentDivisor, resolveColumnKeys, type CanvasBand } from "./ladder-model";
import { LadderMarketContext, RunnerBetStakesContext, type LadderMarketValue, type RunnerBetStakesValue } from "./ladder-market";
import {
  buildLadderRows,
  centerColumnKind,
  centreRowIndex,
  centreScrollOffset,
  clampFlashOpacity,
  createLadderPaintMemo,
  createTradeFlashStore,
  hitTestLadderCell,
  hitTestOrderPill,
  ladderColumnBold,
  ladderColumnFonts,
  ladderColumnWidths,
  ladderFontStack,
  ladderThemeColours,
  ladderTradedSums,
  layoutLadderColumns,
  needsRefresh,
  paintLadder,
  paintLadderHeader,
  unmatchedByPrice as groupUnmatched,
  type Column,
  type LadderRows,
  type LadderTheme,
  type RestingGroup,
} from "./painter";
import { useServices } from "./services-hub";
import { anchoredScrollTop, getCentsFold, getTickView, isCentMilliSwitch, orderPriceKey, resolveDisplayTickSize, resolveOrderGridTick, snapToTick, ticks } from "./ticks";
import { createWhatIfHover, whatIfForClick } from "./gestures";
import { onWhatIfPricesChange, whatIfPriceOf } from "./what-if-prices";

type Dict = Record<string, unknown>;

export const WINDOW_CLOSING_EVENT = "qv-window-closing";
const bets = createBetProjection({ ticks });
const pnl = createPnlProjection({ ticks });
export const EXIT_PNL_CACHE_MS = 2000;
// One formatter for every ladder: making an Intl formatter per cell costs more than drawing the cell.
const compactDepth = new Intl.NumberFormat("en", { notation: "compact", maximumSignificantDigits: 3 });

export interface LadderProps {
  selectionId: string | number;
  runnerTickSize?: number;
  shouldCenter?: boolean;
  setShouldCenter?: (on: boolean) => void;
  cellWidthOverride?: number;
  minimapWidthOverride?: number;
  setWhatIfPnL?: (next: { hoverSource: string | null; pnls: Record<string, number> | null } | ((s: { hoverSource: string | null; pnls: Record<string, number> | null }) => { hoverSource: string | null; pnls: Record<string, number> | null })) => void;
}

const t = (m: ToastText) => i18n.t(m.key, { defaultValue: m.text, ...(m.values ?? {}) });
const info = (m: ToastText) => toast.info(t(m));
const fail = (m: ToastText) => toast.error(t(m));

const sideOfOrder = (order: unknown): "back" | "lay" | undefined => {
  const side = (order as Dict | null)?.side;
  return isBackSide(side) || String(side).toUpperCase() === "BUY" ? "back" : isLaySide(side) || String(side).toUpperCase() === "SELL" ? "lay" : undefined;
};

function LadderView(props: LadderProps) {
  const store = useActiveMarketsStore();
  const market = useContext(LadderMarketContext);
  const stakes = useContext(RunnerBetStakesContext);
  const { settings, updateSettings } = useUserSettings();
  const services = useServices();
  const rootRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const spacerRef = useRef<HTMLDivElement>(null);
  const rowsCanvasRef = useRef<HTMLCanvasElement>(null);
  const headerCanvasRef = useRef<HTMLCanvasElement>(null);
  const minimapRef = useRef<HTMLCanvasElement>(null);
  const hoverRef = useRef<HTMLDivElement>(null);
  const ghostRef = useRef<HTMLDivElement>(null);
  const markerRef = useRef<HTMLDivElement>(null);
  const dragOverlayRef = useRef<HTMLDivElement>(null);
  const [stale, setStale] = useState<{ dim: boolean; banner: string | null; awaiting: boolean }>({ dim: false, banner: null, awaiting: false });

  // The account's available balance for drag-to-place, kept by a hidden reader.
  const balance = useRef<number | undefined>(undefined);
  // Everything the engine reads lives in one ref, refreshed on every render.
  const latest = useRef({ props, market, stakes, settings, services, updateSettings, balance });
  latest.current = { props, market, stakes, settings, services, updateSettings, balance };
  const engineRef = useRef<ReturnType<typeof createEngine> | null>(null);

  useLayoutEffect(() => {
    const engine = createEngine({
      store,
      latest,
      elements: {
        root: rootRef.current!,
        scroll: scrollRef.current!,
        spacer: spacerRef.current!,
        rows: rowsCanvasRef.current!,
        header: headerCanvasRef.current!,
        minimap: minimapRef.current!,
        hover: hoverRef.current!,
        ghost: ghostRef.current!,
        marker: markerRef.current!,
        dragOverlay: dragOverlayRef.current!,
      },
      onStale: (s) => setStale((old) => (old.dim === s.dim && old.banner === s.banner && old.awaiting === s.awaiting ? old : s)),
    });
    engineRef.current = engine;
    return () => {
      engine.dispose();
      engineRef.current = null;
    };
    // One engine per runner and store.
  }, [store, props.selectionId, market?.marketId]);

  // Settings, columns and widths change what is drawn.
  useEffect(() => engineRef.current?.settingsChanged(), [settings, props.cellWidthOverride, props.minimapWidthOverride, props.runnerTickSize, market?.tickSize]);

  useEffect(() => {
    if (!props.shouldCenter) return;
    engineRef.current?.centre(true);
    props.setShouldCenter?.(false);
  }, [props.shouldCenter]);

  const mg = (settings.marketGlobal ?? {}) as Dict;
  const rowHeight = Number(mg.ladderRowHeight) > 0 ? Number(mg.ladderRowHeight) : 20;
  const minimapWidth = typeof props.minimapWidthOverride === "number" && props.minimapWidthOverride >= 0 ? props.minimapWidthOverride : 8;
  const pnlActive = resolveColumnKeys((settings.ladderColumns as Dict | undefined)?.active).includes("pnl");
  const percent = mg.pnlInPercentage === true;
  const pnlLabel = percent ? i18n.t("runner.showPnlInDollars", { defaultValue: "Show P&L in $" }) : i18n.t("runner.showPnlAsPercent", { defaultValue: "Show P&L as %" });
  const pnlColumn = engineRef.current?.columnOf("pnl");

  const overlayBox: CSSProperties = { position: "absolute", pointerEvents: "none", display: "none", boxSizing: "border-box" };
  return (
    <div ref={rootRef} className="pm-ladder" data-selection-id={String(props.selectionId)} style={{ position: "relative", display: "flex", flexDirection: "column", height: "100%", minHeight: 0, userSelect: "none" }}>
      <FeedStaleOverlay dim={stale.dim} banner={stale.banner} awaiting={stale.awaiting} />
      {mg.dragToPlaceOnSeveralCells === true && <DragPlaceBalanceReader into={balance} />}
      <div style={{ display: "flex", flex: "0 0 auto", position: "relative" }}>
        <canvas ref={headerCanvasRef} className="pm-ladder-header" style={{ display: "block", height: rowHeight }} />
        {pnlActive && (
          <button
            type="button"
            title={pnlLabel}
            aria-label={pnlLabel}
            className="pm-ladder-pnl-unit"
            onMouseUp={(e) => e.currentTarget.blur()}
            onClick={() => updateSettings("marketGlobal.pnlInPercentage", !percent)}
            style={{ position: "absolute", top: 0, left: pnlColumn?.x ?? 0, width: pnlColumn?.width ?? 0, height: rowHeight, background: "transparent", border: 0, padding: 0, cursor: "pointer", color: "transparent" }}
          />
        )}
        <div style={{ width: minimapWidth, flex: "0 0 auto" }} />
      </div>
      <div style={{ display: "flex", flex: "1 1 auto", minHeight: 0 }}>
        <div ref={scrollRef} className="pm-ladder-rows" style={{ position: "relative", overflowY: "auto", overflowX: "hidden", flex: "1 1 auto", scrollbarWidth: "none" }}>
          <div ref={spacerRef} style={{ position: "relative", width: "100%" }}>
            <canvas ref={rowsCanvasRef} className="pm-ladder-canvas" style={{ position: "absolute", left: 0, top: 0, display: "block" }} />
            <div ref={hoverRef} className="pm-ladder-hover" style={overlayBox} />
            <div ref={ghostRef} className="pm-ladder-ghost" style={{ ...overlayBox, borderRadius: 2 }} />
            <div ref={markerRef} className="pm-ladder-whatif" style={overlayBox} />
            <div ref={dragOverlayRef} className="pm-ladder-drag" style={{ ...overlayBox, display: "none" }} />
          </div>
        </div>
        <canvas ref={minimapRef} className="pm-ladder-minimap" style={{ width: minimapWidth, flex: "0 0 auto", borderLeft: minimapWidth > 0 ? "1px solid #374151" : undefined, display: minimapWidth > 0 ? "block" : "none" }} />
      </div>
    </div>
  );
}

// Memoised: the ladder paints from the store itself, so its shell renders only when its props,
// settings or market context change, never because its card did.
export const Ladder = memo(LadderView);

// Keeps the available balance in a ref, so that balance updates never re-render the ladder.
function DragPlaceBalanceReader({ into }: { into: { current: number | undefined } }) {
  const account = useAccountOptional();
  const raw = (account?.accountFunds as Dict | null | undefined)?.availableToBetBalance;
  useEffect(() => {
    into.current = raw === undefined || raw === null || raw === "" || !Number.isFinite(Number(raw)) ? undefined : Number(raw);
    return () => void (into.current = undefined);
  }, [raw, into]);
  return null;
}

export function FeedStaleOverlay({ dim, banner, awaiting }: { dim: boolean; banner: string | null; awaiting: boolean }) {
  if (!dim) return null;
  return (
    <div
      className="pm-feed-stale"
      data-awaiting-fresh-book={awaiting ? "" : undefined}
      style={{ position: "absolute", inset: 0, background: "rgba(10, 10, 10, 0.55)", pointerEvents: "none", zIndex: 5 }}
    >
      {banner !== null && (
        <div
          role="status"
          style={{ position: "absolute", top: 12, left: "50%", transform: "translateX(-50%)", color: "#f7a23b", border: "1px solid #f7a23b", background: "rgba(20, 16, 10, 0.95)", textTransform: "uppercase", fontSize: 11, padding: "2px 6px", whiteSpace: "nowrap" }}
        >
          {`${i18n.t("ladder.feedStale", { defaultValue: "Feed stale — prices frozen" })} ${banner}`}
        </div>
      )}
    </div>
  );
}

// ---- the engine ---------------------------------------------------------------------------------

interface Elements {
  root: HTMLDivElement;
  scroll: HTMLDivElement;
  spacer: HTMLDivElement;
  rows: HTMLCanvasElement;
  header: HTMLCanvasElement;
  minimap: HTMLCanvasElement;
  hover: HTMLDivElement;
  ghost: HTMLDivElement;
  marker: HTMLDivElement;
  dragOverlay: HTMLDivElement;
}

interface Model {
  at: number;
  rows: LadderRows;
  unmatchedByPrice: Record<string, RestingGroup>;
  pnlDivisor: number;
  wom?: { lay?: number; back?: number };
  lastPriceTraded?: number;
  history: number[];
  marketStatus?: string;
  tradedSum: number;
  maxTraded: number;
  depthMax?: { lay: number; back: number };
}

type Latest = { current: { props: LadderProps; market: LadderMarketValue | null; stakes: RunnerBetStakesValue | null; settings: Dict; services: ReturnType<typeof useServices>; updateSettings: (path: string, value?: unknown) => void; balance: { current: number | undefined } } };

function createEngine({ store, latest, elements: el, onStale }: { store: ReturnType<typeof useActiveMarketsStore>; latest: Latest; elements: Elements; onStale: (s: { dim: boolean; banner: string | null; awaiting: boolean }) => void }) {
  const win = window;
  const doc = document;
  const mg = () => (latest.current.settings.marketGlobal ?? {}) as Dict;
  const glob = () => (latest.current.settings.global ?? {}) as Dict;
  const marketId = () => latest.current.market?.marketId ?? "";
  const selectionId = () => String(latest.current.props.selectionId);
  const rowHeight = () => (Number(mg().ladderRowHeight) > 0 ? Number(mg().ladderRowHeight) : 20);
  const refreshMs = () => {
    const v = Number(mg().ladderRefreshMs);
    return Number.isFinite(v) && mg().ladderRefreshMs !== undefined ? v : 33;
  };
  const marketRecord = (): Dict | undefined => store.getSnapshot()[marketId()] as Dict | undefined;
  const runnerRecord = (): Dict | undefined => findRunner(marketRecord(), selectionId());

  let disposed = false;
  let closing = false;
  let rows: number[] = [];
  let rowsKey = "";
  let rowsCacheKey = "";
  let gridKey = "";
  let displayTick = 0.01;
  let orderTick = 0.01;
  let columns: Column[] = [];
  let pillColumn: "center" | "traded" = "center";
  let band: CanvasBand | null = null;
  let bandDirty = true;
  // What the two canvases show, so that a paint draws only the rows that changed.
  const rowsMemo = createLadderPaintMemo();
  const headerMemo = createLadderPaintMemo();
  let model: Model | null = null;
  let forceModel = true;
  let theme: LadderTheme = ladderThemeColours({}, undefined);
  let containerWidth = 0;
  let viewportHeight = 0;
  let hovered: { rowIndex: number; columnKey: string } | null = null;
  let pointerInside = false;
  let lastInteraction = 0;
  let userScrolled = false;
  let centredOnce = false;
  let pendingCentre: ReturnType<typeof setTimeout> | null = null;
  let minimapAt = 0;
  let minimapTimer: ReturnType<typeof setTimeout> | null = null;
  let movePick: { price: number; side: "back" | "lay"; orders: unknown[] } | null = null;
  let pressPrice: number | undefined;
  let moveInFlight = false;
  let cashoutInFlight = false;
  let dragPlaceInFlight = false;
  let lastRowsMovedAt = 0;
  const guard = createClickGuard();
  const flashes = createTradeFlashStore({ durationMs: 750, alpha: clampFlashOpacity(mg().flashOpacity) });
  const traded = tradedStore();
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const later = (fn: () => void, ms: number) => {
    const h = setTimeout(() => {
      timers.delete(h);
      fn();
    }, ms);
    timers.add(h);
    return h;
  };

  const scheduler = createPaintScheduler(
    {
      now: () => performance.now(),
      setTimeout: (fn, ms) => paintClock.schedule(fn, ms, refreshMs()),
      clearTimeout: (h) => paintClock.cancel(h),
      requestAnimationFrame: (fn) => requestAnimationFrame(fn),
      cancelAnimationFrame: (h) => cancelAnimationFrame(h as number),
      isHidden: () => doc.visibilityState === "hidden",
    },
    () => paint(),
    refreshMs,
  );

  // ---- rows and columns -----------------------------------------------------------------------

  function computeRows(runner: Dict | undefined): number[] {
    const own = Number(latest.current.props.runnerTickSize);
    const tick = own > 0 ? own : Number(latest.current.market?.tickSize) || 0.01;
    const fold = mg().force99TickLadder === true;
    displayTick = resolveDisplayTickSize(tick, { centsFold: fold });
    orderTick = resolveOrderGridTick(tick, { centsFold: fold });
    const view = mg().tickView === "fullRange" ? "fullRange" : "standard";
    const grid = gridOf(displayTick, view);
    const extra: number[] = [];
    if (Math.abs(orderTick - displayTick) > 1e-12 || grid.length < gridOf(orderTick, "fullRange").length) {
      const keys = new Set(grid.map((p) => orderPriceKey(p)));
      for (const o of ((runner?.activeOrders as Dict | undefined)?.unmatched as Dict[] | undefined) ?? []) {
        const p = snapToTick(Number(o.price), orderTick);
        const k = orderPriceKey(p);
        if (k !== undefined && p > 0 && p < 1 && !keys.has(k)) {
          keys.add(k);
          extra.push(p);
        }
      }
    }
    const inverted = mg().invertedValuesInLadder === true;
    const cacheKey = `${displayTick}|${view}|${inverted}|${extra.join(",")}`;
    if (cacheKey === rowsCacheKey) return rows;
    rowsCacheKey = cacheKey;
    const all = [...grid, ...extra].sort((a, b) => a - b);
    return inverted ? all : all.reverse();
  }

  function layoutColumns() {
    const lc = (latest.current.settings.ladderColumns ?? {}) as Dict;
    const keys = resolveColumnKeys(lc.active);
    containerWidth = el.scroll.clientWidth || containerWidth;
    const width = cellWidthFor(latest.current.props.cellWidthOverride, containerWidth || 120, keys.length);
    columns = layoutLadderColumns(keys, width, ladderColumnWidths(lc.width));
    pillColumn = centerColumnKind(mg().restingOrderColumn, keys);
    const m = mg();
    theme = ladderThemeColours({ look: m.ladderLook, invert: m.invertedColorsInLadder === true, highlightBorder: m.oldLadderNoBorder !== true }, m.ladderSkin);
  }

  function syncRows(): boolean {
    const runner = runnerRecord();
    const next = computeRows(runner);
    const key = rowsCacheKey;
    const nextGrid = `${displayTick}|${mg().tickView === "fullRange" ? "fullRange" : "standard"}`;
    if (next === rows && key === rowsKey && nextGrid === gridKey) return false;
    const prev = rows;
    const prevGrid = gridKey;
    const inversionOnly = prev.length === next.length && prev.length > 0 && prev[0] === next[next.length - 1];
    if (nextGrid !== gridKey) flashes.clear();
    rows = next;
    rowsKey = key;
    gridKey = nextGrid;
    const h = rowHeight();
    el.spacer.style.height = `${rows.length * h}px`;
    bandDirty = true;
    forceModel = true;
    if (prev.length && !inversionOnly) {
      const prevTick = Number(prevGrid.split("|")[0]);
      const gridChanged = prevGrid !== nextGrid;
      if (gridChanged && !hovered) {
        if (!(prevTick !== displayTick && !isCentMilliSwitch(prevTick, displayTick))) centre(false);
      } else if (!gridChanged || isCentMilliSwitch(prevTick, displayTick)) {
        const anchorY = hovered ? hovered.rowIndex * h - el.scroll.scrollTop + h / 2 : viewportHeight / 2;
        const top = anchoredScrollTop({ prevTicks: prev, nextTicks: rows, scrollTop: el.scroll.scrollTop, rowHeight: h, anchorY });
        if (top !== undefined) el.scroll.scrollTop = top;
        hideHover();
      }
    }
    // A change of the row set moves the rows under the pointer; the first set does not.
    if (prev.length) {
      lastRowsMovedAt = performance.now();
      guard.rowsMoved(lastRowsMovedAt);
    }
    return true;
  }

  // ---- model ----------------------------------------------------------------------------------

  // The exit P&L per row, kept for a while under a fingerprint of the position and its pricing.
  let exitCache: { key: string; at: number; value: Record<string, number> | undefined } | null = null;
  function exitPnl(runner: Dict, m: Dict, inv: Dict, matched: Dict[], now: number): Record<string, number> | undefined {
    const shares = (Number(inv.yesShares) || 0) > 0 || (Number(inv.noShares) || 0) > 0;
    if (!shares && !matched.length) return undefined;
    const defs = latest.current.market?.definitions ?? {};
    const taker = mg().exitPnlTakerPricing !== false;
    const key = [inv.yesShares, inv.noShares, inv.avgYesEntry, inv.avgNoEntry, inv.realizedPnL, matched.length, lookupTakerCostRate(runner.conditionId, m.conditionId ?? marketId()), displayTick, defs.hedge, defs.betCommission, defs.discountRate, taker].map(String).join("|");
    if (exitCache && exitCache.key === key && now >= exitCache.at && now - exitCache.at < EXIT_PNL_CACHE_MS) return exitCache.value;
    let value: Record<string, number> | undefined;
    try {
      const all = pnl.calculateMarketExitPnL({ ...m, runners: [runner] }, { hedge: defs.hedge as boolean | undefined, betCommission: Number(defs.betCommission) || 0, discountRate: Number(defs.discountRate) || 0, exitPnlTakerPricing: taker });
      value = all[String(runner.selectionId ?? runner.id ?? selectionId())] as Record<string, number> | undefined;
    } catch {
      value = undefined;
    }
    exitCache = { key, at: now, value };
    return value;
  }

  function rebuildModel(now: number): Model {
    const runner = runnerRecord() ?? {};
    const m = marketRecord() ?? {};
    const keys = columns.map((c) => c.key);
    const rule = mg().showExchangeStakeOnOrders === true ? "stake" : "cost";
    const resting = groupUnmatched(
      runner as never,
      {
        getDisplayAmount: ({ bet }) => bets.getDisplayAmount(bet as Dict, "remaining", rule),
        sumOrdersByOdd: ({ orders }) => orders.reduce((s: number, o) => s + bets.getDisplayAmount(o as Dict, "remaining", rule), 0),
        isBack: (side) => sideOfOrder({ side }) === "back",
        isLay: (side) => sideOfOrder({ side }) === "lay",
        isCloseOrder: (o) => !!((o as Dict)?._displayIntent as Dict | undefined)?._isCloseOrder && String((o as Dict).rawSide).toUpperCase() !== "BUY",
      },
      { snapTick: orderTick },
    );
    const depth = theme.depthBars || mg().dataCellColouring !== false;
    const inv = (runner.runnerInventory ?? {}) as Dict;
    const matched = ((runner.activeOrders as Dict | undefined)?.matched as Dict[] | undefined) ?? [];
    const volume = keys.includes("traded") ? traded.runnerMoneyView(runner, displayTick).byPrice : undefined;
    const tradedByPrice = volume && volume.size > 0 ? volume : undefined;
    const exitPnLByPrice = keys.includes("pnl") ? exitPnl(runner, m, inv, matched, now) : undefined;
    const built = buildLadderRows(runner as never, rows, { tradedByPrice, exitPnLByPrice });
    const sums = ladderTradedSums(runner as never, rows, { depth, tradedByPrice });
    const wom = runner.wom as { back?: number; lay?: number } | undefined;
    void keys;
    return {
      at: now,
      rows: built,
      unmatchedByPrice: resting,
      pnlDivisor: mg().pnlInPercentage === true ? pnlPercentDivisor(inv, matched) : 0,
      wom: wom ? { back: wom.back, lay: wom.back !== undefined ? 1 - Number(wom.back) : undefined } : undefined,
      lastPriceTraded: Number.isFinite(Number(runner.lastPriceTraded)) ? Number(runner.lastPriceTraded) : undefined,
      history: ((runner.lastTradedHistory ?? runner.history) as number[] | undefined) ?? [],
      marketStatus: m.status as string | undefined,
      tradedSum: sums.tradedSum,
      maxTraded: sums.maxTraded,
      depthMax: sums.depthMax,
    };
  }

  // A row's price text depends only on the price, the display type and the two ticks: kept per
  // price until one of those changes, so that a paint makes no new text for rows it draws again.
  const priceTexts = new Map<number, string>();
  let priceTextsFor: { type: string; view: string; fold: boolean; displayTick: number; orderTick: number } = { type: "", view: "", fold: false, displayTick: NaN, orderTick: NaN };
  const priceText = (price: number) => {
    const type = String(((latest.current.settings.global ?? {}) as Dict).priceDisplayType ?? "impliedOdds");
    const view = getTickView();
    const fold = getCentsFold();
    const kept = priceTextsFor;
    if (kept.type !== type || kept.view !== view || kept.fold !== fold || kept.displayTick !== displayTick || kept.orderTick !== orderTick) {
      priceTexts.clear();
      priceTextsFor = { type, view, fold, displayTick, orderTick };
    }
    const hit = priceTexts.get(price);
    if (hit !== undefined) return hit;
    const fine = displayTick < 0.01 || (orderTick < 0.01 && Math.abs(price * 100 - Math.round(price * 100)) > 1e-9);
    const text = String(ticks.displayOddsWithType(price, type, displayTick, fine ? { maxSigFigs: true } : {}) ?? "");
    if (priceTexts.size >= 4096) priceTexts.clear();
    priceTexts.set(price, text);
    return text;
  };
  // A row's trade flash as the paint in progress shows it: one function for every paint (see
  // `pnlText`), reading the paint's time and opacity from here.
  let flashNow = 0;
  let flashOpacity: unknown;
  const flashAtPaint = (price: number) => flashAlpha(flashes.flashAt(price, flashNow), flashOpacity);
  const depthText = (v: number) => {
    const loc = latest.current.services.locationService as unknown as { formatNumberOverwrite?: (n: number, d?: number, l?: number) => string; formatCompact?: (n: number) => string } | undefined;
    if (mg().shortenNumbers === true && loc?.formatNumberOverwrite) return loc.formatNumberOverwrite(v, 0, 5);
    if (v >= 10_000) return compactDepth.format(v);
    return String(Math.round(v));
  };

  // ---- painting -------------------------------------------------------------------------------

  function ensureBand(): boolean {
    const h = rowHeight();
    viewportHeight = el.scroll.clientHeight || viewportHeight;
    const next = canvasBand({ viewportHeight, rowHeight: h, totalRows: rows.length, scrollTop: el.scroll.scrollTop, devicePixelRatio: win.devicePixelRatio || 1 });
    const width = Math.max(1, columns.length ? columns[columns.length - 1]!.x + columns[columns.length - 1]!.width : 1);
    const moved = !band || band.firstRow !== next.firstRow || band.rows !== next.rows || band.scale !== next.scale;
    if (moved || bandDirty) {
      const c = el.rows;
      const dw = Math.round(width * next.scale);
      if (c.width !== dw) c.width = dw;
      if (c.height !== next.deviceHeight) c.height = next.deviceHeight;
      c.style.width = `${width}px`;
      c.style.height = `${next.cssHeight}px`;
      c.style.top = `${next.top}px`;
      const hc = el.header;
      const hw = Math.round(width * next.scale);
      const hh = Math.round(h * next.scale);
      if (hc.width !== hw) hc.width = hw;
      if (hc.height !== hh) hc.height = hh;
      hc.style.width = `${width}px`;
      hc.style.height = `${h}px`;
      band = next;
      bandDirty = false;
      rowsMemo.clear();
      headerMemo.clear();
      return true;
    }
    return false;
  }

  function paint() {
    if (disposed || closing) return;
    if (!columns.length) layoutColumns();
    syncRows();
    const now = performance.now();
    if (needsRefresh({ now, cachedAt: model?.at ?? 0, refreshMs: refreshMs(), hasCache: model !== null, forceFresh: forceModel })) {
      model = rebuildModel(now);
      forceModel = false;
      reportStale(now);
    }
    const full = ensureBand();
    const b = band!;
    const h = rowHeight();
    const ctx = el.rows.getContext("2d");
    const m = model!;
    const settingsNow = mg();
    const lc = (latest.current.settings.ladderColumns ?? {}) as Dict;
    flashNow = now;
    flashOpacity = settingsNow.flashOpacity;
    if (ctx) {
      ctx.setTransform(b.scale, 0, 0, b.scale, 0, 0);
      const scrollTop = b.firstRow * h;
      const first = Math.floor(el.scroll.scrollTop / h);
      const last = Math.ceil((el.scroll.scrollTop + viewportHeight) / h);
      const start = full ? b.firstRow : Math.max(b.firstRow, first - PAINT_OVERSCAN_ROWS);
      const end = full ? b.firstRow + b.rows : Math.min(b.firstRow + b.rows, last + PAINT_OVERSCAN_ROWS);
      // Rows are redrawn one by one only where they meet on whole device pixels; elsewhere a row's
      // edge shares a pixel with its neighbour, and the band is drawn whole.
      const wholePixels = Math.abs(h * b.scale - Math.round(h * b.scale)) < 1e-6;
      paintLadder(ctx, {
        rows: m.rows,
        columns,
        rowHeight: h,
        scrollTop,
        viewportWidth: el.rows.width / b.scale,
        viewportHeight: b.cssHeight,
        theme,
        formatPrice: priceText,
        formatDepth: depthText,
        formatPnL: pnlText,
        unmatchedByPrice: m.unmatchedByPrice,
        history: m.history,
        marketStatus: m.marketStatus,
        highlightFirst3: settingsNow.justHighlight3BestPrices === true,
        boldCells: settingsNow.boldLadderCells === true,
        boldByColumn: ladderColumnBold(lc.bold),
        pnlPercentMode: settingsNow.pnlInPercentage === true,
        pnlDivisor: m.pnlDivisor,
        maxTraded: m.maxTraded,
        depthMax: m.depthMax,
        dataCells: theme.depthBars || settingsNow.dataCellColouring !== false,
        bandStart: start,
        bandEnd: end,
        flashAt: settingsNow.flashOnTrade === false ? undefined : flashAtPaint,
        lastPriceTraded: m.lastPriceTraded,
        fontFamily: ladderFontStack(settingsNow.ladderFont),
        fontByColumn: ladderColumnFonts(lc.font, lc.fontSize),
        gridWeight: settingsNow.ladderGridWeight,
        pillColumn,
        memo: wholePixels ? rowsMemo : undefined,
        pixelRatio: b.scale,
      });
    }
    const hctx = el.header.getContext("2d");
    if (hctx) {
      hctx.setTransform(b.scale, 0, 0, b.scale, 0, 0);
      paintLadderHeader(hctx, {
        columns,
        rowHeight: h,
        viewportWidth: el.header.width / b.scale,
        theme,
        wom: m.wom,
        lastPriceTraded: m.lastPriceTraded ?? null,
        formatPrice: priceText,
        pnlInPercentage: settingsNow.pnlInPercentage === true,
        tradedSum: m.tradedSum,
        formatDepth: depthText,
        fontFamily: ladderFontStack(settingsNow.ladderFont),
        gridWeight: settingsNow.ladderGridWeight,
        memo: headerMemo,
      });
    }
    placeMarker();
    paintMinimapSoon(now);
    if (flashes.active(now)) scheduler.request(false);
  }

  function reportStale(now: number) {
    const m = marketRecord();
    const awaiting = !m || m._awaitingFirstData === true;
    const last = Number(m?._lastUpdateAt ?? m?.lastUpdateAt);
    const s = feedStaleState({ awaiting, stale: m?._stale === true, lastUpdateAt: Number.isFinite(last) ? last : null, now: Date.now() });
    void now;
    onStale({ ...s, awaiting });
  }

  // ---- minimap --------------------------------------------------------------------------------

  // The minimap follows the ladder at most every 120 ms, painted in the same task as a ladder paint
  // so that WebKitGTK shows both in one update of the window; a fallback timer paints the last
  // change when no ladder paint follows.
  function paintMinimapSoon(now: number) {
    const wait = 120 - (now - minimapAt);
    if (wait <= 0) {
      if (minimapTimer) {
        clearTimeout(minimapTimer);
        timers.delete(minimapTimer);
        minimapTimer = null;
      }
      return paintMinimap();
    }
    if (minimapTimer) return;
    minimapTimer = later(() => {
      minimapTimer = null;
      paintMinimap();
    }, wait + 2 * Math.max(16, refreshMs()));
  }

  let minimapShown: (string | number)[] = [];
  function paintMinimap() {
    if (disposed || closing) return;
    minimapAt = performance.now();
    const c = el.minimap;
    const w = c.clientWidth || 0;
    const hgt = el.scroll.clientHeight || 0;
    if (!w || !hgt || !model) return;
    const total = Math.max(1, model.rows.length);
    const share = hgt / total;
    const inverted = mg().invertedColorsInLadder === true;
    const backRgb = inverted ? "248, 113, 113" : "96, 165, 250";
    const layRgb = inverted ? "96, 165, 250" : "248, 113, 113";
    // What the minimap draws, as style and rectangle; it is drawn only when that differs from
    // what it shows.
    const fills: (string | number)[] = [w, hgt, "rgba(17, 24, 39, 0.2)", 0, 0, w, hgt];
    let lastBack = -1;
    let firstLay = -1;
    let max = 0;
    // Depths only: the rows themselves are made for the rows the ladder paints.
    for (let i = 0; i < total; i++) {
      const r = model.rows.depthAt(i);
      if (!r) continue;
      if (r.back > 0) lastBack = i;
      if (r.lay > 0 && firstLay < 0) firstLay = i;
      max = Math.max(max, r.back, r.lay);
    }
    if (lastBack >= 0) fills.push(`rgba(${backRgb}, 0.12)`, 0, 0, w, (lastBack + 1) * share);
    if (firstLay >= 0) fills.push(`rgba(${layRgb}, 0.12)`, 0, firstLay * share, w, hgt - firstLay * share);
    for (let i = 0; i < total && max > 0; i++) {
      const r = model.rows.depthAt(i);
      const depth = r ? Math.max(r.back, r.lay) : 0;
      if (!r || depth <= 0) continue;
      const alpha = Math.min(0.3 + (0.7 * Math.log1p(depth)) / Math.log1p(max), 1);
      fills.push(`rgba(${r.back >= r.lay ? backRgb : layRgb}, ${alpha})`, 0, i * share, w, Math.max(share, 2));
    }
    const h = rowHeight();
    const top = (el.scroll.scrollTop / h) * share;
    const height = Math.max(8, (hgt / h) * share);
    fills.push("rgba(255, 255, 255, 0.25)", 0, top, w, height);
    if (c.width === w && c.height === hgt && sameList(fills, minimapShown)) return;
    if (c.width !== w) c.width = w;
    if (c.height !== hgt) c.height = hgt;
    const ctx = c.getContext("2d");
    if (!ctx) return;
    minimapShown = fills;
    ctx.clearRect(0, 0, w, hgt);
    for (let i = 2; i < fills.length; i += 5) {
      ctx.fillStyle = fills[i] as string;
      ctx.fillRect(fills[i + 1] as number, fills[i + 2] as number, fills[i + 3] as number, fills[i + 4] as number);
    }
    ctx.strokeStyle = "rgba(255, 255, 255, 0.5)";
    ctx.lineWidth = 1;
    ctx.strokeRect(0.5, top + 0.5, w - 1, height - 1);
  }

  // ---- overlays -------------------------------------------------------------------------------

  function columnOf(key: string): Column | undefined {
    return columns.find((c) => c.key === key);
  }

  function showHover(rowIndex: number, columnKey: string) {
    const c = columnOf(columnKey);
    if (!c || columnKey === "history") return hideHover();
    const h = rowHeight();
    const w = hoverOutlineWidth(h);
    const s = el.hover.style;
    s.display = "block";
    s.left = `${c.x + 1}px`;
    s.top = `${rowIndex * h + 1}px`;
    s.width = `${c.width - 2}px`;
    s.height = `${h - 2}px`;
    s.border = `${w}px solid ${theme.hoverOutline || "#FBBF24"}`;
  }
  function hideHover() {
    el.hover.style.display = "none";
    hovered = null;
  }

  function placeMarker() {
    const price = whatIfPriceOf(marketId(), selectionId());
    const s = el.marker.style;
    if (price === null || !rows.length) {
      s.display = "none";
      return;
    }
    let best = 0;
    rows.forEach((p, i) => {
      if (Math.abs(p - price) < Math.abs((rows[best] ?? 0) - price)) best = i;
    });
    const h = rowHeight();
    const top = el.scroll.scrollTop;
    const y = best * h;
    const centre = columnOf("center") ?? columns[0];
    const width = columns.length ? columns[columns.length - 1]!.x + columns[columns.length - 1]!.width : 0;
    s.display = "block";
    if (y + h <= top || y >= top + viewportHeight) {
      const above = y < top;
      const bh = Math.min(14, h);
      Object.assign(s, { left: `${centre?.x ?? 0}px`, width: `${centre?.width ?? 0}px`, top: `${above ? top : top + viewportHeight - bh}px`, height: `${bh}px`, background: theme.hoverOutline, borderRadius: `${bh / 2}px`, border: "0", fontSize: "9px", lineHeight: `${bh}px`, textAlign: "center", color: "#111", opacity: "1" });
      el.marker.textContent = above ? "▲" : "▼";
    } else {
      Object.assign(s, { left: "0px", width: `${width}px`, top: `${y}px`, height: `${h}px`, background: hexAlpha(theme.hoverOutline, 0.16), borderRadius: "0", border: "0", opacity: "1" });
      el.marker.textContent = "";
    }
  }

  // ---- centring -------------------------------------------------------------------------------

  function centre(fromUser: boolean) {
    if (!rows.length) syncRows();
    const h = rowHeight();
    const index = centreRowIndex(runnerRecord() as never, rows);
    if (index < 0) return;
    viewportHeight = el.scroll.clientHeight || viewportHeight;
    const top = centreScrollOffset({ rowIndex: index, rowHeight: h, viewportHeight, totalRows: rows.length });
    const moved = Math.abs(el.scroll.scrollTop - top) >= 1;
    el.scroll.scrollTop = top;
    if (moved || pointerInside) {
      lastRowsMovedAt = performance.now();
      guard.rowsMoved(lastRowsMovedAt);
    }
    void fromUser;
    scheduler.request(true);
  }

  function armInitialCentre() {
    if (centredOnce || pendingCentre) return;
    const r = runnerRecord();
    const hasMid = r && (Number.isFinite(Number((r.best as Dict | undefined)?.back)) || Number.isFinite(Number((r.best as Dict | undefined)?.lay)) || Number.isFinite(Number(r.lastPriceTraded)));
    if (!hasMid) return;
    pendingCentre = later(() => {
      pendingCentre = null;
      centredOnce = true;
      if (!userScrolled) centre(false);
    }, 400);
  }

  // ---- orders ---------------------------------------------------------------------------------

  function forcedRepaints() {
    forceModel = true;
    for (const ms of FORCED_REPAINTS_MS) {
      if (ms === 0) scheduler.request(true);
      else later(() => {
        forceModel = true;
        scheduler.request(true);
      }, ms);
    }
  }

  const typedAmount = () => Number(latest.current.stakes?.runnerSelectedBetStake?.value) || 0;
  const stakePlan = () => latest.current.market?.resolveRunnerBetStakePlan?.(selectionId()) ?? (latest.current.market?.definitions?.betStakePlan as string | undefined) ?? "stake";
  const marketArgs = () => marketArguments(marketRecord(), latest.current.market?.definitions, stakePlan());
  const serviceOpts = () => ({ soundService: latest.current.services.soundService });

  function placeFromCell(side: "back" | "lay", price: number) {
    const runner = runnerRecord();
    if (!runner) return;
    const own = Number(latest.current.props.runnerTickSize);
    const order = cellOrder({
      side,
      price,
      typed: typedAmount(),
      stakePlan: stakePlan(),
      cashoutMode: glob().cashoutMode,
      plantSeveralHedges: glob().plantSeveralHedges === true,
      marketId: marketId(),
      selectionId: selectionId(),
      runner,
      runnerTick: own > 0 ? own : Number(runner.tickSize) || Number(latest.current.market?.tickSize) || 0.01,
      marketStatus: marketRecord()?.status,
    });
    const bet = latest.current.services.betService;
    const sent = order.call === "placeMarketSuspendedBet" ? bet.placeMarketSuspendedBet(order.args) : bet.placeBet(order.request, marketArgs(), latest.current.settings, serviceOpts());
    forcedRepaints();
    return sent;
  }

  function ordersAtPrice(price: number): unknown[] {
    const snapped = snapToTick(price, orderTick);
    return model?.unmatchedByPrice[String(snapped)]?.bets ?? [];
  }

  // ---- pointer --------------------------------------------------------------------------------

  const rel = (e: MouseEvent) => {
    const r = el.spacer.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  const hit = (e: MouseEvent) => {
    const { x, y } = rel(e);
    return hitTestLadderCell({ x, y, scrollTop: 0, rowHeight: rowHeight(), columns, rows });
  };
  const pillHit = (e: MouseEvent) => {
    const { x, y } = rel(e);
    return hitTestOrderPill({ x, y, scrollTop: 0, rowHeight: rowHeight(), columns, rows, unmatchedByPrice: model?.unmatchedByPrice, resolveSide: sideOfOrder, pillColumn });
  };

  function onMove(e: MouseEvent) {
    lastInteraction = performance.now();
    const cell = hit(e);
    if (!cell || cell.columnKey === "history") {
      hideHover();
      hoverBridge(null);
      return;
    }
    hovered = { rowIndex: cell.rowIndex, columnKey: cell.columnKey };
    showHover(cell.rowIndex, cell.columnKey);
    const side = hoverSide(cell.columnKey, mg().invertedColorsInLadder === true);
    hoverBridge(side && cell.price !== undefined ? { odd: cell.price, side } : null);
  }

  function onEnter() {
    pointerInside = true;
    lastInteraction = performance.now();
  }
  function onLeave() {
    pointerInside = false;
    hideHover();
    hoverBridge(null);
  }

  // The what-if P&L of the hovered price, written to the market's store.
  const hoverBridge = (() => {
    const run = createWhatIfHover(
      { now: () => performance.now(), frame: (fn) => void requestAnimationFrame(fn), isHidden: () => doc.visibilityState === "hidden" },
      (hover) => {
        const set = latest.current.props.setWhatIfPnL;
        if (!set) return;
        const id = selectionId();
        if (!hover) return set((s) => (s.hoverSource === id ? { hoverSource: null, pnls: null } : s));
        const runner = runnerRecord();
        if (!runner) return;
        const pnls = whatIfForClick({
          marketPnL: latest.current.market?.marketPnL,
          runner,
          marketId: marketId(),
          selectionId: id,
          side: hover.side,
          price: hover.odd,
          typed: typedAmount(),
          stakePlan: stakePlan(),
          cashoutMode: glob().cashoutMode,
          marketRunners: ((marketRecord()?.runners as Dict[] | undefined) ?? []),
          hedgeCancelsResting: glob().cancelUnmatchedOnTrade === true,
          minContracts: minimumShares(latest.current.market?.definitions, marketRecord()),
          feeRate: latest.current.market?.takerFeeRate ?? 0,
          asTyped: glob().plantSeveralHedges === true,
        });
        set({ hoverSource: id, pnls });
      },
    );
    return (hover: { odd: number; side: "back" | "lay" } | null) => {
      if (!latest.current.props.setWhatIfPnL) return;
      run(hover, [typedAmount(), stakePlan(), glob().cashoutMode, mg().invertedColorsInLadder]);
    };
  })();

  // Drag state of the current press.
  let reprice: { pick: NonNullable<ReturnType<typeof pillHit>>; x: number; y: number; active: boolean; target?: { price?: number; columnKey?: string } } | null = null;
  let place: { pressRow: number; pressY: number; clientY: number; row: number; column: "back" | "lay"; ticks: number[]; startedAt: number } | null = null;

  function endDragListeners() {
    doc.removeEventListener("mousemove", onDocMove, true);
    doc.removeEventListener("mouseup", onDocUp, true);
    doc.removeEventListener("keydown", onDocKey, true);
    win.removeEventListener("blur", onBlur);
    el.root.style.cursor = "";
    el.ghost.style.display = "none";
    el.dragOverlay.style.display = "none";
  }
  function startDragListeners() {
    doc.addEventListener("mousemove", onDocMove, true);
    doc.addEventListener("mouseup", onDocUp, true);
    doc.addEventListener("keydown", onDocKey, true);
    win.addEventListener("blur", onBlur);
  }

  function onDown(e: MouseEvent) {
    if (place) endPlace(false);
    if (e.button !== 0) return;
    ensureModel();
    const cell = hit(e);
    pressPrice = cell?.price;
    movePick = null;
    if (mg().dragToPlaceOnSeveralCells === true && cell && (cell.columnKey === "back" || cell.columnKey === "lay") && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
      place = { pressRow: cell.rowIndex, pressY: rel(e).y, clientY: e.clientY, row: cell.rowIndex, column: cell.columnKey, ticks: rows, startedAt: performance.now() };
      startDragListeners();
      return;
    }
    const pick = pillHit(e);
    if (pick) movePick = pick;
    if (pick && mg().dragToReprice !== false) {
      reprice = { pick, x: e.clientX, y: e.clientY, active: false };
      startDragListeners();
    }
  }

  function onDocMove(e: MouseEvent) {
    if (place) {
      place.clientY = e.clientY;
      updatePlace();
      return;
    }
    if (!reprice) return;
    if (!reprice.active && Math.hypot(e.clientX - reprice.x, e.clientY - reprice.y) <= DRAG_START_PX) return;
    reprice.active = true;
    const cell = hit(e);
    reprice.target = { price: cell?.price, columnKey: cell?.columnKey };
    const decision = repriceDropDecision({ pick: reprice.pick, targetPrice: cell?.price, columnKey: cell?.columnKey });
    el.root.style.cursor = decision.action === "invalid" ? "not-allowed" : "grabbing";
    if (cell) {
      const c = columnOf(pillColumn) ?? columnOf("center") ?? columns[0];
      const h = rowHeight();
      Object.assign(el.ghost.style, { display: "block", left: `${c?.x ?? 0}px`, width: `${c?.width ?? 0}px`, top: `${cell.rowIndex * h}px`, height: `${h}px`, background: theme.hoverOutline, opacity: decision.action === "invalid" ? "0.25" : "0.75" });
    }
  }

  function onDocUp(e: MouseEvent) {
    if (place) {
      place.clientY = e.clientY;
      updatePlace();
      const moved = place.row !== place.pressRow;
      if (moved) finishPlace();
      else endPlace(false);
      return;
    }
    const r = reprice;
    reprice = null;
    endDragListeners();
    if (!r || !r.active) return;
    guard.repriceDropped(performance.now());
    const decision = repriceDropDecision({ pick: r.pick, targetPrice: r.target?.price, columnKey: r.target?.columnKey });
    const main = latest.current.market?.isMainWindow === true;
    if (decision.action === "switch") return void info({ key: "ladder.switchSideNotSupported", text: "Drop on the same side to move an order" });
    if (decision.action === "invalid") return void (main && info({ key: "ladder.dropNotValidHere", text: "Drop on a price in the same column" }));
    void moveFirstOrder(decision.side, decision.toPrice, decision.orders);
  }

  function onDocKey(e: KeyboardEvent) {
    if (e.key !== "Escape") return;
    if (place) return endPlace(true);
    if (reprice) {
      reprice = null;
      endDragListeners();
    }
  }
  function onBlur() {
    if (place) endPlace(true);
  }

  async function moveFirstOrder(side: "back" | "lay", toPrice: number, orders: unknown[]) {
    if (moveInFlight) return;
    const main = latest.current.market?.isMainWindow === true;
    const m = marketRecord() ?? {};
    if (m.status === "CLOSED" || m.status === "SUSPENDED") return void (main && info({ key: "ladder.repriceMarketClosed", text: "The market is not accepting orders right now." }));
    const order = orders[0] as Dict | undefined;
    const runner = runnerRecord();
    if (!order || !runner) return void (main && info({ key: "ladder.repriceUnavailable", text: "Could not move that order here." }));
    // The smallest order the market takes, not a fixed share count.
    const min = minimumShares(latest.current.market?.definitions, m);
    const plan = planOrderReprice({ runnerData: runner, order, displaySide: side, toPrice, minShares: min });
    if (!plan.ok) return void (main && info(repriceRefusalText(plan.reason, min)));
    moveInFlight = true;
    const bet = latest.current.services.betService;
    try {
      const result = await moveOrder({
        plan,
        order,
        marketId: marketId(),
        cancelBet: (args) => bet.cancelBet(args),
        placeAt: ({ displayPrice, displayStakeValue }) => {
          const request = repriceRequest({ plan, order, marketId: marketId(), selectionId: selectionId(), runnerData: runner, displayPrice, displayStakeValue });
          if (request.error) return request;
          return bet.placeBet(request, marketArgs(), latest.current.settings, serviceOpts());
        },
      });
      const text = moveOutcomeText(result);
      if (text && main) fail(text);
    } finally {
      moveInFlight = false;
      forcedRepaints();
    }
  }

  function updatePlace() {
    if (!place) return;
    const r = el.spacer.getBoundingClientRect();
    const h = rowHeight();
    place.row = dragPlaceTargetRow({ pressRow: place.pressRow, pressY: place.pressY, pointerY: place.clientY - r.top, rowHeight: h, totalRows: rows.length, scrollTop: el.scroll.scrollTop, viewportHeight });
    const lo = Math.min(place.row, place.pressRow);
    const hi = Math.max(place.row, place.pressRow);
    const s = el.dragOverlay.style;
    if (hi - lo < 1) {
      s.display = "none";
      return;
    }
    const cells = placeCells();
    const c = columnOf("center") ?? columnOf(place.column);
    el.dragOverlay.replaceChildren(
      ...cells.map((cell) => {
        const d = doc.createElement("div");
        const px = Math.max(9, Math.round(h * 0.6));
        d.style.cssText = `height:${h}px;font:bold ${px}px sans-serif;line-height:${h}px;text-align:center;color:#fff;box-sizing:border-box;${cell.status === "place" ? "background:#14805e;border-bottom:1px solid rgba(0, 0, 0, 0.25)" : ""}`;
        d.textContent = cell.status === "place" && cell.cost !== undefined ? cell.cost.toFixed(2) : "";
        return d;
      }),
    );
    Object.assign(s, { display: "block", left: `${c?.x ?? 0}px`, width: `${c?.width ?? 0}px`, top: `${lo * h}px`, height: `${(hi - lo + 1) * h}px` });
  }

  function placeSide(): "back" | "lay" {
    const col = place?.column ?? "back";
    return mg().invertedColorsInLadder === true ? (col === "back" ? "lay" : "back") : col;
  }

  function placeCells() {
    if (!place) return [];
    const step = place.row >= place.pressRow ? 1 : -1;
    const prices: number[] = [];
    for (let i = place.pressRow; step > 0 ? i <= place.row : i >= place.row; i += step) prices.push(place.ticks[i] as number);
    const m = marketRecord();
    return dragPlaceCells({ prices, side: placeSide(), typed: typedAmount(), stakePlan: stakePlan(), runner: runnerRecord() ?? {}, marketId: marketId(), selectionId: selectionId(), minimum: minimumShares(latest.current.market?.definitions, m) });
  }

  function endPlace(swallow: boolean) {
    place = null;
    endDragListeners();
    if (swallow) guard.swallow();
  }

  function finishPlace() {
    const g = place!;
    const cells = placeCells();
    endPlace(true);
    const runner = runnerRecord() ?? {};
    const m = marketRecord() ?? {};
    const side = placeSide();
    const inv = (runner.runnerInventory ?? {}) as Dict;
    const opposite = Number(side === "back" ? inv.noShares : inv.yesShares) || 0;
    const balanceRaw = latest.current.balance.current ?? latest.current.market?.availableBalance;
    const refusal = dragPlaceRefusal({
      busy: dragPlaceInFlight,
      gridMoved: g.ticks !== rows || lastRowsMovedAt > g.startedAt - 250,
      runner,
      marketStatus: m.status,
      typed: typedAmount(),
      side,
      oppositeShares: opposite,
      minimum: minimumShares(latest.current.market?.definitions, m),
      placeTotal: cells.filter((c) => c.status === "place").reduce((s, c) => s + (c.cost ?? 0), 0),
      balance: typeof balanceRaw === "number" ? balanceRaw : undefined,
    });
    if (refusal) return void fail(refusal);
    dragPlaceInFlight = true;
    const outcomes: CellOutcome[] = cells.map((c) => (c.status === "place" ? "aborted" : c.status));
    let stopped = false;
    const placeable = cells.map((c, i) => ({ c, i })).filter((x) => x.c.status === "place");
    void runWithConcurrency(
      placeable,
      3,
      async ({ c, i }) => {
        const live = marketRecord() ?? {};
        const r = runnerRecord();
        const heldNow = Number(((r?.runnerInventory ?? {}) as Dict)[side === "back" ? "noShares" : "yesShares"]) || 0;
        if (live.status !== "OPEN" || !r || r.status === "REMOVED" || heldNow >= minimumShares(latest.current.market?.definitions, live)) {
          stopped = true;
          outcomes[i] = "stopped";
          return;
        }
        const best = (r.best ?? {}) as Dict;
        const opp = Number(side === "back" ? best.lay : best.back);
        if (!(opp > 0) || (side === "back" ? c.price >= opp - 1e-9 : c.price <= opp + 1e-9)) {
          outcomes[i] = "crosses";
          return;
        }
        try {
          const answer = (await placeFromCell(side, c.price)) as Dict | null | undefined;
          outcomes[i] = answer && !answer.error ? "placed" : "rejected";
        } catch {
          outcomes[i] = "rejected";
        }
      },
      { shouldStart: () => !stopped && !closing && !disposed },
    ).then(() => {
      dragPlaceInFlight = false;
      if (closing || disposed) return;
      const summary = dragPlaceSummary(outcomes);
      const text = i18n.t("market.dragPlace.placed", { defaultValue: dragPlaceSummaryText(summary), placed: summary.placed, total: summary.total });
      const full = dragPlaceSummaryText(summary).replace(/^Placed \d+ of \d+/, text);
      if (summary.level === "info") toast.info(full);
      else toast.error(full);
    });
  }

  // Clicks act on the data as it is now, even before the next paint.
  function ensureModel() {
    syncRows();
    const now = performance.now();
    if (!model || needsRefresh({ now, cachedAt: model.at, refreshMs: refreshMs(), hasCache: true, forceFresh: forceModel })) {
      model = rebuildModel(now);
      forceModel = false;
    }
  }

  function onClick(e: MouseEvent) {
    const now = performance.now();
    if (guard.blocks(now)) return;
    ensureModel();
    const cell = hit(e);
    if (!cell || cell.price === undefined) return;
    const m = marketRecord() ?? {};
    const runner = runnerRecord() ?? {};
    const price = movePick?.price ?? pressPrice ?? cell.price;
    const atPrice = cell.columnKey === pillColumn ? ordersAtPrice(price) : [];
    const action = clickAction({
      columnKey: cell.columnKey,
      pillColumn,
      marketStatus: m.status,
      runnerStatus: runner.status,
      placeBetOnMarketSuspended: mg().placeBetOnMarketSuspended === true,
      isMainWindow: latest.current.market?.isMainWindow === true,
      plantSeveralHedges: glob().plantSeveralHedges === true,
      invertedColors: mg().invertedColorsInLadder === true,
      centerOnColumnClick: mg().centerLadderOnColumnClick !== false,
      gestureInFlight: cashoutInFlight || moveInFlight,
      hasOrdersAtPrice: atPrice.length > 0,
    });
    const bet = latest.current.services.betService;
    switch (action.kind) {
      case "place":
        void placeFromCell(action.side, cell.price);
        break;
      case "cancel":
        void bet.cancelBet({ bets: atPrice, marketId: marketId() });
        forcedRepaints();
        break;
      case "centre":
        centre(true);
        break;
      case "hedge":
        void bet.placeHedge({ displayPrice: cell.price, readState: () => ({ runnerData: { ...runnerRecord(), tickSize: displayTick }, marketData: marketRecord(), marketDefinitions: latest.current.market?.definitions }) });
        forcedRepaints();
        break;
      case "cashout": {
        void cashOutAtPrice({
          marketData: m,
          runnerData: runner,
          settings: latest.current.settings as never,
          marketDefinitions: latest.current.market?.definitions ?? {},
          betService: bet as never,
          soundService: latest.current.services.soundService,
          center: cell.price,
          setIsPlacingBet: (on) => void (cashoutInFlight = on),
          notify: (level, text) => (level === "info" ? toast.info(text) : toast.error(text)),
          isMainWindow: latest.current.market?.isMainWindow === true,
        });
        forcedRepaints();
        break;
      }
      default:
    }
    movePick = null;
    pressPrice = undefined;
  }

  function onScroll() {
    const firstVisible = Math.floor(el.scroll.scrollTop / rowHeight());
    if (!band || firstVisible < band.firstRow || firstVisible > band.firstRow + band.rows) bandDirty = true;
    if (place) updatePlace();
    scheduler.request(true);
  }
  function onWheel() {
    userScrolled = true;
    lastInteraction = performance.now();
  }
  function onMinimapClick(e: MouseEvent) {
    userScrolled = true;
    lastInteraction = performance.now();
    const r = el.minimap.getBoundingClientRect();
    const share = (e.clientY - r.top) / Math.max(1, r.height);
    const h = rowHeight();
    el.scroll.scrollTop = Math.max(0, share * rows.length * h - viewportHeight / 2);
  }
  function onMinimapWheel(e: WheelEvent) {
    userScrolled = true;
    lastInteraction = performance.now();
    el.scroll.scrollTop += 3 * e.deltaY;
    e.preventDefault();
  }

  // ---- wiring ---------------------------------------------------------------------------------

  const onData = () => {
    armInitialCentre();
    scheduler.request(false);
  };
  const unsubscribers: (() => void)[] = [];
  unsubscribers.push(store.subscribe(onData, runnerKey(marketId(), selectionId())));
  unsubscribers.push(store.subscribe(() => {
    reportStale(performance.now());
    scheduler.request(false);
  }, marketId()));
  unsubscribers.push(onWhatIfPricesChange(() => placeMarker()));
  // Trades of this runner's tokens: the volume changed, and the traded prices flash.
  const tradedTokens = () => {
    const r = runnerRecord();
    const ids = [...(r ? runnerRoutes(r).map((x) => x.token) : []), r?.selectionId, r?.id, selectionId()];
    return [...new Set(ids.filter((v) => v !== undefined && v !== null && v !== "").map(String))];
  };
  unsubscribers.push(
    traded.onTradedChange((prints) => {
      forceModel = true;
      const r = runnerRecord();
      if (prints && r && mg().flashOnTrade !== false) {
        const now = performance.now();
        for (const [price, size] of traded.tradedByPrice(r, prints, displayTick)) flashes.note(Number(price), size, now);
      }
      scheduler.request(false);
    }, tradedTokens),
  );
  const onClosing = () => {
    closing = true;
    scheduler.stop();
  };
  const onVisibility = () => {
    if (doc.visibilityState === "visible") scheduler.request(true);
  };
  win.addEventListener(WINDOW_CLOSING_EVENT, onClosing);
  doc.addEventListener("visibilitychange", onVisibility);
  el.scroll.addEventListener("mousemove", onMove);
  el.scroll.addEventListener("mouseenter", onEnter);
  el.scroll.addEventListener("mouseleave", onLeave);
  el.scroll.addEventListener("mousedown", onDown);
  el.scroll.addEventListener("click", onClick);
  el.scroll.addEventListener("scroll", onScroll, { passive: true });
  el.scroll.addEventListener("wheel", onWheel, { passive: true });
  el.minimap.addEventListener("click", onMinimapClick);
  el.minimap.addEventListener("wheel", onMinimapWheel);
  const resize = typeof ResizeObserver !== "undefined" ? new ResizeObserver(() => {
    layoutColumns();
    bandDirty = true;
    scheduler.request(true);
  }) : null;
  resize?.observe(el.scroll);
  let dprQuery: MediaQueryList | null = null;
  const onDpr = () => {
    bandDirty = true;
    watchDpr();
    scheduler.request(true);
  };
  const watchDpr = () => {
    dprQuery?.removeEventListener?.("change", onDpr);
    dprQuery = typeof win.matchMedia === "function" ? win.matchMedia(`(resolution: ${win.devicePixelRatio || 1}dppx)`) : null;
    dprQuery?.addEventListener?.("change", onDpr);
  };
  watchDpr();
  const autoScroll = setInterval(() => {
    if (glob().enableAutoScroll !== true || doc.visibilityState === "hidden" || pointerInside) return;
    if (performance.now() - lastInteraction > 4000) centre(false);
  }, 2000);
  // Warm the order path for this runner's tokens; once more when no token is known yet.
  const warm = () => {
    const r = runnerRecord();
    const ids = [...new Set([selectionId(), (r?.backRoute as Dict | undefined)?.tokenId, (r?.layRoute as Dict | undefined)?.tokenId].filter((v) => v !== undefined && v !== null && v !== "").map(String))];
    void latest.current.services.betService.warmOrderPlacement?.({ tokenIds: ids })?.catch?.(() => {});
    return !!(r?.backRoute as Dict | undefined)?.tokenId;
  };
  if (!warm()) later(warm, 1500);
  void doc.fonts?.ready?.then(() => {
    // Loaded faces change the glyphs of unchanged text: everything is drawn again.
    forceModel = true;
    bandDirty = true;
    scheduler.request(true);
  });

  layoutColumns();
  syncRows();
  armInitialCentre();
  scheduler.request(true);

  return {
    settingsChanged() {
      layoutColumns();
      forceModel = true;
      bandDirty = true;
      scheduler.request(true);
    },
    centre: (fromUser: boolean) => centre(fromUser),
    columnOf,
    dispose() {
      disposed = true;
      scheduler.stop();
      unsubscribers.forEach((u) => u());
      win.removeEventListener(WINDOW_CLOSING_EVENT, onClosing);
      doc.removeEventListener("visibilitychange", onVisibility);
      endDragListeners();
      resize?.disconnect();
      dprQuery?.removeEventListener?.("change", onDpr);
      clearInterval(autoScroll);
      timers.forEach((h) => clearTimeout(h));
    },
  };
}

// One clock for the timed paints of every ladder of the page.
const paintClock = createPaintClock({
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  queueMicrotask: (fn) => queueMicrotask(fn),
});

// Declared once, not in the paint that passes it: the functions a paint writes inside itself are
// made anew whenever JavaScriptCore throws the paint's own code away (see `buildLadderRows`), and
// this is called for every row.
const pnlText = (v: number) => (Math.abs(v) < 10_000 ? v.toFixed(2) : String(Math.round(v)));
// The flash's opacity follows the setting as it is now.
const flashAlpha = (f: { alpha: number; size: number } | undefined, opacity: unknown) => (f ? { ...f, alpha: clampFlashOpacity(opacity) } : undefined);

const grids = new Map<string, number[]>();
function gridOf(tick: number, view: "standard" | "fullRange"): number[] {
  const key = `${tick}|${view}`;
  let grid = grids.get(key);
  if (!grid) grids.set(key, (grid = ticks.getLadderTicks({ tickSize: tick, view }).map(Number)));
  return grid;
}

function hexAlpha(colour: string | undefined, alpha: number): string {
  const c = colour ?? "#FBBF24";
  const m = /^#([0-9a-f]{6})$/i.exec(c);
  if (!m) return c;
  const n = parseInt(m[1] as string, 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}
