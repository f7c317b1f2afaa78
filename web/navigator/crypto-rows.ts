// What a row of the crypto screens shows: the up-or-down row of a coin's window, the coin search,
// and the coins' price-target events (which event of a period counts, and its nearest levels).
// Pure apart from the catalogue reads of the target lookup.
import { fetchEventsBySeries, fetchEventsBySlug } from "../live/events-catalogue";
import { venueList } from "../live/values";
import {
  CRYPTO_COINS,
  MONTH_NAMES,
  TARGET_WINDOWS,
  changeText,
  cryptoWindow,
  cryptoWindowSlug,
  dollarText,
  easternWallTime,
  listedUpPrice,
  livePriceKey,
  upDownCents,
  upPrice,
  type BookPrice,
  type CryptoCoin,
  type TargetKind,
  type WindowBounds,
} from "./crypto-markets";
import { priceToBeat } from "./crypto-events";
import { nearestTargets, targetLevelOf, targetSlugs, type TargetLevel } from "./crypto-prices";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

export const firstMarketOf = (e: Rec | null | undefined): Rec | null =>
  e && Array.isArray(e.markets) && isRec(e.markets[0]) ? e.markets[0] : null;

// The Up token of a market: the token of the outcome named "up", else the first.
export function upTokenOf(market: Rec | null): string | null {
  if (!market) return null;
  const ids = venueList(market.clobTokenIds).map(String);
  const outcomes = venueList(market.outcomes).map((o) => String(o).toLowerCase());
  const i = outcomes.indexOf("up");
  return ids[i >= 0 ? i : 0] ?? null;
}

export function matchesCoinSearch(coin: CryptoCoin, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [coin.ticker, coin.name, coin.id, coin.slugName ?? ""].some((f) => f.toLowerCase().includes(q));
}

// ---- the up-or-down row ---------------------------------------------------------------------------------

export interface UpDownRowInput {
  coin: CryptoCoin;
  windowId: string;
  bounds: WindowBounds;
  isCurrent: boolean;
  event: Rec | undefined;
  livePrice: number | null;
  book: BookPrice | null;
  fetchedOpen?: number | null;
}

export interface UpDownRowView {
  slug: string | null;
  liveKey: string;
  live: string;
  toBeat: string | null;
  change: string | null;
  rising: boolean | null;
  up: string;
  down: string;
  upValue: number | null;
}

export function upDownRow(r: UpDownRowInput): UpDownRowView {
  const slug = cryptoWindowSlug(r.coin, r.windowId, r.bounds);
  const market = firstMarketOf(r.event);
  const remembered = slug ? priceToBeat(r.event, slug, r.isCurrent) : null;
  const toBeatValue = remembered ?? (r.isCurrent ? (r.fetchedOpen ?? null) : null);
  const up = market ? upPrice(r.book, listedUpPrice({ outcomes: venueList(market.outcomes), outcomePrices: venueList(market.outcomePrices) })) : null;
  const cents = upDownCents(up);
  const change = r.isCurrent ? changeText(r.livePrice, toBeatValue) : null;
  return {
    slug,
    liveKey: livePriceKey(r.coin, r.windowId),
    live: dollarText(r.livePrice),
    toBeat: r.isCurrent ? (toBeatValue === null ? null : dollarText(toBeatValue)) : null,
    change,
    rising: !r.isCurrent || r.livePrice === null || toBeatValue === null ? null : r.livePrice >= toBeatValue,
    up: cents.up,
    down: cents.down,
    upValue: up,
  };
}

export const windowTextKey = (windowId: string): string =>
  ({ "5m": "m5", "15m": "m15", "1h": "h1", "4h": "h4", "1d": "d1", "1w": "w1", "1mo": "mo1", "1y": "y1" })[windowId] ?? "m15";

export const isTargetWindow = (windowId: string): boolean => windowId in TARGET_WINDOWS;
export const windowIdOf = (windowId: string): string => (isTargetWindow(windowId) ? windowId : cryptoWindow(windowId).id);

// ---- price-target events ----------------------------------------------------------------------------------

export const TARGET_END_SLACK_MS = 3 * 3_600_000;

const timeOf = (v: unknown): number | null => {
  const t = typeof v === "string" ? Date.parse(v) : typeof v === "number" ? v : NaN;
  return Number.isFinite(t) ? t : null;
};

// Whether an event's title names the period: the month and day range of a week, "in" and the
// month, "in" and the year, or "before" and the following year.
export function titleNamesPeriod(title: string, slug: string, kind: TargetKind, bounds: WindowBounds): boolean {
  const t = title.toLowerCase().replace(/\s+/g, " ");
  const first = easternWallTime(bounds.start);
  if (kind === "yearly") {
    return t.includes(`in ${first.year}`) || t.includes(`before ${first.year + 1}`) || slug.endsWith(`-before-${first.year + 1}`);
  }
  if (kind === "monthly") return t.includes(`in ${MONTH_NAMES[first.month - 1]}`);
  const last = easternWallTime(bounds.end - 43_200_000);
  const from = `${MONTH_NAMES[first.month - 1]} ${first.day}`;
  const at = t.indexOf(from);
  if (at < 0) return false;
  const rest = t.slice(at + from.length);
  return new RegExp(`^\\s*[-–]\\s*(?:${MONTH_NAMES[last.month - 1]} )?${last.day}\\b`).test(rest);
}

