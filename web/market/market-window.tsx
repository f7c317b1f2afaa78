// The market window: one market in a window of its own. From the top: the close warning, the
// information strip, the venue status banner and the view — the bets side panel, the tennis panel
// and the ladders of the shown runners. Panels widen the window, keeping it on its screen; the
// title bar carries collapse, the strip toggle and keep-on-top; a guard warns before the window
// closes over shares or resting orders.
import { lazy, Suspense, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";
import { ALL_KEY } from "../live/active-markets-store";
import { marketHead, runnersOfRecord, sameMarketHead, useMarketSelector } from "../live/market-selectors";
import { useWindowEvent } from "../account/core-provider";
import { useActiveMarketsStore } from "../live/active-markets-provider";
import { scopedEventName } from "../live/frames";
import { MarketContext, MarketDataContext, MarketStaticContext } from "../live/market-provider";
import { CurrentMarketContext } from "../live/window-context";
import { ScrollToLadderProvider } from "../ladder/bet-rows";
import { findRunner, resolveColumnKeys } from "../ladder/ladder-model";
import { ladderWidthForWindow } from "../ladder/runner-card-model";
import { LadderStrip } from "../ladder/ladder-strip";
import { CARD_GAP_PX, dynamicWindowDelta } from "../ladder/ladder-strip-model";
import { isFootballMarket } from "../ladder/market-presets";
import { MarketLadderProvider } from "../ladder/market-ladder";
import { useLadderShortcuts, useObservedWidth } from "../ladder/runner-ladder";
import { ServicesContext } from "../ladder/services-hub";
import { isCryptoUpDownMarket } from "../ladder/market-presets";
import { useAlwaysPinLadders } from "../ladder/single-ladder";
import { useBetStakes } from "../ladder/stake-store";
import type { StakeSelection } from "../ladder/stakes";
import { MainStatusBanner } from "../navigator/venue-status-banner";
import { placeBetsFromTrades } from "../positions/close-planning";
import { currentWindow, emit } from "../platform/shell";
import { LoadingContext } from "../shell/loading";
import { MainWindowContext } from "../shell/main-window";
import { useTitleBarActions } from "../shell/title-bar";
import { useUserSettings } from "../shell/user-settings";
import { registerCloseGuard } from "../shell/window-close";
import { WINDOW_LABEL } from "../shell/window-identity";
import { setPanelLogicalWidth } from "../shell/window-placement";
import { activeLadderColumnCount, openInsightWindow, openOrFocusWindow, readRememberedSize, rememberSize } from "../shell/window-open";
import { createWindowHintSender, flushWindowHint, restoreWindowSize } from "../shell/window-arrange";
import { resolveWindowPlacement } from "../shell/window-placement";
import { windowSlotRelease } from "../shell/window-slots";
import { setWindowCollapsed } from "../live/page-signals";
import { useTranslation } from "react-i18next";
import { useRadarMappings } from "./radar-mappings";
import { useOpenNextCryptoWindow } from "./crypto-next-window";
import { BetsSidePanel } from "./bets-side-panel";
import { CryptoPriceViewPrompt, cryptoPromptStep } from "./crypto-price-view-prompt";
import { EventMarketsMenu } from "./event-markets-menu";
import { useLadderCountResize } from "./ladder-count-resize";
import { MarketGridView } from "./market-grid-view";
import { useFootballChartEnabled } from "./football-chart-setting";
import { useIsTennisLiveTracked, useTennisLiveScore } from "./live-scores";
import {
  addPing,
  BETS_PANEL_PX,
  closeWarning,
  closeWarningTexts,
  COLLAPSED_HEIGHT_PX,
  countdownLevel,
  countdownText,
  CLOSE_ANYWAY_DEAD_MS,
  createResizeQueue,
  FOOTBALL_PANEL_PX,
  MARKET_LOADER_MS,
  marketTitle,
  fittedWindowWidth,
  ladderPxOfWindow,
  LADDER_WIDTH_DEBOUNCE_MS,
  OWN_RESIZE_MS,
  ORDER_LATENCY_SHOW_MS,
  orderLatency,
  panelsWidth,
  restPing,
  restPingTone,
  statsWindowRequest,
  statusColour,
  TENNIS_PANEL_PX,
  widenedFrame,
  type CloseWarning,
  type OpenPanels,
  type PingTone,
} from "./market-window-model";
import type { TennisMarket } from "./tennis-matrix-panel";
import type { TennisScore } from "./tennis-matrix";
import { StripFootballScore, StripTennisLine } from "./strip-live-line";

type Dict = Record<string, unknown>;

// The panels of one kind of market come with the first window that shows one: a window of any
// other market never loads their code (nor the crypto feeds and event reads behind its panel).
const TennisMatrixContainer = lazy(() => import("./tennis-matrix-panel").then((m) => ({ default: m.TennisMatrixContainer })));
const FootballChartContainer = lazy(() => import("./football-chart-container").then((m) => ({ default: m.FootballChartContainer })));
const CryptoWindowPanel = lazy(() => import("./crypto-window-panel").then((m) => ({ default: m.CryptoWindowPanel })));

const TONES: Record<PingTone, string> = { blue: "#60a5fa", amber: "#f59e0b", red: "#f87171" };
const dict = (v: unknown): Dict => (v && typeof v === "object" ? (v as Dict) : {});
const text = (v: unknown): string | undefined => (typeof v === "string" && v ? v : undefined);

export default function SingleMarketView({ label = WINDOW_LABEL }: { label?: string }) {
  const marketId = useContext(CurrentMarketContext)?.currentActiveMarketId ?? null;
  if (!marketId)
    return (
      <div className="pm-market-window" data-route="/marketView" data-testid="market-window" data-label={label}>
        Loading market
      </div>
    );
  return (
    <MarketLadderProvider marketId={marketId} isMainWindow={false}>
      <ScrollToLadderProvider>
        <MarketWindowPage marketId={marketId} />
      </ScrollToLadderProvider>
    </MarketLadderProvider>
  );
}

// The flatten entry of the shortcut settings when the pressed key is its key.
export function flattenKeyPress(shortcuts: unknown, key: unknown): { on: boolean } | null {
  const s = dict(shortcuts);
  const entry = dict(s.flattenMarket);
  if (!s.active || typeof key !== "string" || typeof entry.key !== "string" || !entry.key) return null;
  return entry.key.toLowerCase() === key.toLowerCase() ? { on: entry.on === true } : null;
}

// ---- ping pill ------------------------------------------------------------------------------------

export function PingPill() {
  const [pings, setPings] = useState<number[]>([]);
  const [latency, setLatency] = useState<{ text: string; tone: PingTone } | null>(null);
  useWindowEvent<unknown>(scopedEventName("stream-ping", () => WINDOW_LABEL), (e) => setPings((kept) => addPing(kept, e.payload)));
  useWindowEvent<unknown>(scopedEventName("stream-reconnecting", () => WINDOW_LABEL), () => setPings([]));
  useEffect(() => {
    let clear: ReturnType<typeof setTimeout> | undefined;
    const onLatency = (e: Event) => {
      if (clear) clearTimeout(clear);
      const shown = orderLatency((e as CustomEvent).detail);
      setLatency(shown);
      if (shown) clear = setTimeout(() => setLatency(null), ORDER_LATENCY_SHOW_MS);
    };
    window.addEventListener("pm-order-latency", onLatency);
    return () => {
      window.removeEventListener("pm-order-latency", onLatency);
      if (clear) clearTimeout(clear);
    };
  }, []);
  const rest = restPing(pings);
  return (
    <span title="Ping" data-testid="ping-pill" style={{ display: "inline-flex", gap: 4, fontSize: 10, padding: "0 4px", borderRadius: 3, background: "rgba(0,0,0,0.25)" }}>
      {latency ? (
        <span data-testid="order-latency" style={{ color: TONES[latency.tone] }}>
          {latency.text}
        </span>
      ) : null}
      {rest !== null ? (
        <span data-testid="rest-ping" data-tone={restPingTone(rest)} style={{ color: TONES[restPingTone(rest)] }}>
          {rest}ms
        </span>
      ) : null}
    </span>
  );
}

// ---- close warning --------------------------------------------------------------------------------

export function ClosePositionsWarningModal({ warning, onKeep, onClose }: { warning: CloseWarning; onKeep: () => void; onClose: () => void }) {
  const [armed, setArmed] = useState(false);
  const keep = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    keep.current?.focus();
    const h = setTimeout(() => setArmed(true), CLOSE_ANYWAY_DEAD_MS);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      onKeep();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      clearTimeout(h);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [onKeep]);
  const { title, text: body } = closeWarningTexts(warning);
  return (
    <div role="dialog" aria-modal="true" data-testid="close-warning" style={{ position: "fixed", inset: 0, zIndex: 50, display: "flex", alignItems: "center", justifyContent: "center", background: "rgba(0,0,0,0.55)" }}>
      <div style={{ maxWidth: 320, padding: 14, borderRadius: 6, background: "var(--qv-s1, #1c1917)", color: "var(--qv-t1, #e7e5e4)", fontSize: 12, display: "flex", flexDirection: "column", gap: 10 }}>
        <div style={{ fontWeight: 600, fontSize: 13 }}>{title}</div>
        <div data-testid="close-warning-text">{body}</div>
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
          <button ref={keep} type="button" className="qv-btn qv-btn--sm" data-testid="close-warning-keep" onClick={onKeep}>
            Keep open
          </button>
          <button type="button" className="qv-btn qv-btn--sm qv-btn--danger" data-testid="close-warning-close" disabled={!armed} onClick={() => armed && onClose()}>
            Close anyway
          </button>
        </div>
      </div>
    </div>
  );
}

