import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearOrderMarks, isOwnCancelled, markOrderCancelled } from "../account/order-marks";
import { readStreamEvents } from "./frames";
import { marketChangesFromFrame } from "./market-changes";
import { createOrderRegistry, ORDER_REGISTRY_KEY, type StorageLike } from "./order-registry";
import { setLivePositions } from "./positions-port";
import { shapeBinaryMarket } from "./shaping";
import { makeReducer } from "../testing/positions-fixtures";
import { corpusFrame } from "./testing-corpus";
import { orderFrameChanges, projectOntoRunner, tradeFrameChanges } from "./user-changes";

const venueMarket = {
  conditionId: "0xc0de01",
  question: "Will Arsenal win?",
  outcomes: ["Yes", "No"],
  clobTokenIds: ["71321", "71322"],
};
const market = shapeBinaryMarket({ event: { id: "e1", title: "Arsenal vs Chelsea" }, market: venueMarket })!;
const active = { "0xc0de01": market };

class MemoryStorage implements StorageLike {
  map = new Map<string, string>();
  failWrites = false;
  getItem = (k: string) => this.map.get(k) ?? null;
  setItem = (k: string, v: string) => {
    if (this.failWrites) throw new Error("QuotaExceededError");
    this.map.set(k, v);
  };
  removeItem = (k: string) => void this.map.delete(k);
}

let now = 1_765_000_000_000;
beforeEach(() => {
  vi.useFakeTimers();
  now = 1_765_000_000_000;
  clearOrderMarks();
  setLivePositions(null);
});
afterEach(() => vi.useRealTimers());

const frameOf = (name: string) => readStreamEvents(corpusFrame(name))[0]!.raw;

describe("user trades", () => {
  const ctx = () => ({ registry: createOrderRegistry({ now: () => now }), now: () => now, tradeMemory: new Map<string, number>() });

  it("yields a trade's entries once within 60 s, and again for a new status or after 60 s", () => {
    const c = ctx();
    const trade = frameOf("user trade");
    const firstTime = tradeFrameChanges(trade, market, c);
    expect(firstTime.map((e) => [e.id, Object.keys(e).filter((k) => k !== "id").sort()])).toEqual([
      ["71321", ["_displayIntent", "_ownTrd", "_userPositionDelta", "ltp", "mb"]],
      ["71322", ["_mirrorDeltaOnly", "_userPositionDelta"]],
    ]);
    expect(tradeFrameChanges(trade, market, c)).toEqual([]);
    now += 30_000;
    expect(tradeFrameChanges({ ...trade, status: "MINED" }, market, c)).toHaveLength(1); // a status patch
    now += 31_000;
    expect(tradeFrameChanges(trade, market, c)).toHaveLength(2);
  });

  // Both runners of a binary market hold both tokens (the second backs the No token and lays the
  // Yes token): a Yes fill shown on the first runner is the second's No position too, and its copy
  // of the fill goes to it by name, not to the first runner holding the token.
  it("hands the copy of a fill for the other runner of a binary market to that runner", () => {
    const { reducer } = makeReducer();
    const changes = tradeFrameChanges(frameOf("user trade"), market, ctx());
    const folded = reducer.update(reducer.create(market).updated, { marketId: "0xc0de01", orc: changes }).updated;
    const held = (folded.runners as Record<string, unknown>[]).map((r) => {
      const p = (r._userPosition ?? {}) as Record<string, unknown>;
      return [r.id, p.yesShares ?? null, p.noShares ?? null];
    });
    expect(held).toEqual([
      ["71321", 10, 0],
      ["71322", 0, 10],
    ]);
  });

  it("shows a taker fill without intent as the venue side on the token's runner", () => {
    const [main] = tradeFrameChanges(frameOf("user trade"), market, ctx());
    const mb = (main!.mb as Record<string, unknown>[])[0]!;
    expect([mb.price, mb.size, mb.rawSide, mb.orderId, mb._shadowTradeId, main!._ownTrd]).toEqual([
      0.5,
      10,
      "BUY",
      "0xc0de01:71321:0.5:10:0x0rd1",
      "0xc0de01:71321:0.5:10:0x0rd1",
      [[0.5, 10, "0xc0de01:71321:0.5:10:0x0rd1"]],
    ]);
  });

  it("an intent naming runner 2 and the back side wins over the reported token and side", () => {
    setLivePositions({
      lookupDisplayIntent: (k) => (k === "0x0rd1" ? { displayRunnerId: "71322", displaySide: "back", displayPrice: 0.52 } : null),
    });
    const [main] = tradeFrameChanges(frameOf("user trade"), market, ctx());
    expect([main!.id, main!.mb !== undefined, (main!.mb as Record<string, unknown>[])[0]!.price]).toEqual(["71322", true, 0.52]);
  });

  it("a SELL on runner 1's back token without intent is a lay of runner 1 marked as a close", () => {
    const p = projectOntoRunner({ entry: { tokenId: "71321", rawSide: "SELL", price: 0.6 }, market });
    expect([p?.displayRunnerId, p?.displaySide, p?.displayPrice, p?.displayIntent._isCloseOrder]).toEqual(["71321", "LAY", 0.6, true]);
    const q = projectOntoRunner({ entry: { tokenId: "71321", rawSide: "BUY", price: 0.6 }, market: { ...market, runners: [market.runners![1]] } });
    expect([q?.displayRunnerId, q?.displaySide, q?.displayPrice]).toEqual(["71322", "LAY", 0.4]);
  });

  it("a FAILED trade only patches the status and holds the taker order", () => {
    const held: string[] = [];
    setLivePositions({ holdOrderIdFor: (id) => void held.push(id) });
    expect(tradeFrameChanges({ ...frameOf("user trade"), status: "FAILED" }, market, ctx())).toEqual([
      { id: "71321", _matchedStatusPatch: { takerOrderId: "0x0rd1", lifecycleStatus: "failed" } },
    ]);
    expect(held).toEqual(["0x0rd1"]);
  });

  it("emits no position deltas for a fill the ledger already counted", () => {
    setLivePositions({ ingestUserChannelTrade: () => ({ duplicate: true }) });
    const out = tradeFrameChanges(frameOf("user trade"), market, ctx());
    expect(out.some((e) => "_userPositionDelta" in e)).toBe(false);
  });
});

