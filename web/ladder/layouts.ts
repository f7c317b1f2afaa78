// Ladder layouts: the settings paths that decide how a ladder looks and behaves, their layout-file
// tokens, validators and encodings, the export and import of layout files, and the column-list
// edits of the layout editor. Pure.
import {
  canonicalLookId,
  changedLayoutPaths,
  DEFAULT_SETTINGS,
  getPath,
  isLookId,
  isPlainObject,
  isSkinColour,
  LADDER_COLUMN_KEYS,
  LADDER_LAYOUT_SETTING_PATHS,
  layoutValueOf,
  layoutValuesEqual,
  normalizeLadderColumnList,
  resolveLadderFontId,
  SKIN_KEYS,
  type SettingsChange,
} from "./settings-model";

export { changedLayoutPaths };

export const MAX_LAYOUT_FILE_LENGTH = 262_144;
export const LAYOUT_BOUNDS = Object.freeze({
  rowHeight: [10, 36],
  ladderWidth: [1, 10],
  gridWeight: [0, 2],
  flashOpacity: [0.1, 1],
  columnWidth: [0.5, 2],
  columnFontSize: [7, 28],
} as const);

type Valid = { ok: true; value: unknown } | { ok: false };
const valid = (value: unknown): Valid => ({ ok: true, value });
const INVALID: Valid = { ok: false };
// A map entry whose value means "absent": counted as valid, not kept.
const ABSENT = Symbol("absent");

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

const bool = (v: unknown): Valid => (typeof v === "boolean" ? valid(v) : INVALID);
const oneOf = (...values: unknown[]) => (v: unknown): Valid => (values.includes(v) ? valid(v) : INVALID);
const number = ([lo, hi]: readonly [number, number], rounded = false) => (v: unknown): Valid =>
  isNumber(v) ? valid(rounded ? Math.round(clamp(v, lo, hi)) : clamp(v, lo, hi)) : INVALID;
const fontId = (v: unknown): Valid => {
  const id = resolveLadderFontId(v);
  return id ? valid(id) : INVALID;
};

// The shared map rule: invalid keys or values are left out; a map that had entries and kept no
// valid one is invalid; an empty map is valid.
function mapOf(keyOf: (key: string, map: Record<string, unknown>) => string | null, entryOf: (value: unknown) => Valid | typeof ABSENT) {
  return (v: unknown): Valid => {
    if (!isPlainObject(v)) return INVALID;
    const out: Record<string, unknown> = {};
    const entries = Object.entries(v);
    let anyValid = false;
    for (const [rawKey, value] of entries) {
      if (rawKey === "__proto__") continue;
      const key = keyOf(rawKey, v);
      if (key === null) continue;
      const entry = entryOf(value);
      if (entry === ABSENT) {
        anyValid = true;
        continue;
      }
      if (!entry.ok) continue;
      anyValid = true;
      out[key] = entry.value;
    }
    return entries.length && !anyValid ? INVALID : valid(out);
  };
}

const columnKeyOf = (key: string): string | null => {
  const k = key === "lay" ? "sell" : key === "back" ? "buy" : key;
  return (LADDER_COLUMN_KEYS as readonly string[]).includes(k) ? k : null;
};
const lookKeyOf = (key: string, map: Record<string, unknown>): string | null => {
  const canonical = canonicalLookId(key);
  if (!isLookId(canonical)) return null;
  if (canonical !== key && Object.hasOwn(map, canonical)) return null;
  return canonical;
};

const columnWidths = mapOf(columnKeyOf, (v) => {
  if (!isNumber(v)) return INVALID;
  if (v === 1) return ABSENT;
  return valid(clamp(v, ...LAYOUT_BOUNDS.columnWidth));
});
const columnBold = mapOf(columnKeyOf, bool);
const columnFonts = mapOf(columnKeyOf, (v) => (v === "" ? ABSENT : fontId(v)));
const columnSizes = mapOf(columnKeyOf, (v) => {
  if (!isNumber(v)) return INVALID;
  if (v === 0) return ABSENT;
  return valid(Math.round(clamp(v, ...LAYOUT_BOUNDS.columnFontSize)));
});
const skinColours = mapOf(
  (key) => ((SKIN_KEYS as readonly string[]).includes(key) ? key : null),
  (v) => (isSkinColour(v) ? valid(v) : INVALID),
);
const colourMap = mapOf(lookKeyOf, (v) => {
  const inner = skinColours(v);
  if (!inner.ok) return INVALID;
  return Object.keys(inner.value as object).length ? inner : ABSENT;
});
const fontsByLook = mapOf(lookKeyOf, (v) => (v === "" ? ABSENT : fontId(v)));
const columnList = (v: unknown): Valid => {
  if (!Array.isArray(v)) return INVALID;
  const out: string[] = [];
  for (const raw of v) {
    if (typeof raw !== "string") continue;
    const key = columnKeyOf(raw);
    if (key && !out.includes(key)) out.push(key);
  }
  return out.length ? valid(normalizeLadderColumnList(out, out)) : INVALID;
};

