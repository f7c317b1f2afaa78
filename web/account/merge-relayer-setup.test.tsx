import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { act, render, withFakeShell } from "../shell/test-render";
import { i18n } from "../shell/translations";
import { UserSettingsProvider } from "../shell/user-settings";
import { ModalContext } from "../shell/modal";
import { ServicesContext, type ServicesValue } from "../ladder/services-hub";
import { getGatewayRegion, noteGatewayGeoBlock, noteGatewayOpen, resetGatewayRegionForTest } from "./gateway-region";
import { RELAYER_KEYS_PAGE } from "./relayer-keys";
import { GatewayRegionSync, MergeRelayerSetup, resetRegionPartsForTest, type MergeRelayerSetupProps } from "./merge-relayer-setup";
import type { SharedRelayerState } from "./relayer-probe";

const SIGNER = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
withFakeShell("main");
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  resetGatewayRegionForTest();
  resetRegionPartsForTest();
});
afterEach(() => void vi.useRealTimers());

const flush = async () => {
  for (let i = 0; i < 8; i++) await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
};
const settingsMode = () => JSON.parse(localStorage.getItem("settings") ?? "{}")?.global?.relayerMode;

function keys(initial: string | null, test: (key: string) => { ok: boolean; reason?: string }, after?: () => void) {
  const s = { key: initial, refusedAt: 0 };
  return {
    s,
    service: {
      getRelayerKey: vi.fn(async () => s.key),
      testRelayerKey: vi.fn(async ({ key }: { key: unknown }) => {
        const r = test(String(key));
        after?.();
        return r.ok ? { ok: true as const } : { ok: false as const, reason: r.reason as "refused", status: 401 };
      }),
      onRelayerKeyChange: vi.fn(() => () => {}),
      isRelayerKeyRefused: vi.fn(() => s.refusedAt > 0),
      markRelayerKeyRefused: vi.fn(() => void (s.refusedAt = 1)),
      clearRelayerKeyRefusal: vi.fn(() => void (s.refusedAt = 0)),
      claimUnownedRelayerKey: vi.fn(async () => "none" as const),
    },
  };
}

function mount(props: MergeRelayerSetupProps, mode = "shared") {
  localStorage.setItem("settings", JSON.stringify({ global: { relayerMode: mode } }));
  const opened: unknown[] = [];
  const services = { mergeService: {}, canTrade: true } as unknown as ServicesValue;
  const modal = { openModal: (o: unknown) => opened.push(o), closeModal: () => {} } as never;
  const wrap = (node: ReactNode) => (
    <I18nextProvider i18n={i18n}>
      <UserSettingsProvider>
        <ModalContext.Provider value={modal}>
          <ServicesContext.Provider value={services}>{node}</ServicesContext.Provider>
        </ModalContext.Provider>
      </UserSettingsProvider>
    </I18nextProvider>
  );
  const links: string[] = [];
  const view = render(wrap(<MergeRelayerSetup isMain getSigner={async () => SIGNER} openLink={(u) => void links.push(u)} readRegion={async () => null} listenFn={async () => () => {}} {...props} />));
  const prompt = () => view.container.querySelector<HTMLElement>('[data-testid="relayer-geo-prompt"]');
  return { view, prompt, opened, links };
}
const answering = (...states: SharedRelayerState["state"][]) => vi.fn(async () => ({ state: states.shift() ?? "unavailable", code: null }) as SharedRelayerState);

