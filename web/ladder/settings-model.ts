// The user's settings object: defaults, catalogues beside them, and the normalisation that runs
// on every read and before and after every write. Pure: no React, no window, no storage, so the
// market-data worker can read settings with the same rules as the screens.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type SettingsGroup = Record<string, unknown>;
export type Settings = Record<string, unknown> & {
  tennis?: SettingsGroup;
  marketPresets?: SettingsGroup;
  football?: SettingsGroup;
  crypto?: SettingsGroup;
  global?: SettingsGroup;
  marketGlobal?: SettingsGroup;
  sound?: SettingsGroup;
  shortcuts?: SettingsGroup;
  ladderColumns?: SettingsGroup;
  triggers?: SettingsGroup;
};

export interface HotkeyRecord {
  on: boolean;
  key: string | null;
}

const soundEvent = () => ({ on: true, sound: "", volume: 15 });

export const SOUND_EVENTS = [
  "onMarketSuspended",
  "onMarketLive",
  "onMarketClosed",
  "onBetPlaced",
  "onBetMatched",
  "onBetPartiallyMatched",
  "onBetCancelled",
] as const;

export const DEFAULT_HOTKEYS: Readonly<Record<string, HotkeyRecord>> = Object.freeze({
  cancelBuyUnmatchedBets: { on: true, key: "b" },
  cancelSellUnmatchedBets: { on: true, key: "l" },
  cancelAllPendingBets: { on: true, key: "x" },
  centerAllLadders: { on: true, key: "h" },
  changeStakeValue: { on: true, key: "a" },
  previousStakeValue: { on: true, key: "d" },
  setStakeModeStake: { on: false, key: "" },
  setStakeModeLiability: { on: false, key: "" },
  setStakeModeExposure: { on: false, key: "" },
  toggleLadderTickStructure: { on: true, key: "g" },
  toggleBetPanels: { on: true, key: "o" },
  toggleRunnerCharts: { on: true, key: "c" },
  flattenMarket: { on: false, key: "" },
});

export const DEFAULT_LADDER_COLUMNS = ["history", "pnl", "sell", "center", "buy"] as const;
export const LADDER_COLUMN_KEYS = ["history", "pnl", "sell", "center", "buy", "traded"] as const;

export const TRIGGER_DEFAULTS = Object.freeze({
  tickOffset: { on: false, hedge: false, type: "ticks", value: 6 },
  stopLoss: { on: false, hedge: false, type: "ticks", value: 4 },
  fillKill: { on: false, type: "seconds", value: 2 },
});

function buildDefaults(): Settings {
  const sound: SettingsGroup = { active: true };
  for (const name of SOUND_EVENTS) sound[name] = soundEvent();
  const shortcuts: SettingsGroup = { active: true };
  for (const [name, record] of Object.entries(DEFAULT_HOTKEYS)) shortcuts[name] = { ...record };
  return {
    tennis: { matrixEnabled: true, livescoreUrl: "" },
    marketPresets: { enabled: true, bySport: {} },
    football: { chartEnabled: false },
    crypto: { priceView: "cents", priceViewChosen: false, autoNext: false, panelView: "compact" },
    global: {
      darkMode: true,
      language: "en",
      defaultMarketView: "ladder",
      priceDisplayType: "impliedOdds",
      cancelUnmatchedOnTrade: true,
      enableAutoScroll: false,
      hideBalance: false,
      hideIdentity: false,
      undockMode: true,
      sortInWindowOnOpen: true,
      alwaysPinLadders: false,
      betsPanel: false,
      blockMarketErrors: false,
      forceFlattenHedged: true,
      hedgeCashoutProposeOtherLeg: true,
      autoMergeCompleteSets: true,
      sweepProtection: false,
      relayerMode: "shared",
      clobConnectionMode: "direct",
    },
    marketGlobal: {
      ladderRowHeight: 20,
      ladderRowWidth: 3,
      newLadder: true,
      ladderRefreshMs: 33,
      maxLaddersOpen: 3,
      selectBetStakeLadder: true,
      defaultStakeType: "liability",
      globalBetStakeMode: false,
      showExchangeStakeOnOrders: false,
      restingOrderColumn: "price",
      placeBetOnMarketSuspended: false,
      showValuesOnHedgeColumnInLadder: true,
      ladderFont: "geist",
      ladderLook: "dark-v2",
      ladderSkin: {},
      ladderFontByLook: {},
      invertedValuesInLadder: true,
      horizontalReverseBuyAndSell: false,
      invertedColorsInLadder: false,
      modernLadderColors: true,
      webLadderColors: false,
      dataCellColouring: true,
      showBetPanelOnLadder: "chart",
      betPanelExpanded: true,
      openRunnerChartByDefault: false,
      showChartOnLadder: true,
      betPanelSplit: true,
      orderFontPx: 14,
      pnlInPercentage: false,
      justHighlight3BestPrices: false,
      orderBy: "number",
      boldLadderCells: false,
      oldLadderNoBorder: false,
      ladderGridWeight: 1,
      shortenNumbers: true,
      dynamicLadderWidth: true,
      centerLadderOnColumnClick: true,
      tickView: "standard",
      force99TickLadder: false,
      exitPnlTakerPricing: true,
      showQueueAhead: true,
      flashOnTrade: true,
      flashOpacity: 1,
      dragToReprice: true,
      dragToPlaceOnSeveralCells: false,
    },
    sound,
    shortcuts,
    ladderColumns: { active: [...DEFAULT_LADDER_COLUMNS], width: {}, bold: {}, font: {}, fontSize: {} },
    triggers: structuredCloneJson(TRIGGER_DEFAULTS as unknown as Json) as SettingsGroup,
  };
}

