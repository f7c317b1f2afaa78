import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setTimeout as realSetTimeout } from "node:timers";
import { WebSocket as NodeWebSocket, WebSocketServer } from "ws";
import { openActivityFeed, subscribeText } from "./insight-feed";
import type { TradeRow } from "./insight-shared";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { startLiveDataFake } from "../../tests/fakes/venue/live_data.mjs";

interface Conn {
  messages: string[];
  closed: boolean;
  send(text: string): void;
  close(code?: number): void;
}
interface Fake {
  url(path?: string): string;
  connections: Conn[];
  stop(): Promise<void>;
}

// Real time, for conditions of the client as well as of the fake.
async function waitFor(condition: () => boolean, timeoutMs = 5000): Promise<void> {
  for (let waited = 0; !condition(); waited += 5) {
    if (waited > timeoutMs) throw new Error("the condition did not hold in time");
    await new Promise((r) => realSetTimeout(r, 5));
  }
}

let fake: Fake;
// This case's connections, numbered from 0.
let first = 0;
const feed = {
  get url() {
    return fake.url();
  },
  get connections() {
    return fake.connections.slice(first);
  },
  send: (i: number, text: string) => fake.connections[first + i]!.send(text),
  close: (i: number) => fake.connections[first + i]!.close(),
  waitFor,
};
beforeAll(async () => {
  fake = await startLiveDataFake({ WebSocketServer });
});
afterAll(() => fake.stop());
beforeEach(() => {
  first = fake.connections.length;
  clientCloses.length = 0;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
});
afterEach(async () => {
  // Every socket of the case has closed before the next case counts closes.
  await feed.waitFor(() => openSockets.size === 0);
  vi.useRealTimers();
});

// The client's sockets, so a test can wait until the client itself has seen a close.
const clientCloses: number[] = [];
const openSockets = new Set<NodeWebSocket>();
class RecordingSocket extends NodeWebSocket {
  constructor(url: string) {
    super(url);
    openSockets.add(this);
    this.on("close", () => {
      openSockets.delete(this);
      clientCloses.push(Date.now());
    });
  }
}
const clientSawCloses = (n: number) => waitFor(() => clientCloses.length >= n);

function start(over: { onTrade?: (r: TradeRow) => void } = {}) {
  const connects: boolean[] = [];
  const trades: TradeRow[] = [];
  const stop = openActivityFeed(
    {
      slug: "atp-final",
      conditionId: "0xcond",
      yesTokenId: "111",
      onTrade: over.onTrade ?? ((r) => trades.push(r)),
      onConnect: ({ reconnect }) => connects.push(reconnect),
    },
    { url: feed.url, WebSocketImpl: RecordingSocket as unknown as typeof WebSocket },
  );
  return { stop, connects, trades };
}

const conn = (i: number) => feed.connections[i]!;

describe("the live trade feed against the loopback live-data socket", { timeout: 15_000 }, () => {
  it("subscribes to the market's matched orders, pings every 30 s and passes trades on", async () => {
    const f = start();
    await feed.waitFor(() => conn(0)?.messages.length === 1);
    expect(conn(0).messages[0]).toBe(subscribeText("atp-final"));
    expect(JSON.parse(conn(0).messages[0]!)).toEqual({
      action: "subscribe",
      subscriptions: [{ topic: "activity", type: "orders_matched", filters: '{"market_slug":"atp-final"}' }],
    });
    expect(f.connects).toEqual([false]);
    vi.advanceTimersByTime(29_999);
    await new Promise((r) => setImmediate(r));
    expect(conn(0).messages.length).toBe(1);
    vi.advanceTimersByTime(1);
    await feed.waitFor(() => conn(0).messages.length === 2);
    expect(conn(0).messages[1]).toBe("ping");
    vi.advanceTimersByTime(30_000);
    await feed.waitFor(() => conn(0).messages.length === 3);
    const payload = { proxyWallet: "0xw", asset: "222", side: "BUY", price: 0.4, size: 50, timestamp: 1_700_000_000, conditionId: "0xcond", transactionHash: "0xt" };
    for (const text of ["pong", "", "not json payload", JSON.stringify({ topic: "other", payload }), JSON.stringify({ topic: "activity", payload: { ...payload, conditionId: "0xelse" } })])
      feed.send(0, text);
    feed.send(0, JSON.stringify({ topic: "activity", type: "orders_matched", payload }));
    await feed.waitFor(() => f.trades.length === 1);
    expect(f.trades[0]).toMatchObject({ wallet: "0xw", side: "lay", direction: "BUY", value: 20, ts: 1_700_000_000 });
    f.stop();
    await feed.waitFor(() => conn(0).closed);
    vi.advanceTimersByTime(10_000);
    await new Promise((r) => setImmediate(r));
    expect(feed.connections.length).toBe(1);
  });

  it("reconnects 2 s after the venue closes, and says it is a reconnection", async () => {
    const f = start();
    await feed.waitFor(() => conn(0)?.messages.length === 1);
    feed.close(0);
    await clientSawCloses(1);
    vi.advanceTimersByTime(1_999);
    await new Promise((r) => setImmediate(r));
    expect(feed.connections.length).toBe(1);
    vi.advanceTimersByTime(1);
    await feed.waitFor(() => conn(1)?.messages.length === 1);
    expect(conn(1).messages[0]).toBe(subscribeText("atp-final"));
    await feed.waitFor(() => f.connects.length === 2);
    expect(f.connects).toEqual([false, true]);
    f.stop();
  });

  it("closes instead of pinging when more than 120 s passed between ticks, then reconnects", async () => {
    const f = start();
    await feed.waitFor(() => conn(0)?.messages.length === 1);
    // The machine sleeps: the clock jumps, the interval fires once late.
    vi.setSystemTime(Date.now() + 125_000);
    vi.advanceTimersByTime(30_000);
    await feed.waitFor(() => conn(0).closed);
    expect(conn(0).messages).toEqual([subscribeText("atp-final")]);
    await clientSawCloses(1);
    vi.advanceTimersByTime(2_000);
    await feed.waitFor(() => conn(1)?.messages.length === 1);
    f.stop();
  });
});
