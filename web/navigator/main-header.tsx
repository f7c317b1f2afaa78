// The main window's top bar: navigation, the product name and version, the trader's identity, the
// balance line, the update badge and dialog, the venue-status pill and the community links.
import { createContext, memo, useContext, useEffect, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { toast } from "react-toastify";
import { useCore } from "../account/core-provider";
import { NicknameDialog, useWalletIdentity } from "../account/identity-prompts";
import { AUTO_REDEEM_STATE, makeAccountService, shouldSuggestAutoRedeem, type AutoRedeemState } from "../account/account-service";
import { openExternalUrl } from "../account/venue-http";
import { venueDescriptor } from "../account/venue-descriptor";
import { useOpenSettings } from "../ladder/open-settings";
import { DISCORD_URL, TELEGRAM_URL, VENUE_TRADING_SETTINGS_URL } from "../platform/build-settings";
import { getVersion } from "../platform/shell";
import { useUserSettings } from "../shell/user-settings";
import { ConfirmModal, Overlay, Panel } from "./dialogs";
import { balanceFigures, createFundsRefresher, exchangeFigures, isVenueExchange, updateBadge, type FundsLike, type UpdaterLike } from "./header-model";
import { VenueStatusPill } from "./venue-status-banner";

export { TELEGRAM_URL, DISCORD_URL };

export const STALE_TEXT = "Balance could not be refreshed — showing the last known value";
export const REFRESH_TITLE = "Click to refresh balance";

// The program's updater; the updater provider fills it, and without one no badge shows.
export interface Updater extends UpdaterLike {
  installAndRelaunch: () => void;
}
export const UpdaterContext = createContext<Updater | null>(null);

let cachedVersion: Promise<string | null> | null = null;
function useAppVersion(): string | null {
  const [v, setV] = useState<string | null>(null);
  useEffect(() => {
    cachedVersion ??= getVersion().then((x) => (typeof x === "string" ? x : null)).catch(() => null);
    let live = true;
    void cachedVersion.then((x) => live && setV(x));
    return () => {
      live = false;
    };
  }, []);
  return v;
}

function useWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return w;
}

export const MainHeader = memo(function MainHeader() {
  const navigate = useNavigate();
  const version = useAppVersion();
  const core = useCore();
  const width = useWidth();
  return (
    <header data-testid="main-header" data-qv-drag-region className="flex h-[44px] shrink-0 items-center gap-2 border-b border-white/10 px-3 text-xs text-[var(--qv-t1)]">
      <button type="button" className="qv-btn qv-btn--sm" title="Go to home" aria-label="Go to home" onClick={() => navigate("/")}>⌂</button>
      <button type="button" className="qv-btn qv-btn--sm" onClick={() => navigate("/my-bets")}>Zo Vovivive</button>
      <span data-testid="product-name" className="font-brand font-bold">
        Quorvellan{version ? <span className="ml-1 font-normal text-[var(--qv-t3)]">{version}</span> : null}
      </span>
      {core.isLoggedIn && width >= 800 ? <IdentityChip /> : null}
      <span className="flex-1" />
      <VenueStatusPill />
      <UpdateBadgeButton width={width} />
      {core.isLoggedIn && core.walletAddress ? <BalanceLine walletAddress={core.walletAddress} width={width} /> : null}
      <button type="button" className="qv-btn qv-btn--sm qv-btn--ghost" onClick={() => void openExternalUrl(TELEGRAM_URL)}>Telegram</button>
      <button type="button" className="qv-btn qv-btn--sm qv-btn--ghost" onClick={() => void openExternalUrl(DISCORD_URL)}>Discord</button>
    </header>
  );
});

// ---- identity ---------------------------------------------------------------------------------------

