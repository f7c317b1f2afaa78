// The market grid's rules: weight-of-money shares, the last-price cell, which record price fills a
// price field, the traffic light of a typed price, and the odds field's stepping and snapping.
// Record prices are probabilities; the fields hold decimal odds in the user's odds form.

import { rawStakeFor, stakePlanAmounts } from "./runner-card-model";
import { decimalOddsOfProbability, fieldTextOfProbability, orderProbabilityOfText, sideOfMode, type OddsFieldType, type StakingMode } from "./dutching";

type Num = number | null | undefined;
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);

export interface WomRunner {
  wom?: { back?: Num; lay?: Num } | null;
}

// Back and lay shares of the market's weight of money, in per cent with one decimal.
export function womShares(runners: readonly WomRunner[]): { back: number; lay: number } {
  let back = 0;
  let lay = 0;
  for (const r of runners) {
    back += Math.max(0, num(r.wom?.back));
    lay += Math.max(0, num(r.wom?.lay));
  }
  const sum = back + lay;
  if (!(sum > 0)) return { back: 0, lay: 0 };
  const one = (v: number) => Math.round((v / sum) * 1000) / 10;
  return { back: one(back), lay: one(lay) };
}

// The last traded price shown in the field's odds form, with its chance in whole per cent.
export function lastPriceCell(probability: unknown, type: OddsFieldType): { text: string; percent: string } | null {
  const odds = decimalOddsOfProbability(probability);
  if (odds === undefined) return null;
  return { text: fieldTextOfProbability(probability, type), percent: `${Math.round(100 / odds)}%` };
}

export interface GridRunnerPrices {
  best?: { back?: Num; lay?: Num } | null;
  highest?: { lay?: Num } | null;
  lowest?: { back?: Num } | null;
}

// The text a check box fills in: the best lay to dutch, the best back to make a book.
export function fillText(runner: GridRunnerPrices, mode: StakingMode, type: OddsFieldType): string {
  return fieldTextOfProbability(mode === "dutching" ? runner.best?.lay : runner.best?.back, type);
}

// The text a centring refresh puts in; the old text stays when the record has no usable price.
export function centredText(runner: GridRunnerPrices, mode: StakingMode, type: OddsFieldType, old: string): string {
  return fieldTextOfProbability(mode === "dutching" ? runner.highest?.lay : runner.lowest?.back, type) || old;
}

export type TrafficLight = "green" | "red" | "yellow" | null;

// Whether a typed price is matched at once: a back at odds no longer than the best offered, a lay
// at odds no shorter than the best asked. Compared as the order's grid price, so a text filled from
// the book reads as that book price.
export function trafficLight(runner: GridRunnerPrices, mode: StakingMode, text: string, type: OddsFieldType, marketTick: unknown = 0.01): TrafficLight {
  const best = mode === "dutching" ? runner.highest?.lay : runner.lowest?.back;
  const typed = orderProbabilityOfText(text, type, sideOfMode(mode), marketTick);
  if (typed === undefined || decimalOddsOfProbability(best) === undefined) return null;
  const b = Number(best);
  const eps = 1e-9;
  if (mode === "dutching") return typed >= b - eps ? "green" : "red";
  if (mode === "bookmaking") return typed <= b + eps ? "green" : "red";
  return "yellow";
}

export function winningStatusPrefix(status: unknown): { text: string; colour: string } | null {
  switch (status) {
    case "WINNER":
      return { text: "[WINNER] ", colour: "green" };
    case "LOSER":
      return { text: "[LOSER] ", colour: "lightcoral" };
    case "REMOVED":
      return { text: "[REMOVED] ", colour: "red" };
    default:
      return null;
  }
}

// ---- the odds field -------------------------------------------------------------------------------

const SHAPE = /^-?(?:\d*\/\d*|\d*\.?\d*%?)$/;

export function acceptsKeystroke(text: string, acceptable: readonly string[]): boolean {
  return acceptable.includes(text) || SHAPE.test(text);
}

// The numeric meaning the field orders texts by: "a/b" is a ÷ b, "x%" is x ÷ 100, else its number.
export function oddsTextValue(text: string): number {
  const t = text.trim();
  const f = /^(-?\d*\.?\d*)\/(\d*\.?\d*)$/.exec(t);
  if (f) return Number(f[1]) / Number(f[2]);
  if (t.endsWith("%")) return Number(t.slice(0, -1)) / 100;
  return Number(t);
}

const sortedCache = new WeakMap<readonly string[], string[]>();
function sortedOf(acceptable: readonly string[]): string[] {
  let s = sortedCache.get(acceptable);
  if (!s) {
    s = [...new Set(acceptable)].filter((t) => Number.isFinite(oddsTextValue(t))).sort((a, b) => oddsTextValue(a) - oddsTextValue(b));
    sortedCache.set(acceptable, s);
  }
  return s;
}

export function suggestionsFor(text: string, acceptable: readonly string[]): string[] {
  if (!text || acceptable.includes(text)) return [];
  return acceptable.filter((t) => t.startsWith(text));
}

// The next larger (up) or smaller (down) acceptable value than the text; the text itself at the end.
export function stepOdds(text: string, acceptable: readonly string[], direction: "up" | "down"): string {
  const sorted = sortedOf(acceptable);
  if (!sorted.length) return text;
  const v = oddsTextValue(text);
  if (!Number.isFinite(v) || text.trim() === "") return direction === "up" ? sorted[0]! : sorted[sorted.length - 1]!;
  if (direction === "up") return sorted.find((t) => oddsTextValue(t) > v + 1e-12) ?? text;
  for (let i = sorted.length - 1; i >= 0; i--) if (oddsTextValue(sorted[i]!) < v - 1e-12) return sorted[i]!;
  return text;
}

