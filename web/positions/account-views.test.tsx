import { IDBFactory } from "fake-indexeddb";
import { I18nextProvider } from "react-i18next";
import { MemoryRouter } from "react-router";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "../shell/translations";
import { act, cleanup, render } from "../shell/test-render";
import { fakeVenue, serveFakeVenue } from "../testing/fake-venue";
import { fakeAccountReads, routeShellFetchToTest } from "../testing/statement-reads";
import { AccountStatementBetsProvider, AccountViewsSourceContext, RewardsLedgerProvider, type AccountViewsSource } from "./account-providers";
import Analytics from "./analytics";
import MyBets from "./my-bets";
import { clearOrderMarks, markOrderCancelled } from "../account/order-marks";
import { OpenBetsValueProvider } from "../live/open-bets-context";

vi.setConfig({ testTimeout: 30_000 });

const WALLET = "0x00000000000000000000000000000000000000cc";
const NOW_S = Math.floor(Date.now() / 1000);
const venue = fakeVenue();
const server = serveFakeVenue(venue);
let restore: () => void;
beforeAll(() => {
  restore = routeShellFetchToTest();
});
afterAll(() => {
  restore();
  server.close();
});
beforeEach(() => {
  venue.reset();
  localStorage.clear();
});
afterEach(() => cleanup());

const trade = (i: number, side: string, usdc: number, market: string) => ({
  proxy_wallet: WALLET,
  type: "TRADE",
  side,
  timestamp: NOW_S - 3600 * (i + 1),
  condition_id: market,
  outcome_index: 0,
  size: usdc * 2,
  price: 0.5,
  usdc_size: usdc,
  transaction_hash: `0x${(i + 1).toString(16).padStart(4, "0")}`,
  title: `Match ${market.slice(-1)}`,
  outcome: "Yes",
});
const rebate = (i: number, usdc: number) => ({ proxy_wallet: WALLET, type: "TAKER_REBATE", timestamp: NOW_S - 7200 * (i + 1), usdc_size: usdc, size: usdc, transaction_hash: `0xfe${i}` });

function mount(node: React.ReactNode, extra: Partial<AccountViewsSource> = {}) {
  const source: AccountViewsSource = { wallet: WALLET, vendorClientId: WALLET, service: fakeAccountReads(WALLET), isMainWindow: true, ...extra };
  const storage = { getItem: (k: string) => localStorage.getItem(k), setItem: (k: string, v: string) => localStorage.setItem(k, v) };
  return render(
    <I18nextProvider i18n={i18n}>
      <MemoryRouter>
        <AccountViewsSourceContext.Provider value={source}>
          <RewardsLedgerProvider source={source}>
            <AccountStatementBetsProvider source={source} indexedDb={new IDBFactory()} storage={storage}>
              {node}
            </AccountStatementBetsProvider>
          </RewardsLedgerProvider>
        </AccountViewsSourceContext.Provider>
      </MemoryRouter>
    </I18nextProvider>,
  );
}

const click = (el: Element | null | undefined) => act(() => (el as HTMLElement).click());
const text = (c: Element, sel: string) => c.querySelector(sel)?.textContent;

