// Sweep detector: watches the book levels around the user's resting orders and raises an alarm
// when most of the other participants' money on that side was pulled, not traded, within a short
// window. Two readings of every watch bound where our orders sit in their queue (own orders at the
// front, or behind everyone else); an alarm needs both to agree. Pure: no React, no window.

export type BookSide = "bids" | "asks";

export const SWEEP_DEFAULTS = Object.freeze({
  windowMs: 1_000,
  triggerShare: 0.9,
  levels: 5,
  minMoney: 200,
  holdMs: 40,
  mergeMs: 50,
  fillLifeMs: 1_500,
  unlistedKeepMs: 5_000,
  cancellingKeepMs: 20_000,
  riseWindowMs: 2_000,
  shareTolerance: 0.01,
  maxEarlyUpdates: 2_000,
});
export type SweepConstants = typeof SWEEP_DEFAULTS;

export interface SweepMeta {
  marketId: string;
  selectionId: string;
  side: "back" | "lay";
  runnerName: string;
}
export interface WatchOrder {
  id: string;
  sourceId: string;
  price: number;
  shares: number;
}
export interface WatchSpec {
  tokenId: string;
  bookSide: BookSide;
  orders: WatchOrder[];
  windowMs?: number;
  meta: SweepMeta;
}
export interface SweepReadingVerdict {
  money: number;
  traded: number;
  pulled: number;
}
export interface SweepAlarm extends SweepMeta, SweepReadingVerdict {
  tokenId: string;
  bookSide: BookSide;
  othersFirst: SweepReadingVerdict;
}
export interface ReadBook {
  bids?: unknown;
  buys?: unknown;
  asks?: unknown;
  sells?: unknown;
  timestamp?: unknown;
}
export interface SweepTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}
export interface SweepDetectorOptions {
  onAlarm: (alarm: SweepAlarm) => void;
  isOwnCancelled: (orderId: string) => boolean;
  now?: () => number;
  timers?: SweepTimers;
  constants?: Partial<SweepConstants>;
}

export interface SweepDetector {
  setTokens(pairs: readonly { yes: string; no: string }[]): void;
  setWatches(watches: readonly WatchSpec[]): void;
  wants(text: string): boolean;
  isWatching(): boolean;
  tokensWithoutBook(): string[];
  seedBook(tokenId: string, book: ReadBook): boolean;
  onBook(tokenId: string, bids: unknown, asks: unknown, timestamp: unknown): void;
  onLevel(tokenId: string, side: BookSide, price: unknown, size: unknown, timestamp: unknown): void;
  onTrade(tokenId: string, price: unknown, size: unknown, timestamp: unknown): void;
  dispose(): void;
}

// ---- records ------------------------------------------------------------------------------------

const EPS = 1e-9;
const CANCEL_EPS = 1e-6;

interface Stamp {
  shares: number;
  at: number;
}
interface Traded {
  seq: number;
  price: number;
  shares: number;
}
interface Doubt extends Stamp {
  traded: Traded;
}
interface Snapshot {
  seq: number;
  createdAt: number;
  money: number;
  worst: number | null;
}
interface Pending {
  seq: number;
  price: number;
  shares: number;
  before: number;
  ts: number;
  at: number;
  front: number;
}
interface Marks {
  consumed: number;
  predicted: Stamp[];
  ahead: Stamp[];
  doubts: Doubt[];
  done: boolean;
}
interface Reading {
  othersFirst: boolean;
  snapshots: Snapshot[];
  pending: Pending[];
  traded: Traded[];
  marks: Map<string, Marks>;
}
interface OwnOrder extends WatchOrder {
  mirror: boolean;
  since: number;
  unlisted?: boolean;
  unlistedAt?: number;
  cancelling?: boolean;
  until?: number;
  recheckSeq?: number;
}
type QueueEntry = { ahead: number } | { waiting: { id: string; shares: number }[]; until: number; first: Rise | null };
interface Rise {
  price: number;
  amount: number;
  before: number;
  fallAt: number;
  time: number;
  claimed: boolean;
}
interface Watch {
  key: string;
  tokenId: string;
  bookSide: BookSide;
  meta: SweepMeta;
  windowMs: number;
  orders: Map<string, OwnOrder>;
  readings: [Reading, Reading];
  queue: Map<number, QueueEntry>;
}
interface Book {
  bids: Map<number, number>;
  asks: Map<number, number>;
  full: boolean;
  early: { side: BookSide; price: number; size: number; ts: number }[];
  rises: { bids: Rise[]; asks: Rise[] };
  falls: { bids: Map<number, number>; asks: Map<number, number> };
}

