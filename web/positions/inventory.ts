// The position and inventory model: per runner and leg, which of the venue's views of a holding is
// believed (the positions service, the exchange balance, the local ledger, the matched orders, the
// optimistic overlay), and the `RunnerPosition` the ladder and P&L read from `runnerInventory`.
import { isFullyMatched } from "../shell/constants";
import { currentWallet, latestPositionsEmpty, positionsContext, setLatestPositions } from "./context";
import { DEFAULT_FEE_RATE, estimateTakerFee, isLedgerPromotionOn, lookupTakerCostRate, marketFeeRateOrZero, positionsByTokenFromLedger, runnerPositionFromLedger, tokenProjectedPosition } from "./fees";
import { ledger } from "./ledger";
import { judgeRestAgainstHistory, type LegHistory } from "./overlay";
import { dedupeShadowFills } from "./shadow-fills";
import { evidenceRevision, readTokenPositionState, requestPositionRefresh, SHARE_DUST } from "./token-evidence";
import { asDict, asList, isNum, num, keptWhileSame, roundTo, sameValue, str, toMs, type Dict, type LedgerEntry, type RunnerPosition } from "./types";

export const RECENT_SELL_MS = 60_000;
export const RECENT_ACTIVITY_MS = 60_000;
export const FRESH_BUY_MS = 15_000;
const LEDGER_CACHE_LIMIT = 256;

const tokensOf = (runner: Dict) => ({ yes: str(asDict(runner.backRoute).tokenId), no: str(asDict(runner.layRoute).tokenId) });
const liveEntries = (entries: readonly LedgerEntry[], token: string) => entries.filter((e) => e.tokenId === token && e.lifecycleStatus !== "failed");

export function latestLedgerSellTs(entries: readonly LedgerEntry[], tokenId: string): number {
  return Math.max(0, ...liveEntries(entries, tokenId).filter((e) => e.side === "SELL").map((e) => e.ts));
}
export const latestSellTime = (args: { entries: readonly LedgerEntry[]; tokenId: string }): number => latestLedgerSellTs(args.entries, args.tokenId);

export function ledgerPeakShares(entries: readonly LedgerEntry[], tokenId: string): number {
  let held = 0;
  let peak = 0;
  for (const e of liveEntries(entries, tokenId)) {
    held = e.side === "BUY" ? held + e.size : Math.max(0, held - e.size);
    if (held <= 0.001) held = 0;
    peak = Math.max(peak, held);
  }
  return roundTo(peak, 6);
}

// Callers pass (entries, tokenId) or ({entries, tokenId}).
export function fillsLeaveNoHolding(entriesArg: readonly LedgerEntry[] | { entries: readonly LedgerEntry[]; tokenId: string }, tokenIdArg = ""): boolean {
  const named = Array.isArray(entriesArg) ? null : (entriesArg as { entries: readonly LedgerEntry[]; tokenId: string });
  const fills = liveEntries(named ? named.entries : (entriesArg as readonly LedgerEntry[]), named ? named.tokenId : tokenIdArg);
  return fills.length > 0 && fills.reduce((s, e) => s + (e.side === "BUY" ? e.size : -e.size), 0) <= SHARE_DUST;
}

export type ExchangeState = number | "unknown" | "none" | null | undefined;

// What both verdicts weigh: the service's and the ledger's shares per leg, the exchange's word.
interface LegEvidence {
  restYes: number;
  restNo: number;
  ledgerYes: number;
  ledgerNo: number;
  entries: readonly LedgerEntry[];
  yesTokenId: string;
  noTokenId: string;
  nowMs: number;
  exchangeYes?: ExchangeState;
  exchangeNo?: ExchangeState;
}

export interface CloseEvidenceArgs extends LegEvidence {
  recentActivityMs?: number;
  marketClosed?: boolean;
  sellKeepsLedger?: boolean;
  fillsLeaveNoHoldingYes?: boolean;
  fillsLeaveNoHoldingNo?: boolean;
}

export function positionCloseEvidence(a: CloseEvidenceArgs): { hold: boolean; reason: string; restEmptyShape: boolean } {
  const sellKeeps = a.sellKeepsLedger ?? true;
  if (a.restYes >= SHARE_DUST || a.restNo >= SHARE_DUST) return { hold: false, reason: "rest-has-shares", restEmptyShape: false };
  if (a.ledgerYes + a.ledgerNo <= SHARE_DUST) return { hold: false, reason: "ledger-flat-too", restEmptyShape: false };
  const legs = [
    { shares: a.ledgerYes, token: a.yesTokenId, noHolding: a.fillsLeaveNoHoldingYes, exchange: a.exchangeYes },
    { shares: a.ledgerNo, token: a.noTokenId, noHolding: a.fillsLeaveNoHoldingNo, exchange: a.exchangeNo },
  ].filter((l) => l.shares > SHARE_DUST);
  const onlyStoppedSells = sellKeeps && legs.length > 0 && legs.every((l) => l.noHolding === true);
  const mine = a.entries.filter((e) => (e.tokenId === a.yesTokenId || e.tokenId === a.noTokenId) && e.lifecycleStatus !== "failed");
  if (sellKeeps && !onlyStoppedSells && mine.some((e) => e.side === "SELL")) return { hold: false, reason: "ledger-has-sells", restEmptyShape: false };
  if (mine.some((e) => a.nowMs - e.ts < (a.recentActivityMs ?? RECENT_ACTIVITY_MS))) return { hold: false, reason: "recent-ledger-entry", restEmptyShape: false };
  if (a.marketClosed) return { hold: true, reason: "market-closed", restEmptyShape: true };
  if (onlyStoppedSells) return { hold: true, reason: "held-only-by-stopped-sells", restEmptyShape: true };
  if (!legs.length) return { hold: true, reason: "ledger-dust", restEmptyShape: true };
  if (legs.every((l) => isNum(l.exchange) && l.exchange <= SHARE_DUST)) return { hold: true, reason: "q9z10", restEmptyShape: true };
  return { hold: false, reason: "no-close-evidence", restEmptyShape: true };
}

export interface HoldVerdictArgs extends LegEvidence {
  restConfirmedEmpty?: boolean;
  recentSellMs?: number;
  ledgerYesPeak?: number;
  ledgerNoPeak?: number;
  historyYes?: Partial<LegHistory> | null;
  historyNo?: Partial<LegHistory> | null;
}

