// One runner's card with its ladder, as the market and single-ladder windows show it, and the
// keyboard shortcuts those windows share.
import { useContext, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useActiveMarketsStore } from "../live/active-markets-provider";
import { runnerKey } from "../live/active-markets-store";
import { MarketContext, MarketStaticContext } from "../live/market-provider";
import { runnerHead, runnersOfRecord, sameShallow, useStoreSelector, useMarketSelector } from "../live/market-selectors";
import { ModalContext } from "../shell/modal";
import { useUserSettings } from "../shell/user-settings";
import { Ladder } from "./ladder";
import { findRunner, ifLosesPnL } from "./ladder-model";
import { RunnerCard, type RunnerCardProps } from "./runner-card";
import type { WhatIfPnLStore } from "./runner-card-model";
import { bindingForKey, cycleById, isTypingTarget } from "./shortcut-actions";
import { ShortcutsContext } from "./shortcuts";
import { useBetStakes } from "./stake-store";
import { mergeStakeMemory, trimStakeMemory, type StakeSelection } from "./stakes";

type Dict = Record<string, unknown>;

export interface LadderSizes {
  runnerWidth: number;
  cellWidth: number;
  minimapWidth: number;
}

const text = (v: unknown): string | undefined => (typeof v === "string" && v ? v : undefined);

export interface RunnerLadderProps {
  marketId: string;
  selectionId: string;
  // The market's runner ids, as the strip has them; read from the store when not given.
  runnerIds?: readonly string[];
  eventName?: string;
  marketName?: string;
  displayedCount: number;
  stake: StakeSelection | null;
  whatIf: WhatIfPnLStore;
  centre: boolean;
  setCentre: (on: boolean) => void;
  sizes: LadderSizes | null;
  // The strip's figures for the runner; without them the card works them out itself.
  figures?: { runnerPnL: number; ifLosesPnl: number | undefined };
  // What a strip lets its cards do: drag, add, remove and replace runners.
  strip?: Pick<RunnerCardProps, "draggableId" | "index" | "removeRunner" | "remainingRunners" | "onAddRunner" | "onReplaceRunner" | "onWindowResize">;
}

const NO_IDS: readonly string[] = Object.freeze([]);

// The card listens under its runner's key and renders when the runner's head (names, state,
// position, orders) changes; its ladder paints the runner's prices from the store itself.
export function RunnerLadder({ marketId, selectionId, runnerIds: givenIds, eventName, marketName, displayedCount, stake, whatIf, centre, setCentre, sizes, figures, strip }: RunnerLadderProps) {
  const stat = useContext(MarketStaticContext);
  const market = useContext(MarketContext);
  const store = useActiveMarketsStore();
  const runner = useStoreSelector(
    store,
    runnerKey(marketId, selectionId),
    (markets) => {
      const r = findRunner(markets[marketId] as Dict | undefined, selectionId);
      return r ? runnerHead(r) : undefined;
    },
    sameShallow,
  );
  const idsKey = useMarketSelector(store, marketId, (markets) => (givenIds ? "" : runnersOfRecord(markets[marketId]).map((r) => String(r.selectionId ?? r.id)).join("|")));
  const ownIds = useMemo(() => (idsKey ? idsKey.split("|") : NO_IDS), [idsKey]);
  const runnerIds = givenIds ?? ownIds;
  if (!runner) return null;
  const pnl = (market?.marketPnL as Record<string, number> | null | undefined) ?? null;
  return (
    <RunnerCard
      selectionId={selectionId}
      marketId={marketId}
      eventName={eventName}
      marketName={marketName}
      runnerName={text(runner.runnerName) ?? text(runner.name)}
      winningStatus={runner.status as string | undefined}
      ifLosesPnl={figures ? figures.ifLosesPnl : ifLosesPnL(pnl, runnerIds, selectionId, runner)}
      runnerPnL={figures ? figures.runnerPnL : Number(pnl?.[selectionId]) || 0}
      runnerData={runner}
      displayedRunnerIdsLength={displayedCount}
      marketSelectedBetStake={stake}
      whatIfStore={whatIf}
      runnerWidthOverride={sizes?.runnerWidth}
      stakePlan={stat?.resolveRunnerBetStakePlan(selectionId)}
      setStakePlan={(plan) => stat?.setRunnerBetStakePlan(selectionId, plan as never)}
      runnerStakeMemory={stat?.runnerSelectedBetStakeByMarket}
      setRunnerStake={stat ? (key, chosen) => stat.setRunnerSelectedBetStakeByMarket((m) => trimStakeMemory(mergeStakeMemory(m, key, chosen.id === "custom" ? chosen : chosen.id))) : undefined}
      {...strip}
    >
      <Ladder
        selectionId={selectionId}
        runnerTickSize={Number(runner.tickSize) || undefined}
        setWhatIfPnL={whatIf.setWhatIfPnL}
        shouldCenter={centre}
        setShouldCenter={setCentre}
        cellWidthOverride={sizes?.cellWidth}
        minimapWidthOverride={sizes?.minimapWidth}
      />
    </RunnerCard>
  );
}

