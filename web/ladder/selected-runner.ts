// The window's selected runner as a React value: the selection id of the runner card the pointer
// last entered, or null before any. The store itself lives with the runner card's model.
import { useSyncExternalStore } from "react";
import { getSelectedRunner, onSelectedRunnerChange } from "./runner-card-model";

const subscribe = (onChange: () => void) => onSelectedRunnerChange(() => onChange());

export function useSelectedRunner(): string | null {
  return useSyncExternalStore(subscribe, getSelectedRunner) || null;
}