export function positionHoldVerdict(a: HoldVerdictArgs): { yieldToRest: boolean; yesGated: boolean; noGated: boolean; syncing: boolean; reason: string } {
  const legs = [
    { key: "yes" as const, rest: a.restYes, ledger: a.ledgerYes, token: a.yesTokenId, exchange: a.exchangeYes, peak: a.ledgerYesPeak ?? Infinity, history: a.historyYes ?? null },
    { key: "no" as const, rest: a.restNo, ledger: a.ledgerNo, token: a.noTokenId, exchange: a.exchangeNo, peak: a.ledgerNoPeak ?? Infinity, history: a.historyNo ?? null },
  ];
  let syncing = false;
  let clearedByExchange = false;
  const suspect = legs.filter((l) => {
    let s = l.rest > SHARE_DUST && (l.ledger < SHARE_DUST || l.rest - l.ledger > 1);
    if (l.history?.explains) s = false;
    if (l.history?.cannotExplain && Math.abs(l.rest - l.ledger) > 1) s = true;
    if (!s) return false;
    if (l.exchange === "unknown") syncing = true;
    if (isNum(l.exchange) && l.exchange <= SHARE_DUST) {
      clearedByExchange = true;
      return false;
    }
    return true;
  });
  const none = { yieldToRest: false, yesGated: false, noGated: false, syncing };
  if (!suspect.length) return { ...none, reason: clearedByExchange ? "q9z10" : "q9z11" };
  if (a.restConfirmedEmpty) return { ...none, reason: "q9z9" };
  const gated = (l: (typeof legs)[number]) => {
    if (l.history?.cannotExplain) return true;
    const from = num(l.history?.sellsFromMs ?? 0);
    const recentSell = a.entries.some((e) => e.tokenId === l.token && e.side === "SELL" && e.lifecycleStatus !== "failed" && a.nowMs - e.ts < (a.recentSellMs ?? RECENT_SELL_MS) && e.ts > from);
    return !recentSell || l.rest - l.peak > 1;
  };
  const yesGated = suspect.some((l) => l.key === "yes" && gated(l));
  const noGated = suspect.some((l) => l.key === "no" && gated(l));
  return { yieldToRest: yesGated || noGated, yesGated, noGated, syncing, reason: yesGated || noGated ? "q9z7" : "q9z8" };
}

export function mirrorPosition(position: Dict, options: { fallbackSource?: string; suffix?: string } = {}): RunnerPosition {
  const p = position ?? {};
  const yes = num(p.noShares);
  const no = num(p.yesShares);
  const side = p.positionSide === "back" ? "lay" : p.positionSide === "lay" ? "back" : null;
  const out: RunnerPosition = {
    ...(p as RunnerPosition),
    yesShares: yes,
    noShares: no,
    avgYesEntry: num(p.avgNoEntry),
    avgNoEntry: num(p.avgYesEntry),
    positionSide: side,
    _restRecentSellTsYes: p._restRecentSellTsNo as number | undefined,
    _restRecentSellTsNo: p._restRecentSellTsYes as number | undefined,
    _source: `${str(p._source) || options.fallbackSource || "rest_positions"}:${options.suffix ?? "mirror-derived"}`,
  };
  if (!(yes > 0) && no > 0.1 && !out.isHedged) out._mirrorNoShares = true;
  else if (Object.hasOwn(out, "_mirrorNoShares")) delete out._mirrorNoShares;
  return out;
}

// ---- shares a closing order may sell ------------------------------------------------------------------

export function overlayHeldShares(runner: Dict, key: "yesShares" | "noShares", options: { nowMs?: number; forClose?: boolean } = {}): { shares: number; reason: string } {
  const now = options.nowMs ?? Date.now();
  if (latestPositionsEmpty()) return { shares: 0, reason: "q9z9" };
  const pos = runner?._userPosition as Dict | undefined;
  if (!pos) return { shares: 0, reason: "no-overlay" };
  const source = str(pos._source);
  if (source.includes("mirror")) return { shares: 0, reason: "mirror-source" };
  if (source.includes("optimistic")) return { shares: 0, reason: "optimistic-source" };
  const inv = asDict(runner.runnerInventory);
  const yes = key === "yesShares";
  const sellTs = num(yes ? inv._restRecentSellTsYes : inv._restRecentSellTsNo);
  if (sellTs && now - sellTs < RECENT_SELL_MS) return { shares: 0, reason: yes ? "recent-sell-yes" : "recent-sell-no" };
  if (yes ? inv._restJudgedStaleYes : inv._restJudgedStaleNo) return { shares: 0, reason: yes ? "rest-judged-stale-yes" : "rest-judged-stale-no" };
  const token = str(asDict(yes ? runner.backRoute : runner.layRoute).tokenId);
  const service = num(pos[key]);
  const state = readTokenPositionState(token, { ledgerShares: isNum(inv[key]) ? (inv[key] as number) : null, nowMs: now, trustRememberedFlat: !options.forClose });
  if (state.state === "confirmed") return { shares: Math.min(service, Math.max(num(state.shares), 0)), reason: "clamped-to-exchange" };
  return { shares: service, reason: "overlay-as-is" };
}
export const sharesOfToken = (runner: Dict, key: "yesShares" | "noShares"): number => overlayHeldShares(runner, key).shares;
export const heldShares = (runner: Dict, key: "yesShares" | "noShares"): number => overlayHeldShares(runner, key, { forClose: true }).shares;

// ---- the ledger position ---------------------------------------------------------------------------------

export interface InventoryOptions {
  feeRate?: number;
  conditionId?: string;
  marketClosed?: boolean;
  marketData?: Dict;
  nowMs?: number;
}

export interface LedgerInventory {
  position: RunnerPosition;
  expiresAt: number;
  yielded?: YieldResult;
}
export interface YieldResult {
  position: RunnerPosition;
  yesGated: boolean;
  noGated: boolean;
  fromLedgerYes: boolean;
  fromLedgerNo: boolean;
  judgedOverlay: boolean;
  recentSellTsYes: number;
  recentSellTsNo: number;
  staleYes: boolean;
  staleNo: boolean;
  historyFillCount: Record<string, number>;
}

// The ledger entries of a runner's tokens while the ledger is unchanged, with what is worked out
// of them alone: the times their windows close, and the ledger position per fee rates.
interface LedgerFigures {
  version: number;
  entries: LedgerEntry[];
  windowEnds?: number[];
  positions?: Map<string, RunnerPosition>;
}
const ledgerCache = new Map<string, LedgerFigures>();

