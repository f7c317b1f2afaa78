// The bets page of the main window: open positions, open orders with cancelling, the trade and
// account history from the statement archive, rewards of the last 30 days, and the taker tier.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { isOwnCancelled } from "../account/order-marks";
import { useOpenBetsIfProvided } from "../live/open-bets-context";
import { useAccountStatementBets, useAccountViewsSource, useRewardsLedger } from "./account-providers";
import { isErrored } from "./account-reads";
import { useFeeModel, type TierInfo } from "./fee-model";
import {
  cancelAllTexts,
  cancelOrders,
  canCancel,
  groupCancels,
  marketOfOrder,
  orderIdOf,
  rebateCoverage,
  rebateTotals,
  rewardRowsSince,
  timestampMs,
  type Rec,
} from "./rebates";
import { normalizeRewardActivityList, sumUsdcSizes } from "./reward-activity";
import {
  archiveHistory,
  averageOdds,
  createMarketHistories,
  directPagesFor,
  historyGroups,
  HISTORY_FIRST,
  HISTORY_STEP,
  isAccountMovement,
  isBuyRow,
  isZeroRedeem,
  movementLabel,
  readStatementPages,
  rowCash,
} from "./history-model";

export const MY_BETS_TABS = ["positions", "orders", "history", "rewards", "tier"] as const;
export type MyBetsTab = (typeof MY_BETS_TABS)[number];
export const POSITIONS_POLL_MS = 15_000;

export const TIER_COLOURS = ["#d6d3d1", "#c4844a", "#a9b4bf", "#e3b341", "#6fc3ae", "#5bb8ee", "#9d7ff0"];
export const tierColour = (tier: number) => TIER_COLOURS[tier] ?? TIER_COLOURS[0]!;
export function withAlpha(colour: string, alpha: number): string {
  const a = Math.min(255, Math.max(0, Math.round(alpha * 255)));
  return `${colour}${a.toString(16).padStart(2, "0")}`;
}

const money = (v: number, signed = false) => `${signed && v > 0 ? "+" : v < 0 ? "−" : ""}$${Math.abs(v).toFixed(2)}`;
const wholeDollars = (v: number) => `$${Math.round(v).toLocaleString("en-US")}`;
const num = (v: unknown) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

export function isHiddenPosition(p: Rec): boolean {
  return p.redeemable === true || (num(p.size) > 0 && num(p.curPrice) === 0 && num(p.currentValue) === 0);
}

export function timeAgo(ms: number, now: number): string {
  const d = now - ms;
  if (d < 60_000) return "Just now";
  if (d < 3_600_000) return `${Math.floor(d / 60_000)}m ago`;
  if (d < 86_400_000) return `${Math.floor(d / 3_600_000)}h ago`;
  if (d < 7 * 86_400_000) return `${Math.floor(d / 86_400_000)}d ago`;
  return new Date(ms).toLocaleDateString("en-GB", { day: "numeric", month: "short" });
}


function initialTab(state: unknown): MyBetsTab {
  const tab = (state as { tab?: unknown } | null)?.tab;
  return (MY_BETS_TABS as readonly string[]).includes(String(tab)) ? (tab as MyBetsTab) : "history";
}

