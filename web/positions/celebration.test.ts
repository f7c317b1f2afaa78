import { describe, expect, it } from "vitest";
import { t } from "../shell/translations";
import { decideCelebration, readCelebrationRecord, tierBoxTexts, writeCelebrationRecord } from "./celebration";
import type { TierInfo } from "./fee-model";

const NOW = Date.UTC(2026, 11, 1);
const TIERS = [
  { tier: 0, name: "None", threshold: 0, rebate: 0, bonus: 0 },
  { tier: 1, name: "Bronze", threshold: 2000, rebate: 3, bonus: 10 },
  { tier: 3, name: "Gold", threshold: 200000, rebate: 18, bonus: 250 },
];
const gold: TierInfo = { tier: 3, name: "Gold", rebate: 18, wv30d: 250_000, progress: 0.1, next: null };
const pay = (usdcSize: number, timestamp: number) => ({ type: "MAKER_REBATE" as const, usdcSize, timestamp, transactionHash: "" });

describe("rewards popup", () => {
  it("shows the tier box when the tier rose from Bronze to Gold", () => {
    const d = decideCelebration({ lastSeenRewardTs: 100, lastSeenTier: 1 }, [], gold, NOW, TIERS);
    expect(d.show).toBe(true);
    expect(tierBoxTexts(d.tierChange!, t)).toEqual(["Taker tier: Bronze to Gold", "18% of every taker fee now comes back to you."]);
    expect(d.next).toEqual({ lastSeenRewardTs: 100, lastSeenTier: 3 });
  });

  it.each([
    ["first look stores the newest payment and tier, shows nothing", null, [pay(1, 500)], { show: false, next: { lastSeenRewardTs: 500, lastSeenTier: 3 } }],
    ["payments of 0.004 show nothing and do not advance", { lastSeenRewardTs: 100, lastSeenTier: 3 }, [pay(0.004, 200)], { show: false, changed: false, next: { lastSeenRewardTs: 100, lastSeenTier: 3 } }],
    ["new payments advance to the newest", { lastSeenRewardTs: 100, lastSeenTier: 3 }, [pay(1, 300), pay(2, 200), pay(5, 50)], { show: true, total: 3, next: { lastSeenRewardTs: 300, lastSeenTier: 3 } }],
    ["a lower tier is stored silently", { lastSeenRewardTs: 100, lastSeenTier: 5 }, [], { show: false, changed: true, tierChange: null, next: { lastSeenRewardTs: 100, lastSeenTier: 3 } }],
  ])("%s", (_n, stored, entries, want) => expect(decideCelebration(stored, entries, gold, NOW, TIERS)).toMatchObject(want));

  it("reads only a well-formed record", () => {
    const map = new Map<string, string>();
    const storage = { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
    writeCelebrationRecord(storage, "0xAB", { lastSeenRewardTs: 5, lastSeenTier: 2 });
    expect(map.has("quorvellan-celebration-0xab")).toBe(true);
    expect(readCelebrationRecord(storage, "0xab")).toEqual({ lastSeenRewardTs: 5, lastSeenTier: 2 });
    map.set("quorvellan-celebration-0xab", '{"lastSeenRewardTs":-1}');
    expect(readCelebrationRecord(storage, "0xab")).toBeNull();
  });
});
