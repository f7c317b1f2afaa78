// The main window's home route: the filter bar and the event cards, match boxes and futures of
// the chosen category (or the crypto screens), the event dialog with its grouped markets, and
// opening a market in its own window.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode, type RefObject } from "react";
import { toast } from "react-toastify";
import { useCoreOptional } from "../account/core-provider";
import { CryptoScreen } from "./crypto-screens";
import { Overlay, Panel } from "./dialogs";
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
import { createMarketOpener, shellMarketWindowOpener, type MarketWindowOpener } from "./market-opening";
import { MONEYLINE_GROUP, groupMarketsForDisplay, moneylineRowOf, siblingMarkets, withExtraMarkets, type MarketGroup } from "./market-groups";
import { NavigatorFiltersProvider, trackVisibility, useEventWatchlist, useNavigatorEvents, useNavigatorFilters } from "./navigator-state";
import { EventBackdrop } from "./proxied-image";
import type { CryptoWindowId, DateFilter } from "./navigator-filters";
import type { VenueApiCredentials } from "./crypto-feeds";

type Rec = Record<string, unknown>;

export const OPEN_MARKET_FAILED = "Couldn't open this market — try again";

// ---- opening markets --------------------------------------------------------------------------------

let windowOpener: MarketWindowOpener = shellMarketWindowOpener;
let openOnce: ReturnType<typeof createMarketOpener> | null = null;