export function IdentityChip() {
  const identity = useWalletIdentity();
  const { settings, updateSettings } = useUserSettings();
  const [asking, setAsking] = useState(false);
  const hidden = (settings as { global?: { hideIdentity?: boolean } }).global?.hideIdentity === true;
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();
  if (identity.kind === "unknown" || identity.kind === "no-wallet") return <span data-testid="identity-chip" className="text-[var(--qv-t3)]">Connecting…</span>;
  if (identity.kind === "no-nickname" || identity.kind === "error") {
    return (
      <span data-testid="identity-chip" onMouseDown={stop}>
        <button type="button" className="qv-btn qv-btn--xs" onClick={() => setAsking(true)}>Choose a nickname</button>
        {asking ? <NicknameDialog onClose={() => setAsking(false)} /> : null}
      </span>
    );
  }
  const readonly = identity.kind === "confirmed-readonly";
  return (
    <span data-testid="identity-chip" onMouseDown={stop} className={`flex items-center gap-1.5 ${readonly ? "opacity-60" : ""}`}>
      <button
        type="button"
        data-testid="identity-name"
        title={hidden ? "Name hidden. Click to show it." : "Click to hide your name"}
        onClick={() => updateSettings("global.hideIdentity", !hidden)}
        className="font-semibold"
      >
        {hidden ? "•••••••" : identity.nickname.toLowerCase()}
      </button>
      <button
        type="button"
        className={`font-mono text-[var(--qv-t3)] ${hidden ? "blur-sm" : ""}`}
        onClick={() => {
          void navigator.clipboard?.writeText(identity.publicId).catch(() => undefined);
          toast.info("Copied to clipboard", { autoClose: 1500 });
        }}
      >
        {identity.publicId}
      </button>
    </span>
  );
}

// ---- balances ---------------------------------------------------------------------------------------------

function useFunds(walletAddress: string) {
  const core = useCore();
  const [service] = useState(() => makeAccountService({ walletAddress, apiCreds: core.apiCreds, tradingAuth: core.tradingAuth as never }));
  const [refresher] = useState(() => createFundsRefresher<{ funds: FundsLike; autoRedeem: AutoRedeemState }>({
    read: async () => {
      const [funds, autoRedeem] = await Promise.all([service.getAccountFunds(), service.getAutoRedeemState().catch(() => AUTO_REDEEM_STATE.UNKNOWN)]);
      return { funds: funds as FundsLike, autoRedeem: autoRedeem as AutoRedeemState };
    },
    visible: () => document.visibilityState !== "hidden",
  }));
  useEffect(() => {
    refresher.start();
    return () => refresher.stop();
  }, [refresher]);
  return { ...useSyncExternalStore(refresher.subscribe, refresher.getSnapshot), refresh: refresher.refresh };
}

