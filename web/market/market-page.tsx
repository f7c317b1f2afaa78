// The market page of the main window: the open markets on the left with the current market's
// matched and unmatched bets, and the current market's header and ladders on the right. Without a
// current market, or once a global search starts, it goes back to the start route.
import { useContext, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { Navigate } from "react-router";
import { toast } from "react-toastify";
import { ActiveMarketsStateContext, useActiveMarketsStore } from "../live/active-markets-provider";
import { MarketContext, MarketDataContext, MarketStaticContext } from "../live/market-provider";
import { CurrentMarketContext, GlobalSearchContext } from "../live/window-context";
import { MarketLadderProvider } from "../ladder/market-ladder";
import { createWhatIfPnLStore } from "../ladder/runner-card-model";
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
import { MarketLadders } from "./market-window";
import { eventSides, openMarketRows, unmatchedSets, type OpenMarketRow } from "./market-page-model";

type Dict = Record<string, unknown>;

const MAX_RUNNERS = 21;
const dict = (v: unknown): Dict => (v && typeof v === "object" ? (v as Dict) : {});
const money = (v: number) => `${v < 0 ? "-" : ""}$${Math.abs(v).toFixed(2)}`;

export default function MarketRoute() {
  const current = useContext(CurrentMarketContext);
  const functions = useMarketFunctions();
  const search = useContext(GlobalSearchContext)?.globalSearch ?? "";
  const fromFunctions = functions.currentMarket ? String(functions.currentMarket.marketId ?? functions.currentMarket.id ?? "") : "";
  const marketId = current?.currentActiveMarketId ?? (fromFunctions || null);
  const setCurrent = current?.setCurrentActiveMarketId;
  useEffect(() => {
    if (fromFunctions && !current?.currentActiveMarketId) setCurrent?.(fromFunctions);
  }, [fromFunctions, current?.currentActiveMarketId, setCurrent]);
  if (!marketId || search) return <Navigate to="/" replace />;
  return (
    <MarketLadderProvider marketId={marketId} isMainWindow>
      <MarketPage marketId={marketId} />
    </MarketLadderProvider>
  );
}

function MarketPage({ marketId }: { marketId: string }) {
  const store = useActiveMarketsStore();
  const active = useContext(ActiveMarketsStateContext)?.activeMarkets ?? {};
  const setCurrent = useContext(CurrentMarketContext)?.setCurrentActiveMarketId;
  const functions = useMarketFunctions();
  const services = useContext(ServicesContext);
  const stat = useContext(MarketStaticContext);
  const market = useContext(MarketContext);
  const data = useContext(MarketDataContext);
  const { settings } = useUserSettings();
  const { betStakeValues } = useBetStakes();
  const record = useSyncExternalStore(
    (cb) => store.subscribe(cb, marketId),
    () => store.getSnapshot()[marketId] as Dict | undefined,
  );
  const rows = useMemo(() => openMarketRows(active, market?.marketPnL as Record<string, number> | null, marketId), [active, market?.marketPnL, marketId]);
  const [asking, setAsking] = useState<OpenMarketRow | null>(null);
  const [stake, setStake] = useState<StakeSelection | null>(() => betStakeValues[0] ?? null);
  useEffect(() => setStake((s) => (s && betStakeValues.some((p) => p.id === s.id) ? s : (betStakeValues[0] ?? s))), [betStakeValues]);
  const whatIf = useMemo(() => createWhatIfPnLStore(), []);
  const [centre, setCentre] = useState(true);
  const [busy, setBusy] = useState(false);

  const event = dict(record?.event);
  const eventName = String(record?.eventName ?? event.name ?? event.title ?? "");
  const marketName = String(record?.marketName ?? record?.name ?? "");
  const sides = eventSides(eventName);
  const inPlay = record?.inPlay === true || record?.inplay === true;
  const status = String(record?.status ?? "");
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

  const open = (row: OpenMarketRow) => {
    setCurrent?.(row.marketId);
    const m = active[row.marketId];
    if (m) void openMarketWindow({ settings: settings as never, market: m as never });
  };

  const close = async (row: OpenMarketRow) => {
    const prefix = encodeWindowLabelId(row.marketId);
    const windows = await getAllWindows().catch(() => []);
    if (row.pendingOrders > 0 || windows.some((w) => w.label.startsWith(prefix))) return setAsking(row);
    await functions.closeMarket(active[row.marketId] ?? { marketId: row.marketId });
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
        <div role="dialog" aria-modal="true" data-testid="close-market-confirm" style={{ position: "fixed", inset: 0, zIndex: 50, display: "flex", alignItems: "center", justifyContent: "center", background: "rgba(0,0,0,0.55)" }}>
          <div style={{ padding: 14, borderRadius: 6, background: "var(--qv-s1, #1c1917)", display: "flex", flexDirection: "column", gap: 10, maxWidth: 340 }}>
            <div style={{ fontWeight: 600 }}>Are you sure you want to close this market?</div>
            <div>Closing this market will close all open runner windows in this market.</div>
            <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
              <button type="button" className="qv-btn qv-btn--sm" onClick={() => setAsking(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="qv-btn qv-btn--sm qv-btn--danger"
                onClick={() => {
                  const row = asking;
                  setAsking(null);
                  void functions.closeMarket(active[row.marketId] ?? { marketId: row.marketId });
                }}
              >
                Close Markets
              </button>
            </div>
          </div>
        </div>
      ) : null}
      <aside style={{ width: 280, flex: "0 0 280px", display: "flex", flexDirection: "column", gap: 8, padding: 6, overflowY: "auto", borderRight: "1px solid var(--qv-line, #292524)" }}>
        <section>
          <div style={{ fontWeight: 600, marginBottom: 4 }}>Open Markets</div>
          {!rows.length ? <div style={{ opacity: 0.6 }}>No active markets...</div> : null}
          {rows.map((row) => (
            <div
              key={row.marketId}
              data-testid="open-market-row"
              data-current={row.current ? "" : undefined}
              onClick={() => open(row)}
              style={{ display: "flex", alignItems: "center", gap: 6, padding: "3px 4px", cursor: "pointer", background: row.current ? "rgba(255,255,255,0.06)" : undefined }}
            >
              <span data-testid="open-market-profit" data-sign={row.profitSign} style={{ width: 3, alignSelf: "stretch", background: row.profitSign > 0 ? "#22c55e" : row.profitSign < 0 ? "#ef4444" : "transparent" }} />
              <span style={{ flex: "1 1 auto", minWidth: 0 }}>
                <span style={{ display: "block", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{row.eventName}</span>
                <span style={{ display: "block", opacity: 0.7 }}>
                  {row.startTime ? `${row.startTime} ` : ""}
                  {row.marketName}
                </span>
              </span>
              <button
                type="button"
                aria-label="Close market"
                className="qv-btn qv-btn--xs qv-btn--ghost"
                onClick={(e) => {
                  e.stopPropagation();
                  void close(row);
                }}
              >
                ×
              </button>
            </div>
          ))}
        </section>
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
          <span style={{ fontWeight: 600 }}>{sides ? `${sides[0]} v ${sides[1]}` : eventName}</span>
          <span style={{ opacity: 0.7 }}>{marketName}</span>
          {status === "OPEN" && inPlay ? <span style={{ background: "#16a34a", borderRadius: 3, padding: "0 4px" }}>Live</span> : null}
          <span style={{ flex: "1 1 auto" }} />
          <button type="button" className="qv-btn qv-btn--xs" onClick={() => setCentre(true)}>
            Center ladder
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
        <div style={{ display: "flex", flex: "1 1 auto", gap: 4, minHeight: 0, overflowX: "auto" }}>
          <MarketLadders marketId={marketId} record={record} displayed={displayed} eventName={eventName} marketName={marketName} stake={stake} whatIf={whatIf} centre={centre} setCentre={setCentre} sizes={null} />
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
