import { afterEach, describe, expect, it, vi } from "vitest";
import type { MarkedList } from "./account-reads";
import {
  archiveHistory,
  averageOdds,
  createMarketHistories,
  directPagesFor,
  historyGroups,
  movementLabel,
  readStatementPages,
  type MarketActivityRead,
} from "./history-model";
import type { ArchivedBet, Coverage } from "./statement-archive";

const NOW = 1_700_000_000_000;
const marked = (rows: Record<string, unknown>[], extra: { nextCursor?: string | null; errored?: boolean } = {}): MarkedList => {
  const list = [...rows];
  for (const [k, v] of Object.entries(extra)) Object.defineProperty(list, k, { value: v });
  return list as MarkedList;
};
const hex = (i: number) => `0x${i.toString(16).padStart(64, "0")}`;
const row = (i: number, extra: Record<string, unknown> = {}) => ({ type: "TRADE", side: "BUY", timestamp: Math.floor(NOW / 1000) - i * 60, conditionId: hex(1), price: 0.5, size: 2, usdcSize: 1, transactionHash: `0x${i}`, title: "A v B", ...extra });
const bet = (i: number) => ({ id: `b${i}`, raw: row(i) }) as unknown as ArchivedBet;

describe("the rows the archive serves", () => {
  const bets = Array.from({ length: 5 }, (_, i) => bet(i));
  const covered = (from: number, floor: number | null): Coverage => ({ segments: [{ from, to: NOW }], providerFloorMs: floor });
  it.each<[string, Coverage | null, number, { count: number; complete: boolean; more: boolean } | null]>([
    ["as many as wanted: the newest of them, more may follow", covered(NOW - 3_600_000, null), 3, { count: 3, complete: false, more: true }],
    ["fewer, the coverage reaching the venue's floor: all of them, complete", covered(NOW - 3_600_000, NOW - 3_600_000), 10, { count: 5, complete: true, more: false }],
    ["fewer, the floor not reached: the archive cannot serve", covered(NOW - 3_600_000, NOW - 7_200_000), 10, null],
    ["rows before the coverage start are left out", covered(NOW - 150_000, NOW - 150_000), 10, { count: 3, complete: true, more: false }],
    ["no coverage", null, 10, null],
  ])("%s", (_name, coverage, wanted, expected) => {
    const out = archiveHistory(bets, coverage, wanted, NOW);
    expect(out && { count: out.rows.length, complete: out.complete, more: out.more }).toEqual(expected);
    if (out) expect(out.rows[0]).toEqual(row(0));
  });
});

describe("the direct statement read", () => {
  it("reads 2 to 6 pages and stops at the last one", async () => {
    expect([50, 100, 250, 1000].map(directPagesFor)).toEqual([2, 2, 5, 6]);
    const read = vi.fn(async ({ cursor }: { cursor?: string }) => (cursor === "2" ? marked([row(2)], { nextCursor: null }) : marked([row(Number(cursor ?? 0))], { nextCursor: String(Number(cursor ?? 0) + 1) })));
    expect(await readStatementPages(read, { pages: 6 })).toEqual({ rows: [row(0), row(1), row(2)], cursor: null });
    expect(await readStatementPages(read, { pages: 1, cursor: "1" })).toEqual({ rows: [row(1)], cursor: "2" });
    await expect(readStatementPages(async () => marked([], { errored: true }), { pages: 2 })).rejects.toThrow("History is temporarily unavailable.");
  });
});

