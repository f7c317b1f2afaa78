// The main window's launch check of the relayer route that merges take, the prompt that asks for
// an own relayer key when the shared relayer cannot serve the user, and the gateway region kept in
// step between windows with its notice of a blocked region.
import { useCallback, useContext, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast as toastLibrary } from "react-toastify";
import { MERGE_ENABLED } from "../platform/build-settings";
import { isMainWindowLabel } from "../shell/constants";
import { WINDOW_LABEL, APP_LOGO_URL } from "../shell/window-identity";
import { useUserSettings } from "../shell/user-settings";
import { ServicesContext } from "../ladder/services-hub";
import { useOpenSettingsIfAny } from "../ladder/open-settings";
import { useIdentityPrompt } from "./identity-prompts";
import {
  applyRemoteGatewayRegion, awaitGatewayRegion, forgetStoredGatewayRegion, getGatewayRegion, isGatewayRestricted, probeGatewayRegion, subscribeGatewayRegion,
  type GatewayRegionRecord,
} from "./gateway-region";
import { armStanddown, clearStanddown } from "./order-marks";
import { RELAYER_KEYS_PAGE, RELAYER_KEY_REFUSED_EVENT, relayerKeyService, type RelayerKeyService } from "./relayer-keys";
import { RELAYER_REGION_PROBE_TIMEOUT_MS, RELAYER_RETRY_MS, probeSharedRelayer, type SharedRelayerState } from "./relayer-probe";
import { normalizeRelayerMode, resolveRelayerRoute } from "./relayer-transport";
import { getSignerAddress } from "./signer-bridge";
import { isProxyEgress } from "./trading-client";
import { RESPONSE_TYPE, emitAppEvent, httpRequest, listenAppEvent, openExternalUrl } from "./venue-http";
import { useGatewayRegion } from "./relayer-card";

export { useGatewayRegion };
export const GATEWAY_REGION_CHANGED = "gateway-region-changed";
export const GATEWAY_REGION_REQUEST = "gateway-region-request";
export const REGION_BLOCKED_TOAST_ID = "gateway-region-blocked";

type T = ReturnType<typeof useTranslation>["t"];
const say = (t: T, key: string, text: string) => t(key, { defaultValue: text });
const lc = (v: unknown) => (typeof v === "string" ? v.toLowerCase() : "");
const parse = (payload: unknown): Record<string, unknown> | null => {
  let p = payload;
  if (typeof p === "string") {
    try {
      p = JSON.parse(p);
    } catch {
      return null;
    }
  }
  return p && typeof p === "object" ? (p as Record<string, unknown>) : null;
};
const safely = (run: () => unknown) => {
  try {
    return Promise.resolve(run()).catch(() => undefined);
  } catch {
    return Promise.resolve(undefined);
  }
};
const proxyEgress = (check: () => boolean) => {
  try {
    return check();
  } catch {
    return false;
  }
};

// The region probe goes through the program's HTTP service like every other gateway call: the
// page itself may not connect to the gateway.
export async function serviceProbeFetch(url: string, init: RequestInit): Promise<Response> {
  const answer = await httpRequest(url, { method: "GET", signal: init.signal ?? undefined, responseType: RESPONSE_TYPE.Text });
  if (!answer) throw new Error("no answer");
  return new Response(typeof answer.data === "string" ? answer.data : JSON.stringify(answer.data ?? ""), { status: answer.status });
}

export type PromptReason = "keyRefused" | "ownNeeded" | "refused" | "notYet" | "unavailable";
type Keys = Pick<RelayerKeyService, "getRelayerKey" | "testRelayerKey" | "onRelayerKeyChange"> &
  Partial<Pick<RelayerKeyService, "isRelayerKeyRefused" | "markRelayerKeyRefused" | "clearRelayerKeyRefusal" | "claimUnownedRelayerKey">>;
type Probe = (options?: { timeoutMs?: number }) => Promise<SharedRelayerState | null | undefined>;
type Listen = (name: string, handler: (e: { payload: unknown }) => void) => Promise<() => void>;

