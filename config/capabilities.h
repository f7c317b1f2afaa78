// The capability grants of the built-in configuration: which windows, by label, may call which of
// the shell's own services, with the HTTP allow-list and the file-system scope. The program's
// own commands are outside this table.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/permissions.h"

namespace qv::config {

// Settings behind the HTTP allow-list that config/hosts.h does not carry.
inline constexpr const char* kVenueLeaderboardApi = "https://lb-api.polymarket.com";
inline constexpr const char* kVenueRelayer = "https://relayer-v2.polymarket.com";
// The account folder on the public file host that holds the blocked-version list.
inline constexpr const char* kBlockedListFolder = "/quorvellan/";
// The live-data relay's base address: its host and path prefix.
inline constexpr const char* kLiveRelayBase = "https://relay.quorvellan.live/v1";

// The label patterns of the two window groups.
inline const std::vector<std::string> kAppWindows = {"main", "*:::*"};
inline const std::vector<std::string> kStatsWindows = {"radar-*"};

// The eleven "https" address patterns of the HTTP service, in order.
std::vector<std::string> http_allow_list();

// The table, built once at start-up.
shell::PermissionTable capabilities();

}  // namespace qv::config