function ledgerFiguresFor(wallet: string, conditionId: string, yes: string, no: string): LedgerFigures {
  const key = `${wallet}|${conditionId}|${yes}|${no}`;
  const version = ledger.getVersion({ wallet, marketKey: conditionId });
  const hit = ledgerCache.get(key);
  if (hit && hit.version === version) return hit;
  const entries = ledger.getEntries({ wallet, marketKey: conditionId }).filter((e) => (yes && e.tokenId === yes) || (no && e.tokenId === no));
  const figures: LedgerFigures = { version, entries };
  ledgerCache.delete(key);
  ledgerCache.set(key, figures);
  while (ledgerCache.size > LEDGER_CACHE_LIMIT) ledgerCache.delete(ledgerCache.keys().next().value as string);
  return figures;
}

// The earliest of ts + 15 s, ts + 60 s and ts + 180 s over the entries that lies after `now`.
function nextWindowEnd(figures: LedgerFigures, now: number): number {
  const ends = (figures.windowEnds ??= figures.entries.flatMap((e) => [e.ts + 15_000, e.ts + 60_000, e.ts + 180_000]).sort((a, b) => a - b));
  let lo = 0;
  let hi = ends.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (ends[mid]! > now) hi = mid;
    else lo = mid + 1;
  }
  return lo < ends.length ? ends[lo]! : Infinity;
}

// The ledger position of the entries, worked out once per fee rates; each caller gets a copy.
function cachedLedgerPosition(figures: LedgerFigures, runner: Dict, feeRate: number, takerCostRate: number | null): RunnerPosition {
  const key = `${feeRate}|${takerCostRate}|${isLedgerPromotionOn()}`;
  const positions = (figures.positions ??= new Map());
  let position = positions.get(key);
  if (!position) positions.set(key, (position = ledgerPosition(figures.entries, runner, feeRate, takerCostRate)));
  return { ...position };
}

function exchangeStateOf(token: string, ledgerShares: number | null, now: number): ExchangeState {
  // The worker's fold reads only with no ledger shares, which is what the page hands over.
  if (!positionsContext().hasWindow) return handedEvidence.get(token) ?? "none";
  const s = readTokenPositionState(token, { ledgerShares, nowMs: now, trustRememberedFlat: false });
  return s.state === "confirmed" ? num(s.shares) : s.state;
}

function ledgerPosition(entries: LedgerEntry[], runner: Dict, feeRate: number, takerCostRate: number | null): RunnerPosition {
  if (!isLedgerPromotionOn()) return runnerPositionFromLedger({ entries, runner, feeRate, takerCostRate });
  const projected = tokenProjectedPosition(positionsByTokenFromLedger({ entries, feeRate, takerCostRate }), runner, 0);
  return { ...projected, canCashout: projected.yesShares > 0 || projected.noShares > 0, _source: "ledger:promoted" };
}

// ---- the ledger's word handed to the market-data worker -----------------------------------------------

// The worker has no ledger of its own. The page works out what its ledger says of each runner of
// the markets it hands over (the ledger position, or the service answer the evidence rules yield
// to), keyed by condition and token pair, and hands that over with the batch; the worker's fold
// reads it where the page reads its ledger. A runner the page has said nothing of, or said the
// ledger knows nothing of, keeps the service answer.
export const ledgerViewKey = (conditionId: string, yes: string, no: string): string => `${conditionId}|${yes}|${no}`;
const HANDED_VIEW_LIMIT = 4_000;
const handedViews = new Map<string, LedgerInventory>();
let handedVersion = 0;
let lastHandedTable: unknown = null;

const POSITION_NUMBERS = ["yesShares", "noShares", "avgYesEntry", "avgNoEntry", "realizedPnL"] as const;
const validPosition = (v: unknown): v is RunnerPosition => {
  if (!v || typeof v !== "object" || Array.isArray(v)) return false;
  const p = v as Dict;
  return POSITION_NUMBERS.every((k) => isNum(p[k])) && num(p.yesShares) >= 0 && num(p.noShares) >= 0 && typeof p._source === "string";
};
function validView(v: unknown): LedgerInventory | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const d = v as Dict;
  if (!validPosition(d.position)) return null;
  const expiresAt = typeof d.expiresAt === "number" && !Number.isNaN(d.expiresAt) ? d.expiresAt : Infinity;
  if (d.yielded === undefined || d.yielded === null) return { position: d.position, expiresAt };
  const y = asDict(d.yielded);
  if (!validPosition(y.position)) return null;
  return { position: d.position, expiresAt, yielded: { ...(y as unknown as YieldResult), historyFillCount: asDict(y.historyFillCount) as Record<string, number> } };
}

// Takes the views a batch hands over: a view replaces the one held under its key, null forgets
// it; anything else leaves the key as it was. The same table handed again is not read twice.
export function takeHandedLedgerViews(table: unknown): boolean {
  if (table === lastHandedTable || !table || typeof table !== "object" || Array.isArray(table)) return false;
  lastHandedTable = table;
  return takeHandedEntries(handedViews, table as Dict, validView, HANDED_VIEW_LIMIT);
}

// Takes a handed table into `held`: a valid entry replaces the one under its key (and counts as
// the newest, the oldest going first past `limit`), null forgets the key, anything else leaves it.
function takeHandedEntries<T>(held: Map<string, T>, table: Dict, read: (value: unknown) => T | null, limit: number, same: (a: T, b: T) => boolean = () => false): boolean {
  let changed = false;
  for (const [key, value] of Object.entries(table)) {
    if (!key) continue;
    if (value === null) {
      if (held.delete(key)) changed = true;
      continue;
    }
    const entry = read(value);
    if (entry === null) continue;
    const was = held.get(key);
    if (was !== undefined && same(was, entry)) continue;
    held.delete(key);
    held.set(key, entry);
    changed = true;
  }
  while (held.size > limit) held.delete(held.keys().next().value as string);
  if (changed) handedVersion++;
  return changed;
}

// ---- the exchange's word handed to the market-data worker ---------------------------------------------

// The token evidence store is the page's (its balance refreshes fill it). What the fold reads of it
// is each token's state without ledger shares: the confirmed shares, or "unknown"; the page hands
// that over per token of the markets it hands over (null once a token reads "none"), and whether
// the positions service confirmed that nothing is held.
const HANDED_EVIDENCE_LIMIT = 8_000;
const handedEvidence = new Map<string, number | "unknown">();
let lastEvidenceTable: unknown = null;

export function takeHandedTokenEvidence(table: unknown): boolean {
  if (table === lastEvidenceTable || !table || typeof table !== "object" || Array.isArray(table)) return false;
  lastEvidenceTable = table;
  const read = (v: unknown): number | "unknown" | null => (v === "unknown" || (isNum(v) && v >= 0) ? v : null);
  return takeHandedEntries(handedEvidence, table as Dict, read, HANDED_EVIDENCE_LIMIT, (a, b) => a === b);
}

