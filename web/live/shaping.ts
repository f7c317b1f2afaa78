// Venue events and binary markets shaped into exchange-style markets: runners that are backed and
// laid, each side naming the outcome token it buys. Binary (one question, two mirror runners),
// three-way (home, draw, away legs of a fixture) and outright (a winner event of many legs).
import { isPlainObject, uniqueStrings, type Rec } from "./frames";
import { num, venueList } from "./values";

export type RouteType = "yes_token" | "no_token";
export interface RunnerRoute {
  tokenId: string;
  routeType: RouteType;
}
export interface RunnerRecord extends Rec {
  id: string;
  selectionId: string;
  runnerName: string;
  sortPriority: number;
  status: string;
  backRoute: RunnerRoute;
  layRoute: RunnerRoute;
  canonicalQuestionSide: "yes" | "no" | "same_runner" | null;
  routeTokenIds: string[];
  conditionId?: string;
  tickSize?: number;
}
export type DisplayKind = "binary_two_runner" | "match_odds_3way" | "outright_nway";
export interface MarketRecord extends Rec {
  id: string;
  marketId: string;
  conditionId: string;
  sourceConditionIds: string[];
  tokenIds: string[];
  clobTokenIds: string[];
  marketName: string;
  name: string;
  marketStartTime: unknown;
  totalMatched: number;
  status: "OPEN" | "CLOSED";
  inPlay: boolean;
  active: boolean;
  sourceEventIds: string[];
  marketSortPriority: number;
  event: Rec;
  displayKind?: DisplayKind;
  runners?: RunnerRecord[];
}

export const MARKET_SORT_PRIORITY: Readonly<Record<string, number>> = Object.freeze({
  MATCH_ODDS: 0,
  TO_ADVANCE: 5,
  TO_QUALIFY: 6,
  SPREAD: 10,
  OVER_UNDER: 20,
  BOTH_TEAMS_TO_SCORE: 30,
  CORRECT_SCORE: 35,
  PLAYER_PROP: 40,
  SPECIAL: 50,
  OTHER: 60,
});

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "");
const lower = (v: unknown): string => text(v).toLowerCase();
const orNull = (v: unknown): string | null => text(v) || null;
const escapeRe = (s: string): string => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export { venueList };
export const marketTokenIds = (m: Rec): string[] => uniqueStrings([...venueList(m.clobTokenIds), ...venueList(m.tokenIds)]);
const outcomesOf = (m: Rec): string[] => venueList(m.outcomes).map((o) => text(o));
const conditionOf = (m: Rec): string => text(m.conditionId) || text(m.market) || text(m.id);
const marketsOf = (event: Rec): Rec[] => venueList(event.markets).filter(isPlainObject);

// ---- text helpers -----------------------------------------------------------------------------------

const VERSUS = /\s(?:vs\.?|v)\s/i;

export function normalizeEventTitle(title: unknown): string {
  let t = text(title);
  const colon = t.indexOf(":");
  if (colon > 0 && VERSUS.test(t.slice(colon + 1))) t = t.slice(colon + 1).trim();
  return t.replace(/ vs\.? /i, " v ");
}

export function splitTitlePrefix(title: unknown): { prefix: string; rest: string } | null {
  const t = text(title);
  const colon = t.indexOf(":");
  if (colon < 0) return null;
  const prefix = t.slice(0, colon).trim();
  const rest = t.slice(colon + 1).trim();
  return prefix && rest && VERSUS.test(` ${rest} `) ? { prefix, rest } : null;
}

export function splitParticipants(title: unknown): [string, string] | null {
  const rest = splitTitlePrefix(title)?.rest ?? text(title);
  const sep = [" vs. ", " v ", " vs "].find((s) => rest.toLowerCase().includes(s));
  if (!sep) return null;
  const parts = rest.split(new RegExp(escapeRe(sep), "i")).map((p) => p.trim());
  return parts.length === 2 && parts[0] && parts[1] ? [parts[0], parts[1]] : null;
}

const SUB_MARKET_SUFFIXES = [
  "more markets", "player props", "correct score", "exact score", "halftime result", "first half result",
  "second half result", "first half goals", "second half goals",
];
const SUB_MARKET_SLUGS = SUB_MARKET_SUFFIXES.map((s) => s.replace(/ /g, "-")).concat("halftime-result");

export function stripSubMarketSuffix(title: unknown): string {
  const t = normalizeEventTitle(title);
  const re = new RegExp(`\\s+-\\s+(?:${SUB_MARKET_SUFFIXES.map(escapeRe).join("|")})\\s*$`, "i");
  return t.replace(re, "").trim();
}

const SLUG_DATE = /-(\d{4}-\d{2}-\d{2})(?=-|$)/;

