// The main window folds in the market-data worker, which has no trade ledger; a market window folds
// on the page with its ledger. For the same own fills both must show the same position: the
// ledger's, whose average entry includes the taker fee, where the ledger knows the runner, and the
// venue's positions answer where it does not.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { eventsEndpoint } from "../account/rest-catalogue";
import { latestPositionsEmpty, setLatestPositions, setWalletAddress } from "../positions/context";
import { resetFeeRates, takerRatesForTokens } from "../positions/fees";
import { ledgerViewsOfMarket, tokenEvidenceOfMarket } from "../positions/inventory";
import { ledger } from "../positions/ledger";
import { installLivePositions } from "../positions/live-positions";
import { recordRestPosition, resetTokenEvidence } from "../positions/token-evidence";
import { makeReducer } from "../testing/positions-fixtures";
import { binaryMarket, BINARY_ID } from "../testing/live-fixtures";
import { createActiveMarketsPipeline, type WorkerLike } from "./active-markets-pipeline";
import type { Rec } from "./frames";
import { restPositionToRunner } from "./order-snapshots";
import { createOrderRegistry } from "./order-registry";
import { setLivePositions } from "./positions-port";
import type { RunnerRecord } from "./shaping";
import type { FoldRequest, WorkerCore, WorkerRequest } from "./worker-core";

const ID = BINARY_ID;
const YES = "71321";
const NO = "71322";
const WALLET = "0xw";
const NOW = Date.parse("2026-12-17T06:00:00.000Z");

// The worker's modules as a worker of each test loads them: a module graph of their own (fee
// table, ledger, inventory caches), in a scope without a window.
let makeWorkerCore: () => WorkerCore;
let workerInventory: typeof import("../positions/inventory");
beforeEach(async () => {
  vi.resetModules();
  const context = await import("../positions/context");
  context.setHasWindow(false);
  workerInventory = await import("../positions/inventory");
  const { createWorkerCore } = await import("./worker-core");
  const { buildMarketFold } = await import("./worker-modules");
  const { foldFactories } = await import("./fold-factories");
  makeWorkerCore = () => createWorkerCore(buildMarketFold(foldFactories));
});

// A worker that copies each message both ways, as threads do, and answers on the next task.
class ThreadWorker implements WorkerLike {
  core = makeWorkerCore();
  posted: FoldRequest[] = [];
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  postMessage(m: WorkerRequest) {
    const copy = structuredClone(m);
    if (!("type" in copy)) this.posted.push(copy);
    setTimeout(() => this.onmessage?.({ data: structuredClone(this.core.handle(copy, { owned: true })) }), 0);
  }
  terminate() {}
}

const frame = (f: Rec) => `${JSON.stringify({ _stream: "polymarket", ...f })}\r\n`;
// A taker buy of the user's on the user channel.
const fillText = (id: string, price: string, size: string, side = "BUY") =>
  frame({ _channel: "user", event_type: "trade", id, taker_order_id: `0xo-${id}`, asset_id: YES, market: ID, side, price, size, status: "MATCHED", trader_side: "TAKER", maker_orders: [], timestamp: String(Math.floor(NOW / 1000)) });
// The venue's positions answer for the Yes runner, as the positions poller hands it on.
const positionsText = (size: number, avgPrice: number) => {
  const runner = (binaryMarket().runners as RunnerRecord[])[0]!;
  const answer = restPositionToRunner(runner, [{ asset: YES, size, avgPrice, realizedPnl: 0 }]);
  return frame({ _channel: "user", event_type: "order", _pb: [{ marketId: ID, orc: [{ id: runner.selectionId, _displayOrderSnapshot: true, _userPosition: answer }] }] });
};
// A trade print of the market's (the main window folds prints, not book changes).
const print = (price: string) => frame({ _channel: "market", event_type: "last_trade_price", asset_id: YES, market: ID, price, side: "BUY", size: "5" });
const book = print("0.48");

const FEES = {
  "2 %": { feesEnabled: true, feeSchedule: { rate: 0.02, exponent: 1, takerOnly: true } },
  none: { feesEnabled: false },
};
const learnFees = (fees: Rec) =>
  eventsEndpoint.parse([{ id: "e1", markets: [{ conditionId: ID, question: "Will Arsenal win?", outcomes: '["Yes","No"]', clobTokenIds: JSON.stringify([YES, NO]), ...fees }] }]);

