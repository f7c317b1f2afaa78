// Keeps the user's open orders, matched trades and positions in step with the venue by polling its
// reads, and publishes what it learns as full order snapshots through the stream road, so every
// window's markets show the user's bets even after missed frames. Free of React: the provider
// (open-bets-provider.tsx) feeds it the session, the window's markets and the stream events.
import { isPlainObject, uniqueStrings, type Rec } from "./frames";
import { buildOrderSnapshotFrame, orderToBet } from "./order-snapshots";

export const HOLD_CONFIRM_COUNT = 2;
export const SINGLE_FLIGHT_RELEASE_MS = 30_000;
export const OPEN_BETS_POLL_MS = 60_000;
export const POSITIONS_POLL_MS = 60_000;
export const TRADES_POLL_MS = 120_000;
export const TRACKED_CHECK_MS = 5_000;
export const TRACKED_FORCE_AFTER_MS = 30_000;
export const TRACKED_FORCE_GAP_MS = 10_000;
export const TRACKED_DROP_AFTER_MS = 5 * 60_000;
export const TRADE_FOLLOW_UP_MS = 1_500;
export const MARKETS_CHANGE_REREADS_MS = [500, 1_500, 3_000] as const;
export const REPAIR_GAP_MS = 10_000;
export const RECONCILE_GAP_MS = 5_000;
export const RECONCILE_RETRY_MS = 5_000;
export const RECONCILE_RETRIES = 8;
export const BURST = Object.freeze({ intervalMs: 1_500, windowMs: 10_000, maxWindowMs: 30_000, cooldownMs: 5_000 });

type Flagged = Rec[] & { errored?: boolean; partial?: boolean; clobTrades?: Rec[]; activityCashouts?: Rec[] };

// ---- accept or hold ------------------------------------------------------------------------------------

export interface HeldList {
  list: Rec[] | null;
  emptyStreak: number;
}

// A fresh answer against the last accepted list: failed or suspicious answers never clear what is
// shown at once. Answers { accepted, list, emptyStreak }.
export function acceptOrHold(prev: HeldList, answer: Flagged | null | undefined, { partialHolds = false } = {}): { accepted: boolean } & HeldList {
  const had = (prev.list?.length ?? 0) > 0;
  if (!answer || answer.errored) return { accepted: false, ...prev };
  if (partialHolds && answer.partial && prev.list) return { accepted: false, ...prev };
  if (answer.length === 0 && had) {
    const emptyStreak = prev.emptyStreak + 1;
    if (emptyStreak < HOLD_CONFIRM_COUNT) return { accepted: false, list: prev.list, emptyStreak };
    return { accepted: true, list: [], emptyStreak: 0 };
  }
  return { accepted: true, list: [...answer], emptyStreak: 0 };
}

// ---- fingerprints -----------------------------------------------------------------------------------------

const s = (v: unknown) => (v === undefined || v === null ? "" : String(v));

export function openBetsFingerprint(bets: Rec[]): string {
  return bets.map((b) => [s(b.betId ?? b.orderId ?? b.id), s(b.sizeMatched), s(b.status), s(b.sizeRemaining)].join(":")).sort().join("|");
}
export function tradesFingerprint(trades: Rec[]): string {
  return trades
    .map((t) => [s(t.takerOrderId ?? t.taker_order_id ?? t._userMakerOrderId ?? t.tradeId ?? t.id), s(t.size ?? t.sizeMatched)].join(":"))
    .sort()
    .join("|");
}
export function positionsFingerprint(positions: Rec[]): string {
  return positions
    .map((p) => [s(p.asset ?? p.tokenId ?? p.conditionId), s(p.size ?? p.shares), s(p.avgPrice ?? p.avgEntry), s(p.realizedPnl ?? p.realizedPnL)].join(":"))
    .sort()
    .join("|");
}

function stable(v: unknown): unknown {
  if (typeof v === "number") return Number.isFinite(v) ? Math.round(v * 1e6) / 1e6 : v;
  if (Array.isArray(v)) return v.map(stable);
  if (isPlainObject(v)) return Object.fromEntries(Object.keys(v).sort().map((k) => [k, stable(v[k])]));
  return v;
}
export const snapshotFingerprint = (snapshot: unknown): string => JSON.stringify(stable(snapshot));

