// Books re-read when a page comes back (after being hidden, a collapsed market window or a stream
// that was down), reconciled with the socket frames that arrived during the read: a later socket
// book wins over the fetched one, and socket changes after the fetched book are applied on top.
// And the page-wide awaiting-first-data map that tells a window which books are still owed.
import { isPlainObject, type Rec } from "./frames";

// ---- awaiting first data -------------------------------------------------------------------------------

const awaiting = new Map<string, Set<string>>();
const awaitingListeners = new Set<() => void>();

function tellAwaiting() {
  for (const l of [...awaitingListeners])
    try {
      l();
    } catch {
      // a listener's failure is its own
    }
}

export const isAwaitingFirstData = (key: string): boolean => (awaiting.get(key)?.size ?? 0) > 0;
export function onAwaitingDataChange(cb: () => void): () => void {
  awaitingListeners.add(cb);
  return () => void awaitingListeners.delete(cb);
}
function replaceAwaiting(next: Map<string, Set<string>>) {
  awaiting.clear();
  for (const [k, v] of next) awaiting.set(k, v);
  tellAwaiting();
}
function releaseTokens(tokens: Iterable<string>) {
  const gone = new Set(tokens);
  let changed = false;
  for (const [key, set] of awaiting) {
    for (const t of gone) if (set.delete(t)) changed = true;
    if (!set.size) awaiting.delete(key);
  }
  if (changed) tellAwaiting();
}
function clearAwaiting() {
  if (!awaiting.size) return;
  awaiting.clear();
  tellAwaiting();
}

export function waitForFirstData(
  key: string,
  { maxWaitMs = 10_500, setTimer = setTimeout, clearTimer = clearTimeout }: { maxWaitMs?: number; setTimer?: typeof setTimeout; clearTimer?: typeof clearTimeout } = {},
): Promise<boolean> {
  if (!isAwaitingFirstData(key)) return Promise.resolve(true);
  return new Promise((resolve) => {
    const stop = onAwaitingDataChange(() => {
      if (isAwaitingFirstData(key)) return;
      stop();
      clearTimer(timer);
      resolve(true);
    });
    const timer = setTimer(() => {
      stop();
      resolve(false);
    }, maxWaitMs);
  });
}

// ---- reconciling a fetched book -------------------------------------------------------------------------

export interface SeenChange {
  side: "BUY" | "SELL";
  price: unknown;
  size: unknown;
  hash: unknown;
  ms: number | null;
}
export interface SeenToken {
  bookMs: number | null | undefined; // undefined: no socket book; null: a socket book of unknown time
  changes: SeenChange[];
}

export function toMs(t: unknown): number | null {
  const n = typeof t === "number" ? t : typeof t === "string" && t.trim() ? Number(t) : NaN;
  if (!Number.isFinite(n)) return null;
  return n < 1e12 ? n * 1000 : n;
}

// The fetched book, or null when a socket book at or after it makes it stale.
export function reconcileRestBook(book: Rec, seen: SeenToken | undefined): Rec | null {
  const bookMs = toMs(book.timestamp);
  if (seen && seen.bookMs !== undefined && (bookMs === null || seen.bookMs === null || seen.bookMs >= bookMs)) return null;
  if (!seen || !seen.changes.length) return book;
  let changes = seen.changes;
  const hashAt = book.hash != null && book.hash !== "" ? changes.map((c) => c.hash).lastIndexOf(book.hash) : -1;
  if (hashAt >= 0) changes = changes.slice(hashAt + 1);
  else changes = changes.filter((c) => c.ms === null || bookMs === null || c.ms >= bookMs);
  const sides = { BUY: new Map<number, Rec>(), SELL: new Map<number, Rec>() };
  const fill = (map: Map<number, Rec>, list: unknown) => {
    for (const l of Array.isArray(list) ? list : []) {
      const [price, size] = Array.isArray(l) ? l : isPlainObject(l) ? [l.price, l.size] : [];
      const p = Number(price);
      if (Number.isFinite(p)) map.set(p, { price, size });
    }
  };
  fill(sides.BUY, book.bids ?? book.buys);
  fill(sides.SELL, book.asks ?? book.sells);
  for (const c of changes) {
    const p = Number(c.price);
    if (!Number.isFinite(p)) continue;
    if (Number(c.size) > 0) sides[c.side].set(p, { price: c.price, size: c.size });
    else sides[c.side].delete(p);
  }
  const { hash: _h, buys: _b, sells: _s, bids: _bi, asks: _a, ...rest } = book;
  return { ...rest, bids: [...sides.BUY.values()], asks: [...sides.SELL.values()] };
}

// ---- the controller --------------------------------------------------------------------------------------

export interface BookResyncOptions {
  getMarkets(): Array<{ key: string; market: Rec }>;
  tokensOf(market: Rec): string[];
  canFetch(): boolean;
  fetchBooks(tokens: string[]): Promise<Rec[] | null | undefined>;
  // Queues the reconciled books and answers the token ids of the full books it queued.
  deliverBooks(books: Rec[]): string[];
  forgetBookHashes(tokens: string[]): void;
  floorMs?: number;
  maxWaitMs?: number;
  now?: () => number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  isDocumentHidden?: () => boolean;
}

interface Run {
  generation: number;
  tokens: Map<string, Set<string>>;
  seen: Map<string, SeenToken>;
}

