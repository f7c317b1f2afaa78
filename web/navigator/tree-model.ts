// The tree view's rules: the client-side filters of board-fed lists, each event's sport family and
// competition leaf, and the grouping into sport and competition nodes with their counts. Pure.
import { eventStartTime, isEventLive } from "../live/events-catalogue";
import { GAMMA_SPORT_ALIASES, categorySubtags, categoryTags, competitionAlias, sportCompetitions } from "../live/events-vocabulary";
import { GAMMA_TAG_SPORTS, SPORTS, resolveEventSport, titleCaseCode } from "../ladder/sports-catalogue";
import { collapseDatedSeries, dayWindow, eventKey, isNextProtocolDuplicate } from "./event-filter";
import { competitionLabel, isGenericTag, labelOfSlug, sortBoardEvents } from "./home-model";

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === "object" && !Array.isArray(v);

interface Tag {
  id: string;
  slug: string;
}
const tagsOf = (e: Rec): Tag[] =>
  (Array.isArray(e.tags) ? e.tags : []).flatMap((t) =>
    isRec(t) ? [{ id: String(t.id ?? ""), slug: String(t.slug ?? "").toLowerCase() }] : typeof t === "string" ? [{ id: "", slug: t.toLowerCase() }] : [],
  );
const seriesOf = (e: Rec): Rec[] => (Array.isArray(e.series) ? e.series.filter(isRec) : []);
const SEASON = /[\s-]*\b\d{4}(?:\/\d{2,4})?\s*$/;
const collator = new Intl.Collator("en", { sensitivity: "base", numeric: true });
const timeOf = (v: unknown): number | null => {
  const t = typeof v === "string" ? Date.parse(v) : typeof v === "number" ? v : NaN;
  return Number.isFinite(t) ? t : null;
};
// A game's start: the venue's game time, else the event's own start.
const startOf = (e: Rec): number | null => eventStartTime(e) ?? timeOf(e.startTime) ?? timeOf(e.startDate);

// ---- sport families ------------------------------------------------------------------------------------

const sportIdOf = (venueSlug: string): string => (Object.hasOwn(GAMMA_SPORT_ALIASES, venueSlug) ? GAMMA_SPORT_ALIASES[venueSlug]! : venueSlug);

// The sport pills in their order, as sport family ids (first position wins).
const PILL_ORDER = new Map<string, number>();
categoryTags.forEach((t, i) => {
  const id = sportIdOf(t.slug);
  if (!PILL_ORDER.has(id)) PILL_ORDER.set(id, i);
});

const ESPORTS_TITLES = "esports cs2 counter-strike counter-strike-2 csgo lol league-of-legends valorant dota-2 dota2 rocket-league starcraft-2 overwatch overwatch-2 call-of-duty mobile-legends-bang-bang honor-of-kings rainbow-six-siege";
const SPORT_OF_TAG = new Map<string, string>(
  (
    [
      ["football", "soccer"],
      ["basketball", "basketball ncaa-basketball"],
      ["tennis", "tennis"],
      ["american_football", "nfl cfb football american-football"],
      ["baseball", "baseball"],
      ["ice_hockey", "nhl hockey ice-hockey"],
      ["combat_sports", "mma ufc boxing combat-sports"],
      ["motorsport", "f1 formula1 formula-1 motorsport motorsports motor-sports"],
      ["cricket", "cricket"],
      ["golf", "golf"],
      ["esports", ESPORTS_TITLES],
      ["rugby", "rugby rugby-league rugby-union"],
    ] as const
  ).flatMap(([sport, tags]) => tags.split(" ").map((t) => [t, sport] as const)),
);
const MINOR_SPORTS = new Set("table-tennis handball volleyball darts lacrosse snooker badminton cycling chess aussie-rules field-hockey".split(" "));

