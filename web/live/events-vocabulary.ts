// The words the navigator and home screens share when they browse the venue's events catalogue:
// top categories, sports and their ids, subcategories, the venue's series slug of each competition
// code, and the competitions a sport offers in its lists. Pure data and lookups.
import { COMPETITION_CODES, COMPETITION_NAMES } from "../ladder/sports-catalogue";

export interface CategoryTag {
  id: number;
  label: string;
  slug: string;
}

export const TOP_CATEGORIES: readonly CategoryTag[] = Object.freeze(
  (
    [
      [2, "Politics", "politics"], [1, "Sports", "sports"], [21, "Crypto", "crypto"], [107, "Finance", "finance"],
      [596, "Geopolitics", "geopolitics"], [598, "Earnings", "earnings"], [102, "Tech", "tech"], [101, "Culture", "pop-culture"],
      [599, "World", "world"], [102420, "Economy", "economy"], [600, "Climate & Science", "climate-science"], [103, "Elections", "elections"],
    ] as const
  ).map(([id, label, slug]) => Object.freeze({ id, label, slug })),
);

export interface SlugLabel {
  slug: string;
  label: string;
}
const pairs = (text: string): readonly SlugLabel[] =>
  Object.freeze(
    text.split(";").map((p) => {
      const [slug, ...label] = p.trim().split(" ");
      return Object.freeze({ slug: slug!, label: label.join(" ") });
    }),
  );

export const categoryTags: readonly SlugLabel[] = pairs(
  "soccer Soccer; basketball Basketball; tennis Tennis; nfl NFL; cfb CFB; ncaa-basketball NCAAB; mlb MLB; nhl NHL; mma MMA; boxing Boxing; formula1 F1; esports Esports; cricket Cricket; golf Golf",
);

export const GAMMA_SPORT_ALIASES: Readonly<Record<string, string>> = Object.freeze({
  soccer: "football", basketball: "basketball", nfl: "american_football", cfb: "american_football", "ncaa-basketball": "basketball",
  mlb: "baseball", nhl: "ice_hockey", mma: "combat_sports", boxing: "combat_sports", formula1: "motorsport", cricket: "cricket",
  golf: "golf", esports: "esports",
});

const SUBTAGS: Readonly<Record<string, readonly SlugLabel[]>> = Object.freeze({
  politics: pairs("trump Trump; midterms Midterms; global-elections Global Elections; primaries Primaries; congress Congress; trump-cabinet Trump Cabinet; courts Courts"),
  crypto: pairs("bitcoin Bitcoin; ethereum Ethereum; solana Solana; crypto-prices Prices; hit-price Hit Price; microstrategy MicroStrategy; stablecoins Stablecoins"),
  finance: pairs("earnings Earnings; indicies Indices; acquisitions Acquisitions; ipos IPOs; fed-rates Fed Rates; business Business"),
  geopolitics: pairs("iran Iran; ukraine Ukraine; middle-east Middle East; oil Oil; china China; venezuela Venezuela; lebanon Lebanon"),
  earnings: pairs("nvidia Nvidia; apple Apple; tesla Tesla"),
  tech: pairs("ai AI; openai OpenAI; elon-musk Elon Musk; spacex SpaceX; apple Apple; app-store App Store; science Science"),
  "pop-culture": pairs("music Music; celebrities Celebrities; awards Awards; movies Movies; taylor-swift Taylor Swift; mrbeast MrBeast"),
  world: pairs("global-elections Global Elections; china China; gaza Gaza; iran Iran; ukraine Ukraine; israel Israel; venezuela Venezuela"),
  economy: pairs("trade-war Trade War; fed-rates Fed Rates; inflation Inflation; gdp GDP; taxes Taxes; macro-indicators Macro Indicators"),
  "climate-science": pairs("weather Weather; hurricanes Hurricanes; space Space; earthquakes Earthquakes; pandemics Pandemics; global-temp Global Temp"),
  elections: pairs("midterms Midterms; primaries Primaries; global-elections Global Elections; congress Congress"),
});

export function categorySubtags(slug: unknown): readonly SlugLabel[] {
  return typeof slug === "string" && Object.hasOwn(SUBTAGS, slug) ? SUBTAGS[slug]! : [];
}

