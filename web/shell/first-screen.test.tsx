import { afterEach, describe, expect, it, vi } from "vitest";
import { FIRST_SCREEN_STACK } from "./first-providers";
import { LATER_STACK, PROVIDER_STACK } from "./providers";
import { act, cleanup, render } from "./test-render";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.doUnmock("./app-tree");
  vi.resetModules();
  window.localStorage.clear();
});

describe("first screen", () => {
  it("splits the provider stack without reordering it", () => {
    const names = (stack: readonly { name: string }[]) => stack.map((s) => s.name);
    const first = names(FIRST_SCREEN_STACK);
    // The title bar's provider closes the whole stack, so it may close the first screen's too.
    expect(names(PROVIDER_STACK).at(-1)).toBe("TitleBarProvider");
    expect(first.at(-1)).toBe("TitleBarProvider");
    expect(names(PROVIDER_STACK).slice(0, first.length - 1)).toEqual(first.slice(0, -1));
    expect([...first.slice(0, -1), ...names(LATER_STACK), "TitleBarProvider"]).toEqual(names(PROVIDER_STACK));
  });

  it("draws the title bar and the agreement before the application tree has arrived", async () => {
    // The tree's chunk never arrives: the first screen must not depend on it.
    vi.doMock("./app-tree", () => new Promise(() => {}));
    const { AppRoot } = await import("./app-root");
    const { container } = render(<AppRoot />);
    expect(container.querySelector('[data-testid="title-bar"]')).not.toBeNull();
    expect(container.querySelector('[data-testid="agreement-gate"]')).not.toBeNull();
    expect(container.querySelector(".Toastify")).not.toBeNull();
    expect(container.querySelector('[data-testid="sign-in-screen"]')).toBeNull();
  });
});

describe("the application tree", () => {
  it("is fetched only once the first frame is on the screen, or after the wait when no frame comes", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(globalThis, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const frame = () => frames.splice(0).forEach((cb) => cb(performance.now()));
    const { afterFirstFrame, FIRST_FRAME_WAIT_MS } = await import("./app-root");

    const ran = vi.fn();
    afterFirstFrame(ran);
    await vi.advanceTimersByTimeAsync(0);
    expect(ran).not.toHaveBeenCalled();
    frame();
    await vi.advanceTimersByTimeAsync(0);
    expect(ran).not.toHaveBeenCalled();
    frame();
    await vi.advanceTimersByTimeAsync(1);
    expect(ran).toHaveBeenCalledTimes(1);

    // A hidden window draws no frames.
    const hidden = vi.fn();
    afterFirstFrame(hidden);
    await vi.advanceTimersByTimeAsync(FIRST_FRAME_WAIT_MS - 1);
    expect(hidden).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(hidden).toHaveBeenCalledTimes(1);
    frame();
    await vi.advanceTimersByTimeAsync(1000);
    expect(ran).toHaveBeenCalledTimes(1);
    expect(hidden).toHaveBeenCalledTimes(1);
  });

  it("is not fetched for a root unmounted before its first frame", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    vi.spyOn(globalThis, "requestAnimationFrame").mockImplementation(() => 0);
    const fetched = vi.fn();
    vi.doMock("./app-tree", () => (fetched(), new Promise(() => {})));
    const { AppRoot, FIRST_FRAME_WAIT_MS } = await import("./app-root");
    const { unmount } = render(<AppRoot />);
    unmount();
    await vi.advanceTimersByTimeAsync(FIRST_FRAME_WAIT_MS * 2);
    expect(fetched).not.toHaveBeenCalled();
  });

  it("that fails to load shows the error fallback instead of an empty window", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.doMock("./app-tree", () => {
      throw new Error("chunk missing");
    });
    const { AppRoot } = await import("./app-root");
    const { container } = render(<AppRoot />);
    await vi.waitFor(async () => {
      await act(async () => {});
      expect(container.textContent).toContain("Something went wrong:");
    });
  });
});