// ---- file encoding ------------------------------------------------------------------------------

const COLUMN_FILE_NAMES: Readonly<Record<string, string>> = Object.freeze({
  history: "history", pnl: "pnl", sell: "lay", center: "price", buy: "back", traded: "traded",
});
const SKIN_FILE_NAMES: Readonly<Record<string, string>> = Object.freeze({
  layCell: "lay.filled", layEmpty: "lay.empty", layBase: "lay.background", layBar: "lay.bar", layCellText: "lay.number",
  backCell: "back.filled", backEmpty: "back.empty", backBase: "back.background", backBar: "back.bar", backCellText: "back.number",
  centerBg: "price.background", centerText: "price.text", lastTradedBg: "price.lastTraded", lastTradedText: "price.lastTradedText",
  tradedFlash: "price.flash", tradedFlashText: "price.flashText", pnlPos: "pnl.profit", pnlNeg: "pnl.loss",
  tradedBar: "traded.bar", histNeutral: "history.flat", headerBg: "header.background", layWom: "header.layShare",
  backWom: "header.backShare", bg: "ladder.background", cellBorder: "ladder.gridLines", text: "ladder.text",
  cellText: "ladder.number", hoverOutline: "ladder.hover",
});
const PRICE_FORMAT_FILE_NAMES: Readonly<Record<string, string>> = Object.freeze({
  impliedOdds: "odds", cents: "cents", percentage: "percent", probability: "probability",
});

const invert = (table: Readonly<Record<string, string>>) => Object.freeze(Object.fromEntries(Object.entries(table).map(([k, v]) => [v, k])));
const READ_COLUMN = invert(COLUMN_FILE_NAMES);
const READ_SKIN = invert(SKIN_FILE_NAMES);
const READ_PRICE_FORMAT = invert(PRICE_FORMAT_FILE_NAMES);

const renameKeys = (v: unknown, table: Readonly<Record<string, string>>) =>
  isPlainObject(v) ? Object.fromEntries(Object.entries(v).map(([k, x]) => [table[k] ?? k, x])) : v;
const renameList = (v: unknown, table: Readonly<Record<string, string>>) =>
  Array.isArray(v) ? v.map((x) => (typeof x === "string" ? (table[x] ?? x) : x)) : v;
const renameSkin = (v: unknown, table: Readonly<Record<string, string>>) =>
  isPlainObject(v) ? Object.fromEntries(Object.entries(v).map(([look, colours]) => [look, renameKeys(colours, table)])) : v;

interface Codec {
  write: (v: unknown) => unknown;
  read: (v: unknown) => unknown;
}
const SAME: Codec = { write: (v) => v, read: (v) => v };
const COLUMN_MAP_CODEC: Codec = { write: (v) => renameKeys(v, COLUMN_FILE_NAMES), read: (v) => renameKeys(v, READ_COLUMN) };

// ---- the path table -----------------------------------------------------------------------------

export interface LayoutPath {
  group: string;
  groupLabel: string;
  path: string;
  label: string;
  token: string;
  validate: (v: unknown) => Valid;
  codec: Codec;
  computed?: boolean;
}

const GROUP_LABELS: Readonly<Record<string, string>> = Object.freeze({
  look: "Look", size: "Size & fit", cells: "Book", columns: "Columns", format: "Format", footer: "Footer", behaviour: "Behaviour",
});

const row = (token: string, path: string, label: string, validate: (v: unknown) => Valid, codec: Codec = SAME, computed = false): LayoutPath => {
  const group = token.split(".")[0] as string;
  return Object.freeze({ group, groupLabel: GROUP_LABELS[group] as string, path, label, token, validate, codec, computed });
};

const lookTheme = (v: unknown): Valid => {
  const id = canonicalLookId(v);
  return isLookId(id) ? valid(id) : INVALID;
};

