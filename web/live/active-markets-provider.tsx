// `ActiveMarketsProvider`: a window's live market records. It listens to the window's "stream-data"
// and "stream-ping" events and to payloads published inside the window, feeds the pipeline, and
// publishes each commit to the store that views subscribe to by market and runner key. It also
// seeds an undocked market window with its one market, runs the staleness checks and starts the
// background jobs registered for live windows.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "react-toastify";
import { isForce99TickLadder, resolveTickView, setCentsFold, setTickView } from "../ladder/ticks";
import { useServices } from "../ladder/services-hub";
import { takerRatesForTokens } from "../positions/fees";
import { latestPositionsEmpty } from "../positions/context";
import { ledgerViewsOfMarket, tokenEvidenceOfMarket } from "../positions/inventory";
import { emit, listen } from "../platform/shell";
import { isMainWindowLabel, isMarketViewLabel, isSingleLadderLabel } from "../shell/constants";
import { MainWindowContext } from "../shell/main-window";
import { UserSettingsContext } from "../shell/user-settings";
import { WINDOW_LABEL } from "../shell/window-identity";
import { useCoreOptional } from "../account/core-provider";
import { createActiveMarketsPipeline, type ActiveMarketsPipeline, type MarketFolder, type PipelineClock, type PipelineWindowKind, type WorkerLike } from "./active-markets-pipeline";
import { createActiveMarketsStore, EMPTY_ACTIVE_MARKETS_STORE, type ActiveMarkets, type ActiveMarketsStore } from "./active-markets-store";
import { offerToFastTape } from "./fast-tape";
import { scopedEventName, type Rec } from "./frames";
import { onLocalStreamPayload } from "./local-stream";
import { checkStaleness, HIDDEN_STALE_AFTER_MS, markAllStale, marketTokens, pruneBusyRunners, STALE_CHECK_MS } from "./market-lifecycle";
import { createMarketWorker } from "./market-worker-client";
import { lastMarketFrameSeen, lastSubscribedTokens, markMarketFrameSeen, onAppResume, onVisibilityChange, onWindowCollapsedChange, usePageVisible } from "./page-signals";
import { createBookResync, type BookResync } from "./resync";
import { fullBookIds, marketChangesFromBooks } from "./market-changes";
import { startLiveWindowJobs, type LiveWindowContext } from "./live-window-jobs";
import { marketHandoff } from "./market-handoff-port";
import { tradedStore } from "./traded";
import { useInterval } from "./worker-timers";
import { CurrentMarketContext, ActionsFnContext } from "./window-context";
import type { WorkerAction } from "./worker-core";

export interface MarketsRef {
  current: ActiveMarkets;
}

export interface ActiveMarketsStateValue {
  activeMarketsRef: MarketsRef;
  activeMarkets: ActiveMarkets;
}

export interface ActiveMarketsDispatchValue {
  addStreamUpdate: (update: { payload: unknown }) => void;
  addMarketFn: (market: Rec) => void;
  removeMarketFn: (marketId: string) => void;
  replaceMarketFn: (next: Rec, previous: Rec) => void;
  queueMarketUpdates: (items: unknown) => void;
}

export const ActiveMarketsStateContext = createContext<ActiveMarketsStateValue | null>(null);
export const ActiveMarketsDispatchContext = createContext<ActiveMarketsDispatchValue | null>(null);
export const ActiveMarketsStoreContext = createContext<ActiveMarketsStore | null>(null);

export function useActiveMarketsState(): ActiveMarketsStateValue {
  const value = useContext(ActiveMarketsStateContext);
  if (!value) throw new Error("useActiveMarketsState must be used within the ActiveMarketsProvider");
  return value;
}

export function useActiveMarketsDispatch(): ActiveMarketsDispatchValue {
  const value = useContext(ActiveMarketsDispatchContext);
  if (!value) throw new Error("useActiveMarketsDispatch must be used within the ActiveMarketsProvider");
  return value;
}

export function useActiveMarketsStore(): ActiveMarketsStore {
  return useContext(ActiveMarketsStoreContext) ?? EMPTY_ACTIVE_MARKETS_STORE;
}

// The provider's own state values: their markets are the store's snapshot, read when asked.
const LIVE_STATES = new WeakSet<ActiveMarketsStateValue>();