// The worker's own copy of the shared positions list is only ever read for being empty.
export function takeHandedPositionsEmpty(empty: unknown): void {
  if (positionsContext().hasWindow || typeof empty !== "boolean") return;
  if (empty !== latestPositionsEmpty()) setLatestPositions(empty ? [] : null);
}

// The page side: the state of each token of a market's runners as the fold reads it.
export function tokenEvidenceOfMarket(market: Dict, options: { nowMs?: number } = {}): Record<string, number | "unknown" | null> {
  const out: Record<string, number | "unknown" | null> = {};
  const now = options.nowMs ?? Date.now();
  for (const runner of asList(asDict(market).runners).map(asDict)) {
    const { yes, no } = tokensOf(runner);
    for (const token of [yes, no]) {
      if (!token || Object.hasOwn(out, token)) continue;
      const state = exchangeStateOf(token, null, now);
      out[token] = isNum(state) || state === "unknown" ? state : null;
    }
  }
  return out;
}

// The last view of each runner with what it was worked out from, so that a market handed over
// with every batch is worked out again only when its ledger, the exchange evidence, the service
// answer or the fee rate changed, or a time window of its fills ran out; an unchanged view is the
// same object.
const VIEW_CACHE_LIMIT = 2_000;
const viewCache = new Map<string, { inputs: string; userPosition: unknown; expiresAt: number; view: LedgerInventory | null }>();

// The page side: what the ledger says of each runner of a market, as the fold would work it out.
export function ledgerViewsOfMarket(market: Dict, options: { nowMs?: number } = {}): Record<string, LedgerInventory | null> {
  const out: Record<string, LedgerInventory | null> = {};
  const now = options.nowMs ?? Date.now();
  const wallet = currentWallet();
  for (const runner of asList(asDict(market).runners).map(asDict)) {
    const { conditionId, feeRate, closed } = inventoryInputs(runner, { marketData: market });
    const { yes, no } = tokensOf(runner);
    if (!conditionId || (!yes && !no)) continue;
    const key = ledgerViewKey(conditionId, yes, no);
    const cacheKey = `${wallet}|${key}`;
    const inputs = [ledger.isHydrated(), ledger.getVersion({ wallet, marketKey: conditionId }), evidenceRevision(), feeRate, closed, latestPositionsEmpty()].join("|");
    const hit = viewCache.get(cacheKey);
    if (hit && hit.inputs === inputs && hit.expiresAt > now && samePosition(hit.userPosition, runner._userPosition)) {
      out[key] = hit.view;
      continue;
    }
    const worked = calculateRunnerInventoryFromLedger(runner, { feeRate, conditionId, marketClosed: closed, nowMs: now });
    const view = hit && sameValue(worked, hit.view) ? hit.view : worked;
    viewCache.delete(cacheKey);
    viewCache.set(cacheKey, { inputs, userPosition: runner._userPosition, expiresAt: view?.expiresAt ?? Infinity, view });
    while (viewCache.size > VIEW_CACHE_LIMIT) viewCache.delete(viewCache.keys().next().value as string);
    out[key] = view;
  }
  return out;
}

// What the runner's position is worked out with: its condition, the fee rate, whether the market
// is closed.
function inventoryInputs(runner: Dict, options: InventoryOptions): { conditionId: string; feeRate: number; closed: boolean } {
  const market = asDict(options.marketData);
  const conditionId = str(runner.conditionId || market.conditionId || options.conditionId).toLowerCase();
  const feeRate = options.feeRate ?? (lookupTakerCostRate(conditionId) ?? (marketFeeRateOrZero(conditionId) || num(market.feeRate)));
  const closed = str(market.status) === "CLOSED" || !!options.marketClosed;
  return { conditionId, feeRate, closed };
}

export function calculateRunnerInventoryFromLedger(runner: Dict, options: InventoryOptions = {}): LedgerInventory | null {
  const conditionId = str(runner.conditionId || options.conditionId).toLowerCase();
  const { yes, no } = tokensOf(runner);
  if (!positionsContext().hasWindow) return handedViews.get(ledgerViewKey(conditionId, yes, no)) ?? null;
  if (!ledger.isHydrated()) return null;
  const wallet = currentWallet();
  if (!wallet || !conditionId || (!yes && !no)) return null;
  const figures = ledgerFiguresFor(wallet, conditionId, yes, no);
  const entries = figures.entries;
  if (!entries.length) return null;
  const now = options.nowMs ?? Date.now();
  const expiresAt = nextWindowEnd(figures, now);
  const feeRate = options.feeRate ?? 0;
  const takerCostRate = lookupTakerCostRate(conditionId);
  const position = cachedLedgerPosition(figures, runner, feeRate, takerCostRate);
  const up = asDict(runner._userPosition);
  const source = str(up._source);
  const ledgerYes = position.yesShares;
  const ledgerNo = position.noShares;
  if (source.startsWith("rest_positions") && !source.includes("mirror")) {
    if (up._exchangeVetoActive) {
      requestPositionRefresh(yes, "veto-keepwarm");
      requestPositionRefresh(no, "veto-keepwarm");
    }
    const restYes = num(up.yesShares);
    const restNo = num(up.noShares);
    if (restYes < SHARE_DUST && restNo < SHARE_DUST) {
      const exYes = ledgerYes > SHARE_DUST ? exchangeStateOf(yes, null, now) : undefined;
      const exNo = ledgerNo > SHARE_DUST ? exchangeStateOf(no, null, now) : undefined;
      const verdict = positionCloseEvidence({
        restYes, restNo, ledgerYes, ledgerNo, entries, yesTokenId: yes, noTokenId: no, nowMs: now, exchangeYes: exYes, exchangeNo: exNo,
        marketClosed: options.marketClosed, fillsLeaveNoHoldingYes: fillsLeaveNoHolding(entries, yes), fillsLeaveNoHoldingNo: fillsLeaveNoHolding(entries, no),
      });
      if (verdict.hold) return null;
      if (verdict.reason === "no-close-evidence") {
        if (ledgerYes > SHARE_DUST && !isNum(exYes)) requestPositionRefresh(yes, "rest-empty");
        if (ledgerNo > SHARE_DUST && !isNum(exNo)) requestPositionRefresh(no, "rest-empty");
      }
      return { position, expiresAt };
    }
    if (restYes > SHARE_DUST && ledgerYes < SHARE_DUST) requestPositionRefresh(yes, "divergence");
    if (restNo > SHARE_DUST && ledgerNo < SHARE_DUST) requestPositionRefresh(no, "divergence");
    const judged = judgeRestAgainstHistory({ position: up, entries, backTokenId: yes, layTokenId: no, nowMs: now });
    const verdict = positionHoldVerdict({
      restYes, restNo, ledgerYes, ledgerNo, entries, yesTokenId: yes, noTokenId: no, nowMs: now, restConfirmedEmpty: latestPositionsEmpty(),
      exchangeYes: exchangeStateOf(yes, ledgerYes, now), exchangeNo: exchangeStateOf(no, ledgerNo, now),
      ledgerYesPeak: judged.ledgerYesPeak, ledgerNoPeak: judged.ledgerNoPeak, historyYes: judged.historyYes, historyNo: judged.historyNo,
    });
    const staleYes = judged.historyYes.explains && restYes - ledgerYes > 1;
    const staleNo = judged.historyNo.explains && restNo - ledgerNo > 1;
    if (verdict.yieldToRest) return { position, expiresAt, yielded: yieldResult(up, position, verdict, entries, yes, no, staleYes, staleNo, false, judged.historyFills) };
    return {
      position: {
        ...position,
        _exchangeUnconfirmed: verdict.syncing,
        _restRecentSellTsYes: latestLedgerSellTs(entries, yes),
        _restRecentSellTsNo: latestLedgerSellTs(entries, no),
        ...(staleYes ? { _restJudgedStaleYes: true } : {}),
        ...(staleNo ? { _restJudgedStaleNo: true } : {}),
      },
      expiresAt,
    };
  }
  if (source === "ws-optimistic" && isNum(up._restBaseYes)) {
    const judged = judgeRestAgainstHistory({ position: up, entries, backTokenId: yes, layTokenId: no, nowMs: now });
    const pending = asList(up._pendingFills).length > 0;
    const serviceYes = pending ? judged.judged.yes : num(up.yesShares);
    const serviceNo = pending ? judged.judged.no : num(up.noShares);
    const verdict = positionHoldVerdict({
      restYes: serviceYes, restNo: serviceNo, ledgerYes, ledgerNo, entries, yesTokenId: yes, noTokenId: no, nowMs: now, restConfirmedEmpty: latestPositionsEmpty(),
      exchangeYes: exchangeStateOf(yes, ledgerYes, now), exchangeNo: exchangeStateOf(no, ledgerNo, now),
      ledgerYesPeak: judged.ledgerYesPeak, ledgerNoPeak: judged.ledgerNoPeak, historyYes: judged.historyYes, historyNo: judged.historyNo,
    });
    if (verdict.yieldToRest) return { position, expiresAt, yielded: yieldResult({ ...up, yesShares: serviceYes, noShares: serviceNo }, position, verdict, entries, yes, no, false, false, pending, judged.historyFills) };
  }
  return { position, expiresAt };
}

