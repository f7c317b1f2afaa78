import { describe, expect, it, vi } from "vitest";
import { bindingForKey, createLadderFocusRegistry, cycleById, isTypingTarget, makeShortcutActions, nextOrderType, type ShortcutInputs } from "./shortcut-actions";

describe("ladder focus", () => {
  it.each([
    // registered in order, removed → focused afterwards
    [["A", "B", "C"], ["A"], "C"],
    [["A", "B", "C"], ["A", "C"], "B"],
    [["A", "B", "C"], ["B"], "A"],
    [["A"], ["A"], null],
    [["", "A"], [], "A"],
  ])("registered %j, removing %j leaves %j focused", (registered, removed, focused) => {
    const r = createLadderFocusRegistry();
    registered.forEach((id) => r.registerLadder(id));
    removed.forEach((id) => r.unregisterLadder(id));
    expect(r.focusedLadder()).toBe(focused);
  });

  it("follows the pointer's last card", () => {
    const r = createLadderFocusRegistry();
    ["A", "B"].forEach((id) => r.registerLadder(id));
    r.setFocusedLadder("B");
    r.setFocusedLadder("");
    expect(r.focusedLadder()).toBe("B");
  });
});

describe("cycling", () => {
  const list = [{ id: "a" }, { id: "b" }, { id: "c" }];
  it.each([
    ["c", "next", "a"],
    ["a", "prev", "c"],
    ["a", "next", "b"],
    [undefined, "next", "a"],
    [undefined, "prev", "c"],
    ["zz", "prev", "c"],
  ])("from %j going %s gives %s", (from, dir, to) => expect(cycleById(list, from, dir as "next" | "prev")?.id).toBe(to));
  it("an empty list gives nothing", () => expect(cycleById([], "a", "next")).toBeUndefined());
  it.each([["GTC", "FOK"], ["FOK", "FAK"], ["FAK", "GTC"], ["??", "GTC"]])("order type %s → %s", (a, b) => expect(nextOrderType(a)).toBe(b));
});

describe("shortcut actions", () => {
  const bets = { back: [{ selectionId: 7, id: "b7" }, { selectionId: 8, id: "b8" }], lay: [{ selectionId: 7, id: "l7" }], all: [] };
  function setup(over: Partial<ShortcutInputs> = {}) {
    const cancelBet = vi.fn();
    const dispatch = vi.fn();
    const inputs: ShortcutInputs = { market: { marketId: "m1", tickSize: 0.01, status: "OPEN", runners: [] }, unmatched: bets, cancelBet, dispatch, focusedLadder: () => null, ...over };
    return { actions: makeShortcutActions(() => inputs), cancelBet, dispatch, inputs };
  }

  it("cancels one runner's side, or sends an empty list when it has none there", () => {
    const { actions, cancelBet } = setup();
    actions.cancelBackUnmatchedBets(7);
    actions.cancelLayUnmatchedBets(8);
    actions.cancelBuyUnmatchedBets();
    expect(cancelBet.mock.calls).toEqual([
      [{ bets: [bets.back[0]], marketId: "m1" }],
      [{ bets: [], marketId: "m1" }],
      [{ bets: bets.back, marketId: "m1" }],
    ]);
  });

  it("cycles the stake by event with per-runner stakes, else through the list", () => {
    const apply = vi.fn();
    const values = [{ id: 0, value: 5 }, { id: 1, value: 10 }];
    const perRunner = setup({ settings: { marketGlobal: { selectBetStakeLadder: true } }, focusedLadder: () => "7" });
    perRunner.actions.changeStakeValue({ id: 1 }, apply, values);
    expect(perRunner.dispatch).toHaveBeenCalledWith("pm:cycle-stake", { direction: "next", selectionId: "7" });
    setup().actions.changeStakeValue({ id: 1 }, apply, values);
    setup().actions.previousStakeValue({ id: 1 }, apply, values);
    expect(apply.mock.calls).toEqual([[values[0]], [values[0]]]);
  });

  it("sets the stake plan of the focused runner, else of the market", () => {
    const setRunnerStakePlan = vi.fn();
    const setMarketStakePlan = vi.fn();
    setup({ setRunnerStakePlan, setMarketStakePlan, focusedLadder: () => "7" }).actions.setStakeModeLiability();
    setup({ setRunnerStakePlan, setMarketStakePlan }).actions.setStakeModeExposure();
    expect(setRunnerStakePlan).toHaveBeenCalledWith("7", "liability");
    expect(setMarketStakePlan).toHaveBeenCalledWith("exposure");
  });

  it("flips panels and charts and tells the cards", () => {
    const writeSetting = vi.fn();
    const { actions, dispatch } = setup({ writeSetting, settings: { marketGlobal: { betPanelExpanded: false, openRunnerChartByDefault: true } } });
    actions.toggleBetPanels();
    actions.toggleRunnerCharts();
    actions.toggleRunnerCharts();
    expect(writeSetting).toHaveBeenCalledWith("marketGlobal.betPanelExpanded", true);
    expect(dispatch.mock.calls).toEqual([
      ["pm:set-bet-panels", { expanded: true }],
      ["pm:set-runner-charts", { open: false }],
      ["pm:set-runner-charts", { open: true }],
    ]);
  });

  it("toggles the tick structure only on a recognised tick, and the order type", () => {
    const writeSetting = vi.fn();
    const setDefinitions = vi.fn();
    setup({ writeSetting, market: { marketId: "m", tickSize: 0.013 } }).actions.toggleLadderTickStructure();
    setup({ writeSetting, setDefinitions, definitions: { orderType: "FAK", minOrderSize: 5 } }).actions.toggleLadderTickStructure();
    setup({ setDefinitions, definitions: { orderType: "FAK", minOrderSize: 5 } }).actions.changePersistenceType();
    expect(writeSetting.mock.calls).toEqual([["marketGlobal.force99TickLadder", true]]);
    expect(setDefinitions).toHaveBeenCalledWith({ orderType: "GTC", minOrderSize: 5 });
  });
});

describe("key bindings", () => {
  const shortcuts = { active: true, centerAllLadders: { on: true, key: "C" }, cancelBackUnmatchedBets: { on: false, key: "b" }, cancelAllPendingBets: { on: true, key: "x" } };
  it.each([
    ["c", { action: "centre", on: true, noRepeat: false }],
    ["B", { action: "cancelBack", on: false, noRepeat: true }],
    ["x", { action: "cancelAll", on: true, noRepeat: true }],
    ["q", undefined],
  ])("%s → %j", (key, binding) => expect(bindingForKey(shortcuts, key)).toEqual(binding));
  it("nothing while shortcuts are off", () => expect(bindingForKey({ ...shortcuts, active: false }, "c")).toBeUndefined());
  it.each([[{ tagName: "input" }, true], [{ tagName: "TEXTAREA" }, true], [{ tagName: "DIV", isContentEditable: true }, true], [{ tagName: "DIV" }, false]])("typing in %j: %s", (t, typing) =>
    expect(isTypingTarget(t)).toBe(typing));
});