function structuredCloneJson<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const v of Object.values(value as object)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = deepFreeze(buildDefaults());

// ---- catalogues beside the defaults -------------------------------------------------------------

export const LADDER_COLUMN_CATALOGUE = Object.freeze([
  { value: "history", display: "settings.ladder.history", color: "bg-white text-black" },
  { value: "pnl", display: "settings.ladder.pnl", color: "bg-green-500 text-gray-100" },
  { value: "sell", display: "settings.ladder.lay", color: "bg-red-400 text-gray-100" },
  { value: "center", display: "settings.ladder.odds", color: "bg-gray-800 text-gray-100" },
  { value: "buy", display: "settings.ladder.back", color: "bg-blue-400 text-gray-100" },
  { value: "traded", display: "settings.ladder.traded", color: "bg-amber-500 text-gray-100" },
]);

export const ORDER_TYPE_GTC = "GTC";
export const ORDER_TYPE_FOK = "FOK";
export const ORDER_TYPE_FAK = "FAK";
export const ORDER_TYPES = Object.freeze([
  { value: ORDER_TYPE_GTC, display: "market.orderTypes.gtc", short: "GTC" },
  { value: ORDER_TYPE_FOK, display: "market.orderTypes.fok", short: "FOK" },
  { value: ORDER_TYPE_FAK, display: "market.orderTypes.fak", short: "FAK" },
]);
export const STAKE_PLANS = Object.freeze(["stake", "liability", "exposure"] as const);
export const CASHOUT_MODES = Object.freeze(["traditional", "legacy"] as const);

export const DEFAULT_BET_STAKE_VALUES = Object.freeze([
  Object.freeze({ id: 0, value: 5 }),
  Object.freeze({ id: 1, value: 10 }),
  Object.freeze({ id: 2, value: 25 }),
  Object.freeze({ id: 3, value: 100 }),
]);

export const DEFAULT_BET_SETTINGS = deepFreeze({
  orderType: ORDER_TYPE_GTC,
  betStakePlan: "stake",
  betStakeValues: DEFAULT_BET_STAKE_VALUES.map((s) => ({ ...s })),
  placeBetOnRightClick: false,
  modeWom: "value",
  hedge: false,
  tickOffset: { ...TRIGGER_DEFAULTS.tickOffset },
  stopLoss: { ...TRIGGER_DEFAULTS.stopLoss },
  fillKill: { ...TRIGGER_DEFAULTS.fillKill },
});

// ---- looks and fonts ----------------------------------------------------------------------------

export interface LookFlags {
  dark: boolean;
  modern: boolean;
  web: boolean;
}

