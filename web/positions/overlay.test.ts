import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { memoryStorage, setWalletAddress } from "./context";
import { ingestUserChannelTrade, ledger } from "./ledger";
import { applyPositionUpdate, attachOverlayStorage, OVERLAY_KEY, reconcileOverlay, type OverlayContext, type PendingFill } from "./overlay";
import type { LedgerEntry } from "./types";

const T0 = 1_700_000_000_000;
const C = "0xcond";
const runner = { id: "r", selectionId: "r", backRoute: { tokenId: "Y", routeType: "yes_token" }, layRoute: { tokenId: "N", routeType: "no_token" }, activeOrders: { matched: [] } };
const buy = (id: string, shares: number, at: number, takerOrderId = `o-${id}`) => ({ tokenId: "Y", shares, price: 0.5, rawSide: "BUY", tradeId: id, takerOrderId, _at: at });
const answer = (yes: number, no = 0) => ({ yesShares: yes, noShares: no, avgYesEntry: yes ? 0.5 : 0, avgNoEntry: 0, realizedPnl: 0, _source: "rest_positions" });
const entry = (id: string, status: LedgerEntry["lifecycleStatus"], ts: number): LedgerEntry =>
  ({ tradeId: id, _shadowTradeId: id, conditionId: C, tokenId: "Y", side: "BUY", size: 5, rawPrice: 0.5, ts, traderSide: "TAKER", feeRate: 0, lifecycleStatus: status, displayIntent: null, _source: "ws-user-trade" }) as LedgerEntry;

type Step = { at: number; update: Record<string, unknown>; ledger?: LedgerEntry[] };

// Runs the steps through the runner reducer's position handling and returns the last position.
function run(steps: Step[]) {
  let position: Record<string, unknown> | undefined;
  for (const s of steps) {
    const ctx: OverlayContext = { nowMs: s.at, conditionId: "", entries: (token) => (s.ledger ?? []).filter((e) => e.tokenId === token), ledgerVersion: () => (s.ledger ?? []).length };
    position = applyPositionUpdate({ ...runner }, { ...runner, _userPosition: position }, s.update, ctx);
  }
  return position as Record<string, unknown>;
}

