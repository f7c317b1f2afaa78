// The optimistic position overlay: the last accepted positions answer (the base) plus the own
// fills the user channel reported since (the pending fills). A new answer is reconciled against
// the pending fills: fills it already contains are listed, an answer that is merely behind is held
// back for a while, and one that must be believed replaces the overlay.
import { currentWallet, type KeyValueStorage } from "./context";
import { ledger, ledgerEntriesForToken } from "./ledger";
import { asDict, asList, isNum, lower, num, roundTo, str, type Dict, type LedgerEntry } from "./types";

export const SHARE_TOL = 0.01;
export const LEG_TOL = 1;
export const ORDERING_SLACK_MS = 1000;
export const LISTING_WINDOW_MS = 180_000;
export const SETTLE_WINDOW_MS = 60_000;
export const HISTORY_STALE_MS = 60_000;
export const FRESH_WINDOW_MS = 10_000;
export const FLAP_WINDOW_MS = 90_000;
export const PERSISTED_OVERLAYS = 64;
export const PERSIST_DELAY_MS = 1000;
export const FIRST_READING_COMBINATIONS = 16;
export const OVERLAY_KEY = "pm:own-fills-overlay:v1";
const SETTLING_TRIED_ALONE = 6;

export type SharesKey = "yesShares" | "noShares";
export interface PendingFill {
  id: string;
  tokenId: string;
  sharesKey: SharesKey;
  change: number;
  at: number;
  side: "BUY" | "SELL";
  shares: number;
  price: number;
  takerOrderId?: string;
  avgBefore: number;
  realized: number;
  fromRecords?: boolean;
  streamId?: string;
  orderAt?: number;
  orderAlt?: number;
}
export interface ListedFill {
  id: string;
  at: number;
  tokenId: string;
  index: number;
}
export type Position = Dict & {
  yesShares: number;
  noShares: number;
  avgYesEntry: number;
  avgNoEntry: number;
  realizedPnl: number;
  _source: string;
};

export interface OverlayContext {
  nowMs: number;
  conditionId: string;
  entries?: (tokenId: string) => readonly LedgerEntry[];
  ledgerVersion?: () => number;
}

const isAnswer = (p: unknown): p is Position => {
  const s = str(asDict(p)._source);
  return s.startsWith("rest_positions") && !s.includes("mirror");
};
const isOverlay = (p: unknown): p is Position => str(asDict(p)._source) === "ws-optimistic";
const hasBase = (p: Dict): boolean => isNum(p._restBaseYes) || p._restBaseNone === true;
const avgKey = (k: SharesKey) => (k === "yesShares" ? "avgYesEntry" : "avgNoEntry");
const baseKey = (k: SharesKey) => (k === "yesShares" ? "_restBaseYes" : "_restBaseNo");
const LEGS: SharesKey[] = ["yesShares", "noShares"];
const applied = (p: Dict): string[] => asList(p._appliedDeltaIds).map(str);
const pendingOf = (p: Dict): PendingFill[] => asList(p._pendingFills) as PendingFill[];
const listedOf = (p: Dict): ListedFill[] => asList(p._listedOwnFills) as ListedFill[];

function tokensOf(runner: Dict): { back: string; lay: string } {
  return { back: str(asDict(runner.backRoute).tokenId), lay: str(asDict(runner.layRoute).tokenId) };
}

function defaultEntries(conditionId: string): (tokenId: string) => readonly LedgerEntry[] {
  return (tokenId) => (conditionId ? ledgerEntriesForToken({ conditionId, tokenId }) : []);
}

function ledgerStatusOf(id: string, tokenId: string, ctx: OverlayContext): LedgerEntry | undefined {
  const entries = (ctx.entries ?? defaultEntries(ctx.conditionId))(tokenId);
  return entries.find((e) => e.tradeId === id || e._shadowTradeId === id || e._rawTradeId === id);
}

// Pending fills applied to a base: a sell removes at most what the leg holds.
export function applyFillsToBase(baseYes: number, baseNo: number, fills: readonly PendingFill[]) {
  const counts: Record<SharesKey, number> = { yesShares: Math.max(0, baseYes), noShares: Math.max(0, baseNo) };
  const out = fills.map((f) => {
    const before = counts[f.sharesKey];
    const after = f.side === "SELL" ? Math.max(0, before - f.shares) : before + f.shares;
    counts[f.sharesKey] = after;
    return { ...f, change: roundTo(after - before, 6) };
  });
  return { yes: roundTo(counts.yesShares, 6), no: roundTo(counts.noShares, 6), fills: out };
}

// ---- own-fill deltas ------------------------------------------------------------------------------

export interface OwnFillDelta {
  tokenId?: unknown;
  shares?: unknown;
  price?: unknown;
  rawSide?: unknown;
  tradeId?: unknown;
  takerOrderId?: unknown;
  fillFee?: unknown;
  // When the venue matched the fill (ms); where the fill stands among the position's answers.
  matchedAt?: unknown;
  _at?: unknown;
}

export function applyOwnFill(position: Dict | undefined, delta: OwnFillDelta, runner: Dict, nowMs: number): Position | null {
  const { back, lay } = tokensOf(runner);
  const token = str(delta.tokenId);
  const id = str(delta.tradeId);
  const shares = num(delta.shares);
  if (!id || !(shares > 0) || !token || (token !== back && token !== lay)) return null;
  const current = asDict(position);
  if (applied(current).includes(id) || listedOf(current).some((l) => l.id === id)) return null;
  let next: Position;
  if (!position) next = { yesShares: 0, noShares: 0, avgYesEntry: 0, avgNoEntry: 0, realizedPnl: 0, _source: "ws-optimistic", _restBaseYes: 0, _restBaseNo: 0, _restBaseNone: true, _pendingFills: [] };
  else if (isAnswer(current))
    next = {
      ...(current as Position),
      _restBaseYes: num(current.yesShares),
      _restBaseNo: num(current.noShares),
      _restBaseAt: current._answerAt,
      _restBaseChainAt: current._answerAt,
      _pendingFills: [],
    };
  else next = { ...(current as Position), _pendingFills: [...pendingOf(current)] };
  const key: SharesKey = token === back ? "yesShares" : "noShares";
  const ak = avgKey(key);
  const price = num(delta.price);
  const fee = num(delta.fillFee);
  const sell = ["SELL", "LAY", "L"].includes(str(delta.rawSide).toUpperCase());
  const held = num(next[key]);
  const avg = num(next[ak]);
  let realized = 0;
  if (sell) {
    realized = held > 0 && avg > 0 ? Math.min(shares, held) * (price - avg) - fee : -fee;
    next[key] = roundTo(Math.max(0, held - shares), 6);
    if (next[key] === 0) next[ak] = 0;
  } else {
    next[key] = roundTo(held + shares, 6);
    next[ak] = roundTo((held * avg + shares * price + fee) / (held + shares), 6);
  }
  next.realizedPnl = roundTo(num(next.realizedPnl) + realized, 6);
  const at = isNum(delta._at) ? delta._at : nowMs;
  if (Array.isArray(next._pendingFills))
    (next._pendingFills as PendingFill[]).push({
      id,
      tokenId: token,
      sharesKey: key,
      change: roundTo(num(next[key]) - held, 6),
      at,
      side: sell ? "SELL" : "BUY",
      shares,
      price,
      ...(delta.takerOrderId ? { takerOrderId: str(delta.takerOrderId) } : {}),
      avgBefore: avg,
      realized,
    });
  next._appliedDeltaIds = [...applied(current), id];
  next._source = "ws-optimistic";
  next._optimisticAt = nowMs;
  return next;
}

// ---- failed fills ----------------------------------------------------------------------------------

