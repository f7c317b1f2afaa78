import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { AgeLabel, BetRow, BetsListRow, ScrollToLadderProvider, useOptionalScrollToLadder, useScrollToLadder, type ScrollToLadderValue } from "./bet-rows";
import type { BetsListColumn } from "./bets-list";
import { makeLocationService } from "./money-formats";
import { ServicesContext, type ServicesValue } from "./services-hub";

withFakeShell();
afterEach(() => vi.useRealTimers());

const cancelBet = vi.fn(async () => []);
const services = { betService: { cancelBet }, locationService: makeLocationService({ currencyCode: "USD" }) } as unknown as ServicesValue;
const wrap = (node: React.ReactNode) => (
  <UserSettingsProvider>
    <ServicesContext.Provider value={services}>{node}</ServicesContext.Provider>
  </UserSettingsProvider>
);

// a matched back of 10 at 0.4 (decimal 2.50), placed at 12:34:56 local time
const placed = new Date(2026, 0, 2, 12, 34, 56).getTime();
const fill = { betId: "b1", selectionId: "7", runnerName: "Home", side: "BACK", size: 10, sizeMatched: 10, price: 0.4, averagePriceMatched: 0.4, placedDate: placed };

describe("bets-list rows", () => {
  it.each([
    [null, "Home$10.002.50"],
    [["runner", "stake", "odds"], "Home$10.00·2.50"],
    [["time", "side", "stake"], "12:34:56Back$10.00"],
    [["odds"], "2.50"],
  ] as const)("columns %j show %j", (columns, text) => {
    const view = render(wrap(<BetsListRow bet={fill} columns={columns as readonly BetsListColumn[] | null} />));
    expect(view.container.textContent).toBe(text);
  });

  it.each([
    // without an average matched price no odds or dot are shown
    [{ ...fill, averagePriceMatched: undefined, sizeMatched: 0 }, "HomeBack$0.00"],
    // a close order reads as a sell
    [{ ...fill, isClose: true }, "HomeSell$10.00·2.50"],
    // a starting-price bet shows its liability until matched
    [{ ...fill, averagePriceMatched: undefined, sizeMatched: 0, bspLiability: 12 }, "HomeBackPendingBSP$12.00"],
    [{ ...fill, bspLiability: 12 }, "HomeBackMatchedBSP$10.00·2.50"],
  ])("row of %j reads %j", (bet, text) => {
    const view = render(wrap(<BetsListRow bet={bet} columns={["runner", "side", "stake", "odds"]} />));
    expect(view.container.textContent).toBe(text);
  });

  it("marks a fill still settling on chain, and drops the mark after 90 s", () => {
    vi.useFakeTimers({ now: placed });
    const view = render(wrap(<BetsListRow bet={{ ...fill, _lifecycleStatus: "matched", timestamp: placed }} />));
    expect(view.container.querySelector(".pm-settling")).not.toBeNull();
    for (let i = 0; i < 18; i++) act(() => void vi.advanceTimersByTime(5000));
    expect(view.container.querySelector(".pm-settling")).toBeNull();
    const hashed = render(wrap(<BetsListRow bet={{ ...fill, _lifecycleStatus: "matched", transactionHash: "0xh" }} />));
    expect(hashed.container.querySelector(".pm-settling")).toBeNull();
  });
});

describe("order rows", () => {
  const order = { betId: "o1", selectionId: "7", runnerName: "Home", side: "LAY", size: 20, sizeRemaining: 20, price: 0.25, _source: "ws", _lifecycleState: "live", placedDate: placed, marketId: "m1" };
  function mount(props: Partial<React.ComponentProps<typeof BetRow>> = {}) {
    let scroll: ScrollToLadderValue | null = null;
    const Peek = () => ((scroll = useScrollToLadder()), null);
    const view = render(wrap(<ScrollToLadderProvider><Peek /><BetRow bet={order} marketData={{ marketId: "m1" }} {...props} /></ScrollToLadderProvider>));
    return { view, row: view.container.querySelector<HTMLElement>(".pm-bet-row")!, scroll: () => scroll! };
  }

  it("carries its ids, shows side, amount and price, and records a scroll request on click", () => {
    const { row, scroll } = mount();
    expect([row.dataset.betId, row.dataset.betSrc, row.dataset.betLife]).toEqual(["o1", "ws", "live"]);
    expect(row.textContent).toBe("HomeLay$20.00·4.00");
    act(() => row.click());
    expect(scroll().scrollToOdd).toEqual({ selectionId: "7", odd: 0.25 });
  });

  it("cancels just this order from the hover line or inline", () => {
    const { row } = mount();
    act(() => void row.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    expect(row.querySelector(".pm-bet-bottom")?.getAttribute("title")).toBe(`Placed Date: ${new Date(placed).toLocaleString()}`);
    act(() => row.querySelector<HTMLButtonElement>(".pm-bet-cancel")!.click());
    expect(cancelBet).toHaveBeenLastCalledWith({ bets: [order], marketId: "m1" });
    const inline = mount({ showDeleteInLine: true, hideBottom: true, hideRunnerName: true, hideSide: true });
    expect(inline.row.textContent).toBe("$20.00·4.00×");
  });

  it.each([
    [{ global: { priceDisplayType: "cents", polymarketDisplayMigrated: true } }, 0.25, "25¢"],
    [{ global: { priceDisplayType: "percentage", polymarketDisplayMigrated: true } }, 0.999, "99.9%"],
    [{}, 0.0425, expect.stringMatching(/^23\.5/)],
  ])("with settings %j a price of %s reads %s", (settings, price, text) => {
    localStorage.setItem("settings", JSON.stringify(settings));
    const { row } = mount({ bet: { ...order, price }, hideRunnerName: true, hideSide: true, hideBottom: true });
    expect(row.querySelector(".pm-bet-price")!.textContent).toEqual(text);
  });
});

describe("ages and the scroll request", () => {
  it.each([
    [60_000, "60s ago"],
    [61_000, "1m ago"],
    [(2 * 24 + 3) * 3_600_000, "2d ago"],
  ])("an age label %s ms old reads %s, refreshing every 5 s", (ms, text) => {
    vi.useFakeTimers({ now: placed + ms - 5000 });
    const view = render(<AgeLabel date={placed} />);
    act(() => void vi.advanceTimersByTime(5000));
    expect(view.container.textContent).toBe(text);
  });

  it("refuses to be read outside its provider, unless read optionally", () => {
    const Strict = () => (useScrollToLadder(), null);
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Strict />)).toThrow("useScrollToLadder must be used within a ScrollToLadderProvider");
    let value: ScrollToLadderValue | null = null;
    const Loose = () => ((value = useOptionalScrollToLadder()), null);
    render(<Loose />);
    expect(value!.scrollToOdd).toBeNull();
    expect(() => value!.setScrollToOdd({ selectionId: "1", odd: 0.5 })).not.toThrow();
  });
});
