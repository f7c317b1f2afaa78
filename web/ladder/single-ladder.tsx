// The single-ladder window: one runner's card and ladder in a window of its own, titled after the
// event, market and runner, with its own stake and keyboard shortcuts.
import { useContext, useEffect, useMemo, useRef, useState } from "react";
import { marketHead, sameMarketHead, useMarketSelector } from "../live/market-selectors";
import { useActiveMarketsStore } from "../live/active-markets-provider";
import { MarketStaticContext } from "../live/market-provider";
import { VenueStatusBanner, VenueStatusPill } from "../navigator/venue-status-banner";
import { currentWindow } from "../platform/shell";
import { decodeWindowLabelId } from "../shell/constants";
import { MainWindowContext } from "../shell/main-window";
import { useUserSettings } from "../shell/user-settings";
import { WINDOW_LABEL } from "../shell/window-identity";
import { MarketLadderProvider } from "./market-ladder";
import { findRunner, resolveColumnKeys } from "./ladder-model";
import { createWhatIfPnLStore, ladderWidthForWindow } from "./runner-card-model";
import { RunnerLadder, useLadderShortcuts, useObservedWidth } from "./runner-ladder";
import { useBetStakes } from "./stake-store";
import type { StakeSelection } from "./stakes";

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
  const { betStakeValues } = useBetStakes();
  useAlwaysPinLadders();
  // The page re-renders when the market's names, state or runner heads change, not on every tick.
  const record = useMarketSelector(store, marketId, (markets) => marketHead(markets[marketId]), sameMarketHead);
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

  useLadderShortcuts({
    selectionId,
    stake,
    setStake,
    setCentre,
    setPlan: (plan) => stat?.setRunnerBetStakePlan(selectionId, plan as never),
  });

  // With dynamic widths the card takes the window's width.
  const pageRef = useRef<HTMLDivElement>(null);
  const dynamic = (settings.marketGlobal as Dict | undefined)?.dynamicLadderWidth === true;
  const width = useObservedWidth(pageRef, dynamic);
  const columns = resolveColumnKeys((settings.ladderColumns as Dict | undefined)?.active).length;
  const sizes = dynamic && width > 0 ? ladderWidthForWindow(width, 1, columns) : null;

  return (
    <div ref={pageRef} className="pm-single-ladder" data-route="/singleLadder" style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <div className="pm-single-ladder-title">{shownTitle}</div>
      <VenueStatusSlot />
      {!runner ? (
        <div className="pm-single-ladder-loading">Loading runner</div>
      ) : (
        <div className="pm-single-ladder-drop" data-droppable="single-ladder-droppable" style={{ flex: "1 1 auto", minHeight: 0 }}>
          <RunnerLadder
            marketId={marketId}
            selectionId={selectionId}
            eventName={eventName as string | undefined}
            marketName={marketName as string | undefined}
            displayedCount={1}
            stake={stake}
            whatIf={whatIf}
            centre={centre}
            setCentre={setCentre}
            sizes={sizes}
          />
        </div>
      )}
    </div>
  );
}

// The venue's status in the compact form of market windows; a dismissed incident stays as a pill
// that reopens it.
function VenueStatusSlot() {
  return (
    <div className="pm-venue-status-slot">
      <VenueStatusBanner />
      <div className="flex justify-end empty:hidden">
        <VenueStatusPill />
      </div>
    </div>
  );
}