export function targetMarketsOf(event: Rec): Rec[] {
  return (Array.isArray(event.markets) ? event.markets : []).filter(isRec).filter((m) => targetLevelOf(withTokenList(m)) !== null);
}

const withTokenList = (m: Rec): Rec => (Array.isArray(m.clobTokenIds) ? m : { ...m, clobTokenIds: venueList(m.clobTokenIds) });

// A coin's price-target event of a period: open, ending within 3 hours of the period's end, not
// starting after now, named for the period, and holding target markets.
export function isTargetCandidate(event: Rec, kind: TargetKind, bounds: WindowBounds, now: number): boolean {
  if (event.closed === true || event.active === false || event.archived === true) return false;
  const end = timeOf(event.endDate);
  if (end === null || Math.abs(end - bounds.end) > TARGET_END_SLACK_MS) return false;
  const start = timeOf(event.startDate) ?? timeOf(event.startTime);
  if (start !== null && start > now) return false;
  if (!titleNamesPeriod(String(event.title ?? ""), String(event.slug ?? ""), kind, bounds)) return false;
  return targetMarketsOf(event).length > 0;
}

export interface TargetLookup {
  events: Record<string, Rec>;
  failed: boolean;
}

const targetCache = new Map<string, { at: number; result: TargetLookup }>();
const TARGET_CACHE_MS = 60_000;

export function resetTargetCacheForTest(): void {
  targetCache.clear();
}

// Each coin's target event for the period: by the period's slugs, then by the coin's target series.
export async function cryptoTargetLookup(windowId: string, bounds: WindowBounds, { force = false, now = Date.now() } = {}): Promise<TargetLookup> {
  const kind = TARGET_WINDOWS[windowId];
  if (!kind) return { events: {}, failed: false };
  const key = `${windowId}@${bounds.start}`;
  const held = targetCache.get(key);
  if (held && !force && now - held.at < TARGET_CACHE_MS) return held.result;
  const coins = coinsWithTargets(windowId);
  let failed = false;
  const onTransportError = () => {
    failed = true;
  };
  const slugsOf = new Map(coins.map((c) => [c.id, targetSlugs(c, kind, bounds)]));
  const found = await fetchEventsBySlug([...slugsOf.values()].flat(), undefined, { onTransportError });
  const events: Record<string, Rec> = {};
  for (const c of coins) {
    const e = found.find((x) => slugsOf.get(c.id)!.includes(String(x.slug)) && isTargetCandidate(x, kind, bounds, now));
    if (e) events[c.id] = e;
  }
  const missing = coins.filter((c) => !events[c.id]);
  if (missing.length) {
    const bySeries = await fetchEventsBySeries({
      seriesSlugs: [...new Set(missing.map((c) => c.targetSeries[windowId]!))],
      endDateMin: new Date(bounds.end - TARGET_END_SLACK_MS).toISOString(),
      endDateMax: new Date(bounds.end + TARGET_END_SLACK_MS).toISOString(),
      limit: Math.max(20, 4 * missing.length),
      onTransportError,
    });
    for (const c of missing) {
      const e = bySeries.find((x) => String(x.slug ?? "").startsWith(`what-price-will-${c.targetName}-hit`) && isTargetCandidate(x, kind, bounds, now));
      if (e) events[c.id] = e;
    }
  }
  const result = { events, failed };
  if (!failed) targetCache.set(key, { at: now, result });
  return result;
}

export const coinsWithTargets = (windowId: string): CryptoCoin[] => CRYPTO_COINS.filter((c) => Boolean(c.targetSeries[windowId]));

// ---- the target row -----------------------------------------------------------------------------------------

export interface TargetSide {
  level: number;
  levelText: string;
  yes: string;
  market: Rec;
}

const yesCents = (m: Rec): string => {
  const outcomes = venueList(m.outcomes).map((o) => String(o).toLowerCase());
  const prices = venueList(m.outcomePrices).map(Number);
  const i = outcomes.indexOf("yes");
  const p = prices[i >= 0 ? i : 0];
  return p !== undefined && Number.isFinite(p) ? `${Math.round(p * 100)}¢` : "—";
};

const side = (t: TargetLevel | null): TargetSide | null =>
  t ? { level: t.level, levelText: dollarText(t.level).replace(/\.0+$/, ""), yes: yesCents(t.market), market: t.market } : null;

export function targetRow(event: Rec | undefined, live: number | null): { above: TargetSide | null; below: TargetSide | null; levels: number } {
  if (!event) return { above: null, below: null, levels: 0 };
  const n = nearestTargets(targetMarketsOf(event).map(withTokenList), live);
  return { above: side(n.above), below: side(n.below), levels: n.levels };
}

// The live price key of a coin on the targets list.
export const targetPriceKey = (coin: CryptoCoin): string => coin.exchange ?? coin.oracle;
