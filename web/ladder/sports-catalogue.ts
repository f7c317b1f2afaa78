// The built-in sports and competition catalogue: which sport an event belongs to (from its slug,
// sport or competition code, or the venue's tag ids) and how a competition is named. Pure data.

export interface Sport {
  id: string;
  name: string;
  icon: string;
}

export const SPORTS: readonly Sport[] = Object.freeze(
  (
    [
      ["football", "Football", "⚽"],
      ["basketball", "Basketball", "🏀"],
      ["tennis", "Tennis", "🎾"],
      ["american_football", "American Football", "🏈"],
      ["baseball", "Baseball", "⚾"],
      ["ice_hockey", "Ice Hockey", "🏒"],
      ["motorsport", "Motorsport", "🏎️"],
      ["combat_sports", "Combat Sports", "🥊"],
      ["cricket", "Cricket", "🏏"],
      ["golf", "Golf", "⛳"],
      ["rugby", "Rugby", "🏉"],
    ] as const
  ).map(([id, name, icon]) => Object.freeze({ id, name, icon })),
);
const SPORT_BY_ID = new Map(SPORTS.map((s) => [s.id, s]));

const words = (text: string) => Object.freeze(text.split(/[\s,]+/).filter(Boolean));

export const COMPETITION_CODES: Readonly<Record<string, readonly string[]>> = Object.freeze({
  football: words(`epl lal ucl sea bun fl1 mls uel col por ere tur rus spl chi efl scop jap kor swe den nor pol bel1
    sui aut arg bra mex lib sud bl2 es2 itsb fr2 el1 el2 enl efa cdr dfb itc ptc scoc sclc nlc atc grc brco auc trsk
    skc cde uwcl wsl nwsl argpn uru1 col2 ecu1 ven1 per1 chl2 bra3 bra2 col1 chi1 bol1 gtm fpd canpl canch uslc usl1
    ccup swe2 nor2 fin1 est1 lva1 ltu1 isl1 irl1 nirl1 fro1 geo1 hr1 svk1 cze1 hun slo srb bul gre1 tur2 ukr1 rou1
    kaz1 aze1 uzb1 isr uae1 qat1 saf1 idn1 tha1 ind aus ja2 ned2 bel2 kor2 chi2 cafcl clf u20wwc acn ofc con cof uef
    caf lcs fif fifwc unl conl ssc mar1 egy1`),
  basketball: words("nba ncaab wnba cbb cwbb euroleague bkligend bknbl bkcl bkseriea bkcba bkfr1 bkarg bkkbl"),
  tennis: words("tennis atp wta wttmen"),
  american_football: words("nfl cfb"),
  baseball: words("mlb kbo"),
  ice_hockey: words("nhl shl cehl dehl snhl khl ahl mwoh wwoh"),
  motorsport: words("f1 motorsport"),
  combat_sports: words("ufc boxing zuffa"),
  cricket: words(`cricket ipl odi t20 abb csa crban test she sasa lpl psp crint craus creng crnew crind crsou crpak
    cruae cru19wc crwpl20 crwncl crwt20wcgq crafgwi20 crbtnmlyhkg20 cricipl cricpsl criccpl cricsm cricsa20 crict20plw
    criccsat20w cricwncl cricss crichkt20w cricbbl crict20blast cricbpl crict20lpl cricilt20 cricmlc cricpakt20cup cricps`),
  golf: words("golf"),
  rugby: words("rugby rutopft ruprem rusixnat rueuchamp ruurc rusrp ruchamp"),
  esports: words("cs2 lol val dota2 codmw ow mlbb hok r6siege rl sc2 sc1 pubg"),
});

const GROUP_OF_CODE = new Map<string, string>();
for (const [group, codes] of Object.entries(COMPETITION_CODES)) for (const code of codes) GROUP_OF_CODE.set(code, group);

export const GAMMA_TAG_SPORTS: Readonly<Record<string, string>> = Object.freeze({
  "100350": "football",
  "100149": "basketball",
  "100254": "basketball",
  "745": "basketball",
  "28": "basketball",
  "864": "tennis",
  "101232": "tennis",
  "102123": "tennis",
  "100351": "american_football",
  "450": "american_football",
  "100381": "baseball",
  "899": "ice_hockey",
  "100088": "ice_hockey",
  "517": "cricket",
  "518": "cricket",
  "102193": "rugby",
});