export function baseEventSlug(slug: unknown): string {
  const s = text(slug);
  const m = SLUG_DATE.exec(s);
  if (m && s.length > m.index + m[0].length) return s.slice(0, m.index + m[0].length);
  const re = new RegExp(`-(?:${SUB_MARKET_SLUGS.map(escapeRe).join("|")})$`, "i");
  return s.replace(re, "");
}

const TOURNAMENT_DRAWS = /\b(?:main|qualifying|qualifier|consolation|feed[- ]?in)\s+draw\b/g;
export const isDrawQuestion = (q: unknown): boolean => /\bdraw\b/.test(lower(q).replace(TOURNAMENT_DRAWS, " "));
export const DRAW_PATTERN = /^(?:(?:draw|tie)\b|x$)/i;
const WIN_WORD = /\b(?:win|wins|winner|winning)\b/;

export const yesNoOutcomes = (outcomes: unknown): boolean => {
  const list = Array.isArray(outcomes) ? outcomes : venueList(outcomes);
  return list.length === 2 && list.every((o) => ["yes", "no"].includes(lower(o)));
};

const multiOutcomeMemo = new WeakMap<object, boolean>();
export function isMultiOutcomeEvent(event: Rec): boolean {
  const known = multiOutcomeMemo.get(event);
  if (known !== undefined) return known;
  const markets = marketsOf(event);
  const answer =
    markets.some(
      (m) => isDrawQuestion(m.question) || ["draw", "tie", "x"].includes(lower(m.groupItemTitle)) || DRAW_PATTERN.test(text(m.title)),
    ) || markets.filter((m) => lower(m.sportsMarketType) === "moneyline").length >= 3;
  multiOutcomeMemo.set(event, answer);
  return answer;
}

export function disambiguateNames(names: string[]): string[] {
  const total = new Map<string, number>();
  for (const n of names) total.set(n, (total.get(n) ?? 0) + 1);
  const seen = new Map<string, number>();
  return names.map((n) => {
    if ((total.get(n) ?? 0) < 2) return n;
    const k = (seen.get(n) ?? 0) + 1;
    seen.set(n, k);
    return `${n} (${k})`;
  });
}

// ---- classification -------------------------------------------------------------------------------

export interface Classified {
  marketName: string;
  marketType: string;
  runnerNames: string[];
}

const overUnderLine = (s: string): string | null =>
  /(?:o\/u|over\/under|over|under)\s*(\d+(?:\.\d+)?)/i.exec(s)?.[1] ?? null;

function cleanGroupTitle(group: string): string {
  if (/^draw\s*\(.*\)$/i.test(group)) return "Draw";
  return group.replace(/(^|[^a-z])o\/u/gi, "$1Over/Under");
}

const flipSign = (n: string): string => (n.startsWith("-") ? `+${n.slice(1)}` : n.startsWith("+") ? `-${n.slice(1)}` : `-${n}`);
const plusSigned = (n: string): string => (/^[+-]/.test(n) ? n : `+${n}`);