export function reverseFailedFills(position: Dict | undefined, takerOrderId: string, runner: Dict): Position | null {
  if (!position || !takerOrderId) return null;
  const ids = applied(position);
  const next: Position = { ...(position as Position) };
  let changed = false;
  const remaining: PendingFill[] = [];
  for (const f of pendingOf(position)) {
    if (f.takerOrderId !== takerOrderId || !ids.includes(f.id) || ids.includes(`${f.id}:rev`)) {
      remaining.push(f);
      continue;
    }
    const ak = avgKey(f.sharesKey);
    const leg = num(next[f.sharesKey]);
    const after = Math.max(0, leg - f.change);
    if (f.change > 0 && after > 0) {
      const avg = (leg * num(next[ak]) - f.change * f.price) / after;
      if (Number.isFinite(avg) && avg >= 0) next[ak] = roundTo(avg, 6);
    } else if (f.change < 0 && leg <= 0) next[ak] = f.avgBefore;
    if (after === 0) next[ak] = 0;
    next[f.sharesKey] = roundTo(after, 6);
    next.realizedPnl = roundTo(num(next.realizedPnl) - f.realized, 6);
    ids.push(`${f.id}:rev`);
    changed = true;
  }
  // Fills already listed by an answer but matched as bets of that order.
  const { back } = tokensOf(runner);
  for (const b of asList(asDict(runner.activeOrders).matched).map(asDict)) {
    const id = str(b.orderId ?? b.betId);
    if (str(b.takerOrderId) !== takerOrderId || !ids.includes(id) || ids.includes(`${id}:rev`) || str(b.rawSide).toUpperCase() === "SELL") continue;
    if (remaining.some((f) => f.id === id) || !pendingOf(position).every((f) => f.id !== id)) continue;
    const key: SharesKey = str(b.tokenId ?? b._rawTokenId) === back ? "yesShares" : "noShares";
    next[key] = roundTo(Math.max(0, num(next[key]) - num(b.sizeMatched ?? b.size)), 6);
    if (!next[key]) next[avgKey(key)] = 0;
    ids.push(`${id}:rev`);
    changed = true;
  }
  if (!changed) return null;
  next._pendingFills = remaining;
  if (hasBase(next)) {
    const r = applyFillsToBase(num(next._restBaseYes), num(next._restBaseNo), remaining);
    next.yesShares = r.yes;
    next.noShares = r.no;
    next._pendingFills = r.fills;
  }
  next._appliedDeltaIds = ids;
  return next;
}

// ---- reconciliation ------------------------------------------------------------------------------

export interface ReconcileArgs {
  overlay: Dict;
  incoming: Dict;
  nowMs: number;
  freshWindowMs?: number;
  conditionId?: string;
  answerAt?: number;
  backTokenId?: string;
  layTokenId?: string;
  partial?: boolean;
  strictTrust?: boolean;
  entries?: (tokenId: string) => readonly LedgerEntry[];
}

export function reconcileOverlay(args: ReconcileArgs): Position | null {
  const { overlay, incoming, nowMs } = args;
  const fresh = args.freshWindowMs ?? FRESH_WINDOW_MS;
  if (!isOverlay(overlay) || !hasBase(overlay) || !Array.isArray(overlay._pendingFills) || !isAnswer(incoming)) return null;
  const ctx: OverlayContext = { nowMs, conditionId: str(args.conditionId), entries: args.entries };
  const statusOf = (f: PendingFill) => ledgerStatusOf(f.id, f.tokenId, ctx);
  const kept = pendingOf(overlay).filter((f) => statusOf(f)?.lifecycleStatus !== "failed");
  const dropped = kept.length !== pendingOf(overlay).length;
  const baseYes = num(overlay._restBaseYes);
  const baseNo = num(overlay._restBaseNo);
  const answer: Record<SharesKey, number> = { yesShares: num(incoming.yesShares), noShares: num(incoming.noShares) };
  const found = ledgerRecords(overlay, kept, args, ctx);
  const settling = (f: PendingFill) => isSettling(f, ctx);
  const fromNothing = overlay._restBaseNone === true && baseFromNothingHolds(kept, answer, found.all, ctx);
  let reading = readLegs({ overlay, kept, answer, base: { yesShares: baseYes, noShares: baseNo }, records: found, reversed: false, fromNothing, settling, nowMs, entries: ctx.entries ?? defaultEntries(ctx.conditionId) });
  // A record's second is coarse: when the usual placing within it leaves a leg out of reach and
  // the opposite placing reaches every leg, the records went the other way round.
  if (reading.failed.length && found.all.length) {
    const reversed = readLegs({ overlay, kept, answer, base: { yesShares: baseYes, noShares: baseNo }, records: found, reversed: true, fromNothing, settling, nowMs, entries: ctx.entries ?? defaultEntries(ctx.conditionId) });
    if (!reversed.failed.length) reading = reversed;
  }
  if (reading.failed.length && !args.partial) return null;
  const { pending, listedIds, read } = reading;
  const records = pending.filter((f) => f.fromRecords);
  const unresolved = new Set<SharesKey>(reading.failed.filter((leg) => pending.some((f) => f.sharesKey === leg)));
  const legsWithFills = LEGS.filter((l) => pending.some((f) => f.sharesKey === l));
  if (legsWithFills.length && legsWithFills.every((l) => unresolved.has(l))) return null;
  const at = args.answerAt ?? nowMs;
  const entriesOf = ctx.entries ?? defaultEntries(ctx.conditionId);
  const listed: ListedFill[] = [
    ...listedOf(overlay).filter((l) => nowMs - l.at < LISTING_WINDOW_MS),
    ...rememberedListings(pending, listedIds, unresolved, answer, settling, entriesOf).map((f) => {
      const list = entriesOf(f.tokenId);
      return { id: f.id, at: f.at, tokenId: f.tokenId, index: list.findIndex((e) => e.tradeId === f.id || e._shadowTradeId === f.id) };
    }),
  ];
  const newest = listed.reduce<ListedFill | null>((a, l) => (!a || l.at > a.at ? l : a), null);
  const marks: Dict = { _listedOwnFills: listed };
  if (newest && (!isNum(overlay._listedThroughAt) || newest.at > overlay._listedThroughAt)) {
    marks._listedThroughAt = newest.at;
    marks._listedThroughId = newest.id;
    marks._listedThroughBefore = newest.index;
  }
  const rest = pending.filter((f) => !listedIds.has(f.id));
  if (!rest.length) return { ...(incoming as Position), _answerAt: at, ...carryMarks(overlay), ...marks };
  // Ledger fills shortly before the oldest fill still pending that nothing here accounts for: the
  // answer may hold them or not, so it cannot be read against the pending list.
  if (unaccountedBefore(rest, overlay, pending, reading.read, found, entriesOf, str(args.backTokenId), str(args.layTokenId))) return null;
  // Fills the answer does not list yet must still be live in the ledger; a strict reading trusts
  // only mined ones.
  for (const f of rest) {
    const age = nowMs - f.at;
    const entry = statusOf(f);
    if (age > LISTING_WINDOW_MS || args.strictTrust) {
      if (entry?.lifecycleStatus !== "mined") return null;
      continue;
    }
    if (age < fresh) continue;
    if (!entry || entry.lifecycleStatus === "failed") return null;
  }
  const baseSame = Math.abs(answer.yesShares - baseYes) <= SHARE_TOL && Math.abs(answer.noShares - baseNo) <= SHARE_TOL;
  if (!listedIds.size && !dropped && !records.length && !read.length && !unresolved.size && baseSame) return overlay as Position;
  const counts = applyFillsToBase(answer.yesShares, answer.noShares, rest);
  const baseChanged = !baseSame || overlay._restBaseNone === true;
  const legWithoutFillsMoved = LEGS.some((l) => !rest.some((f) => f.sharesKey === l) && Math.abs(answer[l] - (l === "yesShares" ? baseYes : baseNo)) > SHARE_TOL);
  const keep = new Set<string>();
  for (const f of rest) keep.add(f.id);
  const ids = applied(overlay).filter((id) => keep.has(id.replace(/:rev$/, "")) || listedIds.has(id) || id.endsWith(":rev"));
  const chainAt = num(overlay._restBaseChainAt ?? overlay._restBaseAt);
  const recordsRead = [
    ...asList(overlay._recordsReadIds).map(asDict),
    ...[...records, ...read].map((f) => ({ id: f.id, at: f.at })),
  ].filter((r) => num(r.at) >= chainAt - LISTING_WINDOW_MS - ORDERING_SLACK_MS);
  const next: Position = {
    ...(overlay as Position),
    ...marks,
    yesShares: counts.yes,
    noShares: counts.no,
    avgYesEntry: rest.some((f) => f.sharesKey === "yesShares") ? num(overlay.avgYesEntry) : num(incoming.avgYesEntry),
    avgNoEntry: rest.some((f) => f.sharesKey === "noShares") ? num(overlay.avgNoEntry) : num(incoming.avgNoEntry),
    _restBaseYes: answer.yesShares,
    _restBaseNo: answer.noShares,
    _restBaseAt: baseChanged || !isNum(overlay._restBaseAt) ? at : overlay._restBaseAt,
    _restBaseChainAt: unresolved.size || overlay._restBaseNone || legWithoutFillsMoved ? at : overlay._restBaseChainAt,
    _pendingFills: counts.fills,
    _appliedDeltaIds: ids,
    ...(recordsRead.length ? { _recordsReadIds: recordsRead } : {}),
  };
  delete next._restBaseNone;
  delete next._baseFromNothing;
  if (reading.bySuffix) next._baseFromNothing = true;
  return next;
}

