// Sweep protection in a market window: keeps the detector's watches and books current from the
// market store, reads books the channel has not delivered, and on an alarm cancels the runner's
// resting orders on that side. The market store, bet service, book reads and frame input come in
// through small interfaces so the watcher runs without the window's providers.
import { tokenOfOrder } from "../positions/close-planning";
import type { FastTapeConsumer } from "./fast-tape";
import { createSweepDetector, type BookSide, type SweepAlarm, type SweepConstants, type SweepDetector, type SweepTimers, type WatchSpec } from "./sweep-detector";

export interface SweepRoute {
  tokenId?: string | null;
  routeType?: string;
}
export interface SweepOrder {
  id?: string;
  orderId?: string;
  tokenId?: string;
  price?: unknown;
  size?: unknown;
  sizeMatched?: unknown;
  sizeRemaining?: unknown;
  displayIntent?: { displaySide?: string } | null;
  [key: string]: unknown;
}
export interface SweepRunner {
  selectionId: string;
  runnerName?: string;
  backRoute?: SweepRoute | null;
  layRoute?: SweepRoute | null;
  activeOrders?: { unmatched?: readonly SweepOrder[] } | null;
}
export interface SweepMarket {
  marketId: string;
  status?: string;
  closed?: boolean;
  runners: readonly SweepRunner[];
  [key: string]: unknown;
}

export const SWEEP_TEXT = Object.freeze({
  firedBack: { key: "market.sweepProtection.firedBack", text: "Sweep Protection cancelled Back orders on {{runner}}" },
  firedLay: { key: "market.sweepProtection.firedLay", text: "Sweep Protection cancelled Lay orders on {{runner}}" },
});

export interface SweepWatcherDeps {
  // Installs the one consumer of the window's market-channel frames (null detaches it).
  frameInput: { setFastTapeConsumer(consumer: FastTapeConsumer | null): void };
  // Reads books of the given tokens without gap filling; answers [] on failure.
  readBooks(tokenIds: string[]): Promise<readonly unknown[]>;
  cancelBet(request: { bets: SweepOrder[]; marketId: string }): Promise<unknown>;
  isOwnCancelled(orderId: string): boolean;
  warn(message: { key: string; text: string; vars: { runner: string } }): void;
  setSweepWatchActive(active: boolean): void;
  isCryptoUpDownMarket(market: SweepMarket): boolean;
  displaySideOf?(order: SweepOrder, runner: SweepRunner): "back" | "lay" | null;
  now?: () => number;
  timers?: SweepTimers;
  constants?: Partial<SweepConstants>;
}

export const BOOK_READ = Object.freeze({ missingMs: 1_000, firstRetryMs: 5_000, maxRetryMs: 60_000, checkMs: 1_000 });
export const CRYPTO_UP_DOWN_WINDOW_MS = 300;

export interface SweepWatcher {
  update(market: SweepMarket | null): void;
  stop(): void;
  readonly detector: SweepDetector;
}

// The store's orders carry their venue id as "betId"; other sources as "id" or "orderId".
const idOf = (o: SweepOrder) => String(o.id ?? o.orderId ?? o.betId ?? "");
const num = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : NaN;
};
const sharesOf = (o: SweepOrder) => {
  const rem = num(o.sizeRemaining);
  if (Number.isFinite(rem)) return rem;
  return num(o.size) - (Number.isFinite(num(o.sizeMatched)) ? num(o.sizeMatched) : 0);
};
const isClosed = (m: SweepMarket | null) => !!m && (m.status === "CLOSED" || m.closed === true);

// The side the order shows on: its display intent (as placed, or as the store keeps it), the
// store's display side, then the token it rests on.
function defaultDisplaySide(order: SweepOrder, runner: SweepRunner): "back" | "lay" | null {
  const stored = order._displayIntent as { displaySide?: unknown } | null | undefined;
  for (const side of [order.displayIntent?.displaySide, stored?.displaySide, order._displaySide])
    if (side === "back" || side === "lay") return side;
  const token = tokenOfOrder(order);
  if (token && token === runner.backRoute?.tokenId) return "back";
  if (token && token === runner.layRoute?.tokenId) return "lay";
  return null;
}

