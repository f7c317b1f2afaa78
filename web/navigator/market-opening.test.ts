import { expect, it, vi } from "vitest";
import { createMarketOpener, defaultMarketWindowWidth, marketFromMenu, type MarketOpeningServices, type MarketWindowOpener } from "./market-opening";
import { makeMarketService } from "../live/market-service";
import { displayMarketForRow } from "../live/shaping";
import { marketChangesFromFrame } from "../live/market-changes";
import type { Rec } from "../live/frames";

const target = { id: "501", conditionId: "0xc0", question: "Arsenal vs Chelsea", clobTokenIds: '["11","12"]', outcomes: '["Arsenal","Chelsea"]' };
const event = { id: 77, title: "Arsenal vs Chelsea", slug: "epl-ars-che", markets: [target] };

function fakeOpener() {
  const open = new Set<string>();
  let finish: () => void = () => {};
  const opener: MarketWindowOpener = {
    isWindowOpen: vi.fn(async (label: string) => open.has(label)),
    focusWindow: vi.fn(async () => {}),
    openMarketWindow: vi.fn(({ market }) => new Promise<void>((ok) => (finish = () => (open.add(`${String(market.marketId)}:::marketView`), ok())))),
  };
  return { opener, finish: () => finish() };
}

it("opens a market's window once: a second open while it opens, and later ones, focus it", async () => {
  const { opener, finish } = fakeOpener();
  const openMarket = createMarketOpener(opener, { now: () => 1234 });
  const first = openMarket(target, event);
  const second = openMarket(target, event);
  await Promise.resolve();
  finish();
  expect(await Promise.all([first, second])).toEqual(["opened", "focused"]);
  expect(await openMarket(target, event)).toBe("focused");
  expect(opener.openMarketWindow).toHaveBeenCalledTimes(1);
  expect(opener.focusWindow).toHaveBeenCalledWith("0xc0:::marketView");
  // Without the live services there is no record to hand over: the window reads its market by id.
  expect(vi.mocked(opener.openMarketWindow).mock.calls[0]![0]).toMatchObject({ openedAt: 1234, readsBehind: false, handOff: false, market: { marketId: "0xc0" } });
});

it("opens a shaped row's window at once with its record, then hands the full read over", async () => {
  const { opener, finish } = fakeOpener();
  const shaped = { marketId: "0xc0", runners: [{ selectionId: "11" }], _pendingOpenReads: ["catalogue", "books", "clobInfo"] };
  const full = { marketId: "0xc0", runners: [{ selectionId: "11" }], books: true };
  let read: (v: Rec | null) => void = () => {};
  const services = {
    shape: vi.fn(() => shaped),
    noteOpening: vi.fn(),
    readBehind: vi.fn(() => new Promise<Rec | null>((ok) => (read = ok))),
    handOver: vi.fn(),
  } satisfies MarketOpeningServices;
  const onDone = vi.fn();
  const opened = createMarketOpener(opener, { now: () => 5000 })(target, { ...event, sourceEventIds: [78] }, { services, onDone });
  await vi.waitFor(() => expect(opener.openMarketWindow).toHaveBeenCalled());
  // The row is shaped with the event's own id and its siblings'.
  expect(services.shape).toHaveBeenCalledWith(expect.objectContaining({ conditionId: "0xc0", sourceEventIds: ["77", "78"] }), expect.objectContaining({ id: 77 }));
  expect(vi.mocked(opener.openMarketWindow).mock.calls[0]![0]).toEqual({ market: shaped, openedAt: 5000, readsBehind: true, handOff: true });
  expect(services.noteOpening).toHaveBeenCalledWith(shaped);
  expect(services.readBehind).not.toHaveBeenCalled();
  finish();
  expect(await opened).toBe("opened");
  expect(onDone).toHaveBeenCalledTimes(1);
  expect(services.readBehind).toHaveBeenCalledWith(shaped);
  read(full);
  await vi.waitFor(() => expect(services.handOver).toHaveBeenCalledWith(full, 5000));
});

// The record a window seeds itself from must carry what a fill needs to become a position: the
// runners' routes and condition id. The row and the frames are the venue's own shapes.
it("the record handed to the window of a home-screen market turns its fill into a position", async () => {
  const COND = "0x1020";
  const row = { id: "1020", conditionId: COND, question: "Yes", groupItemTitle: "Yes", outcomes: '["Yes","No"]', outcomePrices: '["0.5","0.5"]', clobTokenIds: '["10201","10202"]', active: true, closed: false };
  const service = makeMarketService({ makeMarketRequests: () => ({ displayMarketForRow }) as never });
  const { opener, finish } = fakeOpener();
  const opening = createMarketOpener(opener)(row, { id: "102", title: "Will the river flood in May?", markets: [row] }, { services: { shape: (t, e) => service.marketFromMenu({ target: t, event: e }) } });
  await vi.waitFor(() => expect(opener.openMarketWindow).toHaveBeenCalled());
  finish();
  await opening;
  const { market: handed, handOff } = vi.mocked(opener.openMarketWindow).mock.calls[0]![0];
  expect(handOff).toBe(true);
  // As the window seeds itself: one fold without items, then the user channel's frames.
  const { _pendingOpenReads: _owed, ...raw } = handed as Rec;
  let markets = service.updateMarkets({ [COND]: raw }, [], {}).updated;
  const at = String(Math.floor(Date.now() / 1000));
  const frames = [
    { _channel: "user", event_type: "order", id: "ord-h1", asset_id: "10201", market: COND, side: "BUY", price: "0.45", original_size: "20", size_matched: "10", type: "UPDATE", status: "LIVE", timestamp: at },
    { _channel: "user", event_type: "trade", id: "trade-h1", taker_order_id: "ord-h1", asset_id: "10201", market: COND, side: "BUY", price: "0.45", size: "10", status: "MATCHED", trader_side: "TAKER", maker_orders: [], timestamp: at, match_time: at },
  ];
  for (const f of frames) markets = service.updateMarkets(markets, marketChangesFromFrame({ streamUpdate: JSON.stringify(f), activeMarkets: markets }), {}).updated;
  const yes = (markets[COND]!.runners as Rec[])[0]!;
  expect((yes.runnerInventory as Rec).yesShares).toBe(10);
  expect((yes.runnerInventory as Rec).positionSide).toBe("back");
});

it("refuses a market without an id", () => {
  expect(marketFromMenu({ target: {}, event: null })).toBeNull();
});

it.each([
  [0, 262],
  [1, 262],
  [2, 516],
])("a market window for %d runners is %d px wide", (n, w) => expect(defaultMarketWindowWidth(n)).toBe(w));