export interface MergeRelayerSetupProps {
  probe?: Probe;
  mergeEnabled?: boolean;
  keyService?: Keys;
  getSigner?: () => Promise<string>;
  openLink?: (url: string) => Promise<unknown> | unknown;
  retryMs?: number;
  readRegion?: () => Promise<unknown>;
  isMain?: boolean;
  listenFn?: Listen;
}

export function MergeRelayerSetup({
  probe = (o) => probeSharedRelayer(o), mergeEnabled = MERGE_ENABLED, keyService = relayerKeyService, getSigner = getSignerAddress, openLink = openExternalUrl,
  retryMs = RELAYER_RETRY_MS, readRegion = () => awaitGatewayRegion({ timeoutMs: 4_000, probe: { fetch: serviceProbeFetch } }), isMain = isMainWindowLabel(WINDOW_LABEL), listenFn = listenAppEvent,
}: MergeRelayerSetupProps) {
  const { settings, updateSettings } = useUserSettings();
  const mode = normalizeRelayerMode((settings.global as Record<string, unknown> | undefined)?.relayerMode);
  const hasService = !!useContext(ServicesContext)?.mergeService;
  const openSettings = useOpenSettingsIfAny();
  const active = isMain && mergeEnabled;

  const [hasKey, setHasKey] = useState<boolean | null>(null);
  const [signer, setSigner] = useState<string | null>(null);
  const [regionRefused, setRegionRefused] = useState(false);
  const [reason, setReason] = useState<PromptReason | null>(null);
  const [, bump] = useState(0);

  const r = useRef({
    gen: 0, started: null as string | null, running: false, checking: null as string | null, retry: null as ReturnType<typeof setTimeout> | null,
    refusalProbe: null as Promise<SharedRelayerState | null | undefined> | null, mounted: true, signer: null as string | null, regionRefused: false,
  });
  const latest = useRef({ mode, hasKey, keyService, probe, readRegion, retryMs });
  latest.current = { mode, hasKey, keyService, probe, readRegion, retryMs };
  r.current.signer = signer;
  r.current.regionRefused = regionRefused;

  useEffect(() => {
    const s = r.current;
    s.mounted = true;
    return () => {
      s.mounted = false;
      if (s.retry) clearTimeout(s.retry);
    };
  }, []);

  const isRefused = useCallback(
    (address: string | null) => {
      try {
        return !!address && !!keyService.isRelayerKeyRefused?.({ address });
      } catch {
        return false;
      }
    },
    [keyService],
  );
  const readKey = useCallback(async (address: string) => keyService.getRelayerKey({ address, fresh: true }).catch(() => null), [keyService]);

  // 1. Key presence, again whenever the window's role, the merge switch, the service or the key service change.
  useEffect(() => {
    if (!active) return;
    setHasKey(null);
    setSigner(null);
    if (!hasService) return;
    let live = true;
    const off = keyService.onRelayerKeyChange((key, wallet) => {
      const mine = r.current.signer;
      if (!live || !mine || lc(wallet) !== mine) return;
      setHasKey(!!key);
    });
    (async () => {
      const address = lc(await Promise.resolve(getSigner()).catch(() => "")) || null;
      if (!live) return;
      setSigner(address);
      r.current.signer = address;
      if (!address) return setHasKey(false);
      const key = await readKey(address);
      if (live) setHasKey(!!key);
    })();
    return () => {
      live = false;
      off();
    };
  }, [active, hasService, keyService, getSigner, readKey]);

  // 2. Losing the merge service resets the check and invalidates every pending step.
  useEffect(() => {
    if (hasService) return;
    const s = r.current;
    s.gen += 1;
    s.started = null;
    s.running = false;
    s.refusalProbe = null;
    if (s.retry) clearTimeout(s.retry);
    s.retry = null;
    setRegionRefused(false);
    setReason(null);
  }, [hasService]);

  const testOwnKey = useCallback(
    async (address: string): Promise<"ok" | "refused" | "superseded" | null> => {
      const key = await readKey(address);
      if (!key) return null;
      const answer = await keyService.testRelayerKey({ key, address }).catch(() => null);
      if (!r.current.mounted) return null;
      if (answer && !answer.ok && answer.reason === "refused") {
        const again = await readKey(address);
        return again !== key || !r.current.mounted ? "superseded" : "refused";
      }
      if (answer?.ok) {
        safely(() => keyService.clearRelayerKeyRefusal?.({ address }));
        return "ok";
      }
      return null;
    },
    [keyService, readKey],
  );

  const markRefused = useCallback((address: string) => {
    void safely(() => keyService.markRelayerKeyRefused?.({ address }));
    bump((n) => n + 1);
  }, [keyService]);

  const explainOwnKeyNeed = useCallback(
    async (address: string) => {
      const key = await readKey(address);
      setReason(key && isRefused(address) ? "keyRefused" : "ownNeeded");
    },
    [readKey, isRefused],
  );

  const handleSharedProbe = useCallback(
    async (gen: number, address: string, result: SharedRelayerState | null | undefined, o: { attempt: number; ownRefused: boolean; regionRefused: boolean }) => {
      const current = () => r.current.mounted && r.current.gen === gen;
      if (!current()) return;
      const state = result?.state;
      if (state === "geoBlocked" || (o.regionRefused && state !== "available")) {
        setRegionRefused(true);
        const out = await testOwnKey(address);
        if (out === "superseded" || !current()) return;
        if (out === "refused") markRefused(address);
        const key = await readKey(address);
        if (!current()) return;
        if (!key || isRefused(address)) await explainOwnKeyNeed(address);
        return;
      }
      if (state === "available") {
        setRegionRefused(false);
        setReason((x) => (x === "ownNeeded" || x === "keyRefused" ? null : x));
        if (o.ownRefused && latest.current.mode === "own" && isRefused(address)) updateSettings("global.relayerMode", "shared");
        return;
      }
      if (state === "refused" || state === "notYet") return setReason(state);
      if (o.attempt === 1) {
        const s = r.current;
        if (s.retry) clearTimeout(s.retry);
        s.retry = setTimeout(async () => {
          s.retry = null;
          if (!current() || s.checking !== address) return;
          const l = latest.current;
          if (!o.ownRefused && resolveRelayerRoute({ mode: l.mode, hasKey: l.hasKey ?? undefined, refused: isRefused(address), keyPreferred: isGatewayRestricted() }) === "own") return;
          const again = await l.probe().catch(() => null);
          await handleSharedProbe(gen, address, again, { ...o, attempt: 2 });
        }, latest.current.retryMs);
      } else setReason("unavailable");
    },
    [testOwnKey, markRefused, readKey, isRefused, explainOwnKeyNeed, updateSettings],
  );

  // 3. The launch check, once per merge-service lifetime.
  useEffect(() => {
    const s = r.current;
    if (!active || !hasService || hasKey === null || s.started !== null || s.running) return;
    s.running = true;
    const gen = s.gen;
    const address = signer;
    s.started = address ?? "no-signer";
    s.checking = address;
    const current = () => s.mounted && s.gen === gen;
    (async () => {
      const l = latest.current;
      if (address && l.keyService.claimUnownedRelayerKey) {
        await safely(() => l.keyService.claimUnownedRelayerKey!({ address }));
        if (!current()) return;
      }
      if (!address) return;
      if (hasKey && l.mode !== "own" && !isRefused(address) && !getGatewayRegion().confirmedThisLaunch) {
        await safely(() => l.readRegion());
        if (!current()) return;
      }
      const preferKey = isGatewayRestricted();
      let mode = l.mode;
      let ownRefused = false;
      if (resolveRelayerRoute({ mode, hasKey, refused: isRefused(address), keyPreferred: preferKey }) === "own") {
        const out = await testOwnKey(address);
        if (out === "superseded" || !current()) return;
        if (out === "refused") {
          markRefused(address);
          if (mode === "own") {
            mode = "shared";
            ownRefused = true;
          }
        }
      }
      const key = await readKey(address);
      if (!current()) return;
      if (resolveRelayerRoute({ mode, hasKey: !!key, refused: isRefused(address), keyPreferred: preferKey }) === "own") return;
      const result = await l.probe(preferKey ? { timeoutMs: RELAYER_REGION_PROBE_TIMEOUT_MS } : {}).catch(() => null);
      if (s.mounted) await handleSharedProbe(gen, address, result, { attempt: 1, ownRefused, regionRefused: preferKey });
    })().finally(() => {
      if (s.gen === gen) s.running = false;
    });
  }, [active, hasService, hasKey, signer, isRefused, testOwnKey, markRefused, readKey, handleSharedProbe]);

  // 8. A merge whose own key was refused.
  useEffect(() => {
    if (!active) return;
    let off: (() => void) | null = null;
    let gone = false;
    listenFn(RELAYER_KEY_REFUSED_EVENT, async ({ payload }) => {
      const s = r.current;
      const address = lc(parse(payload)?.address);
      if (!hasService || !address || address !== s.checking) return;
      const gen = s.gen;
      if (!s.regionRefused) {
        s.refusalProbe ??= latest.current.probe().catch(() => null).finally(() => void (s.refusalProbe = null));
        const result = await s.refusalProbe;
        if (!s.mounted || s.gen !== gen) return;
        const blocked = result?.state === "geoBlocked" || (isGatewayRestricted() && result?.state !== "available");
        if (!blocked) {
          if (result?.state === "refused" || result?.state === "notYet") setReason(result.state);
          return;
        }
        setRegionRefused(true);
      }
      await explainOwnKeyNeed(address);
    }).then(
      (remove) => (gone ? remove() : (off = remove)),
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, [active, hasService, listenFn, explainOwnKeyNeed]);

  // 9. The prompt.
  const refused = isRefused(signer);
  const keyUsable = hasKey === null ? undefined : hasKey && !refused;
  const wanted = active && reason !== null && resolveRelayerRoute({ mode, hasKey: keyUsable, refused, sharedAllowed: !regionRefused }) !== "own";
  const granted = useIdentityPrompt("relayer", wanted);
  if (!granted || !reason) return null;
  const needsKey = !keyUsable;
  return (
    <RelayerGeoPrompt
      reason={reason}
      needsKey={needsKey}
      onSkip={() => setReason(null)}
      onSetup={() => {
        setReason(null);
        if (needsKey) void safely(() => openLink(RELAYER_KEYS_PAGE));
        openSettings("relayer");
      }}
    />
  );
}

export function RelayerGeoPrompt({ reason = "unavailable", needsKey = true, onSetup, onSkip }: { reason?: string; needsKey?: boolean; onSetup?: () => void; onSkip?: () => void }) {
  const { t } = useTranslation();
  const body =
    reason === "keyRefused"
      ? say(t, "settings.relayer.geo.mergeBodyOtherWallet", "The personal key saved for this wallet doesn't work any more. Set up a new one to keep turning your Back and Lay positions into cash.")
      : reason === "ownNeeded"
        ? say(t, "settings.relayer.geo.mergeBody", "When you hold both Back and Lay of the same market, Quorvellan turns them back into cash. Here this needs your own key from Polymarket: create it on Polymarket's website under Settings → Relayer API Keys and paste it in Settings → Relayer.")
        : say(t, "settings.relayer.geo.mergeBodyUnavailable", "Quorvellan's shared merging isn't available right now. Use your own personal key to keep turning your Back and Lay positions into cash.");
  return (
    <div className="fixed inset-0 z-[2000] flex items-center justify-center bg-black/70" data-testid="relayer-geo-prompt" data-reason={reason} onClick={onSkip}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="relayer-geo-title"
        className="qv-panel flex flex-col gap-3 p-4"
        style={{ width: "min(340px, calc(100vw - 2rem))" }}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex items-center gap-2">
          <img src={APP_LOGO_URL} alt="" width={36} height={36} />
          <h2 id="relayer-geo-title" className="text-base font-bold text-[var(--qv-t1)]">{say(t, "settings.relayer.geo.mergeTitle", "Turn on merging")}</h2>
        </div>
        <p className="text-sm text-[color:var(--qv-t2)]" data-testid="relayer-geo-body">{body}</p>
        <p className="text-xs text-amber-400">{say(t, "settings.relayer.geo.mergeWarn", "Not recommended to skip: without it, your cash stays locked in matched Back and Lay until the market settles.")}</p>
        <button type="button" className="qv-btn qv-btn--md w-full" data-testid="relayer-geo-setup" onClick={onSetup}>
          {needsKey ? say(t, "settings.relayer.geo.getKey", "Get my key") : say(t, "settings.relayer.geo.openSettings", "Set it up in Settings")}
        </button>
        <button type="button" className="qv-btn qv-btn--md w-full" data-testid="relayer-geo-skip" onClick={onSkip}>
          {say(t, "settings.relayer.geo.skip", "Skip")}
        </button>
      </div>
    </div>
  );
}

// ---- the gateway region ---------------------------------------------------------------------------

let regionProbeStarted = false;
export function GatewayRegionProbe({ probe = () => probeGatewayRegion({ fetch: serviceProbeFetch }), isMain = isMainWindowLabel(WINDOW_LABEL) }: { probe?: () => Promise<unknown>; isMain?: boolean }) {
  useEffect(() => {
    if (!isMain || regionProbeStarted) return;
    regionProbeStarted = true;
    void safely(probe);
  }, [isMain, probe]);
  return null;
}

type Emit = (name: string, payload?: unknown) => Promise<void> | void;
const sendable = (region: unknown) => region === "restricted" || region === "open";

export function GatewayRegionSync({
  emitFn = emitAppEvent, listenFn = listenAppEvent as Listen, isMain = isMainWindowLabel(WINDOW_LABEL), egress = isProxyEgress,
}: { emitFn?: Emit; listenFn?: Listen; isMain?: boolean; egress?: () => boolean }) {
  const signedIn = !!useContext(ServicesContext)?.canTrade;
  const signedInRef = useRef(signedIn);
  signedInRef.current = signedIn;
  useEffect(() => {
    const send = (name: string, payload?: unknown) => void safely(() => emitFn(name, payload));
    const unsubscribe = subscribeGatewayRegion((next: GatewayRegionRecord, old: GatewayRegionRecord, meta: Record<string, unknown>) => {
      if (next.region === old.region) return;
      if (next.region === "restricted" && signedInRef.current && proxyEgress(egress)) armStanddown();
      if (next.region === "open") clearStanddown();
      if (!meta?.remote && sendable(next.region)) send(GATEWAY_REGION_CHANGED, { region: next.region, at: next.at, source: next.source });
    });
    let gone = false;
    const removers: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      p.then(
        (remove) => (gone ? remove() : removers.push(remove)),
        () => {},
      );
    if (!isMain) forgetStoredGatewayRegion();
    void keep(listenFn(GATEWAY_REGION_CHANGED, ({ payload }) => void applyRemoteGatewayRegion(parse(payload)))).then(() => {
      if (!isMain && !gone) send(GATEWAY_REGION_REQUEST);
    });
    if (isMain)
      void keep(
        listenFn(GATEWAY_REGION_REQUEST, () => {
          const now = getGatewayRegion();
          if (sendable(now.region)) send(GATEWAY_REGION_CHANGED, { region: now.region, at: now.at, source: now.source });
        }),
      );
    return () => {
      gone = true;
      unsubscribe();
      removers.splice(0).forEach((f) => f());
    };
  }, [emitFn, listenFn, isMain, egress]);
  return null;
}

let blockedNoticeShown = false;
export function RegionBlockedNotice({
  notify = (text: string) => toastLibrary.warning(text, { toastId: REGION_BLOCKED_TOAST_ID, autoClose: 4_000 }), isMain = isMainWindowLabel(WINDOW_LABEL), egress = isProxyEgress,
}: { notify?: (text: string) => unknown; isMain?: boolean; egress?: () => boolean }) {
  const { t } = useTranslation();
  const signedIn = !!useContext(ServicesContext)?.canTrade;
  const region = useGatewayRegion().region;
  useEffect(() => {
    if (!isMain || blockedNoticeShown || !signedIn || region !== "restricted" || !proxyEgress(egress)) return;
    blockedNoticeShown = true;
    notify(say(t, "region.sessionBlocked", "Blocked in your region — sign out and back in"));
  }, [isMain, signedIn, region, egress, notify, t]);
  return null;
}

export function resetRegionPartsForTest(): void {
  regionProbeStarted = false;
  blockedNoticeShown = false;
}
