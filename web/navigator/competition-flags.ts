// Competition codes and slugs to the flag shown beside them ("none": the sport icon instead).
// Keys are looked up case-insensitively.
const FLAG_KEYS: ReadonlyArray<readonly [string, string]> = [
  ["gb-eng", `epl premier-league efl elc efl-championship efa fa-cup crict20blast creng ruprem ruchamp
    soccer-el1 soccer-el2 national-league wsl el1 el2 enl cricecseng cricodc cricodcl2w cricodcw ecs
    t20-blast t20-blast-women t20-blast-women-2 the-hundred the-hundred-women modus-super-series
    rugby-premiership super-league efl-cup carabao-cup`],
  ["es", `la-liga laliga lal cdr cde copa-del-rey es2 la-liga-2 bkligend liga-endesa spanish-super-cup
    bkes2`],
  ["it", `serie-a italian-serie-a sea itc coppa-italia itsb serie-b copa-italia bkseriea
    basketball-series-a bkit2 criccoppat10 isc`],
  ["de", `bundesliga bun bl2 bundesliga-2 dfb dfb-pokal dehl bkbbl cricgermant10 cricnrwt10 gsc
    vb2bundesliga`],
  ["fr", `ligue-1 fl1 fr2 ligue-2 bkfr1 rutopft coupe-de-france bkfr2 frtc pro-a rugby-top-14`],
  ["us", `mls nba wnba ncaab ncaa-basketball cbb cwbb nfl cfb mlb nhl ahl cricmlc soccer-nwsl uslc usl1
    nwsl korn-ferry-tour lpga major-league-cricket nascar nascar-truck nascar-xfinity ncaa-baseball
    ncaaw pga-tour ufl usoc mlp power-slap premier-league-lacrosse wll nfl-gameday nfl-weekly
    nfl-playoffs super-bowl ncaaf ncaa-football college-football cfb-gameday american-league
    mlb-national-league major-league-baseball world-series mlb-playoffs nba-playoffs nba-finals
    nba-cup nhl-playoffs stanley-cup pga`],
  ["eu", `ucl champions-league uefa-champions-league uel europa-league uwcl uefa-womens-champions-league
    uef uefa unl uefa-euro euro european-championship col euroleague euroleague-basketball bkcl
    rusixnat rueuchamp ruurc europa-conference-league womens-champions-league uef-qualifiers
    basketball-champions-league bkeurocup bkfibaqeu hockeychl soccer-euc soccer-ueq
    uefa-nations-league uefa-super-cup uefa-womens-euro uefa-womens-world-cup-qualification
    uefa-europa-league ucl-matchday`],
  ["tr", `turkish-super-lig super-lig tur super-lig-turkey supersport-hd1-turkey soccer-trsk tur2 trsk
    bkbsl`],
  ["pt", `liga-portugal por primeira-liga taca-de-portugal taca-da-liga soccer-ptc ptc cricecspt ptsc`],
  ["dk", `superliga den denmark denmark-superliga bkden hbhandbold`],
  ["nl", `ere netherlands soccer-nlc ned2 nlc bkned`],
  ["sa", `ssc spl saudi-pro-league roshn-saudi-league saudi saudi-professional-league soccer-skc skc`],
  ["ru", `rus russian russian-premier-league premier-liga-russia khl bkrus`],
  ["ua", `ukr1 ukraine ukrainian-premier-league ukraine-premier-liha bkukr setkameua setkawoua`],
  ["cz", `cze1 czech-first-league fortuna-liga cehl chance-liga bkcze setkamecz`],
  ["ro", `rou1 romania romanian-superliga Romania-SuperLiga`],
  ["no", `nor norway eliteserien norwegian-eliteserien norway-eliteserien nor2 bknor`],
  ["gb-sct", `scottish-premiership soccer-scoc scotland-league-cup scoc scop sclc`],
  ["none", `lib sud con cof conl caf acn afc ofc copa-america copaamerica lcs leagues-cup wimbledon
    french-open roland-garros us-open australian-open madrid-open mwoh wwoh ufc zuffa boxing f1
    motorsport atp wta wttmen grand-slam atp-finals cricket odi t20 test crint cricwncl crwncl
    crwt20wcgq cru19wc crafgwi20 crbtnmlyhkg20 crict20plw criccpl rugby rusrp ccup cafcl clf
    conmebol concacaf afc-champions-league-elite afghanistan-vs-west-indies-t20i asean aseanc aseanw
    bhutan-tri-series bkaba bkfibaqaf bkfibaqam bkfibaqas bkibl bkkls bkvtb call-of-duty
    caribbean-premier-league concacaf-gold-cup concacaf-nations-league counter-strike-2 cricetpl
    cricfalcons cricgsl crickcct20 cricket-test cricket-women-premier-league crickpl cricnsk
    crict20max dota-2 dp-world-tour honor-of-kings international-cricket international-t20 itf
    league-of-legends liv-golf mobile-legends-bang-bang overwatch rainbow-six-siege rocket-league
    soccer-ccc soccer-icwq starcraft-1 thunderbolt-t10-league valorant
    womens-t20-world-cup-qualifier africa-cup-of-nations chess cycling darts formula1 lacrosse poker
    titled-tuesday united-rugby-championship vbeuro atp-tour motogp grand-prix euros setka world-cup
    fifa cs2 lol val dota2 codmw ow mlbb hok r6siege rl sc2 starcraft-2 sc1 pubg`],
  ["un", `fif fifwc fifa-world-cup fifa-friendly fifa-friendlies friendly friendlies
    international-friendly international-friendlies u20wwc cricket-u19-world-cup
    fiba-womens-world-cup fifa-club-world-cup iihf mens-winter-olympics-hockey soccer-fifaw
    womens-winter-olympics-hockey`],
  ["ar", `arg argentina liga-profesional liga-profesional-argentina primera-division-argentina bkarg argpn
    argcopa bkligarg lnb`],
  ["br", `bra bra2 brazil brasileirao brasileirao-serie-a brasileirao-serie-b serie-a-brazil
    serie-b-brazil brasileiro-serie-a brazil-serie-a soccer-brco bra3 brco bknbb soccer-brcm
    brazil-serie-b`],
  ["mx", `mex liga-mx ligamx mexico bkmex lmb lmp liga-mx-apertura liga-mx-clausura`],
  ["co", `col1 colombia categoria-primera-a primera-a-colombia col2 colombia-primera-a`],
  ["cn", `chi bkcba chinese-super-league chi2 cba china-fa-cup`],
  ["cl", `chi1 chile primera-division-chile chl2 chile-liga-de-primera chile-primera`],
  ["pe", `per1 peru liga-1-peru peru-liga-1`],
  ["bo", `bol1 bolivia bolivian-primera-division bolivia-lfpb`],
  ["jp", `jap ja2 j1100 j2100 japan j-league j1-league j2-league jleague japan-j-league japan-j2-league
    bkjpn cricjcl cricjclt10 npb`],
  ["kr", `kor korea k-league k-league-1 kbo bkkbl kor2 kbl`],
  ["au", `aus a-league aleague bknbl cricbbl abb she cricss craus soccer-auc australian-a-league auc
    big-bash-league cricket-australia crictopend nbl sheffield-shield T20-Brisbane-Champions-League
    womens-national-cricket-league afl`],
  ["in", `ind india indian-super-league isl ipl cricipl crwpl20 crind cricapl cricassam cricdpl cricdplw
    crickcl cricmaharaja cricmaharani cricppl cricranji cricsherepunjab crictelangana crictnpl
    cricupt20 indian-premier-league legends-league-cricket`],
  ["eg", `egy1 egypt-premier-league egypt egyptian-premier-league`],
  ["ma", `mar1 morocco botola-pro`],
  ["se", `shl sweden-allsvenskan swe2 swe`],
  ["ch", `snhl switzerland-super-league sui cricecsch`],
  ["pk", `cricpsl cricpakt20cup psp crpak national-t20-cup pakistan-super-league pakistan-t20`],
  ["za", `cricsa20 sasa csa criccsat20w crsou saf1 csa-t20 sa20`],
  ["bd", `cricbpl crban bangladesh-premier-league cricdhakadpl cricket-bangladesh`],
  ["lk", `crict20lpl lpl cricmajort20 lanka-premier-league`],
  ["ae", `cricilt20 cruae uae1 cricadt10 cricket-uae international-league-t20`],
  ["nz", `cricsm cricps crnew bknznbl cricket-new-zealand plunket-shield super-smash`],
  ["hk", `crichkt20w hong-kong-t20-premier-league-women`],
  ["pl", `poland-ekstraklasa pol bkplk hbsuperliga`],
  ["be", `bel1 bel2 bkbel`],
  ["at", `austria-bundesliga soccer-atc atc aut bkaut`],
  ["gr", `soccer-grc gre1 grc bkgr1 bkgr2`],
  ["uy", `uru1`],
  ["ec", `ecu1`],
  ["ve", `ven1 bkvensl lvbp`],
  ["gt", `soccer-gtm gtm`],
  ["cr", `soccer-fpd fpd`],
  ["ca", `canpl canch bkcebl cfl`],
  ["fi", `fin1 bkfi2 bkfin liiga`],
  ["ee", `est1 bkest`],
  ["lv", `lva1 bklat`],
  ["lt", `ltu1 bklkl`],
  ["is", `isl1`],
  ["ie", `irl1 cricinterprov ireland-premier-division`],
  ["gb-nir", `nirl1`],
  ["fo", `fro1`],
  ["ge", `geo1`],
  ["hr", `soccer-hr1 hr1 bkcro`],
  ["sk", `soccer-svk1 svk1 bksvk`],
  ["hu", `hungary-nb1 hun bkhun hbnbi`],
  ["si", `slovenia-prvaliga slo bksvn`],
  ["rs", `serbian-superliga srb`],
  ["bg", `bulgaria-parva-liga bul bkbul cricecsbg`],
  ["kz", `kaz1 bkkaz bkkz2`],
  ["az", `aze1 aze2 azec`],
  ["uz", `uzb1`],
  ["il", `israel-premier-league isr bkisrsl`],
  ["qa", `qat1`],
  ["id", `idn1 idn2`],
  ["th", `tha1`],
  ["by", `bkblr blr1`],
  ["pr", `bkbsn`],
  ["cy", `bkcyp`],
  ["gb", `bkgbr`],
  ["mk", `bkmkd`],
  ["tw", `cpbl tpe1 tpew`],
  ["kw", `crickerala`],
  ["ug", `cricmukono`],
  ["om", `cricomand50`],
  ["af", `cricshpageeza`],
  ["do", `lidom`],
  ["py", `par1`],
  ["cu", `serie-nacional`],
  ["md", `setkamemd`],
];

const FLAGS = new Map<string, string>();
for (const [flag, keys] of FLAG_KEYS) for (const key of keys.split(/\s+/)) if (key) FLAGS.set(key.toLowerCase(), flag);

export const COMPETITION_FLAG_KEY_COUNT = FLAGS.size;

// The flag code of a competition, or null for none or an unknown competition.
export function competitionFlag(slug: unknown): string | null {
  if (typeof slug !== "string") return null;
  const flag = FLAGS.get(slug.trim().toLowerCase());
  return flag && flag !== "none" ? flag : null;
}

// Whether the competition is known, including those shown with the sport icon.
export const isKnownCompetition = (slug: unknown): boolean => typeof slug === "string" && FLAGS.has(slug.trim().toLowerCase());
