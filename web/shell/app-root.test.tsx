import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";
import { AppRoot, ErrorBoundary } from "./app-root";
import { useFavouriteMarketTypes } from "./favourite-market-types";
import { useLoading } from "./loading";
import { useMainWindow } from "./main-window";
import { useModal } from "./modal";
import { mountedProviders, PROVIDER_STACK, ProviderStack, type ProviderSlot } from "./providers";
import { act, cleanup, render } from "./test-render";

beforeEach(() => window.localStorage.clear());
// The sign-in screen is loaded on demand; its first transform is slow when many files run at once.
beforeAll(async () => {
  await import("../account/sign-in-screen");
}, 60_000);
afterEach(() => {
  cleanup();
  window.location.hash = "";
  vi.restoreAllMocks();
});

describe("provider stack", () => {
  it("keeps every provider in its place, outermost first", () => {
    expect(PROVIDER_STACK.map((s) => s.name)).toEqual([
      "MainWindowProvider", "UpdaterProvider", "ModalProvider", "AppPropertiesProvider", "LoadingProvider",
      "CoreProvider", "UserSettingsProvider", "PolymarketStatusProvider", "GlobalSearchProvider",
      "EventWatchlistProvider", "CustomSoundsProvider", "FavouriteMarketTypesProvider", "ServicesProvider",
      "RewardsLedgerProvider", "AccountStatementBetsProvider", "AccountProvider", "MarketEventsProvider",
      "NavigationProvider", "ActionsProvider", "CurrentMarketProvider", "ActiveMarketsProvider",
      "ActiveMarketIdsProvider", "MarketFunctionsProvider", "LivescoresProvider", "OpenBetsProvider",
      "BetStakesProvider", "MarketProvider", "ShortcutsProvider", "RadarMappingsProvider", "TitleBarProvider",
    ]);
    expect(mountedProviders().map((s) => s.name)).toEqual([
      "MainWindowProvider", "UpdaterProvider", "ModalProvider", "AppPropertiesProvider", "LoadingProvider", "CoreProvider",
      "UserSettingsProvider", "PolymarketStatusProvider", "GlobalSearchProvider", "EventWatchlistProvider", "CustomSoundsProvider",
      "FavouriteMarketTypesProvider", "ServicesProvider", "RewardsLedgerProvider", "AccountStatementBetsProvider", "AccountProvider",
      "MarketEventsProvider", "NavigationProvider", "ActionsProvider", "CurrentMarketProvider", "ActiveMarketsProvider",
      "ActiveMarketIdsProvider", "MarketFunctionsProvider", "OpenBetsProvider", "BetStakesProvider", "MarketProvider",
      "ShortcutsProvider", "RadarMappingsProvider", "TitleBarProvider",
    ]);
  });

  it("mounts the filled slots in order and skips the empty ones", () => {
    const order: string[] = [];
    const recorder = (name: string) => ({ children }: { children?: ReactNode }) => {
      order.push(name);
      return <div data-p={name}>{children}</div>;
    };
    const stack: ProviderSlot[] = [
      { name: "a", Provider: recorder("a") },
      { name: "b", Provider: null },
      { name: "c", Provider: recorder("c") },
    ];
    const { container } = render(<ProviderStack stack={stack}><span id="leaf" /></ProviderStack>);
    expect(order).toEqual(["a", "c"]);
    expect(container.querySelector('[data-p="a"] > [data-p="c"] > #leaf')).not.toBeNull();
  });

  it("gives the innermost content every built hook", () => {
    const found: unknown[] = [];
    function Probe() {
      found.push(useMainWindow().currentWindow, useModal().isOpen, useLoading().loading.loading);
      found.push(useFavouriteMarketTypes().favouriteMarketTypes);
      return null;
    }
    render(<ProviderStack><Probe /></ProviderStack>);
    expect(found).toEqual(["main", false, false, []]);
  });
});

describe("root", () => {
  // Nobody is signed in: the main window's start route is the sign-in screen.
  it.each([
    ["", "/", '[data-testid="sign-in-screen"]'],
    ["#/entry", "/", '[data-testid="sign-in-screen"]'],
    ["#/marketView", "/marketView", '[data-route="/marketView"]'],
    ["#/singleLadder?m=1", "/singleLadder", '[data-route="/singleLadder"]'],
    ["#/my-bets", "/", '[data-testid="sign-in-screen"]'],
  ])("address %j shows the route %s", async (hash, _route, shown) => {
    window.location.hash = hash;
    const { container } = render(<AppRoot />);
    await act(async () => {
      await vi.dynamicImportSettled();
    });
    await vi.waitFor(() => expect(container.querySelector(shown)).not.toBeNull());
    expect(container.querySelector(".titlebar-offset")).not.toBeNull();
    if (hash === "#/entry" || hash === "#/my-bets") expect(window.location.hash).toBe("#/");
  });

  it("shows the fallback for a render error and renders again on Reset", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    function Fragile() {
      if (fail) throw new Error("boom");
      return <p id="ok">fine</p>;
    }
    const { container } = render(<ErrorBoundary><Fragile /></ErrorBoundary>);
    expect(container.textContent).toContain("Something went wrong:");
    expect(container.querySelector("pre")?.textContent).toBe("boom");
    fail = false;
    act(() => container.querySelector("button")!.click());
    expect(container.querySelector("#ok")).not.toBeNull();
  });
});
