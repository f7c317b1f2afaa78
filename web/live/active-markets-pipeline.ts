// The intake of a window's active markets: "stream-data" text is cut into frames, filtered on its
// raw text, turned into change records and queued; the queue is folded by the market-data worker
// in the main window and by the page itself, in short slices, in an undocked market window. The
// folded map is committed to the window's store. Free of React: the provider wires it to the page.
import type { ActiveMarkets } from "./active-markets-store";
import { isPlainObject, marketKeys, splitStreamFrames, type Rec } from "./frames";
import {
  coalescePriceRecords,
  dropSupersededBooks,
  extractTradePrints,
  fullBookIds,
  marketChangesFromFrame,
  ORDER_BEARING,
  recordAppliedBookHashes,
  type ChangeRecord,
  type TradedWriter,
} from "./market-changes";
import type { UserChangeContext } from "./user-changes";
import { applyRecordPatch, type RecordPatch } from "./record-patch";
import type { FoldRequest, WorkerAction, WorkerRequest, WorkerResult } from "./worker-core";

export type PipelineWindowKind = "main" | "undocked";

// A queued change item: one change record, or a list of them from one frame.
export type ChangeItem = ChangeRecord | ChangeRecord[];

export const QUEUE_LIMIT = 4_000;
export const MAIN_FLUSH_MS = 100;
export const UNDOCKED_FLUSH_MS = 30;
export const HIDDEN_FLUSH_MS = 1_000;
export const WORKER_POST_MS = 100;
export const MAIN_RENDER_MS = 100;
export const SLICE_MS = 8;
export const COMMIT_EVERY_MS = 50;
export const MAX_WORKER_RESTARTS = 5;

export interface MarketFolder {
  updateMarkets(markets: ActiveMarkets, items: unknown[], options?: Rec, hooks?: unknown): { updated: ActiveMarkets; actions?: WorkerAction[] };
  reprojectMarketsDisplay(markets: ActiveMarkets): { updated: ActiveMarkets; changed: boolean };
}

// What the pipeline needs of a module worker.
export interface WorkerLike {
  postMessage(message: WorkerRequest): void;
  terminate(): void;
  onmessage: ((e: { data: unknown }) => void) | null;
  onerror: ((e: unknown) => void) | null;
  onmessageerror?: ((e: unknown) => void) | null;
}

export interface DisplayFold {
  tickView: string;
  centsFold: boolean;
}

export interface PipelineClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  requestFrame(fn: () => void): void;
}

export interface BookLanding {
  hasPending(): boolean;
  observeSocketFrame(frame: unknown): void;
  noteBooksLanded(tokens: string[]): void;
}

export interface PipelineDeps {
  kind: PipelineWindowKind;
  // Undocked: the window's own market id.
  windowMarketId?: () => string | null;
  marketService?: () => MarketFolder | null;
  // The user settings as folds take them (currency code and rates added).
  foldSettings?: () => Rec;
  // The tick view and cents fold the page renders with now.
  displayFold?: () => DisplayFold;
  takerRatesForTokens?: (conditionIds: string[]) => Record<string, number>;
  // Main window: what the window's trade ledger says of each runner of a market (view key ->
  // view, null where the ledger knows nothing of the runner), handed to the worker, which has no
  // ledger of its own.
  ledgerViewsOf?: (market: Rec) => Record<string, unknown>;
  // Main window: the same for what the exchange has confirmed of each token of a market's
  // runners (token -> the state the fold reads, null where nothing is known), and whether the
  // positions service confirmed that nothing is held: the worker sees none of the page's state.
  tokenEvidenceOf?: (market: Rec) => Record<string, unknown>;
  positionsEmpty?: () => boolean;
  createWorker?: () => WorkerLike;
  pushActions?: (actions: WorkerAction[]) => void;
  // Called when a commit is to be shown: the committed map and whether an order-bearing item was
  // applied since the previous one.
  render?: (markets: ActiveMarkets, info: { orderApplied: boolean }) => void;
  books?: BookLanding | null;
  tradedWriter?: TradedWriter;
  offerFastTape?: (text: string) => void;
  markMarketFrame?: (ms: number) => void;
  userContext?: UserChangeContext;
  isHidden?: () => boolean;
  clock?: Partial<PipelineClock>;
  report?: (message: string, error: unknown) => void;
}

export interface ActiveMarketsPipeline {
  addStreamUpdate(update: { payload: unknown }): void;
  queueMarketUpdates(items: unknown): void;
  notePing(): void;
  markets(): ActiveMarkets;
  addMarket(market: Rec): boolean;
  replaceMarket(next: Rec, previous: Rec): boolean;
  removeMarket(marketId: string): void;
  // Replaces the whole map (seeding, staleness checks, reprojection) and shows it.
  setMarkets(next: ActiveMarkets): void;
  forgetBookHashes(tokens: Iterable<string>): void;
  bookHashes: Map<string, string>;
  orderVersion(): number;
  queueLength(): number;
  // Stops the worker and every timer; `start` brings them back (a provider mounted again).
  dispose(): void;
  start(): void;
}

