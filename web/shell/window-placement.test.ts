import { describe, expect, it } from "vitest";
import {
  keepOnMonitor,
  layoutKey,
  legacyPlacesBySlot,
  matchMonitorLayout,
  monitorRecords,
  resolveWindowPlacement,
  screenSignature,
  type RememberedPlace,
  type ShellMonitor,
} from "./window-placement";

const mon = (name: string | null, x: number, y: number, width: number, height: number, scaleFactor = 1, top = 0): ShellMonitor => ({
  name,
  position: { x, y },
  size: { width, height },
  workArea: { position: { x, y: y + top }, size: { width, height: height - top } },
  scaleFactor,
});

const LEFT = mon("LEFT", 0, 0, 1920, 1080, 1, 30);
const RIGHT = mon("RIGHT", 1920, 0, 1080, 1200);
const TWO = "LEFT:1920x1080@1|RIGHT:1080x1200@1";
const rightScreen = { name: "RIGHT", x: 1920, y: 0, width: 1080, height: 1200, scale: 1 };

const onRight = (over: Partial<RememberedPlace> = {}): RememberedPlace => ({
  x: 2820,
  y: 50,
  width: 400,
  height: 300,
  scale: 1,
  maximized: false,
  at: 10,
  layout: TWO,
  screen: rightScreen,
  dx: 900,
  dy: 50,
  ...over,
});

describe("screen texts", () => {
  it.each([
    [1279.5, 1080, 1, "1280x1080@1"],
    [-0.4, 10, 1.25, "0x10@1.25"],
    [-1.5, 10, 2, "-1x10@2"],
  ])("signature of %s x %s at %s is %s", (w, h, s, text) => {
    expect(screenSignature(w, h, s)).toBe(text);
  });

  it("sorts the screen keys of a layout by code units", () => {
    const recs = monitorRecords([mon("B", 0, 0, 1920, 1080), mon("A", 1920, 0, 2560, 1440, 2)]);
    expect(layoutKey(recs)).toBe("A:2560x1440@2|B:1920x1080@1");
  });
});

describe("matchMonitorLayout", () => {
  it("returns the exact rectangle on its remembered screen even when it hangs off the edge", () => {
    const p = matchMonitorLayout([onRight()], [LEFT, RIGHT], [TWO])!;
    expect(p.rect).toEqual({ x: 2820, y: 50, width: 400, height: 300 });
    expect(p.screen.name).toBe("RIGHT");
    expect([p.x, p.y, p.width, p.height, p.monitorScale]).toEqual([2820, 50, 400, 300, 1]);
    expect(p.create).toEqual({ x: 2820, y: 50 });
  });

  it("clamps a title bar that would be out of reach", () => {
    const p = matchMonitorLayout([onRight({ dx: 1000 })], [LEFT, RIGHT])!;
    expect(p.rect).toEqual({ x: 2600, y: 50, width: 400, height: 300 });
  });

  it("scales a place after its monitor went from scale 1 to 2 and clamps it into the work area", () => {
    const p = matchMonitorLayout([onRight()], [LEFT, mon("RIGHT", 1920, 0, 1080, 1200, 2)])!;
    expect(p.rect).toEqual({ x: 2200, y: 50, width: 800, height: 600 });
    expect(p.exact).toEqual({ x: 2820, y: 50, width: 800, height: 600 });
    expect([p.x, p.y, p.width, p.height, p.monitorScale]).toEqual([1100, 25, 400, 300, 2]);
  });

  it("skips a place whose screen cannot be matched and tries the next", () => {
    const gone = onRight({ at: 20, layout: layoutKey(monitorRecords([LEFT, RIGHT])), screen: { name: "GONE", x: 5000, y: 0, width: 2560, height: 1440, scale: 1 } });
    const plain: RememberedPlace = { x: 100, y: 100, width: 500, height: 400, at: 1 };
    expect(matchMonitorLayout([gone, plain], [LEFT, RIGHT])!.rect).toEqual({ x: 100, y: 100, width: 500, height: 400 });
    expect(matchMonitorLayout([gone], [LEFT, RIGHT])).toBeNull();
    expect(matchMonitorLayout([{ ...plain, width: 80 }], [LEFT, RIGHT])).toBeNull();
    expect(matchMonitorLayout([plain], [])).toBeNull();
  });

  it("takes one of two same-named monitors only at the remembered position", () => {
    const dell = { name: "DELL", x: 0, y: 0, width: 1920, height: 1080, scale: 1 };
    const place = onRight({ layout: "DELL:1920x1080@1|DELL:1920x1080@1", screen: dell, dx: 100, dy: 100 });
    expect(matchMonitorLayout([place], [mon("DELL", 1920, 0, 1920, 1080)])).toBeNull();
    expect(matchMonitorLayout([place], [mon("DELL", 0, 0, 1920, 1080)])!.rect).toEqual({ x: 100, y: 100, width: 400, height: 300 });
  });

  it("finds the screens again after the whole desktop moved", () => {
    // The right monitor became the primary one: every origin moved by -1920.
    const arrangement = [
      { name: "LEFT", x: 0, y: 0, width: 1920, height: 1080, scale: 1 },
      rightScreen,
    ];
    const place = onRight({ arrangement });
    const p = matchMonitorLayout([place], [mon("LEFT", -1920, 0, 1920, 1080, 1, 30), mon("RIGHT", 0, 0, 1080, 1200)])!;
    expect(p.screen.name).toBe("RIGHT");
    expect(p.rect).toEqual({ x: 900, y: 50, width: 400, height: 300 });
  });

  it("prefers the newest place recorded for the layout in force", () => {
    const older = onRight({ at: 1, dx: 10 });
    const newer = onRight({ at: 5, dx: 20 });
    const otherLayout = onRight({ at: 9, dx: 30, layout: "X:800x600@1|Y:800x600@1" });
    expect(matchMonitorLayout([older, otherLayout, newer], [LEFT, RIGHT])!.rect.x).toBe(1940);
  });
});