export const LAYOUT_PATHS: readonly LayoutPath[] = Object.freeze([
  row("look.theme", "marketGlobal.ladderLook", "Theme", lookTheme, SAME, true),
  row("look.swapSides", "marketGlobal.invertedColorsInLadder", "Back is red, Lay is blue", bool),
  row("look.brightBorders", "marketGlobal.oldLadderNoBorder", "Brighter cell borders", bool),
  row("look.colours", "marketGlobal.ladderSkin", "Your colours", colourMap, { write: (v) => renameSkin(v, SKIN_FILE_NAMES), read: (v) => renameSkin(v, READ_SKIN) }),
  row("look.cryptoPrices", "crypto.priceView", "Crypto prices", oneOf("cents", "standard"), SAME, true),
  row("size.rowHeight", "marketGlobal.ladderRowHeight", "Row height", number(LAYOUT_BOUNDS.rowHeight, true)),
  row("size.width", "marketGlobal.ladderRowWidth", "Ladder width", number(LAYOUT_BOUNDS.ladderWidth, true)),
  row("size.fillWindow", "marketGlobal.dynamicLadderWidth", "Fill the window", bool),
  row("size.font", "marketGlobal.ladderFont", "Font", fontId),
  row("size.fontPerLook", "marketGlobal.ladderFontByLook", "Your fonts", fontsByLook),
  row("size.boldAll", "marketGlobal.boldLadderCells", "Bold all", bool),
  row("cells.shadeByDepth", "marketGlobal.dataCellColouring", "Shade cells by depth", bool),
  row("cells.highlightBest3", "marketGlobal.justHighlight3BestPrices", "Highlight 3 best", bool),
  row("cells.gridLines", "marketGlobal.ladderGridWeight", "Grid lines", number(LAYOUT_BOUNDS.gridWeight)),
  row("cells.flashOnTrade", "marketGlobal.flashOnTrade", "Flash on trade", bool),
  row("cells.flashOpacity", "marketGlobal.flashOpacity", "Flash strength", number(LAYOUT_BOUNDS.flashOpacity)),
  row("cells.exchangeStakeOnOrders", "marketGlobal.showExchangeStakeOnOrders", "Orders show value as stake", bool),
  row("cells.restingOrderOn", "marketGlobal.restingOrderColumn", "Resting order shows on", oneOf("price", "traded")),
  row("columns.order", "ladderColumns.active", "Which columns, in order", columnList, { write: (v) => renameList(v, COLUMN_FILE_NAMES), read: (v) => renameList(v, READ_COLUMN) }),
  row("columns.widths", "ladderColumns.width", "Column widths", columnWidths, COLUMN_MAP_CODEC),
  row("columns.bold", "ladderColumns.bold", "Per-column bold", columnBold, COLUMN_MAP_CODEC),
  row("columns.fonts", "ladderColumns.font", "Per-column fonts", columnFonts, COLUMN_MAP_CODEC),
  row("columns.textSizes", "ladderColumns.fontSize", "Per-column text sizes", columnSizes, COLUMN_MAP_CODEC),
  row("format.highOddsTop", "marketGlobal.invertedValuesInLadder", "High odds at the top", bool),
  row("format.priceSteps", "marketGlobal.tickView", "Price steps", oneOf("standard", "fullRange")),
  row("format.steps99", "marketGlobal.force99TickLadder", "Cents on quarter/half-cent markets", bool),
  row("format.shortenNumbers", "marketGlobal.shortenNumbers", "Shorten numbers", bool),
  row("format.priceFormat", "global.priceDisplayType", "Price format", oneOf("impliedOdds", "cents", "percentage", "probability"), {
    write: (v) => (typeof v === "string" ? (PRICE_FORMAT_FILE_NAMES[v] ?? v) : v),
    read: (v) => (typeof v === "string" ? (READ_PRICE_FORMAT[v] ?? v) : v),
  }),
  row("format.pnlAsPercent", "marketGlobal.pnlInPercentage", "P&L as a %", bool),
  row("footer.orders", "marketGlobal.showBetPanelOnLadder", "Orders half", (v) => (typeof v === "boolean" || v === "chart" ? valid(v) : INVALID), { write: (v) => Boolean(v), read: (v) => v }),
  row("footer.ordersOpen", "marketGlobal.betPanelExpanded", "Start with orders open", bool),
  row("footer.splitOrders", "marketGlobal.betPanelSplit", "Split back and lay orders", bool),
  row("footer.orderTextPx", "marketGlobal.orderFontPx", "Order text size", number([9, 20])),
  row("footer.chart", "marketGlobal.showChartOnLadder", "Chart half", bool),
  row("footer.chartOpen", "marketGlobal.openRunnerChartByDefault", "Start with the chart open", bool),
  row("behaviour.followPrice", "global.enableAutoScroll", "Auto-Center ladder", bool),
  row("behaviour.recentreOnClick", "marketGlobal.centerLadderOnColumnClick", "Re-centre on a price click", bool),
  row("behaviour.dragReprice", "marketGlobal.dragToReprice", "Drag an order to move it", bool),
]);