// The listed fills worth remembering. Not those of an unresolved leg, nor those after a listed sell
// that sold less than its size (the answer may hold the rest of it in a later fill), nor a fill
// still settling when the ledger's own history had already reached the answer before it.
function rememberedListings(
  pending: readonly PendingFill[],
  listedIds: ReadonlySet<string>,
  unresolved: ReadonlySet<SharesKey>,
  answer: Record<SharesKey, number>,
  settling: (f: PendingFill) => boolean,
  entries: (tokenId: string) => readonly LedgerEntry[],
): PendingFill[] {
  const out: PendingFill[] = [];
  const afterPartialSell = new Set<SharesKey>();
  for (const f of pending) {
    if (!listedIds.has(f.id) || unresolved.has(f.sharesKey)) continue;
    if (afterPartialSell.has(f.sharesKey)) continue;
    if (f.side === "SELL" && Math.abs(f.change) < f.shares - SHARE_TOL) afterPartialSell.add(f.sharesKey);
    if (settling(f) && historyReachedBefore(f, answer[f.sharesKey], entries(f.tokenId))) continue;
    out.push(f);
  }
  return out;
}

function historyReachedBefore(f: PendingFill, target: number, fills: readonly LedgerEntry[]): boolean {
  const valid = fills.filter((e) => e.lifecycleStatus !== "failed" && e.size > 0);
  const i = valid.findIndex((e) => e.tradeId === f.id || e._shadowTradeId === f.id || e._rawTradeId === f.id);
  let sum = 0;
  for (let k = 0; k < i; k++) {
    sum += valid[k]!.side === "BUY" ? valid[k]!.size : -valid[k]!.size;
    if (Math.abs(sum - target) <= SHARE_TOL) return true;
  }
  return false;
}

// Whether a ledger fill of the two tokens from the 3 min before the oldest remaining pending fill
// is accounted for by nothing: not applied, listed, read or taken in here, not covered by the base
// (own fills before the base time, records older than the unsure span or before a newer listed
// fill), or an unsure record whose place stayed undecided.
function unaccountedBefore(
  rest: readonly PendingFill[],
  overlay: Dict,
  pending: readonly PendingFill[],
  read: readonly PendingFill[],
  found: LedgerRecords,
  entries: (tokenId: string) => readonly LedgerEntry[],
  back: string,
  lay: string,
): boolean {
  const oldest = Math.min(...rest.map((f) => f.at));
  const known = new Set([
    ...applied(overlay).map((id) => id.replace(/:rev$/, "")),
    ...listedOf(overlay).map((l) => l.id),
    ...asList(overlay._recordsReadIds).map((r) => str(asDict(r).id)),
    ...pending.map((f) => f.id),
    ...read.map((f) => f.id),
  ]);
  const undecided = new Set(found.unsure.filter((f) => !known.has(f.id)).map((f) => f.id));
  const chainAt = overlay._restBaseNone === true ? -Infinity : num(overlay._restBaseChainAt ?? overlay._restBaseAt);
  for (const token of new Set([back, lay, ...rest.map((f) => f.tokenId)])) {
    if (!token) continue;
    for (const e of entries(token)) {
      if (e.lifecycleStatus === "failed" || !(e.size > 0) || e.ts >= oldest || oldest - e.ts > LISTING_WINDOW_MS) continue;
      if (known.has(e.tradeId) || known.has(e._shadowTradeId) || (e._rawTradeId && known.has(e._rawTradeId))) continue;
      if (undecided.has(e.tradeId)) return true;
      // Records were sorted into after-the-base and unsure above; what is left of them lies in the base.
      if (e._source !== "ws-user-trade") continue;
      if (e.ts >= chainAt - ORDERING_SLACK_MS) return true;
    }
  }
  return false;
}

// What an answer taking the place of another keeps of it: the own fills already counted, so a
// later report of one of them is not added again. Only the latest ids are kept.
const REMEMBERED_FILL_IDS = 64;
function countedFills(previous: Dict, nowMs: number): Dict {
  const out: Dict = {};
  const ids = applied(previous);
  if (ids.length) out._appliedDeltaIds = ids.slice(-REMEMBERED_FILL_IDS);
  const listed = listedOf(previous).filter((l) => nowMs - l.at < LISTING_WINDOW_MS);
  if (listed.length) out._listedOwnFills = listed;
  return out;
}

function carryMarks(overlay: Dict): Dict {
  const out: Dict = {};
  for (const k of ["_listedThroughAt", "_listedThroughId", "_listedThroughBefore", "_unreachedYes", "_unreachedNo"]) if (overlay[k] !== undefined) out[k] = overlay[k];
  out._appliedDeltaIds = applied(overlay);
  return out;
}

// Ledger records of the tokens that did not come through the user channel (REST copies of fills
// made elsewhere, inferred entries) and that the overlay has not yet taken into account. Those
// stamped after the base count as fills on top of it; those from the 3 min before it may or may
// not be in the base already ("unsure"). A record's time is whole seconds: by default a sell is
// placed at the end of its second and a buy at its start (`orderAt`), or the other way round
// (`orderAlt`).
interface LedgerRecords {
  after: PendingFill[];
  unsure: PendingFill[];
  all: PendingFill[];
}

function ledgerRecords(overlay: Dict, pending: readonly PendingFill[], args: ReconcileArgs, ctx: OverlayContext): LedgerRecords {
  const back = str(args.backTokenId);
  const lay = str(args.layTokenId);
  const out: LedgerRecords = { after: [], unsure: [], all: [] };
  if (!back && !lay) return out;
  const known = new Set([...applied(overlay).map((id) => id.replace(/:rev$/, "")), ...listedOf(overlay).map((l) => l.id), ...asList(overlay._recordsReadIds).map((r) => str(asDict(r).id)), ...pending.map((f) => f.id)]);
  // Without any base time every record counts as after the base.
  const chainAt = num(overlay._restBaseChainAt ?? overlay._restBaseAt);
  for (const [token, key] of [[back, "yesShares"], [lay, "noShares"]] as const) {
    if (!token) continue;
    const newestPending = Math.max(0, ...pending.filter((f) => f.tokenId === token).map((f) => f.at));
    const newestListed = Math.max(0, ...listedOf(overlay).filter((l) => l.tokenId === token).map((l) => l.at));
    for (const e of (ctx.entries ?? defaultEntries(ctx.conditionId))(token)) {
      if (e._source === "ws-user-trade" || e.lifecycleStatus === "failed" || known.has(e.tradeId) || known.has(e._shadowTradeId)) continue;
      const orderAt = e.side === "SELL" ? e.ts + 999 : e.ts;
      const orderAlt = e.side === "SELL" ? e.ts : e.ts + 999;
      const fill: PendingFill = { id: e.tradeId, tokenId: token, sharesKey: key, change: e.side === "SELL" ? -e.size : e.size, at: orderAt, side: e.side, shares: e.size, price: e.rawPrice, avgBefore: 0, realized: 0, fromRecords: true, orderAt, orderAlt };
      if (e.ts >= chainAt - ORDERING_SLACK_MS || (newestPending && e.ts > newestPending)) out.after.push(fill);
      else if (e.ts >= chainAt - LISTING_WINDOW_MS && e.ts >= newestListed) out.unsure.push(fill);
      else continue;
      out.all.push(fill);
    }
  }
  return out;
}