export const roundPrice = (p: unknown): number => Math.round(Number(p) * 1e4) / 1e4;
export const sizeOf = (s: unknown): number => {
  const n = Number(s);
  return Number.isFinite(n) && n > 0 ? n : 0;
};
const timeOf = (t: unknown): number => {
  const n = Number(t);
  return Number.isFinite(n) ? n : 0;
};
const sum = (list: readonly Stamp[]) => list.reduce((a, s) => a + s.shares, 0);
export const valueAt = (side: BookSide, price: number, shares: number): number => (side === "bids" ? price * shares : (1 - price) * shares);
const within = (side: BookSide, price: number, worst: number) => (side === "bids" ? price >= worst - EPS : price <= worst + EPS);

const newReading = (othersFirst: boolean): Reading => ({ othersFirst, snapshots: [], pending: [], traded: [], marks: new Map() });
const newMarks = (): Marks => ({ consumed: 0, predicted: [], ahead: [], doubts: [], done: false });
const newBook = (): Book => ({
  bids: new Map(), asks: new Map(), full: false, early: [],
  rises: { bids: [], asks: [] }, falls: { bids: new Map(), asks: new Map() },
});

// Takes `shares` out of a list of stamped records, oldest first.
function consume(list: Stamp[], shares: number): number {
  let left = shares;
  while (left > EPS && list.length) {
    const first = list[0] as Stamp;
    const take = Math.min(left, first.shares);
    first.shares -= take;
    left -= take;
    if (first.shares <= EPS) list.shift();
  }
  return shares - left;
}

// Shares that turn out to have filled our order after all: the doubts that covered them leave, and
// so do the shares from the traded volume they pointed to. Answers what no doubt covered.
function confirmDoubts(m: Marks, shares: number): number {
  let left = shares;
  while (left > EPS && m.doubts.length) {
    const d = m.doubts[0] as Doubt;
    const take = Math.min(left, d.shares);
    d.shares -= take;
    d.traded.shares = Math.max(0, d.traded.shares - take);
    left -= take;
    if (d.shares <= EPS) m.doubts.shift();
  }
  return left;
}

function levelsOf(raw: unknown): Map<number, number> {
  const out = new Map<number, number>();
  if (!Array.isArray(raw)) return out;
  for (const level of raw) {
    const price = roundPrice(Array.isArray(level) ? level[0] : (level as { price?: unknown })?.price);
    const size = sizeOf(Array.isArray(level) ? level[1] : (level as { size?: unknown })?.size);
    if (Number.isFinite(price) && size > 0) out.set(price, size);
  }
  return out;
}

// ---- the detector -------------------------------------------------------------------------------

