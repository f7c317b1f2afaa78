// The main window's market page over the real active-markets provider and store, with the window's
// market-ids provider and inventory watchdog beside it: a frame that moves only ladder levels
// renders nothing, while markets coming and going, a status and a position still show at once.
import { commitLog } from "../testing/react-commits";
import { type ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import type { MainWindowValue } from "../shell/main-window";
import { ActiveMarketIdsProvider, useActiveMarketIds } from "../live/active-market-ids";
import { InventoryWatchdogRunner } from "../live/inventory-watchdog-runner";
import type { Rec } from "../live/frames";
import { MarketWindowTree } from "../testing/market-window-tree";
import { answerWindowQueries, stripHeaders, foldedMarket as market, foldedRunner as runner, frame, levelsOnly, marketsRef } from "../testing/market-frames";

vi.mock("../shell/market-functions", async (importOriginal) => {
  const real = await importOriginal<typeof import("../shell/market-functions")>();
  const functions = { closeMarket: async () => {}, replaceMarket: async (next: unknown) => next, currentMarket: null };
  return { ...real, useMarketFunctions: () => functions, useMarketFunctionsOptional: () => functions };
});
const { default: MarketRoute } = await import("./market-page");

const LABEL = "main";
const fake = withFakeShell(LABEL);

// The window's market ids as the ids provider hands them to its consumers.
function IdsProbe() {
  return <p data-testid="held-ids">{useActiveMarketIds().activeMarketIds.join(",")}</p>;
}

const identity: MainWindowValue = { isMainWindow: true, isMarketUndockWindow: false, alwaysOnTop: false, setAlwaysOnTop: () => {}, currentWindow: LABEL };

async function mount(settings: Rec = {}) {
  const streamCalls: Array<[string, Record<string, unknown>]> = [];
  const invokeCommand = async (command: string, args: Record<string, unknown>) => void streamCalls.push([command, args]);
  localStorage.setItem("settings", JSON.stringify(settings));
  answerWindowQueries(fake.shell.answers);
  const tree = (children: ReactNode) => (
    <MarketWindowTree
      identity={identity}
      label={LABEL}
      marketId="0xm1"
      around={(inner) => (
        <ActiveMarketIdsProvider label={LABEL} invokeCommand={invokeCommand} pageSocket={false}>
          <InventoryWatchdogRunner />
          <IdsProbe />
          {inner}
        </ActiveMarketIdsProvider>
      )}
    >
      {children}
    </MarketWindowTree>
  );
  const view = render(
    tree(
      <MemoryRouter initialEntries={["/market"]}>
        <MarketRoute />
      </MemoryRouter>,
    ),
  );
  await act(async () => {});
  let shown = market;
  // Commits the current market alone, or beside `others` when given.
  const publish = async (next: Rec, others: Rec = {}) => {
    shown = next;
    await act(async () => void (marketsRef().current = { "0xm1": next, ...others }));
  };
  await publish(frame(market, 0));
  // The window's first second: the loader, the centring and the fitting.
  await act(async () => void vi.advanceTimersByTime(1_500));
  await act(async () => {});
  const q = (sel: string) => view.container.querySelector(sel) as HTMLElement | null;
  return { view, q, publish, current: () => shown, streamCalls };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});


describe("the main window's market page over a stream of frames", () => {
  it("renders none of its components, nor the ids provider or the watchdog, for frames that move only ladder levels", async () => {
    const { q, publish, current, streamCalls } = await mount();
    expect(stripHeaders(q).length).toBe(3);
    const calls = streamCalls.length;
    commitLog.reset();
    const N = 20;
    for (let n = 1; n <= N; n++) await publish(frame(current(), n, levelsOnly(n)));
    expect(commitLog.rendered()).toEqual([]);
    // The stream subscription is not re-sent either: its tokens did not change.
    expect(streamCalls.length).toBe(calls);
  });

  const other = (n: number, top: Rec = {}): Rec => ({ marketId: "0xm2", status: "OPEN", eventTypeId: "1", marketName: "Total Goals", event: { name: "Leeds v Hull" }, ...top, runners: [{ ...runner("9", "Over"), _updateCount: n }], _lastUpdateMs: n });
  const rows = (q: (s: string) => HTMLElement | null) => [...(q('[data-testid="open-markets"]')?.querySelectorAll('[data-testid="open-market-row"]') ?? [])].map((r) => r.getAttribute("data-market"));

  it("shows a market added and removed in its rows, the window's ids and the stream subscription", async () => {
    const { q, publish, current, streamCalls } = await mount();
    expect(rows(q)).toEqual(["0xm1"]);
    await publish(frame(current(), 1), { "0xm2": other(1) });
    expect(rows(q)).toEqual(["0xm1", "0xm2"]);
    expect(q('[data-testid="held-ids"]')?.textContent).toBe("0xm1,0xm2");
    const wanted = JSON.stringify(streamCalls.at(-1)?.[1] ?? {});
    expect(wanted).toContain("9Y");
    // Its frames that move only levels change none of it.
    for (let n = 2; n <= 4; n++) await publish(frame(current(), n, levelsOnly(n)), { "0xm2": other(n) });
    expect(rows(q)).toEqual(["0xm1", "0xm2"]);
    await publish(frame(current(), 5));
    expect(rows(q)).toEqual(["0xm1"]);
    expect(q('[data-testid="held-ids"]')?.textContent).toBe("0xm1");
    expect(JSON.stringify(streamCalls.at(-1)?.[1] ?? {})).not.toContain("9Y");
  });

  it.each([
    ["the current market's status", (_n: number) => ({ top: { status: "SUSPENDED" }, others: {} }), (q: (s: string) => HTMLElement | null) => q('[data-testid="market-page-status"]')?.textContent, "Suspended"],
    ["another market's profit", (n: number) => ({ top: {}, others: { "0xm2": other(n, { marketProfit: -4 }) } }), (q: (s: string) => HTMLElement | null) => q('[data-market="0xm2"] [data-testid="open-market-profit"]')?.getAttribute("data-sign"), "-1"],
  ] as const)("shows a change of %s at once after level-only frames", async (_what, change, read, shown) => {
    const { q, publish, current } = await mount();
    await publish(frame(current(), 1), { "0xm2": other(1) });
    for (let n = 2; n <= 4; n++) await publish(frame(current(), n, levelsOnly(n)), { "0xm2": other(n) });
    expect(read(q)).not.toBe(shown);
    const { top, others } = change(5);
    await publish(frame(current(), 5, (r) => r, top), { "0xm2": other(5), ...others });
    expect(read(q)).toBe(shown);
  });

  it("shows a change of a position in the runner's P&L at once", async () => {
    const { q, publish, current } = await mount();
    const before = q(".pm-runner-pnl")?.textContent;
    for (let n = 1; n <= 3; n++) await publish(frame(current(), n, levelsOnly(n)));
    await publish(frame(current(), 4, (r, i) => (i === 0 ? { ...r, runnerInventory: { yesShares: 30, noShares: 0, avgYesEntry: 0.3 } } : r)));
    await act(async () => void vi.advanceTimersByTime(150));
    expect(q(".pm-runner-pnl")?.textContent).not.toBe(before);
  });
});
