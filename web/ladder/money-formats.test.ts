import { describe, expect, it } from "vitest";
import { formatNumber, formatNumberOverwrite, makeLocationService } from "./money-formats";

describe("money formats", () => {
  it("formats the venue's dollar as dollars without grouping", () => {
    const s = makeLocationService({ currencyCode: " usdc ", localeCode: "en_US" });
    expect(s.formatCurrency(1234.5)).toBe("$1234.50");
    expect(s.shortCurrency).toBe("$");
    expect(s.formatAmount(1234.5, 1)).toBe("1234.5");
    expect(s.currency).toBe("USDC");
  });

  it("places the symbol by the locale and falls back to the code when a currency is unknown", () => {
    expect(makeLocationService({ currencyCode: "EUR", localeCode: "de-DE" }).formatCurrency(2.5)).toBe("2,50\u00a0€");
    const odd = makeLocationService({ currencyCode: "NOT-A-CODE", localeCode: "en-US" });
    expect(odd.formatCurrency(2.5)).toBe("2.50 NOT-A-CODE");
    expect(odd.shortCurrency).toBe("NOT-A-CODE");
    expect(makeLocationService({ currencyCode: "" }).currency).toBe("USD");
  });

  it.each([
    [0, "0"],
    [1.5, "1.5"],
    [123456, "123K"],
    [12.3456, "12.35"],
    [-12.5, "-12.5"],
    [1234.5, "1.23K"],
    [1e30, "1e+30"],
  ])("short number of %d is %s", (value, text) => {
    expect(formatNumberOverwrite(value)).toBe(text);
  });

  it("shortens with three significant digits", () => {
    expect(formatNumber(1234)).toBe("1.23K");
  });
});