// Display names by code. Beside the rows the venue's own pages settle (Bundesliga, LaLiga, UCL, J1
// League and the like), the names are the competitions' usual English or native names.
export const COMPETITION_NAMES: Readonly<Record<string, string>> = Object.freeze({
  // football: leagues
  epl: "Premier League", lal: "LaLiga", ucl: "UCL", sea: "Serie A", bun: "Bundesliga", fl1: "Ligue 1", mls: "MLS",
  uel: "UEL", col: "UEFA Conference League", por: "Primeira Liga", ere: "Eredivisie", tur: "Süper Lig",
  rus: "Russian Premier League", spl: "Saudi Pro League", chi: "Chinese Super League", efl: "EFL Championship",
  elc: "EFL Championship", scop: "Scottish Premiership", jap: "J1 League", j1100: "J1 League", j2100: "J2 League",
  kor: "K League 1", swe: "Allsvenskan", den: "Danish Superliga", nor: "Eliteserien", pol: "Ekstraklasa",
  bel1: "Belgian Pro League", sui: "Swiss Super League", aut: "Austrian Bundesliga", arg: "Liga Profesional",
  bra: "Brasileirão Série A", mex: "Liga MX", lib: "Copa Libertadores", sud: "Copa Sudamericana", bl2: "2. Bundesliga",
  es2: "LaLiga 2", itsb: "Serie B", fr2: "Ligue 2", el1: "EFL League One", el2: "EFL League Two",
  enl: "National League", efa: "FA Cup", cdr: "Copa del Rey", dfb: "DFB-Pokal", itc: "Coppa Italia",
  ptc: "Taça de Portugal", scoc: "Scottish Cup", sclc: "Scottish League Cup", nlc: "KNVB Beker", atc: "ÖFB Cup",
  grc: "Greek Cup", brco: "Copa do Brasil", auc: "Australia Cup", trsk: "Turkish Cup", skc: "Korean FA Cup",
  cde: "Coupe de France", uwcl: "UEFA Women's Champions League", wsl: "Women's Super League", nwsl: "NWSL",
  argpn: "Primera Nacional", uru1: "Uruguayan Primera División", col2: "Categoría Primera B", ecu1: "LigaPro",
  ven1: "Liga FUTVE", per1: "Liga 1", chl2: "Primera B de Chile", bra3: "Brasileirão Série C",
  bra2: "Brasileirão Série B", col1: "Categoría Primera A", chi1: "Chilean Primera División", bol1: "División Profesional",
  gtm: "Liga Nacional de Guatemala", fpd: "Liga FPD", canpl: "Canadian Premier League", canch: "Canadian Championship",
  uslc: "USL Championship", usl1: "USL League One", ccup: "Concacaf Champions Cup", swe2: "Superettan",
  nor2: "OBOS-ligaen", fin1: "Veikkausliiga", est1: "Meistriliiga", lva1: "Virslīga", ltu1: "A Lyga",
  isl1: "Besta deild", irl1: "League of Ireland Premier Division", nirl1: "NIFL Premiership", fro1: "Betri deildin",
  geo1: "Erovnuli Liga", hr1: "HNL", svk1: "Niké liga", cze1: "Czech First League", hun: "NB I", slo: "PrvaLiga",
  srb: "Serbian SuperLiga", bul: "First League", gre1: "Super League Greece", tur2: "TFF 1. Lig",
  ukr1: "Ukrainian Premier League", rou1: "SuperLiga", kaz1: "Kazakhstan Premier League", aze1: "Azerbaijan Premier League",
  uzb1: "Uzbekistan Super League", isr: "Israeli Premier League", uae1: "UAE Pro League", qat1: "Qatar Stars League",
  saf1: "Premiership", idn1: "Liga 1 Indonesia", tha1: "Thai League 1", ind: "Indian Super League",
  aus: "A-League Men", ja2: "J2 League", ned2: "Eerste Divisie", bel2: "Challenger Pro League", kor2: "K League 2",
  chi2: "China League One", mar1: "Botola Pro", egy1: "Egyptian Premier League",
  // football: international
  cafcl: "CAF Champions League", clf: "Club Friendlies", u20wwc: "FIFA U-20 Women's World Cup",
  acn: "Africa Cup of Nations", ofc: "OFC Nations Cup", con: "CONMEBOL", cof: "Concacaf Gold Cup",
  uef: "UEFA Qualifiers", caf: "CAF Qualifiers", lcs: "Leagues Cup", fif: "FIFA Friendlies", fifwc: "FIFA World Cup",
  unl: "UEFA Nations League", conl: "Concacaf Nations League", ssc: "Supercopa", afc: "AFC Champions League",
  // basketball
  cbb: "College Basketball", cwbb: "Women's College Basketball", bkligend: "Liga Endesa", bknbl: "NBL",
  bkcl: "Basketball Champions League", bkseriea: "Lega Basket Serie A", bkcba: "CBA", bkfr1: "LNB Élite",
  bkarg: "Liga Nacional de Básquet", bkkbl: "KBL",
  // tennis
  wttmen: "WTT Men",
  // ice hockey
  shl: "SHL", cehl: "Czech Extraliga", dehl: "DEL", snhl: "National League", khl: "KHL", ahl: "AHL",
  mwoh: "Men’s World of Hockey", wwoh: "Women’s World of Hockey",
  // cricket
  ipl: "IPL", odi: "One Day Internationals", t20: "T20 Internationals", abb: "Big Bash League", csa: "CSA T20 Challenge",
  crban: "Bangladesh Cricket", test: "Test Cricket", she: "Sheffield Shield", sasa: "SA20", lpl: "Lanka Premier League",
  psp: "Pakistan Super League", crint: "International Cricket", craus: "Australia Cricket", creng: "England Cricket",
  crnew: "New Zealand Cricket", crind: "India Cricket", crsou: "South Africa Cricket", crpak: "Pakistan Cricket",
  cruae: "UAE Cricket", cru19wc: "U19 Cricket World Cup", crwpl20: "Women's Premier League",
  crwncl: "Women's National Cricket League", crwt20wcgq: "Women's T20 World Cup Global Qualifier",
  crafgwi20: "Afghanistan v West Indies T20", crbtnmlyhkg20: "Bhutan, Malaysia and Hong Kong T20",
  cricipl: "IPL", cricpsl: "Pakistan Super League", criccpl: "Caribbean Premier League", cricsm: "Syed Mushtaq Ali Trophy",
  cricsa20: "SA20", crict20plw: "T20 Premier League Women", criccsat20w: "CSA Women's T20",
  cricwncl: "Women's National Cricket League", cricss: "Super Smash", crichkt20w: "Hong Kong Women's T20",
  cricbbl: "Big Bash League", crict20blast: "T20 Blast", cricbpl: "Bangladesh Premier League",
  crict20lpl: "Lanka Premier League", cricilt20: "International League T20", cricmlc: "Major League Cricket",
  cricpakt20cup: "Pakistan National T20 Cup", cricps: "Plunket Shield",
  // rugby
  rutopft: "Top 14", ruprem: "Premiership Rugby", rusixnat: "Six Nations", rueuchamp: "European Rugby Champions Cup",
  ruurc: "United Rugby Championship", rusrp: "Super Rugby Pacific", ruchamp: "The Rugby Championship",
  // esports
  cs2: "Counter-Strike 2", lol: "League of Legends", val: "Valorant", dota2: "Dota 2", codmw: "Call of Duty",
  ow: "Overwatch", mlbb: "Mobile Legends: Bang Bang", hok: "Honor of Kings", r6siege: "Rainbow Six Siege",
  rl: "Rocket League", sc2: "StarCraft II", sc1: "StarCraft: Brood War", pubg: "PUBG",
});

