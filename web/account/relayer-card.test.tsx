import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { I18nextProvider } from "react-i18next";
import { act, render, withFakeShell } from "../shell/test-render";
import { i18n } from "../shell/i18n";
import { UserSettingsProvider } from "../shell/user-settings";
import { noteGatewayGeoBlock, resetGatewayRegionForTest } from "./gateway-region";
import { RelayerSettingsCard, type CardKeyService } from "./relayer-card";
import { cachedRelayerProbe, fetchSharedRelayerState, probeSharedRelayer, resetRelayerProbeForTest, type ProbeFetch, type SharedRelayerState } from "./relayer-probe";

const GATEWAY = "https://gateway.quorvellan.com/relayer";
const SIGNER = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";

describe("shared relayer probe", () => {
  const answering = (status: number, body: unknown = {}): ProbeFetch => async () => ({ status, body });
  test.each([
    [200, [], { state: "available", code: null }],
    [401, { error: "bad key" }, { state: "refused", code: "bad key" }],
    [403, {}, { state: "refused", code: "403" }],
    [451, { code: "geo_restricted" }, { state: "geoBlocked", code: "451" }],
    [451, { code: "other" }, { state: "unavailable", code: "other" }],
    [503, { code: "relayer_paused" }, { state: "notYet", code: "relayer_paused" }],
    [503, {}, { state: "unavailable", code: "503" }],
    [404, {}, { state: "notYet", code: "not_found" }],
    [500, { code: "boom" }, { state: "unavailable", code: "boom" }],
  ])("status %i %j → %j", async (status, body, expected) => {
    resetGatewayRegionForTest();
    expect(await fetchSharedRelayerState({ fetchFn: answering(status, body), relayerUrl: GATEWAY })).toEqual(expected);
  });

  test("the gateway is asked with the merge scope, and again without it when it does not allow that path; failures are network", async () => {
    const asked: string[] = [];
    const fetchFn: ProbeFetch = async (url) => (asked.push(url), asked.length === 1 ? { status: 404, body: { code: "relayer_path_not_allowed" } } : { status: 200, body: [] });
    expect(await fetchSharedRelayerState({ fetchFn, relayerUrl: GATEWAY })).toEqual({ state: "available", code: null });
    expect(asked).toEqual([`${GATEWAY}/transactions?scope=merge`, `${GATEWAY}/transactions`]);
    expect(await fetchSharedRelayerState({ fetchFn: async () => Promise.reject(new Error("down")), relayerUrl: GATEWAY })).toEqual({ state: "unavailable", code: "network" });
    expect(await fetchSharedRelayerState({ fetchFn: null })).toEqual({ state: "unavailable", code: "no-fetch" });
  });

  test("the remembered probe keeps conclusive gateway answers for ten minutes and never an unavailable one", async () => {
    resetRelayerProbeForTest();
    await probeSharedRelayer({ fetchFn: answering(200), relayerUrl: GATEWAY, nowMs: 1_000 });
    await probeSharedRelayer({ fetchFn: answering(500), relayerUrl: GATEWAY, nowMs: 2_000 });
    expect(cachedRelayerProbe(1_000 + 599_999)).toEqual({ state: "available", code: null });
    expect(cachedRelayerProbe(1_000 + 600_000)).toBeNull();
    await probeSharedRelayer({ fetchFn: answering(401), relayerUrl: "https://elsewhere.example/relayer", nowMs: 3_000 });
    expect(cachedRelayerProbe(3_000)).toEqual({ state: "available", code: null });
  });
});

