// The sign-in screen: the trader pastes the key of their venue account; the form finds on the chain
// which of the key's wallets holds the funds, lets the trader correct the funder by address,
// username or profile link, and signs in through the session store. The key is only ever handed
// to the program's commands, and the field is emptied after every attempt.
import { useCallback, useEffect, useMemo, useRef, useState, type ClipboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { toast } from "react-toastify";
import { hasNativeBridge } from "../platform/shell";
import { SettingsButton } from "../ladder/open-settings";
import { LANGUAGES } from "../shell/constants";
import { useUserSettings } from "../shell/user-settings";
import { APP_LOGO_URL } from "../shell/window-identity";
import { useCore } from "./core-provider";
import {
  SIGNATURE_TYPE_LABELS,
  inspectAddress,
  inspectFunderWallet,
  isFunderForKey,
  keyWalletsOf,
  walletTypeOfFunder,
  type FunderDetection,
  type Inspection,
  type KeyWallets,
} from "./funder-detection";
import {
  ACCOUNT_TYPE_KEY,
  KEY_EXPORT_GUIDES,
  SETUP_GUIDE_URL,
  WALLET_KIND_KEY,
  DEFAULT_SIGNATURE_TYPE,
  FUNDER_DRAFT_KEY,
  chooseConnectionMode,
  forgetRememberedKey,
  knownFunderOf,
  loadRememberedKey,
  lookupUsername,
  normalizePastedKey,
  parseAccountInput,
  readAccountType,
  readClipboardForPaste,
  rememberKey,
  rememberedKeyAddress,
  returnToFromQuery,
  saveKnownFunder,
  signInWithGatewayFallback,
  testConnection,
} from "./sign-in-flow";
import { signInErrorMessage } from "./sign-in-errors";
import { previewKeyAddress } from "./signer-bridge";
import { isValidAddress, isValidPrivateKey, tradingClient } from "./trading-client";
import { venueDescriptor } from "./venue-descriptor";
import { PROGRAM_VERSION, openExternalUrl } from "./venue-http";
import { useOnlineStatus } from "../shell/online-status";

export const DETECT_DEBOUNCE_MS = 350;
export const INSPECT_DEBOUNCE_MS = 350;
export const LOOKUP_DEBOUNCE_MS = 500;

type Rec = Record<string, unknown>;

export function maskAddress(address: string, hidden = false): string {
  if (hidden) return "•••••••";
  return address.length > 10 ? `${address.slice(0, 6)}…${address.slice(-4)}` : address;
}

export function formatAmount(pUsd: number, usdc: number): string {
  const unit = pUsd > 0 && usdc > 0 ? "pUSD + USDC" : pUsd > 0 ? "pUSD" : "USDC";
  return `$${(pUsd + usdc).toFixed(2)} ${unit}`;
}


interface Remembered {
  address: string;
  funderAddress: string | null;
  signatureType: number;
}

export interface SignInFormProps {
  onSuccess?: () => void;
  returnToOverride?: string;
  setup?: { signatureType?: string; showFunderByDefault?: boolean };
  onForget?: () => void;
  onSwitchWallet?: () => void;
}

export function SignInForm({ onSuccess, returnToOverride, setup = {}, onForget, onSwitchWallet }: SignInFormProps) {
  const { t } = useTranslation();
  const core = useCore();
  const { settings, updateSettings } = useUserSettings();
  const navigate = useNavigate();
  const location = useLocation();
  const online = useOnlineStatus().isOnline;
  const storage = window.localStorage;
  const global = (settings.global ?? {}) as Rec;
  const hidden = global.hideIdentity === true;
  const setupType = Number(setup.signatureType ?? DEFAULT_SIGNATURE_TYPE);

  const [keychain, setKeychain] = useState(hasNativeBridge());
  const [remembered, setRemembered] = useState<Remembered | null>(null);
  const [keptAside, setKeptAside] = useState<Remembered | null>(null);
  const [remember, setRemember] = useState(false);
  const [key, setKey] = useState("");
  const [showKey, setShowKey] = useState(false);
  const [keyAddress, setKeyAddress] = useState<string | null>(null);
  const [detecting, setDetecting] = useState(false);
  const [detection, setDetection] = useState<FunderDetection | null>(null);
  const [detectError, setDetectError] = useState<string | null>(null);
  const [funderText, setFunderText] = useState("");
  const funderEdited = useRef(false);
  const [formType, setFormType] = useState(setupType);
  const [restored, setRestored] = useState(false);
  const [lookup, setLookup] = useState<{ status: "running" | "found" | "notFound" | "error"; name: string; address?: string } | null>(null);
  const [inspecting, setInspecting] = useState(false);
  const [inspection, setInspection] = useState<(Inspection & { address: string }) | null>(null);
  const [inspectError, setInspectError] = useState<string | null>(null);
  const [fieldNotice, setFieldNotice] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [connection, setConnection] = useState<Awaited<ReturnType<typeof testConnection>> | "testing" | null>(null);
  const [rememberedWallets, setRememberedWallets] = useState<KeyWallets | null>(null);
  const { accountType, walletKind: storedKind } = useMemo(() => readAccountType(storage), [storage]);
  const [chosenAccountType, setChosenAccountType] = useState(accountType);
  const [walletKind, setWalletKind] = useState(storedKind);
  const [guideStep, setGuideStep] = useState<number | null>(null);
  const guide = KEY_EXPORT_GUIDES[chosenAccountType === "email" ? "email" : walletKind];
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const returnTo = returnToOverride ?? returnToFromQuery(location.search);

  // Signed in already: on to where the trader was going.
  useEffect(() => {
    if (core.isLoggedIn) navigate(returnTo, { replace: true });
  }, [core.isLoggedIn, navigate, returnTo]);

  // A key remembered in the keychain.
  useEffect(() => {
    try {
      storage.removeItem(FUNDER_DRAFT_KEY);
    } catch {
      // Nothing to remove.
    }
    let live = true;
    void rememberedKeyAddress().then(async (address) => {
      if (!live) return;
      if (address === "unavailable") return setKeychain(false);
      setKeychain(true);
      if (!address) return;
      const known = knownFunderOf(storage, address);
      const r = { address, funderAddress: known?.address ?? null, signatureType: known?.signatureType ?? setupType };
      setRemembered(r);
      setRemember(true);
      if (r.funderAddress) {
        const wallets = await keyWalletsOf(address).catch(() => null);
        if (!live || !wallets) return;
        setRememberedWallets(wallets);
        if ((wallets.depositBeacon || wallets.depositBeaconPinned) && walletTypeOfFunder(r.funderAddress, wallets) === null) {
          const seen = await inspectAddress(r.funderAddress).catch(() => null);
          if (live && isFunderForKey({ funder: r.funderAddress, keyWallets: wallets, ownerEoa: seen?.ownerEoa, funderType: seen?.sigType }) === false)
            setNotice(t("signIn.keyNotForWallet"));
        }
      }
    });
    return () => {
      live = false;
    };
    // Once, when the form opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (core.funderAddress && !funderText && !funderEdited.current) setFunderText(core.funderAddress);
    // Only when the store's funder changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [core.funderAddress]);

  // Key typed: detection, debounced.
  const lastKeyAddress = useRef<string | null>(null);
  useEffect(() => {
    const typed = key.trim();
    if (!isValidPrivateKey(typed)) {
      setDetection(null);
      setDetecting(false);
      setDetectError(null);
      setKeyAddress(null);
      return;
    }
    let live = true;
    const timer = setTimeout(async () => {
      try {
        setDetecting(true);
        setDetectError(null);
        const address = await previewKeyAddress(typed).catch(() => {
          throw new Error("Invalid private key format");
        });
        if (!live) return;
        if (lastKeyAddress.current && lastKeyAddress.current !== address) {
          if (!funderEdited.current) setFunderText("");
          setFormType(setupType);
          setInspection(null);
        }
        lastKeyAddress.current = address;
        setKeyAddress(address);
        const known = knownFunderOf(storage, address);
        const found = await inspectFunderWallet(address);
        if (!live) return;
        setDetection(found);
        const best = found.best && found.best.pUsdBalance + found.best.usdcBalance > 0 ? found.best : null;
        if (known && !best) {
          setRestored(true);
          if (!funderEdited.current) {
            setFunderText(known.address);
            setFormType(known.signatureType);
          }
        } else if (found.best && !funderEdited.current) {
          setFunderText(found.best.address);
          setFormType(found.best.type);
        }
      } catch (e) {
        if (live) setDetectError((e instanceof Error && e.message) || "Detection failed");
      } finally {
        if (live) setDetecting(false);
      }
    }, DETECT_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  // Funder field: usernames are looked up, addresses inspected.
  const parsed = useMemo(() => parseAccountInput(funderText), [funderText]);
  const funderAddress = parsed.kind === "address" ? parsed.address : lookup?.status === "found" ? (lookup.address ?? null) : null;
  useEffect(() => {
    if (parsed.kind === "privateKey") {
      setFunderText("");
      setFieldNotice(t("signIn.keyInAccountField"));
      return;
    }
    if (parsed.kind !== "username") {
      setLookup(null);
      return;
    }
    let live = true;
    setLookup({ status: "running", name: parsed.name });
    const timer = setTimeout(async () => {
      const r = await lookupUsername(parsed.name);
      if (live) setLookup({ status: r.status, name: parsed.name, address: r.status === "found" ? r.address : undefined });
    }, LOOKUP_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [funderText]);

  useEffect(() => {
    if (!funderAddress) {
      setInspection(null);
      return;
    }
    let live = true;
    const timer = setTimeout(async () => {
      setInspecting(true);
      setInspectError(null);
      try {
        const seen = await inspectAddress(funderAddress);
        if (!live) return;
        setInspection({ ...seen, address: funderAddress });
        if (seen.sigType !== null) setFormType(seen.sigType);
      } catch (e) {
        if (live) setInspectError((e instanceof Error && e.message) || "Inspect failed");
      } finally {
        if (live) setInspecting(false);
      }
    }, INSPECT_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [funderAddress]);

  const wallets = detection?.keyWallets ?? null;
  const walletType = walletTypeOfFunder(funderAddress, wallets);
  const signatureType =
    walletType ??
    (inspection && inspection.sigType === null && keyAddress && inspection.ownerEoa === keyAddress ? 3 : null) ??
    inspection?.sigType ??
    formType;
  const typeLabel =
    walletType !== null ? SIGNATURE_TYPE_LABELS[walletType] : inspection && inspection.sigType === null ? t("signIn.unrecognisedWallet") : SIGNATURE_TYPE_LABELS[signatureType];
  const notForKey =
    !!detection && !!inspection && isFunderForKey({ funder: funderAddress, keyWallets: wallets, ownerEoa: inspection.ownerEoa, funderType: inspection.sigType }) === false;
  const fundedCandidate = !!detection?.best && detection.best.pUsdBalance + detection.best.usdcBalance > 0;
  const funded = fundedCandidate || (!!inspection && inspection.pUsdBalance + inspection.usdcBalance > 0);
  const showFunderField = !!setup.showFunderByDefault || !!detectError || (!!detection && !fundedCandidate) || funderEdited.current;
  const checking = detecting || inspecting || lookup?.status === "running";
  const validKey = isValidPrivateKey(key.trim());
  const canSubmit = online && !busy && validKey && !!funderAddress && isValidAddress(funderAddress) && !checking;
  const buttonLabel = busy
    ? "…"
    : checking
      ? t("signIn.button.checking")
      : !validKey
        ? t("signIn.button.enterKey")
        : !funderAddress
          ? t("signIn.button.enterAccount")
          : funded
            ? t("signIn.button.signIn")
            : t("signIn.button.unverified");

  const writeMode = useCallback((mode: "direct" | "proxy") => updateSettings("global.clobConnectionMode", mode), [updateSettings]);

  const prepare = async () => {
    const mode = await chooseConnectionMode(global, writeMode);
    updateSettings("football.chartEnabled", false);
    tradingClient.clearAuthClientCache();
    return mode;
  };
  const showError = (e: unknown) => void toast.error(signInErrorMessage(e));

  const submit = async () => {
    if (!canSubmit || !funderAddress) return;
    const typed = key.trim();
    setBusy(true);
    setError(null);
    try {
      const mode = await prepare();
      const signed = await signInWithGatewayFallback(
        mode,
        (toastOn) => core.loginUser({ privateKey: typed, signatureType, funderAddress, showErrorToast: toastOn }),
        { showErrorToast: true, writeMode, showError },
      );
      if (keychain) await rememberKey(remember, typed);
      saveKnownFunder(storage, signed.signerAddress, funderAddress, signatureType);
      navigate(returnTo, { replace: true });
      onSuccess?.();
    } catch (e) {
      if (mounted.current) setError(signInErrorMessage(e));
    } finally {
      setKey("");
      if (mounted.current) setBusy(false);
    }
  };

  const continueRemembered = async () => {
    if (!remembered) return;
    if (!remembered.funderAddress) {
      setNotice(t("signIn.rememberedNeedsAddress"));
      setKeptAside(remembered);
      setRemembered(null);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const mode = await prepare();
      const loaded = await loadRememberedKey({ ...remembered, funderAddress: remembered.funderAddress });
      await signInWithGatewayFallback(
        mode,
        (toastOn) => core.activateLoadedSigner({ funderAddress: remembered.funderAddress, signatureType: loaded.signatureType, showErrorToast: toastOn }),
        { showErrorToast: false, writeMode, showError },
      );
      if (loaded.signatureType !== remembered.signatureType) saveKnownFunder(storage, loaded.address, remembered.funderAddress, loaded.signatureType);
      navigate(returnTo, { replace: true });
      onSuccess?.();
    } catch (e) {
      if (mounted.current) setError(signInErrorMessage(e));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const resetForm = () => {
    setKey("");
    setFunderText("");
    funderEdited.current = false;
    setDetection(null);
    setInspection(null);
    setError(null);
    setNotice(null);
    setFormType(setupType);
  };

  const useAnotherKey = () => {
    setKeptAside(remembered);
    setRemembered(null);
    resetForm();
    onSwitchWallet?.();
  };

  const forgetDevice = async () => {
    const address = remembered?.address ?? keptAside?.address ?? null;
    setRemembered(null);
    setKeptAside(null);
    setRemember(false);
    setChosenAccountType("email");
    setWalletKind("metamask");
    onForget?.();
    await forgetRememberedKey(storage, address);
  };

  const toggleRemember = async (next: boolean) => {
    setRemember(next);
    if (!next && (remembered || keptAside)) {
      setRemembered(null);
      setKeptAside(null);
      await forgetRememberedKey(storage, null);
    }
  };

  const paste = async () => {
    const got = await readClipboardForPaste({ secret: true });
    if (got.kind === "unavailable") {
      document.getElementById("qv-sign-in-key")?.focus();
      const mac = /mac/i.test(navigator.platform);
      return setFieldNotice(t("signIn.pasteHint", { shortcut: mac ? "Cmd+V" : "Ctrl+V" }));
    }
    if (got.kind === "empty") return setFieldNotice(t("signIn.pasteEmpty"));
    resetForm();
    setKey(normalizePastedKey(got.text));
  };

  const blockCopy = (e: ClipboardEvent) => e.preventDefault();
  const onKeyPaste = () => {
    void navigator.clipboard?.writeText("").catch(() => {});
  };

  const runTest = async () => {
    setConnection("testing");
    setConnection(await testConnection());
  };

  if (remembered) {
    return (
      <div className="flex flex-col gap-3" data-testid="sign-in-remembered">
        <p className="text-sm text-[var(--qv-t1)]">{maskAddress(remembered.funderAddress ?? remembered.address, hidden)}</p>
        {notice && <p className="text-xs text-amber-500" data-testid="sign-in-notice">{notice}</p>}
        {error && <p className="text-xs text-red-500" role="alert" data-testid="sign-in-error">{error}</p>}
        <button type="button" className="qv-btn qv-btn--md" data-testid="sign-in-continue" disabled={busy || !online} onClick={() => void continueRemembered()}>
          {busy ? t("login.connecting") : t("signIn.continue")}
        </button>
        <button type="button" className="qv-btn qv-btn--sm" onClick={useAnotherKey}>{t("signIn.useAnotherKey")}</button>
        <button type="button" className="qv-btn qv-btn--sm" aria-label={t("login.forgetWalletAria")} data-testid="sign-in-forget" onClick={() => void forgetDevice()}>
          {t("signIn.forgetDevice")}
        </button>
        {!online && <p className="text-xs text-red-500">{t("signIn.offline")}</p>}
        {rememberedWallets === null && remembered.funderAddress === null && <p className="text-xs">{t("login.storedWalletNeedsAddress")}</p>}
      </div>
    );
  }

  return (
    <form
      className="flex flex-col gap-3"
      data-testid="sign-in-form"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <fieldset className="flex gap-2" aria-label={t("signIn.accountTypeLabel")}>
        {(["email", "wallet"] as const).map((kind) => (
          <button
            key={kind}
            type="button"
            className={`qv-btn qv-btn--sm ${chosenAccountType === kind ? "qv-btn--active" : ""}`}
            onClick={() => {
              setChosenAccountType(kind);
              try {
                storage.setItem(ACCOUNT_TYPE_KEY, kind);
              } catch {
                // The choice holds for this form.
              }
            }}
          >
            {t(`signIn.accountType.${kind}`)} <span className="text-xs opacity-70">{t(`signIn.accountType.${kind}Hint`)}</span>
          </button>
        ))}
      </fieldset>
      <div className="flex flex-col gap-1 text-xs">
        <div className="flex gap-2">
          <button type="button" className="qv-btn qv-btn--sm" onClick={() => setGuideStep(guideStep === null ? 0 : null)}>{t("signIn.howToGetKey")}</button>
          <button type="button" className="qv-btn qv-btn--sm" onClick={() => void openExternalUrl(SETUP_GUIDE_URL).catch(() => {})}>{t("signIn.guide")}</button>
        </div>
        {guideStep !== null && (
          <div className="flex flex-col gap-1 rounded border border-[var(--qv-b1)] p-2" data-testid="sign-in-guide">
            {chosenAccountType === "wallet" && (
              <div className="flex gap-2">
                {(["metamask", "phantom"] as const).map((kind) => (
                  <label key={kind} className="flex items-center gap-1">
                    <input
                      type="radio"
                      checked={walletKind === kind}
                      onChange={() => {
                        setWalletKind(kind);
                        setGuideStep(0);
                        try {
                          storage.setItem(WALLET_KIND_KEY, kind);
                        } catch {
                          // The choice holds for this form.
                        }
                      }}
                    />
                    {kind === "metamask" ? "MetaMask" : "Phantom"}
                  </label>
                ))}
              </div>
            )}
            <p className="opacity-70">{t("signIn.stepOf", { n: guideStep + 1, total: guide.steps.length })}</p>
            <p>{t(guide.steps[guideStep]!)}</p>
            <div className="flex gap-2">
              <button type="button" className="qv-btn qv-btn--sm" disabled={guideStep === 0} onClick={() => setGuideStep(guideStep - 1)}>{t("signIn.back")}</button>
              <button type="button" className="qv-btn qv-btn--sm" disabled={guideStep === guide.steps.length - 1} onClick={() => setGuideStep(guideStep + 1)}>{t("signIn.next")}</button>
              {guide.exportUrl && (
                <button type="button" className="qv-btn qv-btn--sm" onClick={() => void openExternalUrl(guide.exportUrl!).catch(() => {})}>{t("signIn.openMagicExport")}</button>
              )}
            </div>
          </div>
        )}
      </div>

      <label className="flex flex-col gap-1 text-xs" htmlFor="qv-sign-in-key">
        {t("signIn.privateKey")}
        <div className="flex gap-1">
          <input
            id="qv-sign-in-key"
            data-testid="sign-in-key"
            className="qv-input flex-1 font-mono"
            type={showKey ? "text" : "password"}
            autoComplete="off"
            spellCheck={false}
            value={key}
            onChange={(e) => setKey(e.target.value)}
            onCopy={blockCopy}
            onCut={blockCopy}
            onPaste={onKeyPaste}
            onContextMenu={(e) => e.preventDefault()}
            onDragStart={(e) => e.preventDefault()}
          />
          <button type="button" className="qv-btn qv-btn--sm" title={t("signIn.pasteTitle")} onClick={() => void paste()}>{t("signIn.paste")}</button>
          <button type="button" className="qv-btn qv-btn--sm" onClick={() => setShowKey((s) => !s)}>{showKey ? t("signIn.hideKey") : t("signIn.showKey")}</button>
        </div>
      </label>
      {keptAside && (
        <button type="button" className="qv-btn qv-btn--sm" onClick={() => (setRemembered(keptAside), setKeptAside(null))}>{t("signIn.backToSavedKey")}</button>
      )}

      <div className="text-xs" data-testid="sign-in-detection" aria-live="polite">
        {detecting && <p>{t("signIn.detecting")}</p>}
        {!detecting && detectError && (
          <div className="text-amber-500">
            <p className="font-bold">{t("signIn.readFailedTitle")}</p>
            <p>{detectError}</p>
            <p>{t("signIn.readFailedBody")}</p>
          </div>
        )}
        {!detecting && detection && fundedCandidate && detection.best && (
          <p>{t("signIn.foundAccount", { label: SIGNATURE_TYPE_LABELS[detection.best.type], address: maskAddress(detection.best.address, hidden), amount: formatAmount(detection.best.pUsdBalance, detection.best.usdcBalance) })}</p>
        )}
        {!detecting && detection && !fundedCandidate && restored && funderAddress && <p>{t("signIn.restored", { address: maskAddress(funderAddress, hidden) })}</p>}
        {!detecting && detection && !fundedCandidate && !restored && <p>{t(detection.best ? "signIn.notFundedDerived" : "signIn.notFound")}</p>}
      </div>

      {showFunderField && (
        <label className="flex flex-col gap-1 text-xs">
          {t("signIn.accountField")}
          <input
            data-testid="sign-in-funder"
            className="qv-input font-mono"
            autoComplete="off"
            spellCheck={false}
            value={funderText}
            onChange={(e) => {
              funderEdited.current = true;
              setFieldNotice(null);
              setFunderText(e.target.value);
            }}
          />
        </label>
      )}
      <div className="text-xs" aria-live="polite">
        {fieldNotice && <p className="text-amber-500">{fieldNotice}</p>}
        {lookup?.status === "running" && <p>{t("signIn.lookingUp", { name: lookup.name })}</p>}
        {lookup?.status === "found" && <p>{t("signIn.lookupFound", { name: lookup.name, address: maskAddress(lookup.address ?? "", hidden) })}</p>}
        {lookup?.status === "notFound" && <p>{t("signIn.lookupNotFound", { name: lookup.name })}</p>}
        {lookup?.status === "error" && <p>{t("signIn.lookupFailed", { name: lookup.name })}</p>}
        {inspecting && <p>{t("signIn.checkingAddress")}</p>}
        {inspectError && <p className="text-amber-500">{t("signIn.checkFailed", { error: inspectError })}</p>}
        {inspection && !inspecting && (
          <p>
            {inspection.pUsdBalance + inspection.usdcBalance > 0
              ? t("signIn.holds", { label: typeLabel, address: maskAddress(inspection.address, hidden), amount: formatAmount(inspection.pUsdBalance, inspection.usdcBalance) })
              : t("signIn.holdsNothing", { label: typeLabel })}
            {inspection.pUsdBalance + inspection.usdcBalance > 0 && inspection.ownerEoa && ` · ${t("signIn.owner", { address: maskAddress(inspection.ownerEoa, hidden) })}`}
          </p>
        )}
        {notForKey && <p className="text-red-500">{t("signIn.keyNotForWallet")}</p>}
        {notice && <p className="text-amber-500" data-testid="sign-in-notice">{notice}</p>}
      </div>

      {keychain && (
        <label className="flex items-center gap-2 text-xs">
          <input type="checkbox" data-testid="sign-in-remember" checked={remember} onChange={(e) => void toggleRemember(e.target.checked)} />
          {t("signIn.rememberOnDevice")}
        </label>
      )}
      {!online && <p className="text-xs text-red-500">{t("signIn.offline")}</p>}
      {error && <p className="text-xs text-red-500" role="alert" data-testid="sign-in-error">{error}</p>}
      <button type="submit" className="qv-btn qv-btn--md" data-testid="sign-in-submit" disabled={!canSubmit}>{buttonLabel}</button>

      <div className="flex items-center gap-2 text-xs">
        <button type="button" className="qv-btn qv-btn--sm" onClick={() => void runTest()} disabled={connection === "testing"}>
          {connection === "testing" ? t("signIn.connection.testing") : t("signIn.connection.test")}
        </button>
        {connection && connection !== "testing" && connection.state === "failed" && <span>{t("signIn.connection.failed")}</span>}
        {connection && connection !== "testing" && connection.state !== "failed" && (
          <span>
            {connection.country ? t("signIn.connection.from", { country: new Intl.DisplayNames([document.documentElement.lang || "en"], { type: "region" }).of(connection.country) }) : null}
            {connection.ip ? ` · ${t("signIn.connection.ip", { ip: connection.ip })}` : null}
            {connection.state === "blocked" ? ` · ${t("signIn.connection.blocked")}` : null}
          </span>
        )}
      </div>
    </form>
  );
}

export function SignInScreen() {
  const { t, i18n } = useTranslation();
  const { pathname } = useLocation();
  const { updateSettings } = useUserSettings();
  const links = [
    ["entry.bettorInfo", venueDescriptor.bettorInfoUrl],
    ["entry.tic", venueDescriptor.termsConditionsUrl],
    ["entry.privacy", venueDescriptor.privacyPolicyUrl],
  ].filter((l): l is [string, string] => typeof l[1] === "string" && l[1] !== "");
  return (
    <div className="flex h-full items-center justify-center overflow-auto" data-testid="sign-in-screen" data-route={pathname}>
      <div className="flex w-96 flex-col gap-4 rounded bg-[var(--qv-bg1)] p-6">
        <img src={APP_LOGO_URL} alt="logo" className="mx-auto h-14 w-14 object-contain" />
        <p className="font-brand text-center text-sm font-bold text-[var(--qv-t2)]">Quorvellan Polymarket</p>
        <h1 className="text-center text-lg font-bold text-[var(--qv-t1)]">{t("signIn.title")}</h1>
        <SignInForm />
        <p className="text-center text-xs text-[color:var(--qv-t3)]">{t("signIn.trust")}</p>
        <footer className="flex flex-wrap items-center justify-center gap-2 text-xs">
          {links.map(([label, url]) => (
            <a key={label} href={url} target="_blank" rel="noreferrer">{t(label)}</a>
          ))}
          <select
            aria-label="language"
            value={i18n.language}
            onChange={(e) => {
              void i18n.changeLanguage(e.target.value);
              updateSettings("global.language", e.target.value);
            }}
          >
            {LANGUAGES.map((l) => (
              <option key={l.key} value={l.key}>{`${l.icon} ${l.nativeName}`}</option>
            ))}
          </select>
          <span>{t("entry.version")} {PROGRAM_VERSION}</span>
          <SettingsButton />
        </footer>
      </div>
    </div>
  );
}

export default SignInScreen;
