// One insight setting in a view: read through its normaliser when the view mounts, written back
// normalised. Changes made in another window are not followed.
import { useCallback, useState } from "react";
import { readInsightSetting, writeInsightSetting, type InsightSetting } from "../insight-settings";

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function useInsightSetting<T>(setting: InsightSetting<T>): [T, (next: T | ((previous: T) => T)) => void] {
  const [value, setValue] = useState<T>(() => readInsightSetting(setting, localStore()));
  const set = useCallback(
    (next: T | ((previous: T) => T)) =>
      setValue((previous) => writeInsightSetting(setting, typeof next === "function" ? (next as (p: T) => T)(previous) : next, localStore())),
    [setting],
  );
  return [value, set];
}
