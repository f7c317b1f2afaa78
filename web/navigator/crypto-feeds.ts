// Live coin prices: the public live-data socket, the authenticated second-generation socket, how
// the two are combined, and the price store the crypto screens read.
import { useEffect, useState, useSyncExternalStore } from "react";
import { CRYPTO_COINS } from "./crypto-markets";
import {
  LIVE_DATA_V2_WS_URL,
  LIVE_DATA_WS_URL,
  browserSocket,
  closeQuietly,
  frameText,
  venueTimeMs,
  type LiveSocket,
  type SocketFactory,
} from "./live-data";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

export interface PricePoint {
  value: number;
  ts: number;
}

// ---- the price store -------------------------------------------------------------------------------

export const PRICE_HISTORY_CAP = 240;
export const PRICE_PUBLISH_MS = 500;

export class PriceStore {
  private latest = new Map<string, PricePoint>();
  private history = new Map<string, PricePoint[]>();
  private listeners = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private snapshot: Readonly<Record<string, PricePoint>> = Object.freeze({});

  add(key: string, point: PricePoint): void {
    if (!(point.value > 0) || !Number.isFinite(point.ts)) return;
    const list = this.history.get(key) ?? [];
    // Kept in time order; a point at a time already held is skipped.
    let i = list.length;
    while (i > 0 && list[i - 1]!.ts > point.ts) i--;
    if (i > 0 && list[i - 1]!.ts === point.ts) return;
    list.splice(i, 0, point);
    if (list.length > PRICE_HISTORY_CAP) list.splice(0, list.length - PRICE_HISTORY_CAP);
    this.history.set(key, list);
    const held = this.latest.get(key);
    if (!held || point.ts >= held.ts) this.latest.set(key, point);
    this.schedule();
  }

  has(key: string): boolean {
    return this.latest.has(key);
  }

  private schedule(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.snapshot = Object.freeze(Object.fromEntries(this.latest));
      for (const l of [...this.listeners]) l();
    }, PRICE_PUBLISH_MS);
  }

  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  getSnapshot = (): Readonly<Record<string, PricePoint>> => this.snapshot;

  // The first sample at or after `time`, when within the tolerance.
  priceAt = (key: string, time: number, toleranceMs = 2_000): number | null => {
    const p = (this.history.get(key) ?? []).find((x) => x.ts >= time);
    return p && p.ts - time <= toleranceMs ? p.value : null;
  };

  // The mean of the samples in [time − span, time), when they cover the span densely enough.
  averageBefore = (key: string, time: number, spanMs: number): number | null => {
    const from = time - spanMs;
    const inSpan = (this.history.get(key) ?? []).filter((x) => x.ts >= from && x.ts < time);
    if (!inSpan.length || inSpan.length < Math.floor((spanMs / 1000) * 0.9)) return null;
    if (inSpan[0]!.ts - from > 2_000 || time - inSpan[inSpan.length - 1]!.ts > 2_000) return null;
    return inSpan.reduce((s, x) => s + x.value, 0) / inSpan.length;
  };

  close(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.listeners.clear();
  }
}

// ---- the public socket -------------------------------------------------------------------------------

export const PUBLIC_SUBSCRIBE = Object.freeze({
  action: "subscribe",
  subscriptions: [
    { topic: "crypto_prices_chainlink", type: "*", filters: "" },
    { topic: "crypto_prices", type: "update", filters: "" },
    { topic: "crypto_prices_twap_sixty", type: "*", filters: "" },
    { topic: "crypto_prices_twap_thirty", type: "*", filters: "" },
  ],
});
export const PUBLIC_PING_MS = 5_000;
export const PUBLIC_RECONNECT_MS = 2_000;

const TWAP_SUFFIX: Record<string, string> = { crypto_prices_twap_sixty: "@twap60", crypto_prices_twap_thirty: "@twap30" };
const PUBLIC_TOPICS = new Set(["crypto_prices_chainlink", "crypto_prices", ...Object.keys(TWAP_SUFFIX)]);

function pointOf(p: Rec): PricePoint | null {
  const value = Number(p.full_accuracy_value ?? p.value);
  const ts = venueTimeMs(p.timestamp);
  return value > 0 && ts !== null ? { value, ts } : null;
}

