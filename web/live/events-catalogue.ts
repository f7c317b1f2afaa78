// Reads of the venue's events catalogue that the navigator and the crypto screens use, and the
// event time and liveness rules they share. Each read goes through the one HTTP road
// (account/venue-http) and the request catalogue (account/rest-catalogue).
import {
  carouselTagsEndpoint,
  eventsBySeriesEndpoint,
  eventsBySlugEndpoint,
  eventsByIdEndpoint,
  eventsKeysetEndpoint,
  eventsKeysetQueryEndpoint,
  eventsPageEndpoint,
  marketsByIdEndpoint,
  publicSearchEndpoint,
  type CatalogueEntry,
} from "../account/rest-catalogue";
import { httpRequest } from "../account/venue-http";
import { TOP_CATEGORIES, competitionAlias, type CategoryTag } from "./events-vocabulary";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

// ---- event time and liveness ---------------------------------------------------------------

const SLUG_DATE = /-(\d{4})-(\d{2})-(\d{2})(?:-|$)/;
const SIX_HOURS = 6 * 3_600_000;

const timeOf = (v: unknown): number | null => {
  if (typeof v !== "string" && typeof v !== "number") return null;
  const t = typeof v === "number" ? v : Date.parse(v);
  return Number.isFinite(t) ? t : null;
};

export function eventStartTime(event: unknown): number | null {
  if (!isRec(event)) return null;
  const markets = Array.isArray(event.markets) ? event.markets.filter(isRec) : [];
  const marketTimes = markets.map((m) => timeOf(m.gameStartTime)).filter((t): t is number => t !== null);
  if (marketTimes.length) return Math.min(...marketTimes);
  const own = timeOf(event.gameStartTime);
  if (own !== null) return own;
  const sports = isRec(event.sports) ? timeOf(event.sports.startTime) : null;
  if (sports !== null) return sports;
  const m = typeof event.slug === "string" ? SLUG_DATE.exec(event.slug) : null;
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12) : null;
}

export const eventEndTime = (event: unknown): number | null => (isRec(event) ? timeOf(event.endDate) : null);

const VERSUS = /(^|\s)(v|vs|v\.|vs\.)(\s|$)/i;
export const hasVersus = (title: unknown): boolean => typeof title === "string" && VERSUS.test(title);
export const isHeadToHeadEvent = (event: unknown): boolean => isRec(event) && hasVersus(event.title);
export const isLiveFlag = (event: unknown): boolean => isRec(event) && event.live === true;

export function isEventLive(event: unknown, now: number = Date.now()): boolean {
  if (!isRec(event)) return false;
  if (String(event.period ?? "").trim().toUpperCase() === "SUS") return false;
  if (event.live === true) return true;
  if (event.ended === true || event.closed === true || !hasVersus(event.title)) return false;
  const start = eventStartTime(event);
  return start !== null && start <= now && now - start < SIX_HOURS;
}

export function isMatchEvent(event: unknown): boolean {
  if (!isRec(event)) return false;
  if (hasVersus(event.title) || event.gameStartTime) return true;
  return Array.isArray(event.markets) && event.markets.some((m) => isRec(m) && Boolean(m.gameStartTime));
}

// ---- reads -------------------------------------------------------------------------------------

export interface EventFilters {
  tagSlug?: string;
  relatedSlug?: string;
  search?: string;
  order?: string;
  ascending?: boolean;
  limit?: number;
  offset?: number;
  excludedTagIds?: readonly string[];
  frequencySlug?: string;
  endDateMin?: string;
  live?: boolean;
  signal?: AbortSignal;
  onTransportError?: (text: string) => void;
}

const isAbort = (e: unknown, signal?: AbortSignal) => signal?.aborted || (e as { name?: unknown })?.name === "AbortError";
const errorName = (e: unknown) => String((e as { name?: unknown })?.name || "error");
const idOrSlug = (e: unknown) => (isRec(e) ? String(e.id ?? e.slug ?? "") : "");

