// The football panel fed by its window: the current market from the window's active-markets store,
// one sample a second of every runner while the page can be seen, the venue's trades of the last
// day for the traded volume, the price history before the first sample, and the live score.
import { useContext, useEffect, useMemo, useState, useSyncExternalStore, type CSSProperties } from "react";
import { tradesEndpoint } from "../account/rest-catalogue";
import { httpRequest } from "../account/venue-http";
import { useActiveMarketsStore } from "../live/active-markets-provider";
import { isPlainObject, type Rec } from "../live/frames";
import { tradedStore } from "../live/traded";
import { CurrentMarketContext } from "../live/window-context";
import { ServicesContext } from "../ladder/services-hub";
import { useFootballChartEnabled } from "./football-chart-setting";
import { useSelectedRunner } from "../ladder/selected-runner";
import { FootballPanel, LiveScoreLine, type PanelOrder } from "./football-panel";
import { footballLiveLine, type FootballLiveLine } from "./football-livescore";
import {
  SAMPLE_EVERY_MS,
  TRADES_PAGE,
  bestLiquidity,
  emptySamples,
  kickOffTime,
  loadTrades,
  sampleKeyOf,
  sampleRunner,
  shownRunnerOf,
  tradedNotional,
  type RunnerSamples,
  type TradeRow,
  type TradesPage,
} from "./football-panel-model";
import { LivescoresContext, useFootballLiveScore } from "./live-scores";
import { usePriceHistory } from "./price-history";

const runnersOf = (m: unknown): Rec[] => (isPlainObject(m) && Array.isArray(m.runners) ? (m.runners.filter(isPlainObject) as Rec[]) : []);
const eventIdOf = (m: Rec): string | null => {
  const id = (isPlainObject(m.event) ? m.event.id : undefined) ?? m.eventId;
  return id === undefined || id === null || id === "" ? null : String(id);
};
const numOr = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

// The market balance's figure for a runner, else the runner's profit and loss.
export function runnerBalanceOf(market: Rec, runnerId: string): number | null {
  const balance = isPlainObject(market.marketBalance) ? market.marketBalance : {};
  const byRunner = isPlainObject(balance.byRunner) ? balance.byRunner : {};
  const own = isPlainObject(byRunner[runnerId]) ? numOr((byRunner[runnerId] as Rec).runnerBalance) : null;
  if (own !== null) return own;
  return isPlainObject(balance.marketPnL) ? numOr(balance.marketPnL[runnerId]) : null;
}

// A runner's orders as the panel lists them, with the records a cancel needs.
export function runnerOrders(runner: Rec | null): { matched: PanelOrder[]; unmatched: PanelOrder[]; cancel: Rec[] } {
  const ao = runner && isPlainObject(runner.activeOrders) ? runner.activeOrders : {};
  const list = (k: string) => (Array.isArray(ao[k]) ? (ao[k] as unknown[]).filter(isPlainObject) : []);
  const row = (o: Rec, i: number): PanelOrder => ({
    id: String(o.betId ?? o.orderId ?? o.id ?? i),
    side: String(o.side ?? ""),
    price: numOr(o.price),
    size: numOr(o.sizeRemaining) ?? numOr(o.size),
  });
  const unmatched = list("unmatched");
  return { matched: list("matched").map(row), unmatched: unmatched.map(row), cancel: unmatched };
}

// ---- samples, per page and per runner token ----------------------------------------------------

const samples = new Map<string, RunnerSamples>();
const SAMPLED_RUNNERS_LIMIT = 200;

export function sampleMarket(market: Rec, now: number, traded = (r: Rec) => tradedStore().runnerMoneyView(r).byPrice): void {
  for (const r of runnersOf(market)) {
    const key = sampleKeyOf(r);
    if (!key) continue;
    let levels: Array<{ price: number; size: number }> = [];
    try {
      levels = [...traded(r).entries()].map(([p, size]) => ({ price: Number(p), size }));
    } catch {
      levels = [];
    }
    const best = isPlainObject(r.best) ? r.best : {};
    const next = sampleRunner(samples.get(key) ?? emptySamples(), { lastPriceTraded: numOr(r.rawLastPriceTraded) ?? numOr(r.lastPriceTraded), bestBack: numOr(best.back), bestLay: numOr(best.lay), traded: levels }, now);
    samples.delete(key);
    samples.set(key, next);
    while (samples.size > SAMPLED_RUNNERS_LIMIT) samples.delete(samples.keys().next().value!);
  }
}
export const runnerSamples = (key: string): RunnerSamples => samples.get(key) ?? emptySamples();
export const resetFootballSamplesForTests = (): void => samples.clear();

