// The inventory watchdog: every runner of an active market carries the user's position on it
// ("runnerInventory"), fed by user-channel fills, REST positions and order snapshots, and those
// figures can drift from the trade ledger, the most complete record of the user's own fills. The
// watchdog recomputes each runner's position from the ledger now and then and repairs the
// inventory when it diverges, except where the position-evidence rules say the REST or exchange
// figures must win. Beside it a sampling shadow reconciles all sources and only counts
// disagreements, for diagnosis.
import { currentWallet, latestPositionsEmpty } from "../positions/context";
import { learnedMarketFeeRate, lookupTakerCostRate, runnerPositionFromLedger, validateLedgerPosition } from "../positions/fees";
import {
  applyPositionHistory,
  fillsLeaveNoHolding,
  latestSellTime,
  mirrorPosition,
  positionCloseEvidence,
  positionHoldVerdict,
  type ExchangeState,
} from "../positions/inventory";
import { ledger as sharedLedger, type TradeLedger } from "../positions/ledger";
import { applyOptimisticFills } from "../positions/overlay";
import { readTokenPositionState } from "../positions/token-evidence";
import { asDict, asList, isNum, lower, num, roundTo, str, type Dict, type LedgerEntry, type RunnerPosition } from "../positions/types";

export const SHARE_TOLERANCE = 0.001;
export const REALISED_TOLERANCE = 0.05;
export const WATCHDOG_INTERVAL_MS = 5_000;
export const LEDGER_SETTLE_MS = 500;
export const SHADOW_SAMPLE_RATE = 100;

type Markets = Record<string, Dict>;

const isRestReal = (source: unknown): boolean => str(source).startsWith("rest_positions") && !str(source).includes("mirror");
const tokenOf = (runner: Dict, key: "backRoute" | "layRoute"): string => str(asDict(runner[key]).tokenId);

function exchangeOf(token: string, ledgerShares: number): ExchangeState {
  const s = readTokenPositionState(token, { ledgerShares });
  return s.state === "confirmed" ? s.shares : s.state;
}

// ---- the shadow ------------------------------------------------------------------------------------

const shadow = { enabled: false, sampleRate: SHADOW_SAMPLE_RATE, calls: 0, runs: 0, divergences: 0 };

export function enableInventoryShadow(sampleRate = SHADOW_SAMPLE_RATE): void {
  shadow.enabled = true;
  shadow.sampleRate = Math.max(1, Math.floor(num(sampleRate)) || SHADOW_SAMPLE_RATE);
}
export function disableInventoryShadow(): void {
  shadow.enabled = false;
}
export function resetInventoryShadow(): void {
  shadow.calls = 0;
  shadow.runs = 0;
  shadow.divergences = 0;
}
export function inventoryShadowSummary() {
  return {
    enabled: shadow.enabled,
    sampleRate: shadow.sampleRate,
    runs: shadow.runs,
    divergences: shadow.divergences,
    divergenceRate: shadow.runs > 0 ? roundTo(shadow.divergences / shadow.runs, 6) : 0,
    recentDivergences: [] as unknown[],
  };
}

if (typeof globalThis !== "undefined")
  (globalThis as { __pmInvShadow?: unknown }).__pmInvShadow = Object.freeze({
    enable: enableInventoryShadow,
    disable: disableInventoryShadow,
    reset: resetInventoryShadow,
    summary: inventoryShadowSummary,
  });

export interface LegFigures {
  shares: number;
  avg?: number;
  hasSells?: boolean;
}
export interface SourceFigures {
  yes?: LegFigures | null;
  no?: LegFigures | null;
  realized?: number;
  fees?: number;
  fresh?: boolean;
}

const SOURCE_RANK: Record<string, number> = { chain: 5, sticky: 4, "ledger-estimate": 3, rest: 2, flat: 1 };

