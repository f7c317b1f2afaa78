import { describe, expect, test, vi } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { withFakeVenue } from "../testing/fake-venue";
import { navigatorQuery, normalizeNavigatorFilters } from "./navigator-filters";
import { nodeCacheKey, useNodePages, type TreeNode } from "./node-pages";
import type { FilterContext } from "./event-filter";

withFakeShell();
const venue = withFakeVenue();

const params = navigatorQuery(normalizeNavigatorFilters({ todayDefaultSeeded: true })).queryParams;
const ctx: FilterContext = { isSports: false, searching: false, effectiveTag: "", eventType: "matches", dateFilter: "all", liveOnly: false, watchlistOnly: false, watchedIds: new Set() };
const row = (id: string) => ({ id, slug: id, title: id, markets: [{ groupItemTitle: "x", outcomePrices: ["0.5"] }] });

function Probe({ nodes, out, board, liveOnly = false }: { nodes: TreeNode[]; out: { v?: ReturnType<typeof useNodePages> }; board?: Record<string, unknown>[]; liveOnly?: boolean }) {
  out.v = useNodePages({ nodes, queryParams: params, eventType: "matches", liveOnly, board, ctx, enabled: true });
  return null;
}

describe("tree node pages", () => {
  test("cache keys name the node, the order and the live mode", () => {
    expect(nodeCacheKey({ kind: "league", slug: "epl" }, { ...params, excludedTagIds: ["1", "2"] }, "matches", true)).toBe("league:epl:volume:desc::1|2:matches:live");
  });

  test("pages show together once every node answered; a failure is retried once", async () => {
    venue.script({ path: "/events", answers: [
      (r) => ({ body: [row(`${r.query.tag_slug}-1`)] }),
      { status: 500, body: {} },
      (r) => ({ body: [row(`${r.query.tag_slug}-2`)] }),
    ] });
    const out: { v?: ReturnType<typeof useNodePages> } = {};
    const nodes: TreeNode[] = [{ kind: "league", slug: "epl" }, { kind: "league", slug: "nba" }];
    render(<Probe nodes={nodes} out={out} />);
    await vi.waitFor(() => expect(out.v!.settled).toBe(true));
    expect(Object.values(out.v!.views).map((v) => v.events.map((e) => e.id))).toEqual([["epl-1"], ["nba-2"]]);
    expect(venue.requestsTo("/events")[0]!.query).toMatchObject({ limit: "24" });
    expect(venue.requestsTo("/events")).toHaveLength(3);
  });

  test("live-only with a board takes the board's live games", () => {
    const out: { v?: ReturnType<typeof useNodePages> } = {};
    const board = [{ ...row("a"), live: true, tags: [{ slug: "epl" }] }, { ...row("b"), live: false, tags: [{ slug: "epl" }] }];
    act(() => {
      render(<Probe nodes={[{ kind: "league", slug: "epl" }]} out={out} board={board} liveOnly />);
    });
    expect(out.v!.views.epl!.events.map((e) => e.id)).toEqual(["a"]);
    expect(venue.requests).toHaveLength(0);
  });
});