export function classifyMarket({ eventName, market, event }: { eventName: unknown; market: Rec; event?: Rec | null }): Classified {
  const name = text(eventName);
  const participants = splitParticipants(name);
  const multi = event ? isMultiOutcomeEvent(event) : false;
  const question = text(market.question);
  const group = text(market.groupItemTitle);
  const outcomes = outcomesOf(market);
  const yesNo = yesNoOutcomes(outcomes);
  const smt = lower(market.sportsMarketType);
  const all = `${question} ${group}`.toLowerCase();

  const overUnder = /(^|[\s:])o\/u/.test(all) || all.includes("over/under");
  const spread =
    /(^|[\s:])spread/.test(all) || all.includes("handicap") || [question, group].some((s) => /(^|[\s(])[+-]\d+(\.\d+)?\b|\(\s*[+-]?\d+\.\d+\s*\)/.test(s));
  const btts = all.includes("both teams to score") || /\bbtts\b/.test(all);
  const correctScore = all.includes("correct score") || all.includes("exact score");
  const playerProp = /assists|rebounds|points|shots|touchdowns|passing|receiving|rushing|goalscorer/.test(all);
  const firstHalf = /\b1h\b|first half|halftime|1st half/.test(all);
  const secondHalf = /\b2h\b|second half|2nd half/.test(all);
  const toAdvance = /\bto (?:advance|progress)\b/.test(all);
  const toQualify = /\bto qualify\b/.test(all);
  const winnerWords = all.includes("match winner") || all.includes("match odds") || /\bwinner\b/.test(all);
  const subPeriod =
    /(?:set|game)\s*\d|tiebreak|first half|second half|halftime|1h result|2h result|first set|second set|third set|fourth set|fifth set|first game|final set/.test(all);
  const nonMoneyline = !!smt && smt !== "moneyline";
  const ql = question.toLowerCase();
  const namedInQuestion = participants?.some((p) => ql.includes(p.toLowerCase())) ?? false;

  const matchOdds =
    !!participants &&
    !(nonMoneyline || overUnder || spread || btts || playerProp || subPeriod || isDrawQuestion(question)) &&
    (ql === name.toLowerCase() || winnerWords || (outcomes.length === 2 && !yesNo) || (namedInQuestion && WIN_WORD.test(ql)));

  let marketType = text(market.marketType) || "OTHER";
  if (matchOdds) marketType = "MATCH_ODDS";
  else if (spread) marketType = "SPREAD";
  else if (overUnder) marketType = "OVER_UNDER";
  else if (btts) marketType = "BOTH_TEAMS_TO_SCORE";
  else if (correctScore) marketType = "CORRECT_SCORE";
  else if (playerProp) marketType = "PLAYER_PROP";
  if (firstHalf) marketType = "FIRST_HALF";
  else if (secondHalf) marketType = "SECOND_HALF";
  else if (toAdvance) marketType = "TO_ADVANCE";
  else if (toQualify) marketType = "TO_QUALIFY";

  const clean = cleanGroupTitle(group);
  const remainder = name && question.toLowerCase().startsWith(name.toLowerCase())
    ? question.slice(name.length).replace(/^\s*:/, "").trim()
    : question;
  const yesIndex = Math.max(0, outcomes.findIndex((o) => o.toLowerCase() === "yes"));
  const otherIndex = yesIndex === 0 ? 1 : 0;

  const participantPlacement = (withFallback: boolean): string[] | null => {
    if (!participants) return null;
    const gl = group.toLowerCase();
    const inGroup = participants.filter((p) => gl && gl.includes(p.toLowerCase()));
    let matching: string | null = inGroup.length === 1 ? inGroup[0]! : null;
    if (matching === null && inGroup.length === 0 && group) matching = group;
    if (matching === null) {
      const q = ql.replace(/\s*[:\-\u2014][^:\-\u2014]*\bvs\b.*$/, "");
      const inQuestion = participants.filter((p) => q.includes(p.toLowerCase()));
      if (inQuestion.length === 1) matching = inQuestion[0]!;
    }
    if (matching === null) {
      if (!withFallback) return null;
      matching = participants[0];
    }
    const m = matching.toLowerCase();
    const other =
      participants.find((p) => p.toLowerCase() !== m && participants.some((q) => q.toLowerCase() === m)) ??
      participants.filter((p) => !p.toLowerCase().includes(m) && !m.includes(p.toLowerCase())).at(0) ??
      participants.find((p) => p.toLowerCase() !== m) ??
      "";
    const noName = !multi ? other : !matching || matching.length > 24 ? "No" : `Not ${matching}`;
    if (!yesNo) return [matching, noName];
    const names = ["", ""];
    names[yesIndex] = matching;
    names[otherIndex] = noName;
    return names;
  };

  const teamLabel = (s: string): { label: string; n: string } | null => {
    const m = /^(.*?)\s*\(\s*([+-]?\d+(?:\.\d+)?)\s*\)\s*$/.exec(s);
    return m && m[1]!.trim() ? { label: m[1]!.trim(), n: m[2]! } : null;
  };

  let runnerNames: string[] | null = null;
  if (matchOdds) {
    runnerNames = outcomes.length === 2 && !yesNo ? outcomes : participantPlacement(true);
  } else if (overUnder) {
    const line = overUnderLine(group) ?? overUnderLine(question);
    const over = line ? `Over ${line}` : "Over";
    const under = line ? `Under ${line}` : "Under";
    if (yesNo) {
      runnerNames = ["", ""];
      runnerNames[yesIndex] = over;
      runnerNames[otherIndex] = under;
    } else runnerNames = outcomes.map((o) => (line && (o === "Over" || o === "Under") ? `${o} ${line}` : o));
  } else if (btts && yesNo) runnerNames = ["Yes", "No"];
  else if (correctScore || (playerProp && yesNo)) runnerNames = [clean || remainder || outcomes[0] || "Yes"];
  else if (spread && outcomes.length === 2 && !yesNo) {
    const source = group || question;
    const numbers = [...source.matchAll(/\(\s*([+-]?\d+(?:\.\d+)?)\s*\)/g)].map((m) => m[1]!);
    const labelled = teamLabel(group) ?? teamLabel(question);
    if (numbers.length >= 2) runnerNames = outcomes.map((o, k) => `${o} (${plusSigned(numbers[k]!)})`);
    else if (labelled) {
      const l = labelled.label.toLowerCase();
      let hit = outcomes.findIndex((o) => o.toLowerCase() === l || o.toLowerCase().includes(l) || l.includes(o.toLowerCase()));
      if (hit < 0) hit = 0;
      runnerNames = outcomes.map((o, k) => `${o} (${k === hit ? labelled.n : flipSign(labelled.n)})`);
    } else runnerNames = outcomes;
  } else if (spread && yesNo) {
    const labelled = teamLabel(group) ?? teamLabel(question);
    if (labelled) {
      const l = labelled.label.toLowerCase();
      const other = participants?.find((p) => p.toLowerCase() !== l && !p.toLowerCase().includes(l) && !l.includes(p.toLowerCase())) ?? "Other";
      runnerNames = ["", ""];
      runnerNames[yesIndex] = `${labelled.label} (${labelled.n})`;
      runnerNames[otherIndex] = `${other} (${flipSign(labelled.n)})`;
    } else runnerNames = outcomes;
  } else if (outcomes.length === 2 && !yesNo) runnerNames = outcomes;
  if (!runnerNames && participants && WIN_WORD.test(ql)) runnerNames = participantPlacement(false);
  if (!runnerNames) runnerNames = clean ? [clean] : [outcomes[0] || "Yes", outcomes[1] || "No"];

  const halfLabel =
    /^draw$/i.test(group) || participants?.some((p) => p.toLowerCase() === group.toLowerCase() || (group && (p.toLowerCase().includes(group.toLowerCase()) || group.toLowerCase().includes(p.toLowerCase()))))
      ? group
      : "";
  const marketName =
    marketType === "MATCH_ODDS" ? "Match Odds"
    : marketType === "FIRST_HALF" ? (halfLabel ? `1st Half: ${halfLabel}` : "First Half")
    : marketType === "SECOND_HALF" ? (halfLabel ? `2nd Half: ${halfLabel}` : "Second Half")
    : marketType === "TO_ADVANCE" ? "To Advance"
    : marketType === "TO_QUALIFY" ? "To Qualify"
    : clean || remainder.replace(/(^|[\s:])o\/u\b/gi, "$1Over/Under") || group || question || text(market.title);

  return { marketName, marketType, runnerNames: runnerNames.filter((n) => !!n) };
}

// ---- records -------------------------------------------------------------------------------------------

export function buildRoute({ tokenId, routeType }: { tokenId: unknown; routeType: RouteType }): RunnerRoute | null {
  const id = text(tokenId);
  return id ? { tokenId: id, routeType } : null;
}

export function buildRunner(f: {
  id: unknown;
  runnerName: unknown;
  sortPriority?: number;
  backRoute: RunnerRoute | null;
  layRoute: RunnerRoute | null;
  canonicalQuestionSide?: RunnerRecord["canonicalQuestionSide"];
  conditionId?: unknown;
  tickSize?: unknown;
}): RunnerRecord | null {
  const id = text(f.id);
  const name = text(f.runnerName);
  if (!id || !name || !f.backRoute || !f.layRoute) return null;
  const runner: RunnerRecord = {
    id,
    selectionId: id,
    runnerName: name,
    sortPriority: f.sortPriority ?? 1,
    status: "ACTIVE",
    backRoute: f.backRoute,
    layRoute: f.layRoute,
    canonicalQuestionSide: f.canonicalQuestionSide ?? null,
    routeTokenIds: uniqueStrings([f.backRoute.tokenId, f.layRoute.tokenId]),
  };
  if (text(f.conditionId)) runner.conditionId = text(f.conditionId);
  const tick = num(f.tickSize);
  if (tick !== null && tick > 0 && tick < 1) runner.tickSize = tick;
  return runner;
}

export function eventSportsInfo(event: Rec): Rec | null {
  const g = event.gameId;
  const gameId = typeof g === "number" && Number.isFinite(g) ? String(g) : text(g);
  if (!gameId) return null;
  const teams = venueList(event.teams).filter(isPlainObject).filter((t) => text(t.name));
  const sport = isPlainObject(event.sport) ? event.sport : {};
  return {
    gameId,
    league: orNull(sport.sport) ?? orNull(teams[0]?.league),
    live: event.live === true,
    ended: event.ended === true,
    score: orNull(event.score),
    period: orNull(event.period),
    elapsed: orNull(event.elapsed),
    teams: teams.map((t) => ({
      name: orNull(t.name),
      abbreviation: orNull(t.abbreviation),
      alias: orNull(t.alias),
      league: orNull(t.league),
      logo: orNull(t.logo),
      color: orNull(t.color),
      ordering: orNull(t.ordering),
    })),
    startTime: orNull(event.startTime),
    seriesSlug: orNull(event.seriesSlug),
  };
}

const volumeOf = (r: Rec): number | null => num(r.volumeNum) ?? num(r.volume);

export function baseMarketRecord(a: {
  event: Rec;
  market: Rec;
  conditionId: string;
  tokenIds: string[];
  marketName?: string;
  marketType?: string;
  totalMatched?: number;
}): MarketRecord {
  const { event, market } = a;
  const marketStartTime = market.endDate ?? market.startDate ?? event.endDate ?? event.startDate ?? null;
  const sourceEventIds = uniqueStrings(venueList(event.sourceEventIds)).length
    ? uniqueStrings(venueList(event.sourceEventIds))
    : uniqueStrings([event.id]);
  const record: MarketRecord = {
    ...market,
    id: a.conditionId,
    marketId: a.conditionId,
    conditionId: a.conditionId,
    sourceConditionIds: [a.conditionId],
    tokenIds: a.tokenIds,
    clobTokenIds: a.tokenIds,
    marketName: "",
    name: "",
    marketStartTime,
    totalMatched: a.totalMatched ?? volumeOf(market) ?? volumeOf(event) ?? 0,
    status: event.closed === true || market.closed === true ? "CLOSED" : "OPEN",
    inPlay: false,
    active: market.active !== false && market.closed !== true,
    sourceEventIds,
    marketSortPriority: MARKET_SORT_PRIORITY[a.marketType ?? ""] ?? 60,
    event: {
      id: event.id ?? null,
      name: normalizeEventTitle(event.title),
      slug: orNull(event.slug),
      countryCode: orNull(event.countryCode),
      openDate: event.startDate ?? marketStartTime,
      timezone: orNull(event.timezone),
      sourceEventIds,
      sports: eventSportsInfo(event),
    },
  };
  record.marketName = record.name =
    a.marketName || text(market.groupItemTitle) || text(market.question) || text(market.title) || a.conditionId;
  if (isPlainObject(market.description)) record.description = { ...market.description, ...(a.marketType ? { marketType: a.marketType } : {}) };
  if (a.marketType) record.marketType = a.marketType;
  return record;
}

export function shapeBinaryMarket({ event, market }: { event: Rec; market: Rec }): MarketRecord | null {
  const tokens = marketTokenIds(market);
  const conditionId = conditionOf(market);
  if (tokens.length < 2 || !conditionId) return null;
  const [yes, no] = tokens as [string, string];
  const outcomes = outcomesOf(market);
  const c = classifyMarket({ eventName: normalizeEventTitle(event.title), market, event });
  const names = c.runnerNames.length === 1 || c.runnerNames.length === 2 ? c.runnerNames : outcomes;
  const runners = [
    buildRunner({
      id: yes,
      runnerName: names[0] || outcomes[0] || "Yes",
      sortPriority: 1,
      backRoute: buildRoute({ tokenId: yes, routeType: "yes_token" }),
      layRoute: buildRoute({ tokenId: no, routeType: "no_token" }),
      canonicalQuestionSide: "yes",
      conditionId,
    }),
  ];
  if (c.runnerNames.length !== 1)
    runners.push(
      buildRunner({
        id: no,
        runnerName: names[1] || outcomes[1] || "No",
        sortPriority: 2,
        // The runner's own side of the question is NO: its price is the NO token's price.
        backRoute: buildRoute({ tokenId: no, routeType: "yes_token" }),
        layRoute: buildRoute({ tokenId: yes, routeType: "no_token" }),
        canonicalQuestionSide: "no",
        conditionId,
      }),
    );
  const record = baseMarketRecord({ event, market, conditionId, tokenIds: tokens, marketName: c.marketName, marketType: c.marketType });
  return Object.assign(record, {
    displayKind: "binary_two_runner" as const,
    runners: runners.filter((r): r is RunnerRecord => r !== null),
    negRisk: typeof market.negRisk === "boolean" ? market.negRisk : event.negRisk === true,
    negRiskVersion: market.version != null ? String(market.version) : null,
    questionTokenIds: { yes, no },
  });
}

// The back token sits at the "Yes" outcome's index (0 without one), the lay token at the other.
function legTokens(m: Rec): { back: string; lay: string } | null {
  const clob = venueList(m.clobTokenIds);
  const list = (clob.length >= 2 ? clob : venueList(m.tokenIds)).map((t) => text(t));
  const yesIndex = Math.max(0, outcomesOf(m).findIndex((o) => o.toLowerCase() === "yes"));
  const back = list[yesIndex];
  const lay = list[yesIndex === 0 ? 1 : 0];
  return back && lay ? { back, lay } : null;
}

const sourceMarketOf = (m: Rec): Rec => ({
  conditionId: conditionOf(m),
  clobTokenIds: venueList(m.clobTokenIds),
  question: m.question ?? null,
  groupItemTitle: m.groupItemTitle ?? null,
  outcomes: venueList(m.outcomes),
  outcomePrices: venueList(m.outcomePrices),
  // The venue market's fees travel with the record (a window it is handed to learns them).
  ...(typeof m.feesEnabled === "boolean" ? { feesEnabled: m.feesEnabled } : {}),
  ...(isPlainObject(m.feeSchedule) ? { feeSchedule: m.feeSchedule } : {}),
});

const DERIVATIVE_TYPES = new Set(["SPREAD", "OVER_UNDER", "BOTH_TEAMS_TO_SCORE", "CORRECT_SCORE", "PLAYER_PROP", "FIRST_HALF", "SECOND_HALF"]);

function threeWayLegs(event: Rec): { home: Rec; draw: Rec; away: Rec; names: [string, string] } | null {
  const title = normalizeEventTitle(event.title);
  const names = splitParticipants(title);
  if (!names) return null;
  const legs = marketsOf(event).filter((m) => {
    if (m.active === false || m.closed === true || !m.enableOrderBook) return false;
    const smt = lower(m.sportsMarketType);
    if (smt && smt !== "moneyline") return false;
    const mentionsDraw = lower(m.question).includes("draw") || lower(m.groupItemTitle).includes("draw");
    return mentionsDraw || !DERIVATIVE_TYPES.has(classifyMarket({ eventName: title, market: m, event }).marketType);
  });
  if (legs.length < 3) return null;
  const sideLeg = (name: string) => {
    const n = name.toLowerCase();
    return (
      legs.find((m) => lower(m.groupItemTitle) === n) ??
      legs.find((m) => lower(m.question).includes(n) && (WIN_WORD.test(lower(m.question)) || lower(m.question) === n))
    );
  };
  const home = sideLeg(names[0]);
  const away = sideLeg(names[1]);
  const draw = legs.find(
    (m) => isDrawQuestion(m.question) || lower(m.question).includes("in a tie") || DRAW_PATTERN.test(text(m.groupItemTitle)) || lower(m.groupItemTitle).includes("draw"),
  );
  if (!home || !draw || !away || home === draw || home === away || draw === away) return null;
  const conditions = new Set([home, draw, away].map(conditionOf).filter(Boolean));
  const tokens = uniqueStrings([home, draw, away].flatMap(marketTokenIds));
  if (conditions.size !== 3 || tokens.length < 6) return null;
  return { home, draw, away, names };
}

export function shapeMatchOdds3way({ event }: { event: Rec }): MarketRecord | null {
  const found = threeWayLegs(event);
  if (!found) return null;
  const { home, draw, away, names } = found;
  const legs = [
    { m: home, name: names[0] },
    { m: draw, name: "Draw" },
    { m: away, name: names[1] },
  ];
  const runners: RunnerRecord[] = [];
  for (const [i, { m, name }] of legs.entries()) {
    const t = legTokens(m);
    const r = t
      ? buildRunner({
          id: t.back,
          runnerName: name,
          sortPriority: i + 1,
          backRoute: buildRoute({ tokenId: t.back, routeType: "yes_token" }),
          layRoute: buildRoute({ tokenId: t.lay, routeType: "no_token" }),
          canonicalQuestionSide: "same_runner",
          conditionId: conditionOf(m),
          tickSize: m.orderPriceMinTickSize,
        })
      : null;
    if (!r) return null;
    runners.push(r);
  }
  const id = `${text(event.id) || "event"}::match_odds`;
  const record = baseMarketRecord({
    event,
    market: home,
    conditionId: id,
    tokenIds: uniqueStrings(legs.flatMap(({ m }) => marketTokenIds(m))),
    marketName: "Match Odds",
    marketType: "MATCH_ODDS",
    totalMatched: legs.reduce((s, { m }) => s + (volumeOf(m) ?? 0), 0),
  });
  return Object.assign(record, {
    displayKind: "match_odds_3way" as const,
    sourceConditionIds: legs.map(({ m }) => conditionOf(m)),
    runners,
    sourceMarkets: legs.map(({ m }) => sourceMarketOf(m)),
  });
}

export function shapeOutrightNway({ event }: { event: Rec }): MarketRecord | null {
  const title = normalizeEventTitle(event.title);
  if (event.negRisk !== true || splitParticipants(title)) return null;
  const yesPrice = (m: Rec): number => {
    const i = Math.max(0, outcomesOf(m).findIndex((o) => o.toLowerCase() === "yes"));
    return num(venueList(m.outcomePrices)[i]) ?? -1;
  };
  const candidates = marketsOf(event)
    .filter((m) => {
      if (m.active === false || m.closed === true || m.enableOrderBook === false) return false;
      if (!yesNoOutcomes(m.outcomes) || marketTokenIds(m).length < 2 || !conditionOf(m) || !text(m.groupItemTitle)) return false;
      const type = classifyMarket({ eventName: title, market: m, event }).marketType;
      return type !== "SPREAD" && type !== "OVER_UNDER";
    })
    .map((m, i) => ({ m, i, p: yesPrice(m) }))
    .sort((a, b) => b.p - a.p || a.i - b.i)
    .map(({ m }) => m);
  if (candidates.length < 3) return null;
  const conditions = uniqueStrings(candidates.map(conditionOf));
  const tokens = uniqueStrings(candidates.flatMap(marketTokenIds));
  if (conditions.length < 3 || tokens.length < 2 * conditions.length) return null;
  const groupCount = new Map<string, number>();
  for (const m of candidates) groupCount.set(text(m.groupItemTitle), (groupCount.get(text(m.groupItemTitle)) ?? 0) + 1);
  const names = disambiguateNames(
    candidates.map((m) => {
      const g = text(m.groupItemTitle);
      const q = text(m.question).replace(/\?+$/, "").trim();
      return (groupCount.get(g) ?? 0) >= 2 && q && q !== g ? q : g;
    }),
  );
  const runners: RunnerRecord[] = [];
  const legs: Rec[] = [];
  candidates.forEach((m, i) => {
    const t = legTokens(m);
    if (!t || t.back === t.lay) return;
    const r = buildRunner({
      id: t.back,
      runnerName: names[i],
      sortPriority: runners.length + 1,
      backRoute: buildRoute({ tokenId: t.back, routeType: "yes_token" }),
      layRoute: buildRoute({ tokenId: t.lay, routeType: "no_token" }),
      canonicalQuestionSide: "same_runner",
      conditionId: conditionOf(m),
      tickSize: m.orderPriceMinTickSize,
    });
    if (r) {
      runners.push(r);
      legs.push(m);
    }
  });
  if (runners.length < 3) return null;
  const record = baseMarketRecord({
    event,
    market: legs[0]!,
    conditionId: `${text(event.id) || "event"}::outright`,
    tokenIds: tokens,
    marketName: "Winner",
    marketType: "MATCH_ODDS",
    totalMatched: legs.reduce((s, m) => s + (volumeOf(m) ?? 0), 0),
  });
  return Object.assign(record, {
    displayKind: "outright_nway" as const,
    sourceConditionIds: uniqueStrings(legs.map(conditionOf)),
    runners,
    sourceMarkets: legs.map(sourceMarketOf),
  });
}

export const hasMatchOdds3way = (event: Rec): boolean => shapeMatchOdds3way({ event }) !== null;
export const hasOutrightNway = (event: Rec): boolean => shapeOutrightNway({ event }) !== null;

export function singleMarketDisplay({ event, market }: { event: Rec; market: Rec }): MarketRecord | null {
  const conditionId = conditionOf(market);
  const tokens = marketTokenIds(market);
  if (!conditionId || !tokens.length) return null;
  if (outcomesOf(market).length === 2 || tokens.length === 2) return shapeBinaryMarket({ event, market });
  return baseMarketRecord({ event, market, conditionId, tokenIds: tokens });
}

function isThreeWayComponent(m: Rec, shaped: MarketRecord): boolean {
  const names = (shaped.runners ?? []).map((r) => r.runnerName.toLowerCase());
  const smt = lower(m.sportsMarketType);
  const q = lower(m.question);
  if (yesNoOutcomes(m.outcomes) && !(smt && smt !== "moneyline")) {
    if ([m.groupItemTitle, m.title, m.question].some((t) => names.includes(lower(t))) || isDrawQuestion(m.question)) return true;
  }
  if (WIN_WORD.test(q) && names.some((n) => n !== "draw" && q.includes(n))) return true;
  return smt === "moneyline" && names.some((n) => q.includes(n));
}

const collator = new Map<string, Intl.Collator>();
const collate = (locale: string) => {
  let c = collator.get(locale);
  if (!c) collator.set(locale, (c = new Intl.Collator(locale, { sensitivity: "base", numeric: true })));
  return c;
};

const liquidityOf = (m: Rec): number => num(m.liquidity) ?? num(m.liquidityNum) ?? 0;

export function eventDisplayMarkets(event: Rec, locale = "en"): MarketRecord[] {
  const threeWay = shapeMatchOdds3way({ event });
  const shaped = threeWay ?? shapeOutrightNway({ event });
  const sources = new Set(shaped?.sourceConditionIds ?? []);
  const list: MarketRecord[] = shaped ? [shaped] : [];
  for (const m of marketsOf(event)) {
    if (sources.has(conditionOf(m))) continue;
    if (threeWay && isThreeWayComponent(m, threeWay)) continue;
    const d = singleMarketDisplay({ event, market: m });
    if (d) list.push(d);
  }
  const kept = new Map<string, MarketRecord>();
  for (const d of list) {
    const key = [d.displayKind, d.marketType, lower(d.marketName), ...(d.runners ?? []).map((r) => lower(r.runnerName))].join("|");
    const have = kept.get(key);
    const better = !have || liquidityOf(d) > liquidityOf(have) || (liquidityOf(d) === liquidityOf(have) && d.totalMatched > have.totalMatched);
    if (better) kept.set(key, d);
  }
  const c = collate(locale);
  return [...kept.values()].sort((a, b) => a.marketSortPriority - b.marketSortPriority || c.compare(a.marketName, b.marketName));
}

export function findDisplayMarket({ displayMarkets, conditionId }: { displayMarkets: MarketRecord[]; conditionId: string }): MarketRecord | null {
  return (
    displayMarkets.find((d) => d.marketId === conditionId || d.conditionId === conditionId || d.id === conditionId || d.sourceConditionIds?.includes(conditionId)) ??
    null
  );
}

export function displayMarketForRow({ event, conditionId }: { event: Rec; conditionId: string }): MarketRecord | null {
  const market = marketsOf(event).find((m) => conditionOf(m) === conditionId);
  if (!market) return null;
  const threeWay = shapeMatchOdds3way({ event });
  if (threeWay && (threeWay.sourceConditionIds.includes(conditionId) || isThreeWayComponent(market, threeWay))) return threeWay;
  if (!threeWay) {
    const outright = shapeOutrightNway({ event });
    if (outright?.sourceConditionIds.includes(conditionId)) return outright;
  }
  return singleMarketDisplay({ event, market });
}

export function mergeMarketsById<T extends Rec>(list: T[]): T[] {
  const byId = new Map<string, T>();
  for (const r of list) {
    const id = text(r.marketId) || text(r.conditionId) || text(r.id);
    const have = byId.get(id);
    if (!have) {
      byId.set(id, { ...r });
      continue;
    }
    const merged: Rec = { ...have, ...r };
    for (const k of ["sourceConditionIds", "tokenIds", "clobTokenIds"])
      merged[k] = uniqueStrings([...venueList(have[k]), ...venueList(r[k])]);
    merged.runners = Array.isArray(have.runners) && have.runners.length ? have.runners : r.runners;
    byId.set(id, merged as T);
  }
  return [...byId.values()];
}

// ---- duplicate events ------------------------------------------------------------------------------

function eventKey(e: Rec): string {
  const slug = text(e.slug);
  if (SLUG_DATE.test(slug)) return `slug::${baseEventSlug(slug)}`;
  const title = stripSubMarketSuffix(e.title).toLowerCase();
  if (!title) return "";
  return `${title}::${text(e.endDate) || text(e.startDate) || text(e.startTime)}`;
}

function eventScore(e: Rec): number {
  const t = normalizeEventTitle(e.title);
  let score = t === stripSubMarketSuffix(e.title) && !t.includes(" - ") ? 1000 : 0;
  if (e.negRisk === true) score += 500;
  score += Math.min(250, Math.round((num(e.volume) ?? 0) / 100));
  score += Math.min(100, Math.round((num(e.liquidity) ?? 0) / 1000));
  return score;
}

const earliestIso = (values: unknown[]): string | undefined => {
  const times = values.map((v) => Date.parse(text(v))).filter(Number.isFinite);
  return times.length ? new Date(Math.min(...times)).toISOString() : undefined;
};

export function mergeDuplicateEvents(events: unknown[]): Rec[] {
  const groups = new Map<string, Rec[]>();
  for (const e of events.filter(isPlainObject)) {
    const key = eventKey(e);
    if (!key || key.startsWith("::")) continue;
    groups.set(key, [...(groups.get(key) ?? []), e]);
  }
  for (const key of [...groups.keys()]) {
    if (key.startsWith("slug::")) continue;
    const sep = key.lastIndexOf("::");
    const m = /^(.*?)\s+-\s+.+$/.exec(key.slice(0, sep));
    const target = m ? `${m[1]}${key.slice(sep)}` : null;
    if (target && target !== key && groups.has(target)) {
      groups.set(target, [...groups.get(target)!, ...groups.get(key)!]);
      groups.delete(key);
    }
  }
  return [...groups.values()].map((group) => {
    const ranked = group.map((e, i) => ({ e, i, s: eventScore(e) })).sort((a, b) => b.s - a.s || a.i - b.i).map(({ e }) => e);
    const primary = ranked[0]!;
    const markets = new Map<string, Rec>();
    for (const e of ranked) for (const m of marketsOf(e)) if (!markets.has(conditionOf(m))) markets.set(conditionOf(m), m);
    const sum = (k: string) => group.reduce((s, e) => s + (num(e[k]) ?? 0), 0);
    return {
      ...primary,
      id: primary.id ?? group.find((e) => e.id != null)?.id,
      title: stripSubMarketSuffix(primary.title),
      endDate: primary.endDate ?? earliestIso(group.flatMap((e) => [e.endDate, e.startDate, e.startTime])),
      startDate: primary.startDate ?? earliestIso(group.flatMap((e) => [e.startDate, e.startTime])),
      active: group.some((e) => e.active !== false),
      closed: group.every((e) => e.closed === true),
      volume: sum("volume"),
      volume24hr: sum("volume24hr"),
      liquidity: sum("liquidity"),
      sourceEventIds: uniqueStrings(group.map((e) => e.id)),
      markets: [...markets.values()],
    };
  });
}
