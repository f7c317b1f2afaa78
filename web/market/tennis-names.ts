// What a tennis market's names say about the match: the tournament with its surface, the tour,
// the format, and the players' short names. Pure functions of texts and dates.
import type { FinalSetRule } from "./tennis-model";

export type Surface = "hard" | "clay" | "grass" | "carpet";
export type Sex = "men" | "women";
export type Tour = "ATP" | "WTA";

// ---- tournament texts --------------------------------------------------------------------------

export function normaliseTournamentKey(text: string): string {
  return text
    .replace(/\b(St|Ste)\b\.?\s+/gi, (_m, w: string) => (w.toLowerCase() === "ste" ? "Sainte " : "Saint "))
    .replace(/\bGP\b/g, "Grand Prix")
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/ß/g, "ss")
    .replace(/&/g, "and")
    .replace(/[^a-z0-9]/g, "");
}

// Whole words, with letters, digits and the apostrophe counting as word characters.
const word = (alternatives: string) => new RegExp(`(?<![\\p{L}\\p{N}'’])(?:${alternatives})(?![\\p{L}\\p{N}'’])`, "giu");
const MEN_WORDS = word("men['’]s|mens|men|boys|atp");
const WOMEN_WORDS = word("women['’]s|womens|women|girls|ladies|wta");
const ITF_GRADE = /^(?:ITF\s+)?([MW])\d{2,3}\+?H?(?![\p{L}\p{N}])/iu;
const DROPPED_WORDS = word(
  "itf|atp|wta|men['’]s|mens|men|women['’]s|womens|women|boys|girls|junior|juniors|wheelchair|qualification|qualifying",
);
const STEM_WORDS = word("open|challenger|international|cup|trophy|classic|tennis");

export interface TournamentReading {
  itf: boolean;
  sex: Sex | null;
  keys: string[];
}

export function parseTournament(text: string): TournamentReading {
  const raw = String(text ?? "").trim();
  const grade = ITF_GRADE.exec(raw);
  const itf = grade !== null || /^ITF(?![\p{L}\p{N}])/iu.test(raw);
  let sex: Sex | null = null;
  if (grade) sex = grade[1]!.toUpperCase() === "M" ? "men" : "women";
  else if (new RegExp(MEN_WORDS).test(raw)) sex = "men";
  else if (new RegExp(WOMEN_WORDS).test(raw)) sex = "women";

  let name = raw.replace(/\(\s*(?:doubles|singles)\s*\)/gi, "");
  const comma = name.indexOf(",");
  if (comma >= 0) name = name.slice(0, comma);
  name = name
    .replace(ITF_GRADE, "")
    .replace(DROPPED_WORDS, " ")
    .replace(/(?<![\p{L}\p{N}])(?:19|20)\d\d(?![\p{L}\p{N}])/gu, " ")
    .trim()
    .replace(/(?<![\p{L}\p{N}])\d{1,2}$/u, "")
    .trim();
  const keys: string[] = [];
  const full = normaliseTournamentKey(name);
  if (full) keys.push(full);
  const stem = normaliseTournamentKey(name.replace(STEM_WORDS, " "));
  if (stem && stem !== full) keys.push(stem);
  return { itf, sex, keys };
}

// ---- surface tables ----------------------------------------------------------------------------

// [surface, first day, last day], days counted from 1 January as day 1 in a 365-day year.
export type DayWindow = readonly [Surface, number, number];
export type SurfaceValue = Surface | readonly DayWindow[];
export type SurfaceEntry = SurfaceValue | { readonly men: SurfaceValue; readonly women: SurfaceValue };

const days = (...w: DayWindow[]): readonly DayWindow[] => Object.freeze(w);

const keysOf = (surface: Surface, keys: string): Record<string, SurfaceEntry> =>
  Object.fromEntries(keys.split(/\s+/).filter(Boolean).map((k) => [k, surface]));

