// The main window's home route: the filter bar and the event cards, match boxes and futures of
// the chosen category (or the crypto screens), the event dialog with its grouped markets, and
// opening a market in its own window.
import { createContext, memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "react-toastify";
import { categoryTags, sportCompetitions } from "../live/events-vocabulary";
import { useCoreOptional } from "../account/core-provider";
import { CryptoScreen } from "./crypto-screens";
import { Overlay, Panel, useDraggable } from "./dialogs";
import { displayPrices } from "./event-filter";
import {
  PINNED_GROUPS_KEY,
  PINNED_MIGRATED_KEY,
  competitionLabel,
  eventStatus,
  flagEmoji,
  layoutItems,
  orderGroups,
  pinnedGroupsOnLoad,
  statusColour,
  togglePinned,
  volumeOf,
  volumeText,
  volumeWeight,
  type LayoutItem,
} from "./home-model";
import { createMarketOpener, placedMarketWindowOpener, type MarketOpeningServices, type MarketWindowOpener } from "./market-opening";
import { ServicesContext } from "../ladder/services-hub";
import { refreshPendingMarket } from "../live/market-handoff";
import { useMarketFunctionsOptional } from "../shell/market-functions";
import { UserSettingsContext } from "../shell/user-settings";
import { MONEYLINE_GROUP, groupMarketsForDisplay, marketsOfSlug, moneylineRowOf, siblingMarkets, withExtraMarkets, type MarketGroup } from "./market-groups";
import { NavigatorFiltersProvider, prefetchSubcategory, trackVisibility, useEventWatchlist, useNavigatorEvents, useNavigatorFilters } from "./navigator-state";
import { memoryPages } from "./event-list";
import { navigatorQuery, type NavigatorFilters } from "./navigator-filters";
import { useTreeList, type TreeList } from "./tree-list";
import { useGamesBoard } from "./boards";
import { createEventTickStore, eventShapeKey, nextTick, subscribeStatusClock, tickClasses, type FlashKind, type TickState } from "./event-ticks";
import { competitionsIn, groupTree, inSubcategory, type TreeNode } from "./tree-model";
import { EventBackdrop } from "./proxied-image";
import type { CryptoWindowId, DateFilter } from "./navigator-filters";
import { venueCredentialsOf } from "./crypto-feeds";

type Rec = Record<string, unknown>;

export const OPEN_MARKET_FAILED = "Couldn't open this market — try again";

// ---- opening markets --------------------------------------------------------------------------------

// The placement-aware openers with the user's settings, unless a page sets its own.
let userSettings: () => Record<string, unknown> = () => ({});
const placedOpener = placedMarketWindowOpener(() => userSettings());
let windowOpener: MarketWindowOpener = placedOpener;
let openOnce: ReturnType<typeof createMarketOpener> | null = null;

export function setMarketWindowOpener(opener: MarketWindowOpener | null): void {
  windowOpener = opener ?? placedOpener;
  openOnce = null;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

type MenuShaper = { marketFromMenu?: (a: { target: Rec; event: Rec }) => Rec | null };

export function useOpenMarket() {
  const settings = useContext(UserSettingsContext)?.settings;
  const marketService = useContext(ServicesContext)?.marketService as MenuShaper | null | undefined;
  const functions = useMarketFunctionsOptional();
  const latest = useRef({ settings, marketService, functions });
  latest.current = { settings, marketService, functions };
  if (settings) userSettings = () => (latest.current.settings ?? {}) as Record<string, unknown>;
  return useCallback(async (market: Rec, options: { event?: Rec | null; onDone?: () => void } = {}) => {
    openOnce ??= createMarketOpener(windowOpener);
    const { marketService: svc, functions: fns } = latest.current;
    const services: MarketOpeningServices = {
      shape: typeof svc?.marketFromMenu === "function" ? (target, event) => svc.marketFromMenu!({ target, event }) : undefined,
      noteOpening: fns ? (m) => fns.noteMarketOpening(m) : undefined,
      readBehind: fns ? (m) => fns.readMarketBehindWindow(m) : undefined,
      handOver: (m, openedAt) => void refreshPendingMarket(m, { openedAt }),
    };
    try {
      await openOnce(market, options.event ?? null, { onDone: options.onDone, services });
    } catch (error) {
      console.warn("Error opening market window:", error);
      toast.error(OPEN_MARKET_FAILED);
    }
  }, []);
}

// ---- the screen ---------------------------------------------------------------------------------------

export default function HomeScreen() {
  return (
    <NavigatorFiltersProvider>
      <Home />
    </NavigatorFiltersProvider>
  );
}

const CATEGORIES: ReadonlyArray<[string, string]> = [["sports", "Sports"], ["crypto", "Crypto"], ["politics", "Politics"]];
const DATES: ReadonlyArray<[DateFilter, string]> = [["today", "Today"], ["tomorrow", "Tomorrow"], ["after", "After"], ["all", "All Dates"]];
const UP_DOWN_WINDOWS: ReadonlyArray<[CryptoWindowId, string]> = [["5m", "5 min"], ["15m", "15 min"], ["1h", "1 hour"], ["4h", "4 hours"], ["1d", "Daily"]];
const TARGET_WINDOWS: ReadonlyArray<[CryptoWindowId, string]> = [["1w", "Weekly"], ["1mo", "Monthly"], ["1y", "Yearly"]];

function Pill({ on, onClick, children, testId, title }: { on?: boolean; onClick: () => void; children: ReactNode; testId?: string; title?: string }) {
  return (
    <button type="button" aria-pressed={on ?? false} data-testid={testId} title={title} className={`qv-btn qv-btn--xs ${on ? "qv-btn--on" : ""}`} onClick={onClick}>
      {children}
    </button>
  );
}

function Home() {
  const nav = useNavigatorFilters();
  const f = nav.filters;
  const crypto = f.selectedTagSlug === "crypto";
  const sports = f.selectedTagSlug === "sports";
  const showCrypto = crypto && f.cryptoView === "markets";
  const searching = useMemo(() => navigatorQuery(f).isSearching, [f]);
  const treeFed = f.viewMode === "tree" && !searching && !showCrypto;
  const list = useNavigatorEvents({ enabled: !showCrypto && !treeFed });
  const watch = useEventWatchlist();
  const watchedIds = useMemo(() => new Set(watch.entries.map((e) => e.eventId)), [watch.entries]);
  const tree = useTreeList(f, watchedIds, treeFed);
  // Live-only grids offer only the sports with live games, by the games board when it is usable.
  const liveBoard = useGamesBoard({ enabled: sports && f.showLiveOnly && !treeFed && !searching });
  const pillBoard = treeFed ? tree.board : liveBoard.available && !liveBoard.pending ? liveBoard.events : null;
  const refresh = treeFed ? tree.refresh : list.refresh;
  const refreshing = treeFed && tree.refreshing;
  const shown = treeFed ? tree.events : list.events;
  useLayoutEffect(() => homeTicks.publish(shown), [shown]);
  const openMarket = useOpenMarket();
  const openFromList = useCallback((m: Rec, e: Rec) => void openMarket(m, { event: e }), [openMarket]);
  const core = useCoreOptional();
  const [dialog, setDialog] = useState<Rec | null>(null);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const [search, setSearch] = useState(f.searchQuery);
  useEffect(() => setSearch(f.searchQuery), [f.searchQuery]);

  return (
    <div data-route="/" data-testid="home-screen" className="flex h-full min-h-0 flex-col">
      <div className="flex flex-wrap items-center gap-1.5 border-b border-white/10 px-3 py-2 text-xs">
        {CATEGORIES.map(([slug, label]) => (
          <Pill key={slug} on={f.selectedTagSlug === slug} onClick={() => nav.setTagSlug(slug)} testId={`category-${slug}`}>
            {label}
          </Pill>
        ))}
        <span className="mx-1 h-4 w-px bg-white/10" />
        {crypto ? (
          <>
            <Pill on={f.cryptoView === "markets"} onClick={() => nav.setCryptoView("markets")}>Markets</Pill>
            <Pill on={f.cryptoView === "futures"} onClick={() => nav.setCryptoView("futures")}>Futures</Pill>
            {f.cryptoView === "markets"
              ? [...UP_DOWN_WINDOWS, ...TARGET_WINDOWS].map(([id, label]) => (
                  <Pill key={id} on={f.cryptoWindow === id} onClick={() => nav.setCryptoWindow(id)} testId={`crypto-window-${id}`}>
                    {label}
                  </Pill>
                ))
              : null}
          </>
        ) : null}
        {sports ? (
          <>
            <Pill on={f.selectedEventType === "matches"} onClick={() => nav.setEventType("matches")}>Matches</Pill>
            <Pill on={f.selectedEventType === "futures"} onClick={() => nav.setEventType("futures")}>Futures</Pill>
            {f.selectedEventType !== "futures" && !f.showLiveOnly
              ? DATES.map(([d, label]) => (
                  <Pill key={d} on={f.selectedDateFilter === d} onClick={() => nav.setDateFilter(d)} testId={`date-${d}`}>
                    {label}
                  </Pill>
                ))
              : null}
            {f.selectedEventType !== "futures" ? (
              <Pill on={f.showLiveOnly} onClick={nav.toggleShowLiveOnly} title="Show live matches only">Live</Pill>
            ) : null}
          </>
        ) : null}
        {!showCrypto ? (
          <>
            <Pill on={f.viewMode === "grid"} onClick={() => nav.setViewMode("grid")} testId="view-grid">Grid</Pill>
            <Pill on={f.viewMode === "tree"} onClick={() => nav.setViewMode("tree")} testId="view-tree">Tree</Pill>
            <Pill on={f.showWatchlistOnly} onClick={nav.toggleShowWatchlistOnly} title="Show favorites only" testId="watchlist-only">★</Pill>
            {!crypto ? (
              <select aria-label="Sort" value={f.selectedSortOrder} onChange={(e) => nav.setSortOrder(e.target.value as "volume")} className="h-6 rounded border border-white/10 bg-black/30 px-1">
                <option value="volume">Volume</option>
                <option value="startTime">Start time</option>
                <option value="title">Title</option>
              </select>
            ) : null}
            <button type="button" data-testid="navigator-refresh" className="qv-btn qv-btn--xs" onClick={refresh}>
              <span className={refreshing ? "inline-block animate-spin" : "inline-block"}>↻</span> Refresh
            </button>
          </>
        ) : null}
        <span className="flex-1" />
        {!showCrypto ? (
          <input
            type="search"
            data-testid="navigator-search"
            value={search}
            placeholder="Search markets"
            aria-label="Search markets"
            onChange={(e) => {
              setSearch(e.target.value);
              nav.setSearchQuery(e.target.value);
            }}
            className="h-6 w-48 rounded border border-white/10 bg-black/30 px-2 text-[var(--qv-t1)]"
          />
        ) : null}
      </div>
      {sports && !searching ? (
        <SportPills filters={f} tree={treeFed ? tree : null} board={pillBoard} listEmpty={!list.loading && !list.hasMore && list.events.length === 0} />
      ) : null}
      <div ref={setScroller} data-testid="home-scroller" className="min-h-0 flex-1 overflow-auto">
        <ScrollRoot.Provider value={scroller}>
        {showCrypto ? (
          <CryptoScreen windowId={f.cryptoWindow} credentials={venueCredentialsOf(core?.apiCreds)} onOpenMarket={(m, e) => void openMarket(m, { event: e })} />
        ) : treeFed ? (
          <TreeBody tree={tree} sports={sports} category={f.selectedTagSlug} liveOnly={f.showLiveOnly} onOpenEvent={setDialog} onOpenMarket={openFromList} />
        ) : (
          <EventList
            events={list.events}
            loading={list.loading}
            loadingMore={list.loadingMore}
            error={list.error}
            hasMore={list.hasMore}
            liveOnly={f.showLiveOnly}
            sports={sports}
            tree={f.viewMode === "tree"}
            category={f.selectedTagSlug}
            groupByCompetition={f.groupByCompetition}
            onLoadMore={list.loadMore}
            onRetry={list.retry}
            onOpenEvent={setDialog}
            onOpenMarket={openFromList}
          />
        )}
        </ScrollRoot.Provider>
      </div>
      {dialog ? <EventDialog event={dialog} onClose={() => setDialog(null)} onOpenMarket={(m) => void openMarket(m, { event: dialog })} /> : null}
    </div>
  );
}

// ---- the list -------------------------------------------------------------------------------------------------

interface EventListProps {
  events: Rec[];
  loading: boolean;
  loadingMore: boolean;
  error: string | null;
  hasMore: boolean;
  liveOnly: boolean;
  sports: boolean;
  tree: boolean;
  category: string;
  groupByCompetition: boolean;
  onLoadMore: () => void;
  onRetry: () => void;
  onOpenEvent: (e: Rec) => void;
  onOpenMarket: (m: Rec, e: Rec) => void;
}

const FIRST_ITEMS = 16;
const MORE_ITEMS = 12;

// Items render in steps (16, then 12 more per frame) so a long list never blocks a frame.
function useIncremental(count: number, firstKey: string): number {
  const [shown, setShown] = useState(FIRST_ITEMS);
  const key = useRef(firstKey);
  if (key.current !== firstKey) {
    key.current = firstKey;
    if (shown !== FIRST_ITEMS) setShown(FIRST_ITEMS);
  }
  useEffect(() => {
    if (shown >= count) return;
    const raf = typeof requestAnimationFrame === "function" ? requestAnimationFrame : (cb: () => void) => setTimeout(cb, 16) as unknown as number;
    const id = raf(() => setShown((s) => Math.min(count, s + MORE_ITEMS)));
    return () => (typeof cancelAnimationFrame === "function" ? cancelAnimationFrame(id) : clearTimeout(id));
  }, [shown, count]);
  return Math.min(shown, count);
}

function EventList(p: EventListProps) {
  const grid = typeof window === "undefined" || window.innerWidth >= 768;
  const items = useMemo(
    () => layoutItems(p.events, { sports: p.sports, groupByCompetition: p.groupByCompetition || (!grid && p.sports), grid }),
    [p.events, p.sports, p.groupByCompetition, grid],
  );
  const shown = useIncremental(items.length, items[0]?.key ?? "");
  const sentinel = useRef<HTMLDivElement>(null);
  const root = useContext(ScrollRoot);
  const all = shown >= items.length;
  useEffect(() => {
    const el = sentinel.current;
    if (!el || !all || !p.hasMore || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && p.onLoadMore(), { root, rootMargin: "400px" });
    io.observe(el);
    return () => io.disconnect();
  }, [all, p.hasMore, p.onLoadMore, root]);

  if (p.loading && !p.events.length) {
    return (
      <div data-testid="home-loading" className="grid grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-2 p-3">
        {Array.from({ length: 12 }, (_, i) => (
          <div key={i} className="h-[132px] animate-pulse rounded-md bg-white/5" />
        ))}
      </div>
    );
  }
  if (p.error && !p.events.length) {
    return (
      <div data-testid="home-error" className="p-6 text-center text-sm text-[var(--qv-t2)]">
        Couldn't load events.{" "}
        <button type="button" className="qv-btn qv-btn--xs" onClick={p.onRetry}>Retry</button>
      </div>
    );
  }
  if (!p.events.length) {
    return (
      <div data-testid="home-empty" className="p-6 text-center text-sm text-[var(--qv-t2)]">
        {p.liveOnly ? "Nothing in play." : "No events match your filters."}
      </div>
    );
  }
  if (p.tree) return <TreeView events={p.events} sports={p.sports} category={p.category} onOpenEvent={p.onOpenEvent} onOpenMarket={p.onOpenMarket} />;
  return (
    <div className="p-3">
      <div data-testid="home-grid" className="grid grid-flow-dense auto-rows-[minmax(132px,auto)] grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-2">
        {items.slice(0, shown).map((item) => (
          <NearItem key={item.key} className={item.kind === "future" && item.featured ? "row-span-2" : ""}>
            <Item item={item} onOpenEvent={p.onOpenEvent} onOpenMarket={p.onOpenMarket} />
          </NearItem>
        ))}
        {p.loadingMore ? Array.from({ length: 4 }, (_, i) => <div key={`more-${i}`} className="h-[132px] animate-pulse rounded-md bg-white/5" />) : null}
      </div>
      {p.loadingMore ? <div className="p-2 text-center text-xs text-[var(--qv-t3)]">Loading more markets…</div> : null}
      <div ref={sentinel} className="h-px" />
    </div>
  );
}

// ---- mounting near the viewport -------------------------------------------------------------------------

export const NEAR_MARGIN_PX = 1_500;
const ScrollRoot = createContext<Element | null>(null);
type NearWatch = (near: boolean, height: number) => void;
const nearObservers = new Map<Element | null, { io: IntersectionObserver; watches: Map<Element, NearWatch> }>();

function watchNear(root: Element | null, el: Element, watch: NearWatch): () => void {
  let entry = nearObservers.get(root);
  if (!entry) {
    const watches = new Map<Element, NearWatch>();
    const io = new IntersectionObserver((list) => list.forEach((x) => watches.get(x.target)?.(x.isIntersecting, x.boundingClientRect.height)), {
      root,
      rootMargin: `${NEAR_MARGIN_PX}px 0px`,
    });
    nearObservers.set(root, (entry = { io, watches }));
  }
  const e = entry;
  e.watches.set(el, watch);
  e.io.observe(el);
  return () => {
    e.watches.delete(el);
    e.io.unobserve(el);
    if (!e.watches.size) {
      e.io.disconnect();
      nearObservers.delete(root);
    }
  };
}

// A grid item mounts its content only within 1,500 px of the visible part of the list; far away
// it keeps its last measured height as a placeholder.
function NearItem({ className, children }: { className: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const root = useContext(ScrollRoot);
  const [near, setNear] = useState(() => typeof IntersectionObserver === "undefined");
  const [height, setHeight] = useState<number | null>(null);
  useEffect(() => {
    if (!ref.current || typeof IntersectionObserver === "undefined") return;
    return watchNear(root, ref.current, (isNear, h) => {
      if (!isNear && h > 0) setHeight(h);
      setNear(isNear);
    });
  }, [root]);
  return (
    <div ref={ref} data-near={String(near)} className={`min-h-[132px] ${className}`} style={!near && height !== null ? { height } : undefined}>
      {near ? children : null}
    </div>
  );
}

function Item({ item, onOpenEvent, onOpenMarket }: { item: LayoutItem; onOpenEvent: (e: Rec) => void; onOpenMarket: (m: Rec, e: Rec) => void }) {
  if (item.kind === "card") return <EventCard event={item.event} onOpen={onOpenEvent} onOpenMarket={onOpenMarket} />;
  if (item.kind === "future") return <FutureBox event={item.event} featured={item.featured} onOpen={onOpenEvent} />;
  return (
    <div data-testid={item.key} className="col-span-1 flex flex-col rounded-md border border-white/10 bg-[var(--qv-s1)] text-xs">
      <div className="flex items-center gap-1.5 border-b border-white/5 px-2 py-1 text-[var(--qv-t2)]">
        <span>{flagEmoji(item.flagCode)}</span>
        <span className="flex-1 truncate font-semibold">{item.label ?? "Other"}</span>
        <span className="w-10 text-center">1</span>
        {item.events.some((e) => displayPrices(e, true).length === 3) ? <span className="w-10 text-center">X</span> : null}
        <span className="w-10 text-center">2</span>
      </div>
      {item.events.map((e) => (
        <MatchRow key={String(e.id)} event={e} onOpen={onOpenEvent} onOpenMarket={onOpenMarket} />
      ))}
    </div>
  );
}

const cents = (p: number) => `${Math.round(p * 100)}¢`;

// ---- figures painted from the latest records -------------------------------------------------------------

// The latest record of every listed event; the prices and status lines below paint from it.
export const homeTicks = createEventTickStore();
const latestOf = (event: Rec): Rec => homeTicks.get(String(event.id ?? "")) ?? event;

// Runs `paint` with the event's latest record now and whenever a newer one is published.
function usePainted(event: Rec, paint: (e: Rec) => void, withClock = false): void {
  const id = String(event.id ?? "");
  const latest = useRef(paint);
  latest.current = paint;
  const fallback = useRef(event);
  fallback.current = event;
  useLayoutEffect(() => {
    const run = () => latest.current(homeTicks.get(id) ?? fallback.current);
    run();
    const stops = [homeTicks.subscribe(id, run), ...(withClock ? [subscribeStatusClock(run)] : [])];
    return () => stops.forEach((s) => s());
  }, [id, withClock]);
}

// A figure that ticks: each change replays the move (by the ordering value) and the flash.
export function PriceTick({ event, read, flash = "price", className = "" }: {
  event: Rec;
  read: (e: Rec) => { text: string; order: number | null } | null;
  flash?: FlashKind;
  className?: string;
}) {
  const ref = useRef<HTMLSpanElement>(null);
  const state = useRef<TickState | null>(null);
  usePainted(event, (e) => {
    const el = ref.current;
    if (!el) return;
    const v = read(e);
    const next = nextTick(state.current, v?.text ?? "", v?.order ?? null);
    if (next === state.current && el.firstChild) return;
    state.current = next;
    // Fresh elements per change, so the animations play again: the flash outside, the move inside.
    const c = tickClasses(next, flash);
    const inner = el.ownerDocument.createElement("span");
    inner.className = `inline-block ${c.flash}`.trim();
    const text = el.ownerDocument.createElement("span");
    text.className = `inline-block ${c.move}`.trim();
    text.textContent = next.value;
    inner.append(text);
    el.dataset.tick = next.direction;
    el.dataset.tickCount = String(next.count);
    el.replaceChildren(inner);
  });
  return <span ref={ref} data-testid="price-tick" className={className} />;
}

// The event's time line or live score, painted from its latest record and kept current.
export function LiveScoreLine({ event }: { event: Rec }) {
  const ref = useRef<HTMLSpanElement>(null);
  const state = useRef<TickState | null>(null);
  usePainted(
    event,
    (e) => {
      const el = ref.current;
      if (!el) return;
      const s = eventStatus(e, Date.now());
      const next = nextTick(state.current, s?.text ?? "", null);
      const changed = next !== state.current;
      state.current = next;
      if (el.textContent !== next.value) el.textContent = next.value;
      el.style.color = s ? statusColour(s.colour) : "";
      el.hidden = !s;
      if (changed && next.count > 0 && s?.colour === "live") {
        el.classList.remove("qv-flash-score");
        void el.offsetWidth;
        el.classList.add("qv-flash-score");
      }
    },
    true,
  );
  return <span ref={ref} data-testid="event-status" className="truncate" />;
}
LiveScoreLine.displayName = "LiveScoreLine";

const StatusLine = LiveScoreLine;

const priceOf = (sports: boolean, label: string) => (e: Rec) => {
  const p = displayPrices(e, sports).find((x) => x.label === label);
  return p ? { text: cents(p.price), order: p.price } : null;
};

// Cards re-render only when what they lay out changes; their figures paint themselves.
type CardProps = { event: Rec; onOpen: (e: Rec) => void; onOpenMarket?: (m: Rec, e: Rec) => void };
const sameCard = (a: CardProps & { featured?: boolean }, b: CardProps & { featured?: boolean }) =>
  a.onOpen === b.onOpen &&
  a.onOpenMarket === b.onOpenMarket &&
  a.featured === b.featured &&
  (a.event === b.event || eventShapeKey(a.event, displayPrices(a.event, true).map((p) => p.label)) === eventShapeKey(b.event, displayPrices(b.event, true).map((p) => p.label)));

function Star({ event }: { event: Rec }) {
  const watch = useEventWatchlist();
  const on = watch.isWatched(event.id);
  const title = on ? "Remove from watchlist" : "Add to watchlist";
  return (
    <span
      role="button"
      tabIndex={0}
      title={title}
      aria-label={title}
      aria-pressed={on}
      className={on ? "text-yellow-400" : "text-[var(--qv-t3)]"}
      onClick={(e) => {
        e.stopPropagation();
        watch.toggleWatchlist(event);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          e.stopPropagation();
          watch.toggleWatchlist(event);
        }
      }}
    >
      {on ? "★" : "☆"}
    </span>
  );
}

function Volume({ event }: { event: Rec }) {
  const v = volumeOf(event);
  const w = volumeWeight(v);
  return <span className={w === "hot" ? "font-bold text-orange-400" : w === "bold" ? "font-bold" : ""}>{volumeText(v)}</span>;
}

function useTracked(eventId: string) {
  const ref = useRef<HTMLElement | null>(null);
  useEffect(() => trackVisibility(ref.current, eventId), [eventId]);
  return ref;
}

export const EventCard = memo(function EventCard({ event, onOpen, onOpenMarket }: { event: Rec; onOpen: (e: Rec) => void; onOpenMarket: (m: Rec, e: Rec) => void }) {
  const id = String(event.id ?? "");
  const ref = useTracked(id);
  const sports = Array.isArray(event.tags) && event.tags.some((t) => (t as Rec)?.slug === "sports");
  const { label, flagCode } = competitionLabel(event);
  const moneyline = sports ? moneylineRowOf(event) : null;
  const prices = displayPrices(event, sports).slice(0, 3);
  const openMo = (e: MouseEvent | KeyboardEvent) => {
    e.stopPropagation();
    if (moneyline) onOpenMarket(moneyline.market, latestOf(event));
    else onOpen(latestOf(event));
  };
  return (
    <button
      ref={ref as RefObject<HTMLButtonElement>}
      type="button"
      data-testid={`event-card-${id}`}
      className="relative flex h-[132px] w-full flex-col overflow-hidden rounded-md border border-white/10 bg-[var(--qv-s1)] p-2 text-left text-xs [content-visibility:auto] [contain-intrinsic-size:auto_132px]"
      onClick={() => onOpen(latestOf(event))}
    >
      <EventBackdrop url={typeof event.image === "string" ? event.image : typeof event.icon === "string" ? event.icon : null} />
      <div className="relative flex items-start gap-1.5">
        {sports ? (
          <span className="flex-1 truncate font-semibold text-[var(--qv-t2)]">
            {flagEmoji(flagCode)} {label ?? ""}
          </span>
        ) : (
          <span data-testid="event-title" className="line-clamp-2 flex-1 font-semibold text-[var(--qv-t1)]">{String(event.title ?? "")}</span>
        )}
        {moneyline ? (
          <span role="button" tabIndex={0} title="Open Match Odds" data-testid="open-match-odds" className="qv-btn qv-btn--xs" onClick={openMo} onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && openMo(e)}>
            MO
          </span>
        ) : null}
      </div>
      {sports ? <div data-testid="event-title" className="relative mt-1 truncate font-semibold text-[var(--qv-t1)]">{String(event.title ?? "")}</div> : null}
      <div className="relative mt-1 flex flex-1 flex-col gap-0.5">
        {prices.map((p) => (
          <div key={p.label} className="flex justify-between gap-2">
            <span className="truncate text-[var(--qv-t2)]">{p.label}</span>
            <PriceTick event={event} read={priceOf(sports, p.label)} className="font-mono tabular-nums" />
          </div>
        ))}
      </div>
      <div className="relative flex items-center gap-2 text-[11px]">
        <Volume event={event} />
        <span className="flex-1" />
        <StatusLine event={event} />
        <Star event={event} />
      </div>
    </button>
  );
}, sameCard);

export const MatchRow = memo(function MatchRow({ event, onOpen, onOpenMarket }: { event: Rec; onOpen: (e: Rec) => void; onOpenMarket: (m: Rec, e: Rec) => void }) {
  const ref = useTracked(String(event.id ?? ""));
  const prices = displayPrices(event, true);
  const moneyline = moneylineRowOf(event);
  return (
    <div ref={ref as RefObject<HTMLDivElement>} data-testid={`match-row-${String(event.id)}`} className="flex items-center gap-1.5 px-2 py-1 hover:bg-white/5">
      <button type="button" className="flex min-w-0 flex-1 flex-col text-left" onClick={() => onOpen(latestOf(event))}>
        <span className="truncate text-[var(--qv-t1)]">{String(event.title ?? "")}</span>
        <StatusLine event={event} />
      </button>
      {prices.map((p) => (
        <button key={p.label} type="button" title={p.label} className="qv-btn qv-btn--xs w-10 font-mono" onClick={() => (moneyline ? onOpenMarket(moneyline.market, latestOf(event)) : onOpen(latestOf(event)))}>
          <PriceTick event={event} read={priceOf(true, p.label)} />
        </button>
      ))}
    </div>
  );
}, sameCard);
MatchRow.displayName = "MatchRow";
EventCard.displayName = "EventCard";

export const FutureBox = memo(function FutureBox({ event, featured, onOpen }: { event: Rec; featured: boolean; onOpen: (e: Rec) => void }) {
  const ref = useTracked(String(event.id ?? ""));
  const rows = displayPrices(event, false).slice(0, featured ? 4 : 2);
  return (
    <button
      ref={ref as RefObject<HTMLButtonElement>}
      type="button"
      data-testid={`future-box-${String(event.id)}`}
      className="relative flex h-full w-full flex-col gap-1 overflow-hidden rounded-md border border-white/10 bg-[var(--qv-s1)] p-2 text-left text-xs"
      onClick={() => onOpen(latestOf(event))}
    >
      <EventBackdrop url={typeof event.image === "string" ? event.image : null} />
      <span data-testid="event-title" className="relative line-clamp-2 font-semibold text-[var(--qv-t1)]">{String(event.title ?? "")}</span>
      {rows.map((r) => (
        <span key={r.label} className="relative flex justify-between gap-2">
          <span className="truncate text-[var(--qv-t2)]">{r.label}</span>
          <PriceTick event={event} read={priceOf(false, r.label)} className="font-mono" />
        </span>
      ))}
      <span className="relative mt-auto flex items-center gap-2 text-[11px]">
        <Volume event={event} />
        <span className="flex-1" />
        <StatusLine event={event} />
        <Star event={event} />
      </span>
    </button>
  );
}, sameCard);
FutureBox.displayName = "FutureBox";

// ---- the tree ---------------------------------------------------------------------------------------------

function TreeBody({ tree, sports, category, liveOnly, onOpenEvent, onOpenMarket }: {
  tree: TreeList;
  sports: boolean;
  category: string;
  liveOnly: boolean;
  onOpenEvent: (e: Rec) => void;
  onOpenMarket: (m: Rec, e: Rec) => void;
}) {
  const { t } = useTranslation();
  const note = tree.note;
  const noteText =
    note?.kind === "asOf"
      ? `List as of ${new Date(note.at).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit", hour12: false })}. It refreshes on its own.`
      : note?.kind === "partial"
        ? t("navigatorTree.partial")
        : note?.kind === "stillLoading"
          ? t("navigatorTree.stillLoading", { n: note.n })
          : null;
  return (
    <>
      {noteText ? (
        <div data-testid="tree-note" data-note={note!.kind} className="px-3 pt-2 text-[11px] text-[var(--qv-t3)]">
          {noteText}
        </div>
      ) : null}
      {tree.loading ? (
        <div data-testid="home-loading" className="p-6 text-center text-sm text-[var(--qv-t2)]">Loading…</div>
      ) : !tree.events.length ? (
        <div data-testid="home-empty" className="p-6 text-center text-sm text-[var(--qv-t2)]">
          {liveOnly ? "Nothing in play." : "No events match your filters."}
        </div>
      ) : (
        <TreeView events={tree.events} sports={sports} category={category} onOpenEvent={onOpenEvent} onOpenMarket={onOpenMarket} />
      )}
    </>
  );
}

function NodeHead({ node, depth }: { node: TreeNode; depth: number }) {
  return (
    <summary className={`cursor-pointer px-2 py-1 font-semibold text-[var(--qv-t1)] ${depth ? "pl-4" : ""}`}>
      {node.label} <span data-testid="node-total" className="text-[var(--qv-t3)]">{node.total}</span>
      {node.live ? <span data-testid="node-live" className="ml-1 text-red-500">{node.live} live</span> : null}
    </summary>
  );
}

// Events grouped by sport and competition (sports) or by the category's sub-tags, with counts.
function TreeView({ events, sports, category, onOpenEvent, onOpenMarket }: {
  events: Rec[];
  sports: boolean;
  category: string;
  onOpenEvent: (e: Rec) => void;
  onOpenMarket: (m: Rec, e: Rec) => void;
}) {
  const nodes = useMemo(() => groupTree(events, { sports, category, now: Date.now() }), [events, sports, category]);
  const matches = (list: Rec[]) => list.map((e) => <MatchNode key={String(e.id)} event={e} onOpenEvent={onOpenEvent} onOpenMarket={onOpenMarket} />);
  return (
    <div data-testid="home-tree" className="flex flex-col gap-1 p-3 text-xs">
      {nodes.map((n) => (
        <details key={n.key} open data-testid={`tree-node-${n.key}`} className="rounded border border-white/10">
          <NodeHead node={n} depth={0} />
          {n.children
            ? n.children.map((leaf) => (
                <details key={leaf.key} open data-testid={`tree-leaf-${leaf.key}`} className="border-t border-white/5">
                  <NodeHead node={leaf} depth={1} />
                  {matches(leaf.events)}
                </details>
              ))
            : matches(n.events)}
        </details>
      ))}
    </div>
  );
}

export const MatchNode = memo(function MatchNode({ event, onOpenEvent, onOpenMarket }: { event: Rec; onOpenEvent: (e: Rec) => void; onOpenMarket: (m: Rec, e: Rec) => void }) {
  const [open, setOpen] = useState(false);
  const id = String(event.id ?? "");
  const ref = useTracked(id);
  return (
    <div ref={ref as RefObject<HTMLDivElement>} data-testid={`match-node-${id}`}>
      <div className="flex w-full items-center gap-2 px-5 py-0.5 hover:bg-white/5">
        <button type="button" aria-expanded={open} className="flex min-w-0 flex-1 items-center gap-2 text-left" onClick={() => setOpen((o) => !o)}>
          <span>{open ? "▾" : "▸"}</span>
          <span className="flex-1 truncate">{String(event.title ?? "")}</span>
        </button>
        <StatusLine event={event} />
        <button type="button" className="qv-btn qv-btn--xs qv-btn--ghost" title="Open event" aria-label="Open event" onClick={() => onOpenEvent(event)}>⤢</button>
      </div>
      {open ? <EventMarketList event={event} onOpenMarket={(m) => onOpenMarket(m, event)} /> : null}
    </div>
  );
});
MatchNode.displayName = "MatchNode";

// ---- sport and competition pills -------------------------------------------------------------------------

const PREFETCH_AFTER_MS = 140;

function knownEmpty(f: NavigatorFilters, slug: string): boolean {
  const q = navigatorQuery({ ...f, selectedSubcategorySlug: slug, selectedRelatedTagSlug: "", searchQuery: "" });
  const page = memoryPages.get(q.queryKey);
  return page !== undefined && page !== null && page.events.length === 0 && !page.hasMore;
}

function SportPills({ filters: f, tree, board, listEmpty }: { filters: NavigatorFilters; tree: TreeList | null; board: Rec[] | null; listEmpty: boolean }) {
  const nav = useNavigatorFilters();
  const [menu, setMenu] = useState(false);
  const hover = useRef<ReturnType<typeof setTimeout> | null>(null);
  const chosen = useRef<HTMLButtonElement | null>(null);
  const hidden = new Set(f.hiddenSportSlugs);
  const sub = f.selectedSubcategorySlug;
  const liveBoard = f.showLiveOnly && board ? board.filter((e) => e.live === true) : null;
  const offered = categoryTags.filter((s) => {
    if (hidden.has(s.slug)) return false;
    if (s.slug === sub) return true;
    if (liveBoard) return liveBoard.some((e) => inSubcategory(e, s.slug));
    return tree !== null || !knownEmpty(f, s.slug);
  });
  const competitions = sub ? (tree ? competitionsIn(tree.unfiltered, sub) : sportCompetitions(sub)) : [];
  const related = f.selectedRelatedTagSlug;
  useEffect(() => chosen.current?.scrollIntoView?.({ block: "nearest", inline: "nearest" }), [sub, related]);
  // A chosen competition with nothing in it is let go.
  const empty = related !== "" && (tree ? !tree.loading && tree.events.length === 0 : listEmpty);
  useEffect(() => {
    if (empty) nav.setRelatedSlug("");
  }, [empty, nav]);
  const stopHover = () => {
    if (hover.current !== null) clearTimeout(hover.current);
    hover.current = null;
  };
  useEffect(() => stopHover, []);
  return (
    <div data-testid="sport-pills" className="relative z-10 flex flex-col gap-1 border-b border-white/10 px-3 py-1.5 text-xs">
      <div className="flex items-center gap-1">
        <div className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto">
          {offered.map((s) => {
            const on = s.slug === sub;
            return (
              <span key={s.slug} className={`flex shrink-0 items-center rounded ${on ? "bg-white/10" : ""}`}>
                <button
                  type="button"
                  ref={on && !related ? chosen : undefined}
                  data-testid={`sport-pill-${s.slug}`}
                  aria-pressed={on}
                  className={`qv-btn qv-btn--xs ${on ? "qv-btn--on" : ""}`}
                  onClick={() => nav.setSubcategorySlug(on ? "" : s.slug)}
                  onMouseEnter={() => {
                    stopHover();
                    hover.current = setTimeout(() => void prefetchSubcategory(f, s.slug).catch(() => undefined), PREFETCH_AFTER_MS);
                  }}
                  onMouseLeave={stopHover}
                >
                  {s.label}
                </button>
                <button
                  type="button"
                  data-testid={`hide-sport-${s.slug}`}
                  title={`Hide ${s.label}`}
                  aria-label={`Hide ${s.label}`}
                  className="px-0.5 text-[10px] text-[var(--qv-t3)] hover:text-[var(--qv-t1)]"
                  onClick={() => {
                    if (on) nav.setSubcategorySlug("");
                    nav.hideSport(s.slug);
                  }}
                >
                  ×
                </button>
              </span>
            );
          })}
        </div>
        <span className="relative shrink-0">
          <button type="button" data-testid="hidden-sports" aria-expanded={menu} className="qv-btn qv-btn--xs qv-btn--ghost" onClick={() => setMenu((m) => !m)}>
            Hidden sports{hidden.size ? ` (${hidden.size})` : ""}
          </button>
          {menu ? (
            <div data-testid="hidden-sports-menu" className="absolute right-0 top-full z-50 mt-1 flex w-44 flex-col gap-0.5 rounded border border-white/10 bg-[var(--qv-s1)] p-1.5 shadow-xl">
              {categoryTags.map((s) => (
                <label key={s.slug} className="flex items-center justify-between gap-2 px-1">
                  <span>{s.label}</span>
                  <span className="flex items-center gap-1 text-[var(--qv-t3)]">
                    <input
                      type="checkbox"
                      data-testid={`hidden-sport-${s.slug}`}
                      checked={hidden.has(s.slug)}
                      onChange={(e) => (e.target.checked ? nav.hideSport(s.slug) : nav.restoreSport(s.slug))}
                    />
                    Hide
                  </span>
                </label>
              ))}
            </div>
          ) : null}
        </span>
      </div>
      {sub ? (
        <div className="flex items-center gap-1 overflow-x-auto">
          <button type="button" ref={!related ? chosen : undefined} data-testid="competition-pill-all" aria-pressed={!related} className={`qv-btn qv-btn--xs shrink-0 ${!related ? "qv-btn--on" : ""}`} onClick={() => nav.setRelatedSlug("")}>
            All
          </button>
          {competitions.map((c) => (
            <button
              key={c.slug}
              type="button"
              ref={c.slug === related ? chosen : undefined}
              data-testid={`competition-pill-${c.slug}`}
              aria-pressed={c.slug === related}
              className={`qv-btn qv-btn--xs shrink-0 ${c.slug === related ? "qv-btn--on" : ""}`}
              onClick={() => nav.setRelatedSlug(c.slug === related ? "" : c.slug)}
            >
              {c.label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

// ---- the event dialog ------------------------------------------------------------------------------------------

function usePinnedGroups(): [string[], (group: string) => void] {
  const [list, setList] = useState<string[]>(() => {
    const s = storage();
    const loaded = pinnedGroupsOnLoad(s?.getItem(PINNED_GROUPS_KEY) ?? null, s?.getItem(PINNED_MIGRATED_KEY) ?? null);
    if (loaded.write) {
      try {
        s?.setItem(PINNED_GROUPS_KEY, JSON.stringify(loaded.list));
        s?.setItem(PINNED_MIGRATED_KEY, "true");
      } catch {
        // The list still holds for this screen.
      }
    }
    return loaded.list;
  });
  const toggle = useCallback((group: string) => {
    setList((cur) => {
      const next = togglePinned(cur, group);
      try {
        storage()?.setItem(PINNED_GROUPS_KEY, JSON.stringify(next));
      } catch {
        // Kept in memory.
      }
      return next;
    });
  }, []);
  return [list, toggle];
}

function startText(event: Rec): string {
  const t = Date.parse(String(event.startTime ?? event.startDate ?? ""));
  if (!Number.isFinite(t)) {
    const end = Date.parse(String(event.endDate ?? ""));
    return Number.isFinite(end) ? new Date(end).toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" }) : "";
  }
  const d = new Date(t);
  const today = new Date();
  const day = d.toDateString() === today.toDateString() ? "Today" : d.toLocaleDateString("en-US", { weekday: "short", month: "short", day: "numeric", year: "numeric" });
  return `${day} · ${d.toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit", hour12: false })}`;
}

export function EventDialog({ event, onClose, onOpenMarket }: { event: Rec; onClose: () => void; onOpenMarket: (m: Rec) => void }) {
  const { label } = competitionLabel(event);
  const drag = useDraggable();
  return (
    <Overlay onDismiss={onClose}>
      <div ref={drag.ref} style={drag.style} role="dialog" aria-modal="true" data-testid="event-dialog" className="w-[min(900px,90vw)]">
        <Panel
          onHeaderPointerDown={drag.onPointerDown}
          title={String(event.title ?? "")}
          onClose={onClose}
          closeLabel="Close"
          closeTestId="event-dialog-close"
          headerAside={
            <span className="flex items-center gap-2 text-xs text-[var(--qv-t2)]">
              <span>{label ?? "Polymarket"}</span>
              <span>{startText(event)}</span>
              <Volume event={event} />
              <Star event={event} />
            </span>
          }
        >
          <EventMarketList event={event} onOpenMarket={onOpenMarket} />
        </Panel>
      </div>
    </Overlay>
  );
}

export function EventMarketList({ event, onOpenMarket }: { event: Rec; onOpenMarket: (m: Rec) => void }) {
  const [full, setFull] = useState<Rec>(event);
  const [loading, setLoading] = useState(true);
  const [pinned, togglePin] = usePinnedGroups();
  const [open, setOpen] = useState<Record<string, boolean>>({});
  useEffect(() => {
    const abort = new AbortController();
    setFull(event);
    setLoading(true);
    const slug = typeof event.slug === "string" ? event.slug : "";
    // Board records come without their markets: the event's own slug is read too.
    const own = slug && !(Array.isArray(event.markets) && event.markets.length) ? marketsOfSlug(slug, abort.signal).catch(() => ({ markets: [] as Rec[] })) : Promise.resolve({ markets: [] as Rec[] });
    const siblings = slug ? siblingMarkets(slug, abort.signal).catch(() => ({ markets: [] as Rec[], eventIds: [] })) : Promise.resolve({ markets: [] as Rec[], eventIds: [] });
    Promise.all([own, siblings])
      .then(([o, s]) => !abort.signal.aborted && setFull(withExtraMarkets(event, [...o.markets, ...s.markets])))
      .catch(() => undefined)
      .finally(() => !abort.signal.aborted && setLoading(false));
    return () => abort.abort();
  }, [event]);
  const groups = useMemo(() => orderGroups(groupMarketsForDisplay(full).map((g) => ({ ...g, name: g.group })), pinned), [full, pinned]);
  if (!groups.length) return <div className="p-4 text-center text-sm text-[var(--qv-t2)]">{loading ? "Loading markets…" : "No markets available."}</div>;
  const title = String(event.title ?? "");
  const short = title.includes(": ") ? title.slice(title.indexOf(": ") + 2) : title;
  const rowLabel = (l: string) => {
    for (const prefix of [title, short]) if (prefix && l.startsWith(prefix) && l.length > prefix.length) return l.slice(prefix.length).replace(/^[\s:–-]+/, "");
    return l;
  };
  return (
    <div data-testid="event-market-list" className="flex flex-col gap-1 p-2 text-xs">
      {groups.map((g: MarketGroup & { name: string }) => {
        const isPinned = pinned.includes(g.name);
        const expanded = open[g.name] ?? (isPinned || g.name === MONEYLINE_GROUP);
        const total = g.rows.reduce((s, r) => s + (Number.isFinite(r.volume) ? r.volume : 0), 0);
        return (
          <div key={g.name} data-testid="market-group" className={`rounded border ${isPinned ? "border-yellow-500/60" : "border-white/10"}`}>
            <div className="flex items-center gap-2 px-2 py-1">
              <button type="button" aria-expanded={expanded} className="flex flex-1 items-center gap-1 text-left" onClick={() => setOpen((o) => ({ ...o, [g.name]: !expanded }))}>
                <span>{expanded ? "▾" : "▸"}</span>
                <span className={`font-semibold ${isPinned ? "text-yellow-400" : "text-[var(--qv-t1)]"}`}>{g.name}</span>
              </button>
              {expanded ? <span className="text-[var(--qv-t3)]">{volumeText(total)}</span> : null}
              <button type="button" className="qv-btn qv-btn--xs qv-btn--ghost" onClick={() => togglePin(g.name)}>
                {isPinned ? "Unpin from top" : "Pin to top"}
              </button>
            </div>
            {expanded
              ? g.rows.map((r, i) => (
                  <button key={`${r.label}-${i}`} type="button" data-testid="market-row" className="flex w-full items-center gap-2 px-4 py-1 text-left hover:bg-white/5" onClick={() => onOpenMarket(r.market)}>
                    <span className="flex-1 truncate">{rowLabel(r.label)}</span>
                    <span className={volumeWeight(r.volume) === "hot" ? "font-bold text-orange-400" : volumeWeight(r.volume) === "bold" ? "font-bold" : ""}>{volumeText(r.volume)}</span>
                  </button>
                ))
              : null}
          </div>
        );
      })}
    </div>
  );
}