const table = (text: string): Readonly<Record<string, string>> =>
  Object.freeze(Object.fromEntries(text.split(";").map((p) => p.trim().split(" ") as [string, string])));

export const COMPETITION_SERIES_SLUGS: Readonly<Record<string, string>> = table(
  `atc soccer-atc; auc soccer-auc; aus australian-a-league; aut austria-bundesliga; bl2 bundesliga-2; bol1 bolivian-primera-division;
  bra brazil-serie-a; bra2 brasileirao-serie-b; brco soccer-brco; bul bulgaria-parva-liga; bun bundesliga; cde coupe-de-france;
  cdr copa-del-rey; chi chinese-super-league; chi1 chile-liga-de-primera; cof concacaf; col europa-conference-league;
  col1 categoria-primera-a; con conmebol; cze1 chance-liga; den denmark-superliga; dfb dfb-pokal; efa fa-cup; efl efl-championship;
  egy1 egyptian-premier-league; el1 soccer-el1; el2 soccer-el2; elc efl-championship; enl national-league; es2 la-liga-2;
  fif fifa-friendly; fifwc fifa-world-cup; fl1 ligue-1; fpd soccer-fpd; fr2 ligue-2; grc soccer-grc; gtm soccer-gtm; hr1 soccer-hr1;
  hun hungary-nb1; isr israel-premier-league; itsb serie-b; j1100 japan-j-league; j2100 japan-j2-league; ja2 japan-j2-league;
  jap japan-j-league; kor k-league; lal la-liga; mar1 botola-pro; nlc soccer-nlc; nor norway-eliteserien; nwsl soccer-nwsl;
  per1 peru-liga-1; pol poland-ekstraklasa; por primeira-liga; ptc soccer-ptc; rou1 Romania-SuperLiga; sclc scotland-league-cup;
  scoc soccer-scoc; scop scottish-premiership; skc soccer-skc; slo slovenia-prvaliga; spl saudi-professional-league;
  srb serbian-superliga; ssc spanish-super-cup; sui switzerland-super-league; svk1 soccer-svk1; swe sweden-allsvenskan;
  trsk soccer-trsk; conl concacaf-nations-league; uef uefa; ukr1 ukraine-premier-liha; unl uefa-nations-league;
  uwcl womens-champions-league; euroleague euroleague-basketball; bkligend liga-endesa; cs2 counter-strike-2; lol league-of-legends;
  val valorant; dota2 dota-2; codmw call-of-duty; ow overwatch; mlbb mobile-legends-bang-bang; hok honor-of-kings;
  r6siege rainbow-six-siege; rl rocket-league; sc2 starcraft-2; sc1 starcraft-1`.replace(/\s*\n\s*/g, " "),
);

// Two-way: code ↔ series slug, plus the two cups the venue names by their full names; an entry
// already present is kept.
export const COMPETITION_SLUG_ALIASES: Readonly<Record<string, string>> = Object.freeze(
  (() => {
    const out: Record<string, string> = {};
    const add = (a: string, b: string) => {
      if (!Object.hasOwn(out, a)) out[a] = b;
      if (!Object.hasOwn(out, b)) out[b] = a;
    };
    add("lib", "copa-libertadores");
    add("sud", "copa-sudamericana");
    for (const [code, slug] of Object.entries(COMPETITION_SERIES_SLUGS)) add(code, slug);
    return out;
  })(),
);

export const competitionAlias = (slug: unknown): string | null =>
  typeof slug === "string" && Object.hasOwn(COMPETITION_SLUG_ALIASES, slug) ? COMPETITION_SLUG_ALIASES[slug]! : null;

export const EXCLUDED_COMPETITIONS: ReadonlySet<string> = new Set("bknbl bkcl bkseriea bkcba bkfr1 bkarg bkkbl shl cehl dehl snhl khl mwoh wwoh".split(" "));