// Main-tour and challenger events. The rows with day windows are towns whose events change
// surface through the year.
export const MAIN_TOUR_SURFACES: Readonly<Record<string, SurfaceEntry>> = Object.freeze({
  wimbledon: "grass",
  wimbledonchampionships: "grass",
  rolandgarros: "clay",
  australianopen: "hard",
  queensclubchampionships: "grass",
  alicante: days(["clay", 82, 82], ["hard", 348, 348]),
  bratislava: days(["clay", 159, 159], ["hard", 306, 306]),
  chisinau: days(["clay", 145, 145], ["hard", 334, 334]),
  istanbul: days(["clay", 124, 138], ["hard", 194, 250]),
  lexusnottingham: days(["hard", 5, 5], ["grass", 187, 187]),
  lexusnottinghamchallenger: days(["hard", 5, 5], ["grass", 187, 187]),
  lyon: days(["clay", 159, 159], ["hard", 292, 292]),
  merida: days(["hard", 54, 54], ["clay", 348, 348]),
  nottingham: days(["hard", 5, 5], ["grass", 166, 187]),
  oeiras: days(["hard", 19, 47], ["clay", 103, 131]),
  ostrava: days(["hard", 33, 33], ["clay", 117, 117]),
  porto: days(["clay", 243, 243], ["hard", 264, 271]),
  prague: days(["hard", 201, 201], ["clay", 222, 222]),
  saopaulo: days(["clay", 82, 82], ["hard", 257, 257]),
  stuttgart: days(["clay", 103, 103], ["grass", 159, 159]),
  stuttgartopen: days(["clay", 103, 103], ["grass", 159, 159]),
  ...keysOf(
    "hard",
    `usopen indianwells bnpparibasopen miami miamiopen cincinnati shanghai shanghaimasters paris
     parismasters rolexparismasters canada montreal toronto nationalbankopen doha qatar dubai acapulco
     mexicanopen adelaide brisbane auckland hongkong montpellier rotterdam marseille delraybeach dallas
     loscabos atlanta washington citiopen winstonsalem tokyo beijing chinaopen vienna basel
     swissindoors stockholm antwerp metz chengdu zhuhai astana sofia guadalajara monterrey
     ningbo wuhan osaka seoul huahin linz abudhabi sandiego sanjose cleveland granby atpfinals
     turin daviscup unitedcup hobart`,
  ),
  ...keysOf(
    "clay",
    `frenchopen montecarlo montecarlomasters madrid madridopen mutuamadridopen rome italianopen
     internazionalibnlditalia barcelona hamburg gstaad kitzbuhel umag bastad munich geneva estoril
     houston marrakech buenosaires argentinaopen riodejaneiro rioopen santiago cordoba banjaluka
     charleston rabat strasbourg palermo budapest warsaw bogota parma cagliari bucharest
     iasi aixenprovence bordeaux`,
  ),
  ...keysOf("grass", "halle eastbourne shertogenbosch mallorca newport birmingham berlin badhomburg ilkley surbiton"),
});

// Events of the international federation's lower tiers.
export const ITF_SURFACES: Readonly<Record<string, SurfaceEntry>> = Object.freeze({
  hurghada: days(["hard", 5, 138], ["grass", 159, 159], ["hard", 236, 257]),
  madrid: days(["hard", 117, 117], ["clay", 159, 243]),
  maribor: days(["hard", 75, 75], ["clay", 236, 236]),
  orlando: days(["hard", 33, 33], ["clay", 103, 110], ["hard", 306, 306]),
  orlandofl: days(["hard", 33, 33], ["clay", 103, 110], ["hard", 306, 306]),
  prague: days(["hard", 40, 40], ["clay", 229, 229]),
  sumter: days(["hard", 152, 152], ["clay", 299, 299]),
  thehague: days(["hard", 47, 47], ["clay", 187, 187]),
  trnava: days(["hard", 54, 61], ["clay", 131, 131]),
  heraklion: Object.freeze({ men: "hard", women: "clay" }),
  ...keysOf("hard", "monastir sharmelsheikh cancun manacor jakarta"),
  ...keysOf("clay", "antalya santamargherita tabarka"),
});

// An exact key wins; then the longest table key (5 characters or more) that the key begins or
// ends with, or (6 or more) that it holds; then, for a key of 6 or more, the shortest table key
// that begins or ends with it.
export function findSurfaceKey(table: Readonly<Record<string, SurfaceEntry>>, key: string): string | null {
  if (!key) return null;
  if (Object.prototype.hasOwnProperty.call(table, key)) return key;
  const names = Object.keys(table);
  let best: string | null = null;
  for (const k of names) {
    const edge = k.length >= 5 && (key.startsWith(k) || key.endsWith(k));
    const inside = k.length >= 6 && key.includes(k);
    if ((edge || inside) && (best === null || k.length > best.length)) best = k;
  }
  if (best !== null || key.length < 6) return best;
  for (const k of names)
    if ((k.startsWith(key) || k.endsWith(key)) && (best === null || k.length < best.length)) best = k;
  return best;
}

const MONTH_OFFSETS = [0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334];

// The day of the year (1 January is 1) of a start time: a text beginning with a year, month and
// day is read as that date; any other text, number or date by its UTC month and day.
export function dayOfYear(start: unknown): number | null {
  if (start === null || start === undefined || start === "") return null;
  if (typeof start === "string") {
    const m = /^(\d{4})-(\d{1,2})-(\d{1,2})/.exec(start);
    if (m) {
      const month = Number(m[2]);
      const day = Number(m[3]);
      return month >= 1 && month <= 12 && day >= 1 && day <= 31 ? MONTH_OFFSETS[month - 1]! + day : null;
    }
  }
  const date = start instanceof Date ? start : new Date(typeof start === "number" ? start : String(start));
  if (Number.isNaN(date.getTime())) return null;
  return MONTH_OFFSETS[date.getUTCMonth()]! + date.getUTCDate();
}

function windowDistance([, first, last]: DayWindow, day: number): number {
  let best = Infinity;
  for (const shift of [-365, 0, 365]) {
    const d = day + shift;
    best = Math.min(best, Math.max(first - 3 - d, 0, d - last - 10));
  }
  return best;
}

