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
const text = (c: HTMLElement, sel: string) => c.querySelector(sel)?.textContent;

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

  it("the bets page lists the history and the rebates paid from the archive", async () => {
    venue.state.statement = { [WALLET]: [trade(0, "BUY", 5, "0xa"), rebate(0, 1.5), rebate(1, 0.25)] };
    const { container } = mount(<MyBets />);
    await vi.waitFor(() => expect(container.querySelectorAll("[data-testid=history-row]")).toHaveLength(3), { timeout: 20_000 });
    expect(container.textContent).toContain("Match a");
    await click(container.querySelector("[data-tab=tier]"));
    await vi.waitFor(() => expect(text(container, "[data-testid=taker-all]")).toBe("$1.75"), { timeout: 20_000 });
    expect(container.textContent).toContain("We couldn't read your tier");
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
});
