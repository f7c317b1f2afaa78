// The chart fan-out: a charts window has no stream of its own, so a window that holds the market
// samples its market store every 250 ms and pushes ticks (and, every 4th time, the runner roster)
// to it. Exactly one window answers a charts window: the market's undocked window when one is
// open, else the main window; every holder answering with its own volume baselines would
// interleave totals that disagree and count volume that was never traded.
import { isChartsOrInsightLabel, marketChartsLabel, marketViewLabel } from "../shell/constants";
import type { ChartTick } from "./chart-data";

export const FANOUT_TICK_MS = 250;
export const ROSTER_EVERY = 4;
export const WINDOW_CHECK_EVERY = 20;
export const CLOSED_QUIET_MS = 2_500;

// What the fan-out reads of one runner in the market store.
export interface ChartRunnerView {
  selectionId?: string | number | null;
  runnerName?: string | null;
  name?: string | null;
  lastPriceTraded?: number | null;
  // The runner's total traded volume.
  tradedTotal?: number | null;
  bestBack?: number | null;
  bestLay?: number | null;
  // The sums of the lay-side and back-side offers.
  laySideSum?: number | null;
  backSideSum?: number | null;
  womBack?: number | null;
}

export interface ChartMarketView {
  runners: readonly ChartRunnerView[];
}

// The market store as the fan-out needs it: a snapshot of the markets this window holds by id.
export interface ChartMarketSource {
  getSnapshot(): ReadonlyMap<string, ChartMarketView> | Readonly<Record<string, ChartMarketView>>;
}

export interface ChartFanoutDeps {
  ownLabel: string;
  source: ChartMarketSource;
  emitToWindowIfOpen(label: string, event: string, payload: unknown): Promise<unknown>;
  listWindowLabels(): Promise<readonly string[]>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  now?: () => number;
}

// Whether this window is the one that answers charts windows of the market.
export function answersChartsFor(ownLabel: string, marketId: string, openLabels: readonly string[]): boolean {
  if (isChartsOrInsightLabel(ownLabel)) return false;
  const undocked = marketViewLabel(marketId);
  if (openLabels.includes(undocked)) return ownLabel === undocked;
  return ownLabel === "main";
}

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

interface Subscription {
  key: string;
  marketId: string;
  selectionId: string;
  label: string;
  // Per runner: the last total seen and the volume accumulated since subscribing.
  seen: Map<string, number>;
  total: Map<string, number>;
}

export function chartTickOf(r: ChartRunnerView, sub: Pick<Subscription, "seen" | "total">, t: number): ChartTick | null {
  const price = r.lastPriceTraded;
  if (!isNum(price) || !(price > 0 && price < 1) || r.selectionId === null || r.selectionId === undefined) return null;
  const id = String(r.selectionId);
  const traded = r.tradedTotal;
  let total = sub.total.get(id) ?? 0;
  if (isNum(traded)) {
    const last = sub.seen.get(id);
    if (last !== undefined && traded > last) total += traded - last;
    sub.seen.set(id, traded);
    sub.total.set(id, total);
  }
  const tick: ChartTick = { selectionId: r.selectionId, t, price, total };
  if (isNum(r.bestBack) && r.bestBack > 0) tick.bb = r.bestBack;
  if (isNum(r.bestLay) && r.bestLay > 0) tick.bl = r.bestLay;
  if (isNum(r.laySideSum)) tick.ab = r.laySideSum;
  if (isNum(r.backSideSum)) tick.al = r.backSideSum;
  if (isNum(r.womBack) && r.womBack >= 0 && r.womBack <= 1) tick.womBack = r.womBack;
  return tick;
}

export function rosterOf(marketId: string, market: ChartMarketView) {
  return {
    marketId,
    runners: market.runners
      .filter((r) => r.selectionId !== null && r.selectionId !== undefined)
      .map((r) => ({
        selectionId: r.selectionId!,
        runnerName: r.runnerName || r.name || "",
        price: isNum(r.lastPriceTraded) ? r.lastPriceTraded : null,
      })),
  };
}

function marketOf(snapshot: ReturnType<ChartMarketSource["getSnapshot"]>, id: string): ChartMarketView | undefined {
  if (snapshot instanceof Map) return snapshot.get(id);
  return (snapshot as Readonly<Record<string, ChartMarketView>>)[id];
}

export interface ChartFanout {
  stop(): void;
  // For tests and diagnostics: the keys of the live subscriptions.
  subscriptions(): string[];
}

