// The ladder view's rules that need no page: columns, the canvas band and its device scale, paint
// scheduling, the click guard, what a click does, the order request of a cell, the stale banner and
// the if-loses P&L. The component in ladder.tsx wires them to canvases and the stores.
import { convertStake } from "../account/trading-constants";
import { snapToTick } from "./ticks";
import { rawStakeFor, stakePlanAmounts } from "./runner-card-model";

type Dict = Record<string, unknown>;

export const DEFAULT_COLUMNS = Object.freeze(["history", "pnl", "lay", "center", "back"]);
const KNOWN_COLUMNS = new Set(["history", "pnl", "lay", "center", "back", "traded"]);
export const OVERSCAN_ROWS = 20;
export const PAINT_OVERSCAN_ROWS = 10;
export const MAX_CANVAS_DEVICE_PX = 32_000;
export const CLICK_GUARD_MS = 250;
export const REPRICE_DROP_GUARD_MS = 300;
export const STALE_AFTER_MS = 45_000;
export const FORCED_REPAINTS_MS = Object.freeze([0, 40, 120]);

// Runners of a market record: by selection id, else the first whose selectionId or id matches.
export function findRunner(market: Dict | null | undefined, selectionId: unknown): Dict | undefined {
  if (!market) return undefined;
  const key = String(selectionId);
  const byId = (market.runnerBySelectionId as Record<string, Dict> | undefined)?.[key];
  if (byId) return byId;
  const runners = market.runners as Dict[] | undefined;
  return Array.isArray(runners) ? runners.find((r) => String(r?.selectionId ?? r?.id) === key || String(r?.id) === key) : undefined;
}

export function resolveColumnKeys(active: unknown): string[] {
  const list = Array.isArray(active) ? active : [];
  const keys = list.map((k) => (k === "sell" ? "lay" : k === "buy" ? "back" : String(k))).filter((k) => KNOWN_COLUMNS.has(k));
  return keys.length ? keys : [...DEFAULT_COLUMNS];
}

export function cellWidthFor(override: unknown, containerWidth: number | null | undefined, count: number): number {
  if (typeof override === "number" && override > 0) return override;
  const width = containerWidth && containerWidth > 0 ? containerWidth : 120;
  return Math.max(28, Math.floor(width / Math.max(1, count)));
}

export interface CanvasBand {
  firstRow: number;
  rows: number;
  scale: number;
  cssHeight: number;
  deviceHeight: number;
  top: number;
}

// The band of rows the rows canvas covers: the viewport plus 20 rows each side, kept under the
// canvas size limit and aligned to device pixels.
export function canvasBand({ viewportHeight, rowHeight, totalRows, scrollTop, devicePixelRatio }: { viewportHeight: number; rowHeight: number; totalRows: number; scrollTop: number; devicePixelRatio: number }): CanvasBand {
  const want = Math.ceil(Math.max(0, viewportHeight) / rowHeight) + 1 + 2 * OVERSCAN_ROWS;
  const rows = Math.max(0, Math.min(totalRows, want));
  const shortfall = Math.max(0, totalRows - rows);
  const firstRow = Math.max(0, Math.min(shortfall, Math.floor(scrollTop / rowHeight) - OVERSCAN_ROWS));
  const cssHeight = rows * rowHeight;
  const dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
  const scale = cssHeight > 0 ? Math.min(dpr, MAX_CANVAS_DEVICE_PX / cssHeight) : dpr;
  const fractional = Math.abs(rowHeight * scale - Math.round(rowHeight * scale)) > 0.001;
  if (rows < totalRows && fractional) {
    const deviceHeight = Math.min(MAX_CANVAS_DEVICE_PX, Math.ceil(cssHeight * scale + 0.5));
    return { firstRow, rows, scale, cssHeight: deviceHeight / scale, deviceHeight, top: Math.round(firstRow * rowHeight * scale) / scale };
  }
  return { firstRow, rows, scale, cssHeight, deviceHeight: Math.min(MAX_CANVAS_DEVICE_PX, Math.round(cssHeight * scale)), top: firstRow * rowHeight };
}

// ---- paint scheduling ---------------------------------------------------------------------------

export interface SchedulerDeps {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  requestAnimationFrame(fn: () => void): unknown;
  cancelAnimationFrame(handle: unknown): void;
  isHidden(): boolean;
}