const BY_TOKEN = new Map(LAYOUT_PATHS.map((p) => [p.token, p]));
const BY_PATH = new Map(LAYOUT_PATHS.map((p) => [p.path, p]));

// ---- crypto price view --------------------------------------------------------------------------

export function resolveCryptoPriceView(settings: unknown): "cents" | "standard" {
  return getPath(settings, "crypto.priceView") === "standard" ? "standard" : "cents";
}

export function cryptoPriceViewUpdates(view: "cents" | "standard"): SettingsChange[] {
  return [
    { path: "crypto.priceView", value: view },
    { path: "crypto.priceViewChosen", value: true },
  ];
}

// ---- export -------------------------------------------------------------------------------------

export type LayoutTokens = Record<string, Record<string, unknown>>;

export function collectLayoutTokens(settings: unknown): LayoutTokens {
  const out: LayoutTokens = {};
  const put = (token: string, value: unknown) => {
    const [group, member] = token.split(".") as [string, string];
    (out[group] ??= {})[member] = value;
  };
  const look = canonicalLookId(getPath(settings, "marketGlobal.ladderLook"));
  put("look.theme", isLookId(look) ? look : "dark-v2");
  put("look.cryptoPrices", resolveCryptoPriceView(settings));
  for (const p of LAYOUT_PATHS) {
    if (p.computed) continue;
    put(p.token, JSON.parse(JSON.stringify(p.codec.write(layoutValueOf(settings, p.path)) ?? null)));
  }
  return out;
}

export interface LadderLayoutFile {
  quorvellan: "ladder-layout";
  version: number;
  app: string;
  saved: string;
  layout: LayoutTokens;
}

export function buildLadderLayoutFile(settings: unknown, { app = "", now = Date.now() }: { app?: string; now?: number } = {}): LadderLayoutFile {
  return {
    quorvellan: "ladder-layout",
    version: 1,
    app: app || "",
    saved: new Date(now).toISOString().slice(0, 10),
    layout: collectLayoutTokens(settings),
  };
}

export function serializeLayoutFile(doc: LadderLayoutFile): string {
  return `${JSON.stringify(doc, null, 2)}\n`;
}

export function ladderLayoutFileName(doc: Partial<LadderLayoutFile> | null | undefined, { now = Date.now() }: { now?: number } = {}): string {
  const date = typeof doc?.saved === "string" && doc.saved ? doc.saved : new Date(now).toISOString().slice(0, 10);
  return `quorvellan-ladder-${date}.json`;
}

// ---- import -------------------------------------------------------------------------------------

export interface LayoutPatch {
  path: string;
  value: unknown;
}
export interface IgnoredToken {
  token: string;
  why: string;
}

const NOT_LAYOUT = "not part of a ladder layout";
const unusable = (label: string) => `${label} — not a value this build can use`;

export function validateLayoutTokens(layout: Record<string, unknown>): { patches: LayoutPatch[]; ignored: IgnoredToken[] } {
  const patches: LayoutPatch[] = [];
  const ignored: IgnoredToken[] = [];
  for (const [group, members] of Object.entries(layout)) {
    if (!isPlainObject(members)) {
      ignored.push({ token: group, why: NOT_LAYOUT });
      continue;
    }
    for (const [member, raw] of Object.entries(members)) {
      const token = `${group}.${member}`;
      const p = BY_TOKEN.get(token);
      if (!p) {
        ignored.push({ token, why: NOT_LAYOUT });
        continue;
      }
      const checked = p.validate(p.codec.read(raw));
      if (!checked.ok) {
        ignored.push({ token, why: unusable(p.label) });
        continue;
      }
      if (token === "look.cryptoPrices") patches.push(...cryptoPriceViewUpdates(checked.value as "cents" | "standard").map(({ path, value }) => ({ path, value })));
      else patches.push({ path: p.path, value: checked.value });
    }
  }
  return { patches, ignored };
}