// The competition tags of each family beyond its pills (the leaf order starts at 1000).
const FAMILY_TAGS: Readonly<Record<string, readonly string[]>> = {
  football: [],
  basketball: ["nba", "wnba", "ncaab", "ncaa-basketball"],
  tennis: ["atp", "wta", "wimbledon", "french-open", "roland-garros", "us-open", "australian-open", "madrid-open", "atp-finals", "grand-slam"],
  american_football: ["nfl", "cfb"],
  baseball: ["mlb"],
  ice_hockey: ["nhl"],
  combat_sports: ["ufc", "boxing", "mma"],
  motorsport: ["f1", "formula1", "formula-1"],
  esports: ESPORTS_TITLES.split(" ").filter((t) => t !== "esports"),
};

const SPORT_NAMES: Readonly<Record<string, string>> = { football: "Soccer", basketball: "Basketball", tennis: "Tennis", esports: "Esports" };
export function sportName(sport: string): string {
  if (Object.hasOwn(SPORT_NAMES, sport)) return SPORT_NAMES[sport]!;
  return SPORTS.find((s) => s.id === sport)?.name ?? sport.split(/[-_]/).map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(" ");
}

interface LeafDef {
  sport: string;
  key: string;
  label: string;
  order: number;
}
const LEAF_OF = new Map<string, LeafDef>();
const addLeaf = (slug: string, def: LeafDef) => {
  const s = slug.toLowerCase();
  if (!LEAF_OF.has(s) || LEAF_OF.get(s)!.order > def.order) LEAF_OF.set(s, def);
};
for (const pill of categoryTags) {
  const sport = sportIdOf(pill.slug);
  sportCompetitions(pill.slug).forEach((c, i) => {
    const def = { sport, key: `${sport}:${c.slug}`, label: c.label, order: i };
    addLeaf(c.slug, def);
    const alias = competitionAlias(c.slug);
    if (alias) addLeaf(alias, def);
  });
}
for (const [sport, tags] of Object.entries(FAMILY_TAGS)) {
  tags.forEach((t, i) => {
    if (LEAF_OF.has(t)) return;
    addLeaf(t, { sport, key: `${sport}:${t}`, label: labelOfSlug(t) ?? titleCaseCode(t), order: 1000 + i });
  });
}

export interface EventPlace {
  sport: string | null;
  sportLabel: string;
  leafKey: string;
  leaf: string;
  order: number;
}

const hasSpecificTag = (e: Rec) => tagsOf(e).some((t) => t.slug && !isGenericTag(t.slug));

// The event's sport family alone (used by the sub-category filter), or null.
export function sportFamilyOf(e: Rec): string | null {
  return placeOf(e).sport;
}

export function placeOf(e: Rec): EventPlace {
  const tags = tagsOf(e);
  let best: LeafDef | null = null;
  for (const t of tags) {
    const def = LEAF_OF.get(t.slug);
    if (def && (!best || def.order < best.order)) best = def;
  }
  if (!best && !hasSpecificTag(e)) {
    const candidates = [...seriesOf(e).map((s) => String(s.slug ?? "").toLowerCase()), String(e.slug ?? "").split("-")[0]!.toLowerCase()];
    for (const c of candidates) {
      const def = c ? (LEAF_OF.get(c) ?? LEAF_OF.get(c.replace(SEASON, ""))) : undefined;
      if (def) {
        best = def;
        break;
      }
    }
  }
  if (best) return { sport: best.sport, sportLabel: sportName(best.sport), leafKey: best.key, leaf: best.label, order: best.order };

  let sport: string | null = null;
  let minorLabel: string | null = null;
  for (const t of tags) {
    if (SPORT_OF_TAG.has(t.slug)) {
      sport = SPORT_OF_TAG.get(t.slug)!;
      break;
    }
  }
  if (!sport) for (const t of tags) if (t.id && Object.hasOwn(GAMMA_TAG_SPORTS, t.id)) {
    sport = GAMMA_TAG_SPORTS[t.id]!;
    break;
  }
  if (!sport) {
    const minor = tags.find((t) => MINOR_SPORTS.has(t.slug));
    if (minor) {
      sport = minor.slug;
      minorLabel = minor.slug.split("-").map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(" ");
    }
  }
  if (!sport) {
    for (const c of [...seriesOf(e).map((s) => String(s.slug ?? "")), String(e.slug ?? "").split("-")[0]!]) {
      const found = c ? resolveEventSport(c.toLowerCase()) : null;
      if (found) {
        sport = found.id;
        break;
      }
    }
  }
  if (!sport) return { sport: null, sportLabel: "Other", leafKey: "other:other", leaf: "Other", order: Infinity };
  const sportLabel = minorLabel ?? sportName(sport);
  let label: string | null = hasSpecificTag(e) ? competitionLabel(e).label : null;
  if (!label) {
    const s = seriesOf(e).find((x) => typeof x.title === "string" && x.title.trim() && x.title.trim() !== String(x.slug ?? ""));
    if (s) label = String(s.title).replace(SEASON, "").trim() || null;
  }
  if (!label) return { sport, sportLabel, leafKey: `${sport}:other`, leaf: "Other", order: Infinity };
  return { sport, sportLabel, leafKey: `${sport}:~${label.toLowerCase()}`, leaf: label, order: 10_000 };
}

