// Auto-merge: every second a market window looks for complete sets (YES and NO held together) that
// no resting sell needs and that trading has left alone for a while, and merges them quietly
// through the merge service, one condition at a time, backing off per condition, per refusal kind
// and globally as the relayer answers. Free of React and of the page: the runner component gives
// it the markets, the service, the setting and the window's timers.
import { restingSellCommitment } from "../positions/close-planning";
import { isRecentlyPlacedOrder } from "./order-marks";
import { lookupDisplayIntent } from "../positions/display-intents";
import { staleTrackedOrders } from "../live/open-bets";
import type { RelayerFailure } from "./relayer-transport";
import { getMergeableShares, runnerRoutes, wholeMillionths, type MergeRunnerInputs } from "./merge-service";

export const AUTO_MERGE = Object.freeze({
  sweepMs: 1_000,
  debounceMs: 500,
  minSet: 1,
  quietMs: 2_000,
  triedBackoffMs: 5_000,
  unknownBackoffMs: 30_000,
  rejectedBackoffMs: 5 * 60_000,
  repeatBackoffMs: [5 * 60_000, 15 * 60_000, 60 * 60_000, 240 * 60_000] as readonly number[],
  otherBackoffMs: 60_000,
  longestWaitMs: 24 * 60 * 60_000,
  sellSettleMs: 15_000,
  sellSettleMatchedMs: 120_000,
  activityStaleMs: 60_000,
  justPlacedMs: 15_000,
});
export type AutoMergeConstants = typeof AUTO_MERGE;

type Dict = Record<string, unknown>;
const asDict = (v: unknown): Dict => (v && typeof v === "object" && !Array.isArray(v) ? (v as Dict) : {});
const asList = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number.isFinite(Number(v)) && str(v).trim() ? Number(v) : 0);
const lc = (v: unknown) => str(v).toLowerCase();
const toMs = (v: unknown): number | null => {
  if (typeof v === "number" && Number.isFinite(v)) return v < 1e12 ? v * 1000 : v;
  if (typeof v === "string" && v.trim()) {
    if (/^\d+(\.\d+)?$/.test(v.trim())) return toMs(Number(v));
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : null;
  }
  return null;
};
const tokenOf = (o: Dict) => str(o._rawTokenId ?? o.tokenId ?? o.asset_id);
const sideOf = (o: Dict) => str(o.rawSide ?? o.side).toUpperCase();
const runnersOf = (m: unknown) => asList(asDict(m).runners).map(asDict);
const matchedOf = (r: Dict) => asList(asDict(r.activeOrders).matched).map(asDict);
const unmatchedOf = (r: Dict) => asList(asDict(r.activeOrders).unmatched).map(asDict);
const failed = (o: Dict) => o._lifecycleStatus === "failed" || lc(o.status) === "failed";
const fillTime = (o: Dict) => toMs(o.matchedDate ?? o.matchTime ?? o.timestamp ?? o.placedDate);

export interface Candidate {
  kind: "runner" | "binary";
  marketId: string;
  conditionId: string;
  runnerData: Dict;
  amount: number;
  reserved: Record<string, number>;
  quietForMs: number;
  negRisk: boolean;
  negRiskVersion: string | null;
  hold?: Hold;
}
export interface Hold {
  reason: "sell-settling" | "placing" | "order-in-flight" | "cancelled-recently" | "just-placed";
  until?: number;
  side?: string;
  state?: string;
  orderId?: string;
}

// What the window knows of orders on their way: replaceable for tests.
export interface ActivityReaders {
  pendingIntent(key: string): unknown;
  recentlyCancelled(token: string, now: number): boolean;
  justPlaced(token: string, now: number, withinMs: number): { side?: string; orderId?: string } | null;
}
export const pageActivity: ActivityReaders = {
  pendingIntent: (key) => lookupDisplayIntent(key),
  recentlyCancelled: (token, now) => isRecentlyPlacedOrder(token, now),
  justPlaced(token, _now, withinMs) {
    const hit = staleTrackedOrders({ thresholdMs: 0 }).find((t) => str(t.tokenId) === token && t.ageMs < withinMs);
    return hit ? { side: str(hit.side), orderId: str(hit.orderId) } : null;
  },
};

