// The one-time popup of the main window after a rewards sync: new payments and a risen taker tier.
import { useContext, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { ModalContext } from "../shell/modal";
import { useAccountViewsSource, useRewardsLedger } from "./account-providers";
import { decideCelebration, readCelebrationRecord, tierBoxTexts, writeCelebrationRecord, type CelebrationDecision } from "./celebration";
import { useFeeModel } from "./fee-model";
import type { KeyValueStorage } from "./statement-archive";

const TYPE_KEYS: Record<string, string> = {
  MAKER_REBATE: "makerRebate",
  TAKER_REBATE: "takerRebate",
  REWARD: "reward",
  REFERRAL_REWARD: "referralReward",
};
export const COUNT_UP_MS = 700;
export const ROW_FIRST_MS = 180;
export const ROW_STEP_MS = 60;
export const CONFETTI_PIECES = 16;
export const CONFETTI_MS = 1100;
const FRAME_MS = 16;

// The total's shown value `elapsed` ms into its count-up (ease-out cubic).
export const countUpValue = (total: number, elapsed: number): number => {
  const t = Math.min(1, Math.max(0, elapsed / COUNT_UP_MS));
  return total * (1 - (1 - t) ** 3);
};
export const rowDelayMs = (index: number): number => ROW_FIRST_MS + ROW_STEP_MS * index;

const reducedMotion = (): boolean => typeof globalThis.matchMedia === "function" && globalThis.matchMedia("(prefers-reduced-motion: reduce)").matches;

// Counts the total up from 0 while `run`, else shows it at once.
function useCountUp(total: number, run: boolean): number {
  const [value, setValue] = useState(0);
  useEffect(() => {
    if (!run) return;
    const start = Date.now();
    setValue(0);
    const timer = setInterval(() => {
      const elapsed = Date.now() - start;
      setValue(countUpValue(total, elapsed));
      if (elapsed >= COUNT_UP_MS) clearInterval(timer);
    }, FRAME_MS);
    return () => clearInterval(timer);
  }, [total, run]);
  return run ? value : total;
}

// Fades an element in after `delay` ms (where the page can animate).
function useAppear(delay: number, run: boolean) {
  return (el: HTMLElement | null) => {
    if (!el || !run || typeof el.animate !== "function") return;
    el.animate([{ opacity: 0, transform: "translateY(4px)" }, { opacity: 1, transform: "none" }], { duration: 220, delay, easing: "ease-out", fill: "backwards" });
  };
}

function Confetti() {
  const [on, setOn] = useState(true);
  useEffect(() => {
    const timer = setTimeout(() => setOn(false), CONFETTI_MS);
    return () => clearTimeout(timer);
  }, []);
  if (!on) return null;
  const colours = ["#22c55e", "#e3b341", "#5bb8ee", "#9d7ff0"];
  return (
    <div className="confetti" aria-hidden="true" style={{ position: "absolute", inset: 0, overflow: "hidden", pointerEvents: "none" }}>
      {Array.from({ length: CONFETTI_PIECES }, (_, i) => (
        <span
          key={i}
          data-testid="confetti"
          ref={(el) => {
            if (!el || typeof el.animate !== "function") return;
            el.animate([{ transform: "translateY(-10px) rotate(0deg)", opacity: 1 }, { transform: `translateY(260px) rotate(${(i % 2 ? 1 : -1) * 360}deg)`, opacity: 0 }], {
              duration: CONFETTI_MS,
              delay: (i * 37) % 200,
              easing: "ease-in",
              fill: "forwards",
            });
          }}
          style={{ position: "absolute", top: 0, left: `${(i * 61) % 100}%`, width: 6, height: 10, background: colours[i % colours.length], borderRadius: 1 }}
        />
      ))}
    </div>
  );
}

function PaymentRow({ index, run, children }: { index: number; run: boolean; children: React.ReactNode }) {
  const appear = useAppear(rowDelayMs(index), run);
  return <li ref={appear}>{children}</li>;
}

const usd = (v: number) => `$${v.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
const shown = new Set<string>();

// `blocked`: an account set-up prompt is open.
export function RewardsCelebration({ storage = globalThis.localStorage, blocked = false }: { storage?: KeyValueStorage; blocked?: boolean }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const ledger = useRewardsLedger();
  const { wallet, service } = useAccountViewsSource();
  const fees = useFeeModel();
  const modal = useContext(ModalContext);
  const [decision, setDecision] = useState<CelebrationDecision | null>(null);
  const started = useRef<string | null>(null);

  useEffect(() => {
    if (!wallet || ledger.wallet !== wallet || ledger.syncedAt === null || !ledger.entries || started.current === wallet || shown.has(wallet)) return;
    started.current = wallet;
    shown.add(wallet);
    const entries = ledger.entries;
    void (async () => {
      let tier = null;
      try {
        const record = await service?.getTakerTier?.();
        tier = record && fees ? fees.describeTierProgress(record) : null;
      } catch {
        tier = null;
      }
      const d = decideCelebration(readCelebrationRecord(storage, wallet), entries, tier, Date.now(), fees?.REBATE_TIERS ?? []);
      if (!d.show) {
        if (d.changed) writeCelebrationRecord(storage, wallet, d.next);
        return;
      }
      setDecision(d);
    })();
  }, [wallet, ledger.wallet, ledger.syncedAt, ledger.entries, service, fees, storage]);

  const visible = !!decision && !blocked && !modal?.isOpen;
  const [motion] = useState(() => !reducedMotion());
  const counted = useCountUp(decision?.total ?? 0, visible && motion);
  useEffect(() => {
    if (visible && wallet && decision) writeCelebrationRecord(storage, wallet, decision.next);
  }, [visible, wallet, decision, storage]);
  if (!visible || !decision) return null;

  const close = () => setDecision(null);
  const open = () => {
    close();
    navigate("/my-bets", { state: { tab: decision.tierChange ? "tier" : "rewards" } });
  };
  return (
    <div role="dialog" aria-label={t("celebration.title")} className="rewards-celebration" style={{ position: "relative" }}>
      {motion && <Confetti />}
      <h2>{t("celebration.title")}</h2>
      {decision.payments.length > 0 && (
        <>
          <p>
            {t("celebration.total")} <strong data-testid="celebration-total">{usd(counted)}</strong>{" "}
            {decision.payments.length === 1 ? t("celebration.paymentsOne") : t("celebration.paymentsMany", { count: decision.payments.length })}
          </p>
          <ul>
            {decision.payments.slice(0, 5).map((p, i) => (
              <PaymentRow key={`${p.transactionHash}|${p.type}|${p.timestamp}|${p.usdcSize}`} index={i} run={motion}>
                {new Date(p.timestamp * 1000).toLocaleDateString("en-GB", { weekday: "short", day: "numeric", month: "short" })} ·{" "}
                {t(`celebration.types.${TYPE_KEYS[p.type] ?? "referralReward"}`)} · {usd(p.usdcSize)}
              </PaymentRow>
            ))}
          </ul>
          {decision.payments.length > 5 && <p>{t("celebration.more", { count: decision.payments.length - 5 })}</p>}
        </>
      )}
      {decision.tierChange && (
        <div className="tier-box" data-testid="tier-box">
          {tierBoxTexts(decision.tierChange, (k, v) => t(k, v) as string).map((line) => (
            <p key={line}>{line}</p>
          ))}
        </div>
      )}
      <button onClick={open}>{t("celebration.cta")}</button>
      <button onClick={close}>{t("celebration.close")}</button>
    </div>
  );
}
