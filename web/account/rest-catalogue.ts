// The request catalogue of the venue's REST reads: each entry's `get` turns named parameters into
// {url, method, headers} and its `parse` turns the answer into the program's record shape.
import {
  CLOB_BASE_URL,
  DATA_API_BASE_URL,
  GAMMA_BASE_URL,
  ID_SHAPES,
  buildQueryString,
  gammaVersionParam,
  pathSegment,
  restHeaders,
} from "./venue-http";
import { normalizeV2Markets, rememberV2Tokens } from "./protocol-v2";
import { rememberMarketFeeSchedule } from "../positions/fees";

export interface RequestSpec {
  url: string;
  method: "GET";
  headers: Record<string, string>;
}

export interface CatalogueEntry<P, R> {
  get(params: P): RequestSpec;
  parse(answer: unknown): R;
}

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

function spec(base: string, path: string, query: Record<string, unknown> = {}): RequestSpec {
  const qs = buildQueryString(query);
  return { url: `${base}${path}${qs ? `?${qs}` : ""}`, method: "GET", headers: restHeaders() };
}

// ---- data API --------------------------------------------------------------------------------

export const MAX_CONDITION_IDS = 20;

export function conditionIdsParam(ids: unknown): string | undefined {
  const list = (Array.isArray(ids) ? ids : ids === undefined || ids === null ? [] : [ids])
    .map((x) => String(x).trim())
    .filter((x) => x !== "");
  const unique = [...new Set(list)];
  if (unique.length > MAX_CONDITION_IDS)
    throw new RangeError(`data-api v2 takes at most 20 condition ids per request, got ${unique.length}`);
  return unique.length ? unique.join(",") : undefined;
}

type Mapping = ReadonlyArray<readonly [string, string]>;
const same = (...names: string[]): Mapping => names.map((n) => [n, n] as const);

const POSITION: Mapping = [
  ["proxyWallet", "proxy_wallet"], ["asset", "token_id"], ["conditionId", "condition_id"], ["size", "current_size"],
  ["avgPrice", "avg_price"], ["initialValue", "entry_cost_usdc"], ["grossInitialValue", "total_cost_usdc"],
  ["entryFeesUsdc", "entry_fees_usdc"], ["currentValue", "current_value"], ["cashPnl", "unrealized_pnl"],
  ["percentPnl", "percent_pnl"], ["totalBought", "total_size"], ["realizedPnl", "realized_pnl"],
  ["percentRealizedPnl", "percent_realized_pnl"], ["curPrice", "current_price"],
  ...same("redeemable", "mergeable", "title", "slug", "icon"), ["eventId", "event_id"], ["eventSlug", "event_slug"],
  ["outcome", "outcome"], ["outcomeIndex", "outcome_index"], ["oppositeOutcome", "opposite_outcome"],
  ["oppositeAsset", "opposite_token_id"], ["endDate", "end_date"], ["negativeRisk", "negative_risk"],
];
const PROFILE: Mapping = [
  ...same("name", "pseudonym", "bio"), ["profileImage", "profile_image"], ["profileImageOptimized", "profile_image_optimized"],
];
const ACTIVITY: Mapping = [
  ["proxyWallet", "proxy_wallet"], ["timestamp", "timestamp"], ["conditionId", "condition_id"], ...same("type", "size"),
  ["usdcSize", "usdc_size"], ["transactionHash", "transaction_hash"], ["price", "price"], ["asset", "token_id"],
  ["side", "side"], ["outcomeIndex", "outcome_index"], ...same("title", "slug", "icon"), ["eventSlug", "event_slug"],
  ["outcome", "outcome"], ...PROFILE,
];
const TRADE: Mapping = [
  ["proxyWallet", "proxy_wallet"], ["side", "side"], ["asset", "token_id"], ["conditionId", "condition_id"],
  ...same("size", "price", "timestamp", "title", "slug", "icon"), ["eventSlug", "event_slug"], ["outcome", "outcome"],
  ["outcomeIndex", "outcome_index"], ...PROFILE, ["transactionHash", "transaction_hash"],
];
const HOLDER: Mapping = [
  ["proxyWallet", "proxy_wallet"], ["bio", "bio"], ["asset", "token_id"], ...same("pseudonym", "amount"),
  ["displayUsernamePublic", "display_username_public"], ["outcomeIndex", "outcome_index"], ["name", "name"],
  ["profileImage", "profile_image"], ["profileImageOptimized", "profile_image_optimized"], ["verified", "verified"],
];

