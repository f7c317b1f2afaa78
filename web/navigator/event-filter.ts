// What the navigator keeps of an event and which events it shows: trimming, dated series,
// next-protocol duplicates, settled markets, the date window, and the prices on a card. Pure.
import { eventStartTime, hasVersus, isEventLive, isMatchEvent } from "../live/events-catalogue";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

// ---- trimming -------------------------------------------------------------------------------------

const EVENT_FIELDS = [
  "id", "eventId", "slug", "ticker", "title", "tags", "series", "category", "gameStartTime", "startDate", "endDate",
  "creationDate", "createdAt", "live", "score", "closed", "active", "archived", "restricted", "negRisk", "volume",
  "volume24hr", "liquidity", "competitive", "image", "icon", "featured", "gameId", "ended", "period", "elapsed",
  "startTime", "seriesSlug",
];
const MARKET_FIELDS = [
  "id", "conditionId", "clobTokenIds", "questionID", "slug", "question", "groupItemTitle", "groupItemThreshold",
  "sportsMarketType", "line", "outcomes", "outcomePrices", "active", "closed", "archived", "restricted", "enableOrderBook",
  "negRisk", "negRiskMarketID", "gameStartTime", "startDate", "endDate", "volume", "liquidity", "orderPriceMinTickSize",
  "orderMinSize", "image", "icon",
];

const pick = (r: Rec, fields: readonly string[]): Rec => {
  const out: Rec = {};
  for (const f of fields) if (r[f] !== undefined) out[f] = r[f];
  return out;
};

export function trimEvent(event: Rec): Rec {
  const out = pick(event, EVENT_FIELDS);
  out.markets = (Array.isArray(event.markets) ? event.markets : []).filter(isRec).map((m) => pick(m, MARKET_FIELDS));
  for (const k of ["teams", "sport"] as const) {
    const v = event[k];
    const slim = (x: unknown) => (isRec(x) ? { id: x.id, sport: x.sport } : x);
    if (v !== undefined) out[k] = Array.isArray(v) ? v.map(slim) : slim(v);
  }
  if (event.version === "v2") out.version = "v2";
  return out;
}

export const eventKey = (e: Rec): string => String(e.id ?? e.slug ?? "");

// ---- series and duplicates ------------------------------------------------------------------------

const DATED = /-\d{4}-\d{2}-\d{2}$/;
const DATED_WITH_TAIL = /-\d{4}-\d{2}-\d{2}-.+$/;
const SPACED_DASH = / [-–—] /;

// Events listed as a dated parent's sub-events ("…-2026-03-01-more-markets") join the parent.
export function collapseDatedSeries(events: readonly Rec[]): Rec[] {
  const bySlug = new Map<string, Rec>();
  for (const e of events) if (typeof e.slug === "string" && DATED.test(e.slug)) bySlug.set(e.slug, e);
  const out: Rec[] = [];
  const suffixes = new Map<Rec, string[]>();
  for (const e of events) {
    const slug = typeof e.slug === "string" ? e.slug : "";
    const m = /^(.*-\d{4}-\d{2}-\d{2})-(.+)$/.exec(slug);
    const parent = m ? bySlug.get(m[1]!) : undefined;
    if (parent && parent !== e) {
      const list = suffixes.get(parent) ?? [];
      list.push(m![2]!);
      suffixes.set(parent, list);
      continue;
    }
    if (DATED_WITH_TAIL.test(slug) && typeof e.title === "string" && SPACED_DASH.test(e.title)) continue;
    out.push(e);
  }
  return out.map((e) => (suffixes.has(e) ? { ...e, _seriesSuffixes: suffixes.get(e) } : e));
}

export const NEXT_PROTOCOL_CUTOFF = Date.UTC(2026, 10, 9);
const NEXT_PROTOCOL = /^polyv2[^-]/;

export function isNextProtocolDuplicate(e: Rec, listed: readonly Rec[], now: number): boolean {
  const slug = typeof e.slug === "string" ? e.slug : "";
  if (!NEXT_PROTOCOL.test(slug)) return false;
  if (now < NEXT_PROTOCOL_CUTOFF) return true;
  const created = Date.parse(String(e.creationDate ?? e.createdAt ?? ""));
  if (!Number.isFinite(created) || created < NEXT_PROTOCOL_CUTOFF) return true;
  const twin = slug.slice("polyv2".length);
  return listed.some((x) => x !== e && x.slug === twin);
}

// ---- prices --------------------------------------------------------------------------------------

const arr = (v: unknown): unknown[] => {
  if (Array.isArray(v)) return v;
  if (typeof v === "string") {
    try {
      const p = JSON.parse(v);
      return Array.isArray(p) ? p : [];
    } catch {
      return [];
    }
  }
  return [];
};

