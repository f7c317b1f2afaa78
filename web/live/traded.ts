// Traded volume per outcome token: shares by raw price, and money over time in 2 s and 1 min
// buckets, fed by live prints and seeded from the venue's history; subscribers hear of changes
// once per animation frame. And the fast tape: one consumer that reads book, level and trade
// frames as raw text before the pipeline filters or parses them.
import { bucketProbabilityDisplayPrice, round, tickKey } from "../ladder/ticks";
import type { Rec } from "./frames";

export const TRADED_TOKEN_LIMIT = 256;
export const FINE_BUCKET_MS = 2_000;
export const FINE_BUCKET_LIMIT = 1_800;
export const COARSE_BUCKET_MS = 60_000;
export const COARSE_BUCKET_LIMIT = 1_560;
export const PENDING_PRINT_LIMIT = 128;
export const VIEW_CACHE_LIMIT = 512;

export type Print = [number, number];

interface TokenVolume {
  prints: Map<string, number>;
  fine: Map<number, number>;
  coarse: Map<number, number>;
  version: number;
}

export interface FastTapeConsumer {
  wants(text: string): boolean;
  onLevel(token: string, side: "bids" | "asks" | null, price: unknown, size: unknown, timestamp: unknown): void;
  onBook(token: string, bids: unknown[], asks: unknown[], timestamp: unknown): void;
  onTrade(token: string, price: unknown, size: unknown, timestamp: unknown): void;
}

interface Route {
  token: string;
  inverted: boolean;
}

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const toNum = (v: unknown): number => (typeof v === "number" ? v : typeof v === "string" && v.trim() ? Number(v) : NaN);
const round4 = (v: number): number => {
  const r = round(v, 4);
  return r === 0 ? 0 : r;
};

function addBucket(map: Map<number, number>, width: number, limit: number, time: number, money: number) {
  const start = Math.floor(time / width) * width;
  map.set(start, round4((map.get(start) ?? 0) + money));
  if (map.size > limit) {
    const starts = [...map.keys()].sort((a, b) => a - b);
    for (const s of starts.slice(0, map.size - limit)) map.delete(s);
  }
}

export function runnerRoutes(runner: Rec): Route[] {
  const back = runner.backRoute as { tokenId?: string; routeType?: string } | undefined;
  const lay = runner.layRoute as { tokenId?: string; routeType?: string } | undefined;
  if (back?.tokenId && lay?.tokenId)
    return [back, lay].map((r) => ({ token: String(r.tokenId), inverted: r.routeType === "no_token" }));
  const id = runner.selectionId ?? runner.id ?? back?.tokenId;
  return id == null ? [] : [{ token: String(id), inverted: false }];
}
const isMoneyRunner = (runner: Rec) => runnerRoutes(runner).length === 2;

export interface TradedStoreOptions {
  requestFrame?: (fn: () => void) => unknown;
}

