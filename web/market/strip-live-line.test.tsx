import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { fakeVenue, type FakeVenue } from "../testing/fake-venue";
import { setHttpTransportsForTest } from "../account/venue-http";
import { LivescoresContext, type LivescoresValue } from "./live-scores";
import { MarketStatusStrip } from "./market-window";
import { stripFootballLine } from "./market-window-model";
import type { TennisScore } from "./tennis-matrix";

withFakeShell("0xm1:::marketView");
let venue: FakeVenue;
let restore = () => {};
beforeEach(() => {
  venue = fakeVenue();
  restore = setHttpTransportsForTest({
    window: async (url) => {
      const a = await venue.handle({ method: "GET", url });
      return new Response(a.body, { status: a.status, headers: a.headers });
    },
  });
});
afterEach(() => restore());

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });

describe("the strip's football line", () => {
  it.each([
    ["before kick-off", null, { score: "v", leader: null, clock: "", live: false }],
    ["in play, home ahead", { state: "live", phase: "2H", goals: { home: 2, away: 1 }, minute: 70 }, { score: "2–1", leader: "home", clock: "70'", live: true }],
    ["at half time, level", { state: "break", phase: "HT", goals: { home: 0, away: 0 } }, { score: "0–0", leader: null, clock: "HT", live: false }],
    ["ended, away ahead", { state: "ended", phase: "FT", goals: { home: 0, away: 3 } }, { score: "0–3", leader: "away", clock: "FT", live: false }],
  ])("%s", (_, score, line) => expect(stripFootballLine(score)).toEqual(line));
});

const event = {
  id: "501",
  title: "Arsenal vs. Chelsea",
  gameId: 77,
  score: "2-0",
  period: "2H",
  live: true,
  elapsed: "70:01",
  teams: [
    { name: "Chelsea", ordering: "away" },
    { name: "Arsenal", ordering: "home" },
  ],
};
const football = { marketId: "0xm1", status: "OPEN", eventTypeId: "1", marketName: "Match Odds", event, runners: [{ selectionId: "1", runnerName: "Arsenal" }, { selectionId: "2", runnerName: "Chelsea" }] };
const tennis = { marketId: "0xm2", status: "OPEN", eventTypeId: "2", eventId: "e1", marketName: "Match Winner", event: { id: "e1", name: "Sinner v Alcaraz" }, runners: [{ selectionId: "1", runnerName: "Sinner" }, { selectionId: "2", runnerName: "Alcaraz" }] };
const relayScore: TennisScore = { setsA: 1, setsB: 0, gamesA: 3, gamesB: 2, pointsA: "40", pointsB: "15", server: "A", setScoresA: [6, 3], setScoresB: [4, 2] };
const storeRecord = { dataSource: { values: { player1SetScores: "6,1", player2SetScores: "3,0", player1PointsWon: "15", player2PointsWon: "0", serving: "2" } } };

function strip(record: Record<string, unknown>, width: number, extra: Partial<Parameters<typeof MarketStatusStrip>[0]> = {}, records: Record<string, unknown> = {}) {
  const value = { liveScoresData: records } as unknown as LivescoresValue;
  return render(
    <LivescoresContext.Provider value={value}>
      <MarketStatusStrip record={record} title="" width={width} onTrade={() => {}} tradeEnabled={false} proceeds={null} syncing={false} tennisToggle={null} betsToggle={null} {...extra} />
    </LivescoresContext.Provider>,
  );
}
const text = (view: ReturnType<typeof render>, id: string) => view.container.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;

describe("the strip's live scores", () => {
  it.each([
    ["names the sides from 700 px", 700, {}, ["Arsenal", "2–0", "Chelsea", "70'"]],
    ["shows the score alone below 700 px", 500, {}, [null, "2–0", null, "70'"]],
    ["leaves the score out below 380 px", 379, {}, [null, null, null, null]],
    ["leaves it out with live scores off", 800, { showLiveScores: false }, [null, null, null, null]],
    ["leaves it out for a market the tennis relay follows", 800, { tracked: true }, [null, null, null, null]],
  ])("football: %s", async (_, width, extra, want) => {
    (venue.state.livescores as { events: Record<string, unknown> }).events["501"] = event;
    const view = strip(football, width, extra);
    await settle();
    expect(["strip-football-home", "strip-football-score", "strip-football-away", "strip-football-clock"].map((id) => text(view, id))).toEqual(want);
    view.unmount();
  });

  it.each([
    ["the relay's score of a tracked market", 300, { tracked: true, tennisScore: relayScore }, {}, "40"],
    ["the store's record from 520 px with live scores on", 520, { showLiveScores: true }, { e1: storeRecord }, "15"],
    ["no store record below 520 px", 519, { showLiveScores: true }, { e1: storeRecord }, null],
    ["no store record with live scores not on", 800, {}, { e1: storeRecord }, null],
  ])("tennis: %s", (_, width, extra, records, firstPoints) => {
    const view = strip(tennis, width, extra, records);
    const points = view.container.querySelector('[data-testid="strip-tennis"] .pm-score-points');
    expect(points?.textContent ?? null).toBe(firstPoints);
  });

  it("counts down to the start only without a tennis score", () => {
    const later = { ...tennis, marketStartTime: new Date(Date.now() + 2 * 3_600_000).toISOString() };
    expect(text(strip(later, 600), "market-countdown")).toMatch(/^\d\d:\d\d:\d\d$/);
    expect(text(strip(later, 600, { tracked: true, tennisScore: relayScore }), "market-countdown")).toBeNull();
  });

  it.each([
    ["SUSPENDED", "Suspended"],
    ["CLOSED", "Closed"],
  ])("names a %s market's status in place of the Trade button", (status, shown) => {
    const view = strip({ ...football, status }, 600);
    expect([text(view, "market-status-text"), text(view, "market-trade")]).toEqual([shown, null]);
  });
});
