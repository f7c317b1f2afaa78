// The bets list beside the ladders: its options and their storage, filtering and grouping of bets,
// row keys and signatures, and the age texts. Pure apart from the storage handed in.

export const BETS_LIST_COLUMNS = Object.freeze(["time", "runner", "side", "stake", "odds"] as const);
export type BetsListColumn = (typeof BETS_LIST_COLUMNS)[number];
export const DEFAULT_BETS_LIST_COLUMNS: readonly BetsListColumn[] = Object.freeze(["runner", "stake", "odds"]);
export const BETS_LIST_OPTIONS_KEY = "betsListOptions";

export interface BetsListOptions {
  notHedged: boolean;
  groupByRunner: boolean;
  hideMerges: boolean;
  columns: BetsListColumn[];
}

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => !!v && typeof v === "object" && !Array.isArray(v);
const isColumn = (c: unknown): c is BetsListColumn => (BETS_LIST_COLUMNS as readonly unknown[]).includes(c);
const inCatalogueOrder = (set: ReadonlySet<BetsListColumn>) => BETS_LIST_COLUMNS.filter((c) => set.has(c));

export function normalizeBetsListOptions(value: unknown): BetsListOptions {
  const v = isRec(value) ? value : {};
  const columns = inCatalogueOrder(new Set(Array.isArray(v.columns) ? v.columns.filter(isColumn) : []));
  return {
    notHedged: v.notHedged === true,
    groupByRunner: v.groupByRunner === true,
    hideMerges: v.hideMerges === true,
    columns: columns.length ? columns : [...DEFAULT_BETS_LIST_COLUMNS],
  };
}

export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function readBetsListOptions(storage: TextStorage | null | undefined): BetsListOptions {
  try {
    const text = storage?.getItem(BETS_LIST_OPTIONS_KEY);
    return normalizeBetsListOptions(text ? JSON.parse(text) : null);
  } catch {
    return normalizeBetsListOptions(null);
  }
}

export function writeBetsListOptions(storage: TextStorage | null | undefined, options: unknown): void {
  try {
    storage?.setItem(BETS_LIST_OPTIONS_KEY, JSON.stringify(normalizeBetsListOptions(options)));
  } catch {
    // a full or blocked storage keeps the options for this page only
  }
}

export function toggleBetsListColumn(columns: readonly BetsListColumn[], column: unknown): BetsListColumn[] {
  if (!isColumn(column)) return [...columns];
  const set = new Set(columns);
  if (set.has(column)) {
    if (set.size <= 1) return [...columns];
    set.delete(column);
  } else set.add(column);
  return inCatalogueOrder(set);
}

// ---- filtering and grouping -----------------------------------------------------------------------

const idText = (v: unknown): string | null => (v === undefined || v === null || v === "" ? null : String(v));
const runnerIdOf = (r: Rec) => idText(r.selectionId) ?? idText(r.id);

// Runners whose position is not flat: no inventory known, or the two sides differ by over 0.1.
export function openRunnerIds(runners: readonly unknown[]): Set<string> {
  const out = new Set<string>();
  for (const r of runners) {
    if (!isRec(r)) continue;
    const id = runnerIdOf(r);
    if (id === null) continue;
    const inv = r.runnerInventory;
    if (!isRec(inv) || Math.abs((Number(inv.yesShares) || 0) - (Number(inv.noShares) || 0)) > 0.1) out.add(id);
  }
  return out;
}

const MERGE_TYPES = new Set(["MERGE", "REDEEM"]);
const MERGE_SOURCES = new Set(["inferred-merge", "inferred-redeem"]);

export function filterBetsList<T>(bets: readonly T[], { notHedged = false, hideMerges = false, openRunnerIds: open }: { notHedged?: boolean; hideMerges?: boolean; openRunnerIds?: ReadonlySet<string> }): readonly T[] {
  if (!notHedged && !hideMerges) return bets;
  return bets.filter((b) => {
    const r = (isRec(b) ? b : {}) as Rec;
    if (hideMerges && (MERGE_TYPES.has(String(r.type ?? "").toUpperCase()) || MERGE_SOURCES.has(String(r._source ?? "")))) return false;
    if (notHedged && !(open ?? new Set()).has(String(r.selectionId))) return false;
    return true;
  });
}