function yieldResult(service: Dict, ledgerPos: RunnerPosition, verdict: { yesGated: boolean; noGated: boolean }, entries: LedgerEntry[], yes: string, no: string, staleYes: boolean, staleNo: boolean, judgedOverlay: boolean, history: LedgerEntry[]): YieldResult {
  const p: RunnerPosition = {
    yesShares: num(service.yesShares),
    noShares: num(service.noShares),
    avgYesEntry: num(service.avgYesEntry),
    avgNoEntry: num(service.avgNoEntry),
    realizedPnL: num(service.realizedPnl ?? service.realizedPnL),
    feesPaid: 0,
    isHedged: false,
    canCashout: false,
    positionSide: null,
    _source: "rest_positions",
  };
  const fromLedgerYes = !verdict.yesGated && Math.abs(p.yesShares - ledgerPos.yesShares) > 1;
  const fromLedgerNo = !verdict.noGated && Math.abs(p.noShares - ledgerPos.noShares) > 1;
  if (fromLedgerYes) (p.yesShares = ledgerPos.yesShares), (p.avgYesEntry = ledgerPos.avgYesEntry);
  if (fromLedgerNo) (p.noShares = ledgerPos.noShares), (p.avgNoEntry = ledgerPos.avgNoEntry);
  const count: Record<string, number> = {};
  for (const t of [yes, no]) count[t] = history.filter((e) => e.tokenId === t && e.size > 0).length;
  return {
    position: p,
    yesGated: verdict.yesGated,
    noGated: verdict.noGated,
    fromLedgerYes,
    fromLedgerNo,
    judgedOverlay,
    recentSellTsYes: fromLedgerYes && num(service.yesShares) > ledgerPos.yesShares ? latestLedgerSellTs(entries, yes) : 0,
    recentSellTsNo: fromLedgerNo && num(service.noShares) > ledgerPos.noShares ? latestLedgerSellTs(entries, no) : 0,
    staleYes,
    staleNo,
    historyFillCount: count,
  };
}

// ---- the runner's position ---------------------------------------------------------------------------------

function finalise(p: Omit<RunnerPosition, "isHedged" | "canCashout" | "positionSide"> & Partial<RunnerPosition>): RunnerPosition {
  const yes = num(p.yesShares) > SHARE_DUST;
  const no = num(p.noShares) > SHARE_DUST;
  return { ...p, isHedged: yes && no, canCashout: yes || no, positionSide: yes && no ? null : yes ? "back" : no ? "lay" : null } as RunnerPosition;
}

const fillTime = (o: Dict): number => (isNum(o.timestamp) || (typeof o.timestamp === "string" && /^\d+$/.test(o.timestamp)) ? toMs(o.timestamp, 0) : toMs(o.placedDate, 0));