export function BalanceLine({ walletAddress, width, exchangeName }: { walletAddress: string; width: number; exchangeName?: string }) {
  const read = useFunds(walletAddress);
  const { t } = useTranslation();
  const { refreshing, refresh } = read;
  const funds = read.funds?.funds ?? null;
  const autoRedeem = read.funds?.autoRedeem ?? AUTO_REDEEM_STATE.UNKNOWN;
  const { settings, updateSettings } = useUserSettings();
  const openSettings = useOpenSettings();
  const core = useCore();
  const venueMode = isVenueExchange(exchangeName ?? venueDescriptor.icon);
  const [confirming, setConfirming] = useState(false);
  useEffect(() => {
    const on = () => openSettings();
    window.addEventListener("open-settings-modal", on);
    return () => window.removeEventListener("open-settings-modal", on);
  }, [openSettings]);
  const hide = (settings as { global?: { hideBalance?: boolean } }).global?.hideBalance === true;
  const fig = balanceFigures(funds ?? { cashBalance: null });
  const words = width >= 520;
  const staleTitle = fig.balanceStale ? `${STALE_TEXT} (${fig.staleAge ?? ""}) — ${REFRESH_TITLE}` : REFRESH_TITLE;
  const suggest = funds ? shouldSuggestAutoRedeem({ redeemableValue: funds.redeemableValue, state: autoRedeem }) : false;
  const tooltip = [
    `Portfolio: ${fig.portfolio}`,
    `Cash: ${fig.cash}`,
    ...(fig.redeemable ? [`Redeemable: ${fig.redeemable}`] : []),
    ...(fig.usdcE ? [`USDC.e: ${fig.usdcE} (USDC.e is Polymarket's old collateral: convert it on Polymarket's site before you can trade it)`] : []),
  ].join("\n");
  const amount = (text: string, stale: boolean, testId: string) => (
    <button
      type="button"
      data-testid={testId}
      data-balance-stale={stale ? "" : undefined}
      title={stale ? staleTitle : REFRESH_TITLE}
      onClick={() => void refresh()}
      className={`font-mono tabular-nums ${stale ? "text-amber-400" : ""} ${hide ? "blur-sm" : ""} ${refreshing ? "animate-pulse" : ""}`}
    >
      {text}
    </button>
  );
  const hideToggle = (
    <button type="button" aria-label={hide ? "Show balance" : "Hide balance"} title={hide ? "Show balance" : "Hide balance"} onClick={() => updateSettings("global.hideBalance", !hide)}>
      {hide ? "◌" : "◉"}
    </button>
  );
  const buttons = (
    <>
      <button type="button" className="qv-btn qv-btn--xs qv-btn--ghost" data-testid="open-settings" aria-label="Settings" title="Settings" onClick={() => openSettings()}>⚙</button>
      <button type="button" className="qv-btn qv-btn--xs qv-btn--ghost" data-testid="log-out" aria-label="Log Out" title="Log Out" onClick={() => setConfirming(true)}>⏻</button>
      {confirming ? (
        <ConfirmModal
          onClose={() => setConfirming(false)}
          title="Are you sure you want to log out?"
          description="You will be logged out of your account and returned to the login screen."
          confirmText="Log Out"
          cancelText="Cancel"
          confirmCallback={() => void core.logoutUser()}
        />
      ) : null}
    </>
  );
  if (!venueMode) {
    const ex = exchangeFigures(funds ?? {});
    const exStale = `${t("account.balanceStale", STALE_TEXT)} (${ex.staleAge ?? ""}) — ${REFRESH_TITLE}`;
    return (
      <span data-testid="balance-line" className="flex items-center gap-1.5">
        {hideToggle}
        <span>{t("account.balance", "Balance")}</span>
        <button
          type="button"
          data-testid="balance-available"
          data-balance-stale={ex.balanceStale ? "" : undefined}
          title={ex.balanceStale ? exStale : REFRESH_TITLE}
          onClick={() => void refresh()}
          className={`font-mono tabular-nums ${ex.balanceStale ? "text-amber-400" : ""} ${hide ? "blur-sm" : ""} ${refreshing ? "animate-pulse" : ""}`}
        >
          {ex.balance}
          {ex.balanceStale ? " ·" : ""}
        </button>
        <span className="h-4 w-px bg-white/20" />
        <span>{t("account.exposure", "Exposure")}</span>
        <span data-testid="balance-exposure" className={`font-mono tabular-nums ${hide ? "blur-sm" : ""}`}>{ex.exposure}</span>
        {buttons}
      </span>
    );
  }
  return (
    <span data-testid="balance-line" title={tooltip} className="flex items-center gap-1.5">
      {hideToggle}
      <span aria-label="Portfolio">{words ? "Portfolio" : "▣"}</span>
      {amount(fig.portfolio, fig.positionsStale || fig.balanceStale, "balance-portfolio")}
      <span className="text-[var(--qv-t3)]">|</span>
      <span aria-label="Cash">{words ? "Cash" : "$"}</span>
      {amount(fig.cash, fig.balanceStale, "balance-cash")}
      {fig.redeemable ? (
        <>
          <span aria-label="Redeemable">{words ? "Redeemable" : "↺"}</span>
          {suggest ? (
            <button
              type="button"
              data-auto-redeem=""
              title={autoRedeem === "partial" ? "Polymarket auto-redeem is only partly on. Click to turn it on fully in Polymarket's settings." : "Polymarket auto-redeem is off. Click to turn it on in Polymarket's settings."}
              className={`font-mono text-yellow-400 underline decoration-dotted ${hide ? "blur-sm" : ""}`}
              onClick={() => void openExternalUrl(VENUE_TRADING_SETTINGS_URL)}
            >
              {fig.redeemable}
            </button>
          ) : (
            amount(fig.redeemable, false, "balance-redeemable")
          )}
        </>
      ) : null}
      {fig.usdcE ? (
        <>
          <span aria-label="USDC.e">{words ? "USDC.e" : "e"}</span>
          {amount(fig.usdcE, false, "balance-usdce")}
        </>
      ) : null}
      {buttons}
    </span>
  );
}