const outcomesOf = (m: Rec) => arr(m.outcomes).map((o) => String(o));
const pricesOf = (m: Rec) => arr(m.outcomePrices).map(Number);
const isYesNo = (m: Rec) => {
  const o = outcomesOf(m).map((x) => x.toLowerCase());
  return o.length === 2 && o[0] === "yes" && o[1] === "no";
};

export function yesPrice(m: Rec): number | null {
  const o = outcomesOf(m).map((x) => x.toLowerCase());
  const p = pricesOf(m);
  const i = o.indexOf("yes");
  const v = p[i >= 0 ? i : 0];
  return v !== undefined && Number.isFinite(v) ? v : null;
}

const PROP_MARKET = /\b(set|sets|half|halves|period|quarter|player|props?|over|under|o\/u|total|totals|handicap|spread)\b|1h|2h/i;
const isProp = (m: Rec) => PROP_MARKET.test(`${m.groupItemTitle ?? ""} ${m.question ?? ""} ${m.sportsMarketType ?? ""}`);
const PLACEHOLDERS = new Set(["none", "other", "another", "tba", "tbd", "unknown", "field"]);
const isPlaceholder = (label: string) => PLACEHOLDERS.has(label.trim().toLowerCase());
const MONEYLINE_TYPES = /moneyline|match_winner|winner/i;
const DRAW = /^(draw|tie|x)$|\bdraw\b/i;

// A sports event whose main markets have all but settled.
export function looksSettled(e: Rec): boolean {
  const markets = (Array.isArray(e.markets) ? e.markets : []).filter(isRec).filter((m) => !isProp(m));
  if (!markets.length) return false;
  const nonYesNo = markets.filter((m) => !isYesNo(m));
  if (nonYesNo.some((m) => pricesOf(m).some((p) => p >= 0.99))) return true;
  const real = markets.filter((m) => !isPlaceholder(String(m.groupItemTitle ?? "")));
  if (real.length && real.every((m) => {
    const p = yesPrice(m);
    return p !== null && (p <= 0.01 || p >= 0.99);
  })) return true;
  return markets.some((m) => pricesOf(m).length === 2 && ((yesPrice(m) ?? 0) >= 0.99 || pricesOf(m).some((p) => p >= 0.99)));
}

export interface DisplayPrice {
  label: string;
  price: number;
}

const normName = (s: string) =>
  s
    .toLowerCase()
    .replace(/\(.*?\)|\[.*?\]/g, "")
    .replace(/ [-–—] .*$/, "")
    .replace(/\b(fc|cf|sc|afc|cfc|club)\b/g, "")
    .replace(/\s+/g, " ")
    .trim();
const SIGNIFICANT = (s: string) => normName(s).split(" ").filter((w) => w.length >= 4);
const sameName = (a: string, b: string) => {
  const x = normName(a);
  const y = normName(b);
  return x === y || SIGNIFICANT(a).some((w) => SIGNIFICANT(b).includes(w));
};

export function participants(title: unknown): [string, string] | null {
  if (typeof title !== "string") return null;
  const m = /^(.*?)\s+(?:vs\.?|v\.?)\s+(.*?)(?:\s*[-–—:]\s.*)?$/i.exec(title.trim());
  return m && m[1] && m[2] ? [m[1].trim(), m[2].trim()] : null;
}

const displayCache = new WeakMap<object, DisplayPrice[]>();

export function displayPrices(event: Rec, sports: boolean): DisplayPrice[] {
  const memo = displayCache.get(event);
  if (memo) return memo;
  const result = computeDisplayPrices(event, sports);
  displayCache.set(event, result);
  return result;
}

