// The crypto window panel of a market window showing a coin's up/down market: the window's time
// range, the live coin price against the price to beat, the last eight windows' results, and the
// move to the next window, by hand or by itself once this one ends.
import { useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { fetchEventsBySlug } from "../live/events-catalogue";
import { captureOpenPrice, onSecond, priceToBeatOf, rememberOpenPrice, rememberedOpenPrice } from "../navigator/crypto-events";
import { PriceStore, startCryptoPriceFeeds, venueCredentialsOf, type VenueApiCredentials } from "../navigator/crypto-feeds";
import { useCoreOptional } from "../account/core-provider";
import { countdownText, cryptoWindow, dollarText, easternRange, livePriceKey, type WindowBounds } from "../navigator/crypto-markets";
import type { SocketFactory } from "../navigator/live-data";
import { UserSettingsContext } from "../shell/user-settings";
import {
  DOT_CLASS,
  FEED_AFTER_END_MS,
  NARROW_PANEL_PX,
  PANEL_VIEWS,
  PAST_CLASS,
  TONE_CLASS,
  addChartPoint,
  captureMomentOf,
  createAutoNext,
  directionOf,
  eventResult,
  finalPriceOf,
  knownResult,
  nextWindowOf,
  panelWindowOf,
  precedingWindows,
  rememberResult,
  settleRetryMs,
  type ChartPoint,
  type PanelWindow,
} from "./crypto-window";

type Rec = Record<string, unknown>;
export type PanelView = (typeof PANEL_VIEWS)[number];

// Looked up this long before the end, as the list prefetches the next window.
export const NEXT_LOOKUP_LEAD_MS = 30_000;

export type OpenNextOutcome = "opened" | "missing" | "failed";

export interface CryptoWindowPanelProps {
  slug: string;
  closed?: boolean;
  // The session's venue credentials by default.
  credentials?: VenueApiCredentials | null;
  // Seams for the market window and tests.
  socket?: SocketFactory;
  fetchEvents?: (slugs: string[]) => Promise<Rec[]>;
  // Opens the next window's market (or focuses its window) and closes this one.
  openNext?: (event: Rec) => Promise<OpenNextOutcome>;
}

const defaultFetch = (slugs: string[]) => fetchEventsBySlug(slugs);

export function CryptoWindowPanel(props: CryptoWindowPanelProps) {
  const w = useMemo(() => panelWindowOf(props.slug), [props.slug]);
  if (!w) return null;
  return <Panel key={w.slug} w={w} {...props} />;
}

// The page's one-second clock, as whole seconds so that every read between two ticks agrees.
const secondNow = () => Math.floor(Date.now() / 1_000) * 1_000;
function useNow(): number {
  return useSyncExternalStore(onSecond, secondNow);
}

function usePrices(enabled: boolean, credentials: VenueApiCredentials | null | undefined, socket: SocketFactory | undefined) {
  const [store] = useState(() => new PriceStore());
  const latest = useRef(credentials);
  latest.current = credentials;
  const key = credentials?.apiKey && credentials.secret && credentials.passphrase ? credentials.apiKey : "";
  useEffect(() => {
    if (!enabled) return;
    const feeds = startCryptoPriceFeeds(store, { credentials: latest.current, socket });
    return () => feeds.close();
  }, [enabled, key, socket, store]);
  useEffect(() => () => store.close(), [store]);
  useSyncExternalStore(store.subscribe, store.getSnapshot);
  return store;
}

function usePanelSettings(): { view: PanelView; autoNext: boolean; setView: (v: PanelView) => void; setAutoNext: (on: boolean) => void } {
  const ctx = useContext(UserSettingsContext);
  const crypto = ((ctx?.settings as Rec | undefined)?.crypto ?? {}) as Rec;
  const view = (PANEL_VIEWS as readonly string[]).includes(String(crypto.panelView)) ? (crypto.panelView as PanelView) : "compact";
  return {
    view,
    autoNext: crypto.autoNext === true,
    setView: (v) => ctx?.updateSettings("crypto.panelView", v),
    setAutoNext: (on) => ctx?.updateSettings("crypto.autoNext", on),
  };
}

function useWidth(ref: RefObject<HTMLElement | null>): number | null {
  const [width, setWidth] = useState<number | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver !== "function") return;
    const o = new ResizeObserver((entries) => setWidth(entries[0]?.contentRect.width ?? null));
    o.observe(el);
    return () => o.disconnect();
  }, [ref]);
  return width;
}

