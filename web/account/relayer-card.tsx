// The "Relayer" section of the settings dialog: how merges are relayed, "Own" (the user's relayer
// key for the signed-in signer) or "Shared" (the maker's gateway), side by side; paste, test, save
// and remove a key, and see whether the shared relayer serves the user's region.
import { useCallback, useEffect, useId, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useUserSettings } from "../shell/user-settings";
import { getGatewayRegion, subscribeGatewayRegion, type GatewayRegionRecord } from "./gateway-region";
import { RELAYER_KEYS_PAGE, normalizeRelayerKey, relayerKeyService, type RelayerKeyService } from "./relayer-keys";
import { normalizeRelayerMode, resolveRelayerRoute } from "./relayer-transport";
import { RELAYER_RECHECK_COOLDOWN_MS, cachedRelayerProbe, isRelayerGeoBlocked, isRelayerRefusal, probeSharedRelayer, type SharedRelayerState } from "./relayer-probe";
import { getSignerAddress } from "./signer-bridge";
import { openExternalUrl } from "./venue-http";

type T = ReturnType<typeof useTranslation>["t"];
const say = (t: T, key: string, text: string, options: Record<string, unknown> = {}) => t(key, { defaultValue: text, ...options });

export function useGatewayRegion(): GatewayRegionRecord {
  return useSyncExternalStore(subscribeGatewayRegion, getGatewayRegion, getGatewayRegion);
}

type KeyResult = "valid" | "refused" | "malformed" | "unreachable";
const RESULT_TEXT: Record<KeyResult, [string, string]> = {
  valid: ["settings.relayer.own.valid", "The key works for this signer."],
  refused: ["settings.relayer.own.refused", "Polymarket refused this key for your signer address."],
  malformed: ["settings.relayer.own.malformed", "That does not look like a key. Paste the key on its own."],
  unreachable: ["settings.relayer.own.unreachable", "Could not reach Polymarket to test the key."],
};

export type CardKeyService = Pick<
  RelayerKeyService,
  "getRelayerKey" | "saveRelayerKey" | "clearRelayerKey" | "testRelayerKey" | "markRelayerKeyRefused" | "clearRelayerKeyRefusal" | "isRelayerKeyRefused" | "claimUnownedRelayerKey" | "onRelayerKeyChange"
>;

export interface RelayerCardProps {
  keyService?: CardKeyService;
  getSigner?: () => Promise<string>;
  openLink?: (url: string) => Promise<unknown> | unknown;
  probe?: () => Promise<SharedRelayerState>;
  recheckMs?: number;
  now?: () => number;
}

