import { I18nextProvider } from "react-i18next";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { i18n } from "../shell/translations";
import { act, cleanup, render } from "../shell/test-render";
import { AccountViewsSourceContext, RewardsLedgerContext, type AccountViewsSource } from "./account-providers";
import { FeeModelContext, type FeeModel } from "./fee-model";
import { RewardsCelebration } from "./rewards-celebration";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const WALLET = "0x00000000000000000000000000000000000000ee";
const TIERS = [
  { tier: 1, name: "Bronze", threshold: 2000, rebate: 3, bonus: 10 },
  { tier: 3, name: "Gold", threshold: 200000, rebate: 18, bonus: 250 },
];
const fees: FeeModel = {
  fillFeeRate: () => ({ rate: null, amount: null }),
  REBATE_TIERS: TIERS,
  describeTierProgress: (r) => ({ tier: Number(r.tier), name: "Gold", rebate: 18, wv30d: 210_000, progress: 0.01, next: null }),
};

describe("rewards popup", () => {
  it("shows the tier box after a sync when the tier rose, and stores what was seen", async () => {
    localStorage.setItem(`quorvellan-celebration-${WALLET}`, JSON.stringify({ lastSeenRewardTs: 100, lastSeenTier: 1 }));
    const ledger = { wallet: WALLET, entries: [], isSyncing: false, syncedAt: 1, failed: false, topUp: () => {} };
    const source: AccountViewsSource = {
      wallet: WALLET,
      vendorClientId: WALLET,
      isMainWindow: true,
      service: { getRewardActivity: async () => [], getAccountStatement: async () => [], getTakerTier: async () => ({ tier: 3 }) },
    };
    const { container } = render(
      <I18nextProvider i18n={i18n}>
        <MemoryRouter>
          <FeeModelContext.Provider value={fees}>
            <AccountViewsSourceContext.Provider value={source}>
              <RewardsLedgerContext.Provider value={ledger}>
                <RewardsCelebration />
              </RewardsLedgerContext.Provider>
            </AccountViewsSourceContext.Provider>
          </FeeModelContext.Provider>
        </MemoryRouter>
      </I18nextProvider>,
    );
    await vi.waitFor(() => expect(container.querySelector("[data-testid=tier-box]")).not.toBeNull(), { timeout: 20_000 });
    expect(container.querySelector("[data-testid=tier-box]")!.textContent).toBe("Taker tier: Bronze to Gold18% of every taker fee now comes back to you.");
    await vi.waitFor(() => expect(JSON.parse(localStorage.getItem(`quorvellan-celebration-${WALLET}`)!)).toEqual({ lastSeenRewardTs: 100, lastSeenTier: 3 }), { timeout: 20_000 });
    await act(async () => [...container.querySelectorAll("button")].find((b) => b.textContent === "Close")!.click());
    expect(container.querySelector("[role=dialog]")).toBeNull();
  });
});
