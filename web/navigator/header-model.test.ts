import { afterEach, expect, it, vi } from "vitest";
import { balanceFigures, createFundsRefresher, exchangeFigures, isVenueExchange, staleAgeText, updateBadge } from "./header-model";

afterEach(() => vi.useRealTimers());

it.each([
  ["cash 0, positions unknown", { cashBalance: 0 }, { portfolio: "-- USDC", cash: "0.00 USDC" }],
  ["collateral stands in for cash", { collateralBalance: 12.5, positionsValue: 7.5 }, { portfolio: "20.00 USDC", cash: "12.50 USDC" }],
  ["the portfolio value stands in for positions", { cashBalance: 1, portfolioValue: 2 }, { portfolio: "3.00 USDC", cash: "1.00 USDC" }],
])("portfolio and cash: %s", (_name, funds, expected) => expect(balanceFigures(funds)).toMatchObject(expected));

it.each([
  [0.009, null],
  [0.01, "0.01 USDC"],
])("USDC.e of %d shows %j", (v, shown) => expect(balanceFigures({ usdcEBalance: v }).usdcE).toBe(shown));

it.each([
  [0, null],
  [0.5, "0.50 USDC"],
])("redeemable of %d shows %j", (v, shown) => expect(balanceFigures({ redeemableValue: v }).redeemable).toBe(shown));

it.each([
  [95_000, "1m"],
  [40_000, "40s"],
  [60_000, "1m"],
  [null, null],
])("a stale balance aged %j reads %j", (ms, text) => expect(staleAgeText(ms)).toBe(text));

it("marks the stale balance with its age", () =>
  expect(balanceFigures({ cashBalance: 1, _balanceStale: true, _balanceStaleAgeMs: 95_000 })).toMatchObject({ balanceStale: true, staleAge: "1m" }));

it.each([
  ["no update", { hasUpdate: false }, null],
  ["critical without a version", { hasUpdate: true, isCritical: true }, { text: "Update Required", title: "Critical update — install now", tone: "critical" }],
  ["critical with a version", { hasUpdate: true, severity: "critical", version: "2.1.0" }, { text: "2.1.0 Required", title: "Critical update — install now", tone: "critical" }],
  ["ready to restart", { hasUpdate: true, version: "2.1.0", downloadState: { status: "ready" } }, { text: "Restart for 2.1.0", title: "Click to install 2.1.0", tone: "fresh" }],
  ["downloading", { hasUpdate: true, version: "2.1.0", severity: "aged", downloadState: { status: "downloading", percent: 42.4 } }, { text: "Downloading 42%", title: "Click to install 2.1.0", tone: "aged" }],
  ["plain", { hasUpdate: true, version: "2.1.0" }, { text: "2.1.0 Ready", title: "Click to install 2.1.0", tone: "fresh" }],
])("update badge: %s", (_name, u, badge) => expect(updateBadge(u)).toEqual(badge));

it("reads the funds once at a time, and every 30 s while visible", async () => {
  vi.useFakeTimers();
  let visible = true;
  let release: (() => void) | null = null;
  const read = vi.fn(() => new Promise<number>((ok) => (release = () => ok(read.mock.calls.length))));
  const f = createFundsRefresher({ read, visible: () => visible });
  f.start();
  void f.refresh();
  expect([read.mock.calls.length, f.getSnapshot().refreshing]).toEqual([1, true]);
  release!();
  await vi.advanceTimersByTimeAsync(0);
  expect(f.getSnapshot()).toEqual({ funds: 1, refreshing: false });
  await vi.advanceTimersByTimeAsync(30_000);
  expect(read).toHaveBeenCalledTimes(2);
  release!();
  visible = false;
  await vi.advanceTimersByTimeAsync(30_000);
  expect(read).toHaveBeenCalledTimes(2);
  f.stop();
});

it.each([
  ["figures", { availableToBetBalance: 12.5, exposure: 3 }, { balance: "12.50 USDC", exposure: "3.00 USDC", balanceStale: false }],
  ["missing figures read as nothing owed", {}, { balance: "0.00 USDC", exposure: "0.00 USDC" }],
  ["a stale balance keeps its age", { availableToBetBalance: 1, _balanceStale: true, _balanceStaleAgeMs: 40_000 }, { balanceStale: true, staleAge: "40s" }],
])("another exchange's line: %s", (_name, funds, expected) => expect(exchangeFigures(funds)).toMatchObject(expected));

it.each([
  ["polymarket", true],
  [" Polymarket ", true],
  [undefined, true],
  ["betfair", false],
])("exchange %j is the venue: %s", (name, venue) => expect(isVenueExchange(name)).toBe(venue));