export interface FeaturedCompetition {
  slug: string;
  name: string;
  icon: string;
  groupId: string;
}

export const FEATURED_COMPETITIONS: readonly FeaturedCompetition[] = Object.freeze(
  (
    [
      ["ncaab", "NCAAB", "🏀", "basketball"], ["epl", "EPL", "⚽", "football"], ["lal", "La Liga", "⚽", "football"],
      ["bun", "Bundesliga", "⚽", "football"], ["sea", "Serie A", "⚽", "football"], ["fl1", "Ligue 1", "⚽", "football"],
      ["efl", "EFL", "⚽", "football"], ["uel", "UEL", "⚽", "football"], ["mlb", "MLB", "⚾", "baseball"],
      ["nba", "NBA", "🏀", "basketball"], ["nfl", "NFL", "🏈", "american_football"], ["nhl", "NHL", "🏒", "ice_hockey"],
      ["f1", "F1", "🏎️", "motorsport"], ["ufc", "UFC", "🥊", "combat_sports"], ["acn", "AFCON", "⚽", "football"],
      ["ucl", "UCL", "⚽", "football"], ["mls", "MLS", "⚽", "football"], ["wnba", "WNBA", "🏀", "basketball"],
      ["cfb", "CFB", "🏈", "american_football"], ["boxing", "Boxing", "🥊", "combat_sports"],
      ["cricket", "Cricket", "🏏", "cricket"], ["golf", "Golf", "⛳", "golf"], ["tennis", "Tennis", "🎾", "tennis"],
      ["atp", "ATP", "🎾", "tennis"], ["wta", "WTA", "🎾", "tennis"], ["motorsport", "Motorsport", "🏎️", "motorsport"],
      ["rugby", "Rugby", "🏉", "rugby"],
    ] as const
  ).map(([slug, name, icon, groupId]) => Object.freeze({ slug, name, icon, groupId })),
);
const FEATURED_BY_SLUG = new Map(FEATURED_COMPETITIONS.map((c) => [c.slug, c]));

