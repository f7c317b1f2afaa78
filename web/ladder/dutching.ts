// Dutching (backing several runners so each winner returns the same) and bookmaking (laying several
// runners likewise). Prices arrive from the runner records as probabilities and leave as
// probabilities on the market's order grid; the fields the user types in, the checks and the stake
// sums work in decimal odds. Pure: no React, no window.

import { convertStake } from "../account/trading-constants";
import { approximateFraction, bucketOrderGridPrice, resolveOrderGridTick, round, ticks } from "./ticks";

export type StakingMode = "dutching" | "bookmaking";
// The price fields' text forms: one per odds list the tick model offers.
export type OddsFieldType = "fractional" | "percentage" | "american" | "decimal";

export const INVALID_STAKE_OR_PRICE = "Invalid stake or price";
export const NO_ODD_AVAILABLE = "No odd available";
const MIN_ODDS = 1;
const MAX_ODDS = 1000;

export function oddsFieldType(oddsDisplayType: unknown): OddsFieldType {
  return oddsDisplayType === "fractional" || oddsDisplayType === "percentage" || oddsDisplayType === "american" ? oddsDisplayType : "decimal";
}

export function acceptableOddsTexts(type: OddsFieldType): readonly string[] {
  switch (type) {
    case "fractional":
      return ticks.fractionedOdds;
    case "percentage":
      return ticks.percentageOdds;
    case "american":
      return ticks.americanOdds;
    default:
      return ticks.defaultStr as readonly string[];
  }
}

const usable = (odds: number): boolean => Number.isFinite(odds) && odds >= MIN_ODDS && odds <= MAX_ODDS;

// Decimal odds of a typed text in a field of the given form; nothing when it is no price or lies
// outside 1 to 1000. Explicit marks win over the field's form: "a/b" is fractional, "x%" a
// percentage, "x¢" cents; a bare number is read in the field's form.
const listedOdds = new Map<OddsFieldType, Map<string, number>>();
function listedOddsOf(type: OddsFieldType): Map<string, number> {
  let map = listedOdds.get(type);
  if (!map) {
    map = new Map();
    const texts = acceptableOddsTexts(type);
    // the first ladder value of a text wins: the short lists repeat some texts
    texts.forEach((t, i) => map!.has(t) || map!.set(t, ticks.default[i] as number));
    listedOdds.set(type, map);
  }
  return map;
}

export function decimalOddsOfText(text: unknown, type: OddsFieldType): number | undefined {
  const t = String(text ?? "").trim();
  if (!t) return undefined;
  // a listed text stands for its ladder value exactly, whatever rounding its form carries
  const listed = listedOddsOf(type).get(t);
  if (listed !== undefined) return listed;
  let odds: number;
  const fraction = /^(\d+(?:\.\d+)?)\s*\/\s*(\d+(?:\.\d+)?)$/.exec(t);
  const mark = /^(\d+(?:\.\d+)?|\.\d+)\s*([%¢])$/.exec(t);
  if (fraction) {
    const den = Number(fraction[2]);
    if (!(den > 0)) return undefined;
    odds = 1 + Number(fraction[1]) / den;
  } else if (mark) {
    const share = Number(mark[1]);
    if (!(share > 0 && share < 100)) return undefined;
    odds = 100 / share;
  } else {
    if (!/^[+-]?(\d+(?:\.\d*)?|\.\d+)$/.test(t)) return undefined;
    const n = Number(t);
    if (type === "american") {
      if (n <= -100) odds = 1 + 100 / -n;
      else if (n >= 100) odds = 1 + n / 100;
      else return undefined;
    } else if (type === "percentage") {
      if (!(n > 0 && n < 100)) return undefined;
      odds = 100 / n;
    } else if (type === "fractional") {
      odds = 1 + n;
    } else odds = n;
  }
  return usable(odds) && odds > 1 ? odds : undefined;
}

// The text of decimal odds in a field's form: the tick model's own text for ladder values, its
// computed text otherwise.
export function oddsTextOf(odds: number, type: OddsFieldType): string {
  const ladder = round(odds, 6);
  if (type === "fractional" && !ticks.defaultObj[String(ladder)]) {
    const f = approximateFraction(odds - 1, 1e-6);
    return odds > 1 ? `${f.numerator}/${f.denominator}` : "";
  }
  const text = ticks.displayOddsWithType(ladder, type);
  return text === undefined || text === null ? "" : String(text);
}

// A record's probability as decimal odds, when it makes a usable price.
export function decimalOddsOfProbability(probability: unknown): number | undefined {
  const p = typeof probability === "string" && probability.trim() ? Number(probability) : probability;
  if (typeof p !== "number" || !(p > 0 && p < 1)) return undefined;
  const odds = 1 / p;
  return usable(odds) ? odds : undefined;
}

// The field text a record probability fills in, "" when it is no usable price.
export function fieldTextOfProbability(probability: unknown, type: OddsFieldType): string {
  const odds = decimalOddsOfProbability(probability);
  return odds === undefined ? "" : oddsTextOf(odds, type);
}

