// The market types the user marked as favourites, shared by every window through local storage.
import { createContext, useCallback, useContext, useMemo, type ReactNode } from "react";
import { useLocalStorage } from "./local-storage";

export interface FavouriteMarketTypesValue {
  favouriteMarketTypes: unknown[];
  setFavouriteMarketTypes: (next: unknown[] | ((previous: unknown[]) => unknown[])) => void;
  toggleFavouriteMarketType: (marketType: unknown) => void;
}

export function toggledMarketTypes(list: readonly unknown[], marketType: unknown): unknown[] {
  const text = String(marketType);
  return list.some((entry) => String(entry) === text)
    ? list.filter((entry) => String(entry) !== text)
    : [...list, marketType];
}

export const FavouriteMarketTypesContext = createContext<FavouriteMarketTypesValue | null>(null);

export function FavouriteMarketTypesProvider({ children }: { children?: ReactNode }) {
  const [stored, setFavouriteMarketTypes] = useLocalStorage<unknown[]>("favouriteMarketTypes", []);
  const favouriteMarketTypes = Array.isArray(stored) ? stored : [];
  const toggleFavouriteMarketType = useCallback(
    (marketType: unknown) =>
      setFavouriteMarketTypes((previous) => toggledMarketTypes(Array.isArray(previous) ? previous : [], marketType)),
    [setFavouriteMarketTypes],
  );
  const value = useMemo(
    () => ({ favouriteMarketTypes, setFavouriteMarketTypes, toggleFavouriteMarketType }),
    [favouriteMarketTypes, setFavouriteMarketTypes, toggleFavouriteMarketType],
  );
  return <FavouriteMarketTypesContext.Provider value={value}>{children}</FavouriteMarketTypesContext.Provider>;
}

export function useFavouriteMarketTypes(): FavouriteMarketTypesValue {
  const value = useContext(FavouriteMarketTypesContext);
  if (!value) throw new Error("FavouriteMarketTypesContext must be used within the FavouriteMarketTypesProvider");
  return value;
}
