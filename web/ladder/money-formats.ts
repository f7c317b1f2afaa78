// Locale-aware money and number formats of a page, for the account session's currency. Pure: the
// platform's number formatter only, created once per kind and cached.

export interface LocationService {
  locale: string;
  currency: string;
  formatAmount(value?: number, decimals?: number): string;
  formatCurrency(value?: number, decimals?: number): string;
  formatCompactCurrency(value?: number): string;
  formatNumber(value: number): string;
  formatNumberOverwrite(value: number, decimals?: number, maxLength?: number): string;
  shortCurrency: string;
}

function tryFormatter(locale: string, options: Intl.NumberFormatOptions): Intl.NumberFormat | null {
  try {
    const f = new Intl.NumberFormat(locale, options);
    f.format(0);
    return f;
  } catch {
    return null;
  }
}

const englishCompact = new Map<number, Intl.NumberFormat>();
function compactEnglish(fractionDigits: number | null): Intl.NumberFormat {
  const key = fractionDigits ?? -1;
  let f = englishCompact.get(key);
  if (!f) {
    f = new Intl.NumberFormat(
      "en-US",
      fractionDigits === null
        ? { notation: "compact", maximumSignificantDigits: 3 }
        : { notation: "compact", maximumFractionDigits: fractionDigits, minimumFractionDigits: 0 },
    );
    englishCompact.set(key, f);
  }
  return f;
}

export function formatNumber(value: number): string {
  return compactEnglish(null).format(value);
}

export function formatNumberOverwrite(value: number, decimals = 2, maxLength = 5): string {
  if (value === 0) return "0";
  const plain = value.toFixed(decimals).replace(/(\.\d*?)0+$/, "$1").replace(/\.$/, "");
  if (plain.length <= maxLength) return plain;
  for (let d = decimals; d >= 0; d--) {
    const text = compactEnglish(d).format(value);
    if (text.length <= maxLength) return text;
  }
  return value.toExponential(0);
}

export function makeLocationService({ currencyCode = "GBP", localeCode = "en-US" }: { currencyCode?: string; localeCode?: string } = {}): LocationService {
  const wanted = String(localeCode).replace(/_/g, "-");
  const locale = tryFormatter(wanted, {}) ? wanted : "en-US";
  const display = String(currencyCode ?? "").trim().toUpperCase() || "USD";
  const currency = display === "USDC" ? "USD" : display;
  const cache = new Map<string, Intl.NumberFormat | null>();
  const formatter = (kind: string, options: Intl.NumberFormatOptions) => {
    if (!cache.has(kind)) cache.set(kind, tryFormatter(locale, options));
    return cache.get(kind) ?? null;
  };
  const fixed = (d: number) => ({ minimumFractionDigits: d, maximumFractionDigits: d, useGrouping: false });
  const money = (d: number) => formatter(`currency:${d}`, { style: "currency", currency, ...fixed(d) });
  const amount = (d: number) => formatter(`amount:${d}`, fixed(d))!;
  const supported = money(2) !== null;

  const formatAmount = (value = 0, decimals = 2) => amount(decimals).format(value);
  const formatCurrency = (value = 0, decimals = 2) => {
    const f = money(decimals);
    return f ? f.format(value) : `${formatAmount(value, decimals)} ${display}`;
  };
  const formatCompactCurrency = (value = 0) => {
    const f = formatter("compactCurrency", { style: "currency", currency, notation: "compact", maximumSignificantDigits: 3 });
    if (f) return f.format(value);
    const n = formatter("compact", { notation: "compact", maximumSignificantDigits: 3 })!;
    return `${n.format(value)} ${display}`;
  };
  const shortCurrency = supported ? money(0)!.format(0).replace(/[\d\s.,\u00a0\u202f]/g, "") : display;
  return Object.freeze({
    locale,
    currency: display,
    formatAmount,
    formatCurrency,
    formatCompactCurrency,
    formatNumber,
    formatNumberOverwrite,
    shortCurrency,
  });
}
