// The rebate and reward payments of the last 30 days: the row shape shared with the native
// rewards ledger, its dedupe key, merging, and the native ledger's two commands.
import { invoke } from "../platform/shell";

export const REWARD_ACTIVITY_TYPES = Object.freeze(["MAKER_REBATE", "TAKER_REBATE", "REWARD", "REFERRAL_REWARD"] as const);
export type RewardActivityType = (typeof REWARD_ACTIVITY_TYPES)[number];

export interface RewardActivity {
  type: RewardActivityType;
  usdcSize: number;
  timestamp: number;
  transactionHash: string;
}

export const DAY_MS = 86_400_000;
export const WINDOW_MS = 30 * DAY_MS;
export const AHEAD_S = 86_400;
export const MAX_ENTRIES = 5000;
export const OVERLAP_S = 3600;

const HASH = /^0x[0-9a-f]{1,128}$/;

// Seconds since 1970 of a venue time: more than 10 whole digits means milliseconds.
export function toEpochSeconds(value: unknown): number | null {
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return null;
  const whole = Math.trunc(n);
  if (whole <= 0) return null;
  return String(whole).length > 10 ? Math.floor(whole / 1000) : whole;
}

const finiteNumber = (v: unknown): number | null => {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : null;
};

export function normalizeRewardActivity(row: unknown): RewardActivity | null {
  if (!row || typeof row !== "object") return null;
  const r = row as Record<string, unknown>;
  const type = typeof r.type === "string" ? r.type.trim().toUpperCase() : "";
  if (!(REWARD_ACTIVITY_TYPES as readonly string[]).includes(type)) return null;
  const timestamp = toEpochSeconds(r.timestamp);
  if (timestamp === null) return null;
  const usdcSize = finiteNumber(r.usdcSize ?? r.size);
  if (usdcSize === null) return null;
  const hash = typeof r.transactionHash === "string" ? r.transactionHash.trim().toLowerCase() : "";
  return { type: type as RewardActivityType, usdcSize, timestamp, transactionHash: HASH.test(hash) ? hash : "" };
}

// The same key the native ledger de-duplicates by.
export const rewardActivityKey = (r: RewardActivity): string =>
  `${r.transactionHash}|${r.type}|${r.usdcSize.toFixed(6)}|${r.timestamp}`;

export function mergeRewardActivity(
  a: readonly unknown[] | null | undefined,
  b: readonly unknown[] | null | undefined,
  { nowMs, max = MAX_ENTRIES }: { nowMs: number; max?: number },
): RewardActivity[] {
  const from = Math.ceil((nowMs - WINDOW_MS) / 1000);
  const to = Math.floor(nowMs / 1000) + AHEAD_S;
  const seen = new Set<string>();
  const out: Array<{ row: RewardActivity; key: string }> = [];
  for (const raw of [...(a ?? []), ...(b ?? [])]) {
    const row = normalizeRewardActivity(raw);
    if (!row || row.timestamp < from || row.timestamp > to) continue;
    const key = rewardActivityKey(row);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ row, key });
  }
  out.sort((x, y) => y.row.timestamp - x.row.timestamp || (x.key < y.key ? 1 : x.key > y.key ? -1 : 0));
  return out.slice(0, max).map((x) => x.row);
}

export const normalizeRewardActivityList = (list: readonly unknown[] | null | undefined, { nowMs }: { nowMs: number }) =>
  mergeRewardActivity(list, [], { nowMs });

export function sumUsdcSizes(rows: readonly RewardActivity[]): { count: number; sum: number } {
  let sum = 0;
  for (const r of rows) sum += r.usdcSize;
  return { count: rows.length, sum };
}

export function newestActivityTs(rows: readonly RewardActivity[]): number | null {
  let newest: number | null = null;
  for (const r of rows) if (newest === null || r.timestamp > newest) newest = r.timestamp;
  return newest;
}

// Where a sync starts reading: 30 days back, or an hour before the newest known payment.
export function rewardSyncStart(entries: readonly RewardActivity[] | null, nowMs: number): number {
  const windowStart = Math.ceil((nowMs - WINDOW_MS) / 1000);
  const newest = newestActivityTs(entries ?? []);
  return newest !== null && newest - OVERLAP_S > windowStart ? newest - OVERLAP_S : windowStart;
}

// ---- the native ledger ------------------------------------------------------------------------

export async function readRewardsLedger(wallet: string): Promise<unknown[] | null> {
  try {
    const answer = await invoke("rewards_ledger_read", { wallet });
    return Array.isArray(answer) ? answer : null;
  } catch {
    return null;
  }
}

export async function mergeRewardsLedger(wallet: string, entries: readonly RewardActivity[]): Promise<unknown[] | null> {
  try {
    const answer = await invoke("rewards_ledger_merge", { wallet, entries });
    return Array.isArray(answer) ? answer : null;
  } catch {
    return null;
  }
}
