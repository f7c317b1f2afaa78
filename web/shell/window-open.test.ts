import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeDesktop, type FakeDesktop } from "../testing/fake-desktop";
import { DEFAULT_SETTINGS } from "../ladder/settings-model";
import {
  marketWindowWidth,
  openChartsWindow,
  openInsightWindow,
  openMarketWindow,
  openOrFocusWindow,
  openSingleLadderWindow,
  resetWindowOpeningForTests,
  settingsLadderWidth,
  singleLadderWidth,
} from "./window-open";
import { setWindowSlotInvokeForTests } from "./window-slots";
import { resetLegacyImportForTests } from "./window-reveal";
import { readInsightParams } from "../positions/insight-controller";

let desk: FakeDesktop;
let slotCalls: Array<{ name: string; args: Record<string, unknown> }>;
let slotAnswers: Record<string, (a: Record<string, unknown>) => unknown>;

const MONITORS = [
  { name: "LEFT", x: 0, y: 0, width: 1920, height: 1080, work: { x: 0, y: 30, width: 1920, height: 1050 } },
  { name: "RIGHT", x: 1920, y: 0, width: 1080, height: 1200 },
];

beforeEach(() => {
  resetWindowOpeningForTests();
  resetLegacyImportForTests();
  localStorage.clear();
  desk = installFakeDesktop({ label: "main", monitors: MONITORS, windows: [{ label: "main", x: 0, y: 30, width: 1200, height: 900 }] });
  for (const c of ["notify_window_opening", "notify_window_opened", "notify_window_open_failed"]) desk.shell.answers.set(c, () => null);
  slotCalls = [];
  slotAnswers = { window_slot_unopened: () => true, window_slot_opening: () => true, window_slot_opener_move: () => true };
  setWindowSlotInvokeForTests(async (name, args = {}) => {
    slotCalls.push({ name, args });
    const a = slotAnswers[name];
    if (!a) throw `no answer for ${name}`;
    return a(args);
  });
});
afterEach(() => {
  vi.useRealTimers();
  setWindowSlotInvokeForTests(null);
  desk.remove();
});

const created = () => desk.ops.filter((o) => o.name === "create").map((o) => o.args as Record<string, unknown>);
const withSettings = (over: Record<string, Record<string, unknown>>) => {
  const s = JSON.parse(JSON.stringify(DEFAULT_SETTINGS));
  for (const [group, values] of Object.entries(over)) Object.assign(s[group], values);
  return s;
};
const market = { marketId: "1.234", marketName: "Match Odds", eventName: "A v B", runners: [{ selectionId: 1 }, { selectionId: 2 }, { selectionId: 3 }] };

describe("sizing", () => {
  it.each([
    [{ rowWidth: 3, runnerCount: 3, columnCount: 5 }, 770],
    [{ rowWidth: 1, runnerCount: 1, columnCount: 2 }, 240],
    [{ rowWidth: 42, runnerCount: 0, columnCount: 0 }, 262],
  ])("market window width of %j is %i", (args, width) => {
    expect(marketWindowWidth(args)).toBe(width);
  });

  it("reads the ladder level and active columns from the settings", () => {
    expect(settingsLadderWidth(DEFAULT_SETTINGS as never)).toBe(250);
    expect(singleLadderWidth({ columnCount: 5 })).toBe(150);
  });
});

describe("opening a market window", () => {
  it("opens hidden at the remembered rectangle on the right monitor in remember-last mode", async () => {
    const place = { x: 2100, y: 100, width: 600, height: 700, scale: 1, at: 5, layout: "LEFT:1920x1080@1|RIGHT:1080x1200@1", screen: { name: "RIGHT", x: 1920, y: 0, width: 1080, height: 1200, scale: 1 }, dx: 180, dy: 100 };
    slotAnswers.window_slot_claim = () => ({ slot: 1, places: [place], layouts: [] });
    localStorage.setItem("qv:pending-market:old", JSON.stringify({ t: Date.now() - 31_000, market: {} }));
    const win = await openMarketWindow({ settings: withSettings({ global: { windowPlacement: "rememberLast" } }), market });
    expect(win?.label).toBe("1__dot__234:::marketView");
    await vi.waitFor(() => expect(desk.shell.calls.some((c) => c.name === "notify_window_opened")).toBe(true));
    expect(created()[0]).toMatchObject({ x: 2100, y: 100, width: 600, height: 700, visible: false, title: "A v B - Match Odds", url: "index.html/#/marketView" });
    expect(slotCalls.map((c) => c.name)).toEqual(["window_slot_claim", "window_slot_opening", "window_slot_opener_move"]);
    expect(slotCalls[2]!.args).toEqual({ label: "1__dot__234:::marketView", x: 2100, y: 100 });
    expect(localStorage.getItem("qv:pending-market:1.234")!.startsWith('{"t":')).toBe(true);
    expect(JSON.parse(localStorage.getItem("qv:pending-market:1.234")!).market.marketId).toBe("1.234");
    expect(localStorage.getItem("qv:pending-market:old")).toBeNull();
    expect(desk.shell.calls.filter((c) => c.name.startsWith("notify_window")).map((c) => c.name)).toEqual(["notify_window_opening", "notify_window_opened"]);
  });

  it("opens visible and lets the window sort itself without a remembered place", async () => {
    slotAnswers.window_slot_claim = () => ({ slot: 2, places: [], layouts: [] });
    await openMarketWindow({ settings: withSettings({ global: { windowPlacement: "rememberLast" }, marketGlobal: { dynamicLadderWidth: false } }), market });
    expect(created()[0]).toMatchObject({ visible: true, width: 770, height: 1050, y: 30 });
    expect(created()[0]!.x).toBeUndefined();
  });

  it("centres a window that will not sort itself", async () => {
    await openMarketWindow({ settings: withSettings({ global: { windowPlacement: "inactive" }, marketGlobal: { dynamicLadderWidth: false } }), market });
    expect(created()[0]).toMatchObject({ x: 575, width: 770 });
    expect(slotCalls).toEqual([]);
  });

  it("focuses a window whose label exists and gives the new claim back", async () => {
    desk.addWindow({ label: "1__dot__234:::marketView" });
    slotAnswers.window_slot_claim = () => ({ slot: 3, places: [], layouts: [] });
    const win = await openMarketWindow({ settings: withSettings({ global: { windowPlacement: "rememberLast" } }), market });
    expect(win?.label).toBe("1__dot__234:::marketView");
    expect(created()).toEqual([]);
    expect(desk.windows.get("1__dot__234:::marketView")!.focused).toBe(true);
    expect(slotCalls.map((c) => c.name)).toEqual(["window_slot_claim", "window_slot_unopened"]);
  });
});

