// The main window's account archives as React state: the rewards ledger of the last 30 days and
// the settled-statement archive, each behind its own context.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useServices, TradingSessionContext } from "../ladder/services-hub";
import { MainWindowContext } from "../shell/main-window";
import type { AccountReads } from "./account-reads";
import { FeeModelContext, type FeeModel } from "./fee-model";
import { describeTierProgress, fillFeeRate, REBATE_TIERS } from "./fees";
import type { CancelService, Rec } from "./rebates";
import { createRewardsSync, EMPTY_REWARDS_LEDGER, type RewardsLedgerState } from "./rewards-sync";
import {
  indexedDbBetsStore,
  LOG_PREFIX,
  openBetsDatabase,
  syncStatement,
  type ArchivedBet,
  type BetsStore,
  type Coverage,
  type KeyValueStorage,
} from "./statement-archive";

// Who is signed in and what the views may read and cancel through.
export interface AccountViewsSource {
  wallet: string | null;
  vendorClientId: string | null;
  service: AccountReads | null;
  isMainWindow: boolean;
  betService?: CancelService | null;
  openOrders?: Rec[];
  // Whether the session holds the venue's API credentials (unknown when not given).
  hasApiCreds?: boolean;
}

export const AccountViewsSourceContext = createContext<AccountViewsSource | null>(null);

const hasReads = (s: unknown): s is AccountReads =>
  !!s && typeof (s as AccountReads).getAccountStatement === "function" && typeof (s as AccountReads).getRewardActivity === "function";

// The session's view of the account, from the services hub and the trading session.
export function useSessionAccountSource(): AccountViewsSource {
  const given = useContext(AccountViewsSourceContext);
  const services = useServices();
  const session = useContext(TradingSessionContext) as { walletAddress?: string | null; vendorClientId?: string | null; apiCreds?: unknown };
  const main = useContext(MainWindowContext);
  return useMemo(() => {
    if (given) return given;
    const wallet = session.walletAddress ? session.walletAddress.toLowerCase() : null;
    return {
      wallet,
      // The session's vendor client id is the wallet address.
      vendorClientId: session.vendorClientId ?? wallet,
      service: hasReads(services.accountService) ? services.accountService : null,
      isMainWindow: main?.isMainWindow ?? false,
      betService: services.betService as unknown as CancelService,
      hasApiCreds: !!session.apiCreds,
    };
  }, [given, services, session, main]);
}

export function useAccountViewsSource(): AccountViewsSource {
  return useContext(AccountViewsSourceContext) ?? { wallet: null, vendorClientId: null, service: null, isMainWindow: false };
}

// ---- rewards ledger -----------------------------------------------------------------------------

export const RewardsLedgerContext = createContext<RewardsLedgerState>(EMPTY_REWARDS_LEDGER);

export function RewardsLedgerProvider({ source, children }: { source: AccountViewsSource; children?: ReactNode }) {
  const [state, setState] = useState<RewardsLedgerState>(EMPTY_REWARDS_LEDGER);
  const active = source.isMainWindow && !!source.wallet && !!source.service;
  const wallet = source.wallet;
  const service = source.service;
  useEffect(() => {
    if (!active || !wallet || !service) {
      setState(EMPTY_REWARDS_LEDGER);
      return;
    }
    const sync = createRewardsSync({ wallet, source: service, onChange: setState });
    setState(sync.state());
    return () => sync.dispose();
  }, [active, wallet, service]);
  return <RewardsLedgerContext.Provider value={state}>{children}</RewardsLedgerContext.Provider>;
}

export const useRewardsLedger = (): RewardsLedgerState => useContext(RewardsLedgerContext);

// ---- statement archive --------------------------------------------------------------------------

export interface AccountStatementBetsValue {
  bets: ArchivedBet[];
  coverage: Coverage | null;
  isLoading: boolean;
  isSyncing: boolean;
  lastSyncDate: Date | null;
  syncProgress: { fetched: number; total: null };
  syncBets: () => Promise<void>;
  loadBetsFromDB: () => Promise<void>;
  archiveReady: boolean;
  registerReader: () => () => void;
}

const AccountStatementBetsContext = createContext<AccountStatementBetsValue | null>(null);

const byNewestSettled = (a: ArchivedBet, b: ArchivedBet) => (a.settledDate < b.settledDate ? 1 : a.settledDate > b.settledDate ? -1 : 0);