describe("account views on the fake venue's account", () => {
  it("the analytics page sums the archived statement into its profit and loss", async () => {
    venue.state.statement = { [WALLET]: [trade(0, "SELL", 12, "0xa"), trade(1, "BUY", 5, "0xa"), rebate(0, 0.75), { proxy_wallet: WALLET, type: "DEPOSIT", timestamp: NOW_S - 100, usdc_size: 500 }] };
    const { container } = mount(<Analytics />);
    await vi.waitFor(() => expect(text(container, "[data-testid=kpi-trades]")).toBe("2"), { timeout: 20_000 });
    await click(container.querySelector("[data-view=pnl]"));
    expect(text(container, "[data-testid=pnl-gross]")).toBe("$7.00");
    expect(text(container, "[data-testid=pnl-rebates]")).toBe("$0.75");
    expect(text(container, "[data-testid=pnl-net]")).toBe("$7.75");
    // The activity list carries no fee, so the fee line stays empty and says why.
    expect(text(container, "[data-testid=pnl-fees]")).toBe("—");
    expect(container.textContent).toContain("Polymarket doesn't show a fee on 2 of these trades.");
    await click(container.querySelector("[data-view=odds]"));
    expect(container.querySelector('[data-entry="1.51 - 2.00"]')?.textContent).toContain("2 bets");
  });

  it("the analytics lists drill down, pick an odds range's bets and group the bets by market", async () => {
    venue.state.statement = { [WALLET]: [trade(0, "SELL", 12, "0xa"), trade(1, "BUY", 5, "0xa"), trade(2, "BUY", 3, "0xb")] };
    const { container } = mount(<Analytics />);
    const entries = () => [...container.querySelectorAll(".drill-list li")].map((li) => [text(li, ".name"), text(li, ".count")]);
    await vi.waitFor(() => expect(entries()).toEqual([["Sport 0", "3 Bets"]]), { timeout: 20_000 });
    expect(container.querySelector("[data-testid=cumulative-chart]")?.getAttribute("data-points")).toBe("3");
    expect([...container.querySelectorAll("[data-testid=activity-row] .count")].map((e) => e.textContent).sort()).toEqual(["1 trade", "2 trades"]);
    await click(container.querySelector(".drill-list li button"));
    expect(entries()).toEqual([["Yes", "3 Bets"]]);
    await click(container.querySelector(".drill-list li button"));
    expect(container.textContent).toContain("Selections");
    await click(container.querySelector(".breadcrumb button"));
    expect(entries()).toEqual([["Sport 0", "3 Bets"]]);

    await click(container.querySelector("[data-view=odds]"));
    expect(container.textContent).toContain("Select an odds range to view activity");
    await click(container.querySelector('[data-entry="1.51 - 2.00"]'));
    const stakes = () => [...container.querySelectorAll("[data-testid=bets-table] tbody tr")].map((tr) => tr.children[1]!.textContent);
    expect(stakes()).toEqual(["$12.00", "$5.00", "$3.00"]);
    const stakeHead = [...container.querySelectorAll("[data-testid=bets-table] th button")].find((b) => b.textContent === "Stake");
    await click(stakeHead);
    expect(stakes()).toEqual(["$12.00", "$5.00", "$3.00"]);
    await click(stakeHead);
    expect(stakes()).toEqual(["$3.00", "$5.00", "$12.00"]);

    await click(container.querySelector("[data-view=myBets]"));
    const groups = () => [...container.querySelectorAll("tr.group")].map((tr) => tr.getAttribute("data-group"));
    expect(groups()).toEqual(["Match a", "Match b"]);
    const pnlHead = [...container.querySelectorAll(".bets-by-market th button")].find((b) => b.textContent === "P&L");
    await click(pnlHead);
    expect(groups()).toEqual(["Match a", "Match b"]);
    await click(pnlHead);
    expect(groups()).toEqual(["Match b", "Match a"]);
    await click(container.querySelector('tr.group[data-group="Match a"]'));
    expect(container.querySelectorAll("tr.bet")).toHaveLength(2);
  });

  it("the bets page lists the history and the rebates paid from the archive", async () => {
    venue.state.statement = { [WALLET]: [trade(0, "BUY", 5, "0xa"), rebate(0, 1.5), rebate(1, 0.25)] };
    const { container } = mount(<MyBets />);
    await vi.waitFor(() => expect(container.querySelectorAll("[data-testid=history-row]")).toHaveLength(3), { timeout: 20_000 });
    expect(container.textContent).toContain("Match a");
    await click(container.querySelector("[data-tab=tier]"));
    await vi.waitFor(() => expect(text(container, "[data-testid=taker-all]")).toBe("$1.75"), { timeout: 20_000 });
    expect(container.textContent).toContain("We couldn't read your tier");
  });

  it("without an archive to serve it, the history is read from the statement and grouped by market", async () => {
    const zeroRedeem = { proxy_wallet: WALLET, type: "REDEEM", timestamp: NOW_S - 60, condition_id: "0xb", usdc_size: 0, title: "Match b" };
    venue.state.statement = { [WALLET]: [trade(0, "SELL", 12, "0xa"), trade(1, "BUY", 5, "0xa"), rebate(0, 0.75), zeroRedeem] };
    const { container } = mount(<MyBets />, { isMainWindow: false });
    await vi.waitFor(() => expect(container.querySelector("[data-testid=history-group]")).not.toBeNull(), { timeout: 20_000 });
    const group = container.querySelector("[data-testid=history-group]")!;
    expect([text(group, ".title"), text(group, ".value"), text(group, ".count"), text(group, ".odds")]).toEqual(["Match a", "+$7.00", "2 trades", "2.00 avg"]);
    expect([...container.querySelectorAll("section > [data-testid=history-row] .badge")].map((b) => b.textContent)).toEqual(["Rebate"]);
    await click(group.querySelector("button"));
    expect([...group.querySelectorAll("[data-testid=history-row] .badge")].map((b) => b.textContent)).toEqual(["Sell", "Buy"]);
    expect(venue.requests.some((r) => r.path === "/v2/activity" && r.query.condition === "0xa")).toBe(true);
  });

  it("cancels three orders in two markets with two calls after the confirmation", async () => {
    venue.state.statement = { [WALLET]: [] };
    const cancelBet = vi.fn(async (_a: { bets: unknown[]; marketId: string }) => ({}));
    const openOrders = [
      { orderId: "o1", marketId: "m1", price: 0.42 },
      { orderId: "o2", marketId: "m1", price: 0.4 },
      { orderId: "o3", marketId: "m2", price: 0.3 },
    ];
    const { container } = mount(<MyBets />, { betService: { cancelBet }, openOrders });
    await click(container.querySelector("[data-tab=orders]"));
    await click([...container.querySelectorAll("button")].find((b) => b.textContent === "Cancel all"));
    const dialog = container.querySelector("[role=dialog]")!;
    expect(dialog.textContent).toContain("3 orders in 2 markets will be cancelled.");
    await act(async () => [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Cancel 3 orders")!.click());
    expect(cancelBet.mock.calls.map(([a]) => [a.marketId, a.bets.length])).toEqual([
      ["m1", 2],
      ["m2", 1],
    ]);
  });

  it("the orders tab shows the window's open bets under their markets and leaves out cancelled ones", async () => {
    venue.state.statement = { [WALLET]: [] };
    clearOrderMarks();
    markOrderCancelled("gone");
    const cancelBet = vi.fn(async (_a: { bets: unknown[]; marketId: string }) => ({}));
    const openBets = [
      { orderId: "o1", conditionId: "0xC1", side: "BUY", price: 0.425, size: 10, sizeMatched: 2.5, status: "live", runnerName: "Arsenal", outcomeIndex: 0 },
      { orderId: "o2", market: "0xc2", side: "SELL", price: 0.3, size: 4 },
      { orderId: "gone", marketId: "m1", price: 0.5, size: 1 },
    ];
    const openBetsMarkets = [
      { marketId: "m1", conditionId: "0xc1", eventName: "Arsenal v Chelsea" },
      { marketId: "m2", sourceConditionIds: ["0xc2", "0xc3"], marketName: "Total goals" },
    ];
    const { container } = render(
      <I18nextProvider i18n={i18n}>
        <MemoryRouter>
          <AccountViewsSourceContext.Provider value={{ wallet: WALLET, vendorClientId: WALLET, service: fakeAccountReads(WALLET), isMainWindow: false, betService: { cancelBet } }}>
            <OpenBetsValueProvider value={{ openBets, openBetsMarkets, fetchOpenBets: async () => openBets }}>
              <AccountStatementBetsProvider source={{ wallet: WALLET, vendorClientId: WALLET, service: null, isMainWindow: false }} indexedDb={new IDBFactory()}>
                <MyBets />
              </AccountStatementBetsProvider>
            </OpenBetsValueProvider>
          </AccountViewsSourceContext.Provider>
        </MemoryRouter>
      </I18nextProvider>,
    );
    expect(text(container, "[data-tab=orders] .count")).toBe(" 2");
    await click(container.querySelector("[data-tab=orders]"));
    const cards = [...container.querySelectorAll("[data-testid=open-order]")];
    expect(cards.map((c) => [text(c, ".market"), text(c, ".side"), text(c, ".price"), text(c, ".filled")])).toEqual([
      ["Arsenal v Chelsea", "BUY", "@ 42.5¢", "2.5 / 10 filled"],
      ["Total goals", "SELL", "@ 30.0¢", "0 / 4 filled"],
    ]);
    expect(text(cards[0]!, ".outcome")).toBe("Arsenal 0");
    await click([...container.querySelectorAll("button")].find((b) => b.textContent === "Cancel all"));
    await act(async () => ([...container.querySelectorAll("[role=dialog] button")].find((b) => b.textContent === "Cancel 2 orders") as HTMLElement).click());
    expect(cancelBet.mock.calls.map(([a]) => a.marketId)).toEqual(["m1", "m2"]);
    clearOrderMarks();
  });
});
