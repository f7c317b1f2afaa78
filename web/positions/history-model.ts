// The bets page's history: which rows the statement archive can serve, the direct statement read
// when it cannot, the full activity of every market shown (so a market's total is not cut off by
// paging), and the grouping of rows into market cards and account movements.
import type { MarkedList } from "./account-reads";
import { isErrored } from "./account-reads";
import { timestampMs, type Rec } from "./rebates";
import { REWARD_ACTIVITY_TYPES } from "./reward-activity";
import { coverageStartFor, normalizeStatementActivity, normalizeTxHash, type ArchivedBet, type Coverage } from "./statement-archive";

export const HISTORY_FIRST = 100;
export const HISTORY_STEP = 50;
export const STATEMENT_PAGE = 50;
export const MARKET_BATCH = 20;
export const MARKET_PAGES = 10;
export const MARKET_READS_AT_ONCE = 2;
export const MARKET_READ_TIMEOUT_MS = 10_000;
export const HISTORY_UNAVAILABLE = "History is temporarily unavailable.";

const num = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const upper = (v: unknown) => String(v ?? "").toUpperCase();
const rowTime = (r: Rec) => timestampMs(r.timestamp) ?? 0;
const newestFirst = (a: Rec, b: Rec) => rowTime(b) - rowTime(a);

export const isZeroRedeem = (r: Rec): boolean => upper(r.type) === "REDEEM" && Math.abs(num(r.usdcSize)) < 0.005;
export const isBuyRow = (r: Rec): boolean => ["BUY", "BACK"].includes(upper(r.side));
export const isAccountMovement = (r: Rec): boolean => upper(r.type) !== "TRADE" && !r.title && !r.slug && !r.conditionId && !r.marketId;
// Cash of a row: money out for a buy, in for anything else.
export const rowCash = (r: Rec): number => Math.abs(num(r.usdcSize)) * (isBuyRow(r) ? -1 : 1);

// ---- what the archive can serve -------------------------------------------------------------------

export interface ServedHistory {
  rows: Rec[];
  complete: boolean;
  more: boolean;
}

// The archive's rows from the start of the current coverage on, newest first: the newest `wanted`
// when there are that many, all of them when the coverage reaches the venue's floor, else nothing.
export function archiveHistory(bets: readonly ArchivedBet[], coverage: Coverage | null, wanted: number, now: number): ServedHistory | null {
  if (!coverage) return null;
  const since = coverageStartFor(coverage, now);
  if (since === null) return null;
  const rows = bets
    .filter((b) => b.raw && typeof b.raw === "object" && timestampMs((b.raw as Rec).timestamp) !== null)
    .map((b) => b.raw as Rec)
    .filter((r) => rowTime(r) >= since)
    .sort(newestFirst);
  if (rows.length >= wanted) return { rows: rows.slice(0, wanted), complete: false, more: true };
  const floor = coverage.providerFloorMs;
  if (typeof floor === "number" && since <= floor) return { rows, complete: true, more: false };
  return null;
}

// ---- direct statement read -------------------------------------------------------------------------

export const directPagesFor = (wanted: number): number => Math.min(6, Math.max(2, Math.ceil(wanted / STATEMENT_PAGE)));

export type StatementRead = (args: { cursor?: string; limit?: number }) => Promise<MarkedList>;

// Reads up to `pages` statement pages from `cursor`, stopping at the last page. `cursor` null at
// the end means there is no more.
export async function readStatementPages(read: StatementRead, { cursor, pages }: { cursor?: string; pages: number }): Promise<{ rows: Rec[]; cursor: string | null }> {
  const rows: Rec[] = [];
  let next: string | null | undefined = cursor;
  for (let i = 0; i < pages; i++) {
    const page = await read({ cursor: next ?? undefined, limit: STATEMENT_PAGE });
    if (isErrored(page)) throw new Error(HISTORY_UNAVAILABLE);
    rows.push(...page);
    next = page.nextCursor ?? null;
    if (!next || page.length === 0) return { rows, cursor: null };
  }
  return { rows, cursor: next ?? null };
}

// ---- full market histories -----------------------------------------------------------------------

export const marketKeyOf = (r: Rec): string => {
  const c = normalizeTxHash(r.conditionId);
  if (c !== "nomarket") return c;
  return String(r.conditionId ?? r.marketId ?? "");
};

export type MarketActivityRead = (args: { conditionIds: string[]; cursor?: string; signal?: AbortSignal }) => Promise<MarkedList>;

export interface MarketHistory {
  rows: Rec[];
  incomplete: boolean;
}

interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (t: unknown) => void;
}