// ---- tables handed to the worker --------------------------------------------------------------------

// A table the page works out per market and the worker keeps a copy of (the ledger's views of the
// runners, the exchange's word on the tokens): per market, each entry as last handed and its text
// ("" for none), so that a request carries only the entries that changed, and null for an entry
// gone from every market the worker is handed.
interface HandedTable {
  field: "ledgerPositions" | "tokenEvidence";
  // What changed in a market's entries since the worker was handed them, and what the worker
  // holds once it has them; null when the table could not be read.
  changesOf(key: string, market: Rec): { changes: Record<string, unknown> | null; next: Map<string, { value: unknown; text: string }> } | null;
  // The entries to hand over with a request for the touched markets, markets gone from `current`
  // forgotten; null when nothing changed.
  changed(current: ActiveMarkets, touched: Iterable<string>): Record<string, unknown> | null;
  clear(): void;
}

function createHandedTable(field: HandedTable["field"], read: (market: Rec) => Record<string, unknown>, report: (message: string, error: unknown) => void): HandedTable {
  const held = new Map<string, Map<string, { value: unknown; text: string }>>();
  // Whether a market other than `except` still holds the entry.
  const heldElsewhere = (entry: string, except: string): boolean => {
    for (const [key, entries] of held) if (key !== except && entries.get(entry)?.text) return true;
    return false;
  };
  function changesOf(key: string, market: Rec) {
    let values: Record<string, unknown>;
    try {
      values = read(market);
    } catch (e) {
      report(field === "ledgerPositions" ? "Error reading the ledger's positions:" : "Error reading the exchange's token evidence:", e);
      return null;
    }
    const before = held.get(key);
    const next = new Map<string, { value: unknown; text: string }>();
    let changes: Record<string, unknown> | null = null;
    for (const [entry, value] of Object.entries(values)) {
      const was = before?.get(entry);
      // The same object is the same entry: only a new one is written out to compare.
      const text = was && was.value === value ? was.text : value === null || value === undefined ? "" : JSON.stringify(value);
      next.set(entry, { value, text });
      if ((was?.text ?? "") !== text) (changes ??= {})[entry] = text ? value : null;
    }
    // An entry the market no longer has.
    for (const [entry, was] of before ?? []) if (was.text && !next.has(entry) && !heldElsewhere(entry, key)) (changes ??= {})[entry] = null;
    return { changes, next };
  }
  function changed(current: ActiveMarkets, touched: Iterable<string>) {
    let out: Record<string, unknown> | null = null;
    // A market gone from the page: the worker forgets its entries.
    for (const key of [...held.keys()]) {
      if (Object.hasOwn(current, key)) continue;
      const entries = held.get(key)!;
      held.delete(key);
      for (const [entry, was] of entries) if (was.text && !heldElsewhere(entry, key)) (out ??= {})[entry] = null;
    }
    for (const key of touched) {
      const seen = changesOf(key, current[key]!);
      if (!seen) continue;
      if (seen.changes) out = { ...out, ...seen.changes };
      held.set(key, seen.next);
    }
    return out;
  }
  return { field, changesOf, changed, clear: () => held.clear() };
}

// ---- raw-text tests ------------------------------------------------------------------------------

const BOOK_TAG = '"event_type":"book"';
const ASSET_TAG = '"asset_id":"';
const MARKET_CHANNEL = '"_channel":"market"';
const USER_CHANNEL = '"_channel":"user"';

function assetOfText(text: string): string | null {
  const at = text.indexOf(ASSET_TAG);
  if (at < 0) return null;
  const start = at + ASSET_TAG.length;
  const end = text.indexOf('"', start);
  return end < 0 ? null : text.slice(start, end);
}

const MARKET_MEMBER = /"(?:market|condition_id)":"([^"]*)"/;

export function namedMarketOfText(text: string): string | null {
  const m = MARKET_MEMBER.exec(text);
  return m ? m[1]! : null;
}

export const isHeartbeatText = (t: string): boolean =>
  t.includes('"event_type":"heartbeat"') || t.includes('"ct":"HEARTBEAT"') || t === "PONG" || t === "PING";

export const isEssentialText = (t: string): boolean =>
  t.includes('"event_type":"last_trade_price"') ||
  t.includes('"event_type":"LAST_TRADE_PRICE"') ||
  t.includes("order_snapshot") ||
  t.includes(USER_CHANNEL) ||
  t.includes("connectionClosed") ||
  t.includes("errorCode");