export const LADDER_LOOK_IDS = Object.freeze([
  "bright-legacy",
  "dark-legacy",
  "dark-trading",
  "web-trading",
  "dark-beach",
  "dark-v2",
] as const);
export type LookId = (typeof LADDER_LOOK_IDS)[number];
export const DEFAULT_LOOK_ID: LookId = "dark-v2";

const LOOK_FLAGS: Readonly<Record<LookId, LookFlags>> = Object.freeze({
  "bright-legacy": { dark: false, modern: false, web: false },
  "dark-legacy": { dark: true, modern: false, web: false },
  "dark-trading": { dark: true, modern: true, web: false },
  "web-trading": { dark: true, modern: true, web: true },
  "dark-beach": { dark: true, modern: true, web: false },
  "dark-v2": { dark: true, modern: true, web: false },
});
const RETIRED_LOOKS: Readonly<Record<string, LookId>> = Object.freeze({ "blue-hour": "dark-v2", "bald-eagle": "dark-v2" });

export function isLookId(value: unknown): value is LookId {
  return typeof value === "string" && (LADDER_LOOK_IDS as readonly string[]).includes(value);
}

export function canonicalLookId<T>(id: T): T | LookId {
  return typeof id === "string" && Object.hasOwn(RETIRED_LOOKS, id) ? (RETIRED_LOOKS[id] as LookId) : id;
}

export function ladderLook(id: unknown): LookFlags {
  return { ...(isLookId(id) ? LOOK_FLAGS[id] : LOOK_FLAGS["dark-v2"]) };
}

export function lookFromFlags(flags: Partial<LookFlags> | null | undefined): LookId {
  const f = flags ?? {};
  if (f.web === true) return "web-trading";
  if (f.modern !== false) return "dark-trading";
  if (f.dark !== false) return "dark-legacy";
  return "bright-legacy";
}

export const LADDER_FONT_IDS = Object.freeze([
  "system",
  "geist-mono",
  "jetbrains-mono",
  "ibm-plex-mono",
  "fira-mono",
  "roboto-mono",
  "inter",
  "geist",
  "rubik",
  "tahoma",
  "segoe",
  "verdana",
  "arial",
  "trebuchet",
  "calibri",
  "consolas",
] as const);
export type LadderFontId = (typeof LADDER_FONT_IDS)[number];
const RETIRED_FONTS: Readonly<Record<string, LadderFontId>> = Object.freeze({
  cascadia: "consolas",
  lucida: "consolas",
  mono: "consolas",
});

export function resolveLadderFontId(value: unknown): LadderFontId | "" {
  if (typeof value !== "string" || !value) return "";
  if ((LADDER_FONT_IDS as readonly string[]).includes(value)) return value as LadderFontId;
  return Object.hasOwn(RETIRED_FONTS, value) ? (RETIRED_FONTS[value] as LadderFontId) : "";
}

// ---- helpers ------------------------------------------------------------------------------------

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const COLOUR_RE = /^#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
export function isSkinColour(value: unknown): value is string {
  return typeof value === "string" && COLOUR_RE.test(value);
}

export function getPath(object: unknown, path: string): unknown {
  let node: unknown = object;
  for (const part of path.split(".")) {
    if (!isPlainObject(node)) return undefined;
    node = node[part];
  }
  return node;
}

// Writes by dotted path, creating missing intermediate objects. The parts "__proto__",
// "constructor" and "prototype" are refused so that a path from outside cannot reach prototypes.
export function setPath(object: Record<string, unknown>, path: string, value: unknown): void {
  const parts = path.split(".");
  if (parts.some((p) => p === "__proto__" || p === "constructor" || p === "prototype" || p === "")) return;
  let node = object;
  for (let i = 0; i < parts.length - 1; i++) {
    const part = parts[i] as string;
    if (!isPlainObject(node[part])) node[part] = {};
    node = node[part] as Record<string, unknown>;
  }
  node[parts[parts.length - 1] as string] = value;
}

export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== "object") return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => deepEqual(v, bb[i]));
  }
  const ka = Object.keys(a as object);
  const kb = Object.keys(b as object);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.hasOwn(b as object, k) && deepEqual((a as never)[k], (b as never)[k]));
}

// ---- column lists -------------------------------------------------------------------------------