const sameText = (a: string, b: string) => a.replace(/\s+/g, "") === b.replace(/\s+/g, "");

// The order price (a probability on the market's order grid) of a typed text. The grid price whose
// text is exactly what was typed wins, so a filled record price places unchanged; any other text
// rounds toward the user: a back down (odds no shorter than typed), a lay up (odds no longer).
export function orderProbabilityOfText(text: unknown, type: OddsFieldType, side: "back" | "lay", marketTick: unknown = 0.01): number | undefined {
  const odds = decimalOddsOfText(text, type);
  if (odds === undefined) return undefined;
  const tick = resolveOrderGridTick(marketTick);
  const p = 1 / odds;
  const down = bucketOrderGridPrice(p, tick);
  if (down === undefined) return undefined;
  // the next grid row above: milli markets keep cent rows through the middle of the book
  let up = down;
  for (let x = down, i = 0; up === down && i < 20; i++) {
    x = round(x + tick, 6);
    up = bucketOrderGridPrice(Math.min(x, 1 - tick), tick) ?? down;
  }
  const typed = String(text).trim();
  for (const candidate of side === "back" ? [down, up] : [up, down]) if (sameText(fieldTextOfProbability(candidate, type), typed)) return candidate;
  if (Math.abs(down - p) < 1e-9) return down;
  return side === "back" ? down : up;
}

// ---- stakes ---------------------------------------------------------------------------------------

export interface PricedRunner {
  selectionId: string;
  // decimal odds
  odds: number;
}

export interface StakeEntry {
  selectionId: string;
  odds: number;
  share: number;
  amount: number;
  stake: number;
  // profit (dutching) or liability (bookmaking) of the runner's stake
  pnl: number;
  whatIf: { side: "back" | "lay"; odd: number; size: number; betType: "stake"; currentRunnerId: string; betCommission: 0 };
}

export const sideOfMode = (mode: StakingMode): "back" | "lay" => (mode === "dutching" ? "back" : "lay");

// Spreads the total stake over the priced runners: dutching by 1/odds over Σ 1/odds, bookmaking by
// M / ((M − 1) × odds) with M the longest odds among them. Runners without usable odds take no part.
export function stakeEntries(mode: StakingMode, total: number, runners: readonly PricedRunner[]): StakeEntry[] {
  const priced = runners.filter((r) => usable(r.odds) && r.odds > 1);
  if (!priced.length || !(total > 0)) return [];
  const n = priced.reduce((s, r) => s + 1 / r.odds, 0);
  const m = Math.max(...priced.map((r) => r.odds));
  const side = sideOfMode(mode);
  return priced.map((r) => {
    const share = mode === "dutching" ? 1 / r.odds / n : m / ((m - 1) * r.odds);
    const amount = total * share;
    const converted = convertStake({ side, odd: r.odds, size: amount, betType: "stake" });
    return {
      selectionId: r.selectionId,
      odds: r.odds,
      share,
      amount,
      stake: Number(converted.stake),
      pnl: Number(converted.profitLiability),
      whatIf: { side, odd: r.odds, size: amount, betType: "stake", currentRunnerId: r.selectionId, betCommission: 0 },
    };
  });
}

// The market-wide what-if P&L comes from the shared P&L projection.
export interface WhatIfProjection {
  calculateWhatIfMultipleRunners(pnl: Record<string, number>, bets: readonly StakeEntry["whatIf"][]): Record<string, number>;
}

// ---- placing --------------------------------------------------------------------------------------

export interface PanelEntry {
  selectionId: string;
  text: string;
  stake: number;
}

export interface PanelOrder {
  side: "back" | "lay";
  size: number;
  // probability, on the order grid
  price: number;
  selectionId: string;
  marketId: string;
  asTyped?: true;
}

export const isClosedStatus = (status: unknown): boolean => status === "CLOSED" || status === "REMOVED" || status === "SUSPENDED";

export function placingToast(side: string, amount: number | string, priceText: string): string {
  return `Placing ${side} bet: ${amount}@${priceText}`;
}

// The orders of the Place button. One entry without a price or stake stops all of them; a closed,
// removed or suspended market places nothing, silently.
export function panelOrders(
  mode: StakingMode,
  entries: readonly PanelEntry[],
  market: { marketId: string; status?: unknown; tickSize?: unknown },
  options: { fieldType: OddsFieldType; plantSeveralHedges?: boolean },
): { error: string } | { orders: PanelOrder[] } {
  const side = sideOfMode(mode);
  const orders: PanelOrder[] = [];
  for (const e of entries) {
    const price = orderProbabilityOfText(e.text, options.fieldType, side, market.tickSize);
    if (!price || !(e.stake > 0)) return { error: INVALID_STAKE_OR_PRICE };
    orders.push({ side, size: e.stake, price, selectionId: e.selectionId, marketId: market.marketId, ...(options.plantSeveralHedges ? { asTyped: true as const } : {}) });
  }
  return { orders: isClosedStatus(market.status) ? [] : orders };
}
