// Records shared by the positions model: positions, ledger entries, display intents.

export type Dict = Record<string, unknown>;

export type PositionSide = "back" | "lay" | null;

// A runner's holding as the ladder, the bet panel, cash-out planning and P&L read it.
export interface RunnerPosition {
  yesShares: number;
  noShares: number;
  avgYesEntry: number;
  avgNoEntry: number;
  realizedPnL: number;
  feesPaid: number;
  isHedged: boolean;
  canCashout: boolean;
  positionSide: PositionSide;
  _source: string;
  _restRecentSellTsYes?: number;
  _restRecentSellTsNo?: number;
  _restJudgedStaleYes?: boolean;
  _restJudgedStaleNo?: boolean;
  _exchangeUnconfirmed?: boolean;
  _binaryIndependent?: boolean;
  _mirrorNoShares?: boolean;
  [extra: string]: unknown;
}

// How an order is shown on the exchange-style ladder.
export interface DisplayIntent {
  displayMarketId: string;
  displayRunnerId: string;
  displaySide: "back" | "lay";
  displayPrice?: number;
  displayStakeValue?: number;
  displayTypedValue?: number;
  displayTick?: number;
  _isCloseOrder?: boolean;
  _smartRouted?: boolean;
}

export type LifecycleStatus = "matched" | "mined" | "failed";

// One own fill in the trade ledger.
export interface LedgerEntry {
  tradeId: string;
  _shadowTradeId: string;
  _rawTradeId?: string | null;
  _takerOrderId?: string | null;
  _clobTradeId?: string;
  _userMakerOrderId?: string;
  _owner?: string;
  _transactionHash?: string;
  conditionId: string;
  tokenId: string;
  side: "BUY" | "SELL";
  size: number;
  rawPrice: number;
  ts: number;
  traderSide: "TAKER" | "MAKER" | null;
  feeRate: number;
  feesPaidServer?: number | null;
  fillValue?: number;
  usdcValue?: number;
  lifecycleStatus: LifecycleStatus;
  failedAt?: number;
  displayIntent: DisplayIntent | null;
  _unledgeredBasis?: number;
  _source: string;
  _receivedAt?: number;
  _seq?: number;
}

export const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : 0;
};
export const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
export const str = (v: unknown): string => (v === undefined || v === null ? "" : String(v));
export const lower = (v: unknown): string => str(v).toLowerCase();

export function roundTo(value: number, places: number): number {
  if (!Number.isFinite(value)) return 0;
  const f = 10 ** places;
  const r = Math.round(value * f + (value >= 0 ? 1e-9 : -1e-9)) / f;
  return Object.is(r, -0) ? 0 : r;
}

// Venue times: at most 10 integer digits are seconds, longer ones milliseconds.
export function toMs(value: unknown, fallback: number): number {
  const n = typeof value === "string" && /^\d+(\.\d+)?$/.test(value.trim()) ? Number(value) : value;
  if (isNum(n)) return n <= 1e12 ? n * 1000 : n;
  if (typeof value === "string" && value) {
    const parsed = Date.parse(value);
    if (Number.isFinite(parsed)) return parsed;
  }
  return fallback;
}

export function asDict(v: unknown): Dict {
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Dict) : {};
}

export function asList(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

// Whether two values hold the same: numbers, texts and flags alike, lists and plain records with the
// same members in the same order.
export function sameValue(a: unknown, b: unknown, depth = 0): boolean {
  if (Object.is(a, b)) return true;
  if (!a || !b || typeof a !== "object" || typeof b !== "object" || depth > 8) return false;
  // Walked by index rather than by callback: this runs for many figures of every fold.
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    // Holes in `a` are passed over, as `every` passes them.
    for (let i = 0; i < a.length; i++) {
      const x = a[i];
      if ((x !== undefined || i in a) && !sameValue(x, b[i], depth + 1)) return false;
    }
    return true;
  }
  if (Array.isArray(b) || Object.getPrototypeOf(a) !== Object.prototype || Object.getPrototypeOf(b) !== Object.prototype) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    const k = ka[i]!;
    if (k !== kb[i] || !sameValue((a as Dict)[k], (b as Dict)[k], depth + 1)) return false;
  }
  return true;
}

