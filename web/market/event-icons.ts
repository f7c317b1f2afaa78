// Icons of event types and market types for the market page and the bets views. The artwork is
// drawn as emoji; an embedded picture can be set per entry through `src`.

export interface EventIcon {
  src: string | null;
  emoji: string;
  name?: string;
}

const TYPES: Readonly<Record<string, readonly [string, string]>> = {
  "1": ["soccer", "⚽"],
  "2": ["tennis", "🎾"],
  "3": ["golf", "⛳"],
  "4": ["cricket", "🏏"],
  "5": ["rugbyUnion", "🏉"],
  "6": ["boxing", "🥊"],
  "7": ["horseRacing", "🏇"],
  "8": ["motorSport", "🏎️"],
  "9": ["soccer", "⚽"],
  "11": ["cycling", "🚴"],
  "12": ["rowing", "🛶"],
  "1477": ["rugbyLeague", "🏉"],
  "3503": ["darts", "🎯"],
  "3988": ["athletics", "👟"],
  "4339": ["greyhoundRacing", "🐕"],
  "6231": ["financialBets", "📈"],
  "6422": ["snooker", "🎱"],
  "6423": ["americanFootball", "🏈"],
  "7511": ["baseball", "⚾"],
  "7522": ["basketball", "🏀"],
  "7523": ["hockey", "🏑"],
  "7524": ["iceHockey", "🏒"],
  "7525": ["sumoWrestling", "🤼"],
  "72382": ["pool", "🎱"],
  "136332": ["chess", "♟️"],
  "141540": ["winterOlympics2022", "❄️"],
  "256284": ["trotting", "🐎"],
  "315220": ["poker", "♠️"],
  "451485": ["winterSports", "❄️"],
  "468328": ["handball", "🤾"],
  "620576": ["swimming", "🏊"],
  "627555": ["badminton", "🏸"],
  "982477": ["bridge", "♠️"],
  "998917": ["volleyball", "🏐"],
  "1444073": ["exchangePoker", "♠️"],
  "1444076": ["exchangeBlackjack", "♠️"],
  "1444085": ["exchangeBaccarat", "♠️"],
  "1444092": ["exchangeHiLo", "♠️"],
  "1444099": ["exchangeOmahaHi", "♠️"],
  "1444115": ["exchangeCardRacing", "♠️"],
  "1444120": ["casino", "🎰"],
  "1444130": ["exchangeRoulette", "🎰"],
  "2378961": ["politics", "🗳️"],
  "2593174": ["tableTennis", "🏓"],
  "2872196": ["canoeing", "🛶"],
  "2901849": ["waterPolo", "🤽"],
  "3088925": ["fishing", "🎣"],
  "4726642": ["surfing", "🏄"],
  "10271443": ["exchangeCasino", "🎰"],
  "10390264": ["tenPinBowling", "🎳"],
  "26420387": ["mixedMartialArts", "🥋"],
  "27105927": ["winterOlympics2018", "❄️"],
  "27454571": ["eSports", "🎮"],
  "27485048": ["wrestling", "🤼"],
  "27610222": ["uFC", "🥋"],
  "27829360": ["mMAUFC", "🥋"],
  "28347302": ["gymnastics", "🤸"],
  "28347303": ["tVSpecials", "📺"],
  "28347304": ["music", "🎼"],
  "28361978": ["lotterySpecials", "🎰"],
  "28361980": ["hollywood", "📺"],
  "28361982": ["weightlifting", "🏋️"],
  "28361984": ["skiJumping", "⛷️"],
  "28361987": ["alpineSkiing", "⛷️"],
  "28361990": ["freestyleSkiing", "⛷️"],
};

const MARKET_EMOJI: Readonly<Record<string, string>> = {
  MATCH_ODDS: "🔥",
  CORRECT_SCORE: "🎯",
  ALT_TOTAL_GOALS: "🪤",
  WIN: "🏆",
  SET_WINNER: "🏅",
  WINNER: "🏆",
  MAP_WINNER: "🥇",
  OUTRIGHT_WINNER: "🏆",
  SPECIAL: "🎁",
  GROUP_WINNER: "🏆",
  MONEY_LINE: "🔥",
  PENALTY_TAKEN: "🥅",
  SERIES_WINNER: "🏆",
};

export const EVENT_TYPE_ICONS = Object.freeze({
  EVENT_TYPE: Object.freeze(Object.fromEntries(Object.entries(TYPES).map(([id, [name, emoji]]) => [id, Object.freeze({ src: null, emoji, name })]))) as Readonly<Record<string, EventIcon>>,
  GROUP: Object.freeze({}) as Readonly<Record<string, EventIcon>>,
  MARKET: Object.freeze(Object.fromEntries(Object.entries(MARKET_EMOJI).map(([k, emoji]) => [k, Object.freeze({ src: null, emoji })]))) as Readonly<Record<string, EventIcon>>,
});

export function eventTypeIcon({ type, id, marketType }: { type: "EVENT_TYPE" | "GROUP" | "MARKET"; id?: unknown; name?: string; marketType?: unknown }): { src: string | null; emoji: string } {
  if (type === "EVENT_TYPE") {
    const hit = EVENT_TYPE_ICONS.EVENT_TYPE[String(id)];
    return hit ? { src: hit.src, emoji: hit.emoji } : { src: null, emoji: "📅" };
  }
  const table = type === "GROUP" ? EVENT_TYPE_ICONS.GROUP : EVENT_TYPE_ICONS.MARKET;
  const hit = table[String(type === "MARKET" ? marketType ?? id : id)];
  return hit ? { src: hit.src, emoji: hit.emoji } : { src: null, emoji: "" };
}
