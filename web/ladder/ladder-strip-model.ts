// The ladder strip's rules: which runners it shows and in what order, where a dragged card lands,
// the if-loses figures it hands its cards, and how far the window follows an added or removed
// card. No React and no `window` here.
import { ifLosesPnL } from "./ladder-model";

type Dict = Record<string, unknown>;

// The gap between two cards, in px; a card added or removed moves the window by its width and one gap.
export const CARD_GAP_PX = 4;

export const runnerIdOf = (r: Dict): string => String(r.selectionId ?? r.id ?? "");

// A runner added to the strip goes last; one already shown stays where it is.
export function addRunnerId(ids: readonly string[], id: unknown): string[] {
  const key = String(id ?? "");
  if (!key || ids.includes(key)) return [...ids];
  return [...ids, key];
}

export function removeRunnerId(ids: readonly string[], id: unknown): string[] {
  const key = String(id ?? "");
  return ids.filter((x) => x !== key);
}

// The runner chosen in a card's title takes that card's place; when it is shown already, the two
// cards swap places.
export function replaceRunnerId(ids: readonly string[], current: unknown, next: unknown): string[] {
  const from = String(current ?? "");
  const to = String(next ?? "");
  const at = ids.indexOf(from);
  if (!to || at < 0 || from === to) return [...ids];
  const out = [...ids];
  const other = ids.indexOf(to);
  if (other >= 0) out[other] = from;
  out[at] = to;
  return out;
}

// Moves a shown runner to an index of the resulting order (clamped to the ends).
export function moveRunnerId(ids: readonly string[], id: unknown, index: number): string[] {
  const key = String(id ?? "");
  if (!ids.includes(key)) return [...ids];
  const rest = ids.filter((x) => x !== key);
  const at = Math.max(0, Math.min(rest.length, Number.isFinite(index) ? Math.round(index) : rest.length));
  rest.splice(at, 0, key);
  return rest;
}

// Where a card dropped at `x` lands: before the first other card whose middle lies right of `x`.
// `cards` are the strip's cards in order, with their horizontal extent.
export function dropIndex(x: number, cards: readonly { id: string; left: number; width: number }[], dragged: string): number {
  let index = 0;
  for (const c of cards) {
    if (c.id === dragged) continue;
    if (x > c.left + c.width / 2) index += 1;
  }
  return index;
}

// The market's runners that the strip does not show, in the market's order.
export function remainingRunners(runners: readonly Dict[] | null | undefined, displayed: readonly string[]): Dict[] {
  const shown = new Set(displayed);
  return (runners ?? []).filter((r) => !shown.has(runnerIdOf(r)));
}

// The token the order connection is kept warm with: the back route of the first shown runner,
// else of the market's first runner.
export function warmupTokenOf(record: Dict | null | undefined, displayed: readonly string[]): string | undefined {
  const runners = ((record?.runners as Dict[] | undefined) ?? []).filter((r) => r && typeof r === "object");
  const first = runners.find((r) => runnerIdOf(r) === displayed[0]) ?? runners[0];
  const token = (first?.backRoute as Dict | undefined)?.tokenId;
  return token === undefined || token === null || token === "" ? undefined : String(token);
}

// How far the window follows a card's request to grow or shrink: a shrink stops at one card plus
// the side panels, and never grows a window that is narrower already.
export function dynamicWindowDelta({ innerWidth, delta, runnerWidth, panels }: { innerWidth: number; delta: number; runnerWidth: number; panels: number }): number {
  if (delta >= 0) return delta;
  return Math.max(delta, Math.min(0, runnerWidth + panels - innerWidth));
}

// ---- if-loses figures -------------------------------------------------------------------------

export interface RunnerFigures {
  runnerPnL: number;
  ifLosesPnl: number | undefined;
  ts: number;
}

export const FIGURES_HOLD_MS = 100;

// Per runner, the P&L and the if-loses P&L the cards show. A runner's figures change at most once
// per FIGURES_HOLD_MS and keep their identity while unchanged; a change held back is reported
// through `due` (ms until it can show) so that the strip can ask again then.
export function createFiguresCache() {
  const entries = new Map<string, RunnerFigures>();
  return {
    read(
      selectionId: string,
      input: { marketPnL: Record<string, unknown> | null | undefined; runnerIds: readonly string[]; runner: Dict | null | undefined },
      now: number,
    ): { figures: RunnerFigures; due: number | null } {
      const runnerPnL = Number(input.marketPnL?.[selectionId]) || 0;
      const ifLosesPnl = ifLosesPnL(input.marketPnL, input.runnerIds, selectionId, input.runner);
      const old = entries.get(selectionId);
      if (old && old.runnerPnL === runnerPnL && old.ifLosesPnl === ifLosesPnl) return { figures: old, due: null };
      if (old && now - old.ts < FIGURES_HOLD_MS) return { figures: old, due: FIGURES_HOLD_MS - (now - old.ts) };
      const figures = { runnerPnL, ifLosesPnl, ts: now };
      entries.set(selectionId, figures);
      return { figures, due: null };
    },
    // Forgets runners no longer in the market.
    keep(ids: readonly string[]) {
      const wanted = new Set(ids);
      for (const id of [...entries.keys()]) if (!wanted.has(id)) entries.delete(id);
    },
  };
}

// The drag data type of a runner card; its value is the card's selection id.
export const RUNNER_DRAG_TYPE = "application/x-qv-runner";