describe("merge relayer prompt", () => {
  test("shared mode with a key and the shared relayer available: no prompt and nothing written", async () => {
    const { service } = keys("k", () => ({ ok: true }));
    const probe = answering("available");
    const { prompt } = mount({ keyService: service, probe });
    await flush();
    expect(probe).toHaveBeenCalledTimes(1);
    expect(prompt()).toBeNull();
    expect(settingsMode()).toBe("shared");
  });

  test("no own key and the shared relayer unavailable at launch and 65 s later: the unavailable prompt; Set up opens the key page and the relayer settings", async () => {
    const { service } = keys(null, () => ({ ok: false, reason: "refused" }));
    const probe = answering("unavailable", "unavailable");
    const { prompt, links, opened } = mount({ keyService: service, probe });
    await flush();
    expect(prompt()).toBeNull();
    await act(async () => void (await vi.advanceTimersByTimeAsync(64_999)));
    expect(probe).toHaveBeenCalledTimes(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    await flush();
    expect(probe).toHaveBeenCalledTimes(2);
    expect(prompt()!.dataset.reason).toBe("unavailable");
    expect(prompt()!.textContent).toContain("Quorvellan's shared merging isn't available right now.");
    const setup = prompt()!.querySelector<HTMLElement>('[data-testid="relayer-geo-setup"]')!;
    expect(setup.textContent).toBe("Get my key");
    await act(async () => setup.click());
    expect(links).toEqual([RELAYER_KEYS_PAGE]);
    expect(opened).toEqual([expect.objectContaining({ componentProps: { initialTab: "relayer" } })]);
    expect(prompt()).toBeNull();
  });

  test.each([
    ["a refused own key", "k", "keyRefused", "doesn't work any more"],
    ["no key at all", null, "ownNeeded", "needs your own relayer key"],
  ])("a region block with %s asks for a key (%s)", async (_w, key, reason, text) => {
    const { service, s } = keys(key, () => ({ ok: false, reason: "refused" }));
    const { prompt } = mount({ keyService: service, probe: answering("geoBlocked") });
    await flush();
    expect(prompt()!.dataset.reason).toBe(reason);
    expect(prompt()!.querySelector('[data-testid="relayer-geo-body"]')!.textContent).toContain(text);
    expect(s.refusedAt > 0).toBe(key !== null);
  });

  test("own mode with a key the relayer refuses and the shared relayer available: the mode becomes shared and no prompt shows", async () => {
    const { service, s } = keys("k", () => ({ ok: false, reason: "refused" }));
    const { prompt } = mount({ keyService: service, probe: answering("available") }, "own");
    await flush();
    expect(s.refusedAt).toBe(1);
    expect(settingsMode()).toBe("shared");
    expect(prompt()).toBeNull();
  });

  test("a working own key in own mode is not probed; a key replaced during its test stops the check without marking it", async () => {
    const working = keys("k", () => ({ ok: true }));
    const probe = answering("geoBlocked");
    mount({ keyService: working.service, probe }, "own");
    await flush();
    expect(probe).not.toHaveBeenCalled();

    const replaced = keys("old", () => ({ ok: false, reason: "refused" }), () => void (replaced.s.key = "new"));
    const second = answering("geoBlocked");
    const { prompt } = mount({ keyService: replaced.service, probe: second }, "own");
    await flush();
    expect(replaced.service.markRelayerKeyRefused).not.toHaveBeenCalled();
    expect(second).not.toHaveBeenCalled();
    expect(prompt()).toBeNull();
  });
});

describe("gateway region sync", () => {
  function bus() {
    const handlers = new Map<string, Set<(e: { payload: unknown }) => void>>();
    const sent: Array<[string, unknown]> = [];
    return {
      sent,
      handlers,
      listenFn: async (name: string, h: (e: { payload: unknown }) => void) => {
        (handlers.get(name) ?? handlers.set(name, new Set()).get(name)!).add(h);
        return () => handlers.get(name)!.delete(h);
      },
      emitFn: (name: string, payload?: unknown) => void sent.push([name, payload]),
      deliver: (name: string, payload?: unknown) => handlers.get(name)?.forEach((h) => h({ payload })),
    };
  }

  test("a market window asks for the region and takes the main window's answer; the main window answers only a known region", async () => {
    const market = bus();
    render(<GatewayRegionSync isMain={false} emitFn={market.emitFn} listenFn={market.listenFn} egress={() => false} />);
    await flush();
    expect(market.sent).toEqual([["gateway-region-request", undefined]]);
    market.deliver("gateway-region-changed", JSON.stringify({ region: "restricted", at: 5, source: "probe" }));
    expect(getGatewayRegion()).toMatchObject({ region: "restricted", source: "remote" });
    // Taken from another window: not sent on.
    expect(market.sent).toHaveLength(1);
    market.deliver("gateway-region-changed", { region: "unknown" });
    expect(getGatewayRegion().region).toBe("restricted");
  });

  test("the main window sends its own changes and answers requests, never with an unknown region", async () => {
    resetGatewayRegionForTest();
    const main = bus();
    render(<GatewayRegionSync isMain emitFn={main.emitFn} listenFn={main.listenFn} egress={() => false} />);
    await flush();
    main.deliver("gateway-region-request");
    expect(main.sent).toEqual([]);
    noteGatewayOpen({ source: "probe", nowMs: 7 });
    main.deliver("gateway-region-request");
    expect(main.sent).toEqual([
      ["gateway-region-changed", { region: "open", at: 7, source: "probe" }],
      ["gateway-region-changed", { region: "open", at: 7, source: "probe" }],
    ]);
    noteGatewayGeoBlock(451, { code: "geo_restricted", source: "probe", nowMs: 9 });
    expect(main.sent.at(-1)).toEqual(["gateway-region-changed", { region: "restricted", at: 9, source: "gateway-call" }]);
  });
});
