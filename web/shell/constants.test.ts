import { describe, expect, it } from "vitest";
import {
  decodeWindowLabelId,
  encodeWindowLabelId,
  flagEmoji,
  isBackSide,
  isBuySide,
  isChartsOrInsightLabel,
  isFullyMatched,
  isLaySide,
  isLiveUnmatched,
  isMainWindowLabel,
  isMarketChartsLabel,
  isMarketInsightLabel,
  isMarketViewLabel,
  isSingleLadderLabel,
  isSellSide,
  isSoccerEventType,
  isTennisEventType,
  LANGUAGES,
  marketChartsLabel,
  marketIdFromLabel,
  marketInsightLabel,
  marketViewLabel,
  radarWindowLabel,
  singleLadderLabel,
  TOO_MANY_MARKETS_ERROR,
} from "./constants";

describe("window labels", () => {
  const view = marketViewLabel("1.234");
  const ladder = singleLadderLabel("1.234", 47972);
  const charts = marketChartsLabel("1.234", 47972);
  const insight = marketInsightLabel("1.234");

  it("builds the label shapes with __dot__ for the market id", () => {
    expect([view, ladder, charts, insight, radarWindowLabel("ab.c/1 _-x")]).toEqual([
      "1__dot__234:::marketView",
      "1__dot__234::::47972",
      "1__dot__234::::marketChartsView::::47972",
      "1__dot__234::::marketInsightView::::all",
      "radar-abc1_-x",
    ]);
  });

  it.each([
    // label, main, view, charts, insight, charts-or-insight, contains "::::", single ladder
    ["main", true, false, false, false, false, false, false],
    [view, false, true, false, false, false, false, false],
    [ladder, false, false, false, false, false, true, true],
    [charts, false, false, true, false, true, true, false],
    [insight, false, false, false, true, true, true, false],
    ["radar-42", false, false, false, false, false, false, false],
    ["Main", false, false, false, false, false, false, false],
    ["", false, false, false, false, false, false, false],
  ])("%s", (label, main, mv, ch, ins, either, quad, single) => {
    expect([
      isMainWindowLabel(label),
      isMarketViewLabel(label),
      isMarketChartsLabel(label),
      isMarketInsightLabel(label),
      isChartsOrInsightLabel(label),
      label.includes("::::"),
      isSingleLadderLabel(label),
    ]).toEqual([main, mv, ch, ins, either, quad, single]);
  });

  it("never throws on values that are not text", () => {
    for (const odd of [undefined, null, 42, { toString: () => "main" }, Symbol.iterator.description]) {
      expect(() => [isMainWindowLabel(odd), isMarketViewLabel(odd), isChartsOrInsightLabel(odd)]).not.toThrow();
    }
    expect(isMainWindowLabel({ toString: () => "main" })).toBe(true);
  });

  it.each(["1.234", "1.2.3", "a__b", "", "x.", ".y"])("__dot__ round trip of %j", (id) => {
    expect(decodeWindowLabelId(encodeWindowLabelId(id))).toBe(id);
    expect(encodeWindowLabelId(id)).not.toContain(".");
  });

  it("takes the decoded market id out of every market label", () => {
    for (const label of [view, ladder, charts, insight]) expect(marketIdFromLabel(label)).toBe("1.234");
  });
});

describe("sides and event types", () => {
  it.each([
    ["BACK", true, false, true, false],
    ["Buy", false, false, true, false],
    ["back", true, false, true, false],
    ["LAY", false, true, false, true],
    ["sell", false, false, false, true],
    [undefined, false, false, false, false],
  ])("%s", (side, back, lay, buy, sell) => {
    expect([isBackSide(side), isLaySide(side), isBuySide(side), isSellSide(side)]).toEqual([back, lay, buy, sell]);
  });

  it("event-type ids match as number or text", () => {
    expect([isSoccerEventType(1), isSoccerEventType("1"), isTennisEventType(2), isTennisEventType("1")]).toEqual([
      true,
      true,
      true,
      false,
    ]);
  });
});

describe("bet states", () => {
  it.each([
    [{ sizeRemaining: 0.004 }, false],
    [{ sizeRemaining: 3, sizeMatched: 1000 }, false],
    [{ sizeRemaining: 3, sizeMatched: 100 }, true],
    [{ size_remaining: 6, size_matched: 1000 }, true],
    [{ sizeRemaining: "abc" }, false],
    [{ sizeRemaining: 1 }, true],
    [{}, false],
  ])("live unmatched %j -> %s", (bet, live) => {
    expect(isLiveUnmatched(bet)).toBe(live);
  });

  it.each([
    [{ status: "failed", _fullMatched: true, sizeMatched: 10 }, false],
    [{ _lifecycleStatus: "failed", _fullMatched: true, sizeMatched: 10, side: "BACK", status: "EXECUTION_COMPLETE" }, false],
    [{ _lifecycleStatus: "FAILED", _fullMatched: true, sizeMatched: 10 }, false],
    [{ _lifecycleStatus: "mined", _fullMatched: true, sizeMatched: 10, status: "EXECUTION_COMPLETE" }, true],
    [{ _fullMatched: true, sizeMatched: 10 }, true],
    [{ _fullMatched: true, sizeMatched: 0, bspLiability: 3 }, true],
    [{ _fullMatched: true, sizeMatched: 0 }, false],
    [{ size: 10, sizeMatched: 7, sizeVoided: 3, sizeRemaining: 0, status: "EC" }, true],
    [{ size: 0.3, sizeMatched: 0.1, sizeVoided: 0.2, sizeRemaining: 0, status: "EXECUTION_COMPLETE" }, true],
    [{ size: 10, sizeMatched: 10, sizeVoided: 0, sizeRemaining: 0, status: "EC" }, false],
    [{ size: 10, sizeMatched: 6, sizeVoided: 3, sizeRemaining: 0, status: "EC" }, false],
    [{ size: 10, sizeMatched: 7, sizeVoided: 3, sizeRemaining: 0, status: "E" }, false],
  ])("fully matched %j -> %s", (bet, full) => {
    expect(isFullyMatched(bet)).toBe(full);
  });
});

describe("tables", () => {
  it("languages in picker order with their flags", () => {
    expect(LANGUAGES.map((l) => [l.key, l.nativeName, l.countryCode])).toEqual([
      ["en", "English", "GB"],
      ["pt", "Português", "BR"],
      ["it", "Italiano", "IT"],
      ["es", "Español", "ES"],
    ]);
    expect(flagEmoji("GB")).toBe("\u{1F1EC}\u{1F1E7}");
    expect(LANGUAGES[1]?.icon).toBe("\u{1F1E7}\u{1F1F7}");
  });

  it("the open-markets error names the limit", () => {
    expect(TOO_MANY_MARKETS_ERROR).toBe("10 markets open — close one to open another");
  });
});
