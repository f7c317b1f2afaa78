// `MarketProvider`: what the ladders and the bet panel of a market window read of its current
// market — bets, profit and loss, balance, trades, the ladders shown and the stake plans. It reads
// the store through a selector of the few things it works from (ids, tick size, fee rate, the
// price and position fingerprints and the runners' orders), so a frame that moves only ladder
// levels renders nothing; the figures are recomputed only when the prices or the positions change,
// and a context value keeps its identity while what it holds is unchanged.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { presetRunnersFor, marketBucket, isCryptoUpDownMarket, rememberRunnerPreset, resolveMarketPreset } from "../ladder/market-presets";
import { DEFAULT_BET_SETTINGS } from "../ladder/settings-model";
import { dropRemovedStake, STAKE_PRESET_REMOVED_EVENT } from "../ladder/stakes";
import { effectivePriceDisplayType, resolvePriceDisplayType } from "../ladder/ticks";
import { onTakerRatesChanged, takerRatesVersion } from "../positions/fees";
import { useLocalStorage } from "../shell/local-storage";
import { UserSettingsContext } from "../shell/user-settings";
import { useActiveMarketsStore } from "./active-markets-provider";
import { sameList, sameShallow, useMarketSelector } from "./market-selectors";
import { isPlainObject, type Rec } from "./frames";
import {
  chooseDisplayedRunners,
  gatherBets,
  isMirrorMarket,
  isStakePlan,
  migrateDefinition,
  normaliseDisplayed,
  orderRunners,
  overrideKey,
  positionsFingerprint,
  pricesFingerprint,
  resolveStakePlan,
  runnerIdOf,
  type MarketBets,
  type StakePlan,
} from "./market-model";
import { pageMarketReducer, pagePnl } from "./page-reducer";
import { CurrentMarketContext } from "./window-context";

export const MARKET_DEFINITIONS_KEY = "marketDefinitions";
export const SELECTED_STAKE_KEY = "runnerSelectedBetStakeByMarket";
export const CONTROL_OVERRIDES_KEY = "runnerControlOverridesByMarket";

type Setter<T> = (next: T | ((previous: T) => T)) => void;

export interface MarketStaticValue {
  marketDefinitions: Rec;
  setMarketDefinitions: Setter<Rec>;
  marketId: string | null;
  tickSize: unknown;
  displayedRunnerIds: string[];
  displayedRunnerIdsByMarket: Record<string, string[]>;
  setDisplayedRunnerIdsByMarket: Setter<Record<string, string[]>>;
  runnerSelectedBetStakeByMarket: Rec;
  setRunnerSelectedBetStakeByMarket: Setter<Rec>;
  resolveRunnerBetStakePlan: (runner: Rec | string, market?: Rec | null) => StakePlan;
  setRunnerBetStakePlan: (runner: Rec | string, plan: StakePlan, market?: Rec | null) => void;
  setMarketBetStakePlan: (plan: StakePlan) => void;
  marketRunnerIds: string[];
}

export interface MarketDataValue extends MarketBets {
  marketWithRunnersAsObjs: Rec;
  currentMarket: Rec;
}

export interface MarketValue extends Omit<MarketStaticValue, "tickSize"> {
  marketExitPnL: unknown;
  marketPnL: unknown;
  marketBalance: unknown;
  marketTrade: Record<string, Rec>;
  tradesValue: { show: boolean; value: number } | null;
  trades: Array<[string, Rec]>;
}

export const MarketStaticContext = createContext<MarketStaticValue | null>(null);
export const MarketDataContext = createContext<MarketDataValue | null>(null);
export const MarketContext = createContext<MarketValue | null>(null);
export const CryptoMarketContext = createContext<boolean>(false);

export function useMarketStatic(): MarketStaticValue {
  const v = useContext(MarketStaticContext);
  if (!v) throw new Error("MarketStaticContext must be used within the MarketProvider");
  return v;
}
export function useMarketData(): MarketDataValue {
  const v = useContext(MarketDataContext);
  if (!v) throw new Error("MarketDataContext must be used within the MarketProvider");
  return v;
}
export function useMarket(): MarketValue {
  const v = useContext(MarketContext);
  if (!v) throw new Error("MarketContext must be used within the MarketProvider");
  return v;
}
export const useIsCryptoMarket = (): boolean => useContext(CryptoMarketContext);

