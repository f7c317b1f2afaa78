// Folds venue market records, order books and the stream's change messages (runner changes "rc",
// order changes "orc") into one exchange-style market record with runners, keeps it current,
// runs the position arbitration, and computes balance, exposure and cash-out proposals.
import type { Ticks } from "../ladder/ticks";
import { venueList } from "../live/values";
import { planCashout } from "./close-planning";
import { mergeScheduledRates } from "./fees";
import { arbitrateRunnerInventories, calculateRunnerInventory, takeHandedLedgerViews, takeHandedPositionsEmpty, takeHandedTokenEvidence } from "./inventory";
import type { PnlProjection } from "./pnl";
import type { CurrencyOptions, RunnerLadderState } from "./runner-ladder-state";
import { currencyRate, LATER_CHANGES_FOLLOW } from "./runner-ladder-state";
import { asDict, asList, isNum, num, priceLevels as levels, keptWhileSame, roundTo, sameValue, str, type Dict } from "./types";

export interface MarketReducerDeps {
  runners: RunnerLadderState;
  pnl: PnlProjection;
  ticks: Ticks;
}

export interface ReducerOptions extends CurrencyOptions {
  betCommission?: number;
  discountRate?: number;
  hedge?: boolean;
  takerFees?: Record<string, number>;
  // What the page's ledger says of the runners of the batch's markets, for a fold without a
  // ledger of its own (the market-data worker's): view key -> the ledger view, or null.
  ledgerPositions?: Record<string, unknown>;
  // The same for the page's token evidence (token -> confirmed shares, "unknown", or null) and
  // whether the positions service confirmed that nothing is held.
  tokenEvidence?: Record<string, unknown>;
  positionsEmpty?: boolean;
  [LATER_CHANGES_FOLLOW]?: boolean;
}

// Set in the options by a caller that folds more changes into the same market straight after this
// one and reads only the last result: the runners' inventories and the market's balance, which
// each fold works out afresh from the runners, and the views of ladders changed in place are left
// to the last fold.
export { LATER_CHANGES_FOLLOW };

export type MarketRecord = Dict;
export type MarketAction = Dict & { scope: string; type: string };

const DROPPED_FIELDS: ReadonlySet<string> = new Set(["rc", "orc", "img", "fullImage", "tv", "marketDefinition", "_pending_bet_instructions"]);
const FEE_MEMORY_LIMIT = 1000;
const MIN_CASHOUT_SHARES = 5;
const VENUE_RECORD_KEYS = ["conditionId", "clobTokenIds", "outcomes", "outcomePrices", "orderPriceMinTickSize", "acceptingOrders", "liquidityClob", "negRisk"];

const jsonList = venueList;
// Whether `v` is a list of texts, none twice: what the fold would make of it again.
function distinctTexts(v: unknown): boolean {
  if (!Array.isArray(v) || v.length > 16) return false;
  for (let i = 0; i < v.length; i++) {
    if (typeof v[i] !== "string") return false;
    for (let j = 0; j < i; j++) if (v[j] === v[i]) return false;
  }
  return true;
}
const uniq = <T>(list: T[]): T[] => [...new Set(list)];
const idOf = (r: Dict): string => str(r.selectionId ?? r.id);
const route = (r: Dict, k: "backRoute" | "layRoute"): Dict => asDict(r[k]);

// A runner's routes in their plain form: the token and a route type of "yes_token" or "no_token",
// and the list of both tokens. A runner already in that form comes back as it is; any other gets a
// copy, so records that share it are left alone.
function withPlainRoutes(r: Dict): Dict {
  if (inPlainRoutes(r)) return r;
  const back = route(r, "backRoute");
  if (!back.tokenId) return r;
  const lay = route(r, "layRoute");
  const backType = back.routeType === "no_token" ? "no_token" : "yes_token";
  const layType = lay.routeType === "yes_token" ? "yes_token" : "no_token";
  const ids = uniq([str(back.tokenId), str(lay.tokenId)].filter(Boolean));
  const plain = (v: unknown, tokenId: unknown, routeType: string) => {
    const d = asDict(v);
    return d === v && d.tokenId === tokenId && d.routeType === routeType && Object.keys(d).length === 2 && Object.keys(d)[0] === "tokenId";
  };
  const known = asList(r.routeTokenIds);
  if (plain(r.backRoute, back.tokenId, backType) && (!lay.tokenId || plain(r.layRoute, lay.tokenId, layType)) && Array.isArray(r.routeTokenIds) && known.length === ids.length && ids.every((t, i) => known[i] === t))
    return r;
  const out: Dict = { ...r, backRoute: { tokenId: back.tokenId, routeType: backType } };
  if (lay.tokenId) out.layRoute = { tokenId: lay.tokenId, routeType: layType };
  out.routeTokenIds = ids;
  return out;
}

// A route in its plain form: a record of exactly `tokenId`, a text, then `routeType`.
function plainRoute(v: unknown, yes: boolean): v is Dict {
  if (!v || typeof v !== "object" || Array.isArray(v)) return false;
  const d = v as Dict;
  if (typeof d.tokenId !== "string" || !d.tokenId || d.routeType !== (yes ? "yes_token" : "no_token")) return false;
  let n = 0;
  for (const k in d) if (k !== (n++ === 0 ? "tokenId" : "routeType") || n > 2) return false;
  return n === 2;
}