export function reconcileInventory({
  chain = null,
  ledger = null,
  rest = null,
  prior = null,
  minCashoutShares = 5,
}: {
  chain?: SourceFigures | null;
  ledger?: SourceFigures | null;
  rest?: SourceFigures | null;
  prior?: SourceFigures | null;
  minCashoutShares?: number;
}) {
  const leg = (key: "yes" | "no") => {
    const c = chain?.fresh ? chain[key] : null;
    let shares: number;
    let source: string;
    if (c && isNum(c.shares)) [shares, source] = [c.shares, "chain"];
    else {
      const l = ledger?.[key];
      const r = rest?.[key];
      const candidate = l && isNum(l.shares) ? { shares: l.shares, source: "ledger-estimate" } : r && isNum(r.shares) ? { shares: r.shares, source: "rest" } : null;
      const p = num(prior?.[key]?.shares);
      if (p > SHARE_TOLERANCE) {
        if (l?.hasSells) [shares, source] = candidate ? [candidate.shares, candidate.source] : [0, "flat"];
        else if (!candidate) [shares, source] = [p, "sticky"];
        else if (candidate.shares >= p - SHARE_TOLERANCE) [shares, source] = [candidate.shares, candidate.source];
        else [shares, source] = [p, "sticky"];
      } else [shares, source] = candidate ? [candidate.shares, candidate.source] : [0, "flat"];
    }
    let avg = 0;
    let avgStatus: "known" | "pending" = "known";
    if (shares >= SHARE_TOLERANCE) {
      const first = [ledger?.[key]?.avg, rest?.[key]?.avg, prior?.[key]?.avg].find((a) => isNum(a) && a > 0);
      if (isNum(first)) avg = first;
      else avgStatus = "pending";
    }
    return { shares, source, avg, avgStatus };
  };
  const yes = leg("yes");
  const no = leg("no");
  const realized = isNum(ledger?.realized) ? ledger!.realized : isNum(prior?.realized) ? prior!.realized : isNum(rest?.realized) ? rest!.realized : 0;
  const fees = isNum(ledger?.fees) ? ledger!.fees : isNum(prior?.fees) ? prior!.fees : 0;
  const hedged = yes.shares > SHARE_TOLERANCE && no.shares > SHARE_TOLERANCE;
  const chainUsed = yes.source === "chain" || no.source === "chain";
  return {
    yesShares: yes.shares,
    noShares: no.shares,
    avgYesEntry: yes.avg,
    avgNoEntry: no.avg,
    realizedPnL: realized,
    feesPaid: fees,
    isHedged: hedged,
    canCashout: yes.shares >= minCashoutShares || no.shares >= minCashoutShares,
    positionSide: hedged ? null : yes.shares > SHARE_TOLERANCE ? ("back" as const) : no.shares > SHARE_TOLERANCE ? ("lay" as const) : null,
    sharesSource: chainUsed ? "chain" : (SOURCE_RANK[yes.source] ?? 0) >= (SOURCE_RANK[no.source] ?? 0) ? yes.source : no.source,
    avgStatus: yes.avgStatus === "pending" || no.avgStatus === "pending" ? ("pending" as const) : ("known" as const),
    _source: "reconciled",
  };
}

const hasSellOf = (entries: readonly LedgerEntry[], token: string) => entries.some((e) => e.tokenId === token && e.side === "SELL" && e.lifecycleStatus !== "failed");

export function inventoryShadowCheck({
  runner,
  expected,
  entries,
  force = false,
}: {
  runner: Dict | null | undefined;
  expected: RunnerPosition | null | undefined;
  entries: readonly LedgerEntry[] | null | undefined;
  feeRate?: number;
  ctx?: string;
  force?: boolean;
}) {
  if (!(shadow.enabled || force) || !runner || !expected || !entries) return null;
  const current = asDict(runner.runnerInventory);
  if (str(current._source).includes("mirror")) return null;
  if (!force) {
    shadow.calls++;
    if (shadow.calls % shadow.sampleRate !== 0) return null;
  }
  const yesToken = tokenOf(runner, "backRoute");
  const noToken = tokenOf(runner, "layRoute");
  const ledger: SourceFigures = {
    yes: { shares: num(expected.yesShares), avg: num(expected.avgYesEntry), hasSells: hasSellOf(entries, yesToken) },
    no: { shares: num(expected.noShares), avg: num(expected.avgNoEntry), hasSells: hasSellOf(entries, noToken) },
    realized: num(expected.realizedPnL),
    fees: num(expected.feesPaid),
  };
  const restPosition = asDict(runner._userPosition);
  const rest: SourceFigures | null = str(restPosition._source).includes("rest_positions")
    ? { yes: { shares: num(restPosition.yesShares), avg: num(restPosition.avgYesEntry) }, no: { shares: num(restPosition.noShares), avg: num(restPosition.avgNoEntry) }, realized: num(restPosition.realizedPnl) }
    : null;
  const prior: SourceFigures = {
    yes: { shares: num(current.yesShares), avg: num(current.avgYesEntry) },
    no: { shares: num(current.noShares), avg: num(current.avgNoEntry) },
    realized: isNum(current.realizedPnL) ? current.realizedPnL : undefined,
    fees: isNum(current.feesPaid) ? current.feesPaid : undefined,
  };
  const reconciled = reconcileInventory({ ledger, rest, prior });
  const known = reconciled.avgStatus === "known";
  const divergence =
    Math.abs(reconciled.yesShares - num(current.yesShares)) > SHARE_TOLERANCE ||
    Math.abs(reconciled.noShares - num(current.noShares)) > SHARE_TOLERANCE ||
    (known && (Math.abs(reconciled.avgYesEntry - num(current.avgYesEntry)) > SHARE_TOLERANCE || Math.abs(reconciled.avgNoEntry - num(current.avgNoEntry)) > SHARE_TOLERANCE)) ||
    Math.abs(reconciled.realizedPnL - num(current.realizedPnL)) > REALISED_TOLERANCE;
  shadow.runs++;
  if (divergence) shadow.divergences++;
  return { reconciled, divergence };
}

