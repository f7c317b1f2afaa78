// The open-bets context on its own, so pages can read it without loading the provider's service.
import { createContext, useContext } from "react";
import type { Rec } from "./frames";

export interface OpenBetsValue {
  openBets: Rec[];
  openBetsMarkets: Rec[];
  fetchOpenBets: () => Promise<Rec[]>;
}

export const OpenBetsContext = createContext<OpenBetsValue | null>(null);

// The open bets where a provider is above (the account pages also render without one).
export const useOpenBetsIfProvided = (): OpenBetsValue | null => useContext(OpenBetsContext);
export const OpenBetsValueProvider = OpenBetsContext.Provider;
