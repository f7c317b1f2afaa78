import { describe, expect, it } from "vitest";
import { badgeAddress, eventTeams, isSameMarket, teamLogos } from "./event-teams";

describe("event sides", () => {
  it.each([
    [{ id: 7, name: "A vs B - Final" }, { home: "A", away: "B", eventId: "7" }],
    [{ name: "A v B v C" }, null],
    [{ title: "Lakers @ Celtics" }, { home: "Lakers", away: "Celtics" }],
    [{ name: "Ajax VS. PSV" }, { home: "Ajax", away: "PSV" }],
    [{ name: "Nadal v. Federer - Set 1" }, { home: "Nadal", away: "Federer" }],
    [{ name: " vs B" }, null],
    [{ name: "Avs B" }, null],
    [{ id: "e1", sports: { teams: [{ name: "H", ordering: "home" }, { name: "W", ordering: "away" }] }, name: "x" }, { home: "H", away: "W", eventId: "e1" }],
    [null, null],
  ])("%j has sides %j", (event, want) => expect(eventTeams(event)).toStrictEqual(want));
});

describe("crests", () => {
  const relay = "https://relay.example/";
  const logo = "https://polymarket-upload.s3.us-east-2.amazonaws.com/ars.png";
  it.each([
    [logo, `https://relay.example/badge?u=${encodeURIComponent(logo)}`],
    ["https://cdn.polymarket.com/a.png", "https://relay.example/badge?u=https%3A%2F%2Fcdn.polymarket.com%2Fa.png"],
    ["http://cdn.polymarket.com/a.png", null],
    ["https://polymarket.com.evil.net/a.png", null],
    ["https://evil.net/?polymarket.com", null],
    ["javascript:alert(1)", null],
    ["a.png", null],
  ])("logo %s loads as %s", (l, want) => expect(badgeAddress(l, relay)).toBe(want));

  it("gives the badge addresses of the sides, nothing when neither has one", () => {
    const teams = (h: string, a?: string) => ({ teams: [{ ordering: "home", logo: h }, { ordering: "away", logo: a }] });
    expect(teamLogos(teams(logo), relay)).toEqual({ home: `https://relay.example/badge?u=${encodeURIComponent(logo)}`, away: null });
    expect(teamLogos(teams("http://x/y.png"), relay)).toBeNull();
    expect(teamLogos({}, relay)).toBeNull();
  });
});

it.each([
  [{ marketId: "1" }, { id: 1 }, true],
  [{ conditionId: "0xab", marketId: "2" }, { conditionId: "0xab", marketId: "3" }, true],
  [{ marketId: "1" }, { marketId: "2" }, false],
  [{}, {}, false],
  [null, { id: 1 }, false],
])("markets %j and %j are the same: %s", (a, b, want) => expect(isSameMarket(a, b)).toBe(want));