// ---- repairs ----------------------------------------------------------------------------------------

function agrees(a: Dict, b: RunnerPosition): boolean {
  return (
    Math.abs(num(a.yesShares) - b.yesShares) <= SHARE_TOLERANCE &&
    Math.abs(num(a.noShares) - b.noShares) <= SHARE_TOLERANCE &&
    Math.abs(num(a.avgYesEntry) - b.avgYesEntry) <= SHARE_TOLERANCE &&
    Math.abs(num(a.avgNoEntry) - b.avgNoEntry) <= SHARE_TOLERANCE &&
    Math.abs(num(a.realizedPnL) - b.realizedPnL) <= REALISED_TOLERANCE
  );
}

export function repairRunnerInventory({
  runner,
  entries,
  feeRate = 0,
  takerCostRate = null,
  nowMs = Date.now(),
}: {
  runner: Dict;
  entries: readonly LedgerEntry[];
  feeRate?: number;
  takerCostRate?: number | null;
  nowMs?: number;
}): Dict {
  const yesToken = tokenOf(runner, "backRoute");
  const noToken = tokenOf(runner, "layRoute");
  if (!yesToken || !noToken) return runner;
  const own = entries.filter((e) => e.tokenId === yesToken || e.tokenId === noToken);
  if (own.length === 0) return runner;
  validateLedgerPosition({ entries: own, runner, feeRate, takerCostRate });
  const expected = runnerPositionFromLedger({ entries: own, runner, feeRate, takerCostRate });
  if (!expected) return runner;
  inventoryShadowCheck({ runner, expected, entries: own, feeRate, ctx: "inventoryWatchdog" });

  const current = asDict(runner.runnerInventory);
  const optimistic = applyOptimisticFills({ position: current, entries: own, backTokenId: yesToken, layTokenId: noToken, nowMs });
  const evidence = {
    restYes: num(current.yesShares),
    restNo: num(current.noShares),
    ledgerYes: expected.yesShares,
    ledgerNo: expected.noShares,
    entries: optimistic.entries,
    yesTokenId: yesToken,
    noTokenId: noToken,
    nowMs,
    exchangeYes: exchangeOf(yesToken, expected.yesShares),
    exchangeNo: exchangeOf(noToken, expected.noShares),
  };
  const noHolding = {
    fillsLeaveNoHoldingYes: fillsLeaveNoHolding(own, yesToken) && expected.yesShares > 0.01,
    fillsLeaveNoHoldingNo: fillsLeaveNoHolding(own, noToken) && expected.noShares > 0.01,
  };
  if (isRestReal(current._source)) {
    const verdict = positionHoldVerdict({
      ...evidence,
      restConfirmedEmpty: latestPositionsEmpty(),
      ledgerYesPeak: optimistic.ledgerYesPeak,
      ledgerNoPeak: optimistic.ledgerNoPeak,
      historyYes: optimistic.historyYes,
      historyNo: optimistic.historyNo,
    });
    if (verdict.yieldToRest) return runner;
    if (positionCloseEvidence({ ...evidence, ...noHolding }).restEmptyShape) return runner;
  }
  const restPosition = asDict(runner._userPosition);
  if (str(current._source) === "matched_bets_replay" && num(restPosition.yesShares) === 0 && num(restPosition.noShares) === 0 && num(restPosition.realizedPnl) <= 0) {
    const sameShares = Math.abs(num(current.yesShares) - expected.yesShares) <= SHARE_TOLERANCE && Math.abs(num(current.noShares) - expected.noShares) <= SHARE_TOLERANCE;
    if (sameShares) {
      const close = positionCloseEvidence({ ...evidence, restYes: 0, restNo: 0, sellKeepsLedger: false, ...noHolding });
      if (close.restEmptyShape || close.reason === "recent-ledger-entry") return runner;
    }
  }
  if (agrees(current, expected)) return runner;
  let next: RunnerPosition = {
    ...expected,
    _source: `${expected._source || "ledger"}:watchdog`,
    _restRecentSellTsYes: latestSellTime({ entries: optimistic.entries, tokenId: yesToken }),
    _restRecentSellTsNo: latestSellTime({ entries: optimistic.entries, tokenId: noToken }),
  };
  if (isRestReal(restPosition._source)) next = applyPositionHistory(next, optimistic, num(restPosition.yesShares), num(restPosition.noShares));
  return { ...runner, runnerInventory: next };
}