// A still store over a fixed map: what a tree that hands views their markets as plain state reads.
function fixedStore(markets: ActiveMarkets): ActiveMarketsStore {
  return { subscribe: () => () => {}, getSnapshot: () => markets, getOrderVersion: () => 0 };
}

// The store a view reads the window's markets from, to pick what it shows with a selector. Under
// the provider it is the live store; a tree that supplies only a markets state is read as a store
// of that state.
export function useActiveMarketsSource(): ActiveMarketsStore {
  const store = useContext(ActiveMarketsStoreContext);
  const state = useContext(ActiveMarketsStateContext);
  const given = state && !LIVE_STATES.has(state) ? state.activeMarkets : undefined;
  return useMemo(() => (given ? fixedStore(given) : (store ?? EMPTY_ACTIVE_MARKETS_STORE)), [given, store]);
}

export const MARKET_WINDOW_READY = "market-window-ready";
export const SEED_FAILED_NOTICE = "Couldn't load this market — reopen it";
export const SEED_LOGOUT_NOTICE = "Error loading market, logging out";
const INVALID_SIGN_IN = /401|Unauthorized|INVALID_SESSION_INFORMATION/;

interface MarketServiceLike extends MarketFolder {
  fetchActiveMarketsInfo?(args: { tokenIds: string[] }): Promise<Rec[]>;
  openMarketById?(target: Rec, options?: Rec): Promise<Rec>;
  hydrateTradedStore?(market: Rec): Promise<number> | number;
}

export interface ActiveMarketsProviderProps {
  children?: ReactNode;
  // Seams for tests; the page passes none.
  label?: string;
  kind?: PipelineWindowKind | null;
  marketService?: MarketServiceLike | null;
  createWorker?: () => WorkerLike;
  listenEvent?: typeof listen;
  clock?: Partial<PipelineClock>;
}

function kindOfLabel(label: string, main?: { isMainWindow: boolean; isMarketUndockWindow: boolean } | null): PipelineWindowKind | null {
  if (main?.isMainWindow ?? isMainWindowLabel(label)) return "main";
  // A single ladder's window reads its one market the way an undocked market window does.
  if ((main?.isMarketUndockWindow ?? isMarketViewLabel(label)) || isSingleLadderLabel(label)) return "undocked";
  return null;
}

function useOptionalServices(): { marketService: unknown } {
  try {
    return useServices();
  } catch {
    return { marketService: null };
  }
}

