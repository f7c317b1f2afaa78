// Finding each coin's event for a window, keeping the shown window current (prefetch before its
// end, switch at its end, one late re-read for missing prices to beat), and the price to beat.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { CRYPTO_PRICE_URL, httpRequest } from "../account/venue-http";
import { fetchEventsBySeries, fetchEventsBySlug } from "../live/events-catalogue";
import { isNextProtocolDuplicate } from "./event-filter";
import {
  coinsInWindow,
  cryptoWindow,
  cryptoWindowBounds,
  cryptoWindowSlug,
  type CryptoCoin,
  type WindowBounds,
} from "./crypto-markets";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

// ---- bounded caches --------------------------------------------------------------------------

class Capped<V> {
  private map = new Map<string, V>();
  constructor(private cap: number) {}
  get(k: string): V | undefined {
    return this.map.get(k);
  }
  set(k: string, v: V): void {
    this.map.delete(k);
    this.map.set(k, v);
    while (this.map.size > this.cap) this.map.delete(this.map.keys().next().value!);
  }
  clear(): void {
    this.map.clear();
  }
}

const eventCache = new Capped<{ event: Rec | null; until: number }>(96);
const shared = new Map<string, Promise<WindowLookup>>();

export function resetCryptoCachesForTest(): void {
  eventCache.clear();
  shared.clear();
  openPrices.clear();
  openFetches.clear();
}

// ---- lookup ----------------------------------------------------------------------------------------

const timeOf = (v: unknown): number | null => {
  const t = typeof v === "string" ? Date.parse(v) : typeof v === "number" ? v : NaN;
  return Number.isFinite(t) ? t : null;
};

function firstMarket(e: Rec): Rec | null {
  return Array.isArray(e.markets) && isRec(e.markets[0]) ? e.markets[0] : null;
}

function tokenCount(m: Rec | null): number {
  const ids = m?.clobTokenIds;
  if (Array.isArray(ids)) return ids.length;
  if (typeof ids === "string") {
    try {
      const parsed = JSON.parse(ids);
      return Array.isArray(parsed) ? parsed.length : 0;
    } catch {
      return 0;
    }
  }
  return 0;
}

// An event counts when it is open at the window's midpoint and can be traded.
export function isOpenAt(e: Rec, midpoint: number): boolean {
  const m = firstMarket(e);
  const start = timeOf(e.startTime) ?? timeOf(m?.eventStartTime);
  const end = timeOf(e.endDate);
  return start !== null && end !== null && start <= midpoint && midpoint < end && tokenCount(m) >= 2;
}

export interface WindowLookup {
  events: Record<string, Rec>;
  failed: boolean;
}

const isSecondProtocol = (e: Rec) => e.version === "v2" || String(e.slug ?? "").startsWith("polyv2");

export function cryptoWindowLookup(windowId: string, bounds: WindowBounds, { force = false, now = Date.now() } = {}): Promise<WindowLookup> {
  const key = `${windowId}@${bounds.start}`;
  const running = shared.get(key);
  if (running && !force) return running;
  const job = lookup(windowId, bounds, force, now).finally(() => {
    if (shared.get(key) === job) shared.delete(key);
  });
  shared.set(key, job);
  return job;
}