export function usePriceDisplayType(): string {
  const settings = useContext(UserSettingsContext)?.settings;
  const crypto = useIsCryptoMarket();
  return crypto ? effectivePriceDisplayType(settings as never, true) : resolvePriceDisplayType(settings as never);
}

const EMPTY: Rec = Object.freeze({}) as Rec;
const runnersOf = (m: Rec): Rec[] => (Array.isArray(m.runners) ? (m.runners as Rec[]) : []);

function useTakerRatesVersion(): number {
  const [v, setV] = useState(takerRatesVersion());
  useEffect(() => onTakerRatesChanged(() => setV(takerRatesVersion())), []);
  return v;
}

// What the provider works from, picked from the market's record: a frame that changes none of it
// leaves the provider, and everything reading its contexts, alone.
interface MarketInputs {
  marketId: unknown;
  tickSize: unknown;
  feeRate: unknown;
  runnerIds: string;
  crypto: boolean;
  prices: string;
  positions: string;
  // The runners' order lists by identity: the bets are gathered again when one changes.
  orders: unknown[];
}

function marketInputs(market: Rec): MarketInputs {
  const runners = runnersOf(market);
  return {
    marketId: market.marketId,
    tickSize: market.tickSize,
    feeRate: market.feeRate,
    runnerIds: runners.map(runnerIdOf).join("|"),
    crypto: isCryptoUpDownMarket(market as never),
    prices: pricesFingerprint(market),
    positions: positionsFingerprint(market),
    orders: runners.map((r) => (isPlainObject(r) ? r.activeOrders : undefined)),
  };
}

const sameInputs = (a: MarketInputs, b: MarketInputs): boolean =>
  a.marketId === b.marketId && Object.is(a.tickSize, b.tickSize) && Object.is(a.feeRate, b.feeRate) && a.runnerIds === b.runnerIds && a.crypto === b.crypto && a.prices === b.prices && a.positions === b.positions && sameList(a.orders, b.orders);

