// The charts window's own state: one buffer per runner fed by "chart-ticks", the runner list of
// "chart-roster", and the price history put in front of the shown runner's buffer. Pure.
import { appendPoint, pointOfTick, prependHistory, type BufferPoint, type ChartTick } from "./chart-data";

export interface RosterRunner {
  selectionId: string | number;
  runnerName: string;
  price: number | null;
}

export interface ChartWindowState {
  marketId: string;
  hashRunner: string;
  shown: string;
  runners: RosterRunner[];
  buffers: Map<string, BufferPoint[]>;
  current: { odds: number | null; total: number | null; womBack: number | null };
  // Bumped on every change, for the charts' change keys.
  version: number;
}

export function createChartWindowState(marketId: string, runner: string): ChartWindowState {
  return { marketId, hashRunner: runner, shown: runner, runners: [], buffers: new Map(), current: { odds: null, total: null, womBack: null }, version: 0 };
}

export function applyTicks(s: ChartWindowState, payload: unknown, now: number): boolean {
  const p = payload as { marketId?: unknown; ticks?: unknown } | null;
  if (!p || String(p.marketId) !== s.marketId || !Array.isArray(p.ticks)) return false;
  let changed = false;
  for (const raw of p.ticks as ChartTick[]) {
    if (!raw || raw.selectionId === undefined || raw.selectionId === null) continue;
    const point = pointOfTick(raw, now);
    if (!point) continue;
    const id = String(raw.selectionId);
    s.buffers.set(id, appendPoint(s.buffers.get(id) ?? [], point));
    if (id === s.shown) s.current = { odds: point.odds, total: point.total, womBack: point.womBack ?? s.current.womBack };
    changed = true;
  }
  if (changed) s.version++;
  return changed;
}

export function applyRoster(s: ChartWindowState, payload: unknown): boolean {
  const p = payload as { marketId?: unknown; runners?: unknown } | null;
  if (!p || String(p.marketId) !== s.marketId || !Array.isArray(p.runners)) return false;
  s.runners = (p.runners as RosterRunner[]).filter((r) => r && r.selectionId !== undefined && r.selectionId !== null);
  const keep = new Set(s.runners.map((r) => String(r.selectionId)));
  keep.add(s.shown);
  keep.add(s.hashRunner);
  for (const id of [...s.buffers.keys()]) if (!keep.has(id)) s.buffers.delete(id);
  s.version++;
  return true;
}

export function applyHistory(s: ChartWindowState, runner: string, history: readonly BufferPoint[]): void {
  if (runner !== s.shown || !history.length) return;
  s.buffers.set(runner, prependHistory(s.buffers.get(runner) ?? [], history));
  s.version++;
}

export function showRunner(s: ChartWindowState, runner: string): void {
  if (s.shown === runner) return;
  s.shown = runner;
  const last = s.buffers.get(runner)?.at(-1);
  s.current = { odds: last?.odds ?? null, total: last?.total ?? null, womBack: last?.womBack ?? null };
  s.version++;
}

// The charts window's page parameters from its address hash ("#/marketCharts?market=…").
export function readChartsHash(hash: string): { market: string; runner: string; name: string; event: string } {
  const q = new URLSearchParams(hash.includes("?") ? hash.slice(hash.indexOf("?") + 1) : "");
  return { market: q.get("market") ?? "", runner: q.get("runner") ?? "", name: q.get("name") ?? "", event: q.get("event") ?? "" };
}

export const chartsWindowTitle = (event: string): string => (event ? `${event} - Chart` : "Chart");
