// The tree view's list: the games board for sports matches, a topic board for the other scopes,
// and the catalogue sweeps when the board is unavailable or still reading after 2 s; filtered and
// sorted on the client.
import { useEffect, useMemo, useState } from "react";
import { useGamesBoard, useTopicBoard } from "./boards";
import type { NavigatorFilters } from "./navigator-filters";
import { useTreeSweeps, type SweepScope } from "./tree-sweeps";
import { filterGamesBoard, filterTopicBoard, type BoardFilterContext } from "./tree-model";

type Rec = Record<string, unknown>;

export const BOARD_WAIT_MS = 2_000;

export interface TreeScope {
  games: boolean;
  topicSlug: string;
  sweep: SweepScope;
}

export function treeScopeOf(f: NavigatorFilters): TreeScope {
  const sports = f.selectedTagSlug === "sports";
  const games = sports && f.selectedEventType !== "futures";
  const topicSlug = sports ? "sports-futures" : f.selectedTagSlug === "crypto" ? "crypto" : f.selectedRelatedTagSlug || f.selectedSubcategorySlug || f.selectedTagSlug;
  const sweep: SweepScope = games ? { kind: "games", dateFilter: f.selectedDateFilter, liveOnly: f.showLiveOnly } : sports ? { kind: "futures" } : { kind: "topic", slug: topicSlug };
  return { games, topicSlug, sweep };
}

export type TreeNote = { kind: "asOf"; at: number } | { kind: "partial" } | { kind: "stillLoading"; n: number } | null;

export interface TreeList {
  events: Rec[];
  // The list without the competition filter: which competitions exist.
  unfiltered: Rec[];
  loading: boolean;
  fromBoard: boolean;
  // The games board's events as read (for the live sports pills), or null when it is not usable.
  board: Rec[] | null;
  note: TreeNote;
  refresh(): void;
  refreshing: boolean;
}

export function useTreeList(f: NavigatorFilters, watchedIds: ReadonlySet<string>, enabled: boolean): TreeList {
  const scope = treeScopeOf(f);
  const games = useGamesBoard({ enabled: enabled && scope.games });
  const topic = useTopicBoard({ enabled: enabled && !scope.games, slug: scope.topicSlug });
  const board = scope.games ? games : topic;
  const [late, setLate] = useState(false);
  const scopeKey = `${scope.games}|${scope.topicSlug}`;
  useEffect(() => {
    setLate(false);
    if (!enabled) return;
    const t = setTimeout(() => setLate(true), BOARD_WAIT_MS);
    return () => clearTimeout(t);
  }, [scopeKey, enabled]);
  const useBoard = board.available && !(board.pending && late);
  const sweeps = useTreeSweeps({ scope: enabled && !useBoard ? scope.sweep : null });

  const sports = f.selectedTagSlug === "sports";
  const base = useMemo(
    (): Omit<BoardFilterContext, "related" | "now"> => ({
      subcategory: f.selectedSubcategorySlug,
      dateFilter: f.selectedDateFilter,
      liveOnly: f.showLiveOnly,
      watchlistOnly: f.showWatchlistOnly,
      watchedIds,
      excludedTagIds: f.excludedTagIds,
      order: f.selectedSortOrder,
      sports,
      category: f.selectedTagSlug,
    }),
    [f, watchedIds, sports],
  );
  const raw = useBoard ? board.events : sweeps.events;
  const filter = scope.games ? filterGamesBoard : filterTopicBoard;
  const { events, unfiltered } = useMemo(() => {
    const now = Date.now();
    return {
      events: filter(raw, { ...base, related: f.selectedRelatedTagSlug, now }),
      unfiltered: filter(raw, { ...base, related: "", now }),
    };
  }, [raw, base, filter, f.selectedRelatedTagSlug]);

  let note: TreeNote = null;
  if (useBoard && board.asOf !== null && scope.games) note = { kind: "asOf", at: board.asOf };
  else if (!useBoard && sweeps.partial) note = { kind: "partial" };
  else if (!useBoard && sweeps.reading && !sweeps.complete) note = { kind: "stillLoading", n: events.length };
  return {
    events,
    unfiltered,
    loading: useBoard ? board.pending && raw.length === 0 : sweeps.pending && raw.length === 0,
    fromBoard: useBoard,
    board: scope.games && useBoard && !games.pending ? games.events : null,
    note,
    refresh: useBoard ? board.refresh : sweeps.refresh,
    refreshing: useBoard ? board.refreshing : sweeps.refreshing,
  };
}
