// Opens the settings dialog, loading its module on first use.
import { lazy, Suspense, useCallback } from "react";
import { useTranslation } from "react-i18next";
import { useModal } from "../shell/modal";
import type { SettingsTab } from "./settings-dialog";

const SettingsDialog = lazy(() => import("./settings-dialog"));

function LazySettingsDialog({ initialTab }: { initialTab?: SettingsTab }) {
  return (
    <Suspense fallback={null}>
      <SettingsDialog initialTab={initialTab} />
    </Suspense>
  );
}

export function useOpenSettings(): (initialTab?: SettingsTab) => void {
  const { openModal } = useModal();
  return useCallback((initialTab: SettingsTab = "general") => openModal({ Component: LazySettingsDialog, componentProps: { initialTab } }), [openModal]);
}

export function SettingsButton() {
  const { t } = useTranslation();
  const open = useOpenSettings();
  return (
    <button type="button" className="qv-btn qv-btn--md" data-testid="open-settings" onClick={() => open()}>
      {t("settings.settings", { defaultValue: "Settings" })}
    </button>
  );
}
