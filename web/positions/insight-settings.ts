// The insight window's settings, each a JSON value under its own storage key, always read and
// written through its normaliser.
import { normalizeTagThresholds, type TagThresholds } from "./holder-tags";
import { normalizeBigTrades, normalizeFlowMinutes, type BigTrades } from "./insight-models";
import type { TextStorage } from "./enrichment";

export interface InsightSetting<T> {
  key: string;
  fallback: T;
  normalize(raw: unknown): T;
}

const oneOf =
  <T extends number>(allowed: readonly T[], fallback: T) =>
  (raw: unknown): T =>
    allowed.includes(raw as T) ? (raw as T) : fallback;

export const HOLDER_COUNTS = [5, 10, 20, 30, 50] as const;
export const TRADES_KEPT = [25, 50, 100] as const;

export const INSIGHT_SETTINGS = Object.freeze({
  holderCount: { key: "sonarHolderCount", fallback: 20, normalize: oneOf(HOLDER_COUNTS as readonly number[], 20) } as InsightSetting<number>,
  entriesKept: { key: "sonarEntriesKept", fallback: 25, normalize: oneOf(TRADES_KEPT as readonly number[], 25) } as InsightSetting<number>,
  tagThresholds: {
    key: "sonarTagThresholds",
    fallback: { smartPnl: 100_000, smartTrades: 100, botTrades: 10_000 },
    normalize: normalizeTagThresholds,
  } as InsightSetting<TagThresholds>,
  bigTrades: {
    key: "sonarBigTrades",
    fallback: { mode: "pct", pct: 10, minUsd: 1000 },
    normalize: normalizeBigTrades,
  } as InsightSetting<BigTrades>,
  flowMinutes: { key: "sonarFlowMinutes", fallback: 15, normalize: normalizeFlowMinutes } as InsightSetting<number>,
});

export function readInsightSetting<T>(setting: InsightSetting<T>, storage: TextStorage | null | undefined): T {
  try {
    const text = storage?.getItem(setting.key);
    if (text === null || text === undefined) return setting.normalize(setting.fallback);
    return setting.normalize(JSON.parse(text));
  } catch {
    return setting.normalize(setting.fallback);
  }
}

export function writeInsightSetting<T>(setting: InsightSetting<T>, value: unknown, storage: TextStorage | null | undefined): T {
  const v = setting.normalize(value);
  try {
    storage?.setItem(setting.key, JSON.stringify(v));
  } catch {
    // Storage errors leave the value in the view only.
  }
  return v;
}
