// Addresses of the services the program and its pages talk to. They are settings of this build:
// the content-security policy, the shell's address allow-lists and the native forwarders all
// read them from here, so one change moves every use.
#pragma once

namespace qv::config::hosts {

// The venue.
inline constexpr const char* kVenueEventsApi = "https://gamma-api.polymarket.com";
inline constexpr const char* kVenueClobApi = "https://clob.polymarket.com";
inline constexpr const char* kVenueDataApi = "https://data-api.polymarket.com";
inline constexpr const char* kVenueSite = "https://polymarket.com";
inline constexpr const char* kVenueSubdomains = "https://*.polymarket.com";
inline constexpr const char* kVenueSubdomainsWss = "wss://*.polymarket.com";
inline constexpr const char* kVenueClobWss = "wss://ws-subscriptions-clob.polymarket.com";
inline constexpr const char* kVenueEmbed = "https://embed.polymarket.com";

// The maker's services.
inline constexpr const char* kMakerDomain = "quorvellan.com";
inline constexpr const char* kMakerSubdomains = "https://*.quorvellan.com";
inline constexpr const char* kMakerGateway = "https://gateway.quorvellan.com";
inline constexpr const char* kMakerLiveDomain = "quorvellan.live";
inline constexpr const char* kMakerLiveSubdomains = "https://*.quorvellan.live";
inline constexpr const char* kStatsRelay = "https://relay.quorvellan.live";

// Public Polygon JSON-RPC endpoints.
inline constexpr const char* kPolygonRpc1 = "https://polygon-rpc.com";
inline constexpr const char* kPolygonRpc2 = "https://polygon-bor-rpc.publicnode.com";
inline constexpr const char* kPolygonRpc3 = "https://1rpc.io";

// The public file host that serves the blocked-version list.
inline constexpr const char* kPublicFileHost = "https://raw.githubusercontent.com";

// The sports-data provider's match widgets.
inline constexpr const char* kSportsWidgetHost = "https://widgets.sir.sportradar.com";
inline constexpr const char* kSportsDataSubdomains = "https://*.sportradar.com";
inline constexpr const char* kSportsDataSubdomainsWss = "wss://*.sportradar.com";

// The web-font service.
inline constexpr const char* kFontStyleHost = "https://fonts.googleapis.com";
inline constexpr const char* kFontFileHost = "https://fonts.gstatic.com";

}  // namespace qv::config::hosts