export function normalizeLadderColumnList(list: unknown, fallback: readonly string[]): string[] {
  if (!Array.isArray(list)) return [...fallback];
  const out: string[] = [];
  for (const raw of list) {
    const key = raw === "lay" ? "sell" : raw === "back" ? "buy" : raw;
    if (typeof key !== "string" || !key || out.includes(key)) continue;
    out.push(key);
  }
  if (out.length === 0) return [...fallback];
  const core = ["sell", "center", "buy"];
  if (!out.includes("pnl")) {
    const at = out.findIndex((k) => core.includes(k));
    if (at < 0) out.push("pnl");
    else out.splice(at, 0, "pnl");
  }
  for (let i = 0; i < core.length; i++) {
    const key = core[i] as string;
    if (out.includes(key)) continue;
    const later = core.slice(i + 1);
    const at = out.findIndex((k) => later.includes(k));
    if (at < 0) out.push(key);
    else out.splice(at, 0, key);
  }
  return out;
}

// ---- ladder layout paths (the look seeding reads them) -------------------------------------------

// The settings paths that make up a ladder layout, in the layout file's order. "footer.orders"
// compares by truthiness: "chart" and true both mean the orders half is shown.
export const LADDER_LAYOUT_SETTING_PATHS = Object.freeze([
  "marketGlobal.ladderLook",
  "marketGlobal.invertedColorsInLadder",
  "marketGlobal.oldLadderNoBorder",
  "marketGlobal.ladderSkin",
  "crypto.priceView",
  "marketGlobal.ladderRowHeight",
  "marketGlobal.ladderRowWidth",
  "marketGlobal.dynamicLadderWidth",
  "marketGlobal.ladderFont",
  "marketGlobal.ladderFontByLook",
  "marketGlobal.boldLadderCells",
  "marketGlobal.dataCellColouring",
  "marketGlobal.justHighlight3BestPrices",
  "marketGlobal.ladderGridWeight",
  "marketGlobal.flashOnTrade",
  "marketGlobal.flashOpacity",
  "marketGlobal.showExchangeStakeOnOrders",
  "marketGlobal.restingOrderColumn",
  "ladderColumns.active",
  "ladderColumns.width",
  "ladderColumns.bold",
  "ladderColumns.font",
  "ladderColumns.fontSize",
  "marketGlobal.invertedValuesInLadder",
  "marketGlobal.tickView",
  "marketGlobal.force99TickLadder",
  "marketGlobal.shortenNumbers",
  "global.priceDisplayType",
  "marketGlobal.pnlInPercentage",
  "marketGlobal.showBetPanelOnLadder",
  "marketGlobal.betPanelExpanded",
  "marketGlobal.betPanelSplit",
  "marketGlobal.orderFontPx",
  "marketGlobal.showChartOnLadder",
  "marketGlobal.openRunnerChartByDefault",
  "global.enableAutoScroll",
  "marketGlobal.centerLadderOnColumnClick",
  "marketGlobal.dragToReprice",
]);

export function layoutValuesEqual(path: string, a: unknown, b: unknown): boolean {
  if (path === "marketGlobal.showBetPanelOnLadder") return Boolean(a) === Boolean(b);
  return deepEqual(a, b);
}

// A setting that is absent counts as its default.
export function layoutValueOf(settings: unknown, path: string): unknown {
  const v = getPath(settings, path);
  return v === undefined ? getPath(DEFAULT_SETTINGS, path) : v;
}

export function changedLayoutPaths(settings: unknown): string[] {
  return LADDER_LAYOUT_SETTING_PATHS.filter(
    (path) => !layoutValuesEqual(path, layoutValueOf(settings, path), getPath(DEFAULT_SETTINGS, path)),
  );
}

// ---- normalisation ------------------------------------------------------------------------------

const RETIRED_KEYS: readonly [string, string][] = [
  ["global", "exchangeFee"],
  ["global", "betCommission"],
  ["global", "includeExchangeFee"],
  ["global", "includeExchangeCommission"],
  ["shortcuts", "changeStakeMode"],
  ["global", "uiRefreshRate"],
  ["marketGlobal", "compactLadder"],
  ["marketGlobal", "compactLadderRows"],
];