describe("keepOnMonitor", () => {
  const screens = monitorRecords([LEFT, RIGHT]);
  const right = screens[1]!;
  it.each([
    ["on its monitor", { x: 2000, y: 100, width: 400, height: 300 }, null],
    ["mostly on the other monitor", { x: 1700, y: 100, width: 400, height: 300 }, { x: 1920, y: 100, width: 400, height: 300 }],
  ])("%s", (_what, rect, want) => {
    expect(keepOnMonitor(rect, right, screens)).toEqual(want);
  });
});

describe("resolveWindowPlacement", () => {
  it.each([
    [{ global: { windowPlacement: "rememberLast" } }, "rememberLast"],
    [{ global: { windowPlacement: "inactive", sortInWindowOnOpen: true } }, "inactive"],
    [{ global: { sortInWindowOnOpen: false } }, "inactive"],
    [{ global: { windowPlacement: "elsewhere" } }, "autoSort"],
    [{}, "autoSort"],
    [null, "autoSort"],
  ])("%j -> %s", (settings, mode) => {
    expect(resolveWindowPlacement(settings)).toBe(mode);
  });
});

describe("legacyPlacesBySlot", () => {
  const storage = (entries: Record<string, unknown>) => ({ getItem: (k: string) => (k in entries ? JSON.stringify(entries[k]) : null) });
  it("takes the first store's place, else the second store's places newest first, at most six", () => {
    const second = (n: number) => Array.from({ length: n }, (_, i) => ({ x: i, y: 0, width: 300, height: 300, at: i }));
    const out = legacyPlacesBySlot(
      storage({
        "qv:window-slots:v1": { slots: { "1": { x: 5, y: 6, width: 300.4, height: 200, scale: 2 }, "2": { x: 0, y: 0, width: 80, height: 300 } } },
        "qv:window-slot:v2:2": { places: second(8) },
        "qv:window-slot:v2:3": { places: [{ x: 0, y: 0, width: 50, height: 50 }] },
        "qv:window-slot:v2:4": "not an object",
      }),
    );
    expect(Object.keys(out)).toEqual(["1", "2"]);
    expect(out["1"]).toEqual([{ x: 5, y: 6, width: 300, height: 200, scale: 2, maximized: false, layout: "", at: 0 }]);
    expect(out["2"]!.map((p) => p.at)).toEqual([7, 6, 5, 4, 3, 2]);
    expect(legacyPlacesBySlot(null)).toEqual({});
  });
});