export function createBookResync(o: BookResyncOptions) {
  const floorMs = o.floorMs ?? 2_000;
  const maxWaitMs = o.maxWaitMs ?? 10_000;
  const now = o.now ?? Date.now;
  const setTimer = o.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = o.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const hidden = o.isDocumentHidden ?? (() => typeof document !== "undefined" && document.hidden);
  let hiddenAt = 0;
  let rerunWanted = false;
  let feedResumed = false;
  let stopped = false;
  let run: Run | null = null;
  let timeout: unknown = null;
  let generation = 0;
  const unbind: Array<() => void> = [];

  function endRun() {
    run = null;
    if (timeout !== null) clearTimer(timeout);
    timeout = null;
  }

  function start() {
    if (stopped) return;
    if (run) {
      rerunWanted = true;
      return;
    }
    if (!o.canFetch()) return;
    const tokens = new Map<string, Set<string>>();
    for (const { key, market } of o.getMarkets())
      for (const t of o.tokensOf(market)) {
        if (!tokens.has(t)) tokens.set(t, new Set());
        tokens.get(t)!.add(key);
      }
    if (!tokens.size) return;
    const mine: Run = { generation: ++generation, tokens, seen: new Map() };
    run = mine;
    rerunWanted = false;
    const byKey = new Map<string, Set<string>>();
    for (const [t, keys] of tokens) for (const k of keys) (byKey.get(k) ?? byKey.set(k, new Set()).get(k)!).add(t);
    replaceAwaiting(byKey);
    o.forgetBookHashes([...tokens.keys()]);
    timeout = setTimer(() => {
      if (run !== mine) return;
      endRun();
      releaseTokens(mine.tokens.keys());
      if (rerunWanted) start();
    }, maxWaitMs);
    queueMicrotask(() => {
      if (run !== mine) return;
      let answer: Promise<Rec[] | null | undefined>;
      try {
        answer = o.fetchBooks([...tokens.keys()]);
      } catch {
        answer = Promise.resolve(null);
      }
      answer.then(
        (books) => finish(mine, books),
        () => finish(mine, null),
      );
    });
  }

  function finish(mine: Run, books: Rec[] | null | undefined) {
    if (run !== mine) return;
    endRun();
    if (rerunWanted) {
      releaseTokens(mine.tokens.keys());
      if (hidden()) {
        feedResumed = true;
        rerunWanted = false;
      } else start();
      return;
    }
    const reconciled: Rec[] = [];
    for (const b of Array.isArray(books) ? books : []) {
      const token = String(b.asset_id ?? b.assetId ?? b.tokenId ?? "");
      if (!mine.tokens.has(token)) continue;
      const r = reconcileRestBook(b, mine.seen.get(token));
      if (r) reconciled.push(r);
    }
    let landed: string[] = [];
    try {
      landed = reconciled.length ? o.deliverBooks(reconciled) : [];
    } catch {
      landed = [];
    }
    const owed = new Set(landed);
    releaseTokens([...mine.tokens.keys()].filter((t) => !owed.has(t)));
  }

  function noteVisible() {
    if (!hiddenAt) return;
    const away = now() - hiddenAt;
    hiddenAt = 0;
    if (away >= floorMs || feedResumed) {
      feedResumed = false;
      start();
    }
  }

  return {
    noteHidden() {
      if (!hiddenAt) hiddenAt = now();
    },
    noteVisible,
    noteFeedResumed() {
      feedResumed = true;
      if (!hiddenAt) hiddenAt = now();
      if (!hidden()) noteVisible();
    },
    observeSocketFrame(frame: unknown) {
      if (!run || !isPlainObject(frame)) return;
      const type = String(frame.event_type ?? frame.type ?? "").toLowerCase();
      if (type === "book") {
        const token = String(frame.asset_id ?? "");
        if (!run.tokens.has(token)) return;
        const ms = toMs(frame.timestamp);
        const have = run.seen.get(token);
        const known = have?.bookMs;
        const later = known === undefined ? ms : known === null || ms === null ? null : Math.max(known, ms);
        run.seen.set(token, { bookMs: later, changes: [] });
      } else if (type === "price_change") {
        const ms = toMs(frame.timestamp);
        for (const c of Array.isArray(frame.price_changes) ? frame.price_changes : []) {
          if (!isPlainObject(c)) continue;
          const token = String(c.asset_id ?? "");
          if (!run.tokens.has(token)) continue;
          const seen = run.seen.get(token) ?? { bookMs: undefined, changes: [] };
          seen.changes.push({ side: String(c.side).toUpperCase() === "BUY" ? "BUY" : "SELL", price: c.price, size: c.size, hash: c.hash, ms });
          run.seen.set(token, seen);
        }
      }
    },
    noteBooksLanded: (tokens: string[]) => releaseTokens(tokens),
    hasPending: () => awaiting.size > 0,
    // `onCollapsedChange` and `onAppResume` are the page's signals; the collapse flag's return to
    // false counts as a resumed feed.
    bind(signals: {
      onVisibilityChange?: (cb: () => void) => () => void;
      onAppResume?: (cb: () => void) => () => void;
      onCollapsedChange?: (cb: (collapsed: boolean) => void) => () => void;
    } = {}) {
      if (hidden()) {
        hiddenAt = hiddenAt || now();
        feedResumed = true;
      }
      if (signals.onVisibilityChange) unbind.push(signals.onVisibilityChange(() => (hidden() ? this.noteHidden() : noteVisible())));
      if (signals.onAppResume) unbind.push(signals.onAppResume(() => !hidden() && noteVisible()));
      if (signals.onCollapsedChange) unbind.push(signals.onCollapsedChange((c) => !c && this.noteFeedResumed()));
    },
    stop() {
      stopped = true;
      endRun();
      clearAwaiting();
      for (const u of unbind.splice(0)) u();
    },
  };
}

export type BookResync = ReturnType<typeof createBookResync>;