export function publicFramePoints(text: string): Array<[string, PricePoint]> {
  if (!text.startsWith("{") || !text.includes("crypto_prices")) return [];
  let frame: unknown;
  try {
    frame = JSON.parse(text);
  } catch {
    return [];
  }
  if (!isRec(frame) || typeof frame.topic !== "string" || !PUBLIC_TOPICS.has(frame.topic) || !isRec(frame.payload)) return [];
  const symbol = String(frame.payload.symbol ?? "").toLowerCase();
  const point = pointOf(frame.payload);
  return symbol && point ? [[symbol + (TWAP_SUFFIX[frame.topic] ?? ""), point]] : [];
}

interface Client {
  close(): void;
}

export function startPublicPriceSocket({
  socket = browserSocket, url = LIVE_DATA_WS_URL, onPoint,
}: { socket?: SocketFactory; url?: string; onPoint: (key: string, p: PricePoint) => void }): Client {
  let s: LiveSocket | null = null;
  let ping: ReturnType<typeof setInterval> | null = null;
  let retry: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const connect = () => {
    retry = null;
    if (stopped) return;
    const ws = (s = socket(url));
    ws.onopen = () => {
      ws.send(JSON.stringify(PUBLIC_SUBSCRIBE));
      ping = setInterval(() => {
        try {
          ws.send("PING");
        } catch {
          // The close handler takes over.
        }
      }, PUBLIC_PING_MS);
    };
    ws.onmessage = (ev) => {
      const text = frameText(ev.data);
      if (text) for (const [k, p] of publicFramePoints(text)) onPoint(k, p);
    };
    ws.onerror = () => ws.close();
    ws.onclose = () => {
      if (ping !== null) clearInterval(ping);
      ping = null;
      if (s !== ws) return;
      s = null;
      if (!stopped) retry = setTimeout(connect, PUBLIC_RECONNECT_MS);
    };
  };
  connect();
  return {
    close() {
      stopped = true;
      if (ping !== null) clearInterval(ping);
      if (retry !== null) clearTimeout(retry);
      const ws = s;
      s = null;
      closeQuietly(ws);
    },
  };
}

// ---- the authenticated socket -----------------------------------------------------------------------

export interface VenueApiCredentials {
  apiKey?: string | null;
  secret?: string | null;
  passphrase?: string | null;
}

// The venue credentials of the signed-in session, as the authenticated socket needs them.
export function venueCredentialsOf(c: unknown): VenueApiCredentials | null {
  const r = c as Record<string, unknown> | null;
  if (!r) return null;
  const apiKey = r.apiKey ?? r.key;
  return typeof apiKey === "string" && typeof r.secret === "string" && typeof r.passphrase === "string" ? { apiKey, secret: r.secret, passphrase: r.passphrase } : null;
}

export const hasApiCredentials = (c: VenueApiCredentials | null | undefined): c is Required<VenueApiCredentials> =>
  Boolean(c?.apiKey && c.secret && c.passphrase);

const ORACLE_COINS = ["btc", "eth", "sol", "xrp", "doge", "hype", "bnb", "zec"];
const BINANCE_COINS = ["btc", "eth", "sol", "xrp", "doge", "bnb"];

export const AUTH_SUBSCRIPTIONS = Object.freeze([
  [
    { channel: "price.crypto", symbols: ORACLE_COINS.map((c) => `${c}usd`) },
    { channel: "price.crypto.twap", symbols: ORACLE_COINS.map((c) => `${c}usd`), window_seconds: 60 },
  ],
  [{ channel: "price.crypto", provider: "binance", symbols: BINANCE_COINS.map((c) => `${c}usdt`) }],
]);

// Every key the authenticated socket is expected to deliver.
export const AUTH_EXPECTED_KEYS: readonly string[] = Object.freeze([
  ...ORACLE_COINS.flatMap((c) => [`${c}/usd`, `${c}/usd@twap60`]),
  ...BINANCE_COINS.map((c) => `${c}usdt`),
]);