// Whether local storage held settings when the page started (true when it could not be read).
// The page's storage layer sets it once; the worker and tests keep the default of an existing
// install unless they say otherwise.
let storedAtStart = true;
export function setSettingsStoredAtStart(value: boolean): void {
  storedAtStart = value;
}
export function settingsStoredAtStart(): boolean {
  return storedAtStart;
}

function filterColumnMap(map: Record<string, unknown>, test: (v: unknown) => unknown): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(map)) {
    const kept = test(value);
    if (kept !== undefined) out[key] = kept;
  }
  return out;
}

function rebuildByLook(
  object: Record<string, unknown>,
  entryOf: (value: unknown) => unknown,
): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [rawKey, value] of Object.entries(object)) {
    if (rawKey === "__proto__") continue;
    const entry = entryOf(value);
    if (entry === undefined) continue;
    const key = canonicalLookId(rawKey) as string;
    if (key !== rawKey && Object.hasOwn(object, key)) continue;
    if (key !== rawKey && Object.hasOwn(out, key)) continue;
    out[key] = entry;
  }
  return out;
}

function skinEntry(value: unknown, keep: (key: string) => boolean = () => true): Record<string, string> | undefined {
  if (!isPlainObject(value)) return undefined;
  const colours: Record<string, string> = {};
  for (const [k, v] of Object.entries(value)) if (k !== "__proto__" && keep(k) && isSkinColour(v)) colours[k] = v;
  return Object.keys(colours).length ? colours : undefined;
}

function oldFlags(global: SettingsGroup, market: SettingsGroup): LookFlags {
  return { dark: global.darkMode !== false, modern: market.modernLadderColors !== false, web: market.webLadderColors === true };
}

export function resolveStoredPriceDisplayType(global: SettingsGroup): string {
  const p = global.priceDisplayType;
  if (p && p !== "probability") return p as string;
  if (p === "probability" && Object.hasOwn(global, "oddsDisplayType")) return "probability";
  switch (global.oddsDisplayType) {
    case "percentage":
      return "percentage";
    case "probability":
      return "probability";
    case "impliedOdds":
      return "impliedOdds";
    default:
      return "impliedOdds";
  }
}

function hotkeyOrDefault(value: unknown, name: string): unknown {
  return value ?? { ...(DEFAULT_HOTKEYS[name] as HotkeyRecord) };
}

