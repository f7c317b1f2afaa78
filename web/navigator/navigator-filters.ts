// The navigator's persisted filter record, its normaliser and the query it implies. Pure.

export const NAVIGATOR_FILTERS_KEY = "homev2.filters.v1";
export const NAV_SPORT_CHANGE_EVENT = "pm:nav-sport-change";

export type SortOrder = "volume" | "startTime" | "title";
export type EventType = "matches" | "futures";
export type DateFilter = "today" | "tomorrow" | "after" | "all";
export type ViewMode = "grid" | "tree";
export type CryptoView = "markets" | "futures";
export type CryptoWindowId = "5m" | "15m" | "1h" | "4h" | "1d" | "1w" | "1mo" | "1y";

export interface NavigatorFilters {
  v: 1;
  selectedTagSlug: string;
  selectedSubcategorySlug: string;
  selectedRelatedTagSlug: string;
  selectedSortOrder: SortOrder;
  selectedSortAscending: boolean;
  selectedFrequencySlug: string;
  selectedEventType: EventType;
  selectedDateFilter: DateFilter;
  todayDefaultSeeded: boolean;
  viewMode: ViewMode;
  excludedTagIds: string[];
  hiddenCategorySlugs: string[];
  hiddenSportSlugs: string[];
  hideInactiveMarkets: boolean;
  showWatchlistOnly: boolean;
  showLiveOnly: boolean;
  searchQuery: string;
  cryptoView: CryptoView;
  cryptoWindow: CryptoWindowId;
  groupByCompetition: boolean;
  updatedAt: number;
}

const SORT_ORDERS: readonly SortOrder[] = ["volume", "startTime", "title"];
const EVENT_TYPES: readonly EventType[] = ["matches", "futures"];
const DATE_FILTERS: readonly DateFilter[] = ["today", "tomorrow", "after", "all"];
const VIEW_MODES: readonly ViewMode[] = ["grid", "tree"];
const CRYPTO_VIEWS: readonly CryptoView[] = ["markets", "futures"];
const CRYPTO_WINDOW_IDS: readonly CryptoWindowId[] = ["5m", "15m", "1h", "4h", "1d", "1w", "1mo", "1y"];

export const DEFAULT_NAVIGATOR_FILTERS: Readonly<NavigatorFilters> = Object.freeze({
  v: 1,
  selectedTagSlug: "sports",
  selectedSubcategorySlug: "",
  selectedRelatedTagSlug: "",
  selectedSortOrder: "volume",
  selectedSortAscending: false,
  selectedFrequencySlug: "",
  selectedEventType: "matches",
  selectedDateFilter: "today",
  todayDefaultSeeded: true,
  viewMode: "grid",
  excludedTagIds: [],
  hiddenCategorySlugs: [],
  hiddenSportSlugs: [],
  hideInactiveMarkets: true,
  showWatchlistOnly: false,
  showLiveOnly: false,
  searchQuery: "",
  cryptoView: "markets",
  cryptoWindow: "15m",
  groupByCompetition: false,
  updatedAt: 0,
} as NavigatorFilters);

const oneOf = <T extends string>(list: readonly T[], v: unknown, fallback: T): T => (list.includes(v as T) ? (v as T) : fallback);
const text = (v: unknown, fallback = ""): string => (typeof v === "string" ? v.trim() : fallback);
const texts = (v: unknown): string[] =>
  Array.isArray(v) ? [...new Set(v.filter((x) => typeof x === "string" || typeof x === "number").map((x) => String(x).trim()).filter(Boolean))] : [];
const bool = (v: unknown, fallback: boolean): boolean => (typeof v === "boolean" ? v : fallback);

export const ascendingFor = (order: SortOrder): boolean => order !== "volume";