export async function startChartFanout(deps: ChartFanoutDeps): Promise<ChartFanout> {
  const now = deps.now ?? Date.now;
  const subs = new Map<string, Subscription>();
  const closedAt = new Map<string, number>();
  let timer: ReturnType<typeof setInterval> | null = null;
  let ticks = 0;
  let stopped = false;

  const ensureTimer = () => {
    if (stopped) return;
    if (subs.size && !timer) timer = setInterval(tick, FANOUT_TICK_MS);
    if (!subs.size && timer) {
      clearInterval(timer);
      timer = null;
      ticks = 0;
    }
  };

  const readTarget = (payload: unknown) => {
    const p = (payload ?? {}) as { marketId?: unknown; windowSelectionId?: unknown; selectionId?: unknown };
    const marketId = p.marketId === undefined || p.marketId === null ? "" : String(p.marketId);
    const sel = p.windowSelectionId ?? p.selectionId;
    const selectionId = sel === undefined || sel === null ? "" : String(sel);
    if (!marketId || !selectionId) return null;
    return { marketId, selectionId, key: `${marketId}::${selectionId}`, label: marketChartsLabel(marketId, selectionId) };
  };

  const onSubscribe = async (payload: unknown) => {
    const target = readTarget(payload);
    if (!target || subs.has(target.key)) return;
    const closed = closedAt.get(target.label);
    if (closed !== undefined && now() - closed < CLOSED_QUIET_MS) return;
    let labels: readonly string[];
    try {
      labels = await deps.listWindowLabels();
    } catch {
      return;
    }
    if (stopped || subs.has(target.key) || !answersChartsFor(deps.ownLabel, target.marketId, labels)) return;
    const again = closedAt.get(target.label);
    if (again !== undefined && now() - again < CLOSED_QUIET_MS) return;
    subs.set(target.key, { ...target, seen: new Map(), total: new Map() });
    ensureTimer();
  };

  const onUnsubscribe = (payload: unknown) => {
    const target = readTarget(payload);
    if (target && subs.delete(target.key)) ensureTimer();
  };

  const onClosing = (payload: unknown) => {
    const label = String((payload as { label?: unknown } | null)?.label ?? "");
    if (!label) return;
    closedAt.set(label, now());
    for (const [key, s] of subs) if (s.label === label) subs.delete(key);
    ensureTimer();
  };

  // Every 20th tick: drop subscriptions whose charts window is gone, and hand a subscription over
  // when this window stopped being the one that answers (an undocked window opened or closed).
  const checkWindows = async () => {
    let labels: readonly string[];
    try {
      labels = await deps.listWindowLabels();
    } catch {
      return;
    }
    for (const [key, s] of subs) {
      if (!labels.includes(s.label) || !answersChartsFor(deps.ownLabel, s.marketId, labels)) subs.delete(key);
    }
    ensureTimer();
  };

  function tick() {
    if (!subs.size) return;
    ticks++;
    if (ticks % WINDOW_CHECK_EVERY === 0) void checkWindows();
    let snapshot: ReturnType<ChartMarketSource["getSnapshot"]>;
    try {
      snapshot = deps.source.getSnapshot();
    } catch {
      return;
    }
    const t = now();
    for (const s of subs.values()) {
      const market = marketOf(snapshot, s.marketId);
      if (!market) continue;
      const out: ChartTick[] = [];
      for (const r of market.runners) {
        const one = chartTickOf(r, s, t);
        if (one) out.push(one);
      }
      const send = (event: string, payload: unknown) =>
        void Promise.resolve()
          .then(() => deps.emitToWindowIfOpen(s.label, event, payload))
          .catch(() => undefined);
      if (out.length) send("chart-ticks", { marketId: s.marketId, ticks: out });
      if (ticks % ROSTER_EVERY === 0) send("chart-roster", rosterOf(s.marketId, market));
    }
  }

  const unlisten = await Promise.all([
    deps.listen("chart-subscribe", (p) => void onSubscribe(p)),
    deps.listen("chart-unsubscribe", onUnsubscribe),
    deps.listen("charts-window-closing", onClosing),
  ]);

  return {
    stop() {
      stopped = true;
      if (timer) clearInterval(timer);
      timer = null;
      subs.clear();
      for (const u of unlisten) u();
    },
    subscriptions: () => [...subs.keys()],
  };
}