async function lookup(windowId: string, bounds: WindowBounds, force: boolean, now: number): Promise<WindowLookup> {
  const midpoint = bounds.start + (bounds.end - bounds.start) / 2;
  const events: Record<string, Rec> = {};
  const missing: Array<{ coin: CryptoCoin; slug: string }> = [];
  for (const coin of coinsInWindow(windowId)) {
    const slug = cryptoWindowSlug(coin, windowId, bounds);
    if (!slug) continue;
    const cached = force ? undefined : eventCache.get(`${slug}@${bounds.start}`);
    if (cached && cached.until > now) {
      if (cached.event) events[coin.id] = cached.event;
      continue;
    }
    missing.push({ coin, slug });
  }
  let failed = false;
  const onTransportError = () => {
    failed = true;
  };
  if (missing.length) {
    const found = await fetchEventsBySlug(missing.map((m) => m.slug), undefined, { onTransportError });
    for (const m of missing) {
      const e = found.find((x) => x.slug === m.slug && isOpenAt(x, midpoint));
      if (e) events[m.coin.id] = e;
    }
  }
  const still = missing.filter((m) => !events[m.coin.id]);
  if (still.length) {
    const bySeries = await fetchEventsBySeries({
      seriesSlugs: still.map((m) => m.coin.series[windowId]!),
      endDateMin: new Date(midpoint).toISOString(),
      endDateMax: new Date(bounds.end + (bounds.end - bounds.start) / 2).toISOString(),
      limit: Math.max(20, 4 * still.length),
      onTransportError,
    });
    for (const m of still) {
      const seriesSlug = m.coin.series[windowId]!;
      const candidates = bySeries
        .filter((e) => seriesOf(e).includes(seriesSlug) && !isNextProtocolDuplicate(e, bySeries, now) && isOpenAt(e, midpoint))
        .sort((a, b) => Number(isSecondProtocol(a)) - Number(isSecondProtocol(b)) || (timeOf(b.startTime) ?? 0) - (timeOf(a.startTime) ?? 0));
      if (candidates[0]) events[m.coin.id] = candidates[0];
    }
  }
  for (const m of missing) {
    const event = events[m.coin.id] ?? null;
    if (!event && failed) continue;
    // A miss is asked again within a minute, and at the window's start.
    const until = event ? bounds.end : Math.min(bounds.start > now ? bounds.start : bounds.end, now + 60_000);
    eventCache.set(`${m.slug}@${bounds.start}`, { event, until });
  }
  return { events, failed };
}

function seriesOf(e: Rec): string[] {
  const list = Array.isArray(e.series) ? e.series : [];
  const slugs = list.map((s) => (isRec(s) ? String(s.slug ?? "") : "")).filter(Boolean);
  if (typeof e.seriesSlug === "string") slugs.push(e.seriesSlug);
  return slugs;
}

// ---- the shown window ------------------------------------------------------------------------------

export const PREFETCH_BEFORE_END_MS = 30_000;
export const REREAD_AFTER_START_MS = 90_000;

export interface CryptoWindowState {
  which: "this" | "next";
  current: WindowBounds;
  next: WindowBounds;
  bounds: WindowBounds;
  events: Record<string, Rec>;
  status: "loading" | "ready" | "error";
  refreshing: boolean;
}

type Lookup = (windowId: string, bounds: WindowBounds, options: { force?: boolean }) => Promise<WindowLookup>;

interface Slot {
  result: WindowLookup | null;
  readAt: number | null;
  reading: boolean;
  reread: boolean;
}

export const priceToBeatOf = (e: Rec | undefined): number | null => {
  const meta = e && isRec(e.eventMetadata) ? e.eventMetadata : null;
  const v = Number(meta?.priceToBeat);
  return Number.isFinite(v) && v > 0 ? v : null;
};

