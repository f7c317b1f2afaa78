// The editor of one hotkey record: shows its key, and on a click takes the next key press.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "react-toastify";
import { useUserSettings } from "../shell/user-settings";
import { getPath } from "./settings-model";
import { acceptShortcutKey, assignShortcutKey, SHORTCUT_KEY_REFUSED, shortcutKeyLabel } from "./stakes";

export function ShortcutKeyEditor({ path, disabled = false }: { path: string; disabled?: boolean }) {
  const { t } = useTranslation();
  const { storedSettings, updateMultipleSettings } = useUserSettings();
  const [capturing, setCapturing] = useState(false);
  const box = useRef<HTMLButtonElement>(null);
  const record = getPath(storedSettings, path) as { key?: unknown } | undefined;

  useEffect(() => {
    if (!capturing) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape") {
        setCapturing(false);
        return;
      }
      const key = acceptShortcutKey(e.key);
      if (key === null) {
        toast.error(t("settings.shortcutRefused", { defaultValue: SHORTCUT_KEY_REFUSED }), { toastId: "shortcut-refused" });
        return;
      }
      updateMultipleSettings(assignShortcutKey(storedSettings.shortcuts, path, key));
      setCapturing(false);
    };
    const onDown = (e: MouseEvent) => {
      if (!(e.target instanceof Node && box.current?.contains(e.target))) setCapturing(false);
    };
    window.addEventListener("keydown", onKey, true);
    document.addEventListener("mousedown", onDown, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      document.removeEventListener("mousedown", onDown, true);
    };
  }, [capturing, path, storedSettings.shortcuts, updateMultipleSettings, t]);

  return (
    <button
      ref={box}
      type="button"
      className={`qv-btn qv-btn--md min-w-16 ${capturing ? "qv-btn--on" : ""}`}
      disabled={disabled}
      data-shortcut={path}
      title={capturing ? t("settings.enterShortcutKey", { defaultValue: "Enter shortcut key" }) : t("settings.clickToChange", { defaultValue: "Click to change" })}
      onClick={() => !disabled && setCapturing(true)}
    >
      {capturing ? "press…" : shortcutKeyLabel(record?.key)}
    </button>
  );
}

export function Switch({ checked, onChange, disabled = false, label, path }: { checked: boolean; onChange: () => void; disabled?: boolean; label?: string; path?: string }) {
  return <button type="button" role="switch" className="qv-switch" aria-checked={checked} aria-label={label} data-path={path} disabled={disabled} onClick={onChange} />;
}

export function ShortcutRow({ label, path, disabled = false }: { label: string; path: string; disabled?: boolean }) {
  const { storedSettings, updateSettings } = useUserSettings();
  const on = Boolean((getPath(storedSettings, path) as { on?: unknown } | undefined)?.on);
  return (
    <div className="qv-row flex items-center justify-between gap-2 py-1" data-shortcut-row={path}>
      <span className="text-sm">{label}</span>
      <span className="flex items-center gap-2">
        <ShortcutKeyEditor path={path} disabled={disabled} />
        <Switch checked={on} disabled={disabled} label={label} onChange={() => updateSettings(`${path}.on`, null, true)} />
      </span>
    </div>
  );
}
