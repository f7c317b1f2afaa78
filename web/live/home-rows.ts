// The home screen's live and upcoming sports rows: one market-like row per event of the chosen
// sport inside the date window, with the runners of its main market priced as decimal odds.
// Pure: the provider (market-events-provider.tsx) reads the events and stores the rows.
import { round } from "../ladder/ticks";
import { isPlainObject, type Rec } from "./frames";
import { mergeDuplicateEvents, splitTitlePrefix } from "./shaping";
import { first, idText, num, venueList } from "./values";

export interface HomeRunner {
  id: string;
  selectionId: string;
  runnerName: string;
  status: "ACTIVE";
  lastPriceTraded: number | null;
  ltp: number | null;
}

export interface DateWindow {
  from: number;
  to: number;
}

const timeOf = (v: unknown): number | null => {
  if (typeof v !== "string" && typeof v !== "number") return null;
  const t = typeof v === "number" ? v : Date.parse(v);
  return Number.isFinite(t) ? t : null;
};

const marketsOf = (e: Rec): Rec[] => (Array.isArray(e.markets) ? e.markets.filter(isPlainObject) : []);

export function rowStartTime(event: Rec): number | null {
  const times = marketsOf(event).map((m) => timeOf(m.gameStartTime)).filter((t): t is number => t !== null);
  if (times.length) return Math.min(...times);
  for (const v of [event.gameStartTime, event.startDate, event.start_date, event.endDate]) {
    const t = timeOf(v);
    if (t !== null) return t;
  }
  return null;
}

// Probability to decimal odds: nothing for a missing or non-positive value, 0.99 for certainty.
export function probabilityOdds(p: unknown): number | null {
  const v = num(p);
  if (v === null || v <= 0) return null;
  const clamped = v >= 1 ? 0.99 : Math.max(0.001, v);
  return round(1 / clamped, 2);
}

const WINNER = /\b(win|wins|winner|to win|beat|beats|defeat|defeats)\b/i;
const DRAW = /\bdraw\b/i;
const DERIVATIVE = /\b(spread|o\/u|over\/under|1h|2h|first half|second half|corners|cards|shots|touchdowns?|passing|rebounds|assists|points)\b|o\/u/i;
const OVER_UNDER = /\b(over\/under|o\/u|total|totals)\b|o\/u/i;

const questionOf = (m: Rec) => String(m.question ?? "");
const groupOf = (m: Rec) => String(m.groupItemTitle ?? "");
const isOpen = (m: Rec) => m.active !== false && m.closed !== true && m.enableOrderBook !== false;
const isDerivative = (m: Rec) => DERIVATIVE.test(questionOf(m)) || DERIVATIVE.test(groupOf(m));
const outcomesOf = (m: Rec) => venueList(m.outcomes).map(String);
const pricesOf = (m: Rec) => venueList(m.outcomePrices).map(num);
const tokensOf = (m: Rec) => venueList(m.clobTokenIds).map((t) => idText(t));
const isYesNo = (m: Rec) => {
  const o = outcomesOf(m).map((x) => x.toLowerCase());
  return o.length === 2 && o[0] === "yes" && o[1] === "no";
};

export function participantsOf(title: unknown): [string, string] | null {
  const text = String(title ?? "");
  const rest = splitTitlePrefix(text)?.rest ?? text;
  const parts = rest.split(/\s+(?:vs\.?|v\.?)\s+/i).map((p) => p.trim());
  return parts.length === 2 && parts[0] && parts[1] ? [parts[0], parts[1]] : null;
}

// "Will Alcaraz win on 2026-07-12?" → "Alcaraz".
export function questionSubject(question: unknown): string | null {
  const q = String(question ?? "").trim().replace(/\?$/, "");
  const m = /^(?:will|does|did|is|are|has|have|can)\s+(.+)$/i.exec(q);
  if (!m) return null;
  const body = m[1]!;
  const beat = /^(.+?)\s+(?:win|wins|beat|beats|defeat|defeats)\b/i.exec(body);
  const subject = beat ? beat[1]! : body.replace(/\s+on\s+\d{4}-\d{2}-\d{2}$/i, "").replace(/\s+today$/i, "");
  return subject.trim() || null;
}

