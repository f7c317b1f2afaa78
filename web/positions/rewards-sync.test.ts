import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../platform/fake-shell";
import { fakeVenue, serveFakeVenue } from "../testing/fake-venue";
import { fakeAccountReads, routeShellFetchToTest } from "../testing/statement-reads";
import { mergeRewardActivity, rewardActivityKey, rewardSyncStart, toEpochSeconds, normalizeRewardActivity } from "./reward-activity";
import { createRewardsSync, REWARDS_RETRY_DELAYS_MS, type RewardsLedgerState } from "./rewards-sync";

const WALLET = "0x00000000000000000000000000000000000000aa";
const NOW = Date.UTC(2026, 11, 1, 12);
const nowS = NOW / 1000;
const DAY = 86_400;

const venue = fakeVenue();
const server = serveFakeVenue(venue);
let shell: FakeShell;
let stored: unknown[];
let restore: () => void;

beforeAll(() => {
  restore = routeShellFetchToTest();
});
afterAll(() => {
  restore();
  server.close();
});
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"], now: NOW });
  venue.reset();
  stored = [];
  shell = installFakeShell("main");
  // The native ledger: the same window, dedupe and order rules over one in-memory file.
  shell.answers.set("rewards_ledger_read", () => mergeRewardActivity(stored, [], { nowMs: Date.now() }));
  shell.answers.set("rewards_ledger_merge", (args) => {
    stored = mergeRewardActivity(stored, (args as { entries: unknown[] }).entries, { nowMs: Date.now() });
    return stored;
  });
});
afterEach(() => {
  shell.remove();
  vi.useRealTimers();
});

const wire = (type: string, usdc: number, ts: number, hash = "") => ({
  proxy_wallet: WALLET,
  type,
  usdc_size: usdc,
  size: usdc,
  timestamp: ts,
  transaction_hash: hash,
});

function start(states: RewardsLedgerState[] = []) {
  const sync = createRewardsSync({ wallet: WALLET.toUpperCase().replace("0X", "0x"), source: fakeAccountReads(WALLET), idle: null, onChange: (s) => states.push(s) });
  return { sync, states };
}

// Lets the fake venue answer without moving the virtual clock.
async function until(check: () => void) {
  for (let i = 0; ; i++) {
    try {
      return check();
    } catch (e) {
      if (i > 500) throw e;
      await new Promise((r) => setImmediate(r));
    }
  }
}

const activityReads = () => venue.requestsTo("/v2/activity");

describe("reward activity rows", () => {
  it.each([
    [1_700_000_000, 1_700_000_000],
    [1_700_000_000_123, 1_700_000_000],
    ["1700000000", 1_700_000_000],
    [0, null],
    [-5, null],
    ["x", null],
  ])("toEpochSeconds(%s) = %s", (input, want) => expect(toEpochSeconds(input)).toBe(want));

  it("normalises type, amount and hash as the native ledger does, with the same key", () => {
    const row = normalizeRewardActivity({ type: " taker_rebate", size: "1.5", timestamp: 1_700_000_000_000, transactionHash: "0xABc" });
    expect(row).toEqual({ type: "TAKER_REBATE", usdcSize: 1.5, timestamp: 1_700_000_000, transactionHash: "0xabc" });
    expect(rewardActivityKey(row!)).toBe("0xabc|TAKER_REBATE|1.500000|1700000000");
    expect(normalizeRewardActivity({ type: "TRADE", usdcSize: 1, timestamp: 1 })).toBeNull();
    expect(normalizeRewardActivity({ type: "REWARD", usdcSize: 1, timestamp: 5, transactionHash: "0x" })!.transactionHash).toBe("");
  });

  it("merges within 30 days back and a day ahead, first copy wins, newest first", () => {
    const rows = [
      { type: "REWARD", usdcSize: 1, timestamp: nowS - 31 * DAY },
      { type: "REWARD", usdcSize: 2, timestamp: nowS - DAY },
      { type: "REWARD", usdcSize: 3, timestamp: nowS + 23 * 3600 },
      { type: "REWARD", usdcSize: 4, timestamp: nowS + 25 * 3600 },
      { type: "MAKER_REBATE", usdcSize: 5, timestamp: nowS - DAY },
    ];
    const merged = mergeRewardActivity(rows, [{ type: "reward", usdcSize: "2", timestamp: nowS - DAY }], { nowMs: NOW });
    expect(merged.map((r) => r.usdcSize)).toEqual([3, 2, 5]);
  });

  it("starts 30 days back, or an hour before the newest payment when that is later", () => {
    expect(rewardSyncStart([], NOW)).toBe(Math.ceil((NOW - 30 * DAY * 1000) / 1000));
    expect(rewardSyncStart([{ type: "REWARD", usdcSize: 1, timestamp: nowS - 2 * DAY, transactionHash: "" }], NOW)).toBe(nowS - 2 * DAY - 3600);
  });
});

