import { describe, expect, it } from "vitest";
import { CRYPTO_COINS, cryptoWindowBounds, easternToUtc, type TargetKind } from "./crypto-markets";
import { isTargetCandidate, matchesCoinSearch, targetRow, upDownRow } from "./crypto-rows";

const btc = CRYPTO_COINS[0]!;
const HOUR = 3_600_000;

describe("price-target candidates", () => {
  const market = { groupItemTitle: "↑ $120k", clobTokenIds: '["a","b"]', outcomes: '["Yes","No"]', outcomePrices: '["0.12","0.88"]' };
  const week = cryptoWindowBounds("1w", easternToUtc(2026, 3, 11, 12));
  const month = cryptoWindowBounds("1mo", easternToUtc(2026, 3, 11, 12));
  const year = cryptoWindowBounds("1y", easternToUtc(2026, 3, 11, 12));
  const now = easternToUtc(2026, 3, 11, 12);
  const ev = (b: { end: number }, title: string, extra: Record<string, unknown> = {}) => ({
    title, slug: "what-price-will-bitcoin-hit-x", endDate: new Date(b.end).toISOString(), startDate: new Date(now - 24 * HOUR).toISOString(), markets: [market], ...extra,
  });
  it.each<[string, TargetKind, typeof week, Record<string, unknown>, boolean]>([
    ["a week named by its days", "weekly", week, ev(week, "What price will Bitcoin hit March 9-15?"), true],
    ["a week with spaces around the dash", "weekly", week, ev(week, "What price will Bitcoin hit March 9 – 15?"), true],
    ["another week's days", "weekly", week, ev(week, "What price will Bitcoin hit March 2-8?"), false],
    ["a week ending 4 hours off", "weekly", week, ev({ end: week.end + 4 * HOUR }, "What price will Bitcoin hit March 9-15?"), false],
    ["a week ending 3 hours off", "weekly", week, ev({ end: week.end - 3 * HOUR }, "What price will Bitcoin hit March 9-15?"), true],
    ["closed", "weekly", week, ev(week, "What price will Bitcoin hit March 9-15?", { closed: true }), false],
    ["starting after now", "weekly", week, ev(week, "What price will Bitcoin hit March 9-15?", { startDate: new Date(now + 1).toISOString() }), false],
    ["without target markets", "weekly", week, ev(week, "What price will Bitcoin hit March 9-15?", { markets: [{ ...market, groupItemTitle: "Other" }] }), false],
    ["a month named with in", "monthly", month, ev(month, "What price will Bitcoin hit in March?"), true],
    ["a month without in", "monthly", month, ev(month, "What price will Bitcoin hit March?"), false],
    ["a year named with in", "yearly", year, ev(year, "What price will Bitcoin hit in 2026?"), true],
    ["a year by its before slug", "yearly", year, ev(year, "Bitcoin price targets", { slug: "what-price-will-bitcoin-hit-before-2027" }), true],
    ["another year", "yearly", year, ev(year, "What price will Bitcoin hit in 2025?"), false],
  ])("%s: %s", (_name, kind, bounds, event, ok) => expect(isTargetCandidate(event, kind, bounds, now)).toBe(ok));

  it("the row shows the nearest level above and below the live price with their Yes prices", () => {
    const m = (t: string, yes: string) => ({ ...market, groupItemTitle: t, outcomePrices: `["${yes}","0"]` });
    const row = targetRow({ markets: [m("↑ $120k", "0.12"), m("↑ $110k", "0.3"), m("↓ $90k", "0.25"), m("↓ $80k", "0.1")] }, 100_000);
    expect([row.above?.levelText, row.above?.yes, row.below?.levelText, row.below?.yes, row.levels]).toEqual(["$110,000", "30¢", "$90,000", "25¢", 4]);
  });
});

describe("the up-or-down row", () => {
  const bounds = cryptoWindowBounds("15m", Date.UTC(2026, 2, 3, 15, 0));
  const event = (book?: unknown) => ({
    eventMetadata: { priceToBeat: 100_000 },
    markets: [{ outcomes: '["Up","Down"]', outcomePrices: '["0.61","0.39"]', clobTokenIds: '["u","d"]' }],
    ...(book as object),
  });
  it.each([
    ["listed price without a book", null, "61¢", "39¢"],
    ["midpoint of a narrow book", { bid: 0.5, ask: 0.56, last: 0.9 }, "53¢", "47¢"],
    ["last trade when the spread is 0.12", { bid: 0.44, ask: 0.56, last: 0.7 }, "70¢", "30¢"],
  ])("%s", (_name, book, up, down) => {
    const row = upDownRow({ coin: btc, windowId: "15m", bounds, isCurrent: true, event: event(), livePrice: 101_000, book });
    expect([row.up, row.down, row.toBeat, row.change, row.live, row.liveKey]).toEqual([up, down, "$100,000.00", "+1.00%", "$101,000.00", "btc/usd@twap60"]);
  });
  it("the next window's row has no price to beat and no change", () => {
    const row = upDownRow({ coin: btc, windowId: "15m", bounds, isCurrent: false, event: event(), livePrice: 101_000, book: null });
    expect([row.toBeat, row.change]).toEqual([null, null]);
  });
});

it.each([
  ["btc", "BTC", true],
  ["bit", "BTC", true],
  ["dogecoin", "DOGE", true],
  ["zz", "BTC", false],
  ["  ", "ZEC", true],
])("search %j matches %s: %s", (q, ticker, ok) => expect(matchesCoinSearch(CRYPTO_COINS.find((c) => c.ticker === ticker)!, q)).toBe(ok));
