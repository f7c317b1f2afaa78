// The shortcuts provider of a market screen: one object of named actions for everything inside it,
// and the window's ladder focus registry.
import { createContext, useContext, useMemo, useRef, type ReactNode } from "react";
import { createLadderFocusRegistry, makeShortcutActions, type LadderFocusRegistry, type ShortcutActions, type ShortcutInputs } from "./shortcut-actions";

// One registry per window: every ladder of the page registers here.
export const ladderFocus: LadderFocusRegistry = createLadderFocusRegistry();

export const ShortcutsContext = createContext<ShortcutActions | null>(null);

const dispatchWindowEvent = (name: string, detail: Record<string, unknown>) => {
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(name, { detail }));
};

export function ShortcutsProvider({ children, inputs }: { children?: ReactNode; inputs: Omit<ShortcutInputs, "focusedLadder" | "dispatch"> & Partial<Pick<ShortcutInputs, "focusedLadder" | "dispatch">> }) {
  const latest = useRef(inputs);
  latest.current = inputs;
  const actions = useMemo(
    () => makeShortcutActions(() => ({ focusedLadder: () => ladderFocus.focusedLadder(), dispatch: dispatchWindowEvent, ...latest.current })),
    [],
  );
  return <ShortcutsContext.Provider value={actions}>{children}</ShortcutsContext.Provider>;
}

export function useShortcuts(): ShortcutActions {
  const value = useContext(ShortcutsContext);
  if (!value) throw new Error("ShortcutsContext must be used within the ShortcutsProvider");
  return value;
}
