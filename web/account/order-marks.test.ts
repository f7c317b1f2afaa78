import { beforeEach, describe, expect, it } from "vitest";
import {
  armReadBackoff,
  clearOrderMarks,
  isCancelledOrder,
  isOwnCancelled,
  isReadBackoffActive,
  isRecentlyPlacedOrder,
  markOrderCancelled,
  markPendingCancel,
  markRecentlyPlaced,
  readBackoffRemainingMs,
  resetReadBackoff,
  armStanddown,
  clearStanddown,
} from "./order-marks";
import { compareBy, convertCurrency, convertStake, impliedOdds, impliedPercent, mapValues, parseJsonText, sideBadgeClass } from "./trading-constants";
import { isV2TokenOfCondition, normalizeV2OrderId, protocolOfToken, rememberV2Tokens, resetKnownV2TokensForTest } from "./protocol-v2";

beforeEach(() => {
  clearOrderMarks();
  resetReadBackoff();
  clearStanddown();
});

describe("order marks", () => {
  it("keeps a pending cancel for 45 s and a cancelled id until 4,000 newer ones push it out", () => {
    markPendingCancel(" a ", 0);
    expect(isOwnCancelled("a", 45_000)).toBe(true);
    expect(isOwnCancelled("a", 46_000)).toBe(false);
    markOrderCancelled("first", 0);
    for (let i = 0; i < 3_999; i++) markOrderCancelled(`o${i}`, 1);
    expect(isOwnCancelled("first", 10 ** 9)).toBe(true);
    markOrderCancelled("one-more", 2);
    expect(isCancelledOrder("first")).toBe(false);
    markPendingCancel("", 0);
    expect(isOwnCancelled("", 0)).toBe(false);
  });

  it("forgets a recently placed mark after 45 s", () => {
    markRecentlyPlaced("tok", 1_000);
    expect(isRecentlyPlacedOrder("tok", 46_000)).toBe(true);
    expect(isRecentlyPlacedOrder("tok", 46_001)).toBe(false);
  });
});

describe("read back-off", () => {
  it("ignores an arm within 5 s and steps 15 s then 45 s, each times 0.5 to 1", () => {
    expect(armReadBackoff({}, 0, () => 0)).toBe(7_500);
    expect(armReadBackoff({}, 3_000, () => 0)).toBe(0);
    expect(armReadBackoff({}, 6_000, () => 1)).toBe(45_000);
    expect(readBackoffRemainingMs(6_000)).toBe(45_000);
    expect(isReadBackoffActive(51_001)).toBe(false);
    armStanddown();
    expect(isReadBackoffActive(51_001)).toBe(true);
  });

  it("raises the delay to the venue's wait, capped at 180 s", () => {
    expect(armReadBackoff({ retryAfterMs: 300_000 }, 0, () => 0)).toBe(180_000);
  });
});

describe("second-protocol ids", () => {
  it("reads order ids and condition tokens", () => {
    const id = `0x${"ab".repeat(31)}00`;
    expect(normalizeV2OrderId(id)).toBe(`0x${"ab".repeat(31)}`);
    expect(normalizeV2OrderId(`0x${"ab".repeat(31)}01`)).toBeNull();
    expect(isV2TokenOfCondition("0x0", "1")).toBe(false);
    expect(isV2TokenOfCondition("0x10", "17")).toBe(true);
    expect(isV2TokenOfCondition("0x10", "18")).toBe(false);
  });

  it("keeps at most 50,000 tokens, dropping the oldest", () => {
    resetKnownV2TokensForTest();
    rememberV2Tokens(Array.from({ length: 50_001 }, (_, i) => String(i)), "V2");
    expect(protocolOfToken("0")).toBeNull();
    expect(protocolOfToken("50000")).toBe("v2");
    rememberV2Tokens(["x"], "v1");
    expect(protocolOfToken("x")).toBeNull();
  });
});

describe("stake helpers", () => {
  it.each([
    [{ side: "back", odd: 0.25, size: 10, betType: "profit" }, "3.33", "10.00"],
    [{ side: "lay", odd: 0.25, size: 10, betType: "liability" }, "10.00", "3.33"],
    [{ side: "back", odd: 3, size: 10, betType: "exposure" }, "5.00", "10.00"],
    [{ side: "lay", odd: 3, size: 10, betType: "stake" }, "10.00", "20.00"],
  ])("converts %j", (args, stake, profitLiability) => {
    expect(convertStake(args)).toEqual({ odd: args.odd, stake, profitLiability });
  });

  it("writes implied odds and percentages", () => {
    expect(impliedOdds(0.4)).toBe("2.50");
    expect(impliedOdds(0)).toBe("");
    expect(impliedPercent(4)).toBe(25);
    expect(impliedPercent("-")).toBe(0);
  });
});

describe("small helpers", () => {
  it("converts, compares and maps", () => {
    const rates = { EUR: { rate: 1.1666 } };
    expect(convertCurrency(10, { currencyExchangeRates: rates, currencyCode: "EUR" })).toBe(11.67);
    expect(convertCurrency(10, { currencyExchangeRates: rates, currencyCode: "GBP" })).toBe(10);
    expect([{ n: "10" }, { n: "9" }].sort(compareBy("n")).map((r) => r.n)).toEqual(["9", "10"]);
    expect([{ n: "10" }, { n: "9" }].sort(compareBy("n", "text")).map((r) => r.n)).toEqual(["10", "9"]);
    expect([sideBadgeClass("LAY"), sideBadgeClass("back", true), sideBadgeClass("x")]).toEqual(["bg-red-400", "bg-blue-600", "bg-yellow-400"]);
    expect(mapValues({ a: 1, b: 2 }, (v, k) => `${k}${v}`)).toEqual({ a: "a1", b: "b2" });
    expect(mapValues({ a: 1 }, 0)).toEqual({ a: 0 });
    expect([parseJsonText('{"a":1}'), parseJsonText("not json"), parseJsonText("")]).toEqual([{ a: 1 }, "not json", ""]);
  });
});
