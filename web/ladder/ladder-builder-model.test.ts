import { describe, expect, it } from "vitest";
import { changedBadge, chooseLookChanges, previewRowCount, previewWidth, sampleLadder, searchLayoutPaths, shownColour, toggleColumnChanges } from "./ladder-builder-model";

const mg = (over: Record<string, unknown>) => ({ marketGlobal: { ladderLook: "dark-v2", ladderFont: "geist", ladderFontByLook: {}, ...over } });
const written = (changes: { path: string; value?: unknown }[]) => Object.fromEntries(changes.map((c) => [c.path.split(".")[1], c.value]));

describe("ladder builder controls", () => {
  it.each([
    ["remembers a chosen font and starts the new look on its own", mg({ ladderFont: "jetbrains-mono" }), "web-trading", { ladderFontByLook: { "dark-v2": "jetbrains-mono" }, ladderLook: "web-trading", ladderFont: "ibm-plex-mono" }],
    ["does not remember the old look's starting font", mg({}), "dark-beach", { ladderFontByLook: {}, ladderLook: "dark-beach", ladderFont: "rubik" }],
    ["does not remember the system font", mg({ ladderFont: "system" }), "dark-legacy", { ladderFontByLook: {}, ladderLook: "dark-legacy", ladderFont: "system" }],
    ["brings back the font remembered for the new look, keeping an older memory", mg({ ladderFont: "inter", ladderFontByLook: { "dark-v2": "roboto-mono", "bright-legacy": "fira-mono" } }), "bright-legacy",
      { ladderFontByLook: { "dark-v2": "roboto-mono", "bright-legacy": "fira-mono" }, ladderLook: "bright-legacy", ladderFont: "fira-mono" }],
  ])("choosing a look %s", (_, settings, look, expected) => {
    expect(written(chooseLookChanges(settings, look))).toEqual(expected);
  });

  it.each([
    [["history", "pnl", "sell", "center", "buy"], "center", ["history", "pnl", "sell", "buy"], null],
    [["history", "pnl", "buy"], "sell", ["history", "pnl", "sell", "buy"], "sell"],
    [["pnl", "center"], "traded", ["pnl", "center", "traded"], "traded"],
    [["buy", "pnl"], "history", ["history", "buy", "pnl"], "history"],
  ])("toggles a column of %j: %s", (active, key, list, select) => {
    expect(toggleColumnChanges(active, key)).toEqual({ changes: [{ path: "ladderColumns.active", value: list }], select });
  });

  it("never removes the P&L column", () => {
    expect(toggleColumnChanges(["pnl", "center"], "pnl")).toBeNull();
  });

  it.each([
    ["#AABBCC", "#aabbcc"], ["#11223344", "#11223344"], ["#abc", "#aabbcc"], ["rgb(255, 0, 16)", "#ff0010"],
    ["rgba(255,0,16,0.5)", "#ff001080"], ["rgba(1,2,3,1)", "#010203"], ["tomato", "#000000"], [null, "#000000"],
  ])("shows the colour %j as %s", (value, shown) => {
    expect(shownColour(value)).toBe(shown);
  });

  it("counts changed settings for the top bar", () => {
    expect([changedBadge(0), changedBadge(1), changedBadge(3)]).toEqual([
      null,
      { text: "1 changed", tooltip: "1 ladder setting differs from the shipped default" },
      { text: "3 changed", tooltip: "3 ladder settings differ from the shipped defaults" },
    ]);
  });
});

describe("ladder builder preview", () => {
  it("draws the sample book around the touch", () => {
    const s = sampleLadder();
    expect(s.prices).toHaveLength(99);
    expect([s.prices[0], s.prices[98]]).toEqual([0.01, 0.99]);
    expect(sampleLadder({ highOddsTop: false }).prices[0]).toBe(0.99);
    expect([s.state["0.53"]?.lay, s.state["0.56"]?.lay, s.state["0.61"]?.lay, s.state["0.51"]?.back, s.state["0.47"]?.back]).toEqual([790, undefined, 40 + ((9 * 137 + 613) % 900), 503, undefined]);
    expect([s.bestLay, s.bestBack, s.highestLay, s.lowestBack, s.lastTraded]).toEqual([0.53, 0.51, 0.61, 0.43, 0.52]);
    expect([s.state["0.52"]?.traded, s.state["0.53"]?.traded, s.state["0.51"]?.traded, s.state["0.64"]?.traded, s.state["0.4"]?.traded, s.state["0.39"]]).toEqual([1600, 763, 837, 39, 207, undefined]);
    expect(s.flash).toEqual({ price: 0.51, size: 1240 });
    expect(s.history).toHaveLength(50);
    expect(s.history[0]).toBe(0.52);
    expect(s.history.every((p) => Math.abs(Math.round(p * 100) - 52) <= 6)).toBe(true);
    expect(s.history.slice(0, 7)).toEqual([0.52, 0.52, 0.52, 0.53, 0.53, 0.53, 0.54]);
    expect(s.orders).toEqual([{ side: "back", price: 0.49, shares: 25, state: "live" }, { side: "lay", price: 0.54, shares: 10, state: "pending-match" }]);
    expect([s.pnlByPrice.get(0.52), s.pnlByPrice.get(0.53), s.pnlByPrice.get(0.01)]).toEqual([undefined, 2, -102]);
  });

  it.each([
    [{ availableHeight: null, rowHeight: 20, footer: false }, 21],
    [{ availableHeight: 400, rowHeight: 20, footer: false }, 19],
    [{ availableHeight: 420, rowHeight: 20, footer: false }, 19],
    [{ availableHeight: 420, rowHeight: 20, footer: true }, 17],
    [{ availableHeight: 60, rowHeight: 20, footer: false }, 7],
    [{ availableHeight: 99_999, rowHeight: 20, footer: false }, 99],
  ])("shows %j as %i rows", (input, rows) => {
    expect(previewRowCount(input)).toBe(rows);
  });

  it.each([
    [{ level: 3, columns: 5, fill: false }, 240],
    [{ level: 99, columns: 5, fill: false }, 240],
    [{ level: 10, columns: 6, fill: false }, 480],
    [{ level: 3, columns: 5, fill: true, panelWidth: 400 }, 400],
    [{ level: 3, columns: 5, fill: true, panelWidth: 1000 }, 480],
    [{ level: 3, columns: 5, fill: true, panelWidth: 100 }, 240],
    [{ level: 3, columns: 5, fill: true }, 240],
  ])("makes %j %i px wide", (input, width) => {
    expect(previewWidth(input)).toBe(width);
  });
});

describe("ladder builder search", () => {
  it.each([
    ["Row", "Row height"],
    ["ROW HEIGHT", "Row height"],
    ["hieght", "Row height"],
    ["99 price steps", "Cents on quarter/half-cent markets"],
    ["hèight", "Row height"],
    ["zzqx", undefined],
    ["grid", "Grid lines"],
  ])("finds %j first as %s", (query, label) => {
    expect(searchLayoutPaths(query)[0]?.label).toBe(label);
  });

  it("answers at most 8 paths and nothing for an empty query", () => {
    expect(searchLayoutPaths("o").length).toBeLessThanOrEqual(8);
    expect(searchLayoutPaths("   ")).toEqual([]);
  });
});
