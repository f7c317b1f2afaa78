// Relayer settings card fixture: mounts the card over a stand-in key store, with the shared
// relayer probe and the key test answered by the fake venue inside the page.
import { I18nextProvider } from "react-i18next";
import { createRoot, type Root } from "react-dom/client";
import { i18n } from "../../shell/translations";
import { UserSettingsProvider } from "../../shell/user-settings";
import { setHttpTransportsForTest } from "../../account/venue-http";
import { RelayerSettingsCard, type CardKeyService } from "../../account/relayer-card";
// @ts-expect-error plain JavaScript module shared with the Node test peers
import { createVenue } from "../../../tests/fakes/venue/rest/venue.mjs";

const SIGNER = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
const venue = createVenue();
const ask = async (url: string, init: { method?: string; headers?: Record<string, string> }) => {
  const r = await venue.handle({ method: init.method ?? "GET", url, headers: init.headers });
  return new Response(r.body, { status: r.status, headers: r.headers });
};
setHttpTransportsForTest({ shell: ask });

let root: Root | null = null;
const store = { key: null as string | null, refusedAt: 0 };

// `keyAccepted`: whether the venue's relayer takes the stored key.
export function mount({ storedKey, mode, keyAccepted }: { storedKey: string | null; mode: "own" | "shared"; keyAccepted: boolean }): void {
  localStorage.setItem("settings", JSON.stringify({ global: { relayerMode: mode } }));
  store.key = storedKey;
  store.refusedAt = 0;
  (venue.state.relayer as { keys: Record<string, string> }).keys = keyAccepted && storedKey ? { [storedKey]: SIGNER } : {};
  const keys = {
    getRelayerKey: async () => store.key,
    saveRelayerKey: async (k: unknown) => (store.key = String(k)),
    clearRelayerKey: async () => void (store.key = null),
    testRelayerKey: async ({ key }: { key: unknown }) => {
      const r = await ask("https://relayer-v2.polymarket.com/transactions", { headers: { RELAYER_API_KEY: String(key), RELAYER_API_KEY_ADDRESS: SIGNER } });
      return r.status === 200 ? { ok: true } : { ok: false, reason: r.status === 401 ? "refused" : "unreachable", status: r.status };
    },
    markRelayerKeyRefused: () => void (store.refusedAt = 1),
    clearRelayerKeyRefusal: () => void (store.refusedAt = 0),
    isRelayerKeyRefused: () => store.refusedAt > 0,
    claimUnownedRelayerKey: async () => "none",
    onRelayerKeyChange: () => () => {},
  } as unknown as CardKeyService;
  const host = document.createElement("div");
  host.style.cssText = "position:absolute;inset:0;padding:16px;width:760px";
  document.body.appendChild(host);
  root = createRoot(host);
  root.render(
    <I18nextProvider i18n={i18n}>
      <UserSettingsProvider>
        <RelayerSettingsCard keyService={keys} getSigner={async () => SIGNER} openLink={() => {}} />
      </UserSettingsProvider>
    </I18nextProvider>,
  );
}

export function unmount(): void {
  root?.unmount();
  root = null;
  document.body.replaceChildren();
}

export const probes = (): number => venue.requestsTo("/relayer/transactions").length;
export const mode = (): unknown => JSON.parse(localStorage.getItem("settings") ?? "{}")?.global?.relayerMode;
