import { describe, expect, it } from "vitest";
import { ageBadge, holderTags, normalizeTagThresholds, passesTagFilter, pnlBadge, tagFilterActive } from "./holder-tags";

describe("tag thresholds and tags", () => {
  it("normalise stored thresholds: non-numbers take defaults, the rest are rounded and clamped", () => {
    const cases: Array<[unknown, object]> = [
      [{ smartPnl: "x", smartTrades: -5, botTrades: 0 }, { smartPnl: 100000, smartTrades: 0, botTrades: 1 }],
      [{ smartPnl: "", smartTrades: null, botTrades: Infinity }, { smartPnl: 100000, smartTrades: 100, botTrades: 10000 }],
      [{ smartPnl: 2e12, smartTrades: 12.6, botTrades: 5e9 }, { smartPnl: 1e9, smartTrades: 13, botTrades: 1e8 }],
      [null, { smartPnl: 100000, smartTrades: 100, botTrades: 10000 }],
    ];
    for (const [raw, want] of cases) expect(normalizeTagThresholds(raw)).toEqual(want);
  });

  it("mark smart money, bots and labelled wallets", () => {
    const cases: Array<[object, unknown, { smart: boolean; bot: boolean; manual: boolean; known: boolean }]> = [
      [{ pnl: 150000, trades: 99 }, null, { smart: false, bot: false, manual: false, known: true }],
      [{ pnl: 150000, trades: 100 }, null, { smart: true, bot: false, manual: false, known: true }],
      [{ pnl: -9e6, trades: 10000 }, null, { smart: false, bot: true, manual: false, known: true }],
      [{ pnl: 1e9, trades: 1e6 }, "pink", { smart: false, bot: false, manual: true, known: true }],
      [{ pnl: 0, trades: 0 }, "blue", { smart: true, bot: false, manual: true, known: true }],
      [{ pnl: 1e9, trades: 1e6 }, "amber", { smart: false, bot: true, manual: true, known: true }],
      [{ pnl: 1e9, trades: "" }, null, { smart: false, bot: false, manual: false, known: false }],
      [{ pnl: 1e9, trades: 200 }, "nonsense", { smart: true, bot: false, manual: false, known: true }],
    ];
    for (const [m, label, want] of cases) expect(holderTags(m, label)).toEqual(want);
    const smartBot = holderTags({ pnl: 200000, trades: 20000 }, null);
    expect(passesTagFilter(smartBot, { smartOnly: true })).toBe(true);
    expect(passesTagFilter(smartBot, { hideBots: true })).toBe(false);
    expect(tagFilterActive({})).toBe(false);
    expect(tagFilterActive({ hideBots: true })).toBe(true);
  });
});

describe("badges", () => {
  it("put P&L on its tier edges", () => {
    const cases: Array<[unknown, string | undefined]> = [
      [-50000, "#b91c1c"], [-49999, "#f87171"], [-1000, "#eab308"], [999.99, "#eab308"],
      [1000, "#22c55e"], [10000, "#15803d"], [99999, "#15803d"], [100000, "#a855f7"], [null, undefined], ["", undefined],
    ];
    for (const [pnl, color] of cases) expect(pnlBadge(pnl).color).toBe(color);
  });

  it("show account age in days, months or a year and more", () => {
    const cases: Array<[unknown, string, string | undefined]> = [
      [31.6, "32d", "recent"], [32, "1m", "older"], [364, "12m", "older"], [365, "1y+", "older"], [400, "1y+", "older"],
      [0, "0d", "recent"], [undefined, "", undefined],
    ];
    for (const [days, emoji, group] of cases) expect(ageBadge(days)).toEqual(group ? { emoji, group } : { emoji });
  });
});
