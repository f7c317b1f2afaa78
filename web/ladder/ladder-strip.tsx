// The ladder strip: the market's shown runners as cards side by side, scrolling sideways, dragged
// into order by their headers. Each card gets its figures, the market's stake and the strip's
// what-if store; cards add, remove and swap runners. With dynamic ladder widths the cards share
// the strip's width and an added or removed card asks the window to follow.
import { memo, useContext, useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { useActiveMarketsStore } from "../live/active-markets-provider";
import { MarketContext, MarketStaticContext } from "../live/market-provider";
import { runnerHead, runnersOfRecord, sameRunnerHeads, useMarketSelector } from "../live/market-selectors";
import { useUserSettings } from "../shell/user-settings";
import { resolveColumnKeys } from "./ladder-model";
import { addRunnerId, CARD_GAP_PX, createFiguresCache, dropIndex, moveRunnerId, remainingRunners, removeRunnerId, replaceRunnerId, RUNNER_DRAG_TYPE, runnerIdOf, warmupTokenOf } from "./ladder-strip-model";
import { createWhatIfPnLStore, ladderWidthForWindow } from "./runner-card-model";
import { RunnerLadder, useObservedWidth } from "./runner-ladder";
import { ServicesContext } from "./services-hub";
import type { StakeSelection } from "./stakes";

type Dict = Record<string, unknown>;

const text = (v: unknown): string | undefined => (typeof v === "string" && v ? v : undefined);
const EMPTY: readonly string[] = Object.freeze([]);

export interface LadderStripProps {
  shouldCenter: boolean;
  setShouldCenter: (on: boolean) => void;
  // The market's stake, which every card follows unless it has its own.
  selectedBetStake: StakeSelection | null;
  // Called with the number of cards after a card's add or remove button.
  onWindowResize?: (displayedCount: number) => void;
  // With dynamic widths: the px the window should grow (positive) or shrink by after an add or remove.
  onDynamicWindowResize?: (delta: number) => void;
  // The market shown; the window's current market when not given.
  marketId?: string;
  // Shows at most this many runners.
  limit?: number;
}

interface StripView {
  present: boolean;
  eventName?: string;
  marketName?: string;
  runners: Dict[];
}

// What the strip shows of its market: the names and the runners' heads (ids, names, routes,
// positions). Ladder levels and prices are none of its business: each card's ladder reads them.
function stripView(record: Dict | undefined): StripView {
  const event = (record?.event ?? {}) as Dict;
  return {
    present: !!record,
    eventName: text(record?.eventName) ?? text(event.name) ?? text(event.title),
    marketName: text(record?.marketName) ?? text(record?.name),
    runners: runnersOfRecord(record).map(runnerHead),
  };
}
const sameStripView = (a: StripView, b: StripView) => a.present === b.present && a.eventName === b.eventName && a.marketName === b.marketName && sameRunnerHeads(a.runners, b.runners);

// Memoised: a page that re-renders with its market's frames leaves the strip alone, which renders
// when what it shows changes.
export const LadderStrip = memo(function LadderStrip({ shouldCenter, setShouldCenter, selectedBetStake, onWindowResize, onDynamicWindowResize, marketId: givenId, limit }: LadderStripProps) {
  const store = useActiveMarketsStore();
  const stat = useContext(MarketStaticContext);
  const market = useContext(MarketContext);
  const services = useContext(ServicesContext);
  const { settings } = useUserSettings();
  const marketId = givenId ?? stat?.marketId ?? "";
  const view = useMarketSelector(store, marketId, (markets) => stripView(markets[marketId] as Dict | undefined), sameStripView);
  const runners = view.runners;
  const idsKey = runners.map(runnerIdOf).join("|");
  const runnerIds = useMemo(() => (idsKey ? idsKey.split("|") : []), [idsKey]);

  // The shown runners live in the market context; without one the strip keeps its own list.
  const [ownList, setOwnList] = useState<string[] | null>(null);
  const listed = stat ? (stat.displayedRunnerIdsByMarket?.[marketId] ?? (stat.marketId === marketId ? stat.displayedRunnerIds : EMPTY)) : (ownList ?? EMPTY);
  const all = listed.length ? listed : runnerIds;
  const displayed = limit !== undefined && all.length > limit ? all.slice(0, limit) : all;
  const latest = useRef(displayed);
  latest.current = displayed;
  const setDisplayed = (change: (ids: readonly string[]) => string[]) => {
    const next = change(latest.current);
    latest.current = next;
    if (stat) stat.setDisplayedRunnerIdsByMarket((all) => ({ ...all, [marketId]: next }));
    else setOwnList(next);
  };

  // ---- sizes
  const stripRef = useRef<HTMLDivElement>(null);
  const marketGlobal = (settings.marketGlobal ?? {}) as Dict;
  const dynamic = marketGlobal.dynamicLadderWidth === true && displayed.length > 0;
  const width = useObservedWidth(stripRef, dynamic);
  const columns = resolveColumnKeys((settings.ladderColumns as Dict | undefined)?.active).length;
  const sizes = dynamic && width > 0 ? ladderWidthForWindow(width, displayed.length, columns) : null;
  const follow = (sign: 1 | -1) => {
    if (sizes) onDynamicWindowResize?.(sign * (sizes.runnerWidth + CARD_GAP_PX));
  };

  // ---- figures: at most one change per runner every 100 ms, a held change shown when its time is up
  const figuresCache = useRef(createFiguresCache()).current;
  const [, refresh] = useState(0);
  const marketPnL = (market?.marketPnL as Record<string, unknown> | null | undefined) ?? null;
  const now = Date.now();
  let due: number | null = null;
  const figures = new Map<string, { runnerPnL: number; ifLosesPnl: number | undefined }>();
  for (const id of displayed) {
    const read = figuresCache.read(id, { marketPnL, runnerIds, runner: runners.find((r) => runnerIdOf(r) === id) }, now);
    figures.set(id, read.figures);
    if (read.due !== null) due = due === null ? read.due : Math.min(due, read.due);
  }
  useEffect(() => {
    figuresCache.keep(runnerIds);
  }, [figuresCache, runnerIds]);
  useEffect(() => {
    if (due === null) return;
    const h = setTimeout(() => refresh((n) => n + 1), due);
    return () => clearTimeout(h);
  });

  const whatIf = useMemo(() => createWhatIfPnLStore(), []);

  // ---- the order connection stays warm while this strip can trade
  const token = warmupTokenOf(view as unknown as Dict, displayed);
  const warm = services?.canTrade === true ? services.registerClobWarmup : undefined;
  useEffect(() => warm?.(token), [warm, token]);

  // ---- dragging cards into order
  const [dragging, setDragging] = useState(false);
  const onDragOver = (e: DragEvent) => {
    if (!e.dataTransfer.types.includes(RUNNER_DRAG_TYPE)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    if (!dragging) setDragging(true);
  };
  const onDrop = (e: DragEvent) => {
    setDragging(false);
    const id = e.dataTransfer.getData(RUNNER_DRAG_TYPE);
    if (!id || !stripRef.current) return;
    e.preventDefault();
    const cards = [...stripRef.current.querySelectorAll<HTMLElement>(":scope > [data-selection]")].map((el) => {
      const r = el.getBoundingClientRect();
      return { id: el.dataset.selection ?? "", left: r.left, width: r.width };
    });
    setDisplayed((ids) => moveRunnerId(ids, id, dropIndex(e.clientX, cards, id)));
  };

  const { eventName, marketName } = view;
  const remaining = remainingRunners(runners, displayed);

  const cardOf = (id: string, index: number) => (
    <div key={id} data-testid="market-ladder" data-selection={id} style={{ flex: "0 0 auto", minHeight: 0, display: "flex", flexDirection: "column" }}>
      <RunnerLadder
        marketId={marketId}
        selectionId={id}
        runnerIds={runnerIds}
        eventName={eventName}
        marketName={marketName}
        displayedCount={displayed.length}
        stake={selectedBetStake}
        whatIf={whatIf}
        centre={shouldCenter}
        setCentre={setShouldCenter}
        sizes={sizes}
        figures={figures.get(id)}
        strip={{
          draggableId: id,
          index,
          remainingRunners: remaining,
          onAddRunner: (r) => {
            setDisplayed((ids) => addRunnerId(ids, runnerIdOf(r)));
            follow(1);
          },
          removeRunner: () => {
            setDisplayed((ids) => removeRunnerId(ids, id));
            follow(-1);
          },
          onReplaceRunner: (r) => setDisplayed((ids) => replaceRunnerId(ids, id, runnerIdOf(r))),
          onWindowResize,
        }}
      />
    </div>
  );

  return (
    <div
      ref={stripRef}
      className="pm-ladder-strip"
      data-testid="ladder-strip"
      data-droppable="ladder-droppable"
      data-dragging={dragging ? "" : undefined}
      onDragOver={onDragOver}
      onDragLeave={(e) => {
        if (e.currentTarget === e.target) setDragging(false);
      }}
      onDrop={onDrop}
      style={{ display: "flex", flex: "1 1 auto", gap: CARD_GAP_PX, minWidth: 0, minHeight: 0, overflowX: "auto" }}
    >
      {!runners.length ? (
        <div className="pm-market-window-loading">Loading market data...</div>
      ) : (
        displayed.map((id, index) => (runnerIds.includes(id) ? cardOf(id, index) : null))
      )}
    </div>
  );
});