export interface RunnerBets<T> {
  selectionId: string;
  runnerName: string;
  bets: T[];
}

export function betsByRunner<T>(bets: readonly T[], runners: readonly unknown[]): RunnerBets<T>[] {
  const groups = new Map<string, RunnerBets<T>>();
  for (const r of runners) {
    if (!isRec(r)) continue;
    const id = runnerIdOf(r);
    if (id !== null && !groups.has(id)) groups.set(id, { selectionId: id, runnerName: String(r.runnerName ?? r.name ?? ""), bets: [] });
  }
  for (const b of bets) {
    const r = (isRec(b) ? b : {}) as Rec;
    const id = String(r.selectionId ?? "");
    let g = groups.get(id);
    if (!g) groups.set(id, (g = { selectionId: id, runnerName: "", bets: [] }));
    if (!g.runnerName && typeof r.runnerName === "string") g.runnerName = r.runnerName;
    g.bets.push(b);
  }
  return [...groups.values()].filter((g) => g.bets.length > 0);
}

// ---- orders ---------------------------------------------------------------------------------------

const orderIdOf = (o: Rec): string | null => idText(o.orderId) ?? idText(o.betId) ?? idText(o.id);

// Epoch milliseconds of a placed date given in seconds, milliseconds, digit text or a date text.
export function placedMs(value: unknown): number | null {
  if (value instanceof Date) return Number.isFinite(value.getTime()) ? value.getTime() : null;
  let n: number;
  if (typeof value === "number") n = value;
  else if (typeof value === "string" && /^\d+(\.\d+)?$/.test(value.trim())) n = Number(value);
  else if (typeof value === "string" && value.trim()) {
    const t = Date.parse(value);
    return Number.isFinite(t) ? t : null;
  } else return null;
  if (!Number.isFinite(n)) return null;
  return n < 1e11 ? n * 1000 : n;
}

export function sortOrdersNewestFirst<T>(orders: readonly T[]): T[] {
  const seen = new Set<string>();
  const kept: { o: T; id: string | null; t: number }[] = [];
  for (const o of orders) {
    const r = (isRec(o) ? o : {}) as Rec;
    const id = orderIdOf(r);
    if (id !== null) {
      if (seen.has(id)) continue;
      seen.add(id);
    }
    kept.push({ o, id, t: placedMs(r.placedDate ?? r._placedDate) ?? -Infinity });
  }
  kept.sort((a, b) => b.t - a.t || (a.id ?? "").localeCompare(b.id ?? ""));
  return kept.map((k) => k.o);
}

const SIGNATURE_FIELDS = [
  "orderId", "betId", "id", "sizeRemaining", "rawSizeRemaining", "size", "rawSize", "price", "rawPrice", "side", "rawSide",
  "runnerName", "selectionId", "status", "lifecycleStatus", "lifecycleState", "displayStakeValue", "placedDate", "_placedDate",
  "isClose",
] as const;
const INTENT_FIELDS = ["price", "stake", "typedValue"] as const;

function signatureOf(o: unknown): string {
  const r = (isRec(o) ? o : {}) as Rec;
  const intent = (isRec(r._displayIntent) ? r._displayIntent : {}) as Rec;
  return [...SIGNATURE_FIELDS.map((f) => String(r[f] ?? "")), ...INTENT_FIELDS.map((f) => String(intent[f] ?? ""))].join(",");
}

export function ordersSignature(orders: readonly unknown[]): string {
  return orders.map(signatureOf).join("|");
}

export function sameOrderState(a: unknown, b: unknown): boolean {
  return a === b || signatureOf(a) === signatureOf(b);
}

