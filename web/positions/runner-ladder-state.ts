// Runner records of a market view: the price ladder with the money on each side and the volume
// traded, best prices, weight of money, the last traded price and its history, the user's orders
// split into matched, unmatched and pending, and the user's position overlay.
import { isOwnCancelled } from "../account/order-marks";
import { ORDER_CODE_TABLES, ORDER_FIELD_MAP, isFullyMatched, isLiveUnmatched } from "../shell/constants";
import type { Ticks } from "../ladder/ticks";
import type { BetProjection } from "./bet-projection";
import { lookupDisplayIntent } from "./display-intents";
import { mergeLifecycleState, pruneOrphanFills } from "./order-lifecycle";
import { applyPositionUpdate } from "./overlay";
import type { PnlProjection } from "./pnl";
import { dedupeShadowFills } from "./shadow-fills";
import { asDict, asList, isNum, num, roundTo, str, toMs, type Dict } from "./types";

export interface RunnerLadderDeps {
  ticks: Ticks;
  bets: BetProjection;
  pnl: PnlProjection;
}

export type RunnerRecord = Dict;
export type RunnerAction = Dict & { scope: "runner"; type: string };
export interface CurrencyOptions {
  currencyCode?: string;
  currencyExchangeRates?: Record<string, number>;
  [k: string]: unknown;
}
export interface ExtraCheck {
  property: string;
  type: string;
}

export interface Cell {
  lay: number;
  back: number;
  traded: number;
  ownTraded?: number;
  ownTradedIds?: string[];
}
export type LadderState = Record<string, Cell>;

export const LAST_TRADED_HISTORY = 50;
export const SEEN_MATCH_LIMIT = 5000;
export const RECENT_ORDER_GRACE_MS = 45_000;
export const ORPHAN_FILL_LIMIT_MS = 120_000;
export const CLEAR_STATE_KEYS = "__pmClearStateKeys";
export const TRADED_SEED = "__pmTradedSeed";

const emptyCell = (): Cell => ({ lay: 0, back: 0, traded: 0 });
const r4 = (v: number) => roundTo(v, 4);
const levels = (v: unknown): [number, number][] =>
  asList(v)
    .map((l) => (Array.isArray(l) ? [Number(l[0]), Number(l[1])] : [Number(asDict(l).price), Number(asDict(l).size)]))
    .filter(([p, s]) => Number.isFinite(p) && Number.isFinite(s)) as [number, number][];

export function currencyRate(options: CurrencyOptions = {}): number {
  const code = str(options.currencyCode || "GBP").toUpperCase();
  if (code === "GBP") return 1;
  const rate = asDict(options.currencyExchangeRates)[code];
  return isNum(rate) && rate > 0 ? rate : 1;
}

const hasRoutes = (r: Dict): boolean => !!asDict(r.backRoute).tokenId && !!asDict(r.layRoute).tokenId;