// Registers the window's close guard. The answer is yes at once without a reason to warn or when
// the user turned the warning off; otherwise the window comes forward and the dialog decides.
export function useCloseGuard({ marketId, runners, skip, expand }: { marketId: string; runners: () => readonly unknown[]; skip: boolean; expand: () => Promise<void> }) {
  const [asking, setAsking] = useState<{ warning: CloseWarning; answer: (yes: boolean) => void } | null>(null);
  const latest = useRef({ runners, skip, expand });
  latest.current = { runners, skip, expand };
  useEffect(() => {
    let pending: ((yes: boolean) => void) | null = null;
    const unregister = registerCloseGuard({
      ask: async () => {
        const warning = closeWarning(latest.current.runners());
        if (!warning.reason || latest.current.skip) return true;
        const win = currentWindow();
        await win.unminimize().catch(() => {});
        await win.setFocus().catch(() => {});
        await latest.current.expand().catch(() => {});
        return new Promise<boolean>((resolve) => {
          pending = (yes) => {
            pending = null;
            setAsking(null);
            resolve(yes);
          };
          setAsking({ warning, answer: pending });
        });
      },
      abort: () => pending?.(false),
    });
    const onClosing = () => void emit("market-window-closed", { marketId }).catch(() => {});
    window.addEventListener("qv-window-closing", onClosing);
    return () => {
      unregister();
      window.removeEventListener("qv-window-closing", onClosing);
    };
  }, [marketId]);
  return asking;
}