export default function MyBets() {
  const location = useLocation();
  const navigate = useNavigate();
  const [tab, setTab] = useState<MyBetsTab>(() => initialTab(location.state));
  useEffect(() => {
    const next = (location.state as { tab?: unknown } | null)?.tab;
    if ((MY_BETS_TABS as readonly string[]).includes(String(next))) setTab(next as MyBetsTab);
  }, [location.state]);
  const source = useAccountViewsSource();
  const positions = usePositions();
  const orders = useShownOrders(source.openOrders);
  const fees = useFeeModel();
  const [tier, setTier] = useState<TierInfo | null>(null);
  useEffect(() => {
    let live = true;
    void source.service?.getTakerTier?.()
      .then((record) => live && record && fees && setTier(fees.describeTierProgress(record)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [source.service, fees]);

  const tabButton = (id: MyBetsTab, label: string, count?: number) => (
    <button key={id} role="tab" aria-selected={tab === id} data-tab={id} onClick={() => setTab(id)}>
      {label}
      {count ? <span className="count"> {count}</span> : null}
    </button>
  );
  return (
    <div className="my-bets flex h-full flex-col gap-2 overflow-auto p-3 text-sm text-[var(--qv-t1)]" data-route="/my-bets">
      <div role="tablist">
        <button onClick={() => navigate("/")}>←</button>
        {tabButton("positions", "Positions", positions.shown.length)}
        {tabButton("orders", "Open Orders", orders.shown.length)}
        {tabButton("history", "History")}
        {tabButton("rewards", "Rewards")}
        <TierButton tier={tier} active={tab === "tier"} onClick={() => setTab("tier")} />
      </div>
      {tab === "positions" && <PositionsTab {...positions} />}
      {tab === "orders" && <OrdersTab {...orders} />}
      {tab === "history" && <HistoryTab />}
      {tab === "rewards" && <RewardsTab />}
      {tab === "tier" && <TierTab tier={tier} />}
    </div>
  );
}

function usePositions() {
  const { service } = useAccountViewsSource();
  const [list, setList] = useState<Rec[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  const load = useCallback(async () => {
    if (!service?.getPositions) return;
    const mine = ++seq.current;
    try {
      const answer = await service.getPositions();
      if (mine !== seq.current) return;
      if (isErrored(answer)) setError("Positions are temporarily unavailable. Retrying shortly.");
      else {
        setList(answer);
        setError(null);
      }
    } catch (e) {
      if (mine !== seq.current) return;
      setError(e instanceof Error && e.message ? e.message : "Failed to load positions");
      setList((l) => l ?? []);
    }
  }, [service]);
  useEffect(() => {
    void load();
    const timer = setInterval(() => document.visibilityState !== "hidden" && void load(), POSITIONS_POLL_MS);
    const onVisible = () => document.visibilityState === "visible" && void load();
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [load]);
  const shown = useMemo(() => (list ?? []).filter((p) => !isHiddenPosition(p)), [list]);
  return { list, shown, error };
}

function PositionsTab({ list, shown, error }: { list: Rec[] | null; shown: Rec[]; error: string | null }) {
  if (list === null && !error) return <p>Loading positions…</p>;
  if (shown.length === 0 && error) return <Empty title="Couldn't load positions" hint={error} />;
  if (shown.length === 0) return <Empty title="No open positions" hint="Active trades will show up here." />;
  return (
    <section>
      <h2>Active markets you have positions in</h2>
      {error && <p role="status">{error}</p>}
      {shown.map((p, i) => (
        <div key={String(p.asset ?? i)} className="position-card" data-testid="position">
          <span className="title">{String(p.title || p.slug || "Unknown market")}</span>
          <span className="outcome">{String(p.outcome ?? "")}</span>
          <span className="pnl">{money(num(p.cashPnl), true)}</span>
          <span className="value">{money(num(p.currentValue))}</span>
        </div>
      ))}
    </section>
  );
}

// The open bets of the window's open-bets service (or those handed in), less those already
// cancelled, except the ones this page is cancelling right now.
function useShownOrders(given: Rec[] | undefined) {
  const live = useOpenBetsIfProvided();
  const all = given ?? live?.openBets ?? [];
  const markets = live?.openBetsMarkets ?? [];
  const busy = useRef(new Set<string>());
  const [, redraw] = useState(0);
  const shown = all.filter((o) => {
    const id = orderIdOf(o);
    return !id || busy.current.has(id) || !isOwnCancelled(id);
  });
  const marketOf = useCallback((o: Rec) => marketOfOrder(o, markets), [markets]);
  return { shown, busy: busy.current, marketOf, redraw: useCallback(() => redraw((n) => n + 1), []) };
}

const sideTone = (side: unknown) => (["BUY", "BACK"].includes(String(side ?? "").toUpperCase()) ? "pos" : "neg");
const statusTone = (status: string) => (status === "matched" ? "pos" : status === "cancelled" || status === "canceled" ? "neg" : status === "delayed" ? "amber" : "blue");
const upTo2 = (v: number) => String(Math.round(v * 100) / 100);

function OrdersTab({ shown: orders, busy, marketOf, redraw }: ReturnType<typeof useShownOrders>) {
  const { betService, hasApiCreds } = useAccountViewsSource();
  const [confirming, setConfirming] = useState(false);
  const signedOut = hasApiCreds === false;
  const cancellable = orders.filter((o) => orderIdOf(o) && !busy.has(orderIdOf(o)!));
  const cancel = (list: Rec[]) => cancelOrders(list, { service: betService, busy, marketOf, onBusyChange: redraw });
  // The confirmation closes by itself once nothing is left to cancel or the credentials are gone.
  useEffect(() => {
    if (confirming && (cancellable.length === 0 || signedOut)) setConfirming(false);
  }, [confirming, cancellable.length, signedOut]);
  if (signedOut) return <Empty title="Authentication required" hint="Re-connect your wallet to view live open orders." />;
  if (orders.length === 0) return <Empty title="No open orders" hint="Resting orders will appear here." />;
  const texts = cancelAllTexts(cancellable.length, groupCancels(cancellable, { busy, marketOf }).length);
  return (
    <section>
      <h2>
        {orders.length} open order{orders.length === 1 ? "" : "s"}
      </h2>
      <p>Live unmatched orders across all markets</p>
      <button disabled={!canCancel(betService) || cancellable.length === 0} onClick={() => setConfirming(true)}>
        Cancel all
      </button>
      {confirming && cancellable.length > 0 && (
        <div role="dialog" aria-label={texts.title}>
          <h3>{texts.title}</h3>
          <p>{texts.body}</p>
          <button onClick={() => (setConfirming(false), void cancel(cancellable))}>{texts.confirm}</button>
          <button onClick={() => setConfirming(false)}>{texts.cancel}</button>
        </div>
      )}
      {orders.map((o, i) => {
        const id = orderIdOf(o);
        const busyNow = !!id && busy.has(id);
        const market = marketOf(o);
        const intent = (o.displayIntent ?? {}) as Rec;
        const runner = String(o.runnerName ?? intent.runnerName ?? "");
        const outcomeIndex = o.outcomeIndex ?? intent.outcomeIndex;
        const status = String(o.status ?? "live").toLowerCase() || "live";
        const size = num(o.size);
        const matched = num(o.sizeMatched);
        return (
          <div key={id ?? i} className="order-card" data-testid="open-order">
            <span className="market">{String(market?.eventName || market?.marketName || o.marketId || "Unknown market")}</span>
            <span className="side" data-tone={sideTone(o.side)}>
              {String(o.side ?? "").toUpperCase()}
            </span>
            {(runner || outcomeIndex !== undefined) && (
              <span className="outcome">
                {runner}
                {outcomeIndex !== undefined && outcomeIndex !== null ? ` ${String(outcomeIndex)}` : ""}
              </span>
            )}
            <span className="price">@ {(num(o.price) * 100).toFixed(1)}¢</span>
            <span className="status" data-tone={statusTone(status)}>
              {status}
            </span>
            <span className="fill" style={{ width: `${size > 0 ? Math.min(100, (matched / size) * 100) : 0}%` }} />
            <span className="filled">
              {upTo2(matched)} / {upTo2(size)} filled
            </span>
            <button disabled={busyNow || !canCancel(betService)} onClick={() => void cancel([o])}>
              {busyNow ? "Cancelling…" : "Cancel"}
            </button>
          </div>
        );
      })}
    </section>
  );
}

interface DirectHistory {
  rows: Rec[];
  cursor: string | null;
  loading: boolean;
  error: string | null;
  moreFailed: boolean;
  started: boolean;
}
const NO_DIRECT: DirectHistory = { rows: [], cursor: null, loading: false, error: null, moreFailed: false, started: false };

// The rows of the history tab: from the archive when it can serve them, else read from the
// statement directly; the full activity of each market shown is read beside them.
function useHistoryRows() {
  const { bets, coverage, archiveReady, syncBets } = useAccountStatementBets();
  const { service } = useAccountViewsSource();
  const [wanted, setWanted] = useState(HISTORY_FIRST);
  const [direct, setDirect] = useState<DirectHistory>(NO_DIRECT);
  const [, redraw] = useState(0);
  useEffect(() => void syncBets(), [syncBets]);
  const served = useMemo(() => archiveHistory(bets, coverage, wanted, Date.now()), [bets, coverage, wanted]);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const read = useCallback(
    async (cursor: string | undefined, pages: number, append: boolean) => {
      const statement = service?.getAccountStatement.bind(service);
      if (!statement) return;
      setDirect((d) => ({ ...d, loading: true, started: true, moreFailed: false }));
      try {
        const page = await readStatementPages(statement, { cursor, pages });
        if (live.current) setDirect((d) => ({ ...d, rows: append ? [...d.rows, ...page.rows] : page.rows, cursor: page.cursor, loading: false, error: null }));
      } catch (e) {
        if (!live.current) return;
        const message = e instanceof Error && e.message ? e.message : "Failed to load history";
        setDirect((d) => (append ? { ...d, loading: false, moreFailed: true } : { ...d, loading: false, error: message }));
      }
    },
    [service],
  );
  useEffect(() => {
    if (archiveReady && !served && !direct.started) void read(undefined, directPagesFor(wanted), false);
  }, [archiveReady, served, direct.started, wanted, read]);

  const histories = useMemo(() => {
    const getMarketActivity = service?.getMarketActivity?.bind(service);
    return getMarketActivity ? createMarketHistories({ read: getMarketActivity, onChange: () => redraw((n) => n + 1) }) : null;
  }, [service]);
  useEffect(() => () => histories?.dispose(), [histories]);

  const fromArchive = !!served && !direct.started;
  const raw = fromArchive ? served.rows : direct.rows;
  useEffect(() => histories?.need(raw), [histories, raw]);
  const rows = useMemo(() => raw.filter((r) => !isZeroRedeem(r)), [raw]);
  const more = fromArchive ? served.more : direct.cursor !== null;
  const loadMore = () => (fromArchive ? setWanted((w) => w + HISTORY_STEP) : void read(direct.cursor ?? undefined, 1, true));
  return {
    ready: fromArchive || (direct.started && !(direct.loading && direct.rows.length === 0)),
    loaded: raw.length,
    rows,
    groups: historyGroups(rows, (k) => histories?.get(k)),
    more,
    loadMore,
    busy: direct.loading,
    error: direct.error,
    moreFailed: direct.moreFailed,
  };
}

function HistoryTab() {
  const history = useHistoryRows();
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const now = Date.now();
  if (history.error && history.loaded === 0) return <Empty title="Couldn't load history" hint={history.error} />;
  if (!history.ready) return <p>Loading history…</p>;
  if (history.loaded === 0) return <Empty title="No activity yet" hint="Trades, rewards and conversions will appear here." />;
  const toggle = (key: string) => setOpen((o) => (o.has(key) ? new Set([...o].filter((k) => k !== key)) : new Set([...o, key])));
  return (
    <section>
      <div className="history-head">
        <span>Activity</span>
        <span>Market</span>
        <span>Value</span>
        <span>Odds</span>
        <span>Time</span>
      </div>
      {history.groups.length === 0 && <Empty title="Nothing to show in what's loaded" hint="Settled losing positions are hidden. Load more history to look further back." />}
      {history.groups.map((g) =>
        g.rows.length === 1 ? (
          <HistoryRow key={g.key} row={g.rows[0]!} now={now} />
        ) : (
          <div key={g.key} className="history-group" data-testid="history-group">
            <button className="group-head" aria-expanded={open.has(g.key)} onClick={() => toggle(g.key)}>
              <span className="title">{String(g.rows[0]!.title || g.rows[0]!.slug || activityLabel(g.rows[0]!))}</span>
              {g.incomplete ? (
                <span className="value" title="Couldn't load all of this market's trades just now, so no total is shown.">
                  —
                </span>
              ) : (
                <span className="value">{money(g.rows.reduce((sum, r) => sum + rowCash(r), 0), true)}</span>
              )}
              <span className="count">
                {g.rows.length} {g.rows.length === 1 ? "trade" : "trades"}
              </span>
              <span className="odds">{averageOdds(g.rows)} avg</span>
              <span className="time">{timeAgo(timestampMs(g.rows[0]!.timestamp) ?? 0, now)}</span>
            </button>
            {open.has(g.key) && g.rows.map((r, i) => <HistoryRow key={i} row={r} now={now} />)}
          </div>
        ),
      )}
      {history.moreFailed && <p role="status">Couldn't load more history just now. Try again.</p>}
      {history.more && (
        <button disabled={history.busy} onClick={history.loadMore}>
          {history.busy ? "Loading…" : "Load more"}
        </button>
      )}
    </section>
  );
}

const BADGE_TONES: Record<string, string> = { TRADE: "blue", REWARD: "amber", CONVERSION: "purple", MERGE: "cyan", REDEEM: "pos", SPLIT: "pink" };

function activityLabel(r: Rec): string {
  if (isBuyRow(r)) return "Buy";
  if (["SELL", "LAY"].includes(String(r.side ?? "").toUpperCase())) return "Sell";
  if (isAccountMovement(r)) return "Rebate";
  return String(r.type ?? "").toUpperCase();
}

function HistoryRow({ row, now }: { row: Rec; now: number }) {
  const value = rowCash(row);
  const price = num(row.price);
  const ts = timestampMs(row.timestamp);
  const movement = isAccountMovement(row);
  const label = activityLabel(row);
  const tone = label === "Buy" ? "pos" : label === "Sell" ? "neg" : movement ? "accent" : (BADGE_TONES[label] ?? "neutral");
  return (
    <div className="history-row" data-testid="history-row" data-movement={movement || undefined}>
      <span className="badge" data-tone={tone}>
        {label}
      </span>
      <span className="title">{movement ? movementLabel(row) : String(row.title ?? "")}</span>
      {!movement && row.outcome ? <span className="outcome">{String(row.outcome)}</span> : null}
      <span className="value">{money(value, true)}</span>
      <span className="odds">{price > 0 && String(row.type).toUpperCase() !== "MERGE" ? `${(1 / price).toFixed(2)} @ ${num(row.size)}sh` : ""}</span>
      <span className="time">{ts !== null ? timeAgo(ts, now) : ""}</span>
    </div>
  );
}

function RewardsTab() {
  const ledger = useRewardsLedger();
  const { topUp } = ledger;
  useEffect(() => topUp(), [topUp]);
  const entries = useMemo(() => normalizeRewardActivityList(ledger.entries ?? [], { nowMs: Date.now() }), [ledger.entries]);
  if (entries.length === 0) {
    if (!ledger.wallet) return <p>Loading rewards…</p>;
    if (ledger.isSyncing || (ledger.syncedAt === null && !ledger.failed)) return <p>Checking the last 30 days for rebates and rewards…</p>;
    if (ledger.failed) return <Empty title="Couldn't check your rewards" hint="Open this tab again in a minute to try again." />;
    return <Empty title="No rewards in the last 30 days" hint="Maker and taker rebates and rewards paid by Polymarket will appear here." />;
  }
  const { count, sum } = sumUsdcSizes(entries);
  return (
    <section>
      <div className="rewards-summary">
        <span>Last 30 days</span>
        {ledger.isSyncing ? <span>Updating…</span> : ledger.failed ? <span>Couldn't update just now. These are your saved rewards.</span> : null}
        <span>Payments</span> <span data-testid="reward-count">{count}</span>
        <span>Paid to you</span> <span data-testid="reward-sum">{money(sum)}</span>
      </div>
      {entries.map((e) => (
        <HistoryRow key={`${e.transactionHash}|${e.type}|${e.timestamp}|${e.usdcSize}`} row={e as unknown as Rec} now={Date.now()} />
      ))}
    </section>
  );
}

function TierButton({ tier, active, onClick }: { tier: TierInfo | null; active: boolean; onClick: () => void }) {
  const title = tier
    ? [
        `Taker tier: ${tier.name} — ${tier.rebate}% rebate on taker fees`,
        `30-day weighted volume: ${wholeDollars(tier.wv30d)}`,
        tier.next ? `${tier.next.name} needs ${wholeDollars(tier.next.threshold)} wV (${tier.next.rebate}% rebate)` : "Highest tier reached",
        "Only taker fills earn wV. Tier updates daily at midnight UTC.",
      ].join("\n")
    : "Taker rebate tiers";
  return (
    <button role="tab" aria-selected={active} data-tab="tier" title={title} onClick={onClick}>
      <span style={{ color: tierColour(tier?.tier ?? 0) }}>◆</span> Tiers
    </button>
  );
}

function TierTab({ tier }: { tier: TierInfo | null }) {
  const { coverage, archiveReady, isSyncing, bets, syncBets } = useAccountStatementBets();
  const ledger = useRewardsLedger();
  const fees = useFeeModel();
  useEffect(() => void syncBets(), [syncBets]);
  const now = Date.now();
  const claim = rebateCoverage(coverage, { now });
  const archive = rebateTotals(rewardRowsSince(bets, claim.since), { now }).rebates;
  const ledger30 = rebateTotals((ledger.entries ?? []) as unknown as Rec[], { now }).rebates;
  const thirty = (kind: "taker" | "maker") =>
    ledger.syncedAt !== null ? money(ledger30[`${kind}30d`]) : claim.covers30d ? money(archive[`${kind}30d`]) : "—";
  return (
    <section>
      {tier ? (
        <div className="tier-card">
          <h3>Your tier</h3>
          <div style={{ color: tierColour(tier.tier), fontSize: 28 }}>{tier.name}</div>
          <p>{tier.rebate === 0 ? "Not qualified for taker rebates yet" : `${tier.rebate}% of every taker fee comes back to you`}</p>
          <p>
            Volume · last 30 days {wholeDollars(tier.wv30d)}
          </p>
          <p>
            {!tier.next
              ? "Nothing above this — you are at the top of the ladder."
              : tier.next.reached
                ? `${tier.next.name} unlocks at the next daily update.`
                : `${wholeDollars(tier.next.remaining)} more to unlock ${tier.next.name}.`}
          </p>
        </div>
      ) : (
        <div className="tier-card">
          <p>We couldn't read your tier</p>
          <p>The ladder below is fixed, so it still applies.</p>
        </div>
      )}
      {fees && (
        <table className="tier-ladder">
          <thead>
            <tr>
              <th>Tier</th>
              <th>Volume</th>
              <th>Rebate</th>
              <th>Unlock bonus</th>
              <th>Remaining</th>
            </tr>
          </thead>
          <tbody>
            {fees.REBATE_TIERS.map((row) => (
              <tr key={row.tier} aria-current={tier?.tier === row.tier}>
                <td style={{ color: tierColour(row.tier) }}>{row.name}</td>
                <td>{row.tier === 0 ? "below $2,000" : wholeDollars(row.threshold)}</td>
                <td>{row.rebate ? `${row.rebate}%` : "—"}</td>
                <td>{row.bonus ? wholeDollars(row.bonus) : "—"}</td>
                <td>{wholeDollars(Math.max(0, row.threshold - (tier?.wv30d ?? 0)))}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {claim.since === null ? (
        <p>{isSyncing || !archiveReady ? "Checking your rebates…" : "We couldn't read your rebates yet."}</p>
      ) : (
        <table className="rebates-paid" aria-label="Rebates paid to you">
          <caption>Rebates paid to you</caption>
          <thead>
            <tr>
              <th />
              <th>{claim.complete ? "All time" : `Since ${new Date(claim.since).toLocaleDateString("en-GB", { day: "numeric", month: "short" })}`}</th>
              <th>Last 30 days</th>
            </tr>
          </thead>
          <tbody>
            <tr>
              <td>Taker</td>
              <td data-testid="taker-all">{money(archive.takerTotal)}</td>
              <td data-testid="taker-30d">{thirty("taker")}</td>
            </tr>
            <tr>
              <td>Maker</td>
              <td data-testid="maker-all">{money(archive.makerTotal)}</td>
              <td data-testid="maker-30d">{thirty("maker")}</td>
            </tr>
          </tbody>
        </table>
      )}
      <p className="footnote">
        Only taker fills build volume. Your tier is recalculated once a day at 00:00 UTC, so it can trail the running 30-day total between updates. The unlock bonus pays once — the first time you reach a tier.
      </p>
    </section>
  );
}

function Empty({ title, hint }: { title: string; hint: string }) {
  return (
    <div className="empty">
      <h3>{title}</h3>
      <p>{hint}</p>
    </div>
  );
}