// Remembers when each activity reason was first seen, so that a stuck reason stops blocking.
export function createActivityMemory() {
  const firstSeen = new Map<string, number>();
  let seenThisRound = new Set<string>();
  return {
    fresh(key: string, now: number, staleMs: number): boolean {
      seenThisRound.add(key);
      const at = firstSeen.get(key) ?? now;
      if (!firstSeen.has(key)) firstSeen.set(key, at);
      return now - at < staleMs;
    },
    endRound() {
      for (const k of [...firstSeen.keys()]) if (!seenThisRound.has(k)) firstSeen.delete(k);
      seenThisRound = new Set();
    },
  };
}
export type ActivityMemory = ReturnType<typeof createActivityMemory>;

export function blockingActivity(
  { runners, tokens, now, c = AUTO_MERGE, activity = pageActivity, memory }: { runners: readonly Dict[]; tokens: readonly string[]; now: number; c?: AutoMergeConstants; activity?: ActivityReaders; memory: ActivityMemory },
): Hold | null {
  for (const r of runners)
    for (const o of matchedOf(r)) {
      if (failed(o) || sideOf(o) !== "SELL" || !tokens.includes(tokenOf(o))) continue;
      const at = fillTime(o);
      if (at === null) continue;
      const until = at + (["matched", "retrying"].includes(lc(o.status)) ? c.sellSettleMatchedMs : c.sellSettleMs);
      if (until > now) return { reason: "sell-settling", until };
    }
  for (const token of tokens) {
    for (const side of ["SELL", "BUY"]) {
      const key = `pending:${token}:${side}`;
      if (activity.pendingIntent(key) && memory.fresh(`${token}|placing|${side}`, now, c.activityStaleMs)) return { reason: "placing", side };
    }
    for (const r of runners)
      for (const o of unmatchedOf(r)) {
        const state = str(o._lifecycleState);
        if (tokenOf(o) !== token || !["pending-place", "pending-match", "pending-cancel"].includes(state)) continue;
        const orderId = str(o.orderId ?? o.betId ?? o.id);
        if (memory.fresh(`${token}|${state}|${orderId}`, now, c.activityStaleMs)) return { reason: "order-in-flight", state, orderId };
      }
    if (activity.recentlyCancelled(token, now)) return { reason: "cancelled-recently" };
    const placed = activity.justPlaced(token, now, c.justPlacedMs);
    if (placed) return { reason: "just-placed", ...placed };
  }
  return null;
}

const lastOwnFill = (r: Dict): number | null => {
  let last: number | null = null;
  for (const o of matchedOf(r)) {
    if (failed(o)) continue;
    const at = fillTime(o);
    if (at !== null && (last === null || at > last)) last = at;
  }
  return last;
};

