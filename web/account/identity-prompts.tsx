// The trader-identity prompts of the main window: reserving a nickname and adding a payout
// e-mail, one prompt at a time by a small arbiter (a prompt already showing is never taken over).
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { isMainWindowLabel } from "../shell/constants";
import { WINDOW_LABEL } from "../shell/window-identity";
import {
  EMAIL_ERROR_CODES,
  EMAIL_MAX_LENGTH,
  NICKNAME_ERROR_MESSAGES,
  NICKNAME_MAX_LENGTH,
  NICKNAME_MIN_LENGTH,
  accountIdentity,
  validateEmail,
  validateNickname,
  type IdentityState,
} from "./account-identity";
import { useCore } from "./core-provider";

// ---- the arbiter ---------------------------------------------------------------------------

export const IDENTITY_PROMPT_KINDS = Object.freeze(["nickname", "email", "relayer"] as const);
export type PromptKind = (typeof IDENTITY_PROMPT_KINDS)[number];

const asking = new Set<PromptKind>();
let active: PromptKind | null = null;
let version = 0;
const promptListeners = new Set<() => void>();

function settle(): void {
  const next = active && asking.has(active) ? active : (IDENTITY_PROMPT_KINDS.find((k) => asking.has(k)) ?? null);
  active = next;
  version++;
  for (const l of [...promptListeners]) l();
}

export const identityPrompts = Object.freeze({
  ask(kind: PromptKind, wants: boolean): void {
    if (wants === asking.has(kind)) return;
    if (wants) asking.add(kind);
    else asking.delete(kind);
    settle();
  },
  active: () => active,
  anyAsking: () => asking.size > 0,
  subscribe(listener: () => void): () => void {
    promptListeners.add(listener);
    return () => promptListeners.delete(listener);
  },
  resetForTest(): void {
    asking.clear();
    active = null;
    settle();
  },
});

const useArbiterVersion = () => useSyncExternalStore(identityPrompts.subscribe, () => version, () => version);

export function useIdentityPrompt(kind: PromptKind, wants: boolean): boolean {
  useEffect(() => {
    identityPrompts.ask(kind, wants);
    return () => identityPrompts.ask(kind, false);
  }, [kind, wants]);
  useArbiterVersion();
  return wants && identityPrompts.active() === kind;
}

export function useIdentityPromptState(): boolean {
  useArbiterVersion();
  return identityPrompts.anyAsking();
}

export function useWalletIdentity(): IdentityState {
  return useSyncExternalStore(
    (fn) => accountIdentity.subscribe(() => fn()),
    accountIdentity.getIdentity,
    accountIdentity.getIdentity,
  );
}

// ---- dialogs -------------------------------------------------------------------------------

function Dialog({ title, children, testId }: { title: string; children: ReactNode; testId: string }) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" role="dialog" aria-modal="true" aria-label={title} data-testid={testId}>
      <div className="flex w-96 flex-col gap-3 rounded bg-[var(--qv-bg1)] p-5 text-[var(--qv-t1)]">
        <h2 className="text-base font-bold">{title}</h2>
        {children}
      </div>
    </div>
  );
}

export function NicknameDialog({ onClose }: { onClose: () => void }) {
  const core = useCore();
  const wallet = core.signerAddress || core.funderAddress || core.walletAddress;
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const checked = validateNickname(text);
  const warning = text && !checked.ok ? checked.message : null;
  const submit = async () => {
    const valid = validateNickname(text);
    if (!valid.ok) return setError(valid.message);
    if (!wallet) return setError("Connect a wallet first.");
    setBusy(true);
    const r = await accountIdentity.claimNickname(wallet, valid.value);
    setBusy(false);
    if (r.ok) return onClose();
    setError(NICKNAME_ERROR_MESSAGES[r.code] ?? (r.message || "Could not reserve the nickname."));
  };
  return (
    <Dialog title="Pick your Quorvellan nickname" testId="nickname-dialog">
      <p className="text-sm">
        This is a <b>public nickname</b> — it will be displayed on the Quorvellan leaderboard. You lock it in permanently by signing your next trade — no extra wallet popup. You can skip this for now and set it later from the header.
      </p>
      <label className="flex flex-col gap-1 text-xs">
        Nickname
        <span className="flex items-center gap-1">
          @<input className="qv-input flex-1" maxLength={NICKNAME_MAX_LENGTH} placeholder="roberto" value={text} onChange={(e) => setText(e.target.value.trim().toLowerCase())} />
        </span>
      </label>
      <p className="text-xs opacity-70">
        {NICKNAME_MIN_LENGTH}–{NICKNAME_MAX_LENGTH} characters. Lowercase letters, digits, hyphens only.
      </p>
      <p className="text-xs opacity-70">Offensive nicknames will be removed and will not qualify for rewards.</p>
      {(error || warning) && <p className={`text-xs ${error ? "text-red-500" : "text-amber-500"}`}>{error ?? warning}</p>}
      <div className="flex justify-end gap-2">
        <button type="button" className="qv-btn qv-btn--sm" onClick={onClose}>Later</button>
        <button type="button" className="qv-btn qv-btn--sm" disabled={busy || !wallet || !checked.ok || text.length < NICKNAME_MIN_LENGTH} onClick={() => void submit()}>
          {busy ? "Reserving…" : "Reserve nickname"}
        </button>
      </div>
    </Dialog>
  );
}

