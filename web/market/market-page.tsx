// The market page of the main window: the open markets on the left with the current market's
// matched and unmatched bets, and the current market's header and ladders on the right. Without a
// current market, or once a global search starts, it goes back to the start route.
import { useCallback, useContext, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { Navigate, useLocation, useNavigate } from "react-router";
import { toast } from "react-toastify";
import { useActiveMarketsSource, useActiveMarketsStore } from "../live/active-markets-provider";
import { ALL_KEY, type ActiveMarkets } from "../live/active-markets-store";
import { marketHead, sameMarketHead, useStoreSelector } from "../live/market-selectors";
import { MarketContext, MarketDataContext, MarketStaticContext } from "../live/market-provider";
import { CurrentMarketContext, GlobalSearchContext } from "../live/window-context";
import { MarketLadderProvider } from "../ladder/market-ladder";
import { ServicesContext } from "../ladder/services-hub";
import { useBetStakes } from "../ladder/stake-store";
import type { StakeSelection } from "../ladder/stakes";
import { placeBetsFromTrades } from "../positions/close-planning";
import { getAllWindows } from "../platform/shell";
import { encodeWindowLabelId } from "../shell/constants";
import { useMarketFunctions } from "../shell/market-functions";
import { toastInfo } from "../shell/toasts";
import { useUserSettings } from "../shell/user-settings";
import { openMarketWindow } from "../shell/window-open";
import { DutchingPanel } from "../ladder/dutching-panel";
import { orderRunners } from "../live/market-model";
import { commonValueOf } from "../ladder/stakes";
import { i18n } from "../shell/i18n";
import { openOrFocusWindow } from "../shell/window-open";
import { LadderStrip } from "../ladder/ladder-strip";
import { arrangedRows, eventMarketChoices, eventSides, headerStart, openMarketRows, statusBadge, suspensionReason, unmatchedSets, type EventMarketChoice, type OpenMarketRow } from "./market-page-model";
import { CLOSE_MARKET_CONFIRM, ConfirmDialog, MarketPageControls, OpenMarketsList, REPLACE_MARKET_CONFIRM, type MarketView, type OrderBy, type StakePlanChoice } from "./market-page-parts";
import { useRadarMappings } from "./radar-mappings";
import { FootballRecordHeader } from "./football-record-header";
import { LivescoresContext } from "./live-scores";
import { EventHeader } from "../ladder/event-header";
import { radarEventOf, radarWindowRequest } from "./radar-window";

type Dict = Record<string, unknown>;

const MAX_RUNNERS = 21;
const BADGE_COLOURS = { Live: "#16a34a", Suspended: "#f87171", Closed: "#b91c1c" } as const;
const dict = (v: unknown): Dict => (v && typeof v === "object" ? (v as Dict) : {});
const money = (v: number) => `${v < 0 ? "-" : ""}$${Math.abs(v).toFixed(2)}`;
export const NO_MARKET_ID = "to open a market there must be a market Id";
const CANCEL_FAILED = "Couldn't cancel this market's pending bets — it stays open";

// The open markets as their rows show them: each market's head (names, status, profit, runners'
// positions and orders), so a frame that moves only prices or levels leaves the page alone.
const headsOf = (markets: ActiveMarkets): Record<string, Dict> => {
  const out: Record<string, Dict> = {};
  for (const [id, m] of Object.entries(markets)) {
    const head = marketHead(m);
    if (head) out[id] = head;
  }
  return out;
};
const sameHeads = (a: Record<string, Dict>, b: Record<string, Dict>): boolean => {
  if (a === b) return true;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) if (ka[i] !== kb[i] || !sameMarketHead(a[ka[i]!], b[ka[i]!])) return false;
  return true;
};

// The open markets' order as last arranged by dragging; kept while the program runs.
let arrangement: string[] = [];

