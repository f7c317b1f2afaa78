import { describe, expect, it } from "vitest";
import {
  applySettingsChanges,
  DEFAULT_SETTINGS,
  fillSettingsDefaults,
  normalizeLadderColumnList,
  normalizeSettings,
  resetShortcutKeyChanges,
  resolveDisplaySettings,
  type Settings,
} from "./settings-model";

const fresh = () => normalizeSettings(fillSettingsDefaults(DEFAULT_SETTINGS as Settings, DEFAULT_SETTINGS as Settings), { storedAtStart: false });
const norm = (s: unknown) => normalizeSettings(s, { storedAtStart: true });
const mg = (s: Settings) => s.marketGlobal as Record<string, unknown>;
const gl = (s: Settings) => s.global as Record<string, unknown>;

describe("settings normalisation", () => {
  it("turns a fresh install into the defaults with the seeding flags", () => {
    const s = fresh();
    expect(mg(s)).toMatchObject({ ladderLook: "dark-v2", ladderFont: "geist", ladderRefreshMs: 33, darkV2Seeded: true, ladderLookMigration: 1 });
    expect(gl(s)).toMatchObject({ cashoutMode: "legacy", clobConnectionModeChoice: "direct", oddsDisplayType: "decimal", priceDisplayType: "impliedOdds" });
    expect((s.ladderColumns as Record<string, unknown>).active).toEqual(["history", "pnl", "sell", "center", "buy"]);
    // Normalising twice changes nothing more.
    expect(norm(s)).toEqual(s);
  });

  it.each([
    ["legacy decimal name", { global: { oddsDisplayType: "decimal" } }, "impliedOdds", "decimal"],
    ["probability, not migrated", { global: { priceDisplayType: "probability" } }, "impliedOdds", "decimal"],
    ["probability, migrated", { global: { priceDisplayType: "probability", oddsDisplayType: "probability", polymarketDisplayMigrated: true } }, "probability", "probability"],
    ["cents", { global: { priceDisplayType: "cents", polymarketDisplayMigrated: true } }, "cents", "cents"],
  ])("price format: %s", (_, stored, price, odds) => {
    expect(gl(norm(stored))).toMatchObject({ priceDisplayType: price, oddsDisplayType: odds });
  });

  it.each([
    ["cents with the mirror", { tickView: "cents", tickView99Mirror: true, force99TickLadder: false }, false],
    ["cents without the mirror", { tickView: "cents" }, true],
  ])("tick view migration: %s", (_, market, fold) => {
    const m = mg(norm({ marketGlobal: market }));
    expect(m.tickView).toBe("standard");
    expect(m.force99TickLadder).toBe(fold);
    expect("tickView99Mirror" in m || "tickViewBeforeCents" in m).toBe(false);
  });

  it("hides the traded column once, then keeps a later choice", () => {
    expect(norm({ ladderColumns: { active: ["back", "lay", "back"] } }).ladderColumns!.active).toEqual(["pnl", "center", "buy", "sell"]);
    const first = norm({ ladderColumns: { active: ["traded", "buy"] } });
    expect(first.ladderColumns!.active).toEqual(["pnl", "sell", "center", "buy"]);
    const later = norm({ ...first, ladderColumns: { ...first.ladderColumns, active: ["traded", "buy"] } });
    expect(later.ladderColumns!.active).toEqual(["traded", "pnl", "sell", "center", "buy"]);
  });

  it.each([
    [["center"], ["pnl", "sell", "center", "buy"]],
    [["x"], ["x", "pnl", "sell", "center", "buy"]],
    [[], ["history", "pnl", "sell", "center", "buy"]],
    [["buy", "history"], ["pnl", "sell", "center", "buy", "history"]],
  ])("column list %j", (list, expected) => {
    expect(normalizeLadderColumnList(list, ["history", "pnl", "sell", "center", "buy"])).toEqual(expected);
  });

  it("repairs maps, skins and fonts", () => {
    const s = norm({
      ladderColumns: { width: { buy: 1, sell: 1.5, center: -1 }, bold: { buy: "yes", sell: true }, font: { buy: "mono", sell: "" } },
      marketGlobal: {
        ladderSkin: { "blue-hour": { layCell: "#112233" }, "dark-legacy": { layCell: "#12345", backCell: "#11223344" } },
        ladderFont: "lucida",
        ladderFontByLook: { "dark-v2": "nothing-known", "bald-eagle": "cascadia" },
      },
    });
    expect(s.ladderColumns).toMatchObject({ width: { sell: 1.5 }, bold: { sell: true }, font: { buy: "consolas" } });
    expect(mg(s).ladderSkin).toEqual({ "dark-v2": { layCell: "#112233" }, "dark-legacy": { backCell: "#11223344" } });
    expect(mg(s).ladderFont).toBe("consolas");
    // An unknown font id stays stored; only the display view replaces it.
    expect(mg(s).ladderFontByLook).toEqual({ "dark-v2": "nothing-known" });
    const kept = norm({ marketGlobal: { ladderSkin: { "blue-hour": { layCell: "#112233" }, "dark-v2": { layCell: "#445566" } } } });
    expect(mg(kept).ladderSkin).toEqual({ "dark-v2": { layCell: "#445566" } });
  });

  it("forces the repaint interval, drops retired keys and mirrors the hotkeys", () => {
    const s = norm({ marketGlobal: { ladderRefreshMs: 100, compactLadder: true }, global: { exchangeFee: 1 }, shortcuts: { cancelBackUnmatchedBets: { on: true, key: "q" } } });
    expect(mg(s).ladderRefreshMs).toBe(33);
    expect("compactLadder" in mg(s) || "exchangeFee" in gl(s)).toBe(false);
    const sc = s.shortcuts as Record<string, unknown>;
    expect(sc.cancelBuyUnmatchedBets).toEqual({ on: true, key: "q" });
    expect(sc.cancelBuyUnmatchedBets).toBe(sc.cancelBackUnmatchedBets);
  });

  it("does not change its input", () => {
    const input = { marketGlobal: { tickView: "cents" }, shortcuts: {} };
    const copy = JSON.parse(JSON.stringify(input));
    norm(input);
    expect(input).toEqual(copy);
  });

  it("keeps a user's own look when seeding the new default look", () => {
    // An old install whose ladder was customised keeps dark-trading with the system font.
    const s = norm({ marketGlobal: { ladderRowHeight: 24 } });
    expect(mg(s)).toMatchObject({ ladderLook: "dark-trading", ladderFont: "system" });
    expect(mg(norm({ marketGlobal: {} }))).toMatchObject({ ladderLook: "dark-v2", ladderFont: "geist" });
  });
});