// The window openers in use; the placement-aware openers replace the shell's plain ones here.
export function setMarketWindowOpener(opener: MarketWindowOpener): void {
  windowOpener = opener;
  openOnce = null;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function useOpenMarket() {
  return useCallback(async (market: Rec, options: { event?: Rec | null; onDone?: () => void } = {}) => {
    openOnce ??= createMarketOpener(windowOpener, { storage: storage() });
    try {
      await openOnce(market, options.event ?? null, { onDone: options.onDone });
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

function credentialsOf(c: unknown): VenueApiCredentials | null {
  const r = c as Rec | null;
  if (!r) return null;
  const apiKey = r.apiKey ?? r.key;
  return typeof apiKey === "string" && typeof r.secret === "string" && typeof r.passphrase === "string" ? { apiKey, secret: r.secret, passphrase: r.passphrase } : null;
}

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
  const list = useNavigatorEvents({ enabled: !showCrypto });
  const openMarket = useOpenMarket();
  const core = useCoreOptional();
  const [dialog, setDialog] = useState<Rec | null>(null);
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
            <Pill on={f.viewMode === "grid"} onClick={() => nav.setViewMode("grid")}>Grid</Pill>
            <Pill on={f.viewMode === "tree"} onClick={() => nav.setViewMode("tree")}>Tree</Pill>
            <Pill on={f.showWatchlistOnly} onClick={nav.toggleShowWatchlistOnly} title="Show favorites only" testId="watchlist-only">★</Pill>
            {!crypto ? (
              <select aria-label="Sort" value={f.selectedSortOrder} onChange={(e) => nav.setSortOrder(e.target.value as "volume")} className="h-6 rounded border border-white/10 bg-black/30 px-1">
                <option value="volume">Volume</option>
                <option value="startTime">Start time</option>
                <option value="title">Title</option>
              </select>
            ) : null}
            <button type="button" className="qv-btn qv-btn--xs" onClick={list.refresh}>Refresh</button>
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
      <div className="min-h-0 flex-1 overflow-auto">
        {showCrypto ? (
          <CryptoScreen windowId={f.cryptoWindow} credentials={credentialsOf(core?.apiCreds)} onOpenMarket={(m, e) => void openMarket(m, { event: e })} />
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
            groupByCompetition={f.groupByCompetition}
            onLoadMore={list.loadMore}
            onRetry={list.retry}
            onOpenEvent={setDialog}
            onOpenMarket={(m, e) => void openMarket(m, { event: e })}
          />
        )}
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
  const all = shown >= items.length;
  useEffect(() => {
    const el = sentinel.current;
    if (!el || !all || !p.hasMore || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && p.onLoadMore(), { rootMargin: "400px" });
    io.observe(el);
    return () => io.disconnect();
  }, [all, p.hasMore, p.onLoadMore]);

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
  if (p.tree) return <TreeView events={p.events} onOpenEvent={p.onOpenEvent} />;
  return (
    <div className="p-3">
      <div data-testid="home-grid" className="grid grid-flow-dense auto-rows-[minmax(132px,auto)] grid-cols-[repeat(auto-fill,minmax(260px,1fr))] gap-2">
        {items.slice(0, shown).map((item) => (
          <Item key={item.key} item={item} onOpenEvent={p.onOpenEvent} onOpenMarket={p.onOpenMarket} />
        ))}
        {p.loadingMore ? Array.from({ length: 4 }, (_, i) => <div key={`more-${i}`} className="h-[132px] animate-pulse rounded-md bg-white/5" />) : null}
      </div>
      {p.loadingMore ? <div className="p-2 text-center text-xs text-[var(--qv-t3)]">Loading more markets…</div> : null}
      <div ref={sentinel} className="h-px" />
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

function StatusLine({ event }: { event: Rec }) {
  const s = eventStatus(event, Date.now());
  if (!s) return null;
  return (
    <span data-testid="event-status" style={{ color: statusColour(s.colour) }} className="truncate">
      {s.text}
    </span>
  );
}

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
    if (moneyline) onOpenMarket(moneyline.market, event);
    else onOpen(event);
  };
  return (
    <button
      ref={ref as RefObject<HTMLButtonElement>}
      type="button"
      data-testid={`event-card-${id}`}
      className="relative flex h-[132px] flex-col overflow-hidden rounded-md border border-white/10 bg-[var(--qv-s1)] p-2 text-left text-xs [content-visibility:auto] [contain-intrinsic-size:auto_132px]"
      onClick={() => onOpen(event)}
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
            <span className="font-mono tabular-nums">{cents(p.price)}</span>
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
});

export const MatchRow = memo(function MatchRow({ event, onOpen, onOpenMarket }: { event: Rec; onOpen: (e: Rec) => void; onOpenMarket: (m: Rec, e: Rec) => void }) {
  const ref = useTracked(String(event.id ?? ""));
  const prices = displayPrices(event, true);
  const moneyline = moneylineRowOf(event);
  return (
    <div ref={ref as RefObject<HTMLDivElement>} data-testid={`match-row-${String(event.id)}`} className="flex items-center gap-1.5 px-2 py-1 hover:bg-white/5">
      <button type="button" className="flex min-w-0 flex-1 flex-col text-left" onClick={() => onOpen(event)}>
        <span className="truncate text-[var(--qv-t1)]">{String(event.title ?? "")}</span>
        <StatusLine event={event} />
      </button>
      {prices.map((p) => (
        <button key={p.label} type="button" title={p.label} className="qv-btn qv-btn--xs w-10 font-mono" onClick={() => (moneyline ? onOpenMarket(moneyline.market, event) : onOpen(event))}>
          {cents(p.price)}
        </button>
      ))}
    </div>
  );
});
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
      className={`relative flex flex-col gap-1 overflow-hidden rounded-md border border-white/10 bg-[var(--qv-s1)] p-2 text-left text-xs ${featured ? "row-span-2" : ""}`}
      onClick={() => onOpen(event)}
    >
      <EventBackdrop url={typeof event.image === "string" ? event.image : null} />
      <span data-testid="event-title" className="relative line-clamp-2 font-semibold text-[var(--qv-t1)]">{String(event.title ?? "")}</span>
      {rows.map((r) => (
        <span key={r.label} className="relative flex justify-between gap-2">
          <span className="truncate text-[var(--qv-t2)]">{r.label}</span>
          <span className="font-mono">{cents(r.price)}</span>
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
});
FutureBox.displayName = "FutureBox";

// The tree: events grouped by their competition, each group with its total and live counts.
function TreeView({ events, onOpenEvent }: { events: Rec[]; onOpenEvent: (e: Rec) => void }) {
  const groups = useMemo(() => {
    const map = new Map<string, Rec[]>();
    for (const e of events) {
      const label = competitionLabel(e).label ?? "Other";
      map.set(label, [...(map.get(label) ?? []), e]);
    }
    return [...map.entries()].sort(([a], [b]) => (a === "Other" ? 1 : b === "Other" ? -1 : a.localeCompare(b, "en", { numeric: true, sensitivity: "base" })));
  }, [events]);
  return (
    <div data-testid="home-tree" className="flex flex-col gap-1 p-3 text-xs">
      {groups.map(([label, list]) => (
        <details key={label} open className="rounded border border-white/10">
          <summary className="cursor-pointer px-2 py-1 font-semibold text-[var(--qv-t1)]">
            {label} <span className="text-[var(--qv-t3)]">{list.length}</span>
            {list.some((e) => e.live === true) ? <span className="ml-1 text-red-500">{list.filter((e) => e.live === true).length} live</span> : null}
          </summary>
          {list.map((e) => (
            <button key={String(e.id)} type="button" data-testid={`match-node-${String(e.id)}`} className="flex w-full items-center gap-2 px-3 py-0.5 text-left hover:bg-white/5" onClick={() => onOpenEvent(e)}>
              <span className="flex-1 truncate">{String(e.title ?? "")}</span>
              <StatusLine event={e} />
            </button>
          ))}
        </details>
      ))}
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
  return (
    <Overlay onDismiss={onClose}>
      <div role="dialog" aria-modal="true" data-testid="event-dialog" className="w-[min(900px,90vw)]">
        <Panel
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
    (slug ? siblingMarkets(slug, abort.signal) : Promise.resolve({ markets: [] as Rec[], eventIds: [] }))
      .then((s) => !abort.signal.aborted && setFull(withExtraMarkets(event, s.markets)))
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
