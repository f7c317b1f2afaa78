// The market window over the real active-markets provider and store: frames that move only ladder
// levels render nothing of React, and a change of what the window shows renders it.
import { commitLog } from "../testing/react-commits";
import { type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import type { MainWindowValue } from "../shell/main-window";
import type { Rec } from "../live/frames";
import { MarketWindowTree } from "../testing/market-window-tree";
import { answerWindowQueries, stripHeaders, foldedMarket as market, frame, levelsOnly, marketsRef } from "../testing/market-frames";
import SingleMarketView from "./market-window";

const LABEL = "0xm1:::marketView";
const fake = withFakeShell(LABEL);

const identity: MainWindowValue = { isMainWindow: false, isMarketUndockWindow: true, alwaysOnTop: false, setAlwaysOnTop: () => {}, currentWindow: LABEL };

async function mount(settings: Rec = {}) {
  localStorage.setItem("settings", JSON.stringify(settings));
  answerWindowQueries(fake.shell.answers);
  const tree = (children: ReactNode) => (
    <MarketWindowTree identity={identity} label={LABEL} marketId="0xm1">
      {children}
    </MarketWindowTree>
  );
  const view = render(tree(<SingleMarketView label={LABEL} />));
  await act(async () => {});
  let shown = market;
  const publish = async (next: Rec) => {
    shown = next;
    await act(async () => void (marketsRef().current = { "0xm1": next }));
  };
  await publish(frame(market, 0));
  // The panels of the market's kind arrive as chunks of their own.
  await act(async () => void (await vi.dynamicImportSettled()));
  // The window's first second: the loader, the centring and the fitting.
  await act(async () => void vi.advanceTimersByTime(1_500));
  await act(async () => {});
  const q = (sel: string) => view.container.querySelector(sel) as HTMLElement | null;
  return { view, q, publish, current: () => shown };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});


describe("the market window over a stream of frames", () => {
  it("renders none of the window's components, title bar included, for frames that move only ladder levels", async () => {
    const { q, publish, current } = await mount();
    expect(stripHeaders(q).length).toBe(3);
    commitLog.reset();
    const N = 30;
    for (let n = 1; n <= N; n++) await publish(frame(current(), n, levelsOnly(n)));
    // The provider publishes to the store without holding the markets as state: nothing renders.
    expect(commitLog.rendered()).toEqual([]);
  });

  it.each([
    ["a runner's name", (m: Rec, n: number) => frame(m, n, (r, i) => (i === 1 ? { ...r, runnerName: "Tottenham" } : r)), (q: (s: string) => HTMLElement | null) => stripHeaders(q).join("|").includes("Tottenham")],
    ["the market's status", (m: Rec, n: number) => frame(m, n, (r) => r, { status: "SUSPENDED" }), (q: (s: string) => HTMLElement | null) => q('[data-testid="market-status-text"]')?.textContent === "Suspended"],
    [
      "a position (the runner's P&L)",
      (m: Rec, n: number) => frame(m, n, (r, i) => (i === 0 ? { ...r, runnerInventory: { yesShares: 30, noShares: 0, avgYesEntry: 0.3 } } : r)),
      (q: (s: string) => HTMLElement | null, before?: string | null) => q(".pm-runner-pnl")?.textContent !== before,
    ],
  ])("shows a change of %s at once, amid ladder-only frames", async (_, change, seen) => {
    const { q, publish, current } = await mount();
    const pnlBefore = q(".pm-runner-pnl")?.textContent ?? null;
    for (let n = 1; n <= 5; n++) await publish(frame(current(), n, levelsOnly(n)));
    expect(seen(q, pnlBefore)).toBe(false);
    await publish(change(current(), 6));
    // Past the hold of the strip's figures, which shows a changed figure at most every 100 ms.
    await act(async () => void vi.advanceTimersByTime(150));
    expect(seen(q, pnlBefore)).toBe(true);
  });
});
