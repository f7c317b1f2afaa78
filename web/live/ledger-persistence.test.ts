import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTradeLedger, ledger as pageLedger } from "../positions/ledger";
import { recordLedgerTouch, recordRestPosition, resetTokenEvidence } from "../positions/token-evidence";
import { markRecentlyPlaced, clearOrderMarks } from "../account/order-marks";
import type { LedgerEntry } from "../positions/types";
import {
  createIndexedDbLedgerBackend,
  createLedgerPersistence,
  healMergedPositions,
  mergeLedgerEntries,
  resetMergeHealCooldownsForTests,
  type TradeLedgerBackend,
} from "./ledger-persistence";

const T0 = 1_750_000_000_000;
const WALLET = "0x00000000000000000000000000000000000000aa";
const MARKET = "0xcond";
const KEY = `${WALLET}::${MARKET}`;
const YES = "111";
const NO = "222";

const entry = (n: number, extra: Partial<LedgerEntry> = {}): LedgerEntry => ({
  tradeId: `t${n}`,
  _shadowTradeId: `s${n}`,
  conditionId: MARKET,
  tokenId: YES,
  side: "BUY",
  size: 1,
  rawPrice: 0.5,
  ts: T0 - 100_000 + n,
  traderSide: "TAKER",
  feeRate: 0,
  lifecycleStatus: "matched",
  displayIntent: null,
  ...extra,
} as LedgerEntry);
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => entry(from + i));

const quiet = () => ({ warn: vi.fn(), error: vi.fn() });

// Counts the writes that reach a real (fake) indexed database.
function countingBackend(factory = new IDBFactory()) {
  const inner = createIndexedDbLedgerBackend(factory);
  const saves: string[] = [];
  const backend: TradeLedgerBackend = { ...inner, saveStore: (r) => (saves.push(r.key), inner.saveStore(r)) };
  return { backend, inner, saves, factory };
}

// The fake database settles its requests on the real event loop; only timers and the clock are faked.
beforeEach(() => vi.useFakeTimers({ now: T0, toFake: ["setTimeout", "clearTimeout", "Date"] }));
afterEach(() => vi.useRealTimers());

describe("trade-ledger persistence", () => {
  it("refuses to start without a ledger and a backend", () => {
    expect(() => createLedgerPersistence({ ledger: null, backend: null })).toThrow("createLedgerPersistence requires {ledger, backend}");
  });

  it("coalesces three appends within a second into one write of the whole store", async () => {
    const { backend, inner, saves } = countingBackend();
    const ledger = createTradeLedger();
    const p = createLedgerPersistence({ ledger, backend, log: quiet() });
    await p.start();
    for (let i = 0; i < 3; i++) {
      ledger.append({ wallet: WALLET, marketKey: MARKET, entries: [entry(i)] });
      await vi.advanceTimersByTimeAsync(300);
    }
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    await p.flush();
    expect(saves).toEqual([KEY]);
    expect((await inner.loadStore!(KEY))?.entries.map((e) => e.tradeId)).toEqual(["t0", "t1", "t2"]);
    expect(p._dirtySize).toBe(0);
  });

  it("hydrates a restarted window, deletes records older than 30 days and is hydrated even when loading hangs", async () => {
    const { inner, factory } = countingBackend();
    await inner.saveStore({ key: KEY, entries: range(0, 4), updatedAt: T0 - 1_000 });
    await inner.saveStore({ key: `${WALLET}::0xold`, entries: range(0, 2), updatedAt: T0 - 31 * 86_400_000 });
    await inner.saveStore({ key: "no-separator", entries: range(0, 2), updatedAt: T0 });
    const ledger = createTradeLedger();
    await createLedgerPersistence({ ledger, backend: createIndexedDbLedgerBackend(factory), log: quiet() }).start();
    expect(ledger.getEntries({ wallet: WALLET, marketKey: MARKET })).toHaveLength(4);
    expect(ledger.getEntries({ wallet: WALLET, marketKey: "0xold" })).toHaveLength(0);
    expect(await inner.loadStore!(`${WALLET}::0xold`)).toBeNull();

    const hung = createTradeLedger();
    const never: TradeLedgerBackend = { loadAll: () => new Promise(() => {}), saveStore: async () => {}, removeStore: async () => {} };
    void createLedgerPersistence({ ledger: hung, backend: never }).start();
    expect(hung.isHydrated()).toBe(false);
    await vi.advanceTimersByTimeAsync(8_000);
    expect(hung.isHydrated()).toBe(true);
  });

  it("merges a shrunken store with what is stored, and a window that never saved cannot overwrite another's larger record", async () => {
    const { backend, inner } = countingBackend();
    const log = quiet();
    // This window saved ten entries; its memory copy then drops to eight (another wallet view
    // cleared and re-read it).
    const ledger = createTradeLedger();
    const p = createLedgerPersistence({ ledger, backend, log });
    await p.start();
    ledger.append({ wallet: WALLET, marketKey: MARKET, entries: range(0, 10) });
    await vi.advanceTimersByTimeAsync(1_000);
    await p.flush();
    ledger.clear({ wallet: WALLET, marketKey: MARKET });
    ledger.append({ wallet: WALLET, marketKey: MARKET, entries: [...range(2, 9), entry(10)] });
    await vi.advanceTimersByTimeAsync(1_000);
    await p.flush();
    expect((await inner.loadStore!(KEY))?.entries.map((e) => e.tradeId)).toEqual(range(0, 11).map((e) => e.tradeId));
    expect(log.warn).toHaveBeenCalledWith(`[ledgerPersistence] ${KEY} shrank 10 -> 8; merged back to 11`);

    // A second window, opened before that write, never saved this store and holds three other fills.
    const other = createTradeLedger();
    const second = createLedgerPersistence({ ledger: other, backend: { ...backend, loadAll: async () => [] }, log: quiet() });
    await second.start();
    other.append({ wallet: WALLET, marketKey: MARKET, entries: [entry(20), entry(21), entry(22)] });
    await vi.advanceTimersByTimeAsync(1_000);
    await second.flush();
    expect((await inner.loadStore!(KEY))?.entries.map((e) => e.tradeId)).toEqual([...range(0, 11), entry(20), entry(21), entry(22)].map((e) => e.tradeId));
  });

  it("keeps the newest entries within the cap when merging", () => {
    const stored = range(0, 6);
    const current = [entry(3, { size: 9 }), entry(7)];
    const merged = mergeLedgerEntries(stored, current, 5);
    expect(merged.map((e) => e.tradeId)).toEqual(["t2", "t3", "t4", "t5", "t7"]);
    expect(merged.find((e) => e.tradeId === "t3")?.size).toBe(9);
  });

  it("does not drop what is stored when this window no longer holds the store, and retries failed writes", async () => {
    const { inner } = countingBackend();
    await inner.saveStore({ key: KEY, entries: range(0, 5), updatedAt: T0 });
    const ledger = createTradeLedger();
    let fail = true;
    const backend: TradeLedgerBackend = { ...inner, saveStore: (r) => (fail ? Promise.reject(new Error("quota")) : inner.saveStore(r)) };
    const log = quiet();
    const p = createLedgerPersistence({ ledger, backend, log });
    await p.start();
    ledger.append({ wallet: WALLET, marketKey: MARKET, entries: [entry(9)] });
    await p.flush();
    expect(log.error).toHaveBeenCalledWith("[ledgerPersistence] save failed:", "quota");
    expect(p._dirtySize).toBe(1);
    fail = false;
    ledger.clear();
    await p.flush();
    expect((await inner.loadStore!(KEY))?.entries).toHaveLength(5);
  });
});

