import { describe, expect, it } from "vitest";
import { applySettingsChanges, DEFAULT_SETTINGS, normalizeSettings } from "./settings-model";
import {
  acceptShortcutKey,
  addStakeTo,
  assignShortcutKey,
  dropRemovedStake,
  mergeStakeMemory,
  normalizeBetStakes,
  parseStakeInput,
  removeStakeFrom,
  replaceEarlierDefaults,
  resolveSelectedStake,
  resolveStakePlan,
  shortcutKeyLabel,
  trimStakeMemory,
  writeRunnerOverride,
} from "./stakes";

const values = (list: { value: number }[]) => list.map((s) => s.value);

describe("stake presets", () => {
  it.each([
    [[0.5, 1, 2, 5], [5, 10, 25, 100]],
    [[0.5, 1, 2, 5, 10], [0.5, 1, 2, 5, 10]],
    [[0.5, 1, 2, 5, 10, 25, 50, 100], [5, 10, 25, 100]],
    [[], [5, 10, 25, 100]],
    [["3", "x"], [3, 0]],
  ])("a stored list %j starts as %j", (stored, expected) => {
    expect(values(replaceEarlierDefaults(normalizeBetStakes(stored.map((value) => ({ value })))))).toEqual(expected);
  });

  it("renumbers on removal and moves the memory with it", () => {
    const list = normalizeBetStakes([{ value: 5 }, { value: 10 }, { value: 25 }, { value: 100 }]);
    expect(removeStakeFrom(list, 1)).toEqual([{ id: 0, value: 5 }, { id: 1, value: 25 }, { id: 2, value: 100 }]);
    expect(dropRemovedStake({ "m::1": 2, "m::2": 1, "m::3": { id: "custom", value: 7 }, "m::4": 0 }, 1)).toEqual({ "m::1": 1, "m::3": { id: "custom", value: 7 }, "m::4": 0 });
    expect(dropRemovedStake({ a: 2 }, 1.5)).toEqual({ a: 2 });
    expect(removeStakeFrom([{ id: 0, value: 5 }], 0)).toHaveLength(1);
  });

  it("stops adding at fifteen presets", () => {
    let list = normalizeBetStakes([]);
    for (let i = 0; i < 20; i++) list = addStakeTo(list);
    expect(list).toHaveLength(15);
    expect(list[14]).toEqual({ id: 14, value: 100 });
  });

  it.each([["2,5", 2.5], ["-3", undefined], ["250000", 100000], ["", undefined], [" 7 ", 7], ["abc", undefined]])("stake input %j", (text, value) => {
    expect(parseStakeInput(text)).toBe(value);
  });

  it("keeps the newest 300 memory keys and moves a rewritten key to the end", () => {
    const memory = Object.fromEntries(Array.from({ length: 301 }, (_, i) => [`k${i}`, i]));
    const trimmed = trimStakeMemory(memory);
    expect([Object.keys(trimmed).length, Object.keys(trimmed)[0]]).toEqual([300, "k1"]);
    expect(Object.keys(mergeStakeMemory({ a: 1, b: 2 }, "a", 3))).toEqual(["b", "a"]);
  });

  it("resolves the selected stake and the stake plan", () => {
    const list = normalizeBetStakes([]);
    expect(resolveSelectedStake({ persistedRef: 2, betStakeValues: list })).toEqual({ id: 2, value: 25 });
    expect(resolveSelectedStake({ persistedRef: { id: "custom", value: 9 }, betStakeValues: list })).toEqual({ id: "custom", value: 9 });
    expect(resolveSelectedStake({ persistedRef: 9, betStakeValues: list, marketSelectedBetStakeId: 1 })).toEqual({ id: 1, value: 10 });
    expect(resolveStakePlan({ override: "stake", settingDefault: "exposure" })).toBe("stake");
    expect(resolveStakePlan({ override: "stake", marketPlan: "nope", settingDefault: "exposure", globalMode: true })).toBe("exposure");
    expect(resolveStakePlan({ fallback: "odd" })).toBe("stake");
    const overrides = writeRunnerOverride({ "m::1": { betStakePlan: "stake" } }, "m::1", "betStakePlan", null);
    expect(overrides).toEqual({});
  });
});

describe("hotkeys", () => {
  it.each([["b", "b"], ["B", "b"], [" ", " "], ["F12", "F12"], ["F13", null], ["Shift", null], ["é", null], ["F0", null]])("key %j is %j", (key, accepted) => {
    expect(acceptShortcutKey(key)).toBe(accepted);
  });

  it("moves a key between actions, through the legacy names too", () => {
    const settings = normalizeSettings(JSON.parse(JSON.stringify(DEFAULT_SETTINGS)));
    const moved = applySettingsChanges(settings, assignShortcutKey(settings.shortcuts, "shortcuts.flattenMarket", "b"));
    const sc = moved.shortcuts as Record<string, { key: string | null }>;
    expect([sc.flattenMarket!.key, sc.cancelBuyUnmatchedBets!.key, sc.cancelBackUnmatchedBets!.key]).toEqual(["b", null, null]);
    const back = applySettingsChanges(moved, assignShortcutKey(moved.shortcuts, "shortcuts.cancelBackUnmatchedBets", "b"));
    const sc2 = back.shortcuts as Record<string, { key: string | null }>;
    expect([sc2.flattenMarket!.key, sc2.cancelBuyUnmatchedBets!.key]).toEqual([null, "b"]);
    expect([shortcutKeyLabel(" "), shortcutKeyLabel("q"), shortcutKeyLabel(null)]).toEqual(["Space", "Q", "—"]);
  });
});