// At most one pending paint: data asks for a timed paint paced by the refresh interval; an
// immediate request replaces a pending timed one; a pending frame paint is never replaced.
export function createPaintScheduler(deps: SchedulerDeps, paint: () => void, refreshMs: () => number) {
  let pending: { kind: "timeout" | "raf"; handle: unknown } | null = null;
  let lastPaint = -Infinity;
  let stopped = false;
  const run = () => {
    pending = null;
    if (stopped) return;
    lastPaint = deps.now();
    paint();
  };
  return {
    request(immediate = false) {
      if (stopped) return;
      const interval = refreshMs();
      const mode = deps.isHidden() ? "skip" : !immediate && interval > 0 ? "timeout" : "raf";
      if (mode === "skip") return;
      if (pending) {
        if (pending.kind === "raf" || !immediate) return;
        deps.clearTimeout(pending.handle);
        pending = null;
      }
      if (mode === "timeout") {
        const since = deps.now() - lastPaint;
        pending = { kind: "timeout", handle: deps.setTimeout(run, Math.max(0, interval - since)) };
      } else {
        pending = { kind: "raf", handle: deps.requestAnimationFrame(run) };
      }
    },
    // After "qv-window-closing": nothing more is painted.
    stop() {
      stopped = true;
      if (!pending) return;
      if (pending.kind === "raf") deps.cancelAnimationFrame(pending.handle);
      else deps.clearTimeout(pending.handle);
      pending = null;
    },
    get pending() {
      return pending !== null;
    },
    get stopped() {
      return stopped;
    },
  };
}
export type PaintScheduler = ReturnType<typeof createPaintScheduler>;

export interface PaintClockDeps {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  // Runs `fn` once the task that asked for it is done, before the page next renders. Without it
  // a paint asked for without delay waits for a timer task of its own.
  queueMicrotask?(fn: () => void): void;
}

// The timed paints of all ladders of a page, run on one grid of the refresh interval: a paced
// paint runs at the first grid tick no more than half an interval before the time asked for (at
// once if that tick has passed), and all paints of a tick run in one task. The half interval keeps
// a ladder on every tick when a busy page runs the ticks late. A paint asked for without delay (a
// ladder that was quiet) runs at once: as a microtask, so that it lands in the update of the task
// that asked, typically the animation frame in which the window's store committed, rather than
// in an update of its own a task later. WebKitGTK without compositing hands every change of the
// page to the window in an update of its own, each with a fixed cost in both processes; ten
// ladders painting at their own phases cost ten updates where one would do.
export function createPaintClock(deps: PaintClockDeps) {
  interface Batch {
    tick: number;
    createdAt: number;
    timer: unknown;
    fns: Set<object>;
  }
  const batches = new Map<number, Batch>();
  const owner = new Map<object, Batch>();
  const run = (batch: Batch) => {
    if (batches.get(batch.tick) === batch) batches.delete(batch.tick);
    for (const handle of [...batch.fns]) {
      owner.delete(handle);
      (handle as { fn: () => void }).fn();
    }
  };
  return {
    schedule(fn: () => void, ms: number, interval: number): unknown {
      const now = deps.now();
      const handle = { fn };
      if (!(interval > 0) || !(ms > 0)) {
        const batch: Batch = { tick: NaN, createdAt: now, timer: null, fns: new Set([handle]) };
        if (deps.queueMicrotask && !(ms > 0)) deps.queueMicrotask(() => run(batch));
        else batch.timer = deps.setTimeout(() => run(batch), Math.max(0, ms));
        owner.set(handle, batch);
        return handle;
      }
      const tick = Math.ceil((now + ms - interval / 2) / interval) * interval;
      let batch = batches.get(tick);
      // A batch from before the clock went back, or one whose timer never ran, is left alone.
      if (batch && (batch.createdAt > now || now > tick + interval)) batch = undefined;
      if (!batch) {
        const fresh: Batch = { tick, createdAt: now, timer: null, fns: new Set() };
        fresh.timer = deps.setTimeout(() => run(fresh), Math.max(0, tick - now));
        batches.set(tick, fresh);
        batch = fresh;
      }
      batch.fns.add(handle);
      owner.set(handle, batch);
      return handle;
    },
    cancel(handle: unknown) {
      const batch = owner.get(handle as object);
      if (!batch) return;
      owner.delete(handle as object);
      batch.fns.delete(handle as object);
      if (batch.fns.size) return;
      if (batch.timer !== null) deps.clearTimeout(batch.timer);
      if (batches.get(batch.tick) === batch) batches.delete(batch.tick);
    },
    get pending() {
      return owner.size;
    },
  };
}
export type PaintClock = ReturnType<typeof createPaintClock>;