export function findCandidates(
  markets: Readonly<Record<string, unknown>>,
  { now, includeHolds = false, quiet = true, c = AUTO_MERGE, activity = pageActivity, memory }: { now: number; includeHolds?: boolean; quiet?: boolean; c?: AutoMergeConstants; activity?: ActivityReaders; memory: ActivityMemory },
): Candidate[] {
  const out: Candidate[] = [];
  const seen = new Set<string>();
  for (const [marketId, m] of Object.entries(markets)) {
    const market = asDict(m);
    const runners = runnersOf(market);
    const negRisk = market.negRisk === true || market.isNegRisk === true;
    const negRiskVersion = market.negRiskVersion != null ? str(market.negRiskVersion) : market.version != null ? str(market.version) : null;
    const free = (r: Dict, token: string) => Math.max(0, (token === str(asDict(r.backRoute).tokenId) ? num(asDict(r.runnerInventory).yesShares) : num(asDict(r.runnerInventory).noShares)) - restingSellCommitment(r, runners, token, true, [], now).committed);
    const quietFor = (rs: Dict[]) => Math.min(...rs.map((r) => {
      const at = lastOwnFill(r);
      return at === null ? Infinity : now - at;
    }));
    const push = (cand: Omit<Candidate, "hold">, tokens: string[], rs: Dict[]) => {
      if (seen.has(lc(cand.conditionId))) return;
      if (quiet && cand.quietForMs < c.quietMs) return;
      const hold = blockingActivity({ runners: rs, tokens, now, c, activity, memory });
      if (hold && !includeHolds) return;
      seen.add(lc(cand.conditionId));
      out.push(hold ? { ...cand, hold } : cand);
    };
    for (const r of runners) {
      const { conditionId, yes, no } = runnerRoutes(r);
      if (!conditionId || !yes || !no || getMergeableShares(r) < c.minSet) continue;
      const amount = wholeMillionths(Math.min(free(r, yes), free(r, no)));
      if (amount < c.minSet) continue;
      const reserved = { [yes]: num(asDict(r.runnerInventory).yesShares) - free(r, yes), [no]: num(asDict(r.runnerInventory).noShares) - free(r, no) };
      push({ kind: "runner", marketId, conditionId, runnerData: r, amount, reserved, quietForMs: quietFor([r]), negRisk, negRiskVersion }, [yes, no], [r]);
    }
    // Two runners of one binary market whose YES tokens are each other's NO.
    if (market.displayKind === "binary_two_runner" && runners.length === 2) {
      const [a, b] = runners as [Dict, Dict];
      const ra = runnerRoutes(a);
      const rb = runnerRoutes(b);
      const cross = ra.yes && rb.yes && (!negRisk || (ra.conditionId === rb.conditionId && ra.yes === rb.no && rb.yes === ra.no));
      const held = Math.min(num(asDict(a.runnerInventory).yesShares), num(asDict(b.runnerInventory).yesShares));
      if (cross && held >= c.minSet) {
        const idA = str(a.selectionId ?? a.id);
        const idB = str(b.selectionId ?? b.id);
        const [canonical] = idA.localeCompare(idB, undefined, { numeric: true }) <= 0 ? [a, b] : [b, a];
        const conditionId = (negRisk ? ra.conditionId : str(market.conditionId) || ra.conditionId) ?? "";
        const amount = wholeMillionths(Math.min(free(a, ra.yes!), free(b, rb.yes!)));
        if (conditionId && amount >= c.minSet) {
          const reserved = { [ra.yes!]: num(asDict(a.runnerInventory).yesShares) - free(a, ra.yes!), [rb.yes!]: num(asDict(b.runnerInventory).yesShares) - free(b, rb.yes!) };
          const runnerData = { ...canonical, conditionId, backRoute: { ...asDict(a.backRoute), tokenId: ra.yes }, layRoute: { ...asDict(b.backRoute), tokenId: rb.yes }, runnerInventory: { ...asDict(canonical.runnerInventory), yesShares: num(asDict(a.runnerInventory).yesShares), noShares: num(asDict(b.runnerInventory).yesShares) } };
          push({ kind: "binary", marketId, conditionId, runnerData, amount, reserved, quietForMs: quietFor([a, b]), negRisk, negRiskVersion }, [ra.yes!, rb.yes!], [a, b]);
        }
      }
    }
  }
  memory.endRound();
  return out;
}

// ---- the sweeper ---------------------------------------------------------------------------------------

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

interface MergeServiceLike {
  mergeRunner(i: MergeRunnerInputs): Promise<{ state?: string } | undefined | null>;
}

export interface SweeperDeps {
  getMarkets(): Readonly<Record<string, unknown>>;
  subscribe(listener: () => void): () => void;
  getMergeService(): MergeServiceLike | null | undefined;
  isEnabled(): boolean;
  timers: Timers;
  constants?: Partial<AutoMergeConstants>;
  activity?: ActivityReaders;
}

