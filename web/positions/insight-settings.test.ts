import { describe, expect, it } from "vitest";
import { INSIGHT_SETTINGS, readInsightSetting, writeInsightSetting } from "./insight-settings";

const store = (items: Record<string, string> = {}) => ({
  items,
  getItem: (k: string) => items[k] ?? null,
  setItem: (k: string, v: string) => void (items[k] = v),
});

describe("insight settings", () => {
  it("read stored values through their normalisers, falling back on bad or missing text", () => {
    const cases: Array<[keyof typeof INSIGHT_SETTINGS, string | undefined, unknown]> = [
      ["holderCount", "30", 30],
      ["holderCount", "7", 20],
      ["holderCount", "{bad", 20],
      ["entriesKept", "100", 100],
      ["entriesKept", '"50"', 25],
      ["flowMinutes", "60", 60],
      ["flowMinutes", undefined, 15],
      ["bigTrades", JSON.stringify({ mode: "usd", pct: 7, minUsd: 2e12 }), { mode: "usd", pct: 10, minUsd: 1e9 }],
      ["bigTrades", JSON.stringify({ mode: "x", pct: 15, minUsd: 0.4 }), { mode: "pct", pct: 15, minUsd: 1000 }],
      ["tagThresholds", JSON.stringify({ smartPnl: "x", smartTrades: -5, botTrades: 0 }), { smartPnl: 100000, smartTrades: 0, botTrades: 1 }],
    ];
    for (const [key, text, want] of cases) {
      const s = INSIGHT_SETTINGS[key];
      expect([key, text, readInsightSetting(s as never, store(text === undefined ? {} : { [s.key]: text }))]).toEqual([key, text, want]);
    }
    const failing = { getItem: () => { throw new Error("no storage"); }, setItem: () => { throw new Error("full"); } };
    expect(readInsightSetting(INSIGHT_SETTINGS.holderCount, failing)).toBe(20);
    expect(writeInsightSetting(INSIGHT_SETTINGS.holderCount, 13, failing)).toBe(20);
    const s = store();
    expect(writeInsightSetting(INSIGHT_SETTINGS.entriesKept, 50, s)).toBe(50);
    expect(s.items).toEqual({ sonarEntriesKept: "50" });
  });
});
