// The analytics page's lists: the overview's drill-down with its cumulative chart and recent
// activity, the activity of a chosen weekday or time slot, an odds range's chart and bets table,
// and the bets grouped by market.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { BaselineSeries, ColorType, createChart, LineStyle, type UTCTimestamp } from "lightweight-charts";
import {
  cumulativeSeries,
  dayMonthYear,
  drillEntries,
  drillRows,
  groupRoi,
  recentActivity,
  searchEntries,
  sortBets,
  sortEntries,
  sortGroups,
  sportOf,
  toggleSort,
  type BetGroup,
  type BetSortKey,
  type DrillLevel,
  type EntrySort,
  type GroupSortKey,
  type SortState,
} from "./analytics-lists";
import { listedFee, rowResult, toneOf, type FillFeeRate } from "./analytics-model";
import type { Rec } from "./rebates";

export const SEARCH_DELAY_MS = 500;
export const ACTIVITY_ROW_PX = 50;
const ACTIVITY_VIEW_PX = 400;

const currency = (v: number) => `${v < 0 ? "−" : ""}$${Math.abs(v).toFixed(2)}`;
const signed = (v: number) => `${v >= 0 ? "+" : "−"}$${Math.abs(v).toFixed(2)}`;
const num = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

// ---- cumulative chart ----------------------------------------------------------------------------

export function CumulativeChart({ rows }: { rows: readonly Rec[] }) {
  const points = useMemo(() => cumulativeSeries(rows), [rows]);
  const host = useRef<HTMLDivElement | null>(null);
  const [tip, setTip] = useState<{ at: number; result: number; total: number } | null>(null);
  useEffect(() => {
    const el = host.current;
    // Drawing needs a real page (the chart reads the pixel ratio through matchMedia).
    if (!el || !points.length || typeof globalThis.matchMedia !== "function") return;
    let chart: ReturnType<typeof createChart> | null = null;
    try {
      chart = createChart(el, {
        autoSize: true,
        layout: { background: { type: ColorType.Solid, color: "transparent" }, textColor: "#9ca3af", attributionLogo: false },
        grid: { vertLines: { visible: false }, horzLines: { color: "rgba(148,163,184,0.12)" } },
        timeScale: { visible: false },
        handleScroll: false,
        handleScale: false,
      });
      // Green above the zero line, red below it.
      const series = chart.addSeries(BaselineSeries, {
        baseValue: { type: "price", price: 0 },
        topLineColor: "#22c55e",
        topFillColor1: "rgba(34,197,94,0.35)",
        topFillColor2: "rgba(34,197,94,0.05)",
        bottomLineColor: "#ef4444",
        bottomFillColor1: "rgba(239,68,68,0.05)",
        bottomFillColor2: "rgba(239,68,68,0.35)",
        priceLineVisible: false,
        lastValueVisible: false,
      });
      series.setData(points.map((p, i) => ({ time: (i + 1) as UTCTimestamp, value: p.total })));
      series.createPriceLine({ price: 0, color: "rgba(148,163,184,0.6)", lineStyle: LineStyle.Dashed, lineWidth: 1, axisLabelVisible: false });
      chart.timeScale().fitContent();
      chart.subscribeCrosshairMove((param) => {
        const i = typeof param.time === "number" ? param.time - 1 : -1;
        setTip(points[i] ?? null);
      });
    } catch {
      // no canvas here: the figures stay in the tooltip state only
    }
    return () => chart?.remove();
  }, [points]);
  return (
    <div className="cumulative-chart" data-testid="cumulative-chart" data-points={points.length} data-total={points.length ? points[points.length - 1]!.total.toFixed(2) : undefined}>
      <div ref={host} style={{ height: 180 }} />
      {tip && (
        <div className="tooltip" role="tooltip">
          <div>Date {dayMonthYear(tip.at)}</div>
          <div>P&L {signed(tip.result)}</div>
          <div>Total {signed(tip.total)}</div>
        </div>
      )}
    </div>
  );
}

// ---- recent activity -----------------------------------------------------------------------------

