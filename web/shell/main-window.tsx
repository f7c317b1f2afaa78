import { createContext, useContext, useMemo, useState, type ReactNode } from "react";
import { isMainWindowLabel, isMarketViewLabel } from "./constants";
import { WINDOW_LABEL } from "./window-identity";

export interface MainWindowValue {
  isMainWindow: boolean;
  isMarketUndockWindow: boolean;
  alwaysOnTop: boolean;
  setAlwaysOnTop: (value: boolean | ((previous: boolean) => boolean)) => void;
  currentWindow: string;
}

export const MainWindowContext = createContext<MainWindowValue | null>(null);

export function MainWindowProvider({ children }: { children?: ReactNode }) {
  const label = WINDOW_LABEL;
  const [alwaysOnTop, setAlwaysOnTop] = useState(false);
  const kinds = useMemo(
    () => ({ isMainWindow: isMainWindowLabel(label), isMarketUndockWindow: isMarketViewLabel(label) }),
    [label],
  );
  const value = useMemo(
    () => ({ ...kinds, alwaysOnTop, setAlwaysOnTop, currentWindow: label }),
    [kinds, alwaysOnTop, label],
  );
  return <MainWindowContext.Provider value={value}>{children}</MainWindowContext.Provider>;
}

export function useMainWindow(): MainWindowValue {
  const value = useContext(MainWindowContext);
  if (!value) throw new Error("useMainWindow must be used within a MainWindowProvider");
  return value;
}