// The main window's pipeline over the worker, and a market window folding the very records the
// main window handed its worker, with the page's reducer and ledger.
function windows() {
  let worker: ThreadWorker | null = null;
  const main = createActiveMarketsPipeline({
    kind: "main",
    createWorker: () => (worker = new ThreadWorker()),
    isHidden: () => false,
    clock: { requestFrame: (fn) => fn() },
    takerRatesForTokens,
    ledgerViewsOf: (market) => ledgerViewsOfMarket(market),
    tokenEvidenceOf: (market) => tokenEvidenceOfMarket(market),
    positionsEmpty: latestPositionsEmpty,
    userContext: { registry: createOrderRegistry(), tradeMemory: new Map() },
    report: (message, error) => {
      throw new Error(`${message} ${String(error)}`);
    },
  });
  main.addMarket(binaryMarket());
  const { reducer } = makeReducer();
  let marketWindow = reducer.create(binaryMarket()).updated;
  let folded = 0;
  const send = (...texts: string[]) => {
    for (const t of texts) main.addStreamUpdate({ payload: t });
    vi.advanceTimersByTime(300);
    for (const request of worker!.posted.slice(folded))
      for (const record of request.incomingBatchData) marketWindow = reducer.update(marketWindow, record, { currencyCode: "USD", currencyExchangeRates: {} }).updated;
    folded = worker!.posted.length;
  };
  const shown = (m: Rec) => {
    const [yes, no] = (m.runners as Rec[]).map((r) => r.runnerInventory as Rec);
    const pick = (inv: Rec) => [inv.yesShares, inv.avgYesEntry, inv.noShares, inv.avgNoEntry, inv.realizedPnL];
    // The P&L a window shows is worked out on the page from the record's positions.
    return { yes: pick(yes!), no: pick(no!), source: yes!._source, balance: m.marketBalance, shownPnl: reducer.calculateMarketBalance(m, { hedge: true, betCommission: 0 }) };
  };
  return { send, mainShows: () => shown(main.markets()[ID]!), marketShows: () => shown(marketWindow), posted: () => worker!.posted };
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  setWalletAddress(WALLET);
  installLivePositions();
});
afterEach(() => {
  vi.useRealTimers();
  setLivePositions(null);
  setWalletAddress(null);
  setLatestPositions(null);
  resetTokenEvidence();
  resetFeeRates();
  ledger.clear();
});

describe("both windows show one position for the same fills", () => {
  // 10 shares bought at 0.45 as a taker; the venue answers 10 at 0.45, its average without the fee.
  it.each([
    ["a market charging 2 %", FEES["2 %"], 0.45495],
    ["a fee-free market", FEES.none, 0.45],
  ])("%s: the ledger's figures", (_name, fees, avg) => {
    learnFees(fees);
    const w = windows();
    w.send(book, fillText("t1", "0.45", "10"));
    recordRestPosition(YES, 10, "refresh", Date.now() + 1);
    vi.advanceTimersByTime(1_000);
    w.send(positionsText(10, 0.45));
    const main = w.mainShows();
    expect(main.yes.slice(0, 2)).toEqual([10, avg]);
    expect(main.source).toBe("ledger:promoted");
    expect(main).toEqual(w.marketShows());
  });

  it("a sale on a fee-charging market: the realised P&L is the ledger's in both", () => {
    learnFees(FEES["2 %"]);
    const w = windows();
    w.send(book, fillText("t1", "0.45", "10"));
    w.send(fillText("t2", "0.6", "4", "SELL"));
    recordRestPosition(YES, 6, "refresh", Date.now() + 1);
    vi.advanceTimersByTime(1_000);
    w.send(positionsText(6, 0.45));
    const main = w.mainShows();
    // 4 × (0.6 − 0.45495) − 4 × 0.02 × 0.6 × 0.4
    expect(main.yes.slice(0, 2)).toEqual([6, 0.45495]);
    expect(main.yes[4]).toBeCloseTo(0.5610, 4);
    expect(main).toEqual(w.marketShows());
  });

  it("a market the ledger does not know keeps the venue's answer in both", () => {
    learnFees(FEES["2 %"]);
    const w = windows();
    w.send(book);
    recordRestPosition(YES, 10, "refresh", Date.now());
    w.send(positionsText(10, 0.45));
    const main = w.mainShows();
    expect(main.yes.slice(0, 2)).toEqual([10, 0.45]);
    expect(main.source).toMatch(/^rest_positions/);
    expect(main).toEqual(w.marketShows());
    expect(w.posted().some((r) => r.ledgerPositions)).toBe(false);
  });

  it("more shares at the venue than the ledger saw bought (another device): the venue's answer in both", () => {
    learnFees(FEES["2 %"]);
    const w = windows();
    w.send(book, fillText("t1", "0.45", "4"));
    recordRestPosition(YES, 10, "refresh", Date.now() + 1);
    vi.advanceTimersByTime(1_000);
    // The answer comes alone: the main window folds the market once more for what it turns over.
    w.send(positionsText(10, 0.45));
    vi.advanceTimersByTime(300);
    w.send();
    const main = w.mainShows();
    expect(main.yes.slice(0, 2)).toEqual([10, 0.45]);
    expect(main.source).toMatch(/^rest_positions/);
    expect(main).toEqual(w.marketShows());
  });

  it("hands the worker a runner's ledger figures only when they changed", () => {
    learnFees(FEES["2 %"]);
    const w = windows();
    w.send(book, fillText("t1", "0.45", "10"));
    w.send(print("0.47"));
    w.send(fillText("t2", "0.46", "5"));
    const handed = w.posted().map((r) => Object.keys(r.ledgerPositions ?? {}));
    expect(handed).toEqual([[`${ID}|${YES}|${NO}`, `${ID}|${NO}|${YES}`], [], [`${ID}|${YES}|${NO}`, `${ID}|${NO}|${YES}`]]);
    expect(w.mainShows()).toEqual(w.marketShows());
  });
});

