import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { eventually, nodeSocket, startLiveDataFake, type FakeLiveConnection, type FakeLiveData } from "../testing/fake-live-data";
import { AUTH_EXPECTED_KEYS, AUTH_SUBSCRIPTIONS, PUBLIC_SUBSCRIBE, PriceStore, reconnectDelayMs, startCryptoPriceFeeds } from "./crypto-feeds";

const creds = { apiKey: "k", secret: "s", passphrase: "p" };
let fake: FakeLiveData;
let authReply: (conn: FakeLiveConnection) => void = (c) => c.send({ op: "authed" });

beforeAll(async () => {
  fake = await startLiveDataFake({
    onMessage: (conn, text) => {
      if (conn.path === "/v2" && text.includes('"op":"auth"')) authReply(conn);
    },
  });
});
afterAll(() => fake.stop());
afterEach(() => vi.useRealTimers());

const fakeClock = () => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
const opened = (path: string, from: number) => fake.connections.slice(from).filter((c) => c.path === path);
const settle = () => eventually(() => true);

function start(credentials: typeof creds | null) {
  const store = new PriceStore();
  const from = fake.connections.length;
  const feeds = startCryptoPriceFeeds(store, {
    credentials, socket: nodeSocket, publicUrl: fake.url("/"), authUrl: fake.url("/v2"), random: () => 0.5,
  });
  return { store, from, feeds };
}

describe("coin price feeds against the live-data fake", () => {
  test("the public socket subscribes to the four topics and pings every 5 s", async () => {
    fakeClock();
    const { store, from, feeds } = start(null);
    await fake.until(() => opened("/", from)[0]?.messages.length === 1);
    const conn = opened("/", from)[0]!;
    expect(JSON.parse(conn.messages[0]!)).toEqual(PUBLIC_SUBSCRIBE);
    vi.advanceTimersByTime(4_999);
    await settle();
    expect(conn.messages).toHaveLength(1);
    vi.advanceTimersByTime(1);
    vi.advanceTimersByTime(5_000);
    await fake.until(() => conn.messages.length === 3);
    expect(conn.messages.slice(1)).toEqual(["PING", "PING"]);
    conn.send({ topic: "crypto_prices_twap_sixty", payload: { symbol: "BTC/USD", value: 100, timestamp: 1_700_000_000 } });
    conn.send({ topic: "crypto_prices_chainlink", payload: { symbol: "eth/usd", value: -1, timestamp: 1_700_000_000 } });
    conn.send("not json crypto_prices");
    await eventually(() => store.has("btc/usd@twap60"));
    expect(store.priceAt("btc/usd@twap60", 1_700_000_000_000)).toBe(100);
    expect(store.has("eth/usd")).toBe(false);
    feeds.close();
  });

  test("with credentials: auth, one subscribe per group, the public socket after 8 s, closed once all keys arrived", async () => {
    fakeClock();
    authReply = (c) => c.send({ op: "authed" });
    const { store, from, feeds } = start(creds);
    await fake.until(() => opened("/v2", from)[0]?.messages.length === 3);
    const auth = opened("/v2", from)[0]!;
    expect(JSON.parse(auth.messages[0]!)).toEqual({ op: "auth", rid: "auth", auth: creds });
    expect(auth.messages.slice(1).map((m) => JSON.parse(m))).toEqual([
      { op: "subscribe", rid: "prices-0", subscriptions: AUTH_SUBSCRIPTIONS[0] },
      { op: "subscribe", rid: "prices-1", subscriptions: AUTH_SUBSCRIPTIONS[1] },
    ]);
    auth.send({ channel: "price.crypto", payload: { symbol: "btcusd", data: [{ timestamp: 1_700_000_000_000, value: 5 }] } });
    vi.advanceTimersByTime(7_999);
    await settle();
    expect(opened("/", from)).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await fake.until(() => opened("/", from).length === 1);
    const pub = opened("/", from)[0]!;
    for (const key of AUTH_EXPECTED_KEYS) {
      const channel = key.includes("@twap") ? "price.crypto.twap" : "price.crypto";
      const provider = key.endsWith("usdt") ? "binance" : undefined;
      auth.send({ channel, payload: { symbol: key.replace("@twap60", "").replace("/", ""), provider, timestamp: 1_700_000_001_000, full_accuracy_value: 7 } });
    }
    await fake.until(() => pub.closed);
    expect(store.priceAt("doge/usd@twap60", 1_700_000_001_000)).toBe(7);
    expect(store.priceAt("bnbusdt", 1_700_000_001_000)).toBe(7);
    feeds.close();
  });

  test("auth_unavailable retries the auth after 5 s", async () => {
    fakeClock();
    authReply = (c) => c.send({ op: "error", error: "auth_unavailable" });
    const { from, feeds } = start(creds);
    await fake.until(() => opened("/v2", from)[0]?.messages.length === 1);
    const auth = opened("/v2", from)[0]!;
    // The public fallback, the watchdog and now the re-auth.
    await eventually(() => vi.getTimerCount() === 3);
    vi.advanceTimersByTime(4_999);
    await settle();
    expect(auth.messages).toHaveLength(1);
    authReply = (c) => c.send({ op: "authed" });
    vi.advanceTimersByTime(1);
    await fake.until(() => auth.messages.length === 4);
    expect(JSON.parse(auth.messages[1]!).op).toBe("auth");
    feeds.close();
  });

  test("a refusal starts the public socket at once and retries the authenticated one after 10 minutes", async () => {
    fakeClock();
    authReply = (c) => c.send({ op: "error", error: "auth_invalid" });
    const { from, feeds } = start(creds);
    await fake.until(() => opened("/v2", from)[0]?.closed === true && opened("/", from).length === 1);
    expect(opened("/v2", from)[0]!.closeCode).toBe(4001);
    authReply = (c) => c.send({ op: "authed" });
    vi.advanceTimersByTime(10 * 60_000 - 1);
    await settle();
    expect(opened("/v2", from)).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await fake.until(() => opened("/v2", from).length === 2);
    feeds.close();
  });
});

describe("price store and reconnect delays", () => {
  test("history is ordered, duplicates skipped, capped at 240; averages need a dense span", () => {
    const s = new PriceStore();
    for (let i = 0; i < 300; i++) s.add("k", { value: 1 + (i % 2), ts: i * 1000 });
    s.add("k", { value: 99, ts: 299_000 });
    expect(s.priceAt("k", 60_000)).toBe(1);
    expect(s.priceAt("k", 59_500, 400)).toBeNull();
    expect(s.averageBefore("k", 120_000, 60_000)).toBeCloseTo(1.5);
    expect(s.priceAt("k", 0)).toBeNull(); // dropped by the cap
    const sparse = new PriceStore();
    for (let i = 0; i < 60; i += 3) sparse.add("k", { value: 1, ts: i * 1000 });
    expect(sparse.averageBefore("k", 60_000, 60_000)).toBeNull();
    s.close();
    sparse.close();
  });

  test.each([
    [4001, 0, 600_000],
    [4008, 3, 600_000],
    [4003, 0, 5_000],
    [1006, 0, 500],
    [1006, 3, 4_000],
    [1006, 10, 15_000],
  ])("close %s at attempt %s waits %s ms with random 0.5", (code, attempt, ms) => {
    expect(reconnectDelayMs(code, attempt, () => 0.5)).toBe(ms);
  });
});
