// The crypto screens of the navigator: the up-or-down list of a window and the price-targets list
// of a period. Rows are laid out by React once per event; live coin prices, book prices and the
// countdown are painted into the cells straight from their stores.
import { memo, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import {
  TARGET_WINDOWS,
  coinsInWindow,
  countdownText,
  cryptoWindow,
  cryptoWindowBounds,
  dollarText,
  easternRange,
  easternTime,
  easternWallTime,
  periodCountdownText,
  type CryptoCoin,
  type WindowBounds,
} from "./crypto-markets";
import { captureOpenPrice, onSecond, rememberOpenPrice, useCryptoWindowEvents } from "./crypto-events";
import { PriceStore, startCryptoPriceFeeds, type VenueApiCredentials } from "./crypto-feeds";
import { createBookPricePoller, useOpenPrices, type OpenPriceRequest, type TokenPrices } from "./crypto-prices";
import {
  coinsWithTargets,
  cryptoTargetLookup,
  firstMarketOf,
  matchesCoinSearch,
  targetPriceKey,
  targetRow,
  upDownRow,
  upTokenOf,
  windowTextKey,
  type TargetLookup,
  type TargetSide,
} from "./crypto-rows";
import type { SocketFactory } from "./live-data";

type Rec = Record<string, unknown>;

export type OpenCryptoMarket = (market: Rec, event: Rec) => void;

export interface CryptoScreenProps {
  windowId: string;
  credentials?: VenueApiCredentials | null;
  onOpenMarket: OpenCryptoMarket;
  socket?: SocketFactory;
}

// ---- stores painted from -------------------------------------------------------------------------------

// The live coin prices of a screen, fed while it is mounted.
function usePriceFeed(credentials: VenueApiCredentials | null | undefined, socket: SocketFactory | undefined): PriceStore {
  const [store] = useState(() => new PriceStore());
  const key = credentials?.apiKey && credentials.secret && credentials.passphrase ? credentials.apiKey : "";
  const latest = useRef(credentials);
  latest.current = credentials;
  useEffect(() => {
    const feeds = startCryptoPriceFeeds(store, { credentials: latest.current, socket });
    return () => feeds.close();
  }, [store, key, socket]);
  useEffect(() => () => store.close(), [store]);
  return store;
}

class BookStore {
  prices: Readonly<Record<string, TokenPrices>> = {};
  private listeners = new Set<() => void>();
  set(next: Record<string, TokenPrices>) {
    this.prices = next;
    for (const l of [...this.listeners]) l();
  }
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
}

function useBookStore(tokenIds: string[]): BookStore {
  const [store] = useState(() => new BookStore());
  const key = tokenIds.join(",");
  useEffect(() => {
    if (!key) return;
    const poller = createBookPricePoller({ tokenIds: key.split(","), onChange: (p) => store.set(p) });
    return () => poller.stop();
  }, [key, store]);
  return store;
}

type Subscribe = (listener: () => void) => () => void;

// Runs `paint` now and on every notification of the given stores, outside React's renders.
function usePaint(subscribes: readonly Subscribe[], paint: () => void, deps: readonly unknown[]): void {
  const latest = useRef(paint);
  latest.current = paint;
  useEffect(() => {
    const run = () => latest.current();
    run();
    const stops = subscribes.map((s) => s(run));
    return () => stops.forEach((s) => s());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

const setText = (ref: RefObject<HTMLElement | null>, text: string) => {
  if (ref.current && ref.current.textContent !== text) ref.current.textContent = text;
};

// ---- shared pieces ------------------------------------------------------------------------------------------

function CoinBadge({ coin }: { coin: CryptoCoin }) {
  return (
    <span className="flex items-center gap-2">
      <span aria-hidden className="flex h-6 w-6 items-center justify-center rounded-full text-xs font-bold" style={{ background: coin.color, color: coin.ink }}>
        {coin.mark}
      </span>
      <span className="flex flex-col leading-tight">
        <span className="font-semibold text-zinc-100">{coin.ticker}</span>
        <span className="text-[11px] text-zinc-400">{coin.name}</span>
      </span>
    </span>
  );
}

function SearchBox({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const { t } = useTranslation();
  return (
    <input
      type="search"
      data-testid="crypto-search"
      value={value}
      placeholder={t("crypto.search")}
      aria-label={t("crypto.search")}
      onChange={(e) => onChange(e.target.value)}
      className="h-7 w-44 rounded border border-white/10 bg-black/30 px-2 text-xs text-zinc-100"
    />
  );
}

function Note({ children, testId }: { children: ReactNode; testId: string }) {
  return (
    <div data-testid={testId} className="p-6 text-center text-sm text-zinc-400">
      {children}
    </div>
  );
}

// ---- the up-or-down list -----------------------------------------------------------------------------------------

export function CryptoScreen(props: CryptoScreenProps) {
  return props.windowId in TARGET_WINDOWS ? <CryptoTargetsScreen {...props} /> : <CryptoUpDownScreen {...props} />;
}

export function CryptoUpDownScreen({ windowId, credentials, onOpenMarket, socket }: CryptoScreenProps) {
  const { t } = useTranslation();
  const id = cryptoWindow(windowId).id;
  const w = useCryptoWindowEvents({ windowId: id });
  const prices = usePriceFeed(credentials, socket);
  const [query, setQuery] = useState("");
  const isCurrent = w.which === "this";
  const coins = coinsInWindow(id);
  const shown = coins.filter((c) => matchesCoinSearch(c, query));
  const tokenIds = useMemo(
    () => coins.map((c) => upTokenOf(firstMarketOf(w.events[c.id]))).filter((x): x is string => Boolean(x)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [w.events, id],
  );
  const book = useBookStore(tokenIds);
  const openRequests = useMemo<OpenPriceRequest[]>(() => {
    if (!isCurrent) return [];
    return coins.flatMap((coin) => {
      const event = w.events[coin.id];
      const row = event ? upDownRow({ coin, windowId: id, bounds: w.bounds, isCurrent, event, livePrice: null, book: null }) : null;
      return event && row?.slug && row.toBeat === null ? [{ coin, windowId: id, bounds: w.bounds, event, slug: row.slug }] : [];
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [w.events, w.bounds, isCurrent, id]);
  const fetchedOpen = useOpenPrices(openRequests);
  const countdown = useRef<HTMLSpanElement>(null);
  usePaint([onSecond], () => {
    const now = Date.now();
    setText(countdown, isCurrent ? t("crypto.banner.endsIn", { time: countdownText(w.bounds.end - now) }) : t("crypto.banner.startsIn", { time: countdownText(w.bounds.start - now) }));
  }, [w.bounds, isCurrent, t]);

  const daily = cryptoWindow(id).kind === "daily";
  const found = Object.keys(w.events).length > 0;
  return (
    <section data-testid="crypto-updown" data-window={id} className="flex flex-col gap-2 p-3 text-sm">
      <header className="flex flex-wrap items-center gap-3">
        <span className="font-semibold text-zinc-100">{t(`crypto.banner.${windowTextKey(id)}`)}</span>
        <span data-testid="crypto-range" className="text-zinc-300">{easternRange(w.bounds.start, w.bounds.end, daily)}</span>
        <span data-testid="crypto-countdown" ref={countdown} className="font-mono tabular-nums text-zinc-300" />
        <span role="group" aria-label={t("crypto.banner.choose")} className="flex gap-1">
          {(["this", "next"] as const).map((which) => (
            <button key={which} type="button" aria-pressed={w.which === which} className={`qv-btn qv-btn--xs ${w.which === which ? "qv-btn--on" : ""}`} onClick={() => w.setWhich(which)}>
              {which === "this" ? t("crypto.banner.thisWindow") : t("crypto.banner.next")}
            </button>
          ))}
        </span>
        <span className="flex-1" />
        <SearchBox value={query} onChange={setQuery} />
      </header>
      {w.status === "error" ? (
        <Note testId="crypto-failed">
          {t("crypto.failed")}{" "}
          <button type="button" className="qv-btn qv-btn--xs" onClick={w.refresh}>
            {t("crypto.retry")}
          </button>
        </Note>
      ) : w.status === "ready" && !found ? (
        <Note testId="crypto-empty">{t("crypto.empty")}</Note>
      ) : !shown.length ? (
        <Note testId="crypto-no-match">{t("crypto.noMatch")}</Note>
      ) : (
        <table className="w-full border-collapse text-left">
          <thead className="text-[11px] uppercase text-zinc-500">
            <tr>
              <th className="py-1">{t("crypto.column.coin")}</th>
              <th>{t("crypto.column.price")}</th>
              <th>{t("crypto.column.priceToBeat")}</th>
              <th>{t("crypto.column.change")}</th>
              <th>{t("crypto.column.market")}</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((coin) => (
              <UpDownRow
                key={coin.id}
                coin={coin}
                windowId={id}
                bounds={w.bounds}
                isCurrent={isCurrent}
                event={w.events[coin.id]}
                prices={prices}
                book={book}
                fetchedOpen={fetchedOpen}
                onOpenMarket={onOpenMarket}
              />
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

interface UpDownRowProps {
  coin: CryptoCoin;
  windowId: string;
  bounds: WindowBounds;
  isCurrent: boolean;
  event: Rec | undefined;
  prices: PriceStore;
  book: BookStore;
  fetchedOpen: Record<string, number>;
  onOpenMarket: OpenCryptoMarket;
}

const UpDownRow = memo(function UpDownRow({ coin, windowId, bounds, isCurrent, event, prices, book, fetchedOpen, onOpenMarket }: UpDownRowProps) {
  const { t } = useTranslation();
  const live = useRef<HTMLTableCellElement>(null);
  const toBeat = useRef<HTMLTableCellElement>(null);
  const change = useRef<HTMLTableCellElement>(null);
  const up = useRef<HTMLSpanElement>(null);
  const down = useRef<HTMLSpanElement>(null);
  const open = useRef<HTMLButtonElement>(null);
  const market = firstMarketOf(event);
  const token = upTokenOf(market);
  usePaint([prices.subscribe, book.subscribe], () => {
    const base = upDownRow({ coin, windowId, bounds, isCurrent, event, livePrice: null, book: null });
    const point = prices.getSnapshot()[base.liveKey];
    if (event && isCurrent && base.slug && base.toBeat === null && !fetchedOpen[base.slug]) {
      const captured = captureOpenPrice({ coin, windowId, bounds, event, prices, now: Date.now() });
      if (captured !== null) rememberOpenPrice(base.slug, captured);
    }
    const row = upDownRow({
      coin, windowId, bounds, isCurrent, event, livePrice: point?.value ?? null,
      book: token ? (book.prices[token] ?? null) : null, fetchedOpen: base.slug ? (fetchedOpen[base.slug] ?? null) : null,
    });
    setText(live, row.live);
    setText(toBeat, isCurrent ? (row.toBeat ?? "—") : t("crypto.setAt", { time: easternTime(bounds.start) }));
    setText(change, row.change ?? "—");
    if (change.current) change.current.dataset.direction = row.rising === null ? "flat" : row.rising ? "up" : "down";
    setText(up, `${t("crypto.up")} ${row.up}`);
    setText(down, `${t("crypto.down")} ${row.down}`);
    open.current?.setAttribute("aria-label", t("crypto.open", { ticker: coin.ticker, up: row.up, down: row.down }));
  }, [coin, windowId, bounds, isCurrent, event, prices, book, fetchedOpen, token, t]);
  return (
    <tr data-testid={`crypto-row-${coin.id}`} className="border-t border-white/5">
      <td className="py-1.5">
        <CoinBadge coin={coin} />
      </td>
      <td ref={live} data-cell="price" className="font-mono tabular-nums text-zinc-100" />
      <td ref={toBeat} data-cell="toBeat" className="font-mono tabular-nums text-zinc-300" />
      <td ref={change} data-cell="change" className="font-mono tabular-nums data-[direction=down]:text-red-400 data-[direction=up]:text-green-400" />
      <td>
        {market && event ? (
          <button ref={open} type="button" data-cell="market" className="qv-btn qv-btn--xs gap-2" onClick={() => onOpenMarket(market, event)}>
            <span ref={up} className="text-green-400" />
            <span ref={down} className="text-red-400" />
          </button>
        ) : (
          <span className="text-zinc-500">—</span>
        )}
      </td>
    </tr>
  );
});

// ---- the price-targets list -----------------------------------------------------------------------------------------

const MONTH_SHORT = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
function periodRange(bounds: WindowBounds): string {
  const a = easternWallTime(bounds.start);
  const b = easternWallTime(bounds.end - 43_200_000);
  return `${MONTH_SHORT[a.month - 1]} ${a.day} – ${MONTH_SHORT[b.month - 1]} ${b.day}`;
}

function periodTitle(t: TFunction, windowId: string, bounds: WindowBounds): string {
  if (windowId === "1w") return t("crypto.banner.w1", { range: periodRange(bounds) });
  return t(`crypto.window.${windowTextKey(windowId)}`);
}

export function CryptoTargetsScreen({ windowId, credentials, onOpenMarket, socket }: CryptoScreenProps) {
  const { t } = useTranslation();
  const [bounds, setBounds] = useState(() => cryptoWindowBounds(windowId, Date.now()));
  const [lookup, setLookup] = useState<{ key: string; result: TargetLookup | null }>({ key: "", result: null });
  const [attempt, setAttempt] = useState(0);
  const [query, setQuery] = useState("");
  const prices = usePriceFeed(credentials, socket);
  const key = `${windowId}@${bounds.start}`;
  useEffect(() => {
    setBounds(cryptoWindowBounds(windowId, Date.now()));
  }, [windowId]);
  useEffect(() => {
    let current = true;
    cryptoTargetLookup(windowId, bounds, { force: attempt > 0 })
      .then((result) => current && setLookup({ key, result }))
      .catch(() => current && setLookup({ key, result: { events: {}, failed: true } }));
    return () => {
      current = false;
    };
  }, [windowId, bounds, key, attempt]);
  const countdown = useRef<HTMLSpanElement>(null);
  usePaint([onSecond], () => {
    const now = Date.now();
    if (now >= bounds.end) setBounds(cryptoWindowBounds(windowId, now));
    setText(countdown, t("crypto.banner.endsIn", { time: periodCountdownText(bounds.end - now) }));
  }, [bounds, windowId, t]);
  const result = lookup.key === key ? lookup.result : null;
  const coins = coinsWithTargets(windowId).filter((c) => matchesCoinSearch(c, query));
  const found = result ? Object.keys(result.events).length > 0 : false;
  return (
    <section data-testid="crypto-targets" data-window={windowId} className="flex flex-col gap-2 p-3 text-sm">
      <header className="flex flex-wrap items-center gap-3">
        <span className="font-semibold text-zinc-100">{periodTitle(t, windowId, bounds)}</span>
        <span data-testid="crypto-countdown" ref={countdown} className="font-mono tabular-nums text-zinc-300" />
        <span className="flex-1" />
        <SearchBox value={query} onChange={setQuery} />
      </header>
      {result?.failed && !found ? (
        <Note testId="crypto-failed">
          {t("crypto.failed")}{" "}
          <button type="button" className="qv-btn qv-btn--xs" onClick={() => setAttempt((a) => a + 1)}>
            {t("crypto.retry")}
          </button>
        </Note>
      ) : result && !found ? (
        <Note testId="crypto-empty">{t("crypto.target.empty")}</Note>
      ) : !coins.length ? (
        <Note testId="crypto-no-match">{t("crypto.noMatch")}</Note>
      ) : (
        <table className="w-full border-collapse text-left">
          <thead className="text-[11px] uppercase text-zinc-500">
            <tr>
              <th className="py-1">{t("crypto.column.coin")}</th>
              <th>{t("crypto.column.livePrice")}</th>
              <th>{t("crypto.column.nearestAbove")}</th>
              <th>{t("crypto.column.nearestBelow")}</th>
            </tr>
          </thead>
          <tbody>
            {coins.map((coin) => (
              <TargetRow key={coin.id} coin={coin} event={result?.events[coin.id]} prices={prices} onOpenMarket={onOpenMarket} />
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

const TargetRow = memo(function TargetRow({ coin, event, prices, onOpenMarket }: { coin: CryptoCoin; event: Rec | undefined; prices: PriceStore; onOpenMarket: OpenCryptoMarket }) {
  const { t } = useTranslation();
  const live = useRef<HTMLTableCellElement>(null);
  const above = useRef<HTMLButtonElement>(null);
  const below = useRef<HTMLButtonElement>(null);
  const count = useRef<HTMLSpanElement>(null);
  const sides = useRef<{ above: TargetSide | null; below: TargetSide | null }>({ above: null, below: null });
  usePaint([prices.subscribe], () => {
    const value = prices.getSnapshot()[targetPriceKey(coin)]?.value ?? null;
    setText(live, dollarText(value));
    const row = targetRow(event, value);
    sides.current = row;
    setText(count, row.levels === 1 ? t("crypto.target.level") : t("crypto.target.levels", { n: row.levels }));
    const paintSide = (ref: RefObject<HTMLButtonElement | null>, s: TargetSide | null, dir: "Above" | "Below") => {
      const el = ref.current;
      if (!el) return;
      el.disabled = !s;
      setText(ref, s ? `${s.levelText} · ${s.yes}` : t(`crypto.target.none${dir}`));
      el.setAttribute("aria-label", s ? t(`crypto.target.open${dir}`, { ticker: coin.ticker, level: s.levelText, price: s.yes }) : t(`crypto.target.none${dir}`));
    };
    paintSide(above, row.above, "Above");
    paintSide(below, row.below, "Below");
  }, [coin, event, prices, t]);
  const first = event ? firstMarketOf(event) : null;
  return (
    <tr data-testid={`crypto-target-${coin.id}`} className="border-t border-white/5">
      <td className="py-1.5">
        <button type="button" className="flex items-center gap-2 text-left" disabled={!event || !first} aria-label={t("crypto.target.open", { ticker: coin.ticker })} onClick={() => event && first && onOpenMarket(first, event)}>
          <CoinBadge coin={coin} />
          <span ref={count} className="text-[11px] text-zinc-500" />
        </button>
      </td>
      <td ref={live} data-cell="price" className="font-mono tabular-nums text-zinc-100" />
      <td>
        <button ref={above} type="button" data-cell="above" className="qv-btn qv-btn--xs text-green-400" onClick={() => sides.current.above && event && onOpenMarket(sides.current.above.market, event)} />
      </td>
      <td>
        <button ref={below} type="button" data-cell="below" className="qv-btn qv-btn--xs text-red-400" onClick={() => sides.current.below && event && onOpenMarket(sides.current.below.market, event)} />
      </td>
    </tr>
  );
});