const retimed = (f: PendingFill, reversed: boolean): PendingFill => (reversed && isNum(f.orderAlt) ? { ...f, at: f.orderAlt } : f);
const signed = (f: PendingFill) => (f.side === "SELL" ? -f.shares : f.shares);

// Fills applied on chain but not yet mined, still young enough that an answer may lack them.
function isSettling(f: PendingFill, ctx: OverlayContext): boolean {
  if (f.fromRecords || ctx.nowMs - f.at >= SETTLE_WINDOW_MS) return false;
  const e = ledgerStatusOf(f.id, f.tokenId, ctx);
  return !!e && e.lifecycleStatus !== "failed" && e.lifecycleStatus !== "mined";
}

// The smallest number of the leg's fills whose application to the base gives the answer (0 when
// the base already does), or -1. With `recordsBarred` no prefix may take in a record.
function searchLeg(base: number, fills: readonly PendingFill[], target: number, recordsBarred = false): number {
  let value = Math.max(0, base);
  if (Math.abs(value - target) <= SHARE_TOL) return 0;
  for (let k = 0; k < fills.length; k++) {
    const f = fills[k]!;
    if (recordsBarred && f.fromRecords) return -1;
    value = f.side === "SELL" ? Math.max(0, value - f.shares) : value + f.shares;
    if (Math.abs(value - target) <= SHARE_TOL) return k + 1;
  }
  return -1;
}

// The starts k from which the leg's fills, signed by their side and counted from nothing, add up
// to the answer.
function suffixStarts(fills: readonly PendingFill[], target: number): number[] {
  const out: number[] = [];
  let sum = 0;
  for (let k = fills.length; k >= 0; k--) {
    if (k < fills.length) sum += signed(fills[k]!);
    if (Math.abs(sum - target) <= SHARE_TOL) out.push(k);
  }
  return out;
}

// An overlay built while no answer existed counts its fills from nothing when every leg's answer
// is reached by exactly one run of that leg's latest fills and the ledger shows nothing else
// shortly before the first of them.
function baseFromNothingHolds(kept: readonly PendingFill[], answer: Record<SharesKey, number>, records: readonly PendingFill[], ctx: OverlayContext): boolean {
  if (!kept.length || records.length) return false;
  if (!LEGS.every((leg) => suffixStarts(kept.filter((f) => f.sharesKey === leg), answer[leg]).length === 1)) return false;
  const first = Math.min(...kept.map((f) => f.at));
  const ids = new Set(kept.map((f) => f.id));
  const entries = ctx.entries ?? defaultEntries(ctx.conditionId);
  return ![...new Set(kept.map((f) => f.tokenId))].some((t) =>
    entries(t).some((e) => e.lifecycleStatus !== "failed" && !ids.has(e.tradeId) && !ids.has(e._shadowTradeId) && e.ts < first && e.ts >= first - LISTING_WINDOW_MS),
  );
}

interface LegReading {
  pending: PendingFill[];
  listedIds: Set<string>;
  // Unsure records found to be in the base already.
  read: PendingFill[];
  failed: SharesKey[];
  bySuffix: boolean;
}

// Which fills of each leg the answer lists: the prefix search, with the unsure records before the
// base, the settling fills kept out of the listing where the answer does without them, and for a
// base from nothing the run of latest fills.
function readLegs(p: {
  overlay: Dict;
  kept: readonly PendingFill[];
  answer: Record<SharesKey, number>;
  base: Record<SharesKey, number>;
  records: LedgerRecords;
  reversed: boolean;
  fromNothing: boolean;
  settling: (f: PendingFill) => boolean;
  nowMs: number;
  entries: (tokenId: string) => readonly LedgerEntry[];
}): LegReading {
  const out: LegReading = { pending: [], listedIds: new Set(), read: [], failed: [], bySuffix: false };
  const included: PendingFill[] = [];
  for (const leg of LEGS) {
    const legKept = p.kept.filter((f) => f.sharesKey === leg);
    const legAfter = p.records.after.filter((f) => f.sharesKey === leg).map((f) => retimed(f, p.reversed));
    const legUnsure = p.records.unsure
      .filter((f) => f.sharesKey === leg)
      .map((f) => retimed(f, p.reversed))
      .sort((a, b) => a.at - b.at);
    const target = p.answer[leg];
    const base = p.base[leg];
    // An answer the ledger history could not reach, on a leg quiet for a minute: records cannot
    // explain it now either.
    const mark = asDict(p.overlay[leg === "yesShares" ? "_unreachedYes" : "_unreachedNo"]);
    const token = legKept[0]?.tokenId ?? legAfter[0]?.tokenId ?? legUnsure[0]?.tokenId;
    const lastAt = token ? Math.max(0, ...p.entries(token).map((e) => e.ts)) : 0;
    const barred = isNum(mark.shares) && p.nowMs - lastAt >= HISTORY_STALE_MS;
    const fillsWith = (j: number) => mergeByTime(legKept, [...legUnsure.slice(legUnsure.length - j), ...legAfter]);
    let take = 0;
    if (legUnsure.length) {
      const works: number[] = [];
      for (let j = legUnsure.length; j >= 0; j--) if (searchLeg(base, fillsWith(j), target, barred) >= 0) works.push(j);
      // Only one number of them fits: the earlier ones are in the base. Several fit: undecided, so
      // none is taken in yet.
      if (works.length === 1) {
        take = works[0]!;
        out.read.push(...legUnsure.slice(0, legUnsure.length - take));
      }
    }
    const fills = fillsWith(take);
    included.push(...fills.filter((f) => f.fromRecords));
    let k = searchLeg(base, fills, target, barred);
    let listed = k >= 0 ? fills.slice(0, k) : [];
    if (k >= 0 && listed.some(p.settling)) {
      // The answer may do without fills still settling: list the others instead.
      const without = fills.filter((f) => !p.settling(f));
      const k2 = searchLeg(base, without, target, barred);
      if (k2 >= 0) {
        const instead = without.slice(0, k2);
        const left = fills.filter((f) => !instead.includes(f));
        if (!left.some((f) => f.side === "SELL" && Math.abs(f.change) < f.shares - SHARE_TOL)) listed = instead;
      }
    }
    if (k < 0 && p.fromNothing && !fills.some((f) => f.fromRecords)) {
      const [start] = suffixStarts(legKept, target);
      if (start !== undefined) {
        k = legKept.length - start;
        listed = legKept.slice(start);
        out.bySuffix = true;
      }
    }
    if (k < 0) out.failed.push(leg);
    for (const f of listed) out.listedIds.add(f.id);
  }
  const kept = p.fromNothing ? p.kept.map((f) => ({ ...f, change: signed(f) })) : [...p.kept];
  out.pending = included.length ? mergeByTime(kept, included) : kept;
  return out;
}

function mergeByTime(fills: readonly PendingFill[], records: readonly PendingFill[]): PendingFill[] {
  const out = [...fills];
  for (const r of [...records].sort((a, b) => a.at - b.at)) {
    const i = out.findIndex((f) => f.at > r.at);
    if (i < 0) out.push(r);
    else out.splice(i, 0, r);
  }
  return out;
}

// ---- incoming answers --------------------------------------------------------------------------

function recentBuys(overlay: Dict, leg: SharesKey, nowMs: number): number {
  return pendingOf(overlay)
    .filter((f) => f.sharesKey === leg && f.side === "BUY" && nowMs - f.at < FRESH_WINDOW_MS)
    .reduce((s, f) => s + f.shares, 0);
}

