// The live trades of one market over the venue's live-data socket: subscribe to its matched
// orders, keep the socket alive, reconnect after a close, and close it when the page slept.
import { useEffect, useRef } from "react";
import { holderTradesFromFeed, isSleepGap, type TradeRow } from "./insight-shared";
import type { Timers } from "./enrichment";

export const LIVE_DATA_WS_URL = "wss://ws-live-data.polymarket.com";
export const FEED_PING_MS = 30_000;
export const FEED_RECONNECT_MS = 2_000;

export interface ActivityFeedOptions {
  slug: string;
  conditionId?: string;
  yesTokenId?: string;
  onTrade(row: TradeRow): void;
  onConnect?(info: { reconnect: boolean }): void;
}

export interface FeedDeps {
  url?: string;
  WebSocketImpl?: typeof WebSocket;
  now?: () => number;
  timers?: Timers & { setInterval(fn: () => void, ms: number): unknown; clearInterval(h: unknown): void };
}

export function subscribeText(slug: string): string {
  return JSON.stringify({
    action: "subscribe",
    subscriptions: [{ topic: "activity", type: "orders_matched", filters: JSON.stringify({ market_slug: slug }) }],
  });
}

// Opens the feed; the returned function stops it for good.
export function openActivityFeed(options: ActivityFeedOptions, deps: FeedDeps = {}): () => void {
  const url = deps.url ?? LIVE_DATA_WS_URL;
  const Impl = deps.WebSocketImpl ?? WebSocket;
  const now = deps.now ?? Date.now;
  const timers = deps.timers ?? {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  };
  let stopped = false;
  let opens = 0;
  let socket: WebSocket | undefined;
  let ping: unknown;
  let retry: unknown;

  const clearPing = () => {
    if (ping !== undefined) timers.clearInterval(ping);
    ping = undefined;
  };

  const connect = () => {
    retry = undefined;
    if (stopped) return;
    let ws: WebSocket;
    try {
      ws = new Impl(url);
    } catch {
      retry = timers.setTimeout(connect, FEED_RECONNECT_MS);
      return;
    }
    socket = ws;
    ws.onopen = () => {
      if (stopped || socket !== ws) return;
      const reconnect = opens++ > 0;
      try {
        ws.send(subscribeText(options.slug));
      } catch {
        // A failed send shows as a close.
      }
      let lastTick = now();
      clearPing();
      ping = timers.setInterval(() => {
        const tick = now();
        const slept = isSleepGap(lastTick, tick, FEED_PING_MS);
        lastTick = tick;
        if (ws.readyState !== 1) return;
        if (slept) ws.close();
        else {
          try {
            ws.send("ping");
          } catch {
            // Ignored, as every failed send.
          }
        }
      }, FEED_PING_MS);
      options.onConnect?.({ reconnect });
    };
    ws.onmessage = (e: MessageEvent) => {
      const text = typeof e.data === "string" ? e.data : "";
      if (!text || text === "pong" || !text.includes("payload")) return;
      let msg: { topic?: unknown; payload?: unknown };
      try {
        msg = JSON.parse(text);
      } catch {
        return;
      }
      if (msg?.topic !== "activity" || !msg.payload) return;
      const [row] = holderTradesFromFeed([msg.payload], { limit: 1, yesTokenId: options.yesTokenId, conditionId: options.conditionId });
      if (row) options.onTrade(row);
    };
    ws.onerror = () => {
      try {
        ws.close();
      } catch {
        // Already closing.
      }
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      clearPing();
      socket = undefined;
      if (!stopped) retry = timers.setTimeout(connect, FEED_RECONNECT_MS);
    };
  };

  connect();
  return () => {
    stopped = true;
    clearPing();
    if (retry !== undefined) timers.clearTimeout(retry);
    const ws = socket;
    socket = undefined;
    try {
      ws?.close();
    } catch {
      // Already closed.
    }
  };
}

export interface UseActivityTradesFeed {
  enabled: boolean;
  slug?: string;
  conditionId?: string;
  yesTokenId?: string;
  onTrade(row: TradeRow): void;
  onConnect?(info: { reconnect: boolean }): void;
}

// The feed while enabled with a slug; a change of slug, condition or token opens a new socket.
export function useActivityTradesFeed({ enabled, slug, conditionId, yesTokenId, onTrade, onConnect }: UseActivityTradesFeed): void {
  const handlers = useRef({ onTrade, onConnect });
  handlers.current = { onTrade, onConnect };
  useEffect(() => {
    if (!enabled || !slug) return;
    return openActivityFeed({
      slug,
      conditionId,
      yesTokenId,
      onTrade: (row) => handlers.current.onTrade(row),
      onConnect: (info) => handlers.current.onConnect?.(info),
    });
  }, [enabled, slug, conditionId, yesTokenId]);
}