// Keeps a window id's shown window current; `tick` runs once a second on the shared clock.
export function createCryptoWindowTracker({
  windowId,
  lookup = cryptoWindowLookup,
  now = Date.now,
}: {
  windowId: string;
  lookup?: Lookup;
  now?: () => number;
}) {
  const id = cryptoWindow(windowId).id;
  const slots = new Map<number, Slot>();
  const listeners = new Set<() => void>();
  let which: "this" | "next" = "this";
  let current = cryptoWindowBounds(id, now());
  let snapshot: CryptoWindowState;

  const nextOf = (b: WindowBounds) => cryptoWindowBounds(id, b.end);
  const slot = (start: number): Slot => {
    let s = slots.get(start);
    if (!s) slots.set(start, (s = { result: null, readAt: null, reading: false, reread: false }));
    return s;
  };

  const publish = () => {
    const next = nextOf(current);
    const bounds = which === "this" ? current : next;
    const s = slot(bounds.start);
    const events = s.result?.events ?? {};
    const found = Object.keys(events).length > 0;
    snapshot = {
      which, current, next, bounds, events,
      status: s.result ? (s.result.failed && !found ? "error" : "ready") : "loading",
      refreshing: s.reading,
    };
    for (const l of [...listeners]) l();
  };

  const read = (bounds: WindowBounds, force = false) => {
    const s = slot(bounds.start);
    if (s.reading) return;
    s.reading = true;
    s.readAt = now();
    lookup(id, bounds, { force })
      .then((r) => {
        s.result = r;
      })
      .catch(() => {
        s.result ??= { events: {}, failed: true };
      })
      .finally(() => {
        s.reading = false;
        publish();
      });
  };

  const good = (s: Slot) => s.result !== null && !s.result.failed;

  const tick = () => {
    const t = now();
    const before = current.start;
    if (t >= current.end) current = cryptoWindowBounds(id, t);
    for (const start of slots.keys()) if (start < current.start) slots.delete(start);
    const next = nextOf(current);
    const shown = which === "this" ? current : next;
    const s = slot(shown.start);
    if (!good(s) && !s.reading) read(shown);
    if (t >= current.end - PREFETCH_BEFORE_END_MS) {
      const n = slot(next.start);
      if (n.result === null && !n.reading) read(next);
    }
    const c = slot(current.start);
    if (
      t >= current.start + REREAD_AFTER_START_MS && !c.reread && c.result && !c.reading && c.readAt !== null &&
      c.readAt < current.start + REREAD_AFTER_START_MS &&
      coinsInWindow(id).some((coin) => c.result!.events[coin.id] && priceToBeatOf(c.result!.events[coin.id]) === null)
    ) {
      c.reread = true;
      read(current, true);
    }
    if (before !== current.start) publish();
  };

  current = cryptoWindowBounds(id, now());
  publish();
  return {
    tick,
    getSnapshot: () => snapshot,
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    setWhich(w: "this" | "next") {
      which = w;
      publish();
      tick();
    },
    refresh() {
      read(which === "this" ? current : nextOf(current), true);
      publish();
    },
  };
}

// One clock for every crypto screen of the page.
const clockListeners = new Set<() => void>();
let clock: ReturnType<typeof setInterval> | null = null;
export function onSecond(listener: () => void): () => void {
  clockListeners.add(listener);
  clock ??= setInterval(() => {
    for (const l of [...clockListeners]) l();
  }, 1_000);
  return () => {
    clockListeners.delete(listener);
    if (!clockListeners.size && clock !== null) {
      clearInterval(clock);
      clock = null;
    }
  };
}

export function useCryptoWindowEvents({ windowId }: { windowId: string }) {
  const [tracker] = useState(() => ({ id: windowId, t: createCryptoWindowTracker({ windowId }) }));
  const ref = useRef(tracker);
  if (ref.current.id !== windowId) ref.current = { id: windowId, t: createCryptoWindowTracker({ windowId }) };
  const t = ref.current.t;
  useEffect(() => {
    t.tick();
    return onSecond(t.tick);
  }, [t]);
  const state = useSyncExternalStore(t.subscribe, t.getSnapshot);
  const setWhich = useCallback((w: "this" | "next") => t.setWhich(w), [t]);
  return { ...state, setWhich, refresh: t.refresh };
}

// ---- price to beat ---------------------------------------------------------------------------------

export const CAPTURE_WINDOW_MS = 150_000;
export const OPEN_FETCH_RETRY_MS = 10_000;
export const OPEN_FETCH_MAX_ATTEMPTS = 8;

const openPrices = new Capped<number>(64);
interface OpenFetch {
  price: number | null;
  attempts: number;
  lastAttempt: number;
  busy: boolean;
  until: number;
}
const openFetches = new Capped<OpenFetch>(64);

