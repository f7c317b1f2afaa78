import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSweepDetector, type SweepAlarm, type WatchOrder } from "./sweep-detector";

// Others' bids worth $200 on each of the five best prices, with our back order of 10 shares
// resting at 0.50 (the level holds 410), and a sixth level outside the top five.
const BOOK: [number, number][] = [[0.5, 410], [0.4, 500], [0.25, 800], [0.2, 1000], [0.1, 2000], [0.05, 1000]];
const ORDER: WatchOrder[] = [{ id: "o1", sourceId: "o1", price: 0.5, shares: 10 }];
// Our own order of the others' size on each of those levels.
const OWN_EVERYWHERE_BOOK: [number, number][] = [[0.5, 800], [0.4, 1000], [0.25, 1600], [0.2, 2000], [0.1, 4000]];
const OWN_EVERYWHERE: WatchOrder[] = OWN_EVERYWHERE_BOOK.map(([price, size], i) => ({ id: `o${i}`, sourceId: `o${i}`, price, shares: size / 2 }));

type Step = ["level", number, number, number] | ["trade", number, number] | ["wait", number];
const pullAll = (size05: number, ts = 2): Step[] => [
  ["level", 0.4, 0, ts], ["level", 0.25, 0, ts], ["level", 0.2, 0, ts], ["level", 0.1, 0, ts], ["level", 0.5, size05, ts],
];

