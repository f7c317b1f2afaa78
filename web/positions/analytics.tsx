// The analytics page: key numbers and a profit-and-loss summary for a date range, the daily
// calendar, breakdowns by odds range, weekday and two-hour slot, and the bets grouped by market.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAccountStatementBets, useAccountViewsSource } from "./account-providers";
import {
  customRange,
  dailyPnL,
  dayOfWeekPnL,
  feesShown,
  filterRows,
  historyStartFor,
  hourlyPnL,
  kpisOf,
  localDate,
  oddsPnL,
  openPositionsValue,
  rangeForPreset,
  toneOf,
  type BreakdownEntry,
  type RangePreset,
} from "./analytics-model";
import { ActivityList, BetsByMarket, BetsTable, CumulativeChart, Overview } from "./analytics-views";
import { useFeeModel } from "./fee-model";
import type { Rec } from "./rebates";

const PRESETS: RangePreset[] = ["today", "last7Days", "last30Days", "last90Days", "allTime"];
const VIEWS = ["overview", "pnl", "myBets", "strategies", "odds", "weekday", "hourly"] as const;
type View = (typeof VIEWS)[number];

const currency = (v: number) => `${v < 0 ? "−" : ""}$${Math.abs(v).toFixed(2)}`;
const toned = (v: number) => {
  const tone = toneOf(v);
  return { "data-tone": tone, children: currency(tone === "flat" ? 0 : v) };
};

