// The ladder builder's model: its catalogues, the settings writes of its controls, the sample
// ladder of its preview and its search over the layout paths. Pure.
import { LAYOUT_PATHS, type LayoutPath } from "./layouts";
import { getPath, isPlainObject, type SettingsChange } from "./settings-model";

export const BUILDER_ROUTE = "/ladder-builder";
export const BUILDER_TITLE = "Ladder Builder";

export interface BuilderLook {
  id: string;
  label: string;
  textKey: string;
  font: string;
}
export const BUILDER_LOOKS: readonly BuilderLook[] = Object.freeze([
  { id: "bright-legacy", label: "Bright Legacy", textKey: "settings.brightLegacyOption", font: "system" },
  { id: "dark-legacy", label: "Dark Legacy", textKey: "settings.darkLegacyOption", font: "system" },
  { id: "dark-trading", label: "Dark Trading", textKey: "settings.darkTradingOption", font: "system" },
  { id: "web-trading", label: "Web Trading", textKey: "settings.webTradingOption", font: "ibm-plex-mono" },
  { id: "dark-beach", label: "Dark Beach", textKey: "settings.darkBeachOption", font: "rubik" },
  { id: "dark-v2", label: "Dark V2", textKey: "settings.darkV2Option", font: "geist" },
]);
export const DEFAULT_PICKER_LOOKS = Object.freeze(["bright-legacy", "dark-trading"]);

export interface BuilderColumn {
  storeKey: string;
  ladderKey: string;
  label: string;
  locked?: boolean;
}
export const BUILDER_COLUMNS: readonly BuilderColumn[] = Object.freeze([
  { storeKey: "history", ladderKey: "history", label: "History" },
  { storeKey: "pnl", ladderKey: "pnl", label: "P&L", locked: true },
  { storeKey: "sell", ladderKey: "lay", label: "Lay" },
  { storeKey: "center", ladderKey: "center", label: "Price" },
  { storeKey: "buy", ladderKey: "back", label: "Back" },
  { storeKey: "traded", ladderKey: "traded", label: "Traded" },
]);
const CATALOGUE_ORDER = BUILDER_COLUMNS.map((c) => c.storeKey);

export const PRICE_FORMAT_BUTTONS = Object.freeze([
  { value: "impliedOdds", label: "ODDS" },
  { value: "cents", label: "¢" },
  { value: "percentage", label: "%" },
  { value: "probability", label: "0.00" },
]);

export const SKIN_LABELS: Readonly<Record<string, string>> = Object.freeze({
  layCell: "Cell with money on it", backCell: "Cell with money on it",
  layEmpty: "Cell inside the book, empty", backEmpty: "Cell inside the book, empty",
  layBase: "Cell background", backBase: "Cell background",
  layBar: "Depth bar", backBar: "Depth bar",
  layCellText: "Number", backCellText: "Number",
  centerBg: "Background", centerText: "Price", lastTradedBg: "Last traded marker", lastTradedText: "Last traded price",
  pnlPos: "Profit", pnlNeg: "Loss", tradedBar: "Volume bar", tradedFlash: "Flash when it trades", tradedFlashText: "Flash number",
  histNeutral: "Flat bar", headerBg: "Background", layWom: "Lay share of the money", backWom: "Back share of the money",
  bg: "Ladder background", cellBorder: "Grid lines", text: "Text", cellText: "Number in a flat cell", hoverOutline: "Outline under the pointer",
});
export const AREA_NAMES: Readonly<Record<string, string>> = Object.freeze({
  header: "Header", history: "History", pnl: "P&L", lay: "Lay", center: "Price", back: "Back", traded: "Traded",
});
export const AREA_SKIN_KEYS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  header: ["headerBg", "layWom", "backWom"],
  history: ["histNeutral"],
  pnl: ["pnlPos", "pnlNeg"],
  lay: ["layCell", "layEmpty", "layBase", "layBar", "layCellText"],
  center: ["centerBg", "centerText", "lastTradedBg", "lastTradedText", "tradedFlash", "tradedFlashText"],
  back: ["backCell", "backEmpty", "backBase", "backBar", "backCellText"],
  traded: ["tradedBar"],
  ladder: ["bg", "cellBorder", "text", "cellText", "hoverOutline"],
});

