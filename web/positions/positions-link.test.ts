import { afterEach, describe, expect, it, vi } from "vitest";
import { makeBetRequests } from "../account/order-requests";
import { setWalletAddress } from "./context";
import { ingestUserChannelTrade, ledger } from "./ledger";
import { positionsLink } from "./positions-link";
import { evidenceScope, readTokenPositionState, recordLedgerTouch, setPositionRefresher } from "./token-evidence";

afterEach(() => {
  setPositionRefresher(null);
  setWalletAddress(null);
  ledger.clear();
});

describe("the order layer's positions link", () => {
  it("is what the order layer installs its balance reader into when none is given", () => {
    const tradingClient = { getAuthClient: vi.fn(async () => null), clearAuthClientCache: vi.fn() };
    makeBetRequests({ apiCreds: {}, walletAddress: "0xAbC", tradingAuth: { signerAddress: "0x1", funderAddress: "0xFuNd" }, identityConfirmed: true }, { tradingClient } as never);
    expect(evidenceScope()).toMatchObject({ wallet: "0xfund", installed: true });
    makeBetRequests({ apiCreds: {}, tradingAuth: { signerAddress: "0x1", funderAddress: "0xFuNd" }, identityConfirmed: false }, { tradingClient } as never);
    expect(evidenceScope().installed).toBe(false);
  });

  it("carries balance reads, ledger touches and unsettled buys", () => {
    const now = 1_700_000_000_000;
    positionsLink.recordRestPosition("T", 7, "get", now);
    expect(readTokenPositionState("T", { nowMs: now + 1000 })).toMatchObject({ state: "confirmed", shares: 7 });
    recordLedgerTouch("T", now, { side: "BUY", size: 1 });
    expect([positionsLink.hasRecentLedgerEntry("T", now + 14_999), positionsLink.hasRecentLedgerEntry("T", now + 15_000)]).toEqual([true, false]);
    setWalletAddress("0xw");
    ingestUserChannelTrade({ conditionId: "c", tokenId: "T", tradeId: "a", rawSide: "BUY", rawPrice: 0.25, size: 8, timestamp: now - 1000 });
    expect(positionsLink.recentOwnFills({ now }).usd).toBe(2);
  });
});
