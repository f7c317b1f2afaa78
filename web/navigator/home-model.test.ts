import { describe, expect, it } from "vitest";
import {
  competitionLabel,
  eventStatus,
  layoutItems,
  orderGroups,
  pinnedGroupsOnLoad,
  sortBoardEvents,
  togglePinned,
  volumeText,
  volumeWeight,
} from "./home-model";

const NOW = Date.UTC(2026, 2, 3, 12, 0, 0);
const MIN = 60_000;
const iso = (t: number) => new Date(t).toISOString();

describe("the event's time line", () => {
  it.each([
    ["starts in 59 minutes", { startTime: iso(NOW + 59 * MIN) }, "in 59m", "accent"],
    ["starts in 90 minutes", { startTime: iso(NOW + 90 * MIN) }, "in 1h 30m", "accent"],
    ["starts in 2 hours", { startTime: iso(NOW + 120 * MIN) }, "in 2h", "accent"],
    ["starts in 30 seconds", { startTime: iso(NOW + 30_000) }, "in <1m", "accent"],
    ["live with a score", { live: true, score: "2-1" }, "Live 2-1", "live"],
    ["live football with its clock", { live: true, score: "2-1", period: "2H", elapsed: "67:12" }, "67' 2-1", "live"],
    ["live tennis in set 3", { live: true, score: "6-4, 3-6, 2-1", period: "S3" }, "Set 3 6-4 3-6 2-1", "live"],
    ["started match within six hours", { title: "A vs B", gameStartTime: iso(NOW - 30 * MIN) }, "Live", "live"],
    ["started, ends within 48 h", { startDate: iso(NOW - 86_400_000), endDate: iso(NOW + 3 * 60 * MIN) }, "Ends in 3h", "muted"],
    ["ended 2 hours ago", { startDate: iso(NOW - 86_400_000), endDate: iso(NOW - 120 * MIN) }, "Ended 2h ago", "muted"],
    ["far ahead", { startTime: iso(Date.UTC(2026, 5, 9, 12)) }, "Jun 9, 2026", "muted"],
  ])("%s", (_name, event, text, colour) => expect(eventStatus(event, NOW)).toEqual({ text, colour }));
  it("nothing without times", () => expect(eventStatus({}, NOW)).toBeNull());
});

describe("competition label and flag", () => {
  it.each([
    ["a Serie A title prefix without tags", { title: "Serie A: Inter vs Milan" }, "Serie A", "it"],
    ["a labelled tag beats generic ones", { tags: [{ slug: "soccer", label: "Soccer" }, { slug: "epl", label: "EPL" }] }, "Premier League", "gb-eng"],
    ["an unknown prefix is its own label", { title: "Copa Sudamericana: A vs B" }, "Copa Sudamericana", null],
    ["a long mixed-case tag", { tags: [{ slug: "x1", label: "ABC" }, { slug: "super-cup", label: "Super Cup" }] }, "Super Cup", null],
    ["the first specific tag", { tags: [{ slug: "rewards-x", label: "Rewards" }, { slug: "abc", label: "ABC" }] }, "ABC", null],
    ["a series title without its season", { series: [{ slug: "bundesliga-2025", title: "Bundesliga 2025/26" }] }, "Bundesliga", "de"],
    ["a flag from the slug's first word", { slug: "ucl-rma-bar-2026-03-03" }, null, "eu"],
  ])("%s", (_name, event, label, flag) => expect(competitionLabel(event)).toEqual({ label, flagCode: flag }));
});

describe("pinned market groups", () => {
  it.each([
    ["nothing stored", null, null, ["Moneyline / Match Odds", "To Advance"], true],
    ["a list from before the default gains To Advance once", '["Totals"]', null, ["Totals", "To Advance"], true],
    ["after the migration, a removal sticks", '["Totals"]', "true", ["Totals"], false],
    ["a list already holding it", '["To Advance","Totals"]', null, ["To Advance", "Totals"], true],
    ["garbage", "{", null, ["Moneyline / Match Odds", "To Advance"], true],
  ])("%s", (_name, stored, migrated, list, write) => expect(pinnedGroupsOnLoad(stored, migrated)).toEqual({ list, migrated: true, write }));

  it("orders the moneyline first, pins in pin order, the rest by name", () => {
    const groups = ["Totals", "Spreads", "To Advance", "Moneyline / Match Odds", "BTTS", "Corners 10"].map((name) => ({ name }));
    const pins = togglePinned(togglePinned(["Spreads", "Totals"], "Totals"), "To Advance");
    expect(orderGroups(groups, pins).map((g) => g.name)).toEqual(["Moneyline / Match Odds", "Spreads", "To Advance", "BTTS", "Corners 10", "Totals"]);
  });
});

it.each([
  [999.6, "$1000", "plain"],
  [12_345, "$12K", "plain"],
  [500_000, "$500K", "bold"],
  [1_250_000, "$1.3M", "hot"],
  [2_060_000_000, "$2.1B", "hot"],
])("volume %d reads %s (%s)", (v, text, weight) => expect([volumeText(v), volumeWeight(v)]).toEqual([text, weight]));

it("sorts board lists with missing keys last and ties in input order", () => {
  const rows = [{ id: 1, volume: 5 }, { id: 2 }, { id: 3, volume: 9 }, { id: 4, volume: 5 }, { id: 5, title: "b2" }, { id: 6, title: "B10" }];
  expect(sortBoardEvents(rows, "volume", "topics").map((e) => e.id)).toEqual([3, 1, 4, 2, 5, 6]);
  expect(sortBoardEvents(rows, "nonsense", "topics").map((e) => e.id)).toEqual([3, 1, 4, 2, 5, 6]);
  expect(sortBoardEvents(rows, "title", "topics").map((e) => e.id)).toEqual([5, 6, 1, 2, 3, 4]);
});

it("lays out matches, competition boxes (others last), a featured future and plain cards", () => {
  const match = (id: string, title: string, tags: unknown[] = []) => ({
    id, title, tags, markets: [{ outcomes: '["A","B"]', outcomePrices: '["0.4","0.6"]', sportsMarketType: "moneyline" }],
  });
  const future = (id: string, volume: number) => ({ id, title: `Winner ${id}`, volume, markets: [{ question: "X", groupItemTitle: "X", outcomes: '["Yes","No"]', outcomePrices: '["0.3","0.7"]' }] });
  const events = [match("m1", "A vs B"), match("m2", "A vs B", [{ slug: "epl", label: "EPL" }]), future("f1", 2e6), future("f2", 3e6), { id: "c1", title: "Plain" }];
  expect(layoutItems(events, { sports: true, groupByCompetition: true, grid: true }).map((i) => [i.key, i.kind === "future" ? i.featured : "events" in i ? i.events.length : 0])).toEqual([
    ["box-premier league", 1], ["future-f1", true], ["future-f2", false], ["card-c1", 0], ["box-other", 1],
  ]);
  expect(layoutItems(events.slice(0, 1), { sports: true, groupByCompetition: false, grid: true })[0]!.key).toBe("match-m1");
});