export default function MarketRoute() {
  const current = useContext(CurrentMarketContext);
  const functions = useMarketFunctions();
  const search = useContext(GlobalSearchContext)?.globalSearch ?? "";
  const fromFunctions = functions.currentMarket ? String(functions.currentMarket.marketId ?? functions.currentMarket.id ?? "") : "";
  // "/market?market=ID" opens the page at a market the window holds.
  const asked = new URLSearchParams(useLocation().search).get("market") ?? "";
  const source = useActiveMarketsSource();
  const holdsAsked = useStoreSelector(source, `asked:${asked}`, (held) => !!asked && Object.hasOwn(held, asked), Object.is, ALL_KEY);
  const fromAddress = holdsAsked ? asked : "";
  const marketId = current?.currentActiveMarketId ?? (fromAddress || fromFunctions || null);
  const setCurrent = current?.setCurrentActiveMarketId;
  useEffect(() => {
    const wanted = fromAddress || fromFunctions;
    if (wanted && !current?.currentActiveMarketId) setCurrent?.(wanted);
  }, [fromAddress, fromFunctions, current?.currentActiveMarketId, setCurrent]);
  if (!marketId || search) return <Navigate to="/" replace />;
  return (
    <MarketLadderProvider marketId={marketId} isMainWindow>
      <MarketPage marketId={marketId} />
    </MarketLadderProvider>
  );
}