describe("overlay scenarios", () => {
  it.each<[string, Step[], Record<string, unknown>]>([
    ["an answer still at 0 within 10 s of a buy of 10 is held", [{ at: T0, update: { _userPositionDelta: { ...buy("f1", 10, T0) } } }, { at: T0 + 5000, update: { _userPosition: answer(0) } }], { yesShares: 10, _source: "ws-optimistic", _heldAnswer: { until: T0 + 10_000 } }],
    [
      "the same answer 10 s later, the buy live but not mined, is held until settled",
      [{ at: T0, update: { _userPositionDelta: { ...buy("f1", 10, T0) } } }, { at: T0 + 10_000, update: { _userPosition: answer(0) }, ledger: [entry("f1", "matched", T0)] }],
      { yesShares: 10, _heldAnswer: { until: T0 + 60_000, untilSettled: true } },
    ],
    ["an answer of 10 after the buy lists it and ends the overlay", [{ at: T0, update: { _userPositionDelta: buy("f1", 10, T0) } }, { at: T0 + 3000, update: { _userPosition: answer(10) } }], { yesShares: 10, _source: "rest_positions", _listedThroughId: "f1" }],
    [
      "two buys of 5 and an answer of 5: the first is listed, the second stays pending, and both first readings are kept",
      [{ at: T0, update: { _userPositionDeltas: [buy("f1", 5, T0), buy("f2", 5, T0 + 1000)] } }, { at: T0 + 4000, update: { _userPosition: answer(5) }, ledger: [entry("f1", "mined", T0), entry("f2", "mined", T0 + 1000)] }],
      { yesShares: 10, _restBaseYes: 5, _pendingFills: [{ id: "f2" }], _firstReadings: { states: [{ yesShares: 15 }, { yesShares: 10 }] } },
    ],
    [
      "a failed fill is taken off and marked reversed, and a repeat failure changes nothing",
      [
        { at: T0, update: { _userPositionDeltas: [buy("f1", 5, T0), buy("f2", 7, T0, "bad")] } },
        { at: T0 + 1000, update: { _matchedStatusPatch: { takerOrderId: "bad", lifecycleStatus: "failed" } } },
        { at: T0 + 2000, update: { _matchedStatusPatch: { takerOrderId: "bad", lifecycleStatus: "failed" } }, ledger: [] },
        { at: T0 + 2500, update: { _userPositionDelta: buy("f2", 7, T0, "bad") } },
      ],
      { yesShares: 5, _appliedDeltaIds: ["f1", "f2", "f2:rev"] },
    ],
    [
      "a REST record of a fill made elsewhere after the base counts towards the answer",
      [
        { at: T0, update: { _userPosition: { ...answer(5), _answerAt: T0 } } },
        { at: T0 + 1000, update: { _userPositionDelta: buy("f1", 5, T0 + 1000) } },
        { at: T0 + 4000, update: { _userPosition: answer(8) }, ledger: [{ ...entry("r1", "mined", T0), size: 3, _source: "rest-clob-trades" }, entry("f1", "mined", T0 + 1000)] },
      ],
      { yesShares: 13, _restBaseYes: 8, _pendingFills: [{ id: "f1" }], _recordsReadIds: [{ id: "r1" }] },
    ],
    [
      "an accepted answer the complete ledger history cannot reach is marked unreached",
      [{ at: T0, update: { _userPositionDelta: buy("f1", 5, T0) } }, { at: T0 + 20_000, update: { _userPosition: answer(7) }, ledger: [entry("f1", "mined", T0)] }],
      { yesShares: 7, _source: "rest_positions", _unreachedYes: { shares: 7, at: T0 + 20_000 } },
    ],
    ["a held answer is handled again once its time is up", [{ at: T0, update: { _userPositionDelta: buy("f1", 10, T0) } }, { at: T0 + 5000, update: { _userPosition: answer(0) } }, { at: T0 + 95_000, update: {} }], { yesShares: 0, _source: "rest_positions" }],
    [
      "from nothing, buys of 5 then 3 and an answer of 3: the later buy is listed and the earlier stays on top",
      [{ at: T0, update: { _userPositionDeltas: [buy("f1", 5, T0), buy("f2", 3, T0 + 1000)] } }, { at: T0 + 4000, update: { _userPosition: answer(3) }, ledger: [entry("f1", "mined", T0), { ...entry("f2", "mined", T0 + 1000), size: 3 }] }],
      { yesShares: 8, _restBaseYes: 3, _baseFromNothing: true, _pendingFills: [{ id: "f1" }], _listedOwnFills: [{ id: "f2" }] },
    ],
    [
      "the same, with another fill in the ledger a minute before: not counted from nothing, the answer is held",
      [
        { at: T0, update: { _userPositionDeltas: [buy("f1", 5, T0), buy("f2", 3, T0 + 1000)] } },
        { at: T0 + 4000, update: { _userPosition: answer(3) }, ledger: [{ ...entry("x", "mined", T0 - 60_000), size: 2 }, entry("f1", "mined", T0), { ...entry("f2", "mined", T0 + 1000), size: 3 }] },
      ],
      { yesShares: 8, _restBaseNone: true, _heldAnswer: { answer: { yesShares: 3 } } },
    ],
  ])("%s", (_name, steps, expected) => {
    expect(run(steps)).toMatchObject(expected);
  });

  // A fill the user channel reports after an answer read after the fill matched (the answer came
  // by another window's broadcast) is read against that answer as if it had come first.
  const late = (id: string, shares: number, matchedAt: number, arrived: number, takerOrderId?: string) => ({ ...buy(id, shares, arrived, takerOrderId), matchedAt });
  it.each<[string, Step[], Record<string, unknown>]>([
    ["an answer counting a fill that matched before it, then the fill: counted once", [{ at: T0 + 500, update: { _userPosition: answer(10) } }, { at: T0 + 800, update: { _userPositionDelta: late("f1", 10, T0, T0 + 800) } }], { yesShares: 10, _source: "rest_positions", _listedOwnFills: [{ id: "f1" }] }],
    [
      "two answers counting it, then the fill: counted once",
      [{ at: T0 + 500, update: { _userPosition: answer(10) } }, { at: T0 + 700, update: { _userPosition: answer(10) } }, { at: T0 + 900, update: { _userPositionDelta: late("f1", 10, T0, T0 + 900) } }],
      { yesShares: 10, _source: "rest_positions" },
    ],
    ["an answer still without it, then the fill: the fill on top, the answer held", [{ at: T0 + 500, update: { _userPosition: answer(0) } }, { at: T0 + 800, update: { _userPositionDelta: late("f1", 10, T0, T0 + 800) } }], { yesShares: 10 }],
    [
      "a failure reported between two late fills still holds after the second is folded in",
      [
        { at: T0 + 500, update: { _userPosition: answer(0) } },
        { at: T0 + 600, update: { _userPositionDelta: late("f1", 5, T0, T0 + 600, "bad") } },
        { at: T0 + 700, update: { _matchedStatusPatch: { takerOrderId: "bad", lifecycleStatus: "failed" } } },
        { at: T0 + 800, update: { _userPositionDelta: late("f2", 3, T0, T0 + 800) } },
      ],
      { yesShares: 3 },
    ],
  ])("%s", (_name, steps, expected) => {
    expect(run(steps)).toMatchObject(expected);
  });

  it("keeps what it was told since an answer until a fill matched after that answer comes", () => {
    const told = [{ at: T0, update: { _userPosition: answer(5) } }];
    expect(run(told)._journal).toBeDefined();
    expect(run([...told, { at: T0 + 2100, update: { _userPositionDelta: late("f1", 10, T0 + 2000, T0 + 2100) } }])).toMatchObject({ yesShares: 15, _restBaseYes: 5 });
    expect(run([...told, { at: T0 + 2100, update: { _userPositionDelta: late("f1", 10, T0 + 2000, T0 + 2100) } }])._journal).toBeUndefined();
  });

  it("still knows a fill an answer counted after the next answer replaces it", () => {
    const listed = [
      { at: T0, update: { _userPositionDelta: buy("f1", 10, T0) } },
      { at: T0 + 3000, update: { _userPosition: answer(10) } },
      { at: T0 + 4500, update: { _userPosition: answer(10) } },
    ];
    // The user channel's memory of the trade lasts a minute; the position's must outlast it.
    expect(run([...listed, { at: T0 + 70_000, update: { _userPositionDelta: buy("f1", 10, T0 + 70_000) } }])).toMatchObject({ yesShares: 10, _source: "rest_positions" });
  });

  it("applies the same delta once", () => {
    const once = run([{ at: T0, update: { _userPositionDelta: buy("f1", 10, T0) } }]);
    const twice = run([{ at: T0, update: { _userPositionDelta: buy("f1", 10, T0) } }, { at: T0, update: { _userPositionDelta: buy("f1", 10, T0) } }]);
    expect(twice).toEqual(once);
  });
});

