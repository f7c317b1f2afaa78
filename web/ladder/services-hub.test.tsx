import { describe, expect, it, vi } from "vitest";
import { toast } from "react-toastify";
import { act, cleanup, render, withFakeShell } from "../shell/test-render";
import { UserSettingsProvider } from "../shell/user-settings";
import { LOADING_NOTICE, ServicesProvider, SIGNED_OUT_NOTICE, TradingSessionContext, useServices, type ServicesValue, type TradingSession } from "./services-hub";
import * as stubs from "./trading-services";
import type { TradingServicesModule } from "./trading-services";

withFakeShell("main");

const SIGNED_IN: TradingSession = { walletAddress: "0xabc", tradingAuth: { signerAddress: "0xdef" }, currencyCode: "usdc" };

function mount(session: TradingSession, loadModule: () => Promise<TradingServicesModule>, label = "main") {
  const seen: { value?: ServicesValue } = {};
  function Probe() {
    seen.value = useServices();
    return null;
  }
  render(
    <UserSettingsProvider>
      <TradingSessionContext.Provider value={session}>
        <ServicesProvider label={label} loadModule={loadModule}>
          <Probe />
        </ServicesProvider>
      </TradingSessionContext.Provider>
    </UserSettingsProvider>,
  );
  return seen;
}

describe("services hub", () => {
  it("tells why nothing is sent while loading and while signed out", async () => {
    const info = vi.spyOn(toast, "info").mockImplementation(() => 0);
    let arrive: (m: TradingServicesModule) => void = () => {};
    const pending = new Promise<TradingServicesModule>((ok) => (arrive = ok));
    const seen = mount(SIGNED_IN, () => pending);
    expect(seen.value!.canTrade).toBe(true);
    expect(await seen.value!.betService.placeBet({})).toBeNull();
    expect(info).toHaveBeenLastCalledWith(LOADING_NOTICE);
    await act(async () => arrive(stubs as unknown as TradingServicesModule));
    expect(seen.value!.tradingReady).toBe(true);
    expect(seen.value!.betService.built).toBe(true);
    cleanup();
    const out = mount({}, () => Promise.resolve(stubs as unknown as TradingServicesModule));
    await act(async () => {});
    expect(out.value!.canTrade).toBe(false);
    expect(await out.value!.betService.cancelBet({})).toEqual([]);
    expect(info).toHaveBeenLastCalledWith(SIGNED_OUT_NOTICE);
    expect(out.value!.mergeService).toBeNull();
  });

  it("never loads the services module in a chart window", async () => {
    const load = vi.fn(() => Promise.resolve(stubs as unknown as TradingServicesModule));
    const seen = mount(SIGNED_IN, load, "m1::::marketChartsView::::5");
    await act(async () => {});
    expect(load).not.toHaveBeenCalled();
    expect(seen.value!.tradingReady).toBe(false);
    expect((seen.value!.soundService as { betIsPlaced: () => unknown }).betIsPlaced()).toBeUndefined();
    expect(seen.value!.locationService.formatCurrency(1234.5)).toBe("$1234.50");
  });

  it("throws outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Bare() {
      useServices();
      return null;
    }
    expect(() => render(<Bare />)).toThrow("useServices must be used within a ServicesProvider");
  });
});
