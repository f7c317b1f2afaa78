// One own fill reaches a window by two roads: the venue's user channel reports the trade, and
// an order snapshot another window (or this one) broadcasts carries the positions answer that
// already counts it. Either may come first; the position must hold the fill once.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearOrderMarks } from "../account/order-marks";
import { makeReducer } from "../testing/positions-fixtures";
import type { Rec } from "./frames";
import { marketChangesFromFrame } from "./market-changes";
import { createOrderRegistry } from "./order-registry";
import { buildOrderSnapshotFrame } from "./order-snapshots";
import { setLivePositions } from "./positions-port";
import { shapeBinaryMarket } from "./shaping";

const COND = "0xc1";
const ORDER = "0x" + "1".padStart(64, "0");
// The fill matched at this second (venue time); the window's clock starts just after it.
const MATCHED_S = 1_765_000_000;
const shaped = shapeBinaryMarket({
  event: { id: "e1", title: "Arsenal vs Chelsea" },
  market: { conditionId: COND, question: "Will Arsenal win?", outcomes: ["Yes", "No"], clobTokenIds: ["Y", "N"] },
})!;

const trade = (status = "MATCHED", second = MATCHED_S): Rec => ({
  _stream: "polymarket",
  _channel: "user",
  event_type: "trade",
  id: "trade-1",
  taker_order_id: ORDER,
  asset_id: "Y",
  market: COND,
  side: "BUY",
  price: "0.45",
  size: "5.56",
  status,
  trader_side: "TAKER",
  maker_orders: [],
  timestamp: String(second),
  match_time: String(second),
});
const held = (shares: number) => (shares ? [{ asset: "Y", conditionId: COND, size: shares, avgPrice: 0.45, realizedPnl: 0 }] : []);

// A window's markets folded as the live pipeline folds them: each frame's change records in turn.
function window() {
  const { reducer } = makeReducer();
  let market = reducer.create(shaped).updated as Rec;
  const ctx = { registry: createOrderRegistry({ now: () => Date.now() }), now: () => Date.now(), tradeMemory: new Map<string, number>() };
  const recordsOf = (frame: Rec) => marketChangesFromFrame({ streamUpdate: frame, activeMarkets: { [COND]: market } }, ctx);
  return {
    market: () => market,
    fold(...frames: Rec[]) {
      const records = frames.flatMap(recordsOf);
      if (records.length) market = reducer.update(market, records).updated as Rec;
    },
    yesShares: () => (market.runners as Rec[]).find((r) => r.id === "Y")!.runnerInventory as Rec,
  };
}
type Window = ReturnType<typeof window>;

// What the open-bets service broadcasts after a positions read, and after an open-orders read.
const positionsSnapshot = (w: Window, shares: number) => buildOrderSnapshotFrame({ market: w.market(), positions: held(shares), positionsOnly: true })!;
const fullSnapshot = (w: Window, shares: number) => buildOrderSnapshotFrame({ market: w.market(), openBets: [], matchedTrades: [], positions: held(shares), fullImage: true })!;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(MATCHED_S * 1000 + 200);
  clearOrderMarks();
  setLivePositions(null);
});
afterEach(() => vi.useRealTimers());

describe("an own fill reported on the user channel and counted by a broadcast answer", () => {
  type Step = (w: Window) => void;
  const after = (ms: number, step: Step): Step => (w) => {
    vi.advanceTimersByTime(ms);
    step(w);
  };
  const channel: Step = (w) => w.fold(trade());
  const answer = (shares: number): Step => (w) => w.fold(positionsSnapshot(w, shares));
  const full = (shares: number): Step => (w) => w.fold(fullSnapshot(w, shares));

  it.each<[string, Step[], number]>([
    ["the user channel first, then the answer", [channel, after(300, answer(5.56))], 5.56],
    ["the answer first, then the user channel", [answer(5.56), after(300, channel)], 5.56],
    ["both snapshots' answers first, then the user channel", [answer(5.56), after(100, full(5.56)), after(400, channel)], 5.56],
    ["the answer and the trade in one batch, the answer first", [(w) => w.fold(positionsSnapshot(w, 5.56), trade())], 5.56],
    ["the answer first, then the trade as MATCHED and as CONFIRMED", [answer(5.56), after(300, channel), after(2000, (w) => w.fold(trade("CONFIRMED")))], 5.56],
    ["the answer first, then the user channel, then the answer again", [answer(5.56), after(300, channel), after(1500, answer(5.56))], 5.56],
    // An answer read before the venue counted the fill is merely behind: the fill goes on top.
    ["an answer still without the fill, then the user channel", [answer(0), after(300, channel)], 5.56],
    ["an answer without the fill, the user channel, then the answer with it", [answer(0), after(300, channel), after(1500, answer(5.56))], 5.56],
    // A fill matched after the answer was read adds to what the answer holds.
    ["an answer of 3 earlier shares, then a fill matched after it", [answer(3), after(2000, (w) => w.fold(trade("MATCHED", MATCHED_S + 2)))], 8.56],
  ])("%s", (_name, steps, expected) => {
    const w = window();
    for (const step of steps) step(w);
    expect(w.yesShares().yesShares).toBe(expected);
  });
});