// The content width of an element, followed while `on`; `key` re-attaches after the element is
// replaced.
export function useObservedWidth(ref: RefObject<HTMLElement | null>, on = true, key?: unknown): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    if (!on || !ref.current || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(([entry]) => {
      const w = Math.max(0, entry?.contentRect.width ?? 0);
      setWidth((old) => (Math.abs(old - w) > 0.25 ? w : old));
    });
    ro.observe(ref.current);
    return () => ro.disconnect();
  }, [ref, on, key]);
  return width;
}

export type StakePlanMode = "stake" | "liability" | "exposure";

export interface LadderShortcutOptions {
  // Scopes the cancel keys to one runner; without it they cancel across the market.
  selectionId?: string;
  stake: StakeSelection | null;
  setStake: (stake: StakeSelection) => void;
  setCentre: (on: boolean) => void;
  // Sets the stake plan; without it the plan goes to the focused ladder or the market.
  setPlan?: (mode: StakePlanMode) => void;
  // While true the window's keys are left alone (a dialog of its own is open).
  blocked?: () => boolean;
  // Sees each key first; true means it was handled.
  intercept?: (e: KeyboardEvent) => boolean;
  // Stake keys switched off reach the page instead of being swallowed.
  passDisabledStakeKeys?: boolean;
}

// The window's keyboard shortcuts, bound once; the handler reads the latest options and settings.
export function useLadderShortcuts(options: LadderShortcutOptions) {
  const { settings } = useUserSettings();
  const actions = useContext(ShortcutsContext);
  const modal = useContext(ModalContext);
  const { betStakeValues } = useBetStakes();
  const latest = useRef({ options, settings, actions, modal, betStakeValues });
  latest.current = { options, settings, actions, modal, betStakeValues };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { options: o, settings: s, actions: a, modal: m, betStakeValues: presets } = latest.current;
      if (m?.isOpen || o.blocked?.() || isTypingTarget(e.target)) return;
      if (o.intercept?.(e)) return;
      const binding = bindingForKey(s.shortcuts, e.key);
      if (!binding) return;
      const stakeKey = binding.action === "nextStake" || binding.action === "previousStake";
      if (!binding.on && stakeKey && o.passDisabledStakeKeys) return;
      e.preventDefault();
      e.stopPropagation();
      if (!binding.on || !a) return;
      if (binding.noRepeat && e.repeat) return;
      const id = o.selectionId;
      const plan = (mode: StakePlanMode) =>
        o.setPlan ? o.setPlan(mode) : mode === "stake" ? a.setStakeModeStake() : mode === "liability" ? a.setStakeModeLiability() : a.setStakeModeExposure();
      switch (binding.action) {
        case "centre":
          return a.centerAllLadders(o.setCentre);
        case "cancelBack":
          return void a.cancelBackUnmatchedBets(id);
        case "cancelLay":
          return void a.cancelLayUnmatchedBets(id);
        case "cancelAll":
          return void a.cancelAllPendingBets(id);
        case "nextStake":
        case "previousStake": {
          const direction = binding.action === "nextStake" ? "next" : "prev";
          if ((s.marketGlobal as Dict | undefined)?.selectBetStakeLadder === true) return (direction === "next" ? a.changeStakeValue : a.previousStakeValue)(o.stake, undefined, presets);
          const next = cycleById(presets, o.stake?.id === "custom" ? undefined : o.stake?.id, direction);
          if (next) o.setStake(next);
          return;
        }
        case "planStake":
          return plan("stake");
        case "planLiability":
          return plan("liability");
        case "planExposure":
          return plan("exposure");
        case "persistence":
          return a.changePersistenceType();
        case "tickStructure":
          return a.toggleLadderTickStructure();
        case "betPanels":
          return a.toggleBetPanels();
        case "runnerCharts":
          return a.toggleRunnerCharts();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