export const AUTH_WATCHDOG_MS = 20_000;
export const AUTH_UNAVAILABLE_RETRY_MS = 5_000;
export const AUTH_MAX_PER_CONNECTION = 4;
export const REFUSED_WAIT_MS = 10 * 60_000;
export const REFUSED_CODES = new Set([4001, 4008]);

const coinOfSymbol = (symbol: string) => symbol.toLowerCase().replace(/[/_-]/g, "").replace(/usdt?$/, "");

export function authFramePoints(frame: Rec): Array<[string, PricePoint]> {
  if (typeof frame.channel !== "string" || !isRec(frame.payload)) return [];
  const payload = frame.payload;
  const coin = coinOfSymbol(String(payload.symbol ?? ""));
  if (!coin) return [];
  const key =
    frame.channel === "price.crypto.twap" ? `${coin}/usd@twap60` : payload.provider === "binance" ? `${coin}usdt` : `${coin}/usd`;
  const rows = Array.isArray(payload.data) ? payload.data.filter(isRec) : [payload];
  return rows.map((r) => pointOf(r)).filter((p): p is PricePoint => p !== null).map((p) => [key, p]);
}

export interface AuthSocketEvents {
  onPoint: (key: string, p: PricePoint) => void;
  // A break of the feed: refused (credentials not accepted) or another.
  onBreak: (kind: "refused" | "other") => void;
}

export function reconnectDelayMs(code: number | undefined, attempt: number, random: () => number): number {
  if (code !== undefined && REFUSED_CODES.has(code)) return REFUSED_WAIT_MS;
  if (code === 4003) return random() * 10_000;
  return random() * Math.min(30_000, 1_000 * 2 ** attempt);
}

export function startAuthPriceSocket({
  credentials, socket = browserSocket, url = LIVE_DATA_V2_WS_URL, now = Date.now, random = Math.random, onPoint, onBreak,
}: AuthSocketEvents & {
  credentials: Required<VenueApiCredentials>;
  socket?: SocketFactory;
  url?: string;
  now?: () => number;
  random?: () => number;
}): Client {
  let s: LiveSocket | null = null;
  let stopped = false;
  let attempt = 0;
  let lastData: number | null = null;
  let retry: ReturnType<typeof setTimeout> | null = null;
  let reauth: ReturnType<typeof setTimeout> | null = null;
  let watchdog: ReturnType<typeof setTimeout> | null = null;
  let closeCode: number | undefined;

  const clearTimers = () => {
    for (const t of [reauth, watchdog]) if (t !== null) clearTimeout(t);
    reauth = watchdog = null;
  };

  const connect = () => {
    retry = null;
    if (stopped) return;
    const ws = (s = socket(url));
    let auths = 0;
    closeCode = undefined;
    const close = (code?: number) => {
      closeCode = code;
      try {
        ws.close(code);
      } catch {
        // Already closing.
      }
      // A refusal or watchdog close does not wait for the peer's handshake.
      finish();
    };
    const arm = () => {
      if (watchdog !== null) clearTimeout(watchdog);
      watchdog = setTimeout(() => close(), AUTH_WATCHDOG_MS);
    };
    const sendAuth = () => {
      reauth = null;
      if (s !== ws) return;
      if (auths >= AUTH_MAX_PER_CONNECTION) {
        close();
        return;
      }
      auths++;
      ws.send(JSON.stringify({ op: "auth", rid: "auth", auth: { apiKey: credentials.apiKey, secret: credentials.secret, passphrase: credentials.passphrase } }));
    };
    const finish = () => {
      if (s !== ws) return;
      s = null;
      ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
      clearTimers();
      if (stopped) return;
      const code = closeCode;
      onBreak(code !== undefined && REFUSED_CODES.has(code) ? "refused" : "other");
      if (lastData !== null && now() - lastData >= 30_000) attempt = 0;
      retry = setTimeout(connect, reconnectDelayMs(code, attempt++, random));
    };
    ws.onopen = () => {
      arm();
      sendAuth();
    };
    ws.onmessage = (ev) => {
      const text = frameText(ev.data);
      if (text === null) return;
      arm();
      let frame: unknown;
      try {
        frame = JSON.parse(text);
      } catch {
        return;
      }
      if (!isRec(frame)) return;
      const error = typeof frame.error === "string" ? frame.error : typeof frame.code === "string" ? frame.code : null;
      if (frame.op === "authed") {
        AUTH_SUBSCRIPTIONS.forEach((subscriptions, group) =>
          ws.send(JSON.stringify({ op: "subscribe", rid: `prices-${group}`, subscriptions })),
        );
        return;
      }
      if (error === "auth_invalid") return close(4001);
      if (error === "auth_unavailable") {
        onBreak("other");
        if (reauth === null) reauth = setTimeout(sendAuth, AUTH_UNAVAILABLE_RETRY_MS);
        return;
      }
      if (error === "auth_required" || error === "auth_expired") return close();
      const points = authFramePoints(frame);
      if (points.length) lastData = now();
      for (const [k, p] of points) onPoint(k, p);
    };
    ws.onerror = () => close();
    ws.onclose = (ev) => {
      closeCode ??= ev?.code;
      finish();
    };
  };
  connect();
  return {
    close() {
      stopped = true;
      clearTimers();
      if (retry !== null) clearTimeout(retry);
      const ws = s;
      s = null;
      closeQuietly(ws);
    },
  };
}