export function orderRowKey(record: unknown, { prefix = "order", index }: { prefix?: string; index?: number } = {}): string {
  const r = (isRec(record) ? record : {}) as Rec;
  const orderId = idText(r.orderId) ?? idText(r.betId) ?? idText(r.transactionHash) ?? idText(r.id) ?? idText(r.rfo) ?? idText(r.customerOrderRef);
  const trade = idText(r.takerOrderId) ?? idText(r.tradeId);
  if (trade !== null) return `${prefix}:${orderId !== null ? `${orderId}::` : ""}${trade}`;
  if (orderId !== null) return `${prefix}:${orderId}`;
  const fields = [r.selectionId, r.side, r.averagePriceMatched ?? r.price, r.sizeMatched ?? r.sizeRemaining ?? r.size, r.placedDate, r.runnerName].map((v) => String(v ?? ""));
  return `${prefix}:${fields.join(":")}${index !== undefined ? `:${index}` : ""}`;
}

// ---- ages and totals ------------------------------------------------------------------------------

const UNITS: readonly [number, string][] = [
  [365 * 86400, "y"],
  [30 * 86400, "mo"],
  [86400, "d"],
  [3600, "h"],
  [60, "m"],
];

// How long ago a date was: the largest unit of which more than one fits, else seconds.
export function relativeAge(date: unknown, removeAgo = false, now: number = Date.now()): string {
  const t = placedMs(date);
  const seconds = t === null ? 0 : Math.max(0, (now - t) / 1000);
  let text = `${Math.floor(seconds)}s`;
  for (const [size, unit] of UNITS)
    if (seconds / size > 1) {
      text = `${Math.floor(seconds / size)}${unit}`;
      break;
    }
  return removeAgo ? text : `${text} ago`;
}

export const AGE_REFRESH_MS = 5000;

// Sum of the listed amounts by side; a close order counts as a sell.
export function betsListTotals<T>(bets: readonly T[], amountOf: (bet: T) => number): { back: number; lay: number; sell: number; count: number } {
  const out = { back: 0, lay: 0, sell: 0, count: 0 };
  for (const b of bets) {
    const r = (isRec(b) ? b : {}) as Rec;
    const a = amountOf(b);
    if (!Number.isFinite(a)) continue;
    const side = r.isClose === true ? "sell" : String(r.side ?? "").toLowerCase() === "lay" ? "lay" : "back";
    out[side] = Math.round((out[side] + a) * 100) / 100;
    out.count++;
  }
  return out;
}

// ---- rows -----------------------------------------------------------------------------------------

export const SETTLING_SHOWN_MS = 90_000;

// A close order sells what is held: marked by the list, or by its display intent on a venue sell.
export function isCloseOrder(bet: unknown): boolean {
  const r = (isRec(bet) ? bet : {}) as Rec;
  if (r.isClose === true) return true;
  const intent = (isRec(r._displayIntent) ? r._displayIntent : {}) as Rec;
  return intent._isCloseOrder === true && String(r.rawSide ?? "").toUpperCase() !== "BUY";
}

// A fill the venue matched but has not yet settled on chain: retrying, or matched without its
// transaction hash, until 90 s after its fill time (for good when the time is unknown). A row shows
// the mark for at most 90 s after it first saw the fill.
export function isSettlingFill(bet: unknown, now: number, firstSeenAt: number = now): boolean {
  const r = (isRec(bet) ? bet : {}) as Rec;
  const status = String(r._lifecycleStatus ?? r.lifecycleStatus ?? "").toLowerCase();
  const settling = status === "retrying" || (status === "matched" && !idText(r.transactionHash));
  if (!settling || now - firstSeenAt >= SETTLING_SHOWN_MS) return false;
  const at = placedMs(r.timestamp ?? r._placedDate ?? r.placedDate);
  return at === null || now < at + SETTLING_SHOWN_MS;
}

// Decimal odds of a probability with two decimals; decimal odds stay as they are.
export function decimalOddsText(price: unknown): string {
  const p = Number(price);
  if (!(p > 0)) return "";
  return (p < 1 ? 1 / p : p).toFixed(2);
}

// HH:MM:SS of a placed date in local time.
export function placedClock(date: unknown): string {
  const t = placedMs(date);
  if (t === null) return "";
  const d = new Date(t);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}