function mapRecord(row: Rec, mapping: Mapping): Rec {
  const out: Rec = {};
  for (const [to, from] of mapping) if (from in row) out[to] = row[from];
  return out;
}

export type ListWithCursor = Rec[] & { readonly nextCursor?: string | null };

export function parseDataApiList(answer: unknown, mapping: Mapping): ListWithCursor | null {
  if (!isRec(answer)) return null;
  if (answer.data === null) return withCursor([], null);
  if (!Array.isArray(answer.data)) return null;
  const rows = answer.data.filter(isRec).map((r) => mapRecord(r, mapping));
  const cursor = isRec(answer.pagination) ? answer.pagination.next_cursor : undefined;
  return withCursor(rows, typeof cursor === "string" && cursor !== "" ? cursor : null);
}

function withCursor(rows: Rec[], cursor: string | null): ListWithCursor {
  Object.defineProperty(rows, "nextCursor", { value: cursor, enumerable: false });
  return rows as ListWithCursor;
}

const dataSpec = (path: string, query: Record<string, unknown>) => spec(DATA_API_BASE_URL, path, query);
type P = Rec;

export const positionsEndpoint: CatalogueEntry<P, ListWithCursor | null> = {
  get: (p) =>
    dataSpec("/v2/positions", {
      user: p.userAddress, condition: conditionIdsParam(p.conditionId), status: p.status, filter_type: p.filterType,
      filter_amount: p.filterAmount, sort_by: p.sortBy, sort_direction: p.sortDirection, limit: p.limit, cursor: p.cursor,
    }),
  parse: (a) => parseDataApiList(a, POSITION),
};

export const closedPositionsEndpoint: CatalogueEntry<P, ListWithCursor | null> = {
  get: (p) =>
    dataSpec("/v2/positions", {
      user: p.userAddress, status: "CLOSED", condition: conditionIdsParam(p.market), limit: p.limit, cursor: p.cursor,
    }),
  parse: (a) => parseDataApiList(a, POSITION),
};

export const activityEndpoint: CatalogueEntry<P, ListWithCursor | null> = {
  get: (p) =>
    dataSpec("/v2/activity", {
      user: p.userAddress, condition: conditionIdsParam(p.conditionId), type: p.type, start: p.start, end: p.end,
      sort_direction: p.sortDirection, limit: p.limit, cursor: p.cursor,
    }),
  parse: (a) => parseDataApiList(a, ACTIVITY),
};

export const valueEndpoint: CatalogueEntry<P, { user: unknown; value: unknown } | null> = {
  get: (p) => dataSpec("/v2/value", { user: p.userAddress }),
  parse: (a) => (isRec(a) && isRec(a.data) ? { user: a.data.proxy_wallet, value: a.data.value } : null),
};

export const approvalsEndpoint: CatalogueEntry<P, unknown> = {
  get: (p) => dataSpec("/v2/approvals", { user: p.userAddress }),
  parse: (a) => a,
};

export const leaderboardEndpoint: CatalogueEntry<P, { amount: number } | null> = {
  get: (p) => dataSpec("/v2/leaderboard", { time_period: p.window ?? "all", limit: 1, user: p.userAddress }),
  parse: (a) => {
    const data = isRec(a) ? a.data : undefined;
    const row = Array.isArray(data) ? data[0] : data;
    const amount = isRec(row) ? Number(row.pnl) : NaN;
    return isRec(row) && row.pnl !== undefined && row.pnl !== null && Number.isFinite(amount) ? { amount } : null;
  },
};

