// Who a wallet is: the user's labels, the automatic smart-money and bot tags, and the badges of
// profit tier and account age. Pure: no React, no window, no storage.

export type HolderLabelId = "blue" | "amber" | "pink";

export interface HolderLabelDef {
  id: HolderLabelId;
  name: string;
  color: string;
  nameKey: string;
  smart: boolean;
  bot: boolean;
}

// The ids are what the labels file stores; they do not describe the colours.
export const HOLDER_LABELS: readonly HolderLabelDef[] = Object.freeze([
  { id: "blue", name: "Experienced", color: "#22c55e", nameKey: "sonar.labelExperienced", smart: true, bot: false },
  { id: "amber", name: "Bot", color: "#9ca3af", nameKey: "sonar.labelBot", smart: false, bot: true },
  { id: "pink", name: "Recreational", color: "#b5651d", nameKey: "sonar.labelRecreational", smart: false, bot: false },
]);

export function holderLabelDef(id: unknown): HolderLabelDef | undefined {
  return HOLDER_LABELS.find((l) => l.id === id);
}

export const isHolderLabelId = (id: unknown): id is HolderLabelId => holderLabelDef(id) !== undefined;

// ---- thresholds and tags ---------------------------------------------------------------------

export interface TagThresholds {
  smartPnl: number;
  smartTrades: number;
  botTrades: number;
}

export const DEFAULT_TAG_THRESHOLDS: TagThresholds = Object.freeze({ smartPnl: 100_000, smartTrades: 100, botTrades: 10_000 });

// A finite number, or undefined for null, empty text, missing or anything else.
export function knownNumber(v: unknown): number | undefined {
  if (v === null || v === undefined || v === "" || typeof v === "boolean") return undefined;
  if (typeof v === "string" && v.trim() === "") return undefined;
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : undefined;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function normalizeTagThresholds(raw: unknown): TagThresholds {
  const r = (raw !== null && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const pick = (key: keyof TagThresholds, lo: number, hi: number) => {
    const n = knownNumber(r[key]);
    return n === undefined ? DEFAULT_TAG_THRESHOLDS[key] : clamp(Math.round(n), lo, hi);
  };
  return {
    smartPnl: pick("smartPnl", 0, 1_000_000_000),
    smartTrades: pick("smartTrades", 0, 100_000_000),
    botTrades: pick("botTrades", 1, 100_000_000),
  };
}

export interface HolderTags {
  smart: boolean;
  bot: boolean;
  manual: boolean;
  known: boolean;
}

export function holderTags(
  metrics: { pnl?: unknown; trades?: unknown } | null | undefined,
  labelId: unknown,
  thresholds?: unknown,
): HolderTags {
  const label = holderLabelDef(labelId);
  if (label) return { smart: label.smart, bot: label.bot, manual: true, known: true };
  const t = normalizeTagThresholds(thresholds);
  const pnl = knownNumber(metrics?.pnl);
  const trades = knownNumber(metrics?.trades);
  return {
    smart: pnl !== undefined && trades !== undefined && pnl >= t.smartPnl && trades >= t.smartTrades,
    bot: trades !== undefined && trades >= t.botTrades,
    manual: false,
    known: trades !== undefined,
  };
}

export interface TagFilter {
  smartOnly?: boolean;
  hideBots?: boolean;
}

export function passesTagFilter(tags: HolderTags, { smartOnly, hideBots }: TagFilter): boolean {
  if (smartOnly && !tags.smart) return false;
  if (hideBots && tags.bot) return false;
  return true;
}

export const tagFilterActive = ({ smartOnly, hideBots }: TagFilter): boolean => !!smartOnly || !!hideBots;

// ---- badges ----------------------------------------------------------------------------------

export type AgeGroup = "recent" | "older";

export interface AgeBadge {
  emoji: string;
  group?: AgeGroup;
}

export interface PnlBadge {
  emoji: string;
  color?: string;
}

export interface Badges {
  age: AgeBadge;
  pnl: PnlBadge;
}

export interface PnlTier {
  color: string;
  range: string;
  labelKey: string;
  // The tier holds P&L values for which this is true (first match wins).
  holds(pnl: number): boolean;
}

export const PNL_TIERS: readonly PnlTier[] = Object.freeze([
  { color: "#b91c1c", range: "≤−50k", labelKey: "sonar.tier0", holds: (p: number) => p <= -50_000 },
  { color: "#f87171", range: "−50k…−1k", labelKey: "sonar.tier1", holds: (p: number) => p < -1_000 },
  { color: "#eab308", range: "±1k", labelKey: "sonar.tier2", holds: (p: number) => p < 1_000 },
  { color: "#22c55e", range: "1k…10k", labelKey: "sonar.tier3", holds: (p: number) => p < 10_000 },
  { color: "#15803d", range: "10k…100k", labelKey: "sonar.tier4", holds: (p: number) => p < 100_000 },
  { color: "#a855f7", range: "100k+", labelKey: "sonar.tier5", holds: () => true },
]);

export function pnlBadge(pnl: unknown): PnlBadge {
  const p = knownNumber(pnl);
  if (p === undefined) return { emoji: "" };
  return { emoji: "●", color: PNL_TIERS.find((t) => t.holds(p))!.color };
}

export function ageBadge(ageDays: unknown): AgeBadge {
  const d = knownNumber(ageDays);
  if (d === undefined) return { emoji: "" };
  if (d < 32) return { emoji: `${Math.round(d)}d`, group: "recent" };
  if (d < 365) return { emoji: `${Math.round(d / 30)}m`, group: "older" };
  return { emoji: "1y+", group: "older" };
}

export function walletBadges(ageDays: unknown, pnl: unknown): Badges {
  return { age: ageBadge(ageDays), pnl: pnlBadge(pnl) };
}
