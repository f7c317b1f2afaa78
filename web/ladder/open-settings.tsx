// Opens the settings dialog, loading its module on first use.
import { lazy, Suspense, useCallback, useContext } from "react";
import { useTranslation } from "react-i18next";
import { ModalContext, useModal } from "../shell/modal";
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

// For parts mounted where a modal host may be missing: opening then does nothing.
export function useOpenSettingsIfAny(): (initialTab?: SettingsTab) => void {
  const modal = useContext(ModalContext);
  return useCallback((initialTab: SettingsTab = "general") => modal?.openModal({ Component: LazySettingsDialog, componentProps: { initialTab } }), [modal]);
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
