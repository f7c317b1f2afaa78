import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ticks } from "../ladder/ticks";
import { BOOK_CHANGE, MARKET_ID, ORDER_MESSAGES, VENUE_RECORD, makeReducer } from "../testing/positions-fixtures";
import { OWNED_LADDERS } from "./runner-ladder-state";

type Any = Record<string, any>;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse("2026-12-16T05:00:05.000Z"));
});
afterEach(() => vi.useRealTimers());

const runnerOf = (m: Any, id: string): Any => m.runners.find((r: Any) => r.id === id);
const money = (r: Any, side: "lay" | "back") =>
  Object.entries(r.state as Record<string, Any>)
    .filter(([, c]) => c[side] > 0)
    .map(([p, c]) => [Number(p), c[side]])
    .sort((a, b) => a[0] - b[0]);

describe("venue records", () => {
  it("makes a binary pair with crossed routes from two tokens", () => {
    const { reducer } = makeReducer();
    const m = reducer.create({ conditionId: "0xa", clobTokenIds: ["A", "B"] }).updated as Any;
    expect(m.runners.map((r: Any) => [r.runnerName, r.backRoute, r.layRoute, r.canonicalQuestionSide])).toEqual([
      ["Yes", { tokenId: "A", routeType: "yes_token" }, { tokenId: "B", routeType: "no_token" }, "yes"],
      ["No", { tokenId: "B", routeType: "yes_token" }, { tokenId: "A", routeType: "no_token" }, "no"],
    ]);
    expect([m.displayKind, m.status, m.tokenIds, m._internalShouldLoad]).toEqual(["binary_two_runner", "OPEN", ["A", "B"], true]);
  });

  it.each([
    [{ closed: true, outcomePrices: ["0", "1"] }, { status: "CLOSED", winningSelectionId: "B" }],
    [{ active: false }, { status: "SUSPENDED" }],
    [{ sportsMarketType: "moneyline" }, { betDelay: 3 }],
    [{ sportsMarketType: "moneyline", seconds_delay: 5 }, { betDelay: 5 }],
    [{ fee_rate_bps: 200 }, { feeRate: 0.02, feeRateBps: 200 }],
  ])("reads %j", (extra, expected) => {
    const { reducer } = makeReducer();
    expect(reducer.create({ conditionId: "0xa", clobTokenIds: ["A", "B"], ...extra }).updated).toMatchObject(expected);
  });

  it("emits market_became_open when a suspended market opens", () => {
    const { reducer } = makeReducer();
    const m = reducer.create({ conditionId: "0xa", clobTokenIds: ["A", "B"], active: false }).updated;
    const { updated, actions } = reducer.update(m, { conditionId: "0xa", clobTokenIds: ["A", "B"], active: true });
    expect(updated.status).toBe("OPEN");
    expect(actions).toEqual([{ scope: "market", type: "market_became_open", marketId: "0xa" }]);
  });
});

describe("books", () => {
  it("writes the back token's asks as money to back and the lay token's asks, inverted, as money to lay", () => {
    const { reducer } = makeReducer();
    const m = reducer.update(reducer.create(VENUE_RECORD).updated, BOOK_CHANGE).updated as Any;
    const y = runnerOf(m, "Y");
    expect(money(y, "lay")).toEqual([[0.46, 23], [0.47, 37.6]]);
    expect(money(y, "back")).toEqual([[0.44, 8.8]]);
    expect([y.bestBackBid, y.bestLayBid]).toEqual([0.44, 0.47]);
    expect(money(runnerOf(m, "N"), "lay")).toEqual([[0.56, 11.2]]);
    expect(money(runnerOf(m, "N"), "back")).toEqual([[0.53, 42.4], [0.54, 27]]);
  });

  it("clears the back column when the lay token's full book arrives", () => {
    const { reducer } = makeReducer();
    let m = reducer.update(reducer.create(VENUE_RECORD).updated, BOOK_CHANGE).updated;
    m = reducer.update(m, { marketId: MARKET_ID, rc: [{ id: "N", atl: [[0.6, 10]], __pmFullBook: true }] }).updated;
    expect(money(runnerOf(m, "Y"), "back")).toEqual([[0.4, 4]]);
    expect(money(runnerOf(m, "Y"), "lay")).toEqual([[0.46, 23], [0.47, 37.6]]);
  });
});

