import { describe, expect, it } from "vitest";
import {
  classifyStreamEvent,
  findActiveMarket,
  parseStreamPayload,
  readStreamEvents,
  splitStreamFrames,
  type StreamEventInfo,
} from "./frames";
import { corpusText } from "./testing-corpus";

const brief = (e: StreamEventInfo) => [e.eventType, e.rawEventType, e.isKnownEventType, e.marketId, e.assetId, e.timestamp];

describe("frame reader over the native text of the venue corpus", () => {
  // What the native stream text of each corpus message reads as on the page.
  const expected: Record<string, unknown[][]> = {
    book: [["book", "book", true, "0xc0de01", "71321", "1765000000000"]],
    price_change: [["price_change", "price_change", true, "0xc0de01", null, "1765000000500"]],
    last_trade_price: [["last_trade_price", "last_trade_price", true, "0xc0de01", "71321", "1765000001000"]],
    tick_size_change: [["tick_size_change", "tick_size_change", true, "0xc0de01", "71321", "1765000002000"]],
    "two books in one message": [
      ["book", "book", true, "0xc0de01", "71322", 1765000003],
      ["book", "BOOK", true, "0xc0de01", "71321", 1765000003],
    ],
    "user order placement": [["order", "order", true, "0xc0de01", "71321", "1765000004000"]],
    "user order cancelation without event type": [["order", "CANCELATION", true, "0xc0de01", "71322", "1765000005000"]],
    "user trade": [["trade", "trade", true, null, "71321", "1765000006"]],
    "trade named only by its maker order": [["trade", "trade", true, "0xc0de02", "88001", null]],
    heartbeat: [["heartbeat", "Heartbeat", false, null, null, null]],
    // A wrapper around a bare value unwraps to the value, which is no frame.
    "not json": [],
    "bare number": [],
  };

  it("reads every message into the records it stands for", () => {
    const corpus = corpusText();
    expect(corpus.map((c) => c.name).sort()).toEqual(Object.keys(expected).sort());
    for (const c of corpus) expect(readStreamEvents(c.text).map(brief), c.name).toEqual(expected[c.name]);
  });

  it("keeps the venue's fields and adds the channel tags, numbers as the native side wrote them", () => {
    const byName = Object.fromEntries(corpusText().map((c) => [c.name, c.text]));
    const [second] = readStreamEvents(byName["two books in one message"]!).slice(1);
    expect(second!.raw).toEqual({
      _channel: "market",
      _stream: "polymarket",
      asks: [{ price: "0.52", size: 1.5 }],
      asset_id: "71321",
      bids: [],
      event_type: "BOOK",
      market: "0xc0de01",
      timestamp: 1765000003,
    });
    expect(parseStreamPayload(byName["not json"]!)).toEqual(["PONG?"]);
    expect(parseStreamPayload(byName["bare number"]!)).toEqual([1.5]);
  });

  it("completes frames cut at any point across two events", () => {
    const whole = corpusText().map((c) => c.text).join("");
    const once = readStreamEvents(whole).map(brief);
    for (let cut = 1; cut < whole.length; cut += 37) {
      let tail = "";
      const seen: unknown[][] = [];
      for (const part of [whole.slice(0, cut), whole.slice(cut)]) {
        const split = splitStreamFrames(tail, part);
        tail = split.tail;
        for (const f of split.frames) seen.push(...readStreamEvents(f).map(brief));
      }
      expect(tail).toBe("");
      expect(seen).toEqual(once);
    }
  });
});

describe("splitting and unwrapping", () => {
  it("keeps half a frame as the tail until the next event completes it", () => {
    const a = splitStreamFrames("", '{"a":1}\r\n{"b":');
    expect(a).toEqual({ frames: ['{"a":1}'], tail: '{"b":' });
    expect(splitStreamFrames(a.tail, '2}\r\n')).toEqual({ frames: ['{"b":2}'], tail: "" });
    expect(splitStreamFrames("", "")).toEqual({ frames: [], tail: "" });
    expect(splitStreamFrames("", "\r\n\r\n").frames).toEqual(["", ""]);
  });

  it("lifts wrapper elements, an element's own channel winning; skips what does not parse", () => {
    const text =
      JSON.stringify({ _stream: "polymarket", _channel: "user", payload: [{ x: 1 }, { _channel: "market", y: 2 }, 7] }) +
      "\r\nnot json\r\n  \r\n";
    expect(parseStreamPayload(text)).toEqual([
      { _stream: "polymarket", _channel: "user", x: 1 },
      { _stream: "polymarket", _channel: "market", y: 2 },
      7,
    ]);
    expect(parseStreamPayload("  ")).toBeNull();
  });

  it.each([
    [{ event_type: "PLACEMENT" }, "order", "PLACEMENT"],
    [{ type: "CANCELATION" }, "order", "CANCELATION"],
    [{ event_type: " update ", type: "trade" }, "order", "update"],
    [{ event_type: "  ", type: "Trade" }, "trade", "Trade"],
    [{ event_type: "HEARTBEAT" }, "heartbeat", "HEARTBEAT"],
    [{}, null, null],
  ])("classifies %j", (frame, eventType, raw) => {
    expect(classifyStreamEvent(frame)).toEqual({ eventType, rawEventType: raw });
  });
});

describe("findActiveMarket", () => {
  const threeWay = { marketId: "e9::match_odds", id: "e9::match_odds", conditionId: "e9::match_odds", sourceConditionIds: ["0xh", "0xd", "0xa"] };
  const active = { "0xother": { marketId: "0xother" }, "e9::match_odds": threeWay };
  it("finds a three-way market from one of its condition ids, and by its own key first", () => {
    expect(findActiveMarket({ conditionId: "0xd" }, active)).toEqual({ marketId: "e9::match_odds", market: threeWay });
    expect(findActiveMarket({ marketId: "0xother", conditionId: "0xd" }, active)?.marketId).toBe("0xother");
    expect(findActiveMarket({}, active)).toBeNull();
    expect(findActiveMarket({ conditionId: "0xnone" }, active)).toBeNull();
  });
});