export function AccountStatementBetsProvider({
  source,
  children,
  indexedDb = globalThis.indexedDB,
  storage = globalThis.localStorage,
}: {
  source: AccountViewsSource;
  children?: ReactNode;
  indexedDb?: IDBFactory;
  storage?: KeyValueStorage;
}) {
  const id = source.vendorClientId;
  const active = source.isMainWindow && !!id && !!source.service;
  const [bets, setBets] = useState<ArchivedBet[]>([]);
  const [coverage, setCoverage] = useState<Coverage | null>(null);
  const [phase, setPhase] = useState<"idle" | "loading" | "ready" | "failed">("idle");
  const [isSyncing, setSyncing] = useState(false);
  const [lastSyncDate, setLastSyncDate] = useState<Date | null>(null);
  const [fetched, setFetched] = useState(0);
  const [readers, setReaders] = useState(0);
  const storeRef = useRef<{ id: string; store: Promise<BetsStore> } | null>(null);
  const syncing = useRef(false);
  const loadSeq = useRef(0);
  const readersRef = useRef(0);
  // A sync outlives the provider when the window closes or the account changes mid-read; its
  // ending must not touch the state of an unmounted provider.
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const storeFor = useCallback((): Promise<BetsStore> | null => {
    if (!id || !indexedDb) return null;
    if (storeRef.current?.id !== id) storeRef.current = { id, store: openBetsDatabase(indexedDb, id).then(indexedDbBetsStore) };
    return storeRef.current.store;
  }, [id, indexedDb]);

  const loadBetsFromDB = useCallback(async () => {
    const store = storeFor();
    if (!store) return;
    const seq = ++loadSeq.current;
    setPhase((p) => (p === "ready" ? p : "loading"));
    try {
      const s = await store;
      const [all, cov] = await Promise.all([s.all(), s.readCoverage()]);
      if (seq !== loadSeq.current) return;
      setBets(all.sort(byNewestSettled));
      setCoverage(cov);
      setPhase("ready");
    } catch (error) {
      if (seq !== loadSeq.current) return;
      console.error(`${LOG_PREFIX} Error loading from IndexedDB:`, error);
      setPhase("failed");
    }
  }, [storeFor]);

  const syncBets = useCallback(async () => {
    const store = storeFor();
    if (!active || !store || !source.service || syncing.current) return;
    syncing.current = true;
    setSyncing(true);
    setFetched(0);
    const service = source.service;
    try {
      await syncStatement({
        store: await store,
        storage,
        vendorClientId: id!,
        fetchPage: (args) => service.getAccountStatement(args),
        onProgress: (n) => mounted.current && setFetched(n),
      });
      if (readersRef.current > 0 && mounted.current) await loadBetsFromDB();
    } catch (error) {
      console.error(`${LOG_PREFIX} Sync error:`, error);
    } finally {
      syncing.current = false;
      if (mounted.current) {
        setLastSyncDate(new Date());
        setSyncing(false);
      }
    }
  }, [active, storeFor, source.service, storage, id, loadBetsFromDB]);

  // A sync at sign-in of the main window.
  useEffect(() => {
    if (active) void syncBets();
  }, [active, syncBets]);

  useEffect(() => {
    if (readers > 0) void loadBetsFromDB();
    else {
      loadSeq.current++;
      setBets([]);
      setCoverage(null);
      setPhase("idle");
    }
  }, [readers > 0, loadBetsFromDB]); // eslint-disable-line react-hooks/exhaustive-deps

  const registerReader = useCallback(() => {
    readersRef.current++;
    setReaders(readersRef.current);
    return () => {
      readersRef.current--;
      setReaders(readersRef.current);
    };
  }, []);

  const value = useMemo<AccountStatementBetsValue>(
    () => ({
      bets,
      coverage,
      isLoading: isSyncing || phase === "loading",
      isSyncing,
      lastSyncDate,
      syncProgress: { fetched, total: null },
      syncBets,
      loadBetsFromDB,
      archiveReady: !source.isMainWindow || !id || phase === "ready" || phase === "failed",
      registerReader,
    }),
    [bets, coverage, isSyncing, phase, lastSyncDate, fetched, syncBets, loadBetsFromDB, source.isMainWindow, id, registerReader],
  );
  return <AccountStatementBetsContext.Provider value={value}>{children}</AccountStatementBetsContext.Provider>;
}

export function useAccountStatementBets(): AccountStatementBetsValue {
  const value = useContext(AccountStatementBetsContext);
  if (!value) throw new Error("useAccountStatementBets must be used within AccountStatementBetsProvider");
  const { registerReader } = value;
  useEffect(() => registerReader(), [registerReader]);
  return value;
}

// ---- the slots of the window's provider stack ----------------------------------------------------

const POSITIONS_FEE_MODEL: FeeModel = { fillFeeRate, REBATE_TIERS, describeTierProgress };

// The rewards slot also hands the session's account and the positions fee model to the views below it.
export function RewardsLedgerSlot({ children }: { children?: ReactNode }) {
  const source = useSessionAccountSource();
  return (
    <FeeModelContext.Provider value={POSITIONS_FEE_MODEL}>
      <AccountViewsSourceContext.Provider value={source}>
        <RewardsLedgerProvider source={source}>{children}</RewardsLedgerProvider>
      </AccountViewsSourceContext.Provider>
    </FeeModelContext.Provider>
  );
}

export function AccountStatementBetsSlot({ children }: { children?: ReactNode }) {
  return <AccountStatementBetsProvider source={useAccountViewsSource()}>{children}</AccountStatementBetsProvider>;
}