export function normalizeNavigatorFilters(stored: unknown): NavigatorFilters {
  const r = stored !== null && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const d = DEFAULT_NAVIGATOR_FILTERS;
  const tag = typeof r.selectedTagSlug === "string" ? r.selectedTagSlug.trim() : d.selectedTagSlug;
  const order = oneOf(SORT_ORDERS, r.selectedSortOrder, d.selectedSortOrder);
  const seeded = r.todayDefaultSeeded === true;
  const out: NavigatorFilters = {
    v: 1,
    selectedTagSlug: tag,
    selectedSubcategorySlug: text(r.selectedSubcategorySlug),
    selectedRelatedTagSlug: tag === "crypto" ? "" : text(r.selectedRelatedTagSlug),
    selectedSortOrder: order,
    selectedSortAscending: ascendingFor(order),
    selectedFrequencySlug: seeded ? text(r.selectedFrequencySlug) : "",
    selectedEventType: oneOf(EVENT_TYPES, r.selectedEventType, d.selectedEventType),
    // The one-time reset: a record from before the seeding starts again on today.
    selectedDateFilter: seeded ? oneOf(DATE_FILTERS, r.selectedDateFilter, d.selectedDateFilter) : "today",
    todayDefaultSeeded: true,
    viewMode: oneOf(VIEW_MODES, r.viewMode, d.viewMode),
    excludedTagIds: texts(r.excludedTagIds),
    hiddenCategorySlugs: texts(r.hiddenCategorySlugs),
    hiddenSportSlugs: texts(r.hiddenSportSlugs),
    hideInactiveMarkets: bool(r.hideInactiveMarkets, d.hideInactiveMarkets),
    showWatchlistOnly: bool(r.showWatchlistOnly, d.showWatchlistOnly),
    showLiveOnly: r.showLiveOnly === true,
    searchQuery: typeof r.searchQuery === "string" ? r.searchQuery : "",
    cryptoView: oneOf(CRYPTO_VIEWS, r.cryptoView, d.cryptoView),
    cryptoWindow: oneOf(CRYPTO_WINDOW_IDS, r.cryptoWindow, d.cryptoWindow),
    groupByCompetition: bool(r.groupByCompetition, d.groupByCompetition),
    updatedAt: typeof r.updatedAt === "number" && Number.isFinite(r.updatedAt) ? r.updatedAt : 0,
  };
  return out;
}

// ---- writes ------------------------------------------------------------------------------------

export type FiltersPatch = Partial<Omit<NavigatorFilters, "v" | "updatedAt" | "selectedEventType">> & {
  selectedEventType?: EventType | "all" | "";
};

export function applyFiltersPatch(current: unknown, patch: FiltersPatch, now: number): NavigatorFilters {
  const base = normalizeNavigatorFilters(current);
  const merged: Record<string, unknown> = { ...base, ...patch, updatedAt: now };
  // An empty event type is stored as "all", which reads back as matches.
  if (patch.selectedEventType === "") merged.selectedEventType = "all";
  if (patch.selectedSortOrder) merged.selectedSortAscending = ascendingFor(patch.selectedSortOrder);
  const normal = normalizeNavigatorFilters(merged);
  return merged.selectedEventType === "all" ? ({ ...normal, selectedEventType: "all" } as unknown as NavigatorFilters) : normal;
}

export const filterPatches = {
  tag: (slug: string): FiltersPatch => ({ selectedTagSlug: slug, selectedSubcategorySlug: "", selectedRelatedTagSlug: "" }),
  subcategory: (slug: string): FiltersPatch => ({ selectedSubcategorySlug: slug, selectedRelatedTagSlug: "" }),
  related: (slug: string): FiltersPatch => ({ selectedRelatedTagSlug: slug }),
  sortOrder: (order: SortOrder): FiltersPatch => ({ selectedSortOrder: order }),
};

// ---- the query ---------------------------------------------------------------------------------

export interface NavigatorQueryParams {
  tagSlug: string;
  search: string;
  order: string;
  ascending: boolean;
  excludedTagIds: string[];
  frequencySlug: string;
  live?: boolean;
}

export interface NavigatorQuery {
  isSearching: boolean;
  effectiveTagSlug: string;
  queryParams: NavigatorQueryParams;
  isFamilyLevelFiltered: boolean;
  pageSize: number;
  queryKey: string;
}

export function navigatorQuery(filters: NavigatorFilters): NavigatorQuery {
  const search = filters.searchQuery.trim();
  const isSearching = search.length >= 2;
  const tag = filters.selectedTagSlug;
  const effectiveTagSlug = isSearching ? tag : filters.selectedRelatedTagSlug || filters.selectedSubcategorySlug || tag;
  const crypto = tag === "crypto";
  const queryParams: NavigatorQueryParams = {
    tagSlug: effectiveTagSlug,
    search: isSearching ? search : "",
    order: crypto ? "volume24hr" : filters.selectedSortOrder,
    ascending: crypto ? false : filters.selectedSortAscending,
    excludedTagIds: filters.excludedTagIds,
    frequencySlug: filters.selectedFrequencySlug,
  };
  if (!isSearching && tag === "sports" && filters.selectedEventType !== "futures" && filters.showLiveOnly) queryParams.live = true;
  const isFamilyLevelFiltered = tag === "sports" && (filters.selectedEventType === "matches" || filters.selectedEventType === "futures") && !filters.selectedRelatedTagSlug;
  // A search reads one page of 24 whatever the level.
  const pageSize = isFamilyLevelFiltered && !isSearching ? (filters.selectedEventType === "futures" ? 100 : 72) : 24;
  return {
    isSearching,
    effectiveTagSlug,
    queryParams,
    isFamilyLevelFiltered,
    pageSize,
    queryKey: JSON.stringify({ ...queryParams, _pageSize: pageSize }),
  };
}