// Whether `withPlainRoutes` leaves a runner as it is, told without listing anything: both routes
// in their plain form and the list of their tokens as it would be made.
function inPlainRoutes(r: Dict): boolean {
  const back = r.backRoute;
  const lay = r.layRoute;
  if (!plainRoute(back, (back as Dict | undefined)?.routeType !== "no_token") || !plainRoute(lay, (lay as Dict | undefined)?.routeType === "yes_token")) return false;
  const ids = r.routeTokenIds;
  if (!Array.isArray(ids)) return false;
  const b = back.tokenId as string;
  const l = lay.tokenId as string;
  return b === l ? ids.length === 1 && ids[0] === b : ids.length === 2 && ids[0] === b && ids[1] === l;
}

export function createMarketReducer({ runners: runnerState, pnl, ticks }: MarketReducerDeps) {
  const feeMemory = new Map<string, number>();
  const rememberFee = (key: unknown, rate: number) => {
    const k = str(key);
    if (!k) return;
    feeMemory.delete(k);
    feeMemory.set(k, rate);
    while (feeMemory.size > FEE_MEMORY_LIMIT) feeMemory.delete(feeMemory.keys().next().value as string);
  };

  // ---- input shapes ------------------------------------------------------------------------------

  function fromBook(book: Dict): Dict {
    const id = str(book.market);
    const change: Dict = { id: str(book.asset_id), atb: levels(book.bids), atl: levels(book.asks), __pmFullBook: true };
    if (isNum(Number(book.tick_size)) && book.tick_size !== undefined) change.tickSize = Number(book.tick_size);
    const out: Dict = { id, marketId: id, conditionId: id, rc: [change] };
    if (book.min_order_size !== undefined) out.minOrderSize = Number(book.min_order_size);
    if (book.tick_size !== undefined) out.__bookTick = Number(book.tick_size);
    if (str(book.version ?? book.protocolVersion).toLowerCase() === "v2") out.marketVersion = "v2";
    return out;
  }

  function fromVenueRecord(rec: Dict, fallbackStatus: string): Dict {
    const out: Dict = { ...rec };
    const id = str(rec.conditionId ?? rec.market ?? rec.id ?? rec.marketId);
    out.id = id;
    out.marketId = id;
    out.conditionId = str(rec.conditionId ?? id);
    const tokens = jsonList(rec.clobTokenIds).map(str);
    const outcomes = jsonList(rec.outcomes).map(str);
    const prices = jsonList(rec.outcomePrices).map(Number);
    if (Array.isArray(rec.runners) && rec.runners.length) {
      out.runners = rec.runners.map((r, i) => {
        const d = asDict(r);
        const rid = str(d.selectionId ?? d.id ?? tokens[i]);
        return { ...d, id: rid, selectionId: rid };
      });
    } else if (tokens.length === 2) {
      const [t1, t2] = tokens as [string, string];
      out.runners = [
        { id: t1, selectionId: t1, runnerName: outcomes[0] || "Yes", sortPriority: 1, status: "ACTIVE", backRoute: { tokenId: t1, routeType: "yes_token" }, layRoute: { tokenId: t2, routeType: "no_token" }, canonicalQuestionSide: "yes", conditionId: out.conditionId },
        { id: t2, selectionId: t2, runnerName: outcomes[1] || "No", sortPriority: 2, status: "ACTIVE", backRoute: { tokenId: t2, routeType: "yes_token" }, layRoute: { tokenId: t1, routeType: "no_token" }, canonicalQuestionSide: "no", conditionId: out.conditionId },
      ];
    } else if (tokens.length > 2) {
      out.runners = tokens.map((t, i) => ({ id: t, selectionId: t, runnerName: outcomes[i] || `Outcome ${i + 1}`, sortPriority: i + 1, status: "ACTIVE", ...(Number.isFinite(prices[i]) ? { lastPriceTraded: prices[i] } : {}) }));
    }
    out.displayKind = rec.displayKind ?? (tokens.length === 2 ? "binary_two_runner" : rec.displayKind);
    if (tokens.length === 2) out.questionTokenIds = { yes: tokens[0], no: tokens[1] };
    if (rec.status) out.status = str(rec.status).toUpperCase();
    else if (rec.closed === true) out.status = "CLOSED";
    else if (rec.active === false || rec.acceptingOrders === false) out.status = "SUSPENDED";
    else if ("closed" in rec || "active" in rec || "acceptingOrders" in rec) out.status = "OPEN";
    else out.status = fallbackStatus;
    if (rec.orderPriceMinTickSize !== undefined) out.tickSize = Number(rec.orderPriceMinTickSize);
    if (rec.orderMinSize !== undefined) out.minOrderSize = Number(rec.orderMinSize);
    const delay = num(rec.seconds_delay ?? rec.secondsDelay);
    if (delay > 0) out.betDelay = delay;
    else if (rec.seconds_delay === undefined && rec.secondsDelay === undefined && ["sports_market_type", "sportsMarketType", "game_start_time", "gameStartTime"].some((k) => rec[k] !== undefined)) out.betDelay = 3;
    const bps = rec.fee_rate_bps ?? rec.feeRateBps;
    const rate = rec.feeRate ?? rec.fee_rate;
    if (bps !== undefined && Number.isFinite(Number(bps))) {
      out.feeRateBps = Number(bps);
      out.feeRate = Number(bps) / 10_000;
    } else if (rate !== undefined && Number.isFinite(Number(rate))) {
      out.feeRate = Number(rate);
      out.feeRateBps = Math.round(Number(rate) * 10_000);
    }
    if (out.status === "CLOSED") {
      const sources = asList(rec.sourceMarkets ?? rec.markets).map(asDict);
      const rs = asList(out.runners).map(asDict);
      if (sources.length >= 2) {
        const winners = sources
          .map((m, i) => {
            const o = jsonList(m.outcomes).map(str);
            const p = jsonList(m.outcomePrices).map(Number);
            const yes = Math.max(0, o.indexOf("Yes"));
            return p[yes] === 1 ? rs[i] : undefined;
          })
          .filter(Boolean) as Dict[];
        if (winners.length === 1) out.winningSelectionId = idOf(winners[0]!);
      } else {
        const won = tokens.filter((_, i) => prices[i] === 1);
        if (won.length === 1 && rs.some((r) => idOf(r) === won[0])) out.winningSelectionId = won[0];
      }
    }
    return out;
  }

  function normalise(input: unknown, fallbackStatus: string): Dict {
    const d = asDict(input);
    if (d.orderbook !== undefined || (d.market && typeof d.market === "object")) {
      const market = normalise(d.market ?? {}, fallbackStatus);
      const books = asList(d.orderbook).map(asDict);
      const rc = [...asList(market.rc)];
      for (const b of books) {
        const bm = fromBook(b);
        rc.push(...asList(bm.rc));
        if (market.tickSize === undefined && bm.__bookTick !== undefined) market.tickSize = bm.__bookTick;
        if (market.minOrderSize === undefined && bm.minOrderSize !== undefined) market.minOrderSize = bm.minOrderSize;
        if (bm.marketVersion) market.marketVersion = bm.marketVersion;
      }
      return { ...market, rc };
    }
    if (d.asset_id !== undefined && d.market !== undefined) return fromBook(d);
    if (VENUE_RECORD_KEYS.some((k) => d[k] !== undefined) && !d.rc && !d.orc) return fromVenueRecord(d, fallbackStatus);
    // A change record as it is: the fold only reads it.
    return d;
  }

  // ---- runner changes ----------------------------------------------------------------------------

  function runnerChangesFor(market: Dict, rc: Dict[], rate: number): Map<string, Dict> {
    const rs = asList(market.runners).map(asDict);
    const out = new Map<string, Dict>();
    // Which route's last traded price each runner holds: the back token's wins.
    const ltpPriority = new Map<string, number>();
    const merge = (rid: string, patch: Dict, priority: number) => {
      const prev = out.get(rid);
      if (!prev) {
        out.set(rid, { id: rid, ...patch });
        ltpPriority.set(rid, patch.ltp !== undefined ? priority : 0);
        return;
      }
      for (const k of ["atb", "atl", "trd"]) if (patch[k]) prev[k] = [...asList(prev[k]), ...asList(patch[k])];
      for (const k of ["bestBackBid", "bestLayBid", "tickSize", "__pmTradedSeed"]) if (patch[k] !== undefined) prev[k] = patch[k];
      if (patch.ltp !== undefined && priority >= (ltpPriority.get(rid) ?? 0)) (prev.ltp = patch.ltp), ltpPriority.set(rid, priority);
      if (patch.__pmClearStateKeys) prev.__pmClearStateKeys = uniq([...asList(prev.__pmClearStateKeys), ...asList(patch.__pmClearStateKeys)]);
      for (const [k, v] of Object.entries(patch)) if (!(k in prev)) prev[k] = v;
    };
    // Each runner's two tokens, read once for all the changes: a runner trades on both or on none.
    let routeTokens: Array<[string, string] | null> | null = null;
    for (const change of rc) {
      const token = str(change.id);
      routeTokens ??= rs.map((r) => {
        const back = route(r, "backRoute").tokenId;
        const lay = route(r, "layRoute").tokenId;
        return back && lay ? [str(back), str(lay)] : null;
      });
      const owners: Dict[] = [];
      for (let i = 0; i < rs.length; i++) {
        const t = routeTokens[i];
        if (t && (t[0] === token || t[1] === token)) owners.push(rs[i]!);
      }
      if (!owners.length) {
        const rid = token;
        out.set(rid, { ...(out.get(rid) ?? {}), ...change, id: rid });
        continue;
      }
      // What the change holds, read once for all the runners it reaches.
      const changeAsks = levels(change.atl);
      const trd = levels(change.trd);
      let topBid: number | null = null;
      for (const [p, s] of levels(change.atb)) if (p > 0 && s > 0 && (topBid === null || p > topBid)) topBid = p;
      const best = topBid ?? (isNum(change.bestBid) ? change.bestBid : undefined);
      for (const runner of owners) {
      const onBack = str(route(runner, "backRoute").tokenId) === token;
      const rt = str(route(runner, onBack ? "backRoute" : "layRoute").routeType || (onBack ? "yes_token" : "no_token"));
      const displayOf = (p: number) => (rt === "no_token" ? roundTo(Math.min(0.999, Math.max(0.001, 1 - p)), 6) : Math.min(0.999, Math.max(0.001, p)));
      const money = (p: number, s: number) => roundTo(displayOf(p) * s * rate, 4);
      const asks = changeAsks.map(([p, s]) => {
        const d = displayOf(p);
        return [d, roundTo(d * s, 4)];
      });
      const patch: Dict = {};
      if (change.__pmFullBook) patch.__pmClearStateKeys = [onBack ? "lay" : "back"];
      if (change.atl !== undefined || change.__pmFullBook) patch[onBack ? "atb" : "atl"] = asks;
      if (best !== undefined && best !== null) patch[onBack ? "bestBackBid" : "bestLayBid"] = displayOf(best);
      if (isNum(change.ltp) || isNum(Number(change.ltp))) {
        const l = Number(change.ltp);
        if (Number.isFinite(l)) patch.ltp = displayOf(l);
      }
      if (trd.length) {
        const summed = new Map<number, number>();
        for (const [p, s] of trd) summed.set(displayOf(p), roundTo((summed.get(displayOf(p)) ?? 0) + money(p, s) / rate, 4));
        patch.trd = [...summed.entries()];
      }
      if (change.__pmTradedSeed) patch.__pmTradedSeed = true;
      if (isNum(change.tickSize) && change.tickSize > 0 && change.tickSize < 1) patch.tickSize = change.tickSize;
      merge(idOf(runner), patch, onBack ? 2 : 1);
      }
    }
    return out;
  }

  // ---- order changes -----------------------------------------------------------------------------

  function targetOf(market: Dict, change: Dict): { runner: Dict | undefined; side: "back" | "lay" } {
    const rs = asList(market.runners).map(asDict);
    const intent = asDict(change._displayIntent ?? asDict(asList(change.uo)[0])._displayIntent);
    const named = str(intent.displayRunnerId ?? intent.runnerId);
    if (named) {
      const runner = rs.find((r) => idOf(r) === named || str(r.id) === named);
      if (runner) return { runner, side: str(intent.displaySide).toLowerCase() === "lay" ? "lay" : "back" };
    }
    const token = str(change.id);
    const kind = str(market.displayKind);
    if (kind === "match_odds_3way" || kind === "outright_nway") {
      const b = rs.find((r) => str(route(r, "backRoute").tokenId) === token);
      if (b) return { runner: b, side: "back" };
      const l = rs.find((r) => str(route(r, "layRoute").tokenId) === token);
      if (l) return { runner: l, side: "lay" };
    }
    if (kind === "binary_two_runner") {
      const q = asDict(market.questionTokenIds);
      const yesRunner = rs.find((r) => r.canonicalQuestionSide === "yes") ?? rs[0];
      if (token === str(q.yes)) return { runner: yesRunner, side: "back" };
      if (token === str(q.no)) return { runner: yesRunner, side: "lay" };
    }
    return { runner: rs.find((r) => idOf(r) === token) ?? rs.find((r) => str(route(r, "backRoute").tokenId) === token || str(route(r, "layRoute").tokenId) === token), side: "back" };
  }

  function orderChangesFor(market: Dict, orc: Dict[]): Map<string, Dict> {
    const out = new Map<string, Dict>();
    const rs = asList(market.runners).map(asDict);
    const concatKeys = ["_userPositionDeltas", "mb", "ml", "_ownTrd", "_matchedStatusPatches"];
    const add = (rid: string, patch: Dict) => {
      const prev = out.get(rid);
      if (!prev) return void out.set(rid, { id: rid, ...patch });
      for (const [k, v] of Object.entries(patch)) {
        if (concatKeys.includes(k)) prev[k] = [...asList(prev[k]), ...asList(v)];
        else if (k === "uo") prev.uo = [...asList(prev.uo), ...asList(v)];
        else prev[k] = v;
      }
    };
    for (const change of orc) {
      if (change._matchedStatusPatch && asDict(change._matchedStatusPatch).takerOrderId && !change.uo && !change.mb && !change.ml) {
        for (const r of rs) add(idOf(r), { _matchedStatusPatches: [change._matchedStatusPatch] });
        continue;
      }
      if (change._displayOrderSnapshot) {
        const r = rs.find((x) => idOf(x) === str(change.id));
        if (r) add(idOf(r), { ...change, id: idOf(r) });
        continue;
      }
      const deltas = [...asList(change._userPositionDeltas), ...(change._userPositionDelta ? [change._userPositionDelta] : [])];
      if (change._mirrorDeltaOnly) {
        // The copy of an own fill for another runner holding the token names that runner: in a
        // binary market both runners hold both tokens, and the first would take every copy.
        const holds = (r: Dict) => deltas.some((d) => [str(route(r, "backRoute").tokenId), str(route(r, "layRoute").tokenId)].includes(str(asDict(d).tokenId)));
        const r = rs.find((x) => idOf(x) === str(change.id) && holds(x)) ?? rs.find(holds) ?? targetOf(market, change).runner;
        if (r) add(idOf(r), { _userPositionDeltas: deltas });
        continue;
      }
      const { runner, side } = targetOf(market, change);
      if (!runner) continue;
      const rid = idOf(runner);
      const marketTick = num(market.tickSize);
      const runnerTick = num(runner.tickSize);
      const tick = ticks.resolveOrderGridTick([marketTick, runnerTick].filter((t) => t > 0 && t < 1).reduce((a, b) => Math.min(a, b), 0.01));
      const routeType = (token: string) => (str(route(runner, "layRoute").tokenId) === token ? str(route(runner, "layRoute").routeType || "no_token") : str(route(runner, "backRoute").routeType || "yes_token"));
      const displayPrice = (raw: number, token: string) => {
        const p = routeType(token) === "no_token" ? 1 - raw : raw;
        return ticks.bucketOrderGridPrice(Math.min(0.999, Math.max(0.001, p)), tick) ?? p;
      };
      const firstUo = asDict(asList(change.uo)[0]);
      const firstMatched = levels(change.mb ?? change.ml)[0];
      const token = str(firstUo._rawTokenId ?? change.id);
      const basePrice = isNum(change.ltp) ? change.ltp : isNum(Number(firstUo.p)) && firstUo.p !== undefined ? Number(firstUo.p) : firstMatched?.[0];
      const intent = asDict(change._displayIntent ?? firstUo._displayIntent);
      const synthesised = !change._displayIntent && !firstUo._displayIntent;
      const display: Dict = synthesised
        ? { displayMarketId: str(market.marketId ?? market.id), displayRunnerId: rid, displaySide: side, ...(isNum(basePrice) ? { displayPrice: displayPrice(basePrice, token) } : {}) }
        : intent;
      const patch: Dict = {};
      if (change.uo) {
        patch.uo = asList(change.uo).map((raw) => {
          const o = asDict(raw);
          const t = str(o._rawTokenId ?? change.id);
          const rawPrice = Number(o.p);
          const dp = Number.isFinite(rawPrice) ? displayPrice(rawPrice, t) : undefined;
          const rawSide = str(o.rawSide ?? (o.side === "B" ? "BUY" : "SELL")).toUpperCase();
          const ownIntent = o._displayIntent ? asDict(o._displayIntent) : { ...display, ...(synthesised && rawSide === "SELL" ? { _isCloseOrder: true } : {}) };
          const displaySide = str(ownIntent.displaySide || side).toLowerCase() === "lay" ? "lay" : "back";
          return { ...o, side: displaySide === "lay" ? "L" : "B", ...(dp !== undefined ? { p: dp, _displayPrice: dp } : {}), rawPrice, tokenId: t, rawSide, _displayIntent: ownIntent, _displaySide: displaySide };
        });
      }
      for (const key of ["mb", "ml"] as const) {
        if (!change[key]) continue;
        const list = asList(change[key]).map((raw) => {
          const l = Array.isArray(raw) ? { price: Number(raw[0]), size: Number(raw[1]) } : { ...asDict(raw) };
          const t = str((l as Dict).tokenId ?? (l as Dict)._rawTokenId ?? change.id);
          const rawPrice = isNum((l as Dict).rawPrice) ? ((l as Dict).rawPrice as number) : num(l.price);
          return { ...l, price: displayPrice(rawPrice, t), rawPrice, tokenId: t, _displayIntent: (l as Dict)._displayIntent ?? display };
        });
        const into = side === "lay" ? "ml" : "mb";
        patch[into] = [...asList(patch[into]), ...list];
      }
      if (change._ownTrd) {
        patch._ownTrd = asList(change._ownTrd).map((t) => {
          const [p, s, id] = Array.isArray(t) ? t : [];
          const dp = displayPrice(Number(p), token);
          return [dp, roundTo(dp * Number(s), 4), id];
        });
      }
      if (deltas.length) patch._userPositionDeltas = deltas;
      if (change._matchedStatusPatch) patch._matchedStatusPatches = [change._matchedStatusPatch];
      for (const k of ["fullImage", "_restTakerIds", "_userPosition", "pending"]) if (change[k] !== undefined) patch[k] = change[k];
      add(rid, patch);
    }
    return out;
  }

  // ---- balance and cash-out ------------------------------------------------------------------------

  function mapMarketOrders(market: Dict): Record<string, Dict[]> {
    const out: Record<string, Dict[]> = {};
    for (const r of asList(market.runners).map(asDict)) out[idOf(r)] = asList(asDict(r.activeOrders).matched).map(asDict);
    return out;
  }

  function countedRunners(market: Dict): Dict[] {
    const rs = asList(market.runners).map(asDict);
    const original = pnl.findBinaryMirrorOriginalRunnerId(rs);
    const seenPairs = new Set<string>();
    return rs.filter((r) => {
      const back = str(route(r, "backRoute").tokenId);
      const lay = str(route(r, "layRoute").tokenId);
      // The two tokens in text order, so either face of a pair names it alike.
      const pair = back <= lay ? `${back}|${lay}` : `${lay}|${back}`;
      if (pair !== "|") {
        if (seenPairs.has(pair)) return false;
        seenPairs.add(pair);
      }
      return !pnl.isBinaryMirrorRunner(r, market, original, true);
    });
  }

  // The balance of a market whose runners all hold token inventories, by the first runner's
  // inventory: what it was worked out of and what it came to. A fold that leaves the inventories,
  // and the prices of any shares held, as they were takes it as it was.
  const balances = keptWhileSame<ReturnType<typeof workMarketBalance>>();

  // Everything the balance of token inventories reads, or null for a market with a runner
  // without one (worked out from its orders instead).
  function balanceInputs(market: Dict, rs: readonly Dict[], options: { discountRate?: number; betCommission?: number; hedge?: boolean }): unknown[] | null {
    if (!rs.length) return null;
    const inputs: unknown[] = [market.displayKind, market.winningSelectionId, market.conditionId, options.betCommission, options.discountRate, options.hedge];
    for (const r of rs) {
      if (!pnl.hasDisplayInventoryRunner(r)) return null;
      inputs.push(r.id, r.selectionId, r.conditionId, r.runnerInventory, r.backRoute, r.layRoute, asDict(r.activeOrders).matched);
      // The prices only for a runner whose shares they value: null, or the mark and its prices.
      const valued = pnl.displayValuation(r, market);
      if (valued) inputs.push(true, valued.back, valued.lay, valued.rate);
      else inputs.push(null);
    }
    return inputs;
  }

  function calculateMarketBalance(market: Dict, options: { discountRate?: number; betCommission?: number; hedge?: boolean } = {}) {
    const rs = asList(market.runners).map(asDict);
    const inputs = balanceInputs(market, rs, options);
    const key = inputs ? (rs[0]!.runnerInventory as object) : null;
    const known = key ? balances.get(key, inputs!) : undefined;
    if (known) return known;
    const balance = workMarketBalance(market, rs, options);
    if (key) balances.set(key, inputs!, balance);
    return balance;
  }

  function workMarketBalance(market: Dict, rs: Dict[], options: { discountRate?: number; betCommission?: number; hedge?: boolean }) {
    const betCommission = options.betCommission ?? 0.05;
    const discountRate = options.discountRate ?? 0;
    const hedge = options.hedge ?? true;
    const display = rs.some(pnl.hasDisplayInventoryRunner);
    const marketPnL = display
      ? pnl.calculateDisplayMarketPnL(market)
      : pnl.calculatePnL(mapMarketOrders(market), { hedge, betCommission, discountRate, selectionIds: rs.map(idOf) });
    const byRunner: Record<string, Dict> = {};
    for (const r of rs) {
      const id = idOf(r);
      if (pnl.hasDisplayInventoryRunner(r)) byRunner[id] = pnl.calculateDisplayRunnerExposureAndProfit(r, market, marketPnL[id] ?? 0, { feeRate: undefined });
      else {
        const exit = pnl.calculateExitPnL(asList(asDict(r.activeOrders).matched).map(asDict), { hedge, betCommission, discountRate });
        byRunner[id] = pnl.calculateExposureAndProfit(r, exit, marketPnL[id] ?? 0);
      }
    }
    let profit = 0;
    let realized = 0;
    let cashout = 0;
    for (const r of countedRunners(market)) {
      const f = byRunner[idOf(r)]!;
      profit += num(f.runnerBalance);
      realized += num(f.realized);
      if (num(f.exposure) !== 0) cashout += num(f.stakeLiability) + num(f.runnerBalance);
    }
    return { byRunner, profit: roundTo(profit, 2), cashout: roundTo(cashout, 2), realizedProfit: roundTo(realized, 2), openMark: roundTo(profit - realized, 2), marketPnL };
  }

  function firstTradedRunnerId(market: Dict): string | null {
    return pnl.findBinaryMirrorOriginalRunnerId(asList(market.runners).map(asDict));
  }

  function calculateExposureAndTrade(market: Dict): Record<string, Dict> {
    const out: Record<string, Dict> = {};
    const rs = asList(market.runners).map(asDict);
    const binary = market.displayKind === "binary_two_runner";
    const first = firstTradedRunnerId(market);
    for (const r of rs) {
      const id = idOf(r);
      const inv = asDict(r.runnerInventory);
      if (binary && !inv._binaryIndependent && (first ? id !== first : inv.positionSide === "lay")) {
        out[id] = { exposure: 0, trade: null, net: 0 };
        continue;
      }
      const source = str(inv._source);
      let exposure: number;
      let net = 0;
      if (source.startsWith("rest_positions") || source.startsWith("ledger")) exposure = roundTo(num(inv.yesShares) * num(inv.avgYesEntry) - num(inv.noShares) * num(inv.avgNoEntry), 2);
      else {
        exposure = 0;
        for (const m of asList(asDict(r.activeOrders).matched).map(asDict)) {
          const sign = str(m.side) === "LAY" ? -1 : 1;
          exposure += sign * num(m.sizeMatched ?? m.size) * num(m.price);
          net += sign * num(m.sizeMatched ?? m.size);
        }
        exposure = roundTo(exposure, 2);
      }
      if (Math.abs(exposure) < 0.01) exposure = 0;
      if (!exposure && !inv.canCashout) {
        out[id] = { exposure: 0, trade: null, net };
        continue;
      }
      const best = asDict(r.best);
      const back = [r.bestBackBid, best.back].find(isNum) as number | undefined;
      const lay = [r.bestLayBid, best.lay].find(isNum) as number | undefined;
      const price = inv.isHedged ? back ?? lay : inv.positionSide === "lay" ? lay : back;
      const stake = inv.isHedged ? num(inv.yesShares) * num(inv.avgYesEntry) + num(inv.noShares) * num(inv.avgNoEntry) : inv.positionSide === "lay" ? -num(inv.noShares) * num(inv.avgNoEntry) : num(inv.yesShares) * num(inv.avgYesEntry);
      const entry: Dict = { exposure: inv.canCashout ? roundTo(stake, 2) : exposure, trade: null, net };
      if (inv.canCashout && isNum(price)) {
        const proposals = planCashout({ marketId: market.marketId ?? market.id, selectionId: id, runner: r, displayPrice: price, forceFlatten: true, marketRunners: rs });
        const big = proposals.filter((p) => num(p.size) >= MIN_CASHOUT_SHARES);
        if (big.length)
          entry.trade = { price, bestPrice: price, size: roundTo(big.reduce((s, p) => s + num(p.size), 0), 4), isValid: true, side: "sell", closeOrder: big[0], closeOrders: big };
        else if (proposals.length) entry.dust = { size: roundTo(proposals.reduce((s, p) => s + num(p.size), 0), 4), minSize: MIN_CASHOUT_SHARES };
      }
      out[id] = entry;
    }
    return out;
  }

  function calculateTrades(marketTrade: Record<string, Dict>, marketBalance: Dict): { show: boolean; value: number } {
    const valid = Object.values(marketTrade ?? {}).some((t) => asDict(t.trade).isValid);
    const profit = roundTo(num(asDict(marketBalance).profit), 2);
    return { show: valid && profit !== 0, value: profit };
  }

  // ---- create and update ---------------------------------------------------------------------------

  function fold(current: Dict | null, input: unknown, options: ReducerOptions, actions: MarketAction[]): Dict {
    const existing = current && (current.marketId ?? current.id) ? current : null;
    const fallback = existing ? str(existing.status) || "OPEN" : "OPEN";
    const u = normalise(input, fallback);
    if (!existing && !(u.marketId ?? u.id)) return {};
    if (options.takerFees) mergeScheduledRates(options.takerFees);
    if (options.ledgerPositions) takeHandedLedgerViews(options.ledgerPositions);
    if (options.tokenEvidence) takeHandedTokenEvidence(options.tokenEvidence);
    if (options.positionsEmpty !== undefined) takeHandedPositionsEmpty(options.positionsEmpty);
    const prev: Dict = existing ?? { runners: [], _internalShouldLoad: true };
    const rate = currencyRate(options);
    const definition = asDict(u.marketDefinition);
    const market: Dict = { ...prev };
    const fields = Object.keys(definition).length ? { ...u, ...definition } : u;
    for (const k of Object.keys(fields)) if (!DROPPED_FIELDS.has(k) && k !== "runners" && k !== "__bookTick") market[k] = fields[k];
    const id = str(market.marketId ?? market.id);
    market.id = id;
    market.marketId = id;
    if (u.tickSize === undefined) market.tickSize = prev.tickSize;
    if (asList(u.sourceConditionIds).length || !distinctTexts(prev.sourceConditionIds)) {
      const prevSources = asList(prev.sourceConditionIds).map(str);
      const newSources = asList(u.sourceConditionIds).map(str);
      const sources = newSources.length ? uniq([...prevSources, ...newSources]) : uniq(prevSources);
      market.sourceConditionIds = sameValue(sources, prev.sourceConditionIds) ? prev.sourceConditionIds : sources;
    } else market.sourceConditionIds = prev.sourceConditionIds;
    if (!existing && !u.status) market.status = "OPEN";

    // runner updates, merged by id
    const updates = new Map<string, Dict>();
    const put = (rid: string, patch: Dict) => updates.set(rid, { ...(updates.get(rid) ?? {}), ...patch, id: rid });
    // A patch this fold made for the runner alone, already naming it, is taken as it is.
    const putOwn = (rid: string, patch: Dict) => (!updates.has(rid) && Object.hasOwn(patch, "id") && patch.id === rid ? updates.set(rid, patch) : put(rid, patch));
    const structural = asList(u.runners).map(asDict);
    for (const r of structural) put(idOf(r), r);
    for (const r of asList(definition.runners).map(asDict)) put(idOf(r), r);
    // The market as the changes are read against: with the runners a structural record brings.
    const shape: Dict = structural.length ? { ...market, runners: structural.map((r) => ({ ...asDict(asList(prev.runners).map(asDict).find((p) => idOf(p) === idOf(r))), ...r })) } : market;
    for (const [rid, patch] of runnerChangesFor(shape, asList(u.rc).map(asDict), rate)) {
      const merged = updates.get(rid) ?? {};
      for (const k of ["atb", "atl", "trd"]) if (merged[k] && patch[k]) patch[k] = [...asList(merged[k]), ...asList(patch[k])];
      putOwn(rid, patch);
    }
    const orc = asList(u.orc);
    if (orc.length) for (const [rid, patch] of orderChangesFor(shape, orc.map(asDict))) putOwn(rid, patch);
    for (const b of asList(u._pending_bet_instructions).map(asDict)) {
      const rid = str(b.selectionId);
      if (rid) put(rid, { pending: [...asList(updates.get(rid)?.pending ?? asDict(asList(prev.runners).map(asDict).find((r) => idOf(r) === rid)?.activeOrders).pending), b] });
    }

    const marketForRunners = u.img === undefined ? market : { ...market, img: u.img };
    const prevRunners = asList(prev.runners).map(asDict);
    const nextRunners: Dict[] = [];
    const seen = new Set<string>();
    for (const r of prevRunners) {
      const rid = idOf(r);
      seen.add(rid);
      const patch = updates.get(rid);
      if (!patch) {
        nextRunners.push(r);
        continue;
      }
      const res = runnerState.update(r, patch, marketForRunners, options);
      nextRunners.push(res.updated);
      for (const a of res.actions as MarketAction[]) actions.push({ ...a, marketId: a.marketId ?? id });
    }
    for (const [rid, patch] of updates) {
      if (seen.has(rid)) continue;
      if (!structural.some((r) => idOf(r) === rid) && !asList(definition.runners).some((r) => idOf(asDict(r)) === rid)) continue;
      nextRunners.push(runnerState.create(patch, marketForRunners, options).updated);
    }
    // The last fold of a run works out the ladder views that earlier folds held back, also of the
    // runners it leaves as they are.
    if (options[LATER_CHANGES_FOLLOW] !== true)
      nextRunners.forEach((r, i) => {
        if (runnerState.holdsViews(r)) nextRunners[i] = runnerState.settleViews(r, marketForRunners, options);
      });
    market.runners = nextRunners;
    const tokens: string[] = [];
    for (const r of nextRunners) {
      const back = str(route(r, "backRoute").tokenId);
      const lay = str(route(r, "layRoute").tokenId);
      if (back && !tokens.includes(back)) tokens.push(back);
      if (lay && !tokens.includes(lay)) tokens.push(lay);
    }
    if (tokens.length) {
      const same = sameValue(tokens, prev.tokenIds) ? (prev.tokenIds as string[]) : tokens;
      market.tokenIds = same;
      market.clobTokenIds = sameValue(same, prev.clobTokenIds) ? prev.clobTokenIds : same;
    }
    nextRunners.forEach((r, i) => {
      const routed = withPlainRoutes(r);
      if (routed !== r) nextRunners[i] = routed;
    });

    // status actions
    const was = str(prev.status);
    const now = str(market.status);
    if (existing && was !== now) {
      const type = now === "SUSPENDED" ? "market_became_suspended" : now === "OPEN" ? "market_became_open" : now === "CLOSED" ? "market_became_closed" : null;
      if (type) actions.push({ scope: "market", type, marketId: id });
    }
    const inplayNow = market.inplay ?? market.inPlay;
    const inplayWas = prev.inplay ?? prev.inPlay;
    if (existing && inplayNow === true && inplayWas !== true) actions.push({ scope: "market", type: "market_became_live", marketId: id });

    // fee rate
    let feeRate = isNum(market.feeRate) ? market.feeRate : undefined;
    const ids = feeRate !== undefined || feeMemory.size ? uniq([id, str(market.conditionId), ...asList(market.sourceConditionIds).map(str)].filter(Boolean)) : [];
    if (feeRate === undefined) feeRate = ids.map((k) => feeMemory.get(k)).find(isNum);
    if (feeRate !== undefined) {
      for (const k of ids) rememberFee(k, feeRate);
      market.feeRate = feeRate;
      market.feeRateBps = Math.round(feeRate * 10_000);
    }

    if (options[LATER_CHANGES_FOLLOW] === true) market.runners = nextRunners;
    else {
      market.runners = arbitrateRunnerInventories(nextRunners, { marketData: market, feeRate: undefined });
      const balance = calculateMarketBalance(market, { betCommission: options.betCommission, discountRate: options.discountRate, hedge: options.hedge });
      market.marketBalance = sameValue(balance, prev.marketBalance) ? prev.marketBalance : balance;
    }
    if (u.tv !== undefined) market.totalMatched = roundTo(num(u.tv) * rate, 4);
    market._internalShouldLoad = u.img !== undefined ? false : existing ? prev._internalShouldLoad : true;
    return market;
  }

  function create(update: unknown, options: ReducerOptions = {}): { updated: MarketRecord } {
    const actions: MarketAction[] = [];
    const list = Array.isArray(update) ? update : [update];
    let market: Dict | null = null;
    for (const item of list) market = fold(market, item, options, actions);
    return { updated: market ?? {} };
  }

  function update(current: MarketRecord, change: unknown, options: ReducerOptions = {}, actionList: MarketAction[] = []): { original: MarketRecord; updated: MarketRecord; actions: MarketAction[] } {
    const actions: MarketAction[] = actionList;
    const list = Array.isArray(change) ? change : [change];
    let market: Dict = current;
    for (const item of list) market = fold(market, item, options, actions);
    return { original: current, updated: market, actions };
  }

  function reprojectDisplay(market: Dict): Dict {
    return { ...market, runners: asList(market.runners).map((r) => runnerState.reprojectDisplay(asDict(r), market)) };
  }

  return {
    create,
    update,
    mapMarketOrders,
    calculateMarketBalance,
    calculateExposureAndTrade,
    calculateTrades,
    calculateRunnerInventory: (runner: Dict, options: { feeRate?: number; marketData?: Dict } = {}) => calculateRunnerInventory(runner, options),
    reprojectDisplay,
  };
}

export type MarketReducer = ReturnType<typeof createMarketReducer>;