function replayMatched(runner: Dict, fills: Dict[], feeRate: number): RunnerPosition {
  const { yes, no } = tokensOf(runner);
  const legs: Record<string, { shares: number; cost: number }> = { [yes]: { shares: 0, cost: 0 }, [no]: { shares: 0, cost: 0 } };
  let realized = 0;
  let fees = 0;
  const ordered = [...fills].sort((a, b) => fillTime(a) - fillTime(b) || (str(a.betId ?? a.orderId) < str(b.betId ?? b.orderId) ? -1 : 1));
  for (const f of ordered) {
    if (f._lifecycleStatus === "failed") continue;
    const sell = str(f.rawSide || "BUY").toUpperCase() === "SELL";
    const intentLay = str(asDict(f._displayIntent).displaySide) === "lay" || str(f._displaySide) === "lay";
    const token = str(f.tokenId ?? f._rawTokenId) || (intentLay ? no : yes);
    const leg = (legs[token] ??= { shares: 0, cost: 0 });
    const routeType = token === no ? asDict(runner.layRoute).routeType ?? "no_token" : asDict(runner.backRoute).routeType ?? "yes_token";
    const display = num(f._displayPrice ?? f.price);
    const price = isNum(f.rawPrice) ? Math.min(0.999, Math.max(0.001, f.rawPrice)) : routeType === "no_token" ? 1 - display : display;
    const size = num(f.sizeMatched ?? f.size);
    if (!(size > 0)) continue;
    const fee = estimateTakerFee({ shares: size, price, feeRate, traderSide: f.traderSide });
    fees += fee;
    if (!sell) {
      leg.shares += size;
      leg.cost += size * price + fee;
    } else {
      const avg = leg.shares > 0 ? leg.cost / leg.shares : 0;
      const covered = Math.min(size, leg.shares);
      realized += (price - avg) * covered - fee;
      const after = Math.max(0, leg.shares - size);
      leg.cost = leg.shares > 0 ? leg.cost * (after / leg.shares) : 0;
      leg.shares = after;
    }
  }
  const y = legs[yes]!;
  const n = legs[no] ?? { shares: 0, cost: 0 };
  return finalise({
    yesShares: roundTo(y.shares, 4),
    noShares: roundTo(n.shares, 4),
    avgYesEntry: y.shares > 0 ? roundTo(y.cost / y.shares, 4) : 0,
    avgNoEntry: n.shares > 0 ? roundTo(n.cost / n.shares, 4) : 0,
    realizedPnL: roundTo(realized, 4),
    feesPaid: roundTo(fees, 4),
    _source: "matched_bets_replay",
  });
}

// The last inventory of each runner with what it was worked out from. A runner record is rebuilt on
// every change, so the inputs are compared by content: the matched bets, the position answer, and
// the earlier realised figure the fresh-fill rule reads.
const INVENTORY_CACHE_LIMIT = 2000;
const inventoryCache = new Map<string, { key: string; matched: string; userPosition: unknown; expiresAt: number; result: RunnerPosition }>();

function samePosition(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const strip = (p: unknown) => {
    const { _exchangeConfirmedFlatYes: _a, _exchangeConfirmedFlatNo: _b, ...rest } = p as Dict;
    return JSON.stringify(rest);
  };
  return strip(a) === strip(b);
}

export function calculateRunnerInventory(runner: Dict, options: InventoryOptions = {}): RunnerPosition {
  const { conditionId, feeRate, closed } = inventoryInputs(runner, options);
  const now = options.nowMs ?? Date.now();
  const matchedRaw = asList(asDict(runner.activeOrders).matched).map(asDict);
  const matched = dedupeShadowFills(matchedRaw);
  const { yes, no } = tokensOf(runner);
  const cacheKey = [yes, no, feeRate, ledger.getVersion({ wallet: currentWallet(), marketKey: conditionId }), evidenceRevision(), closed, handedVersion].join("|");
  const runnerKey = `${conditionId}|${str(runner.selectionId ?? runner.id)}|${yes}|${no}`;
  const matchedText = matchedRaw.length ? JSON.stringify([matchedRaw, asDict(runner.runnerInventory).realizedPnL ?? null]) : "";
  const cached = inventoryCache.get(runnerKey);
  if (cached && cached.key === cacheKey && cached.matched === matchedText && cached.expiresAt > now && samePosition(cached.userPosition, runner._userPosition)) return cached.result;

  const fromLedger = calculateRunnerInventoryFromLedger(runner, { feeRate, conditionId, marketClosed: closed, nowMs: now });
  const matchedExpiry = Math.min(Infinity, ...matched.map((m) => fillTime(m) + FRESH_BUY_MS).filter((t) => t > now));
  let expiresAt = Math.min(fromLedger?.expiresAt ?? Infinity, matchedExpiry);
  let result: RunnerPosition;
  if (fromLedger && !fromLedger.yielded) result = fromLedger.position;
  else {
    const wallet = currentWallet();
    const entries = wallet && conditionId ? ledger.getEntries({ wallet, marketKey: conditionId }) : [];
    const failedIds = new Set(entries.filter((e) => e.lifecycleStatus === "failed").flatMap((e) => [e.tradeId, e._shadowTradeId, e._rawTradeId].filter(Boolean) as string[]));
    const fills = matched
      .filter((m) => m._fullMatched || isFullyMatched(m))
      .map((m) => ([m.orderId, m.betId, m._shadowTradeId, m._rawTradeId].some((id) => id && failedIds.has(str(id))) ? { ...m, _lifecycleStatus: "failed" } : m));
    const live = fills.filter((f) => f._lifecycleStatus !== "failed");
    const yielded = fromLedger?.yielded;
    const candidate = (yielded?.position ?? runner._userPosition) as Dict | undefined;
    let use = !!candidate;
    const stale = { yes: false, no: false };
    if (candidate) {
      const zero = num(candidate.yesShares) <= 0 && num(candidate.noShares) <= 0 && num(candidate.avgYesEntry) <= 0 && num(candidate.avgNoEntry) <= 0 && num(candidate.realizedPnl ?? candidate.realizedPnL) <= 0;
      const newest = Math.max(0, ...live.map(fillTime));
      const anySell = live.some((f) => str(f.rawSide).toUpperCase() === "SELL");
      if (zero && live.length && now - newest < FRESH_BUY_MS && !anySell) use = false;
      else if (zero && live.length) {
        const net = (t: string) => roundTo(live.filter((f) => str(f.tokenId ?? f._rawTokenId) === t).reduce((s, f) => s + (str(f.rawSide).toUpperCase() === "SELL" ? -1 : 1) * num(f.sizeMatched ?? f.size), 0), 4);
        const ny = net(yes);
        const nn = net(no);
        const state = (t: string, flagged: unknown, leg: number): ExchangeState => {
          if (!(leg > SHARE_DUST)) return undefined;
          const s = exchangeStateOf(t, null, now);
          return isNum(s) ? s : flagged ? 0 : s;
        };
        const ey = state(yes, candidate._exchangeConfirmedFlatYes, ny);
        const en = state(no, candidate._exchangeConfirmedFlatNo, nn);
        const verdict = positionCloseEvidence({ restYes: 0, restNo: 0, ledgerYes: Math.max(0, ny), ledgerNo: Math.max(0, nn), entries, yesTokenId: yes, noTokenId: no, nowMs: now, exchangeYes: ey, exchangeNo: en, marketClosed: closed, sellKeepsLedger: false });
        if (!verdict.hold && (verdict.restEmptyShape || verdict.reason === "recent-ledger-entry")) {
          use = false;
          if (verdict.reason === "no-close-evidence") {
            if (ny > SHARE_DUST && !isNum(ey)) requestPositionRefresh(yes, "rest-empty");
            if (nn > SHARE_DUST && !isNum(en)) requestPositionRefresh(no, "rest-empty");
          }
        }
      }
      if (use && live.length && candidate._source !== "ws-optimistic") {
        for (const [leg, token, key] of [["yes", yes, "yesShares"], ["no", no, "noShares"]] as const) {
          const legFills = live.filter((f) => str(f.tokenId ?? f._rawTokenId) === token).sort((a, b) => fillTime(a) - fillTime(b) || (str(a.rawSide) === "SELL" ? 1 : -1));
          if (!legFills.length || !(num(candidate[key]) > SHARE_DUST)) continue;
          let running = 0;
          let peak = 0;
          let complete = true;
          for (const f of legFills) {
            running += (str(f.rawSide).toUpperCase() === "SELL" ? -1 : 1) * num(f.sizeMatched ?? f.size);
            if (running < -SHARE_DUST) complete = false;
            peak = Math.max(peak, running);
          }
          const historyCount = yielded?.historyFillCount[token] ?? 0;
          const gated = leg === "yes" ? yielded?.yesGated || yielded?.fromLedgerYes : yielded?.noGated || yielded?.fromLedgerNo;
          if (running < SHARE_DUST && complete && num(candidate[key]) - peak <= 1 && legFills.length >= historyCount && !gated) stale[leg] = true;
        }
        const netFlat = (t: string) => live.filter((f) => str(f.tokenId ?? f._rawTokenId) === t).reduce((s, f) => s + (str(f.rawSide).toUpperCase() === "SELL" ? -1 : 1) * num(f.sizeMatched ?? f.size), 0) < SHARE_DUST;
        const flatWithSell = netFlat(yes) && netFlat(no) && live.some((f) => str(f.rawSide).toUpperCase() === "SELL");
        if (stale.yes || stale.no || flatWithSell) {
          use = false;
          if (flatWithSell) {
            stale.yes = stale.yes || num(candidate.yesShares) > SHARE_DUST;
            stale.no = stale.no || num(candidate.noShares) > SHARE_DUST;
          }
        }
      }
      if (use && ((num(candidate.yesShares) > 0 && !(num(candidate.avgYesEntry) > 0)) || (num(candidate.noShares) > 0 && !(num(candidate.avgNoEntry) > 0)))) use = false;
    }
    if (candidate && use) {
      const prevInv = asDict(runner.runnerInventory);
      let realized = num(candidate.realizedPnl ?? candidate.realizedPnL);
      const newest = Math.max(0, ...live.map(fillTime));
      const prevRealized = num(prevInv.realizedPnL);
      if (live.length && now - newest < FRESH_BUY_MS && prevRealized !== 0 && (realized === 0 || (Math.sign(prevRealized) === Math.sign(realized) && Math.abs(prevRealized) - Math.abs(realized) > 0.005))) realized = prevRealized;
      result = finalise({
        yesShares: num(candidate.yesShares),
        noShares: num(candidate.noShares),
        avgYesEntry: num(candidate.avgYesEntry),
        avgNoEntry: num(candidate.avgNoEntry),
        realizedPnL: realized,
        feesPaid: 0,
        _source: "rest_positions",
        ...(yielded?.recentSellTsYes ? { _restRecentSellTsYes: yielded.recentSellTsYes } : {}),
        ...(yielded?.recentSellTsNo ? { _restRecentSellTsNo: yielded.recentSellTsNo } : {}),
        ...(yielded?.staleYes ? { _restJudgedStaleYes: true } : {}),
        ...(yielded?.staleNo ? { _restJudgedStaleNo: true } : {}),
      });
    } else {
      result = replayMatched(runner, fills, feeRate);
      if (stale.yes) result._restJudgedStaleYes = true;
      if (stale.no) result._restJudgedStaleNo = true;
    }
  }
  if (!Number.isFinite(expiresAt)) expiresAt = Infinity;
  inventoryCache.delete(runnerKey);
  inventoryCache.set(runnerKey, { key: cacheKey, matched: matchedText, userPosition: runner._userPosition, expiresAt, result });
  while (inventoryCache.size > INVENTORY_CACHE_LIMIT) inventoryCache.delete(inventoryCache.keys().next().value as string);
  return result;
}