function Panel({ w, closed = false, credentials, socket, fetchEvents = defaultFetch, openNext }: CryptoWindowPanelProps & { w: PanelWindow }) {
  const { t } = useTranslation();
  const now = useNow();
  const core = useCoreOptional();
  const creds = credentials === undefined ? venueCredentialsOf(core?.apiCreds) : credentials;
  const { bounds, coin, windowId, slug } = w;
  const kind = cryptoWindow(windowId);
  const ended = now >= bounds.end;
  const settings = usePanelSettings();
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box);
  const narrow = width !== null && width < NARROW_PANEL_PX;

  // ---- this window's event and the eight before it
  const history = useMemo(() => precedingWindows(w), [w]);
  const [event, setEvent] = useState<Rec | null>(null);
  const [, setResultsVersion] = useState(0);
  const fetchRef = useRef(fetchEvents);
  fetchRef.current = fetchEvents;
  const load = useCallback(
    async (withHistory: boolean) => {
      const slugs = [slug, ...(withHistory ? history.map((h) => h.slug).filter((s) => !knownResult(s)) : [])];
      let found: Rec[];
      try {
        found = await fetchRef.current(slugs);
      } catch {
        return;
      }
      for (const e of found) rememberResult(String(e.slug ?? ""), eventResult(e));
      const own = found.find((e) => e.slug === slug);
      if (own) setEvent(own);
      setResultsVersion((n) => n + 1);
    },
    [slug, history],
  );
  useEffect(() => void load(true), [load]);

  const result = knownResult(slug) ?? eventResult(event);
  const ownTarget = priceToBeatOf(event ?? undefined);

  // A started window without its price to beat is read again when the venue sets it.
  useEffect(() => {
    if (!event || ownTarget !== null) return;
    const at = captureMomentOf(windowId, bounds);
    const wait = at - Date.now();
    if (wait < 0) return;
    const timer = setTimeout(() => void load(false), wait);
    return () => clearTimeout(timer);
  }, [event, ownTarget, windowId, bounds, load]);

  // After the end, until a result shows: every 10 s, then every 30 s, giving up after 5 minutes.
  const settled = result !== null;
  useEffect(() => {
    if (settled || !ended) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const plan = () => {
      const wait = settleRetryMs(Date.now(), bounds.end);
      if (wait === null) return;
      timer = setTimeout(() => {
        void load(false).finally(plan);
      }, wait);
    };
    plan();
    return () => {
      if (timer) clearTimeout(timer);
    };
  }, [settled, ended, bounds.end, load]);

  // One more read when the market is marked closed.
  const wasClosed = useRef(closed);
  useEffect(() => {
    if (closed && !wasClosed.current) void load(false);
    wasClosed.current = closed;
  }, [closed, load]);

  // ---- prices
  const prices = usePrices(now < bounds.end + FEED_AFTER_END_MS, creds, socket);
  const key = livePriceKey(coin, windowId);
  const point = prices.getSnapshot()[key];
  const live = point?.value ?? null;
  // Windows that capture their opening price take it from the feed within 150 s of the start.
  const [captured, setCaptured] = useState<number | null>(() => rememberedOpenPrice(slug));
  useEffect(() => {
    if (captured !== null || ownTarget !== null || !event || !kind.capturesStart) return;
    const c = captureOpenPrice({ coin, windowId, bounds, event, prices, now: Date.now() });
    if (c === null) return;
    rememberOpenPrice(slug, c);
    setCaptured(c);
  }, [captured, ownTarget, event, kind.capturesStart, coin, windowId, bounds, prices, slug, point]);
  const target = ownTarget ?? captured;
  const closePrice = finalPriceOf(event) ?? (ended ? prices.priceAt(key, bounds.end) : null);
  const chart = useRef<ChartPoint[]>([]);
  if (point) chart.current = addChartPoint(chart.current, bounds, point.ts, point.value);

  // ---- the next window
  const next = useMemo(() => nextWindowOf(w), [w]);
  const [nextEvent, setNextEvent] = useState<Rec | null | undefined>(undefined);
  const lookingUp = useRef(false);
  const lookUpNext = useCallback(async (): Promise<Rec | null> => {
    if (!next) return null;
    if (lookingUp.current) return null;
    lookingUp.current = true;
    try {
      const found = await fetchRef.current([next.slug]);
      const e = found.find((x) => x.slug === next.slug) ?? null;
      setNextEvent(e);
      return e;
    } catch {
      setNextEvent(null);
      return null;
    } finally {
      lookingUp.current = false;
    }
  }, [next]);
  const leadReached = now >= bounds.end - NEXT_LOOKUP_LEAD_MS;
  useEffect(() => {
    if (leadReached && nextEvent === undefined) void lookUpNext();
  }, [leadReached, nextEvent, lookUpNext]);

  const [status, setStatus] = useState<string | null>(null);
  const going = useRef(false);
  const goNext = useCallback(async () => {
    if (going.current || !openNext) return;
    going.current = true;
    setStatus(t("crypto.panel.opening"));
    try {
      const e = nextEvent ?? (await lookUpNext());
      if (!e) {
        setStatus(t("crypto.panel.nextMissing"));
        return;
      }
      const outcome = await openNext(e).catch((): OpenNextOutcome => "failed");
      setStatus(outcome === "opened" ? null : outcome === "missing" ? t("crypto.panel.nextMissing") : t("crypto.panel.nextFailed"));
    } finally {
      going.current = false;
    }
  }, [openNext, nextEvent, lookUpNext, t]);

  // Once, 5 s after the end, for a panel that showed the window before it ended.
  const goNextRef = useRef(goNext);
  goNextRef.current = goNext;
  const [auto] = useState(() => createAutoNext({ end: bounds.end, shownAt: Date.now(), onNext: () => void goNextRef.current() }));
  useEffect(() => () => auto.stop(), [auto]);
  useEffect(() => auto.update(settings.autoNext && !!openNext, Date.now()), [auto, settings.autoNext, openNext, now]);

  // ---- the rows
  const dir = directionOf(ended ? (closePrice ?? live) : live, target);
  const started = now >= bounds.start;
  const timeText = started && !ended ? t("crypto.banner.endsIn", { time: countdownText(bounds.end - now) }) : !started ? t("crypto.banner.startsIn", { time: countdownText(bounds.start - now) }) : null;
  const progress = Math.min(1, Math.max(0, (now - bounds.start) / (bounds.end - bounds.start)));
  const source = kind.feed === "exchange" ? "Binance" : "Chainlink";
  const daily = kind.kind === "daily";
  const view = settings.view;

  const direction = dir ? (
    <span data-testid="crypto-panel-direction" className={dir.up ? TONE_CLASS.up : TONE_CLASS.down}>
      {dir.up ? "▲" : "▼"} {dir.up ? t("crypto.panel.upAhead") : t("crypto.panel.downAhead")} {dir.difference} ({dir.percent})
    </span>
  ) : (
    <span data-testid="crypto-panel-direction" className={TONE_CLASS.flat}>
      {t("crypto.panel.waiting")}
    </span>
  );

  return (
    <div ref={box} data-testid="crypto-panel" data-view={view} data-narrow={narrow ? "1" : "0"} className={`flex flex-col gap-1 p-2 text-xs text-zinc-200 ${narrow ? "" : "sm:flex-row sm:flex-wrap sm:items-center sm:gap-3"}`}>
      <span className="flex items-center gap-2 font-semibold">
        <span aria-hidden className="flex h-5 w-5 items-center justify-center rounded-full" style={{ background: coin.color, color: coin.ink }}>
          {coin.mark}
        </span>
        {coin.ticker}
      </span>
      {view !== "mini" ? <span data-testid="crypto-panel-range">{easternRange(bounds.start, bounds.end, daily)}</span> : null}
      {ended ? (
        <span data-testid="crypto-panel-result" className={result === "up" ? TONE_CLASS.up : result === "down" ? TONE_CLASS.down : TONE_CLASS.flat}>
          {result === "up" ? t("crypto.panel.upWon") : result === "down" ? t("crypto.panel.downWon") : t("crypto.panel.settling")}
        </span>
      ) : (
        direction
      )}
      {ended && closePrice !== null && target !== null && dir ? (
        <span data-testid="crypto-panel-closed">{t("crypto.panel.closedAt", { close: dollarText(closePrice), target: dollarText(target), change: dir.percent })}</span>
      ) : null}
      {view !== "mini" ? (
        <>
          <span data-testid="crypto-panel-target">
            {t("crypto.panel.toBeatShort")} {dollarText(target)}
          </span>
          <span data-testid="crypto-panel-live" title={t("crypto.panel.live", { source })}>
            {t("crypto.panel.liveShort")} {dollarText(live)}
          </span>
        </>
      ) : null}
      {timeText ? <span data-testid="crypto-panel-time" className="font-mono tabular-nums">{timeText}</span> : null}
      {!ended && view !== "mini" ? (
        <span className="h-1 w-24 overflow-hidden rounded bg-zinc-700" role="progressbar" aria-valuenow={Math.round(progress * 100)} aria-valuemin={0} aria-valuemax={100}>
          <span className="block h-full bg-sky-400" style={{ width: `${progress * 100}%` }} />
        </span>
      ) : null}
      {view !== "mini" ? (
        <span data-testid="crypto-panel-last8" aria-label={t("crypto.panel.last8Label")} className="flex items-center gap-1">
          {t("crypto.panel.last8")}
          {history.map((h) => {
            const r = knownResult(h.slug);
            const time = easternRange(h.bounds.start, h.bounds.end, daily);
            return (
              <span
                key={h.slug}
                data-result={r ?? "open"}
                title={r === "up" ? t("crypto.panel.pastUp", { time }) : r === "down" ? t("crypto.panel.pastDown", { time }) : t("crypto.panel.pastOpen", { time })}
                className={`${DOT_CLASS} ${PAST_CLASS[r ?? "open"]}`}
              />
            );
          })}
        </span>
      ) : null}
      {view === "full" ? <PriceChart points={chart.current} target={target} bounds={bounds} label={t("crypto.panel.chart", { coin: coin.ticker, time: easternRange(bounds.start, bounds.end, daily) })} /> : null}
      {ended ? (
        <span className="flex items-center gap-2">
          <label className="flex items-center gap-1" title={t("crypto.panel.autoNext")}>
            <input type="checkbox" data-testid="crypto-panel-auto" checked={settings.autoNext} onChange={(e) => settings.setAutoNext(e.target.checked)} />
            {t("crypto.panel.autoShort")}
          </label>
          <button type="button" data-testid="crypto-panel-next" className="qv-btn qv-btn--xs" disabled={!openNext} onClick={() => void goNext()}>
            {t("crypto.panel.nextShort")}
            {next ? ` ${easternRange(next.bounds.start, next.bounds.end, daily)}` : ""}
          </button>
          {settings.autoNext && openNext && !status && auto.secondsLeft(now) > 0 ? (
            <span data-testid="crypto-panel-moving">{t("crypto.panel.movingIn", { seconds: auto.secondsLeft(now) })}</span>
          ) : null}
        </span>
      ) : null}
      {status ? <span data-testid="crypto-panel-status">{status}</span> : null}
      <span role="group" className="flex gap-1">
        {PANEL_VIEWS.map((v) => (
          <button key={v} type="button" aria-pressed={v === view} className={`qv-btn qv-btn--xs ${v === view ? "qv-btn--on" : ""}`} onClick={() => settings.setView(v)}>
            {v}
          </button>
        ))}
      </span>
    </div>
  );
}