export function createRunnerLadderState({ ticks, bets }: RunnerLadderDeps) {
  const seenMatches = new Map<string, true>();
  const bucketCache = new WeakMap<object, Map<string, LadderState>>();

  function rememberMatch(key: string): boolean {
    if (seenMatches.has(key)) return false;
    seenMatches.set(key, true);
    while (seenMatches.size > SEEN_MATCH_LIMIT) seenMatches.delete(seenMatches.keys().next().value as string);
    return true;
  }

  // ---- tick ---------------------------------------------------------------------------------------

  function runnerTick(runner: Dict, market: Dict): number | undefined {
    const own = isNum(runner.tickSize) && runner.tickSize > 0 && runner.tickSize < 1 ? ticks.normalizeProbabilityTickSize(runner.tickSize) : undefined;
    const sources = asList(market.sourceConditionIds).length;
    const marketTickRaw = [market.tickSize, market.orderPriceMinTickSize, market.tick_size, market.minimum_tick_size].map(Number).find((v) => Number.isFinite(v) && v > 0 && v < 1);
    const marketTick = marketTickRaw !== undefined && (sources <= 1 || !runner.conditionId) ? ticks.normalizeProbabilityTickSize(marketTickRaw) : undefined;
    if (own !== undefined && marketTick !== undefined && marketTick < own && Math.abs(marketTick - own) <= own / 1000) return marketTick;
    if (own !== undefined) return own;
    if (marketTick !== undefined) return marketTick;
    const prices = [runner.lastPriceTraded, runner.ltp, ...Object.keys(asDict(runner.rawState)).map(Number)].filter((p) => isNum(p) && p > 0 && p < 1) as number[];
    if (!prices.length) return undefined;
    const places = Math.max(...prices.map((p) => (String(p).split(".")[1] ?? "").length));
    return places <= 1 ? 0.1 : places === 2 ? 0.01 : places === 3 ? 0.001 : 0.0001;
  }

  function onProbabilityLadder(runner: Dict, tick: number | undefined): boolean {
    if (hasRoutes(runner) || (tick !== undefined && tick > 0 && tick < 1)) return true;
    return Object.keys(asDict(runner.rawState)).some((k) => Number(k) > 0 && Number(k) < 1);
  }

  // ---- bucketing and helpers --------------------------------------------------------------------

  function bucketState(state: LadderState, displayTick: number): LadderState {
    const key = `${displayTick}|${ticks.resolveDisplayTickSize(displayTick)}`;
    let byGrid = bucketCache.get(state);
    const hit = byGrid?.get(key);
    if (hit) return hit;
    const out: LadderState = {};
    for (const [k, cell] of Object.entries(state)) {
      const b = ticks.bucketProbabilityDisplayPrice(Number(k), displayTick);
      if (b === undefined) continue;
      const bk = String(b);
      const into = (out[bk] ??= emptyCell());
      into.lay = r4(into.lay + cell.lay);
      into.back = r4(into.back + cell.back);
      into.traded = r4(into.traded + cell.traded);
      if (cell.ownTraded) into.ownTraded = r4((into.ownTraded ?? 0) + cell.ownTraded);
    }
    if (!byGrid) bucketCache.set(state, (byGrid = new Map()));
    byGrid.set(key, out);
    return out;
  }

  function calculateHelpers(state: LadderState, reverse = false) {
    const prices = Object.keys(state)
      .map(Number)
      .filter(Number.isFinite)
      .sort((a, b) => a - b);
    const cols = ["lay", "back", "traded"] as const;
    const h: Record<string, Record<string, number | null>> = { highest: {}, secondHighest: {}, lowest: {}, secondLowest: {}, best: {}, secondBest: {}, sum: {}, tallest: {}, shortest: {}, wom: {}, womTotal: {} };
    for (const c of cols) {
      const withMoney = prices.filter((p) => num(state[String(p)]![c]) > 0);
      h.highest![c] = withMoney[withMoney.length - 1] ?? null;
      h.secondHighest![c] = withMoney[withMoney.length - 2] ?? null;
      h.lowest![c] = withMoney[0] ?? null;
      h.secondLowest![c] = withMoney[1] ?? null;
      const sizes = withMoney.map((p) => state[String(p)]![c]);
      h.sum![c] = r4(sizes.reduce((s, v) => s + v, 0));
      h.tallest![c] = sizes.length ? Math.max(...sizes) : null;
      h.shortest![c] = sizes.length ? Math.min(...sizes) : null;
    }
    // Exchange runners back at the highest lay-column price; token runners at the lowest ask.
    h.best!.lay = reverse ? h.lowest!.lay! : h.highest!.lay!;
    h.secondBest!.lay = reverse ? h.secondLowest!.lay! : h.secondHighest!.lay!;
    h.best!.back = reverse ? h.highest!.back! : h.lowest!.back!;
    h.secondBest!.back = reverse ? h.secondHighest!.back! : h.secondLowest!.back!;
    h.best!.traded = h.highest!.traded!;
    h.secondBest!.traded = h.secondHighest!.traded!;
    const sumLay = num(h.sum!.lay);
    const sumBack = num(h.sum!.back);
    h.womTotal!.lay = sumLay + sumBack > 0 ? sumLay / (sumLay + sumBack) : 0;
    h.womTotal!.back = sumLay + sumBack > 0 ? sumBack / (sumLay + sumBack) : 0;
    const layLevels = prices.filter((p) => state[String(p)]!.lay > 0);
    const backLevels = prices.filter((p) => state[String(p)]!.back > 0);
    const top3 = (list: number[], fromTop: boolean, c: "lay" | "back") => (fromTop ? list.slice(-3) : list.slice(0, 3)).reduce((s, p) => s + state[String(p)]![c], 0);
    const wl = top3(layLevels, !reverse, "lay");
    const wb = top3(backLevels, reverse, "back");
    h.wom!.lay = wl + wb > 0 ? wl / (wl + wb) : 0;
    h.wom!.back = wl + wb > 0 ? wb / (wl + wb) : 0;
    return { ...h, grid: prices };
  }

  function createRunnerState(market: Dict, runner: Dict, current?: LadderState): LadderState {
    const tick = runnerTick(runner, market);
    const out: LadderState = {};
    for (const row of ticks.getLadderTicks({ tickSize: tick, state: current ?? null, view: "fullRange" })) out[String(row)] = emptyCell();
    return out;
  }

  // ---- book --------------------------------------------------------------------------------------

  function applyBook(prev: LadderState, update: Dict, fullImage: boolean, rate: number): LadderState {
    const atb = levels(update.atb);
    const atl = levels(update.atl);
    const trd = levels(update.trd);
    const seed = !!update[TRADED_SEED];
    const money = (v: number) => r4(v * rate);
    let state: LadderState;
    if (fullImage) {
      state = {};
      for (const [k, c] of Object.entries(prev)) state[k] = { ...emptyCell(), traded: update.trd === undefined ? c.traded : 0, ...(c.ownTraded ? { ownTraded: c.ownTraded, ownTradedIds: c.ownTradedIds } : {}) };
    } else {
      state = {};
      for (const [k, c] of Object.entries(prev)) state[k] = { ...c };
      const clear = asList(update[CLEAR_STATE_KEYS]).map(str);
      if (clear.length) {
        const layKeep = new Set(atb.map(([p]) => String(p)));
        const backKeep = new Set(atl.map(([p]) => String(p)));
        for (const [k, c] of Object.entries(state)) {
          if (clear.includes("lay") && !layKeep.has(k)) c.lay = 0;
          if (clear.includes("back") && !backKeep.has(k)) c.back = 0;
        }
      }
    }
    for (const [p, s] of atb) (state[String(p)] ??= emptyCell()).lay = money(s);
    for (const [p, s] of atl) (state[String(p)] ??= emptyCell()).back = money(s);
    for (const [p, s] of trd) {
      const cell = (state[String(p)] ??= emptyCell());
      if (seed || fullImage) cell.traded = money(s);
      else if (s !== 0) cell.traded = r4(cell.traded + money(s));
    }
    for (const t of asList(update._ownTrd)) {
      const [p, s, id] = Array.isArray(t) ? t : [];
      if (!Number.isFinite(Number(p)) || !Number.isFinite(Number(s)) || id === undefined) continue;
      const cell = (state[String(Number(p))] ??= emptyCell());
      const ids = cell.ownTradedIds ?? [];
      if (ids.includes(String(id))) continue;
      cell.ownTradedIds = [...ids, String(id)];
      cell.ownTraded = r4((cell.ownTraded ?? 0) + money(Number(s)));
    }
    return state;
  }

  // ---- orders ------------------------------------------------------------------------------------

  function mapUnmatched(raw: unknown, update: Dict): Dict {
    const o = asDict(raw);
    const out: Dict = {};
    for (const [k, v] of Object.entries(o)) {
      const long = ORDER_FIELD_MAP[k];
      const table = long ? ORDER_CODE_TABLES[long] : undefined;
      out[long ?? k] = table && typeof v === "string" && table[v] ? table[v] : v;
    }
    if (update._displayIntent && !out._displayIntent) out._displayIntent = update._displayIntent;
    return out;
  }

  function routeSideOf(level: Dict, runner: Dict): string | null {
    const token = str(level.tokenId ?? level._rawTokenId);
    const raw = str(level.rawSide).toUpperCase();
    if (!token || !raw) return null;
    const back = str(asDict(runner.backRoute).tokenId);
    const lay = str(asDict(runner.layRoute).tokenId);
    if ((raw === "BUY" && token === back) || (raw === "SELL" && token === lay)) return "BACK";
    if (token === back || token === lay) return "LAY";
    return null;
  }

  function mapMatched(raw: unknown, defaultSide: "BACK" | "LAY", runner: Dict, now: number): Dict {
    const level: Dict = Array.isArray(raw) ? { price: Number(raw[0]), size: Number(raw[1]) } : { ...asDict(raw) };
    const side = routeSideOf(level, runner) ?? defaultSide;
    const price = num(level.price);
    const size = num(level.size ?? level.sizeMatched);
    return {
      ...level,
      betId: str(level.betId ?? level.orderId ?? level.id) || undefined,
      price,
      size,
      side,
      status: "EXECUTION_COMPLETE",
      avgPriceMatched: isNum(level.avgPriceMatched) ? level.avgPriceMatched : price,
      sizeMatched: size,
      sizeRemaining: 0,
      placedDate: new Date(toMs(level.timestamp ?? level.placedDate, now)).toISOString(),
      _fullMatched: true,
    };
  }

  const orderId = (o: Dict): string => str(o.betId ?? o.orderId ?? o.id);
  const sidePriceKey = (o: Dict): string => `${str(o.side)}@${roundTo(num(o.price), 6)}`;

  function fillFingerprint(o: Dict): string {
    if (o._fillTxHash || o._transactionHash) return `h:${str(o._fillTxHash ?? o._transactionHash)}:${str(o._userMakerOrderId)}`;
    if (o.takerOrderId || o._userMakerOrderId) return `i:${str(o.side)}:${roundTo(num(o.price), 3)}:${roundTo(num(o.sizeMatched ?? o.size), 4)}:${str(o.takerOrderId)}:${str(o._userMakerOrderId)}`;
    return `t:${str(o.side)}:${roundTo(num(o.price), 3)}:${roundTo(num(o.sizeMatched ?? o.size), 4)}:${Math.floor(toMs(o.placedDate, 0) / 1000)}`;
  }

  function dedupeImage(list: Dict[]): Dict[] {
    const seen = new Set<string>();
    const hashed = new Set<string>();
    for (const o of list) if (o._fullMatched && (o._fillTxHash || o._transactionHash)) hashed.add(`${str(o.side)}:${roundTo(num(o.price), 3)}:${roundTo(num(o.sizeMatched ?? o.size), 4)}:${str(o.takerOrderId)}:${str(o._userMakerOrderId)}`);
    const out: Dict[] = [];
    for (const o of list) {
      let key: string;
      if (o._fullMatched) {
        if (!(o._fillTxHash || o._transactionHash) && hashed.has(`${str(o.side)}:${roundTo(num(o.price), 3)}:${roundTo(num(o.sizeMatched ?? o.size), 4)}:${str(o.takerOrderId)}:${str(o._userMakerOrderId)}`)) continue;
        key = `m:${fillFingerprint(o)}`;
      } else key = `u:${orderId(o) || sidePriceKey(o)}`;
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(o);
    }
    return out;
  }

  function mergeOrders(prevAll: Dict[], incoming: Dict[], now: number): Dict[] {
    const list = prevAll.map((o) => ({ ...o }));
    const indexOf = (o: Dict) => {
      const id = orderId(o);
      return list.findIndex((x) => !!x._fullMatched === !!o._fullMatched && (id ? orderId(x) === id : sidePriceKey(x) === sidePriceKey(o)));
    };
    for (const o of incoming) {
      const i = indexOf(o);
      if (o._fullMatched) {
        if (num(o.sizeMatched) <= 0) {
          if (i >= 0) list.splice(i, 1);
          continue;
        }
        if (i >= 0) list[i] = { ...list[i], ...o };
        else list.push(o);
        // A fill of an order the bet service announced itself lowers what that order has left;
        // each fill counts once, however often it is reported.
        const taker = str(o.takerOrderId);
        const fillId = str(o.orderId ?? o.betId) || fillFingerprint(o);
        const synthetic = taker ? list.find((x) => !x._fullMatched && orderId(x) === taker && x._source === "synthetic-order") : undefined;
        if (synthetic) {
          const applied = asList(synthetic._appliedFillIds).map(str);
          if (!applied.includes(fillId)) {
            synthetic._appliedFillIds = [...applied, fillId];
            const left = r4(Math.max(0, num(synthetic.sizeRemaining) - num(o.sizeMatched)));
            synthetic.sizeRemaining = left;
            if (left <= 0) list.splice(list.indexOf(synthetic), 1);
          }
        }
        continue;
      }
      if (o.sizeRemaining !== undefined && num(o.sizeRemaining) <= 0) {
        if (i >= 0) list.splice(i, 1);
        continue;
      }
      if (i >= 0) {
        const old = list[i]!;
        const applied = asList(old._appliedFillIds);
        let remaining = o.sizeRemaining;
        // A later report from the venue already counts fills applied locally only when it says less.
        if (applied.length && isNum(old.sizeRemaining) && isNum(remaining) && remaining > old.sizeRemaining) remaining = old.sizeRemaining;
        list[i] = {
          ...old,
          ...o,
          sizeRemaining: remaining ?? old.sizeRemaining,
          _lifecycleState: mergeLifecycleState(o._lifecycleState ?? old._lifecycleState, old._lifecycleState),
          _internalToMatch: old._internalToMatch,
          ...(applied.length ? { _appliedFillIds: applied } : {}),
        };
      } else list.push({ ...o, placedDate: o.placedDate ?? new Date(now).toISOString() });
    }
    return list;
  }

  function fullImageOrders(prevAll: Dict[], image: Dict[], now: number): Dict[] {
    const imageIds = new Set(image.map(orderId).filter(Boolean));
    const keep = prevAll.filter((o) => {
      if (o._fullMatched) return o._source === "ws-trade" && o._lifecycleStatus !== "failed";
      const id = orderId(o);
      if (!id || imageIds.has(id)) return false;
      if (now - toMs(o.placedDate, 0) >= RECENT_ORDER_GRACE_MS) return false;
      return !isOwnCancelled(id, now) && str(o.status) !== "EXECUTION_COMPLETE";
    });
    const prevById = new Map(prevAll.filter((o) => !o._fullMatched).map((o) => [orderId(o), o] as const));
    const merged = dedupeImage([...keep, ...image]).map((o) => {
      const old = prevById.get(orderId(o));
      return old && !o._fullMatched ? { ...o, _lifecycleState: mergeLifecycleState(o._lifecycleState ?? old._lifecycleState, old._lifecycleState) } : o;
    });
    return merged;
  }

  function reprice(o: Dict, runner: Dict, market: Dict): Dict {
    const raw = isNum(o.rawPrice) ? o.rawPrice : num(o.price);
    const intent = o._displayIntent ? { ...asDict(o._displayIntent) } : null;
    const tick = ticks.resolveDisplayTickSize(intent?.displayTick ?? runner.tickSize ?? market.tickSize);
    const price = num(o.price);
    if (!(price > 0 && price < 1) && !(hasRoutes(runner) && price > 0)) return o;
    const display = price > 0 && price < 1 ? ticks.bucketOrderGridPrice(price, tick) ?? price : price;
    if (intent) intent.displayPrice = display;
    return { ...o, price: display, _displayPrice: display, rawPrice: raw, ...(intent ? { _displayIntent: intent } : {}) };
  }

  function queueEstimate(order: Dict, oldCell: Cell | undefined, newCell: Cell | undefined): number {
    const sideKey: "lay" | "back" = str(order.side) === "BACK" ? "lay" : "back";
    const newSize = num(newCell?.[sideKey]);
    if (!oldCell || !isNum(order._internalToMatch)) return newSize;
    const prevEstimate = order._internalToMatch;
    const oldSize = num(oldCell[sideKey]);
    const tradedDelta = num(newCell?.traded) - num(oldCell.traded);
    if (tradedDelta > 0) return newSize < oldSize ? newSize : Math.max(0, r4(prevEstimate - tradedDelta));
    if (newSize < oldSize) return Math.min(prevEstimate, newSize);
    return prevEstimate;
  }

  // ---- actions -----------------------------------------------------------------------------------

  function matchKey(o: Dict, runner: Dict): string {
    const f = str(o.takerOrderId ?? o.tradeId ?? o._rawTradeId ?? o._fillTxHash);
    if (f) return `f:${f}`;
    const id = orderId(o);
    if (id) return `b:${id}:${num(o.sizeMatched)}`;
    return `c:${[str(runner.selectionId ?? runner.id), str(o.side), num(o.price), num(o.sizeMatched ?? o.size)].join(":")}`;
  }

  // ---- create and update -----------------------------------------------------------------------

  function update(current: RunnerRecord, change: RunnerRecord, market: Dict = {}, currency: CurrencyOptions = {}, extraChecks: readonly ExtraCheck[] = []) {
    const now = Date.now();
    const rate = currencyRate(currency);
    const prev = current ?? {};
    const u = change ?? {};
    const runner: Dict = { ...prev };
    for (const [k, v] of Object.entries(u)) {
      if (["atb", "atl", "trd", "uo", "mb", "ml", "_ownTrd", "bdatb", "bdatl", "img", "fullImage", CLEAR_STATE_KEYS, TRADED_SEED, "_userPositionDelta", "_userPositionDeltas", "_matchedStatusPatches", "_matchedStatusPatch", "_userPosition", "ltp", "tv"].includes(k)) continue;
      runner[k] = v;
    }
    const id = str(runner.selectionId ?? runner.id ?? u.selectionId ?? u.id);
    runner.id = runner.id ?? id;
    runner.selectionId = runner.selectionId ?? id;
    if (market.marketId ?? market.id) runner.marketId = market.marketId ?? market.id;
    if (isNum(u.tickSize) && u.tickSize > 0 && u.tickSize < 1) {
      const t = ticks.normalizeProbabilityTickSize(u.tickSize);
      if (t !== prev.tickSize) runner.tickSize = t;
    }

    // book
    const fullBookImage = !!(u.img ?? market.img);
    const prevRaw = (prev.rawState as LadderState | undefined) ?? createRunnerState(market, runner);
    const hasBook = ["atb", "atl", "trd", "_ownTrd", CLEAR_STATE_KEYS].some((k) => u[k] !== undefined) || fullBookImage;
    const rawState = hasBook ? applyBook(prevRaw, u, fullBookImage, rate) : prevRaw;
    runner.rawState = rawState;
    const prevVirtual = asDict(prev.rawVirtualBets);
    const virtual = {
      lay: u.bdatb !== undefined ? levels(u.bdatb).map(([p, s]) => [p, r4(s * rate)]) : asList(prevVirtual.lay),
      back: u.bdatl !== undefined ? levels(u.bdatl).map(([p, s]) => [p, r4(s * rate)]) : asList(prevVirtual.back),
    };
    runner.rawVirtualBets = virtual;
    let rawFull: LadderState = rawState;
    if (virtual.lay.length || virtual.back.length) {
      rawFull = {};
      for (const [k, c] of Object.entries(rawState)) rawFull[k] = { ...c };
      for (const [p, s] of virtual.lay as [number, number][]) (rawFull[String(p)] ??= emptyCell()).lay = s;
      for (const [p, s] of virtual.back as [number, number][]) (rawFull[String(p)] ??= emptyCell()).back = s;
    }
    runner.rawFullState = rawFull;

    // last traded and volume
    const ltp = isNum(u.ltp) ? u.ltp : isNum(u.lastPriceTraded) ? u.lastPriceTraded : prev.rawLastPriceTraded ?? prev.lastPriceTraded;
    const tick = runnerTick(runner, market);
    const probability = onProbabilityLadder(runner, tick);
    const displayTick = probability ? ticks.resolveDisplayTickSize(tick) : undefined;
    const orderTick = probability ? ticks.resolveOrderGridTick(tick) : undefined;
    if (isNum(ltp)) {
      runner.rawLastPriceTraded = ltp;
      runner.lastPriceTraded = probability && ltp > 0 && ltp < 1 ? ticks.bucketProbabilityDisplayPrice(ltp, displayTick) ?? ltp : ltp;
      const rawHist = asList(prev.rawLastTradedHistory);
      if (rawHist[0] !== ltp) {
        runner.rawLastTradedHistory = [ltp, ...rawHist].slice(0, LAST_TRADED_HISTORY);
        runner.lastTradedHistory = [runner.lastPriceTraded, ...asList(prev.lastTradedHistory)].slice(0, LAST_TRADED_HISTORY);
      }
    }
    if (isNum(u.tv)) runner.totalMatched = r4(u.tv * rate);
    else if (isNum(u.totalMatched)) runner.totalMatched = u.totalMatched;

    // display grid
    runner.state = probability ? bucketState(rawState, displayTick!) : rawState;
    runner.fullState = probability ? bucketState(rawFull, displayTick!) : rawFull;
    runner.virtualBets = virtual;
    Object.assign(runner, calculateHelpers(runner.state as LadderState, hasRoutes(runner)));

    // best prices
    for (const [rawKey, key] of [["rawBestBackBid", "bestBackBid"], ["rawBestLayBid", "bestLayBid"]] as const) {
      const v = u[key] ?? prev[rawKey];
      if (isNum(v)) {
        runner[rawKey] = v;
        runner[key] = probability && v > 0 && v < 1 ? ticks.bucketOrderGridPrice(v, orderTick) ?? v : v;
      }
    }
    if (hasRoutes(runner) && orderTick === 0.001) {
      const priced = Object.entries(rawFull).map(([k, c]) => [Number(k), c] as const);
      const backs = priced.filter(([, c]) => c.back > 0).map(([p]) => p);
      const lays = priced.filter(([, c]) => c.lay > 0).map(([p]) => p);
      runner.orderGridBest = { back: backs.length ? Math.max(...backs) : null, lay: lays.length ? Math.min(...lays) : null };
    }

    // orders
    const prevOrders = asDict(prev.activeOrders);
    const prevAll = asList(prevOrders.all).map(asDict);
    const incoming: Dict[] = [
      ...asList(u.uo).map((o) => mapUnmatched(o, u)),
      ...asList(u.mb).map((l) => mapMatched(l, "BACK", runner, now)),
      ...asList(u.ml).map((l) => mapMatched(l, "LAY", runner, now)),
    ];
    let all = prevAll;
    if (u.fullImage) all = fullImageOrders(prevAll, incoming, now);
    else if (incoming.length) all = mergeOrders(prevAll, incoming, now);
    if (u.fullImage) {
      const pruned = pruneOrphanFills([{ activeOrders: { matched: all.filter((o) => o._fullMatched) } }], { timeLimitMs: ORPHAN_FILL_LIMIT_MS, now, restTakerIds: asList(u._restTakerIds).map(str) });
      const keptMatched = new Set(asList(asDict(pruned.runners[0]!.activeOrders).matched));
      all = all.filter((o) => !o._fullMatched || keptMatched.has(o));
    }
    const patches = [...asList(u._matchedStatusPatches), ...(u._matchedStatusPatch ? [u._matchedStatusPatch] : [])].map(asDict).filter((p) => p.takerOrderId);
    if (patches.length) {
      all = all.map((o) => {
        const p = patches.find((x) => str(x.takerOrderId) === str(o.takerOrderId));
        return p && o._fullMatched && p.lifecycleStatus !== undefined ? { ...o, _lifecycleStatus: lower(p.lifecycleStatus ?? p.status) } : o;
      });
    }
    all = all.map((o) => {
      const intent = asDict(o._displayIntent);
      if (intent._isCloseOrder) return reprice(o, runner, market);
      const stored = lookupDisplayIntent(o.takerOrderId) ?? lookupDisplayIntent(o.orderId) ?? lookupDisplayIntent(o.betId);
      return reprice(stored ? { ...o, _displayIntent: { ...stored } } : o, runner, market);
    });
    all = dedupeShadowFills(all, { fresh: true });
    const oldState = prev.rawState as LadderState | undefined;
    const selection = str(runner.selectionId);
    const matched = all.filter((o) => isFullyMatched(o) && o.placedDate);
    const unmatched = all
      .filter((o) => !o._fullMatched && isLiveUnmatched(o))
      .filter((o) => {
        const intent = asDict(o._displayIntent);
        if (intent.displayRunnerId !== undefined && str(intent.displayRunnerId) !== selection) return false;
        return !isOwnCancelled(orderId(o), now);
      })
      .map((o) => {
        const key = String(isNum(o.rawPrice) ? o.rawPrice : o.price);
        return { ...o, _internalToMatch: queueEstimate(o, oldState?.[key], rawState[key]) };
      });
    // The queue estimate lives on the order itself, so the next update starts from it.
    const estimates = new Map(unmatched.map((o) => [orderId(o), o._internalToMatch] as const));
    all = all.map((o) => (!o._fullMatched && estimates.has(orderId(o)) ? { ...o, _internalToMatch: estimates.get(orderId(o)) } : o));
    let pending = asList(u.pending ?? prevOrders.pending);
    const actions: RunnerAction[] = [];
    if (str(market.status) === "OPEN" && str(runner.status) !== "CLOSED") {
      const stay: unknown[] = [];
      for (const b of pending) {
        if (str(asDict(b).type) === "SUSPENDED") actions.push({ scope: "runner", type: "should_place_suspended_bet", selectionId: selection, marketId: runner.marketId, bet: b });
        else stay.push(b);
      }
      pending = stay;
    }
    if (str(market.status) === "CLOSED") pending = [];
    runner.activeOrders = { all, matched, unmatched, pending };

    // matches
    const matchedTotal = r4(matched.reduce((s, o) => s + num(o.sizeMatched), 0));
    const prevTotal = prev._matchedSoundTotal;
    const fresh = matched.filter((o) => rememberMatch(matchKey(o, runner)));
    if (isNum(prevTotal) && fresh.length) {
      const partial = fresh.every((f) => {
        const own = str(f._userMakerOrderId) || str(f.takerOrderId) || str(f.betId);
        const order = all.find((o) => !o._fullMatched && orderId(o) && orderId(o) === own);
        return !!order && isLiveUnmatched(order);
      });
      actions.push({ scope: "runner", type: partial ? "bet_partially_matched" : "bet_matched", fromValue: prevTotal, toValue: matchedTotal, selectionId: selection });
    }
    runner._matchedSoundTotal = matchedTotal;
    if (!runner._firstMatchedBet && matched.length) runner._firstMatchedBet = matched[0];
    if (prev.status !== undefined && u.status !== undefined && prev.status !== u.status)
      actions.push({ scope: "runner", type: "runner_status_change", fromValue: prev.status, toValue: u.status, marketId: runner.marketId, selectionId: selection });
    for (const check of extraChecks) {
      if (prev[check.property] !== runner[check.property])
        actions.push({ scope: "runner", type: check.type, fromValue: str(prev[check.property]), toValue: str(runner[check.property]), selectionId: selection });
    }

    // position overlay
    const position = applyPositionUpdate(runner, prev, u, { nowMs: now, conditionId: str(runner.conditionId ?? market.conditionId) });
    if (position !== undefined) runner._userPosition = position;
    else delete runner._userPosition;

    return { original: prev, updated: runner, actions };
  }

  function create(runnerData: RunnerRecord, market: Dict = {}, currency: CurrencyOptions = {}) {
    const { updated } = update({}, runnerData, market, currency);
    return { updated, actions: [] as RunnerAction[] };
  }

  function findLastTradedPrice(runner: Dict, reverse = false): number {
    const tick = runnerTick(runner, {});
    const rows = ticks.getLadderTicks({ tickSize: tick, state: asDict(runner.state), reverse }) as readonly number[];
    const idx = (p: unknown) => (isNum(p) ? rows.findIndex((r) => Math.abs(Number(r) - p) < 1e-9) : -1);
    const ltp = idx(runner.lastPriceTraded);
    if (ltp >= 0) return ltp;
    const best = asDict(runner.best);
    const mid = isNum(best.lay) && isNum(best.back) ? (best.lay + best.back) / 2 : undefined;
    if (mid !== undefined) {
      const m = idx(ticks.bucketProbabilityDisplayPrice(mid, ticks.resolveDisplayTickSize(tick)));
      if (m >= 0) return m;
    }
    const target = isNum(runner.lastPriceTraded) ? runner.lastPriceTraded : mid;
    if (target === undefined) return -1;
    const keys = Object.keys(asDict(runner.state)).map(Number);
    if (!keys.length) return -1;
    const closest = keys.reduce((a, b) => (Math.abs(b - target) < Math.abs(a - target) ? b : a));
    return idx(closest);
  }

  function reprojectDisplay(runner: Dict, market: Dict = {}): Dict {
    const tick = runnerTick(runner, market);
    if (!onProbabilityLadder(runner, tick)) return runner;
    const d = ticks.resolveDisplayTickSize(tick);
    const state = bucketState((runner.rawState as LadderState) ?? {}, d);
    const full = bucketState((runner.rawFullState as LadderState) ?? {}, d);
    return { ...runner, state, fullState: full, ...calculateHelpers(state, hasRoutes(runner)) };
  }

  return { create, update, createRunnerState, calculateHelpers, findLastTradedPrice, reprojectDisplay, bets };
}

const lower = (v: unknown): string => str(v).toLowerCase();

export type RunnerLadderState = ReturnType<typeof createRunnerLadderState>;
