// Runner records of a market view: the price ladder with the money on each side and the volume
// traded, best prices, weight of money, the last traded price and its history, the user's orders
// split into matched, unmatched and pending, and the user's position overlay.
import { cancelMarksVersion, isOwnCancelled } from "../account/order-marks";
import { ORDER_CODE_TABLES, ORDER_FIELD_MAP, isFullyMatched, isLiveUnmatched } from "../shell/constants";
import { getCentsFold, getTickView, type Ticks } from "../ladder/ticks";
import type { BetProjection } from "./bet-projection";
import { displayIntentsVersion, lookupDisplayIntent } from "./display-intents";
import { mergeLifecycleState, pruneOrphanFills } from "./order-lifecycle";
import { applyPositionUpdate } from "./overlay";
import type { PnlProjection } from "./pnl";
import { dedupeShadowFills } from "./shadow-fills";
import { asDict, asList, copyMembers, isNum, memberValues, num, priceLevels as levels, roundTo, sameFlat, sameValue, str, toMs, type Dict } from "./types";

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
  [OWNED_LADDERS]?: boolean;
  [IN_PLACE_WRITES]?: InPlaceWrites;
  [LATER_CHANGES_FOLLOW]?: boolean;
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
// Set in the options by a caller that hands the runners' ladder objects over: nothing else holds
// them, so a change rewrites them in place instead of copying every price level. The market-data
// worker does this for the records it reads out of each request.
export const OWNED_LADDERS: unique symbol = Symbol.for("qv.ownedLadders") as never;
// Told, beside OWNED_LADDERS, of every member a change in place writes, with what it held before
// (`existed` false for a member it adds), so the caller can tell what changed.
export const IN_PLACE_WRITES: unique symbol = Symbol.for("qv.inPlaceWrites") as never;
// Set by a caller that changes the same market again straight after this change and reads only the
// last result: the ladder views a change in place would work out wait for the run's last change.
export const LATER_CHANGES_FOLLOW: unique symbol = Symbol.for("qv.laterChangesFollow") as never;
export interface InPlaceWrites {
  note(target: object, key: string, existed: boolean, before: unknown): void;
}
export const TRADED_SEED = "__pmTradedSeed";
const KEY_MEMO_LIMIT = 20_000;
const INDEXES_BY_KEYS_LIMIT = 512;
const INDEXES_PER_SIGNATURE = 64;

// Members of a runner change that say what changed rather than what the runner holds.
const CHANGE_ONLY_KEYS: ReadonlySet<string> = new Set(["atb", "atl", "trd", "uo", "mb", "ml", "_ownTrd", "bdatb", "bdatl", "img", "fullImage", CLEAR_STATE_KEYS, TRADED_SEED, "_userPositionDelta", "_userPositionDeltas", "_matchedStatusPatches", "_matchedStatusPatch", "_userPosition", "ltp", "tv"]);
const emptyCell = (): Cell => ({ lay: 0, back: 0, traded: 0 });
const BOOK_KEYS = ["atb", "atl", "trd", "_ownTrd", CLEAR_STATE_KEYS];
const BEST_KEYS = [["rawBestBackBid", "bestBackBid"], ["rawBestLayBid", "bestLayBid"]] as const;

// A history with `value` in front, as long as the history keeps.
function pushedFront(value: unknown, list: readonly unknown[]): unknown[] {
  const n = Math.min(LAST_TRADED_HISTORY, list.length + 1);
  const out = [value];
  for (let i = 1; i < n; i++) out.push(list[i - 1]);
  return out;
}
const r4 = (v: number) => roundTo(v, 4);

export function currencyRate(options: CurrencyOptions = {}): number {
  const code = str(options.currencyCode || "GBP").toUpperCase();
  if (code === "GBP") return 1;
  const rate = asDict(options.currencyExchangeRates)[code];
  return isNum(rate) && rate > 0 ? rate : 1;
}