// ---- the market's runners ----------------------------------------------------------------------------------

const boughtItself = (r: Dict): boolean =>
  asList(asDict(r.activeOrders).matched)
    .map(asDict)
    .some((m) => m._lifecycleStatus !== "failed" && str(m.rawSide || "BUY").toUpperCase() === "BUY" && str(m.tokenId ?? m._rawTokenId) === tokensOf(r).yes && num(m.sizeMatched ?? m.size) > 0);
const same = (a: number, b: number) => Math.abs(a - b) <= Math.max(0.05, 0.002 * Math.max(Math.abs(a), Math.abs(b)));
const mirrorPair = (a: RunnerPosition, b: RunnerPosition) =>
  (a.yesShares <= 0.1 && b.yesShares > 0.1 && same(a.noShares, b.yesShares)) || (b.yesShares <= 0.1 && a.yesShares > 0.1 && same(b.noShares, a.yesShares));
const fromService = (p: RunnerPosition) => p._source.startsWith("rest_positions") && !p._source.includes("mirror");

// Each runner with its arbitrated inventory. A runner whose inventory comes out as it was is
// returned as it is; any other as a copy holding the new inventory.
export function arbitrateRunnerInventories(runners: readonly Dict[], options: InventoryOptions = {}): Dict[] {
  // The arbitration reads only these members of a runner, and writes only its inventory.
  const views: Dict[] = runners.map((r) => ({
    id: r.id,
    selectionId: r.selectionId,
    conditionId: r.conditionId,
    backRoute: r.backRoute,
    layRoute: r.layRoute,
    activeOrders: r.activeOrders,
    runnerInventory: calculateRunnerInventory(r, options),
  }));
  const inputs = arbitrationInputs(views, options);
  const key = inputs ? (views[0]!.runnerInventory as object) : null;
  const known = key ? arbitrated.get(key, inputs!) : undefined;
  if (known) views.forEach((v, i) => (v.runnerInventory = known[i]));
  else arbitrateViews(views, options);
  const out = views.map((v, i) => {
    const r = runners[i]!;
    return Object.hasOwn(r, "runnerInventory") && sameValue(v.runnerInventory, r.runnerInventory) ? r : { ...r, runnerInventory: v.runnerInventory };
  });
  if (key) arbitrated.set(key, inputs!, out.map((r) => r.runnerInventory));
  return out;
}