describe("reconciling an answer", () => {
  const fill = (id: string, shares: number, at: number, side: "BUY" | "SELL" = "BUY"): PendingFill => ({ id, tokenId: "Y", sharesKey: "yesShares", change: side === "SELL" ? -shares : shares, at, side, shares, price: 0.5, avgBefore: 0.5, realized: 0 });
  const overlay = (base: number, fills: PendingFill[]) => {
    const counts = fills.reduce((held, f) => (f.side === "SELL" ? Math.max(0, held - f.shares) : held + f.shares), base);
    return { yesShares: counts, noShares: 0, avgYesEntry: 0.5, avgNoEntry: 0, realizedPnl: 0, _source: "ws-optimistic", _restBaseYes: base, _restBaseNo: 0, _restBaseAt: T0, _restBaseChainAt: T0, _pendingFills: fills, _appliedDeltaIds: fills.map((f) => f.id), _optimisticAt: T0 + 2000 };
  };
  const record = (id: string, side: "BUY" | "SELL", size: number, ts: number): LedgerEntry => ({ ...entry(id, "mined", ts), side, size, _source: "rest-clob-trades" }) as LedgerEntry;
  const own = (id: string, status: LedgerEntry["lifecycleStatus"], ts: number, size = 5, side: "BUY" | "SELL" = "BUY") => ({ ...entry(id, status, ts), size, side }) as LedgerEntry;

  it.each<[string, ReturnType<typeof overlay>, number, LedgerEntry[], Record<string, unknown> | null]>([
    // A REST record from shortly before the base may already be in it.
    ["an unsure record the answer does without is taken as in the base", overlay(5, [fill("f1", 5, T0 + 1000), fill("f2", 4, T0 + 2000)]), 10, [record("r1", "BUY", 2, T0 - 30_000), own("f1", "mined", T0 + 1000), own("f2", "mined", T0 + 2000, 4)], { yesShares: 14, _restBaseYes: 10, _pendingFills: [{ id: "f2" }], _recordsReadIds: [{ id: "r1" }] }],
    ["an unsure record the answer needs is counted on top of the base", overlay(5, [fill("f1", 5, T0 + 1000), fill("f2", 4, T0 + 2000)]), 12, [record("r1", "BUY", 2, T0 - 30_000), own("f1", "mined", T0 + 1000), own("f2", "mined", T0 + 2000, 4)], { yesShares: 16, _restBaseYes: 12, _pendingFills: [{ id: "f2" }], _recordsReadIds: [{ id: "r1" }] }],
    // A buy recorded in the second of an own sell: placed at the start of its second it comes first…
    ["a record placed at the start of its second", overlay(5, [fill("f1", 5, T0 + 2500, "SELL")]), 10, [record("r1", "BUY", 5, T0 + 2000), own("f1", "mined", T0 + 2500, 5, "SELL")], { yesShares: 5, _restBaseYes: 10, _pendingFills: [{ id: "f1" }] }],
    // …and when only the other way round reaches the answer, it came after the sell.
    ["a record placed at the end of its second when only that reaches the answer", overlay(5, [fill("f1", 5, T0 + 2500, "SELL")]), 0, [record("r1", "BUY", 5, T0 + 2000), own("f1", "mined", T0 + 2500, 5, "SELL")], { yesShares: 5, _restBaseYes: 0, _pendingFills: [{ id: "r1", fromRecords: true }] }],
    // The answer lists the mined fill rather than one still settling on chain.
    ["a fill still settling stays pending when the answer does without it", overlay(0, [fill("f1", 5, T0 + 1000), fill("f2", 5, T0 + 2000)]), 5, [own("f1", "matched", T0 + 1000), own("f2", "mined", T0 + 2000)], { yesShares: 10, _restBaseYes: 5, _pendingFills: [{ id: "f1" }], _listedOwnFills: [{ id: "f2" }] }],
    ["with both mined the first is listed", overlay(0, [fill("f1", 5, T0 + 1000), fill("f2", 5, T0 + 2000)]), 5, [own("f1", "mined", T0 + 1000), own("f2", "mined", T0 + 2000)], { yesShares: 10, _restBaseYes: 5, _pendingFills: [{ id: "f2" }], _listedOwnFills: [{ id: "f1" }] }],
    // Fills after a listed sell that sold less than its size are listed but not remembered.
    [
      "a listed sell over a smaller holding is remembered, the fills listed after it are not",
      overlay(5, [{ ...fill("s1", 8, T0 + 1000, "SELL"), change: -5 }, fill("f2", 3, T0 + 2000), fill("f3", 4, T0 + 3000)]),
      3,
      [own("s1", "mined", T0 + 1000, 8, "SELL"), own("f2", "mined", T0 + 2000, 3), own("f3", "mined", T0 + 3000, 4)],
      { yesShares: 7, _restBaseYes: 3, _pendingFills: [{ id: "f3" }], _listedOwnFills: [{ id: "s1" }], _listedThroughId: "s1" },
    ],
    // The ledger reached 10 before the settling buy, so the answer need not hold it.
    [
      "a settling fill is not remembered when the ledger history reached the answer before it",
      overlay(5, [fill("f2", 5, T0 + 2000)]),
      10,
      [own("a", "mined", T0 - 600_000, 10), own("x", "mined", T0 - 500_000, 5, "SELL"), own("f2", "matched", T0 + 2000)],
      { yesShares: 10, _source: "rest_positions", _listedOwnFills: [] },
    ],
    ["the same fill once mined is remembered", overlay(5, [fill("f2", 5, T0 + 2000)]), 10, [own("a", "mined", T0 - 600_000, 10), own("x", "mined", T0 - 500_000, 5, "SELL"), own("f2", "mined", T0 + 2000)], { _source: "rest_positions", _listedOwnFills: [{ id: "f2" }] }],
    // Two unsure records that cancel out: whether the base holds them stays open, and they lie just
    // before the fill left pending.
    [
      "undecided records just before the oldest pending fill give null",
      overlay(5, [fill("f1", 5, T0 + 1000), fill("f2", 4, T0 + 2000)]),
      10,
      [record("r1", "BUY", 2, T0 - 30_000), record("r2", "SELL", 2, T0 - 20_000), own("f1", "mined", T0 + 1000), own("f2", "mined", T0 + 2000, 4)],
      null,
    ],
    ["an own fill after the base that was never applied gives null", overlay(5, [fill("f1", 5, T0 + 1000), fill("f2", 4, T0 + 2000)]), 10, [own("x", "mined", T0 + 500, 1), own("f1", "mined", T0 + 1000), own("f2", "mined", T0 + 2000, 4)], null],
    ["an own fill before the base counts as in it", overlay(5, [fill("f1", 5, T0 + 1000), fill("f2", 4, T0 + 2000)]), 10, [own("x", "mined", T0 - 5000, 1), own("f1", "mined", T0 + 1000), own("f2", "mined", T0 + 2000, 4)], { yesShares: 14, _pendingFills: [{ id: "f2" }] }],
    // With no fill left pending there is nothing to read against.
    ["undecided records do not block an answer that lists every fill", overlay(5, [fill("f1", 5, T0 + 1000)]), 10, [record("r1", "BUY", 2, T0 - 30_000), record("r2", "SELL", 2, T0 - 20_000), own("f1", "mined", T0 + 1000)], { yesShares: 10, _source: "rest_positions" }],
  ])("%s", (_name, ov, yes, ledgerEntries, expected) => {
    const out = reconcileOverlay({ overlay: ov, incoming: answer(yes), nowMs: T0 + 12_000, answerAt: T0 + 12_000, backTokenId: "Y", layTokenId: "N", entries: (t) => ledgerEntries.filter((e) => e.tokenId === t) });
    if (expected === null) expect(out).toBeNull();
    else expect(out).toMatchObject(expected);
  });
});

