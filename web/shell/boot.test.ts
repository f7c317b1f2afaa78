import { beforeAll, describe, expect, it, vi } from "vitest";
import type { CurrentWindow } from "../platform/shell";
import { boot, mountAppRoot, type BootSteps } from "./boot";

function steps(label: string, over: Partial<BootSteps> = {}) {
  const log: string[] = [];
  const win = { label } as CurrentWindow;
  const s: BootSteps = {
    label,
    window: win,
    importLegacyPlaces: vi.fn(async () => log.push("import")),
    revealFallback: vi.fn(async () => log.push("reveal")),
    installCloseHandling: vi.fn(() => log.push("close")),
    monitors: [() => log.push("monitor-1"), () => { throw new Error("no monitor"); }, () => log.push("monitor-3")],
    marketViewPreloads: [],
    mount: vi.fn(() => log.push("mount")),
    ...over,
  };
  return { s, log };
}

const press = (key: string, init: KeyboardEventInit = {}) => {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  document.body.dispatchEvent(e);
  return e.defaultPrevented;
};

describe("boot", () => {
  it.each([
    // label, imports places, reveal fallback
    ["main", true, false],
    ["1__dot__2:::marketView", false, true],
    ["1__dot__2::::47", false, false],
    ["1__dot__2::::marketChartsView::::47", false, false],
  ])("%s", async (label, imports, reveals) => {
    const { s, log } = steps(label);
    await boot(s);
    expect(log.includes("import")).toBe(imports);
    expect(log.includes("reveal")).toBe(reveals);
    // Monitors start in order; one that fails stops neither the others nor the render.
    expect(log.filter((x) => x !== "import" && x !== "reveal")).toEqual(["close", "monitor-1", "monitor-3", "mount"]);
  });

  it("blocks the browser shortcuts once booted and lets the others pass", async () => {
    await boot(steps("main").s);
    await boot(steps("main").s);
    expect(press("r", { ctrlKey: true })).toBe(true);
    expect(press("I", { metaKey: true, shiftKey: true })).toBe(true);
    expect(press("c", { metaKey: true })).toBe(false);
    expect(press("r")).toBe(false);
  });

  it("a market view renders after its screen chunks load, and also when one fails", async () => {
    let finish!: () => void;
    const slow = new Promise<void>((resolve) => (finish = resolve));
    const { s, log } = steps("9:::marketView", {
      marketViewPreloads: [() => slow, () => Promise.reject(new Error("chunk failed"))],
    });
    const done = boot(s);
    await Promise.resolve();
    expect(log).not.toContain("mount");
    finish();
    await done;
    expect(log.at(-1)).toBe("mount");
  });

  it("a failing import or reveal does not stop the boot", async () => {
    const { s, log } = steps("5:::marketView", {
      revealFallback: () => Promise.reject(new Error("gone")),
      importLegacyPlaces: () => Promise.reject(new Error("gone")),
    });
    await boot(s);
    expect(log.at(-1)).toBe("mount");
  });

  it("marks rejections for released resources as handled", async () => {
    await boot(steps("main").s);
    const event = (reason: unknown) => {
      const e = new Event("unhandledrejection", { cancelable: true }) as PromiseRejectionEvent;
      Object.defineProperty(e, "reason", { value: reason });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(event(new Error("resource id 3 is invalid"))).toBe(true);
    expect(event(new Error("network down"))).toBe(false);
  });
});

describe("mounting the application root", () => {
  // The application tree and the sign-in screen arrive after the first frame; their first
  // transform here is slow when many files run at once, and is not what this test measures.
  beforeAll(async () => {
    await Promise.all([import("./app-tree"), import("../account/sign-in-screen")]);
  }, 60_000);

  it("has the first screen in the page when the call returns, before any later task", async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const root = mountAppRoot();
    expect(document.querySelector('#root [data-testid="app-root"]')).not.toBeNull();
    // The signed-out start route loads its screen on demand: let it arrive while the page exists.
    await vi.waitFor(() => expect(document.querySelector('#root [data-testid="sign-in-screen"]')).not.toBeNull(), { timeout: 15_000 });
    // Unmounted here, so no provider's work is left to run once the page is gone.
    root?.unmount();
    document.body.innerHTML = "";
  });
});