// ---- combination ------------------------------------------------------------------------------------

export const PUBLIC_FALLBACK_MS = 8_000;

export interface FeedOptions {
  credentials?: VenueApiCredentials | null;
  socket?: SocketFactory;
  publicUrl?: string;
  authUrl?: string;
  now?: () => number;
  random?: () => number;
}

// Runs the feeds into one store: the authenticated socket when credentials exist, the public one
// alone without them or as a fallback while the authenticated one has not delivered everything.
export function startCryptoPriceFeeds(store: PriceStore, o: FeedOptions = {}): Client {
  const onPoint = (key: string, p: PricePoint) => store.add(key, p);
  let pub: Client | null = null;
  let fallback: ReturnType<typeof setTimeout> | null = null;
  let auth: Client | null = null;
  const whole = () => AUTH_EXPECTED_KEYS.every((k) => authKeys.has(k));
  const authKeys = new Set<string>();
  const startPublic = () => {
    if (fallback !== null) clearTimeout(fallback);
    fallback = null;
    pub ??= startPublicPriceSocket({ socket: o.socket, url: o.publicUrl, onPoint });
  };
  const armFallback = () => {
    if (fallback !== null || pub) return;
    fallback = setTimeout(() => {
      fallback = null;
      if (!whole()) startPublic();
    }, PUBLIC_FALLBACK_MS);
  };
  if (!hasApiCredentials(o.credentials)) {
    startPublic();
  } else {
    auth = startAuthPriceSocket({
      credentials: o.credentials, socket: o.socket, url: o.authUrl, now: o.now, random: o.random,
      onPoint: (key, p) => {
        authKeys.add(key);
        onPoint(key, p);
        if (pub && whole()) {
          pub.close();
          pub = null;
        }
      },
      onBreak: (kind) => {
        authKeys.clear();
        if (kind === "refused") startPublic();
        else armFallback();
      },
    });
    armFallback();
  }
  return {
    close() {
      if (fallback !== null) clearTimeout(fallback);
      pub?.close();
      auth?.close();
      pub = auth = null;
    },
  };
}

// ---- hook ------------------------------------------------------------------------------------------

export function useCryptoPrices({ enabled, credentials, socket }: { enabled: boolean; credentials?: VenueApiCredentials | null; socket?: SocketFactory }) {
  const [store] = useState(() => new PriceStore());
  const key = hasApiCredentials(credentials) ? `${credentials.apiKey}` : "";
  useEffect(() => {
    if (!enabled) return;
    const feeds = startCryptoPriceFeeds(store, { credentials, socket });
    return () => feeds.close();
    // The credentials' identity, not the object, decides a restart.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, key, socket, store]);
  useEffect(() => () => store.close(), [store]);
  const prices = useSyncExternalStore(store.subscribe, store.getSnapshot);
  return { prices, priceAt: store.priceAt, averageBefore: store.averageBefore };
}

export const CRYPTO_COIN_IDS = CRYPTO_COINS.map((c) => c.id);