export function normalizeSettings(input?: unknown, options: { storedAtStart?: boolean } = {}): Settings {
  const atStart = options.storedAtStart ?? storedAtStart;
  const source = isPlainObject(input) ? input : {};
  // 1. Copy.
  const s: Settings = { ...source };
  const copyGroup = (name: string) => (isPlainObject(source[name]) ? { ...(source[name] as object) } : {});
  const g: SettingsGroup = (s.global = copyGroup("global"));
  const m: SettingsGroup = (s.marketGlobal = copyGroup("marketGlobal"));
  const sc: SettingsGroup = (s.shortcuts = copyGroup("shortcuts"));
  const lc: SettingsGroup = (s.ladderColumns = copyGroup("ladderColumns"));
  for (const name of ["tennis", "football", "sound"]) if (isPlainObject(source[name])) s[name] = { ...(source[name] as object) };

  // 2. Retired keys.
  for (const [group, key] of RETIRED_KEYS) delete (s[group] as SettingsGroup)[key];

  // 3. Ladder font.
  const font = resolveLadderFontId(m.ladderFont);
  m.ladderFont = font || (typeof m.ladderFont === "string" && m.ladderFont ? m.ladderFont : "geist");

  // 4. Per-column maps.
  const columnTests: Record<string, (v: unknown) => unknown> = {
    font: (v) => resolveLadderFontId(v) || (typeof v === "string" && v ? v : undefined),
    fontSize: (v) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined),
    width: (v) => (typeof v === "number" && Number.isFinite(v) && v > 0 && v !== 1 ? v : undefined),
    bold: (v) => (typeof v === "boolean" ? v : undefined),
  };
  for (const [name, test] of Object.entries(columnTests)) {
    if (isPlainObject(lc[name])) lc[name] = filterColumnMap(lc[name] as Record<string, unknown>, test);
  }

  // 5 and 6. Colours and fonts per look.
  if (isPlainObject(m.ladderSkin)) m.ladderSkin = rebuildByLook(m.ladderSkin, (v) => skinEntry(v));
  if (isPlainObject(m.ladderFontByLook)) {
    m.ladderFontByLook = rebuildByLook(m.ladderFontByLook, (v) => {
      const id = resolveLadderFontId(v) || (typeof v === "string" && v ? v : "");
      return id || undefined;
    });
  }

  // 7. Look migration.
  const flags = oldFlags(g, m);
  if (m.ladderLookMigration !== 1) {
    const wasAbsent = !Object.hasOwn(m, "ladderLookMigration");
    m.ladderLookFrom = flags;
    m.ladderLook = lookFromFlags(flags);
    if (wasAbsent && m.ladderFont === "geist") m.ladderFont = "system";
    m.ladderLookMigration = 1;
  } else if (typeof m.ladderLook !== "string" || !m.ladderLook) {
    m.ladderLook = lookFromFlags(isPlainObject(m.ladderLookFrom) ? (m.ladderLookFrom as Partial<LookFlags>) : flags);
  }
  m.ladderLook = canonicalLookId(m.ladderLook);
  if (isLookId(m.ladderLook)) {
    m.modernLadderColors = LOOK_FLAGS[m.ladderLook].modern;
    m.webLadderColors = LOOK_FLAGS[m.ladderLook].web;
  }

  // 8. Tick view.
  if (m.tickView === "cents") {
    m.tickView = "standard";
    m.force99TickLadder = !(m.tickView99Mirror === true && m.force99TickLadder !== true);
  } else if (typeof m.tickView !== "string" || !m.tickView) {
    m.tickView = "standard";
  }
  delete m.tickView99Mirror;
  delete m.tickViewBeforeCents;

  // 9. Partial-fill sound.
  if (isPlainObject(s.sound) && s.sound.partialFillSeeded !== true) {
    const sound = s.sound as SettingsGroup;
    const matched = isPlainObject(sound.onBetMatched) ? sound.onBetMatched : {};
    const volume = Number(matched.volume);
    sound.onBetPartiallyMatched = {
      ...(isPlainObject(sound.onBetPartiallyMatched) ? sound.onBetPartiallyMatched : {}),
      on: matched.on !== false,
      volume: matched.volume !== null && matched.volume !== undefined && Number.isFinite(volume) ? volume : 15,
    };
    sound.partialFillSeeded = true;
  }

  // 10. Legacy names and the price format, all from the values before this step writes.
  const priceType = resolveStoredPriceDisplayType(g);
  const swap =
    typeof m.horizontalReverseBuyAndSell === "boolean"
      ? m.horizontalReverseBuyAndSell
      : typeof m.horizontalReverseBackAndLay === "boolean"
        ? m.horizontalReverseBackAndLay
        : false;
  const buyRecord = sc.cancelBuyUnmatchedBets ?? hotkeyOrDefault(sc.cancelBackUnmatchedBets, "cancelBuyUnmatchedBets");
  const sellRecord = sc.cancelSellUnmatchedBets ?? hotkeyOrDefault(sc.cancelLayUnmatchedBets, "cancelSellUnmatchedBets");
  let columns = normalizeLadderColumnList(lc.active, DEFAULT_LADDER_COLUMNS);
  if (lc.tradedColumnDefaultHidden !== true) columns = columns.filter((c) => c !== "traded");
  const displayReset =
    g.polymarketDisplayMigrated !== true &&
    (g.priceDisplayType === undefined || g.priceDisplayType === null || g.priceDisplayType === "probability" || g.oddsDisplayType === "probability");
  const orientationReset = g.polymarketLadderOrientationMigrated !== true;

  g.priceDisplayType = priceType;
  g.oddsDisplayType = priceType === "impliedOdds" ? "decimal" : priceType;
  g.polymarketDisplayMigrated = true;
  g.polymarketLadderOrientationMigrated = true;
  m.horizontalReverseBuyAndSell = swap;
  m.horizontalReverseBackAndLay = swap;
  sc.cancelBuyUnmatchedBets = buyRecord;
  sc.cancelBackUnmatchedBets = buyRecord;
  sc.cancelSellUnmatchedBets = sellRecord;
  sc.cancelLayUnmatchedBets = sellRecord;
  lc.active = columns;
  lc.tradedColumnDefaultHidden = true;
  if (displayReset) {
    g.priceDisplayType = "impliedOdds";
    g.oddsDisplayType = "decimal";
  }
  if (orientationReset) m.invertedValuesInLadder = true;
  m.ladderRefreshMs = 33;
  m.ladderRefreshForced33 = true;
  if (typeof m.exitPnlTakerPricing !== "boolean") m.exitPnlTakerPricing = true;

  // 11. Stake-cycle hotkeys.
  if (sc.stakeCycleABSeeded !== true) {
    const keyOf = (v: unknown) => (isPlainObject(v) && v.key ? v.key : undefined);
    sc.changeStakeValue = { on: true, key: keyOf(sc.changeStakeValue) ?? "a" };
    sc.previousStakeValue = { on: true, key: keyOf(sc.previousStakeValue) ?? "d" };
    sc.stakeCycleABSeeded = true;
  }

  // 12. Tennis matrix, football chart, error muting.
  if (!isPlainObject(s.tennis)) s.tennis = { matrixEnabled: true };
  if (s.tennis.matrixDefaultOnSeeded !== true) {
    s.tennis.matrixEnabled = true;
    s.tennis.matrixDefaultOnSeeded = true;
  }
  if (!isPlainObject(s.football)) s.football = { chartEnabled: false };
  if (s.football.chartDefaultOffSeeded !== true) {
    s.football.chartEnabled = false;
    s.football.chartDefaultOffSeeded = true;
  }
  if (g.blockMarketErrorsResetSeeded !== true) {
    g.blockMarketErrors = false;
    g.blockMarketErrorsResetSeeded = true;
  }

  // 13. Relayer.
  if (g.relayerModeAutoSeeded === true && g.relayerModeAutoUndone !== true && g.relayerMode === "auto") {
    g.relayerMode = "shared";
    g.relayerModeAutoUndone = true;
  }

  // 14. Connection choice.
  if (g.connectionChoiceSeeded !== true) {
    g.clobConnectionModeChoice = atStart && g.clobConnectionMode === "proxy" ? "proxy" : "direct";
    g.connectionChoiceSeeded = true;
  }

  // 15. Cashout mode of fresh installs.
  if (!atStart && !Object.hasOwn(g, "cashoutMode")) g.cashoutMode = "legacy";

  // 16. Default-look seeding.
  if (m.darkV2Seeded !== true) {
    if (
      m.ladderLook === "dark-trading" &&
      m.ladderFont === "system" &&
      changedLayoutPaths(s).every((p) => p === "marketGlobal.ladderLook" || p === "marketGlobal.ladderFont")
    ) {
      m.ladderLook = "dark-v2";
      m.ladderFont = "geist";
      m.modernLadderColors = LOOK_FLAGS["dark-v2"].modern;
      m.webLadderColors = LOOK_FLAGS["dark-v2"].web;
    }
    m.darkV2Seeded = true;
  }
  return s;
}

