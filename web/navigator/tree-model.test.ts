import { describe, expect, it } from "vitest";
import { competitionsIn, filterGamesBoard, filterTopicBoard, groupTree, placeOf, type BoardFilterContext } from "./tree-model";

type Rec = Record<string, unknown>;
const NOW = new Date(2026, 5, 10, 12, 0).getTime();
const H = 3_600_000;
const iso = (t: number) => new Date(t).toISOString();
const tags = (...slugs: string[]) => slugs.map((s) => (s.includes("#") ? { id: s.split("#")[1], slug: s.split("#")[0] } : { slug: s }));

describe("sport family and competition leaf", () => {
  it.each<[string, Rec, { sport: string | null; sportLabel: string; leaf: string; leafKey: string }]>([
    ["a pill competition", { tags: tags("sports", "soccer", "epl") }, { sport: "football", sportLabel: "Soccer", leaf: "Premier League", leafKey: "football:epl" }],
    ["the code's series slug is the same pill", { tags: tags("sports", "lal") }, { sport: "football", sportLabel: "Soccer", leaf: "LaLiga", leafKey: "football:la-liga" }],
    ["the lowest order wins", { tags: tags("ncaab", "nba") }, { sport: "basketball", sportLabel: "Basketball", leaf: "NBA", leafKey: "basketball:nba" }],
    ["a family tag beyond the pills", { tags: tags("tennis", "wimbledon") }, { sport: "tennis", sportLabel: "Tennis", leaf: "Wimbledon", leafKey: "tennis:wimbledon" }],
    ["only generic tags: the slug's first word", { slug: "nba-lal-bos-2026-06-10", tags: tags("sports", "basketball") }, { sport: "basketball", sportLabel: "Basketball", leaf: "NBA", leafKey: "basketball:nba" }],
    ["a sport tag and an unknown competition", { title: "Cup: A vs B", tags: [{ slug: "sports" }, { slug: "soccer" }, { slug: "odd-cup", label: "Odd Cup" }] }, { sport: "football", sportLabel: "Soccer", leaf: "Cup", leafKey: "football:~cup" }],
    ["a sport tag id", { tags: tags("sports#100350"), series: [{ slug: "x-league", title: "X League 2026/27" }] }, { sport: "football", sportLabel: "Soccer", leaf: "X League", leafKey: "football:~x league" }],
    ["a minor sport", { tags: tags("sports", "table-tennis") }, { sport: "table-tennis", sportLabel: "Table Tennis", leaf: "Other", leafKey: "table-tennis:other" }],
    ["no sport at all", { slug: "who-wins", tags: tags("politics") }, { sport: null, sportLabel: "Other", leaf: "Other", leafKey: "other:other" }],
  ])("%s", (_name, event, want) => expect(placeOf(event)).toMatchObject(want));
});

describe("tree grouping", () => {
  it("orders sports by their pill, leaves by order then name with Other last, and events by start", () => {
    const events: Rec[] = [
      { id: "d", tags: tags("darts"), gameStartTime: iso(NOW + H) },
      { id: "n2", tags: tags("nba"), gameStartTime: iso(NOW + 3 * H) },
      { id: "x", slug: "who", tags: tags("politics") },
      { id: "s1", tags: tags("soccer", "sea"), gameStartTime: iso(NOW + 2 * H) },
      { id: "s0", tags: tags("soccer") },
      { id: "s2", tags: tags("soccer", "epl"), live: true },
      { id: "s3", tags: tags("soccer", "epl"), gameStartTime: iso(NOW + H) },
      { id: "n1", tags: tags("nba"), gameStartTime: iso(NOW + H), live: true },
    ];
    const tree = groupTree(events, { sports: true, category: "sports", now: NOW });
    const shape = tree.map((s) => [s.label, s.total, s.live, s.children!.map((l) => [l.label, l.events.map((e) => e.id)])]);
    expect(shape).toEqual([
      ["Soccer", 4, 1, [["Premier League", ["s3", "s2"]], ["Serie A", ["s1"]], ["Other", ["s0"]]]],
      ["Basketball", 2, 1, [["NBA", ["n1", "n2"]]]],
      ["Darts", 1, 0, [["Other", ["d"]]]],
      ["Other", 1, 0, [["Other", ["x"]]]],
    ]);
  });

  it("groups other categories by the first of their sub-tags they carry", () => {
    const tree = groupTree(
      [{ id: "a", tags: tags("courts") }, { id: "b", tags: tags("trump", "courts") }, { id: "c", tags: tags("weather") }],
      { sports: false, category: "politics", now: NOW },
    );
    expect(tree.map((g) => [g.label, g.events.map((e) => e.id)])).toEqual([["Trump", ["b"]], ["Courts", ["a"]], ["Other", ["c"]]]);
  });

  it("offers the competitions a list holds, in pill order", () => {
    const list = [{ tags: tags("soccer", "sea") }, { tags: tags("soccer", "epl") }, { tags: tags("nba") }];
    expect(competitionsIn(list, "soccer").map((c) => c.slug)).toEqual(["epl", "sea"]);
  });
});