const runner = (id: string, name: string, p: number | null): HomeRunner => {
  const odds = probabilityOdds(p);
  return { id, selectionId: id, runnerName: name, status: "ACTIVE", lastPriceTraded: odds, ltp: odds };
};

function threeWayRunners(event: Rec): HomeRunner[] {
  const names = participantsOf(event.title);
  if (!names) return [];
  const open = marketsOf(event).filter(isOpen);
  const names_ = names.map((n) => n.toLowerCase());
  const wins = (m: Rec, side: string) => WINNER.test(questionOf(m)) && questionOf(m).toLowerCase().includes(side);
  const home = open.find((m) => wins(m, names_[0]!));
  const away = open.find((m) => m !== home && wins(m, names_[1]!));
  const draw = open.find((m) => DRAW.test(questionOf(m)) || /^(draw|tie|x)$/i.test(groupOf(m).trim()) || DRAW.test(groupOf(m)));
  if (!home || !away || !draw) return [];
  const price = (m: Rec) => pricesOf(m)[0] ?? num(m.lastTradePrice);
  const key = (m: Rec, suffix: string) => idText(m.conditionId) ?? `${String(event.id)}-${suffix}`;
  return [runner(key(home, "home"), names[0], price(home)), runner(key(draw, "draw"), "Draw", price(draw)), runner(key(away, "away"), names[1], price(away))];
}

function twoOutcomeRunners(event: Rec): HomeRunner[] {
  const title = String(event.title ?? "").trim();
  const all = marketsOf(event).filter((m) => isOpen(m) && outcomesOf(m).length === 2);
  const plain = all.filter((m) => !isDerivative(m));
  const pool = plain.length ? plain : all;
  if (!pool.length) return [];
  const lower = title.toLowerCase();
  const m =
    pool.find((x) => questionOf(x).trim().toLowerCase() === lower) ??
    pool.find((x) => WINNER.test(questionOf(x))) ??
    pool.find((x) => lower && questionOf(x).toLowerCase().includes(lower)) ??
    pool[0]!;
  const prices = pricesOf(m);
  let probs: [number | null, number | null];
  if (prices.length === 2 && prices[0] !== null && prices[1] !== null) probs = [prices[0] ?? null, prices[1] ?? null];
  else {
    const p = num(first(m.lastTradePrice, m.bestBid, m.bestAsk, prices[0]));
    probs = [p, p === null ? null : Math.max(0.001, 1 - p)];
  }
  let names = outcomesOf(m);
  const parts = participantsOf(title);
  const question = questionOf(m);
  const subject = questionSubject(question);
  const negated = (s: string) => (s.length > 24 ? "No" : `Not ${s}`);
  const headline = question.trim().toLowerCase() === lower || WINNER.test(question) || (isYesNo(m) && /\bwin\b/i.test(question));
  // A yes/no question about one side, in an event with other markets beside it, names that side.
  const multiOutcomeEvent = marketsOf(event).length > 1;
  if (parts && headline) names = isYesNo(m) && multiOutcomeEvent && subject ? [subject, negated(subject)] : [parts[0], parts[1]];
  else if (isYesNo(m) && OVER_UNDER.test(`${question} ${groupOf(m)}`)) names = ["Over", "Under"];
  else if (isYesNo(m) && subject) names = [subject, negated(subject)];
  const tokens = tokensOf(m);
  return [0, 1].map((i) => runner(tokens[i] ?? `${String(m.conditionId)}-${i}`, names[i] ?? `Outcome ${i + 1}`, probs[i] ?? null));
}

function multiOutcomeRunners(event: Rec): HomeRunner[] {
  const open = marketsOf(event).filter((m) => isOpen(m) && outcomesOf(m).length > 2);
  const m = open.find((x) => !isDerivative(x)) ?? open[0];
  if (!m) return [];
  const prices = pricesOf(m);
  const tokens = tokensOf(m);
  return outcomesOf(m).map((name, i) => runner(tokens[i] ?? `${String(m.conditionId)}-${i}`, name, prices[i] ?? null));
}