export function ActiveMarketsProvider({ children, label = WINDOW_LABEL, kind: givenKind, marketService: givenService, createWorker, listenEvent = listen, clock }: ActiveMarketsProviderProps) {
  const main = useContext(MainWindowContext);
  const kind = givenKind === undefined ? kindOfLabel(label, main) : givenKind;
  const services = useOptionalServices();
  const marketService = (givenService ?? (services.marketService as MarketServiceLike | null)) || null;
  const settingsValue = useContext(UserSettingsContext);
  const settings = (settingsValue?.settings ?? {}) as Rec;
  const core = useCoreOptional();
  const actionsFns = useContext(ActionsFnContext);
  const current = useContext(CurrentMarketContext);
  const currentMarketId = current?.currentActiveMarketId ?? null;

  const latest = useRef({ marketService, settings, core, actionsFns, currentMarketId });
  latest.current = { marketService, settings, core, actionsFns, currentMarketId };

  const [store] = useState(() => createActiveMarketsStore());

  const pipelineRef = useRef<ActiveMarketsPipeline | null>(null);
  const resyncRef = useRef<BookResync | null>(null);
  const [activeMarketsRef] = useState<MarketsRef>(() => ({
    get current() {
      return pipelineRef.current?.markets() ?? {};
    },
    set current(next: ActiveMarkets) {
      pipelineRef.current?.setMarkets(next);
    },
  }));

  if (!pipelineRef.current) {
    pipelineRef.current = createActiveMarketsPipeline({
      kind: kind ?? "undocked",
      windowMarketId: () => latest.current.currentMarketId,
      marketService: () => latest.current.marketService,
      foldSettings: () => ({
        ...latest.current.settings,
        currencyCode: latest.current.core?.currencyCode,
        currencyExchangeRates: latest.current.core?.currencyExchangeRates,
      }),
      displayFold: () => {
        const g = (latest.current.settings as Rec).marketGlobal;
        return { tickView: resolveTickView(g), centsFold: isForce99TickLadder(g) };
      },
      takerRatesForTokens,
      // The worker has no ledger: the main window hands it what this window's ledger says.
      ledgerViewsOf: kind === "main" ? (market: Rec) => ledgerViewsOfMarket(market) : undefined,
      // Nor the exchange's word on the tokens this window's balance refreshes gathered.
      tokenEvidenceOf: kind === "main" ? (market: Rec) => tokenEvidenceOfMarket(market) : undefined,
      positionsEmpty: kind === "main" ? latestPositionsEmpty : undefined,
      // Pages without module workers (the unit-test page) fold nothing in the main window.
      createWorker: kind === "main" ? (createWorker ?? (typeof Worker === "function" ? (createMarketWorker as unknown as () => WorkerLike) : undefined)) : undefined,
      pushActions: (a: WorkerAction[]) => latest.current.actionsFns?.pushActions(a),
      render: (markets, { orderApplied }) => {
        // Views hear the commit from the store; the provider itself does not re-render per frame.
        store.publish(markets, { orderApplied });
      },
      books: {
        hasPending: () => resyncRef.current?.hasPending() ?? false,
        observeSocketFrame: (f) => resyncRef.current?.observeSocketFrame(f),
        noteBooksLanded: (t) => resyncRef.current?.noteBooksLanded(t),
      },
      tradedWriter: (token, prints, now) => tradedStore().addLivePrints(token, prints, now),
      offerFastTape: offerToFastTape,
      markMarketFrame: markMarketFrameSeen,
      clock,
    });
  }
  const pipeline = pipelineRef.current;

  useEffect(() => {
    (globalThis as Record<string, unknown>).__activeMarketsRef = activeMarketsRef;
    return () => {
      if ((globalThis as Record<string, unknown>).__activeMarketsRef === activeMarketsRef) delete (globalThis as Record<string, unknown>).__activeMarketsRef;
    };
  }, [activeMarketsRef]);

  useEffect(() => {
    pipeline.start();
    return () => pipeline.dispose();
  }, [pipeline]);

  // Intake: the window's own stream events and payloads published inside the window.
  useEffect(() => {
    if (!kind) return;
    let gone = false;
    const stops: Array<() => void> = [];
    const readLabel = () => label;
    const hold = (p: Promise<() => void>) =>
      p.then(
        (stop) => (gone ? stop() : stops.push(stop)),
        () => {},
      );
    hold(listenEvent<unknown>(scopedEventName("stream-data", readLabel), (e) => pipeline.addStreamUpdate({ payload: e.payload })));
    hold(listenEvent<unknown>(scopedEventName("stream-ping", readLabel), () => pipeline.notePing()));
    stops.push(onLocalStreamPayload((payload) => pipeline.addStreamUpdate({ payload })));
    return () => {
      gone = true;
      for (const s of stops.splice(0)) s();
    };
  }, [kind, label, listenEvent, pipeline]);

  // The main window forgets a market whose window closed.
  useEffect(() => {
    if (kind !== "main") return;
    let gone = false;
    let stop: (() => void) | null = null;
    listenEvent<{ marketId?: string }>("market-window-closed", (e) => {
      const id = e.payload?.marketId;
      if (id) pipeline.removeMarket(String(id));
    }).then(
      (s) => (gone ? s() : (stop = s)),
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [kind, listenEvent, pipeline]);

  // Tick view and cents fold: the page's module state follows the settings, and the markets are
  // reprojected when either changes.
  const g = (settings.marketGlobal ?? {}) as Rec;
  const tickView = resolveTickView(g);
  const centsFold = isForce99TickLadder(g);
  const firstFold = useRef(true);
  useEffect(() => {
    setTickView(tickView);
    setCentsFold(centsFold);
    if (firstFold.current) {
      firstFold.current = false;
      return;
    }
    const svc = latest.current.marketService;
    const markets = pipeline.markets();
    if (!svc || !Object.keys(markets).length) return;
    try {
      const out = svc.reprojectMarketsDisplay(markets);
      if (out?.changed) pipeline.setMarkets(out.updated);
    } catch (e) {
      console.error("Error reprojecting markets:", e);
    }
  }, [tickView, centsFold, pipeline]);

  useUndockedSeeding({
    kind,
    pipeline,
    marketService,
    currentMarketId,
    setCurrentMarketId: current?.setCurrentActiveMarketId,
    core,
    pushActions: (a) => latest.current.actionsFns?.pushActions(a),
    freshBooks: () => resyncRef.current?.noteFeedResumed(),
  });

  // Staleness: undocked windows every 10 s; the main window prunes busy runners instead.
  const firstCheckAt = useRef<number | null>(null);
  useInterval(
    () => {
      const markets = pipeline.markets();
      if (kind === "main") {
        const out = pruneBusyRunners(markets);
        if (out.changed) pipeline.setMarkets(out.markets);
        return;
      }
      const now = Date.now();
      firstCheckAt.current ??= now;
      const out = checkStaleness(markets, { now, referenceMs: Math.max(lastMarketFrameSeen(), firstCheckAt.current), subscribedTokens: lastSubscribedTokens() });
      if (out.newlyStale.length) pipeline.forgetBookHashes(out.newlyStale);
      if (out.changed) pipeline.setMarkets(out.markets);
    },
    kind ? STALE_CHECK_MS : null,
  );

  const { staleReturns } = usePageVisible({ staleAfterMs: HIDDEN_STALE_AFTER_MS, observeVisible: false });
  useEffect(() => {
    if (!staleReturns || !kind) return;
    const out = markAllStale(pipeline.markets(), Date.now());
    pipeline.forgetBookHashes(out.tokens);
    pipeline.setMarkets(out.markets);
  }, [staleReturns, kind, pipeline]);

  // Books re-read when the page comes back, reconciled with the frames that came meanwhile.
  useEffect(() => {
    if (!kind) return;
    const resync = createBookResync({
      getMarkets: () => Object.entries(pipeline.markets()).map(([key, market]) => ({ key, market })),
      tokensOf: marketTokens,
      canFetch: () => typeof latest.current.marketService?.fetchActiveMarketsInfo === "function",
      fetchBooks: async (tokens) => (await latest.current.marketService?.fetchActiveMarketsInfo?.({ tokenIds: tokens })) ?? null,
      deliverBooks: (books) => {
        const records = marketChangesFromBooks({ books, activeMarkets: pipeline.markets() });
        if (records.length) pipeline.queueMarketUpdates(records);
        return fullBookIds(records);
      },
      forgetBookHashes: (tokens) => pipeline.forgetBookHashes(tokens),
    });
    resync.bind({ onVisibilityChange, onAppResume, onCollapsedChange: onWindowCollapsedChange });
    resyncRef.current = resync;
    return () => {
      resync.stop();
      if (resyncRef.current === resync) resyncRef.current = null;
    };
  }, [kind, pipeline]);

  // Background jobs of live windows (registered by their own modules).
  useEffect(() => {
    if (!kind) return;
    const ctx: LiveWindowContext = {
      isMainWindow: kind === "main",
      marketId: () => latest.current.currentMarketId,
      markets: () => pipeline.markets(),
      store,
      queueMarketUpdates: (items) => pipeline.queueMarketUpdates(items),
      forgetBookHashes: (tokens) => pipeline.forgetBookHashes(tokens),
      marketTokens,
    };
    return startLiveWindowJobs(ctx);
  }, [kind, pipeline, store, currentMarketId]);

  const addStreamUpdate = useCallback((u: { payload: unknown }) => pipeline.addStreamUpdate(u), [pipeline]);
  const dispatch = useMemo<ActiveMarketsDispatchValue>(
    () => ({
      addStreamUpdate,
      addMarketFn: (m) => void pipeline.addMarket(m),
      removeMarketFn: (id) => pipeline.removeMarket(id),
      replaceMarketFn: (next, previous) => void pipeline.replaceMarket(next, previous),
      queueMarketUpdates: (items) => pipeline.queueMarketUpdates(items),
    }),
    [pipeline, addStreamUpdate],
  );
  // One value for the provider's life: `activeMarkets` is the store's snapshot at the moment it is
  // read, so a reader that needs the whole map reads it in its callback instead of re-rendering.
  const [state] = useState<ActiveMarketsStateValue>(() => {
    const value: ActiveMarketsStateValue = {
      activeMarketsRef,
      get activeMarkets() {
        return store.getSnapshot();
      },
    };
    LIVE_STATES.add(value);
    return value;
  });

  return (
    <ActiveMarketsStoreContext.Provider value={store}>
      <ActiveMarketsDispatchContext.Provider value={dispatch}>
        <ActiveMarketsStateContext.Provider value={state}>{children}</ActiveMarketsStateContext.Provider>
      </ActiveMarketsDispatchContext.Provider>
    </ActiveMarketsStoreContext.Provider>
  );
}

// ---- seeding an undocked market window --------------------------------------------------------------

function useUndockedSeeding({
  kind,
  pipeline,
  marketService,
  currentMarketId,
  setCurrentMarketId,
  core,
  pushActions,
  freshBooks,
}: {
  kind: PipelineWindowKind | null;
  pipeline: ActiveMarketsPipeline;
  marketService: MarketServiceLike | null;
  currentMarketId: string | null;
  setCurrentMarketId?: (id: string | null) => void;
  core: ReturnType<typeof useCoreOptional>;
  pushActions: (actions: WorkerAction[]) => void;
  freshBooks: () => void;
}) {
  const coreRef = useRef(core);
  coreRef.current = core;
  const pushRef = useRef(pushActions);
  pushRef.current = pushActions;
  const opening = useRef(new Set<string>());
  useEffect(() => {
    if (kind !== "undocked" || !currentMarketId || !marketService) return;
    if (Object.keys(pipeline.markets()).length) return;
    let abandoned = false;
    const id = currentMarketId;
    const emitReady = (market: Rec) => void emit(MARKET_WINDOW_READY, { marketId: String(market.marketId ?? id), market }).catch(() => {});
    const fold = (market: Rec, failure: string): Rec => {
      try {
        const out = marketService.updateMarkets({ [String(market.marketId ?? id)]: market }, [], {});
        if (out?.actions?.length) pushRef.current(out.actions);
        return (out?.updated?.[String(market.marketId ?? id)] as Rec) ?? market;
      } catch (e) {
        console.error(failure, e);
        return market;
      }
    };
    (async () => {
      const handoff = marketHandoff();
      await handoff.waitForHandoff();
      if (abandoned) return;
      const entry = handoff.takeEntry(id);
      if (entry) {
        const { _pendingOpenReads: owed, ...raw } = entry as Rec & { _pendingOpenReads?: string[] };
        const market = fold(raw, "Error seeding market from handoff:");
        pipeline.setMarkets({ [String(market.marketId ?? id)]: market });
        emitReady(market);
        Promise.resolve()
          .then(() => marketService.hydrateTradedStore?.(market))
          .catch((e) => console.error("hydrateTradedStore failed:", e));
        handoff.runOwedReads?.({
          market,
          owed: Array.isArray(owed) ? owed : [],
          marketService,
          queueMarketUpdates: (items) => pipeline.queueMarketUpdates(items),
          requestFreshBooks: () => freshBooks(),
        });
        handoff.reportOpenPhases?.({ marketId: String(market.marketId ?? id) });
        return;
      }
      if (opening.current.has(id) || !marketService.openMarketById) return;
      opening.current.add(id);
      try {
        const opened = await marketService.openMarketById({ id, marketId: id, conditionId: id });
        if (abandoned) return;
        const openedId = String(opened.marketId ?? id);
        if (openedId !== id) setCurrentMarketId?.(openedId);
        const market = fold(opened, "Error processing initial market update:");
        if (!Object.hasOwn(pipeline.markets(), openedId)) pipeline.addMarket(market);
        emitReady(market);
      } catch (e) {
        if (abandoned) return;
        console.error("Error loading market:", e);
        const text = String((e as Error)?.message ?? e);
        if (INVALID_SIGN_IN.test(text)) {
          toast.error(SEED_LOGOUT_NOTICE);
          void coreRef.current?.logoutUser?.();
        } else toast.error(SEED_FAILED_NOTICE);
      } finally {
        opening.current.delete(id);
      }
    })();
    return () => {
      abandoned = true;
    };
  }, [kind, pipeline, marketService, currentMarketId, setCurrentMarketId]);
}