// ---- trades, per condition id ------------------------------------------------------------------

const TRADES_TTL_MS = 60_000;
const TRADES_FAILURES_TO_GIVE_UP = 3;
const trades = new Map<string, { rows: TradeRow[]; at: number }>();
const tradeFailures = new Map<string, number>();
const tradesInFlight = new Map<string, Promise<TradeRow[]>>();

const venueTradesPage =
  (conditionId: string): TradesPage =>
  async (cursor) => {
    const spec = tradesEndpoint.get({ conditionId, limit: TRADES_PAGE, cursor });
    const answer = await httpRequest(spec.url, { headers: spec.headers });
    if (!answer || answer.status !== 200) return null;
    const list = tradesEndpoint.parse(answer.data);
    if (!list) return null;
    return { trades: list as never, nextCursor: list.nextCursor ?? undefined };
  };

let pageOf: (conditionId: string) => TradesPage = venueTradesPage;
export function setFootballTradesPageForTests(next: ((conditionId: string) => TradesPage) | null): void {
  pageOf = next ?? venueTradesPage;
  trades.clear();
  tradeFailures.clear();
  tradesInFlight.clear();
}

export function footballTrades(conditionId: string, now = Date.now()): Promise<TradeRow[]> {
  if (!conditionId || conditionId.includes("::")) return Promise.resolve([]);
  const hit = trades.get(conditionId);
  if (hit && (now - hit.at < TRADES_TTL_MS || (tradeFailures.get(conditionId) ?? 0) >= TRADES_FAILURES_TO_GIVE_UP)) return Promise.resolve(hit.rows);
  const running = tradesInFlight.get(conditionId);
  if (running) return running;
  const job = loadTrades(pageOf(conditionId), now)
    .then((rows) => {
      if (rows === null) {
        const n = (tradeFailures.get(conditionId) ?? 0) + 1;
        tradeFailures.set(conditionId, n);
        if (n >= TRADES_FAILURES_TO_GIVE_UP) trades.set(conditionId, { rows: [], at: now });
        return hit?.rows ?? [];
      }
      tradeFailures.delete(conditionId);
      trades.set(conditionId, { rows, at: now });
      return rows;
    })
    .finally(() => tradesInFlight.delete(conditionId));
  tradesInFlight.set(conditionId, job);
  return job;
}

// ---- the live-scores store's line --------------------------------------------------------------

// The store's record of an event as the panel's live-score line; null without one. Windows without
// the store show none.
export function useFootballStoreLine(eventId: string | null | undefined): FootballLiveLine | null {
  const data = useContext(LivescoresContext)?.liveScoresData;
  const record = eventId && data ? data[String(eventId)] : undefined;
  return useMemo(() => (record === undefined ? null : footballLiveLine(record)), [record]);
}

export function FootballLiveScoreLine({ eventId }: { eventId: string | null | undefined }) {
  const line = useFootballStoreLine(eventId);
  return line ? <LiveScoreLine line={line} /> : null;
}

// ---- the container -----------------------------------------------------------------------------

const visible = () => typeof document === "undefined" || document.visibilityState !== "hidden";

export interface FootballChartContainerProps {
  className?: string;
  style?: CSSProperties;
  // The runner to show; by default the one selected in the window's ladders.
  selectedRunnerId?: string | null;
}

