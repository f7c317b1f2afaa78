// The one-time question of a window showing a crypto Up/Down market: the venue shows these prices
// in cents, so the user picks cents or the format every other market uses. A user whose usual format
// is cents has nothing to choose, and that answer is recorded without asking.
import { useEffect, useRef } from "react";
import { cryptoPriceViewUpdates } from "../ladder/layouts";
import { cryptoPriceViewQuestion, priceViewLabel, resolvePriceDisplayType, ticks } from "../ladder/ticks";
import { i18n } from "../shell/i18n";
import { useUserSettings } from "../shell/user-settings";

const tr = (key: string, text: string, values?: Record<string, unknown>) => i18n.t(key, { defaultValue: text, ...(values ?? {}) });

// The prices each choice is previewed on.
export const PRICE_VIEW_SAMPLES = Object.freeze([0.63, 0.62, 0.61]);

export const priceViewPreview = (type: string): string[] => PRICE_VIEW_SAMPLES.map((p) => String(ticks.displayOddsWithType(p, type, 0.01) ?? ""));

// What the window does about the question: record the moot answer, ask, or nothing.
export function cryptoPromptStep(settings: Parameters<typeof cryptoPriceViewQuestion>[0], hasRunners: boolean): "record" | "ask" | null {
  const q = cryptoPriceViewQuestion(settings);
  if (q === "moot") return "record";
  return q === "ask" && hasRunners ? "ask" : null;
}

// Shows the question while `active` (a crypto market with its runners, in a window of its own) and
// the user has not answered it; `onDismiss` closes it for this window without an answer.
export function CryptoPriceViewPrompt({ active, hasRunners, dismissed, onDismiss }: { active: boolean; hasRunners: boolean; dismissed: boolean; onDismiss: () => void }) {
  const { settings, updateSettings, updateMultipleSettings } = useUserSettings();
  const step = active ? cryptoPromptStep(settings as never, hasRunners) : null;
  const recorded = useRef(false);
  useEffect(() => {
    if (step !== "record" || recorded.current) return;
    recorded.current = true;
    updateSettings("crypto.priceViewChosen", true);
  }, [step, updateSettings]);
  const asking = step === "ask" && !dismissed;
  const first = useRef<HTMLButtonElement>(null);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  useEffect(() => {
    if (!asking) return;
    first.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      dismiss.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [asking]);
  if (!asking) return null;
  const usual = resolvePriceDisplayType(settings as never);
  const choose = (view: "cents" | "standard") => updateMultipleSettings(cryptoPriceViewUpdates(view));
  const option = (view: "cents" | "standard", title: string, type: string, testId: string) => (
    <button
      ref={view === "cents" ? first : undefined}
      type="button"
      className="qv-btn"
      data-testid={testId}
      onClick={() => choose(view)}
      style={{ display: "flex", flexDirection: "column", alignItems: "flex-start", gap: 2, padding: 8, flex: "1 1 0" }}
    >
      <span style={{ fontWeight: 600 }}>{title}</span>
      <span style={{ opacity: 0.75 }}>{priceViewLabel((k) => tr(k, k), type)}</span>
      <span data-testid={`${testId}-preview`} style={{ fontVariantNumeric: "tabular-nums" }}>
        {priceViewPreview(type).join(" · ")}
      </span>
    </button>
  );
  return (
    <div role="dialog" aria-modal="true" aria-labelledby="crypto-price-view-title" data-testid="crypto-price-view" style={{ position: "fixed", inset: 0, zIndex: 45, display: "flex", alignItems: "center", justifyContent: "center", background: "rgba(0,0,0,0.55)" }}>
      <div style={{ maxWidth: 360, padding: 14, borderRadius: 6, background: "var(--qv-s1, #1c1917)", color: "var(--qv-t1, #e7e5e4)", fontSize: 12, display: "flex", flexDirection: "column", gap: 10 }}>
        <div style={{ display: "flex", alignItems: "center" }}>
          <div id="crypto-price-view-title" style={{ fontWeight: 600, fontSize: 13, flex: "1 1 auto" }}>
            {tr("crypto.priceView.title", "How should crypto prices show?")}
          </div>
          <button type="button" className="qv-btn qv-btn--xs" data-testid="crypto-price-view-close" aria-label={tr("crypto.priceView.close", "Close")} onClick={onDismiss}>
            ×
          </button>
        </div>
        <div>{tr("crypto.priceView.body", "Polymarket shows crypto Up or Down prices in cents. Choose how these windows show them.")}</div>
        <div style={{ display: "flex", gap: 8 }}>
          {option("cents", tr("crypto.priceView.polymarket", "How Polymarket shows it"), "cents", "crypto-price-view-cents")}
          {option("standard", tr("crypto.priceView.usual", "Your usual format"), usual, "crypto-price-view-standard")}
        </div>
        <div style={{ opacity: 0.7 }}>{tr("crypto.priceView.note", "You can change this at any time in the settings.")}</div>
      </div>
    </div>
  );
}