export function rowRunners(event: Rec, sportFamilyId: string): HomeRunner[] {
  const order =
    sportFamilyId === "football"
      ? [threeWayRunners, multiOutcomeRunners, twoOutcomeRunners]
      : sportFamilyId === "tennis" || sportFamilyId === "basketball"
        ? [twoOutcomeRunners, multiOutcomeRunners]
        : [multiOutcomeRunners, twoOutcomeRunners, threeWayRunners];
  for (const make of order) {
    const runners = make(event);
    if (runners.length) return runners;
  }
  return [];
}

export function rowMarketType(event: Rec, runners: HomeRunner[]): string {
  const main = marketsOf(event).find(isOpen) ?? marketsOf(event)[0] ?? {};
  const text = `${questionOf(main)} ${groupOf(main)}`;
  if ((runners.length >= 3 && WINNER.test(text)) || runners.length === 3) return "Match Odds";
  if (/correct score/i.test(text)) return "Correct Score";
  if (OVER_UNDER.test(text)) return "Over/Under";
  if (/\b(spread|handicap|asian line)\b/i.test(text)) return "Asian Handicap";
  if (/both teams to score/i.test(text)) return "Both teams to score";
  if (/\b(first half|halftime|1h result)\b/i.test(text)) return "Halftime";
  if (runners.length > 3) return "Outright";
  if (runners.length === 2) return "Match Odds";
  return "Market";
}

export interface RowContext {
  sportFamily: { id: string; name: string; slug?: string } | null;
  competition?: { id?: string; name?: string; slug?: string; tournament?: string } | null;
  window: DateWindow;
  now: number;
}

export function eventToHomeRow(event: Rec, ctx: RowContext): Rec | null {
  const start = rowStartTime(event);
  if (start === null || start < ctx.window.from || start > ctx.window.to) return null;
  const family = ctx.sportFamily ?? { id: "other", name: "Other" };
  const runners = rowRunners(event, family.id);
  if (!runners.length) return null;
  const id = String(event.id);
  const title = String(event.title ?? "").trim();
  const closed = event.closed === true;
  const live = start <= ctx.now && !closed;
  const tournament = splitTitlePrefix(title)?.prefix ?? ctx.competition?.tournament ?? null;
  const competition = {
    id: ctx.competition?.id ?? "other",
    name: ctx.competition?.name ?? "Other",
    slug: ctx.competition?.slug ?? "other",
    ...(tournament ? { tournament } : {}),
  };
  const sourceEventIds = Array.isArray(event.sourceEventIds) ? event.sourceEventIds : [id];
  return {
    id, marketId: id, eventId: id,
    marketName: title, name: title,
    marketType: rowMarketType(event, runners),
    marketStartTime: new Date(start).toISOString(),
    totalMatched: num(event.volume) ?? num(event.volume24hr) ?? 0,
    status: closed ? "CLOSED" : "OPEN",
    inPlay: live, isLive: live,
    active: event.active !== false, closed,
    competition, tournament,
    eventType: { id: family.id, name: family.name, slug: family.slug ?? family.id },
    event: { id, name: title, openDate: new Date(start).toISOString(), countryCode: null, timezone: "UTC", sourceEventIds },
    sourceEventIds,
    runners,
  };
}

// The rows of a set of answers: merged duplicates, live and upcoming each sorted by start time.
export function buildHomeRows(events: Rec[], ctx: Omit<RowContext, "competition"> & { competitionOf?: (e: Rec) => RowContext["competition"] }) {
  const live: Rec[] = [];
  const upcoming: Rec[] = [];
  for (const event of mergeDuplicateEvents(events)) {
    const row = eventToHomeRow(event, { ...ctx, competition: ctx.competitionOf?.(event) ?? null });
    if (!row) continue;
    (row.isLive ? live : upcoming).push(row);
  }
  const byStart = (a: Rec, b: Rec) => Date.parse(String(a.marketStartTime)) - Date.parse(String(b.marketStartTime));
  return { live: live.sort(byStart), upcoming: upcoming.sort(byStart) };
}