export const userStatsEndpoint: CatalogueEntry<P, { trades: number | null; joinDate: string | null } | null> = {
  get: (p) => dataSpec("/v2/user-stats", { user: p.userAddress }),
  parse: (a) => {
    const d = isRec(a) && isRec(a.data) ? a.data : isRec(a) ? a : null;
    if (!d) return null;
    const join = Number(d.join_date);
    return {
      trades: typeof d.trades === "number" ? d.trades : null,
      joinDate: Number.isFinite(join) && join > 0 ? new Date(join * 1000).toISOString() : null,
    };
  },
};

export const holdersEndpoint: CatalogueEntry<P, Array<{ token: unknown; holders: Rec[] }> | null> = {
  get: (p) =>
    dataSpec("/v2/holders", { condition: conditionIdsParam(p.conditionId), limit: p.limit, min_balance: p.minBalance ?? 1 }),
  parse: (a) => {
    const list = isRec(a) ? a.data : a;
    if (!Array.isArray(list)) return null;
    return list.filter(isRec).map((g) => ({
      token: g.token_id,
      holders: (Array.isArray(g.holders) ? g.holders : []).filter(isRec).map((h) => mapRecord(h, HOLDER)),
    }));
  },
};

export const tradesEndpoint: CatalogueEntry<P, ListWithCursor | null> = {
  get: (p) =>
    dataSpec("/v2/trades", {
      condition: conditionIdsParam(p.conditionId), user: p.userAddress, limit: p.limit, cursor: p.cursor,
      filter_type: p.filterType, filter_amount: p.filterAmount, taker_only: p.takerOnly ?? true,
    }),
  parse: (a) => parseDataApiList(a, TRADE),
};

const INTERVAL_MIN_BUCKET: Record<string, number> = { "1w": 300, "1m": 600, max: 600, all: 600 };

export function bucketSecondsFor(interval: string, fidelity: unknown = 60): number | undefined {
  const f = Number(fidelity);
  if (!(typeof fidelity === "number" || typeof fidelity === "string") || !Number.isFinite(f) || f <= 0) return undefined;
  return Math.min(86_400, Math.max(INTERVAL_MIN_BUCKET[interval] ?? 60, Math.round(f * 60)));
}

export const pricesHistoryEndpoint: CatalogueEntry<P, { history: Array<{ t: number; p: number }> } | null> = {
  get: (p) => {
    const interval = String(p.interval ?? "1d");
    const withStart = p.startTs !== undefined && p.startTs !== null;
    return dataSpec("/v2/prices-history", {
      tokenId: p.tokenId,
      interval: withStart ? undefined : interval,
      bucketSeconds: bucketSecondsFor(interval, p.fidelity ?? 60),
      start: p.startTs,
      end: withStart ? p.endTs : undefined,
    });
  },
  parse: (a) => {
    if (!isRec(a)) return null;
    if (a.data === null) return { history: [] };
    if (!Array.isArray(a.data)) return null;
    const history = a.data
      .filter(isRec)
      .filter((pt) => Number.isFinite(pt.timestamp) && Number.isFinite(pt.price))
      .map((pt) => ({ t: pt.timestamp as number, p: pt.price as number }));
    return { history };
  },
};

// ---- events API ------------------------------------------------------------------------------

function parseJsonField(market: Rec, key: string): void {
  const v = market[key];
  if (typeof v === "string") {
    try {
      market[key] = JSON.parse(v);
    } catch {
      // Left as the venue sent it.
    }
  }
}

export function normalizeGammaMarket(market: unknown): unknown {
  if (!isRec(market)) return market;
  normalizeV2Markets(market);
  // Every market read tells its fee schedule: a fee-free one is then known to cost nothing, so no
  // position is priced at the default rate.
  if (typeof market.conditionId === "string") rememberMarketFeeSchedule(market.conditionId, market);
  for (const key of ["outcomes", "outcomePrices", "clobTokenIds"]) parseJsonField(market, key);
  const version = market.marketVersion ?? market.version;
  rememberV2Tokens(market.clobTokenIds, version);
  rememberV2Tokens(market.positionIds, version);
  return market;
}