export function buildSweepWatches(market: SweepMarket, deps: Pick<SweepWatcherDeps, "isCryptoUpDownMarket" | "displaySideOf">): { pairs: { yes: string; no: string }[]; watches: WatchSpec[] } {
  const sideOf = deps.displaySideOf ?? defaultDisplaySide;
  const windowMs = deps.isCryptoUpDownMarket(market) ? CRYPTO_UP_DOWN_WINDOW_MS : undefined;
  const pairs: { yes: string; no: string }[] = [];
  const byKey = new Map<string, WatchSpec>();
  const runnerOfYes = new Map<string, SweepRunner>();
  for (const r of market.runners) if (r.backRoute?.tokenId) runnerOfYes.set(r.backRoute.tokenId, r);
  const watchOf = (runner: SweepRunner, bookSide: BookSide) => {
    const tokenId = runner.backRoute?.tokenId as string;
    const key = `${tokenId}|${bookSide}`;
    let w = byKey.get(key);
    if (!w) {
      w = { tokenId, bookSide, orders: [], windowMs, meta: { marketId: market.marketId, selectionId: runner.selectionId, side: bookSide === "bids" ? "back" : "lay", runnerName: runner.runnerName ?? "" } };
      byKey.set(key, w);
    }
    return w;
  };
  for (const runner of market.runners) {
    const yes = runner.backRoute?.tokenId;
    if (!yes) continue;
    const no = runner.layRoute?.tokenId ?? "";
    pairs.push({ yes, no });
    for (const order of runner.activeOrders?.unmatched ?? []) {
      const id = idOf(order);
      const side = sideOf(order, runner);
      const shares = sharesOf(order);
      // The price on the token the order rests on: the store keeps it as "rawPrice" beside the
      // display price.
      const raw = Number.isFinite(num(order.rawPrice)) ? num(order.rawPrice) : num(order.price);
      if (!id || !side || !(shares > 0) || !Number.isFinite(raw)) continue;
      const token = tokenOfOrder(order);
      const price = token === no && no ? 1 - raw : raw;
      const bookSide: BookSide = side === "back" ? "bids" : "asks";
      watchOf(runner, bookSide).orders.push({ id, sourceId: id, price, shares });
      // In a two-runner market this runner's NO token is the other runner's YES token.
      const other = no && token === no ? runnerOfYes.get(no) : undefined;
      if (other && other !== runner) watchOf(other, bookSide === "bids" ? "asks" : "bids").orders.push({ id: `${id}~mirror`, sourceId: id, price: 1 - price, shares });
    }
  }
  return { pairs, watches: [...byKey.values()].filter((w) => w.orders.length) };
}

export function createSweepWatcher(deps: SweepWatcherDeps): SweepWatcher {
  const now = deps.now ?? (() => Date.now());
  const timers: SweepTimers = deps.timers ?? { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) };
  let market: SweepMarket | null = null;
  let stopped = false;
  let checkTimer: unknown = null;
  const reads = new Map<string, { since: number; next: number; delay: number }>();

  const detector = createSweepDetector({ onAlarm, isOwnCancelled: deps.isOwnCancelled, now, timers, constants: deps.constants });
  deps.frameInput.setFastTapeConsumer(detector);

  function onAlarm(alarm: SweepAlarm): void {
    if (stopped || !market || market.marketId !== alarm.marketId) return;
    const runner = market.runners.find((r) => r.selectionId === alarm.selectionId);
    if (!runner) return;
    const sideOf = deps.displaySideOf ?? defaultDisplaySide;
    const bets = (runner.activeOrders?.unmatched ?? []).filter((o) => sideOf(o, runner) === alarm.side && !deps.isOwnCancelled(idOf(o)));
    if (!bets.length) return;
    deps.cancelBet({ bets: [...bets], marketId: market.marketId }).catch(() => undefined);
    const text = alarm.side === "back" ? SWEEP_TEXT.firedBack : SWEEP_TEXT.firedLay;
    deps.warn({ ...text, vars: { runner: runner.runnerName ?? alarm.runnerName } });
  }

  function scheduleCheck(): void {
    if (stopped || checkTimer !== null || !detector.tokensWithoutBook().length) return;
    checkTimer = timers.set(() => {
      checkTimer = null;
      checkBooks();
      scheduleCheck();
    }, BOOK_READ.checkMs);
  }

  function checkBooks(): void {
    if (stopped || isClosed(market)) return;
    const t = now();
    const missing = new Set(detector.tokensWithoutBook());
    for (const token of [...reads.keys()]) if (!missing.has(token)) reads.delete(token);
    const due: string[] = [];
    for (const token of missing) {
      let state = reads.get(token);
      if (!state) reads.set(token, (state = { since: t, next: t + BOOK_READ.missingMs, delay: BOOK_READ.firstRetryMs }));
      if (t < state.next) continue;
      due.push(token);
      state.next = t + state.delay;
      state.delay = Math.min(BOOK_READ.maxRetryMs, state.delay * 2);
    }
    if (!due.length) return;
    deps.readBooks(due).then(
      (books) => {
        if (stopped) return;
        for (const book of Array.isArray(books) ? books : []) {
          const b = book as { asset_id?: unknown; tokenId?: unknown };
          const token = typeof b?.asset_id === "string" ? b.asset_id : typeof b?.tokenId === "string" ? b.tokenId : null;
          if (token) detector.seedBook(token, book as object);
        }
      },
      () => undefined,
    );
  }

  return {
    detector,
    update(next) {
      if (stopped) return;
      market = next;
      const built = next ? buildSweepWatches(next, deps) : { pairs: [], watches: [] };
      detector.setTokens(built.pairs);
      detector.setWatches(built.watches);
      deps.setSweepWatchActive(detector.isWatching());
      const t = now();
      for (const token of detector.tokensWithoutBook()) if (!reads.has(token)) reads.set(token, { since: t, next: t + BOOK_READ.missingMs, delay: BOOK_READ.firstRetryMs });
      scheduleCheck();
    },
    stop() {
      if (stopped) return;
      stopped = true;
      if (checkTimer !== null) timers.clear(checkTimer);
      checkTimer = null;
      detector.dispose();
      deps.frameInput.setFastTapeConsumer(null);
      deps.setSweepWatchActive(false);
    },
  };
}