// The first of the market's tick fields that is a probability tick, read as numbers.
const probabilityTick = (raw: unknown): number | undefined => {
  const v = Number(raw);
  return Number.isFinite(v) && v > 0 && v < 1 ? v : undefined;
};
const marketTickOf = (market: Dict): number | undefined =>
  probabilityTick(market.tickSize) ?? probabilityTick(market.orderPriceMinTickSize) ?? probabilityTick(market.tick_size) ?? probabilityTick(market.minimum_tick_size);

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
    const marketTickRaw = marketTickOf(market);
    const marketTick = marketTickRaw !== undefined && (sources <= 1 || !runner.conditionId) ? ticks.normalizeProbabilityTickSize(marketTickRaw) : undefined;
    if (own !== undefined && marketTick !== undefined && marketTick < own && Math.abs(marketTick - own) <= own / 1000) return marketTick;
    if (own !== undefined) return own;
    if (marketTick !== undefined) return marketTick;
    const raw = runner.rawState && typeof runner.rawState === "object" ? keyIndexOf(runner.rawState as LadderState).places : -1;
    const places = Math.max(raw, placesOf(runner.lastPriceTraded as number), placesOf(runner.ltp as number));
    if (places < 0) return undefined;
    return places <= 1 ? 0.1 : places === 2 ? 0.01 : places === 3 ? 0.001 : 0.0001;
  }

  function onProbabilityLadder(runner: Dict, tick: number | undefined): boolean {
    if (hasRoutes(runner) || (tick !== undefined && tick > 0 && tick < 1)) return true;
    return runner.rawState && typeof runner.rawState === "object" ? keyIndexOf(runner.rawState as LadderState).places >= 0 : false;
  }

  // ---- bucketing and helpers --------------------------------------------------------------------

  // What a ladder keeps beside its cells, worked out once per key set: the keys in insertion order,
  // the most decimal places a probability key has, and per display grid which display row each key
  // falls in and which keys make up each row. A new state that only changes cells shares it.
  interface KeyIndex {
    keys: string[];
    nums: number[];
    places: number;
    // Positions of the keys sorted by price, and each key's place in that order (made when needed).
    order?: { sorted: number[]; rank: Map<string, number> };
    grids: Map<string, GridIndex>;
  }
  interface GridIndex {
    members: Map<string, number[]>;
    // The rows in the order a full rebuild makes them.
    rows: string[];
    // Whether every row holds one key (a ladder on the grid's own tick): no two keys share a row.
    single: boolean;
  }
  const keyIndexes = new WeakMap<LadderState, KeyIndex>();
  // The ladder key of each price, remembered: writing a fractional number as text takes far longer
  // than looking it up, and a ladder's prices come from a small set.
  const levelKeys = new Map<number, string>();
  const keyOf = (p: unknown): string => {
    if (typeof p !== "number") return String(p);
    let k = levelKeys.get(p);
    if (k === undefined) {
      k = String(p);
      if (levelKeys.size >= KEY_MEMO_LIMIT) levelKeys.clear();
      levelKeys.set(p, k);
    }
    return k;
  };
  // Decimal places of a probability price (-1 for any other value), remembered per price.
  const pricePlaces = new Map<number, number>();
  const placesOf = (p: number): number => {
    if (!(isNum(p) && p > 0 && p < 1)) return -1;
    let v = pricePlaces.get(p);
    if (v === undefined) {
      v = (String(p).split(".")[1] ?? "").length;
      if (pricePlaces.size >= KEY_MEMO_LIMIT) pricePlaces.clear();
      pricePlaces.set(p, v);
    }
    return v;
  };
  // Keys are price texts from a small set, so what each one means is remembered across states
  // (a state read back from another thread arrives without its index).
  const keyPlaces = new Map<string, number>();
  const placesOfKey = (k: string): number => {
    let v = keyPlaces.get(k);
    if (v === undefined) {
      v = placesOf(Number(k));
      if (keyPlaces.size >= KEY_MEMO_LIMIT) keyPlaces.clear();
      keyPlaces.set(k, v);
    }
    return v;
  };

  // Indexes by key set, so a state read back from another thread finds the index of an earlier
  // state with exactly the same keys.
  const indexesByKeys = new Map<string, KeyIndex[]>();
  const sameKeys = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((k, i) => k === b[i]);

  function rememberIndex(index: KeyIndex): void {
    const { keys } = index;
    const sig = `${keys.length}|${keys[0]}|${keys[keys.length - 1]}`;
    const known = indexesByKeys.get(sig) ?? [];
    if (indexesByKeys.size >= INDEXES_BY_KEYS_LIMIT && !known.length) indexesByKeys.delete(indexesByKeys.keys().next().value as string);
    indexesByKeys.set(sig, [index, ...known.slice(0, INDEXES_PER_SIGNATURE - 1)]);
  }

  function keyIndexOf(state: LadderState): KeyIndex {
    let index = keyIndexes.get(state);
    if (index) return index;
    const keys = Object.keys(state);
    const known = indexesByKeys.get(`${keys.length}|${keys[0]}|${keys[keys.length - 1]}`);
    index = known?.find((i) => sameKeys(i.keys, keys));
    if (!index) {
      let places = -1;
      for (const k of keys) places = Math.max(places, placesOfKey(k));
      index = { keys, nums: keys.map(Number), places, grids: new Map() };
      rememberIndex(index);
    }
    keyIndexes.set(state, index);
    return index;
  }

  // The index of a state made from `prev` by adding `added` keys at the end.
  function extendKeyIndex(prev: LadderState, next: LadderState, added: readonly string[]): void {
    const old = keyIndexes.get(prev);
    if (!old) return;
    if (!added.length) return void keyIndexes.set(next, old);
    // Integer keys go first in an object's own order; such a state is indexed afresh.
    if (added.some((k) => /^(0|[1-9]\d*)$/.test(k))) return void keyIndexes.delete(next);
    let places = old.places;
    for (const k of added) places = Math.max(places, placesOfKey(k));
    const index: KeyIndex = { keys: [...old.keys, ...added], nums: [...old.nums, ...added.map(Number)], places, grids: new Map() };
    // The display grids grow by the new keys rather than being worked out again.
    for (const [gk, grid] of old.grids) {
      const members = new Map(grid.members);
      const rows = [...grid.rows];
      const displayTick = gridTicks.get(gk);
      if (displayTick === undefined) continue;
      let single = grid.single;
      added.forEach((k, j) => {
        const row = rowOfKey(k, displayTick, gk);
        if (row === null) return;
        const list = members.get(row);
        members.set(row, list ? [...list, old.keys.length + j] : [old.keys.length + j]);
        if (!list) rows.push(row);
        else single = false;
      });
      index.grids.set(gk, { members, rows, single });
    }
    keyIndexes.set(next, index);
    rememberIndex(index);
  }

  const gridTicks = new Map<string, number>();
  // The last grid asked for: a fold asks for the same one for every runner.
  const lastGrid = { tick: NaN, view: "", fold: false, key: "" };
  const gridKeyOf = (displayTick: number) => {
    const view = getTickView();
    const fold = getCentsFold();
    if (displayTick === lastGrid.tick && view === lastGrid.view && fold === lastGrid.fold) return lastGrid.key;
    const gk = `${displayTick}|${ticks.resolveDisplayTickSize(displayTick)}|${view}`;
    if (!gridTicks.has(gk)) gridTicks.set(gk, displayTick);
    Object.assign(lastGrid, { tick: displayTick, view, fold, key: gk });
    return gk;
  };

  const keyRows = new Map<string, Map<string, string | null>>();
  // The display row of each key on one grid, as `rowOfKey` remembers them.
  function rowsOfGrid(gk: string): Map<string, string | null> {
    let rows = keyRows.get(gk);
    if (!rows) keyRows.set(gk, (rows = new Map()));
    return rows;
  }
  function rowOfKey(k: string, displayTick: number, gk: string): string | null {
    const rows = rowsOfGrid(gk);
    let row = rows.get(k);
    if (row === undefined) {
      const b = ticks.bucketProbabilityDisplayPrice(Number(k), displayTick);
      row = b === undefined ? null : String(b);
      if (rows.size >= KEY_MEMO_LIMIT) rows.clear();
      rows.set(k, row);
    }
    return row;
  }

  function gridIndex(state: LadderState, displayTick: number, gk: string): GridIndex {
    return gridOf(keyIndexOf(state), displayTick, gk);
  }

  function gridOf(index: KeyIndex, displayTick: number, gk: string): GridIndex {
    let grid = index.grids.get(gk);
    if (grid) return grid;
    const members = new Map<string, number[]>();
    let single = true;
    index.keys.forEach((k, i) => {
      const row = rowOfKey(k, displayTick, gk);
      if (row === null) return;
      const list = members.get(row);
      if (list) list.push(i), (single = false);
      else members.set(row, [i]);
    });
    index.grids.set(gk, (grid = { members, rows: [...members.keys()], single }));
    return grid;
  }

  // One display row: its cells added in the state's own order. The cells are read from `values`
  // (the state's values in key order) when given, which is far quicker than by key on a large state.
  function sumRow(state: LadderState, keys: readonly string[], at: readonly number[], values?: readonly Cell[]): Cell {
    let lay = 0;
    let back = 0;
    let traded = 0;
    let ownTraded: number | undefined;
    for (let j = 0; j < at.length; j++) {
      const i = at[j]!;
      const cell = values ? values[i]! : state[keys[i]!]!;
      lay = r4(lay + cell.lay);
      back = r4(back + cell.back);
      traded = r4(traded + cell.traded);
      if (cell.ownTraded) ownTraded = r4((ownTraded ?? 0) + cell.ownTraded);
    }
    const into: Cell = { lay, back, traded };
    if (ownTraded !== undefined) into.ownTraded = ownTraded;
    return into;
  }

  function bucketState(state: LadderState, displayTick: number): LadderState {
    const key = gridKeyOf(displayTick);
    let byGrid = bucketCache.get(state);
    const hit = byGrid?.get(key);
    if (hit) return hit;
    const { members } = gridIndex(state, displayTick, key);
    const { keys } = keyIndexOf(state);
    const values = memberValues(state, keys) as Cell[];
    const out: LadderState = {};
    for (const [row, at] of members) out[row] = sumRow(state, keys, at, values);
    if (!byGrid) bucketCache.set(state, (byGrid = new Map()));
    byGrid.set(key, out);
    return out;
  }

  // The display rows of `next` from those of `prev` when only the `touched` cells changed: the rows
  // those cells fall in are summed again, every other row is shared.
  // `prior` holds the display rows of the state before the change (taken before a change in place).
  function bucketChanged(prior: Map<string, LadderState> | undefined, next: LadderState, touched: readonly string[] | null, displayTick: number, inPlace = false, writes?: InPlaceWrites): LadderState {
    const key = gridKeyOf(displayTick);
    const prevOut = prior?.get(key);
    if (!prevOut || touched === null) return bucketState(next, displayTick);
    const known = bucketCache.get(next)?.get(key);
    if (known) return known;
    const { members, single } = gridIndex(next, displayTick, key);
    const { keys } = keyIndexOf(next);
    const out: LadderState = inPlace ? prevOut : { ...prevOut };
    // The touched keys are distinct, so on a grid of one key a row each are their rows; on any
    // other a row that two keys share is summed once.
    const seen = single ? null : new Set<string>();
    const done: string[] = [];
    let newRow = false;
    const rows = rowsOfGrid(key);
    for (const k of touched) {
      const known = rows.get(k);
      const row = known === undefined ? rowOfKey(k, displayTick, key) : known;
      if (row === null) continue;
      if (seen) {
        if (seen.has(row)) continue;
        seen.add(row);
      }
      done.push(row);
      const before = out[row];
      const had = before !== undefined || row in out;
      if (!had) newRow = true;
      if (inPlace) writes?.note(out, row, had, before);
      out[row] = sumRow(next, keys, members.get(row)!);
    }
    let byGrid = bucketCache.get(next);
    if (!byGrid) bucketCache.set(next, (byGrid = new Map()));
    byGrid.set(key, out);
    // A row that did not exist before goes where a full rebuild would put it.
    if (newRow) return rebuildOrder(next, out, displayTick, key);
    carrySortedRows(prevOut, out, done);
    return out;
  }

  // Display rows of a record handed over from elsewhere (a state read back from another thread
  // brings no memory of how its rows were made): taken as they stand when they are exactly the
  // rows the raw state's keys make on this grid, in the order a rebuild gives them.
  function trustedRows(prior: Map<string, LadderState> | undefined, state: unknown, raw: LadderState, book: { priorIndex?: KeyIndex } | null, displayTick: number): Map<string, LadderState> | undefined {
    const key = gridKeyOf(displayTick);
    if (prior?.get(key) || !state || typeof state !== "object") return prior;
    // The rows are those of the keys before the change.
    const index = book ? book.priorIndex : keyIndexOf(raw);
    if (!index) return prior;
    return sameKeys(Object.keys(state), gridOf(index, displayTick, key).rows) ? new Map([[key, state as LadderState]]) : prior;
  }

  function rebuildOrder(state: LadderState, rows: LadderState, displayTick: number, key: string): LadderState {
    const out: LadderState = {};
    for (const row of gridIndex(state, displayTick, key).members.keys()) out[row] = rows[row]!;
    bucketCache.get(state)!.set(key, out);
    return out;
  }

  function priceOrder(index: KeyIndex) {
    if (!index.order) {
      const sorted = index.nums.map((_, i) => i).sort((a, b) => index.nums[a]! - index.nums[b]!);
      index.order = { sorted, rank: new Map(sorted.map((i, r) => [index.keys[i]!, r])) };
    }
    return index.order;
  }

  // The best prices on the order grid: the highest with money to back and the lowest with money to
  // lay. Carried from the state before a change and mended from the cells it touched; the ladder is
  // scanned only when nothing is known of it.
  interface GridBest {
    back: string | null;
    lay: string | null;
  }
  const gridBests = new WeakMap<LadderState, GridBest>();

  function scanGridBest(state: LadderState): GridBest {
    const { keys, nums } = keyIndexOf(state);
    const cells = memberValues(state, keys) as Cell[];
    let back: number | null = null;
    let lay: number | null = null;
    for (let i = 0; i < cells.length; i++) {
      const c = cells[i]!;
      if (c.back > 0 && (back === null || nums[i]! > nums[back]!)) back = i;
      if (c.lay > 0 && (lay === null || nums[i]! < nums[lay]!)) lay = i;
    }
    return { back: back === null ? null : keys[back]!, lay: lay === null ? null : keys[lay]! };
  }

  function gridBestOf(known: GridBest | undefined, state: LadderState, touched: readonly string[] | null): GridBest {
    let best: GridBest;
    if (!known || touched === null) best = scanGridBest(state);
    else if (!touched.length) best = known;
    else {
      let { back, lay } = known;
      let lostBack = false;
      let lostLay = false;
      for (const k of touched) {
        const c = state[k]!;
        const p = Number(k);
        if (c.back > 0) {
          if (back === null || p > Number(back)) back = k;
        } else if (k === back) lostBack = true;
        if (c.lay > 0) {
          if (lay === null || p < Number(lay)) lay = k;
        } else if (k === lay) lostLay = true;
      }
      if (lostBack || lostLay) {
        // Walk on from the level that emptied: the next one with money is usually near.
        const index = keyIndexOf(state);
        const { sorted, rank } = priceOrder(index);
        const walk = (from: string, side: "back" | "lay", step: 1 | -1): string | null => {
          for (let r = rank.get(from)!; r >= 0 && r < sorted.length; r += step) {
            const k = index.keys[sorted[r]!]!;
            if (state[k]![side] > 0) return k;
          }
          return null;
        };
        if (lostBack && back !== null) back = walk(back, "back", -1);
        if (lostLay && lay !== null) lay = walk(lay, "lay", 1);
      }
      best = { back, lay };
    }
    gridBests.set(state, best);
    return best;
  }

  // A state's rows by price with their cells, kept beside each display state the bucketing makes
  // so the helpers read arrays instead of looking every price up.
  interface SortedRows {
    keys: string[];
    prices: number[];
    at: Map<string, number>;
    cells: Cell[];
  }
  const sortedRows = new WeakMap<LadderState, SortedRows>();
  // The sorted layout by key set, for states arriving without theirs.
  const layouts = new Map<string, Array<{ own: string[]; layout: Omit<SortedRows, "cells"> }>>();
  function sortedRowsOf(state: LadderState): SortedRows {
    let g = sortedRows.get(state);
    if (g) return g;
    const own = Object.keys(state);
    const sig = `${own.length}|${own[0]}|${own[own.length - 1]}`;
    const known = layouts.get(sig) ?? [];
    let layout = known.find((l) => sameKeys(l.own, own))?.layout;
    if (!layout) {
      const prices = own
        .map(Number)
        .filter(Number.isFinite)
        .sort((a, b) => a - b);
      const keys = prices.map(String);
      layout = { keys, prices, at: new Map(keys.map((k, i) => [k, i])) };
      if (layouts.size >= INDEXES_BY_KEYS_LIMIT && !known.length) layouts.delete(layouts.keys().next().value as string);
      layouts.set(sig, [{ own, layout }, ...known.slice(0, INDEXES_PER_SIGNATURE - 1)]);
    }
    g = { ...layout, cells: layout.keys.map((k) => state[k]!) };
    sortedRows.set(state, g);
    return g;
  }
  // `next` holds the rows of `prev` with the `changed` rows replaced.
  function carrySortedRows(prev: LadderState, next: LadderState, changed: Iterable<string>): void {
    const old = sortedRows.get(prev);
    if (!old) return void sortedRows.delete(next);
    let cells: Cell[] | null = null;
    for (const row of changed) {
      const i = old.at.get(row);
      if (i === undefined) return void sortedRows.delete(next);
      (cells ??= old.cells.slice())[i] = next[row]!;
    }
    // Unchanged rows keep their list, and with it the helpers worked out of them.
    sortedRows.set(next, cells ? { ...old, cells } : old);
  }

  // The figures of one column: lowest and highest prices with money, the second of each, the sum,
  // and the tallest and shortest amounts, added up row by row.
  interface ColumnFigures {
    lo: number | null;
    lo2: number | null;
    hi: number | null;
    hi2: number | null;
    sum: number;
    tallest: number | null;
    shortest: number | null;
  }
  const columnFigures = (): ColumnFigures => ({ lo: null, lo2: null, hi: null, hi2: null, sum: 0, tallest: null, shortest: null });
  function addToColumn(f: ColumnFigures, p: number, v: number): void {
    if (!(v > 0)) return;
    if (f.lo === null) f.lo = p;
    else if (f.lo2 === null) f.lo2 = p;
    f.hi2 = f.hi;
    f.hi = p;
    f.sum += v;
    f.tallest = f.tallest === null || v > f.tallest ? v : f.tallest;
    f.shortest = f.shortest === null || v < f.shortest ? v : f.shortest;
  }
  // Money of the three levels nearest the touch on one side, added from the lowest price up.
  function topThree(cells: readonly Cell[], side: "lay" | "back", fromTop: boolean): number {
    const n = cells.length;
    // The levels picked, in the order found.
    let first = -1;
    let second = -1;
    let third = -1;
    for (let j = 0; j < n && third < 0; j++) {
      const i = fromTop ? n - 1 - j : j;
      if (!(num(cells[i]![side]) > 0)) continue;
      if (first < 0) first = i;
      else if (second < 0) second = i;
      else third = i;
    }
    const at = (i: number) => num(cells[i]![side]);
    let s = 0;
    if (fromTop) {
      if (third >= 0) s += at(third);
      if (second >= 0) s += at(second);
      if (first >= 0) s += at(first);
    } else {
      if (first >= 0) s += at(first);
      if (second >= 0) s += at(second);
      if (third >= 0) s += at(third);
    }
    return s;
  }

  // Helpers by the rows they were worked out of: a change that leaves the display rows as they
  // were (a trade price, a level outside the display grid) reuses them.
  const helpersOf = new WeakMap<readonly Cell[], { reverse: boolean; helpers: ReturnType<typeof workHelpers> }>();
  function calculateHelpers(state: LadderState, reverse = false) {
    const rows = sortedRowsOf(state);
    const known = helpersOf.get(rows.cells);
    if (known && known.reverse === reverse) return known.helpers;
    const helpers = workHelpers(rows, reverse);
    helpersOf.set(rows.cells, { reverse, helpers });
    return helpers;
  }

  function workHelpers({ prices, cells }: SortedRows, reverse: boolean) {
    const L = columnFigures();
    const B = columnFigures();
    const T = columnFigures();
    for (let i = 0; i < cells.length; i++) {
      const c = cells[i]!;
      const p = prices[i]!;
      addToColumn(L, p, num(c.lay));
      addToColumn(B, p, num(c.back));
      addToColumn(T, p, num(c.traded));
    }
    const sumLay = r4(L.sum);
    const sumBack = r4(B.sum);
    // Exchange runners back at the highest lay-column price; token runners at the lowest ask.
    const wl = topThree(cells, "lay", !reverse);
    const wb = topThree(cells, "back", reverse);
    return {
      highest: { lay: L.hi, back: B.hi, traded: T.hi },
      secondHighest: { lay: L.hi2, back: B.hi2, traded: T.hi2 },
      lowest: { lay: L.lo, back: B.lo, traded: T.lo },
      secondLowest: { lay: L.lo2, back: B.lo2, traded: T.lo2 },
      best: { lay: reverse ? L.lo : L.hi, back: reverse ? B.hi : B.lo, traded: T.hi } as Record<string, number | null>,
      secondBest: { lay: reverse ? L.lo2 : L.hi2, back: reverse ? B.hi2 : B.lo2, traded: T.hi2 } as Record<string, number | null>,
      sum: { lay: sumLay, back: sumBack, traded: r4(T.sum) } as Record<string, number | null>,
      tallest: { lay: L.tallest, back: B.tallest, traded: T.tallest },
      shortest: { lay: L.shortest, back: B.shortest, traded: T.shortest },
      wom: { lay: wl + wb > 0 ? wl / (wl + wb) : 0, back: wl + wb > 0 ? wb / (wl + wb) : 0 } as Record<string, number | null>,
      womTotal: { lay: sumLay + sumBack > 0 ? sumLay / (sumLay + sumBack) : 0, back: sumLay + sumBack > 0 ? sumBack / (sumLay + sumBack) : 0 } as Record<string, number | null>,
      grid: prices,
    };
  }

  function createRunnerState(market: Dict, runner: Dict, current?: LadderState): LadderState {
    const tick = runnerTick(runner, market);
    const out: LadderState = {};
    for (const row of ticks.getLadderTicks({ tickSize: tick, state: current ?? null, view: "fullRange" })) out[String(row)] = emptyCell();
    return out;
  }

  // ---- book --------------------------------------------------------------------------------------

  // The book change on top of `prev`. Cells the change does not reach are shared with `prev`; the
  // keys whose cells it rewrote come back as `touched` (null after a full image, which rewrites all).
  interface BookChange {
    state: LadderState;
    touched: string[] | null;
    before: Map<string, Cell | undefined>;
    // What was worked out of the state before the change: its display rows and its best prices.
    priorRows: Map<string, LadderState> | undefined;
    priorBest: GridBest | undefined;
    priorIndex: KeyIndex | undefined;
    added: string[];
  }

  function applyBook(prev: LadderState, update: Dict, fullImage: boolean, rate: number, inPlace: boolean): BookChange {
    const priorRows = bucketCache.get(prev);
    const priorBest = gridBests.get(prev);
    // Indexed before a change in place, so the index grows with the change instead of being made anew.
    const priorIndex = inPlace ? keyIndexOf(prev) : keyIndexes.get(prev);
    const atb = levels(update.atb);
    const atl = levels(update.atl);
    const trd = levels(update.trd);
    const seed = !!update[TRADED_SEED];
    const money = (v: number) => r4(v * rate);
    const touched: string[] = [];
    const added: string[] = [];
    const before = new Map<string, Cell | undefined>();
    let state: LadderState;
    let own: (k: string) => Cell;
    if (fullImage) {
      state = {};
      for (const k of priorIndex?.keys ?? Object.keys(prev)) {
        const c = prev[k]!;
        state[k] = { ...emptyCell(), traded: update.trd === undefined ? c.traded : 0, ...(c.ownTraded ? { ownTraded: c.ownTraded, ownTradedIds: c.ownTradedIds } : {}) };
      }
      own = (k) => {
        let c = state[k];
        if (!c) (c = state[k] = emptyCell()), added.push(k);
        return c;
      };
    } else {
      state = inPlace ? prev : copyMembers(prev);
      if (inPlace) {
        // Nothing worked out of the old cells stays attached to the rewritten state.
        bucketCache.delete(prev);
        gridBests.delete(prev);
        sortedRows.delete(prev);
      }
      own = (k) => {
        let c = state[k];
        if (before.has(k)) return c!;
        before.set(k, c);
        if (!c) {
          c = state[k] = emptyCell();
          added.push(k);
        } else c = state[k] = { ...c };
        touched.push(k);
        return c;
      };
      const clear = asList(update[CLEAR_STATE_KEYS]).map(str);
      if (clear.length) {
        const clearLay = clear.includes("lay");
        const clearBack = clear.includes("back");
        // The levels the change writes on a side it clears, for that side alone.
        const layKeep = clearLay ? new Set(atb.map(([p]) => keyOf(p))) : null;
        const backKeep = clearBack ? new Set(atl.map(([p]) => keyOf(p))) : null;
        const keys = (priorIndex ?? keyIndexOf(prev)).keys;
        for (let i = 0; i < keys.length; i++) {
          const k = keys[i]!;
          const c = prev[k]!;
          if (layKeep && c.lay !== 0 && !layKeep.has(k)) own(k).lay = 0;
          if (backKeep && c.back !== 0 && !backKeep.has(k)) own(k).back = 0;
        }
      }
    }
    for (const [p, s] of atb) own(keyOf(p)).lay = money(s);
    for (const [p, s] of atl) own(keyOf(p)).back = money(s);
    for (const [p, s] of trd) {
      const cell = own(keyOf(p));
      if (seed || fullImage) cell.traded = money(s);
      else if (s !== 0) cell.traded = r4(cell.traded + money(s));
    }
    for (const t of asList(update._ownTrd)) {
      const [p, s, id] = Array.isArray(t) ? t : [];
      if (!Number.isFinite(Number(p)) || !Number.isFinite(Number(s)) || id === undefined) continue;
      const key = keyOf(Number(p));
      const ids = state[key]?.ownTradedIds ?? [];
      if (ids.includes(String(id))) continue;
      const cell = own(key);
      cell.ownTradedIds = [...ids, String(id)];
      cell.ownTraded = r4((cell.ownTraded ?? 0) + money(Number(s)));
    }
    extendKeyIndex(prev, state, added);
    return { state, touched: fullImage ? null : touched, before, priorRows, priorBest, priorIndex, added };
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
    // Orders the merge leaves alone stay the records the runner held; the merge writes only into
    // orders it made itself (the incoming ones are made for it).
    const list = prevAll.slice();
    const made = new Set<Dict>(incoming);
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
        if (i >= 0) made.add((list[i] = { ...list[i], ...o }));
        else list.push(o);
        // A fill of an order the bet service announced itself lowers what that order has left;
        // each fill counts once, however often it is reported.
        const taker = str(o.takerOrderId);
        const fillId = str(o.orderId ?? o.betId) || fillFingerprint(o);
        const at = taker ? list.findIndex((x) => !x._fullMatched && orderId(x) === taker && x._source === "synthetic-order") : -1;
        if (at >= 0) {
          let synthetic = list[at]!;
          const applied = asList(synthetic._appliedFillIds).map(str);
          if (!applied.includes(fillId)) {
            if (!made.has(synthetic)) made.add((synthetic = list[at] = { ...synthetic }));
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
        made.add(
          (list[i] = {
            ...old,
            ...o,
            sizeRemaining: remaining ?? old.sizeRemaining,
            _lifecycleState: mergeLifecycleState(o._lifecycleState ?? old._lifecycleState, old._lifecycleState),
            _internalToMatch: old._internalToMatch,
            ...(applied.length ? { _appliedFillIds: applied } : {}),
          }),
        );
      } else made.add(list[list.push({ ...o, placedDate: o.placedDate ?? new Date(now).toISOString() }) - 1]!);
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
    const tick = ticks.resolveDisplayTickSize((o._displayIntent ? asDict(o._displayIntent).displayTick : undefined) ?? runner.tickSize ?? market.tickSize);
    const price = num(o.price);
    if (!(price > 0 && price < 1) && !(hasRoutes(runner) && price > 0)) return o;
    const display = price > 0 && price < 1 ? ticks.bucketOrderGridPrice(price, tick) ?? price : price;
    // Already priced so: the order as it is.
    const shown = o._displayIntent;
    if (Object.is(o.price, display) && Object.hasOwn(o, "_displayPrice") && Object.is(o._displayPrice, display) && Object.hasOwn(o, "rawPrice") && Object.is(o.rawPrice, raw)) {
      if (!shown || (asDict(shown) === shown && Object.hasOwn(shown, "displayPrice") && Object.is((shown as Dict).displayPrice, display))) return o;
    }
    const intent = o._displayIntent ? { ...asDict(o._displayIntent), displayPrice: display } : null;
    return { ...o, price: display, _displayPrice: display, rawPrice: raw, ...(intent ? { _displayIntent: intent } : {}) };
  }

  // Whether an order's display intent already is `stored` as repricing leaves it: the same members
  // in the same order, the display price apart (added last when `stored` has none).
  function holdsIntent(current: unknown, stored: Dict): boolean {
    if (!current || asDict(current) !== current) return false;
    const c = current as Dict;
    const keys = Object.keys(c);
    const own = Object.keys(stored);
    const expected = Object.hasOwn(stored, "displayPrice") ? own : [...own, "displayPrice"];
    if (keys.length !== expected.length) return false;
    for (let i = 0; i < keys.length; i++) {
      const k = keys[i]!;
      if (k !== expected[i]) return false;
      if (k !== "displayPrice" && !Object.is(c[k], stored[k])) return false;
    }
    return true;
  }

  // An order with its queue estimate: the order itself when it already holds that estimate.
  const withEstimate = (o: Dict, estimate: unknown): Dict =>
    Object.hasOwn(o, "_internalToMatch") && Object.is(o._internalToMatch, estimate) ? o : { ...o, _internalToMatch: estimate };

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

  // What the views of a ladder changed in place are worked out from when a run of changes holds
  // them back: the display rows and best prices from before the run, and the keys it touched
  // (null: every key).
  interface HeldViews {
    priorRows: Map<string, LadderState> | undefined;
    priorBest: GridBest | undefined;
    touched: string[] | null;
    // The keys in `touched`, once a second change joins them.
    seen?: Set<string>;
  }
  const heldViews = new WeakMap<LadderState, HeldViews>();

  // The keys a change touched, joined to those of the held views (which only the run holds, so
  // they grow in place).
  function joinTouched(views: HeldViews, b: string[]): void {
    const a = views.touched;
    if (a === null) return;
    if (!a.length) {
      views.touched = b;
      views.seen = undefined;
      return;
    }
    const seen = (views.seen ??= new Set(a));
    for (const k of b) if (!seen.has(k)) seen.add(k), a.push(k);
  }

  // The ladder with the virtual bets added: the ladder itself when there are none.
  function fullLadder(rawState: LadderState, virtual: { lay: unknown[]; back: unknown[] }): LadderState {
    if (!virtual.lay.length && !virtual.back.length) return rawState;
    const rawFull: LadderState = {};
    for (const [k, c] of Object.entries(rawState)) rawFull[k] = { ...c };
    for (const [p, s] of virtual.lay as [number, number][]) (rawFull[keyOf(p)] ??= emptyCell()).lay = s;
    for (const [p, s] of virtual.back as [number, number][]) (rawFull[keyOf(p)] ??= emptyCell()).back = s;
    return rawFull;
  }

  // A runner's ladder on the display grid, with and without virtual bets, and its helpers.
  function paintRows(runner: Dict, rawState: LadderState, rawFull: LadderState, virtual: unknown, probability: boolean, displayTick: number | undefined, views: HeldViews, inPlace: boolean, writes: InPlaceWrites | undefined): void {
    runner.state = probability ? bucketChanged(views.priorRows, rawState, views.touched, displayTick!, inPlace, writes) : rawState;
    runner.fullState = probability ? (rawFull !== rawState ? bucketState(rawFull, displayTick!) : runner.state) : rawFull;
    runner.virtualBets = virtual;
    // Figures worked out again to the same values stay the objects the runner held.
    const helpers = calculateHelpers(runner.state as LadderState, hasRoutes(runner)) as Dict;
    for (const k in helpers) if (!sameFlat(runner[k], helpers[k])) runner[k] = helpers[k];
  }

  function paintGridBest(runner: Dict, rawState: LadderState, rawFull: LadderState, orderTick: number | undefined, views: HeldViews): void {
    if (!hasRoutes(runner) || orderTick !== 0.001) return;
    const best = rawFull === rawState ? gridBestOf(views.priorBest, rawState, views.touched) : scanGridBest(rawFull);
    runner.orderGridBest = sameOr(runner.orderGridBest, { back: best.back === null ? null : Number(best.back), lay: best.lay === null ? null : Number(best.lay) });
  }

  // Whether a runner's ladder views wait for a later change of the same run (see `settleViews`).
  const holdsViews = (runner: Dict): boolean => !!runner.rawState && typeof runner.rawState === "object" && heldViews.has(runner.rawState as LadderState);

  // The runner with the views its ladder's last changes held back, for a fold that ends a run of
  // changes without changing this runner itself.
  function settleViews(current: RunnerRecord, market: Dict = {}, currency: CurrencyOptions = {}): RunnerRecord {
    const rawState = current.rawState as LadderState;
    const views = heldViews.get(rawState);
    if (!views) return current;
    heldViews.delete(rawState);
    const runner: Dict = { ...current };
    const tick = runnerTick(runner, market);
    const probability = onProbabilityLadder(runner, tick);
    const raw = asDict(runner.rawVirtualBets);
    const rawFull = fullLadder(rawState, { lay: asList(raw.lay), back: asList(raw.back) });
    const writes = currency[OWNED_LADDERS] === true ? currency[IN_PLACE_WRITES] : undefined;
    runner.rawFullState = rawFull;
    paintRows(runner, rawState, rawFull, runner.virtualBets, probability, probability ? ticks.resolveDisplayTickSize(tick) : undefined, views, true, writes);
    paintGridBest(runner, rawState, rawFull, probability ? ticks.resolveOrderGridTick(tick) : undefined, views);
    return runner;
  }

  // The orders a fold worked out, with what their prices, display intents and cancel marks were
  // worked out from: a later change that brings no order of its own, under the same, leaves them as
  // they are apart from the queue estimates of orders on the prices it touched.
  const pricedOrders = new WeakMap<object, string>();
  const tickText = (v: unknown): string => (v === undefined || v === null ? "" : keyOf(v));
  // The text is remembered per runner while what it is made of stays the same, so it is one
  // string from one change to the next and compares at once.
  interface Pricing {
    view: string;
    fold: boolean;
    runnerTick: unknown;
    marketTick: unknown;
    routes: boolean;
    intents: number;
    marks: number;
    text: string;
  }
  const pricings = new Map<string, Pricing>();
  const pricingOf = (runner: Dict, market: Dict): string => {
    const marks = cancelMarksVersion();
    if (marks === null) return "";
    const view = getTickView();
    const fold = getCentsFold();
    const routes = hasRoutes(runner);
    const intents = displayIntentsVersion();
    const selection = str(runner.selectionId);
    const known = pricings.get(selection);
    if (known && known.view === view && known.fold === fold && Object.is(known.runnerTick, runner.tickSize) && Object.is(known.marketTick, market.tickSize) && known.routes === routes && known.intents === intents && known.marks === marks) return known.text;
    const text = `${view}|${fold}|${tickText(runner.tickSize)}|${tickText(market.tickSize)}|${routes}|${selection}|${intents}|${marks}`;
    if (pricings.size >= KEY_MEMO_LIMIT) pricings.clear();
    pricings.set(selection, { view, fold, runnerTick: runner.tickSize, marketTick: market.tickSize, routes, intents, marks, text });
    return text;
  };
  const ORDER_CHANGE_KEYS: ReadonlySet<string> = new Set(["uo", "mb", "ml", "fullImage", "_matchedStatusPatches", "_matchedStatusPatch", "pending"]);

  // The ladder key of each unmatched order, by list: a list carried through many changes is read once.
  const priceKeys = new WeakMap<readonly Dict[], string[]>();
  function priceKeysOf(unmatched: readonly Dict[]): string[] {
    let keys = priceKeys.get(unmatched);
    if (!keys) priceKeys.set(unmatched, (keys = unmatched.map((o) => keyOf(isNum(o.rawPrice) ? o.rawPrice : o.price))));
    return keys;
  }

  // The runner's orders after a change of prices alone: the queue estimates of unmatched orders
  // move with the cells the change rewrote.
  function carriedOrders(prevOrders: Dict, u: Dict, pricing: string, book: BookChange | null, rawState: LadderState): { all: Dict[]; matched: Dict[]; unmatched: Dict[] } | null {
    if (pricedOrders.get(prevOrders) !== pricing) return null;
    // The change's own members are walked, far fewer lookups than asking it for each order key.
    for (const k in u) if (ORDER_CHANGE_KEYS.has(k) && u[k] !== undefined) return null;
    const { all, matched, unmatched } = prevOrders as { all: Dict[]; matched: Dict[]; unmatched: Dict[] };
    // An order both matched and unmatched would be listed matched with its older estimate.
    for (const o of matched) if (!o._fullMatched) return null;
    if (!book || !book.before.size) return { all, matched, unmatched };
    let next: Dict[] | null = null;
    const keys = priceKeysOf(unmatched);
    for (let i = 0; i < unmatched.length; i++) {
      const key = keys[i]!;
      if (!book.before.has(key)) continue;
      const o = unmatched[i]!;
      const moved = withEstimate(o, queueEstimate(o, book.before.get(key), rawState[key]));
      if (moved !== o) (next ??= unmatched.slice())[i] = moved;
    }
    if (!next) return { all, matched, unmatched };
    const estimates = new Map(next.map((o) => [orderId(o), o._internalToMatch] as const));
    return { all: all.map((o) => (!o._fullMatched && estimates.has(orderId(o)) ? withEstimate(o, estimates.get(orderId(o))) : o)), matched, unmatched: next };
  }

  // ---- create and update -----------------------------------------------------------------------

  function update(current: RunnerRecord, change: RunnerRecord, market: Dict = {}, currency: CurrencyOptions = {}, extraChecks: readonly ExtraCheck[] = []) {
    const now = Date.now();
    const rate = currencyRate(currency);
    const prev = current ?? {};
    const u = change ?? {};
    const runner: Dict = { ...prev };
    for (const k in u) {
      if (!Object.hasOwn(u, k) || CHANGE_ONLY_KEYS.has(k)) continue;
      runner[k] = u[k];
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
    const hasBook = BOOK_KEYS.some((k) => u[k] !== undefined) || fullBookImage;
    const inPlace = currency[OWNED_LADDERS] === true && prev.rawState !== undefined;
    const book = hasBook ? applyBook(prevRaw, u, fullBookImage, rate, inPlace) : null;
    const writes = inPlace ? currency[IN_PLACE_WRITES] : undefined;
    if (writes && book && book.state === prevRaw) book.before.forEach((c, k) => writes.note(prevRaw, k, c !== undefined, c));
    const rawState = book ? book.state : prevRaw;
    runner.rawState = rawState;
    const prevVirtual = asDict(prev.rawVirtualBets);
    const virtual = sameOr(prev.rawVirtualBets, {
      lay: u.bdatb !== undefined ? levels(u.bdatb).map(([p, s]) => [p, r4(s * rate)]) : asList(prevVirtual.lay),
      back: u.bdatl !== undefined ? levels(u.bdatl).map(([p, s]) => [p, r4(s * rate)]) : asList(prevVirtual.back),
    });
    runner.rawVirtualBets = virtual;
    const tick = runnerTick(runner, market);
    const probability = onProbabilityLadder(runner, tick);
    const displayTick = probability ? ticks.resolveDisplayTickSize(tick) : undefined;
    const orderTick = probability ? ticks.resolveOrderGridTick(tick) : undefined;
    // Only the last of a run of changes is read: the views of its ladder are worked out there, once.
    const hold = inPlace && probability && currency[LATER_CHANGES_FOLLOW] === true && Object.hasOwn(prev, "state") && Object.hasOwn(prev, "highest") && (!(hasRoutes(runner) && orderTick === 0.001) || Object.hasOwn(prev, "orderGridBest"));
    const rawFull = hold ? rawState : fullLadder(rawState, virtual);
    if (!hold) runner.rawFullState = rawFull;

    // last traded and volume
    const ltp = isNum(u.ltp) ? u.ltp : isNum(u.lastPriceTraded) ? u.lastPriceTraded : prev.rawLastPriceTraded ?? prev.lastPriceTraded;
    if (isNum(ltp)) {
      runner.rawLastPriceTraded = ltp;
      runner.lastPriceTraded = probability && ltp > 0 && ltp < 1 ? ticks.bucketProbabilityDisplayPrice(ltp, displayTick) ?? ltp : ltp;
      const rawHist = asList(prev.rawLastTradedHistory);
      if (rawHist[0] !== ltp) {
        runner.rawLastTradedHistory = pushedFront(ltp, rawHist);
        runner.lastTradedHistory = pushedFront(runner.lastPriceTraded, asList(prev.lastTradedHistory));
      }
    }
    if (isNum(u.tv)) runner.totalMatched = r4(u.tv * rate);
    else if (isNum(u.totalMatched)) runner.totalMatched = u.totalMatched;

    // display grid
    const held = heldViews.get(prevRaw);
    let views: HeldViews;
    if (held) {
      views = held;
      if (book && book.touched === null) views.touched = null;
      else if (book) joinTouched(views, book.touched!);
    } else {
      let priorRows = book ? book.priorRows : bucketCache.get(rawState);
      if (probability && inPlace) priorRows = trustedRows(priorRows, prev.state, rawState, book, displayTick!);
      views = { priorRows, priorBest: book ? book.priorBest : gridBests.get(rawState), touched: book ? book.touched : [] };
    }
    // Held views stay with the ladder until the run's last change works them out.
    if (hold) {
      if (views !== held || rawState !== prevRaw) {
        if (held) heldViews.delete(prevRaw);
        heldViews.set(rawState, views);
      }
      runner.virtualBets = virtual;
    } else {
      if (held) heldViews.delete(prevRaw);
      paintRows(runner, rawState, rawFull, virtual, probability, displayTick, views, inPlace, writes);
    }

    // best prices
    for (const [rawKey, key] of BEST_KEYS) {
      const v = u[key] ?? prev[rawKey];
      if (isNum(v)) {
        runner[rawKey] = v;
        runner[key] = probability && v > 0 && v < 1 ? ticks.bucketOrderGridPrice(v, orderTick) ?? v : v;
      }
    }
    if (!hold) paintGridBest(runner, rawState, rawFull, orderTick, views);

    // orders
    const prevOrders = asDict(prev.activeOrders);
    const oldState = prev.rawState as LadderState | undefined;
    const selection = str(runner.selectionId);
    const pricing = inPlace ? pricingOf(runner, market) : "";
    const carried = pricing ? carriedOrders(prevOrders, u, pricing, book, rawState) : null;
    let all: Dict[];
    let matched: Dict[];
    let unmatched: Dict[];
    if (carried) ({ all, matched, unmatched } = carried);
    else {
      const prevAll = asList(prevOrders.all).map(asDict);
      const incoming: Dict[] = [
        ...asList(u.uo).map((o) => mapUnmatched(o, u)),
        ...asList(u.mb).map((l) => mapMatched(l, "BACK", runner, now)),
        ...asList(u.ml).map((l) => mapMatched(l, "LAY", runner, now)),
      ];
      all = prevAll;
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
        if (intent._isCloseOrder) return sameOrder(o, reprice(o, runner, market));
        const stored = lookupDisplayIntent(o.takerOrderId) ?? lookupDisplayIntent(o.orderId) ?? lookupDisplayIntent(o.betId);
        return sameOrder(o, reprice(stored && !holdsIntent(o._displayIntent, stored as unknown as Dict) ? { ...o, _displayIntent: { ...stored } } : o, runner, market));
      });
      all = dedupeShadowFills(all, { fresh: true });
      matched = sameItems(all.filter((o) => isFullyMatched(o) && o.placedDate), prevOrders.matched);
      unmatched = all
        .filter((o) => !o._fullMatched && isLiveUnmatched(o))
        .filter((o) => {
          const intent = asDict(o._displayIntent);
          if (intent.displayRunnerId !== undefined && str(intent.displayRunnerId) !== selection) return false;
          return !isOwnCancelled(orderId(o), now);
        })
        .map((o) => {
          const key = keyOf(isNum(o.rawPrice) ? o.rawPrice : o.price);
          const oldCell = oldState && book?.before.has(key) ? book.before.get(key) : oldState?.[key];
          return withEstimate(o, queueEstimate(o, oldCell, rawState[key]));
        });
      // The queue estimate lives on the order itself, so the next update starts from it.
      const estimates = new Map(unmatched.map((o) => [orderId(o), o._internalToMatch] as const));
      all = sameItems(all.map((o) => (!o._fullMatched && estimates.has(orderId(o)) ? withEstimate(o, estimates.get(orderId(o))) : o)), prevOrders.all);
      unmatched = sameItems(unmatched, prevOrders.unmatched);
    }
    let pending = asList(u.pending ?? prevOrders.pending);
    const actions: RunnerAction[] = [];
    if (str(market.status) === "OPEN" && str(runner.status) !== "CLOSED") {
      const stay: unknown[] = [];
      for (const b of pending) {
        if (str(asDict(b).type) === "SUSPENDED") actions.push({ scope: "runner", type: "should_place_suspended_bet", selectionId: selection, marketId: runner.marketId, bet: b });
        else stay.push(b);
      }
      if (stay.length !== pending.length) pending = stay;
    }
    if (str(market.status) === "CLOSED") pending = [];
    const orders = sameOrders(prevOrders, all, matched, unmatched, pending);
    runner.activeOrders = orders;
    if (pricing && pricedOrders.get(orders) !== pricing) pricedOrders.set(orders, pricing);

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
    // Most runners hold no position: deleting a member a record lacks is not free.
    else if (Object.hasOwn(runner, "_userPosition")) delete runner._userPosition;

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

  return { create, update, settleViews, holdsViews, createRunnerState, calculateHelpers, findLastTradedPrice, reprojectDisplay, bets };
}

