import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chooseResolvedMarket, eventIdOf, makeMarketService, mapClobInfo, RESTORE_WITHOUT_CONTEXT } from "./market-service";
import { binaryMarket, BINARY_ID } from "../testing/live-fixtures";
import type { Rec } from "./frames";
import { displayMarketForRow } from "./shaping";
import { makeMarketRequests } from "./market-reads";
import { withFakeVenue } from "../testing/fake-venue";

const ID = BINARY_ID;
const cached = binaryMarket;
const book = (asset: string, bid: string) => ({ asset_id: asset, market: ID, bids: [{ price: bid, size: "40" }], asks: [{ price: "0.6", size: "10" }], hash: `h${asset}` });
const later = <T>(ms: number, value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), ms));

function service(layer: Rec, seeded: Array<[string, unknown]> = []) {
  const store = {
    seedTradedVolume: (token: string, prints: unknown[]) => void seeded.push([token, prints]),
    setTradedHistory: () => {},
  };
  return makeMarketService({ makeMarketRequests: () => layer, tradedStore: () => store as never });
}

beforeEach(() => vi.useFakeTimers({ now: 5_000_000 }));
afterEach(() => vi.useRealTimers());

describe("opening a market by id", () => {
  it("returns when the budget runs out, with the late reads listed as pending", async () => {
    const layer = {
      fetchActiveMarketsInfo: vi.fn(() => later(2_000, [book("71321", "0.44")])),
      fetchClobMarketInfo: vi.fn(() => later(50, { minimum_tick_size: 0.01, feeRate: 0.02 })),
    };
    const started = Date.now();
    let done: Rec | null = null;
    void service(layer).openMarketById(cached(), { readBudgetMs: 800, tradedStore: false }).then((r) => (done = r));
    await vi.advanceTimersByTimeAsync(799);
    expect(done).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).not.toBeNull();
    expect(Date.now() - started).toBe(800);
    expect(done!._pendingOpenReads).toEqual(["books"]);
    expect(done!.feeRate).toBe(0.02);
    expect(layer.fetchActiveMarketsInfo).toHaveBeenCalledTimes(1);
  });

  it("without a budget folds the books and market information into the record", async () => {
    const layer = {
      fetchActiveMarketsInfo: vi.fn(async () => [book("71321", "0.44"), book("71322", "0.5")]),
      fetchClobMarketInfo: vi.fn(async () => ({ minimum_tick_size: 0.01, v: "v2" })),
    };
    const r = await service(layer).openMarketById(cached(), { tradedStore: false });
    expect(r._pendingOpenReads).toBeUndefined();
    expect(r.marketVersion).toBe("v2");
    const yes = (r.runners as Rec[]).find((x) => x.selectionId === "71321")!;
    expect(Object.keys((yes.rawState ?? {}) as Rec).length).toBeGreaterThan(0);
  });

  it("a bare id with no condition ids and no names cannot be restored", async () => {
    await expect(service({ fetchClobMarketInfo: async () => null }).openMarketById({ id: "plainid", runners: [{ id: "r1" }] })).rejects.toThrow(RESTORE_WITHOUT_CONTEXT);
  });

  it("seeds the traded volume of the market's tokens from its trades", async () => {
    const seeded: Array<[string, unknown]> = [];
    const trades = [
      { asset_id: "71321", price: "0.5", size: "10", timestamp: 1_700_000_000 },
      { asset: "71321", price: "0.5", amount: "2.12345" },
      { asset_id: "71322", price: "0.48", size: "3" },
      { asset_id: "other", price: "0.4", size: "9" },
      { asset_id: "71321", price: "0.51", size: "0" },
    ];
    const count = await service({ fetchMarketTrades: async () => trades }, seeded).hydrateTradedStore(cached());
    expect(count).toBe(2);
    expect(seeded).toEqual([
      ["71321", [[0.5, 12.1235]]],
      ["71322", [[0.48, 3]]],
    ]);
  });
});

describe("navigator rows and refreshes", () => {
  const event = { id: "e1", title: "Arsenal vs Chelsea", markets: [{ conditionId: ID, question: "Will Arsenal win?", outcomes: ["Yes", "No"], clobTokenIds: ["71321", "71322"] }] };

  it.each([
    ["a row without a condition id shows nothing", { target: {}, event }, false],
    ["an event without markets shows nothing", { target: { conditionId: ID }, event: { id: "e1" } }, false],
    ["a row of the event shows at once, its reads pending", { target: { conditionId: ID }, event }, true],
  ])("%s", (_n, args, shown) => {
    const r = service({ displayMarketForRow }).marketFromMenu(args);
    expect(r !== null).toBe(shown);
    if (r) {
      expect(r.marketId).toBe(ID);
      expect(r._pendingOpenReads).toEqual(["catalogue", "books", "clobInfo"]);
    }
  });

  it("reads catalogue fields of the record's event without its runners or tokens", async () => {
    const chosen = { marketId: "e1::x", id: "e1::x", marketName: "New name", runners: [{}], tokenIds: ["1"], outcomes: [] };
    const getSingleEventInfo = vi.fn(async () => [chosen]);
    const update = await service({ getSingleEventInfo }).readCatalogueUpdate({ marketId: "e1::x", id: "e1::x", sourceEventIds: ["e1"] });
    expect(getSingleEventInfo).toHaveBeenCalledWith({ eventId: "e1", eventIds: ["e1"] });
    expect(update).toEqual({ marketId: "e1::x", id: "e1::x", marketName: "New name" });
  });
});

