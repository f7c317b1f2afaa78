// The market grid's rules: weight-of-money shares, the last-price cell, which record price fills a
// price field, the traffic light of a typed price, and the odds field's stepping and snapping.
// Record prices are probabilities; the fields hold decimal odds in the user's odds form.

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
