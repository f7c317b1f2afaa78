import { describe, expect, it } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { ActiveMarketIdsProvider, useActiveMarketIds } from "./active-market-ids";
import { ActiveMarketsStateContext } from "./active-markets-provider";
import type { ActiveMarkets } from "./active-markets-store";
import { setWindowCollapsed } from "./page-signals";

const market = (id: string, yes: string, no: string) => ({
  marketId: id,
  conditionId: `0x${id}`,
  runners: [{ id: yes, selectionId: yes, backRoute: { tokenId: yes }, layRoute: { tokenId: no }, routeTokenIds: [yes, no] }],
});

function Ids() {
  return <p data-ids>{useActiveMarketIds().activeMarketIds.join(",")}</p>;
}

function tree(markets: ActiveMarkets, invokeCommand: (c: string, a: Record<string, unknown>) => Promise<unknown>, label = "main") {
  return (
    <ActiveMarketsStateContext.Provider value={{ activeMarkets: markets, activeMarketsRef: { current: markets } }}>
      <ActiveMarketIdsProvider label={label} invokeCommand={invokeCommand} pageSocket={false}>
        <Ids />
      </ActiveMarketIdsProvider>
    </ActiveMarketsStateContext.Provider>
  );
}

describe("the window's market ids and stream subscription", () => {
  withFakeShell("main");
  const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

  it("follows the window's markets, pauses tokens while collapsed, and stops on none and on unmount", async () => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    const invoke = async (c: string, a: Record<string, unknown>) => void calls.push([c, a]);
    const two = { A: market("A", "y1", "n1"), B: market("B", "y2", "n2") } as ActiveMarkets;
    const view = render(tree(two, invoke));
    await flush();
    expect(view.container.querySelector("[data-ids]")?.textContent).toBe("A,B");
    // A new map object holding the same markets is not a change.
    view.rerender(tree({ ...two }, invoke));
    act(() => setWindowCollapsed(true));
    act(() => setWindowCollapsed(false));
    view.rerender(tree({}, invoke));
    view.rerender(tree({}, invoke));
    await flush();
    view.unmount();
    await flush();
    expect(calls.map(([c, a]) => [c, a.assetIds ?? null, a.conditionIds ?? null])).toEqual([
      ["subscribe_polymarket_stream", ["y1", "n1", "y2", "n2"], ["0xA", "0xB"]],
      ["subscribe_polymarket_stream", [], ["0xA", "0xB"]],
      ["subscribe_polymarket_stream", ["y1", "n1", "y2", "n2"], ["0xA", "0xB"]],
      ["stop_stream", null, null],
      ["stop_stream", null, null],
    ]);
    expect(calls.every(([, a]) => a.scope === "main")).toBe(true);
  });

  // The main window folds no books or price changes: the program hands it only the rest.
  it.each([
    ["main", "essential"],
    ["0xA:::marketView", "all"],
  ])("the %s window asks for %s market frames", async (label, frames) => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    const view = render(tree({ A: market("A", "y1", "n1") } as ActiveMarkets, async (c, a) => void calls.push([c, a]), label));
    await flush();
    expect(calls[0]).toEqual(["subscribe_polymarket_stream", expect.objectContaining({ scope: label, marketFrames: frames })]);
    view.unmount();
    await flush();
  });

  it("names its provider when used outside it", () => {
    expect(() => render(<Ids />)).toThrow("ActiveMarketIdsContext must be used within the ActiveMarketIdsProvider");
  });
});
