// Page set-up of the positions model's storage: the display intents, the learned taker rates and
// the persisted overlays read and write the page's local storage, and the token evidence store
// learns the user's connection mode. The market-data worker never loads this module.
import { normalizeClobConnectionMode } from "../account/trading-constants";
import { noteGatewayGeoBlockFromError } from "../account/gateway-region";
import type { KeyValueStorage } from "./context";
import { attachDisplayIntentStorage } from "./display-intents";
import { attachFeeRateStorage, clearLearnedRates, learnedRatesView, resetValidatorStats, setTokenKeyedFlag, TOKEN_KEYED_FLAGS, tokenKeyedSummary, validateLedgerPosition, validateRestPosition } from "./fees";
import { currentWallet } from "./context";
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

// Console hooks for looking into the learned fee rates and the token-keyed position check.
export function installPositionsHooks(target: Record<string, unknown>): void {
  target.__pmFeeRates = () => learnedRatesView();
  target.__pmClearLearnedRates = () => clearLearnedRates();
  target.__pmTokenKeyed = {
    flags: () => ({ ...TOKEN_KEYED_FLAGS }),
    setFlag: (name: string, value: unknown) => setTokenKeyedFlag(name, value),
    reset: () => {
      setTokenKeyedFlag("shadow", false);
      setTokenKeyedFlag("promote", true);
      setTokenKeyedFlag("divergenceSampleRate", 100);
      resetValidatorStats();
    },
    validate: (args: Parameters<typeof validateLedgerPosition>[0]) => validateLedgerPosition({ ...args, force: true }),
    validateRest: (args: Parameters<typeof validateRestPosition>[0]) => validateRestPosition({ ...args, force: true }),
    summary: () => tokenKeyedSummary(currentWallet() || undefined),
    resetStats: () => resetValidatorStats(),
  };
}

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
    installPositionsHooks(target as unknown as Record<string, unknown>);
    target.addEventListener("pagehide", flushOverlays);
    target.addEventListener("beforeunload", flushOverlays);
  }
}