export type SweepSummary =
  | { skipped: "in-flight" | "disabled" | "off" | "no-service" | "retry-later" | "no-candidate" }
  | {
      submitted: true;
      conditionId: string;
      amount: number;
      state: string | null;
      refusal: RelayerFailure | null;
      retryAt: number | null;
      rejectedRepeat: number;
      yielded: string | null;
      waiting: { reason: string; retryAfterMs: number } | null;
    };

interface Rejection {
  reason: string;
  amount: number;
  repeat: number;
  at: number;
  until: number;
}

export function createAutoMergeSweeper(d: SweeperDeps) {
  const c: AutoMergeConstants = { ...AUTO_MERGE, ...d.constants };
  const t = d.timers;
  const memory = createActivityMemory();
  const s = {
    started: false,
    inFlight: false,
    retryAt: 0,
    disabled: null as string | null,
    backoff: new Map<string, number>(),
    rejections: new Map<string, Rejection>(),
    counts: { submitted: 0, mined: 0, refused: 0, unknown: 0, yielded: 0, waiting: 0 },
  };
  let sweepTimer: unknown = null;
  let debounceTimer: unknown = null;
  let unsubscribe: (() => void) | null = null;

  const backOff = (condition: string, ms: number) => s.backoff.set(condition, Math.max(s.backoff.get(condition) ?? 0, t.now() + ms));

  async function runOnce(): Promise<SweepSummary> {
    if (s.inFlight) return { skipped: "in-flight" };
    if (s.disabled) return { skipped: "disabled" };
    if (!d.isEnabled()) return { skipped: "off" };
    const service = d.getMergeService();
    if (!service) return { skipped: "no-service" };
    const now = t.now();
    if (now < s.retryAt) return { skipped: "retry-later" };
    const markets = d.getMarkets();
    const candidates = findCandidates(markets, { now, c, activity: d.activity, memory });
    for (const cand of candidates) {
      const key = lc(cand.conditionId);
      const r = s.rejections.get(key);
      if (r && Math.abs(r.amount - cand.amount) > 1e-9) {
        s.rejections.delete(key);
        const b = s.backoff.get(key);
        if (b !== undefined && b > r.at + c.rejectedBackoffMs) s.backoff.set(key, r.at + c.rejectedBackoffMs);
      }
    }
    const cand = candidates.find((x) => (s.backoff.get(lc(x.conditionId)) ?? 0) <= now);
    if (!cand) return { skipped: "no-candidate" };
    const key = lc(cand.conditionId);
    backOff(key, c.triedBackoffMs);
    s.inFlight = true;
    s.counts.submitted += 1;

    let refusal: RelayerFailure | null = null;
    let yielded: string | null = null;
    let waiting: { reason: string; retryAfterMs: number } | null = null;
    let result: { state?: string } | null | undefined = null;
    const current = () => {
      const market = asDict(d.getMarkets()[cand.marketId]);
      return market;
    };
    const reservedNow = () => {
      const fresh = findCandidates({ [cand.marketId]: current() }, { now: t.now(), includeHolds: true, quiet: false, c, activity: d.activity, memory }).find((x) => lc(x.conditionId) === key);
      const out: Record<string, number> = { ...cand.reserved };
      for (const [tk, v] of Object.entries(fresh?.reserved ?? {})) out[tk] = Math.max(out[tk] ?? 0, v);
      return out;
    };
    try {
      result = await service.mergeRunner({
        runnerData: cand.runnerData, marketId: cand.marketId, fallbackAmountShares: cand.amount, maxAmountShares: cand.amount,
        reservedShares: reservedNow, negRisk: cand.negRisk, negRiskVersion: cand.negRiskVersion, origin: "auto",
        onRefusal: (f) => void (refusal = f),
        beforeSign: () => {
          const fresh = findCandidates({ [cand.marketId]: current() }, { now: t.now(), includeHolds: true, quiet: false, c, activity: d.activity, memory }).find((x) => lc(x.conditionId) === key);
          if (!fresh) return "set-gone";
          if (fresh.hold) return fresh.hold.reason;
          if (cand.amount > fresh.amount + 1e-6) return "free-shares-dropped";
          return null;
        },
        onYield: (reason) => void (yielded = reason),
        onWait: (w) => void (w.retryAfterMs > 0 && (waiting = w)),
      });
    } catch {
      result = null;
    } finally {
      s.inFlight = false;
    }

    let repeat = 0;
    const state = result?.state ?? null;
    const f = refusal as RelayerFailure | null;
    if (state === "STATE_MINED" || state === "STATE_CONFIRMED") {
      s.counts.mined += 1;
      s.rejections.delete(key);
    } else if (f) {
      s.counts.refused += 1;
      if (f.kind === "budget" || f.kind === "unavailable") s.retryAt = t.now() + Math.max(1, f.retryAfterSeconds ?? 60) * 1000;
      else if (f.kind === "disabled") {
        s.disabled = f.code;
        stop();
      } else if (f.kind === "rejected" && (f.code === "preflight_revert" || (f.status === 400 && !f.code.startsWith("relayer_")))) {
        const reason = [f.status, f.code, f.message ?? ""].join("|");
        const prev = s.rejections.get(key);
        repeat = prev && prev.reason === reason && Math.abs(prev.amount - cand.amount) <= 1e-9 ? prev.repeat + 1 : 1;
        const wait = c.repeatBackoffMs[Math.min(repeat, c.repeatBackoffMs.length) - 1]!;
        s.rejections.set(key, { reason, amount: cand.amount, repeat, at: t.now(), until: t.now() + wait });
        backOff(key, wait);
      } else if (f.kind === "rejected") backOff(key, c.rejectedBackoffMs);
      else backOff(key, c.otherBackoffMs);
    } else if (yielded) s.counts.yielded += 1;
    else if (waiting && !result) {
      s.counts.waiting += 1;
      backOff(key, Math.min(Math.max((waiting as { retryAfterMs: number }).retryAfterMs, c.otherBackoffMs), c.longestWaitMs));
    } else if (result && state !== "STATE_FAILED" && state !== "STATE_INVALID") {
      s.counts.unknown += 1;
      backOff(key, c.unknownBackoffMs);
    } else backOff(key, c.otherBackoffMs);

    const retryAt = s.disabled ? null : Math.max(s.backoff.get(key) ?? 0, s.retryAt) || null;
    return { submitted: true, conditionId: cand.conditionId, amount: cand.amount, state, refusal: f, retryAt, rejectedRepeat: repeat, yielded, waiting };
  }

  let sweeping = false;
  async function sweep(): Promise<void> {
    if (!s.started || sweeping) return;
    sweeping = true;
    t.clearTimeout(sweepTimer);
    try {
      await runOnce();
    } catch (e) {
      console.error("auto-merge sweep failed:", e);
    } finally {
      sweeping = false;
      if (s.started) sweepTimer = t.setTimeout(() => void sweep(), c.sweepMs);
    }
  }

  function start(): void {
    if (s.started || s.disabled) return;
    s.started = true;
    unsubscribe = d.subscribe(() => {
      t.clearTimeout(debounceTimer);
      debounceTimer = t.setTimeout(() => void sweep(), c.debounceMs);
    });
    void sweep();
  }
  function stop(): void {
    s.started = false;
    t.clearTimeout(sweepTimer);
    t.clearTimeout(debounceTimer);
    unsubscribe?.();
    unsubscribe = null;
  }
  return {
    start,
    stop,
    runOnce,
    getState: () => ({
      started: s.started, inFlight: s.inFlight, retryAt: s.retryAt, disabled: s.disabled, counts: { ...s.counts },
      backoff: Object.fromEntries(s.backoff), rejections: Object.fromEntries(s.rejections),
    }),
  };
}
export type AutoMergeSweeper = ReturnType<typeof createAutoMergeSweeper>;