// ---- the page -------------------------------------------------------------------------------------

function MarketWindowPage({ marketId }: { marketId: string }) {
  const store = useActiveMarketsStore();
  const { settings, updateSettings } = useUserSettings();
  const stat = useContext(MarketStaticContext);
  const market = useContext(MarketContext);
  const data = useContext(MarketDataContext);
  const services = useContext(ServicesContext);
  const mainWindow = useContext(MainWindowContext);
  const titleBar = useTitleBarActions();
  const { betStakeValues } = useBetStakes();
  useAlwaysPinLadders();
  // What the window shows of its market: every member but the per-frame ones, the runners as heads
  // (names, state, positions, orders). Frames that move only prices and ladder levels leave it, and
  // the window, alone; the ladders paint them from the store.
  const record = useMarketSelector(store, marketId, (markets) => marketHead(markets[marketId]), sameMarketHead);
  // The record as the store holds it now, for what a click or a question acts on.
  const recordNow = () => store.getSnapshot()[marketId] as Dict | undefined;
  const runners = useMemo(() => ((record?.runners as Dict[] | undefined) ?? []).map(dict), [record]);
  const global = dict(settings.global);
  const marketGlobal = dict(settings.marketGlobal);
  const tennisSettings = dict(settings.tennis);
  const footballSettings = dict(settings.football);
  const openNextCrypto = useOpenNextCryptoWindow();

  // ---- title
  const event = dict(record?.event);
  const eventName = text(record?.eventName) ?? text(event.name) ?? text(event.title);
  const marketName = text(record?.marketName) ?? text(record?.name);
  const title = marketTitle(eventName, marketName);
  const [shownTitle, setShownTitle] = useState(title);
  const setBarTitle = titleBar.setTitle;
  useEffect(() => {
    if (title) {
      setShownTitle(title);
      setBarTitle(title);
      currentWindow().setTitle(title).catch((e) => console.error("Error setting window title:", e));
    } else {
      currentWindow()
        .title()
        .then((t) => {
          setShownTitle(t);
          setBarTitle(t);
        })
        .catch((e) => console.error("Error getting window title:", e));
    }
  }, [title, setBarTitle]);

  // ---- panels and the window's width
  const tracked = useIsTennisLiveTracked({ conditionId: record?.conditionId, eventId: record?.eventId ?? event.id });
  const tennisScore = useTennisLiveScore({ market: record as never, active: tracked });
  const footballEnabled = useFootballChartEnabled(record);
  // The same football match the panel itself asks for: a football market of two runners or more.
  const footballMatch = !tracked && isFootballMarket(record as never);
  const betsAllowed = global.betsPanel === true;
  const [betsOpen, setBetsOpen] = useState(false);
  // The view the settings name when the window opens; the strip's toggle switches it.
  const [view, setView] = useState<"ladder" | "grid">(() => (global.defaultMarketView === "grid" ? "grid" : "ladder"));
  const ladderView = view === "ladder";
  const panels: OpenPanels = {
    bets: ladderView && betsAllowed && betsOpen,
    tennis: ladderView && tennisSettings.matrixEnabled === true && tracked && !!tennisScore && runners.length >= 2,
    football: ladderView && footballEnabled && !tracked,
  };
  const queue = useMemo(() => createResizeQueue(), []);
  // Resize events shortly after a resize the window made itself are its own: the remembered ladder
  // width follows the user's resizes only.
  const ownUntil = useRef(0);
  const markOwnResize = () => void (ownUntil.current = Date.now() + OWN_RESIZE_MS);
  const shownPanels = useRef<OpenPanels | null>(null);
  useEffect(() => {
    const before = shownPanels.current;
    shownPanels.current = panels;
    setPanelLogicalWidth(panelsWidth(panels));
    if (!before) return;
    const steps: Array<[number, string]> = [];
    if (before.tennis !== panels.tennis) steps.push([panels.tennis ? TENNIS_PANEL_PX : -TENNIS_PANEL_PX, "Failed to resize window for the tennis matrix:"]);
    if (before.football !== panels.football) steps.push([panels.football ? FOOTBALL_PANEL_PX : -FOOTBALL_PANEL_PX, "Failed to resize window for the runner chart panel:"]);
    if (before.bets !== panels.bets) steps.push([panels.bets ? BETS_PANEL_PX : -BETS_PANEL_PX, "Failed to resize window for side panel:"]);
    for (const [delta, failure] of steps)
      void queue.run(() => {
        markOwnResize();
        return resizeBy(delta);
      }, failure);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [panels.bets, panels.tennis, panels.football]);

  // ---- collapse
  const [collapsed, setCollapsed] = useState(false);
  const heightBefore = useRef<number | null>(null);
  const collapsing = useRef<Promise<void>>(Promise.resolve());
  const setCollapse = useCallback(
    (on: boolean) => {
      collapsing.current = collapsing.current.then(async () => {
        const win = currentWindow();
        try {
          const scale = (await win.scaleFactor().catch(() => 1)) || 1;
          const inner = await win.innerSize();
          const width = inner.width / scale;
          if (on) {
            await flushWindowHint(win);
            heightBefore.current = inner.height / scale;
            markOwnResize();
            await win.setSize({ type: "Logical", width, height: COLLAPSED_HEIGHT_PX });
          } else if ((heightBefore.current ?? 0) > COLLAPSED_HEIGHT_PX) {
            markOwnResize();
            await win.setSize({ type: "Logical", width, height: heightBefore.current! });
          }
          setWindowCollapsed(on);
          setCollapsed(on);
        } catch (e) {
          console.error(on ? "Error collapsing market window:" : "Error expanding market window:", e);
        }
      });
      return collapsing.current;
    },
    [],
  );
  const collapsedRef = useRef(collapsed);
  collapsedRef.current = collapsed;

  // ---- title-bar actions
  const showInfoBar = marketGlobal.showInfoBar !== false;
  const { addAction, removeAction } = titleBar;
  const [onTop, setOnTop] = useState(false);
  const actionInputs = useRef({ updateSettings, mainWindow });
  actionInputs.current = { updateSettings, mainWindow };
  useEffect(() => {
    addAction({
      id: "toggle-always-on-top",
      order: 40,
      icon: onTop ? "⊙" : "○",
      name: onTop ? "Stop keeping window on top" : "Keep window on top",
      label: onTop ? "Stop keeping window on top" : "Keep window on top",
      onClick: () => {
        const next = !onTop;
        currentWindow()
          .setAlwaysOnTop(next)
          .then(() => {
            setOnTop(next);
            actionInputs.current.mainWindow?.setAlwaysOnTop(next);
          })
          .catch(() => {});
      },
    });
    addAction({
      id: "toggle-info-bar",
      order: 50,
      icon: "▤",
      name: showInfoBar ? "Hide market info bar" : "Show market info bar",
      label: showInfoBar ? "Hide market info bar" : "Show market info bar",
      onClick: () => actionInputs.current.updateSettings("marketGlobal.showInfoBar", !showInfoBar),
    });
    addAction({
      id: "toggle-market-collapse",
      order: 60,
      icon: collapsed ? "▾" : "▴",
      name: collapsed ? "Expand window" : "Collapse window",
      label: collapsed ? "Expand window" : "Collapse window",
      onClick: () => void setCollapse(!collapsedRef.current),
    });
  }, [addAction, onTop, showInfoBar, collapsed, setCollapse]);
  useEffect(
    () => () => {
      for (const id of ["toggle-always-on-top", "toggle-info-bar", "toggle-market-collapse"]) removeAction(id);
    },
    [removeAction],
  );

  // ---- match statistics and top holders
  const radar = useRadarMappings();
  const { i18n } = useTranslation();
  const mapping = radar.getRadarDataForEvent(record?.eventId ?? event.id);
  const firstShown = stat?.displayedRunnerIds?.[0] ?? (runners[0] ? String(runners[0].selectionId ?? runners[0].id) : undefined);
  const latestForOpeners = useRef({ record: recordNow, eventName, marketName, language: i18n?.language, firstShown });
  latestForOpeners.current = { record: recordNow, eventName, marketName, language: i18n?.language, firstShown };
  useEffect(() => {
    if (!mapping) return;
    addAction({
      id: "open-radar",
      order: 25,
      icon: "◎",
      name: "Match stats",
      label: "Match stats",
      onClick: () => {
        const l = latestForOpeners.current;
        const { label, ...options } = statsWindowRequest(mapping, l, l.language);
        void openOrFocusWindow(label, options).catch((e) => console.error("Error opening match stats:", e));
      },
    });
    return () => removeAction("open-radar");
  }, [mapping, addAction, removeAction]);
  useEffect(() => {
    addAction({
      id: "open-top-holders",
      order: 30,
      icon: "☰",
      name: "Top holders",
      label: "Top holders",
      onClick: () => {
        const l = latestForOpeners.current;
        const record = l.record();
        if (!record) return;
        const runner = findRunner(record, l.firstShown ?? "");
        void openInsightWindow({ market: record as never, selectionId: l.firstShown, runnerName: text(runner?.runnerName) ?? text(runner?.name), tab: "holders" }).catch((e) =>
          console.error("Error opening top holders:", e),
        );
      },
    });
    return () => removeAction("open-top-holders");
  }, [addAction, removeAction]);

  // ---- close guard
  const asking = useCloseGuard({
    marketId,
    runners: () => runnersOfRecord(recordNow()),
    skip: marketGlobal.skipCloseWithPositionWarning === true,
    expand: () => (collapsedRef.current ? setCollapse(false) : Promise.resolve()),
  });

  // ---- the loader while the market's data is on its way: at most MARKET_LOADER_MS, gone as soon
  // as the runners arrive
  const loader = useContext(LoadingContext);
  const hasRunners = runners.length > 0;
  const loaderUp = useRef(false);
  const hasRunnersRef = useRef(hasRunners);
  hasRunnersRef.current = hasRunners;
  const stopLoaderRef = useRef<() => void>(() => {});
  useEffect(() => {
    if (!loader || hasRunnersRef.current) return;
    loaderUp.current = true;
    loader.startLoading({ text: "Loading market data..." });
    const stop = () => {
      if (!loaderUp.current) return;
      loaderUp.current = false;
      loader.stopLoading();
    };
    stopLoaderRef.current = stop;
    const h = setTimeout(stop, MARKET_LOADER_MS);
    return () => {
      clearTimeout(h);
      stop();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [marketId]);
  useEffect(() => {
    if (hasRunners) stopLoaderRef.current();
  }, [hasRunners]);

  // ---- ladders
  const displayed = stat?.displayedRunnerIds?.length ? stat.displayedRunnerIds : runners.map((r) => String(r.selectionId ?? r.id));
  const [stake, setStake] = useState<StakeSelection | null>(() => betStakeValues[0] ?? null);
  useEffect(() => setStake((s) => (s && betStakeValues.some((p) => p.id === s.id) ? s : (betStakeValues[0] ?? s))), [betStakeValues]);
  const [centre, setCentre] = useState(false);
  useEffect(() => {
    if (global.enableAutoScroll === false) return;
    const h = setTimeout(() => setCentre(true), 1_000);
    return () => clearTimeout(h);
  }, [marketId, global.enableAutoScroll]);

  const dynamic = marketGlobal.dynamicLadderWidth === true;
  // ---- remembered size, fitting and remembered ladder widths
  const placement = resolveWindowPlacement(settings);
  const remembering = placement === "rememberLast";
  const wasRemembering = useRef(remembering);
  useEffect(() => {
    const before = wasRemembering.current;
    wasRemembering.current = remembering;
    const win = currentWindow();
    if (!remembering) {
      if (before) void windowSlotRelease(win).catch(() => {});
      return;
    }
    markOwnResize();
    void restoreWindowSize(win as never, { extraLogicalWidth: panelsWidth(shownPanels.current ?? panels) }).catch(() => {});
    return createWindowHintSender(win as never, { isCollapsed: () => collapsedRef.current });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [remembering]);

  const fitted = useRef(false);
  const runnerCount = Math.max(1, displayed.length);
  const footballKind = panels.football ? "soccer" : null;
  useEffect(() => {
    // The fit waits for the shown ladders to be chosen: until then every runner counts as shown.
    if (fitted.current || remembering || !dynamic || !ladderView || !runners.length || (stat && !stat.displayedRunnerIds?.length)) return;
    fitted.current = true;
    void (async () => {
      const win = currentWindow();
      const monitor = await win.currentMonitor().catch(() => null);
      const scale = (await win.scaleFactor().catch(() => 1)) || 1;
      const width = fittedWindowWidth({
        stored: readRememberedSize(footballKind),
        rowWidth: marketGlobal.ladderRowWidth,
        runners: runnerCount,
        columns: activeLadderColumnCount(settings as never),
        panels: panelsWidth(panels),
        workAreaWidth: monitor ? monitor.workArea.size.width / scale : null,
      });
      const inner = await win.innerSize();
      if (Math.abs(inner.width / scale - width) <= 1) return;
      markOwnResize();
      await win.setSize({ type: "Logical", width, height: inner.height / scale });
    })().catch((e) => console.error("Error fitting dynamic ladder window on mount:", e));
  });

  const widthInputs = useRef({ panels: 0, runnerCount, footballKind, on: false });
  widthInputs.current = { panels: panelsWidth(panels), runnerCount, footballKind, on: dynamic && ladderView && !collapsed };
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      if (Date.now() < ownUntil.current) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        const w = widthInputs.current;
        if (!w.on) return;
        try {
          const px = ladderPxOfWindow(window.innerWidth, w.panels, w.runnerCount);
          if (px > 0 && readRememberedSize(w.footballKind) !== px) rememberSize(px, w.footballKind);
        } catch (e) {
          console.error("Error persisting dynamic ladder px:", e);
        }
      }, LADDER_WIDTH_DEBOUNCE_MS);
    };
    window.addEventListener("resize", onResize);
    return () => {
      if (timer) clearTimeout(timer);
      window.removeEventListener("resize", onResize);
    };
  }, []);

  // ---- the crypto price-view question
  const cryptoMarket = useMemo(() => isCryptoUpDownMarket(record as never), [record]);
  const [priceViewDismissed, setPriceViewDismissed] = useState(false);
  const priceViewAsking = cryptoMarket && !priceViewDismissed && runners.length > 0 && cryptoPromptStep(settings as never, true) === "ask";

  // ---- keyboard shortcuts
  const askingRef = useRef(asking || priceViewAsking);
  askingRef.current = asking || priceViewAsking;
  useLadderShortcuts({
    stake,
    setStake,
    setCentre,
    blocked: () => !!askingRef.current,
    passDisabledStakeKeys: true,
    intercept: (e) => {
      const flatten = flattenKeyPress(settings.shortcuts, e.key);
      if (!flatten) return false;
      e.preventDefault();
      e.stopPropagation();
      if (flatten.on && !e.repeat) trade();
      return true;
    },
  });

  // ---- widths
  const stripRef = useRef<HTMLDivElement>(null);
  const width = useObservedWidth(stripRef, true, `${collapsed}|${view}`);
  // A card added or removed with dynamic widths moves the window's edge by one card, never leaving
  // less than one card beside the panels.
  // The strip moves the window for the cards it adds or removes itself; the count's own fitting
  // then leaves the window alone.
  const stripMoved = useRef(false);
  const followCardsNow = (delta: number) => {
    stripMoved.current = true;
    const step = dynamicWindowDelta({ innerWidth: window.innerWidth, delta, runnerWidth: Math.abs(delta) - CARD_GAP_PX, panels: panelsWidth(panels) });
    if (!step) return;
    void queue.run(() => {
      markOwnResize();
      return resizeBy(step);
    }, "Error resizing dynamic ladder window:");
  };
  // One function for the window's life, so that the memoised strip is not rendered for it.
  const followRef = useRef(followCardsNow);
  followRef.current = followCardsNow;
  const followCards = useCallback((delta: number) => followRef.current(delta), []);

  // ---- the number of open ladders: kept as a setting, the window fitted to it
  useLadderCountResize({
    count: stat?.displayedRunnerIds?.length ?? 0,
    settings: settings as Dict,
    updateSettings,
    panels: panelsWidth(panels),
    kind: footballKind,
    ladderView,
    movedByStrip: () => {
      const moved = stripMoved.current;
      stripMoved.current = false;
      return moved;
    },
    runnerWidth: dynamic && ladderView && width > 0 ? ladderWidthForWindow(width, runnerCount, resolveColumnKeys(dict(settings.ladderColumns).active).length).runnerWidth : null,
    resizeTo: (target, failure) =>
      void queue.run(async () => {
        const win = currentWindow();
        const scale = (await win.scaleFactor().catch(() => 1)) || 1;
        const inner = (await win.innerSize()).width / scale;
        const wanted = target(inner);
        if (wanted === null) return;
        markOwnResize();
        await resizeBy(wanted - inner);
      }, failure),
  });

  // ---- trade (close every position)
  const [closing, setClosing] = useState(false);
  const trade = () => {
    const live = recordNow();
    if (closing || !market?.tradesValue?.show || live?.status !== "OPEN") return;
    setClosing(true);
    placeBetsFromTrades({
      trades: market.marketTrade,
      currentMarket: live,
      marketDefinitions: stat?.marketDefinitions,
      settings: settings as Dict,
      betService: services?.betService as never,
      unMatchedBets: data?.unMatchedBets as Dict[] | undefined,
    })
      .catch((e) => console.error("Error closing the market's positions:", e))
      .finally(() => setClosing(false));
  };

  const cryptoSlug = text(event.slug) ?? text(record?.slug) ?? text(dict((record?.events as unknown[] | undefined)?.[0]).slug);

  const tennisMarket = useMemo<TennisMarket | null>(
    () => (record && runners.length >= 2 ? ({ ...(record as object), marketId, runners } as unknown as TennisMarket) : null),
    [record, runners, marketId],
  );

  return (
    <div className="pm-market-window" data-route="/marketView" data-testid="market-window" style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      {asking ? <ClosePositionsWarningModal warning={asking.warning} onKeep={() => asking.answer(false)} onClose={() => asking.answer(true)} /> : null}
      <CryptoPriceViewPrompt active={cryptoMarket} hasRunners={runners.length > 0} dismissed={priceViewDismissed} onDismiss={() => setPriceViewDismissed(true)} />
      {collapsed ? null : (
        <>
          {showInfoBar ? (
            <MarketStatusStrip
              record={record}
              title={shownTitle}
              width={width}
              onTrade={trade}
              tradeEnabled={!!market?.tradesValue?.show && !closing && record?.status === "OPEN"}
              proceeds={market?.tradesValue?.value ?? null}
              syncing={runners.some((r) => dict(r.runnerInventory).confirmed === false)}
              tennisToggle={tracked && !!tennisScore ? { on: tennisSettings.matrixEnabled === true, set: (on) => updateSettings("tennis.matrixEnabled", on) } : null}
              footballToggle={footballMatch ? { on: footballSettings.chartEnabled === true, set: (on) => updateSettings("football.chartEnabled", on) } : null}
              betsToggle={betsAllowed && ladderView ? { on: betsOpen, set: setBetsOpen } : null}
              language={i18n?.language}
              gridToggle={{ on: !ladderView, set: (grid) => setView(grid ? "grid" : "ladder") }}
              tracked={tracked}
              tennisScore={tennisScore}
              showLiveScores={global.showLiveScores}
            />
          ) : null}
          <MainStatusBanner />
          {cryptoSlug ? (
            <Suspense fallback={null}>
              <CryptoWindowPanel slug={cryptoSlug} closed={record?.status === "CLOSED"} openNext={openNextCrypto} />
            </Suspense>
          ) : null}
          {ladderView ? (
            <div style={{ display: "flex", flex: "1 1 auto", minHeight: 0 }}>
              {panels.bets ? <BetsSidePanel matched={(data?.matchedBets as Dict[] | undefined) ?? []} unmatched={(data?.unMatchedBets as Dict[] | undefined) ?? []} runners={runners} market={record} /> : null}
              {panels.tennis && tennisMarket ? (
                <div data-testid="tennis-panel" style={{ width: 240, flex: "0 0 240px", minHeight: 0 }}>
                  <Suspense fallback={null}>
                    <TennisMatrixContainer store={store as never} market={tennisMarket} score={tennisScore} />
                  </Suspense>
                </div>
              ) : null}
              {panels.football ? (
                <div data-testid="football-panel" style={{ width: FOOTBALL_PANEL_PX, flex: `0 0 ${FOOTBALL_PANEL_PX}px`, minHeight: 0 }}>
                  <Suspense fallback={null}>
                    <FootballChartContainer />
                  </Suspense>
                </div>
              ) : null}
              <div ref={stripRef} style={{ display: "flex", flex: "1 1 auto", minWidth: 0, minHeight: 0 }}>
                <LadderStrip marketId={marketId} shouldCenter={centre} setShouldCenter={setCentre} selectedBetStake={stake} onDynamicWindowResize={followCards} />
              </div>
            </div>
          ) : (
            <LiveMarketGridView marketId={marketId} stake={stake} setStake={setStake} centre={centre} setCentre={setCentre} />
          )}
        </>
      )}
    </div>
  );
}