export function FootballChartContainer({ className, style, selectedRunnerId }: FootballChartContainerProps) {
  const selectedInLadders = useSelectedRunner();
  const store = useActiveMarketsStore();
  const services = useContext(ServicesContext);
  const current = useContext(CurrentMarketContext);
  const marketId = current?.currentActiveMarketId ?? null;
  const snapshot = useSyncExternalStore(
    (cb) => store.subscribe(cb, marketId ?? undefined),
    () => (marketId ? store.getSnapshot()[marketId] : undefined),
  );
  const market = isPlainObject(snapshot) ? snapshot : null;
  const enabled = useFootballChartEnabled(market);

  // One sample a second while the panel is on and the page can be seen.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!enabled || !marketId) return;
    const tick = () => {
      if (!visible()) return;
      const m = store.getSnapshot()[marketId];
      const t = Date.now();
      if (isPlainObject(m)) sampleMarket(m, t);
      setNow(t);
    };
    tick();
    const timer = setInterval(tick, SAMPLE_EVERY_MS);
    return () => clearInterval(timer);
  }, [enabled, marketId, store]);

  const runners = runnersOf(market);
  const runner = shownRunnerOf(runners, selectedRunnerId === undefined ? selectedInLadders : selectedRunnerId);
  const key = runner ? sampleKeyOf(runner) : "";
  const tokenId = runner && isPlainObject(runner.backRoute) && typeof runner.backRoute.tokenId === "string" ? runner.backRoute.tokenId : null;
  const oppositeId = runner && isPlainObject(runner.layRoute) && typeof runner.layRoute.tokenId === "string" ? runner.layRoute.tokenId : null;
  const history = usePriceHistory(tokenId, { enabled: enabled && !!tokenId });

  const conditionId = market ? String(market.conditionId ?? market.marketId ?? "") : "";
  const [tradeRows, setTradeRows] = useState<{ id: string; rows: TradeRow[] } | null>(null);
  useEffect(() => {
    if (!enabled || !conditionId) return;
    let gone = false;
    void footballTrades(conditionId).then((rows) => !gone && setTradeRows({ id: conditionId, rows }));
    return () => {
      gone = true;
    };
  }, [enabled, conditionId, Math.floor(now / TRADES_TTL_MS)]);

  const live = useFootballLiveScore({ market: market as never, enabled });
  const liveLine = useFootballStoreLine(market ? eventIdOf(market) : null);
  if (!enabled || !market) return null;

  const own = runnerSamples(key);
  const first = own.points[0]?.t ?? Infinity;
  const earlier = history.filter((h) => h.t * (h.t < 1e12 ? 1_000 : 1) < first && h.p > 0 && h.p < 1).map((h) => ({ t: h.t < 1e12 ? h.t * 1_000 : h.t, odds: 1 / h.p }));
  const points = earlier.concat(own.points);
  const score = live.score;
  const eventStart = Date.parse(String(market.marketStartTime ?? (isPlainObject(market.event) ? market.event.startDate : "") ?? ""));
  const kickOff = kickOffTime(score as never, now, Number.isFinite(eventStart) ? eventStart : null);
  const tradesHere = tradeRows && tradeRows.id === conditionId ? tradeRows.rows : null;
  const fromTrades = tradesHere && tokenId ? tradedNotional(tradesHere, tokenId, oppositeId) : null;
  const total = runner ? (() => {
    try {
      return tradedStore().runnerTradedTotal(runner);
    } catch {
      return null;
    }
  })() : null;
  const volume = tradesHere === null ? null : Math.max(fromTrades ?? 0, total ?? 0);
  const best = runner && isPlainObject(runner.best) ? runner.best : {};
  const odd = (p: unknown) => (typeof p === "number" && p > 0 && p < 1 ? 1 / p : null);
  const pnl = runner ? runnerBalanceOf(market, String(runner.selectionId ?? runner.id ?? "")) : null;
  const orders = runnerOrders(runner);
  const betService = services?.betService;
  const onCancelAll =
    betService && orders.cancel.length ? () => void betService.cancelBet({ bets: orders.cancel as never, marketId: String(market.marketId ?? "") }).catch(() => undefined) : undefined;

  return (
    <FootballPanel
      className={className}
      hasRunner={!!runner && points.length > 0}
      fixture={live.fixture ?? { home: String(runners[0]?.runnerName ?? ""), away: String(runners[1]?.runnerName ?? "") }}
      crests={live.crests}
      score={score ? { goals: score.goals, clock: score.minute !== undefined ? `${score.minute}'` : String(score.phase ?? "") } : null}
      runnerName={runner ? String(runner.runnerName ?? runner.name ?? "") : null}
      tradedVolume={volume}
      odds={points.at(-1)?.odds ?? null}
      bestBack={odd(best.back)}
      bestLay={odd(best.lay)}
      points={points}
      fills={own.fills}
      tick={numOr(runner?.tickSize) ?? numOr(market.tickSize)}
      kickOff={kickOff}
      started={kickOff !== null && kickOff <= now}
      liquidity={runner ? bestLiquidity(runner) : null}
      pnl={pnl}
      now={now}
      style={style}
      orders={orders}
      onCancelAll={onCancelAll}
      liveLine={liveLine}
    />
  );
}
