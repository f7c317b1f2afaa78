// The venue's live-data sockets: their addresses (settings of the build), the small socket shape
// the clients use, and the time rule shared by every live-data reader.

// The public live-data socket (coin prices; the market insight window's trade feed uses it too).
export { LIVE_DATA_WS_URL } from "../positions/insight-feed";
// The authenticated second-generation live socket (coin prices with the API credentials).
export const LIVE_DATA_V2_WS_URL = "wss://ws-live-data.polymarket.com/v2";

// What the clients need of a WebSocket; the browser's WebSocket has it, and tests may hand in
// another constructor.
export interface LiveSocket {
  readonly readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code?: number }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export type SocketFactory = (url: string) => LiveSocket;

export const SOCKET_OPEN = 1;

export const browserSocket: SocketFactory = (url) => new WebSocket(url) as unknown as LiveSocket;

// Venue times: numbers with at most 10 integer digits are seconds, longer ones milliseconds.
export function venueTimeMs(value: unknown): number | null {
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  if (typeof n !== "number" || !Number.isFinite(n)) {
    if (typeof value === "string") {
      const parsed = Date.parse(value);
      return Number.isFinite(parsed) ? parsed : null;
    }
    return null;
  }
  return Math.abs(Math.trunc(n)).toString().length <= 10 ? n * 1000 : n;
}

export function frameText(data: unknown): string | null {
  if (typeof data === "string") return data;
  if (data instanceof ArrayBuffer) return new TextDecoder().decode(data);
  if (ArrayBuffer.isView(data)) return new TextDecoder().decode(data as Uint8Array);
  return null;
}

// Lets go of a socket without waiting for its close handshake or hearing from it again.
export function closeQuietly(ws: LiveSocket | null, code?: number): void {
  if (!ws) return;
  ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
  try {
    ws.close(code);
  } catch {
    // Closing is best effort.
  }
}
