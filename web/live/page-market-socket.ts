// The page's own socket to the venue's market channel, which a window may use in place of the
// program's native market stream (the "jsws" transport setting). One connection per scope; what
// it receives is written as stream-data text and handed to the window's own pipeline, exactly as
// native frames arrive.
import { browserSocket, closeQuietly, SOCKET_OPEN, type LiveSocket, type SocketFactory } from "../navigator/live-data";

export const DEFAULT_MARKET_WS_URL = "wss://ws-subscriptions-clob.polymarket.com/ws/market";
export const PAGE_SOCKET_PING_MS = 10_000;
export const PAGE_SOCKET_SILENCE_MS = 20_000;
export const PAGE_SOCKET_BACKOFF_BASE_MS = 1_000;
export const PAGE_SOCKET_BACKOFF_CAP_MS = 15_000;
export const PAGE_SOCKET_JITTER_MS = 250;

const SOCKET_CONNECTING = 0;

// Attempt n waits min(1 s × 2^(n−1), 15 s), plus up to 249 ms so that windows do not reconnect in step.
export function pageSocketReconnectDelay(attempt: number, random: () => number = Math.random): number {
  const base = Math.min(PAGE_SOCKET_BACKOFF_BASE_MS * 2 ** Math.max(0, attempt - 1), PAGE_SOCKET_BACKOFF_CAP_MS);
  return base + Math.min(PAGE_SOCKET_JITTER_MS - 1, Math.floor(random() * PAGE_SOCKET_JITTER_MS));
}

type Timer = ReturnType<typeof setTimeout>;

export interface PageSocketRecord {
  scope: string;
  assetIds: string[];
  wsUrl: string;
  socket: LiveSocket | null;
  closedByUs: boolean;
  generation: number;
  reconnectAttempts: number;
  reconnectTimer: Timer | null;
  pingTimer: ReturnType<typeof setInterval> | null;
  pingSentAt: number | null;
}

export interface PageSocketDeps {
  socket?: SocketFactory;
  // The window's own pipeline (frames of the market channel as stream-data text).
  deliver(text: string): void;
  // A "PONG" counts as market traffic for the window's staleness checks.
  onMarketFrame?: () => void;
  now?: () => number;
  random?: () => number;
  // Runs `cb` whenever the page becomes visible; answers the function that stops listening.
  onVisible?: (cb: () => void) => () => void;
}

const isRec = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const isHeartbeat = (frame: Record<string, unknown>) => {
  const kind = frame.event_type ?? frame.ct;
  return typeof kind === "string" && kind.toLowerCase() === "heartbeat";
};

// A socket message as stream-data text: heartbeats and non-objects dropped, every frame tagged as
// the market channel's, each followed by "\r\n". Null when nothing is left or it does not parse.
export function pageSocketStreamText(data: string): string | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(data);
  } catch {
    return null;
  }
  const frames = (Array.isArray(parsed) ? parsed : [parsed]).filter((f): f is Record<string, unknown> => isRec(f) && !isHeartbeat(f));
  if (!frames.length) return null;
  return frames.map((f) => `${JSON.stringify({ ...f, _stream: "polymarket", _channel: "market" })}\r\n`).join("");
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

function defaultOnVisible(cb: () => void): () => void {
  if (typeof document === "undefined") return () => {};
  const handler = () => {
    if (!document.hidden) cb();
  };
  document.addEventListener("visibilitychange", handler);
  return () => document.removeEventListener("visibilitychange", handler);
}

