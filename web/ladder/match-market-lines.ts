// A match's market lines grouped with the navigator's market groups: the grouping the market
// window and live scores list a match's other markets by.
import * as groups from "../navigator/market-groups";
import { groupMarketLines, type Fixture, type LineGroup, type LiveScore, type MarketGrouping } from "./market-lines";

export const navigatorGrouping: MarketGrouping = {
  MONEYLINE_GROUP: groups.MONEYLINE_GROUP,
  MARKET_GROUP_ORDER: groups.MARKET_GROUP_ORDER,
  marketGroupOf: groups.marketGroupOf,
  marketLineLabel: groups.marketLineLabel,
  lineNumberOf: groups.lineNumberOf,
  normalizeLineLabel: groups.normalizeLineLabel,
  // the navigator's rows carry a volume; the labels are all it changes
  disambiguateLineLabels: <R extends { market: Record<string, unknown>; label: string; group: string }>(rows: readonly R[]): R[] => {
    const named = groups.disambiguateLineLabels(rows.map((r) => ({ market: r.market, label: r.label, group: r.group, volume: 0 })));
    return rows.map((r, i) => ({ ...r, label: named[i]!.label }));
  },
  groupMarketsForDisplay: groups.groupMarketsForDisplay,
};

export function matchMarketLines(markets: readonly unknown[], live: { score?: LiveScore | null; fixture?: Fixture | null } = {}): LineGroup[] {
  return groupMarketLines(markets, live, navigatorGrouping);
}
