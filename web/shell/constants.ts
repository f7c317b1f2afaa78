// Constants and small predicates shared by every window of the user interface. Pure: no React, no
// window access at call time, so the market-data worker can import it too.

// ---- Window labels ---------------------------------------------------------------------------
// A window's label is also its stream scope and the suffix of its per-window event names:
//   "main" | <market>:::marketView | <market>::::<selection> |
//   <market>::::marketChartsView::::<selection> | <market>::::marketInsightView::::<selection|all> |
//   radar-<statistics id>

const DOT_IN_LABEL = "__dot__";

// Labels may not carry "." so market ids are written with "__dot__" in its place.
export function encodeWindowLabelId(id: unknown): string {
  return String(id).split(".").join(DOT_IN_LABEL);
}

export function decodeWindowLabelId(text: unknown): string {
  return String(text).split(DOT_IN_LABEL).join(".");
}

export function isMainWindowLabel(label: unknown): boolean {
  return String(label) === "main";
}

export function isMarketViewLabel(label: unknown): boolean {
  const text = String(label);
  return text.includes(":::") && text.includes("marketView") && !text.includes("::::");
}

// A single ladder's window: "<market>::::<selection>", not a charts or insight window.
export function isSingleLadderLabel(label: unknown): boolean {
  const text = String(label);
  return text.includes("::::") && !isChartsOrInsightLabel(text);
}

export function isMarketChartsLabel(label: unknown): boolean {
  return String(label).includes("marketChartsView");
}

export function isMarketInsightLabel(label: unknown): boolean {
  return String(label).includes("marketInsightView");
}

export function isChartsOrInsightLabel(label: unknown): boolean {
  return isMarketChartsLabel(label) || isMarketInsightLabel(label);
}

export function marketViewLabel(marketId: unknown): string {
  return `${encodeWindowLabelId(marketId)}:::marketView`;
}

export function singleLadderLabel(marketId: unknown, selectionId: unknown): string {
  return `${encodeWindowLabelId(marketId)}::::${String(selectionId)}`;
}

export function marketChartsLabel(marketId: unknown, selectionId: unknown): string {
  return `${encodeWindowLabelId(marketId)}::::marketChartsView::::${String(selectionId)}`;
}

export function marketInsightLabel(marketId: unknown, selectionId: unknown = "all"): string {
  return `${encodeWindowLabelId(marketId)}::::marketInsightView::::${String(selectionId)}`;
}

export function radarWindowLabel(id: unknown): string {
  return `radar-${String(id).replace(/[^A-Za-z0-9_-]/g, "")}`;
}

// The market id at the front of a market, ladder, charts or insight label, decoded.
export function marketIdFromLabel(label: unknown): string {
  const text = String(label);
  const end = text.indexOf(":::");
  return decodeWindowLabelId(end < 0 ? text : text.slice(0, end));
}

// ---- Sides and event types -------------------------------------------------------------------

export const SIDE_BACK = "back";
export const SIDE_LAY = "lay";

export function normaliseSide(side: unknown): string {
  return String(side ?? "").toLowerCase();
}

export const isBackSide = (side: unknown): boolean => normaliseSide(side) === SIDE_BACK;
export const isLaySide = (side: unknown): boolean => normaliseSide(side) === SIDE_LAY;

export function isBuySide(side: unknown): boolean {
  const s = normaliseSide(side);
  return s === SIDE_BACK || s === "buy";
}

export function isSellSide(side: unknown): boolean {
  const s = normaliseSide(side);
  return s === SIDE_LAY || s === "sell";
}

export const isSoccerEventType = (id: unknown): boolean => String(id) === "1";
export const isTennisEventType = (id: unknown): boolean => String(id) === "2";

// Horse and greyhound racing.
export const RACING_EVENT_TYPES: readonly string[] = Object.freeze(["7", "4339"]);

// ---- Orders ----------------------------------------------------------------------------------

export const ORDER_FIELD_MAP: Readonly<Record<string, string>> = Object.freeze({
  id: "betId",
  p: "price",
  s: "size",
  side: "side",
  status: "status",
  pt: "persistenceType",
  ot: "orderType",
  pd: "placedDate",
  sm: "sizeMatched",
  sr: "sizeRemaining",
  sl: "sizeLapsed",
  sc: "sizeCancelled",
  sv: "sizeVoided",
  avp: "avgPriceMatched",
  bsp: "bspLiability",
  rc: "regulatorCode",
  rfo: "customerOrderRef",
  rfs: "customerStrategyRefs",
});