const marketKeyOf = (market: Dict): string => lower(market.conditionId || market.marketId || market.id);

export function repairMarketInventory({ market, ledger = sharedLedger, wallet, nowMs = Date.now() }: { market: Dict; ledger?: TradeLedger; wallet: string; nowMs?: number }): Dict {
  const runners = asList(market?.runners).map(asDict);
  const key = marketKeyOf(market ?? {});
  if (runners.length === 0 || !key) return market;
  const byCondition = new Map<string, LedgerEntry[]>();
  const entriesOf = (condition: string) => {
    let list = byCondition.get(condition);
    if (!list) byCondition.set(condition, (list = ledger.getEntries({ wallet, marketKey: condition })));
    return list;
  };
  const conditionOf = (r: Dict) => lower(r.conditionId) || key;
  const hasEntries = runners.some((r) => {
    const tokens = [tokenOf(r, "backRoute"), tokenOf(r, "layRoute")];
    return entriesOf(conditionOf(r)).some((e) => tokens.includes(e.tokenId));
  });
  if (!hasEntries) return market;
  const feeRate = learnedMarketFeeRate(key) || 0;
  let changed = false;
  let repaired = runners.map((r) => {
    const next = repairRunnerInventory({ runner: r, entries: entriesOf(conditionOf(r)), feeRate, takerCostRate: lookupTakerCostRate(r.conditionId, key), nowMs });
    if (next !== r) changed = true;
    return next;
  });
  if (!changed) return market;
  if (market.displayKind === "binary_two_runner" && repaired.length === 2) {
    const inv = (r: Dict) => asDict(r.runnerInventory);
    const primary =
      repaired.find((r) => isRestReal(inv(r)._source) && num(inv(r).yesShares) > SHARE_TOLERANCE) ??
      repaired.find((r) => str(inv(r)._source).startsWith("ledger") && num(inv(r).yesShares) > SHARE_TOLERANCE) ??
      repaired.find((r) => inv(r).positionSide === "back") ??
      repaired[0]!;
    repaired = repaired.map((r) => (r === primary ? r : { ...r, runnerInventory: mirrorPosition(inv(primary), { fallbackSource: "ledger", suffix: "watchdog-mirror" }) }));
  }
  return { ...market, runners: repaired };
}

export interface WatchdogOptions {
  getActiveMarkets: () => Markets | null | undefined;
  setActiveMarkets: (markets: Markets) => void;
  intervalMs?: number;
  ledger?: TradeLedger;
}

export function checkInventory({ getActiveMarkets, setActiveMarkets, ledger = sharedLedger }: WatchdogOptions): { checked: number; patched: number } {
  const wallet = lower(currentWallet());
  if (!wallet || !ledger.isHydrated()) return { checked: 0, patched: 0 };
  const markets = getActiveMarkets();
  if (!markets || Object.keys(markets).length === 0) return { checked: 0, patched: 0 };
  let checked = 0;
  let patched = 0;
  const next: Markets = { ...markets };
  for (const [id, market] of Object.entries(markets)) {
    checked++;
    const repaired = repairMarketInventory({ market, ledger, wallet });
    if (repaired !== market) {
      next[id] = repaired;
      patched++;
    }
  }
  if (patched > 0) setActiveMarkets(next);
  return { checked, patched };
}

export function startInventoryWatchdog(options: WatchdogOptions): () => void {
  const ledger = options.ledger ?? sharedLedger;
  const run = () => {
    try {
      checkInventory({ ...options, ledger });
    } catch (e) {
      console.error("[inventoryWatchdog] check threw:", e instanceof Error ? e.message : String(e));
    }
  };
  const interval = setInterval(run, options.intervalMs ?? WATCHDOG_INTERVAL_MS);
  let settle: ReturnType<typeof setTimeout> | null = null;
  const unsubscribe = ledger.subscribe(() => {
    if (settle) clearTimeout(settle);
    settle = setTimeout(() => {
      settle = null;
      run();
    }, LEDGER_SETTLE_MS);
  });
  return () => {
    clearInterval(interval);
    if (settle) clearTimeout(settle);
    unsubscribe();
  };
}