const isFlat = (p: Dict): boolean => !num(p.yesShares) && !num(p.noShares) && !num(p.realizedPnl);

export function handleIncomingAnswer(current: Dict | undefined, incomingRaw: Dict, runner: Dict, ctx: OverlayContext & { answerAt?: number }): Position {
  const nowMs = ctx.nowMs;
  const answerAt = ctx.answerAt ?? nowMs;
  const incoming: Position = { ...(incomingRaw as Position), _answerAt: incomingRaw._answerAt ?? answerAt };
  delete incoming._heldAnswer;
  if (!current) return incoming;
  if (!isOverlay(current)) return { ...incoming, ...countedFills(current, nowMs) };
  const { back, lay } = tokensOf(runner);
  const base: ReconcileArgs = { overlay: current, incoming, nowMs, conditionId: ctx.conditionId, answerAt, backTokenId: back, layTokenId: lay, entries: ctx.entries };

  const fresh = isNum(current._optimisticAt) && nowMs - current._optimisticAt < FRESH_WINDOW_MS;
  const lowered = LEGS.filter((l) => num(incoming[l]) < num(current[l]) - 1e-9);
  const suppress =
    fresh && isAnswer(incoming) && lowered.length > 0 && (!Array.isArray(current._pendingFills) || lowered.every((l) => num(current[l]) - num(incoming[l]) <= recentBuys(current, l, nowMs) + SHARE_TOL));
  const recentOrder = asList(asDict(runner.activeOrders).matched)
    .map(asDict)
    .some((m) => m._lifecycleStatus !== "failed" && num(m.sizeMatched ?? m.size) > 0 && nowMs - Date.parse(str(m.placedDate)) < FLAP_WINDOW_MS);
  const recentFill = pendingOf(current).some((f) => f.change !== 0 && nowMs - f.at < FLAP_WINDOW_MS);
  const flap = isFlat(incoming) && !isFlat(current) && (recentOrder || recentFill) && !flapVoid(current, ctx);
  const newestFill = Math.max(0, ...pendingOf(current).map((f) => f.at));
  const holdUntil = Math.max(suppress ? num(current._optimisticAt) + FRESH_WINDOW_MS : 0, flap ? newestFill + FLAP_WINDOW_MS : 0);

  const strict = reconcileOverlay({ ...base, freshWindowMs: FRESH_WINDOW_MS, strictTrust: true });
  if (strict) return finish(current, strict, incoming, ctx, { back, lay });
  if (suppress || flap) return hold(current, incoming, answerAt, holdUntil);

  // Fills still settling on chain that the answer may not contain yet.
  if (hasBase(current)) {
    const settling = pendingOf(current).filter((f) => {
      const e = ledgerStatusOf(f.id, f.tokenId, ctx);
      return !!e && e.lifecycleStatus === "matched" && !f.fromRecords && nowMs - f.at < SETTLE_WINDOW_MS;
    });
    if (settling.length) {
      const without = (drop: Set<string>) => {
        const rest = pendingOf(current).filter((f) => !drop.has(f.id));
        const counts = applyFillsToBase(num(current._restBaseYes), num(current._restBaseNo), rest);
        return LEGS.every((l) => (rest.some((f) => f.sharesKey === l) ? true : Math.abs(num(incoming[l]) - (l === "yesShares" ? counts.yes : counts.no)) <= SHARE_TOL)) &&
          reconcileOverlay({ ...base, overlay: { ...current, _pendingFills: rest } }) !== null;
      };
      const tries = [...settling.slice(0, SETTLING_TRIED_ALONE).map((f) => new Set([f.id])), new Set(settling.map((f) => f.id))];
      if (tries.some(without)) {
        const until = Math.max(...settling.map((f) => f.at)) + SETTLE_WINDOW_MS;
        const held = hold(current, incoming, answerAt, until);
        (held._heldAnswer as Dict).untilSettled = true;
        (held._heldAnswer as Dict).v = ctx.ledgerVersion?.() ?? 0;
        return held;
      }
    }
  }
  const partial = reconcileOverlay({ ...base, partial: true });
  if (partial) return finish(current, partial, incoming, ctx, { back, lay });
  const listed = listedOf(current).filter((l) => nowMs - l.at < LISTING_WINDOW_MS);
  return finish(current, { ...incoming, ...carryMarks(current), _listedOwnFills: listed }, incoming, ctx, { back, lay });
}

// A flat answer is no flap when the ledger's own history since the previous answer can take the
// position from that answer's counts down to nothing.
function flapVoid(current: Dict, ctx: OverlayContext): boolean {
  if (!(num(current.yesShares) > SHARE_TOL || num(current.noShares) > SHARE_TOL)) return false;
  const since = num(current._restBaseAt) - ORDERING_SLACK_MS;
  const pending = pendingOf(current);
  return LEGS.every((leg) => {
    const token = pending.find((f) => f.sharesKey === leg)?.tokenId;
    let held = num(current[baseKey(leg)]);
    if (held <= SHARE_TOL) return true;
    if (!token) return false;
    for (const e of (ctx.entries ?? defaultEntries(ctx.conditionId))(token)) {
      if (e.lifecycleStatus === "failed" || e.ts < since) continue;
      held = e.side === "BUY" ? held + e.size : Math.max(0, held - e.size);
      if (held <= SHARE_TOL) return true;
    }
    return false;
  });
}

function hold(current: Dict, incoming: Position, at: number, until: number): Position {
  const next: Position = { ...(current as Position) };
  for (const leg of LEGS) {
    if (pendingOf(current).some((f) => f.sharesKey === leg)) continue;
    next[leg] = num(incoming[leg]);
    next[avgKey(leg)] = num(incoming[avgKey(leg)]);
    next[baseKey(leg)] = num(incoming[leg]);
  }
  next._heldAnswer = { answer: incoming, at, until };
  return next;
}

// After an answer for an overlay that had no base: the answer may already include some of the
// pending fills. Each reading that keeps the legs non-negative is a candidate; ambiguity is kept
// as first readings until a later answer settles it.
function finish(previous: Dict, accepted: Position, incoming: Position, ctx: OverlayContext, tokens?: { back: string; lay: string }): Position {
  const result = tokens && isAnswer(accepted) ? { ...accepted, ...unreachedMarks(accepted, previous, tokens, ctx) } : accepted;
  if (previous._restBaseNone !== true || !hasBase(result) || result._restBaseNone) return result;
  const fills = pendingOf(previous);
  const perLeg = LEGS.map((leg) => {
    const legFills = fills.filter((f) => f.sharesKey === leg);
    const options: number[] = [];
    for (let k = 0; k <= legFills.length; k++) {
      const included = legFills.slice(0, k).reduce((s, f) => s + (f.side === "SELL" ? -f.shares : f.shares), 0);
      if (num(incoming[leg]) - included >= -SHARE_TOL) options.push(k);
    }
    return { leg, legFills, options };
  });
  const combos = perLeg[0]!.options.length * perLeg[1]!.options.length;
  if (!perLeg.some((p) => p.options.length >= 2) || combos > FIRST_READING_COMBINATIONS) return result;
  const states: Dict[] = [];
  for (const ky of perLeg[0]!.options)
    for (const kn of perLeg[1]!.options) {
      const rest = [...perLeg[0]!.legFills.slice(ky), ...perLeg[1]!.legFills.slice(kn)].sort((a, b) => a.at - b.at);
      const c = applyFillsToBase(num(incoming.yesShares), num(incoming.noShares), rest);
      states.push({ yesShares: c.yes, noShares: c.no, _restBaseYes: num(incoming.yesShares), _restBaseNo: num(incoming.noShares), _pendingFills: c.fills });
    }
  const outcomes = new Set(states.map((s) => `${s.yesShares}|${s.noShares}`));
  if (outcomes.size < 2) return result;
  const at = num(incoming._answerAt);
  return { ...result, _firstReadings: { states, at, counted: ledgerFillsBefore(fills, at, ctx) } };
}