// The grid shows prices as text: it alone follows every frame of the market while it is shown.
function LiveMarketGridView({ marketId, ...rest }: Omit<Parameters<typeof MarketGridView>[0], "record"> & { marketId: string }) {
  const store = useActiveMarketsStore();
  const record = useSyncExternalStore(
    (cb) => store.subscribe(cb, ALL_KEY),
    () => store.getSnapshot()[marketId] as Dict | undefined,
  );
  return <MarketGridView record={record} {...rest} />;
}

// Grows or shrinks the window by a logical width, keeping it inside its monitor's work area.
async function resizeBy(logicalDelta: number): Promise<void> {
  const win = currentWindow();
  const [outer, inner, pos, scale, monitor] = await Promise.all([win.outerSize(), win.innerSize(), win.outerPosition(), win.scaleFactor(), win.currentMonitor().catch(() => null)]);
  const s = scale || 1;
  const workArea = monitor ? { x: monitor.workArea.position.x, width: monitor.workArea.size.width } : null;
  const next = widenedFrame({ outerWidth: outer.width, innerWidth: inner.width, x: pos.x, y: pos.y, scale: s, workArea }, logicalDelta);
  if (next.x !== pos.x) await win.setPosition({ type: "Physical", x: next.x, y: pos.y });
  await win.setSize({ type: "Logical", width: next.innerWidth, height: inner.height / s });
}