// ---- the update badge and dialog -----------------------------------------------------------------------------

const BADGE_TONE = { fresh: "bg-green-600", aged: "bg-amber-600", critical: "bg-red-600 animate-pulse" } as const;

function UpdateBadgeButton({ width }: { width: number }) {
  const updater = useContext(UpdaterContext);
  const [open, setOpen] = useState(false);
  const badge = updateBadge(updater);
  if (!badge || !updater || width < 450) return null;
  return (
    <>
      <button type="button" data-testid="update-badge" title={badge.title} className={`flex h-5 items-center gap-1 rounded px-2 text-[11px] font-semibold text-white ${BADGE_TONE[badge.tone]}`} onClick={() => setOpen(true)}>
        ⬆{width >= 600 ? <span>{badge.text}</span> : null}
      </button>
      {open ? <UpdateDialog updater={updater} onClose={() => setOpen(false)} narrow={width < 600} /> : null}
    </>
  );
}

export function UpdateDialog({ updater, onClose, narrow = false }: { updater: Updater; onClose: () => void; narrow?: boolean }) {
  const critical = updater.isCritical === true || updater.severity === "critical";
  const d = updater.downloadState ?? {};
  const pct = Math.round(d.percent ?? 0);
  const label = d.status === "ready" ? "Restart Now" : d.status === "downloading" ? `Downloading ${pct}%` : d.status === "error" ? "Retry" : "Install and restart";
  return (
    <Overlay onDismiss={critical ? undefined : onClose}>
      <div role="dialog" aria-modal="true" data-testid="update-dialog" className="w-[min(420px,90vw)]">
        <Panel title={critical ? "Update Required" : "Update Ready"} onClose={onClose} closeLabel="Close">
          <div className="flex flex-col gap-3 p-4 text-sm">
            <p>
              {updater.currentVersion || "current"} → {updater.version || "new"}
            </p>
            {d.status === "downloading" ? (
              <div>
                <div className="h-1.5 rounded bg-white/10">
                  <div className="h-1.5 rounded bg-green-500" style={{ width: `${pct}%` }} />
                </div>
                <p className="mt-1 text-xs text-[var(--qv-t2)]">{pct}% · Please don't close the app.</p>
              </div>
            ) : null}
            {d.status === "error" ? <p className="rounded border border-red-500/50 bg-red-950/50 p-2 text-xs">{d.message || "The download failed."}</p> : null}
            <button type="button" className="qv-btn qv-btn--lg qv-btn--solid" disabled={d.status === "downloading"} onClick={updater.installAndRelaunch}>
              {label}
            </button>
            {!critical ? (
              <button type="button" className="self-center text-xs text-[var(--qv-t3)] underline" onClick={onClose}>
                {narrow ? "Later" : "Remind me later"}
              </button>
            ) : null}
          </div>
        </Panel>
      </div>
    </Overlay>
  );
}