// ---- display view -------------------------------------------------------------------------------

// The colour keys a user may override (the painter's skin keys), kept here so the display view
// can drop anything else without importing the painter.
export const SKIN_KEYS = Object.freeze([
  "layCell", "layEmpty", "layBase", "layBar", "layCellText",
  "backCell", "backEmpty", "backBase", "backBar", "backCellText",
  "centerBg", "centerText", "lastTradedBg", "lastTradedText",
  "pnlPos", "pnlNeg",
  "tradedBar",
  "histNeutral",
  "headerBg", "layWom", "backWom",
  "bg", "cellBorder", "text", "cellText", "hoverOutline", "tradedFlash", "tradedFlashText",
] as const);
export type SkinKey = (typeof SKIN_KEYS)[number];
const SKIN_KEY_SET = new Set<string>(SKIN_KEYS);

export function resolveDisplaySettings(stored: Settings): Settings {
  const m = isPlainObject(stored.marketGlobal) ? stored.marketGlobal : {};
  const lc = isPlainObject(stored.ladderColumns) ? stored.ladderColumns : {};
  const g = isPlainObject(stored.global) ? stored.global : {};
  const fixLook = !isLookId(m.ladderLook);
  const fixFont = !resolveLadderFontId(m.ladderFont);
  const fontMap = isPlainObject(lc.font) ? lc.font : null;
  const fixColumnFonts = !!fontMap && Object.values(fontMap).some((v) => !resolveLadderFontId(v));
  let skin: Record<string, unknown> | null = null;
  if (isPlainObject(m.ladderSkin)) {
    const rebuilt: Record<string, unknown> = {};
    for (const [look, colours] of Object.entries(m.ladderSkin)) {
      const entry = skinEntry(colours, (k) => SKIN_KEY_SET.has(k));
      if (entry) rebuilt[look] = entry;
    }
    if (!deepEqual(rebuilt, m.ladderSkin)) skin = rebuilt;
  }
  if (!fixLook && !fixFont && !fixColumnFonts && !skin) return stored;
  const market: SettingsGroup = { ...m };
  const out: Settings = { ...stored, marketGlobal: market };
  if (fixLook) {
    const look = lookFromFlags(isPlainObject(m.ladderLookFrom) ? (m.ladderLookFrom as Partial<LookFlags>) : oldFlags(g, m));
    market.ladderLook = look;
    market.modernLadderColors = LOOK_FLAGS[look].modern;
    market.webLadderColors = LOOK_FLAGS[look].web;
  }
  if (fixFont) market.ladderFont = "system";
  if (fixColumnFonts && fontMap) {
    out.ladderColumns = { ...lc, font: filterColumnMap(fontMap, (v) => resolveLadderFontId(v) || undefined) };
  }
  if (skin) market.ladderSkin = skin;
  return out;
}

