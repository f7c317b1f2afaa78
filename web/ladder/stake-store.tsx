// The stake presets of every window: one list in local storage under "betStakes", normalised on
// every read and shared live by all windows.
import { createContext, useCallback, useContext, useEffect, useMemo, type ReactNode } from "react";
import { useLocalStorage } from "../shell/local-storage";
import {
  addStakeTo,
  DEFAULT_BET_STAKE_VALUES,
  normalizeBetStakes,
  removeStakeFrom,
  replaceEarlierDefaults,
  STAKE_PRESET_REMOVED_EVENT,
  updateStakeValueIn,
  type StakePreset,
} from "./stakes";

export const BET_STAKES_STORAGE_KEY = "betStakes";

export interface BetStakesValue {
  betStakeValues: StakePreset[];
  updateStakeValue: (id: number, value: number) => void;
  addStake: () => void;
  removeStake: (id: number) => void;
  setBetStakeValues: (list: unknown) => void;
}

export const BetStakesContext = createContext<BetStakesValue | null>(null);

export function BetStakesProvider({ children }: { children?: ReactNode }) {
  const [stored, setStored] = useLocalStorage<unknown>(BET_STAKES_STORAGE_KEY, () => DEFAULT_BET_STAKE_VALUES.map((s) => ({ ...s })));
  const betStakeValues = useMemo(() => normalizeBetStakes(stored), [stored]);

  // Once at start: a list that is one of the earlier default lists becomes today's defaults.
  useEffect(() => {
    setStored((current: unknown) => {
      const list = normalizeBetStakes(current);
      const replaced = replaceEarlierDefaults(list);
      return replaced === list ? current : replaced;
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const updateStakeValue = useCallback(
    (id: number, value: number) => setStored((current: unknown) => updateStakeValueIn(normalizeBetStakes(current), id, value)),
    [setStored],
  );
  const addStake = useCallback(() => setStored((current: unknown) => addStakeTo(normalizeBetStakes(current))), [setStored]);
  const removeStake = useCallback(
    (id: number) => {
      let removed = false;
      setStored((current: unknown) => {
        const list = normalizeBetStakes(current);
        const next = removeStakeFrom(list, id);
        removed = next !== list;
        return removed ? next : current;
      });
      if (removed) window.dispatchEvent(new CustomEvent(STAKE_PRESET_REMOVED_EVENT, { detail: { id } }));
    },
    [setStored],
  );
  const setBetStakeValues = useCallback((list: unknown) => setStored(list), [setStored]);

  const value = useMemo(
    () => ({ betStakeValues, updateStakeValue, addStake, removeStake, setBetStakeValues }),
    [betStakeValues, updateStakeValue, addStake, removeStake, setBetStakeValues],
  );
  return <BetStakesContext.Provider value={value}>{children}</BetStakesContext.Provider>;
}

export function useBetStakes(): BetStakesValue {
  const value = useContext(BetStakesContext);
  if (!value) throw new Error("BetStakesContext must be used within the BetStakesProvider");
  return value;
}