// ---- top bar ------------------------------------------------------------------------------------

export function changedBadge(n: number): { text: string; tooltip: string } | null {
  if (!(n > 0)) return null;
  return { text: `${n} changed`, tooltip: n === 1 ? "1 ladder setting differs from the shipped default" : `${n} ladder settings differ from the shipped defaults` };
}

// ---- control writes -----------------------------------------------------------------------------

const lookOf = (id: string) => BUILDER_LOOKS.find((l) => l.id === id);

// Choosing a look keeps the font the user had on the old one and brings back the new one's.
export function chooseLookChanges(settings: unknown, next: string): SettingsChange[] {
  const current = String(getPath(settings, "marketGlobal.ladderLook") ?? "");
  const font = String(getPath(settings, "marketGlobal.ladderFont") ?? "");
  const raw = getPath(settings, "marketGlobal.ladderFontByLook");
  const byLook: Record<string, string> = isPlainObject(raw) ? { ...(raw as Record<string, string>) } : {};
  if (!byLook[current] && font && font !== "system" && font !== lookOf(current)?.font) byLook[current] = font;
  return [
    { path: "marketGlobal.ladderFontByLook", value: byLook },
    { path: "marketGlobal.ladderLook", value: next },
    { path: "marketGlobal.ladderFont", value: byLook[next] || lookOf(next)?.font || "system" },
  ];
}

// Toggles a column by its store key; answers the writes and the column to select afterwards.
export function toggleColumnChanges(active: unknown, storeKey: string): { changes: SettingsChange[]; select: string | null } | null {
  const list = Array.isArray(active) ? active.filter((k): k is string => typeof k === "string") : [];
  if (storeKey === "pnl" || !CATALOGUE_ORDER.includes(storeKey)) return null;
  if (list.includes(storeKey)) return { changes: [{ path: "ladderColumns.active", value: list.filter((k) => k !== storeKey) }], select: null };
  const rank = CATALOGUE_ORDER.indexOf(storeKey);
  const at = list.findIndex((k) => CATALOGUE_ORDER.indexOf(k) > rank);
  const next = [...list];
  next.splice(at < 0 ? next.length : at, 0, storeKey);
  return { changes: [{ path: "ladderColumns.active", value: next }], select: storeKey };
}

export const boldAllChanges = (on: boolean): SettingsChange[] => [
  { path: "marketGlobal.boldLadderCells", value: on },
  { path: "ladderColumns.bold", value: {} },
];

// The value a per-column reset writes.
export const COLUMN_RESETS = Object.freeze({ font: "", fontSize: 0, bold: null, width: 1 });

export function columnInspectorNotes(fontSize: unknown): Record<"font" | "fontSize" | "bold" | "width", string> {
  return {
    font: "Just this column.",
    fontSize: Number(fontSize) > 0 ? "Fixed for this column." : "Following the row height.",
    bold: "Just this column.",
    width: "Taken from the other columns — the ladder stays the same size.",
  };
}