describe("rewards ledger sync", () => {
  it("waits 5 s, reads 30 days back on an empty ledger, then an hour before the newest payment", async () => {
    venue.state.statement = { [WALLET]: [wire("TAKER_REBATE", 1.25, nowS - 2 * DAY, "0x01"), wire("TRADE", 9, nowS - DAY)] };
    const { sync, states } = start();
    await vi.advanceTimersByTimeAsync(4999);
    expect(activityReads()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => expect(sync.state().syncedAt).toBe(Date.now()));
    const first = activityReads()[0]!.query;
    expect(first).toMatchObject({ user: WALLET, sort_direction: "ASC", limit: "500", start: String(nowS + 5 - 30 * DAY) });
    expect(first.type!.split(",").sort()).toEqual(["MAKER_REBATE", "REFERRAL_REWARD", "REWARD", "TAKER_REBATE"]);
    expect(sync.state().entries).toEqual([{ type: "TAKER_REBATE", usdcSize: 1.25, timestamp: nowS - 2 * DAY, transactionHash: "0x01" }]);
    expect(stored).toHaveLength(1);
    expect(states.some((s) => s.isSyncing)).toBe(true);

    await vi.advanceTimersByTimeAsync(61_000);
    sync.topUp();
    await until(() => expect(activityReads()).toHaveLength(2));
    expect(activityReads()[1]!.query.start).toBe(String(nowS - 2 * DAY - 3600));
    sync.dispose();
  });

  it("loads the native ledger first and follows cursors until the last page", async () => {
    stored = [{ type: "REWARD", usdcSize: 7, timestamp: nowS - 3 * DAY, transactionHash: "" }];
    venue.state.statement = { [WALLET]: Array.from({ length: 501 }, (_, i) => wire("MAKER_REBATE", 0.01, nowS - 3 * DAY + i + 10)) };
    const { sync } = start();
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => expect(sync.state().syncedAt).not.toBeNull());
    expect(activityReads().map((r) => r.query.cursor)).toEqual([undefined, "500"]);
    expect(activityReads()[0]!.query.start).toBe(String(nowS - 3 * DAY - 3600));
    expect(sync.state().entries).toHaveLength(502);
    expect(sync.state().failed).toBe(false);
    sync.dispose();
  });

  it("retries a failed page after 30 s and then 120 s; a third failure ends the sync as failed", async () => {
    venue.state.statement = { [WALLET]: [wire("REWARD", 2, nowS - DAY)] };
    venue.script({ path: "/v2/activity", answers: [{ status: 500, body: {} }, { status: 500, body: {} }] });
    const { sync } = start();
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => expect(activityReads()).toHaveLength(1));
    await vi.advanceTimersByTimeAsync(REWARDS_RETRY_DELAYS_MS[0]! - 1);
    expect(activityReads()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => expect(activityReads()).toHaveLength(2));
    await vi.advanceTimersByTimeAsync(REWARDS_RETRY_DELAYS_MS[1]! - 1);
    expect(activityReads()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => expect(sync.state().syncedAt).not.toBeNull());
    expect(sync.state()).toMatchObject({ failed: false, isSyncing: false });
    expect(sync.state().entries).toHaveLength(1);
    sync.dispose();

    venue.reset();
    venue.script({ path: "/v2/activity", answers: [{ status: 500, body: {} }], repeat: true });
    const again = start().sync;
    await vi.advanceTimersByTimeAsync(5000 + 30_000 + 120_000);
    await until(() => expect(again.state().isSyncing).toBe(false));
    expect(venue.requestsTo("/v2/activity")).toHaveLength(3);
    expect(again.state()).toMatchObject({ failed: true, syncedAt: null });
    again.dispose();
  });

  it("tops up only 60 s after the last sync started", async () => {
    venue.state.statement = { [WALLET]: [] };
    const { sync } = start();
    await vi.advanceTimersByTimeAsync(5000);
    await until(() => expect(sync.state().syncedAt).not.toBeNull());
    await vi.advanceTimersByTimeAsync(30_000);
    sync.topUp();
    expect(activityReads()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(31_000);
    sync.topUp();
    await until(() => expect(activityReads()).toHaveLength(2));
    sync.dispose();
  });

  it("does nothing more once disposed, and a top-up before the first sync starts it at once", async () => {
    venue.state.statement = { [WALLET]: [] };
    const { sync, states } = start();
    sync.topUp();
    await until(() => expect(activityReads()).toHaveLength(1));
    await until(() => expect(sync.state().isSyncing).toBe(false));
    const gone = start();
    gone.sync.dispose();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(activityReads()).toHaveLength(1);
    expect(gone.states).toHaveLength(0);
    expect(states.at(-1)!.wallet).toBe(WALLET);
    sync.dispose();
  });
});
