import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { eventually, nodeSocket, startLiveDataFake, type FakeLiveData } from "../testing/fake-live-data";
import type { LiveSocket } from "../navigator/live-data";
import { createPageMarketSockets, pageSocketReconnectDelay, pageSocketStreamText, usePageMarketSocket, forgetPageSocketSettingForTests } from "./page-market-socket";
import { injectStreamData, streamInjectionText } from "./stream-injection";
import { createWindowSubscription, subscriptionIds, type SubscriptionInputs } from "./window-subscription";

const runner = (sel: string, yes: string, no: string, extra: Record<string, unknown> = {}) => ({
  id: sel,
  selectionId: sel,
  backRoute: { tokenId: yes },
  layRoute: { tokenId: no },
  routeTokenIds: [yes, no],
  ...extra,
});
const marketA = { marketId: "A", conditionId: "0xa", tokenIds: ["y1", "n1"], clobTokenIds: ["y1", " n1 "], runners: [runner("y1", "y1", "n1")] };
const marketB = { marketId: "B", conditionId: "0xb", sourceConditionIds: ["0xb1", "0xb2"], tokenIds: [], runners: [runner("y2", "y2", "n2"), runner("y3", "y3", "n3")] };

describe("subscription ids", () => {
  it.each([
    ["a market's own condition id and its tokens, each once", [marketA], { conditionIds: ["0xa"], assetIds: ["y1", "n1"] }],
    ["source condition ids in place of the market's own", [marketB], { conditionIds: ["0xb1", "0xb2"], assetIds: ["y2", "n2", "y3", "n3"] }],
    ["both markets in first-seen order, blanks and non-records dropped", [marketA, null, { conditionId: " ", tokenIds: ["", null] }, marketB], { conditionIds: ["0xa", "0xb1", "0xb2"], assetIds: ["y1", "n1", "y2", "n2", "y3", "n3"] }],
  ])("%s", (_name, markets, expected) => {
    expect(subscriptionIds(markets as unknown[])).toEqual(expected);
  });
});

describe("the window's subscription", () => {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const page = { open: vi.fn(), close: vi.fn() };
  const make = (fail = false) =>
    createWindowSubscription({
      scope: "0xm:::marketView",
      invoke: async (command, args) => {
        calls.push([command, args]);
        if (fail) throw new Error("refused");
      },
      openPageSocket: page.open,
      closePageSocket: page.close,
    });
  const signedOut: SubscriptionInputs = { markets: [], apiCreds: null, funderAddress: null, walletAddress: null, collapsed: false, sweepWatchActive: false, pageSocket: false };
  const creds = { apiKey: "k", secret: "s", passphrase: "p" };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  beforeEach(() => {
    calls.length = 0;
    page.open.mockClear();
    page.close.mockClear();
  });

  it("stops once when the markets go from two to none while signed out", async () => {
    const sub = make();
    sub.update({ ...signedOut, markets: [marketA, marketB] });
    sub.update({ ...signedOut, markets: [marketA] });
    sub.update({ ...signedOut, markets: [] });
    sub.update({ ...signedOut, markets: [] });
    await settle();
    expect(calls.map(([c]) => c)).toEqual(["subscribe_polymarket_stream", "subscribe_polymarket_stream", "stop_stream"]);
    expect(calls[2]![1]).toEqual({ scope: "0xm:::marketView" });
    expect(calls[0]![1]).toMatchObject({ apiKey: null, apiSecret: null, apiPassphrase: null, funderAddress: null, customFeatureEnabled: true });
  });

  it("collapsing sends the condition ids without tokens, expanding sends the tokens again", async () => {
    const sub = make();
    const base = { ...signedOut, markets: [marketA], apiCreds: creds, walletAddress: "0xw", funderAddress: "0xf" };
    sub.update(base);
    sub.update({ ...base, collapsed: true });
    sub.update({ ...base, collapsed: true, sweepWatchActive: true });
    sub.update({ ...base, collapsed: false });
    await settle();
    expect(calls.map(([, a]) => [a.assetIds, a.conditionIds])).toEqual([
      [["y1", "n1"], ["0xa"]],
      [[], ["0xa"]],
      [["y1", "n1"], ["0xa"]],
    ]);
    expect(calls[0]![1]).toMatchObject({ scope: "0xm:::marketView", apiKey: "k", apiSecret: "s", apiPassphrase: "p", funderAddress: "0xf" });
  });

  it("with the page socket the tokens go to it and the native stream keeps the condition ids", async () => {
    const sub = make();
    sub.update({ ...signedOut, markets: [marketA], pageSocket: true });
    await settle();
    expect(page.open).toHaveBeenCalledWith({ scope: "0xm:::marketView", assetIds: ["y1", "n1"] });
    expect(calls).toEqual([["subscribe_polymarket_stream", expect.objectContaining({ assetIds: [], conditionIds: ["0xa"] })]]);
    sub.dispose();
    await settle();
    expect(page.close).toHaveBeenLastCalledWith("0xm:::marketView");
    expect(calls.at(-1)).toEqual(["stop_stream", { scope: "0xm:::marketView" }]);
  });

  it("asks for essential market frames only when the window wants no books and no sweep watch reads them", async () => {
    const sub = make();
    const base = { ...signedOut, markets: [marketA] };
    sub.update(base);
    sub.update({ ...base, essentialFramesOnly: true });
    sub.update({ ...base, essentialFramesOnly: true, sweepWatchActive: true });
    sub.update({ ...base, essentialFramesOnly: true });
    await settle();
    expect(calls.map(([, a]) => a.marketFrames)).toEqual(["all", "essential", "all", "essential"]);
  });

  it("sends a refused request again on the next change", async () => {
    const sub = make(true);
    sub.update({ ...signedOut, markets: [marketA] });
    await settle();
    sub.update({ ...signedOut, markets: [marketA] });
    await settle();
    expect(calls).toHaveLength(2);
  });

  it("never opens a page socket in a stats window, and otherwise follows the stored transport", () => {
    localStorage.setItem("settings", JSON.stringify({ global: { marketWsTransport: "JSWS" } }));
    forgetPageSocketSettingForTests();
    expect(usePageMarketSocket("radar-12")).toBe(false);
    expect(usePageMarketSocket("main")).toBe(true);
    localStorage.setItem("settings", JSON.stringify({ global: { marketWsTransport: "native" } }));
    expect(usePageMarketSocket("main")).toBe(true);
    forgetPageSocketSettingForTests();
    expect(usePageMarketSocket("main")).toBe(false);
    localStorage.clear();
  });
});