export function normalizeGammaEvent(event: unknown): unknown {
  if (isRec(event) && Array.isArray(event.markets)) event.markets.forEach(normalizeGammaMarket);
  return event;
}

const events = (a: unknown) => (Array.isArray(a) ? a.map(normalizeGammaEvent) : []);
const markets = (a: unknown) => (Array.isArray(a) ? a.map(normalizeGammaMarket) : []);
const gammaSpec = (path: string, query: Record<string, unknown> = {}) => spec(GAMMA_BASE_URL, path, query);

export function cacheBuster(freshEvery: number, now = Date.now()): number {
  return Math.floor(now / freshEvery);
}

const first20 = (ids: unknown) => (Array.isArray(ids) ? ids : [ids]).filter((x) => x !== undefined && x !== null).slice(0, 20);

export const sportsEndpoint: CatalogueEntry<P, unknown> = { get: () => gammaSpec("/sports"), parse: (a) => a };

export const carouselTagsEndpoint: CatalogueEntry<P, unknown[]> = {
  get: (p) => gammaSpec("/tags", { is_carousel: true, limit: p.limit ?? 50 }),
  parse: (a) => (Array.isArray(a) ? a : []),
};

export const eventsEndpoint: CatalogueEntry<P, unknown[]> = {
  get: (p) =>
    gammaSpec("/events", {
      tag_id: p.tagId, active: p.active ?? true, closed: p.closed ?? false, limit: p.limit ?? 100, offset: p.offset ?? 0,
      ascending: p.ascending ?? false, tag: p.tag, related_tags: p.relatedTags, exclude_tag_id: p.excludeTagId,
      series_id: p.seriesId,
    }),
  parse: events,
};

export const eventByIdEndpoint: CatalogueEntry<P, unknown> = {
  get: (p) => gammaSpec(`/events/${pathSegment(p.id, ID_SHAPES.eventId, "event id")}`),
  parse: normalizeGammaEvent,
};

export const marketsEndpoint: CatalogueEntry<P, unknown[]> = {
  get: (p) =>
    gammaSpec("/markets", {
      active: p.active ?? true, closed: p.closed ?? false, limit: p.limit ?? 100, offset: p.offset ?? 0,
      condition_ids: p.conditionIds, version: gammaVersionParam(),
    }),
  parse: markets,
};

export const eventsByIdEndpoint: CatalogueEntry<P, unknown[] | null> = {
  get: (p) =>
    gammaSpec("/events", {
      id: first20(p.ids), include_markets: false, limit: 20, version: gammaVersionParam(), _: cacheBuster(Number(p.freshEvery) || 5_000),
    }),
  parse: (a) => (Array.isArray(a) ? a.map(normalizeGammaEvent) : null),
};

export const marketsByIdEndpoint: CatalogueEntry<P, unknown[] | null> = {
  get: (p) =>
    gammaSpec("/markets", { id: first20(p.ids), limit: 20, version: gammaVersionParam(), _: cacheBuster(Number(p.freshEvery) || 5_000) }),
  parse: (a) => (Array.isArray(a) ? a.map(normalizeGammaMarket) : null),
};

export const eventsBySlugEndpoint: CatalogueEntry<P, unknown[]> = {
  get: (p) => gammaSpec("/events", { slug: p.slug, version: gammaVersionParam() }),
  parse: events,
};

export const eventsBySeriesEndpoint: CatalogueEntry<P, unknown[]> = {
  get: (p) =>
    gammaSpec("/events", {
      series_slug: p.seriesSlug, closed: false, end_date_min: p.endDateMin, end_date_max: p.endDateMax, limit: p.limit,
      version: gammaVersionParam(),
    }),
  parse: events,
};

