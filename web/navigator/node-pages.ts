// The tree view's per-league (and per-sport) pages: one page of 24 events per node through the
// shared read queue, cached a minute, shown together once all nodes answered or as they come
// after 4 s; in live-only mode with a usable board the nodes come from the board's live games.
import { useEffect, useMemo, useState } from "react";
import { isEventLive, searchEvents } from "../live/events-catalogue";
import { filterNavigatorEvents, trimEvent, type FilterContext } from "./event-filter";
import { endDateMin } from "./event-list";
import type { NavigatorQueryParams } from "./navigator-filters";
import { readQueue, nodePages } from "./navigator-state";

type Rec = Record<string, unknown>;

export interface TreeNode {
  slug: string;
  kind: "league" | "sport";
}

export interface NodeView {
  events: Rec[];
  total: number;
  live: number;
  loaded: boolean;
  error: string | null;
}

export const NODE_PAGE_SIZE = 24;
export const NODE_SHOW_AFTER_MS = 4_000;

export function nodeCacheKey(node: TreeNode, p: NavigatorQueryParams, eventType: string, liveOnly: boolean): string {
  return [
    `${node.kind}:${node.slug}`, p.order, p.ascending ? "asc" : "desc", p.frequencySlug, p.excludedTagIds.join("|"), eventType,
  ].join(":") + (liveOnly ? ":live" : "");
}

// One node's page, read at most twice (a failure is retried once).
export async function readNodePage(node: TreeNode, p: NavigatorQueryParams, liveOnly: boolean, now = Date.now()): Promise<Rec[] | null> {
  for (let attempt = 0; attempt < 2; attempt++) {
    let failed = false;
    const rows = await readQueue(() =>
      searchEvents({
        tagSlug: node.slug, order: p.order, ascending: p.ascending, excludedTagIds: p.excludedTagIds, frequencySlug: p.frequencySlug,
        live: liveOnly || undefined, limit: NODE_PAGE_SIZE, offset: 0, endDateMin: endDateMin(now), onTransportError: () => (failed = true),
      }),
    );
    if (!failed || rows.length) return rows.map(trimEvent);
  }
  return null;
}

const tagged = (e: Rec, slug: string) => (Array.isArray(e.tags) ? e.tags : []).some((t) => (t as Rec)?.slug === slug);

export function useNodePages({
  nodes, queryParams, eventType, liveOnly, board, ctx, enabled,
}: {
  nodes: readonly TreeNode[];
  queryParams: NavigatorQueryParams;
  eventType: "matches" | "futures";
  liveOnly: boolean;
  // The games board's events when it is usable.
  board?: Rec[] | null;
  ctx: FilterContext;
  enabled: boolean;
}) {
  const [answers, setAnswers] = useState<Record<string, Rec[] | null>>({});
  const [showPartial, setShowPartial] = useState(false);
  const fromBoard = liveOnly && Array.isArray(board);
  const keys = useMemo(() => nodes.map((n) => nodeCacheKey(n, queryParams, eventType, liveOnly)), [nodes, queryParams, eventType, liveOnly]);
  const keyText = keys.join(",");

  useEffect(() => {
    if (!enabled || fromBoard) return;
    let current = true;
    setShowPartial(false);
    const initial: Record<string, Rec[] | null> = {};
    nodes.forEach((n, i) => {
      const cached = nodePages.get(keys[i]!);
      if (cached) initial[n.slug] = cached;
    });
    setAnswers(initial);
    const late = setTimeout(() => current && setShowPartial(true), NODE_SHOW_AFTER_MS);
    nodes.forEach((n, i) => {
      if (initial[n.slug]) return;
      void readNodePage(n, queryParams, liveOnly).then((rows) => {
        if (!current) return;
        if (rows) nodePages.set(keys[i]!, rows);
        setAnswers((a) => ({ ...a, [n.slug]: rows }));
      });
    });
    return () => {
      current = false;
      clearTimeout(late);
    };
    // The keys name the nodes and the query.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [keyText, enabled, fromBoard]);

  return useMemo(() => {
    const views: Record<string, NodeView> = {};
    const settled = fromBoard || nodes.every((n) => n.slug in answers);
    for (const n of nodes) {
      const raw = fromBoard ? (board ?? []).filter((e) => e.live === true && tagged(e, n.slug)) : answers[n.slug];
      const shown = raw ? filterNavigatorEvents(raw, ctx) : [];
      views[n.slug] = {
        events: settled || showPartial ? shown : [],
        total: shown.length,
        live: shown.filter((e) => isEventLive(e)).length,
        loaded: raw !== undefined,
        error: raw === null ? "navigator: node read failed" : null,
      };
    }
    return { views, ready: settled || showPartial, settled };
  }, [nodes, answers, showPartial, fromBoard, board, ctx]);
}