// ---- bursts -------------------------------------------------------------------------------------------------

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}
export const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

// Fast reads right after the user trades: every `intervalMs` until the burst ends `windowMs` after
// the latest arm, never more than `maxWindowMs` after it began; a burst stopped by that cap is
// followed by a cool-down in which only a forced arm starts another.
export function createBurstScheduler({
  run, canArm = () => true, clock = realClock, intervalMs = BURST.intervalMs, windowMs = BURST.windowMs,
  maxWindowMs = BURST.maxWindowMs, cooldownMs = BURST.cooldownMs,
}: { run: () => void; canArm?: () => boolean; clock?: Clock; intervalMs?: number; windowMs?: number; maxWindowMs?: number; cooldownMs?: number }) {
  let start = 0;
  let end = 0;
  let cooldownUntil = 0;
  let ticker: unknown = null;
  const stopTicker = () => {
    if (ticker !== null) clock.clearInterval(ticker);
    ticker = null;
  };
  return {
    arm({ force = false }: { force?: boolean } = {}): boolean {
      if (!canArm()) return false;
      const now = clock.now();
      if (!force && now < cooldownUntil) return false;
      if (now >= end) start = now;
      end = Math.min(now + windowMs, start + maxWindowMs);
      if (end >= start + maxWindowMs) cooldownUntil = end + cooldownMs;
      if (ticker === null)
        ticker = clock.setInterval(() => {
          if (clock.now() >= end) return stopTicker();
          run();
        }, intervalMs);
      return true;
    },
    running: () => clock.now() < end,
    stop: stopTicker,
  };
}

// ---- tracked placed orders -------------------------------------------------------------------------------

export interface TrackedOrder {
  orderId: string;
  conditionId: string | null;
  marketId: string | null;
  tokenId: string | null;
  side: string | null;
  price: number | null;
  size: number | null;
  expectedInstantFill: boolean;
  placedAtMs: number;
  forcedFetchAtMs: number | null;
}

// ---- the service -------------------------------------------------------------------------------------------

export interface OpenBetsReads {
  getOpenBets(args?: Rec): Promise<Rec[]>;
  fetchMarketCatalogueByIds(args: { marketIds: string[] }): Promise<Rec[]>;
  fetchUserMatchedTrades(args: { conditionIds: string[] }): Promise<Flagged>;
  fetchUserPositions(args: { conditionIds: string[] }): Promise<Flagged>;
}

export interface OpenBetsDeps {
  reads(): OpenBetsReads | null;
  signedIn(): boolean;
  onVenue(): boolean;
  activeMarkets(): Record<string, Rec>;
  inject(messages: Rec[]): unknown;
  isMainWindow: boolean;
  visible(): boolean;
  route?(): string;
  onChange?(state: { openBets: Rec[]; openBetsMarkets: Rec[] }): void;
  clock?: Clock;
  page?: Rec;
}

type ReadKind = "bets" | "trades" | "positions";
const KINDS: readonly ReadKind[] = ["bets", "trades", "positions"];

const marketKeysOf = (m: Rec): string[] =>
  uniqueStrings([m.marketId, m.id, m.conditionId, ...(Array.isArray(m.sourceConditionIds) ? m.sourceConditionIds : [])]);
const conditionOf = (r: Rec): string => s(r.conditionId ?? r.market ?? r.marketId);