// Whether every loaded row (duplicates counted) is in the full history read before.
function contained(loaded: readonly Rec[], full: readonly Rec[]): boolean {
  const counts = new Map<string, number>();
  for (const r of full) {
    const k = normalizeStatementActivity(r);
    counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  for (const r of loaded) {
    const k = normalizeStatementActivity(r);
    const n = counts.get(k) ?? 0;
    if (n <= 0) return false;
    counts.set(k, n - 1);
  }
  return true;
}

// Reads each shown market's whole activity: condition ids in batches of 20 (other ids alone), up
// to 10 pages a batch, two batches at a time, each read given 10 s. A market is read again only
// when its loaded rows change.
export function createMarketHistories({ read, onChange, timers = globalThis as unknown as Timers }: { read: MarketActivityRead; onChange: () => void; timers?: Timers }) {
  const done = new Map<string, MarketHistory>();
  const asked = new Map<string, string>();
  const inFlight = new Set<string>();
  const controllers = new Set<AbortController>();
  const queue: string[][] = [];
  let running = 0;
  let disposed = false;

  const pump = () => {
    while (!disposed && running < MARKET_READS_AT_ONCE && queue.length) {
      const batch = queue.shift()!;
      running++;
      void readBatch(batch).finally(() => {
        running--;
        for (const k of batch) inFlight.delete(k);
        if (!disposed) onChange();
        pump();
      });
    }
  };

  async function readBatch(keys: string[]) {
    const controller = new AbortController();
    controllers.add(controller);
    const timer = timers.setTimeout(() => controller.abort(), MARKET_READ_TIMEOUT_MS);
    const rows: Rec[] = [];
    let complete = false;
    try {
      let cursor: string | undefined;
      for (let page = 0; page < MARKET_PAGES; page++) {
        const answer = await read({ conditionIds: keys, cursor, signal: controller.signal });
        if (controller.signal.aborted || isErrored(answer)) break;
        rows.push(...answer);
        if (!answer.nextCursor || answer.length === 0) {
          complete = true;
          break;
        }
        cursor = answer.nextCursor;
      }
    } catch {
      complete = false;
    } finally {
      timers.clearTimeout(timer);
      controllers.delete(controller);
    }
    if (disposed) return;
    for (const key of keys) done.set(key, { rows: rows.filter((r) => marketKeyOf(r) === key).sort(newestFirst), incomplete: !complete });
  }

  return {
    // The markets of the loaded rows that need their full history read.
    need(loaded: readonly Rec[]): void {
      if (disposed) return;
      const byMarket = new Map<string, Rec[]>();
      for (const r of loaded) {
        if (isAccountMovement(r)) continue;
        const key = marketKeyOf(r);
        if (key) byMarket.set(key, [...(byMarket.get(key) ?? []), r]);
      }
      const wanted: string[] = [];
      for (const [key, rows] of byMarket) {
        const signature = `${rows.length}|${Math.max(...rows.map(rowTime))}`;
        if (inFlight.has(key) || asked.get(key) === signature) continue;
        const full = done.get(key);
        if (full && !full.incomplete && contained(rows, full.rows)) continue;
        asked.set(key, signature);
        inFlight.add(key);
        wanted.push(key);
      }
      const hex = wanted.filter((k) => /^0x[0-9a-f]{64}$/.test(k));
      for (let i = 0; i < hex.length; i += MARKET_BATCH) queue.push(hex.slice(i, i + MARKET_BATCH));
      for (const k of wanted.filter((k) => !/^0x[0-9a-f]{64}$/.test(k))) queue.push([k]);
      pump();
    },
    get: (key: string): MarketHistory | undefined => done.get(key),
    dispose(): void {
      disposed = true;
      for (const c of controllers) c.abort();
      controllers.clear();
      queue.length = 0;
    },
  };
}

// ---- grouping ------------------------------------------------------------------------------------

export interface HistoryGroup {
  key: string;
  rows: Rec[];
  movement: boolean;
  incomplete: boolean;
  newest: number;
}

// Account movements stand alone; other rows group by market (else slug, else title), taking the
// market's full history where it was read. Newest group first.
export function historyGroups(rows: readonly Rec[], full: (key: string) => MarketHistory | undefined): HistoryGroup[] {
  const groups = new Map<string, HistoryGroup>();
  rows.forEach((r, i) => {
    if (isAccountMovement(r)) {
      groups.set(`movement:${i}`, { key: `movement:${i}`, rows: [r], movement: true, incomplete: false, newest: rowTime(r) });
      return;
    }
    const key = marketKeyOf(r) || String(r.slug || r.title || "");
    const g = groups.get(key) ?? { key, rows: [], movement: false, incomplete: false, newest: 0 };
    g.rows.push(r);
    groups.set(key, g);
  });
  for (const g of groups.values()) {
    if (g.movement) continue;
    const market = full(g.key);
    if (market && market.rows.length && !market.incomplete) g.rows = market.rows.filter((r) => !isZeroRedeem(r));
    g.incomplete = !!market?.incomplete;
    g.rows.sort(newestFirst);
    g.newest = Math.max(...g.rows.map(rowTime));
  }
  return [...groups.values()].sort((a, b) => b.newest - a.newest);
}

// Mean of 1 / price over the rows with a price: whole at 10 and above, else two decimals.
export function averageOdds(rows: readonly Rec[]): string {
  const odds = rows.filter((r) => num(r.price) > 0).map((r) => 1 / num(r.price));
  if (!odds.length) return "—";
  const mean = odds.reduce((a, b) => a + b, 0) / odds.length;
  return mean >= 10 ? String(Math.round(mean)) : mean.toFixed(2);
}

const REWARD_TYPES = new Set<string>([...REWARD_ACTIVITY_TYPES, "REWARDS"]);

// An account movement's label.
export function movementLabel(r: Rec): string {
  const type = upper(r.type);
  const about = [r.subType, r.rewardType, r.bonusType, r.category].map((v) => String(v ?? "").toLowerCase());
  if (REWARD_TYPES.has(type) || about.some((v) => v.includes("rebate") || v.includes("reward"))) return "Rewards Pool";
  if (type) return type.charAt(0) + type.slice(1).toLowerCase().replace(/_/g, " ");
  return "Account movement";
}