// The tokens' ledger fills stamped before the end of the answer's second.
function ledgerFillsBefore(fills: readonly PendingFill[], at: number, ctx: OverlayContext): number {
  const end = (Math.floor(at / 1000) + 1) * 1000;
  const tokens = [...new Set(fills.map((f) => f.tokenId))];
  const entries = ctx.entries ?? defaultEntries(ctx.conditionId);
  return tokens.reduce((n, t) => n + entries(t).filter((e) => e.ts < end).length, 0);
}

// ---- first readings on later updates ---------------------------------------------------------------

function settleFirstReadings(position: Position, incoming: Dict | undefined, ctx: OverlayContext): Position {
  const fr = asDict(position._firstReadings);
  let states = asList(fr.states).map(asDict);
  if (!states.length) return position;
  const all = states.flatMap((s) => asList(s._pendingFills) as PendingFill[]);
  if (ledgerFillsBefore(all, num(fr.at), ctx) > num(fr.counted)) {
    const next = { ...position };
    delete next._firstReadings;
    return next;
  }
  const failed = (f: PendingFill) => ledgerStatusOf(f.id, f.tokenId, ctx)?.lifecycleStatus === "failed";
  states = states.map((s) => {
    const kept = (asList(s._pendingFills) as PendingFill[]).filter((f) => !failed(f));
    const c = applyFillsToBase(num(s._restBaseYes), num(s._restBaseNo), kept);
    return { ...s, yesShares: c.yes, noShares: c.no, _pendingFills: c.fills };
  });
  if (incoming && isAnswer(incoming))
    states = states.filter((s) => reconcileOverlay({ overlay: { ...position, ...s, _source: "ws-optimistic" }, incoming, nowMs: ctx.nowMs, conditionId: ctx.conditionId, entries: ctx.entries, strictTrust: true }) !== null);
  states = states.filter((s) =>
    asList(s._pendingFills)
      .map((f) => f as PendingFill)
      .filter((f) => ctx.nowMs - f.at > LISTING_WINDOW_MS)
      .reduce((sum, f) => sum + f.change, 0) === 0,
  );
  const next = { ...position };
  if (!states.length) {
    delete next._firstReadings;
    return next;
  }
  const outcomes = new Set(states.map((s) => `${s.yesShares}|${s.noShares}`));
  if (outcomes.size === 1) {
    const only = states[0]!;
    delete next._firstReadings;
    if (only.yesShares === position.yesShares && only.noShares === position.noShares) return next;
    return { ...next, ...only, _source: position._source };
  }
  return { ...next, _firstReadings: { ...fr, states } };
}

// ---- history judgement -------------------------------------------------------------------------------

export interface LegHistory {
  incomplete: boolean;
  sellsFromMs: number | null;
  explains: boolean;
  cannotExplain: boolean;
}

function judgeLeg(shares: number, takenAt: number, fills: readonly LedgerEntry[], listedThroughIndex: number, nowMs: number, mark?: Dict | null): LegHistory & { complete: boolean; reachable: boolean } {
  const valid = fills.filter((f) => f.lifecycleStatus !== "failed" && f.size > 0);
  const sums: number[] = [0];
  for (const f of valid) sums.push(sums[sums.length - 1]! + (f.side === "BUY" ? f.size : -f.size));
  const complete = sums.every((s) => s >= -SHARE_TOL);
  let end = 0;
  for (let i = 0; i < valid.length; i++) if (valid[i]!.ts <= takenAt + ORDERING_SLACK_MS) end = i + 1;
  let start = Math.max(0, listedThroughIndex + 1);
  for (let i = end - 1; i >= start; i--) {
    const f = valid[i]!;
    if (nowMs - f.ts > LISTING_WINDOW_MS && f.lifecycleStatus !== "mined") {
      start = i + 1;
      break;
    }
  }
  let explains = false;
  for (let k = Math.min(start, end); k <= end && !explains; k++) if (Math.abs(sums[k]! - shares) <= SHARE_TOL) explains = true;
  if (!explains) {
    // Same-second groups of 2 to 4 fills, one of them a REST record: some subset may already count.
    for (let i = start; i < end && !explains; i++) {
      let j = i;
      while (j + 1 < end && valid[j + 1]!.ts === valid[i]!.ts) j++;
      const group = valid.slice(i, j + 1);
      if (group.length >= 2 && group.length <= 4 && group.some((g) => g._source === "rest-clob-trades")) {
        for (let mask = 1; mask < 1 << group.length && !explains; mask++) {
          const others = group.filter((_, b) => !(mask & (1 << b)));
          if (!others.every((o) => nowMs - o.ts < LISTING_WINDOW_MS || o.lifecycleStatus === "mined")) continue;
          const sub = group.filter((_, b) => mask & (1 << b)).reduce((s, g) => s + (g.side === "BUY" ? g.size : -g.size), 0);
          if (Math.abs(sums[i]! + sub - shares) <= SHARE_TOL) explains = true;
        }
      }
      i = j;
    }
  }
  const lastAt = valid.length ? valid[valid.length - 1]!.ts : 0;
  const quiet = nowMs - lastAt >= HISTORY_STALE_MS;
  const reachable = explains || sums.some((v) => Math.abs(v - shares) <= SHARE_TOL);
  // A leg the history could not reach at an earlier answer stays short until the history catches up.
  if (mark && isNum(mark.shares) && complete) {
    const markReached = sums.slice(1).some((v, i) => valid[i]!.ts > num(mark.at) && Math.abs(v - num(mark.shares)) <= SHARE_TOL);
    return { incomplete: false, sellsFromMs: null, explains, cannotExplain: !reachable || quiet || markReached, complete, reachable };
  }
  return { incomplete: !complete, sellsFromMs: complete ? null : takenAt, explains, cannotExplain: !explains && !reachable && (complete || quiet), complete, reachable };
}

// Marks the legs of an accepted answer that a complete ledger history cannot reach.
function unreachedMarks(answer: Position, previous: Dict, tokens: { back: string; lay: string }, ctx: OverlayContext): Dict {
  const out: Dict = {};
  const entries = ctx.entries ?? defaultEntries(ctx.conditionId);
  const at = num(answer._answerAt) || ctx.nowMs;
  const through = isNum(previous._listedThroughBefore) ? previous._listedThroughBefore : -1;
  for (const [leg, key, token] of [["yesShares", "_unreachedYes", tokens.back], ["noShares", "_unreachedNo", tokens.lay]] as const) {
    const fills = token ? entries(token) : [];
    if (!fills.length) continue;
    const old = asDict(previous[key]);
    const j = judgeLeg(num(answer[leg]), at, fills, through, ctx.nowMs);
    if (!j.complete || j.reachable) continue;
    out[key] = old.shares === num(answer[leg]) && isNum(old.at) ? old : { shares: num(answer[leg]), at, lt: previous._listedThroughAt, lid: previous._listedThroughId, lb: previous._listedThroughBefore };
  }
  return out;
}

export function judgeRestAgainstHistory(args: { position: Dict; entries: readonly LedgerEntry[]; backTokenId: string; layTokenId: string; nowMs: number }) {
  const { position, backTokenId, layTokenId, nowMs } = args;
  const listedSells = new Set(listedOf(position).map((l) => l.id));
  const entries = args.entries.filter((e) => !(e.side === "SELL" && listedSells.has(e.tradeId)));
  const of = (t: string) => entries.filter((e) => e.tokenId === t);
  const overlay = isOverlay(position);
  const counted = overlay ? pendingOf(position).filter((f) => entries.some((e) => e.tradeId === f.id && e.lifecycleStatus !== "failed")) : [];
  const judgedBase = overlay && hasBase(position) ? applyFillsToBase(num(position._restBaseYes), num(position._restBaseNo), counted) : null;
  const judged = { yes: judgedBase ? judgedBase.yes : num(position.yesShares), no: judgedBase ? judgedBase.no : num(position.noShares), listCounted: counted.length };
  const takenAt = num(position._answerAt ?? position._restBaseAt) || nowMs;
  const through = isNum(position._listedThroughBefore) ? position._listedThroughBefore : -1;
  return {
    entries,
    historyFills: entries.filter((e) => e.lifecycleStatus !== "failed"),
    ledgerYesPeak: peak(of(backTokenId)),
    ledgerNoPeak: peak(of(layTokenId)),
    judged,
    historyYes: judgeLeg(judged.yes, takenAt, of(backTokenId), through, nowMs, asDict(position._unreachedYes)),
    historyNo: judgeLeg(judged.no, takenAt, of(layTokenId), through, nowMs, asDict(position._unreachedNo)),
  };
}
export const applyOptimisticFills = judgeRestAgainstHistory;