export function createOpenBetsService(deps: OpenBetsDeps) {
  const clock = deps.clock ?? realClock;
  const page = deps.page ?? (globalThis as Rec);

  let generation = 0;
  let orders: Rec[] = [];
  let openBets: Rec[] = [];
  let markets: Rec[] = [];
  let marketIdsKey = "";
  const held: Record<"bets" | "clob" | "cashouts" | "positions", HeldList> = {
    bets: { list: null, emptyStreak: 0 },
    clob: { list: null, emptyStreak: 0 },
    cashouts: { list: null, emptyStreak: 0 },
    positions: { list: null, emptyStreak: 0 },
  };
  let trades: Rec[] = [];
  let positions: Rec[] = [];
  let positionsFetched = false;
  const fingerprints: Record<ReadKind, string | null> = { bets: null, trades: null, positions: null };
  const scopeStreak: Record<"trades" | "positions", number> = { trades: 0, positions: 0 };
  const published = new Map<string, string>();
  const publishedPositions = new Map<string, string>();
  // A running read's start time and token; a read that hangs is let go after 30 s.
  const inFlight: Record<ReadKind, { at: number; token: number } | null> = { bets: null, trades: null, positions: null };
  let flightToken = 0;
  const tracked = new Map<string, TrackedOrder>();
  const timers = new Set<unknown>();
  let followUp: unknown = null;
  let reconnecting = false;
  let lastReconcile = -Infinity;
  let reconcileTimer: unknown = null;
  let stopped = false;

  const notify = () => deps.onChange?.({ openBets, openBetsMarkets: markets });
  const conditionIds = (): string[] =>
    uniqueStrings(
      Object.values(deps.activeMarkets()).flatMap((m) =>
        isPlainObject(m) ? (Array.isArray(m.sourceConditionIds) && m.sourceConditionIds.length ? m.sourceConditionIds : [m.conditionId]) : [],
      ),
    );
  const canPoll = () => deps.isMainWindow || deps.visible();

  // ---- publishing -----------------------------------------------------------------------------------------

  function publish({ positionsOnly = false, reset = false }: { positionsOnly?: boolean; reset?: boolean } = {}) {
    const messages: Rec[] = [];
    for (const market of Object.values(deps.activeMarkets())) {
      if (!isPlainObject(market)) continue;
      const frame = reset
        ? buildOrderSnapshotFrame({ market, openBets: [], positions: [], fullImage: true, authoritativeReset: true, now: clock.now() })
        : positionsOnly
          ? buildOrderSnapshotFrame({ market, positions, positionsOnly: true, now: clock.now() })
          : buildOrderSnapshotFrame({ market, openBets: orders, matchedTrades: trades, positions: positionsFetched ? positions : null, fullImage: true, now: clock.now() });
      if (!frame) continue;
      const key = String(market.marketId);
      const memory = positionsOnly ? publishedPositions : published;
      const print = snapshotFingerprint(frame.snapshot);
      if (!reset && memory.get(key) === print) continue;
      memory.set(key, print);
      messages.push(frame);
    }
    if (messages.length) deps.inject(messages);
    return messages.length;
  }

  // ---- single flight ---------------------------------------------------------------------------------------

  function begin(kind: ReadKind): boolean {
    const running = inFlight[kind];
    if (running !== null && clock.now() - running.at < SINGLE_FLIGHT_RELEASE_MS) return false;
    inFlight[kind] = { at: clock.now(), token: ++flightToken };
    return true;
  }
  const end = (kind: ReadKind, flight: { at: number; token: number } | null) => {
    if (inFlight[kind] === flight) inFlight[kind] = null;
  };
  const releaseAll = () => {
    for (const k of KINDS) inFlight[k] = null;
  };

  // Each read answers whether it started.
  function startRead(kind: ReadKind): boolean {
    if (stopped || !begin(kind)) return false;
    const at = inFlight[kind];
    const run = kind === "bets" ? readOpenBets : kind === "trades" ? readTrades : readPositions;
    run()
      .catch((e) => console.error(`open bets: the ${kind} read failed:`, e))
      .finally(() => end(kind, at));
    return true;
  }
  const readAll = () => KINDS.map((k) => [k, startRead(k)] as const);

  // ---- scope rule ------------------------------------------------------------------------------------------

  function scopeAllows(kind: "trades" | "positions", prev: Rec[] | null, ids: string[]): boolean {
    if (!ids.length) return false;
    const inScope = new Set(ids);
    if (!(prev ?? []).some((r) => !inScope.has(conditionOf(r)))) {
      scopeStreak[kind] = 0;
      return true;
    }
    scopeStreak[kind] += 1;
    if (scopeStreak[kind] < 2) return false;
    scopeStreak[kind] = 0;
    return true;
  }

  // ---- the three reads ---------------------------------------------------------------------------------------

  function clearAll() {
    orders = [];
    openBets = [];
    markets = [];
    marketIdsKey = "";
    trades = [];
    positions = [];
    positionsFetched = false;
    for (const k of Object.keys(held) as Array<keyof typeof held>) held[k] = { list: null, emptyStreak: 0 };
    clearFingerprints();
    scopeStreak.trades = scopeStreak.positions = 0;
    notify();
  }
  function clearFingerprints() {
    fingerprints.bets = fingerprints.trades = fingerprints.positions = null;
    published.clear();
    publishedPositions.clear();
  }

  async function readOpenBets(): Promise<Rec[]> {
    const reads = deps.reads();
    if (!deps.signedIn() || !reads) {
      clearAll();
      return [];
    }
    const gen = generation;
    let answer: Flagged | null;
    try {
      answer = (await reads.getOpenBets()) as Flagged;
    } catch {
      answer = Object.assign([], { errored: true });
    }
    if (gen !== generation) return openBets;
    const verdict = acceptOrHold(held.bets, answer);
    held.bets = { list: verdict.list, emptyStreak: verdict.emptyStreak };
    if (!verdict.accepted) return openBets;
    const list = verdict.list ?? [];
    for (const o of list) {
      const id = s(o.orderId ?? o.id);
      if (id) tracked.delete(id);
    }
    const print = openBetsFingerprint(list);
    if (list.length && print === fingerprints.bets) return openBets;
    fingerprints.bets = print;
    const ids = uniqueStrings(list.map((o) => o.marketId ?? o.conditionId));
    const key = [...ids].sort().join(",");
    if (key !== marketIdsKey || !markets.length) {
      const read = ids.length ? await reads.fetchMarketCatalogueByIds({ marketIds: ids }).catch(() => [] as Rec[]) : [];
      if (gen !== generation) return openBets;
      const byId = new Map<string, Rec>();
      for (const m of [...markets, ...read]) if (isPlainObject(m)) byId.set(s(m.marketId ?? m.id), m);
      markets = [...byId.values()];
      marketIdsKey = key;
    }
    const marketOf = (o: Rec) => {
      const keys = uniqueStrings([o.marketId, o.conditionId]);
      return markets.find((m) => marketKeysOf(m).some((k) => keys.includes(k))) ?? null;
    };
    orders = list;
    openBets = list.map((order) => orderToBet({ order, market: marketOf(order) }));
    notify();
    publish();
    return openBets;
  }

  async function readTrades(): Promise<void> {
    const reads = deps.reads();
    if (!deps.signedIn() || !reads) return;
    const ids = conditionIds();
    if (!scopeAllows("trades", trades, ids)) return;
    const gen = generation;
    let answer: Flagged;
    try {
      answer = await reads.fetchUserMatchedTrades({ conditionIds: ids });
    } catch {
      answer = Object.assign([], { errored: true });
    }
    if (gen !== generation) return;
    const part = (list: Rec[] | undefined, fallback: boolean) => (list ? list : fallback ? answer : []) as Flagged;
    const clob = acceptOrHold(held.clob, answer.errored ? answer : part(answer.clobTrades, true));
    const cash = acceptOrHold(held.cashouts, answer.errored ? answer : part(answer.activityCashouts, false));
    held.clob = { list: clob.list, emptyStreak: clob.emptyStreak };
    held.cashouts = { list: cash.list, emptyStreak: cash.emptyStreak };
    const joined = [...(held.clob.list ?? []), ...(held.cashouts.list ?? [])];
    const untrack = () => {
      for (const t of joined) for (const id of uniqueStrings([t.takerOrderId ?? t.taker_order_id, t._userMakerOrderId])) tracked.delete(id);
    };
    const print = tradesFingerprint(joined);
    untrack();
    if (print === fingerprints.trades) return;
    fingerprints.trades = print;
    trades = joined;
    publish();
  }

  async function readPositions(): Promise<void> {
    const reads = deps.reads();
    if (!deps.onVenue()) return;
    const ids = conditionIds();
    if (!ids.length) return;
    if (!deps.signedIn() || !reads) {
      positions = [];
      positionsFetched = true;
      publish({ positionsOnly: true });
      return;
    }
    if (!scopeAllows("positions", positions, ids)) return;
    const gen = generation;
    let answer: Flagged;
    try {
      answer = await reads.fetchUserPositions({ conditionIds: ids });
    } catch {
      answer = Object.assign([], { errored: true });
    }
    if (gen !== generation) return;
    const verdict = acceptOrHold(held.positions, answer, { partialHolds: true });
    held.positions = { list: verdict.list, emptyStreak: verdict.emptyStreak };
    if (!verdict.accepted) return;
    const list = verdict.list ?? [];
    const print = positionsFingerprint(list);
    if (print === fingerprints.positions && positionsFetched) return;
    fingerprints.positions = print;
    positions = list;
    positionsFetched = true;
    page.__pmLatestPositions = list;
    publish({ positionsOnly: true });
  }

  // ---- triggers ---------------------------------------------------------------------------------------------

  const burst = createBurstScheduler({ run: () => void readAll(), canArm: canPoll, clock });

  function every(ms: number, fn: () => void) {
    timers.add(clock.setInterval(fn, ms));
  }
  function later(ms: number, fn: () => void) {
    const h = clock.setTimeout(() => {
      timers.delete(h);
      fn();
    }, ms);
    timers.add(h);
    return h;
  }

  function trackedTick() {
    const now = clock.now();
    let forced = false;
    for (const [id, t] of tracked) {
      const age = now - t.placedAtMs;
      if (age > TRACKED_DROP_AFTER_MS) {
        tracked.delete(id);
        continue;
      }
      if (age >= TRACKED_FORCE_AFTER_MS && (t.forcedFetchAtMs === null || now - t.forcedFetchAtMs >= TRACKED_FORCE_GAP_MS)) {
        t.forcedFetchAtMs = now;
        forced = true;
      }
    }
    if (forced) readAll();
  }

  // The reads of the previous generation are discarded when they answer, so they hold nothing up.
  function reset() {
    generation += 1;
    releaseAll();
    clearAll();
    publish({ reset: true });
  }

  function reconcile() {
    if (!deps.signedIn() || !deps.onVenue() || clock.now() - lastReconcile < RECONCILE_GAP_MS) return;
    if (reconcileTimer !== null) clock.clearInterval(reconcileTimer);
    reconcileTimer = null;
    const pending = new Set<ReadKind>();
    for (const [kind, started] of readAll()) if (!started) pending.add(kind);
    if (pending.size < KINDS.length) lastReconcile = clock.now();
    if (!pending.size) return;
    let tries = 0;
    reconcileTimer = clock.setInterval(() => {
      tries += 1;
      for (const kind of [...pending]) if (startRead(kind)) pending.delete(kind);
      if (pending.size < KINDS.length) lastReconcile = clock.now();
      if (!pending.size || tries >= RECONCILE_RETRIES) {
        clock.clearInterval(reconcileTimer);
        reconcileTimer = null;
      }
    }, RECONCILE_RETRY_MS);
  }

  function start() {
    every(OPEN_BETS_POLL_MS, () => {
      if (!canPoll()) return;
      if (deps.isMainWindow && !Object.keys(deps.activeMarkets()).length && deps.route?.() !== "/my-bets") return;
      startRead("bets");
    });
    every(POSITIONS_POLL_MS, () => canPoll() && startRead("positions"));
    every(TRADES_POLL_MS, () => canPoll() && startRead("trades"));
    every(TRACKED_CHECK_MS, trackedTick);
  }

  return {
    start,
    stop() {
      stopped = true;
      for (const h of timers) {
        clock.clearTimeout(h);
        clock.clearInterval(h);
      }
      timers.clear();
      burst.stop();
      if (reconcileTimer !== null) clock.clearInterval(reconcileTimer);
    },
    readAll,
    fetchOpenBets: (): Promise<Rec[]> => (begin("bets") ? readOpenBetsOnce() : Promise.resolve(openBets)),
    signedIn: () => readAll(),
    signedOut: reset,
    walletChanged() {
      reset();
      readAll();
    },
    activeMarketsChanged() {
      releaseAll();
      clearFingerprints();
      readAll();
      for (const ms of MARKETS_CHANGE_REREADS_MS) later(ms, () => void readAll());
    },
    conditionIdsChanged() {
      scopeStreak.trades = scopeStreak.positions = 0;
      clearFingerprints();
      publish();
      publish({ positionsOnly: true });
    },
    becameVisible: () => void readAll(),
    repair() {
      clearFingerprints();
      readAll();
    },
    // One user-channel message seen on this window's stream.
    streamMessage(frame: Rec) {
      const type = String(frame.event_type ?? "").toLowerCase();
      if (type === "trade") {
        // A running burst reads on its own cadence; the follow-up covers the windows it cannot run in.
        if (!burst.arm() && followUp === null)
          followUp = later(TRADE_FOLLOW_UP_MS, () => {
            followUp = null;
            readAll();
          });
      } else if (type === "order" && String(frame.type ?? "").toUpperCase() === "PLACEMENT") burst.arm({ force: true });
    },
    reconnecting: () => void (reconnecting = true),
    connected() {
      if (!reconnecting) return;
      reconnecting = false;
      reconcile();
    },
    marketWindowReady(marketId: string | null) {
      const active = deps.activeMarkets();
      const market = marketId ? active[marketId] : null;
      if (!isPlainObject(market)) return false;
      const frame = buildOrderSnapshotFrame({ market, openBets: orders, matchedTrades: trades, positions: positionsFetched ? positions : null, fullImage: true, now: clock.now() });
      if (!frame) return false;
      published.set(String(market.marketId), snapshotFingerprint(frame.snapshot));
      deps.inject([frame]);
      return true;
    },
    track(order: Omit<TrackedOrder, "placedAtMs" | "forcedFetchAtMs">): boolean {
      const id = s(order.orderId);
      if (!id) return false;
      tracked.set(id, { ...order, orderId: id, side: order.side ? String(order.side).toUpperCase() : null, placedAtMs: clock.now(), forcedFetchAtMs: null });
      return true;
    },
    untrack: (orderId: unknown): boolean => tracked.delete(s(orderId)),
    staleTracked: ({ thresholdMs = TRACKED_FORCE_AFTER_MS }: { thresholdMs?: number } = {}) =>
      [...tracked.values()].filter((t) => clock.now() - t.placedAtMs >= thresholdMs).map((t) => ({ ...t, ageMs: clock.now() - t.placedAtMs })),
    state: () => ({ openBets, openBetsMarkets: markets, trades, positions, generation }),
  };

  async function readOpenBetsOnce(): Promise<Rec[]> {
    const at = inFlight.bets;
    try {
      return await readOpenBets();
    } finally {
      end("bets", at);
    }
  }
}

export type OpenBetsService = ReturnType<typeof createOpenBetsService>;

// ---- the page's registered service, for the bet service and the inventory repairs ---------------------------

let registered: OpenBetsService | null = null;
const repairAt = new Map<string, number>();

export function registerOpenBetsService(service: OpenBetsService | null): () => void {
  registered = service;
  return () => {
    if (registered === service) registered = null;
  };
}

export const trackPlacedOrder = (order: Parameters<OpenBetsService["track"]>[0]): boolean => registered?.track(order) ?? false;
export const untrackPlacedOrder = (orderId: unknown): boolean => registered?.untrack(orderId) ?? false;
export const staleTrackedOrders = (o?: { thresholdMs?: number }) => registered?.staleTracked(o) ?? [];

export function requestInventoryRepair({ marketId }: { marketId?: string | null; tokenId?: string | null; reason?: string; incidentId?: string } = {}, now: number = Date.now()): boolean {
  if (!registered) return false;
  const key = marketId || "*";
  const last = repairAt.get(key);
  if (last !== undefined && now - last < REPAIR_GAP_MS) return false;
  repairAt.set(key, now);
  registered.repair();
  return true;
}
export function resetOpenBetsRegistryForTest(): void {
  registered = null;
  repairAt.clear();
}