describe("settings writes", () => {
  it.each([
    ["toggle", [{ path: "global.hideBalance", toggle: true }], "global.hideBalance", true],
    ["decimal alias", [{ path: "global.oddsDisplayType", value: "decimal" }], "global.priceDisplayType", "impliedOdds"],
    ["swap alias", [{ path: "marketGlobal.horizontalReverseBackAndLay", value: true }], "marketGlobal.horizontalReverseBuyAndSell", true],
    ["legacy hotkey path", [{ path: "shortcuts.cancelBackUnmatchedBets.key", value: "z" }], "shortcuts.cancelBuyUnmatchedBets.key", "z"],
    ["repaint interval", [{ path: "marketGlobal.ladderRefreshMs", value: 250 }], "marketGlobal.ladderRefreshMs", 33],
    ["two in order", [{ path: "marketGlobal.ladderRowHeight", value: 22 }, { path: "marketGlobal.ladderRowHeight", value: 24 }], "marketGlobal.ladderRowHeight", 24],
  ])("%s", (_, changes, path, value) => {
    const out = applySettingsChanges(fresh(), changes);
    const read = path.split(".").reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], out);
    expect(read).toBe(value);
  });

  it("keeps both hotkey names on one value after a write through either", () => {
    const out = applySettingsChanges(fresh(), [{ path: "shortcuts.cancelLayUnmatchedBets.key", value: "k" }]);
    const sc = out.shortcuts as Record<string, { key: string }>;
    expect([sc.cancelSellUnmatchedBets!.key, sc.cancelLayUnmatchedBets!.key]).toEqual(["k", "k"]);
    expect(JSON.parse(JSON.stringify(out)).shortcuts.cancelLayUnmatchedBets.key).toBe("k");
  });

  it("resets hotkey keys and leaves the switches", () => {
    const changed = applySettingsChanges(fresh(), [
      { path: "shortcuts.cancelBuyUnmatchedBets.key", value: "q" },
      { path: "shortcuts.active", value: false },
    ]);
    const reset = applySettingsChanges(JSON.parse(JSON.stringify(changed)), resetShortcutKeyChanges(changed));
    const sc = reset.shortcuts as Record<string, unknown>;
    expect((sc.cancelBuyUnmatchedBets as { key: string }).key).toBe("b");
    expect(sc.active).toBe(false);
  });
});

describe("default fill and display view", () => {
  it("fills missing keys and returns the same object when nothing is missing", () => {
    const s = fresh();
    expect(fillSettingsDefaults(DEFAULT_SETTINGS as Settings, s)).toBe(s);
    const partial = { global: { language: "pt" } };
    const filled = fillSettingsDefaults(DEFAULT_SETTINGS as Settings, partial) as Settings;
    expect(gl(filled)).toMatchObject({ language: "pt", darkMode: true });
    expect(mg(filled).ladderRowHeight).toBe(20);
  });

  it("replaces an unknown look and font for display only", () => {
    const stored = norm({ marketGlobal: { ladderLookMigration: 1, ladderLook: "neon", ladderFont: "papyrus", ladderSkin: { "dark-v2": { layCell: "#111111", notAKey: "#222222" } } } });
    const shown = resolveDisplaySettings(stored);
    expect(mg(stored)).toMatchObject({ ladderLook: "neon", ladderFont: "papyrus" });
    expect(mg(shown)).toMatchObject({ ladderLook: "dark-trading", ladderFont: "system", ladderSkin: { "dark-v2": { layCell: "#111111" } } });
    const clean = fresh();
    expect(resolveDisplaySettings(clean)).toBe(clean);
  });
});
