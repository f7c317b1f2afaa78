// The ladder kit: fonts, column geometry and hit tests, the row model built from a runner's ladder
// state, resting-order groups, the looks' colour themes with the user's overrides, order-pill
// colours, the trade-flash store and the two canvas painters (body and header). Everything is a
// pure function of its arguments except the flash store, which keeps a small map.
import { isSkinColour, lookFromFlags, isLookId, resolveLadderFontId, SKIN_KEYS, type LadderFontId, type SkinKey } from "./settings-model";
import { snapToTick } from "./ticks";

// ---- fonts --------------------------------------------------------------------------------------

export interface LadderFont {
  id: LadderFontId;
  label: string;
  stack: string;
  mono: boolean;
  asset: boolean;
  family: string;
  note: string;
}

const font = (id: LadderFontId, label: string, stack: string, mono: boolean, asset: boolean, note = ""): LadderFont =>
  Object.freeze({ id, label, stack, mono, asset, family: asset ? label : (stack.split(",")[0] as string).replace(/'/g, "").trim(), note });

export const LADDER_FONTS: readonly LadderFont[] = Object.freeze([
  font("system", "System", "system-ui, sans-serif", false, false, "What the ladder has always used."),
  font("geist-mono", "Geist Mono", "'Geist Mono', ui-monospace, monospace", true, true, "Even strokes, narrow digits — a lot of book in a little width."),
  font("jetbrains-mono", "JetBrains Mono", "'JetBrains Mono', ui-monospace, monospace", true, true, "Tall digits, wide apertures — built to be read in columns."),
  font("ibm-plex-mono", "IBM Plex Mono", "'IBM Plex Mono', ui-monospace, monospace", true, true),
  font("fira-mono", "Fira Mono", "'Fira Mono', ui-monospace, monospace", true, true, "Open counters, rounded terminals — the softest of the fixed-width faces."),
  font("roboto-mono", "Roboto Mono", "'Roboto Mono', ui-monospace, monospace", true, true),
  font("inter", "Inter", "Inter, system-ui, sans-serif", false, true, "Proportional, but its figures are tabular."),
  font("geist", "Geist", "Geist, system-ui, sans-serif", false, true, "The face the rest of the app is set in."),
  font("rubik", "Rubik", "Rubik, system-ui, sans-serif", false, true, "Geometric, with softened corners. Warmer than the grotesks above it."),
  font("tahoma", "Tahoma", "Tahoma, Verdana, sans-serif", false, false, "The familiar trading-screen face. Legible small, and on every Windows machine."),
  font("segoe", "Segoe UI", "'Segoe UI', system-ui, sans-serif", false, false, "Windows' own interface face."),
  font("verdana", "Verdana", "Verdana, Geneva, sans-serif", false, false, "Wide, open digits. Costs horizontal room."),
  font("arial", "Arial", "Arial, Helvetica, sans-serif", false, false),
  font("trebuchet", "Trebuchet MS", "'Trebuchet MS', sans-serif", false, false),
  font("calibri", "Calibri", "Calibri, Candara, sans-serif", false, false, "Narrow — fits more in a tight column."),
  font("consolas", "Consolas", "Consolas, 'Courier New', monospace", true, false, "Ships with Windows, and what the system picks for fixed-width anyway."),
]);
const FONT_BY_ID = new Map(LADDER_FONTS.map((f) => [f.id as string, f]));
export const MIN_COLUMN_FONT_PX = 7;
export const MAX_COLUMN_FONT_PX = 28;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function ladderFontStack(id: unknown): string {
  return FONT_BY_ID.get(resolveLadderFontId(id))?.stack ?? (FONT_BY_ID.get("system") as LadderFont).stack;
}

export type ColumnKey = "history" | "pnl" | "lay" | "center" | "back" | "traded";
const kitColumn = (key: string): string => (key === "sell" ? "lay" : key === "buy" ? "back" : key);

export function ladderColumnFonts(fontMap: unknown, sizeMap: unknown): Record<string, { family?: string; size?: number }> | undefined {
  const out: Record<string, { family?: string; size?: number }> = {};
  if (isObject(fontMap)) {
    for (const [column, id] of Object.entries(fontMap)) {
      const resolved = resolveLadderFontId(id);
      if (resolved) (out[kitColumn(column)] ??= {}).family = ladderFontStack(resolved);
    }
  }
  if (isObject(sizeMap)) {
    for (const [column, size] of Object.entries(sizeMap)) {
      if (isNum(size) && size > 0) (out[kitColumn(column)] ??= {}).size = clamp(Math.round(size), MIN_COLUMN_FONT_PX, MAX_COLUMN_FONT_PX);
    }
  }
  return Object.keys(out).length ? out : undefined;
}

export function preloadLadderFonts(ids: readonly unknown[]): void {
  const fonts = typeof document === "undefined" ? undefined : document.fonts;
  if (!fonts) return;
  const families = new Set<string>();
  for (const id of ids) {
    const f = FONT_BY_ID.get(resolveLadderFontId(id));
    if (f?.asset) families.add(f.family);
  }
  for (const family of families) {
    for (const weight of ["400", "700"]) fonts.load(`${weight} 16px "${family}"`).catch(() => {});
  }
}

export function probeAvailableFonts(makeCanvas: () => { getContext(kind: "2d"): CanvasRenderingContext2D | null } = () => document.createElement("canvas")): Set<string> {
  const out = new Set<string>(LADDER_FONTS.map((f) => f.id));
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = makeCanvas().getContext("2d");
  } catch {
    return out;
  }
  if (!ctx) return out;
  for (const f of LADDER_FONTS) {
    if (f.id === "system" || f.asset) continue;
    const first = (f.stack.split(",")[0] as string).trim();
    ctx.font = `72px ${first}, monospace`;
    const a = ctx.measureText("0123456789 MW@").width;
    ctx.font = `72px ${first}, sans-serif`;
    const b = ctx.measureText("0123456789 MW@").width;
    if (a !== b) out.delete(f.id);
  }
  return out;
}

export function ladderFontPx(rowHeight: number): number {
  return clamp(Math.round(rowHeight * 0.6), 9, 18);
}

// ---- column geometry ----------------------------------------------------------------------------

export interface Column {
  key: string;
  x: number;
  width: number;
}

export function ladderColumnWidths(widthMap: unknown): Record<string, number> | undefined {
  if (!isObject(widthMap)) return undefined;
  const out: Record<string, number> = {};
  let differs = false;
  for (const [column, factor] of Object.entries(widthMap)) {
    if (!isNum(factor) || factor <= 0) continue;
    out[kitColumn(column)] = clamp(factor, 0.4, 3);
    if (out[kitColumn(column)] !== 1) differs = true;
  }
  return differs ? out : undefined;
}

export function ladderColumnBold(boldMap: unknown): Record<string, boolean> | undefined {
  if (!isObject(boldMap)) return undefined;
  const out: Record<string, boolean> = {};
  for (const [column, flag] of Object.entries(boldMap)) if (typeof flag === "boolean") out[kitColumn(column)] = flag;
  return Object.keys(out).length ? out : undefined;
}

export function layoutLadderColumns(keys: readonly string[], cellWidth: number, factors?: Record<string, number> | null): Column[] {
  const n = keys.length;
  const f = keys.map((k) => {
    const v = factors?.[k];
    return isNum(v) && v !== 0 ? v : 1;
  });
  let widths: number[];
  if (!factors || f.every((v) => v === 1)) widths = keys.map(() => cellWidth);
  else {
    const total = n * cellWidth;
    const sum = f.reduce((a, b) => a + b, 0);
    const floor = Math.min(18, Math.floor(total / n));
    widths = f.map((v) => Math.max(floor, Math.round((total * v) / sum)));
    let r = total - widths.reduce((a, b) => a + b, 0);
    for (let pass = 0; pass <= n && r !== 0; pass++) {
      let pick = -1;
      for (let i = 0; i < n; i++) {
        if (r < 0 && (widths[i] as number) <= floor) continue;
        if (pick < 0 || (widths[i] as number) > (widths[pick] as number)) pick = i;
      }
      if (pick < 0) break;
      if (r > 0) {
        widths[pick] = (widths[pick] as number) + r;
        r = 0;
      } else {
        const take = Math.min(-r, (widths[pick] as number) - floor);
        widths[pick] = (widths[pick] as number) - take;
        r += take;
      }
    }
  }
  let x = 0;
  return keys.map((key, i) => {
    const column = { key, x, width: widths[i] as number };
    x += widths[i] as number;
    return column;
  });
}

export const RESTING_ORDER_COLUMN_PRICE = "price";
export const RESTING_ORDER_COLUMN_TRADED = "traded";

export function centerColumnKind(restingOrderColumn: unknown, activeKeys: readonly string[]): "center" | "traded" {
  return restingOrderColumn === RESTING_ORDER_COLUMN_TRADED && activeKeys.includes("traded") ? "traded" : "center";
}

export function columnsTotalWidth(columns: readonly Column[]): number {
  const last = columns[columns.length - 1];
  return last ? last.x + last.width : 0;
}

interface RowsLike {
  length: number;
  rowAt?: (i: number) => LadderRow | undefined;
}
const priceAt = (rows: RowsLike | readonly LadderRow[] | readonly number[], i: number): number | undefined => {
  const r = Array.isArray(rows) ? rows[i] : (rows as RowsLike).rowAt?.(i);
  return typeof r === "number" ? r : (r as LadderRow | undefined)?.price;
};

export function hitTestLadderCell({ x, y, scrollTop, rowHeight, columns, rows }: { x: number; y: number; scrollTop: number; rowHeight: number; columns: readonly Column[]; rows: RowsLike | readonly LadderRow[] | readonly number[] }) {
  if (!(rowHeight > 0) || !rows.length) return undefined;
  const rowIndex = Math.floor((y + scrollTop) / rowHeight);
  if (rowIndex < 0 || rowIndex >= rows.length) return undefined;
  const column = columns.find((c) => x >= c.x && x < c.x + c.width);
  if (!column) return undefined;
  const side = column.key === "lay" || column.key === "back" ? column.key : undefined;
  return { rowIndex, price: priceAt(rows, rowIndex), columnKey: column.key, side };
}

export function hitTestOrderPill({
  x, y, scrollTop, rowHeight, columns, rows, unmatchedByPrice, resolveSide, pillColumn = "center",
}: {
  x: number; y: number; scrollTop: number; rowHeight: number; columns: readonly Column[];
  rows: RowsLike | readonly LadderRow[] | readonly number[];
  unmatchedByPrice: Record<string, RestingGroup> | null | undefined;
  resolveSide?: (order: unknown) => "back" | "lay" | undefined | null;
  pillColumn?: string;
}) {
  const cell = hitTestLadderCell({ x, y, scrollTop, rowHeight, columns, rows });
  if (!cell || cell.columnKey !== pillColumn || cell.price === undefined) return undefined;
  const group = unmatchedByPrice?.[String(cell.price)];
  if (!group) return undefined;
  let back: unknown[] = [];
  let lay: unknown[] = [];
  if (resolveSide) {
    for (const order of group.bets) {
      const side = resolveSide(order);
      if (side === "back") back.push(order);
      else if (side === "lay") lay.push(order);
    }
  }
  if (!back.length && !lay.length) {
    back = group.betsBySide.back;
    lay = group.betsBySide.lay;
  }
  let side: "back" | "lay";
  if (back.length && lay.length) side = (((y + scrollTop) % rowHeight) + rowHeight) % rowHeight < rowHeight / 2 ? "back" : "lay";
  else if (back.length) side = "back";
  else if (lay.length) side = "lay";
  else return undefined;
  return { price: cell.price, side, orders: side === "back" ? back : lay };
}

export function centreScrollOffset({ rowIndex, rowHeight, viewportHeight, totalRows }: { rowIndex: number; rowHeight: number; viewportHeight: number; totalRows: number }): number {
  if (!(rowHeight > 0)) return 0;
  return clamp(rowIndex * rowHeight - (viewportHeight - rowHeight) / 2, 0, Math.max(0, totalRows * rowHeight - viewportHeight));
}

export function visibleRowRange({ scrollTop, viewportHeight, rowHeight, totalRows, overscan = 2 }: { scrollTop: number; viewportHeight: number; rowHeight: number; totalRows: number; overscan?: number }) {
  if (!(rowHeight > 0)) return { start: 0, end: 0 };
  return {
    start: Math.max(0, Math.floor(scrollTop / rowHeight) - overscan),
    end: Math.min(totalRows, Math.ceil((scrollTop + viewportHeight) / rowHeight) + overscan),
  };
}

export function isWithinWindow(start: number, value: number, length: number): boolean {
  return start > 0 && isNum(value) && length > 0 && value - start >= 0 && value - start < length;
}

// ---- row model ----------------------------------------------------------------------------------

export interface LadderRow {
  price: number;
  lay: number;
  back: number;
  traded: number;
  hasLay: boolean;
  hasBack: boolean;
  isLastTraded: boolean;
  isInsideLay: boolean;
  isInsideBack: boolean;
  isFirst3Lay: boolean;
  isFirst3Back: boolean;
  pnl?: number;
}

type Lookup = Map<unknown, unknown> | Record<string, unknown> | null | undefined;
// `key` is `String(price)`: the name the price's level goes by in a record, and the fallback key
// of a map.
function lookUp(map: Lookup, price: number, key: string): unknown {
  if (!map) return undefined;
  if (map instanceof Map) return map.get(price) ?? map.get(key);
  return map[key];
}

// The texts of a price list's prices (`String` of each as a number), kept per list. Every read of
// a row looks its price up by that text several times, and writing out a fractional number is
// among the dearest steps of a paint in JavaScriptCore: a paint and the minimap read the same few
// hundred prices again and again. A list whose member changed in place is read afresh there.
interface PriceTexts {
  nums: number[];
  keys: (string | undefined)[];
}
const priceTextsByList = new WeakMap<readonly (number | string)[], PriceTexts>();
function priceTextsOf(prices: readonly (number | string)[]): PriceTexts {
  let t = priceTextsByList.get(prices);
  if (!t) priceTextsByList.set(prices, (t = { nums: new Array<number>(prices.length), keys: new Array<string | undefined>(prices.length) }));
  return t;
}
function priceTextAt(t: PriceTexts, price: number, index: number): string {
  const known = t.keys[index];
  if (known !== undefined && t.nums[index] === price) return known;
  const key = String(price);
  t.keys[index] = key;
  t.nums[index] = price;
  return key;
}
const num0 = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const refOf = (v: unknown): number | undefined => {
  if (v === null || v === undefined || v === "") return undefined;
  const n = Number(v);
  return Number.isFinite(n) ? n : undefined;
};

export interface LadderRunner {
  fullState?: Lookup;
  state?: Lookup;
  lastPriceTraded?: unknown;
  best?: { lay?: unknown; back?: unknown } | null;
  highest?: { lay?: unknown; back?: unknown } | null;
  lowest?: { lay?: unknown; back?: unknown } | null;
  grid?: { highest?: { lay?: unknown[]; back?: unknown[] }; lowest?: { lay?: unknown[]; back?: unknown[] } } | null;
  backRoute?: unknown;
  layRoute?: unknown;
  activeOrders?: { unmatched?: readonly unknown[] } | null;
}

const first3 = (list: unknown): Set<string> => {
  const out = new Set<string>();
  if (!Array.isArray(list)) return out;
  for (const entry of list.slice(0, 3)) {
    const p = isObject(entry) ? entry.price : Array.isArray(entry) ? entry[0] : entry;
    const n = Number(p);
    if (Number.isFinite(n)) out.add(String(n));
  }
  return out;
};

function tradedAt(state: Record<string, unknown> | undefined, price: number, key: string, tradedByPrice: Lookup): number {
  const own = num0(state?.ownTraded);
  const volume = tradedByPrice ? num0(lookUp(tradedByPrice, price, key)) : num0(state?.traded);
  return Math.max(volume, own);
}

export interface LadderRows {
  length: number;
  rowAt(index: number): LadderRow | undefined;
  // The depths of a row alone, without making the row: for readers of every row (the minimap).
  // The answer is shared between calls and good until the next one.
  depthAt(index: number): { lay: number; back: number } | undefined;
}

// The rows of one runner's ladder, made as they are read and kept until the next build. Its
// readers are methods of a class declared once, not closures made per build: at a collection,
// JavaScriptCore throws away the code of a function that is a few seconds old and not running,
// and the functions written inside it come back as new ones, their optimised code lost. These
// are read for every row of every paint, so they were compiled again every few seconds. Call
// them on the object: `rows.rowAt(i)`.
class RowReader implements LadderRows {
  readonly length: number;
  private readonly state: Lookup;
  private readonly texts: PriceTexts;
  private readonly depth = { lay: 0, back: 0 };
  private readonly twoToken: boolean;
  private readonly layRef: number | undefined;
  private readonly backRef: number | undefined;
  private readonly layFirst: Set<string>;
  private readonly backFirst: Set<string>;
  private readonly last: number | undefined;
  private readonly memo: (LadderRow | undefined)[];

  constructor(
    runner: LadderRunner | null | undefined,
    private readonly prices: readonly (number | string)[],
    private readonly exitPnLByPrice: Lookup,
    private readonly tradedByPrice: Lookup,
  ) {
    this.length = prices.length;
    this.state = runner?.fullState ?? runner?.state;
    this.texts = priceTextsOf(prices);
    const twoToken = Boolean(runner?.backRoute && runner?.layRoute);
    this.twoToken = twoToken;
    this.layRef = refOf(twoToken ? runner?.best?.lay : runner?.highest?.lay);
    this.backRef = refOf(twoToken ? runner?.best?.back : runner?.lowest?.back);
    this.layFirst = first3(twoToken ? runner?.grid?.lowest?.lay : runner?.grid?.highest?.lay);
    this.backFirst = first3(twoToken ? runner?.grid?.highest?.back : runner?.grid?.lowest?.back);
    this.last = refOf(runner?.lastPriceTraded);
    this.memo = new Array(prices.length);
  }

  rowAt(index: number): LadderRow | undefined {
    if (index < 0 || index >= this.length) return undefined;
    const hit = this.memo[index];
    if (hit) return hit;
    // Unary plus, not `Number()`: JavaScriptCore's optimised code kept leaving this row reader
    // (hundreds of times a second) at a `Number()` call whose result it took for an integer.
    const price = +this.prices[index]!;
    const key = priceTextAt(this.texts, price, index);
    const level = lookUp(this.state, price, key) as Record<string, unknown> | undefined;
    const lay = num0(level?.lay);
    const back = num0(level?.back);
    const pnlRaw = lookUp(this.exitPnLByPrice, price, key);
    const { twoToken, layRef, backRef, last } = this;
    const row: LadderRow = {
      price,
      lay,
      back,
      traded: tradedAt(level, price, key, this.tradedByPrice),
      hasLay: lay > 0,
      hasBack: back > 0,
      isLastTraded: last !== undefined && price === last,
      isInsideLay: layRef !== undefined && (twoToken ? price >= layRef : price <= layRef),
      isInsideBack: backRef !== undefined && (twoToken ? price <= backRef : price >= backRef),
      isFirst3Lay: this.layFirst.has(key),
      isFirst3Back: this.backFirst.has(key),
    };
    if (isNum(pnlRaw)) row.pnl = pnlRaw;
    this.memo[index] = row;
    return row;
  }

  depthAt(index: number): { lay: number; back: number } | undefined {
    if (index < 0 || index >= this.length) return undefined;
    const depth = this.depth;
    const hit = this.memo[index];
    if (hit) {
      depth.lay = hit.lay;
      depth.back = hit.back;
      return depth;
    }
    const price = +this.prices[index]!;
    const level = lookUp(this.state, price, priceTextAt(this.texts, price, index)) as Record<string, unknown> | undefined;
    depth.lay = num0(level?.lay);
    depth.back = num0(level?.back);
    return depth;
  }
}

export function buildLadderRows(
  runner: LadderRunner | null | undefined,
  prices: readonly (number | string)[],
  { exitPnLByPrice, tradedByPrice }: { exitPnLByPrice?: Lookup; tradedByPrice?: Lookup } = {},
): LadderRows {
  return new RowReader(runner, prices, exitPnLByPrice, tradedByPrice);
}

export function ladderTradedSums(
  runner: LadderRunner | null | undefined,
  prices: readonly (number | string)[],
  { depth = false, tradedByPrice }: { depth?: boolean; tradedByPrice?: Lookup } = {},
): { tradedSum: number; maxTraded: number; depthMax?: { lay: number; back: number } } {
  const state = runner?.fullState ?? runner?.state;
  let tradedSum = 0;
  let maxTraded = 0;
  let lay = 0;
  let back = 0;
  const texts = priceTextsOf(prices);
  for (let i = 0; i < prices.length; i++) {
    const price = +prices[i]!;
    const key = priceTextAt(texts, price, i);
    const level = lookUp(state, price, key) as Record<string, unknown> | undefined;
    const traded = tradedAt(level, price, key, tradedByPrice);
    if (traded > 0) {
      tradedSum += traded;
      maxTraded = Math.max(maxTraded, traded);
    }
    if (depth) {
      lay = Math.max(lay, num0(level?.lay));
      back = Math.max(back, num0(level?.back));
    }
  }
  return depth ? { tradedSum, maxTraded, depthMax: { lay, back } } : { tradedSum, maxTraded };
}

export type RestingState = "live" | "pending-place" | "pending-match" | "pending-cancel" | "error";
export interface RestingGroup {
  bets: unknown[];
  state: RestingState;
  sides: { back: number; lay: number; close: number };
  ourShares: { back: number; lay: number; close: number };
  betsBySide: { back: unknown[]; lay: unknown[]; close: unknown[] };
  queueAhead: { back?: number; lay?: number };
  sum?: unknown;
}

const STATE_RANK: Record<RestingState, number> = { live: 0, "pending-place": 1, "pending-match": 2, "pending-cancel": 3, error: 4 };

export function unmatchedByPrice(
  runner: LadderRunner | null | undefined,
  {
    getDisplayAmount,
    sumOrdersByOdd,
    isBack,
    isLay,
    isCloseOrder,
  }: {
    getDisplayAmount: (args: { bet: unknown; mode: "remaining" }) => number;
    sumOrdersByOdd?: (args: { orders: unknown[]; center: string }) => unknown;
    isBack?: (side: unknown) => boolean;
    isLay?: (side: unknown) => boolean;
    isCloseOrder?: (order: unknown) => boolean;
  },
  { snapTick = 0 }: { snapTick?: number } = {},
): Record<string, RestingGroup> {
  const groups: Record<string, RestingGroup> = {};
  const state = runner?.fullState ?? runner?.state;
  for (const order of runner?.activeOrders?.unmatched ?? []) {
    const o = (order ?? {}) as Record<string, unknown>;
    const amount = Number(getDisplayAmount({ bet: order, mode: "remaining" }));
    if (!(amount >= 0.005)) continue;
    const price = snapTick > 0 ? snapToTick(o.price, snapTick) : Number(o.price);
    const key = String(price);
    const group = (groups[key] ??= {
      bets: [],
      state: "live",
      sides: { back: 0, lay: 0, close: 0 },
      ourShares: { back: 0, lay: 0, close: 0 },
      betsBySide: { back: [], lay: [], close: [] },
      queueAhead: {},
    });
    group.bets.push(order);
    const side = isCloseOrder?.(order) ? "close" : isBack?.(o.side) ? "back" : isLay?.(o.side) ? "lay" : undefined;
    if (side) {
      group.sides[side] += amount;
      group.betsBySide[side].push(order);
      const remaining = Number(o.sizeRemaining ?? o.size);
      if (Number.isFinite(remaining) && remaining > 0) group.ourShares[side] += remaining;
    }
    const life = o._lifecycleState as RestingState | undefined;
    if (life && life in STATE_RANK && STATE_RANK[life] > STATE_RANK[group.state]) group.state = life;
  }
  for (const [key, group] of Object.entries(groups)) {
    group.sum = sumOrdersByOdd?.({ orders: group.bets, center: key });
    const price = Number(key);
    const level = lookUp(state, price, String(price)) as Record<string, unknown> | undefined;
    for (const side of ["back", "lay"] as const) {
      if (group.ourShares[side] > 0) group.queueAhead[side] = Math.max(0, num0(level?.[side]) - group.ourShares[side]);
    }
  }
  return groups;
}

export function midPrice(runner: LadderRunner | null | undefined): number | undefined {
  const lay = refOf(runner?.best?.lay);
  const back = refOf(runner?.best?.back);
  const mid = lay !== undefined && back !== undefined ? (lay + back) / 2 : (lay ?? back ?? refOf(runner?.lastPriceTraded));
  return isNum(mid) ? mid : undefined;
}
export const hasMidPrice = (runner: LadderRunner | null | undefined): boolean => midPrice(runner) !== undefined;

export function centreRowIndex(runner: LadderRunner | null | undefined, prices: readonly (number | string)[]): number {
  if (!prices.length) return -1;
  const mid = midPrice(runner);
  if (mid === undefined) return Math.floor(prices.length / 2);
  let best = 0;
  let distance = Infinity;
  prices.forEach((p, i) => {
    const d = Math.abs(Number(p) - mid);
    if (d < distance) {
      distance = d;
      best = i;
    }
  });
  return best;
}

export function formatTradedAmount(value: unknown): string {
  const n = isNum(value) ? value : 0;
  const digits = String(Math.trunc(Math.abs(n))).length;
  const places = digits <= 4 ? 2 : 0;
  return String(Math.round(n * 10 ** places) / 10 ** places);
}

const pillSumText = (sum: unknown): string => {
  const n = Number(sum);
  return sum === null || sum === undefined || !Number.isFinite(n) ? "" : String(Math.round(n * 100) / 100);
};

export function needsRefresh({ now = 0, cachedAt = 0, refreshMs = 0, hasCache = false, forceFresh = false } = {}): boolean {
  if (forceFresh || !hasCache || !(refreshMs > 0) || now < cachedAt) return true;
  return now - cachedAt >= refreshMs;
}

export function scheduleMode({ immediate = false, refreshMs = 0, hidden = false } = {}): "skip" | "timeout" | "raf" {
  if (hidden) return "skip";
  if (!immediate && refreshMs > 0) return "timeout";
  return "raf";
}

// ---- colours ------------------------------------------------------------------------------------

export type Palette = "web" | "modern" | "legacy";

export function resolveLadderPalette(settings: { marketGlobal?: Record<string, unknown> } | null | undefined): Palette {
  const m = settings?.marketGlobal ?? {};
  if (m.webLadderColors === true) return "web";
  return m.modernLadderColors !== false ? "modern" : "legacy";
}

const PILL_CLASSES = Object.freeze({
  unmatched: {
    web: { back: "bg-[#11A065]", lay: "bg-[#BF2E2E]", ink: "text-primary-100" },
    modern: { back: "bg-[#2E6FBF]", lay: "bg-[#BF2E2E]", ink: "text-primary-100" },
    legacy: { back: "bg-blue-400", lay: "bg-red-400", ink: "text-primary-800" },
  },
  matched: {
    web: { back: "bg-[#0D4F35]", lay: "bg-[#8C1111]", ink: "text-primary-100" },
    modern: { back: "bg-[#203B67]", lay: "bg-[#8C1111]", ink: "text-primary-100" },
    legacy: { back: "bg-blue-800", lay: "bg-red-800", ink: "text-primary-100" },
  },
});
const NAMED_CLASS_COLOURS: Readonly<Record<string, string>> = Object.freeze({
  "bg-blue-400": "#60A5FA", "bg-red-400": "#F87171", "bg-blue-800": "#1E40AF", "bg-red-800": "#991B1B",
  "text-primary-800": "#292524", "text-primary-100": "#F5F5F4",
});

export function pillColour(palette: Palette, { matched = false, side }: { matched?: boolean; side: "back" | "lay" }): string {
  const table = PILL_CLASSES[matched ? "matched" : "unmatched"];
  return (table[palette] ?? table.modern)[side];
}
export function pillInk(palette: Palette, { matched = false }: { matched?: boolean } = {}): string {
  const table = PILL_CLASSES[matched ? "matched" : "unmatched"];
  return (table[palette] ?? table.modern).ink;
}
// The colour a pill class stands for: a bracketed colour after "bg-", else the named class's.
export function classColour(name: string): string | undefined {
  const m = /^bg-\[(#[0-9A-Fa-f]{3,8})\]$/.exec(name);
  return m ? m[1] : NAMED_CLASS_COLOURS[name];
}

const LIGHTER: Readonly<Record<string, string>> = Object.freeze({
  "#11A065": "#4FC796", "#2E6FBF": "#78A9E6", "#60A5FA": "#93C0FB", "#BF2E2E": "#E08282", "#F87171": "#FAA0A0", "#E3A008": "#E8BE58",
});
export function rgba(hex: string, alpha: number): string {
  const h = hex.replace("#", "");
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  return `rgba(${r},${g},${b},${alpha})`;
}

export interface PillStyle {
  bar: string;
  barOpacity: number;
  tint: string;
  oddsBorder: string;
  odds: string;
  amount: string;
  meta: string;
}
const PILL_STYLES: Readonly<Record<string, PillStyle>> = (() => {
  const out: Record<string, PillStyle> = {};
  for (const palette of ["web", "modern", "legacy"] as const) {
    for (const side of ["back", "lay", "close"] as const) {
      for (const matched of [true, false]) {
        const c = side === "close" ? "#E3A008" : (classColour(pillColour(palette, { side, matched: false })) as string);
        out[`${palette}:${side}:${matched}`] = Object.freeze({
          bar: c,
          barOpacity: matched ? 1 : 0.55,
          tint: rgba(c, matched ? 0.1 : 0.16),
          oddsBorder: rgba(c, 0.5),
          odds: LIGHTER[c] ?? "#F2F4F7",
          amount: "#F2F4F7",
          meta: "#F2F4F7",
        });
      }
    }
  }
  return Object.freeze(out);
})();

export function ladderCellColour(palette: string, { side, matched = false }: { side: "back" | "lay" | "close"; matched?: boolean }): PillStyle {
  const p = palette === "web" || palette === "legacy" ? palette : "modern";
  return PILL_STYLES[`${p}:${side}:${matched}`] as PillStyle;
}

export interface LadderTheme {
  bg: string; headerBg: string; cellBorder: string; text: string; cellText: string;
  layCell: string; layEmpty: string; layBase?: string; layBar: string; layCellText: string;
  backCell: string; backEmpty: string; backBase?: string; backBar: string; backCellText: string;
  emptyIsAlpha: boolean; depthBars: boolean; layWom: string; backWom: string;
  centerBg: string; centerText: string; lastTradedBg: string; lastTradedText: string;
  histNeutral: string; pnlPos: string; pnlNeg: string; tradedBar: string; hoverOutline: string;
  closedBg: string; closedText: string; pillBack: string; pillLay: string; tradedFlash: string; tradedFlashText: string;
}

export interface ThemeOptions {
  look?: unknown;
  invert?: boolean;
  modern?: boolean;
  dark?: boolean;
  highlightBorder?: boolean;
  web?: boolean;
}

// Writes the lay members and the back members of a pair list: [lay normal, lay inverted].
function sides(t: Record<string, unknown>, I: boolean, pairs: Record<string, [string, string]>) {
  for (const [name, [normal, inverted]] of Object.entries(pairs)) {
    t[`lay${name}`] = I ? inverted : normal;
    t[`back${name}`] = I ? normal : inverted;
  }
}

export function ladderTheme({ look, invert = false, modern = true, dark = true, highlightBorder = false, web = false }: ThemeOptions = {}): LadderTheme {
  const I = invert === true;
  const palette: Palette = web ? "web" : modern ? "modern" : "legacy";
  const t: Record<string, unknown> = {
    histNeutral: "#A8A29E", pnlPos: "#22C55E", pnlNeg: "#F87171", tradedBar: "#3F3F46", hoverOutline: "#FBBF24",
    closedBg: "#F87171", closedText: "#FFFFFF",
    pillBack: classColour(pillColour(palette, { side: "back" })), pillLay: classColour(pillColour(palette, { side: "lay" })),
    tradedFlash: "#facc15", tradedFlashText: "#292524", depthBars: false, emptyIsAlpha: false,
  };
  const darkV2 = (blue: { cell: string; empty: string; bar: string }) => {
    Object.assign(t, { bg: "#0E0E0E", headerBg: "#0E0E0E", cellBorder: "#383838", text: "#FFFFFF", cellText: "#FFFFFF", layCellText: "#FFFFFF", backCellText: "#FFFFFF", centerText: "#FFFFFF" });
    sides(t, I, { Cell: ["#681A1A", blue.cell], Empty: ["#3B1616", blue.empty], Base: ["#3B1616", blue.empty], Bar: ["#943030", blue.bar] });
    Object.assign(t, { layWom: t.layCell, backWom: t.backCell, centerBg: "#141414", lastTradedBg: "#FFFFFF", lastTradedText: "#000000" });
  };
  if (look === "dark-beach") {
    Object.assign(t, { bg: "#0B0D11", headerBg: "#111419", cellBorder: "#2C3138" });
    for (const k of ["text", "cellText", "layCellText", "backCellText", "centerText"]) t[k] = "#EAF0F5";
    sides(t, I, { Cell: ["#F896F08C", "#33C0F090"], Empty: ["#F896F042", "#33C0F04A"], Base: ["#F896F018", "#33C0F01C"], Bar: ["#F896F063", "#33C0F06B"], Wom: ["#F896F0", "#33C0F0"] });
    Object.assign(t, { centerBg: "#161A20", lastTradedBg: "#E5DDD6", lastTradedText: "#0B0D11", hoverOutline: "#6ECFC2", tradedBar: "#9BF88B48", histNeutral: "#27313C", pnlPos: "#57E955", pnlNeg: "#FB6C46" });
  } else if (look === "dark-v2") {
    darkV2({ cell: "#133F59", empty: "#0F2836", bar: "#1C5A80" });
  } else if (web) {
    Object.assign(t, { pnlPos: "#14F195", pnlNeg: "#FF5A5A", tradedBar: "#3F3F46", bg: "#0A0A0C", headerBg: "#0A0A0C", centerBg: "#0A0A0C", cellBorder: "#26262A", text: "#FFFFFF", cellText: "#FFFFFF", centerText: "#FFFFFF", depthBars: true });
    sides(t, I, { Cell: ["#2C1517", "#0B2A1F"], Empty: ["#110C0E", "#0A1110"], Bar: ["#612628", "#0D5C3D"], CellText: ["#FF5A5A", "#14F195"] });
    Object.assign(t, { layWom: t.layBar, backWom: t.backBar, lastTradedBg: "#FFFFFF", lastTradedText: "#000000" });
  } else if (modern) {
    darkV2({ cell: "#203B68", empty: "#16253B", bar: "#2E5594" });
  } else {
    const D = dark !== false;
    const red = "#FCA5A5";
    const blue = "#93C5FD";
    sides(t, I, {
      Cell: [red, blue], Empty: [red, blue],
      Base: D ? ["#4A2626", "#24344E"] : ["#FBDCDB", "#D6E7FA"],
      Bar: D ? ["#F87171", "#60A5FA"] : [red, blue],
      Wom: ["#F87171", "#60A5FA"],
    });
    Object.assign(t, {
      emptyIsAlpha: true,
      histNeutral: D ? "#A8A29E" : "#78716C",
      tradedBar: D ? "#3F3F46" : "#D6D3D1",
      pnlPos: D ? "#18AA4E" : "#16A34A",
      bg: D ? "#1C1917" : "#FAFAF9",
      headerBg: D ? "#1C1917" : "#E7E5E4",
      cellBorder: highlightBorder ? "rgba(220,220,220,0.6)" : "rgba(120,113,108,0.6)",
      text: D ? "#F5F5F4" : "#292524",
      cellText: "#292524",
      layCellText: D ? "#FFFFFF" : "#292524",
      backCellText: D ? "#FFFFFF" : "#292524",
      centerBg: D ? "#44403C" : "#D6D3D1",
      centerText: D ? "#F5F5F4" : "#1C1917",
      lastTradedBg: D ? "#F5F5F4" : "#000000",
      lastTradedText: D ? "#1C1917" : "#FFFFFF",
    });
  }
  return Object.freeze(t) as unknown as LadderTheme;
}

export function ladderThemeColours(options: ThemeOptions, skins: unknown): LadderTheme {
  const theme = ladderTheme(options);
  const lookId = isLookId(options.look) ? options.look : lookFromFlags(options);
  const skin = isObject(skins) ? skins[lookId] : undefined;
  if (!isObject(skin)) return theme;
  let out: Record<string, unknown> | null = null;
  for (const key of SKIN_KEYS) {
    const colour = skin[key];
    if (isSkinColour(colour) && colour !== (theme as unknown as Record<string, unknown>)[key]) (out ??= { ...theme })[key] = colour;
  }
  return out ? (Object.freeze(out) as unknown as LadderTheme) : theme;
}

export function sideSkinKeys(side: "lay" | "back", theme: Pick<LadderTheme, "depthBars">, baseMode = false): SkinKey[] {
  const parts = theme.depthBars ? ["Cell", "Empty", "Bar", "CellText"] : baseMode ? ["Base", "Bar", "CellText"] : ["Cell", "Empty"];
  return parts.map((p) => `${side}${p}` as SkinKey);
}

// ---- trade flashes ------------------------------------------------------------------------------

export function clampFlashOpacity(value: unknown): number {
  return isNum(value) ? clamp(value, 0.1, 1) : 1;
}

export interface TradeFlashStore {
  note(price: unknown, size: unknown, now: number): void;
  flashAt(price: unknown, now: number): { alpha: number; size: number } | undefined;
  alphaAt(price: unknown, now: number): number;
  prune(now: number): number;
  active(now: number): boolean;
  clear(): void;
  size(): number;
}

export function createTradeFlashStore({ durationMs = 750, alpha = 1 }: { durationMs?: number; alpha?: number } = {}): TradeFlashStore {
  const flashes = new Map<string, { until: number; size: number }>();
  const store: TradeFlashStore = {
    note(price, size, now) {
      if (!isNum(now)) return;
      const key = String(price);
      const amount = isNum(size) && size > 0 ? size : 0;
      const running = flashes.get(key);
      const total = running && now < running.until ? running.size + amount : amount;
      flashes.set(key, { until: now + durationMs, size: total });
    },
    flashAt(price, now) {
      // Asked of every row of every paint: without a flash, no price is written out to look for one.
      if (!flashes.size) return undefined;
      const f = flashes.get(String(price));
      return f && now < f.until ? { alpha, size: f.size } : undefined;
    },
    alphaAt(price, now) {
      return store.flashAt(price, now)?.alpha ?? 0;
    },
    prune(now) {
      for (const [key, f] of flashes) if (!(now < f.until)) flashes.delete(key);
      return flashes.size;
    },
    active(now) {
      return store.prune(now) > 0;
    },
    clear() {
      flashes.clear();
    },
    size() {
      return flashes.size;
    },
  };
  return store;
}

const near = (a: number, b: number) => Math.abs(a - b) <= 0.0001;
const isProbability = (v: unknown): v is number => isNum(v) && v > 0 && v < 1;

// The column a trade at a price flashes in: the one opposite to the side it hit.
export function tradeFlashSide(
  price: number,
  row: Pick<LadderRow, "hasBack" | "hasLay">,
  { bestBack, bestLay, lastPriceTraded }: { bestBack?: unknown; bestLay?: unknown; lastPriceTraded?: unknown },
): "lay" | "back" {
  const bb = isProbability(bestBack) ? bestBack : undefined;
  const bl = isProbability(bestLay) ? bestLay : undefined;
  if (bb !== undefined && near(price, bb)) return "lay";
  if (bl !== undefined && near(price, bl)) return "back";
  if (row.hasBack && !row.hasLay) return "lay";
  if (row.hasLay && !row.hasBack) return "back";
  if (bb !== undefined && bl !== undefined && !near(bb, bl)) {
    if (bb < bl) {
      if (price <= bb) return "lay";
      if (price >= bl) return "back";
    } else {
      if (price >= bb) return "lay";
      if (price <= bl) return "back";
    }
    const db = Math.abs(price - bb);
    const dl = Math.abs(price - bl);
    if (db < dl) return "lay";
    if (dl < db) return "back";
  }
  const last = Number(lastPriceTraded);
  if (Number.isFinite(last)) {
    if (bb !== undefined && near(last, bb)) return "lay";
    if (bl !== undefined && near(last, bl)) return "back";
  }
  if (row.hasBack) return "lay";
  if (row.hasLay) return "back";
  return "lay";
}

// ---- painting -----------------------------------------------------------------------------------

export function gridLineWidth(rowHeight: number, weight?: unknown): number {
  let w = weight === undefined || weight === null || weight === "" ? 1 : Number(weight);
  if (!Number.isFinite(w) || w < 0) w = 1;
  if (w > 3) w = 3;
  if (w === 0) return 0;
  return Math.max(0.5, (rowHeight / 20) * w);
}

export const RESTING_STATE_COLOURS: Readonly<Record<RestingState, [string, number]>> = Object.freeze({
  live: ["#FBBF24", 1],
  "pending-place": ["#FCD34D", 0.75],
  "pending-match": ["#FBBF24", 0.75],
  "pending-cancel": ["#FCD34D", 0.5],
  error: ["#F87171", 1],
});

export interface PaintOptions {
  // The rows to paint: made already, or read as they are painted (`buildLadderRows`).
  rows?: readonly LadderRow[] | LadderRows;
  columns: readonly Column[];
  rowHeight: number;
  scrollTop?: number;
  viewportWidth: number;
  viewportHeight: number;
  theme: LadderTheme;
  formatPrice?: (price: number) => string;
  formatDepth?: (value: number) => string;
  formatPnL?: (value: number) => string;
  unmatchedByPrice?: Record<string, RestingGroup> | null;
  history?: readonly number[];
  marketStatus?: string;
  highlightFirst3?: boolean;
  boldCells?: boolean;
  boldByColumn?: Record<string, boolean>;
  pnlPercentMode?: boolean;
  pnlDivisor?: number;
  maxTraded?: number;
  depthMax?: { lay?: number; back?: number };
  dataCells?: boolean;
  bandStart?: number;
  bandEnd?: number;
  flashAt?: (price: number) => { alpha: number; size: number } | undefined;
  bestBack?: unknown;
  bestLay?: unknown;
  lastPriceTraded?: unknown;
  flashAlpha?: number;
  fontFamily?: string;
  fontByColumn?: Record<string, { family?: string; size?: number }>;
  gridWeight?: unknown;
  pillColumn?: string;
  // With a memo and a band, only the band's rows whose drawing changed since the last paint are
  // drawn again.
  memo?: LadderPaintMemo;
  // Device pixels per CSS pixel of the canvas. Given, the depth and volume bars end on whole
  // device pixels: a book change elsewhere moves the side's largest size, and with it every bar
  // of the side by a fraction of a pixel, which would draw all of those rows again for a change
  // nobody can see.
  pixelRatio?: number;
}

interface ColumnFont {
  size: number;
  normal: string;
  bold: string;
  clip: boolean;
}

// The fonts of the last columns painted: a ladder paints the same columns many times a second.
let lastFonts: { columns: readonly Column[]; base: number; family: string; byColumn: unknown; fonts: ColumnFont[] } | null = null;

function columnFonts(columns: readonly Column[], base: number, family: string, byColumn?: Record<string, { family?: string; size?: number }>): ColumnFont[] {
  const kept = lastFonts;
  if (kept && kept.columns === columns && kept.base === base && kept.family === family && kept.byColumn === byColumn) return kept.fonts;
  const fonts = fontsOf(columns, base, family, byColumn);
  lastFonts = { columns, base, family, byColumn, fonts };
  return fonts;
}

function fontsOf(columns: readonly Column[], base: number, family: string, byColumn?: Record<string, { family?: string; size?: number }>): ColumnFont[] {
  return columns.map((c) => {
    const own = byColumn?.[c.key];
    const size = own?.size ?? base;
    const normal = `${size}px ${own?.family ?? family}`;
    return { size, normal, bold: `bold ${normal}`, clip: size > base };
  });
}

// Font, colour and alpha are set on the context only when they change: parsing a font or a colour
// text is a good part of a canvas's cost per call, most of all in WebKit.
const penState = new WeakMap<CanvasRenderingContext2D, { font: string; style: string; alpha: number }>();
function pen(ctx: CanvasRenderingContext2D) {
  let s = penState.get(ctx);
  if (!s) penState.set(ctx, (s = { font: "", style: "", alpha: -1 }));
  return s;
}
function setFont(ctx: CanvasRenderingContext2D, font: string) {
  const s = pen(ctx);
  if (s.font !== font) ctx.font = s.font = font;
}
function setStyle(ctx: CanvasRenderingContext2D, style: string) {
  const s = pen(ctx);
  if (s.style !== style) ctx.fillStyle = s.style = style;
}
function setAlpha(ctx: CanvasRenderingContext2D, alpha: number) {
  const s = pen(ctx);
  if (s.alpha !== alpha) ctx.globalAlpha = s.alpha = alpha;
}
// Forgets what the context is known to hold, for a paint that may follow other drawing.
function resetPen(ctx: CanvasRenderingContext2D) {
  penState.delete(ctx);
}

// ---- drawing lists ------------------------------------------------------------------------------

// A row (and the header) is first written down as a flat list of drawing operations, then drawn.
// With a paint memo the list is compared with the one the same row drew last time, and a row
// whose list did not change is left as it is: in WebKitGTK every pixel a canvas changes is
// painted again into the page and handed on to the window, so an unchanged row costs nothing
// only if it is not touched at all.
//   FILL colour alpha x y w h | TEXT font colour text x y | TRIANGLE colour x1 y1 x2 y2 x3 y3
//   CLIP x y w h | UNCLIP
type Op = string | number;
const FILL = 0;
const TEXT = 1;
const TRIANGLE = 2;
const CLIP = 3;
const UNCLIP = 4;

function drawText(ops: Op[], text: string, x: number, width: number, centreY: number, f: ColumnFont, bold: boolean, colour: string) {
  if (!text) return;
  ops.push(TEXT, bold ? f.bold : f.normal, colour, text, x + width / 2, centreY + 0.375 * (f.size || 12));
}

function fill(ops: Op[], colour: string | undefined, x: number, y: number, w: number, h: number, alpha = 1) {
  if (!colour || w <= 0 || h <= 0) return;
  ops.push(FILL, colour, alpha, x, y, w, h);
}

function draw(ctx: CanvasRenderingContext2D, ops: readonly Op[]) {
  for (let i = 0; i < ops.length; ) {
    switch (ops[i]) {
      case FILL:
        setAlpha(ctx, ops[i + 2] as number);
        setStyle(ctx, ops[i + 1] as string);
        ctx.fillRect(ops[i + 3] as number, ops[i + 4] as number, ops[i + 5] as number, ops[i + 6] as number);
        i += 7;
        break;
      case TEXT:
        setAlpha(ctx, 1);
        setFont(ctx, ops[i + 1] as string);
        setStyle(ctx, ops[i + 2] as string);
        ctx.fillText(ops[i + 3] as string, ops[i + 4] as number, ops[i + 5] as number);
        i += 6;
        break;
      case TRIANGLE:
        setAlpha(ctx, 1);
        setStyle(ctx, ops[i + 1] as string);
        ctx.beginPath();
        ctx.moveTo(ops[i + 2] as number, ops[i + 3] as number);
        ctx.lineTo(ops[i + 4] as number, ops[i + 5] as number);
        ctx.lineTo(ops[i + 6] as number, ops[i + 7] as number);
        ctx.closePath();
        ctx.fill();
        i += 8;
        break;
      case CLIP:
        ctx.save();
        ctx.beginPath();
        ctx.rect(ops[i + 1] as number, ops[i + 2] as number, ops[i + 3] as number, ops[i + 4] as number);
        ctx.clip();
        i += 5;
        break;
      default:
        ctx.restore();
        resetPen(ctx);
        i += 1;
    }
  }
  setAlpha(ctx, 1);
}

// The list a row or a header is written into before it is compared with what the memo holds: most
// rows of a paint draw what they drew last time, and a list made for each of them only to be thrown
// away keeps WebKit's collector and its allocator returning pages to the system, which on these
// machines costs more than the drawing that changed.
const scratchOps: Op[] = [];

function sameOps(a: readonly Op[] | undefined, b: readonly Op[]): boolean {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// What a canvas shows, row by row, as far as the painter drew it: the drawing list of each row,
// under a key of what places and underlays the rows (scroll offset, row height, width, background).
// Whoever changes the canvas otherwise (resizes it, draws on it, loads a font that changes the
// glyphs) clears the memo, and the next paint draws its whole range. It holds at most the rows of
// one canvas, because a new key drops every row.
export interface LadderPaintMemo {
  clear(): void;
  readonly size: number;
}

class RowMemo implements LadderPaintMemo {
  key = "";
  rows = new Map<number, readonly Op[]>();
  clear() {
    this.key = "";
    this.rows.clear();
  }
  get size() {
    return this.rows.size;
  }
  // Starts a paint under `key`: a different key forgets every row.
  use(key: string) {
    if (this.key !== key) {
      this.rows.clear();
      this.key = key;
    }
  }
}

export function createLadderPaintMemo(): LadderPaintMemo {
  return new RowMemo();
}

type Side = "lay" | "back";
type SidePart = "Cell" | "Empty" | "Base" | "Bar" | "CellText";
// The theme's member for each side and part, named once: a name put together for every cell of
// every paint is a new text each time.
const SIDE_MEMBERS: Readonly<Record<Side, Readonly<Record<SidePart, string>>>> = {
  lay: { Cell: "layCell", Empty: "layEmpty", Base: "layBase", Bar: "layBar", CellText: "layCellText" },
  back: { Cell: "backCell", Empty: "backEmpty", Base: "backBase", Bar: "backBar", CellText: "backCellText" },
};
const sideColour = (theme: LadderTheme, side: Side, part: SidePart) => (theme as unknown as Record<string, string | undefined>)[SIDE_MEMBERS[side][part]];

function restingCell(ops: Op[], group: RestingGroup, c: Column, y: number, rowHeight: number, f: ColumnFont, centreY: number, theme: LadderTheme) {
  const [colour, alpha] = RESTING_STATE_COLOURS[group.state] ?? RESTING_STATE_COLOURS.live;
  fill(ops, colour, c.x, y, c.width, rowHeight, alpha);
  const mark = clamp(Math.round(rowHeight * 0.42), 4, 9);
  const hasBack = group.sides.back > 0 || group.betsBySide.back.length > 0;
  const hasLay = group.sides.lay > 0 || group.betsBySide.lay.length > 0;
  const corner = (colourOf: string, bottom: boolean) => {
    if (bottom) ops.push(TRIANGLE, colourOf, c.x, y + rowHeight, c.x + mark, y + rowHeight, c.x, y + rowHeight - mark);
    else ops.push(TRIANGLE, colourOf, c.x, y, c.x + mark, y, c.x, y + mark);
  };
  if (hasBack) corner(theme.pillBack, false);
  if (hasLay) corner(theme.pillLay, hasBack);
  drawText(ops, pillSumText(group.sum), c.x, c.width, centreY, f, true, "#1C1917");
}

interface RowContext {
  o: PaintOptions;
  fonts: ColumnFont[];
  g: number;
  closed: boolean;
  total: number;
  centerIndex: number;
  pillColumn: string;
  flashAlpha: number;
  history: readonly number[];
  formatPrice: (p: number) => string;
  formatDepth: (v: number) => string;
  formatPnL: (v: number) => string;
  // Device pixels per CSS pixel, which bars snap to (none: as they are).
  pixelRatio: number | undefined;
  // The resting orders by price, when there are any: most ladders have none, and a price's
  // name is made only to look one up.
  resting: Record<string, RestingGroup> | undefined;
}

// A bar's width on whole device pixels at `ratio` device pixels per CSS pixel (as it is without one).
export function snapBarWidth(width: number, ratio: number | undefined): number {
  if (!(ratio !== undefined && ratio > 0 && Number.isFinite(width))) return width;
  return Math.round(width * ratio) / ratio;
}

// The drawing list of one row whose top edge is at `y`.
function rowOps(ops: Op[], rc: RowContext, index: number, row: LadderRow, y: number): void {
  const { o, fonts, history } = rc;
  const { columns, rowHeight, theme } = o;
  const centreY = y + rowHeight / 2;
  const flash = o.flashAt?.(row.price);
  const flashSide = flash ? tradeFlashSide(row.price, row, o) : undefined;
  const group = rc.resting?.[String(row.price)];
  const hasGroupSum = group !== undefined && group.sum !== undefined && group.sum !== null;

  for (let ci = 0; ci < columns.length; ci++) {
    const c = columns[ci] as Column;
    const f = fonts[ci] as ColumnFont;
    const bold = o.boldByColumn?.[c.key] ?? o.boldCells ?? false;
    if (f.clip) ops.push(CLIP, c.x, y, c.width, rowHeight);
    switch (c.key) {
      case "lay":
      case "back": {
        const side = c.key as Side;
        const depth = side === "lay" ? row.lay : row.back;
        const first3 = side === "lay" ? row.isFirst3Lay : row.isFirst3Back;
        const inside = side === "lay" ? row.isInsideLay : row.isInsideBack;
        if (flash && flashSide === side) {
          fill(ops, theme.tradedFlash, c.x, y, c.width, rowHeight, rc.flashAlpha);
          drawText(ops, rc.formatDepth(flash.size), c.x, c.width, centreY, f, bold || first3, theme.tradedFlashText);
          break;
        }
        const alpha = o.highlightFirst3 && !first3 ? 0.6 : 1;
        if (theme.depthBars || o.dataCells) {
          const max = o.depthMax?.[side] ?? 0;
          const ratio = depth > 0 && max > 0 ? Math.min(1, Math.sqrt(depth / max)) : 0;
          const barWidth = snapBarWidth(c.width * ratio, rc.pixelRatio);
          const barX = rc.centerIndex >= 0 && ci < rc.centerIndex ? c.x + c.width - barWidth : c.x;
          if (theme.depthBars) {
            fill(ops, depth > 0 ? sideColour(theme, side, "Cell") : sideColour(theme, side, "Empty"), c.x, y, c.width, rowHeight, alpha);
            fill(ops, sideColour(theme, side, "Bar"), barX, y, barWidth, rowHeight, alpha);
            if (depth > 0) drawText(ops, rc.formatDepth(depth), c.x, c.width, centreY, f, bold || first3, sideColour(theme, side, "CellText") as string);
          } else if (depth > 0) {
            fill(ops, sideColour(theme, side, "Base") ?? sideColour(theme, side, "Cell"), c.x, y, c.width, rowHeight, alpha);
            fill(ops, sideColour(theme, side, "Bar") ?? sideColour(theme, side, "Cell"), barX, y, barWidth, rowHeight, alpha);
            drawText(ops, rc.formatDepth(depth), c.x, c.width, centreY, f, bold || first3, sideColour(theme, side, "CellText") ?? theme.cellText);
          } else if (o.highlightFirst3 || inside) {
            const plain = o.highlightFirst3 ? sideColour(theme, side, "Cell") : sideColour(theme, side, "Empty");
            fill(ops, sideColour(theme, side, "Base") ?? plain, c.x, y, c.width, rowHeight, o.highlightFirst3 ? alpha : theme.emptyIsAlpha ? 0.5 : 1);
          }
          break;
        }
        let filled = false;
        if (o.highlightFirst3) {
          fill(ops, sideColour(theme, side, "Cell"), c.x, y, c.width, rowHeight, first3 ? 1 : 0.6);
          filled = true;
        } else if (inside) {
          if (depth > 0) fill(ops, sideColour(theme, side, "Cell"), c.x, y, c.width, rowHeight);
          else fill(ops, sideColour(theme, side, "Empty"), c.x, y, c.width, rowHeight, theme.emptyIsAlpha ? 0.5 : 1);
          filled = true;
        }
        if (depth > 0) drawText(ops, rc.formatDepth(depth), c.x, c.width, centreY, f, bold || first3, filled ? theme.cellText : theme.text);
        break;
      }
      case "pnl": {
        if (row.pnl !== undefined && row.pnl !== 0) {
          const divisor = o.pnlDivisor ?? 0;
          const text = o.pnlPercentMode && divisor > 0 ? `${Math.round((1000 * row.pnl) / divisor) / 10}%` : rc.formatPnL(row.pnl);
          drawText(ops, text, c.x, c.width, centreY, f, bold, row.pnl > 0 ? theme.pnlPos : theme.pnlNeg);
        }
        break;
      }
      case "history": {
        const right = c.x + c.width;
        const limit = Math.min(50, history.length);
        for (let u = 0; u < limit; u++) {
          if (history[u] !== row.price) continue;
          const x = right - (1 + 2 * u) - 2;
          if (x < c.x) break;
          const older = history[u + 1];
          fill(ops, older === undefined || older === row.price ? theme.histNeutral : older > row.price ? theme.pnlNeg : theme.pnlPos, x, y + 1, 2, rowHeight - 2);
        }
        break;
      }
      case "center": {
        if (rc.pillColumn === "center" && group && hasGroupSum) {
          restingCell(ops, group, c, y, rowHeight, f, centreY, theme);
          break;
        }
        const [bg, ink] = row.isLastTraded
          ? [theme.lastTradedBg, theme.lastTradedText]
          : rc.closed
            ? [theme.closedBg, theme.closedText]
            : [theme.centerBg, theme.centerText];
        fill(ops, bg, c.x, y, c.width, rowHeight);
        drawText(ops, rc.formatPrice(row.price), c.x, c.width, centreY, f, true, ink);
        break;
      }
      case "traded": {
        if (rc.pillColumn === "traded" && group && hasGroupSum) {
          restingCell(ops, group, c, y, rowHeight, f, centreY, theme);
          break;
        }
        if (row.traded > 0) {
          const max = o.maxTraded ?? 0;
          if (max > 0) fill(ops, theme.tradedBar, c.x, y, snapBarWidth(c.width * clamp(row.traded / max, 0, 1), rc.pixelRatio), rowHeight);
          drawText(ops, rc.formatDepth(row.traded), c.x, c.width, centreY, f, bold, theme.text);
        }
        break;
      }
    }
    if (f.clip) ops.push(UNCLIP);
  }

  if (rc.g > 0) rowGrid(ops, columns, y, rowHeight, rc.g, theme.cellBorder, index === rc.total - 1);
}

const hasMembers = (o: object): boolean => {
  for (const k in o) if (Object.hasOwn(o, k)) return true;
  return false;
};

// What `paintLadder` falls back on, declared once rather than per paint (see `RowReader`).
const isCentre = (c: Column) => c.key === "center";
const plainPrice = (p: number) => String(p);
const plainPnL = (v: number) => v.toFixed(2);
const NO_HISTORY: readonly number[] = Object.freeze([]);

function paintBackground(ctx: CanvasRenderingContext2D, o: PaintOptions, y: number, h: number): void {
  ctx.clearRect(0, y, o.viewportWidth, h);
  setAlpha(ctx, 1);
  setStyle(ctx, o.theme.bg);
  ctx.fillRect(0, y, o.viewportWidth, h);
}

export function paintLadder(ctx: CanvasRenderingContext2D, o: PaintOptions): void {
  const { columns, rowHeight, theme } = o;
  const scrollTop = o.scrollTop ?? 0;
  const list = Array.isArray(o.rows) ? (o.rows as readonly LadderRow[]) : undefined;
  const reader = list ? undefined : (o.rows as LadderRows | undefined);
  const total = list ? list.length : (reader?.length ?? 0);
  const base = ladderFontPx(rowHeight);
  const rc: RowContext = {
    o,
    fonts: columnFonts(columns, base, o.fontFamily ?? "system-ui, sans-serif", o.fontByColumn),
    g: gridLineWidth(rowHeight, o.gridWeight ?? 1),
    closed: o.marketStatus === "CLOSED" || o.marketStatus === "SUSPENDED",
    total,
    centerIndex: columns.findIndex(isCentre),
    pillColumn: o.pillColumn ?? "center",
    flashAlpha: o.flashAlpha ?? 1,
    history: o.history ?? NO_HISTORY,
    formatPrice: o.formatPrice ?? plainPrice,
    formatDepth: o.formatDepth ?? formatTradedAmount,
    formatPnL: o.formatPnL ?? plainPnL,
    pixelRatio: o.pixelRatio,
    resting: o.unmatchedByPrice && hasMembers(o.unmatchedByPrice) ? o.unmatchedByPrice : undefined,
  };
  const memo = o.memo as RowMemo | undefined;
  resetPen(ctx);
  ctx.textAlign = "center";
  ctx.textBaseline = "alphabetic";

  if (total === 0) {
    memo?.clear();
    paintBackground(ctx, o, 0, o.viewportHeight);
    return;
  }
  let start: number;
  let end: number;
  // A memo holds rows of a band; a paint of the whole viewport clears it first.
  let rowsOf: RowMemo | undefined;
  if (o.bandStart !== undefined && o.bandEnd !== undefined) {
    start = clamp(o.bandStart, 0, total);
    end = clamp(o.bandEnd, start, total);
    if (memo) {
      memo.use(`${scrollTop}|${rowHeight}|${o.viewportWidth}|${theme.bg}`);
      rowsOf = memo;
    } else {
      const top = Math.round(start * rowHeight - scrollTop);
      paintBackground(ctx, o, top, Math.round(end * rowHeight - scrollTop) - top);
    }
  } else {
    memo?.clear();
    ({ start, end } = visibleRowRange({ scrollTop, viewportHeight: o.viewportHeight, rowHeight, totalRows: total }));
    paintBackground(ctx, o, 0, o.viewportHeight);
  }

  for (let index = start; index < end; index++) {
    const row = list ? list[index] : reader?.rowAt(index);
    if (!row && !rowsOf) continue;
    const y = Math.round(index * rowHeight - scrollTop);
    const ops = scratchOps;
    ops.length = 0;
    if (row) rowOps(ops, rc, index, row, y);
    if (rowsOf) {
      if (sameOps(rowsOf.rows.get(index), ops)) continue;
      rowsOf.rows.set(index, ops.slice());
      paintBackground(ctx, o, y, Math.round((index + 1) * rowHeight - scrollTop) - y);
    }
    draw(ctx, ops);
  }
}

function rowGrid(ops: Op[], columns: readonly Column[], y: number, h: number, g: number, colour: string, bottom: boolean) {
  for (let i = 0; i < columns.length; i++) {
    const c = columns[i] as Column;
    if (c.key === "history") continue;
    fill(ops, colour, c.x, y, c.width, g);
    fill(ops, colour, c.x, y, g, h);
    const next = columns[i + 1];
    const abuts = next && next.key !== "history" && Math.abs(next.x - (c.x + c.width)) <= 0.5;
    if (!abuts) fill(ops, colour, c.x + c.width - g, y, g, h);
    if (bottom) fill(ops, colour, c.x, y + h - g, c.width, g);
  }
}

export interface HeaderOptions {
  columns: readonly Column[];
  rowHeight: number;
  viewportWidth: number;
  theme: LadderTheme;
  wom?: { lay?: number; back?: number };
  lastPriceTraded?: number | null;
  formatPrice?: (price: number) => string;
  pnlInPercentage?: boolean;
  currencySymbol?: string;
  tradedSum?: number;
  formatDepth?: (value: number) => string;
  fontFamily?: string;
  fontByColumn?: Record<string, { family?: string; size?: number }>;
  gridWeight?: unknown;
  // With a memo, a header that would draw what it shows already is left untouched.
  memo?: LadderPaintMemo;
}

export function paintLadderHeader(ctx: CanvasRenderingContext2D, o: HeaderOptions): void {
  const { columns, rowHeight: h, theme } = o;
  const base = ladderFontPx(h);
  const fonts = columnFonts(columns, base, o.fontFamily ?? "system-ui, sans-serif", o.fontByColumn);
  const centreY = h / 2;
  const ops = scratchOps;
  ops.length = 0;
  ops.push(FILL, theme.headerBg, 1, 0, 0, o.viewportWidth, h);
  for (let ci = 0; ci < columns.length; ci++) {
    const c = columns[ci] as Column;
    const f = fonts[ci] as ColumnFont;
    switch (c.key) {
      case "history": {
        const barH = clamp(Math.round(f.size * 0.8), 6, 12);
        const b = Math.max(1, Math.round(barH / 5));
        const gap = Math.max(1, Math.round(b * 0.75));
        const width = 3 * b + 2 * gap;
        let x = Math.round(c.x + (c.width - width) / 2);
        const bottom = Math.round(centreY + barH / 2);
        for (const share of [0.45, 0.72, 1]) {
          const bh = Math.max(1, Math.round(barH * share));
          fill(ops, theme.text, x, bottom - bh, b, bh);
          x += b + gap;
        }
        break;
      }
      case "pnl":
        drawText(ops, o.pnlInPercentage ? "%" : (o.currencySymbol ?? "$"), c.x, c.width, centreY, f, false, theme.text);
        break;
      case "lay":
      case "back": {
        const share = clamp(Number(o.wom?.[c.key]) || 0, 0, 1);
        fill(ops, c.key === "lay" ? theme.layWom : theme.backWom, c.x, 0, c.width * share, h);
        drawText(ops, `${Math.round(share * 100)}%`, c.x, c.width, centreY, f, false, theme.text);
        break;
      }
      case "center": {
        fill(ops, theme.centerBg, c.x, 0, c.width, h);
        const last = o.lastPriceTraded;
        drawText(ops, isNum(last) ? (o.formatPrice ?? String)(last) : "", c.x, c.width, centreY, f, true, theme.centerText);
        break;
      }
      case "traded": {
        const sum = o.tradedSum ?? 0;
        if (sum > 0) drawText(ops, o.formatDepth ? o.formatDepth(sum) : String(Math.round(sum)), c.x, c.width, centreY, f, true, theme.text);
        break;
      }
    }
  }
  const g = gridLineWidth(h, o.gridWeight ?? 1);
  if (g > 0) rowGrid(ops, columns, 0, h, g, theme.cellBorder, true);
  const memo = o.memo as RowMemo | undefined;
  if (memo) {
    memo.use(`${o.viewportWidth}|${h}`);
    if (sameOps(memo.rows.get(0), ops)) return;
    memo.rows.set(0, ops.slice());
  }
  resetPen(ctx);
  ctx.textAlign = "center";
  ctx.textBaseline = "alphabetic";
  ctx.clearRect(0, 0, o.viewportWidth, h);
  draw(ctx, ops);
}