// ---- default fill and writes --------------------------------------------------------------------

export function fillSettingsDefaults(defaults: Record<string, unknown>, stored: Record<string, unknown>): Record<string, unknown> {
  let out: Record<string, unknown> | null = null;
  for (const [key, def] of Object.entries(defaults)) {
    if (isPlainObject(def)) {
      const member = stored[key];
      const base = member && isPlainObject(member) ? member : member ? (member as Record<string, unknown>) : {};
      const filled = fillSettingsDefaults(def, isPlainObject(base) ? base : {});
      if (filled !== member) (out ??= { ...stored })[key] = filled;
    } else if (!Object.hasOwn(stored, key)) {
      (out ??= { ...stored })[key] = structuredCloneJson(def);
    }
  }
  return out ?? stored;
}

export interface SettingsChange {
  path: string;
  value?: unknown;
  toggle?: boolean;
}

const PATH_ALIASES: Readonly<Record<string, string>> = Object.freeze({
  "global.oddsDisplayType": "global.priceDisplayType",
  "marketGlobal.horizontalReverseBackAndLay": "marketGlobal.horizontalReverseBuyAndSell",
  "shortcuts.cancelBackUnmatchedBets": "shortcuts.cancelBuyUnmatchedBets",
  "shortcuts.cancelLayUnmatchedBets": "shortcuts.cancelSellUnmatchedBets",
});

export function aliasSettingsPath(path: string): string {
  return PATH_ALIASES[path] ?? path;
}

// One write: normalise the stored value over the defaults, apply each change by path, normalise
// again. The normalised copy mirrors the legacy hotkey names onto one shared record, so a path
// that goes through either name (for instance "shortcuts.cancelBackUnmatchedBets.key") changes
// both before the second normalisation reads them.
export function applySettingsChanges(stored: unknown, changes: readonly SettingsChange[], options: { storedAtStart?: boolean } = {}): Settings {
  const base = structuredCloneJson({ ...DEFAULT_SETTINGS, ...(isPlainObject(stored) ? stored : {}) });
  const next = normalizeSettings(base, options);
  for (const change of changes) {
    const path = aliasSettingsPath(change.path);
    let value = change.toggle ? !getPath(next, path) : change.value;
    if (value === "decimal" && (change.path === "global.oddsDisplayType" || change.path === "global.priceDisplayType")) value = "impliedOdds";
    setPath(next, path, value);
  }
  return normalizeSettings(next, options);
}

export function resetShortcutKeyChanges(stored: unknown): SettingsChange[] {
  void stored;
  return Object.entries(DEFAULT_HOTKEYS).map(([name, record]) => ({ path: `shortcuts.${name}.key`, value: record.key }));
}