function computeDisplayPrices(event: Rec, sports: boolean): DisplayPrice[] {
  const markets = (Array.isArray(event.markets) ? event.markets : []).filter(isRec);
  const active = markets.filter((m) => m.active !== false && m.closed !== true);
  if (sports) {
    const nonProp = active.filter((m) => !isProp(m));
    const moneyline = nonProp.filter((m) => MONEYLINE_TYPES.test(String(m.sportsMarketType ?? "")));
    const pool = moneyline.length ? moneyline : nonProp;
    const sides = participants(event.title);
    if (sides) {
      for (const m of pool) {
        const o = outcomesOf(m);
        if (o.length !== 2 || isYesNo(m)) continue;
        const p = pricesOf(m);
        const ia = o.findIndex((x) => sameName(x, sides[0]));
        const ib = o.findIndex((x) => sameName(x, sides[1]));
        if (ia >= 0 && ib >= 0 && ia !== ib && Number.isFinite(p[ia]) && Number.isFinite(p[ib]))
          return [{ label: o[ia]!, price: p[ia]! }, { label: o[ib]!, price: p[ib]! }];
      }
      const yn = pool.filter(isYesNo);
      const label = (m: Rec) => String(m.groupItemTitle || m.question || "");
      const a = yn.find((m) => sameName(label(m), sides[0]));
      const b = yn.find((m) => sameName(label(m), sides[1]));
      const draw = yn.find((m) => DRAW.test(label(m)));
      if (a && b) {
        const out: DisplayPrice[] = [{ label: sides[0], price: yesPrice(a) ?? NaN }];
        if (draw) out.push({ label: "Draw", price: yesPrice(draw) ?? NaN });
        out.push({ label: sides[1], price: yesPrice(b) ?? NaN });
        if (out.every((x) => Number.isFinite(x.price))) return out;
      }
    }
    const two = pool.filter((m) => outcomesOf(m).length === 2);
    if (two.length === 1) {
      const o = outcomesOf(two[0]!);
      const p = pricesOf(two[0]!);
      if (p.length === 2 && p.every(Number.isFinite)) return [{ label: o[0]!, price: p[0]! }, { label: o[1]!, price: p[1]! }];
    }
  }
  return active
    .map((m) => ({ label: String(m.groupItemTitle || m.question || ""), price: yesPrice(m) ?? NaN }))
    .filter((x) => x.price > 0 && x.price < 1 && !isPlaceholder(x.label))
    .sort((a, b) => b.price - a.price)
    .slice(0, 5);
}

// ---- the filter ------------------------------------------------------------------------------------

export interface FilterContext {
  isSports: boolean;
  searching: boolean;
  effectiveTag: string;
  eventType: "matches" | "futures";
  dateFilter: "today" | "tomorrow" | "after" | "all";
  liveOnly: boolean;
  watchlistOnly: boolean;
  watchedIds: ReadonlySet<string>;
  // Tag slugs and ids that count as the effective tag (its sport families, sub-tags, tag ids).
  tagAliases?: ReadonlySet<string>;
  now?: number;
}

const localMidnight = (t: number, plusDays = 0) => {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + plusDays).getTime();
};

export function dayWindow(filter: FilterContext["dateFilter"], now: number): [number, number] {
  const today = localMidnight(now);
  if (filter === "today") return [today, localMidnight(now, 1)];
  if (filter === "tomorrow") return [localMidnight(now, 1), localMidnight(now, 2)];
  if (filter === "after") return [localMidnight(now, 2), Infinity];
  return [today, Infinity];
}

const tagsOf = (e: Rec): string[] =>
  (Array.isArray(e.tags) ? e.tags : []).flatMap((t) => (isRec(t) ? [String(t.slug ?? ""), String(t.id ?? "")] : [String(t)]));

const isMotorsportWinner = (e: Rec) =>
  /winner/i.test(String(e.title ?? "")) && tagsOf(e).some((t) => /^(f1|formula1|formula-1|motorsport|nascar|motogp)$/.test(t));

export function filterNavigatorEvents(events: readonly Rec[], ctx: FilterContext): Rec[] {
  const now = ctx.now ?? Date.now();
  let list = collapseDatedSeries(events);
  list = list.filter((e) => !isNextProtocolDuplicate(e, list, now));
  if (!ctx.searching) list = list.filter((e) => (ctx.isSports ? isEventLive(e, now) || !looksSettled(e) : e.closed !== true));
  const matchesOnly = ctx.isSports && !ctx.searching && ctx.eventType === "matches";
  list = list.filter((e) => {
    if (isMotorsportWinner(e)) return true;
    const n = displayPrices(e, ctx.isSports).length;
    return n >= 1 && (!matchesOnly || n <= 3);
  });
  if (ctx.searching && ctx.effectiveTag) {
    const wanted = new Set([ctx.effectiveTag, ...(ctx.tagAliases ?? [])]);
    list = list.filter((e) => tagsOf(e).some((t) => wanted.has(t)));
  }
  if (ctx.isSports && !ctx.searching) {
    list = list.filter((e) => (ctx.eventType === "matches" ? isMatchEvent(e) : !isMatchEvent(e)));
    if (ctx.liveOnly) list = list.filter((e) => isEventLive(e, now));
    else if (ctx.eventType !== "futures") {
      const [from, to] = dayWindow(ctx.dateFilter, now);
      list = list.filter((e) => {
        const t = eventStartTime(e);
        return t !== null && t >= from && t < to;
      });
    }
  }
  if (ctx.watchlistOnly) list = list.filter((e) => ctx.watchedIds.has(String(e.id ?? "")));
  return list;
}

export { hasVersus };