export function createPageMarketSockets(deps: PageSocketDeps) {
  const makeSocket = deps.socket ?? browserSocket;
  const now = deps.now ?? (() => Date.now());
  const random = deps.random ?? Math.random;
  const records = new Map<string, PageSocketRecord>();
  let stopVisible: (() => void) | null = null;

  const clearTimers = (r: PageSocketRecord) => {
    if (r.reconnectTimer !== null) clearTimeout(r.reconnectTimer);
    if (r.pingTimer !== null) clearInterval(r.pingTimer);
    r.reconnectTimer = null;
    r.pingTimer = null;
  };

  const scheduleReconnect = (r: PageSocketRecord) => {
    if (r.closedByUs || !r.assetIds.length || r.reconnectTimer !== null) return;
    r.reconnectAttempts += 1;
    r.reconnectTimer = setTimeout(() => {
      r.reconnectTimer = null;
      connect(r);
    }, pageSocketReconnectDelay(r.reconnectAttempts, random));
  };

  function connect(r: PageSocketRecord): void {
    if (r.closedByUs || !r.assetIds.length) return;
    const generation = ++r.generation;
    const old = r.socket;
    r.socket = null;
    if (old) closeQuietly(old);
    if (r.pingTimer !== null) clearInterval(r.pingTimer);
    r.pingTimer = null;
    r.pingSentAt = null;
    let ws: LiveSocket;
    try {
      ws = makeSocket(r.wsUrl);
    } catch {
      scheduleReconnect(r);
      return;
    }
    r.socket = ws;
    const current = () => r.generation === generation && r.socket === ws;
    ws.onopen = () => {
      if (!current()) return;
      r.reconnectAttempts = 0;
      ws.send(JSON.stringify({ assets_ids: r.assetIds, type: "market", custom_feature_enabled: true }));
      r.pingTimer = setInterval(() => {
        if (!current()) return;
        if (r.pingSentAt !== null && now() - r.pingSentAt >= PAGE_SOCKET_SILENCE_MS) {
          // The channel stopped answering: replace the socket.
          if (r.pingTimer !== null) clearInterval(r.pingTimer);
          r.pingTimer = null;
          r.socket = null;
          closeQuietly(ws);
          scheduleReconnect(r);
          return;
        }
        try {
          ws.send("PING");
        } catch {
          // The close handler takes over.
        }
        r.pingSentAt ??= now();
      }, PAGE_SOCKET_PING_MS);
    };
    ws.onmessage = (ev) => {
      if (!current()) return;
      r.pingSentAt = null;
      const data = typeof ev.data === "string" ? ev.data : String(ev.data ?? "");
      if (data === "PONG") {
        deps.onMarketFrame?.();
        return;
      }
      const text = pageSocketStreamText(data);
      if (text) deps.deliver(text);
    };
    ws.onclose = () => {
      if (!current()) return;
      if (r.pingTimer !== null) clearInterval(r.pingTimer);
      r.pingTimer = null;
      r.socket = null;
      scheduleReconnect(r);
    };
    ws.onerror = () => {};
  }

  function close(scope: string): void {
    const r = records.get(scope);
    if (!r) return;
    r.closedByUs = true;
    r.generation++;
    clearTimers(r);
    const ws = r.socket;
    r.socket = null;
    if (ws) closeQuietly(ws);
    records.delete(scope);
  }

  const onVisible = () => {
    for (const r of records.values()) {
      if (r.closedByUs || !r.assetIds.length) continue;
      const state = r.socket?.readyState;
      if (state === SOCKET_OPEN || state === SOCKET_CONNECTING) continue;
      if (r.reconnectTimer !== null) clearTimeout(r.reconnectTimer);
      r.reconnectTimer = null;
      r.reconnectAttempts = 0;
      connect(r);
    }
  };

  function open({ scope = "main", assetIds, wsUrl = DEFAULT_MARKET_WS_URL }: { scope?: string; assetIds: readonly string[]; wsUrl?: string }): void {
    const tokens = [...assetIds];
    if (!tokens.length) return close(scope);
    stopVisible ??= (deps.onVisible ?? defaultOnVisible)(onVisible);
    const existing = records.get(scope);
    if (existing && existing.wsUrl === wsUrl && sameList(existing.assetIds, tokens)) return;
    if (existing) close(scope);
    const r: PageSocketRecord = {
      scope,
      assetIds: tokens,
      wsUrl,
      socket: null,
      closedByUs: false,
      generation: 0,
      reconnectAttempts: 0,
      reconnectTimer: null,
      pingTimer: null,
      pingSentAt: null,
    };
    records.set(scope, r);
    connect(r);
  }

  return {
    open,
    close,
    record: (scope: string): Readonly<PageSocketRecord> | undefined => records.get(scope),
    closeAll(): void {
      for (const scope of [...records.keys()]) close(scope);
      stopVisible?.();
      stopVisible = null;
    },
  };
}

export type PageMarketSockets = ReturnType<typeof createPageMarketSockets>;

// The page's one set of sockets, delivering into the window's own pipeline once it is wired.
let pageDeliver: (text: string) => void = () => {};
let pageMarketFrame: () => void = () => {};
let pageSockets: PageMarketSockets | null = null;

export function connectPageMarketSockets(deliver: (text: string) => void, onMarketFrame: () => void = () => {}): void {
  pageDeliver = deliver;
  pageMarketFrame = onMarketFrame;
}

const sockets = () => (pageSockets ??= createPageMarketSockets({ deliver: (t) => pageDeliver(t), onMarketFrame: () => pageMarketFrame() }));

export const openPageMarketSocket = (args: { scope?: string; assetIds: readonly string[]; wsUrl?: string }) => sockets().open(args);
export const closePageMarketSocket = (scope: string) => pageSockets?.close(scope);

let transport: string | null = null;

// Whether this window takes its market channel from its own socket: never for a stats window,
// otherwise when the stored setting "global"."marketWsTransport" is "jsws" (read once per page).
export function usePageMarketSocket(label: string): boolean {
  if (label.startsWith("radar-")) return false;
  if (transport === null) {
    try {
      const v = JSON.parse((typeof window !== "undefined" ? window.localStorage.getItem("settings") : null) ?? "null")?.global?.marketWsTransport;
      transport = typeof v === "string" ? v.toLowerCase() : "";
    } catch {
      transport = "";
    }
  }
  return transport === "jsws";
}

export function forgetPageSocketSettingForTests(): void {
  transport = null;
}
