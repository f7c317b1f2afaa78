import { describe, expect, it, vi } from "vitest";
import { marketWindowWidth } from "../shell/window-open";
import {
  fittedWindowWidth,
  ladderPxOfWindow,
  statsWindowRequest,
  addPing,
  closeWarning,
  closeWarningTexts,
  countdownText,
  createResizeQueue,
  orderLatency,
  panelDelta,
  restPing,
  restPingTone,
  widenedFrame,
} from "./market-window-model";

const held = (yes: unknown, no: unknown = 0, unmatched: unknown[] = []) => ({ runnerInventory: { yesShares: yes, noShares: no }, activeOrders: { unmatched } });

describe("close warning", () => {
  it.each([
    ["4.9 shares, no orders", [held(4.9)], null, 4.9, 0],
    ["5 shares", [held(5)], "position", 5, 0],
    ["shares summed over runners and sides", [held(2, 0.5), held(0, 2.5)], "position", 5, 0],
    ["non-numbers and non-positive values count 0", [held("7", -3), held(Number.NaN, null)], null, 0, 0],
    ["an order with size left", [held(0, 0, [{ sizeRemaining: 3, size: 10, price: 0.4 }])], "orders", 0, 1],
    ["size when nothing says what remains", [held(0, 0, [{ size: 2, price: 0.5 }])], "orders", 0, 1],
    ["a filled order is not resting", [held(1, 0, [{ sizeRemaining: 0, size: 10, price: 0.4 }])], null, 1, 0],
    ["shares and orders", [held(6, 0, [{ sizeRemaining: 1, price: 0.3 }, { sizeRemaining: 2, price: 0.6 }])], "both", 6, 2],
  ])("%s", (_, runners, reason, shares, orders) => {
    const w = closeWarning(runners);
    expect([w.reason, w.shares, w.orders]).toEqual([reason, shares, orders]);
  });

  it("sums the resting notional and words each reason", () => {
    const both = closeWarning([held(5.126, 0, [{ sizeRemaining: 1, price: 0.3 }, { sizeRemaining: 2, price: 0.6 }])]);
    expect(both.notional).toBeCloseTo(1.5, 12);
    expect(closeWarningTexts(both)).toEqual({ title: "Open position", text: "Closing won't sell or cancel. 5.13 shares and 2 order(s) stay live on Polymarket." });
    expect(closeWarningTexts(closeWarning([held(12.5)]))).toEqual({ title: "Open position", text: "Closing won't sell your 12.5 shares. They stay open on Polymarket." });
    expect(closeWarningTexts(closeWarning([held(0, 0, [{ size: 1, price: 0.1 }])]))).toEqual({ title: "Resting orders", text: "Closing won't cancel your 1 order(s)." });
  });
});

describe("ping pill", () => {
  const shown = (payloads: unknown[]) => restPing(payloads.reduce<number[]>((kept, p) => addPing(kept, p), []));
  it.each([
    [[40, 900, 60], 60],
    [[40], 40],
    [[900, 40], 40],
    [[40, 900, 60, 1000], 900],
    [[-1, "12", Number.NaN, 40.6], 41],
    [[], null],
  ])("pings %j show %j", (payloads, ms) => expect(shown(payloads)).toBe(ms));

  it.each([
    [0, "blue"],
    [299, "blue"],
    [300, "red"],
  ])("a rest ping of %i ms is %s", (ms, tone) => expect(restPingTone(ms)).toBe(tone));

  it.each([
    [{ ms: 249, timedOut: false }, null],
    [{ ms: 250, timedOut: false }, { text: "⇄ 250ms", tone: "amber" }],
    [{ ms: 1234, timedOut: false }, { text: "⇄ 1.2s", tone: "amber" }],
    [{ ms: 4999, timedOut: false }, { text: "⇄ 5.0s", tone: "amber" }],
    [{ ms: 5000, timedOut: false }, { text: "⇄ 5.0s", tone: "red" }],
    [{ ms: 80, timedOut: true }, { text: "⇄ 80ms", tone: "red" }],
  ])("order latency %j shows %j", (detail, expected) => expect(orderLatency(detail)).toEqual(expected));
});

