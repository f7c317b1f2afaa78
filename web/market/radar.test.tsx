import { afterEach, describe, expect, test, vi } from "vitest";
import { act, cleanup, render } from "../shell/test-render";
import { frameHeightOf, parseRadarMappings, radarLayout, radarMappingsPath, radarSportId, readRadarPageParams, sportFamily, statsWindowPlace, widgetFrameUrl } from "./radar";
import { placeStatsWindow, RadarPage, readSortInWindowOnOpen, WidgetFrame } from "./radar-page";
import { fetchRadarMappings } from "./radar-mappings";

afterEach(cleanup);

describe("mapping list", () => {
  test.each([
    ["Tennis ", { sportId: "5", sportRefId: "2" }],
    ["ATP", { sportId: "5", sportRefId: "2" }],
    ["soccer", { sportId: "1", sportRefId: "1" }],
    ["", { sportId: "1", sportRefId: "1" }],
    [undefined, { sportId: "1", sportRefId: "1" }],
    ["basketball", { sportId: "2", sportRefId: "7522" }],
    ["cricket", null],
  ])("family %j maps to %j", (family, want) => {
    expect(sportFamily(family)).toEqual(want);
  });

  test("polymarket items need both ids and a known family; other lists map to football", () => {
    const poly = parseRadarMappings(
      [
        { polymarketEventId: "e1", srId: "m1", srTournamentId: "t9", sportFamily: "Tennis " },
        { polymarketEventId: "e2", srId: "m2", sportFamily: "cricket" },
        { polymarketEventId: "e3", srId: "m3" },
        { polymarketEventId: "e4" },
        null,
      ],
      true,
    );
    expect(poly).toEqual({
      e1: { matchId: "m1", uniqueTournamentId: "t9", sportId: "5", sportRefId: "2" },
      e3: { matchId: "m3", uniqueTournamentId: "1032", sportId: "1", sportRefId: "1" },
    });
    expect(parseRadarMappings([{ id: 7, srId: "x" }], false)).toEqual({ 7: { matchId: "x", uniqueTournamentId: "1032", sportId: "1", sportRefId: "1" } });
    expect(parseRadarMappings({ not: "a list" }, true)).toEqual({});
    expect([radarMappingsPath("PolyMarket"), radarMappingsPath("other")]).toEqual(["/polymarket/live", "/live"]);
    expect(["1", "2", "7522", "4"].map(radarSportId)).toEqual(["1", "5", "2", "1"]);
  });

  test("a failed fetch keeps the old map, a body that is not a list empties it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const urls: string[] = [];
    expect(await fetchRadarMappings("polymarket", async (u) => (urls.push(u), { status: 503, data: [] }))).toBeNull();
    expect(await fetchRadarMappings("x", async (u) => (urls.push(u), { status: 200, data: "nope" }))).toEqual({});
    expect(urls).toEqual(["https://relay.quorvellan.live/v1/polymarket/live", "https://relay.quorvellan.live/v1/live"]);
  });
});

describe("page and frame addresses", () => {
  test.each([
    ["?matchId=5&language=pt-BR", { matchId: "5", uniqueTournamentId: "1032", sportId: "1", sportRefId: "1", language: "pt" }],
    ["?matchId=5&sportId=5&language=ES", { matchId: "5", uniqueTournamentId: "1032", sportId: "5", sportRefId: "5", language: "es" }],
    ["?sportId=2&sportRefId=7522&uniqueTournamentId=9", { matchId: "", uniqueTournamentId: "9", sportId: "2", sportRefId: "7522", language: "en" }],
  ])("%s", (search, want) => {
    expect(readRadarPageParams(search)).toEqual(want);
  });

  test("the frame address carries the widget as JSON and only the given ids", () => {
    const url = new URL(widgetFrameUrl({ name: "match.scoreboard", options: { disableMatchInfo: true } }, { matchId: "5", sportId: "", language: "pt" }), "app://localhost/");
    expect(url.pathname).toBe("/radar-frame.html");
    expect(JSON.parse(url.searchParams.get("widget")!)).toEqual({ name: "match.scoreboard", options: { disableMatchInfo: true } });
    expect([...url.searchParams.keys()]).toEqual(["widget", "matchId", "language"]);
  });

  test.each([
    [{ source: "sr-widget-frame", height: 9_000 }, 4_000],
    [{ source: "sr-widget-frame", height: 10 }, 120],
    [{ source: "sr-widget-frame", height: 300.2 }, 301],
    [{ source: "other", height: 300 }, null],
    [{ source: "sr-widget-frame", height: "300" }, null],
    ["sr-widget-frame", null],
  ])("height report %j sets %j", (data, want) => {
    expect(frameHeightOf(data)).toBe(want);
  });
});

