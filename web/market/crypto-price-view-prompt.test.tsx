import { describe, expect, it } from "vitest";
import { cryptoPromptStep, priceViewPreview } from "./crypto-price-view-prompt";

describe("the crypto price-view question", () => {
  it.each([
    ["an answered question", { crypto: { priceViewChosen: true }, global: { priceDisplayType: "impliedOdds" } }, true, null],
    ["a user who already reads cents", { global: { priceDisplayType: "cents" } }, false, "record"],
    ["a user of another format", { global: { priceDisplayType: "percentage" } }, true, "ask"],
    ["a market whose runners have not arrived", { global: { priceDisplayType: "percentage" } }, false, null],
    ["a user of the old odds setting", { global: { oddsDisplayType: "cents" } }, true, "record"],
  ])("%s", (_, settings, hasRunners, step) => expect(cryptoPromptStep(settings, hasRunners)).toBe(step));

  it.each([
    ["cents", ["63¢", "62¢", "61¢"]],
    // Decimal odds are 1 / p to two places.
    ["impliedOdds", [1 / 0.63, 1 / 0.62, 1 / 0.61].map((x) => x.toFixed(2))],
  ])("previews %s on 0.63, 0.62 and 0.61", (type, texts) => expect(priceViewPreview(type)).toEqual(texts));
});
