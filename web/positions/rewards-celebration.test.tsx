import { I18nextProvider } from "react-i18next";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { i18n } from "../shell/translations";
import { act, cleanup, render } from "../shell/test-render";
import { AccountViewsSourceContext, RewardsLedgerContext, type AccountViewsSource } from "./account-providers";
import { FeeModelContext, type FeeModel } from "./fee-model";
import { countUpValue, RewardsCelebration, rowDelayMs } from "./rewards-celebration";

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

  it("counts the total up over 700 ms and drops 16 confetti pieces for 1.1 s, or shows it at once for reduced motion", async () => {
    expect([0, 350, 700, 900].map((ms) => countUpValue(10, ms))).toEqual([0, 8.75, 10, 10]);
    expect([0, 4].map(rowDelayMs)).toEqual([180, 420]);
    const mountFor = (wallet: string) => {
      const nowS = Math.floor(Date.now() / 1000);
      const entries = [
        { type: "TAKER_REBATE" as const, usdcSize: 10, timestamp: nowS - 60, transactionHash: "0x1" },
        { type: "REWARD" as const, usdcSize: 2.5, timestamp: nowS - 30, transactionHash: "0x2" },
      ];
      localStorage.setItem(`quorvellan-celebration-${wallet}`, JSON.stringify({ lastSeenRewardTs: nowS - 3600, lastSeenTier: 3 }));
      const source: AccountViewsSource = { wallet, vendorClientId: wallet, isMainWindow: true, service: { getRewardActivity: async () => [], getAccountStatement: async () => [], getTakerTier: async () => ({ tier: 3 }) } };
      return render(
        <I18nextProvider i18n={i18n}>
          <MemoryRouter>
            <FeeModelContext.Provider value={fees}>
              <AccountViewsSourceContext.Provider value={source}>
                <RewardsLedgerContext.Provider value={{ wallet, entries, isSyncing: false, syncedAt: 1, failed: false, topUp: () => {} }}>
                  <RewardsCelebration />
                </RewardsLedgerContext.Provider>
              </AccountViewsSourceContext.Provider>
            </FeeModelContext.Provider>
          </MemoryRouter>
        </I18nextProvider>,
      );
    };
    const total = (c: HTMLElement) => c.querySelector("[data-testid=celebration-total]")?.textContent;
    vi.useFakeTimers();
    try {
      const { container } = mountFor("0x00000000000000000000000000000000000000e1");
      await vi.waitFor(() => expect(container.querySelector("[role=dialog]")).not.toBeNull());
      expect(total(container)).not.toBe("$12.50");
      expect(container.querySelectorAll("[data-testid=confetti]")).toHaveLength(16);
      await act(async () => {});
      await act(async () => vi.advanceTimersByTime(700));
      expect(total(container)).toBe("$12.50");
      await act(async () => vi.advanceTimersByTime(400));
      expect(container.querySelectorAll("[data-testid=confetti]")).toHaveLength(0);
      cleanup();

      vi.stubGlobal("matchMedia", (q: string) => ({ matches: q.includes("reduce"), media: q, addEventListener() {}, removeEventListener() {} }));
      const still = mountFor("0x00000000000000000000000000000000000000e2");
      await vi.waitFor(() => expect(still.container.querySelector("[role=dialog]")).not.toBeNull());
      expect(total(still.container)).toBe("$12.50");
      expect(still.container.querySelectorAll("[data-testid=confetti]")).toHaveLength(0);
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });
});