describe("runner ladder state", () => {
  const base = () => {
    const { runners } = makeReducer();
    const market = { marketId: "m", status: "OPEN", tickSize: 0.01 };
    const r = runners.create({ id: "r", atb: [[0.44, 5], [0.45, 7]], atl: [[0.5, 3]] }, market).updated;
    return { runners, market, r };
  };

  it("clears the listed side of prices absent from the update", () => {
    const { runners, market, r } = base();
    const next = runners.update(r, { atb: [[0.45, 10]], __pmClearStateKeys: ["lay"] }, market).updated as Any;
    expect(money(next, "lay")).toEqual([[0.45, 10]]);
    expect(money(next, "back")).toEqual([[0.5, 3]]);
  });

  it.each([
    [{}, 6],
    [{ __pmTradedSeed: true }, 3],
  ])("adds traded deltas unless seeded (%j)", (marker, traded) => {
    const { runners, market, r } = base();
    const once = runners.update(r, { trd: [[0.5, 3]], ...marker }, market).updated;
    const twice = runners.update(once, { trd: [[0.5, 3]], ...marker }, market).updated as Any;
    expect(twice.state["0.5"].traded).toBe(traded);
  });

  it("counts an own trade reported twice once", () => {
    const { runners, market, r } = base();
    const once = runners.update(r, { _ownTrd: [[0.5, 4, "t1"]] }, market).updated;
    const twice = runners.update(once, { _ownTrd: [[0.5, 4, "t1"], [0.5, 1, "t2"]] }, market).updated as Any;
    expect(twice.state["0.5"].ownTraded).toBe(5);
  });

  // 0.515 goes to the 0.51 row, as every other bucketing in the ladder does.
  it("adds prices that fall into one display bucket", () => {
    const { runners, market } = base();
    const r = runners.create({ id: "r", atb: [[0.511, 2], [0.515, 3], [0.52, 4]] }, market).updated as Any;
    expect(money(r, "lay")).toEqual([[0.51, 5], [0.52, 4]]);
    expect(Object.keys(r.rawState)).toEqual(expect.arrayContaining(["0.511", "0.515", "0.52"]));
  });

  it.each([
    [20, "bet_partially_matched"],
    [0.5, "bet_matched"],
  ])("a new fill of an order with %d of 100 left emits %s", (left, type) => {
    const { runners, market } = base();
    const order = { id: "o", p: 0.5, s: 100, side: "B", status: "E", sm: 100 - left - 10, sr: left + 10, pd: Date.now() };
    const r0 = runners.create({ id: "r", uo: [order], mb: [{ price: 0.5, size: 10, orderId: "f0", takerOrderId: "t0", _userMakerOrderId: "o", timestamp: Date.now() }] }, market).updated;
    const { actions } = runners.update(r0, { uo: [{ ...order, sm: 100 - left, sr: left }], mb: [{ price: 0.5, size: 10, orderId: "f1", takerOrderId: "t1", _userMakerOrderId: "o", timestamp: Date.now() }] }, market);
    expect(actions.map((a) => a.type)).toEqual([type]);
  });
});

