import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, render, withFakeShell } from "../shell/test-render";
import { fakeVenue, type FakeVenue } from "../testing/fake-venue";
import { setHttpTransportsForTest } from "../account/venue-http";
import { eventTeams, teamLogos } from "./event-teams";
import { setRelayTransportForTests } from "./live-relay";
import { resetTennisTrackerForTests, useFootballLiveScore, useTennisLiveScore, type ScoredMarket } from "./live-scores";

withFakeShell("main");
let venue: FakeVenue;
let restore = () => {};
beforeEach(() => {
  venue = fakeVenue();
  resetTennisTrackerForTests();
  setRelayTransportForTests(async (url) => {
    const a = await venue.handle({ method: "GET", url });
    return { ok: a.status === 200, status: a.status, text: async () => a.body, json: async () => JSON.parse(a.body) };
  });
  restore = setHttpTransportsForTest({
    window: async (url) => {
      const a = await venue.handle({ method: "GET", url });
      return new Response(a.body, { status: a.status, headers: a.headers });
    },
  });
});
afterEach(() => {
  restore();
  setRelayTransportForTests(null);
  resetTennisTrackerForTests();
});

const settle = () => act(async () => { for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0)); });

function TennisLine({ market }: { market: ScoredMarket }) {
  const s = useTennisLiveScore({ market });
  return <span>{s ? `${s.gamesA}-${s.gamesB} ${s.server}` : "none"}</span>;
}

describe("the current market's tennis score", () => {
  const market: ScoredMarket = {
    conditionId: "0xc1",
    event: { id: "e1" },
    runners: [{ runnerName: "Jannik Sinner" }, { runnerName: "Carlos Alcaraz" }],
  };
  const match = {
    eventId: "e1",
    players: { p1: "Carlos Alcaraz", p2: "Jannik Sinner" },
    reply: { sets: { p1: 0, p2: 0 }, games: { p1: 3, p2: 1 }, points: { p1: "0", p2: "0" }, server: "p2" },
  };

  it("polls only a market the relay follows and turns the sides to the runners", async () => {
    Object.assign(venue.state.livescores as object, { ids: ["0xother"], matches: [match] });
    const view = render(<TennisLine market={market} />);
    await settle();
    expect([view.container.textContent, venue.requestsTo("/score").length]).toEqual(["none", 0]);
    view.unmount();

    // A fresh window with nothing shared yet.
    window.localStorage.clear();
    resetTennisTrackerForTests();
    Object.assign(venue.state.livescores as object, { ids: ["0xc1"], rev: "r2" });
    const tracked = render(<TennisLine market={market} />);
    await settle();
    expect(tracked.container.textContent).toBe("1-3 A");
  });
});

function FootballLine({ market }: { market: ScoredMarket }) {
  const { fixture, score, crests } = useFootballLiveScore({ market });
  return <span>{JSON.stringify([fixture, score && [score.state, score.goals], crests])}</span>;
}

describe("the current market's football score", () => {
  it("names the fixture from the event and reads its game record", async () => {
    const event = {
      id: "501",
      title: "Arsenal vs. Chelsea",
      gameId: 77,
      score: "2-0",
      period: "2H",
      live: true,
      elapsed: "70:01",
      teams: [{ name: "Chelsea", ordering: "away", logo: "c.png" }, { name: "Arsenal", ordering: "home", logo: "a.png" }],
    };
    (venue.state.livescores as { events: Record<string, unknown> }).events["501"] = event;
    const view = render(<FootballLine market={{ event }} />);
    await settle();
    expect(JSON.parse(view.container.textContent!)).toEqual([
      { home: "Arsenal", away: "Chelsea", eventId: "501" },
      ["live", { home: 2, away: 0 }],
      { home: "a.png", away: "c.png" },
    ]);
  });

  it.each([
    [{ teams: [{ name: "Lazio", ordering: "home" }], title: "Roma vs. Lazio" }, { home: "Roma", away: "Lazio" }],
    [{ name: "Serie A: Inter v Milan" }, { home: "Inter", away: "Milan" }],
    [{ title: "Who wins the league?" }, null],
  ])("sides of %o", (event, want) => expect(eventTeams(event)).toEqual(want));

  it("has no crests without teams", () => expect(teamLogos({})).toEqual({ home: null, away: null }));
});
