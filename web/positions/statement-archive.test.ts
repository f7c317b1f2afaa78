import { IDBFactory } from "fake-indexeddb";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeVenue, serveFakeVenue } from "../testing/fake-venue";
import { fakeAccountReads, routeShellFetchToTest } from "../testing/statement-reads";
import {
  ARCHIVE_DEPTH,
  ID_SCHEME,
  addCoverage,
  archivedBetFromRow,
  collectActivity,
  coverageStartFor,
  idSchemeKey,
  indexedDbBetsStore,
  normalizeStatementActivity,
  openBetsDatabase,
  syncStatement,
  type BetsStore,
  type KeyValueStorage,
} from "./statement-archive";

const WALLET = "0x00000000000000000000000000000000000000bb";
const VENDOR = "client-7";
const NOW = Date.UTC(2026, 11, 1, 12);
const T0 = NOW / 1000 - 100_000;

const venue = fakeVenue();
const server = serveFakeVenue(venue);
let restore: () => void;
beforeAll(() => {
  restore = routeShellFetchToTest();
});
afterAll(() => {
  restore();
  server.close();
});

// A wire row of the data API: a BUY trade at the given second.
const trade = (i: number, extra: Record<string, unknown> = {}) => ({
  proxy_wallet: WALLET,
  type: "TRADE",
  side: "BUY",
  timestamp: T0 + i,
  condition_id: `0x${"c".repeat(64)}`,
  outcome_index: 0,
  size: 10,
  price: 0.5,
  usdc_size: 5,
  transaction_hash: `0x${i.toString(16).padStart(4, "0")}`,
  token_id: "77",
  title: "A v B",
  outcome: "A",
  ...extra,
});

function memoryStorage(): KeyValueStorage & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v) };
}

let store: BetsStore;
let storage: ReturnType<typeof memoryStorage>;
const log = { warn: vi.fn(), error: vi.fn() };
const reads = fakeAccountReads(WALLET);
const run = () => syncStatement({ store, storage, vendorClientId: VENDOR, fetchPage: (a) => reads.getAccountStatement(a), now: () => NOW, log });

beforeEach(async () => {
  venue.reset();
  log.warn.mockClear();
  log.error.mockClear();
  store = indexedDbBetsStore(await openBetsDatabase(new IDBFactory(), VENDOR));
  storage = memoryStorage();
});

describe("archived bets", () => {
  it("turns an activity row into a bet record with its id, sign and odds", () => {
    const bet = archivedBetFromRow(
      { type: "TRADE", side: "buy", timestamp: 1_700_000_000, conditionId: "0xc1", outcomeIndex: 1, size: 4, price: 0.25, usdcSize: 1, transactionHash: "0xaa", name: "me", proxyWallet: "0x1" },
      VENDOR,
    )!;
    expect(bet).toMatchObject({
      id: "polymarket_0xaa_1700000000_0xc1_1_BUY_4_0.25_1_TRADE",
      profitLoss: -1,
      stake: 1,
      side: "back",
      odds: 4,
      placedDate: "2023-11-14T22:13:20.000Z",
      eventId: "0xc1",
      vendorClientId: VENDOR,
    });
    expect(bet.raw).not.toHaveProperty("name");
    expect(bet.raw).not.toHaveProperty("proxyWallet");
    const reward = archivedBetFromRow({ type: "REWARD", timestamp: 1_700_000_000_000, usdcSize: 2 }, VENDOR)!;
    expect(reward).toMatchObject({ id: "polymarket_notx_1700000000_nomarket_noidx_noside_0_nopx_2_REWARD", profitLoss: 2, stake: 0, odds: 0, side: "lay" });
    expect(archivedBetFromRow({ type: "TRADE", timestamp: 0 }, VENDOR)).toBeNull();
  });

  it("gives a condition id with and without 0x the same identity key", () => {
    const hex = "ab".repeat(32);
    const row = { type: "TRADE", timestamp: 5, asset: "1", side: "BUY", size: 1, price: 0.5, usdcSize: 0.5 };
    expect(normalizeStatementActivity({ ...row, conditionId: hex })).toBe(normalizeStatementActivity({ ...row, conditionId: `0x${hex.toUpperCase()}` }));
    expect(normalizeStatementActivity({ ...row, conditionId: hex })).toBe(`notx|5|0x${hex}|1|BUY|1|0.5|0.5|TRADE`);
  });
});

describe("coverage", () => {
  it("merges touching ranges and lowers the provider floor", () => {
    let c = addCoverage(null, { from: 10, to: 20 }, false);
    c = addCoverage(c, { from: 30, to: 40 }, false);
    c = addCoverage(c, { from: 20, to: 30 }, true);
    expect(c).toEqual({ segments: [{ from: 10, to: 40 }], providerFloorMs: 20 });
    expect(addCoverage(c, { from: 5, to: 5 }, true).segments).toEqual([{ from: 10, to: 40 }]);
  });

  it.each([
    [15, 10],
    [35, 30],
    [50, 30],
    [5, 8],
    [25, null],
  ])("the start for time %s is %s", (time, want) => {
    const c = { segments: [{ from: 10, to: 20 }, { from: 30, to: 40 }], providerFloorMs: 8 };
    expect(coverageStartFor(c, time)).toBe(want);
  });
});

