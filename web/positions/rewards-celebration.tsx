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
    <div role="dialog" aria-label={t("celebration.title")} className="rewards-celebration">
      <h2>{t("celebration.title")}</h2>
      {decision.payments.length > 0 && (
        <>
          <p>
            {t("celebration.total")} <strong data-testid="celebration-total">{usd(decision.total)}</strong>{" "}
            {decision.payments.length === 1 ? t("celebration.paymentsOne") : t("celebration.paymentsMany", { count: decision.payments.length })}
          </p>
          <ul>
            {decision.payments.slice(0, 5).map((p) => (
              <li key={`${p.transactionHash}|${p.type}|${p.timestamp}|${p.usdcSize}`}>
                {new Date(p.timestamp * 1000).toLocaleDateString("en-GB", { weekday: "short", day: "numeric", month: "short" })} ·{" "}
                {t(`celebration.types.${TYPE_KEYS[p.type] ?? "referralReward"}`)} · {usd(p.usdcSize)}
              </li>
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