function peak(fills: readonly LedgerEntry[]): number {
  let held = 0;
  let top = 0;
  for (const f of fills) {
    if (f.lifecycleStatus === "failed") continue;
    held = f.side === "BUY" ? held + f.size : Math.max(0, held - f.size);
    if (held <= 0.001) held = 0;
    top = Math.max(top, held);
  }
  return roundTo(top, 6);
}

// ---- persistence ------------------------------------------------------------------------------------

const PERSISTED_FIELDS = [
  "yesShares", "noShares", "avgYesEntry", "avgNoEntry", "realizedPnl", "_source", "_restBaseYes", "_restBaseNo", "_restBaseAt", "_restBaseChainAt", "_restBaseNone",
  "_baseFromNothing", "_answerAt", "_pendingFills", "_listedOwnFills", "_listedThroughAt", "_listedThroughId", "_listedThroughBefore", "_unreachedYes", "_unreachedNo",
  "_recordsReadIds", "_optimisticAt", "_appliedDeltaIds",
];

const persist = {
  storage: null as KeyValueStorage | null,
  now: () => Date.now(),
  changes: new Map<string, { newestAt: number; position: Dict } | null>(),
  timer: null as ReturnType<typeof setTimeout> | null,
  recall: new Set<string>(),
};

// Page set-up hands local storage in (and flushes on "pagehide" and "beforeunload"); the worker
// never does, so its overlays live only as long as its records.
export function attachOverlayStorage(storage: KeyValueStorage | null, clock?: () => number): void {
  persist.storage = storage;
  if (clock) persist.now = clock;
  persist.changes.clear();
  persist.recall.clear();
}

export function overlayKey(conditionId: string, backTokenId: string, layTokenId: string, wallet = currentWallet()): string {
  return wallet && conditionId ? `${lower(wallet)}|${lower(conditionId)}|${backTokenId}|${layTokenId}` : "";
}

function readStored(): Record<string, { newestAt: number; position: Dict }> {
  if (!persist.storage) return {};
  try {
    const parsed = JSON.parse(persist.storage.getItem(OVERLAY_KEY) ?? "{}") as unknown;
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, { newestAt: number; position: Dict }>) : {};
  } catch {
    return {};
  }
}

export function flushOverlays(): void {
  if (persist.timer) clearTimeout(persist.timer);
  persist.timer = null;
  if (!persist.storage || !persist.changes.size) return;
  const now = persist.now();
  const merged = readStored();
  for (const [k, v] of persist.changes) {
    if (v) merged[k] = v;
    else delete merged[k];
  }
  persist.changes.clear();
  const kept = Object.entries(merged)
    .filter(([, v]) => v && isNum(v.newestAt) && Math.abs(now - v.newestAt) <= LISTING_WINDOW_MS)
    .sort((a, b) => b[1].newestAt - a[1].newestAt)
    .slice(0, PERSISTED_OVERLAYS);
  try {
    if (kept.length) persist.storage.setItem(OVERLAY_KEY, JSON.stringify(Object.fromEntries(kept)));
    else persist.storage.removeItem(OVERLAY_KEY);
  } catch {
    // storage refused: the overlays stay in memory
  }
}

export function saveOverlay(key: string, position: Dict | undefined): void {
  if (!persist.storage || !key) return;
  const worth = !!position && isOverlay(position) && ((hasBase(position) && pendingOf(position).length > 0) || listedOf(position).length > 0);
  if (worth) {
    if (!ledger.isHydrated() && readStored()[key]) return;
    const picked: Dict = {};
    for (const f of PERSISTED_FIELDS) if (position![f] !== undefined) picked[f] = position![f];
    const newestAt = Math.max(0, ...pendingOf(position!).map((f) => f.at), ...listedOf(position!).map((l) => l.at));
    const value = { newestAt, position: picked };
    const stored = readStored()[key];
    if (stored && JSON.stringify(stored) === JSON.stringify(value)) return;
    persist.changes.set(key, value);
  } else if (readStored()[key] || persist.changes.get(key)) persist.changes.set(key, null);
  else return;
  if (!persist.timer) persist.timer = setTimeout(flushOverlays, PERSIST_DELAY_MS);
}

export function restoreOverlay(key: string, ctx: OverlayContext): Position | null {
  if (!persist.storage || !key) return null;
  const stored = readStored()[key];
  if (!stored || Math.abs(ctx.nowMs - num(stored.newestAt)) > LISTING_WINDOW_MS) return null;
  if (!ledger.isHydrated()) {
    persist.recall.add(key);
    return null;
  }
  const p = stored.position;
  const live = [...pendingOf(p), ...listedOf(p)].some((f) => {
    const e = ledgerStatusOf(f.id, f.tokenId, ctx);
    return !!e && e.lifecycleStatus !== "failed";
  });
  return live ? (p as Position) : null;
}

// ---- venue order -------------------------------------------------------------------------------------

// An answer can reach a window before an own fill it already counts: order snapshots carry a
// window's positions read to every window at once, while the user channel's report of the fill may
// still be on its way. So the position keeps what it was told since its oldest recent answer, and a
// fill that matched before an answer it came after is folded again in its place among them, as if
// it had come first. The user channel reports a window's fills in the venue's order, so once a fill
// matched after the latest answer has come no earlier one can follow, and the record is closed.
export const LATE_FILL_WINDOW_MS = 30_000;
const JOURNAL_LIMIT = 24;

// One thing the position was told, as its own fold step: an answer, an own fill or failure
// patches; when it came (`at`) and where it stands in the venue's order (`key`: a fill's match
// time, for the rest when it came). A fill's match time is in whole seconds of the venue's clock:
// one from the second an answer came in is placed before that answer, and the reading of the
// answer against it decides whether the answer holds it.
interface PositionInput {
  update: Dict;
  at: number;
  key: number;
  kind: "answer" | "fill" | "patch";
}
interface Journal {
  // The position before the first input.
  from: Position | null;
  inputs: PositionInput[];
}

function journalOf(position: Dict | undefined): Journal | null {
  const j = asDict(asDict(position)._journal);
  return Array.isArray(j.inputs) && j.inputs.length ? (j as unknown as Journal) : null;
}

function withoutJournal(position: Position | undefined): Position | undefined {
  if (!position || !Object.hasOwn(position, "_journal")) return position;
  const { _journal: _, ...rest } = position;
  return rest as Position;
}

// What an update tells the position, in the order `step` takes it: the answer, the own fills the
// position does not already count, and failure patches.
function inputsOf(position: Position | undefined, update: Dict, runner: Dict, nowMs: number, sameAs: unknown): PositionInput[] {
  const out: PositionInput[] = [];
  const incoming = update._userPosition;
  if (incoming && typeof incoming === "object" && incoming !== sameAs) out.push({ update: { _userPosition: incoming }, at: nowMs, key: nowMs, kind: "answer" });
  const { back, lay } = tokensOf(runner);
  const counted = new Set([...applied(asDict(position)), ...listedOf(asDict(position)).map((l) => l.id)]);
  for (const d of [...asList(update._userPositionDeltas), ...(update._userPositionDelta ? [update._userPositionDelta] : [])].map(asDict)) {
    const id = str(d.tradeId);
    const token = str(d.tokenId);
    if (!id || counted.has(id) || !(num(d.shares) > 0) || !token || (token !== back && token !== lay)) continue;
    counted.add(id);
    const matched = num(d.matchedAt);
    out.push({ update: { _userPositionDelta: isNum(d._at) ? d : { ...d, _at: nowMs } }, at: nowMs, key: matched > 0 ? matched : nowMs, kind: "fill" });
  }
  const failed = [...asList(update._matchedStatusPatches), ...(update._matchedStatusPatch ? [update._matchedStatusPatch] : [])].map(asDict).filter((p) => lower(p.lifecycleStatus ?? p.status) === "failed");
  if (failed.length) out.push({ update: { _matchedStatusPatches: failed }, at: nowMs, key: nowMs, kind: "patch" });
  return out;
}