const passesWithoutMarkets = (t: string): boolean =>
  t.includes("connectionClosed") || t.includes("errorCode") || t.includes("order_snapshot") || t.includes(USER_CHANNEL);

export const isOrderBearingText = (t: string): boolean =>
  t.includes("order_snapshot") || t.includes(USER_CHANNEL) || t.includes("connectionClosed") || t.includes("errorCode");

// Keeps only the last book frame of each asset; the order of the rest is unchanged.
export function dedupeBookFrames(frames: string[]): string[] {
  const lastAt = new Map<string, number>();
  let books = 0;
  frames.forEach((f, i) => {
    if (!f.includes(BOOK_TAG)) return;
    const asset = assetOfText(f);
    if (asset === null) return;
    books += 1;
    lastAt.set(asset, i);
  });
  if (books <= lastAt.size) return frames;
  return frames.filter((f, i) => {
    if (!f.includes(BOOK_TAG)) return true;
    const asset = assetOfText(f);
    return asset === null || lastAt.get(asset) === i;
  });
}

// Every id under which a frame may name one of the window's markets.
const keySetCache = new WeakMap<object, Set<string>>();
export function windowKeySet(markets: ActiveMarkets): Set<string> {
  const cached = keySetCache.get(markets);
  if (cached) return cached;
  const keys = new Set<string>();
  const add = (v: unknown) => {
    if (v !== undefined && v !== null && v !== "") keys.add(String(v));
  };
  const addList = (v: unknown) => Array.isArray(v) && v.forEach(add);
  for (const m of Object.values(markets)) {
    if (!isPlainObject(m)) continue;
    marketKeys(m).forEach(add);
    addList(m.tokenIds);
    addList(m.clobTokenIds);
    for (const r of Array.isArray(m.runners) ? m.runners : []) {
      if (!isPlainObject(r)) continue;
      for (const k of ["id", "selectionId", "tokenId", "asset_id", "conditionId"]) add(r[k]);
      for (const route of [r.backRoute, r.layRoute]) if (isPlainObject(route)) add(route.tokenId);
      addList(r.routeTokenIds);
    }
  }
  keySetCache.set(markets, keys);
  return keys;
}

const EXEMPT_FROM_FILTER = ["_snapshot", "orders_reset", USER_CHANNEL, "connectionClosed", "errorCode"];

// True when the frame names an id and none of its named ids belongs to the window.
export function isForeignFrame(text: string, keys: Set<string>): boolean {
  if (!keys.size) return false;
  if (EXEMPT_FROM_FILTER.some((t) => text.includes(t))) return false;
  const market = namedMarketOfText(text);
  const asset = assetOfText(text);
  if (market === null && asset === null) return false;
  return !(market !== null && keys.has(market)) && !(asset !== null && keys.has(asset));
}

// ---- items ---------------------------------------------------------------------------------------------

const isOrderBearing = (item: unknown): boolean => !!(item as { [ORDER_BEARING]?: boolean } | null)?.[ORDER_BEARING];
const mark = <T extends object>(item: T): T => {
  (item as { [ORDER_BEARING]?: boolean })[ORDER_BEARING] = true;
  return item;
};

function flatten(items: ChangeItem[]): ChangeRecord[] {
  const out: ChangeRecord[] = [];
  for (const item of items) {
    if (!Array.isArray(item)) {
      out.push(item);
      continue;
    }
    const bearing = isOrderBearing(item);
    for (const r of item) {
      if (!isPlainObject(r)) continue;
      out.push(bearing && !isOrderBearing(r) ? mark({ ...r } as ChangeRecord) : (r as ChangeRecord));
    }
  }
  return out;
}

const itemKeyIs = (r: unknown, id: string): boolean => isPlainObject(r) && (String(r.id) === id || String(r.marketId) === id);

function withoutMarket(items: ChangeItem[], id: string): ChangeItem[] {
  const out: ChangeItem[] = [];
  for (const item of items) {
    if (!Array.isArray(item)) {
      if (!itemKeyIs(item, id)) out.push(item);
      continue;
    }
    const kept = item.filter((r) => !itemKeyIs(r, id));
    if (kept.length === item.length) out.push(item);
    else if (kept.length) out.push(isOrderBearing(item) ? mark(kept) : kept);
  }
  return out;
}

function conditionIdsOf(markets: ActiveMarkets): string[] {
  const ids = new Set<string>();
  const add = (v: unknown) => typeof v === "string" && v && ids.add(v);
  for (const m of Object.values(markets)) {
    if (!isPlainObject(m)) continue;
    add(m.conditionId);
    add(m.marketId);
    if (Array.isArray(m.sourceConditionIds)) m.sourceConditionIds.forEach(add);
    for (const r of Array.isArray(m.runners) ? m.runners : []) if (isPlainObject(r)) add(r.conditionId);
  }
  return [...ids];
}