export const publicSearchEndpoint: CatalogueEntry<P, unknown[]> = {
  get: (p) => gammaSpec("/public-search", { q: p.q, limit_per_type: p.limit ?? 20, events_status: p.status ?? "active" }),
  parse: (a) => events(isRec(a) ? a.events : undefined),
};

export const profileSearchEndpoint: CatalogueEntry<P, unknown[]> = {
  get: (p) => gammaSpec("/public-search", { q: p.q, limit_per_type: p.limit ?? 10, search_profiles: true, search_tags: false }),
  parse: (a) => (isRec(a) && Array.isArray(a.profiles) ? a.profiles : []),
};

export const eventsByTagEndpoint: CatalogueEntry<P, unknown[]> = {
  get: (p) =>
    gammaSpec("/events", {
      tag_id: p.tagId, series_id: p.seriesId, active: true, closed: false, limit: p.limit ?? 100, offset: p.offset ?? 0,
      version: gammaVersionParam(),
    }),
  parse: events,
};

const cleanTagIds = (ids: unknown) =>
  [...new Set((Array.isArray(ids) ? ids : ids === undefined || ids === null ? [] : [ids]).map((x) => String(x).trim()))].filter((x) =>
    /^\d+$/.test(x),
  );

export function eventsQueryParams(p: Rec): Rec {
  const q: Rec = {
    tag_slug: p.relatedSlug ?? p.tagSlug, related_tags: true, active: p.active ?? true, closed: p.closed ?? false,
    limit: p.limit ?? 24, offset: p.offset, order: p.order ?? "volume24hr", ascending: p.ascending ?? false,
  };
  if (p.live) q.live = true;
  Object.assign(q, {
    frequency_tag_slug: p.frequencySlug, end_date_min: p.endDateMin, start_time_min: p.startTimeMin, start_time_max: p.startTimeMax,
  });
  q.exclude_tag_id = cleanTagIds(p.excludedTagIds);
  const version = gammaVersionParam();
  if (version) q.version = version;
  return q;
}

export const eventsPageEndpoint: CatalogueEntry<P, unknown[]> = {
  get: (p) => gammaSpec("/events", { ...eventsQueryParams(p), offset: p.offset ?? 0 }),
  parse: events,
};

const keysetParse = (a: unknown) =>
  isRec(a) && Array.isArray(a.events)
    ? { events: events(a.events), nextCursor: typeof a.next_cursor === "string" && a.next_cursor ? a.next_cursor : null }
    : null;

export const eventsKeysetEndpoint: CatalogueEntry<P, { events: unknown[]; nextCursor: string | null } | null> = {
  get: (p) => {
    const { offset: _offset, ...q } = eventsQueryParams({ ...p, offset: undefined });
    return gammaSpec("/events/keyset", { ...q, after_cursor: p.cursor });
  },
  parse: keysetParse,
};

export const eventsKeysetQueryEndpoint: CatalogueEntry<P, { events: unknown[]; nextCursor: string | null } | null> = {
  get: (p) => {
    const { archived: _a, offset: _o, after_cursor: _c, cursor, ...rest } = (p.params ?? {}) as Rec;
    const q: Rec = { ...rest, include_markets: false };
    if ("exclude_tag_id" in q) q.exclude_tag_id = cleanTagIds(q.exclude_tag_id);
    const version = gammaVersionParam();
    if (q.version === undefined && version) q.version = version;
    q.after_cursor = p.cursor ?? cursor;
    return gammaSpec("/events/keyset", q);
  },
  parse: keysetParse,
};

// ---- order-book service ----------------------------------------------------------------------

// One market's record on the order-book service: its tokens with prices and winners, whether it
// is closed, and its slug. The answer object as it is; null when it is not an object.
export const clobMarketInfoEndpoint: CatalogueEntry<P, Rec | null> = {
  get: (p) => spec(CLOB_BASE_URL, `/markets/${pathSegment(p.conditionId, ID_SHAPES.hexId, "condition id")}`),
  parse: (a) => (isRec(a) ? a : null),
};