// A colour as the editor shows it: "#" and six hex digits (eight kept).
export function shownColour(value: unknown): string {
  if (typeof value !== "string") return "#000000";
  const v = value.trim();
  if (/^#[0-9a-f]{6}([0-9a-f]{2})?$/i.test(v)) return v.toLowerCase();
  if (/^#[0-9a-f]{3}$/i.test(v)) return `#${[...v.slice(1)].map((c) => c + c).join("")}`.toLowerCase();
  const m = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(v);
  if (!m) return "#000000";
  const hex = (n: number) => Math.max(0, Math.min(255, Math.round(n))).toString(16).padStart(2, "0");
  const base = `#${hex(+m[1]!)}${hex(+m[2]!)}${hex(+m[3]!)}`;
  return m[4] !== undefined && Number(m[4]) < 1 ? base + hex(Number(m[4]) * 255) : base;
}

// ---- the sample ladder --------------------------------------------------------------------------

export const SAMPLE_TOUCH = 0.52;
const cents = (i: number) => Math.round(i) / 100;

export interface SampleLadder {
  prices: number[];
  state: Record<string, { lay?: number; back?: number; traded?: number }>;
  bestLay: number;
  bestBack: number;
  highestLay: number;
  lowestBack: number;
  lastTraded: number;
  wom: { lay: number; back: number };
  flash: { price: number; size: number };
  history: number[];
  orders: { side: "back" | "lay"; price: number; shares: number; state: "live" | "pending-match" }[];
  pnlByPrice: Map<number, number>;
}

export function sampleLadder({ highOddsTop = true, phase = 0 }: { highOddsTop?: boolean; phase?: number } = {}): SampleLadder {
  // The 99 cent rows, lowest probability (highest odds) first unless turned round.
  const up = Array.from({ length: 99 }, (_, i) => cents(i + 1));
  const prices = highOddsTop ? up : [...up].reverse();
  const touch = Math.round(SAMPLE_TOUCH * 100);
  const state: SampleLadder["state"] = {};
  const at = (c: number) => (state[String(cents(c))] ??= {});
  const lays: number[] = [];
  const backs: number[] = [];
  for (let d = 1; d <= 9; d++) {
    if (d !== 4) {
      at(touch + d).lay = 40 + ((d * 137 + 613 + phase * 29) % 900);
      lays.push(cents(touch + d));
    }
    if (d !== 5) {
      at(touch - d).back = 40 + ((d * 137 + 1226 + phase * 29) % 900);
      backs.push(cents(touch - d));
    }
  }
  for (let d = -12; d <= 12; d++) at(touch + d).traded = Math.max(20, Math.round(1600 / (Math.abs(d) + 1)) - ((d * 37) % 120));
  const history: number[] = [];
  let row = 0;
  for (let s = 0; s < 50; s++) {
    if (s > 0 && s % 3 === 0) row = Math.max(-6, Math.min(6, row + (((s * 37) % 7) - 3 > 0 ? 1 : -1)));
    history.push(cents(touch + row));
  }
  const pnlByPrice = new Map<number, number>();
  for (const p of up) {
    const v = Math.round((p - SAMPLE_TOUCH) * 200 * 100) / 100;
    if (Math.abs(v) > 0.004) pnlByPrice.set(p, v);
  }
  return {
    prices,
    state,
    bestLay: lays[0] as number,
    bestBack: backs[0] as number,
    highestLay: lays[lays.length - 1] as number,
    lowestBack: backs[backs.length - 1] as number,
    lastTraded: SAMPLE_TOUCH,
    wom: { lay: 0.42, back: 0.58 },
    flash: { price: backs[0] as number, size: 1240 },
    history,
    orders: [
      { side: "back", price: cents(touch - 3), shares: 25, state: "live" },
      { side: "lay", price: cents(touch + 2), shares: 10, state: "pending-match" },
    ],
    pnlByPrice,
  };
}

export const PREVIEW_FOOTER_PX = 22;

// An odd number of rows centred on the touch.
export function previewRowCount({ availableHeight, rowHeight, footer, totalRows = 99 }: { availableHeight?: number | null; rowHeight: number; footer: boolean; totalRows?: number }): number {
  let n = 21;
  if (typeof availableHeight === "number" && Number.isFinite(availableHeight) && rowHeight > 0) {
    n = Math.floor((availableHeight - rowHeight - (footer ? PREVIEW_FOOTER_PX : 0)) / rowHeight);
    n = Math.max(7, Math.min(totalRows, n));
  }
  return n % 2 === 0 ? n - 1 : n;
}

const CELL_WIDTHS = [42, 45, 48, 53, 58, 64, 68, 72, 76, 80];
export const cellWidthOfLevel = (level: unknown): number => CELL_WIDTHS[Number(level) - 1] ?? 48;

export function previewWidth({ level, columns, fill, panelWidth }: { level: unknown; columns: number; fill: boolean; panelWidth?: number | null }): number {
  const width = cellWidthOfLevel(level) * columns;
  if (fill && typeof panelWidth === "number" && panelWidth > 0) return Math.min(96 * columns, Math.max(width, panelWidth));
  return width;
}

export const thumbnailRowHeight = (width = 124): number => Math.max(9, Math.round((13 * width) / 124));

// ---- search -------------------------------------------------------------------------------------

export const normalizeQuery = (text: string): string =>
  text.slice(0, 64).normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase().replace(/[^a-z0-9]+/g, " ").trim();

// Former names that still find a path.
const FORMER_NAMES: Readonly<Record<string, string[]>> = Object.freeze({ "format.steps99": ["99 price steps"] });

function distance(a: string, b: string): number {
  const d = Array.from({ length: a.length + 1 }, (_, i) => Array.from({ length: b.length + 1 }, (_, j) => (i === 0 ? j : j === 0 ? i : 0)));
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      let v = Math.min(d[i - 1]![j]! + 1, d[i]![j - 1]! + 1, d[i - 1]![j - 1]! + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) v = Math.min(v, d[i - 2]![j - 2]! + 1);
      d[i]![j] = v;
    }
  }
  return d[a.length]![b.length]!;
}
const allowed = (word: string) => (word.length <= 3 ? 0 : word.length <= 5 ? 1 : 2);
const isSubsequence = (needle: string, hay: string) => {
  let i = 0;
  for (const c of hay) if (c === needle[i]) i++;
  return i === needle.length;
};