// ---- click guard --------------------------------------------------------------------------------

export function createClickGuard() {
  let rowsMovedAt = 0;
  let repriceDropAt = 0;
  let swallowNext = false;
  return {
    rowsMoved(now: number) {
      rowsMovedAt = now;
    },
    repriceDropped(now: number) {
      repriceDropAt = now;
    },
    swallow() {
      swallowNext = true;
    },
    // Whether a click now is ignored; a swallowed click is used up by asking.
    blocks(now: number): boolean {
      if (swallowNext) {
        swallowNext = false;
        return true;
      }
      if (repriceDropAt > 0 && now - repriceDropAt < REPRICE_DROP_GUARD_MS) return true;
      return rowsMovedAt > 0 && now - rowsMovedAt >= 0 && now - rowsMovedAt < CLICK_GUARD_MS;
    },
  };
}

// ---- clicks -------------------------------------------------------------------------------------

export type ClickAction =
  | { kind: "none" }
  | { kind: "hedge" }
  | { kind: "cashout" }
  | { kind: "cancel" }
  | { kind: "centre" }
  | { kind: "place"; side: "back" | "lay" };

export interface ClickContext {
  columnKey: string;
  pillColumn: "center" | "traded";
  marketStatus: unknown;
  runnerStatus: unknown;
  placeBetOnMarketSuspended: boolean;
  isMainWindow: boolean;
  plantSeveralHedges: boolean;
  invertedColors: boolean;
  centerOnColumnClick: boolean;
  gestureInFlight: boolean;
  hasOrdersAtPrice: boolean;
}

export function clickAction(c: ClickContext): ClickAction {
  const suspended = c.marketStatus === "SUSPENDED";
  switch (c.columnKey) {
    case "pnl":
      if (c.gestureInFlight || (suspended && !c.placeBetOnMarketSuspended)) return { kind: "none" };
      return { kind: c.plantSeveralHedges ? "hedge" : "cashout" };
    case "lay":
    case "back": {
      if (c.marketStatus === "CLOSED" || c.runnerStatus === "REMOVED") return { kind: "none" };
      if (suspended && (!c.placeBetOnMarketSuspended || !c.isMainWindow)) return { kind: "none" };
      const side = c.columnKey === "back" ? "back" : "lay";
      return { kind: "place", side: c.invertedColors ? (side === "back" ? "lay" : "back") : side };
    }
    default:
      if (c.columnKey === c.pillColumn) {
        if (c.hasOrdersAtPrice) return { kind: "cancel" };
        return c.pillColumn === "center" && c.centerOnColumnClick ? { kind: "centre" } : { kind: "none" };
      }
      if (c.columnKey === "center") return c.centerOnColumnClick ? { kind: "centre" } : { kind: "none" };
      return { kind: "none" };
  }
}

// The hovered side: the column's own, swapped when colours are inverted.
export const hoverSide = (columnKey: string, invertedColors: boolean): "back" | "lay" | undefined =>
  columnKey === "back" || columnKey === "lay" ? (invertedColors ? (columnKey === "back" ? "lay" : "back") : columnKey) : undefined;

const hasRoutes = (runner: Dict): boolean =>
  !!(runner.backRoute as Dict | undefined)?.tokenId && !!(runner.layRoute as Dict | undefined)?.tokenId;

export interface CellOrderArgs {
  side: "back" | "lay";
  price: number;
  typed: number;
  stakePlan: unknown;
  cashoutMode: unknown;
  plantSeveralHedges: boolean;
  marketId: unknown;
  selectionId: unknown;
  runner: Dict;
  runnerTick: number;
  marketStatus: unknown;
}

export type CellOrder =
  | { call: "placeMarketSuspendedBet"; args: Dict }
  | { call: "placeBet"; request: Dict };