describe("opening other windows", () => {
  it("gives up after ten seconds and releases the claim", async () => {
    vi.useFakeTimers();
    desk.shell.answers.set("window.create", () => new Promise(() => {}));
    const p = openOrFocusWindow("0x9:::marketView", { slotClaimed: true });
    await vi.advanceTimersByTimeAsync(9_999);
    expect(slotCalls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await p).toBeNull();
    expect(slotCalls.map((c) => c.name)).toEqual(["window_slot_unopened"]);
  });

  it("announces a failed creation", async () => {
    desk.shell.answers.set("window.create", () => {
      throw "bad options";
    });
    expect(await openOrFocusWindow("0x9:::marketView")).toBeNull();
    expect(desk.shell.calls.some((c) => c.name === "notify_window_open_failed")).toBe(true);
  });

  it("opens charts and insight windows with their labels, routes and stored sizes", async () => {
    localStorage.setItem("chartsWindowSize", JSON.stringify({ width: 150, height: 400 }));
    await openChartsWindow({ market, selectionId: 2, runnerName: "B" });
    await openInsightWindow({ market });
    const [charts, insight] = created();
    expect(charts).toMatchObject({ label: "1__dot__234::::marketChartsView::::2", width: 560, height: 400, title: "A v B - Chart" });
    expect(String(charts!.url)).toMatch(/^index\.html\/#\/marketCharts\?market=1\.234&runner=2&name=B$/);
    expect(insight).toMatchObject({ label: "1__dot__234::::marketInsightView::::all", width: 330, height: 1050 });
    expect(String(insight!.url)).toContain("tab=holders");
  });

  it("writes the insight parameters the insight page reads back, and opens one window per runner", async () => {
    const runners = [
      { selectionId: "r1", runnerName: "Sinner & Co", conditionId: "0xc", yesTokenId: "1" },
      { selectionId: "r2", runnerName: "Alcaraz", conditionId: "0xd" },
    ];
    const m = { marketId: "1.5", marketName: "Match #1", eventId: "Final?", conditionId: "0xc", runners };
    await openInsightWindow({ market: m, selectionId: "r1", runnerName: "Sinner & Co", tab: "activity" });
    await openInsightWindow({ market: m, selectionId: "r1", runnerName: "Sinner & Co", tab: "activity" });
    expect(created()).toHaveLength(1);
    const url = String(created()[0]!.url);
    const back = readInsightParams(url.slice(url.indexOf("#")));
    expect(back).toMatchObject({ market: "1.5", runner: "r1", name: "Sinner & Co", event: "Final?", mkt: "Match #1", cond: "0xc", yes: "1", tab: "activity" });
    expect(back.roster.map((r) => [r.i, r.n])).toEqual([["r1", "Sinner & Co"], ["r2", "Alcaraz"]]);
  });

  it("opens a runner's single-ladder window once, sized to the ladder and pinned when asked", async () => {
    const settings = withSettings({ marketGlobal: { ladderRowWidth: 3 }, global: { alwaysPinLadders: true } });
    const first = openSingleLadderWindow({ settings, market, selectionId: 2, runnerName: "B" });
    const again = openSingleLadderWindow({ settings, market, selectionId: 2, runnerName: "B" });
    expect(await first).not.toBeNull();
    expect(await again).not.toBeNull();
    expect(created()).toHaveLength(1);
    expect(created()[0]).toMatchObject({ label: "1__dot__234::::2", url: "index.html/#/singleLadder", title: "A v B - Match Odds - B", width: settingsLadderWidth(settings) + 8, alwaysOnTop: true });
    // The runner's market goes with it, for the window's first paint.
    expect(JSON.parse(localStorage.getItem("qv:pending-market:1.234")!).market.runners).toHaveLength(3);
    await openSingleLadderWindow({ settings: withSettings({ marketGlobal: { ladderRowWidth: 1 }, ladderColumns: { active: ["lay", "back"] } }), market: { marketId: "9", runners: [{ selectionId: 1 }] }, selectionId: 1 });
    expect(created()[1]).toMatchObject({ label: "9::::1", title: "9", width: 240, alwaysOnTop: false });
  });
});