// The coin's price through the window against the price to beat.
function PriceChart({ points, target, bounds, label }: { points: readonly ChartPoint[]; target: number | null; bounds: WindowBounds; label: string }) {
  const W = 300;
  const H = 80;
  const values = points.map((p) => p.value).concat(target !== null ? [target] : []);
  if (!points.length) return <div data-testid="crypto-panel-chart" className="h-20 w-full" aria-label={label} />;
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  const pad = (hi - lo) * 0.1 || Math.max(lo * 0.0005, 0.01);
  const y = (v: number) => H - ((v - (lo - pad)) / (hi - lo + 2 * pad)) * H;
  const x = (t: number) => ((t - bounds.start) / (bounds.end - bounds.start)) * W;
  const path = points.map((p, i) => `${i ? "L" : "M"}${x(p.t).toFixed(1)},${y(p.value).toFixed(1)}`).join("");
  const last = points[points.length - 1]!;
  const up = target === null || last.value >= target;
  return (
    <svg data-testid="crypto-panel-chart" role="img" aria-label={label} viewBox={`0 0 ${W} ${H}`} className="h-20 w-full">
      {target !== null ? <line data-line="target" x1={0} x2={W} y1={y(target)} y2={y(target)} stroke="#a1a1aa" strokeDasharray="3 3" /> : null}
      <path d={path} fill="none" stroke={up ? "#22c55e" : "#ef4444"} strokeWidth={1.5} />
    </svg>
  );
}