export type ParsedLayoutFile =
  | { ok: true; doc: LadderLayoutFile; patches: LayoutPatch[]; ignored: IgnoredToken[] }
  | { ok: false; error: string; ignored?: IgnoredToken[] };

export const LAYOUT_FILE_ERRORS = Object.freeze({
  tooBig: "That file is far too big to be a ladder layout.",
  notJson: "That is not a layout file — it is not valid JSON.",
  notObject: "That is not a layout file.",
  notOurs: "That file is not a Quorvellan ladder layout.",
  noVersion: "That is not a layout file — it does not say which version it is.",
  newer: "That layout was saved by a newer version of Quorvellan.",
  noLayout: "That layout file carries no settings.",
  nothingUsable: "That layout file carries nothing this build can apply.",
});

export function parseLadderLayoutFile(text: unknown): ParsedLayoutFile {
  const body = typeof text === "string" ? text : "";
  if (body.length > MAX_LAYOUT_FILE_LENGTH) return { ok: false, error: LAYOUT_FILE_ERRORS.tooBig };
  let doc: unknown;
  try {
    doc = JSON.parse(body);
  } catch {
    return { ok: false, error: LAYOUT_FILE_ERRORS.notJson };
  }
  if (!isPlainObject(doc)) return { ok: false, error: LAYOUT_FILE_ERRORS.notObject };
  if (doc.quorvellan !== "ladder-layout") return { ok: false, error: LAYOUT_FILE_ERRORS.notOurs };
  if (!Number.isInteger(doc.version) || (doc.version as number) < 1) return { ok: false, error: LAYOUT_FILE_ERRORS.noVersion };
  if ((doc.version as number) > 1) return { ok: false, error: LAYOUT_FILE_ERRORS.newer };
  if (!isPlainObject(doc.layout)) return { ok: false, error: LAYOUT_FILE_ERRORS.noLayout };
  const { patches, ignored } = validateLayoutTokens(doc.layout);
  if (!patches.length) return { ok: false, error: LAYOUT_FILE_ERRORS.nothingUsable, ignored };
  return { ok: true, doc: doc as unknown as LadderLayoutFile, patches, ignored };
}

export const defaultLayoutPatches: readonly LayoutPatch[] = Object.freeze(
  LADDER_LAYOUT_SETTING_PATHS.map((path) => Object.freeze({ path, value: getPath(DEFAULT_SETTINGS, path) })),
);

export function diffLayoutValues(patches: readonly LayoutPatch[], settings: unknown): { total: number; groups: { label: string; items: string[] }[] } {
  const groups: { label: string; items: string[] }[] = [];
  let total = 0;
  for (const patch of patches) {
    const p = BY_PATH.get(patch.path);
    if (!p) continue;
    if (layoutValuesEqual(patch.path, patch.value, layoutValueOf(settings, patch.path))) continue;
    total++;
    let group = groups.find((g) => g.label === p.groupLabel);
    if (!group) groups.push((group = { label: p.groupLabel, items: [] }));
    group.items.push(p.label);
  }
  return { total, groups };
}

// ---- column-list edits --------------------------------------------------------------------------

export function moveColumn(list: readonly string[], key: string, beforeKey: string): string[] {
  const from = list.indexOf(key);
  const to = list.indexOf(beforeKey);
  if (from < 0 || to < 0 || key === beforeKey) return [...list];
  const out = list.filter((k) => k !== key);
  out.splice(to, 0, key);
  return out;
}

export function addColumn(list: unknown, key: string, catalogueOrder: readonly string[]): string[] {
  if (!Array.isArray(list)) return [key];
  if (list.includes(key)) return [...list];
  const rank = catalogueOrder.indexOf(key);
  if (rank < 0) return [...list, key];
  const at = list.findIndex((k) => catalogueOrder.indexOf(k) > rank);
  const out = [...list];
  out.splice(at < 0 ? out.length : at, 0, key);
  return out;
}

export function removeColumn(list: unknown, key: string): string[] {
  return Array.isArray(list) ? list.filter((k) => k !== key) : [];
}

export function columnAtX(columns: readonly { key: string; x: number; width: number }[], x: number): string | undefined {
  return columns.find((c) => x >= c.x && x < c.x + c.width)?.key;
}