export function RelayerSettingsCard({
  keyService = relayerKeyService, getSigner = getSignerAddress, openLink = openExternalUrl, probe = () => probeSharedRelayer(), recheckMs = RELAYER_RECHECK_COOLDOWN_MS, now = Date.now,
}: RelayerCardProps) {
  const { t } = useTranslation();
  const { settings, updateSettings } = useUserSettings();
  const mode = normalizeRelayerMode((settings.global as Record<string, unknown> | undefined)?.relayerMode);
  const setMode = useCallback((m: "own" | "shared") => updateSettings("global.relayerMode", m), [updateSettings]);
  const region = useGatewayRegion().region;
  const restricted = region === "restricted";

  const [signer, setSigner] = useState<string | null>(null);
  const [hasKey, setHasKey] = useState<boolean | null>(null);
  const [refused, setRefused] = useState(false);
  const [typed, setTyped] = useState("");
  const [result, setResult] = useState<KeyResult | null>(null);
  const [busy, setBusy] = useState(false);
  const [shared, setShared] = useState<SharedRelayerState>(() => (restricted ? (cachedRelayerProbe() ?? { state: "checking", code: null }) : { state: "checking", code: null }));
  const [restUntil, setRestUntil] = useState(0);
  const [, setTick] = useState(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  const refreshRefusal = useCallback(
    (address: string | null) => {
      let r = false;
      try {
        r = !!address && keyService.isRelayerKeyRefused({ address });
      } catch {
        r = false;
      }
      setRefused(r);
    },
    [keyService],
  );

  // The signer, its stored key and whether that key was refused.
  useEffect(() => {
    let live = true;
    let off: (() => void) | undefined;
    (async () => {
      const address = await Promise.resolve(getSigner()).then((a) => (a ? String(a).toLowerCase() : null), () => null);
      if (!live) return;
      setSigner(address);
      if (!address) {
        setHasKey(false);
        return;
      }
      off = keyService.onRelayerKeyChange((key, wallet) => {
        if (String(wallet).toLowerCase() !== address || !live) return;
        setHasKey(!!key);
        refreshRefusal(address);
      });
      const key = await keyService.getRelayerKey({ address, fresh: true }).catch(() => null);
      if (!live) return;
      setHasKey(!!key);
      refreshRefusal(address);
      void keyService.claimUnownedRelayerKey({ address }).catch(() => null);
    })();
    return () => {
      live = false;
      off?.();
    };
  }, [getSigner, keyService, refreshRefusal]);

  const probeRef = useRef(probe);
  probeRef.current = probe;
  const runProbe = useCallback(async () => {
    const answer = await Promise.resolve()
      .then(() => probeRef.current())
      .catch((): SharedRelayerState => ({ state: "unavailable", code: "network" }));
    if (mounted.current && answer) setShared(answer);
    return answer;
  }, []);
  // Probed once on showing; "Check again" probes on demand.
  useEffect(() => void runProbe(), [runProbe]);

  const resting = restUntil > now();
  useEffect(() => {
    if (!resting) return;
    const id = setInterval(() => setTick((n) => n + 1), 1_000);
    return () => clearInterval(id);
  }, [resting]);
  const checkAgain = () => {
    if (restUntil > now()) return;
    setRestUntil(now() + recheckMs);
    void runProbe();
  };

  const sharedHidden = isRelayerGeoBlocked(shared.state) || (restricted && shared.state !== "available");
  const route = resolveRelayerRoute({ mode, hasKey: hasKey ?? undefined, refused, sharedAllowed: !sharedHidden, keyPreferred: restricted });
  const ownActive = route === "own";
  const sharedActive = route === "shared" && !isRelayerRefusal(shared.state);
  const usableKey = hasKey === true && !refused;

  async function flow(key: string, isTyped: boolean) {
    if (!signer) return;
    const answer = await keyService.testRelayerKey({ key, address: signer });
    const shown: KeyResult = answer.ok ? "valid" : answer.reason === "refused" ? "refused" : answer.reason === "malformed" ? "malformed" : "unreachable";
    setResult(shown);
    if (!answer.ok) {
      if (!isTyped && answer.reason === "refused") keyService.markRelayerKeyRefused({ address: signer });
      if (mode === "own" && shared.state === "available") setMode("shared");
      refreshRefusal(signer);
      return;
    }
    if (isTyped) {
      await keyService.saveRelayerKey(key, { address: signer });
      setTyped("");
      setHasKey(true);
    } else keyService.clearRelayerKeyRefusal({ address: signer });
    refreshRefusal(signer);
    if (mode !== "own") setMode("own");
  }
  const act = (run: () => Promise<void>) => async () => {
    if (busy || !signer) return;
    setBusy(true);
    try {
      await run();
    } catch {
      setResult("unreachable");
    } finally {
      if (mounted.current) setBusy(false);
    }
  };
  const storedKey = async () => (signer ? await keyService.getRelayerKey({ address: signer, fresh: true }) : null);
  const save = act(async () => {
    const key = normalizeRelayerKey(typed);
    if (!key) return void setResult("malformed");
    await flow(key, true);
  });
  const test = act(async () => {
    if (typed.trim()) return flow(typed.trim(), true);
    const key = await storedKey();
    if (key) await flow(key, false);
  });
  const useOwn = act(async () => {
    const key = await storedKey();
    if (key) await flow(key, false);
  });
  const remove = act(async () => {
    await keyService.clearRelayerKey({ address: signer });
    setHasKey(false);
    setResult(null);
    setMode("shared");
  });
  const disabled = busy || !signer;

  const seconds = Math.max(0, Math.ceil((restUntil - now()) / 1000));
  const refreshButton = (
    <button type="button" className="qv-btn qv-btn--sm" data-testid="relayer-check-again" disabled={resting} onClick={checkAgain}>
      {resting ? say(t, "settings.relayer.shared.retryIn", "Check again in {{seconds}} s", { seconds }) : say(t, "settings.relayer.shared.refresh", "Check again")}
    </button>
  );
  const stateText = (() => {
    switch (shared.state) {
      case "checking":
        return say(t, "settings.relayer.shared.checking", "Checking the gateway…");
      case "available":
        return say(t, "settings.relayer.shared.available", "Gateway relayer available");
      case "notYet":
        return "";
      case "geoBlocked":
        return say(t, "settings.relayer.shared.geoBlocked", "Not available in your region. Use Own.");
      case "refused":
        return say(t, "settings.relayer.shared.refused", "Polymarket refused the gateway's key ({{code}})", { code: shared.code || "refused" });
      default:
        return say(t, "settings.relayer.shared.unavailable", "Gateway not reachable ({{code}})", { code: shared.code || "error" });
    }
  })();

  const badge = (active: boolean, canChoose: boolean, choose: () => void, testId: string) =>
    active ? (
      <span className="rounded bg-[var(--qv-accent,#2f6bff)] px-2 py-0.5 text-xs font-semibold text-white" data-testid={`${testId}-active`}>
        {say(t, "settings.relayer.active", "Active")}
      </span>
    ) : canChoose ? (
      <button type="button" className="qv-btn qv-btn--sm" data-testid={`${testId}-use`} onClick={choose}>
        {say(t, "settings.relayer.use", "Use this")}
      </button>
    ) : null;

  return (
    <div className="flex flex-col gap-2" data-testid="relayer-card" data-mode={mode}>
      <h3 className="text-sm font-bold text-[var(--qv-t1)]">{say(t, "settings.relayer.title", "Relayer")}</h3>
      <div className="grid grid-cols-2 gap-2">
        <section className={`qv-panel flex flex-col gap-2 p-3 ${ownActive ? "ring-2 ring-[var(--qv-accent,#2f6bff)]" : ""}`} data-testid="relayer-own" data-active={ownActive}>
          <div className="flex items-center justify-between">
            <span className="font-semibold">{say(t, "settings.relayer.own.title", "Own")}</span>
            {badge(ownActive, hasKey === true && !!signer && !busy, () => void useOwn(), "relayer-own")}
          </div>
          {usableKey ? (
            <p className="text-xs text-[color:var(--qv-t2)]" data-testid="relayer-own-saved">{say(t, "settings.relayer.own.saved", "A key for this wallet is saved on this device.")}</p>
          ) : (
            <>
              <input
                type="password"
                className="qv-input w-full"
                autoComplete="off"
                spellCheck={false}
                data-testid="relayer-key-input"
                placeholder={say(t, "settings.relayer.own.keyPlaceholder", "Paste the Relayer API key")}
                value={typed}
                onChange={(e) => setTyped(e.target.value)}
              />
              <button type="button" className="text-left text-xs text-[var(--qv-accent,#2f6bff)] underline" onClick={() => void Promise.resolve(openLink(RELAYER_KEYS_PAGE)).catch(() => {})}>
                {say(t, "settings.relayer.own.getKey", "Get a key on Polymarket's website")}
              </button>
              <details className="text-xs">
                <summary className="cursor-pointer">{say(t, "settings.relayer.own.where", "Where do I find it?")}</summary>
                <IllustrationFigure
                  title={say(t, "settings.relayer.own.where", "Where do I find it?")}
                  label={say(t, "settings.relayer.own.hintLabel", "Copy this value")}
                  enlargeLabel={say(t, "settings.relayer.own.enlarge", "Enlarge")}
                  closeLabel={say(t, "settings.close", "Close")}
                  caption={say(t, "settings.relayer.own.hintCaption", "In Polymarket's settings, open Relayer API keys, copy your key and paste it above.")}
                />
              </details>
            </>
          )}
          <div className="flex flex-wrap gap-1">
            {!usableKey && (
              <button type="button" className="qv-btn qv-btn--sm" data-testid="relayer-save" disabled={disabled || !typed.trim()} onClick={() => void save()}>
                {say(t, "settings.relayer.own.save", "Save key")}
              </button>
            )}
            <button type="button" className="qv-btn qv-btn--sm" data-testid="relayer-test" disabled={disabled || (!typed.trim() && hasKey !== true)} onClick={() => void test()}>
              {say(t, "settings.relayer.own.test", "Test key")}
            </button>
            {hasKey === true && (
              <button type="button" className="qv-btn qv-btn--sm" data-testid="relayer-remove" disabled={disabled} onClick={() => void remove()}>
                {say(t, "settings.relayer.own.remove", "Remove key")}
              </button>
            )}
          </div>
          {result && (
            <p className={`text-xs ${result === "valid" ? "text-emerald-400" : "text-amber-400"}`} data-testid="relayer-result" data-result={result}>
              {say(t, RESULT_TEXT[result][0], RESULT_TEXT[result][1])}
            </p>
          )}
        </section>
        {sharedHidden ? (
          <section className="qv-panel flex items-center p-3 text-xs text-[color:var(--qv-t2)]" data-testid="relayer-shared-hidden">
            {say(t, "settings.relayer.shared.regionHidden", "Shared isn't available in your region.")}
          </section>
        ) : (
          <section className={`qv-panel flex flex-col gap-2 p-3 ${sharedActive ? "ring-2 ring-[var(--qv-accent,#2f6bff)]" : ""}`} data-testid="relayer-shared" data-state={shared.state} data-active={sharedActive}>
            <div className="flex items-center justify-between">
              <span className="font-semibold">{say(t, "settings.relayer.shared.title", "Shared")}</span>
              {badge(sharedActive, !isRelayerRefusal(shared.state), () => setMode("shared"), "relayer-shared")}
            </div>
            {isRelayerRefusal(shared.state) ? (
              <div className="rounded border border-amber-500/50 bg-amber-500/10 p-2 text-xs" role="status">
                <p className="font-semibold">
                  {isRelayerGeoBlocked(shared.state)
                    ? say(t, "settings.relayer.shared.blockedTitle", "Blocked in your region")
                    : say(t, "settings.relayer.shared.downTitle", "Not available right now")}
                </p>
                {stateText && <p data-testid="relayer-shared-text">{stateText}</p>}
                {refreshButton}
              </div>
            ) : (
              <div className="flex items-center gap-2 text-xs">
                <span className={`inline-block h-2 w-2 rounded-full ${shared.state === "available" ? "bg-emerald-400" : "bg-gray-500"}`} data-testid="relayer-shared-dot" />
                <span data-testid="relayer-shared-text">{stateText}</span>
                {refreshButton}
              </div>
            )}
          </section>
        )}
      </div>
    </div>
  );
}

// ---- where the key is found ------------------------------------------------------------------------

const FONT = "Inter, system-ui, sans-serif";
const MONO = "ui-monospace, SFMono-Regular, Menlo, monospace";

// A drawing of the venue's API-keys page that frames where the key stands.
export function KeyPageIllustration({ label = "Copy this value", uid }: { label?: string; uid: string }) {
  const pill = Math.max(96, 6.6 * label.length + 18);
  return (
    <svg viewBox="0 0 480 152" role="img" aria-label={label} data-testid="key-page-illustration" style={{ width: "100%", height: "auto" }}>
      <defs>
        <filter id={`rk-blur-${uid}`}>
          <feGaussianBlur stdDeviation="2.4" />
        </filter>
        <filter id={`rk-glow-${uid}`}>
          <feGaussianBlur stdDeviation="4" result="glow" />
          <feMerge>
            <feMergeNode in="glow" />
            <feMergeNode in="SourceGraphic" />
          </feMerge>
        </filter>
      </defs>
      <rect x="1" y="1" width="478" height="150" rx="10" fill="#0f1a26" stroke="#22303f" />
      <text x="20" y="30" fill="#e5edf5" fontSize="15" fontWeight="bold" fontFamily={FONT}>API Keys</text>
      <rect x="370" y="14" width="94" height="26" rx="6" fill="#2f6bff" />
      <text x="417" y="31" fill="#ffffff" fontSize="11" textAnchor="middle" fontFamily={FONT}>+ Create New</text>
      <text x="20" y="62" fill="#8a9bb0" fontSize="11" fontFamily={FONT}>API Key</text>
      <text x="330" y="62" fill="#8a9bb0" fontSize="11" fontFamily={FONT}>Created</text>
      <line x1="14" y1="70" x2="466" y2="70" stroke="#22303f" />
      <g filter={`url(#rk-blur-${uid})`}>
        <text x="20" y="94" fill="#e5edf5" fontSize="13" fontFamily={MONO}>019a3c7e-5b1f…e42d</text>
        <text x="330" y="94" fill="#e5edf5" fontSize="13" fontFamily={MONO}>2025-03-14</text>
      </g>
      <rect x="186" y="82" width="10" height="12" rx="2" fill="none" stroke="#8a9bb0" />
      <rect x="189" y="79" width="10" height="12" rx="2" fill="none" stroke="#8a9bb0" />
      <rect x="12" y="76" width="194" height="26" rx="6" fill="none" stroke="#4ade80" strokeWidth="2" filter={`url(#rk-glow-${uid})`}>
        <animate attributeName="stroke-opacity" values="1;0.45;1" dur="2.4s" repeatCount="indefinite" />
      </rect>
      <path d={`M236 134 L130 106`} stroke="#4ade80" strokeWidth="2" fill="none" />
      <path d="M130 106 l9 -1 l-4 8 z" fill="#4ade80" />
      <rect x="236" y="122" width={pill} height="24" rx="12" fill="#0f1a26" stroke="#4ade80" />
      <text x={236 + pill / 2} y="138" fill="#4ade80" fontSize="11" textAnchor="middle" fontFamily={FONT}>{label}</text>
    </svg>
  );
}

export function IllustrationFigure({
  caption, label = "Copy this value", title, enlargeLabel = "Enlarge", closeLabel = "Close", className = "",
}: { caption?: string; label?: string; title?: string; enlargeLabel?: string; closeLabel?: string; className?: string }) {
  const uid = useId().replace(/:/g, "");
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);
  return (
    <figure className={`flex flex-col gap-1 ${className}`}>
      <button type="button" title={enlargeLabel} aria-label={enlargeLabel} className="group relative max-w-[480px] cursor-zoom-in" onClick={() => setOpen(true)}>
        <span className="block transition-transform group-hover:scale-[1.03]">
          <KeyPageIllustration label={label} uid={uid} />
        </span>
        <span className="absolute right-1 bottom-1 rounded bg-black/60 px-1 text-[10px] text-white">🔍 {enlargeLabel}</span>
      </button>
      {caption && <figcaption className="text-xs text-[color:var(--qv-t3)]">{caption}</figcaption>}
      {open && (
        <div role="dialog" aria-modal="true" aria-label={title} className="fixed inset-0 z-[1000] flex items-center justify-center bg-black/75" data-testid="illustration-dialog" onClick={() => setOpen(false)}>
          <div className="qv-panel flex w-[min(96vw,600px)] flex-col gap-2 p-3" onClick={(e) => e.stopPropagation()}>
            <div className="flex items-center justify-between">
              <span className="font-semibold">{title}</span>
              <button type="button" className="qv-btn qv-btn--icon" aria-label={closeLabel} onClick={() => setOpen(false)}>×</button>
            </div>
            <div className="overflow-x-auto">
              <div className="min-w-[480px]">
                <KeyPageIllustration label={label} uid={`${uid}-big`} />
              </div>
            </div>
            {caption && <p className="text-xs text-[color:var(--qv-t3)]">{caption}</p>}
          </div>
        </div>
      )}
    </figure>
  );
}