describe("ladder changes", () => {
  const r4 = (v: number) => Math.round(v * 1e4) / 1e4;
  // The display rows worked out afresh from the raw cells, row by row in the raw cells' order.
  const rowsOf = (raw: Record<string, Any>, tick: number) => {
    const out: Record<string, Any> = {};
    for (const [k, c] of Object.entries(raw)) {
      const row = ticks.bucketProbabilityDisplayPrice(Number(k), ticks.resolveDisplayTickSize(tick));
      if (row === undefined) continue;
      const into = (out[String(row)] ??= { lay: 0, back: 0, traded: 0 });
      into.lay = r4(into.lay + c.lay);
      into.back = r4(into.back + c.back);
      into.traded = r4(into.traded + c.traded);
      if (c.ownTraded) into.ownTraded = r4((into.ownTraded ?? 0) + c.ownTraded);
    }
    return out;
  };
  const bestOf = (raw: Record<string, Any>) => {
    const priced = Object.entries(raw).map(([k, c]) => [Number(k), c] as const);
    const backs = priced.filter(([, c]) => c.back > 0).map(([p]) => p);
    const lays = priced.filter(([, c]) => c.lay > 0).map(([p]) => p);
    return { back: backs.length ? Math.max(...backs) : null, lay: lays.length ? Math.min(...lays) : null };
  };
  const VIEW = ["rawState", "state", "fullState", "grid", "best", "secondBest", "sum", "tallest", "shortest", "wom", "womTotal", "orderGridBest", "activeOrders"];
  const view = (r: Any) => Object.fromEntries(VIEW.map((k) => [k, r[k]]));

  function* changes(count: number, seed: number) {
    let s = seed;
    const rand = () => ((s = (s * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const price = () => (rand() < 0.2 ? 0.5 + Math.floor(rand() * 6) / 1000 : 0.4 + Math.floor(rand() * 12) / 100);
    const levels = (n: number) => Array.from({ length: n }, () => [Number(price().toFixed(3)), rand() < 0.2 ? 0 : Math.floor(rand() * 300)]);
    for (let i = 0; i < count; i++) {
      const pick = rand();
      if (pick < 0.15) yield { atb: levels(8), __pmClearStateKeys: [rand() < 0.5 ? "lay" : "back"] };
      else if (pick < 0.6) yield rand() < 0.5 ? { atb: levels(2) } : { atl: levels(2) };
      else if (pick < 0.8) yield { trd: levels(1), ...(rand() < 0.1 ? { __pmTradedSeed: true } : {}) };
      else if (pick < 0.9) yield { _ownTrd: [[price(), 2, `t${Math.floor(rand() * 5)}`]] };
      else yield { uo: [{ id: `o${i % 3}`, p: price(), s: 10, side: "B", status: "E", sm: 0, sr: 10, pd: Date.now() }] };
    }
  }

  // Rewritten in place for a caller that hands its ladders over, copied for any other caller: both
  // agree with the rows worked out afresh after every change, and a copy leaves its input alone.
  it.each([0.01, 0.001])("keep the display rows of a %d tick ladder as a fresh rebuild would", (tick) => {
    const { runners } = makeReducer();
    const market = { marketId: "m", status: "OPEN", tickSize: tick };
    const seedRunner = { id: "r", backRoute: { tokenId: "Y", routeType: "yes_token" }, layRoute: { tokenId: "N", routeType: "no_token" }, atb: [[0.44, 5]] };
    let copied = runners.create(seedRunner, market).updated as Any;
    let owned = structuredClone(copied);
    let n = 0;
    for (const change of changes(300, Math.round(tick * 1e4))) {
      const before = JSON.stringify(copied);
      const next = runners.update(copied, change, market).updated as Any;
      expect(JSON.stringify(copied)).toBe(before);
      copied = next;
      // Now and then the owned record crosses a thread boundary and loses what was remembered of it.
      if (++n % 7 === 0) owned = structuredClone(owned);
      owned = runners.update(owned, change, market, { [OWNED_LADDERS]: true }).updated as Any;
      expect(view(owned)).toEqual(view(copied));
      expect(copied.state).toEqual(rowsOf(copied.rawState, tick));
      expect(copied.fullState).toEqual(copied.state);
      if (tick === 0.001) expect(copied.orderGridBest).toEqual(bestOf(copied.rawState));
    }
  });
});

describe("order messages", () => {
  const canonical = (v: unknown): string =>
    JSON.stringify(v, (_k, x) => (x && typeof x === "object" && !Array.isArray(x) ? Object.fromEntries(Object.entries(x).sort(([a], [b]) => (a < b ? -1 : 1))) : x));

  // A small seeded generator keeps the cases reproducible.
  function* sequences(count: number, seed = 7) {
    let s = seed;
    const rand = () => ((s = (s * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let n = 0; n < count; n++) yield ORDER_MESSAGES.filter(() => rand() < 0.6);
  }

  // After every prefix of every sequence, folding the next message a second time changes nothing.
  it("applying any of them twice equals applying it once", () => {
    for (const picked of sequences(12)) {
      const { reducer } = makeReducer();
      let m = reducer.update(reducer.create(VENUE_RECORD).updated, BOOK_CHANGE).updated;
      for (const msg of picked) {
        m = reducer.update(m, msg).updated;
        const once = canonical(m);
        expect(canonical(reducer.update(m, msg).updated)).toBe(once);
        expect(canonical(m)).toBe(once);
      }
    }
  }, 30_000);

  it("fold a placement, its fills and a failed fill into the runner's orders and position", () => {
    const { reducer } = makeReducer();
    let m = reducer.update(reducer.create(VENUE_RECORD).updated, BOOK_CHANGE).updated;
    for (const msg of ORDER_MESSAGES) m = reducer.update(m, msg).updated;
    const y = runnerOf(m as Any, "Y");
    expect(y.activeOrders.unmatched).toEqual([]);
    expect(y.activeOrders.matched.map((o: Any) => [o.orderId, o.side, o.sizeMatched, o._lifecycleStatus])).toEqual([
      ["tr1", "BACK", 4, "mined"],
      ["tr2", "BACK", 6, "mined"],
    ]);
    expect(y.activeOrders.all.find((o: Any) => o.orderId === "tr3")._lifecycleStatus).toBe("failed");
    expect(y._userPosition).toMatchObject({ yesShares: 10, _source: "ws-optimistic" });
    expect(y._userPosition._appliedDeltaIds).toContain("tr3:rev");
    expect(y.state["0.46"].ownTraded).toBe(1.84);
  });
});

describe("versions of a market", () => {
  const deepFreeze = <T>(v: T): T => {
    if (v && typeof v === "object" && !Object.isFrozen(v)) {
      Object.freeze(v);
      for (const x of Object.values(v)) deepFreeze(x);
    }
    return v;
  };

  it("share what a change leaves as it was, and never write into the version before", () => {
    const { reducer } = makeReducer();
    let m: Any = reducer.update(reducer.create(VENUE_RECORD).updated, BOOK_CHANGE).updated;
    for (const msg of ORDER_MESSAGES.slice(0, 3)) m = reducer.update(m, msg).updated;
    // An earlier record with routes in another form, frozen: a fold that wrote into it would throw.
    const y0 = runnerOf(m, "Y");
    const before: Any = deepFreeze({ ...m, runners: m.runners.map((r: Any) => (r === y0 ? { ...r, backRoute: { routeType: "yes_token", tokenId: "Y" } } : r)) });
    const after: Any = reducer.update(before, { marketId: MARKET_ID, rc: [{ id: "Y", ltp: 0.45, trd: [[0.45, 2]] }] }).updated;
    const [y, yBefore] = [runnerOf(after, "Y"), runnerOf(before, "Y")];
    expect(y.backRoute).toEqual({ tokenId: "Y", routeType: "yes_token" });
    expect(Object.keys(y.backRoute)).toEqual(["tokenId", "routeType"]);
    expect(y.lastPriceTraded).toBe(0.45);
    // A trade print leaves the orders, the inventory and the balance as they were.
    expect(y.activeOrders.all.length).toBeGreaterThan(0);
    y.activeOrders.all.forEach((o: Any, i: number) => expect(o).toBe(yBefore.activeOrders.all[i]));
    expect(y.runnerInventory).toBe(yBefore.runnerInventory);
    expect(after.marketBalance).toBe(before.marketBalance);
    expect(after.tokenIds).toBe(before.tokenIds);
    // A fill changes them.
    const filled: Any = reducer.update(after, ORDER_MESSAGES[4]).updated;
    expect(runnerOf(filled, "Y").runnerInventory).not.toEqual(y.runnerInventory);
    expect(filled.marketBalance).not.toBe(after.marketBalance);
  });

  // A market holding a position, then one change: the balance must come out as a reducer that
  // never saw the market before works it out from the new version.
  it.each([
    { name: "the best bid of the held token moves", change: { marketId: MARKET_ID, rc: [{ id: "Y", atb: [[0.3, 40]], bestBid: 0.3 }] }, options: {} },
    { name: "the taker fee of the market is scheduled", change: { marketId: MARKET_ID, rc: [{ id: "Y", ltp: 0.46 }] }, options: { takerFees: { [MARKET_ID]: 0.2 } } },
  ])("work the balance out again when $name", ({ change, options }) => {
    const { reducer } = makeReducer();
    let m: Any = reducer.update(reducer.create(VENUE_RECORD).updated, BOOK_CHANGE).updated;
    for (const msg of ORDER_MESSAGES) m = reducer.update(m, msg).updated;
    m = reducer.update(m, { marketId: MARKET_ID, rc: [{ id: "Y", ltp: 0.45 }] }).updated;
    expect(runnerOf(m, "Y").runnerInventory.yesShares).toBeGreaterThan(0);
    const next: Any = reducer.update(m, change, options).updated;
    expect(next.marketBalance).not.toEqual(m.marketBalance);
    expect(next.marketBalance).toEqual(makeReducer().reducer.calculateMarketBalance(next));
  });

  // Order messages into frozen versions: a fill of an order the bet service placed lowers what the
  // order has left in the new version only, and an order a message does not name stays the record
  // the version before held.
  it("fold the user's orders and fills without writing into the version before", () => {
    const { reducer } = makeReducer();
    const placed: Any = deepFreeze(reducer.update(reducer.update(reducer.create(VENUE_RECORD).updated, BOOK_CHANGE).updated, ORDER_MESSAGES[0]).updated);
    const order = (m: Any, id: string) => runnerOf(m, "Y").activeOrders.all.find((o: Any) => o.orderId === id || o.betId === id);
    expect(order(placed, "o1").sizeRemaining).toBe(10);
    const filled: Any = reducer.update(placed, ORDER_MESSAGES[2]).updated;
    expect([order(filled, "o1").sizeRemaining, order(filled, "o1")._appliedFillIds]).toEqual([6, ["tr1"]]);
    expect([order(placed, "o1").sizeRemaining, order(placed, "o1")._appliedFillIds]).toEqual([10, undefined]);
    const second = ORDER_MESSAGES[0] as Any;
    const another: Any = reducer.update(deepFreeze(filled), { ...second, orc: [{ ...second.orc[0], uo: [{ ...second.orc[0].uo[0], id: "o9", rfo: "o9", p: 0.44 }] }] }).updated;
    expect(order(another, "o9")).toBeDefined();
    expect(order(another, "tr1")).toBe(order(filled, "tr1"));
  });
});
