// The single-ladder window: one runner's card and ladder in a window of its own, titled after the
// event, market and runner, with its own stake and keyboard shortcuts.
import { useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useActiveMarketsStore } from "../live/active-markets-provider";
import { MarketContext, MarketStaticContext } from "../live/market-provider";
import { currentWindow } from "../platform/shell";
import { decodeWindowLabelId } from "../shell/constants";
import { MainWindowContext } from "../shell/main-window";
import { ModalContext } from "../shell/modal";
import { useUserSettings } from "../shell/user-settings";
import { WINDOW_LABEL } from "../shell/window-identity";
import { Ladder } from "./ladder";
import { MarketLadderProvider } from "./market-ladder";
import { findRunner, ifLosesPnL } from "./ladder-model";
import { createWhatIfPnLStore, ladderWidthForWindow } from "./runner-card-model";
import { RunnerCard } from "./runner-card";
import { bindingForKey, cycleById, isTypingTarget } from "./shortcut-actions";
import { ShortcutsContext } from "./shortcuts";
import { useBetStakes } from "./stake-store";
import type { StakeSelection } from "./stakes";
import { resolveColumnKeys } from "./ladder-model";

type Dict = Record<string, unknown>;

// "<market id with dots as __dot__>::::<selection id>" → the two ids.
export function parseSingleLadderLabel(label: string): { marketId: string; selectionId: string } | null {
  const at = label.indexOf("::::");
  if (at < 0) return null;
  const marketId = decodeWindowLabelId(label.slice(0, at));
  const selectionId = label.slice(at + 4);
  return marketId && selectionId ? { marketId, selectionId } : null;
}

export const singleLadderTitle = (parts: readonly unknown[]): string =>
  parts
    .map((p) => (p === undefined || p === null ? "" : String(p)))
    .filter((p) => p.length > 0)
    .join(" - ");

// The window's stake: the first preset at start; it follows its preset when the presets change.
export function nextWindowStake(current: StakeSelection | null, presets: readonly StakeSelection[]): StakeSelection | null {
  if (!presets.length) return current;
  if (!current || current.id === undefined) return presets[0] ?? null;
  if (current.id === "custom") return current;
  const same = presets.find((p) => p.id === current.id);
  return same && same.value !== current.value ? same : current;
}

// Pins a secondary window on top once per window, when the setting asks for it; a failed call
// lets a later render try again.
let pin: "none" | "pending" | "done" = "none";
export function useAlwaysPinLadders() {
  const { settings } = useUserSettings();
  const main = useContext(MainWindowContext);
  const on = (settings.global as Dict | undefined)?.alwaysPinLadders === true;
  useEffect(() => {
    if (pin !== "none" || !on || main?.isMainWindow) return;
    pin = "pending";
    currentWindow()
      .setAlwaysOnTop(true)
      .then(() => {
        pin = "done";
        main?.setAlwaysOnTop(true);
      })
      .catch(() => void (pin = "none"));
  });
}

export default function SingleLadder({ label = WINDOW_LABEL }: { label?: string }) {
  const ids = parseSingleLadderLabel(label);
  if (!ids)
    return (
      <div className="pm-single-ladder" data-route="/singleLadder">
        Loading runner
      </div>
    );
  return (
    <MarketLadderProvider marketId={ids.marketId} isMainWindow={false}>
      <SingleLadderPage marketId={ids.marketId} selectionId={ids.selectionId} />
    </MarketLadderProvider>
  );
}