describe("the worker's table of ledger views", () => {
  it("takes views, forgets on null and leaves a key alone for anything else", () => {
    const { takeHandedLedgerViews, calculateRunnerInventoryFromLedger, ledgerViewKey } = workerInventory;
    const runner = (binaryMarket().runners as Rec[])[0]!;
    const held = () => calculateRunnerInventoryFromLedger(runner, { conditionId: ID })?.position.yesShares ?? null;
    const key = ledgerViewKey(ID, YES, NO);
    const view = { position: { yesShares: 10, noShares: 0, avgYesEntry: 0.45495, avgNoEntry: 0, realizedPnL: 0, _source: "ledger:promoted" }, expiresAt: null };
    const table = { [key]: view };
    const steps: Array<[unknown, boolean]> = [
      [table, true],
      [table, false],
      [{ [key]: { position: { ...view.position, yesShares: "11" } } }, false],
      [{ [key]: { position: { ...view.position, yesShares: -1 } } }, false],
      [{ [key]: { ...view, yielded: { position: {} } } }, false],
      [[view], false],
    ];
    expect(steps.map(([t]) => [takeHandedLedgerViews(t), held()])).toEqual(steps.map(([, changed]) => [changed, 10]));
    expect([takeHandedLedgerViews({ [key]: null }), held()]).toEqual([true, null]);
  });

  it("takes token states, forgets on null and leaves a token alone for anything else", () => {
    const { takeHandedTokenEvidence } = workerInventory;
    const steps: Array<[unknown, boolean]> = [
      [{ [YES]: 0, [NO]: "unknown" }, true],
      [{ [YES]: 0 }, false],
      [{ [YES]: -1, [NO]: "none" }, false],
      [{ [YES]: "4" }, false],
      [[0], false],
      [{ [YES]: 4 }, true],
      [{ [NO]: null }, true],
      [{ [NO]: null }, false],
    ];
    expect(steps.map(([t]) => takeHandedTokenEvidence(t))).toEqual(steps.map(([, changed]) => changed));
  });
});

describe("both windows weigh what the venue confirmed is not held", () => {
  // Fills the runner shows from the venue's trade history, read before this window's ledger had
  // them, and the positions service's answer for the runner, all empty.
  const historyText = (fills: Array<[side: string, price: number, size: number]>) => {
    const runner = (binaryMarket().runners as RunnerRecord[])[0]!;
    const at = Math.floor((Date.now() - 90_000) / 1000);
    const mb = fills.map(([rawSide, price, size], i) => ({ price, size, sizeMatched: size, rawSide, rawPrice: price, tokenId: YES, _rawTokenId: YES, orderId: `h${i}`, _source: "rest-activity", _fullMatched: true, status: "EXECUTION_COMPLETE", timestamp: at + i }));
    return frame({ _channel: "user", event_type: "order", _pb: [{ marketId: ID, orc: [{ id: runner.selectionId, _displayOrderSnapshot: true, mb, _userPosition: restPositionToRunner(runner, []) }] }] });
  };
  const bought = () => historyText([["BUY", 0.45, 10]]);
  const roundTrip = () => historyText([["BUY", 0.45, 10], ["SELL", 0.5, 10]]);

  it.each([
    // The balance read lands after the answer, as the one the empty answer asks for does.
    ["a balance read confirms the token empty after the answer", bought, () => recordRestPosition(YES, 0, "refresh", Date.now()), [0, 0], "rest_positions"],
    ["a balance read finds the shares: the fills stand", bought, () => recordRestPosition(YES, 10, "refresh", Date.now()), [10, 0.45], "matched_bets_replay"],
    ["the positions service confirms nothing is held anywhere", roundTrip, () => setLatestPositions([]), [0, 0], "binary_2runner:aggregate:rest-empty"],
  ])("%s", (_name, history, confirm, yes, source) => {
    learnFees(FEES.none);
    const w = windows();
    w.send(book, history());
    confirm();
    w.send(print("0.47"));
    const market = w.marketShows();
    expect([market.yes.slice(0, 2), market.source]).toEqual([yes, source]);
    expect(w.mainShows()).toEqual(market);
  });

  it("hands the worker a token's state only when it changed, and forgets it once nothing is known", () => {
    learnFees(FEES.none);
    const w = windows();
    w.send(book, bought());
    recordRestPosition(YES, 0, "refresh", Date.now());
    w.send(print("0.47"));
    w.send(print("0.48"));
    // The read goes stale, and the flat it showed is no longer trusted for the fold.
    vi.advanceTimersByTime(76_000);
    w.send(print("0.49"));
    vi.advanceTimersByTime(15_000);
    w.send(print("0.5"));
    expect(w.posted().map((r) => r.tokenEvidence ?? null)).toEqual([null, { [YES]: 0 }, null, { [YES]: "unknown" }, { [YES]: null }]);
    expect(w.mainShows()).toEqual(w.marketShows());
  });
});
