// Constants and small helpers of the trading session shared by every window.
export { round } from "../ladder/round";
export { MAX_STAKE_PRESETS, MAX_STAKE_VALUE } from "../ladder/stakes";
export { DEFAULT_BET_STAKE_VALUES } from "../ladder/settings-model";
export { encodeWindowLabelId, decodeWindowLabelId } from "../shell/constants";
import { round } from "../ladder/round";

export const POLYGON_CHAIN_ID = 137;
export const USDC_E_TOKEN = "0x2791Bca1f2de4661ED88A30C99A7a9449Aa84174";
export const NEW_COLLATERAL_TOKEN = "0xC011a7E12a19f7B1f670d46F03B03f3342E82DFB";
export const ORDER_TYPE_GTC = "GTC";
export const ORDER_TYPE_FOK = "FOK";
export const ORDER_TYPE_FAK = "FAK";
export const STREAM_EVENT_TYPES: readonly string[] = Object.freeze([
  "book", "price_change", "last_trade_price", "tick_size_change", "best_bid_ask", "new_market", "market_resolved",
]);
export const CLOB_CONNECTION_MODES: readonly string[] = Object.freeze(["direct", "proxy"]);
export const DEFAULT_MIN_ORDER_SIZE = 5;
export const MIN_PRICE_STEP = 0.01;
export const LONG_TOAST_OPTIONS = Object.freeze({ autoClose: 4000, pauseOnFocusLoss: false, closeOnClick: false });

export function normalizeClobConnectionMode(mode: unknown): "direct" | "proxy" {
  return mode === "proxy" ? "proxy" : "direct";
}

export const isVenueExchange = (id: unknown): boolean => id === "main";

export interface ConvertedStake {
  odd: number;
  profitLiability: string;
  stake: string;
}

// Turns a typed size into a stake and its profit or liability, on a probability price or on
// decimal odds.
export function convertStake({ side, odd, size, betType }: { side: string; odd: number; size: number; betType: string }): ConvertedStake {
  const lay = String(side).toLowerCase() === "lay";
  let stake: number;
  let profitLiability: number;
  if (odd > 0 && odd < 1) {
    const ratio = lay ? odd / (1 - odd) : (1 - odd) / odd;
    const isProfit =
      betType === "profit" ? true : betType === "liability" ? false : betType === "exposure" ? !lay : lay;
    if (isProfit) {
      stake = size / ratio;
      profitLiability = size;
    } else {
      stake = size;
      profitLiability = size * ratio;
    }
  } else if (betType === "exposure" || (betType === "profit" && !lay) || (betType === "liability" && lay)) {
    stake = size / (odd - 1);
    profitLiability = size;
  } else {
    stake = size;
    profitLiability = (odd - 1) * size;
  }
  return { odd, profitLiability: round(profitLiability, 2).toFixed(2), stake: round(stake, 2).toFixed(2) };
}

export function impliedPercent(odds: unknown = 1): number {
  if (odds === undefined || odds === null || odds === "-") return 0;
  return Math.round(100 / Number(odds));
}

export function impliedOdds(probability: unknown): string {
  const p = Number(probability);
  if (probability === null || probability === undefined || !Number.isFinite(p) || p <= 0) return "";
  return (1 / p).toFixed(2);
}

export function compareBy<T extends Record<string, unknown>>(field: string, kind = "int"): (a: T, b: T) => number {
  return (a, b) => {
    const x = a[field];
    const y = b[field];
    if (kind === "int") return Number(x) - Number(y);
    return (x as never) < (y as never) ? -1 : (x as never) > (y as never) ? 1 : 0;
  };
}

export function convertCurrency(
  amount: number,
  { currencyExchangeRates, currencyCode }: { currencyExchangeRates?: Record<string, { rate?: number }>; currencyCode?: string } = {},
): number {
  const entry = currencyCode && currencyCode !== "GBP" ? currencyExchangeRates?.[currencyCode] : undefined;
  return entry && typeof entry.rate === "number" ? round(amount * entry.rate, 2) : amount;
}

export function sideBadgeClass(side: unknown, strong = false): string {
  const s = String(side ?? "").toLowerCase();
  const colour = s === "lay" ? "red" : s === "back" ? "blue" : "yellow";
  return `bg-${colour}-${strong ? 600 : 400}`;
}

export function filterEntries<T>(object: Record<string, T>, keep: (value: T, key: string) => boolean): Record<string, T> {
  return Object.fromEntries(Object.entries(object).filter(([k, v]) => keep(v, k)));
}

export function mapValues<T, U>(object: Record<string, T>, map: ((value: T, key: string) => U) | U): Record<string, U> {
  return Object.fromEntries(
    Object.entries(object).map(([k, v]) => [k, typeof map === "function" ? (map as (value: T, key: string) => U)(v, k) : map]),
  );
}

export function parseJsonText(value: unknown): unknown {
  if (typeof value !== "string" || value === "") return value;
  try {
    return JSON.parse(value);
  } catch {
    return value;
  }
}