describe("relayer settings card", () => {
  withFakeShell("main");
  beforeEach(() => {
    resetGatewayRegionForTest();
    resetRelayerProbeForTest();
  });
  afterEach(() => void vi.useRealTimers());

  function keys(stored: string | null, answer: Awaited<ReturnType<CardKeyService["testRelayerKey"]>> = { ok: true }) {
    const state = { key: stored, refusedAt: 0 };
    const service = {
      getRelayerKey: vi.fn(async () => state.key),
      saveRelayerKey: vi.fn(async (k: unknown) => ((state.key = String(k)), String(k))),
      clearRelayerKey: vi.fn(async () => void (state.key = null)),
      testRelayerKey: vi.fn(async () => answer),
      markRelayerKeyRefused: vi.fn(() => void (state.refusedAt = 1)),
      clearRelayerKeyRefusal: vi.fn(() => void (state.refusedAt = 0)),
      isRelayerKeyRefused: vi.fn(() => state.refusedAt > 0),
      claimUnownedRelayerKey: vi.fn(async () => "none" as const),
      onRelayerKeyChange: vi.fn(() => () => {}),
    };
    return { service: service as unknown as CardKeyService, spies: service, state };
  }
  const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  const mode = () => JSON.parse(localStorage.getItem("settings") ?? "{}")?.global?.relayerMode;
  const $ = (c: HTMLElement, id: string) => c.querySelector<HTMLElement>(`[data-testid="${id}"]`);

  async function mount(props: Parameters<typeof RelayerSettingsCard>[0], relayerMode = "own") {
    localStorage.setItem("settings", JSON.stringify({ global: { relayerMode } }));
    const view = render(
      <I18nextProvider i18n={i18n}>
        <UserSettingsProvider>
          <RelayerSettingsCard getSigner={async () => SIGNER} openLink={() => {}} {...props} />
        </UserSettingsProvider>
      </I18nextProvider>,
    );
    await settle();
    await settle();
    return view.container;
  }

  test("a stored key the venue now refuses: Test key marks it refused and switches to the available shared relayer", async () => {
    const { service, spies } = keys("old-key", { ok: false, reason: "refused", status: 401 });
    const c = await mount({ keyService: service, probe: async () => ({ state: "available", code: null }) });
    expect($(c, "relayer-own")!.dataset.active).toBe("true");
    await act(async () => $(c, "relayer-test")!.click());
    await settle();
    expect(spies.testRelayerKey).toHaveBeenCalledWith({ key: "old-key", address: SIGNER });
    expect(spies.markRelayerKeyRefused).toHaveBeenCalledWith({ address: SIGNER });
    expect($(c, "relayer-result")!.textContent).toBe("Polymarket refused this key for your signer address.");
    expect(mode()).toBe("shared");
    expect($(c, "relayer-shared")!.dataset.active).toBe("true");
  });

  test("a typed key that works is saved for the signer and makes the mode own", async () => {
    const { service, spies } = keys(null);
    const c = await mount({ keyService: service, probe: async () => ({ state: "available", code: null }) }, "shared");
    const input = $(c, "relayer-key-input") as HTMLInputElement;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(input, "  fresh-key ");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => $(c, "relayer-save")!.click());
    await settle();
    expect(spies.saveRelayerKey).toHaveBeenCalledWith("fresh-key", { address: SIGNER });
    expect(mode()).toBe("own");
    expect($(c, "relayer-own-saved")).not.toBeNull();
  });

  test("Check again probes once within its rest, counts down, and probes again after it", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let now = 10_000;
    const probe = vi.fn(async (): Promise<SharedRelayerState> => ({ state: "unavailable", code: "503" }));
    const c = await mount({ keyService: keys(null).service, probe, now: () => now });
    expect(probe).toHaveBeenCalledTimes(1);
    expect($(c, "relayer-shared-text")!.textContent).toBe("Gateway not reachable (503)");
    await act(async () => $(c, "relayer-check-again")!.click());
    await act(async () => $(c, "relayer-check-again")!.click());
    expect(probe).toHaveBeenCalledTimes(2);
    now += 12_000;
    await act(async () => void vi.advanceTimersByTime(1_000));
    expect($(c, "relayer-check-again")!.textContent).toBe("Check again in 18 s");
    await act(async () => $(c, "relayer-check-again")!.click());
    expect(probe).toHaveBeenCalledTimes(2);
    now += 18_000;
    await act(async () => void vi.advanceTimersByTime(1_000));
    await act(async () => $(c, "relayer-check-again")!.click());
    expect(probe).toHaveBeenCalledTimes(3);
    vi.useRealTimers();
  });

  test("in a restricted region with no remembered probe the shared option stays hidden until the probe says available", async () => {
    noteGatewayGeoBlock(451, { code: "geo_restricted", source: "probe" });
    let answer!: (s: SharedRelayerState) => void;
    const probe = () => new Promise<SharedRelayerState>((r) => (answer = r));
    const c = await mount({ keyService: keys(null).service, probe });
    expect($(c, "relayer-shared-hidden")!.textContent).toBe("Shared isn't available in your region.");
    await act(async () => answer({ state: "available", code: null }));
    expect($(c, "relayer-shared-hidden")).toBeNull();
    expect($(c, "relayer-shared")!.dataset.state).toBe("available");
  });
});
