// The fake live-data sockets inside web tests: a loopback `ws` server from tests/fakes.
import { setTimeout as realDelay } from "node:timers/promises";
import { WebSocket as NodeWebSocket, WebSocketServer } from "ws";
import type { LiveSocket, SocketFactory } from "../navigator/live-data";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { startLiveDataFake as start } from "../../tests/fakes/venue/live_data.mjs";

export interface FakeLiveConnection {
  index: number;
  path: string;
  messages: string[];
  closed: boolean;
  closeCode: number | null;
  send(text: unknown): void;
  close(code?: number): void;
}

export interface FakeLiveData {
  port: number;
  url(path?: string): string;
  connections: FakeLiveConnection[];
  until(check: () => boolean, timeoutMs?: number): Promise<void>;
  stop(): Promise<void>;
}

export function startLiveDataFake(
  options: { onMessage?: (conn: FakeLiveConnection, text: string) => void; answerPings?: boolean } = {},
): Promise<FakeLiveData> {
  return start({ WebSocketServer, ...options }) as Promise<FakeLiveData>;
}

// A client socket for the page code under test (the test environment's own WebSocket does not
// mix with its DOM events).
// Like a browser's, a socket closed while connecting only reports it to its own handler.
export const nodeSocket: SocketFactory = (url) => {
  const ws = new NodeWebSocket(url);
  ws.on("error", () => {});
  return ws as unknown as LiveSocket;
};

// Waits on the real clock (even while a test fakes the global one) until `check` holds.
export async function eventually(check: () => boolean, timeoutMs = 3_000): Promise<void> {
  const until = performance.now() + timeoutMs;
  while (!check()) {
    if (performance.now() > until) throw new Error("condition not met in time");
    await realDelay(5);
  }
}
