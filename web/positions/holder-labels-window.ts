// This window's holder-label store, over the shell's file service and window events, with the
// hooks that screens read it through.
import { useEffect, useState, useSyncExternalStore } from "react";
import { appLocalDataDir, emit, exists, listen, mkdir, readTextFile, writeTextFile } from "../platform/shell";
import { createHolderLabelStore, HOLDER_LABELS_FILE, labelKey, type HolderLabelStore } from "./holder-labels";
import type { HolderLabelId } from "./holder-tags";

const local = { baseDir: "AppLocalData" as const };

let store: HolderLabelStore | undefined;

export function holderLabelStore(): HolderLabelStore {
  store ??= createHolderLabelStore({
    files: {
      read: async () => ((await exists(HOLDER_LABELS_FILE, local)) ? readTextFile(HOLDER_LABELS_FILE, local) : null),
      write: (text) => writeTextFile(HOLDER_LABELS_FILE, text, local),
      makeFolder: async () => mkdir(await appLocalDataDir(), { recursive: true }),
    },
    bus: {
      emit: (event, payload) => emit(event, payload),
      listen: (event, handler) => listen(event, (e) => handler(e.payload)),
    },
  });
  return store;
}

export function resetHolderLabelStoreForTests(): void {
  store = undefined;
}

export const getHolderLabel = (wallet: string): HolderLabelId | null => holderLabelStore().get(wallet);
export const setHolderLabel = (wallet: string, id: unknown, name?: string): void => holderLabelStore().set(wallet, id, name);
export const subscribeHolderLabels = (listener: (key?: string) => void): (() => void) => holderLabelStore().subscribe(listener);

export function useHolderLabelsVersion(): number {
  const s = holderLabelStore();
  useEffect(() => {
    void s.start();
  }, [s]);
  return useSyncExternalStore(s.subscribe, s.version, s.version);
}

export function useHolderLabel(wallet: string): HolderLabelId | null {
  const s = holderLabelStore();
  const key = labelKey(wallet);
  const [label, setLabel] = useState(() => s.get(key));
  useEffect(() => {
    void s.start();
    setLabel(s.get(key));
    return s.subscribe((changed) => {
      if (changed === undefined || changed === key) setLabel(s.get(key));
    });
  }, [s, key]);
  return label;
}
