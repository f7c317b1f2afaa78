import { describe, expect, it } from "vitest";
import { INVALID_STAKE_OR_PRICE } from "./dutching";
import { centrePrices, chooseMode, initialPanelState, panelEntries, placePanel, selectAll, selectRunner, typePrice } from "./dutching-panel-model";

const runners = [
  { selectionId: "a", best: { back: 0.48, lay: 0.5 }, highest: { lay: 0.52 }, lowest: { back: 0.47 } },
  { selectionId: "b", best: { back: 0.24, lay: 0.25 }, highest: { lay: 0.26 }, lowest: { back: 0.23 } },
  { selectionId: "c", best: { back: 0.0004, lay: 0.0005 } },
];
const market = { marketId: "m", status: "OPEN", tickSize: 0.01 };

describe("dutching panel", () => {
  it("toggles modes and ignores picks outside a mode", () => {
    let s = initialPanelState(30);
    expect(selectRunner(s, runners[0]!, true, "decimal")).toBe(s);
    s = chooseMode(s, "dutching");
    expect(s.mode).toBe("dutching");
    expect(chooseMode(s, "dutching").mode).toBeNull();
    expect(chooseMode(s, "bookmaking").mode).toBe("bookmaking");
    expect(chooseMode(s, null).mode).toBeNull();
  });

  it("fills picked runners from the book, spreads the stake and places the probabilities", () => {
    let s = selectAll(chooseMode(initialPanelState(30), "dutching"), runners, true, "fractional");
    expect(s.prices).toEqual({ a: "1/1", b: "3/1", c: "" });
    expect(panelEntries(s, runners, "fractional").map((e) => [e.selectionId, e.stake])).toEqual([
      ["a", 20],
      ["b", 10],
    ]);
    const placed = placePanel(s, runners.slice(0, 2), market, { fieldType: "fractional" });
    expect(placed.orders.map((o) => [o.selectionId, o.side, o.price, o.size])).toEqual([
      ["a", "back", 0.5, 20],
      ["b", "back", 0.25, 10],
    ]);
    expect(placed.state).toMatchObject({ mode: "dutching", selected: {}, prices: {} });
    s = selectAll(s, runners, false, "fractional");
    expect(s.prices).toEqual({ a: "", b: "", c: "" });
  });

  it("refuses to place when a picked runner has no price, keeping the picks", () => {
    const s = selectAll(chooseMode(initialPanelState(30), "bookmaking"), runners, true, "decimal");
    const placed = placePanel(s, runners, market, { fieldType: "decimal" });
    expect(placed).toEqual({ error: INVALID_STAKE_OR_PRICE, orders: [], state: s });
  });

  it("refuses a typed text that is no price", () => {
    let s = selectRunner(chooseMode(initialPanelState(10), "dutching"), runners[0]!, true, "decimal");
    s = typePrice(s, "a", "abc");
    expect(placePanel(s, runners, market, { fieldType: "decimal" }).error).toBe(INVALID_STAKE_OR_PRICE);
  });

  it("centres picked runners on the book's edge", () => {
    let s = selectAll(chooseMode(initialPanelState(30), "bookmaking"), runners, true, "decimal");
    s = typePrice(s, "c", "5.0");
    expect(centrePrices(s, runners, "decimal").prices).toEqual({ a: "2.13", b: "4.35", c: "5.0" });
  });
});
