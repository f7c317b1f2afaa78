// The live trade feed of one market on the public live-data socket, and the small polling and
// record helpers that the market insight window shares with it.
import { useEffect, useRef } from "react";
import { LIVE_DATA_WS_URL, browserSocket, closeQuietly, frameText, venueTimeMs, type LiveSocket, type SocketFactory } from "./live-data";

// ---- polling ---------------------------------------------------------------------------------

export const INSIGHT_POLL_INTERVALS = Object.freeze({ fast: 20_000, medium: 30_000, slow: 300_000 });

export interface PollVisibility {
  documentHidden: boolean;
  minimised: boolean;
  // The view itself says it is not shown (a hidden tab, a collapsed panel).
  markedInvisible?: boolean;
}

export const isInsightPollVisible = (v: PollVisibility): boolean => !v.documentHidden && !v.minimised && !v.markedInvisible;

export const isPollDue = (lastRunAt: number | null | undefined, intervalMs: number, now: number): boolean =>
  lastRunAt === null || lastRunAt === undefined || now - lastRunAt >= intervalMs;

// Two ticks this far apart mean the machine slept in between.
export const isSleepGap = (previousTick: number, tick: number, intervalMs: number): boolean =>
  tick - previousTick > Math.max(2 * intervalMs, 120_000);

export interface InsightFeedState {
  tab: string;
  active: boolean;
  ready: boolean;
  closed: boolean;
}

export interface InsightFeeds {
  holders: boolean;
  marketState: boolean;
  liveTrades: boolean;
  detail: boolean;
  enrichment: boolean;
}

export function insightFeedsInUse({ tab, active, ready, closed }: InsightFeedState): InsightFeeds {
  return {
    holders: tab === "holders" && active && ready && !closed,
    marketState: active && ready && !closed,
    liveTrades: tab === "activity" && ready && !closed,
    detail: active && ready && !closed,
    enrichment: active && ready,
  };
}

// ---- records -----------------------------------------------------------------------------------

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

export interface InsightMarketState {
  closed: boolean;
  slug: string | null;
  prices: Record<string, number>;
}

// A market record of the order API (tokens with token_id, price and winner).
export function marketStateOf(record: unknown): InsightMarketState {
  const r = isRec(record) ? record : {};
  const tokens = Array.isArray(r.tokens) ? r.tokens.filter(isRec) : [];
  const prices: Record<string, number> = {};
  for (const t of tokens) {
    const price = Number(t.price);
    if (t.token_id !== undefined && t.token_id !== null && Number.isFinite(price)) prices[String(t.token_id)] = price;
  }
  return {
    closed: r.closed === true || tokens.some((t) => t.winner === true),
    slug: typeof r.market_slug === "string" ? r.market_slug : null,
    prices,
  };
}

export interface ActivityTrade {
  wallet: string;
  name: string;
  side: "back" | "lay";
  // The taker's order side as the venue sends it, upper-cased ("BUY", "SELL").
  direction: string;
  price: number;
  shares: number;
  value: number;
  ts: number;
  tx: string;
  conditionId: string;
}

const text = (v: unknown): string => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

export function tradeFromActivity(payload: unknown, yesTokenId: string | null | undefined): ActivityTrade | null {
  if (!isRec(payload)) return null;
  const wallet = text(payload.proxyWallet ?? payload.proxy_wallet);
  const price = Number(payload.price);
  const shares = Number(payload.size);
  const usdc = Number(payload.usdcSize ?? payload.usdc_size);
  const value = Number.isFinite(price) && Number.isFinite(shares) ? price * shares : Number.isFinite(usdc) ? usdc : NaN;
  if (!Number.isFinite(price) || !Number.isFinite(value)) return null;
  const name = text(payload.name) || text(payload.pseudonym) || (wallet ? `${wallet.slice(0, 8)}…` : "");
  const asset = text(payload.asset ?? payload.token_id);
  return {
    wallet,
    name,
    side: yesTokenId && asset === String(yesTokenId) ? "back" : "lay",
    direction: text(payload.side).toUpperCase(),
    price,
    shares: Number.isFinite(shares) ? shares : 0,
    value,
    ts: venueTimeMs(payload.timestamp) ?? 0,
    tx: text(payload.transactionHash ?? payload.transaction_hash),
    conditionId: text(payload.conditionId ?? payload.condition_id),
  };
}

export const HOLDER_TRADES_CAP = 100;

export function holderTradesFromFeed(records: readonly unknown[], conditionId: string, yesTokenId: string | null): ActivityTrade[] {
  const want = conditionId.toLowerCase();
  return records
    .map((r) => tradeFromActivity(r, yesTokenId))
    .filter((t): t is ActivityTrade => t !== null && t.conditionId.toLowerCase() === want)
    .sort((a, b) => b.ts - a.ts)
    .slice(0, HOLDER_TRADES_CAP);
}