// ---- opening the next window ---------------------------------------------------------------------

export const NEXT_WINDOW_WAIT_MS = 12_000;
const NEXT_WINDOW_POLL_MS = 250;

export interface OpenNextDeps {
  openMarketById(target: Rec, options: { tradedStore: boolean }): Promise<Rec>;
  focusMarketWindow(market: Rec): Promise<boolean>;
  openMarketWindow(market: Rec): Promise<unknown>;
  windowExists(market: Rec): Promise<boolean>;
  closeThisWindow(): Promise<void>;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

// Opens the next window's market through the market service, focuses its window or opens one in
// this window's slot, waits for it to appear and then closes this window without asking.
export async function openNextCryptoWindow(event: Rec, deps: OpenNextDeps): Promise<OpenNextOutcome> {
  const first = Array.isArray(event.markets) ? (event.markets[0] as Rec | undefined) : undefined;
  const conditionId = typeof first?.conditionId === "string" ? first.conditionId : null;
  if (!first || !conditionId) return "missing";
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const now = deps.now ?? Date.now;
  try {
    const market = await deps.openMarketById({ id: conditionId, marketId: conditionId, conditionId, eventId: event.id, slug: first.slug ?? event.slug }, { tradedStore: false });
    if (!(await deps.focusMarketWindow(market))) await deps.openMarketWindow(market);
    const until = now() + NEXT_WINDOW_WAIT_MS;
    while (!(await deps.windowExists(market).catch(() => false))) {
      if (now() >= until) return "failed";
      await sleep(NEXT_WINDOW_POLL_MS);
    }
    await deps.closeThisWindow();
    return "opened";
  } catch {
    return "failed";
  }
}