// Whether a fill among the inputs stands before an answer that came ahead of it.
function hasLateFill(inputs: readonly PositionInput[]): boolean {
  let answeredAt = -Infinity;
  for (const i of inputs) {
    if (i.kind === "answer") answeredAt = Math.max(answeredAt, i.key);
    else if (i.kind === "fill" && i.key < answeredAt) return true;
  }
  return false;
}

const inVenueOrder = (inputs: readonly PositionInput[]): PositionInput[] =>
  inputs
    .map((input, i) => ({ input, i }))
    .sort((a, b) => a.input.key - b.input.key || a.i - b.i)
    .map((e) => e.input);

// Each step's time: the earliest arrival of it and of every step after it, so a fill placed before
// an answer is folded as of that answer's arrival and time never runs backwards.
function stepTimes(inputs: readonly PositionInput[]): number[] {
  const out = new Array<number>(inputs.length);
  let least = Infinity;
  for (let i = inputs.length - 1; i >= 0; i--) out[i] = least = Math.min(least, inputs[i]!.at);
  return out;
}

function foldInputs(from: Position | undefined, inputs: readonly PositionInput[], runner: Dict, ctx: OverlayContext): Position | undefined {
  const times = stepTimes(inputs);
  let position = from;
  inputs.forEach((input, i) => (position = step(position, input.update, runner, { ...ctx, nowMs: times[i]! }, undefined)));
  return position;
}

// ---- the runner reducer's entry point --------------------------------------------------------------

// The runner's new `_userPosition` after an update (undefined when it has none).
export function applyPositionUpdate(runner: Dict, prev: Dict, update: Dict, ctx: OverlayContext): Position | undefined {
  // No position, none to restore from storage and nothing in the update that makes one: the
  // common case of a change of prices.
  if (prev._userPosition === undefined && !persist.storage && !carriesPosition(update)) return undefined;
  const { back, lay } = tokensOf(runner);
  const key = back && lay ? overlayKey(ctx.conditionId, back, lay) : "";
  const given = prev._userPosition as Position | undefined;
  let journal = journalOf(given);
  let position = withoutJournal(given);
  let changed = false;
  if (!position && key) {
    const restored = restoreOverlay(key, ctx);
    if (restored) (position = restored), (changed = true);
  } else if (key && persist.recall.has(key) && ledger.isHydrated()) {
    persist.recall.delete(key);
    const restored = restoreOverlay(key, ctx);
    if (restored) {
      const answer = isAnswer(position) ? position : { ...restored, yesShares: num(restored._restBaseYes), noShares: num(restored._restBaseNo), _source: "rest_positions", _answerAt: restored._restBaseAt };
      position = handleIncomingAnswer(restored, answer, runner, { ...ctx, answerAt: num(answer._answerAt) || ctx.nowMs });
      changed = true;
    }
  }
  // A position taken from storage starts a record of its own.
  if (changed) journal = null;

  const inputs = inputsOf(position, update, runner, ctx.nowMs, given);
  let recorded = journal ? [...journal.inputs, ...inputs] : inputs;
  let from: Position | undefined = journal ? (journal.from ?? undefined) : position;
  let next: Position | undefined;
  if (hasLateFill(recorded)) {
    recorded = inVenueOrder(recorded);
    next = step(foldInputs(from, recorded, runner, ctx), {}, runner, ctx, undefined);
  } else next = step(position, update, runner, ctx, given);

  // Closed by a fill matched after the latest answer; kept only while it holds an answer.
  const answeredAt = Math.max(-Infinity, ...recorded.filter((i) => i.kind === "answer").map((i) => i.key));
  if (inputs.some((i) => i.kind === "fill" && i.key >= answeredAt)) recorded = [];
  let trimmed = false;
  while (recorded.length && (recorded.length > JOURNAL_LIMIT || ctx.nowMs - recorded[0]!.at > LATE_FILL_WINDOW_MS)) {
    from = step(from, recorded[0]!.update, runner, { ...ctx, nowMs: stepTimes(recorded)[0]! }, undefined);
    recorded = recorded.slice(1);
    trimmed = true;
  }
  if (!recorded.some((i) => i.kind === "answer")) recorded = [];

  if (next !== position) changed = true;
  if (changed && key) saveOverlay(key, next);
  if (!next) return next;
  if (!recorded.length) return next;
  if (next === position && journal && !inputs.length && !trimmed && recorded.length === journal.inputs.length) return given;
  return { ...next, _journal: { from: from ?? null, inputs: recorded } };
}

// Whether an update brings anything a position is made of: an answer, own fills or their failure.
const carriesPosition = (update: Dict): boolean =>
  update._userPosition !== undefined || update._userPositionDelta !== undefined || update._userPositionDeltas !== undefined || update._matchedStatusPatch !== undefined || update._matchedStatusPatches !== undefined;

// One fold of an update into the position: the answer it brings (or a held one whose time is up),
// first readings, the own fills it reports and failure patches.
function step(start: Position | undefined, update: Dict, runner: Dict, ctx: OverlayContext, sameAs: unknown): Position | undefined {
  let position = start;
  const incoming = update._userPosition;
  if (incoming && typeof incoming === "object" && incoming !== sameAs) {
    position = handleIncomingAnswer(position, incoming as Dict, runner, ctx);
  } else if (position && position._heldAnswer) {
    const held = asDict(position._heldAnswer);
    const settled = held.untilSettled === true && (ctx.ledgerVersion?.() ?? 0) !== num(held.v) && !pendingOf(position).some((f) => ctx.nowMs - f.at < SETTLE_WINDOW_MS);
    if (ctx.nowMs >= num(held.until) || settled) {
      const { _heldAnswer: _, ...rest } = position;
      position = handleIncomingAnswer(rest as Position, asDict(held.answer), runner, { ...ctx, answerAt: num(held.at) || ctx.nowMs });
    }
  }
  if (position && position._firstReadings) {
    const settled = settleFirstReadings(position, incoming ? (incoming as Dict) : undefined, ctx);
    if (settled !== position) position = settled;
  }
  const deltas = [...asList(update._userPositionDeltas), ...(update._userPositionDelta ? [update._userPositionDelta] : [])].map(asDict);
  const seen = new Set<string>();
  for (const d of deltas) {
    const id = str(d.tradeId);
    if (seen.has(id)) continue;
    seen.add(id);
    const next = applyOwnFill(position, d, runner, ctx.nowMs);
    if (!next) continue;
    // Each reading still open takes the new fill on top of its own base.
    const added = pendingOf(next).find((f) => f.id === id);
    const readings = asDict(next._firstReadings);
    if (added && Array.isArray(readings.states))
      next._firstReadings = {
        ...readings,
        states: readings.states.map((st: Dict) => {
          const c = applyFillsToBase(num(st._restBaseYes), num(st._restBaseNo), [...(asList(st._pendingFills) as PendingFill[]), added]);
          return { ...st, yesShares: c.yes, noShares: c.no, _pendingFills: c.fills };
        }),
      };
    position = next;
  }
  const patches = [...asList(update._matchedStatusPatches), ...(update._matchedStatusPatch ? [update._matchedStatusPatch] : [])].map(asDict);
  for (const p of patches) {
    if (lower(p.lifecycleStatus ?? p.status) !== "failed") continue;
    const next = reverseFailedFills(position, str(p.takerOrderId), runner);
    if (next) position = next;
  }
  return position;
}