function rig(book: [number, number][], orders: WatchOrder[], cancelled: ReadonlySet<string> = new Set()) {
  const alarms: SweepAlarm[] = [];
  const d = createSweepDetector({ onAlarm: (a) => alarms.push(a), isOwnCancelled: (id) => cancelled.has(id) });
  d.setTokens([{ yes: "Y", no: "N" }]);
  d.setWatches([{ tokenId: "Y", bookSide: "bids", orders, meta: { marketId: "m1", selectionId: "s1", side: "back", runnerName: "Alcaraz" } }]);
  d.onBook("Y", book.map(([price, size]) => ({ price: String(price), size: String(size) })), [], 1);
  const run = (steps: Step[]) => {
    for (const s of steps) {
      if (s[0] === "level") d.onLevel("Y", "bids", s[1], s[2], s[3]);
      else if (s[0] === "trade") d.onTrade("Y", s[1], 1, s[2]);
      else vi.advanceTimersByTime(s[1]);
    }
    vi.advanceTimersByTime(100);
  };
  return { d, alarms, run };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe("sweep detector", () => {
  it.each<[string, Step[], { pulled: number; traded: number; othersTraded?: number } | null, ([number, number][] | undefined)?, WatchOrder[]?, string[]?]>([
    ["$950 pulled without trades fires", pullAll(110), { pulled: 950, traded: 0 }],
    ["the same $950 gone with trades for $900 stays quiet (expected $100 is under $200)", [
      ["level", 0.4, 0, 2], ["level", 0.25, 0, 2], ["level", 0.2, 0, 2], ["level", 0.1, 0, 2], ["level", 0.5, 210, 2], ["trade", 0.5, 2],
      ["wait", 10], ["level", 0.5, 110, 3],
    ], null],
    ["trades for $500 leave $450 pulled, exactly nine tenths of $500: fires", [
      ["level", 0.4, 0, 2], ["level", 0.25, 0, 2], ["level", 0.2, 500, 2], ["trade", 0.2, 2],
      ["wait", 10], ["level", 0.2, 0, 3], ["level", 0.1, 0, 3], ["level", 0.5, 110, 3],
    ], { pulled: 450, traded: 500 }],
    ["one dollar short of nine tenths stays quiet", [
      ["level", 0.4, 0, 2], ["level", 0.25, 0, 2], ["level", 0.2, 500, 2], ["trade", 0.2, 2],
      ["wait", 10], ["level", 0.2, 0, 3], ["level", 0.1, 0, 3], ["level", 0.5, 112, 3],
    ], null],
    ["a trade 39 ms after the decreases counts them as trades", [...pullAll(110), ["wait", 39], ["trade", 0.33, 2]], null],
    ["a trade 41 ms after comes too late", [...pullAll(110), ["wait", 41], ["trade", 0.33, 2]], { pulled: 950, traded: 0 }],
    // Own first, 10 of the 300 shares traded at 0.50 filled our order; others first, none did.
    ["a trade at one level's price confirms only that level", [...pullAll(110), ["trade", 0.5, 9]], { pulled: 800, traded: 145, othersTraded: 150 }],
    ["a later level update turns earlier decreases into pulls at once", [...pullAll(110), ["level", 0.05, 900, 3], ["trade", 0.4, 2]], { pulled: 950, traded: 0 }],
    ["our own cancels are not pulls", [
      ["level", 0.5, 400, 2], ["level", 0.4, 500, 2], ["level", 0.25, 800, 2], ["level", 0.2, 1000, 2], ["level", 0.1, 2000, 2],
    ], null, OWN_EVERYWHERE_BOOK, OWN_EVERYWHERE, OWN_EVERYWHERE.map((o) => o.id)],
    ["the same decreases without our cancels are pulls", [
      ["level", 0.5, 400, 2], ["level", 0.4, 500, 2], ["level", 0.25, 800, 2], ["level", 0.2, 1000, 2], ["level", 0.1, 2000, 2],
    ], { pulled: 1000, traded: 0 }, OWN_EVERYWHERE_BOOK, OWN_EVERYWHERE],
    ["a sweep after two quiet seconds is measured from the book before it", [["wait", 2_000], ...pullAll(110)], { pulled: 950, traded: 0 }],
    ["a book of $150 of others never fires", [["level", 0.4, 0, 2], ["level", 0.5, 10, 2]], null, [[0.5, 210], [0.4, 125]]],
  ])("%s", (_, steps, expected, book = BOOK, orders = ORDER, cancelled = []) => {
    const { alarms, run } = rig(book, orders, new Set(cancelled));
    run(steps);
    if (!expected) return expect(alarms).toEqual([]);
    expect(alarms).toHaveLength(1);
    const a = alarms[0] as SweepAlarm;
    expect(a).toMatchObject({ marketId: "m1", selectionId: "s1", side: "back", runnerName: "Alcaraz", tokenId: "Y", bookSide: "bids", money: expect.closeTo(1000, 6) });
    const close = (v: number) => expect.closeTo(v, 6);
    expect([a.pulled, a.traded, a.othersFirst.pulled, a.othersFirst.traded]).toEqual([close(expected.pulled), close(expected.traded), close(expected.pulled), close(expected.othersTraded ?? expected.traded)]);
  });

  it("sends the alarm on a later turn and starts afresh after it", () => {
    const { alarms, run, d } = rig(BOOK, ORDER);
    for (const s of pullAll(110)) d.onLevel("Y", "bids", s[1] as number, s[2] as number, s[3] as number);
    d.onLevel("Y", "bids", 0.05, 900, 3);
    expect(alarms).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(alarms).toHaveLength(1);
    run([["level", 0.5, 10, 4], ["wait", 100]]);
    expect(alarms).toHaveLength(1);
  });

  it("waits for a full book, and seeds one from a read book with the updates seen since", () => {
    const alarms: SweepAlarm[] = [];
    const d = createSweepDetector({ onAlarm: (a) => alarms.push(a), isOwnCancelled: () => false });
    d.setTokens([{ yes: "Y", no: "N" }]);
    d.setWatches([{ tokenId: "Y", bookSide: "bids", orders: ORDER, meta: { marketId: "m1", selectionId: "s1", side: "back", runnerName: "A" } }]);
    expect(d.wants('{"asset_id":"N"}')).toBe(true);
    expect(d.wants('{"asset_id":"Q"}')).toBe(false);
    expect(d.tokensWithoutBook()).toEqual(["Y"]);
    d.onLevel("Y", "bids", 0.3, 50, 4);
    d.onLevel("Y", "bids", 0.6, 70, 1);
    expect(d.seedBook("Q", { bids: [] })).toBe(false);
    expect(d.seedBook("Y", { bids: BOOK.map(([p, s]) => [p, s]), timestamp: 2 })).toBe(true);
    expect(d.seedBook("Y", { bids: [] })).toBe(false);
    expect(d.tokensWithoutBook()).toEqual([]);
    // The later update at 0.30 joined the book: pulling everything above it leaves it within the worst price.
    for (const s of pullAll(110, 5)) d.onLevel("Y", "bids", s[1] as number, s[2] as number, s[3] as number);
    vi.advanceTimersByTime(100);
    expect(alarms).toHaveLength(1);
  });

  it.each([
    ["0.50 on NO confirms the 0.50 level of YES", 0.5, 800, 145],
    ["0.60 on NO confirms the 0.40 level of YES", 0.6, 750, 200],
  ])("counts a trade on the NO token at the complementary YES price: %s", (_, price, pulled, traded) => {
    const { alarms, d } = rig(BOOK, ORDER);
    for (const s of pullAll(110)) d.onLevel("Y", "bids", s[1] as number, s[2] as number, s[3] as number);
    d.onTrade("N", price, 5, 9);
    vi.advanceTimersByTime(100);
    expect(alarms).toHaveLength(1);
    expect([alarms[0]?.pulled, alarms[0]?.traded]).toEqual([expect.closeTo(pulled, 6), expect.closeTo(traded, 6)]);
  });
});

describe("queue position of a new order", () => {
  // The book holds $200 of others at 0.50 before our order; placing 10 shares there raises the
  // level by 10, which tells the own-first reading that 400 shares sit ahead of ours.
  it.each([
    // 300 of 410 shares go at 0.50: all the others' in both readings.
    ["its rise seen on the channel", true, 150, 150],
    // 290 of 400 go: with no known front the own-first reading gives the first 10 to our order.
    ["no rise seen", false, 140, 145],
  ])("takes the shares ahead from %s", (_, rise, ownFirstTraded, othersFirstTraded) => {
    const alarms: SweepAlarm[] = [];
    const d = createSweepDetector({ onAlarm: (a) => alarms.push(a), isOwnCancelled: () => false });
    const meta = { marketId: "m1", selectionId: "s1", side: "back" as const, runnerName: "A" };
    d.setTokens([{ yes: "Y", no: "N" }]);
    d.setWatches([{ tokenId: "Y", bookSide: "bids", orders: [{ id: "old", sourceId: "old", price: 0.3, shares: 1 }], meta }]);
    d.onBook("Y", BOOK.map(([p, s]) => [p, p === 0.5 ? 400 : s]), [], 1);
    d.setWatches([{ tokenId: "Y", bookSide: "bids", orders: [{ id: "old", sourceId: "old", price: 0.3, shares: 1 }, ...ORDER], meta }]);
    d.onLevel("Y", "bids", 0.5, rise ? 410 : 400, 2);
    if (!rise) vi.advanceTimersByTime(2_100);
    for (const s of pullAll(110, 3)) d.onLevel("Y", "bids", s[1] as number, s[2] as number, s[3] as number);
    d.onTrade("Y", 0.5, 1, 9);
    vi.advanceTimersByTime(100);
    expect(alarms.map((a) => [a.traded, a.othersFirst.traded])).toEqual([[expect.closeTo(ownFirstTraded, 6), expect.closeTo(othersFirstTraded, 6)]]);
  });
});

describe("own cancels that fail", () => {
  it("takes back what a failed cancel explained, so the decreases count as pulls", () => {
    const cancelled = new Set(OWN_EVERYWHERE.map((o) => o.id));
    const { alarms, run } = rig(OWN_EVERYWHERE_BOOK, OWN_EVERYWHERE, cancelled);
    run([["level", 0.5, 400, 2], ["level", 0.4, 500, 2], ["level", 0.25, 800, 2], ["level", 0.2, 1000, 2], ["level", 0.1, 2000, 2]]);
    expect(alarms).toEqual([]);
    // The venue refused the cancels: our orders still rest, so the shares that left were the others'.
    cancelled.clear();
    run([["level", 0.05, 10, 3]]);
    expect(alarms.map((a) => [a.pulled, a.othersFirst.pulled])).toEqual([[expect.closeTo(1000, 6), expect.closeTo(1000, 6)]]);
  });
});

describe("books before any order", () => {
  it("keeps the books of paired tokens, so an order placed later is watched at once", () => {
    const d = createSweepDetector({ onAlarm: () => {}, isOwnCancelled: () => false });
    d.setTokens([{ yes: "Y", no: "N" }]);
    expect([d.isWatching(), d.wants('{"asset_id":"Y"}')]).toEqual([false, true]);
    d.onBook("Y", BOOK, [], 1);
    d.setWatches([{ tokenId: "Y", bookSide: "bids", orders: ORDER, meta: { marketId: "m1", selectionId: "s1", side: "back", runnerName: "A" } }]);
    expect([d.isWatching(), d.tokensWithoutBook()]).toEqual([true, []]);
    d.setTokens([]);
    expect(d.tokensWithoutBook()).toEqual(["Y"]);
  });
});
