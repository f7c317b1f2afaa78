import { afterEach, describe, expect, it, vi } from "vitest";
import { FIRST_SCREEN_STACK } from "./first-providers";
import { LATER_STACK, PROVIDER_STACK } from "./providers";
import { cleanup, render } from "./test-render";

afterEach(() => {
  cleanup();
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