function resolveValue(value: SurfaceValue, day: number | null): Surface | null {
  if (typeof value === "string") return value;
  if (day === null) return null;
  let best: Surface | null = null;
  let bestDistance = Infinity;
  let tied = false;
  for (const w of value) {
    const d = windowDistance(w, day);
    if (d < bestDistance) {
      bestDistance = d;
      best = w[0];
      tied = false;
    } else if (d === bestDistance && w[0] !== best) tied = true;
  }
  return tied ? null : best;
}

export function resolveSurfaceEntry(entry: SurfaceEntry, day: number | null, sex: Sex | null): Surface | null {
  if (typeof entry === "string" || Array.isArray(entry)) return resolveValue(entry as SurfaceValue, day);
  const split = entry as { men: SurfaceValue; women: SurfaceValue };
  if (sex) return resolveValue(split[sex], day);
  const men = resolveValue(split.men, day);
  return men !== null && men === resolveValue(split.women, day) ? men : null;
}

const CLAY_NAME = /(?<![\p{L}\p{N}])(?:clay|roland|french|terre|garros)/iu;
const GRASS_NAME = /(?<![\p{L}\p{N}])(?:grass|wimbledon|halle|queen|s-hertog|eastbourne)/iu;

export function surfaceOf({
  tournament,
  competition,
  startTime,
}: {
  tournament?: string | null;
  competition?: string | null;
  startTime?: unknown;
}): Surface {
  const reading = parseTournament(tournament || competition || "");
  const tables = reading.itf ? [ITF_SURFACES, MAIN_TOUR_SURFACES] : [MAIN_TOUR_SURFACES, ITF_SURFACES];
  const day = dayOfYear(startTime);
  for (const table of tables)
    for (const key of reading.keys) {
      const found = findSurfaceKey(table, key);
      if (found === null) continue;
      const surface = resolveSurfaceEntry(table[found]!, day, reading.sex);
      if (surface) return surface;
      return surfaceByName(tournament || competition || "");
    }
  return surfaceByName(tournament || competition || "");
}

function surfaceByName(name: string): Surface {
  if (CLAY_NAME.test(name)) return "clay";
  if (GRASS_NAME.test(name)) return "grass";
  return "hard";
}

// ---- tour and format ---------------------------------------------------------------------------

export function tourOf({
  league,
  slug,
  eventSlug,
  tournament,
  competition,
}: {
  league?: string | null;
  slug?: string | null;
  eventSlug?: string | null;
  tournament?: string | null;
  competition?: string | null;
}): Tour {
  const fromSlug = (s?: string | null) => /^(atp|wta|itf)-/i.exec(s ?? "")?.[1];
  const l = String(league || fromSlug(slug) || fromSlug(eventSlug) || "").toLowerCase();
  if (l === "wta") return "WTA";
  if (l === "atp") return "ATP";
  const sex = parseTournament(tournament ?? "").sex;
  if (sex === "women") return "WTA";
  if (sex === "men") return "ATP";
  return /(?<![\p{L}\p{N}])(?:wta|women|ladies|girls|w\d)(?![\p{L}\p{N}])/iu.test(competition ?? "") ? "WTA" : "ATP";
}

const SLAM = /australian open|wimbledon|(?<![\p{L}\p{N}])us open|roland|french open/iu;
const NOT_MAIN_DRAW = /(?<![\p{L}\p{N}])(?:qualif|junior|boys|girls|wheelchair|legends)/iu;

export function matchFormat(competition: string, tour: Tour): { bestOfSets: 3 | 5; finalSetRule: FinalSetRule } {
  const slam = SLAM.test(competition ?? "");
  return {
    finalSetRule: slam ? "tb10" : "tb7",
    bestOfSets: tour === "ATP" && slam && !NOT_MAIN_DRAW.test(competition ?? "") ? 5 : 3,
  };
}

// ---- players' names ----------------------------------------------------------------------------

const PARTICLES = new Set(["de", "del", "della", "di", "da", "van", "von", "der", "den", "la", "le", "du", "dos", "das", "bin", "al"]);

function nameParts(name: string): { initial: string; surname: string } {
  const words = String(name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length < 2) return { initial: "", surname: words[0] ?? "" };
  let start = words.length - 1;
  while (start > 1 && PARTICLES.has(words[start - 1]!.toLowerCase())) start--;
  return { initial: words[0]!.charAt(0).toUpperCase(), surname: words.slice(start).join(" ") };
}

export function shortName(name: string): string {
  const { initial, surname } = nameParts(name);
  return initial ? `${initial}. ${surname}` : surname;
}

// The header's "A v B": surnames alone when they tell the players apart.
export function headerNames(p1: string, p2: string): string {
  const a = nameParts(p1);
  const b = nameParts(p2);
  if (a.surname.toLowerCase() !== b.surname.toLowerCase()) return `${a.surname} v ${b.surname}`;
  return `${shortName(p1)} v ${shortName(p2)}`;
}
