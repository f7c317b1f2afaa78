// `AccountProvider`: the account funds, details, currency rates and auto-redeem state, kept fresh
// in the main window through the account service. Answers that come while the session store blocks
// updates (a sign-out in progress) are dropped.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { AccountService } from "../account/account-service";
import { useCoreOptional } from "../account/core-provider";
import { venueDescriptor } from "../account/venue-descriptor";
import { useServices } from "../ladder/services-hub";
import { isMainWindowLabel } from "../shell/constants";
import { WINDOW_LABEL } from "../shell/window-identity";
import { startInterval } from "./worker-timers";

export const FUNDS_EVERY_MS = 60_000;
export const DETAILS_EVERY_MS = 5 * 60_000;

export type AutoRedeemState = "on" | "off" | "partial" | "unknown";

export interface AccountValue {
  accountFunds: unknown;
  fetchAccountFunds: () => Promise<void>;
  fetchAccountDetails: () => Promise<void>;
  fetchCurrencyRates: () => Promise<void>;
  autoRedeemState: AutoRedeemState;
}

export const AccountContext = createContext<AccountValue | null>(null);

export function useAccount(): AccountValue {
  const v = useContext(AccountContext);
  if (!v) throw new Error("AccountContext must be used within the AccountProvider");
  return v;
}
export const useAccountOptional = (): AccountValue | null => useContext(AccountContext);

type AccountReads = Pick<AccountService, "getAccountFunds" | "getAccountDetails" | "getExchangeRates" | "getAutoRedeemState" | "keepAliveToken">;

const hidden = () => typeof document !== "undefined" && document.hidden;
const redeemStates = new Set(["on", "off", "partial", "unknown"]);

export function AccountProvider({ children, label = WINDOW_LABEL, accountService: given }: { children?: ReactNode; label?: string; accountService?: AccountReads | null }) {
  const core = useCoreOptional();
  let fromHub: unknown = null;
  try {
    // The hook always runs; it only throws outside a services hub (page tests).
    fromHub = useServices().accountService;
  } catch {
    fromHub = null;
  }
  const service = (given ?? (fromHub as AccountReads | null)) || null;
  const signedIn = !!core?.isLoggedIn;
  const wallet = core?.walletAddress ?? null;
  const polls = isMainWindowLabel(label);

  const [accountFunds, setAccountFunds] = useState<unknown>(null);
  const [autoRedeemState, setAutoRedeemState] = useState<AutoRedeemState>("unknown");
  const latest = useRef({ service, core, signedIn, wallet });
  latest.current = { service, core, signedIn, wallet };
  const blocked = () => !!latest.current.core?.shouldBlockUpdates?.current;
  const ready = () => latest.current.signedIn && !!latest.current.service;

  // One read: skipped while signed out, its answer dropped while updates are blocked.
  const reader = <T,>(read: (s: AccountReads) => Promise<T>, apply: (answer: T) => void, failure: string) => async () => {
    if (!ready()) return;
    try {
      const answer = await read(latest.current.service!);
      if (!blocked() && answer) apply(answer);
    } catch (e) {
      console.error(failure, e);
    }
  };
  const [fetchAccountFunds] = useState(() => reader((s) => s.getAccountFunds(), setAccountFunds, "Error fetching account funds:"));
  const [fetchAccountDetails] = useState(() =>
    reader((s) => s.getAccountDetails(), (d) => latest.current.core?.setAccountDetails(d), "Error fetching account details:"),
  );
  const [fetchCurrencyRates] = useState(() =>
    reader((s) => s.getExchangeRates(), (r) => latest.current.core?.setCurrencyExchangeRates(r), "Error fetching currency rates:"),
  );
  const fetchAutoRedeem = useCallback(async () => {
    if (!ready()) return;
    const askedFor = latest.current.wallet;
    try {
      const state = await latest.current.service!.getAutoRedeemState();
      if (blocked() || latest.current.wallet !== askedFor) return;
      setAutoRedeemState(redeemStates.has(String(state)) ? (state as AutoRedeemState) : "unknown");
    } catch {
      // the state stays as it was
    }
  }, []);

  // At sign-in (and on a wallet change) read everything once; then poll on the cadences.
  useEffect(() => {
    if (!polls) return;
    setAutoRedeemState("unknown");
    if (!signedIn || !service) return;
    void fetchAccountFunds();
    void fetchAccountDetails();
    void fetchCurrencyRates();
    void fetchAutoRedeem();
    const stops = [
      startInterval(() => !hidden() && void fetchAccountFunds(), FUNDS_EVERY_MS),
      startInterval(() => {
        void fetchAccountDetails();
        void fetchCurrencyRates();
        if (!hidden()) void fetchAutoRedeem();
        const exchange = latest.current.core?.exchange;
        if (exchange && exchange.name !== venueDescriptor.name) void latest.current.service?.keepAliveToken().catch(() => {});
      }, DETAILS_EVERY_MS),
    ];
    return () => stops.forEach((s) => s());
  }, [polls, signedIn, service, wallet, fetchAccountFunds, fetchAccountDetails, fetchCurrencyRates, fetchAutoRedeem]);

  const value = useMemo(
    () => ({ accountFunds, fetchAccountFunds, fetchAccountDetails, fetchCurrencyRates, autoRedeemState }),
    [accountFunds, fetchAccountFunds, fetchAccountDetails, fetchCurrencyRates, autoRedeemState],
  );
  return <AccountContext.Provider value={value}>{children}</AccountContext.Provider>;
}
