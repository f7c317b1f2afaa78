import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { eventually, nodeSocket, startLiveDataFake, type FakeLiveData } from "../testing/fake-live-data";
import {
  activitySubscribeText,
  createActivityTradesFeed,
  holderTradesFromFeed,
  insightFeedsInUse,
  isPollDue,
  isSleepGap,
  marketStateOf,
  tradeFromActivity,
  type ActivityTrade,
} from "./market-insight";

describe("insight helpers", () => {
  test.each([
    [null, 20_000, 0, true],
    [0, 20_000, 19_999, false],
    [0, 20_000, 20_000, true],
  ])("poll due: last %s every %s at %s → %s", (last, every, now, due) => expect(isPollDue(last, every, now)).toBe(due));

  test.each([
    [20_000, 120_000, false],
    [20_000, 120_001, true],
    [300_000, 600_000, false],
    [300_000, 600_001, true],
  ])("sleep gap at interval %s and gap %s → %s", (interval, gap, slept) => expect(isSleepGap(0, gap, interval)).toBe(slept));

  test("feeds in use follow tab and state", () => {
    expect(insightFeedsInUse({ tab: "holders", active: true, ready: true, closed: false })).toEqual({
      holders: true, marketState: true, liveTrades: false, detail: true, enrichment: true,
    });
    expect(insightFeedsInUse({ tab: "activity", active: false, ready: true, closed: true })).toEqual({
      holders: false, marketState: false, liveTrades: false, detail: false, enrichment: false,
    });
  });

  test("market state: a winner token closes the market", () => {
    expect(
      marketStateOf({ market_slug: "m", tokens: [{ token_id: "1", price: 0.4 }, { token_id: "2", price: "0.6", winner: true }] }),
    ).toEqual({ closed: true, slug: "m", prices: { "1": 0.4, "2": 0.6 } });
  });

  test("activity records become trades: names, sides, values and the newest hundred of the market", () => {
    const t = tradeFromActivity({ proxyWallet: "0xabcdef1234", asset: "9", price: 0.5, size: 10, timestamp: 1_700_000_000, side: "buy" }, "9");
    expect(t).toMatchObject({ name: "0xabcdef…", side: "back", direction: "BUY", value: 5, ts: 1_700_000_000_000 });
    expect(tradeFromActivity({ pseudonym: "p", asset: "8", price: 0.5, usdcSize: 3 }, "9")).toMatchObject({ name: "p", side: "lay", value: 3 });
    const rows = Array.from({ length: 130 }, (_, i) => ({ conditionId: i % 2 ? "0xA" : "0xB", price: 0.1, size: 1, timestamp: i, asset: "9" }));
    const kept = holderTradesFromFeed(rows, "0xa", "9");
    expect(kept).toHaveLength(65);
    expect(kept[0]!.ts).toBe(129_000);
  });
});

describe("trade feed against the live-data fake", () => {
  let fake: FakeLiveData;
  beforeAll(async () => {
    fake = await startLiveDataFake();
  });
  afterAll(() => fake.stop());
  afterEach(() => vi.useRealTimers());

  test("subscribes, pings every 30 s, closes after a sleep gap and reconnects 2 s later", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const before = fake.connections.length;
    const trades: ActivityTrade[] = [];
    const connects: boolean[] = [];
    const feed = createActivityTradesFeed({
      slug: "m-1",
      conditionId: "0xc",
      yesTokenId: "9",
      url: fake.url("/"),
      socket: nodeSocket,
      onTrade: (t) => trades.push(t),
      onConnect: ({ reconnect }) => connects.push(reconnect),
    });
    await fake.until(() => fake.connections[before]?.messages.length === 1);
    const conn = fake.connections[before]!;
    expect(JSON.parse(conn.messages[0]!)).toEqual(JSON.parse(activitySubscribeText("m-1")));
    expect(JSON.parse(JSON.parse(conn.messages[0]!).subscriptions[0].filters)).toEqual({ market_slug: "m-1" });

    vi.advanceTimersByTime(29_999);
    await eventually(() => true);
    expect(conn.messages).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await fake.until(() => conn.messages.length === 2);
    expect(conn.messages[1]).toBe("ping");

    conn.send("pong");
    conn.send({ topic: "activity", payload: { conditionId: "0xother", price: 0.5, size: 1 } });
    conn.send({ topic: "activity", payload: { conditionId: "0xC", asset: "9", price: 0.25, size: 4, name: "n" } });
    await eventually(() => trades.length === 1);
    expect(trades[0]).toMatchObject({ price: 0.25, value: 1, side: "back" });

    // The clock jumps as after a sleep: the next tick closes the socket.
    vi.setSystemTime(Date.now() + 200_000);
    vi.advanceTimersByTime(30_000);
    await fake.until(() => conn.closed);
    vi.advanceTimersByTime(1_999);
    expect(fake.connections.length).toBe(before + 1);
    vi.advanceTimersByTime(1);
    await fake.until(() => fake.connections[before + 1]?.messages.length === 1);
    await eventually(() => connects.length === 2);
    expect(connects).toEqual([false, true]);
    feed.close();
    await fake.until(() => fake.connections[before + 1]!.closed);
  });
});