export function scoreLayoutPath(p: LayoutPath, rawQuery: string, extraText: readonly string[] = []): number {
  const q = normalizeQuery(rawQuery);
  if (!q) return 0;
  const label = normalizeQuery(p.label);
  const text = normalizeQuery([p.label, p.groupLabel, p.path.replace(/\./g, " "), p.token.replace(/\./g, " "), ...extraText].join(" "));
  const former = (FORMER_NAMES[p.token] ?? []).map(normalizeQuery);
  if (label.startsWith(q)) return 1000;
  const inLabel = label.indexOf(q);
  if (inLabel >= 0) return 900 - inLabel;
  const inText = text.indexOf(q);
  if (inText >= 0) return 700 - Math.min(inText, 99);
  const words = q.split(" ");
  if (words.length > 1 && words.every((w) => text.includes(w) || former.some((f) => f.includes(w)))) return 600;
  const squashed = q.replace(/ /g, "");
  if (squashed.length >= 3 && isSubsequence(squashed, label.replace(/ /g, ""))) return 400;
  const pathWords = text.split(" ");
  let total = 0;
  let fuzzy = true;
  for (const w of words) {
    const best = Math.min(...pathWords.map((x) => distance(w, x)));
    if (best > allowed(w)) {
      fuzzy = false;
      break;
    }
    total += best;
  }
  if (fuzzy) return 200 - 10 * total;
  return isSubsequence(squashed, text.replace(/ /g, "")) ? 100 : 0;
}

export function searchLayoutPaths(query: string, extraTextOf: (p: LayoutPath) => readonly string[] = () => []): LayoutPath[] {
  return LAYOUT_PATHS.map((p) => ({ p, score: scoreLayoutPath(p, query, extraTextOf(p)) }))
    .filter((x) => x.score > 0)
    .sort((a, b) => b.score - a.score || a.p.label.localeCompare(b.p.label))
    .slice(0, 8)
    .map((x) => x.p);
}