// ---- the trade feed -----------------------------------------------------------------------------

export const ACTIVITY_PING_MS = 30_000;
export const ACTIVITY_SLEEP_GAP_MS = Math.max(60_000, 120_000);
export const ACTIVITY_RECONNECT_MS = 2_000;

export interface ActivityFeedOptions {
  slug: string;
  conditionId?: string;
  yesTokenId?: string | null;
  onTrade: (trade: ActivityTrade) => void;
  onConnect?: (info: { reconnect: boolean }) => void;
  url?: string;
  socket?: SocketFactory;
  now?: () => number;
}

export function activitySubscribeText(slug: string): string {
  return JSON.stringify({
    action: "subscribe",
    subscriptions: [{ topic: "activity", type: "orders_matched", filters: JSON.stringify({ market_slug: slug }) }],
  });
}

// Opens the feed and keeps it open until `close`.
export function createActivityTradesFeed(options: ActivityFeedOptions): { close(): void } {
  const factory = options.socket ?? browserSocket;
  const now = options.now ?? Date.now;
  let socket: LiveSocket | null = null;
  let pinger: ReturnType<typeof setInterval> | null = null;
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  let connections = 0;

  const stopPinger = () => {
    if (pinger !== null) clearInterval(pinger);
    pinger = null;
  };

  // Lets go of a socket without waiting for its close handshake.
  const drop = (s: LiveSocket) => {
    if (socket === s) socket = null;
    stopPinger();
    closeQuietly(s);
  };

  const connect = () => {
    reconnectTimer = null;
    if (stopped) return;
    let s: LiveSocket;
    try {
      s = factory(options.url ?? LIVE_DATA_WS_URL);
    } catch {
      scheduleReconnect();
      return;
    }
    socket = s;
    s.onopen = () => {
      if (stopped || socket !== s) return;
      const reconnect = connections++ > 0;
      s.send(activitySubscribeText(options.slug));
      let lastTick = now();
      stopPinger();
      pinger = setInterval(() => {
        const tick = now();
        // A tick far later than the cadence means the page slept: the socket is not trusted.
        if (tick - lastTick > ACTIVITY_SLEEP_GAP_MS) {
          drop(s);
          scheduleReconnect();
          return;
        }
        lastTick = tick;
        try {
          s.send("ping");
        } catch {
          // The close handler takes over.
        }
      }, ACTIVITY_PING_MS);
      options.onConnect?.({ reconnect });
    };
    s.onmessage = (ev) => {
      const data = frameText(ev.data);
      if (data === null || data === "pong" || !data.includes("payload")) return;
      let frame: unknown;
      try {
        frame = JSON.parse(data);
      } catch {
        return;
      }
      if (!isRec(frame) || frame.topic !== "activity" || !isRec(frame.payload)) return;
      const trade = tradeFromActivity(frame.payload, options.yesTokenId);
      if (!trade) return;
      if (options.conditionId && trade.conditionId && trade.conditionId.toLowerCase() !== options.conditionId.toLowerCase()) return;
      options.onTrade(trade);
    };
    s.onerror = () => {
      try {
        s.close();
      } catch {
        // Already closing.
      }
    };
    s.onclose = () => {
      if (socket !== s) return;
      socket = null;
      stopPinger();
      scheduleReconnect();
    };
  };

  const scheduleReconnect = () => {
    if (stopped || reconnectTimer !== null) return;
    reconnectTimer = setTimeout(connect, ACTIVITY_RECONNECT_MS);
  };

  connect();
  return {
    close() {
      stopped = true;
      stopPinger();
      if (reconnectTimer !== null) clearTimeout(reconnectTimer);
      if (socket) drop(socket);
    },
  };
}

export interface ActivityTradesFeedHookOptions {
  enabled: boolean;
  slug: string | null | undefined;
  conditionId?: string | null;
  yesTokenId?: string | null;
  onTrade: (trade: ActivityTrade) => void;
  onConnect?: (info: { reconnect: boolean }) => void;
  socket?: SocketFactory;
}

// The feed of one market while `enabled` and a slug are given; the latest callbacks are used
// without reopening the socket.
export function useActivityTradesFeed(options: ActivityTradesFeedHookOptions): void {
  const callbacks = useRef(options);
  callbacks.current = options;
  const { enabled, slug, conditionId, yesTokenId, socket } = options;
  useEffect(() => {
    if (!enabled || !slug) return;
    const feed = createActivityTradesFeed({
      slug,
      conditionId: conditionId ?? undefined,
      yesTokenId,
      socket,
      onTrade: (t) => callbacks.current.onTrade(t),
      onConnect: (info) => callbacks.current.onConnect?.(info),
    });
    return () => feed.close();
  }, [enabled, slug, conditionId, yesTokenId, socket]);
}
