import { describe, expect, it } from "vitest";
import {
  buildLadderLayoutFile,
  collectLayoutTokens,
  diffLayoutValues,
  LAYOUT_PATHS,
  ladderLayoutFileName,
  moveColumn,
  addColumn,
  parseLadderLayoutFile,
  serializeLayoutFile,
} from "./layouts";
import { applySettingsChanges, DEFAULT_SETTINGS, getPath, LADDER_LAYOUT_SETTING_PATHS, normalizeSettings, type Settings } from "./settings-model";
import { CUSTOM_LAYOUT as CUSTOM } from "../testing/layout-fixtures";

const defaults = () => normalizeSettings(JSON.parse(JSON.stringify(DEFAULT_SETTINGS)), { storedAtStart: false });
const fileOf = (layout: unknown, extra: object = {}) => JSON.stringify({ quorvellan: "ladder-layout", version: 1, layout, ...extra });
const importOf = (layout: unknown) => {
  const r = parseLadderLayoutFile(fileOf(layout));
  return r.ok ? r.patches : r;
};


describe("ladder layouts", () => {
  it("lists the 38 paths in the order the look seeding reads them", () => {
    expect(LAYOUT_PATHS.map((p) => p.path)).toEqual([...LADDER_LAYOUT_SETTING_PATHS]);
    expect(Object.keys(CUSTOM)).toEqual([...LADDER_LAYOUT_SETTING_PATHS]);
  });

  it("gives back every in-range value after export and import", () => {
    const settings = applySettingsChanges(defaults(), Object.entries(CUSTOM).map(([path, value]) => ({ path, value })));
    const text = serializeLayoutFile(buildLadderLayoutFile(settings, { app: "2.0.51", now: Date.UTC(2026, 11, 16, 23, 59) }));
    expect(text.endsWith("}\n")).toBe(true);
    const parsed = parseLadderLayoutFile(text);
    if (!parsed.ok) throw new Error(parsed.error);
    expect(parsed.ignored).toEqual([]);
    expect(ladderLayoutFileName(parsed.doc)).toBe("quorvellan-ladder-2026-12-16.json");
    const back = applySettingsChanges(defaults(), parsed.patches);
    for (const [path, value] of Object.entries(CUSTOM)) expect([path, getPath(back, path)]).toEqual([path, value]);
    expect(getPath(back, "crypto.priceViewChosen")).toBe(true);
    expect(diffLayoutValues(parsed.patches, back).total).toBe(0);
  });

  it("loses what the file format cannot carry", () => {
    const settings = applySettingsChanges(defaults(), [
      { path: "marketGlobal.showBetPanelOnLadder", value: "chart" },
      { path: "marketGlobal.ladderLook", value: "not-a-look" },
    ]);
    const tokens = collectLayoutTokens(settings);
    expect(tokens.look!.theme).toBe("dark-v2");
    expect(tokens.footer!.orders).toBe(true);
    const parsed = parseLadderLayoutFile(fileOf(tokens));
    if (!parsed.ok) throw new Error(parsed.error);
    expect(parsed.patches.find((p) => p.path === "marketGlobal.showBetPanelOnLadder")!.value).toBe(true);
  });

  it("writes the defaults with the odds price format and the default theme", () => {
    const tokens = collectLayoutTokens(defaults());
    expect(Object.keys(tokens.look!).slice(0, 2)).toEqual(["theme", "cryptoPrices"]);
    expect([tokens.look!.theme, tokens.format!.priceFormat, tokens.columns!.order]).toEqual(["dark-v2", "odds", ["history", "pnl", "lay", "price", "back"]]);
  });

  it.each([
    ["row height clamp", { size: { rowHeight: 50 } }, [{ path: "marketGlobal.ladderRowHeight", value: 36 }]],
    ["column order", { columns: { order: ["back", "price", "x"] } }, [{ path: "ladderColumns.active", value: ["pnl", "sell", "buy", "center"] }]],
    ["width of 1 means absent", { columns: { widths: { lay: 1 } } }, [{ path: "ladderColumns.width", value: {} }]],
    ["price format", { format: { priceFormat: "odds" } }, [{ path: "global.priceDisplayType", value: "impliedOdds" }]],
    ["retired look", { look: { theme: "blue-hour" } }, [{ path: "marketGlobal.ladderLook", value: "dark-v2" }]],
  ])("imports %s", (_, layout, patches) => {
    expect(importOf(layout)).toEqual(patches);
  });

  it("ignores an unusable colour map with the label's reason", () => {
    const r = parseLadderLayoutFile(fileOf({ look: { colours: { "dark-v2": { "lay.filled": "red" } } }, size: { boldAll: true } }));
    expect(r.ok && r.ignored).toEqual([{ token: "look.colours", why: "Your colours — not a value this build can use" }]);
  });

  it.each([
    ["x".repeat(262_145), "That file is far too big to be a ladder layout."],
    ["{", "That is not a layout file — it is not valid JSON."],
    ["[1]", "That is not a layout file."],
    [JSON.stringify({ quorvellan: "other", version: 1 }), "That file is not a Quorvellan ladder layout."],
    [fileOf({}, { version: 1.5 }), "That is not a layout file — it does not say which version it is."],
    [fileOf({}, { version: 2 }), "That layout was saved by a newer version of Quorvellan."],
    [fileOf("none"), "That layout file carries no settings."],
    [fileOf({ extra: { a: 1 }, odd: 3 }), "That layout file carries nothing this build can apply."],
  ])("refuses %#", (text, error) => {
    const r = parseLadderLayoutFile(text);
    expect(r.ok ? "ok" : r.error).toBe(error);
  });

  it("lists every refused token of a layout with nothing usable", () => {
    const r = parseLadderLayoutFile(fileOf({ extra: { a: 1 }, odd: 3 }));
    expect(!r.ok && r.ignored).toEqual([
      { token: "extra.a", why: "not part of a ladder layout" },
      { token: "odd", why: "not part of a ladder layout" },
    ]);
  });

  it.each([
    [["a", "b", "c", "d"], "a", "c", ["b", "c", "a", "d"]],
    [["a", "b", "c", "d"], "d", "b", ["a", "d", "b", "c"]],
    [["a", "b"], "a", "z", ["a", "b"]],
  ])("moves %j: %s before %s", (list, key, before, out) => {
    expect(moveColumn(list, key, before)).toEqual(out);
  });

  it("adds a column at its catalogue place", () => {
    const order = ["history", "pnl", "sell", "center", "buy", "traded"];
    expect(addColumn(["pnl", "sell", "center", "buy"], "history", order)).toEqual(["history", "pnl", "sell", "center", "buy"]);
    expect(addColumn(["pnl", "buy"], "traded", order)).toEqual(["pnl", "buy", "traded"]);
    expect(addColumn(null, "x", order)).toEqual(["x"]);
  });

  it("counts the differences by group", () => {
    const d = diffLayoutValues([{ path: "marketGlobal.ladderRowHeight", value: 30 }, { path: "marketGlobal.boldLadderCells", value: true }, { path: "nope", value: 1 }], defaults() as Settings);
    expect(d).toEqual({ total: 2, groups: [{ label: "Size & fit", items: ["Row height", "Bold all"] }] });
  });
});