describe("overlay persistence", () => {
  const storage = memoryStorage();
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
    storage.data.clear();
    ledger.clear();
    setWalletAddress("0xW");
    attachOverlayStorage(storage);
  });
  afterEach(() => {
    attachOverlayStorage(null);
    setWalletAddress(null);
    vi.useRealTimers();
  });

  const reload = (at: number) => applyPositionUpdate({ ...runner }, { ...runner }, {}, { nowMs: at, conditionId: C });

  it("restores an overlay after a reload within 3 min of its fill, not after", () => {
    ingestUserChannelTrade({ conditionId: C, tokenId: "Y", tradeId: "f1", rawSide: "BUY", rawPrice: 0.5, size: 10, timestamp: T0 });
    applyPositionUpdate({ ...runner }, { ...runner, _userPosition: answer(2) }, { _userPositionDelta: buy("f1", 10, T0) }, { nowMs: T0, conditionId: C });
    expect(storage.getItem(OVERLAY_KEY)).toBeNull();
    vi.advanceTimersByTime(1000);
    expect(Object.keys(JSON.parse(storage.getItem(OVERLAY_KEY)!))).toEqual(["0xw|0xcond|Y|N"]);
    expect(reload(T0 + 170_000)).toMatchObject({ yesShares: 12, _restBaseYes: 2, _source: "ws-optimistic" });
    expect(reload(T0 + 181_000)).toBeUndefined();
  });
});