describe("board-fed lists", () => {
  const ctx = (over: Partial<BoardFilterContext> = {}): BoardFilterContext => ({
    subcategory: "", related: "", dateFilter: "today", liveOnly: false, watchlistOnly: false, watchedIds: new Set(),
    excludedTagIds: [], order: "volume", sports: true, category: "sports", now: NOW, ...over,
  });
  const game = (id: string, over: Rec = {}): Rec => ({ id, slug: id, title: `${id} A vs B`, tags: tags("soccer", "epl#7"), gameStartTime: iso(NOW + H), volume: 1, ...over });
  const GAMES = [
    game("a", { volume: 5 }),
    game("b", { volume: 9 }),
    game("ended", { ended: true }),
    game("closed", { closed: true }),
    game("tomorrow", { gameStartTime: iso(NOW + 30 * H) }),
    game("live", { live: true, gameStartTime: iso(NOW - H) }),
    game("nba", { tags: tags("nba"), volume: 7 }),
    game("polyv2x", { slug: "polyv2x" }),
    game("ll", { tags: tags("soccer", "lal"), volume: 0 }),
  ];
  const ids = (l: Rec[]) => l.map((e) => e.id);

  it.each<[string, Partial<BoardFilterContext>, string[]]>([
    ["today's games by volume, the one in play too", {}, ["b", "nba", "a", "live", "ll"]],
    ["tomorrow", { dateFilter: "tomorrow" }, ["tomorrow"]],
    ["live only ignores the date", { liveOnly: true }, ["live"]],
    ["a sub-category by its family", { subcategory: "basketball" }, ["nba"]],
    ["a competition through its alias", { subcategory: "soccer", related: "la-liga" }, ["ll"]],
    ["a competition tag", { related: "epl" }, ["b", "a", "live"]],
    ["an excluded tag id", { excludedTagIds: ["7"] }, ["nba", "ll"]],
    ["the watch list", { watchlistOnly: true, watchedIds: new Set(["a"]) }, ["a"]],
    ["by title", { order: "title" }, ["a", "b", "live", "ll", "nba"]],
  ])("games: %s", (_name, over, want) => expect(ids(filterGamesBoard(GAMES, ctx(over)))).toEqual(want));

  it("topics: duplicates dropped, crypto always by 24-hour volume", () => {
    const list = [
      { id: "1", slug: "one", volume: 1, volume24hr: 30, tags: [] },
      { id: "2", slug: "two", volume: 50, volume24hr: 10, tags: [] },
      { id: "1", slug: "one", volume: 1, volume24hr: 30, tags: [] },
    ];
    expect(ids(filterTopicBoard(list, ctx({ sports: false, category: "crypto", order: "volume" })))).toEqual(["1", "2"]);
    expect(ids(filterTopicBoard(list, ctx({ sports: false, category: "politics", order: "volume" })))).toEqual(["2", "1"]);
  });
});
