// The main window's own providers come with its application tree and with no other window's.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../platform/fake-shell";

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.remove();
  shell = null;
  vi.doUnmock("./main-window-tree");
  vi.resetModules();
});

// A fresh page of the window `label`: its modules evaluated anew, reading that label.
async function pageOf(label: string) {
  shell = installFakeShell(label);
  vi.resetModules();
  let loads = 0;
  vi.doMock("./main-window-tree", async (original) => {
    loads++;
    return await original();
  });
  const root = await import("./app-root");
  const providers = await import("./providers");
  const react = await import("react");
  const { act, render } = await import("./test-render");
  const { useEventWatchlist } = await import("../navigator/navigator-state");
  return { root, providers, react, act, render, useEventWatchlist, loads: () => loads };
}

describe("the main window's own providers", () => {
  it.each([
    ["main", true],
    ["0xm1:::marketView", false],
    ["0xm1::::0xt1", false],
  ])("in window %s: loaded and mounted %s", async (label, main) => {
    const page = await pageOf(label);
    await page.root.loadAppTree();
    expect(page.loads()).toBe(main ? 1 : 0);
    const watchlist = page.providers.LATER_STACK.find((s) => s.name === "EventWatchlistProvider");
    const events = page.providers.LATER_STACK.find((s) => s.name === "MarketEventsProvider");
    expect(watchlist?.Provider && events?.Provider).toBeTruthy();
    // The watch list's hook answers inside the slot in the main window; elsewhere the slot is a
    // pass-through and the hook finds no provider.
    let seen: unknown = "not rendered";
    function Probe() {
      try {
        seen = page.useEventWatchlist().entries;
      } catch (e) {
        seen = e instanceof Error ? e.message : e;
      }
      return null;
    }
    const Slot = watchlist!.Provider!;
    const view = page.render(page.react.createElement(Slot, null, page.react.createElement(Probe)));
    await page.act(async () => {});
    expect(seen).toEqual(main ? [] : "useEventWatchlist must be used within EventWatchlistProvider");
    view.unmount();
  });
});
