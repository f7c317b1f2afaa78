// Page set-up of the positions model's storage: the display intents, the learned taker rates and
// the persisted overlays read and write the page's local storage, and the token evidence store
// learns the user's connection mode. The market-data worker never loads this module.
import { normalizeClobConnectionMode } from "../account/trading-constants";
import { noteGatewayGeoBlockFromError } from "../account/gateway-region";
import type { KeyValueStorage } from "./context";
import { attachDisplayIntentStorage } from "./display-intents";
import { attachFeeRateStorage } from "./fees";
import { attachOverlayStorage, flushOverlays } from "./overlay";
import { configureEvidenceEnv } from "./token-evidence";

export function connectionModeFrom(storage: KeyValueStorage | null): string {
  try {
    const settings = JSON.parse(storage?.getItem("settings") ?? "null") as { global?: { clobConnectionMode?: unknown } } | null;
    const mode = settings?.global?.clobConnectionMode;
    return normalizeClobConnectionMode(typeof mode === "string" ? mode.toLowerCase() : mode);
  } catch {
    return "direct";
  }
}

let attached = false;

export function attachPositionsStorage(storage: KeyValueStorage | null, target: { addEventListener?(name: string, fn: () => void): void } | null = null): void {
  attachDisplayIntentStorage(storage);
  attachFeeRateStorage(storage);
  attachOverlayStorage(storage);
  configureEvidenceEnv({
    connectionMode: () => connectionModeFrom(storage),
    isRegionalBlock: (error) => noteGatewayGeoBlockFromError(error, { source: "read" }),
  });
  if (!attached && target?.addEventListener) {
    attached = true;
    target.addEventListener("pagehide", flushOverlays);
    target.addEventListener("beforeunload", flushOverlays);
  }
}