describe("widening at the screen edge", () => {
  const frame = (x: number, outer: number, scale = 1, workArea: { x: number; width: number } | null = { x: 0, width: 1920 * scale }) => ({
    outerWidth: outer * scale,
    innerWidth: (outer - 2) * scale,
    x: x * scale,
    y: 0,
    scale,
    workArea,
  });
  it.each([
    ["room on the right: only wider", frame(100, 600), 240, { innerWidth: 838, x: 100 }],
    ["at the right edge: moves left by the missing room", frame(1500, 400), 240, { innerWidth: 638, x: 1280 }],
    ["at the right edge on a 2x screen: physical moves, logical size", frame(1500, 400, 2), 240, { innerWidth: 638, x: 2560 }],
    ["wider than the work area: capped and at its left edge", frame(200, 1800), 304, { innerWidth: 1918, x: 0 }],
    ["narrower: stays where it is", frame(1500, 400), -240, { innerWidth: 240, x: 1500 }],
    ["never narrower inside than one ladder", frame(100, 300), -200, { innerWidth: 240, x: 100 }],
    ["a second monitor's work area", frame(2700, 400, 1, { x: 1920, width: 1280 }), 200, { innerWidth: 598, x: 2600 }],
    ["no monitor known: only wider", frame(1500, 400, 1, null), 240, { innerWidth: 638, x: 1500 }],
  ])("%s", (_, f, delta, expected) => expect(widenedFrame(f, delta)).toEqual(expected));

  it("panels change the width by their own sizes", () => {
    const none = { bets: false, tennis: false, football: false };
    expect(panelDelta(none, { ...none, tennis: true })).toBe(240);
    expect(panelDelta(none, { ...none, football: true })).toBe(200);
    expect(panelDelta({ ...none, tennis: true }, { ...none, bets: true })).toBe(64);
  });

  it("resizes run one after another and a failure does not stop the next", async () => {
    const log = vi.fn();
    const queue = createResizeQueue(log);
    const seen: string[] = [];
    let release!: () => void;
    void queue.run(() => new Promise<void>((r) => (release = () => (seen.push("first"), r()))), "first failed");
    void queue.run(async () => {
      throw new Error("boom");
    }, "second failed");
    void queue.run(async () => void seen.push("third"), "third failed");
    await Promise.resolve();
    expect(seen).toEqual([]);
    release();
    await queue.idle();
    expect(seen).toEqual(["first", "third"]);
    expect(log).toHaveBeenCalledWith("second failed", expect.any(Error));
  });
});

describe("start countdown", () => {
  const at = (s: number) => countdownText(s * 1000, 0);
  it.each([
    [2 * 86_400 + 3 * 3_600 + 4 * 60 + 5, "2d 03:04:05"],
    [3_600, "01:00:00"],
    [3_599, "59:59"],
    [9, "00:09"],
    [0, null],
    [-5, null],
  ])("%i s to go shows %j", (s, text) => expect(at(s)).toBe(text));
});

describe("the match statistics window", () => {
  it.each([
    [
      "a full mapping",
      { matchId: "m 1", uniqueTournamentId: "17", sportId: "5", sportRefId: "2" },
      { eventName: "A v B", marketName: "Winner" },
      "pt-BR",
      "radar.html?matchId=m%201&uniqueTournamentId=17&sportId=5&sportRefId=2&language=pt",
      "A v B - Winner - Stats",
    ],
    ["defaults", { matchId: "9" }, { marketName: "Winner" }, "", "radar.html?matchId=9&uniqueTournamentId=1032&sportId=1&sportRefId=1&language=en", "Match - Winner - Stats"],
    ["the sport stands in for its reference", { matchId: "9", sportId: "2" }, {}, "en-GB", "radar.html?matchId=9&uniqueTournamentId=1032&sportId=2&sportRefId=2&language=en", "Match - Stats"],
  ])("%s", (_, mapping, names, language, url, title) => {
    expect(statsWindowRequest(mapping, names, language)).toEqual({ label: `radar-${String(mapping.matchId).replace(" ", "")}`, url, title, width: 326 });
  });
});

describe("remembered ladder widths", () => {
  it.each([
    ["a remembered width per runner, plus the panels", { stored: 200, panels: 240, workAreaWidth: null }, 3 * 200 + 2 * 4 + 12 + 240],
    ["capped at the work area", { stored: 200, panels: 240, workAreaWidth: 800 }, 800],
    ["a width too narrow for the columns falls back to the row-width setting", { stored: 100, panels: 0, workAreaWidth: null }, marketWindowWidth({ rowWidth: 3, runnerCount: 3, columnCount: 5 })],
    ["nothing remembered", { stored: null, panels: 200, workAreaWidth: null }, marketWindowWidth({ rowWidth: 3, runnerCount: 3, columnCount: 5 }) + 200],
  ])("fits the window on open: %s", (_, o, want) => {
    expect(fittedWindowWidth({ rowWidth: 3, runners: 3, columns: 5, ...o })).toBe(want);
  });

  it("reads back the width per runner a fitted window was made for", () => {
    const width = fittedWindowWidth({ stored: 200, rowWidth: 3, runners: 3, columns: 5, panels: 240, workAreaWidth: null });
    expect(ladderPxOfWindow(width, 240, 3)).toBe(200);
    expect(ladderPxOfWindow(100, 240, 3)).toBe(0);
  });
});