describe("merge heal", () => {
  const scope = { wallet: WALLET, conditionId: MARKET, tokenIds: [YES, NO], runnerData: {} };
  const seed = (yesShares: number, noShares: number) => {
    pageLedger.append({
      wallet: WALLET,
      marketKey: MARKET,
      entries: [entry(1, { tokenId: YES, size: yesShares + 3 }), entry(2, { tokenId: NO, size: noShares + 3 })],
    });
    recordRestPosition(YES, 3, "get", T0);
    recordRestPosition(NO, 3, "get", T0);
  };
  beforeEach(() => {
    pageLedger.clear();
    pageLedger.markHydrated();
    resetTokenEvidence();
    resetMergeHealCooldownsForTests();
    clearOrderMarks();
  });

  it.each([
    ["merges the smaller shortfall", 2.0, 2.2, { reconciled: true, reason: "merge-healed", burned: 2 }],
    ["refuses an asymmetric shortfall", 2.0, 2.3, { reconciled: false, reason: "asymmetric" }],
    ["refuses when one side is not short by a share", 0.5, 2, { reconciled: false, reason: "not-both-short" }],
  ])("%s", (_name, shortYes, shortNo, expected) => {
    seed(shortYes, shortNo);
    expect(healMergedPositions(scope, T0)).toMatchObject(expected);
  });

  it("records the merge in the ledger and cools down for 60 s", () => {
    seed(2, 2);
    expect(healMergedPositions(scope, T0)).toMatchObject({ reconciled: true, burned: 2 });
    const merges = pageLedger.getEntries({ wallet: WALLET, marketKey: MARKET }).filter((e) => e._source === "inferred-merge");
    expect(merges.map((e) => [e.tokenId, e.size, e._transactionHash])).toEqual([
      [YES, 2, `heal-${T0}`],
      [NO, 2, `heal-${T0}`],
    ]);
    expect(healMergedPositions(scope, T0 + 59_000).reason).toBe("cooldown");
  });

  it.each([
    ["no-scope", () => ({ ...scope, conditionId: "" })],
    ["same-token", () => ({ ...scope, tokenIds: [YES, YES] })],
    ["not-confirmed", () => (resetTokenEvidence(), scope)],
    ["recent-cancel", () => (markRecentlyPlaced(NO, T0), scope)],
    ["hydrating", () => (pageLedger.markHydrating(), scope)],
    ["empty-ledger", () => (pageLedger.clear(), scope)],
    ["has-committed-reservation", () => ({ ...scope, runnerData: { selectionId: "r1", activeOrders: { unmatched: [{ id: "o1", side: "SELL", tokenId: YES, price: 0.6, sizeRemaining: 1.5 }] } } })],
  ])("answers %s", (reason, arrange) => {
    seed(2, 2);
    expect(healMergedPositions(arrange(), T0).reason).toBe(reason);
  });

  it("refuses while a fill of either token is recent", () => {
    // A buy of NO 5 s ago that the venue's count already shows.
    recordRestPosition(NO, 2, "get", T0 - 10_000);
    recordLedgerTouch(NO, T0 - 5_000, { side: "BUY", size: 1 });
    seed(2, 2);
    expect(healMergedPositions(scope, T0).reason).toBe("recent-own-fill");
  });
});
