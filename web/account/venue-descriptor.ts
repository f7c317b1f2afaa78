// The venue this terminal trades on, as the session and the screens name it.
import { CLOB_BASE_URL, DATA_API_BASE_URL, GAMMA_BASE_URL, MAKER_SITE_URL, MARKET_WS_URL, VENUE_SITE_URL } from "./venue-http";

export interface VenueDescriptor {
  readonly name: string;
  readonly icon: string;
  readonly chainId: number;
  readonly gammaUrl: string;
  readonly clobUrl: string;
  readonly dataUrl: string;
  readonly wsUrl: string;
  readonly bettorInfoUrl?: string;
  readonly termsConditionsUrl: string;
  readonly privacyPolicyUrl: string;
  readonly appTermsUrl: string;
}

export const venueDescriptor: VenueDescriptor = Object.freeze({
  name: "Polymarket",
  icon: "polymarket",
  chainId: 137,
  gammaUrl: GAMMA_BASE_URL,
  clobUrl: CLOB_BASE_URL,
  dataUrl: DATA_API_BASE_URL,
  wsUrl: MARKET_WS_URL,
  termsConditionsUrl: `${VENUE_SITE_URL}/tos`,
  privacyPolicyUrl: `${VENUE_SITE_URL}/privacy`,
  appTermsUrl: `${MAKER_SITE_URL}/terms`,
});
