// A value kept as JSON in the web view's local storage, shared by every window: a write here is
// announced with "local-storage-update" and the other windows (and other hooks in this one) take it.
import { useCallback, useEffect, useRef, useState, type SetStateAction } from "react";
import { emit, listen } from "../platform/shell";
import { WINDOW_LABEL } from "./window-identity";

export const LOCAL_STORAGE_UPDATE_EVENT = "local-storage-update";

export interface LocalStorageUpdate {
  key: string;
  value: unknown;
  origin: string;
}

let nextOrigin = 0;

export function readStoredJson<T>(key: string, initial: T | (() => T)): T {
  try {
    const text = window.localStorage.getItem(key);
    if (text !== null) return JSON.parse(text) as T;
  } catch {
    // Unreadable storage or JSON gives the initial value.
  }
  return typeof initial === "function" ? (initial as () => T)() : initial;
}

export function useLocalStorage<T>(key: string, initial: T | (() => T)): [T, (next: SetStateAction<T>) => void] {
  const [value, setValue] = useState<T>(() => readStoredJson(key, initial));
  const origin = useRef<string>("");
  if (!origin.current) origin.current = `${WINDOW_LABEL || "unknown"}#${++nextOrigin}`;
  const lastWriteOk = useRef(true);
  const current = useRef(value);
  current.current = value;

  const set = useCallback(
    (next: SetStateAction<T>) => {
      let base = current.current;
      // A function update builds on what other windows stored meanwhile.
      if (typeof next === "function" && lastWriteOk.current) base = readStoredJson(key, base);
      const result = typeof next === "function" ? (next as (previous: T) => T)(base) : next;
      current.current = result;
      setValue(result);
      try {
        window.localStorage.setItem(key, JSON.stringify(result));
        lastWriteOk.current = true;
      } catch {
        lastWriteOk.current = false;
      }
      const update: LocalStorageUpdate = { key, value: result, origin: origin.current };
      emit(LOCAL_STORAGE_UPDATE_EVENT, update).catch(() => {});
    },
    [key],
  );

  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    listen<LocalStorageUpdate>(LOCAL_STORAGE_UPDATE_EVENT, (e) => {
      const update = e.payload;
      if (!update || update.key !== key || update.origin === origin.current) return;
      current.current = update.value as T;
      setValue(update.value as T);
    })
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [key]);

  return [value, set];
}