export const ORDER_CODE_TABLES: Readonly<Record<string, Readonly<Record<string, string>>>> = Object.freeze({
  side: Object.freeze({ B: "BACK", L: "LAY" }),
  status: Object.freeze({ E: "EXECUTABLE", EC: "EXECUTION_COMPLETE" }),
  orderType: Object.freeze({ L: "LIMIT", MOC: "MARKET_ON_CLOSE", LOC: "LIMIT_ON_CLOSE" }),
  persistenceType: Object.freeze({ L: "LAPSE", P: "PERSIST", MOC: "MARKET_ON_CLOSE" }),
});

type BetRecord = Record<string, unknown>;

function num(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

function firstDefined(bet: BetRecord, ...keys: string[]): unknown {
  for (const key of keys) if (bet[key] !== undefined && bet[key] !== null) return bet[key];
  return 0;
}

// A resting order that still has more than a dust remainder left.
export function isLiveUnmatched(bet: BetRecord | null | undefined): boolean {
  if (!bet) return false;
  const remaining = Number(firstDefined(bet, "sizeRemaining", "size_remaining"));
  if (!Number.isFinite(remaining) || remaining < 0.01) return false;
  const total = num(firstDefined(bet, "sizeMatched", "size_matched")) + remaining;
  const dust = total > 0 && remaining < 5 && remaining <= total * 0.01;
  return !dust;
}

// Bet records carry the fill's settlement state as `_lifecycleStatus`; a fill the venue later
// reports failed never counts as matched.
export function isFullyMatched(bet: BetRecord | null | undefined): boolean {
  if (!bet) return false;
  if (bet.status === "failed" || String(bet._lifecycleStatus ?? "").toLowerCase() === "failed") return false;
  if (bet._fullMatched) {
    return num(bet.sizeMatched) > 0 || (bet.bspLiability !== undefined && bet.bspLiability !== null);
  }
  const voided = num(bet.sizeVoided);
  if (!(voided > 0)) return false;
  const accounted = num(bet.sizeMatched) + voided + num(bet.sizeLapsed) + num(bet.sizeCancelled);
  return (
    Math.abs(accounted - num(bet.size)) < 1e-9 &&
    num(bet.sizeRemaining) === 0 &&
    (bet.status === "EC" || bet.status === "EXECUTION_COMPLETE")
  );
}

// ---- Numeric defaults and tables -------------------------------------------------------------

export const MAX_OPEN_MARKETS = 10;
export const TOO_MANY_MARKETS_ERROR = `${MAX_OPEN_MARKETS} markets open — close one to open another`;
export const DEFAULT_WINDOW_SIZE = Object.freeze({ width: 288, height: 800 });
export const TRIGGERS_PANEL_ENABLED = false;
export const DEFAULT_COMMISSION = 0.05;
export const DEFAULT_CUSTOM_STAKE = 1;
export const FEATURE_FLAGS = Object.freeze({ shouldLiveScores: true, shouldStreamApi: true });
export const MAX_RUNNERS_SHOWN = 21;
export const STAKE_TYPES: readonly string[] = Object.freeze(["stake", "liability", "exposure"]);
export const RUNNER_ORDER_OPTIONS: readonly string[] = Object.freeze(["favourite", "number"]);
export const ACCOUNT_FUNDS_POLL_S = 60;
export const ACCOUNT_DETAILS_POLL_MIN = 5;
export const KEEP_ALIVE_TOKEN_MIN = 5;
export const AUTO_REDEEM_POLL_MIN = 5;
export const LADDER_CELL_DEPTH = 2;
export const TITLE_BAR_HEIGHT_PX = 30;

// ---- Languages -------------------------------------------------------------------------------

export interface Language {
  readonly key: "en" | "pt" | "it" | "es";
  readonly nativeName: string;
  readonly countryCode: string;
  readonly icon: string;
}

// The flag emoji of a two-letter country code: each letter becomes its regional indicator.
export function flagEmoji(countryCode: string): string {
  return String.fromCodePoint(...[...countryCode.toUpperCase()].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}

function language(key: Language["key"], nativeName: string, countryCode: string): Language {
  return Object.freeze({ key, nativeName, countryCode, icon: flagEmoji(countryCode) });
}

export const LANGUAGES: readonly Language[] = Object.freeze([
  language("en", "English", "GB"),
  language("pt", "Português", "BR"),
  language("it", "Italiano", "IT"),
  language("es", "Español", "ES"),
]);