function MarketPage({ marketId }: { marketId: string }) {
  const store = useActiveMarketsStore();
  const source = useActiveMarketsSource();
  const heads = useStoreSelector(source, "heads", headsOf, sameHeads, ALL_KEY);
  // The whole map, as it stands when a row is opened or closed.
  const held = (id: string) => source.getSnapshot()[id] as Dict | undefined;
  const setCurrent = useContext(CurrentMarketContext)?.setCurrentActiveMarketId;
  const functions = useMarketFunctions();
  const services = useContext(ServicesContext);
  const stat = useContext(MarketStaticContext);
  const market = useContext(MarketContext);
  const data = useContext(MarketDataContext);
  const { settings, updateSettings } = useUserSettings();
  const { betStakeValues } = useBetStakes();
  const record = useSyncExternalStore(
    (cb) => store.subscribe(cb, marketId),
    () => store.getSnapshot()[marketId] as Dict | undefined,
  );
  const navigate = useNavigate();
  const { getRadarDataForEvent } = useRadarMappings();
  const [order, setOrder] = useState<string[]>(arrangement);
  const arrange = useCallback((next: string[]) => {
    arrangement = next;
    setOrder(next);
  }, []);
  const rows = useMemo(() => arrangedRows(openMarketRows(heads, market?.marketPnL as Record<string, number> | null, marketId), order), [heads, market?.marketPnL, marketId, order]);
  const [asking, setAsking] = useState<OpenMarketRow | null>(null);
  const [replacing, setReplacing] = useState<EventMarketChoice | null>(null);
  const [view, setView] = useState<MarketView>(() => ((settings.global as Dict | undefined)?.defaultMarketView === "grid" ? "grid" : "ladder"));
  const [stake, setStake] = useState<StakeSelection | null>(() => betStakeValues[0] ?? null);
  useEffect(() => setStake((s) => (s && betStakeValues.some((p) => p.id === s.id) ? s : (betStakeValues[0] ?? s))), [betStakeValues]);
  const [centre, setCentre] = useState(true);
  const [busy, setBusy] = useState(false);

  const event = dict(record?.event);
  const eventName = String(record?.eventName ?? event.name ?? event.title ?? "");
  const marketName = String(record?.marketName ?? record?.name ?? "");
  const sides = eventSides(eventName);
  const competition = String(dict(record?.competition).name ?? record?.competitionName ?? "");
  const start = headerStart(record?.marketStartTime ?? record?.gameStartTime ?? event.openDate);
  const status = String(record?.status ?? "");
  const badge = statusBadge(record);
  const reason = suspensionReason(record);
  const hedged = stat?.marketDefinitions?.hedge === true;
  // With live scores on, the store's record of the event takes the header's place.
  const scores = useContext(LivescoresContext)?.liveScoresData;
  const eventType = String(record?.eventTypeId ?? event.eventTypeId ?? "");
  const scoredEventId = record?.eventId ?? event.id;
  const liveRecord =
    (settings.global as Dict | undefined)?.showLiveScores === true && scoredEventId != null && scores && (eventType === "1" || eventType === "2")
      ? (scores[String(scoredEventId)] as Dict | undefined)
      : undefined;
  const marketGlobal = dict(settings.marketGlobal);
  const orderBy: OrderBy = marketGlobal.orderBy === "favourite" ? "favourite" : "number";
  const displayed = (stat?.displayedRunnerIds?.length ? stat.displayedRunnerIds : ((record?.runners as Dict[] | undefined) ?? []).map((r) => String(r.selectionId ?? r.id))).slice(0, MAX_RUNNERS);

  const cancel = (which: "back" | "lay" | "all") => {
    const sets = unmatchedSets(data?.unMatchedBets as Dict[] | undefined);
    const bets = sets[which];
    if (!bets.length) {
      toastInfo(toast, which === "back" ? "no unmatched back bets to cancel" : which === "lay" ? "no unmatched lay bets to cancel" : "no unmatched bets to cancel");
      return;
    }
    void services?.betService.cancelBet({ bets, marketId } as never);
  };

  // The runners' common plan, else none when the runners resolve their own, else the market's.
  const runnerList = ((record?.runners as Dict[] | undefined) ?? []).map(dict);
  const plan = (runnerList.length && stat
    ? commonValueOf(runnerList, (r) => stat.resolveRunnerBetStakePlan(String(r.selectionId ?? r.id)))
    : (stat?.marketDefinitions?.betStakePlan ?? null)) as StakePlanChoice | null;
  const chooseOrderBy = (next: OrderBy) => {
    updateSettings("marketGlobal.orderBy", next);
    if (!stat || !record) return;
    const shown = new Set(displayed);
    stat.setDisplayedRunnerIdsByMarket((all) => ({ ...all, [marketId]: orderRunners(record, next).filter((id) => shown.has(id)) }));
  };

  const eventId = radarEventOf(record).eventId;
  const sourceKey = Array.isArray(record?.sourceEventIds) ? (record.sourceEventIds as unknown[]).map(String).join(",") : "";
  const [eventMarkets, setEventMarkets] = useState<unknown[]>([]);
  const reader = (services?.marketService as { getSingleEventInfo?: (a: { eventId: string; eventIds: string[] }) => Promise<unknown[]> } | undefined)?.getSingleEventInfo;
  useEffect(() => {
    setEventMarkets([]);
    if (!eventId || typeof reader !== "function") return;
    let live = true;
    reader({ eventId, eventIds: sourceKey ? sourceKey.split(",") : [eventId] }).then(
      (list) => live && setEventMarkets(Array.isArray(list) ? list : []),
      (e) => console.error("Error fetching markets:", e),
    );
    return () => {
      live = false;
    };
  }, [eventId, sourceKey, reader]);
  const choices = useMemo(() => eventMarketChoices(eventMarkets, marketId), [eventMarkets, marketId]);

  const replaceWith = async (choice: EventMarketChoice, cancelFirst: boolean) => {
    if (!choice.marketId) throw new Error(NO_MARKET_ID);
    if (cancelFirst) {
      const bets = unmatchedSets(data?.unMatchedBets as Dict[] | undefined).all;
      // A market whose orders could not be cancelled stays, so its live orders stay in sight.
      if (bets.length)
        try {
          await services?.betService.cancelBet({ bets, marketId } as never);
        } catch (e) {
          console.error("Error cancelling pending bets:", e);
          throw new Error(CANCEL_FAILED);
        }
    }
    const next = (eventMarkets.map(dict).find((m) => String(m.marketId ?? m.id) === choice.marketId) ?? { marketId: choice.marketId }) as Dict;
    const opened = await functions.replaceMarket(next, record ?? { marketId });
    if (opened) setCurrent?.(String(opened.marketId ?? opened.id ?? choice.marketId));
  };
  const choose = (choice: EventMarketChoice) => {
    const pending = rows.find((r) => r.marketId === marketId)?.pendingOrders ?? 0;
    if (pending > 0) return setReplacing(choice);
    void replaceWith(choice, false).catch((e) => toast.error(String((e as Error).message ?? e)));
  };

  const radar = radarWindowRequest(record, eventId ? getRadarDataForEvent(eventId) : null, i18n.language, "page");
  const openRadar = radar ? () => void openOrFocusWindow(radar.label, { title: radar.title, width: radar.width, url: radar.url }).catch((e) => console.error("Error opening match statistics:", e)) : null;

  const open = (row: OpenMarketRow) => {
    setCurrent?.(row.marketId);
    const m = held(row.marketId);
    if (m) void openMarketWindow({ settings: settings as never, market: m as never });
  };

  const close = async (row: OpenMarketRow) => {
    const prefix = encodeWindowLabelId(row.marketId);
    const windows = await getAllWindows().catch(() => []);
    if (row.pendingOrders > 0 || windows.some((w) => w.label.startsWith(prefix))) return setAsking(row);
    await functions.closeMarket(held(row.marketId) ?? { marketId: row.marketId });
  };

  const trade = () => {
    if (busy) return;
    if (!market?.tradesValue?.show) return void toastInfo(toast, "cannot trade");
    setBusy(true);
    void placeBetsFromTrades({
      trades: market.marketTrade,
      currentMarket: record ?? {},
      marketDefinitions: stat?.marketDefinitions,
      settings: settings as Dict,
      betService: services?.betService as never,
      unMatchedBets: data?.unMatchedBets as Dict[] | undefined,
    }).finally(() => setBusy(false));
  };
  const proceeds = market?.tradesValue?.value;

  return (
    <div data-route="/market" data-testid="market-page" style={{ display: "flex", height: "100%", minHeight: 0, fontSize: 12 }}>
      {asking ? (
        <ConfirmDialog
          what={CLOSE_MARKET_CONFIRM}
          testId="close-market-confirm"
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            const row = asking;
            setAsking(null);
            void functions.closeMarket(held(row.marketId) ?? { marketId: row.marketId });
          }}
        />
      ) : null}
      {replacing ? (
        <ConfirmDialog
          what={REPLACE_MARKET_CONFIRM}
          testId="replace-market-confirm"
          onCancel={() => setReplacing(null)}
          onConfirm={() => {
            const choice = replacing;
            setReplacing(null);
            void replaceWith(choice, true).catch((e) => toast.error(String((e as Error).message ?? e)));
          }}
        />
      ) : null}
      <aside style={{ width: 280, flex: "0 0 280px", display: "flex", flexDirection: "column", gap: 8, padding: 6, overflowY: "auto", borderRight: "1px solid var(--qv-line, #292524)" }}>
        <OpenMarketsList rows={rows} onOpen={open} onClose={(row) => void close(row)} onArrange={arrange} />
        <BetList title="Matched" bets={(data?.matchedBets as Dict[] | undefined) ?? []} empty="No matched bets" />
        <BetList title="Unmatched" bets={(data?.unMatchedBets as Dict[] | undefined) ?? []} empty="No unmatched bets" />
        <div style={{ display: "flex", gap: 4, flexWrap: "wrap" }}>
          <button type="button" className="qv-btn qv-btn--xs" onClick={() => cancel("back")}>
            Cancel All Back
          </button>
          <button type="button" className="qv-btn qv-btn--xs" onClick={() => cancel("lay")}>
            Cancel All Lay
          </button>
          <button type="button" className="qv-btn qv-btn--xs" onClick={() => cancel("all")}>
            Cancel All Bets
          </button>
        </div>
      </aside>
      <main style={{ flex: "1 1 auto", minWidth: 0, display: "flex", flexDirection: "column", minHeight: 0 }}>
        <header data-testid="market-page-header" style={{ display: "flex", alignItems: "center", gap: 10, padding: "4px 8px", flexWrap: "wrap" }}>
          {liveRecord && eventType === "1" ? (
            <FootballRecordHeader record={liveRecord} />
          ) : liveRecord ? (
            <EventHeader event={event} live={liveRecord} runners={(record?.runners as Dict[] | undefined) ?? null} competition={competition || null} isInline />
          ) : (
            <>
              <span style={{ fontWeight: 600 }}>{sides ? `${sides[0]} v ${sides[1]}` : eventName}</span>
              <span style={{ opacity: 0.7 }}>{marketName}</span>
              {competition ? <span data-testid="market-page-competition" style={{ opacity: 0.7 }}>{competition}</span> : null}
              {start ? <span data-testid="market-page-start" style={{ opacity: 0.7 }}>{start}</span> : null}
              {badge ? (
                <span data-testid="market-page-status" style={{ background: BADGE_COLOURS[badge], borderRadius: 3, padding: "0 4px" }}>
                  {badge}
                </span>
              ) : null}
              {reason ? (
                <span data-testid="market-page-suspension" title="Reason of Market Suspension" style={{ opacity: 0.8 }}>
                  {reason}
                </span>
              ) : null}
            </>
          )}
          <span style={{ flex: "1 1 auto" }} />
          <button type="button" className="qv-btn qv-btn--xs" onClick={() => setCentre(true)}>
            Center ladder
          </button>
          <button
            type="button"
            className="qv-btn qv-btn--xs"
            data-testid="toggle-hedge-column"
            aria-pressed={hedged}
            disabled={!stat}
            style={hedged ? { background: "#b45309", color: "#fff" } : undefined}
            title={hedged ? "The ladders' P&L column shows the profit once hedged" : "The ladders' P&L column shows the profit at each price"}
            onClick={() => stat?.setMarketDefinitions((d) => ({ ...d, hedge: d.hedge !== true }))}
          >
            Hedge
          </button>
          <span title="Market Balance">
            Market Balance{" "}
            <span data-testid="market-balance" style={{ color: (proceeds ?? 0) > 0 ? "#4ade80" : (proceeds ?? 0) < 0 ? "#f87171" : undefined }}>
              {money(Number(proceeds) || 0)}
            </span>
          </span>
          <button type="button" className="qv-btn qv-btn--xs" disabled={status === "SUSPENDED" || status === "CLOSED" || busy || !market?.tradesValue?.show} onClick={trade}>
            Trade
          </button>
        </header>
        <MarketPageControls
          view={view}
          setView={setView}
          stake={stake}
          setStake={setStake}
          plan={plan}
          setPlan={(p) => stat?.setMarketBetStakePlan(p)}
          orderBy={orderBy}
          setOrderBy={chooseOrderBy}
          choices={choices}
          onChoose={choose}
          onLayout={() => void navigate("/ladder-builder")}
          onRadar={openRadar}
        />
        <div data-testid="market-page-view" data-view={view} style={{ display: "flex", flex: "1 1 auto", gap: 4, minHeight: 0, overflowX: "auto" }}>
          {view === "grid" ? (
            <DutchingPanel
              currentMarket={record}
              marketPnL={market?.marketPnL as Record<string, number> | null | undefined}
              selectedBetStake={stake}
              marketDefinitions={stat?.marketDefinitions}
              resolveRunnerBetStakePlan={stat ? (id) => stat.resolveRunnerBetStakePlan(id) : undefined}
              shouldCenter={centre}
              setShouldCenter={setCentre}
            />
          ) : (
            <LadderStrip marketId={marketId} shouldCenter={centre} setShouldCenter={setCentre} selectedBetStake={stake} limit={MAX_RUNNERS} />
          )}
        </div>
      </main>
    </div>
  );
}

function BetList({ title, bets, empty }: { title: string; bets: Dict[]; empty: string }) {
  return (
    <section data-testid={`bets-${title.toLowerCase()}`}>
      <div style={{ fontWeight: 600, marginBottom: 4 }}>{title}</div>
      {!bets.length ? <div style={{ opacity: 0.6 }}>{empty}</div> : null}
      {bets.map((b, i) => (
        <div key={String(b.betId ?? b.id ?? i)} style={{ display: "grid", gridTemplateColumns: "1fr 40px 52px 44px", gap: 4 }}>
          <span>{String(b.runnerName ?? b.selectionId ?? "")}</span>
          <span>{String(b.side ?? "")}</span>
          <span>{Number(b.sizeRemaining ?? b.sizeMatched ?? b.size ?? 0).toFixed(2)}</span>
          <span>{Number(b.price ?? 0).toFixed(2)}</span>
        </div>
      ))}
    </section>
  );
}