// What a click on a back or lay cell hands to the bet service.
export function cellOrder(a: CellOrderArgs): CellOrder {
  const stake = Number(convertStake({ side: a.side, odd: a.price, size: a.typed, betType: String(a.stakePlan ?? "stake") }).stake);
  const cost = stakePlanAmounts({ side: a.side, odd: a.price, size: a.typed, betType: a.stakePlan })?.cost ?? stake;
  if (a.marketStatus === "SUSPENDED") {
    return { call: "placeMarketSuspendedBet", args: { side: a.side, size: stake, price: a.price, selectionId: a.selectionId, marketId: a.marketId } };
  }
  let request: Dict;
  if (hasRoutes(a.runner)) {
    request = {
      side: a.side,
      size: cost,
      price: a.runnerTick > 0 ? snapToTick(a.price, a.runnerTick) : a.price,
      selectionId: a.selectionId,
      marketId: a.marketId,
      runnerData: a.runner,
      displayStakeValue: cost,
      rawStakeValue: rawStakeFor({ side: a.side, odd: a.price, size: a.typed, betType: a.stakePlan, cashoutMode: a.cashoutMode }),
      displayTypedValue: a.typed,
    };
  } else {
    request = { side: a.side, size: stake, price: a.price, selectionId: a.selectionId, marketId: a.marketId, runnerData: a.runner };
  }
  if (a.plantSeveralHedges) request.asTyped = true;
  return { call: "placeBet", request };
}

// The market arguments every ladder order is sent with.
export function marketArguments(market: Dict | null | undefined, definitions: Dict | null | undefined, stakePlan: unknown): Dict {
  return { ...(market ?? {}), ...(definitions ?? {}), betStakePlan: stakePlan ?? definitions?.betStakePlan, confirmBetModal: false };
}

// ---- stale banner -------------------------------------------------------------------------------

export function staleAgeText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}

export function feedStaleState({ awaiting, stale, lastUpdateAt, now }: { awaiting: boolean; stale: boolean; lastUpdateAt?: number | null; now: number }): { dim: boolean; banner: string | null } {
  if (stale && typeof lastUpdateAt === "number" && now - lastUpdateAt > STALE_AFTER_MS) return { dim: true, banner: staleAgeText(now - lastUpdateAt) };
  return { dim: awaiting, banner: null };
}

// ---- small sums ---------------------------------------------------------------------------------

export const hoverOutlineWidth = (rowHeight: number): number => Math.min(2, Math.max(0.25, (rowHeight - 9) / 3.5));

// P&L of the market if this runner loses.
export function ifLosesPnL(marketPnL: Record<string, unknown> | null | undefined, runnerIds: readonly unknown[], selectionId: unknown, runner: Dict | null | undefined): number | undefined {
  if (!marketPnL) return undefined;
  const others = runnerIds.filter((id) => String(id) !== String(selectionId));
  if (others.length) {
    const values = others.map((id) => Number(marketPnL[String(id)])).filter((v) => Number.isFinite(v));
    if (!values.length) return undefined;
    if (Math.max(...values) - Math.min(...values) > 0.005) return undefined;
    return values[0];
  }
  const inv = (runner?.runnerInventory ?? {}) as Dict;
  const yes = Number(inv.yesShares) || 0;
  const no = Number(inv.noShares) || 0;
  if (!(yes > 0) && !(no > 0)) return undefined;
  let pnl = Number(inv.realizedPnL) || 0;
  if (yes > 0) pnl -= (Number(inv.avgYesEntry) || 0) * yes;
  if (no > 0) pnl += (1 - (Number(inv.avgNoEntry) || 0)) * no;
  return Math.round(pnl * 100) / 100;
}

// The divisor of P&L percentages: what the position cost.
export function pnlPercentDivisor(inventory: Dict | null | undefined, matched: readonly Dict[] | null | undefined): number {
  const inv = inventory ?? {};
  const yes = (Number(inv.yesShares) || 0) * (Number(inv.avgYesEntry) || 0);
  const no = (Number(inv.noShares) || 0) * (Number(inv.avgNoEntry) || 0);
  const sum = (yes > 0 ? yes : 0) + (no > 0 ? no : 0);
  if (sum > 0) return sum;
  const first = matched?.[0];
  const v = first ? (Number(first.price) || 0) * (Number(first.size) || 0) : 0;
  return v > 0 ? v : 0;
}