// Whether two values are one, or two lists with the very same elements, or two plain records of
// at most 16 members with the very same members in the same order: one level deep, as a runner's
// figures are compared.
const flatKeys: string[] = [];
export function sameFlat(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (!a || !b || typeof a !== "object" || typeof b !== "object") return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b) || Object.getPrototypeOf(a) !== Object.prototype || Object.getPrototypeOf(b) !== Object.prototype) return false;
  let n = 0;
  for (const k in a) {
    if (n === 16) return false;
    flatKeys[n++] = k;
  }
  let i = 0;
  for (const k in b) if (i >= n || k !== flatKeys[i++] || !Object.is((a as Dict)[k], (b as Dict)[k])) return false;
  return i === n;
}

// A value kept under an object for as long as what it was worked out of is the very same values,
// member for member: `get` answers it only for the same inputs, `set` keeps the newest.
export function keptWhileSame<V>() {
  const kept = new WeakMap<object, { inputs: readonly unknown[]; value: V }>();
  return {
    get(key: object, inputs: readonly unknown[]): V | undefined {
      const k = kept.get(key);
      return k && sameFlat(k.inputs, inputs) ? k.value : undefined;
    },
    set(key: object, inputs: readonly unknown[], value: V): void {
      kept.set(key, { inputs, value });
    },
  };
}

// Records with more members than this (a price ladder's levels) have their values listed member by
// member: `Object.values` costs several times more once the engine keeps them as hash tables,
// which it does for objects that large.
export const LARGE_RECORD = 64;

// Whether a record's members are named by numbers, as a ladder's price levels are: every new set of
// such names makes the engine build new hidden shapes, so such records are hash tables from the start.
export const numberNamed = (first: string | undefined): boolean => {
  const c = first === undefined ? 0 : first.charCodeAt(0);
  return c >= 48 && c <= 57;
};

// Sets an own member, also one named "__proto__" (venue text can hold any name).
export function putMember(into: Dict, k: string, v: unknown): void {
  if (k === "__proto__") Object.defineProperty(into, k, { value: v, enumerable: true, writable: true, configurable: true });
  else into[k] = v;
}

// `Object.values(o)`; `keys` are `Object.keys(o)` when the caller has them.
export function memberValues(o: object, keys?: readonly string[]): unknown[] {
  const ks = keys ?? Object.keys(o);
  if (ks.length <= LARGE_RECORD) return Object.values(o);
  const out = new Array<unknown>(ks.length);
  for (let i = 0; i < ks.length; i++) out[i] = (o as Dict)[ks[i]!];
  return out;
}

// `{ ...o }`: the same own members in the same order, as a new plain record. The spread itself,
// also for a ladder's few hundred levels: JavaScriptCore, which runs the pages and their workers,
// copies a hash-table record natively in a third of the time a loop of stores takes it in its
// interpreter and in half once compiled (358 levels: 37 against 101 us, 29 against 57), and the
// copy then reads and writes as fast. (V8 is the other way round; Node only runs the tests.)
export function copyMembers<T extends object>(o: T): T {
  return { ...o };
}

// `Number.isFinite` is false for anything but a number.
const isPair = (l: unknown): l is [number, number] => Array.isArray(l) && l.length === 2 && Number.isFinite(l[0]) && Number.isFinite(l[1]);

// Price levels, as [price, size] lists or { price, size } records, as [price, size] pairs of finite
// numbers; a list already in that form is read as it is (callers never change it).
export function priceLevels(v: unknown): [number, number][] {
  const list = asList(v);
  if (list.every(isPair)) return list as [number, number][];
  return list
    .map((l) => (Array.isArray(l) ? [Number(l[0]), Number(l[1])] : [Number(asDict(l).price), Number(asDict(l).size)]))
    .filter(([p, s]) => Number.isFinite(p) && Number.isFinite(s)) as [number, number][];
}