function dedupe(events: unknown[]): Rec[] {
  const seen = new Set<string>();
  const out: Rec[] = [];
  for (const e of events) {
    if (!isRec(e)) continue;
    const k = idOrSlug(e);
    if (k && seen.has(k)) continue;
    if (k) seen.add(k);
    out.push(e);
  }
  return out;
}

async function readList<R>(
  entry: CatalogueEntry<Rec, R>,
  params: Rec,
  label: string,
  { signal, onTransportError }: { signal?: AbortSignal; onTransportError?: (text: string) => void },
): Promise<R | null> {
  try {
    const spec = entry.get(params);
    const answer = await httpRequest(spec.url, { headers: spec.headers, signal });
    if (!answer) return null;
    if (answer.status !== 200) {
      onTransportError?.(`${label}:${answer.status || "no-status"}`);
      return null;
    }
    return entry.parse(answer.data);
  } catch (e) {
    if (isAbort(e, signal)) return null;
    onTransportError?.(`${label}:${errorName(e)}`);
    return null;
  }
}

// One page of events: the public search with a search text, else the events list. On a first page,
// a competition known under a second slug is read under that one too when its own gives nothing
// (or nothing but futures), and a live listing also takes the matches that began in the last 6 hours.
export async function searchEvents(f: EventFilters = {}, now: () => number = Date.now): Promise<Rec[]> {
  const limit = f.limit ?? 24;
  const search = (f.search ?? "").trim();
  if (search) {
    const found = await readList(publicSearchEndpoint, { q: search, limit: Math.max(limit, 30), status: "active" }, "public-search", f);
    return dedupe(found ?? []);
  }
  const offset = f.offset ?? 0;
  const tag = f.relatedSlug || f.tagSlug;
  const params = (over: Rec = {}) => ({
    tagSlug: f.tagSlug, relatedSlug: f.relatedSlug || undefined, order: f.order ?? "volume24hr", ascending: f.ascending ?? false,
    limit, offset, excludedTagIds: f.excludedTagIds, frequencySlug: f.frequencySlug, endDateMin: f.endDateMin, live: f.live, ...over,
  });
  let rows = dedupe((await readList(eventsPageEndpoint, params(), "gamma", f)) ?? []);
  if (offset !== 0) return rows;
  const append = (more: unknown[] | null) => {
    const have = new Set(rows.map(idOrSlug));
    rows = [...rows, ...dedupe(more ?? []).filter((e) => !have.has(idOrSlug(e)))];
  };
  const alias = competitionAlias(tag);
  if (alias && (!rows.length || !rows.some(isMatchEvent))) {
    const aliased = await readList(eventsPageEndpoint, params({ tagSlug: alias, relatedSlug: undefined }), "gamma", f);
    if (!rows.length) rows = dedupe(aliased ?? []);
    else append(aliased);
  }
  if (f.live) {
    const t = now();
    const started = await readList(
      eventsPageEndpoint,
      params({ live: undefined, startTimeMin: new Date(t - SIX_HOURS).toISOString(), startTimeMax: new Date(t).toISOString() }),
      "gamma",
      { signal: f.signal },
    );
    append(started);
  }
  return rows;
}

// The carousel's categories, else the built-in top categories.
export async function fetchCarouselTags({ signal }: { signal?: AbortSignal } = {}): Promise<Rec[] | readonly CategoryTag[]> {
  const tags = await readList(carouselTagsEndpoint, { limit: 50 }, "gamma-tags", { signal });
  const list = (tags ?? []).filter(isRec);
  return list.length ? list : TOP_CATEGORIES;
}

export interface KeysetPage {
  events: Rec[];
  nextCursor: string | null;
}

export async function fetchEventsKeyset(f: EventFilters & { cursor?: string | null }): Promise<KeysetPage> {
  const page = await readList(
    eventsKeysetEndpoint,
    {
      tagSlug: f.tagSlug, relatedSlug: f.relatedSlug || undefined, order: f.order ?? "volume24hr", ascending: f.ascending ?? false,
      limit: f.limit ?? 24, excludedTagIds: f.excludedTagIds, frequencySlug: f.frequencySlug, endDateMin: f.endDateMin,
      live: f.live, cursor: f.cursor ?? undefined,
    },
    "gamma-keyset",
    f,
  );
  return page ? { events: page.events.filter(isRec), nextCursor: page.nextCursor } : { events: [], nextCursor: null };
}