const lower = (v: unknown): string => str(v).toLowerCase();

// `next`, or `prev` when it holds the very same members: a record that readers already hold stays
// the one they hold.
const sameOr = <T>(prev: unknown, next: T): T => (sameFlat(prev, next) ? (prev as T) : next);

// `list`, or `prev` when it holds the very same items.
function sameItems<T>(list: T[], prev: unknown): T[] {
  if (!Array.isArray(prev) || prev === list || prev.length !== list.length) return list;
  for (let i = 0; i < list.length; i++) if (prev[i] !== list[i]) return list;
  return prev as T[];
}

// A runner's order lists, as the record it held before when they are the very same.
function sameOrders(prev: Dict, all: unknown[], matched: unknown[], unmatched: unknown[], pending: unknown[]): Dict {
  if (prev.all === all && prev.matched === matched && prev.unmatched === unmatched && prev.pending === pending) {
    const keys = Object.keys(prev);
    if (keys.length === 4 && keys[0] === "all" && keys[1] === "matched" && keys[2] === "unmatched" && keys[3] === "pending") return prev;
  }
  return { all, matched, unmatched, pending };
}

// `next` when it differs from `prev`, else `prev`: an order worked out again to the very same
// members (in the same order, its display intent too) stays the one object, so records that hold
// it share it.
function sameOrder(prev: Dict, next: Dict): Dict {
  if (prev === next) return prev;
  const a = Object.keys(prev);
  const b = Object.keys(next);
  if (a.length !== b.length) return next;
  for (let i = 0; i < a.length; i++) {
    const k = a[i]!;
    if (k !== b[i]) return next;
    const x = prev[k];
    const y = next[k];
    if (Object.is(x, y)) continue;
    if (k !== "_displayIntent" || !sameValue(x, y)) return next;
  }
  return prev;
}

export type RunnerLadderState = ReturnType<typeof createRunnerLadderState>;