export interface PriceSource {
  priceAt(key: string, time: number, toleranceMs?: number): number | null;
  averageBefore(key: string, time: number, spanMs: number): number | null;
}

// The feed price at a window's start, for windows that capture it, while the start is recent.
export function captureOpenPrice({
  coin, windowId, bounds, event, prices, now,
}: { coin: CryptoCoin; windowId: string; bounds: WindowBounds; event: Rec; prices: PriceSource; now: number }): number | null {
  const w = cryptoWindow(windowId);
  if (!w.capturesStart || now - bounds.start >= CAPTURE_WINDOW_MS || now < bounds.start) return null;
  const config = isRec(firstMarket(event)?.cryptoMarketConfig) ? (firstMarket(event)!.cryptoMarketConfig as Rec) : null;
  const lookback = config?.twapEnabled === true && Number(config.twapLookbackSeconds) > 0 ? Number(config.twapLookbackSeconds) : w.averagedSeconds;
  if (w.feed === "oracle" && lookback === 60) return prices.priceAt(`${coin.oracle}@twap60`, bounds.start);
  const key = w.feed === "exchange" ? (coin.exchange ?? coin.oracle) : coin.oracle;
  if (lookback) return prices.averageBefore(key, bounds.start, lookback * 1000);
  return prices.priceAt(key, bounds.start, 2_000);
}

export function rememberOpenPrice(slug: string, price: number): void {
  if (price > 0) openPrices.set(slug, price);
}
export const rememberedOpenPrice = (slug: string): number | null => openPrices.get(slug) ?? null;

export function priceToBeat(event: Rec | undefined, slug: string, isCurrent: boolean): number | null {
  const own = priceToBeatOf(event);
  if (own !== null) return own;
  if (!isCurrent) return null;
  return openPrices.get(slug) ?? openFetches.get(slug)?.price ?? null;
}

// Reads the venue's open price of a row still without one; failures retry after 10 s, 8 at most.
export async function fetchOpenPrice({
  coin, windowId, bounds, event, slug, now = Date.now(),
}: { coin: CryptoCoin; windowId: string; bounds: WindowBounds; event: Rec; slug: string; now?: number }): Promise<number | null> {
  const w = cryptoWindow(windowId);
  if (!w.siteVariant) return null;
  let rec = openFetches.get(slug);
  if (rec?.price) return rec.price;
  if (!rec || rec.until <= now) {
    rec = { price: null, attempts: 0, lastAttempt: 0, busy: false, until: bounds.end };
    openFetches.set(slug, rec);
  }
  if (rec.busy || rec.attempts >= OPEN_FETCH_MAX_ATTEMPTS || (rec.attempts > 0 && now - rec.lastAttempt < OPEN_FETCH_RETRY_MS)) return null;
  rec.busy = true;
  rec.attempts += 1;
  rec.lastAttempt = now;
  try {
    const config = isRec(firstMarket(event)?.cryptoMarketConfig) ? (firstMarket(event)!.cryptoMarketConfig as Rec) : null;
    const averaged = config?.twapEnabled === true ? Number(config.twapLookbackSeconds) || w.averagedSeconds : w.averagedSeconds;
    const query = new URLSearchParams({
      symbol: coin.ticker,
      eventStartTime: new Date(bounds.start).toISOString(),
      variant: w.siteVariant,
      endDate: new Date(bounds.end).toISOString(),
    });
    if (averaged) {
      query.set("twapEnabled", "true");
      query.set("twapLookbackSeconds", String(averaged));
    }
    const answer = await httpRequest(`${CRYPTO_PRICE_URL}?${query}`, { headers: { Accept: "application/json" } });
    if (!answer || answer.status !== 200) throw new Error(`crypto-price ${answer?.status ?? 0}`);
    const price = Number(isRec(answer.data) ? answer.data.openPrice : NaN);
    if (!(price > 0)) throw new Error("crypto-price no open price");
    rec.price = price;
    return price;
  } catch {
    return null;
  } finally {
    rec.busy = false;
  }
}