// ---- timed reads ---------------------------------------------------------------------------------

export const TIMED_READ_LIMIT_MS = 10_000;

export class CatalogueReadError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code: string,
  ) {
    super(message);
    this.name = "CatalogueReadError";
  }
}

async function timedRead<R>(entry: CatalogueEntry<Rec, R | null>, params: Rec, label: string, signal?: AbortSignal): Promise<R | null> {
  if (signal?.aborted) return null;
  const prefix = `gamma ${label}`;
  const abort = new AbortController();
  const onAbort = () => abort.abort();
  signal?.addEventListener("abort", onAbort, { once: true });
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    abort.abort();
  }, TIMED_READ_LIMIT_MS);
  try {
    const spec = entry.get(params);
    let answer;
    try {
      answer = await httpRequest(spec.url, { headers: spec.headers, signal: abort.signal });
    } catch (e) {
      if (timedOut) throw new CatalogueReadError(`${prefix}: no answer in ${TIMED_READ_LIMIT_MS} ms`, 0, "timeout");
      if (signal?.aborted || isAbort(e)) return null;
      const status = (e as { status?: unknown })?.status;
      if (typeof status === "number") throw new CatalogueReadError(`${prefix}: answered ${status}`, status, String(status));
      throw new CatalogueReadError(`${prefix}: network error`, 0, "network");
    }
    if (!answer) return null;
    if (answer.status !== 200) throw new CatalogueReadError(`${prefix}: answered ${answer.status}`, answer.status, String(answer.status));
    const parsed = entry.parse(answer.data);
    if (parsed === null || parsed === undefined) throw new CatalogueReadError(`${prefix}: unexpected shape`, answer.status, "bad_shape");
    return parsed;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
}

export function readKeysetPage({ params, cursor, signal }: { params: Rec; cursor?: string | null; signal?: AbortSignal }): Promise<KeysetPage | null> {
  return timedRead(eventsKeysetQueryEndpoint, { params, cursor: cursor ?? undefined }, "light keyset", signal) as Promise<KeysetPage | null>;
}

export function fetchEventsByIdLight({ ids, freshEvery, signal }: { ids: readonly string[]; freshEvery?: number; signal?: AbortSignal }) {
  return timedRead(eventsByIdEndpoint, { ids, freshEvery }, "light by id", signal) as Promise<Rec[] | null>;
}

export function fetchMarketsById({ ids, freshEvery, signal }: { ids: readonly string[]; freshEvery?: number; signal?: AbortSignal }) {
  return timedRead(marketsByIdEndpoint, { ids, freshEvery }, "markets by id", signal) as Promise<Rec[] | null>;
}

export async function fetchEventsBySlug(
  slug: string | readonly string[],
  signal?: AbortSignal,
  { onTransportError }: { onTransportError?: (text: string) => void } = {},
): Promise<Rec[]> {
  const slugs = (Array.isArray(slug) ? slug : [slug]).filter((s) => typeof s === "string" && s !== "");
  if (!slugs.length) return [];
  const rows = await readList(eventsBySlugEndpoint, { slug: slugs }, "gamma-slug", { signal, onTransportError });
  return (rows ?? []).filter(isRec);
}

export async function fetchEventsBySeries({
  seriesSlugs, endDateMin, endDateMax, limit, signal, onTransportError,
}: {
  seriesSlugs: readonly string[];
  endDateMin?: string;
  endDateMax?: string;
  limit?: number;
  signal?: AbortSignal;
  onTransportError?: (text: string) => void;
}): Promise<Rec[]> {
  if (!seriesSlugs.length) return [];
  const rows = await readList(
    eventsBySeriesEndpoint,
    { seriesSlug: [...seriesSlugs], endDateMin, endDateMax, limit },
    "gamma-series",
    { signal, onTransportError },
  );
  return (rows ?? []).filter(isRec);
}
