// The settings store of a window: one value in local storage under "settings", normalised on every
// read and write and shared live with every other window through the persisted-value hook.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, type ReactNode } from "react";
import {
  applySettingsChanges,
  DEFAULT_SETTINGS,
  fillSettingsDefaults,
  normalizeSettings,
  resetShortcutKeyChanges,
  resolveDisplaySettings,
  setSettingsStoredAtStart,
  type Settings,
  type SettingsChange,
} from "../ladder/settings-model";
import { useLocalStorage } from "./local-storage";
import { BlockMarketErrorsContext } from "./toasts";
import { hadStoredSettings } from "./window-identity";

export const SETTINGS_STORAGE_KEY = "settings";
export const SETTINGS_STORED_AT_START: boolean = hadStoredSettings;
setSettingsStoredAtStart(SETTINGS_STORED_AT_START);

export interface UserSettingsValue {
  settings: Settings;
  storedSettings: Settings;
  updateSettings: (path: string, value?: unknown, toggle?: boolean) => void;
  updateMultipleSettings: (changes: readonly SettingsChange[]) => void;
  resetShortcutKeys: () => void;
}

export const UserSettingsContext = createContext<UserSettingsValue | null>(null);

export function UserSettingsProvider({ children }: { children?: ReactNode }) {
  const [stored, setStored] = useLocalStorage<unknown>(SETTINGS_STORAGE_KEY, DEFAULT_SETTINGS);
  const storedSettings = useMemo(() => normalizeSettings(stored), [stored]);
  const settings = useMemo(() => resolveDisplaySettings(storedSettings), [storedSettings]);

  // Keys that a newer build added to the defaults reach every stored object, and a fresh install
  // stores its normalised defaults on the first render.
  useEffect(() => {
    const base = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Settings) : {};
    const filled = normalizeSettings(fillSettingsDefaults(DEFAULT_SETTINGS as Settings, base));
    if (JSON.stringify(filled) !== JSON.stringify(stored)) setStored(filled);
  }, [stored, setStored]);

  const darkMode = Boolean((storedSettings.global as Record<string, unknown>).darkMode);
  // Before any screen's effects read the layout, so the first frame lays the page out once, with
  // its colours, rather than again after a switch of every rule that depends on them.
  useLayoutEffect(() => {
    document.documentElement.classList.toggle("dark", darkMode);
  }, [darkMode]);

  const updateMultipleSettings = useCallback(
    (changes: readonly SettingsChange[]) => setStored((current: unknown) => applySettingsChanges(current, changes)),
    [setStored],
  );
  const updateSettings = useCallback(
    (path: string, value?: unknown, toggle = false) => updateMultipleSettings([{ path, value, toggle }]),
    [updateMultipleSettings],
  );
  const resetShortcutKeys = useCallback(
    () => setStored((current: unknown) => applySettingsChanges(current, resetShortcutKeyChanges(current))),
    [setStored],
  );

  const value = useMemo(
    () => ({ settings, storedSettings, updateSettings, updateMultipleSettings, resetShortcutKeys }),
    [settings, storedSettings, updateSettings, updateMultipleSettings, resetShortcutKeys],
  );
  const blockMarketErrors = Boolean((settings.global as Record<string, unknown>).blockMarketErrors);
  return (
    <UserSettingsContext.Provider value={value}>
      <BlockMarketErrorsContext.Provider value={blockMarketErrors}>{children}</BlockMarketErrorsContext.Provider>
    </UserSettingsContext.Provider>
  );
}

export function useUserSettings(): UserSettingsValue {
  const value = useContext(UserSettingsContext);
  if (!value) throw new Error("useUserSettings must be used within a UserSettingsProvider");
  return value;
}
