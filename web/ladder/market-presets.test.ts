import { describe, expect, it } from "vitest";
import {
  laddersToOpen,
  marketBucket,
  presetFromSlots,
  presetRunnersFor,
  presetSlotLabelKey,
  presetSlots,
  rememberRunnerPreset,
  resolveMarketPreset,
  updatePresetRecord,
} from "./market-presets";

const runners = (names: string[]) => names.map((name, i) => ({ selectionId: `s${i + 1}`, runnerName: name, sortPriority: i + 1 }));
const football = { marketType: "match_odds ", event: { slug: "epl-ars-che-2026-12-16" }, runners: runners(["Arsenal", "Draw", "Chelsea"]) };
const settings = (bySport: object, enabled = true) => ({ marketPresets: { enabled, bySport } });

function memoryStorage() {
  const items = new Map<string, string>();
  return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
}

describe("market presets", () => {
  it("shows the third runner, then the first, under the order [3, 1] with 2 hidden", () => {
    const s = settings({ football: { "MATCH_ODDS:n3": { order: [3, 1], hidden: [2] } } });
    expect(resolveMarketPreset(s, football)).toEqual({ sport: "football", bucket: "MATCH_ODDS:n3", ids: ["s3", "s1"] });
    expect(laddersToOpen(s, football, 3)).toBe(2);
    expect(resolveMarketPreset(settings({ football: { "MATCH_ODDS:n3": { order: [3, 1], hidden: [2] } } }, false), football)).toBeNull();
  });

  it.each([
    [{ runners: runners(["Yes", "No"]) }, null],
    [{ marketType: "BOTH_TEAMS_TO_SCORE", runners: runners(["Yes", "No"]) }, "BOTH_TEAMS_TO_SCORE:n2"],
    [{ slug: "btc-updown-15m-1765900800", runners: runners(["Up", "Down"]) }, "UP_DOWN:n2"],
    [{ question: "Bitcoin Up or Down - December 16", runners: runners(["Up", "Down"]) }, "UP_DOWN:n2"],
    [{ displayKind: "outright_nway", runners: runners(["a", "b", "c"]) }, null],
    [{ runners: runners(["a"]) }, null],
  ])("bucket of %j", (market, bucket) => {
    expect(marketBucket(market)).toBe(bucket);
  });

  it("remembers a layout, but never for a yes/no market", () => {
    const storage = memoryStorage();
    const list = runners(["a", "b", "c"]);
    rememberRunnerPreset("MATCH_ODDS:n3", list, ["s2", "s1", "zz"], storage);
    expect(presetRunnersFor("MATCH_ODDS:n3", list, storage)).toEqual(["s2", "s1"]);
    rememberRunnerPreset(marketBucket({ runners: runners(["Yes", "No"]) }), runners(["Yes", "No"]), ["s1"], storage);
    expect(Object.keys(JSON.parse(storage.getItem("pm:ladderLayout:v1")!))).toEqual(["MATCH_ODDS:n3"]);
  });

  it("opens every runner of a small market", () => {
    expect(laddersToOpen({}, { runners: runners(["a", "b"]) }, 10)).toBe(2);
    expect(laddersToOpen({}, { runners: [] }, 3)).toBe(1);
  });

  it("edits slots and records", () => {
    expect(presetSlots({ order: [3, 3, 9], hidden: [1] }, "MATCH_ODDS:n3")).toEqual([
      { slot: 3, shown: true }, { slot: 2, shown: true }, { slot: 1, shown: false },
    ]);
    expect(presetFromSlots([{ slot: 1, shown: false }])).toBeNull();
    expect(updatePresetRecord({ tennis: { "SPREAD:n2": { order: [1], hidden: [] } } }, "tennis", "SPREAD:n2", null)).toEqual({});
    expect([presetSlotLabelKey("tennis", "MATCH_ODDS:n2", 1), presetSlotLabelKey("football", "MATCH_ODDS:n3", 2), presetSlotLabelKey("x", "MATCH_ODDS:n3", 4)])
      .toEqual(["slots.player1", "slots.draw", null]);
  });
});
