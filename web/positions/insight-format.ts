// Number and time formats of the market insight window. Pure. "−" is U+2212; "—" stands for an
// unknown value.
import { knownNumber } from "./holder-tags";

export const MINUS = "\u2212";
export const UNKNOWN = "—";

const fixed = (v: number, digits: number) => v.toFixed(digits);
const grouped = (v: number) => Math.round(v).toLocaleString("en-US");

export function formatCount(shares: unknown): string {
  const v = knownNumber(shares);
  if (v === undefined) return UNKNOWN;
  if (v >= 1_000_000) return `${fixed(v / 1_000_000, 2)}M`;
  if (v >= 10_000) return `${fixed(v / 1_000, 0)}K`;
  if (v >= 1_000) return `${fixed(v / 1_000, 1)}K`;
  return String(Math.round(v));
}

function shortMagnitude(m: number): string {
  if (m >= 1_000_000) return `$${fixed(m / 1_000_000, 2)}M`;
  if (m >= 1_000) return `$${fixed(m / 1_000, 1)}K`;
  return `$${Math.round(m)}`;
}

export function formatMoneyShort(amount: unknown): string {
  const v = knownNumber(amount);
  if (v === undefined) return UNKNOWN;
  const text = shortMagnitude(Math.abs(v));
  return v < 0 && text !== "$0" ? `${MINUS}${text}` : text;
}

export function formatSignedMoneyShort(amount: unknown): string {
  const v = knownNumber(amount);
  const text = formatMoneyShort(amount);
  return v !== undefined && v > 0 && text !== "$0" ? `+${text}` : text;
}

export function formatMoney(amount: unknown): string {
  const v = knownNumber(amount);
  if (v === undefined) return "";
  const text = `$${grouped(Math.abs(v))}`;
  return v < 0 && text !== "$0" ? `${MINUS}${text}` : text;
}

export function formatSignedMoney(amount: unknown): string {
  const v = knownNumber(amount);
  const text = formatMoney(amount);
  return v !== undefined && v > 0 && text !== "$0" ? `+${text}` : text;
}

export function formatTrades(trades: unknown): string {
  const v = knownNumber(trades);
  if (v === undefined) return UNKNOWN;
  if (v >= 1_000_000) return `${fixed(v / 1_000_000, 1)}M`;
  if (v >= 10_000) return `${fixed(v / 1_000, 1)}K`;
  return grouped(v);
}

export function formatCents(price: unknown): string {
  const p = knownNumber(price);
  return p !== undefined && p > 0 ? `${fixed(p * 100, 1)}¢` : "";
}

export function formatOdds(price: unknown): string {
  const p = knownNumber(price);
  return p !== undefined && p > 0 ? fixed(1 / p, 2) : "";
}

// A lay row shows the runner's lay odds and cents.
export function sidePrice(price: unknown, isBack: boolean): number | undefined {
  const p = knownNumber(price);
  if (p === undefined) return undefined;
  return isBack ? p : 1 - p;
}

export function formatPositionValue(amount: unknown): string {
  const v = knownNumber(amount);
  if (v === undefined || v < 0) return "";
  if (v >= 1_000_000) return `$${fixed(v / 1_000_000, 1)}M`;
  if (v >= 100_000) return `$${Math.round(v / 1_000)}k`;
  if (v >= 1_000) return `$${fixed(v / 1_000, 1)}k`;
  return `$${Math.round(v)}`;
}

export interface AgeText {
  key: "sonar.agoS" | "sonar.agoM" | "sonar.agoH" | "sonar.agoD";
  n: number;
}

// Seconds since a time, as the key of its text and its number.
export function ageText(tsSec: unknown, nowSec: number): AgeText {
  const ts = knownNumber(tsSec) ?? nowSec;
  const s = Math.max(0, Math.floor(nowSec - ts));
  if (s < 60) return { key: "sonar.agoS", n: s };
  if (s < 3600) return { key: "sonar.agoM", n: Math.floor(s / 60) };
  if (s < 86400) return { key: "sonar.agoH", n: Math.floor(s / 3600) };
  return { key: "sonar.agoD", n: Math.floor(s / 86400) };
}

export function percentSuffix(pct: unknown): string {
  const v = knownNumber(pct);
  if (v === undefined) return "";
  const magnitude = String(Math.round(Math.abs(v)));
  const sign = magnitude === "0" ? "" : v > 0 ? "+" : MINUS;
  return ` (${sign}${magnitude}%)`;
}

export type SignTone = "positive" | "negative" | undefined;

export function signTone(amount: unknown): SignTone {
  const v = knownNumber(amount);
  if (v === undefined || formatMoneyShort(v) === "$0") return undefined;
  return v > 0 ? "positive" : "negative";
}