export const PREFERRED_COMPETITION_ORDER: Readonly<Record<string, readonly string[]>> = Object.freeze({
  football: `epl lal ucl sea bun fl1 mls uel col por ere tur rus spl chi efl scop jap kor swe den nor pol bel1 sui aut arg bra mex
    lib sud bl2 es2 itsb fr2 el1 el2 enl efa cdr dfb itc ptc scoc sclc nlc atc grc brco auc trsk skc cde uwcl wsl nwsl argpn uru1
    col2 ecu1 ven1 per1 chl2 bra3 bra2 col1 chi1 bol1 gtm fpd canpl canch uslc usl1 ccup swe2 nor2 fin1 est1 lva1 ltu1 isl1 irl1
    nirl1 fro1 geo1 hr1 svk1 cze1 hun slo srb bul gre1 tur2 ukr1 rou1 kaz1 aze1 uzb1 isr uae1 qat1 saf1 idn1 tha1 ind aus ja2 ned2
    bel2 kor2 chi2 cafcl clf u20wwc acn ofc con cof uef caf lcs unl conl fif fifwc ssc mar1 egy1`.split(/\s+/),
  basketball: ["nba", "ncaab", "wnba", "euroleague", "cbb", "cwbb"],
  american_football: ["nfl", "cfb"],
  baseball: ["mlb", "kbo"],
  ice_hockey: ["nhl", "khl", "shl"],
  combat_sports: ["ufc", "boxing"],
  motorsport: ["f1", "motorsport"],
  cricket: ["ipl", "odi", "t20", "test", "cricket"],
  golf: ["golf"],
  esports: ["cs2", "lol", "val", "dota2", "codmw", "ow", "mlbb", "hok", "r6siege", "rl", "sc2", "sc1", "pubg"],
});

export const EVENT_SORT_OPTIONS = Object.freeze([
  Object.freeze({ value: "volume", label: "Total Volume" }),
  Object.freeze({ value: "startTime", label: "Start Date" }),
  Object.freeze({ value: "title", label: "Alphabetical" }),
]);

// The competitions a sport's list offers, in the sport's preferred order and then by name.
export function sportCompetitions(venueSportSlug: unknown): SlugLabel[] {
  const slug = typeof venueSportSlug === "string" ? venueSportSlug : "";
  const sport = Object.hasOwn(GAMMA_SPORT_ALIASES, slug) ? GAMMA_SPORT_ALIASES[slug]! : slug;
  const codes = (COMPETITION_CODES[sport] ?? []).filter((c) => c !== sport && !EXCLUDED_COMPETITIONS.has(c));
  const order = PREFERRED_COMPETITION_ORDER[sport] ?? [];
  const rank = (c: string) => {
    const i = order.indexOf(c);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  const nameOf = (c: string) => (Object.hasOwn(COMPETITION_NAMES, c) ? COMPETITION_NAMES[c]! : c.toUpperCase());
  const sorted = [...codes].sort((a, b) => rank(a) - rank(b) || nameOf(a).localeCompare(nameOf(b)));
  const seen = new Set<string>();
  const out: SlugLabel[] = [];
  for (const code of sorted) {
    const s = Object.hasOwn(COMPETITION_SERIES_SLUGS, code) ? COMPETITION_SERIES_SLUGS[code]! : code;
    if (seen.has(s)) continue;
    seen.add(s);
    out.push({ slug: s, label: nameOf(code) });
  }
  return out;
}

export const SUB_MARKET_TAGS: readonly string[] = Object.freeze([
  "more-markets", "player-props", "correct-score", "exact-score", "halftime-result", "first-half-result",
  "second-half-result", "first-half-goals", "second-half-goals",
]);
const seriesTags = new Map<string, string[]>();

export function rememberSeriesTags(seriesSlug: unknown, tags: unknown): void {
  if (typeof seriesSlug !== "string" || !seriesSlug) return;
  const list = (Array.isArray(tags) ? tags : []).map((t) => (typeof t === "string" ? t : (t as { slug?: unknown })?.slug)).filter((t): t is string => typeof t === "string" && t !== "");
  seriesTags.set(seriesSlug, [...new Set(list)]);
}
export function tagsForSeries(seriesSlug: unknown): string[] {
  return [...SUB_MARKET_TAGS, ...(typeof seriesSlug === "string" ? (seriesTags.get(seriesSlug) ?? []) : [])];
}
