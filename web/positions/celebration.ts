// What the one-time rewards popup shows after a sync: payments since the user last looked and a
// rise of the taker tier, and the record of what was seen.
import type { TierInfo, TierRow } from "./fee-model";
import type { RewardActivity } from "./reward-activity";
import type { KeyValueStorage } from "./statement-archive";

export interface CelebrationRecord {
  lastSeenRewardTs: number;
  lastSeenTier: number | null;
}

export const celebrationKey = (wallet: string) => `quorvellan-celebration-${wallet.toLowerCase()}`;

export function readCelebrationRecord(storage: KeyValueStorage, wallet: string): CelebrationRecord | null {
  try {
    const v = JSON.parse(storage.getItem(celebrationKey(wallet)) ?? "null") as Record<string, unknown> | null;
    if (!v || typeof v !== "object") return null;
    const ts = v.lastSeenRewardTs;
    if (!(typeof ts === "number" && Number.isInteger(ts) && ts > 0)) return null;
    const tier = v.lastSeenTier;
    return { lastSeenRewardTs: ts, lastSeenTier: typeof tier === "number" && Number.isInteger(tier) && tier >= 0 && tier <= 6 ? tier : null };
  } catch {
    return null;
  }
}

export function writeCelebrationRecord(storage: KeyValueStorage, wallet: string, record: CelebrationRecord): void {
  try {
    storage.setItem(celebrationKey(wallet), JSON.stringify(record));
  } catch {
    // a failed write only means the popup may show again
  }
}

export interface CelebrationDecision {
  payments: RewardActivity[];
  total: number;
  tierChange: { from: number | null; to: number; fromName: string | null; name: string; rebate: number } | null;
  show: boolean;
  // The record to store: at once when nothing is shown, else when the popup appears.
  next: CelebrationRecord;
  changed: boolean;
}

export function decideCelebration(
  stored: CelebrationRecord | null,
  entries: readonly RewardActivity[],
  tier: TierInfo | null,
  nowMs: number,
  tiers: readonly TierRow[],
): CelebrationDecision {
  const newest = entries.reduce<number | null>((m, e) => (m === null || e.timestamp > m ? e.timestamp : m), null);
  const currentTier = tier ? tier.tier : null;
  if (!stored) {
    const next = { lastSeenRewardTs: newest ?? Math.floor(nowMs / 1000), lastSeenTier: currentTier };
    return { payments: [], total: 0, tierChange: null, show: false, next, changed: true };
  }
  const payments = entries.filter((e) => e.timestamp > stored.lastSeenRewardTs).sort((a, b) => b.timestamp - a.timestamp);
  const total = payments.reduce((s, e) => s + e.usdcSize, 0);
  const showPayments = payments.length > 0 && total >= 0.005;
  let tierChange: CelebrationDecision["tierChange"] = null;
  let nextTier = stored.lastSeenTier;
  if (tier && currentTier !== null) {
    if (stored.lastSeenTier !== null && currentTier > stored.lastSeenTier)
      tierChange = { from: stored.lastSeenTier, to: currentTier, fromName: tiers.find((r) => r.tier === stored.lastSeenTier)?.name ?? null, name: tier.name, rebate: tier.rebate };
    nextTier = currentTier;
  }
  const next = { lastSeenRewardTs: showPayments && newest !== null ? Math.max(newest, stored.lastSeenRewardTs) : stored.lastSeenRewardTs, lastSeenTier: nextTier };
  const changed = next.lastSeenRewardTs !== stored.lastSeenRewardTs || next.lastSeenTier !== stored.lastSeenTier;
  return { payments: showPayments ? payments : [], total: showPayments ? total : 0, tierChange, show: showPayments || !!tierChange, next, changed };
}

// The tier box's lines, in the popup's own words.
export function tierBoxTexts(change: NonNullable<CelebrationDecision["tierChange"]>, t: (key: string, vars?: Record<string, unknown>) => string): string[] {
  const head = change.fromName ? t("celebration.tierChange", { from: change.fromName, to: change.name }) : t("celebration.tierNew", { to: change.name });
  return change.rebate > 0 ? [head, t("celebration.tierBody", { rebate: change.rebate })] : [head];
}