// "Home v Away" and "Away @ Home" with their separators picked out.
function EventName({ name }: { name: string }) {
  const parts = name.split(/(\s(?:v|vs|@)\s)/);
  return (
    <span className="event">
      {parts.map((p, i) => (i % 2 ? <mark key={i}>{p}</mark> : <span key={i}>{p}</span>))}
    </span>
  );
}

// A virtual list of 50 px rows: only the rows in view are drawn.
export function ActivityList({ rows, empty, sort = "recent" }: { rows: readonly Rec[]; empty: string; sort?: "recent" | "count" | "pnl" }) {
  const groups = useMemo(() => recentActivity(rows, sort), [rows, sort]);
  const [top, setTop] = useState(0);
  if (!groups.length) return <p className="empty">{empty}</p>;
  const first = Math.max(0, Math.floor(top / ACTIVITY_ROW_PX) - 2);
  const last = Math.min(groups.length, Math.ceil((top + ACTIVITY_VIEW_PX) / ACTIVITY_ROW_PX) + 2);
  return (
    <div className="activity-list" data-testid="activity-list" style={{ height: ACTIVITY_VIEW_PX, overflowY: "auto", position: "relative" }} onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
      <div style={{ height: groups.length * ACTIVITY_ROW_PX, position: "relative" }}>
        {groups.slice(first, last).map((g, i) => {
          const sport = sportOf(g.sportId);
          return (
            <div key={g.key} className="activity-row" data-testid="activity-row" style={{ position: "absolute", top: (first + i) * ACTIVITY_ROW_PX, height: ACTIVITY_ROW_PX, left: 0, right: 0 }}>
              <span className="icon">{sport.emoji}</span>
              <EventName name={g.eventName} />
              <span className="date">{g.settled ? dayMonthYear(g.settled) : ""}</span>
              <span className="count">
                {g.count} {g.count === 1 ? "trade" : "trades"}
              </span>
              <span className="pnl" data-tone={toneOf(g.result)}>
                {currency(toneOf(g.result) === "flat" ? 0 : g.result)}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

// ---- overview ------------------------------------------------------------------------------------

export function Overview({ rows }: { rows: readonly Rec[] }) {
  const { t } = useTranslation();
  const [at, setAt] = useState<DrillLevel>({ level: "sports" });
  const [sort, setSort] = useState<EntrySort>("count");
  const [typed, setTyped] = useState("");
  const [search, setSearch] = useState("");
  const [chosen, setChosen] = useState<string | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setSearch(typed), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [typed]);
  const go = (next: DrillLevel) => {
    setAt(next);
    setTyped("");
    setSearch("");
    setChosen(null);
  };
  const entries = useMemo(() => sortEntries(searchEntries(drillEntries(rows, at), search), sort), [rows, at, search, sort]);
  const scoped = useMemo(() => {
    const base = drillRows(rows, at);
    return at.level === "teams" && chosen ? base.filter((r) => String(r.selectionName || "Unknown") === chosen) : base;
  }, [rows, at, chosen]);
  const chosenRef = useRef<HTMLLIElement | null>(null);
  useEffect(() => {
    if (!chosen) return;
    const timer = setTimeout(() => chosenRef.current?.scrollIntoView?.({ block: "nearest" }), 100);
    return () => clearTimeout(timer);
  }, [chosen]);
  return (
    <div className="overview" data-testid="overview">
      <section className="drill">
        <nav className="breadcrumb" aria-label="breadcrumb">
          <button onClick={() => go({ level: "sports" })}>Performance</button>
          {at.level !== "sports" && (
            <>
              {" › "}
              <button onClick={() => go({ level: "markets", sportId: at.sportId })}>{sportOf(at.sportId).name}</button>
            </>
          )}
          {at.level === "teams" && (
            <>
              {" › "}
              <span>{at.marketName}</span>
            </>
          )}
        </nav>
        {at.level === "teams" && <h3>Selections</h3>}
        <div className="controls">
          <input aria-label={t("analytics.search")} placeholder={t("analytics.search")} value={typed} onChange={(e) => setTyped(e.target.value)} />
          <button aria-pressed={sort === "count"} onClick={() => setSort("count")}>
            N. Trades
          </button>
          <button aria-pressed={sort === "pnl"} onClick={() => setSort("pnl")}>
            P&L
          </button>
        </div>
        {entries.length === 0 ? (
          <p className="empty">{search.trim().length >= 2 ? "No results found" : "No data available"}</p>
        ) : (
          <ul className="drill-list">
            {entries.map((e) => {
              const selected = at.level === "teams" && chosen === e.key;
              return (
                <li key={e.key} data-entry={e.name} aria-selected={selected || undefined} ref={selected ? chosenRef : undefined}>
                  <button
                    onClick={() =>
                      at.level === "sports" ? go({ level: "markets", sportId: e.key }) : at.level === "markets" ? go({ level: "teams", sportId: at.sportId, marketName: e.key }) : setChosen(e.key)
                    }
                  >
                    {at.level === "sports" && <span className="icon">{sportOf(e.key).emoji}</span>}
                    <span className="name">{e.name}</span>
                    <span className="count">
                      {e.betCount} {e.betCount === 1 ? "Bet" : "Bets"}
                    </span>
                    <span className="roi">ROI: {(e.stakes ? (e.profitLoss / e.stakes) * 100 : 0).toFixed(1)}%</span>
                    <span className="pnl" data-tone={toneOf(e.profitLoss)}>
                      {currency(e.profitLoss)}
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
      <section className="side">
        <CumulativeChart rows={scoped} />
        <h3>Recent Activity</h3>
        <ActivityList rows={scoped} empty="No recent activity" />
      </section>
    </div>
  );
}

// ---- bets table ----------------------------------------------------------------------------------

export function BetsTable({ rows }: { rows: readonly Rec[] }) {
  const [sort, setSort] = useState<SortState<BetSortKey>>({ key: "date", asc: false });
  const sorted = useMemo(() => sortBets(rows, sort), [rows, sort]);
  if (!rows.length) return <p className="empty">No bets found</p>;
  const head = (label: string, key: BetSortKey) => (
    <th aria-sort={sort.key === key ? (sort.asc ? "ascending" : "descending") : undefined}>
      <button onClick={() => setSort((s) => toggleSort(s, key))}>{label}</button>
    </th>
  );
  return (
    <table className="bets-table" data-testid="bets-table">
      <thead>
        <tr>
          <th>
            <button onClick={() => setSort((s) => toggleSort(s, "date"))}>Info</button>{" "}
            <button onClick={() => setSort((s) => toggleSort(s, "selection"))} aria-label="Sort by selection">
              ↕
            </button>
          </th>
          {head("Stake", "stake")}
          {head("Odds", "odds")}
          {head("P&L", "pnl")}
        </tr>
      </thead>
      <tbody>
        {sorted.map((r, i) => (
          <tr key={String(r.id ?? i)} data-id={String(r.id ?? "")}>
            <td>
              <span className="selection">{String(r.selectionName ?? "")}</span> <span className="event">{String(r.eventName ?? "")}</span>{" "}
              <span className="date">{dayMonthYear(Date.parse(String(r.placedDate ?? "")) || 0)}</span>
            </td>
            <td>{currency(num(r.stake))}</td>
            <td>{num(r.odds).toFixed(2)}</td>
            <td data-tone={toneOf(rowResult(r))}>{currency(rowResult(r))}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// ---- bets grouped by market ----------------------------------------------------------------------

type Outcome = "all" | "wins" | "losses";

export function BetsByMarket({ rows, fillFeeRate, loading, syncing, fetched }: { rows: readonly Rec[]; fillFeeRate?: FillFeeRate; loading: boolean; syncing: boolean; fetched: number }) {
  const { t } = useTranslation();
  const [search, setSearch] = useState("");
  const [outcome, setOutcome] = useState<Outcome>("all");
  const [sort, setSort] = useState<SortState<GroupSortKey>>({ key: "date", asc: false });
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const groups = useMemo(() => {
    const text = search.trim().toLowerCase();
    const by = new Map<string, BetGroup & { fees: number }>();
    for (const r of rows) {
      const name = String(r.fullMarketName || `${r.eventName ?? ""} / ${r.marketName ?? ""}`);
      if (text && ![name, r.selectionName, r.marketName].some((v) => String(v ?? "").toLowerCase().includes(text))) continue;
      const g = by.get(name) ?? { name, rows: [], amount: 0, stakes: 0, fees: 0, newest: 0 };
      g.rows.push(r);
      g.amount += rowResult(r);
      g.stakes += num(r.stake);
      g.fees += listedFee(r, fillFeeRate) ?? 0;
      g.newest = Math.max(g.newest, Date.parse(String(r.settledDate ?? "")) || 0);
      by.set(name, g);
    }
    const list = [...by.values()].filter((g) => (outcome === "wins" ? g.amount > 0 : outcome === "losses" ? g.amount < 0 : true));
    return sortGroups(list, sort);
  }, [rows, search, outcome, sort, fillFeeRate]);
  const head = (label: string, key?: GroupSortKey) => (
    <th aria-sort={key && sort.key === key ? (sort.asc ? "ascending" : "descending") : undefined}>{key ? <button onClick={() => setSort((s) => toggleSort(s, key))}>{label}</button> : label}</th>
  );
  const toggle = (name: string) => setOpen((o) => (o.has(name) ? new Set([...o].filter((n) => n !== name)) : new Set([...o, name])));
  return (
    <section className="bets-by-market-view">
      <div className="controls">
        <input aria-label={t("analytics.search")} placeholder={t("analytics.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
        <select aria-label="Outcome" value={outcome} onChange={(e) => setOutcome(e.target.value as Outcome)}>
          <option value="all">All P&L</option>
          <option value="wins">Wins Only</option>
          <option value="losses">Losses Only</option>
        </select>
      </div>
      {groups.length === 0 ? (
        <p className="empty">{rows.length === 0 && loading ? (syncing ? `${t("analytics.syncing")}... (${fetched} ${t("analytics.bets")})` : t("analytics.loading")) : "No bets found"}</p>
      ) : (
        <table className="bets-by-market">
          <thead>
            <tr>
              {head("Date", "date")}
              {head("Event")}
              {head("Market")}
              {head("# of Op")}
              {head("P&L", "pnl")}
              {head("Traded", "traded")}
              {head("ROI", "roi")}
            </tr>
          </thead>
          {groups.map((g) => {
            const parts = g.name.split(" / ");
            return (
              <tbody key={g.name}>
                <tr className="group" data-group={g.name} onClick={() => toggle(g.name)} aria-expanded={open.has(g.name)}>
                  <td>{g.newest ? new Date(g.newest).toLocaleDateString("en-GB", { weekday: "short", day: "numeric", month: "short" }) : ""}</td>
                  <td>{parts.length > 2 ? parts[1] : parts[0]}</td>
                  <td>{parts[parts.length - 1]}</td>
                  <td>{g.rows.length}</td>
                  <td data-tone={toneOf(g.amount)}>{currency(g.amount)}</td>
                  <td>{currency(g.stakes)}</td>
                  <td>{g.stakes ? `${groupRoi(g).toFixed(2)}%` : "0%"}</td>
                </tr>
                {open.has(g.name) &&
                  g.rows.map((r, i) => (
                    <tr key={String(r.id ?? i)} className="bet">
                      <td>
                        {new Date(String(r.settledDate ?? "")).toLocaleDateString("en-GB", { weekday: "short", day: "numeric", month: "short" })} <span className="badge">{r.side === "back" ? "BACK" : "LAY"}</span>{" "}
                        {String(r.selectionName ?? "")}
                      </td>
                      <td>{String(r.marketName ?? "")}</td>
                      <td>{num(r.odds).toFixed(2)}</td>
                      <td>{currency(rowResult(r))}</td>
                      <td>{currency(num(r.stake))}</td>
                      <td>{num(r.stake) ? `${((rowResult(r) / num(r.stake)) * 100).toFixed(2)}%` : "0%"}</td>
                    </tr>
                  ))}
              </tbody>
            );
          })}
        </table>
      )}
    </section>
  );
}