function SingleLadderPage({ marketId, selectionId }: { marketId: string; selectionId: string }) {
  const store = useActiveMarketsStore();
  const { settings } = useUserSettings();
  const stat = useContext(MarketStaticContext);
  const market = useContext(MarketContext);
  const actions = useContext(ShortcutsContext);
  const modal = useContext(ModalContext);
  const { betStakeValues } = useBetStakes();
  useAlwaysPinLadders();
  // The card re-renders when the market's runner list or names change, not on every tick.
  const record = useSyncExternalStore(
    (cb) => store.subscribe(cb, marketId),
    () => store.getSnapshot()[marketId] as Dict | undefined,
  );
  const runner = findRunner(record, selectionId);
  const [stake, setStake] = useState<StakeSelection | null>(() => betStakeValues[0] ?? null);
  useEffect(() => setStake((s) => nextWindowStake(s, betStakeValues)), [betStakeValues]);
  const whatIf = useMemo(() => createWhatIfPnLStore(), []);
  const [centre, setCentre] = useState(false);
  useEffect(() => {
    const h = setTimeout(() => setCentre(true), 1000);
    return () => clearTimeout(h);
  }, []);

  const eventName = (record?.event as Dict | undefined)?.name ?? (record?.event as Dict | undefined)?.title;
  const marketName = record?.marketName ?? record?.name;
  const runnerName = runner?.runnerName ?? runner?.name;
  const title = singleLadderTitle([eventName, marketName, runnerName]);
  const [shownTitle, setShownTitle] = useState(title);
  useEffect(() => {
    if (title) {
      setShownTitle(title);
      currentWindow().setTitle(title).catch((e) => console.error("Error setting window title:", e));
    } else {
      currentWindow()
        .title()
        .then(setShownTitle)
        .catch((e) => console.error("Error getting window title:", e));
    }
  }, [title]);

  // Keyboard shortcuts of this window.
  const latest = useRef({ settings, actions, modal, selectionId, stake, betStakeValues });
  latest.current = { settings, actions, modal, selectionId, stake, betStakeValues };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const l = latest.current;
      if (l.modal?.isOpen || isTypingTarget(e.target)) return;
      const binding = bindingForKey(l.settings.shortcuts, e.key);
      if (!binding) return;
      e.preventDefault();
      e.stopPropagation();
      if (!binding.on || !l.actions) return;
      if (binding.noRepeat && e.repeat) return;
      const a = l.actions;
      const id = l.selectionId;
      const cycle = (direction: "next" | "prev") => {
        if ((l.settings.marketGlobal as Dict | undefined)?.selectBetStakeLadder === true) return a.changeStakeValue(l.stake, undefined, l.betStakeValues);
        const next = cycleById(l.betStakeValues, l.stake?.id === "custom" ? undefined : l.stake?.id, direction);
        if (next) setStake(next);
      };
      switch (binding.action) {
        case "centre":
          return a.centerAllLadders(setCentre);
        case "cancelBack":
          return void a.cancelBackUnmatchedBets(id);
        case "cancelLay":
          return void a.cancelLayUnmatchedBets(id);
        case "cancelAll":
          return void a.cancelAllPendingBets(id);
        case "nextStake":
          return cycle("next");
        case "previousStake":
          return cycle("prev");
        case "planStake":
        case "planLiability":
        case "planExposure":
          return stat?.setRunnerBetStakePlan(id, binding.action === "planStake" ? "stake" : binding.action === "planLiability" ? "liability" : "exposure");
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
  }, [stat]);

  // With dynamic widths the card takes the window's width.
  const [width, setWidth] = useState(0);
  const pageRef = useRef<HTMLDivElement>(null);
  const dynamic = (settings.marketGlobal as Dict | undefined)?.dynamicLadderWidth === true;
  useEffect(() => {
    if (!dynamic || !pageRef.current || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(([entry]) => {
      const w = Math.max(0, entry?.contentRect.width ?? 0);
      setWidth((old) => (Math.abs(old - w) > 0.25 ? w : old));
    });
    ro.observe(pageRef.current);
    return () => ro.disconnect();
  }, [dynamic]);
  const columns = resolveColumnKeys((settings.ladderColumns as Dict | undefined)?.active).length;
  const sizes = dynamic && width > 0 ? ladderWidthForWindow(width, 1, columns) : null;

  const runnerIds = ((record?.runners as Dict[] | undefined) ?? []).map((r) => String(r.selectionId ?? r.id));
  const pnl = (market?.marketPnL as Record<string, number> | null | undefined) ?? null;
  return (
    <div ref={pageRef} className="pm-single-ladder" data-route="/singleLadder" style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <div className="pm-single-ladder-title">{shownTitle}</div>
      <VenueStatusSlot />
      {!runner ? (
        <div className="pm-single-ladder-loading">Loading runner</div>
      ) : (
        <div className="pm-single-ladder-drop" data-droppable="single-ladder-droppable" style={{ flex: "1 1 auto", minHeight: 0 }}>
          <RunnerCard
            selectionId={selectionId}
            marketId={marketId}
            eventName={eventName as string | undefined}
            marketName={marketName as string | undefined}
            runnerName={runnerName as string | undefined}
            winningStatus={runner.status as string | undefined}
            ifLosesPnl={ifLosesPnL(pnl, runnerIds, selectionId, runner)}
            runnerPnL={Number(pnl?.[selectionId]) || 0}
            runnerData={runner}
            displayedRunnerIdsLength={1}
            marketSelectedBetStake={stake}
            whatIfStore={whatIf}
            runnerWidthOverride={sizes?.runnerWidth}
            stakePlan={stat?.resolveRunnerBetStakePlan(selectionId)}
            setStakePlan={(plan) => stat?.setRunnerBetStakePlan(selectionId, plan as never)}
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
        </div>
      )}
    </div>
  );
}

// The venue status banner goes here once the navigator's status monitor is in the build.
function VenueStatusSlot({ children }: { children?: ReactNode }) {
  return <div className="pm-venue-status-slot">{children}</div>;
}
