import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { windowHandle } from "../platform/shell";
import { installFakeDesktop, type FakeDesktop, type FakeMonitorSpec, type FakeWindow } from "../testing/fake-desktop";
import {
  applyWindowPlacement,
  arrangeWindowOnOpen,
  clampWindowToWorkArea,
  createWindowHintSender,
  flushWindowHint,
  resetArrangingForTests,
  restoreWindowSize,
  sortInWindow,
} from "./window-arrange";
import { setWindowSlotInvokeForTests } from "./window-slots";
import { monitorRecords, setPanelLogicalWidth, type Placement } from "./window-placement";
import { resetLegacyImportForTests } from "./window-reveal";

const ME = "0x1:::marketView";
const SCREEN: FakeMonitorSpec = { name: "LEFT", x: 0, y: 0, width: 1920, height: 1080, work: { x: 0, y: 30, width: 1920, height: 1050 } };

let desk: FakeDesktop;
let commands: Array<{ name: string; args: Record<string, unknown> }>;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

function setUp(monitors: FakeMonitorSpec[], windows: Array<Partial<FakeWindow> & { label: string }>, label = ME) {
  desk = installFakeDesktop({ label, monitors, windows: [{ label: "main", x: 0, y: 0, width: 1200, height: 900 }, ...windows] });
  commands = [];
  answers = {};
  setWindowSlotInvokeForTests(async (name, args = {}) => {
    commands.push({ name, args });
    const a = answers[name];
    if (!a) throw `no answer for ${name}`;
    return a(args);
  });
  return windowHandle(label);
}

const me = () => desk.windows.get(ME)!;

beforeEach(() => {
  resetArrangingForTests();
  resetLegacyImportForTests();
});
afterEach(() => {
  vi.useRealTimers();
  setWindowSlotInvokeForTests(null);
  desk?.remove();
});

describe("lining up", () => {
  const others = (...xs: Array<[number, number, boolean?]>) =>
    xs.map(([x, width, minimized], i) => ({ label: `0x${i + 10}:::marketView`, x, y: 30, width, height: 500, minimized: !!minimized }));

  it.each([
    ["alone: the monitor's left edge at the top of the work area", SCREEN, [], { x: 0, y: 30 }],
    ["right of the right-most window", SCREEN, others([0, 300], [300, 400]), { x: 700, y: 30 }],
    ["no room left: cascaded by 30 per window", SCREEN, others([0, 700], [700, 700], [1400, 400]), { x: 90, y: 30 }],
    ["wraps once 30 x N reaches the area's width", { ...SCREEN, width: 90 }, others([0, 20], [20, 20], [40, 40]), { x: 0, y: 30 }],
    ["minimized windows do not count", SCREEN, others([0, 300, true]), { x: 0, y: 30 }],
    [
      "in logical pixels at scale 2",
      { ...SCREEN, width: 3840, height: 2160, scale: 2, work: { x: 0, y: 60, width: 3840, height: 2100 } },
      others([0, 800]),
      { x: 800, y: 60 },
    ],
  ])("%s", async (_what, monitor, windows, want) => {
    const win = setUp([monitor], [{ label: ME, x: 500, y: 500, width: 288 * (monitor.scale ?? 1), height: 400 }, ...windows]);
    await sortInWindow(win, { width: 288 });
    expect({ x: me().x, y: me().y }).toEqual(want);
  });

  it("never moves the main window", async () => {
    setUp([SCREEN], [], "main");
    await sortInWindow(windowHandle("main"));
    expect(desk.ops.some((o) => o.name === "set_position")).toBe(false);
  });
});

describe("keeping inside the work area", () => {
  it.each([
    ["1.4 px above the work area is moved", { x: 100, y: 28.6 }, { x: 100, y: 30 }],
    ["0.4 px above is left alone", { x: 100, y: 29.6 }, { x: 100, y: 29.6 }],
    ["past the right edge comes back", { x: 1800, y: 100 }, { x: 1520, y: 100 }],
  ])("%s", async (_what, at, want) => {
    const win = setUp([SCREEN], [{ label: ME, ...at, width: 400, height: 300 }]);
    await clampWindowToWorkArea(win);
    expect({ x: me().x, y: me().y }).toEqual(want);
  });

  it("shrinks a window taller than the work area", async () => {
    const win = setUp([SCREEN], [{ label: ME, x: 0, y: 30, width: 400, height: 1200 }]);
    await clampWindowToWorkArea(win);
    expect([me().width, me().height, me().y]).toEqual([400, 1050, 30]);
  });
});

const placementOn = (rect: Placement["rect"], monitorScale: number, maximized = false): Placement => {
  const screens = monitorRecords([{ name: "LEFT", position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 }]);
  return { rect, exact: rect, screen: screens[0]!, maximized, x: 0, y: 0, width: 0, height: 0, monitorScale, create: { x: 0, y: 0 }, screens };
};