// ---- strip ----------------------------------------------------------------------------------------

interface Toggle {
  on: boolean;
  set: (on: boolean) => void;
}

const money = (v: number) => `${v < 0 ? "-" : ""}$${Math.abs(v).toFixed(2)}`;

function useNow(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    const h = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(h);
  }, [on]);
  return now;
}

export function MarketStatusStrip({
  record,
  title,
  width,
  onTrade,
  tradeEnabled,
  proceeds,
  syncing,
  tennisToggle,
  footballToggle,
  betsToggle,
  gridToggle,
  language,
  tracked = false,
  tennisScore = null,
  showLiveScores,
}: {
  record: Dict | undefined;
  title: string;
  width: number;
  onTrade: () => void;
  tradeEnabled: boolean;
  proceeds: number | null;
  syncing: boolean;
  tennisToggle: Toggle | null;
  footballToggle?: Toggle | null;
  betsToggle: Toggle | null;
  gridToggle?: Toggle | null;
  language?: string;
  tracked?: boolean;
  tennisScore?: TennisScore | null;
  // The setting as stored: the football score shows unless it is false, a store record only when true.
  showLiveScores?: unknown;
}) {
  const status = record?.status;
  const inPlay = record?.inPlay === true || record?.inplay === true;
  const start = Date.parse(String(record?.marketStartTime ?? record?.gameStartTime ?? ""));
  const counting = !inPlay && !tennisScore && Number.isFinite(start) && start > Date.now();
  const now = useNow(counting);
  const countdown = counting ? countdownText(start, now) : null;
  const eventType = String(record?.eventTypeId ?? "");
  const stopped = status === "SUSPENDED" || status === "CLOSED";
  const profit = Number((record as Dict | undefined)?.marketProfit) || 0;
  const { t } = useTranslation();
  const box: CSSProperties = { display: "flex", alignItems: "center", gap: 8, padding: "2px 6px", fontSize: 11, minHeight: 22, background: statusColour(status, inPlay), color: "#fafaf9" };
  return (
    <div data-testid="market-status-strip" data-status={String(status ?? "")} style={box}>
      <span style={{ display: "inline-flex", minWidth: 0, flex: "0 1 auto" }}>
        <EventMarketsMenu record={record} name={text(record?.marketName) ?? title} language={language} />
      </span>
      {stopped ? (
        <>
          <span data-testid="market-status-text">{status === "SUSPENDED" ? t("market.status.suspended", "Suspended") : t("market.status.closed", "Closed")}</span>
          {profit !== 0 ? <span>{money(profit)}</span> : null}
        </>
      ) : eventType !== "7" && eventType !== "4339" ? (
        <>
          <button type="button" className="qv-btn qv-btn--xs" data-testid="market-trade" disabled={!tradeEnabled} onClick={onTrade}>
            {width > 0 && width < 260 ? "T" : "Trade"}
          </button>
          {proceeds !== null && Number.isFinite(proceeds) ? (
            <span title="Estimated proceeds if the closing order fills" style={{ color: proceeds > 0 ? "#4ade80" : proceeds < 0 ? "#f87171" : undefined }}>
              {money(proceeds)}
            </span>
          ) : null}
        </>
      ) : null}
      <StripFootballScore record={record} width={width} enabled={!tracked && showLiveScores !== false} />
      <StripTennisLine record={record} width={width} tracked={tracked} score={tennisScore} showLiveScores={showLiveScores === true} />
      {countdown ? (
        <span data-testid="market-countdown" data-level={countdownLevel(start, now)} className={countdownLevel(start, now) === "imminent" ? "animate-pulse" : undefined} style={{ fontVariantNumeric: "tabular-nums" }}>
          {countdown}
        </span>
      ) : null}
      <span style={{ flex: "1 1 auto" }} />
      {tennisToggle ? (
        <button type="button" className="qv-btn qv-btn--xs" data-testid="toggle-tennis" onClick={() => tennisToggle.set(!tennisToggle.on)}>
          {tennisToggle.on ? "Hide tennis matrix" : "Show tennis matrix"}
        </button>
      ) : null}
      {footballToggle ? (
        <button type="button" className="qv-btn qv-btn--xs" data-testid="toggle-football" onClick={() => footballToggle.set(!footballToggle.on)}>
          {footballToggle.on ? "Hide the runner chart panel" : "Show the runner chart panel"}
        </button>
      ) : null}
      {syncing ? <span title="Settling">syncing</span> : null}
      <PingPill />
      {gridToggle ? (
        <button type="button" className="qv-btn qv-btn--xs" data-testid="toggle-market-view" onClick={() => gridToggle.set(!gridToggle.on)}>
          {gridToggle.on ? "Ladder view" : "Grid view"}
        </button>
      ) : null}
      {betsToggle ? (
        <button type="button" className="qv-btn qv-btn--xs" data-testid="toggle-bets-panel" onClick={() => betsToggle.set(!betsToggle.on)}>
          {betsToggle.on ? "Hide bets panel" : "Show bets panel"}
        </button>
      ) : null}
    </div>
  );
}