describe("full market histories", () => {
  afterEach(() => vi.useRealTimers());

  it("batches condition ids by 20, other ids alone, two reads at a time, and reads a market again only when its rows change", async () => {
    const calls: string[][] = [];
    let running = 0;
    let peak = 0;
    const read: MarketActivityRead = async ({ conditionIds }) => {
      calls.push(conditionIds);
      peak = Math.max(peak, ++running);
      await new Promise((r) => setTimeout(r, 1));
      running--;
      return marked(conditionIds.map((c) => row(0, { conditionId: c })), { nextCursor: null });
    };
    const onChange = vi.fn();
    const h = createMarketHistories({ read, onChange });
    const loaded = [...Array.from({ length: 45 }, (_, i) => row(0, { conditionId: hex(i + 1) })), row(0, { conditionId: "m-old" })];
    h.need(loaded);
    await vi.waitFor(() => expect(onChange).toHaveBeenCalledTimes(4));
    expect(calls.map((c) => c.length)).toEqual([20, 20, 5, 1]);
    expect(peak).toBe(2);
    expect(h.get(hex(3))).toEqual({ rows: [row(0, { conditionId: hex(3) })], incomplete: false });
    // The same rows, or rows the full history already holds: no new read.
    h.need(loaded);
    expect(calls).toHaveLength(4);
    // A new row in one market reads that market again.
    h.need([row(0, { conditionId: hex(1) }), row(1, { conditionId: hex(1) })]);
    await vi.waitFor(() => expect(calls).toHaveLength(5));
    expect(calls[4]).toEqual([hex(1)]);
  });

  it("marks the markets of a read that does not finish within 10 s, or stops short of its last page, incomplete", async () => {
    vi.useFakeTimers();
    const never: MarketActivityRead = ({ signal }) => new Promise((_, fail) => signal?.addEventListener("abort", () => fail(new Error("aborted"))));
    const h = createMarketHistories({ read: never, onChange: () => undefined });
    h.need([row(0)]);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(h.get(hex(1))).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.get(hex(1))).toEqual({ rows: [], incomplete: true });

    const endless: MarketActivityRead = async ({ cursor }) => marked([row(Number(cursor ?? 0))], { nextCursor: String(Number(cursor ?? 0) + 1) });
    const pages = vi.fn(endless);
    const h2 = createMarketHistories({ read: pages, onChange: () => undefined });
    h2.need([row(0)]);
    await vi.advanceTimersByTimeAsync(10);
    expect(pages).toHaveBeenCalledTimes(10);
    expect(h2.get(hex(1))?.incomplete).toBe(true);
  });
});

describe("history groups", () => {
  it("groups a market's rows under its full history, leaves account movements alone, newest group first", () => {
    const rebate = { type: "TAKER_REBATE", timestamp: Math.floor(NOW / 1000) - 30, usdcSize: 0.5 };
    const other = row(1, { conditionId: hex(2), title: "C v D" });
    const full = { rows: [row(0), row(3), row(4, { type: "REDEEM", usdcSize: 0 })], incomplete: false };
    const groups = historyGroups([row(0), rebate, other], (k) => (k === hex(1) ? full : k === hex(2) ? { rows: [], incomplete: true } : undefined));
    expect(groups.map((g) => [g.rows.length, g.movement, g.incomplete])).toEqual([
      [2, false, false],
      [1, true, false],
      [1, false, true],
    ]);
  });

  it.each<[string, Record<string, unknown>[], string]>([
    ["no prices", [{}], "—"],
    ["mean of 1 / price with 2 decimals", [{ price: 0.5 }, { price: 0.25 }], "3.00"],
    ["whole from 10 up", [{ price: 0.08 }], "13"],
  ])("average odds: %s", (_name, rows, expected) => expect(averageOdds(rows)).toBe(expected));

  it.each<[Record<string, unknown>, string]>([
    [{ type: "REWARD" }, "Rewards Pool"],
    [{ type: "MAKER_REBATE" }, "Rewards Pool"],
    [{ type: "BONUS", category: "Holding reward" }, "Rewards Pool"],
    [{ type: "USDC_MIGRATION" }, "Usdc migration"],
    [{}, "Account movement"],
  ])("an account movement %o is labelled %s", (r, label) => expect(movementLabel(r)).toBe(label));
});