describe("user orders", () => {
  it.each([
    ["user order placement", { id: "0x0rd1", p: 0.5, s: 10, side: "B", status: "E", sm: 0, sr: 10, sc: 0, pd: 1765000004000 }],
    ["user order cancelation without event type", { id: "0x0rd2", p: 0.6, s: 10, side: "L", status: "EC", sm: 4, sr: 0, sc: 6, pd: now }],
  ])("%s", (name, expected) => {
    const [entry] = orderFrameChanges(frameOf(name), { now: () => now });
    const uo = (entry!.uo as Record<string, unknown>[])[0]!;
    expect(Object.fromEntries(Object.keys(expected).map((k) => [k, uo[k]]))).toEqual(expected);
  });

  it("records a cancellation in the cancel marks and then ignores the order unless synthetic", () => {
    orderFrameChanges(frameOf("user order cancelation without event type"), { now: () => now });
    expect(isOwnCancelled("0x0rd2", now)).toBe(true);
    markOrderCancelled("0x0rd1", now);
    expect(orderFrameChanges(frameOf("user order placement"), { now: () => now })).toEqual([]);
    expect(orderFrameChanges({ ...frameOf("user order placement"), _source: "synthetic-order" }, { now: () => now })).toHaveLength(1);
  });

  it("goes to the market's user changes through the change records", () => {
    const [record] = marketChangesFromFrame({ streamUpdate: corpusFrame("user order placement"), activeMarkets: active });
    expect([record!.marketId, record!.rc, (record!.orc as Record<string, unknown>[]).map((e) => e.id)]).toEqual(["0xc0de01", [], ["71321"]]);
  });
});

describe("order registry", () => {
  const make = (storage: StorageLike, extra = {}) => createOrderRegistry({ storage, now: () => now, ...extra });

  it("saves 250 ms after a change, reloads, and expires entries after 24 hours", () => {
    const storage = new MemoryStorage();
    const a = make(storage);
    expect(a.registerOwnOrder({ orderId: " 0xa ", side: "back", tokenId: "71321" })).toBe(true);
    expect(a.registerOwnOrder({ orderId: "", side: "BUY" })).toBe(false);
    expect(a.registerOwnOrder({ orderId: "0xb", side: "sideways" })).toBe(false);
    vi.advanceTimersByTime(249);
    expect(storage.map.has(ORDER_REGISTRY_KEY)).toBe(false);
    vi.advanceTimersByTime(1);
    const b = make(storage);
    expect(b.getOwnOrder("0xa")?.side).toBe("BUY");
    now += 25 * 3600_000;
    expect(b.getOwnOrder("0xa")).toBeNull();
    vi.advanceTimersByTime(250);
    expect(JSON.parse(storage.map.get(ORDER_REGISTRY_KEY)!)).toEqual({});
    storage.map.set(ORDER_REGISTRY_KEY, "{not json");
    make(storage);
    expect(storage.map.has(ORDER_REGISTRY_KEY)).toBe(false);
  });

  it("merges another window's newer entries on the storage event", () => {
    const storage = new MemoryStorage();
    const here = make(storage);
    here.registerOwnOrder({ orderId: "0xa", side: "SELL", price: 0.4 });
    here.flush();
    const there = make(storage);
    now += 1000;
    there.registerOwnOrder({ orderId: "0xa", side: "BUY", price: 0.6 });
    there.registerOwnOrder({ orderId: "0xc", side: "BUY" });
    there.flush();
    here.onStorageEvent("other-key");
    expect(here.getOwnOrder("0xc")).toBeNull();
    here.onStorageEvent(ORDER_REGISTRY_KEY);
    expect([here.getOwnOrder("0xa")?.side, here.getOwnOrder("0xa")?.price, here.getOwnOrder("0xc")?.side]).toEqual(["BUY", 0.6, "BUY"]);
  });

  it("keeps its text under the byte cap, dropping the oldest, and journals a save that failed", () => {
    const storage = new MemoryStorage();
    const journal: string[] = [];
    const r = make(storage, { maxBytes: 2_000, journal: (m: string) => journal.push(m) });
    for (let i = 0; i < 40; i++) {
      now += 1;
      r.registerOwnOrder({ orderId: `0x${i}`, side: "BUY", tokenId: "71321" });
    }
    r.flush();
    const kept = Object.keys(JSON.parse(storage.map.get(ORDER_REGISTRY_KEY)!));
    expect(storage.map.get(ORDER_REGISTRY_KEY)!.length).toBeLessThanOrEqual(2_000);
    expect(kept.at(-1)).toBe("0x39");
    expect(r.getOwnOrder("0x0")).toBeNull();
    storage.failWrites = true;
    r.registerOwnOrder({ orderId: "0xnew", side: "BUY" });
    r.flush();
    expect(journal).toHaveLength(1);
    expect(journal[0]).toMatch(/save of \d+ orders .* failed: QuotaExceededError/);
    expect(r.getOwnOrder("0xnew")?.side).toBe("BUY"); // still known in memory
  });
});