// What the arbitration of a market's runners came to, by the worked-out inventory of its first
// runner: what it was worked out of, and the inventory each runner held after it (the arbitrated
// one, or one equal to it that the runner already held). The same inputs come to the same
// inventories, so a fold of prices alone, which leaves all of them as they were, takes them as
// they are.
const arbitrated = keptWhileSame<unknown[]>();

// Everything `arbitrateViews` reads, or null when it reads more: once the positions service has
// confirmed that nothing is held it also reads the ledger and the clock.
function arbitrationInputs(views: readonly Dict[], options: InventoryOptions): unknown[] | null {
  if (!views.length || latestPositionsEmpty()) return null;
  const inputs: unknown[] = [asDict(options.marketData).displayKind];
  for (const v of views) inputs.push(v.id, v.selectionId, v.conditionId, v.backRoute, v.layRoute, asDict(v.activeOrders).matched, v.runnerInventory);
  return inputs;
}

function arbitrateViews(out: Dict[], options: InventoryOptions): void {
  const market = asDict(options.marketData);
  const inv = (r: Dict) => r.runnerInventory as RunnerPosition;
  const binaryPair = market.displayKind === "binary_two_runner" && out.length === 2;
  if (binaryPair && out.every(boughtItself) && !mirrorPair(inv(out[0]!), inv(out[1]!))) {
    for (const r of out) r.runnerInventory = { ...inv(r), _binaryIndependent: true };
    return;
  }
  if (out.some((r) => inv(r)._source.startsWith("ledger"))) {
    if (binaryPair)
      for (const r of out) {
        const p = inv(r);
        if (!(p.yesShares > 0) && p.noShares > 0.1 && !p.isHedged) r.runnerInventory = { ...p, _mirrorNoShares: true };
      }
    return;
  }
  const now = options.nowMs ?? Date.now();
  if (binaryPair) {
    const [a, b] = out as [Dict, Dict];
    const originalId = (() => {
      for (const r of out)
        for (const m of asList(asDict(r.activeOrders).matched).map(asDict)) {
          const intent = asDict(m._displayIntent);
          if (!intent._isCloseOrder && str(intent.displayRunnerId) === str(r.selectionId ?? r.id)) return str(r.selectionId ?? r.id);
        }
      return null;
    })();
    const primary =
      out.find((r) => fromService(inv(r)) && inv(r).yesShares > 0.001) ??
      out.find((r) => originalId && str(r.selectionId ?? r.id) === originalId) ??
      out.find((r) => fromService(inv(r)) && (inv(r).yesShares > 0.001 || inv(r).noShares > 0.001)) ??
      out.find((r) => inv(r).positionSide === "back") ??
      a;
    const secondary = primary === a ? b : a;
    const bothServiceYes = out.every((r) => fromService(inv(r)) && inv(r).yesShares > 0.001);
    if (bothServiceYes || (out.every(boughtItself) && !mirrorPair(inv(a), inv(b)))) {
      for (const r of out) r.runnerInventory = { ...inv(r), _binaryIndependent: true };
      return;
    }
    // One question, two faces: fold both runners' fills into one long position on the primary.
    let longShares = 0;
    let realized = 0;
    let fees = 0;
    let avg = 0;
    for (const r of [primary, secondary]) {
      fees += num(inv(r).feesPaid);
      for (const m of asList(asDict(r.activeOrders).matched).map(asDict)) {
        if (m._lifecycleStatus === "failed") continue;
        const size = num(m.sizeMatched ?? m.size);
        const p = num(m.rawPrice ?? m.price);
        const sell = str(m.rawSide).toUpperCase() === "SELL";
        if (sell) {
          realized += (p - avg) * Math.min(size, longShares);
          longShares = Math.max(0, longShares - size);
        } else {
          const price = str(m.side) === "LAY" && !m.rawPrice ? 1 - p : p;
          avg = (avg * longShares + price * size) / (longShares + size);
          longShares += size;
        }
      }
    }
    if (latestPositionsEmpty() && longShares < 0.5) {
      const flat = (source: string): RunnerPosition => ({ yesShares: 0, noShares: 0, avgYesEntry: 0, avgNoEntry: 0, realizedPnL: roundTo(realized, 4), feesPaid: roundTo(fees, 4), isHedged: false, canCashout: false, positionSide: null, _source: source });
      primary.runnerInventory = flat("binary_2runner:aggregate:rest-empty");
      secondary.runnerInventory = flat("binary_2runner:mirror");
      return;
    }
    secondary.runnerInventory = mirrorPosition(inv(primary));
    return;
  }
  if (latestPositionsEmpty()) {
    const wallet = currentWallet();
    for (const r of out) {
      const p = inv(r);
      if (!(p.yesShares >= 0.001 || p.noShares >= 0.001 || Math.abs(p.realizedPnL) >= 0.001)) continue;
      const { yes, no } = tokensOf(r);
      const conditionId = str(r.conditionId || market.conditionId).toLowerCase();
      const entries = wallet && conditionId ? ledger.getEntries({ wallet, marketKey: conditionId }) : [];
      if (entries.some((e) => (e.tokenId === yes || e.tokenId === no) && e.lifecycleStatus !== "failed" && now - e.ts < RECENT_ACTIVITY_MS)) continue;
      r.runnerInventory = { ...p, yesShares: 0, noShares: 0, avgYesEntry: 0, avgNoEntry: 0, isHedged: false, canCashout: false, positionSide: null, _source: "rest_positions:empty-confirmed" };
    }
  }
}

// A position flagged stale on each leg whose ledger history explains the answer while the service
// shows more than a share above it.
export function applyPositionHistory(position: RunnerPosition, result: { historyYes?: Partial<LegHistory>; historyNo?: Partial<LegHistory> }, venueYes: number, venueNo: number): RunnerPosition {
  const out = { ...position };
  if (result.historyYes?.explains && venueYes - position.yesShares > 1) out._restJudgedStaleYes = true;
  if (result.historyNo?.explains && venueNo - position.noShares > 1) out._restJudgedStaleNo = true;
  return out;
}

// The runner holding a token, and the display side the token stands for on it.
export function runnerOfToken({ market, tokenId }: { market: Dict; tokenId: string }): { runner: Dict; displaySide: "back" | "lay" } | null {
  for (const r of asList(asDict(market).runners).map(asDict)) {
    if (str(asDict(r.backRoute).tokenId) === tokenId) return { runner: r, displaySide: "back" };
    if (str(asDict(r.layRoute).tokenId) === tokenId) return { runner: r, displaySide: "lay" };
  }
  return null;
}

export { DEFAULT_FEE_RATE };