describe("record helpers", () => {
  it.each([
    ["no tick on the record", {}, { minimum_tick_size: 0.01 }, 0.01],
    ["the record's own tick wins", { tickSize: 0.001 }, { minimum_tick_size: 0.01 }, undefined],
    ["mts comes first", {}, { mts: 0.001, minimum_tick_size: 0.01 }, 0.001],
    ["out of range", {}, { tick_size: 1 }, undefined],
  ])("order-API tick: %s", (_n, record, info, tick) => {
    expect(mapClobInfo({ marketId: "m", ...record }, info).orderPriceMinTickSize).toBe(tick);
  });

  it("chooses the resolved market sharing most keys, the wanted id counting most", () => {
    const a = { marketId: "a", conditionId: "c1" };
    const b = { marketId: "b", conditionId: "c2", sourceConditionIds: ["c3"] };
    expect(chooseResolvedMarket([a, b], { data: { sourceConditionIds: ["c2", "c3"] } })).toBe(b);
    expect(chooseResolvedMarket([a, b], { id: "a", data: { sourceConditionIds: ["c2", "c3"] } })).toBe(a);
    expect(chooseResolvedMarket([a, b], { data: { conditionId: "zz" } })).toBeNull();
    expect(chooseResolvedMarket([a], { data: { conditionId: "zz" } })).toBe(a);
  });

  it.each([
    ["e7::match_odds", "e7"],
    [{ event: { id: 9 } }, "9"],
    [{ events: [{ id: "e3" }] }, "e3"],
    [{ marketId: "e5::totals" }, "e5"],
    [{ marketId: "0xplain" }, null],
  ])("event id of %j", (value, id) => expect(eventIdOf(value)).toBe(id));

  it("updates only the markets an item names, by market id, id or condition id", () => {
    const svc = service({});
    const m = cached();
    const other = { ...cached(), marketId: "x", id: "x", conditionId: "x" };
    const out = svc.updateMarkets({ [ID]: m, x: other }, [{ conditionId: ID, rc: [{ id: "71321", ltp: 0.61 }] }]);
    expect(out.updated.x).toBe(other);
    expect((out.updated[ID]!.runners as Rec[]).find((r) => r.selectionId === "71321")!.lastPriceTraded).toBe(0.61);
  });
});

describe("a navigator row shown at once and read in full", () => {
  const venue = withFakeVenue();
  const COND = "0x1020";
  const row = { id: "1020", conditionId: COND, question: "Yes", groupItemTitle: "Yes", outcomes: '["Yes","No"]', outcomePrices: '["0.5","0.5"]', clobTokenIds: '["10201","10202"]', active: true, closed: false };
  const twoWay = { id: "2030", conditionId: "0x2030", question: "Wimbledon: Jannik Sinner vs Carlos Alcaraz", groupItemTitle: "Match winner", outcomes: '["Jannik Sinner","Carlos Alcaraz"]', clobTokenIds: '["20301","20302"]', active: true, closed: false };
  const runnersOf = (m: Rec) => (m.runners as Rec[]).map((r) => [r.selectionId, r.runnerName, (r.backRoute as Rec).tokenId, (r.layRoute as Rec).tokenId, r.conditionId]);

  it.each([
    ["a yes/no question", { id: "102", slug: "e2e-102", title: "Will the river flood in May?", markets: [row] }, row],
    ["a match between two players", { id: "203", slug: "e2e-203", title: "Wimbledon: Jannik Sinner vs Carlos Alcaraz", markets: [twoWay] }, twoWay],
  ])("%s has the same runners and routes either way", async (_n, event, target) => {
    vi.useRealTimers();
    venue.state.catalogue = { events: [event], images: {} };
    const svc = makeMarketService({ makeMarketRequests: makeMarketRequests as never });
    const quick = svc.marketFromMenu({ target: { ...target, sourceEventIds: [event.id] }, event })!;
    const full = await svc.openMarketById({ marketId: target.conditionId, conditionId: target.conditionId, event: { id: event.id }, sourceEventIds: [event.id] }, { tradedStore: false });
    expect(runnersOf(full).length).toBeGreaterThan(0);
    expect(runnersOf(quick)).toEqual(runnersOf(full));
  });
});