describe("layouts and frames", () => {
  test("tennis shows its three fixed widgets, then the tabs; other keys use the football layout", () => {
    const { container } = render(<RadarPage search="?matchId=42&sportRefId=2&language=it" />);
    const frames = [...container.querySelectorAll("iframe")];
    expect(frames.map((f) => f.dataset.widget)).toEqual(["match.scoreboard", "match.momentum", "match.lmt", "match.generalStatistics"]);
    expect(frames.every((f) => f.getAttribute("sandbox") === "allow-scripts" && f.title === "Match statistics")).toBe(true);
    expect([...container.querySelectorAll('[role="tab"]')].map((b) => b.textContent)).toEqual(["stats", "match"]);
    expect(radarLayout("7522").name).toBe("Football");
    expect(document.title).toBe("Match 42 Details");
  });

  test("without a match id the page says so", () => {
    const { container } = render(<RadarPage search="" />);
    expect(container.textContent).toContain("Radar - No Match");
    expect(container.textContent).toContain("No Match ID Provided");
    expect(container.querySelector("iframe")).toBeNull();
  });

  test("a height message counts only from the frame's own window with the widget tag", () => {
    const { container } = render(
      <div>
        <WidgetFrame config="match.lmt" ctx={{ matchId: "1", language: "en" }} />
        <WidgetFrame config="match.momentum" ctx={{ matchId: "1", language: "en" }} />
      </div>,
    );
    const [a, b] = [...container.querySelectorAll("iframe")];
    const post = (source: Window | null, data: unknown) => act(() => window.dispatchEvent(new MessageEvent("message", { data, source })));
    post(b!.contentWindow, { source: "sr-widget-frame", height: 640 });
    post(a!.contentWindow, { source: "elsewhere", height: 900 });
    post(window, { source: "sr-widget-frame", height: 900 });
    expect([a!.style.height, b!.style.height]).toEqual(["120px", "640px"]);
    post(a!.contentWindow, { source: "sr-widget-frame", height: 9_000 });
    expect(a!.style.height).toBe("4000px");
  });
});

describe("placement", () => {
  const monitor = { x: 0, y: 0, width: 1_920, height: 1_080 };
  test.each([
    ["no other window: the monitor's corner", [], { x: 0, y: 0 }],
    ["right of the right-most window when it fits", [{ x: 0, y: 40, width: 600, height: 800 }, { x: 600, y: 0, width: 400, height: 800 }], { x: 1_000, y: 0 }],
    ["three windows edge to edge leaving no room: cascaded to left + 90", [0, 640, 1_280].map((x) => ({ x, y: 0, width: 640, height: 800 })), { x: 90, y: 0 }],
  ])("%s", (_name, others, want) => {
    expect(statsWindowPlace(monitor, others, 326)).toEqual(want);
  });

  test("the page sizes itself to the monitor and places itself in logical units", async () => {
    const calls: string[] = [];
    await placeStatsWindow({
      ownLabel: "radar-1",
      sortInWindowOnOpen: true,
      monitor: async () => ({ x: 0, y: 0, width: 3_840, height: 2_160, scale: 2 }),
      windows: async () => [
        { label: "main", minimized: false, x: 0, y: 0, width: 3_000, height: 1_000 },
        { label: "radar-1", minimized: false, x: 0, y: 0, width: 652, height: 1_000 },
        { label: "m:::marketView", minimized: false, x: 0, y: 0, width: 1_200, height: 1_000 },
        { label: "m2:::marketView", minimized: true, x: 2_000, y: 0, width: 1_200, height: 1_000 },
      ],
      ownWidth: async () => 652,
      setHeight: async (h) => void calls.push(`height ${h}`),
      setPosition: async (x, y) => void calls.push(`at ${x},${y}`),
      log: () => undefined,
    });
    expect(calls).toEqual(["height 1032", "at 600,0"]);
    expect([readSortInWindowOnOpen('{"global":{"sortInWindowOnOpen":false}}'), readSortInWindowOnOpen("{bad"), readSortInWindowOnOpen(null)]).toEqual([false, true, true]);
  });
});
