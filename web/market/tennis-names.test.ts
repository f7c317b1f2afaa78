import { describe, expect, it } from "vitest";
import {
  dayOfYear,
  findSurfaceKey,
  headerNames,
  matchFormat,
  parseTournament,
  shortName,
  surfaceOf,
  tourOf,
} from "./tennis-names";

describe("tournament texts", () => {
  it.each([
    ["ITF M25+H Monastir (Singles), Tunisia 2026", { itf: true, sex: "men", keys: ["monastir"] }],
    ["W100 Trnava", { itf: true, sex: "women", keys: ["trnava"] }],
    ["ITF Heraklion", { itf: true, sex: null, keys: ["heraklion"] }],
    ["Mutua Madrid Open 2026", { itf: false, sex: null, keys: ["mutuamadridopen", "mutuamadrid"] }],
    ["St. Petersburg Open", { itf: false, sex: null, keys: ["saintpetersburgopen", "saintpetersburg"] }],
    ["Roland-Garros Women's Qualifying", { itf: false, sex: "women", keys: ["rolandgarros"] }],
    ["Men's Open Sud de France 12", { itf: false, sex: "men", keys: ["opensuddefrance", "suddefrance"] }],
    ["Zürich GP & Straße", { itf: false, sex: null, keys: ["zurichgrandprixandstrasse"] }],
  ])("reads %s", (text, want) => expect(parseTournament(text)).toEqual(want));

  it("finds keys exactly, by their edges, inside, and by a longer table key", () => {
    const table = { abcde: "hard", abcdefgh: "clay", wxyzvu: "grass", longname: "carpet" } as const;
    expect(
      ["abcde", "abcdefghij", "xxabcde", "zzwxyzvuzz", "zzabcdezz", "longna", "abcd"].map((k) => findSurfaceKey(table, k)),
    ).toEqual(["abcde", "abcdefgh", "abcde", "wxyzvu", null, "longname", null]);
  });

  it("counts days from 1 January in a 365-day year", () => {
    expect(["2026-01-01", "2024-03-01T10:00:00Z", Date.UTC(2026, 11, 31), "not a date", null].map(dayOfYear)).toEqual([
      1, 60, 365, null, null,
    ]);
  });
});

describe("surfaces", () => {
  it.each([
    ["ITF M15 Heraklion", null, "hard"],
    ["W15 Heraklion", null, "clay"],
    ["ITF Heraklion", null, "hard"],
    ["Istanbul", "2026-05-20", "clay"],
    ["Istanbul", "2026-07-09", "hard"],
    ["Istanbul", "2026-06-14", "clay"],
    ["Istanbul", null, "hard"],
    // Early January is closer to December's clay event than to February's hard one.
    ["Merida", "2026-01-02", "clay"],
    // Equally far from both events: the table gives no answer and the name rules say hard.
    ["Lyon", "2026-08-17", "hard"],
    ["Lyon", "2026-07-19", "clay"],
    ["The Championships, Wimbledon", null, "grass"],
    ["Terre Battue Classic", null, "clay"],
    ["Queen's Club", null, "grass"],
    ["Somewhere Indoors", null, "hard"],
    ["ITF W25 Madrid", "2026-07-01", "clay"],
    ["Madrid Open", "2026-04-27", "clay"],
  ])("%s on %s is %s", (tournament, startTime, want) => expect(surfaceOf({ tournament, startTime })).toBe(want));
});

describe("tour and format", () => {
  it.each([
    [{ league: "WTA" }, "WTA"],
    [{ slug: "atp-sinner-alcaraz-2026-07-01" }, "ATP"],
    [{ league: "itf", tournament: "W35 Sharm El Sheikh" }, "WTA"],
    [{ tournament: "M15 Monastir" }, "ATP"],
    [{ competition: "Ladies Championship" }, "WTA"],
    [{ competition: "W1 Series" }, "WTA"],
    [{ competition: "Davis Cup" }, "ATP"],
  ] as const)("%o is %s", (input, want) => expect(tourOf(input)).toBe(want));

  it.each([
    ["Wimbledon Men's Singles", "ATP", { bestOfSets: 5, finalSetRule: "tb10" }],
    ["Wimbledon Qualifying", "ATP", { bestOfSets: 3, finalSetRule: "tb10" }],
    ["Australian Open", "WTA", { bestOfSets: 3, finalSetRule: "tb10" }],
    ["US Open Wheelchair", "ATP", { bestOfSets: 3, finalSetRule: "tb10" }],
    ["Campus Open", "ATP", { bestOfSets: 3, finalSetRule: "tb7" }],
    ["French Open", "ATP", { bestOfSets: 5, finalSetRule: "tb10" }],
  ] as const)("%s (%s)", (comp, tour, want) => expect(matchFormat(comp, tour)).toEqual(want));
});

describe("players' names", () => {
  it("keeps the particles before the surname", () => {
    expect(["Juan Martin del Potro", "Alex de Minaur", "Iga Swiatek", "Rafa", "Botic van de Zandschulp"].map(shortName)).toEqual([
      "J. del Potro",
      "A. de Minaur",
      "I. Swiatek",
      "Rafa",
      "B. van de Zandschulp",
    ]);
  });

  it("shows surnames alone when they differ", () => {
    expect(headerNames("Jannik Sinner", "Carlos Alcaraz")).toBe("Sinner v Alcaraz");
    expect(headerNames("Karolina Pliskova", "Kristyna Pliskova")).toBe("K. Pliskova v K. Pliskova");
  });
});