// On blur: the largest acceptable value not above the typed one, else the text as it is.
export function snapOddsDown(text: string, acceptable: readonly string[]): string {
  const v = oddsTextValue(text);
  if (!Number.isFinite(v) || text.trim() === "") return text;
  const sorted = sortedOf(acceptable);
  for (let i = sorted.length - 1; i >= 0; i--) if (oddsTextValue(sorted[i]!) <= v + 1e-12) return sorted[i]!;
  return text;
}

export function stepLimits(text: string, acceptable: readonly string[]): { atTop: boolean; atBottom: boolean } {
  const sorted = sortedOf(acceptable);
  const v = oddsTextValue(text);
  if (!sorted.length || !Number.isFinite(v) || text.trim() === "") return { atTop: false, atBottom: false };
  return { atTop: v >= oddsTextValue(sorted[sorted.length - 1]!) - 1e-12, atBottom: v <= oddsTextValue(sorted[0]!) + 1e-12 };
}

// ---- price cells ----------------------------------------------------------------------------------

export interface GridCell {
  // a probability, absent for a cell past the book's last level
  price?: number;
  size: number;
}

export interface GridCellsRunner {
  fullState?: Record<string, { lay?: unknown; back?: unknown } | undefined> | null;
  state?: Record<string, { lay?: unknown; back?: unknown } | undefined> | null;
  backRoute?: unknown;
  layRoute?: unknown;
}

const hasBothRoutes = (r: { backRoute?: unknown; layRoute?: unknown } | null | undefined): boolean =>
  !!(r?.backRoute as { tokenId?: unknown } | undefined)?.tokenId && !!(r?.layRoute as { tokenId?: unknown } | undefined)?.tokenId;

// The book levels a row shows, `perSide` a side. Back cells hold the money a back order takes (the
// `lay` column), lay cells the money a lay order takes (the `back` column), each from its best price
// outward: on a two-token runner the back side from its lowest ask up and the lay side from its
// highest bid down, on an exchange runner the other way round. Back cells come in reverse, so the
// best of each side sits beside the last-price cell; short sides are padded with empty cells.
export function gridCells(runner: GridCellsRunner | null | undefined, perSide: number): { back: GridCell[]; lay: GridCell[] } {
  const state = runner?.fullState ?? runner?.state ?? {};
  const levels = (column: "lay" | "back") =>
    Object.entries(state)
      .map(([k, cell]) => ({ price: Number(k), size: num(cell?.[column]) }))
      .filter((c) => Number.isFinite(c.price) && c.size > 0);
  const up = (a: GridCell, b: GridCell) => a.price! - b.price!;
  const down = (a: GridCell, b: GridCell) => b.price! - a.price!;
  const tokens = hasBothRoutes(runner as { backRoute?: unknown; layRoute?: unknown });
  const pad = (cells: GridCell[]) => [...cells.slice(0, perSide), ...Array.from({ length: Math.max(0, perSide - cells.length) }, () => ({ size: 0 }))];
  const back = pad(levels("lay").sort(tokens ? up : down));
  const lay = pad(levels("back").sort(tokens ? down : up));
  return { back: back.reverse(), lay };
}

// ---- typed orders ---------------------------------------------------------------------------------

export interface TypedStakeArgs {
  marketId: unknown;
  runnerData: Record<string, unknown> | null | undefined;
  side: "back" | "lay";
  // a probability
  price: number;
  typed: number;
  plan?: unknown;
  cashoutMode?: unknown;
}

// The bet request of a typed amount on a two-token runner: the cost of the stake plan as the order
// size and display stake, the amount it wins as the raw stake, and the typed amount itself. Nothing
// when the amount is not positive or the runner has no token routes.
export function typedStakeRequest(a: TypedStakeArgs): Record<string, unknown> | undefined {
  if (!(a.typed > 0) || !hasBothRoutes(a.runnerData)) return undefined;
  const cost = stakePlanAmounts({ side: a.side, odd: a.price, size: a.typed, betType: a.plan })?.cost;
  if (cost === undefined) return undefined;
  const r = a.runnerData!;
  return {
    side: a.side,
    size: cost,
    price: a.price,
    selectionId: r.selectionId ?? r.id,
    marketId: a.marketId,
    runnerData: r,
    displayStakeValue: cost,
    rawStakeValue: rawStakeFor({ side: a.side, odd: a.price, size: a.typed, betType: a.plan, cashoutMode: a.cashoutMode }),
    displayTypedValue: a.typed,
  };
}

// What one grid or panel order hands to the bet service: the typed request where the runner has
// token routes, else the plain order; marked typed when the user plants several hedges.
export function gridOrderRequest(
  order: { side: "back" | "lay"; size: number; price: number; selectionId: string; marketId: string },
  runner: Record<string, unknown> | null | undefined,
  { plan = "stake", cashoutMode, plantSeveralHedges = false }: { plan?: unknown; cashoutMode?: unknown; plantSeveralHedges?: boolean } = {},
): Record<string, unknown> {
  const request = typedStakeRequest({ marketId: order.marketId, runnerData: runner, side: order.side, price: order.price, typed: order.size, plan, cashoutMode }) ?? {
    side: order.side,
    size: order.size,
    price: order.price,
    selectionId: order.selectionId,
    marketId: order.marketId,
  };
  return plantSeveralHedges ? { ...request, asTyped: true } : request;
}