export function createTradedStore(options: TradedStoreOptions = {}) {
  const requestFrame =
    options.requestFrame ??
    (typeof requestAnimationFrame === "function" ? (fn: () => void) => requestAnimationFrame(fn) : (fn: () => void) => setTimeout(fn, 16));
  const tokens = new Map<string, TokenVolume>();
  const pending = new Map<string, Print[]>();
  const changed = new Set<string>();
  const views = new Map<string, { versions: number[]; view: MoneyView }>();
  const subscribers = new Set<{ cb: (prints: Map<string, Print[]> | null) => void; tokens?: string[] | (() => string[]) }>();
  let counter = 0;
  let broadcast = false;
  let scheduled = false;
  let consumer: FastTapeConsumer | null = null;

  function entry(token: string): TokenVolume {
    let v = tokens.get(token);
    if (v) return v;
    if (tokens.size >= TRADED_TOKEN_LIMIT) {
      const oldest = tokens.keys().next().value as string;
      tokens.delete(oldest);
      pending.delete(oldest);
    }
    v = { prints: new Map(), fine: new Map(), coarse: new Map(), version: 0 };
    tokens.set(token, v);
    return v;
  }

  function schedule(token: string | null) {
    if (token === null) broadcast = true;
    else changed.add(token);
    if (scheduled) return;
    scheduled = true;
    requestFrame(deliver);
  }

  function deliver() {
    scheduled = false;
    const wasBroadcast = broadcast;
    const touched = new Set(changed);
    broadcast = false;
    changed.clear();
    const snapshot = new Map(pending);
    pending.clear();
    for (const s of [...subscribers]) {
      const list = typeof s.tokens === "function" ? s.tokens() : s.tokens;
      if (list && !wasBroadcast && !list.some((t) => touched.has(t))) continue;
      const out = new Map<string, Print[]>();
      for (const [t, p] of snapshot) if (!list || list.includes(t)) out.set(t, p);
      try {
        s.cb(out.size ? out : null);
      } catch {
        // a failing subscriber does not stop the others
      }
    }
  }

  const valid = (p: unknown): p is Print =>
    Array.isArray(p) && isNum(toNum(p[0])) && isNum(toNum(p[1])) && toNum(p[0]) > 0 && toNum(p[0]) < 1 && toNum(p[1]) > 0;

  function addLivePrints(token: string, prints: unknown[], time: number) {
    let counted = false;
    for (const raw of prints) {
      if (!valid(raw)) continue;
      const price = toNum(raw[0]);
      const size = toNum(raw[1]);
      const v = entry(token);
      const key = String(price);
      v.prints.set(key, (v.prints.get(key) ?? 0) + size);
      if (isNum(time) && time > 0) {
        addBucket(v.fine, FINE_BUCKET_MS, FINE_BUCKET_LIMIT, time, price * size);
        addBucket(v.coarse, COARSE_BUCKET_MS, COARSE_BUCKET_LIMIT, time, price * size);
      }
      const list = pending.get(token) ?? [];
      list.push([price, size]);
      if (list.length > PENDING_PRINT_LIMIT) list.splice(0, list.length - PENDING_PRINT_LIMIT);
      pending.set(token, list);
      counted = true;
    }
    if (counted) {
      entry(token).version = ++counter;
      schedule(token);
    }
  }

  function seedTradedVolume(token: string, prints: unknown[]) {
    let counted = false;
    for (const raw of prints) {
      if (!valid(raw)) continue;
      entry(token).prints.set(String(toNum(raw[0])), toNum(raw[1]));
      counted = true;
    }
    if (counted) {
      entry(token).version = ++counter;
      schedule(null);
    }
  }

  function setTradedHistory(token: string, bars: unknown[]) {
    const v = entry(token);
    v.fine.clear();
    v.coarse.clear();
    for (const b of bars) {
      if (!Array.isArray(b) || !(toNum(b[0]) > 0) || !(toNum(b[1]) > 0)) continue;
      addBucket(v.fine, FINE_BUCKET_MS, FINE_BUCKET_LIMIT, toNum(b[0]), toNum(b[1]));
      addBucket(v.coarse, COARSE_BUCKET_MS, COARSE_BUCKET_LIMIT, toNum(b[0]), toNum(b[1]));
    }
    v.version = ++counter;
    schedule(null);
  }

  function tradedBars(runner: Rec, { windowStart, windowEnd, targetBars = 64 }: { windowStart: number; windowEnd: number; targetBars?: number }): Print[] {
    const routes = runnerRoutes(runner);
    if (!routes.length || !(windowEnd > windowStart)) return [];
    const useCoarse = routes.some((r) => {
      const fine = tokens.get(r.token)?.fine;
      return !!fine && fine.size >= FINE_BUCKET_LIMIT && Math.min(...fine.keys()) > windowStart;
    });
    const bucket = useCoarse ? COARSE_BUCKET_MS : FINE_BUCKET_MS;
    const width = Math.max(bucket, Math.ceil((windowEnd - windowStart) / targetBars / bucket) * bucket);
    const bars = new Map<number, number>();
    for (const r of routes) {
      const map = useCoarse ? tokens.get(r.token)?.coarse : tokens.get(r.token)?.fine;
      for (const [start, money] of map ?? []) {
        if (start < windowStart || start >= windowEnd) continue;
        const bar = windowStart + Math.floor((start - windowStart) / width) * width;
        bars.set(bar, round4((bars.get(bar) ?? 0) + money));
      }
    }
    return [...bars.entries()].sort((a, b) => a[0] - b[0]);
  }

  interface MoneyView {
    byPrice: Map<string, number>;
    total: number;
    max: number;
  }

  function project(runner: Rec, tick: number, printsOf: (token: string) => Iterable<[string, number]> | undefined): MoneyView {
    const money = isMoneyRunner(runner);
    const byPrice = new Map<string, number>();
    for (const r of runnerRoutes(runner)) {
      for (const [priceText, shares] of printsOf(r.token) ?? []) {
        let p = Number(priceText);
        if (!(p > 0 && p < 1)) continue;
        if (r.inverted) p = 1 - p;
        const amount = round4(money ? p * shares : shares);
        if (!(amount > 0)) continue;
        const row = bucketProbabilityDisplayPrice(p, tick);
        if (row === undefined) continue;
        const key = String(row);
        byPrice.set(key, round4((byPrice.get(key) ?? 0) + amount));
      }
    }
    let total = 0;
    let max = 0;
    for (const a of byPrice.values()) {
      total += a;
      max = Math.max(max, a);
    }
    return { byPrice, total: round4(total), max };
  }

  function runnerMoneyView(runner: Rec, tick = 0.01): MoneyView {
    const routes = runnerRoutes(runner);
    const key = `${tickKey(tick)}|${isMoneyRunner(runner) ? 1 : 0}${routes.map((r) => `|${r.token}:${r.inverted ? 1 : 0}`).join("")}`;
    const versions = routes.map((r) => tokens.get(r.token)?.version ?? -1);
    const cached = views.get(key);
    if (cached && cached.versions.every((v, i) => v === versions[i])) return cached.view;
    const view = project(runner, tick, (t) => tokens.get(t)?.prints.entries());
    if (!cached && views.size >= VIEW_CACHE_LIMIT) views.delete(views.keys().next().value as string);
    views.set(key, { versions, view });
    return view;
  }

  return {
    addLivePrints,
    seedTradedVolume,
    setTradedHistory,
    tradedBars,
    runnerMoneyView,
    runnerTradedTotal: (runner: Rec) => runnerMoneyView(runner).total,
    tradedByPrice(runner: Rec, printsByToken: Record<string, Print[]> | Map<string, Print[]>, tick = 0.01): Array<[string, number]> {
      const get = (t: string) => (printsByToken instanceof Map ? printsByToken.get(t) : printsByToken[t]);
      const totals = (t: string) => {
        const m = new Map<string, number>();
        for (const [p, s] of get(t) ?? []) m.set(String(p), (m.get(String(p)) ?? 0) + s);
        return m.entries();
      };
      return [...project(runner, tick, totals).byPrice.entries()];
    },
    onTradedChange(cb: (prints: Map<string, Print[]> | null) => void, list?: string[] | (() => string[])): () => void {
      const s = { cb, tokens: list };
      subscribers.add(s);
      return () => void subscribers.delete(s);
    },
    pruneTradedTokens(keep: Set<string>) {
      for (const t of [...tokens.keys()]) if (!keep.has(t)) tokens.delete(t), pending.delete(t);
    },
    setFastTapeConsumer(next: FastTapeConsumer | null) {
      consumer = next;
    },
    // Every complete frame text is offered here before the pipeline filters or parses it.
    offerFastTape(text: string) {
      if (!consumer || text.length < 32 || text.includes('"_channel":"user"')) return;
      const kind = text.includes('"event_type":"price_change"')
        ? "price_change"
        : text.includes('"event_type":"book"')
          ? "book"
          : text.includes('"event_type":"last_trade_price"')
            ? "last_trade_price"
            : null;
      if (!kind) return;
      try {
        if (!consumer.wants(text)) return;
        const f = JSON.parse(text) as Rec;
        const ts = f.timestamp;
        if (kind === "price_change") {
          const side = (s: unknown) => (s === "BUY" ? "bids" : s === "SELL" ? "asks" : null);
          if (Array.isArray(f.price_changes))
            for (const c of f.price_changes as Rec[]) consumer.onLevel(String(c.asset_id), side(c.side), c.price, c.size, ts);
          else if (Array.isArray(f.changes)) for (const c of f.changes as Rec[]) consumer.onLevel(String(f.asset_id), side(c.side), c.price, c.size, ts);
        } else if (kind === "book") {
          consumer.onBook(String(f.asset_id), (f.bids ?? f.buys ?? []) as unknown[], (f.asks ?? f.sells ?? []) as unknown[], ts);
        } else consumer.onTrade(String(f.asset_id), f.price, f.size, ts);
      } catch {
        // a bad frame or a failing consumer costs only this frame
      }
    },
  };
}

export type TradedStore = ReturnType<typeof createTradedStore>;

let pageStore: TradedStore | null = null;
export const tradedStore = (): TradedStore => (pageStore ??= createTradedStore());