describe("collecting", () => {
  it.each([
    [{ fetchPage: 1, transform: (): null => null }, "collectActivity: fetchPage must be a function"],
    [{ fetchPage: async () => [], transform: null }, "collectActivity: transform must be a function"],
    [{ fetchPage: async () => [], transform: (): null => null, maxRows: 0 }, "collectActivity: maxRows must be a positive number or null"],
  ])("refuses bad options", async (options, text) => {
    await expect(collectActivity(options as never)).rejects.toThrow(new TypeError(text));
  });

  it("throws on an errored page and counts the page", async () => {
    const failed = Object.assign([], { errored: true });
    const pages = [Object.assign([{ id: 1 }], { nextCursor: "n" }), failed];
    await expect(collectActivity({ fetchPage: async () => pages.shift(), transform: (r) => r })).rejects.toThrow("collectActivity: statement page 2 failed to load");
  });
});

describe("statement sync", () => {
  it("archives 5050 of 12,000 rows, covered from the oldest stored row with the floor there", async () => {
    venue.state.statement = { [WALLET]: Array.from({ length: 12_000 }, (_, i) => trade(i)) };
    const result = await run();
    expect(result).toMatchObject({ fetched: ARCHIVE_DEPTH, reason: "depth-limit" });
    expect(await store.count()).toBe(5050);
    const oldest = (T0 + 12_000 - 5050) * 1000;
    expect(await store.readCoverage()).toEqual({ segments: [{ from: oldest, to: NOW }], providerFloorMs: oldest });
    expect(storage.map.get(idSchemeKey(VENDOR))).toBe(ID_SCHEME);
    expect(log.warn).toHaveBeenCalledWith(expect.stringMatching(/^\[AccountStatementBets\] /));
  }, 60_000);

  it("fetches only the rows newer than the archive, stopping at the first known row", async () => {
    venue.state.statement = { [WALLET]: Array.from({ length: 120 }, (_, i) => trade(i)) };
    await run();
    venue.state.statement = { [WALLET]: Array.from({ length: 130 }, (_, i) => trade(i)) };
    venue.requests.length = 0;
    const result = await run();
    expect(result).toMatchObject({ fetched: 10, reason: "existing" });
    expect(venue.requestsTo("/v2/activity")).toHaveLength(1);
    expect(await store.count()).toBe(130);
    const c = await store.readCoverage();
    expect(c!.segments).toEqual([{ from: T0 * 1000, to: NOW }]);
    expect(c!.providerFloorMs).toBe(T0 * 1000);
  });

  it("stores twin rows of one fetch as the id and the id with #2; a twin arriving later stops the walk", async () => {
    const twin = trade(1);
    venue.state.statement = { [WALLET]: [trade(0), twin, { ...twin }] };
    await run();
    const ids = (await store.all()).map((b) => b.id).sort();
    expect(ids.filter((id) => id.includes("_0x0001_"))).toEqual([expect.not.stringContaining("#"), expect.stringMatching(/#2$/)]);
    // The same row again in a later sync matches the stop test and is not stored a third time.
    venue.state.statement = { [WALLET]: [trade(0), twin, { ...twin }, { ...twin }] };
    await run();
    expect(await store.count()).toBe(3);
  });

  it("rebuilds an archive of an older id scheme, and keeps it when the re-key fetches nothing", async () => {
    venue.state.statement = { [WALLET]: [trade(0), trade(1)] };
    await run();
    storage.map.delete(idSchemeKey(VENDOR));
    const before = await store.readCoverage();
    venue.state.statement = { [WALLET]: [] };
    expect(await run()).toMatchObject({ rekey: true, kept: true });
    expect(await store.count()).toBe(2);
    expect(await store.readCoverage()).toEqual(before);
    expect(storage.map.has(idSchemeKey(VENDOR))).toBe(false);
    expect(log.warn).toHaveBeenCalledWith("[AccountStatementBets] id re-key fetched 0 rows — keeping the existing ledger and retrying next launch");

    venue.state.statement = { [WALLET]: [trade(5)] };
    expect(await run()).toMatchObject({ rekey: true, kept: false, fetched: 1 });
    expect((await store.all()).map((b) => b.raw.timestamp)).toEqual([T0 + 5]);
    expect(storage.map.get(idSchemeKey(VENDOR))).toBe(ID_SCHEME);
  });

  it("writes nothing when a page fails", async () => {
    venue.state.statement = { [WALLET]: Array.from({ length: 60 }, (_, i) => trade(i)) };
    const firstPage = { data: Array.from({ length: 50 }, (_, i) => trade(i)), pagination: { next_cursor: "50" } };
    venue.script({ path: "/v2/activity", answers: [{ status: 200, body: firstPage }, { status: 503, body: {} }] });
    await expect(run()).rejects.toThrow("statement page 2 failed to load");
    expect(await store.count()).toBe(0);
    expect(await store.readCoverage()).toBeNull();
  });
});