// The markets a batch names that the window has.
function touchedKeys(markets: ActiveMarkets, items: ChangeRecord[]): Set<string> {
  const out = new Set<string>();
  for (const item of items) {
    if (!isPlainObject(item)) continue;
    const key = String(item.marketId ?? item.id);
    if (Object.hasOwn(markets, key)) out.add(key);
  }
  return out;
}

// ---- the pipeline -------------------------------------------------------------------------------------

export function createActiveMarketsPipeline(deps: PipelineDeps): ActiveMarketsPipeline {
  const clock: PipelineClock = {
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    requestFrame: (fn) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => fn()) : setTimeout(fn, 16)),
    ...deps.clock,
  };
  const undocked = deps.kind === "undocked";
  const hidden = deps.isHidden ?? (() => typeof document !== "undefined" && document.hidden);
  const report = deps.report ?? ((message, error) => console.error(message, error));
  const service = () => deps.marketService?.() ?? null;
  const settings = () => deps.foldSettings?.() ?? {};

  let markets: ActiveMarkets = {};
  let tail = "";
  let queue: ChangeItem[] = [];
  const bookHashes = new Map<string, string>();
  let landed: string[] = [];
  let orderVersion = 0;
  let disposed = false;

  // ---- commits and renders ----------------------------------------------------------------------

  let orderAppliedSinceCommit = false;
  let orderAppliedSinceRender = false;
  let frameRequested = false;
  let lastCommitAt = -Infinity;
  let lastRenderAt = -Infinity;
  let renderTimer: unknown = null;

  function render() {
    if (disposed) return;
    lastRenderAt = clock.now();
    const orderApplied = orderAppliedSinceRender;
    orderAppliedSinceRender = false;
    if (landed.length) {
      deps.books?.noteBooksLanded(landed);
      landed = [];
    }
    deps.render?.(markets, { orderApplied });
  }

  function requestRender() {
    if (hidden()) return render();
    if (frameRequested) return;
    frameRequested = true;
    clock.requestFrame(() => {
      frameRequested = false;
      render();
    });
  }

  function commit() {
    const now = clock.now();
    const next: ActiveMarkets = {};
    for (const [k, m] of Object.entries(markets)) next[k] = { ...m, _lastUpdateMs: now };
    markets = next;
    lastCommitAt = now;
    if (orderAppliedSinceCommit) {
      orderVersion += 1;
      orderAppliedSinceRender = true;
    }
    orderAppliedSinceCommit = false;
    requestRender();
  }

  // ---- queueing and flush scheduling ---------------------------------------------------------------

  let flushTimer: unknown = null;
  let flushing = false;
  let orderPending = false;

  function enqueue(item: ChangeItem, orderBearing: boolean) {
    if (orderBearing) mark(item);
    queue.push(item);
    // Usually one item over: drop the oldest plain item, leaving order items where they are.
    let from = 0;
    while (queue.length > QUEUE_LIMIT) {
      while (from < queue.length && isOrderBearing(queue[from])) from += 1;
      if (from >= queue.length) return;
      queue.splice(from, 1);
    }
  }

  function scheduleFlush() {
    if (disposed || flushTimer !== null || flushing) return;
    const delay = hidden() ? HIDDEN_FLUSH_MS : undocked ? UNDOCKED_FLUSH_MS : MAIN_FLUSH_MS;
    flushTimer = clock.setTimeout(() => {
      flushTimer = null;
      flush(false);
      if (queue.length && !flushing) scheduleFlush();
    }, delay);
  }

  function flush(priority: boolean) {
    if (disposed) return;
    if (undocked) undockedFlush(priority);
    else mainFlush();
  }

  // ---- undocked market window: folding on the page in slices --------------------------------------

  let lastFlushAt = -Infinity;

  function takeOrderBearing(): ChangeRecord[] {
    const bearing = queue.filter(isOrderBearing);
    if (!bearing.length) return [];
    queue = queue.filter((q) => !isOrderBearing(q));
    return flatten(bearing);
  }

  function undockedFlush(priority: boolean) {
    const svc = service();
    if (!svc || !queue.length || flushing) return;
    const started = clock.now();
    if (!priority && started - lastFlushAt < UNDOCKED_FLUSH_MS) return;
    lastFlushAt = started;
    flushing = true;
    const taken = queue;
    queue = [];
    orderPending = false;
    const ordered = [...taken.filter(isOrderBearing), ...taken.filter((q) => !isOrderBearing(q))];
    let batch = coalescePriceRecords(dropSupersededBooks(flatten(ordered), bookHashes));
    const notedBooks = deps.books?.hasPending() ? fullBookIds(batch) : [];
    if (!batch.length) return endUndockedFlush(notedBooks, false);
    batch = [...batch];
    let at = 0;

    const slice = () => {
      if (disposed) return;
      if (orderPending) {
        orderPending = false;
        const urgent = takeOrderBearing();
        if (urgent.length) batch.splice(at, 0, ...urgent);
      }
      const sliceStart = clock.now();
      const current = service() ?? svc;
      do {
        const record = batch[at]!;
        at += 1;
        try {
          const result = current.updateMarkets(markets, [record], settings());
          if (result?.updated) markets = result.updated;
          if (result?.actions?.length) deps.pushActions?.(result.actions);
          recordAppliedBookHashes([record], bookHashes);
        } catch (e) {
          report("Error updating markets in undocked window:", e);
        }
        if (isOrderBearing(record)) {
          orderAppliedSinceCommit = true;
          if (!(at < batch.length && isOrderBearing(batch[at]))) commit();
        }
      } while (at < batch.length && clock.now() - sliceStart < SLICE_MS);
      if (at < batch.length) {
        if (clock.now() - lastCommitAt >= COMMIT_EVERY_MS) commit();
        clock.setTimeout(slice, 0);
        return;
      }
      endUndockedFlush(notedBooks, true);
    };
    slice();
  }

  function endUndockedFlush(notedBooks: string[], applied: boolean) {
    if (notedBooks.length) landed.push(...notedBooks);
    if (applied) commit();
    flushing = false;
    if (queue.length) scheduleFlush();
  }

  // ---- main window: folding in the market-data worker ---------------------------------------------

  let worker: WorkerLike | null = null;
  let pending: ChangeItem[][] = [];
  let inFlight: { request: FoldRequest; fold: DisplayFold | null; books: string[]; items: ChangeRecord[] } | null = null;
  let failures = 0;
  let postTimer: unknown = null;
  let lastPostAt = -Infinity;
  let lastRoundTrip = 0;
  // Closed for 100 ms after each hand-off, by a timer, so hand-offs are never closer whatever the
  // clock's rounding.
  let cadenceOpen = true;
  let cadenceTimer: unknown = null;
  // The worker keeps its own copy of each market it folded, so a request carries only the change
  // items and the records the page changed itself since: a record with its ladder grids is tens
  // of kilobytes to copy. This is the page's record each worker copy stands for; a record that is
  // not (set, seeded, reprojected or pruned here) goes to the worker again with its next batch.
  const workerHolds = new Map<string, Rec>();
  // Order-bearing items already re-posted once after a failed batch.
  const retried = new WeakSet<object>();
  // What the page's ledger and token evidence say of the markets' runners, as the worker holds it.
  const handedTables = [
    ...(deps.ledgerViewsOf ? [createHandedTable("ledgerPositions", deps.ledgerViewsOf, report)] : []),
    ...(deps.tokenEvidenceOf ? [createHandedTable("tokenEvidence", deps.tokenEvidenceOf, report)] : []),
  ];
  // Whether the positions service confirmed that nothing is held, as last handed (null: not yet).
  let positionsEmptyHeld: boolean | null = null;
  const forgetHanded = () => {
    for (const t of handedTables) t.clear();
    positionsEmptyHeld = null;
  };

  // After a fold: a market whose handed tables its own result changes (a positions answer the
  // batch brought can turn the evidence rules over) is folded once more with the new tables, even
  // when nothing else comes for it.
  function refoldForViews(keys: Iterable<string>) {
    if (!handedTables.length) return;
    const again: ChangeRecord[] = [];
    for (const key of keys) {
      const market = markets[key];
      if (!isPlainObject(market)) continue;
      if (handedTables.some((t) => t.changesOf(key, market)?.changes)) again.push({ marketId: key } as ChangeRecord);
    }
    if (again.length) pending.push(again);
  }

  function mainFlush() {
    if (!queue.length) return;
    pending.push(queue);
    queue = [];
    // A worker that cannot keep up (or never started) must not grow the page without bound: the
    // oldest plain lists go first, as in the queue.
    let total = pending.reduce((n, l) => n + l.length, 0);
    for (let i = 0; total > QUEUE_LIMIT && i < pending.length; ) {
      if (pending[i]!.some(isOrderBearing)) i += 1;
      else total -= pending.splice(i, 1)[0]!.length;
    }
    requestPost();
  }

  // Hand-offs are at least 100 ms apart, and one runs as soon as it may once something waits for
  // it, so a trade waits for the worker only as long as the cadence asks. The next one is also
  // kept from running ahead of the render cadence: its result would only wait for that render.
  // `now`: called from a timer of its own, where nothing else is being queued, so a hand-off that
  // may run runs at once; elsewhere it waits for the end of the current task (the rest of an
  // event's frames).
  function requestPost(now = false) {
    if (disposed || !worker || inFlight || postTimer !== null || !cadenceOpen) return;
    if (!pending.length && !(queue.length && !hidden())) return;
    const hold = lastRenderAt + MAIN_RENDER_MS - lastRoundTrip - clock.now();
    if (now && hold <= 0) return postToWorker();
    postTimer = clock.setTimeout(
      () => {
        postTimer = null;
        postToWorker();
      },
      Math.max(0, hold),
    );
  }

  function closeCadence() {
    cadenceOpen = false;
    if (cadenceTimer !== null) clock.clearTimeout(cadenceTimer);
    cadenceTimer = clock.setTimeout(() => {
      cadenceTimer = null;
      cadenceOpen = true;
      requestPost(true);
    }, WORKER_POST_MS);
  }

  function postToWorker() {
    // Every way here (the cadence, a result, a restart) waits for the cadence: a timer queued
    // before a quick answer must not post again inside the 100 ms.
    if (!worker || inFlight || disposed || !cadenceOpen) return;
    // A hand-off takes what waits for the next flush too: the two 100 ms cadences would otherwise
    // add up, and a trade would wait for both. Hidden pages keep their slow flushes.
    if (queue.length && !hidden()) mainFlush();
    // That flush asked for a hand-off of its own; this is it.
    if (postTimer !== null) {
      clock.clearTimeout(postTimer);
      postTimer = null;
    }
    if (!pending.length) return;
    const lists = pending;
    pending = [];
    const items = dropSupersededBooks(flatten(lists.flat() as ChangeItem[]), bookHashes);
    if (!items.length) return;
    const current = markets;
    const s = settings();
    const touched = touchedKeys(current, items);
    const sent: ActiveMarkets = {};
    for (const key of touched) {
      if (workerHolds.get(key) === current[key]) continue;
      sent[key] = current[key]!;
      workerHolds.set(key, current[key]!);
    }
    const dropped = [...workerHolds.keys()].filter((key) => !Object.hasOwn(current, key));
    for (const key of dropped) workerHolds.delete(key);
    const request: FoldRequest = {
      currentActiveMarkets: sent,
      incomingBatchData: items,
      settings: s,
      takerFees: deps.takerRatesForTokens?.(conditionIdsOf(current)) ?? {},
      keep: true,
      ...(dropped.length ? { dropMarkets: dropped } : {}),
    };
    for (const t of handedTables) {
      const changed = t.changed(current, touched);
      if (changed) request[t.field] = changed;
    }
    const positionsEmpty = deps.positionsEmpty?.();
    if (typeof positionsEmpty === "boolean" && positionsEmpty !== positionsEmptyHeld) request.positionsEmpty = positionsEmptyHeld = positionsEmpty;
    inFlight = {
      request,
      fold: deps.displayFold?.() ?? null,
      books: deps.books?.hasPending() ? fullBookIds(items) : [],
      items,
    };
    // The cadence starts at the hand-off itself, not before the work that prepares it.
    lastPostAt = clock.now();
    closeCadence();
    try {
      worker.postMessage(request);
    } catch (e) {
      onWorkerFailure(worker, e);
    }
  }

  function onWorkerResult(data: unknown) {
    if (disposed) return;
    failures = 0;
    if (!isPlainObject(data) || data.type === "MARKET_REMOVED") return;
    if (!inFlight) return;
    lastRoundTrip = Math.min(MAIN_RENDER_MS, Math.max(0, clock.now() - lastPostAt));
    const result = data as unknown as Extract<WorkerResult, { updated: unknown }>;
    const done = inFlight;
    let updated: ActiveMarkets = isPlainObject(result.updated) ? { ...result.updated } : {};
    // A whole record is the worker's answer without a copy of its own: it is sent again next time.
    for (const key of Object.keys(updated)) workerHolds.delete(key);
    // Whose copy a change applies to: the record the worker holds, whatever the page did since.
    const patched = new Set<string>();
    if (isPlainObject(result.patches))
      for (const [key, patch] of Object.entries(result.patches as Record<string, RecordPatch>)) {
        const from = workerHolds.get(key);
        if (!from) continue;
        try {
          const next = applyRecordPatch(from, patch);
          if (isPlainObject(next)) {
            updated[key] = next;
            patched.add(key);
          }
        } catch (e) {
          workerHolds.delete(key);
          report("Error applying folded market changes:", e);
        }
      }
    const fold = deps.displayFold?.();
    const svc = service();
    if (svc && fold && done.fold && (fold.tickView !== done.fold.tickView || fold.centsFold !== done.fold.centsFold)) {
      try {
        updated = svc.reprojectMarketsDisplay(updated).updated ?? updated;
        // The worker's copies are on the grid of the request: the page's go back to it.
        patched.clear();
      } catch (e) {
        report("Error reprojecting folded markets:", e);
      }
    }
    const now = clock.now();
    let next: ActiveMarkets | null = null;
    for (const [key, market] of Object.entries(updated)) {
      // A market removed while its fold was in flight stays removed.
      if (!Object.hasOwn(markets, key) || !isPlainObject(market)) continue;
      next ??= { ...markets };
      const runners = Array.isArray(market.runners)
        ? market.runners.map((r) => (isPlainObject(r) ? { ...r, _updateCount: (Number(r._updateCount) || 0) + 1 } : r))
        : market.runners;
      next[key] = { ...market, runners, _lastUpdateMs: now };
    }
    // The counts and times added here are the page's own; the worker's copy still stands for it.
    for (const key of Object.keys(updated)) {
      const shown = next && Object.hasOwn(next, key) ? next[key] : undefined;
      if (shown && patched.has(key)) workerHolds.set(key, shown);
      else workerHolds.delete(key);
    }
    if (next) markets = next;
    refoldForViews(Object.keys(updated));
    recordAppliedBookHashes(done.items, bookHashes);
    if (done.books.length) landed.push(...done.books);
    if (Array.isArray(result.actions) && result.actions.length) deps.pushActions?.(result.actions);
    if (done.items.some(isOrderBearing)) {
      orderVersion += 1;
      orderAppliedSinceRender = true;
    }
    inFlight = null;
    renderThrottled();
    requestPost();
  }

  function renderThrottled() {
    if (renderTimer !== null) return;
    const since = clock.now() - lastRenderAt;
    if (since >= MAIN_RENDER_MS) return render();
    renderTimer = clock.setTimeout(() => {
      renderTimer = null;
      render();
    }, MAIN_RENDER_MS - since);
  }

  function onWorkerFailure(failed: WorkerLike, error: unknown) {
    if (disposed) return;
    const lost = inFlight;
    inFlight = null;
    // What a failed worker holds is unknown: every market goes to it (or its successor) again.
    workerHolds.clear();
    forgetHanded();
    if (lost) requeueOrderBearing(lost.items, error);
    if (failed !== worker) return;
    failures += 1;
    if (failures > MAX_WORKER_RESTARTS) {
      clock.setTimeout(postToWorker, 0);
      return;
    }
    try {
      failed.terminate();
    } catch {
      // already gone
    }
    startWorker();
    clock.setTimeout(postToWorker, 0);
  }

  // Own fills and snapshots of a failed batch go round once more; a second failure drops them, so
  // one item that breaks the fold cannot hold the pipeline up.
  function requeueOrderBearing(items: ChangeRecord[], error: unknown) {
    const again: ChangeRecord[] = [];
    for (const item of items) {
      if (!isOrderBearing(item)) continue;
      if (retried.has(item)) {
        report("Error folding market updates in worker, dropping an order update:", error);
        continue;
      }
      retried.add(item);
      again.push(item);
    }
    if (again.length) pending.unshift(mark(again));
  }

  function startWorker() {
    if (!deps.createWorker) return;
    let w: WorkerLike;
    try {
      w = deps.createWorker();
    } catch (e) {
      report("Failed to start the market-data worker:", e);
      worker = null;
      return;
    }
    worker = w;
    workerHolds.clear();
    forgetHanded();
    w.onmessage = (e) => onWorkerResult(e?.data);
    w.onerror = (e) => onWorkerFailure(w, e);
    w.onmessageerror = (e) => onWorkerFailure(w, e);
  }

  if (!undocked) startWorker();

  // ---- intake -------------------------------------------------------------------------------------------

  function ownKeys(): Set<string> {
    const id = deps.windowMarketId?.() ?? null;
    const market = (id !== null ? markets[id] : undefined) ?? Object.values(markets)[0];
    const keys = new Set(marketKeys(market));
    if (id) keys.add(id);
    return keys;
  }

  function addStreamUpdate({ payload }: { payload: unknown }) {
    if (disposed) return;
    let text: string;
    if (typeof payload === "string") text = payload;
    else if (payload !== null && typeof payload === "object") text = `${JSON.stringify(payload)}\r\n`;
    else return;
    const split = splitStreamFrames(tail, text);
    tail = split.tail;
    if (!split.frames.length) return;
    for (const f of split.frames) deps.offerFastTape?.(f);
    const pageHidden = hidden();
    const keys = windowKeySet(markets);
    const hasMarkets = Object.keys(markets).length > 0;
    for (const frameText of dedupeBookFrames(split.frames)) {
      if (!frameText.trim()) continue;
      if (frameText.includes(MARKET_CHANNEL)) deps.markMarketFrame?.(clock.now());
      if (isHeartbeatText(frameText)) continue;
      const essential = isEssentialText(frameText);
      if (!essential && (pageHidden || !undocked)) continue;
      if (!hasMarkets && !passesWithoutMarkets(frameText)) continue;
      if (isForeignFrame(frameText, keys)) continue;
      let frame: unknown;
      try {
        frame = JSON.parse(frameText);
      } catch {
        continue;
      }
      intakeFrame(frame, frameText);
    }
  }

  function intakeFrame(frame: unknown, frameText: string) {
    deps.books?.observeSocketFrame(frame);
    let records: ChangeRecord[] = marketChangesFromFrame({ streamUpdate: frame, activeMarkets: markets }, deps.userContext);
    const prepared = isPlainObject(frame) && Array.isArray(frame._pb) ? (frame._pb.filter(isPlainObject) as ChangeRecord[]) : [];
    if (prepared.length) records = [...records, ...prepared];
    if (deps.tradedWriter) records = extractTradePrints(records, deps.tradedWriter, clock.now());
    const orderBearing = isOrderBearingText(frameText) || prepared.length > 0;
    if (!records.length) return;
    if (undocked) {
      const own = ownKeys();
      const kept = records.filter((r) => own.has(String(r.marketId ?? r.id)));
      if (!kept.length) return;
      enqueue(kept, orderBearing);
      if (orderBearing) {
        orderPending = true;
        flush(true);
      } else scheduleFlush();
      return;
    }
    enqueue(records, orderBearing);
    scheduleFlush();
    requestPost();
  }

  function queueMarketUpdates(items: unknown) {
    if (disposed) return;
    const list = (Array.isArray(items) ? items : [items]).filter((i) => i !== null && i !== undefined) as ChangeItem[];
    for (const item of list) enqueue(item, true);
    if (!list.length) return;
    if (undocked) orderPending = true;
    scheduleFlush();
    if (!undocked) requestPost();
  }

  // ---- markets ----------------------------------------------------------------------------------------

  function forgetBookHashes(tokens: Iterable<string>) {
    for (const t of tokens) bookHashes.delete(String(t));
  }

  function removeMarket(marketId: string) {
    const id = String(marketId);
    const market = markets[id];
    if (isPlainObject(market))
      for (const r of Array.isArray(market.runners) ? market.runners : [])
        if (isPlainObject(r)) forgetBookHashes([r.id, r.selectionId, r.tokenId, r.asset_id].filter((v) => v != null).map(String));
    if (Object.hasOwn(markets, id)) {
      // Readers holding the old map or record keep them whole; the map is replaced, never emptied.
      const { [id]: _gone, ...rest } = markets;
      markets = rest;
    }
    workerHolds.delete(id);
    queue = withoutMarket(queue, id);
    pending = pending.map((list) => withoutMarket(list, id) as ChangeItem[]).filter((l) => l.length);
    if (!undocked && worker)
      try {
        worker.postMessage({ type: "REMOVE_MARKET", marketId: id });
      } catch {
        // the next failure handler restarts the worker
      }
    render();
  }

  return {
    addStreamUpdate,
    queueMarketUpdates,
    notePing: () => deps.markMarketFrame?.(clock.now()),
    markets: () => markets,
    addMarket(market) {
      const id = isPlainObject(market) ? String(market.marketId ?? "") : "";
      if (!id || Object.hasOwn(markets, id)) return false;
      markets = { ...markets, [id]: market };
      render();
      return true;
    },
    replaceMarket(next, previous) {
      const id = isPlainObject(next) ? String(next.marketId ?? "") : "";
      if (!id || Object.hasOwn(markets, id)) return false;
      const oldId = isPlainObject(previous) ? String(previous.marketId ?? "") : "";
      const rest = { ...markets };
      if (oldId) delete rest[oldId];
      markets = { ...rest, [id]: next };
      render();
      return true;
    },
    removeMarket,
    setMarkets(next) {
      markets = next;
      render();
    },
    forgetBookHashes,
    bookHashes,
    orderVersion: () => orderVersion,
    queueLength: () => queue.length,
    start() {
      if (!disposed) return;
      disposed = false;
      if (!undocked) {
        startWorker();
        requestPost();
      }
      if (queue.length) scheduleFlush();
    },
    dispose() {
      disposed = true;
      flushing = false;
      inFlight = null;
      if (flushTimer !== null) clock.clearTimeout(flushTimer);
      if (postTimer !== null) clock.clearTimeout(postTimer);
      if (renderTimer !== null) clock.clearTimeout(renderTimer);
      if (cadenceTimer !== null) clock.clearTimeout(cadenceTimer);
      flushTimer = postTimer = renderTimer = cadenceTimer = null;
      cadenceOpen = true;
      try {
        worker?.terminate();
      } catch {
        // already gone
      }
      worker = null;
    },
  };
}