// ---- board filters -----------------------------------------------------------------------------------------

export interface BoardFilterContext {
  subcategory: string;
  related: string;
  dateFilter: "today" | "tomorrow" | "after" | "all";
  liveOnly: boolean;
  watchlistOnly: boolean;
  watchedIds: ReadonlySet<string>;
  excludedTagIds: readonly string[];
  order: string;
  sports: boolean;
  category: string;
  now: number;
}

const FAMILY_SUBCATEGORIES = new Set(["soccer", "basketball", "tennis", "esports", "cricket", "golf"]);
const tagged = (e: Rec, slug: string) => tagsOf(e).some((t) => t.slug === slug);
const excluded = (e: Rec, ids: readonly string[]) => ids.length > 0 && tagsOf(e).some((t) => t.id !== "" && ids.includes(t.id));
const liveNow = (e: Rec, now: number) => e.live === true || isEventLive(e, now);

// An event belongs to a sport pill when tagged with it, or, for the big families, by its family.
export function inSubcategory(e: Rec, slug: string): boolean {
  const sub = slug.toLowerCase();
  return tagged(e, sub) || (FAMILY_SUBCATEGORIES.has(sub) && sportFamilyOf(e) === sportIdOf(sub));
}

function bySubcategoryAndRelated(list: Rec[], ctx: BoardFilterContext): Rec[] {
  let out = list;
  const sub = ctx.subcategory.toLowerCase();
  if (sub) out = out.filter((e) => inSubcategory(e, sub));
  const related = ctx.related.toLowerCase();
  if (related) {
    const alias = competitionAlias(related)?.toLowerCase() ?? null;
    out = out.filter((e) => tagged(e, related) || (alias !== null && tagged(e, alias)));
  }
  return out;
}

const watched = (list: Rec[], ctx: BoardFilterContext) => (ctx.watchlistOnly ? list.filter((e) => ctx.watchedIds.has(String(e.id ?? ""))) : list);

export function filterGamesBoard(events: readonly Rec[], ctx: BoardFilterContext): Rec[] {
  let list = events.filter((e) => !isNextProtocolDuplicate(e, events, ctx.now) && e.ended !== true && e.closed !== true && !excluded(e, ctx.excludedTagIds));
  list = bySubcategoryAndRelated(list, ctx);
  if (ctx.liveOnly) list = list.filter((e) => liveNow(e, ctx.now));
  else {
    const [from, to] = dayWindow(ctx.dateFilter, ctx.now);
    list = list.filter((e) => {
      const t = startOf(e);
      return t !== null && t >= from && t < to;
    });
  }
  return sortBoardEvents(watched(list, ctx), ctx.order, "games");
}