export function EmailDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const [step, setStep] = useState<"address" | "code">("address");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const checked = validateEmail(email);
  const failure = (r: { code: string; message: string }) =>
    EMAIL_ERROR_CODES.includes(r.code) ? t(`identity.emailError.${r.code}`) : t("identity.emailError.generic", { defaultValue: r.message || "Could not save that address." });
  const submit = async () => {
    setBusy(true);
    setError(null);
    if (step === "address") {
      const r = await accountIdentity.requestEmailCode(email);
      setBusy(false);
      if (r.ok) return setStep("code");
      return setError(failure(r));
    }
    const r = await accountIdentity.confirmEmailCode(checked.ok ? checked.value : email, code);
    setBusy(false);
    if (r.ok) return onClose();
    if (r.code === "code_expired") {
      setCode("");
      setStep("address");
    }
    setError(failure(r));
  };
  const disabled = busy || (step === "address" ? !email || !checked.ok : !/^\d{6}$/.test(code));
  return (
    <Dialog title={step === "address" ? t("identity.emailTitle") : t("identity.emailCodeTitle")} testId="email-dialog">
      {step === "address" ? (
        <>
          <p className="text-sm">{t("identity.emailBody")}</p>
          <label className="flex flex-col gap-1 text-xs">
            {t("identity.emailLabel")}
            <input className="qv-input" type="email" maxLength={EMAIL_MAX_LENGTH} value={email} onChange={(e) => setEmail(e.target.value)} />
          </label>
          {email && !checked.ok && <p className="text-xs text-amber-500">{t(`identity.emailHint.${checked.hint}`)}</p>}
        </>
      ) : (
        <>
          <p className="text-sm">{t("identity.emailCodeBody", { email: checked.ok ? checked.value : email })}</p>
          <label className="flex flex-col gap-1 text-xs">
            {t("identity.emailCodeLabel")}
            <input className="qv-input" inputMode="numeric" value={code} onChange={(e) => setCode(e.target.value.replace(/\D/g, "").slice(0, 6))} />
          </label>
        </>
      )}
      {error && <p className="text-xs text-red-500">{error}</p>}
      <div className="flex justify-end gap-2">
        {step === "code" && (
          <button type="button" className="qv-btn qv-btn--sm" onClick={() => (setCode(""), setStep("address"))}>{t("identity.emailBack")}</button>
        )}
        <button type="button" className="qv-btn qv-btn--sm" onClick={onClose}>{t("identity.emailLater")}</button>
        <button type="button" className="qv-btn qv-btn--sm" disabled={disabled} onClick={() => void submit()}>
          {busy ? t("identity.emailSaving") : step === "address" ? t("identity.emailSendCode") : t("identity.emailSave")}
        </button>
      </div>
    </Dialog>
  );
}

// ---- gates ---------------------------------------------------------------------------------

function usePromptOncePerLogin(kind: PromptKind, condition: boolean): [boolean, () => void] {
  const core = useCore();
  const shown = useRef(false);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!core.isLoggedIn) {
      shown.current = false;
      setOpen(false);
    } else if (condition && !shown.current) {
      shown.current = true;
      setOpen(true);
    }
  }, [core.isLoggedIn, condition]);
  const mine = useIdentityPrompt(kind, open);
  return [mine, () => setOpen(false)];
}

export function NicknamePromptGate() {
  const identity = useWalletIdentity();
  const [show, close] = usePromptOncePerLogin("nickname", identity.kind === "no-nickname");
  if (!isMainWindowLabel(WINDOW_LABEL) || !show) return null;
  return <NicknameDialog onClose={close} />;
}

export function EmailPromptGate() {
  const identity = useWalletIdentity();
  const [show, close] = usePromptOncePerLogin("email", accountIdentity.emailGateShouldOpen(identity));
  if (!isMainWindowLabel(WINDOW_LABEL) || !show) return null;
  return <EmailDialog onClose={close} />;
}
