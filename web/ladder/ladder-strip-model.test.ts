import { describe, expect, it } from "vitest";
import { addRunnerId, createFiguresCache, dropIndex, dynamicWindowDelta, moveRunnerId, remainingRunners, removeRunnerId, replaceRunnerId, warmupTokenOf } from "./ladder-strip-model";
import { ladderWidthForWindow } from "./runner-card-model";

describe("sharing the strip's width", () => {
  it.each([
    // available, runners, columns → runner, minimap, cell
    [404, 2, 5, 200, 8, 38],
    [600, 3, undefined, (600 - 8) / 3, 8, ((600 - 8) / 3 - 10) / 6],
    [300, 0, 0, 300, 8, 290],
    [6, 3, 2, 0, 0, 0],
    [5, 1, 4, 5, 5, 0],
    [9, 1, 1, 9, 8, 0],
    [100, 2.7, 3.9, 48, 8, 38 / 3],
  ])("%s px for %s runners and %s columns", (available, n, c, runner, minimap, cell) => {
    const w = ladderWidthForWindow(available, n, c);
    expect(w.runnerWidth).toBeCloseTo(runner, 9);
    expect(w.minimapWidth).toBeCloseTo(minimap, 9);
    expect(w.cellWidth).toBeCloseTo(cell, 9);
    expect(w.contentWidth).toBeGreaterThanOrEqual(0);
  });
});

describe("the strip's runners", () => {
  const ids = ["a", "b", "c"];
  it.each([
    ["adding appends", addRunnerId(ids, "d"), ["a", "b", "c", "d"]],
    ["adding a shown runner keeps the order", addRunnerId(ids, "b"), ids],
    ["adding a number id appends its text", addRunnerId(ids, 7), ["a", "b", "c", "7"]],
    ["adding nothing changes nothing", addRunnerId(ids, undefined), ids],
    ["removing drops the id", removeRunnerId(ids, "b"), ["a", "c"]],
    ["removing an unknown id changes nothing", removeRunnerId(ids, "z"), ids],
    ["replacing by a runner not shown puts it in place", replaceRunnerId(ids, "b", "z"), ["a", "z", "c"]],
    ["replacing by a shown runner swaps the two", replaceRunnerId(ids, "a", "c"), ["c", "b", "a"]],
    ["replacing a runner by itself changes nothing", replaceRunnerId(ids, "b", "b"), ids],
    ["replacing a runner not shown changes nothing", replaceRunnerId(ids, "z", "a"), ids],
    ["moving to the front", moveRunnerId(ids, "c", 0), ["c", "a", "b"]],
    ["moving to the end", moveRunnerId(ids, "a", 2), ["b", "c", "a"]],
    ["moving past the end clamps", moveRunnerId(ids, "a", 9), ["b", "c", "a"]],
    ["moving before the start clamps", moveRunnerId(ids, "b", -3), ["b", "a", "c"]],
    ["moving to its own place keeps the order", moveRunnerId(ids, "b", 1), ids],
    ["moving an unknown id changes nothing", moveRunnerId(ids, "z", 0), ids],
  ])("%s", (_, got, want) => expect(got).toEqual(want));

  it("never changes the list it is given", () => {
    const frozen = Object.freeze([...ids]);
    for (const f of [() => addRunnerId(frozen, "d"), () => removeRunnerId(frozen, "a"), () => replaceRunnerId(frozen, "a", "c"), () => moveRunnerId(frozen, "a", 2)]) expect(f()).not.toBe(frozen);
  });

  // Three 100 px cards with 4 px gaps: middles at 50, 154 and 258.
  const cards = [
    { id: "a", left: 0, width: 100 },
    { id: "b", left: 104, width: 100 },
    { id: "c", left: 208, width: 100 },
  ];
  it.each([
    ["c", 10, 0],
    ["c", 60, 1],
    ["a", 120, 0],
    ["a", 160, 1],
    ["a", 300, 2],
    ["b", 40, 0],
    ["b", 200, 1],
    ["b", 270, 2],
  ])("a card %s dropped at x %s lands at %s", (id, x, index) => expect(dropIndex(x, cards, id)).toBe(index));

  it("offers the runners not shown, in the market's order", () => {
    const runners = [{ selectionId: "a" }, { id: "b" }, { selectionId: 3 }, { selectionId: "d" }];
    expect(remainingRunners(runners, ["d", "a"])).toEqual([{ id: "b" }, { selectionId: 3 }]);
    expect(remainingRunners(undefined, [])).toEqual([]);
  });

  it.each([
    ["the first shown runner's back token", ["b", "a"], "B"],
    ["the market's first runner when none is shown", [], "A"],
    ["the market's first runner when the shown one is unknown", ["z"], "A"],
  ])("keeps the order connection warm with %s", (_, shown, token) => {
    const record = { runners: [{ selectionId: "a", backRoute: { tokenId: "A" } }, { selectionId: "b", backRoute: { tokenId: "B" } }] };
    expect(warmupTokenOf(record, shown)).toBe(token);
  });
  it("warms without a token when the runner has no back route", () => expect(warmupTokenOf({ runners: [{ selectionId: "a" }] }, ["a"])).toBeUndefined());
});

describe("the window following an added or removed card", () => {
  it.each([
    ["grows by the card", 400, 204, 200, 0, 204],
    ["shrinks by the card", 608, -204, 200, 0, -204],
    ["never below one card and the panels", 600, -204, 200, 304, -96],
    ["a shrink never grows a window that is narrower already", 450, -204, 200, 304, 0],
  ])("%s", (_, innerWidth, delta, runnerWidth, panels, want) => expect(dynamicWindowDelta({ innerWidth, delta, runnerWidth, panels })).toBe(want));
});

describe("the strip's figures", () => {
  const runnerIds = ["a", "b", "c"];
  const input = (pnl: Record<string, number>) => ({ marketPnL: pnl, runnerIds, runner: null });

  it("works out the P&L and the if-loses P&L over all the market's runners", () => {
    const cache = createFiguresCache();
    const got = cache.read("a", input({ a: 12, b: -5, c: -5 }), 0).figures;
    expect([got.runnerPnL, got.ifLosesPnl]).toEqual([12, -5]);
    // The other runners disagree: no single if-loses figure.
    expect(cache.read("b", input({ a: 12, b: -5, c: 3 }), 0).figures.ifLosesPnl).toBeUndefined();
  });

  it("holds a change for 100 ms, keeps unchanged figures as they are, and shows a new change at once after a quiet spell", () => {
    const cache = createFiguresCache();
    const first = cache.read("a", input({ a: 1, b: 0, c: 0 }), 1000);
    expect(first.due).toBeNull();
    const held = cache.read("a", input({ a: 2, b: 0, c: 0 }), 1040);
    expect([held.figures, held.due]).toEqual([first.figures, 60]);
    const shown = cache.read("a", input({ a: 2, b: 0, c: 0 }), 1100);
    expect([shown.figures.runnerPnL, shown.due]).toEqual([2, null]);
    const same = cache.read("a", input({ a: 2, b: 0, c: 0 }), 5000);
    expect(same.figures).toBe(shown.figures);
    expect(cache.read("a", input({ a: 3, b: 0, c: 0 }), 5001).figures.runnerPnL).toBe(3);
  });

  it("forgets runners that left the market", () => {
    const cache = createFiguresCache();
    const old = cache.read("a", input({ a: 1 }), 0).figures;
    cache.keep(["b"]);
    expect(cache.read("a", input({ a: 2 }), 10).figures).not.toBe(old);
  });
});