export function createSweepDetector(options: SweepDetectorOptions): SweepDetector {
  const C: SweepConstants = { ...SWEEP_DEFAULTS, ...options.constants };
  const now = options.now ?? (() => Date.now());
  const timers: SweepTimers = options.timers ?? { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) };
  const isOwnCancelled = (id: string) => {
    try {
      return options.isOwnCancelled(id);
    } catch {
      return false;
    }
  };

  const books = new Map<string, Book>();
  const yesOfNo = new Map<string, string>();
  const tracked = new Set<string>();
  let trackedIds: string[] = [];
  const watches = new Map<string, Watch>();
  const watchesByToken = new Map<string, Watch[]>();
  let seq = 0;
  let flushTimer: unknown = null;
  let flushAt = Infinity;
  let disposed = false;

  const bookOf = (token: string) => {
    let b = books.get(token);
    if (!b) books.set(token, (b = newBook()));
    return b;
  };
  const marksOf = (r: Reading, id: string) => {
    let m = r.marks.get(id);
    if (!m) r.marks.set(id, (m = newMarks()));
    return m;
  };
  const capacity = (r: Reading, o: OwnOrder) => {
    const m = r.marks.get(o.id);
    if (!m) return o.shares;
    return m.done ? 0 : Math.max(0, o.shares + sum(m.ahead) - m.consumed);
  };
  const remaining = (r: Reading, o: OwnOrder, tentative?: Map<string, number>) => {
    const m = r.marks.get(o.id);
    return Math.max(0, capacity(r, o) - (m ? sum(m.predicted) : 0) - (tentative?.get(o.id) ?? 0));
  };
  const ownAt = (w: Watch, price: number) => [...w.orders.values()].filter((o) => o.price === price);
  const ownRemainingAt = (w: Watch, r: Reading, price: number) => ownAt(w, price).reduce((a, o) => a + remaining(r, o), 0);

  function rebuildIndex(): void {
    watchesByToken.clear();
    for (const w of watches.values()) {
      const list = watchesByToken.get(w.tokenId);
      if (list) list.push(w);
      else watchesByToken.set(w.tokenId, [w]);
    }
  }

  // ---- snapshots and the trigger test ----

  function othersSnapshot(w: Watch, r: Reading): { money: number; worst: number | null; levels: [number, number][] } {
    const side = bookOf(w.tokenId)[w.bookSide];
    const levels: [number, number][] = [];
    for (const [price, size] of side) {
      const others = size - ownRemainingAt(w, r, price);
      if (others > EPS) levels.push([price, others]);
    }
    levels.sort((a, b) => (w.bookSide === "bids" ? b[0] - a[0] : a[0] - b[0]));
    const kept = levels.slice(0, C.levels);
    const money = kept.reduce((a, [p, s]) => a + valueAt(w.bookSide, p, s), 0);
    return { money, worst: kept.length ? (kept[kept.length - 1] as [number, number])[0] : null, levels };
  }

  function takeSnapshot(w: Watch, r: Reading): void {
    const t = now();
    const { money, worst } = othersSnapshot(w, r);
    const snap: Snapshot = { seq, createdAt: t, money, worst };
    const last = r.snapshots[r.snapshots.length - 1];
    if (last && r.snapshots.length > 1 && t - last.createdAt < C.mergeMs) r.snapshots[r.snapshots.length - 1] = snap;
    else r.snapshots.push(snap);
    pruneWindow(w, r);
  }

  function pruneWindow(w: Watch, r: Reading): void {
    const t = now();
    // The newest snapshot from before the window stays: it is the book as the window began, so a
    // sweep after a quiet spell is measured from before its first step.
    while (r.snapshots.length > 1 && t - (r.snapshots[1] as Snapshot).createdAt > w.windowMs) r.snapshots.shift();
    const oldest = r.snapshots[0];
    if (oldest) r.traded = r.traded.filter((e) => e.seq > oldest.seq);
  }

  function resetReading(r: Reading): void {
    r.snapshots = [];
    r.pending = [];
    r.traded = [];
  }

  function readingFires(w: Watch, r: Reading): SweepReadingVerdict | null {
    // The pending decreases count as trades here, in a dry run that records nothing.
    const tentative = new Map<string, number>();
    const pendingOthers = r.pending.map((p) => ({ seq: p.seq, price: p.price, others: attribute(w, r, p, true, tentative) }));
    const { levels } = othersSnapshot(w, r);
    for (const snap of r.snapshots) {
      if (snap.money < C.minMoney || snap.worst === null) continue;
      const worst = snap.worst;
      const current = levels.reduce((a, [p, s]) => (within(w.bookSide, p, worst) ? a + valueAt(w.bookSide, p, s) : a), 0);
      let traded = 0;
      for (const e of r.traded) if (e.seq > snap.seq && within(w.bookSide, e.price, worst)) traded += valueAt(w.bookSide, e.price, e.shares);
      for (const p of pendingOthers) if (p.seq > snap.seq && within(w.bookSide, p.price, worst)) traded += valueAt(w.bookSide, p.price, p.others);
      const expected = snap.money - traded;
      if (expected <= EPS || expected < C.minMoney) continue;
      const pulled = expected - current;
      if (pulled >= C.triggerShare * expected - EPS) return { money: snap.money, traded, pulled };
    }
    return null;
  }

  // Answers whether the watch raised its alarm.
  function triggerTest(w: Watch): boolean {
    if (!bookOf(w.tokenId).full) return false;
    if (![...w.orders.values()].some((o) => !o.unlisted && !o.mirror)) return false;
    const own = readingFires(w, w.readings[0]);
    if (!own) return false;
    const others = readingFires(w, w.readings[1]);
    if (!others) return false;
    for (const r of w.readings) {
      resetReading(r);
      takeSnapshot(w, r);
    }
    const alarm: SweepAlarm = { ...w.meta, tokenId: w.tokenId, bookSide: w.bookSide, ...own, othersFirst: others };
    // Never inside book processing: the cancels it leads to run on a later turn.
    timers.set(() => {
      if (!disposed) options.onAlarm(alarm);
    }, 0);
    return true;
  }

  // ---- attribution ----

  // Gives a decrease to our orders and the others in one reading; answers the others' share.
  function attribute(w: Watch, r: Reading, d: Pending, dry: boolean, tentative: Map<string, number>): number {
    const orders = ownAt(w, d.price).filter((o) => o.since < d.seq);
    const rem = (o: OwnOrder) => remaining(r, o, tentative);
    const assign = (o: OwnOrder, shares: number) => tentative.set(o.id, (tentative.get(o.id) ?? 0) + shares);
    let left = d.shares;
    const othersBefore = Math.max(0, d.before - orders.reduce((a, o) => a + rem(o), 0));
    for (const o of orders) {
      const m = r.marks.get(o.id);
      if (!m || left <= EPS) continue;
      const take = Math.min(left, sum(m.ahead), rem(o));
      if (take <= EPS) continue;
      left -= take;
      if (dry) assign(o, take);
      else consume(m.ahead, take);
    }
    const front = r.othersFirst ? Math.min(left, othersBefore) : Math.min(left, d.front, othersBefore);
    left -= front;
    for (const o of orders) {
      if (left <= EPS) break;
      const give = Math.min(left, rem(o));
      if (give <= EPS) continue;
      left -= give;
      if (dry) assign(o, give);
      else marksOf(r, o.id).predicted.push({ shares: give, at: now() });
    }
    const others = front + Math.max(0, left);
    if (dry || others <= EPS) return others;
    const entry: Traded = { seq: d.seq, price: d.price, shares: others };
    r.traded.push(entry);
    let doubt = front;
    for (const o of orders) {
      if (doubt <= EPS) break;
      const share = Math.min(doubt, o.shares);
      if (share <= EPS) continue;
      doubt -= share;
      marksOf(r, o.id).doubts.push({ shares: share, at: now(), traded: entry });
    }
    return others;
  }

  const watchesOf = (token: string) => watchesByToken.get(token) ?? [];

  function attributeAsTrades(w: Watch, match: (p: Pending) => boolean): void {
    for (const r of w.readings) {
      const keep: Pending[] = [];
      for (const p of r.pending) {
        if (match(p)) attribute(w, r, p, false, new Map());
        else keep.push(p);
      }
      r.pending = keep;
    }
  }

  // Drops the pending decreases that were not confirmed as trades in time: they were pulls.
  function dropPulls(w: Watch, isPull: (p: Pending) => boolean): boolean {
    let dropped = false;
    for (const r of w.readings) {
      const before = r.pending.length;
      r.pending = r.pending.filter((p) => !isPull(p));
      dropped ||= r.pending.length !== before;
    }
    if (dropped) triggerTest(w);
    return dropped;
  }

  function scheduleFlush(): void {
    let earliest = Infinity;
    for (const w of watches.values()) for (const r of w.readings) for (const p of r.pending) earliest = Math.min(earliest, p.at + C.holdMs);
    if (earliest === flushAt) return;
    if (flushTimer !== null) timers.clear(flushTimer);
    flushTimer = null;
    flushAt = earliest;
    if (earliest === Infinity || disposed) return;
    flushTimer = timers.set(() => {
      flushTimer = null;
      flushAt = Infinity;
      clearExpired();
      scheduleFlush();
    }, Math.max(0, earliest - now()));
  }

  // ---- expiry ----

  function clearExpired(): void {
    const t = now();
    for (const w of [...watches.values()]) {
      dropPulls(w, (p) => t - p.at >= C.holdMs);
      for (const r of w.readings) {
        for (const o of w.orders.values()) {
          const m = r.marks.get(o.id);
          if (!m) continue;
          // A fill we predicted and never saw in the listing went to someone else.
          while (m.predicted.length && t - (m.predicted[0] as Stamp).at >= C.fillLifeMs) {
            r.traded.push({ seq: ++seq, price: o.price, shares: (m.predicted.shift() as Stamp).shares });
          }
          m.ahead = m.ahead.filter((s) => t - s.at < C.fillLifeMs);
          m.doubts = m.doubts.filter((s) => t - s.at < C.fillLifeMs);
        }
      }
      for (const o of [...w.orders.values()]) {
        if (o.recheckSeq !== undefined && !o.unlisted && !isOwnCancelled(o.sourceId)) {
          // The cancel failed: the order is back in the book, and what we inferred from it is void.
          const since = o.recheckSeq;
          delete o.recheckSeq;
          for (const r of w.readings) {
            r.marks.delete(o.id);
            r.snapshots = r.snapshots.filter((s) => s.seq < since);
            if (!r.snapshots.length) takeSnapshot(w, r);
          }
        }
        if (o.unlisted && ((o.until ?? 0) <= t || w.readings.every((r) => capacity(r, o) <= EPS))) removeOrder(w, o);
      }
      if (!w.orders.size) {
        watches.delete(w.key);
        rebuildIndex();
      }
    }
  }

  function removeOrder(w: Watch, o: OwnOrder): void {
    w.orders.delete(o.id);
    for (const r of w.readings) r.marks.delete(o.id);
    if (!ownAt(w, o.price).length) w.queue.delete(o.price);
  }

  // ---- queue position ----

  function tryMatchWait(w: Watch, price: number): void {
    const entry = w.queue.get(price);
    if (!entry || !("waiting" in entry)) return;
    const t = now();
    const rises = bookOf(w.tokenId).rises[w.bookSide];
    for (const order of [...entry.waiting]) {
      const rise = rises.find((x) => !x.claimed && x.price === price && t - x.time <= C.riseWindowMs && Math.abs(x.amount - order.shares) <= C.shareTolerance);
      if (!rise) continue;
      rise.claimed = true;
      entry.waiting.splice(entry.waiting.indexOf(order), 1);
      if (!entry.first || rise.time < entry.first.time) entry.first = rise;
    }
    if (!entry.waiting.length && entry.first) {
      const fall = bookOf(w.tokenId).falls[w.bookSide].get(price) ?? 0;
      w.queue.set(price, { ahead: Math.max(0, entry.first.before - (fall - entry.first.fallAt)) });
    } else if (t > entry.until) w.queue.set(price, { ahead: 0 });
  }

  const frontAt = (w: Watch, price: number) => {
    const e = w.queue.get(price);
    return e && "ahead" in e ? e.ahead : 0;
  };

  function updateQueue(w: Watch, added: OwnOrder[]): void {
    const book = bookOf(w.tokenId);
    for (const o of added) {
      const entry = w.queue.get(o.price);
      if (entry && "waiting" in entry) {
        entry.waiting.push({ id: o.id, shares: o.shares });
        entry.until = now() + C.riseWindowMs;
      } else if (!entry && book.full && !ownAt(w, o.price).some((x) => x !== o && x.since < o.since)) {
        w.queue.set(o.price, { waiting: [{ id: o.id, shares: o.shares }], until: now() + C.riseWindowMs, first: null });
      }
      tryMatchWait(w, o.price);
    }
    for (const price of [...w.queue.keys()]) if (!ownAt(w, price).length) w.queue.delete(price);
  }

  // ---- book changes ----

  function recordChange(token: string, side: BookSide, price: number, before: number, after: number): void {
    const book = bookOf(token);
    const t = now();
    const rises = book.rises[side];
    while (rises.length && t - (rises[0] as Rise).time > C.riseWindowMs) rises.shift();
    const falls = book.falls[side];
    if (after > before + EPS) {
      rises.push({ price, amount: after - before, before, fallAt: falls.get(price) ?? 0, time: t, claimed: false });
      for (const w of watchesOf(token)) if (w.bookSide === side) tryMatchWait(w, price);
    } else if (before > after + EPS) {
      falls.set(price, (falls.get(price) ?? 0) + before - after);
      for (const w of watchesOf(token)) {
        const e = w.bookSide === side ? w.queue.get(price) : undefined;
        if (e && "ahead" in e) e.ahead = Math.max(0, e.ahead - (before - after));
      }
    }
  }

  // Explains a decrease by our own cancels first; answers the rest per reading.
  function explainByOwnCancels(w: Watch, price: number, decrease: number): [number, number] {
    const candidates = ownAt(w, price).filter(
      (o) => (o.unlisted || isOwnCancelled(o.sourceId)) && !w.readings.some((r) => r.marks.get(o.id)?.done),
    );
    if (!candidates.length) return [decrease, decrease];
    const minRem = (o: OwnOrder) => Math.min(remaining(w.readings[0], o), remaining(w.readings[1], o));
    candidates.sort((a, b) => Number(Math.abs(minRem(b) - decrease) <= C.shareTolerance) - Number(Math.abs(minRem(a) - decrease) <= C.shareTolerance));
    const share = new Map<OwnOrder, number>();
    let left = decrease;
    for (const o of candidates) {
      const need = minRem(o) - C.shareTolerance;
      if (left + CANCEL_EPS < need) continue;
      const take = Math.min(left, Math.max(0, need));
      share.set(o, take);
      left -= take;
    }
    for (const [o, s] of share) {
      const top = Math.min(left, Math.max(0, minRem(o) - s));
      share.set(o, s + top);
      left -= top;
    }
    const rests: [number, number] = [left, left];
    w.readings.forEach((r, i) => {
      let rest = left;
      for (const [o, s] of share) {
        const m = marksOf(r, o.id);
        const rem = remaining(r, o);
        const extra = Math.min(rest, Math.max(0, capacity(r, o) - s));
        const total = s + extra;
        rest -= total - s;
        if (total >= rem - C.shareTolerance) {
          const surplus = consume(m.predicted, Math.max(0, total - rem));
          if (surplus > EPS) r.traded.push({ seq, price, shares: surplus });
        } else {
          confirmDoubts(m, rem - total);
        }
        m.done = true;
        if (!o.unlisted) o.recheckSeq = seq;
      }
      rests[i] = Math.max(0, rest);
    });
    return rests;
  }

  function applyLevel(token: string, side: BookSide, price: number, size: number, ts: number): void {
    const book = bookOf(token);
    const before = book[side].get(price) ?? 0;
    seq++;
    if (size > 0) book[side].set(price, size);
    else book[side].delete(price);
    if (!book.full) {
      if (book.early.length < C.maxEarlyUpdates) book.early.push({ side, price, size, ts });
      return;
    }
    // The shares ahead of ours as they were before this change, which also moves them.
    const fronts = new Map(watchesOf(token).map((w) => [w, frontAt(w, price)]));
    recordChange(token, side, price, before, size);
    for (const w of watchesOf(token)) {
      if (w.bookSide !== side) continue;
      const decrease = before - size;
      if (decrease > EPS) {
        const rests = explainByOwnCancels(w, price, decrease);
        w.readings.forEach((r, i) => {
          const rest = rests[i] as number;
          if (rest > EPS) r.pending.push({ seq, price, shares: rest, before: size + rest, ts, at: now(), front: fronts.get(w) ?? 0 });
        });
      }
      if (!triggerTest(w)) for (const r of w.readings) takeSnapshot(w, r);
    }
  }

  function applyFullBook(token: string, bids: Map<number, number>, asks: Map<number, number>, ts: number): void {
    const book = bookOf(token);
    seq++;
    if (!book.full) {
      book.bids = bids;
      book.asks = asks;
      book.full = true;
      book.early = [];
      for (const w of watchesOf(token)) {
        for (const r of w.readings) {
          r.pending = [];
          resetReading(r);
          takeSnapshot(w, r);
        }
        updateQueue(w, [...w.orders.values()]);
      }
      return;
    }
    for (const w of watchesOf(token)) attributeAsTrades(w, (p) => p.ts === ts);
    for (const side of ["bids", "asks"] as const) {
      const next = side === "bids" ? bids : asks;
      const old = book[side];
      for (const [price, size] of old) {
        const after = next.get(price) ?? 0;
        if (size - after > EPS) {
          for (const w of watchesOf(token)) {
            if (w.bookSide !== side) continue;
            for (const r of w.readings) attribute(w, r, { seq, price, shares: size - after, before: size, ts, at: now(), front: frontAt(w, price) }, false, new Map());
          }
        }
        recordChange(token, side, price, size, after);
      }
      for (const [price, size] of next) if (!old.has(price)) recordChange(token, side, price, 0, size);
    }
    book.bids = bids;
    book.asks = asks;
    for (const w of watchesOf(token)) {
      dropPulls(w, (p) => p.ts < ts);
      for (const r of w.readings) takeSnapshot(w, r);
    }
  }

  // ---- listing changes ----

  function applyWatches(specs: readonly WatchSpec[]): void {
    const t = now();
    const seen = new Set<string>();
    for (const spec of specs) {
      const key = `${spec.tokenId}|${spec.bookSide}`;
      seen.add(key);
      let w = watches.get(key);
      const existed = !!w;
      if (!w) {
        w = {
          key, tokenId: spec.tokenId, bookSide: spec.bookSide, meta: spec.meta, windowMs: spec.windowMs ?? C.windowMs,
          orders: new Map(), readings: [newReading(false), newReading(true)], queue: new Map(),
        };
        watches.set(key, w);
      }
      w.meta = spec.meta;
      w.windowMs = spec.windowMs ?? C.windowMs;
      listingChange(w, spec.orders, existed, t);
    }
    for (const w of watches.values()) if (!seen.has(w.key)) listingChange(w, [], true, t);
    rebuildIndex();
    clearExpired();
    scheduleFlush();
  }

  function listingChange(w: Watch, listed: readonly WatchOrder[], existed: boolean, t: number): void {
    const added: OwnOrder[] = [];
    const ids = new Set<string>();
    for (const raw of listed) {
      const shares = sizeOf(raw.shares);
      if (!raw.id || shares <= 0) continue;
      const price = roundPrice(raw.price);
      ids.add(raw.id);
      const old = w.orders.get(raw.id);
      if (!old || old.unlisted || old.price !== price) {
        const order: OwnOrder = { id: raw.id, sourceId: raw.sourceId || raw.id, price, shares, mirror: raw.id.endsWith("~mirror"), since: seq };
        if (old) removeOrder(w, old);
        w.orders.set(order.id, order);
        added.push(order);
        if (existed) for (const r of w.readings) resetReading(r);
        continue;
      }
      const fell = old.shares - shares;
      if (fell > EPS) {
        // A partial fill seen in the listing: it confirms predicted fills, then our doubts.
        for (const r of w.readings) {
          const m = marksOf(r, old.id);
          const left = confirmDoubts(m, fell - consume(m.predicted, fell));
          if (left > EPS) m.ahead.push({ shares: left, at: t });
        }
      }
      old.shares = shares;
    }
    for (const o of [...w.orders.values()]) {
      if (ids.has(o.id) || o.unlisted) continue;
      o.unlisted = true;
      o.unlistedAt = t;
      if (isOwnCancelled(o.sourceId)) {
        o.cancelling = true;
        o.until = t + C.cancellingKeepMs;
      } else {
        // Gone without a cancel of ours: filled. Its shares leave the book as the venue reports it.
        for (const r of w.readings) marksOf(r, o.id).ahead.push({ shares: o.shares, at: t });
        o.shares = 0;
        o.until = t + C.unlistedKeepMs;
      }
    }
    for (const r of w.readings) for (const id of [...r.marks.keys()]) if (!w.orders.has(id)) r.marks.delete(id);
    updateQueue(w, added);
    for (const r of w.readings) if (!r.snapshots.length) takeSnapshot(w, r);
  }

  // ---- the detector's face ----

  return {
    setTokens(pairs) {
      tracked.clear();
      yesOfNo.clear();
      for (const { yes, no } of pairs) {
        if (!yes) continue;
        tracked.add(yes);
        if (no) yesOfNo.set(no, yes);
      }
      trackedIds = [...tracked, ...yesOfNo.keys()];
      for (const token of [...books.keys()]) if (!tracked.has(token)) books.delete(token);
    },
    setWatches(list) {
      if (!disposed) applyWatches(list);
    },
    wants(text) {
      // Books of every paired token are kept, so a new order is protected from its first update.
      if (typeof text !== "string") return false;
      for (const id of trackedIds) if (text.includes(id)) return true;
      return false;
    },
    isWatching: () => watches.size > 0,
    tokensWithoutBook() {
      const out = new Set<string>();
      for (const w of watches.values()) if (!books.get(w.tokenId)?.full) out.add(w.tokenId);
      return [...out];
    },
    seedBook(tokenId, read) {
      if (disposed || !tracked.has(tokenId) || books.get(tokenId)?.full || !read || typeof read !== "object") return false;
      const ts = timeOf(read.timestamp);
      const bids = levelsOf(read.bids ?? read.buys);
      const asks = levelsOf(read.asks ?? read.sells);
      for (const u of books.get(tokenId)?.early ?? []) {
        if (u.ts < ts) continue;
        const side = u.side === "bids" ? bids : asks;
        if (u.size > 0) side.set(u.price, u.size);
        else side.delete(u.price);
      }
      clearExpired();
      applyFullBook(tokenId, bids, asks, ts);
      scheduleFlush();
      return true;
    },
    onBook(tokenId, bids, asks, timestamp) {
      if (disposed || !tracked.has(tokenId)) return;
      clearExpired();
      applyFullBook(tokenId, levelsOf(bids), levelsOf(asks), timeOf(timestamp));
      scheduleFlush();
    },
    onLevel(tokenId, side, price, size, timestamp) {
      if (disposed || !tracked.has(tokenId) || (side !== "bids" && side !== "asks")) return;
      const p = roundPrice(price);
      if (!Number.isFinite(p)) return;
      const ts = timeOf(timestamp);
      clearExpired();
      for (const w of watchesOf(tokenId)) dropPulls(w, (d) => d.ts < ts);
      applyLevel(tokenId, side, p, sizeOf(size), ts);
      scheduleFlush();
    },
    onTrade(tokenId, price, _size, timestamp) {
      if (disposed) return;
      const p = roundPrice(price);
      if (!Number.isFinite(p)) return;
      const ts = timeOf(timestamp);
      clearExpired();
      const matchAt = (at: number) => (d: Pending) => d.price === at || d.ts === ts;
      if (tracked.has(tokenId)) for (const w of watchesOf(tokenId)) attributeAsTrades(w, matchAt(p));
      const yes = yesOfNo.get(tokenId);
      if (yes) for (const w of watchesOf(yes)) attributeAsTrades(w, matchAt(roundPrice(1 - p)));
      scheduleFlush();
    },
    dispose() {
      disposed = true;
      if (flushTimer !== null) timers.clear(flushTimer);
      flushTimer = null;
      watches.clear();
      watchesByToken.clear();
      books.clear();
    },
  };
}