export default function Analytics() {
  const { t } = useTranslation();
  const { bets, coverage, isLoading, isSyncing, syncProgress, syncBets } = useAccountStatementBets();
  const { service } = useAccountViewsSource();
  const fees = useFeeModel();
  const fillFeeRate = fees?.fillFeeRate;
  const [preset, setPreset] = useState<RangePreset>("allTime");
  const [dateFrom, setFrom] = useState<string | undefined>();
  const [dateTo, setTo] = useState<string | undefined>();
  const [view, setView] = useState<View>("overview");
  const [open, setOpen] = useState<{ value: number; count: number } | null | "failed">(null);
  const seq = useRef(0);

  // Open positions: on page open and after every archive sync.
  useEffect(() => {
    if (isSyncing || !service?.getPositions) return;
    const mine = ++seq.current;
    service
      .getPositions()
      .then((answer) => mine === seq.current && setOpen(openPositionsValue(answer) ?? "failed"))
      .catch(() => mine === seq.current && setOpen("failed"));
  }, [service, isSyncing]);

  const rows = bets as unknown as Rec[];
  const ranged = useMemo(() => filterRows(rows, dateFrom, dateTo), [rows, dateFrom, dateTo]);
  const kpis = useMemo(() => kpisOf(ranged, { fillFeeRate }), [ranged, fillFeeRate]);
  const days = useMemo(() => dailyPnL(filterRows(rows), { fillFeeRate }), [rows, fillFeeRate]);
  const historyStart = historyStartFor(coverage, dateFrom, Date.now());
  const choosePreset = (p: RangePreset) => {
    setPreset(p);
    const r = rangeForPreset(p, Date.now()) ?? {};
    setFrom(r.dateFrom);
    setTo(r.dateTo);
  };
  const pickRange = (a?: string, b?: string) => {
    const r = customRange(a, b);
    setPreset(r.preset);
    setFrom(r.dateFrom);
    setTo(r.dateTo);
  };
  const pickDay = (day: string) => pickRange(day, day);
  const rangeLabel =
    preset !== "custom"
      ? t(`analytics.range.${preset}`)
      : dateFrom && dateTo
        ? dateFrom === dateTo
          ? dateFrom
          : `${dateFrom} – ${dateTo}`
        : dateFrom
          ? `${dateFrom} –`
          : `– ${dateTo ?? ""}`;
  const pnl = kpis.pnl;

  return (
    <div className="analytics flex h-full gap-3 overflow-auto p-3 text-sm text-[var(--qv-t1)]" data-route="/analytics">
      <aside>
        <h3>{t("analytics.dateRange")}</h3>
        {PRESETS.map((p) => (
          <button key={p} aria-pressed={preset === p} onClick={() => choosePreset(p)}>
            {t(`analytics.range.${p}`)}
          </button>
        ))}
        <button aria-pressed={preset === "custom"} onClick={() => setPreset("custom")}>
          {t("analytics.range.custom")}
        </button>
        {preset === "custom" && (
          <div>
            <label>
              {t("analytics.dateFrom")}
              <input type="date" value={dateFrom ?? ""} onChange={(e) => pickRange(e.target.value || undefined, dateTo)} />
            </label>
            <label>
              {t("analytics.dateTo")}
              <input type="date" value={dateTo ?? ""} onChange={(e) => pickRange(dateFrom, e.target.value || undefined)} />
            </label>
          </div>
        )}
        <h3>{t("analytics.view")}</h3>
        {VIEWS.map((v) => (
          <button key={v} data-view={v} aria-pressed={view === v} onClick={() => setView(v)}>
            {v === "overview" ? t("analytics.overview") : v === "pnl" ? t("analytics.pnl.view") : v === "myBets" ? t("analytics.myBets") : { strategies: "My Strategies", odds: "Odds Analysis", weekday: "Day of Week", hourly: "Hourly Performance" }[v]}
          </button>
        ))}
      </aside>
      <main>
        <div className="kpis">
          <div>
            {t("analytics.kpi.net")} <strong data-testid="kpi-net" {...toned(kpis.totalProfit)} />
          </div>
          <div>
            {t("analytics.kpi.trades")} <strong data-testid="kpi-trades">{isSyncing ? syncProgress.fetched : kpis.numberOfBets}</strong>
          </div>
          <div>
            {t("analytics.kpi.avgStake")} <strong>{currency(kpis.numberOfBets ? kpis.totalStakes / kpis.numberOfBets : 0)}</strong>
          </div>
          <div>
            {t("analytics.kpi.roi")} <strong data-tone={toneOf(kpis.roi)}>{kpis.roi.toFixed(2)}%</strong>
          </div>
          <div>
            {t("analytics.kpi.volume")} <strong>{currency(kpis.totalStakes)}</strong>
          </div>
          <button disabled={isSyncing} onClick={() => void syncBets()}>
            {isSyncing ? t("analytics.kpi.syncing") : t("analytics.kpi.sync")}
          </button>
        </div>
        {isLoading && rows.length === 0 && <p>{isSyncing ? `${t("analytics.syncing")}... (${syncProgress.fetched} ${t("analytics.bets")})` : t("analytics.loading")}</p>}

        {view === "pnl" && (
          <section className="pnl">
            <h2>
              {t("analytics.pnl.title")} <span>{rangeLabel}</span>
            </h2>
            <dl>
              <dt>
                {t("analytics.pnl.gross")} <small>{t("analytics.pnl.grossHint")}</small>
              </dt>
              <dd data-testid="pnl-gross" {...toned(pnl.gross)} />
              <dt>{t("analytics.pnl.fees")}</dt>
              <dd data-testid="pnl-fees">{feesShown(pnl) ? currency(-pnl.fees) : "—"}</dd>
              <dt>{t("analytics.pnl.rebates")}</dt>
              <dd data-testid="pnl-rebates" {...toned(pnl.rebates)} />
              <dt>{t("analytics.pnl.rewards")}</dt>
              <dd data-testid="pnl-rewards" {...toned(pnl.rewards)} />
              <dt>
                <strong>{t("analytics.pnl.net")}</strong>
              </dt>
              <dd data-testid="pnl-net" {...toned(pnl.net)} />
            </dl>
            <p>{t("analytics.pnl.trades", { count: pnl.trades })}</p>
            {pnl.feesNotListed > 0 && <p>{t("analytics.pnl.feesNotListed", { count: pnl.feesNotListed })}</p>}
            {historyStart !== undefined && <p>{t("analytics.pnl.historyStarts", { date: new Date(historyStart).toLocaleString("en-GB", { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" }) })}</p>}
            <div className="open-positions">
              <h3>{t("analytics.pnl.openTitle")}</h3>
              {open === null ? (
                <p>Loading positions…</p>
              ) : open === "failed" ? (
                <p>Couldn't load your open positions.</p>
              ) : (
                <p>
                  {t("analytics.pnl.openValue")} {currency(open.value)} · Positions {open.count}
                </p>
              )}
            </div>
            <Calendar days={days} dateFrom={dateFrom} dateTo={dateTo} onPick={pickDay} />
          </section>
        )}
        {view === "overview" && <Overview rows={ranged} />}
        {view === "odds" && <Breakdown kind="odds" entries={oddsPnL(ranged)} />}
        {view === "weekday" && <Breakdown kind="weekday" entries={dayOfWeekPnL(ranged)} />}
        {view === "hourly" && <Breakdown kind="hourly" entries={hourlyPnL(ranged)} />}
        {view === "strategies" && (
          <div>
            <p>Coming Soon...</p>
            <p>This feature is currently under development.</p>
          </div>
        )}
        {view === "myBets" && <BetsByMarket rows={ranged} fillFeeRate={fillFeeRate} loading={isLoading} syncing={isSyncing} fetched={syncProgress.fetched} />}
      </main>
    </div>
  );
}

function Calendar({ days, dateFrom, dateTo, onPick }: { days: Map<string, { net: number }>; dateFrom?: string; dateTo?: string; onPick: (d: string) => void }) {
  const { t } = useTranslation();
  const anchor = dateTo ? new Date(`${dateTo}T00:00`) : new Date();
  const [month, setMonth] = useState(() => new Date(anchor.getFullYear(), anchor.getMonth(), 1));
  useEffect(() => {
    if (dateTo) {
      const d = new Date(`${dateTo}T00:00`);
      setMonth(new Date(d.getFullYear(), d.getMonth(), 1));
    }
  }, [dateTo]);
  const count = new Date(month.getFullYear(), month.getMonth() + 1, 0).getDate();
  const lead = (month.getDay() + 6) % 7;
  const cells = Array.from({ length: Math.ceil((lead + count) / 7) * 7 }, (_, i) => (i < lead || i >= lead + count ? null : i - lead + 1));
  let monthNet: number | null = null;
  return (
    <div className="calendar">
      <h3>{t("analytics.pnl.calendar")}</h3>
      <button aria-label="Previous month" onClick={() => setMonth(new Date(month.getFullYear(), month.getMonth() - 1, 1))}>‹</button>
      <span>{month.toLocaleDateString("en-GB", { month: "long", year: "numeric" })}</span>
      <button aria-label="Next month" onClick={() => setMonth(new Date(month.getFullYear(), month.getMonth() + 1, 1))}>›</button>
      <div className="grid">
        {cells.map((day, i) => {
          if (day === null) return <span key={i} />;
          const key = localDate(new Date(month.getFullYear(), month.getMonth(), day));
          const data = days.get(key);
          if (data) monthNet = (monthNet ?? 0) + data.net;
          return (
            <button key={i} data-day={key} data-tone={data ? toneOf(data.net) : "flat"} aria-selected={key === dateFrom && key === dateTo} onClick={() => onPick(key)}>
              {day}
              {data ? <small>{currency(data.net)}</small> : null}
            </button>
          );
        })}
      </div>
      <p>
        {t("analytics.pnl.monthNet")} {monthNet === null ? "—" : currency(monthNet)}
      </p>
      <p>{t("analytics.pnl.pickDay")}</p>
      <p>{t("analytics.pnl.payDay")}</p>
    </div>
  );
}

type BreakdownKind = "odds" | "weekday" | "hourly";
type BreakdownSort = "time" | "pnl" | "count";
const WEEK_ORDER = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];
const DETAIL_TEXTS: Record<BreakdownKind, { before: string; empty: string }> = {
  odds: { before: "Select an odds range to view activity", empty: "No bets found" },
  weekday: { before: "Select a day to view activity", empty: "No bets on this day" },
  hourly: { before: "Select a time slot to view activity", empty: "No bets in this hour" },
};

function Breakdown({ kind, entries }: { kind: BreakdownKind; entries: Array<BreakdownEntry & { avgOdds?: number }> }) {
  const { t } = useTranslation();
  const [sort, setSort] = useState<BreakdownSort>("time");
  const [chosen, setChosen] = useState<string | null>(null);
  const [activitySort, setActivitySort] = useState<"count" | "pnl">("count");
  const top = Math.max(0, ...entries.map((e) => Math.abs(e.profitLoss)));
  const sorted =
    sort === "pnl"
      ? [...entries].sort((a, b) => b.profitLoss - a.profitLoss)
      : sort === "count"
        ? [...entries].sort((a, b) => b.betCount - a.betCount)
        : kind === "weekday"
          ? [...entries].sort((a, b) => WEEK_ORDER.indexOf(a.name) - WEEK_ORDER.indexOf(b.name))
          : entries;
  const picked = entries.find((e) => e.name === chosen);
  const rate = kind === "odds" ? "Win" : "Hit";
  if (entries.length === 0) return <p>No data available</p>;
  return (
    <div className="breakdown-view">
      <div className="controls">
        {(["time", "pnl", "count"] as const).map((k) => (
          <button key={k} aria-pressed={sort === k} onClick={() => setSort(k)}>
            {k === "time" ? (kind === "odds" ? "Odds" : "Time") : k === "pnl" ? "P&L" : "N. Trades"}
          </button>
        ))}
      </div>
      <ul className="breakdown">
        {sorted.map((e) => (
          <li key={e.name} data-entry={e.name} aria-selected={chosen === e.name || undefined} onClick={() => setChosen(e.name)}>
            <span>{e.name}</span> <span>{e.betCount} {e.betCount === 1 ? t("analytics.bet") : t("analytics.bets").toLowerCase()}</span>{" "}
            <span>
              {e.wins}W - {e.losses}L
            </span>{" "}
            <span>
              {e.hitRate.toFixed(1)}% {rate}
            </span>
            {kind === "odds" && e.avgOdds !== undefined && <span> Avg: {e.avgOdds.toFixed(2)}</span>} <span>ROI: {e.roi.toFixed(1)}%</span>{" "}
            <span {...toned(e.profitLoss)} />
            <span className="bar" style={{ width: `${top ? (Math.abs(e.profitLoss) / top) * 100 : 0}%` }} />
          </li>
        ))}
      </ul>
      <div className="breakdown-detail">
        {!picked ? (
          <p className="empty">{DETAIL_TEXTS[kind].before}</p>
        ) : kind === "odds" ? (
          <>
            <CumulativeChart rows={picked.rows} />
            <BetsTable rows={picked.rows} />
          </>
        ) : (
          <>
            <div className="controls">
              <button aria-pressed={activitySort === "count"} onClick={() => setActivitySort("count")}>
                N. Trades
              </button>
              <button aria-pressed={activitySort === "pnl"} onClick={() => setActivitySort("pnl")}>
                P&L
              </button>
            </div>
            <ActivityList rows={picked.rows} empty={DETAIL_TEXTS[kind].empty} sort={activitySort} />
          </>
        )}
      </div>
    </div>
  );
}