export function filterTopicBoard(events: readonly Rec[], ctx: BoardFilterContext): Rec[] {
  const seen = new Set<string>();
  let list = collapseDatedSeries(events).filter((e) => {
    const k = eventKey(e);
    if (seen.has(k)) return false;
    seen.add(k);
    return !excluded(e, ctx.excludedTagIds);
  });
  if (ctx.sports) list = bySubcategoryAndRelated(list, ctx);
  return sortBoardEvents(watched(list, ctx), ctx.category === "crypto" ? "volume24hr" : ctx.order, "topics");
}

// ---- grouping ---------------------------------------------------------------------------------------------

export interface TreeNode {
  key: string;
  label: string;
  total: number;
  live: number;
  // Leaves of a sport node; absent on leaves and on groups outside sports.
  children?: TreeNode[];
  events: Rec[];
}

function byStart(events: Rec[]): Rec[] {
  return events
    .map((e, i) => ({ e, i, t: startOf(e) }))
    .sort((a, b) => (a.t === null || b.t === null ? (a.t === null && b.t === null ? a.i - b.i : a.t === null ? 1 : -1) : a.t - b.t || a.i - b.i))
    .map((x) => x.e);
}

const counts = (events: Rec[], now: number) => ({ total: events.length, live: events.filter((e) => liveNow(e, now)).length });

export function groupTree(events: readonly Rec[], { sports, category, now }: { sports: boolean; category: string; now: number }): TreeNode[] {
  if (!sports) {
    const subtags = categorySubtags(category);
    const groups = new Map<string, Rec[]>();
    for (const e of events) {
      const sub = subtags.find((s) => tagged(e, s.slug));
      const key = sub?.slug ?? "other";
      groups.set(key, [...(groups.get(key) ?? []), e]);
    }
    const order = (k: string) => (k === "other" ? Infinity : subtags.findIndex((s) => s.slug === k));
    return [...groups.entries()]
      .sort(([a], [b]) => order(a) - order(b))
      .map(([key, list]) => ({ key, label: subtags.find((s) => s.slug === key)?.label ?? "Other", ...counts(list, now), events: list }));
  }
  const sportsMap = new Map<string, { label: string; leaves: Map<string, { label: string; order: number; events: Rec[] }> }>();
  for (const e of events) {
    const p = placeOf(e);
    const sportKey = p.sport ?? "~other";
    let s = sportsMap.get(sportKey);
    if (!s) sportsMap.set(sportKey, (s = { label: p.sport ? p.sportLabel : "Other", leaves: new Map() }));
    let leaf = s.leaves.get(p.leafKey);
    if (!leaf) s.leaves.set(p.leafKey, (leaf = { label: p.leaf, order: p.order, events: [] }));
    leaf.events.push(e);
  }
  const sportRank = (k: string) => (k === "~other" ? Infinity : (PILL_ORDER.get(k) ?? 500));
  return [...sportsMap.entries()]
    .sort(([a, sa], [b, sb]) => sportRank(a) - sportRank(b) || collator.compare(sa.label, sb.label))
    .map(([key, s]) => {
      const children = [...s.leaves.entries()]
        .sort(([, a], [, b]) => {
          const ao = a.label === "Other" && a.order === Infinity;
          const bo = b.label === "Other" && b.order === Infinity;
          if (ao || bo) return ao === bo ? 0 : ao ? 1 : -1;
          return a.order - b.order || collator.compare(a.label, b.label);
        })
        .map(([leafKey, l]) => {
          const list = byStart(l.events);
          return { key: leafKey, label: l.label, ...counts(list, now), events: list };
        });
      const all = children.flatMap((c) => c.events);
      return { key, label: s.label, ...counts(all, now), children, events: all };
    });
}

// The competitions of one sport present in a list, in leaf order (for the competition pills).
export function competitionsIn(events: readonly Rec[], sportSlug: string): Array<{ slug: string; label: string }> {
  const sport = sportIdOf(sportSlug);
  const found = new Set<string>();
  for (const e of events) {
    const p = placeOf(e);
    if (p.sport === sport) found.add(p.leafKey);
  }
  return sportCompetitions(sportSlug).filter((c) => found.has(`${sport}:${c.slug}`));
}
