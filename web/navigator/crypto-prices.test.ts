import { afterEach, describe, expect, test, vi } from "vitest";
import { CRYPTO_COINS, cryptoWindowBounds, easternToUtc } from "./crypto-markets";
import { createBookPricePoller, nearestTargets, targetLevelOf, targetSlugs } from "./crypto-prices";

afterEach(() => vi.useRealTimers());
const btc = CRYPTO_COINS[0]!;

describe("book prices", () => {
  test("every 3 s, last trades on every third read, failures double the wait to 30 s, only changes published", async () => {
    vi.useFakeTimers();
    const t0 = Date.now();
    const reads: number[] = [];
    const lastReads: number[] = [];
    let fail = false;
    let bid = 0.4;
    const published: unknown[] = [];
    const poller = createBookPricePoller({
      tokenIds: ["1"],
      onChange: (p) => published.push(p),
      readPrices: async () => {
        reads.push(Date.now() - t0);
        if (fail) throw new Error("down");
        return { "1": { bid, ask: 0.45 } };
      },
      readLast: async () => {
        lastReads.push(Date.now() - t0);
        return { "1": 0.42 };
      },
      visible: () => true,
    });
    await vi.advanceTimersByTimeAsync(9_000);
    expect(reads).toEqual([0, 3_000, 6_000, 9_000]);
    expect(lastReads).toEqual([0, 9_000]);
    expect(published).toEqual([{ "1": { bid: 0.4, ask: 0.45, last: 0.42 } }]);
    fail = true;
    await vi.advanceTimersByTimeAsync(3_000 + 6_000 + 12_000 + 24_000 + 30_000 + 30_000);
    expect(reads.slice(4)).toEqual([12_000, 18_000, 30_000, 54_000, 84_000, 114_000]);
    fail = false;
    bid = 0.41;
    await vi.advanceTimersByTimeAsync(30_000);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(reads.slice(10)).toEqual([144_000, 147_000]);
    expect(published).toHaveLength(2);
    poller.stop();
  });
});

describe("price targets", () => {
  test.each([
    ["weekly", easternToUtc(2026, 3, 11, 12), ["what-price-will-bitcoin-hit-march-9-15-2026"]],
    ["weekly", easternToUtc(2026, 4, 1, 12), ["what-price-will-bitcoin-hit-march-30-april-5-2026"]],
    ["weekly", easternToUtc(2026, 12, 30, 12), ["what-price-will-bitcoin-hit-december-28-january-3-2026", "what-price-will-bitcoin-hit-december-28-january-3-2027"]],
    ["monthly", easternToUtc(2026, 11, 15), ["what-price-will-bitcoin-hit-in-november-2026"]],
    ["yearly", easternToUtc(2026, 6, 1), ["what-price-will-bitcoin-hit-before-2027"]],
  ] as const)("%s at %s", (kind, at, slugs) => {
    const id = kind === "weekly" ? "1w" : kind === "monthly" ? "1mo" : "1y";
    expect(targetSlugs(btc, kind, cryptoWindowBounds(id, at))).toEqual(slugs);
  });

  test("levels from arrows and questions; the nearest above and below the live price", () => {
    const mk = (groupItemTitle: string, question = "", extra = {}) => ({ groupItemTitle, question, clobTokenIds: ["a", "b"], ...extra });
    expect(targetLevelOf(mk("↑ $120k"))).toMatchObject({ direction: "up", level: 120_000 });
    expect(targetLevelOf(mk("", "Will Bitcoin dip to $80,000 in March?"))).toMatchObject({ direction: "down", level: 80_000 });
    expect(targetLevelOf(mk("↑ 1m", "", { clobTokenIds: ["a"] }))).toBeNull();
    const markets = [mk("↑ $110k"), mk("↑ $120k"), mk("↑ $110k"), mk("↓ $90k"), mk("↓ $80k"), mk("", "Will Bitcoin reach $150k?")];
    const n = nearestTargets(markets, 100_000);
    expect([n.above?.level, n.below?.level, n.levels]).toEqual([110_000, 90_000, 5]);
    expect(nearestTargets(markets, 200_000).above).toBeNull();
  });
});