type Keyed = string | { slug?: unknown; sport?: unknown; id?: unknown; tags?: unknown; name?: unknown } | null | undefined;

export function catalogueKey(value: unknown): string {
  let text: unknown = value;
  if (value && typeof value === "object") {
    const o = value as { slug?: unknown; sport?: unknown; id?: unknown };
    text = o.slug || o.sport || o.id;
  }
  if (typeof text === "number") text = String(text);
  return typeof text === "string" ? text.trim().toLowerCase() : "";
}

export function resolveEventSport(value: Keyed): Sport | null {
  const key = catalogueKey(value);
  if (!key) return null;
  const direct = SPORT_BY_ID.get(key);
  if (direct) return direct;
  const featured = FEATURED_BY_SLUG.get(key);
  if (featured?.groupId && SPORT_BY_ID.has(featured.groupId)) return SPORT_BY_ID.get(featured.groupId)!;
  if (value && typeof value === "object" && typeof value.tags === "string") {
    for (const tag of value.tags.split(",").map((t) => t.trim()).filter(Boolean)) {
      const sport = GAMMA_TAG_SPORTS[tag];
      if (sport && SPORT_BY_ID.has(sport)) return SPORT_BY_ID.get(sport)!;
    }
  }
  const group = GROUP_OF_CODE.get(key);
  return (group && SPORT_BY_ID.get(group)) || null;
}

export function titleCaseCode(text: unknown): string {
  if (typeof text !== "string") return "";
  return text
    .split(/[_-]+/)
    .filter(Boolean)
    .map((part) => (part.length <= 4 || /\d/.test(part) ? part.toUpperCase() : part.charAt(0).toUpperCase() + part.slice(1)))
    .join(" ");
}

export interface CompetitionDescription {
  id: string;
  slug: string;
  name: string;
  icon: string | null;
  groupId: string | null;
}

export function describeCompetition(value: Keyed): CompetitionDescription {
  const key = catalogueKey(value);
  const featured = FEATURED_BY_SLUG.get(key);
  const sport = resolveEventSport(value);
  const ownName = value && typeof value === "object" && typeof value.name === "string" ? value.name : "";
  const name = featured?.name ?? (Object.hasOwn(COMPETITION_NAMES, key) ? COMPETITION_NAMES[key] : undefined) ?? titleCaseCode(key || ownName);
  return {
    id: key,
    slug: key,
    name: name as string,
    icon: featured?.icon ?? sport?.icon ?? null,
    groupId: featured?.groupId ?? sport?.id ?? null,
  };
}