// The same figures worked out again keep the earlier object, so their readers do not render.
function sameFigures(a: unknown, b: unknown): boolean {
  if (sameShallow(a, b)) return true;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

export function MarketProvider({ children }: { children?: ReactNode }) {
  const settingsValue = useContext(UserSettingsContext);
  const settings = (settingsValue?.settings ?? {}) as Rec;
  const marketGlobal = (settings.marketGlobal ?? {}) as Rec;
  const marketId = useContext(CurrentMarketContext)?.currentActiveMarketId ?? null;
  const store = useActiveMarketsStore();
  const key = marketId ?? "";
  // The record as the store holds it now, for work done at render or in an effect.
  const recordNow = useCallback((): Rec => ((marketId ? (store.getSnapshot()[marketId] as Rec | undefined) : undefined) ?? EMPTY) as Rec, [store, marketId]);
  const inputs = useMarketSelector(store, key, (markets) => marketInputs(((key ? markets[key] : undefined) ?? EMPTY) as Rec), sameInputs);
  const maxLadders = Number(marketGlobal.maxLaddersOpen) > 0 ? Number(marketGlobal.maxLaddersOpen) : 3;

  const [marketDefinitions, setMarketDefinitions] = useLocalStorage<Rec>(MARKET_DEFINITIONS_KEY, () => ({
    ...DEFAULT_BET_SETTINGS,
    betStakePlan: isStakePlan(marketGlobal.defaultStakeType) ? marketGlobal.defaultStakeType : "stake",
  }));
  const [runnerSelectedBetStakeByMarket, setRunnerSelectedBetStakeByMarket] = useLocalStorage<Rec>(SELECTED_STAKE_KEY, {});
  const [overrides, setOverrides] = useLocalStorage<Record<string, Rec>>(CONTROL_OVERRIDES_KEY, {});
  const [displayedRunnerIdsByMarket, setDisplayedRunnerIdsByMarket] = useState<Record<string, string[]>>({});

  // One-time migrations of the stored definition.
  const migrated = useRef(false);
  useEffect(() => {
    if (migrated.current) return;
    migrated.current = true;
    const { definition, settings: changes } = migrateDefinition(marketDefinitions, marketGlobal);
    if (JSON.stringify(definition) !== JSON.stringify(marketDefinitions)) setMarketDefinitions(definition);
    if (changes.length) settingsValue?.updateMultipleSettings(changes);
  }, [marketDefinitions, marketGlobal, setMarketDefinitions, settingsValue]);

  // Remove a deleted stake preset from the per-runner selections.
  useEffect(() => {
    const onRemoved = (e: Event) => {
      const id = (e as CustomEvent<{ id?: unknown }>).detail?.id;
      setRunnerSelectedBetStakeByMarket((m) => dropRemovedStake(m as never, id) as Rec);
    };
    window.addEventListener(STAKE_PRESET_REMOVED_EVENT, onRemoved);
    return () => window.removeEventListener(STAKE_PRESET_REMOVED_EVENT, onRemoved);
  }, [setRunnerSelectedBetStakeByMarket]);

  // ---- bets and figures ----------------------------------------------------------------------------------
  // The order lists as last gathered, kept while each list is the same one.
  const ordersRef = useRef(inputs.orders);
  if (!sameList(ordersRef.current, inputs.orders)) ordersRef.current = inputs.orders;
  const orders = ordersRef.current;
  const bets = useMemo(
    () => gatherBets(recordNow()),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [orders, recordNow],
  );
  const prices = inputs.prices;
  const positions = inputs.positions;
  const rates = useTakerRatesVersion();
  const hasMarket = !!inputs.marketId && inputs.runnerIds !== "";
  const exitRef = useRef<unknown>(null);
  const figuresRef = useRef<{ marketPnL: unknown; marketBalance: unknown; marketTrade: Record<string, Rec> }>({ marketPnL: null, marketBalance: null, marketTrade: {} });

  const marketExitPnL = useMemo(() => {
    if (!hasMarket) return exitRef.current;
    try {
      const next = pagePnl().calculateMarketExitPnL(recordNow(), { marketGlobal: marketGlobal, betCommission: 0 });
      if (!sameFigures(exitRef.current, next)) exitRef.current = next;
    } catch (e) {
      console.error("Error computing exit profit and loss:", e);
    }
    return exitRef.current;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [positions, inputs.feeRate, inputs.tickSize, marketDefinitions, settings, rates, hasMarket, recordNow]);

  const figures = useMemo(() => {
    if (!hasMarket) return figuresRef.current;
    try {
      const reducer = pageMarketReducer();
      const m = recordNow();
      const marketBalance = reducer.calculateMarketBalance(m, { hedge: true, betCommission: 0 });
      const next = { marketPnL: marketBalance.marketPnL, marketBalance, marketTrade: reducer.calculateExposureAndTrade(m) };
      const before = figuresRef.current;
      if (!(sameFigures(before.marketPnL, next.marketPnL) && sameFigures(before.marketBalance, next.marketBalance) && sameFigures(before.marketTrade, next.marketTrade))) figuresRef.current = next;
    } catch (e) {
      console.error("Error computing the market balance:", e);
    }
    return figuresRef.current;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [prices, positions, rates, hasMarket, recordNow]);
  const tradesValue = useMemo(
    () => (hasMarket || figures.marketBalance ? pageMarketReducer().calculateTrades(figures.marketTrade, figures.marketBalance as Rec) : null),
    [figures, hasMarket],
  );
  const trades = useMemo(() => Object.entries(figures.marketTrade ?? {}).filter(([, t]) => (t?.trade as Rec | null)?.isValid), [figures]);

  // ---- displayed ladders ----------------------------------------------------------------------------------
  const runnerKey = inputs.runnerIds;
  const marketRunnerIds = useMemo(() => (runnerKey ? runnerKey.split("|") : []), [runnerKey]);
  useEffect(() => {
    const m = recordNow();
    const id = m.marketId ? String(m.marketId) : null;
    if (!id || !marketRunnerIds.length) return;
    setDisplayedRunnerIdsByMarket((all) => {
      const have = all[id];
      const mirror = isMirrorMarket(m);
      const bucket = mirror ? null : marketBucket(m as never);
      if (!have) {
        const preset = resolveMarketPreset(settings as never, m as never);
        const list = chooseDisplayedRunners(m, {
          plan: preset?.ids ?? null,
          bucketOrder: bucket ? presetRunnersFor(bucket, runnersOf(m) as never) : null,
          orderBy: marketGlobal.orderBy,
          maxLadders,
        });
        return { ...all, [id]: list };
      }
      const next = normaliseDisplayed(have, m, Math.max(maxLadders, have.length), mirror ? undefined : orderRunners(m, marketGlobal.orderBy));
      if (next.join("|") === have.join("|")) return all;
      if (bucket) rememberRunnerPreset(bucket, runnersOf(m) as never, next);
      return { ...all, [id]: next };
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [marketRunnerIds, maxLadders]);
  const displayedRunnerIds = useMemo(() => (marketId ? (displayedRunnerIdsByMarket[marketId] ?? []) : []), [displayedRunnerIdsByMarket, marketId]);

  // ---- stake plans ----------------------------------------------------------------------------------
  const globalMode = marketGlobal.globalBetStakeMode === true;
  const resolveRunnerBetStakePlan = useCallback(
    (runner: Rec | string, market?: Rec | null) => {
      const rid = typeof runner === "string" ? runner : runnerIdOf(runner);
      const mid = (market?.marketId as string | undefined) ?? marketId;
      return resolveStakePlan({
        globalMode,
        definitionPlan: marketDefinitions.betStakePlan,
        settingDefault: marketGlobal.defaultStakeType,
        override: overrides[overrideKey(mid, rid)]?.betStakePlan,
      });
    },
    [globalMode, marketDefinitions, marketGlobal.defaultStakeType, overrides, marketId],
  );
  const setRunnerBetStakePlan = useCallback(
    (runner: Rec | string, plan: StakePlan, market?: Rec | null) => {
      if (!isStakePlan(plan)) return;
      if (globalMode) return setMarketDefinitions((d) => ({ ...d, betStakePlan: plan }));
      const rid = typeof runner === "string" ? runner : runnerIdOf(runner);
      const key = overrideKey((market?.marketId as string | undefined) ?? marketId, rid);
      setOverrides((o) => ({ ...o, [key]: { ...(o[key] ?? {}), betStakePlan: plan } }));
    },
    [globalMode, setMarketDefinitions, setOverrides, marketId],
  );
  const setMarketBetStakePlan = useCallback(
    (plan: StakePlan) => {
      if (!isStakePlan(plan)) return;
      if (globalMode) return setMarketDefinitions((d) => ({ ...d, betStakePlan: plan }));
      setOverrides((o) => {
        const next = { ...o };
        for (const rid of marketRunnerIds) {
          const key = overrideKey(marketId, rid);
          next[key] = { ...(next[key] ?? {}), betStakePlan: plan };
        }
        return next;
      });
    },
    [globalMode, setMarketDefinitions, setOverrides, marketRunnerIds, marketId],
  );

  const staticValue = useMemo<MarketStaticValue>(
    () => ({
      marketDefinitions,
      setMarketDefinitions,
      marketId,
      tickSize: inputs.tickSize,
      displayedRunnerIds,
      displayedRunnerIdsByMarket,
      setDisplayedRunnerIdsByMarket,
      runnerSelectedBetStakeByMarket,
      setRunnerSelectedBetStakeByMarket,
      resolveRunnerBetStakePlan,
      setRunnerBetStakePlan,
      setMarketBetStakePlan,
      marketRunnerIds,
    }),
    [marketDefinitions, setMarketDefinitions, marketId, inputs.tickSize, displayedRunnerIds, displayedRunnerIdsByMarket, runnerSelectedBetStakeByMarket, setRunnerSelectedBetStakeByMarket, resolveRunnerBetStakePlan, setRunnerBetStakePlan, setMarketBetStakePlan, marketRunnerIds],
  );
  // The record members read the store when they are read: the value changes with the bets, not
  // with every frame, and whoever reads the record at a click or in an effect gets it as it is now.
  const dataValue = useMemo<MarketDataValue>(
    () =>
      Object.defineProperties({ ...bets } as MarketDataValue, {
        currentMarket: { get: recordNow, enumerable: true },
        marketWithRunnersAsObjs: { get: recordNow, enumerable: true },
      }),
    [bets, recordNow],
  );
  const value = useMemo<MarketValue>(() => {
    const { tickSize: _t, ...rest } = staticValue;
    return { ...rest, marketExitPnL, marketPnL: figures.marketPnL, marketBalance: figures.marketBalance, marketTrade: figures.marketTrade, tradesValue, trades };
  }, [staticValue, marketExitPnL, figures, tradesValue, trades]);
  const crypto = inputs.crypto;

  return (
    <MarketStaticContext.Provider value={staticValue}>
      <CryptoMarketContext.Provider value={crypto}>
        <MarketDataContext.Provider value={dataValue}>
          <MarketContext.Provider value={value}>{children}</MarketContext.Provider>
        </MarketDataContext.Provider>
      </CryptoMarketContext.Provider>
    </MarketStaticContext.Provider>
  );
}