describe("the page-side market socket", () => {
  it.each([
    [1, 1_000],
    [2, 2_000],
    [4, 8_000],
    [5, 15_000],
    [6, 15_000],
  ])("attempt %i waits %i ms plus under 250 ms", (attempt, base) => {
    expect(pageSocketReconnectDelay(attempt, () => 0)).toBe(base);
    expect(pageSocketReconnectDelay(attempt, () => 0.99999)).toBe(base + 249);
  });

  it("writes socket messages as market stream text without heartbeats", () => {
    expect(pageSocketStreamText('[{"event_type":"book","asset_id":"y1","_channel":"user"},{"ct":"HEARTBEAT"},3]')).toBe(
      '{"event_type":"book","asset_id":"y1","_channel":"market","_stream":"polymarket"}\r\n',
    );
    expect(pageSocketStreamText('{"event_type":"Heartbeat"}')).toBeNull();
    expect(pageSocketStreamText("not json")).toBeNull();
  });

  describe("against a loopback venue socket", () => {
    let fake: FakeLiveData;
    beforeEach(async () => {
      fake = await startLiveDataFake();
    });
    afterEach(async () => {
      vi.useRealTimers();
      await fake.stop();
    });

    it("subscribes, delivers frames, and reconnects after a drop at the back-off delay", async () => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
      const delivered: string[] = [];
      const pongs = vi.fn();
      const sockets = createPageMarketSockets({ socket: nodeSocket, deliver: (t) => delivered.push(t), onMarketFrame: pongs, random: () => 0.5, onVisible: () => () => {} });
      sockets.open({ scope: "main", assetIds: ["y1", "n1"], wsUrl: fake.url("/ws/market") });
      await eventually(() => fake.connections[0]?.messages.length === 1);
      expect(fake.connections[0]!.path).toBe("/ws/market");
      expect(JSON.parse(fake.connections[0]!.messages[0]!)).toEqual({ assets_ids: ["y1", "n1"], type: "market", custom_feature_enabled: true });

      fake.connections[0]!.send([{ event_type: "price_change", market: "0xa" }, { event_type: "heartbeat" }]);
      await eventually(() => delivered.length === 1);
      expect(delivered[0]).toBe('{"event_type":"price_change","market":"0xa","_stream":"polymarket","_channel":"market"}\r\n');
      vi.advanceTimersByTime(10_000);
      await eventually(() => pongs.mock.calls.length === 1);

      // The same tokens keep the socket; the venue drops it and the page reconnects after 1,125 ms.
      sockets.open({ scope: "main", assetIds: ["y1", "n1"], wsUrl: fake.url("/ws/market") });
      fake.connections[0]!.close(1001);
      await eventually(() => sockets.record("main")?.reconnectTimer !== null);
      vi.advanceTimersByTime(1_124);
      expect(fake.connections).toHaveLength(1);
      vi.advanceTimersByTime(1);
      await eventually(() => fake.connections[1]?.messages.length === 1);

      sockets.close("main");
      await eventually(() => fake.connections[1]!.closed);
      vi.advanceTimersByTime(60_000);
      expect(fake.connections).toHaveLength(2);
    });
  });

  it("backs off while connects fail and replaces a socket that stops answering pings", () => {
    vi.useFakeTimers({ now: 0 });
    try {
      const made: Array<LiveSocket & { sent: string[] }> = [];
      const opens: number[] = [];
      const drops: number[] = [];
      const socket = () => {
        const s = { readyState: 0, sent: [] as string[], send: (d: string) => s.sent.push(d), close: () => void (s.readyState = 3), onopen: null, onmessage: null, onclose: null, onerror: null } as LiveSocket & { sent: string[]; readyState: number };
        made.push(s);
        opens.push(Date.now());
        return s;
      };
      const sockets = createPageMarketSockets({ socket, deliver: () => {}, random: () => 0, onVisible: () => () => {} });
      sockets.open({ assetIds: ["y1"] });
      // Five refused connects in a row: waits of 1, 2, 4, 8 and 15 s.
      for (let i = 0; i < 5; i++) {
        drops.push(Date.now());
        made.at(-1)!.onclose!({ code: 1006 });
        vi.advanceTimersByTime(60_000);
      }
      expect(opens.slice(1).map((t, i) => t - drops[i]!)).toEqual([1_000, 2_000, 4_000, 8_000, 15_000]);

      const live = made.at(-1)!;
      live.onopen!({});
      expect(live.sent[0]).toContain('"assets_ids":["y1"]');
      vi.advanceTimersByTime(10_000);
      expect(live.sent.at(-1)).toBe("PING");
      vi.advanceTimersByTime(10_000);
      expect(live.sent.filter((d) => d === "PING")).toHaveLength(2);
      // Twenty seconds since the first unanswered ping: replaced, after the first back-off step.
      vi.advanceTimersByTime(10_000);
      expect(made).toHaveLength(6);
      vi.advanceTimersByTime(1_000);
      expect(made).toHaveLength(7);
      sockets.closeAll();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("stream injection", () => {
  it.each([
    ["two messages as two lines", { messages: [{ a: 1 }, null, { b: 2 }] }, '{"a":1}\r\n{"b":2}\r\n'],
    ["a text payload gains its line end", { payload: '{"a":1}' }, '{"a":1}\r\n'],
    ["a text payload keeps its own", { payload: '{"a":1}\r\n', messages: [{ b: 2 }] }, '{"a":1}\r\n'],
    ["a blank payload falls back to the messages", { payload: "  ", messages: [{ b: 2 }] }, '{"b":2}\r\n'],
    ["nothing to send", { messages: [] }, null],
  ])("%s", (_name, args, text) => {
    expect(streamInjectionText(args)).toBe(text);
  });

  it("answers whether the fan-out took it", async () => {
    const send = vi.fn().mockResolvedValueOnce(true).mockRejectedValueOnce("Restricted");
    expect(await injectStreamData({ messages: [{ a: 1 }] }, send)).toEqual({ emitted: true });
    expect(send).toHaveBeenCalledWith("emit_polymarket_stream_data", { payload: '{"a":1}\r\n' });
    expect(await injectStreamData({ messages: [{ a: 1 }] }, send)).toEqual({ emitted: false, error: "Restricted" });
    expect(await injectStreamData({}, send)).toEqual({ emitted: false });
  });
});
