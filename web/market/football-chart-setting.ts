// Whether a market window offers the football runner-chart panel: a football market with two
// runners or more, with the setting on. Apart from the panel, so a window reads it without
// loading the panel's code.
import { useContext } from "react";
import { isFootballMarket } from "../ladder/market-presets";
import { isPlainObject, type Rec } from "../live/frames";
import { UserSettingsContext } from "../shell/user-settings";

export function useFootballChartEnabled(market: unknown): boolean {
  const settings = (useContext(UserSettingsContext)?.settings ?? {}) as Rec;
  const football = isPlainObject(settings.football) ? settings.football : {};
  return football.chartEnabled === true && isPlainObject(market) && isFootballMarket(market as never);
}