describe("applying a placement", () => {
  it("halves the physical size of a place recorded at scale 2 on a scale-1 screen", async () => {
    const win = setUp([SCREEN], [{ label: ME, x: 0, y: 0, width: 300, height: 300 }]);
    const applied = await applyWindowPlacement(win, placementOn({ x: 100, y: 120, width: 800, height: 600 }, 2));
    expect(applied).not.toBeNull();
    expect([me().x, me().y, me().width, me().height]).toEqual([100, 120, 400, 300]);
  });

  it("adds the side panel's width and stops after four passes when the scale keeps changing", async () => {
    const win = setUp([SCREEN], [{ label: ME, x: 0, y: 0, width: 300, height: 300, scale: 1 }]);
    desk.shell.answers.set("window.set_size", (raw) => {
      const w = me();
      const v = (raw as { value: { width: number; height: number } }).value;
      [w.width, w.height] = [v.width, v.height];
      w.scale = w.scale === 1 ? 2 : 1;
      desk.ops.push({ name: "set_size", args: raw });
    });
    await applyWindowPlacement(win, placementOn({ x: 10, y: 10, width: 500, height: 500 }, 1), { extraLogicalWidth: 40 });
    const sizes = desk.ops.filter((o) => o.name === "set_size");
    expect(sizes.length).toBe(4);
    expect((sizes[0]!.args as { value: unknown }).value).toEqual({ type: "Physical", width: 540, height: 500 });
    expect((sizes[1]!.args as { value: unknown }).value).toEqual({ type: "Physical", width: 1080, height: 1000 });
  });
});

describe("remember-last placement of a market window", () => {
  const place = { x: 300, y: 200, width: 500, height: 400, scale: 1, at: 1, layout: "LEFT:1920x1080@1" };
  const okAll = () => {
    for (const n of ["window_slot_placing", "window_slot_hint", "window_slot_record", "window_slot_reveal", "window_slot_sorting"]) answers[n] = () => true;
  };

  it("restores the remembered rectangle once, then reveals, records and finishes", async () => {
    const win = setUp([SCREEN], [{ label: ME, x: 0, y: 30, width: 288, height: 1050, visible: false }]);
    okAll();
    answers.window_slot_claim = () => ({ slot: 1, places: [place], layouts: [] });
    await arrangeWindowOnOpen(win, "rememberLast", 288);
    expect(desk.ops.some((o) => o.name === "set_position")).toBe(false);
    const placed = await restoreWindowSize(win, { extraLogicalWidth: 20 });
    expect((placed as Placement).rect).toEqual({ x: 300, y: 200, width: 500, height: 400 });
    expect([me().x, me().y, me().width, me().height]).toEqual([300, 200, 520, 400]);
    expect(commands.map((c) => c.name)).toEqual([
      "window_slot_claim",
      "window_slot_placing",
      "window_slot_hint",
      "window_slot_reveal",
      "window_slot_record",
    ]);
    expect(commands[2]!.args).toEqual({ label: ME, panelLogical: 20, collapsed: false });
    expect(await restoreWindowSize(win)).toEqual({ reopened: true });
  });

  it("lines up, clamps and reveals a window whose slot has no place", async () => {
    const win = setUp([SCREEN], [{ label: ME, x: 700, y: 30, width: 288, height: 1050, visible: false }, { label: "0x2:::marketView", x: 0, y: 30, width: 300, height: 500 }]);
    okAll();
    answers.window_slot_claim = () => ({ slot: 2, places: [], layouts: [] });
    await arrangeWindowOnOpen(win, "rememberLast", 288);
    expect(me().x).toBe(300);
    expect(commands.map((c) => `${c.name}${c.args.begin === undefined ? "" : `:${String(c.args.begin)}`}`)).toEqual([
      "window_slot_claim",
      "window_slot_sorting:true",
      "window_slot_reveal",
      "window_slot_sorting:false",
    ]);
    expect(await restoreWindowSize(win)).toBeNull();
  });

  it("treats a failed claim like a slot without a place", async () => {
    const win = setUp([SCREEN], [{ label: ME, x: 500, y: 30, width: 288, height: 500, visible: false }]);
    okAll();
    await arrangeWindowOnOpen(win, "rememberLast", 288);
    expect(me().x).toBe(0);
  });
});

describe("arranging at open outside remember-last", () => {
  it.each([
    ["autoSort", { x: 300, y: 30 }],
    ["inactive", { x: 700, y: 680 }],
  ] as const)("%s lines up (or not), clamps, and reveals a hidden market window", async (mode, want) => {
    const win = setUp([SCREEN], [{ label: ME, x: 700, y: 900, width: 288, height: 400, visible: false }, { label: "0x2:::marketView", x: 0, y: 30, width: 300, height: 500 }]);
    answers.window_slot_reveal = () => true;
    await arrangeWindowOnOpen(win, mode, 288);
    expect({ x: me().x, y: me().y }).toEqual(want);
    expect(commands.map((c) => c.name)).toEqual(["window_slot_reveal"]);
  });
});

describe("hint sender", () => {
  it("sends nothing until the slot is claimed and never the same hint twice in a row", async () => {
    const win = setUp([SCREEN], [{ label: ME }]);
    let release: (v: unknown) => void = () => {};
    answers.window_slot_claim = () => new Promise((r) => (release = r));
    answers.window_slot_hint = () => true;
    const stop = createWindowHintSender(win, { isCollapsed: () => false });
    setPanelLogicalWidth(50);
    await Promise.resolve();
    expect(commands.filter((c) => c.name === "window_slot_hint")).toEqual([]);
    release({ slot: 3, places: [], layouts: [] });
    await vi.waitFor(() => expect(commands.filter((c) => c.name === "window_slot_hint").length).toBe(1));
    setPanelLogicalWidth(50);
    setPanelLogicalWidth(80);
    await flushWindowHint(win);
    stop();
    setPanelLogicalWidth(0);
    expect(commands.filter((c) => c.name === "window_slot_hint").map((c) => c.args.panelLogical)).toEqual([50, 80]);
  });
});
