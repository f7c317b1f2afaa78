// Caller guards. Every page may name every command, so the native core decides who may call
// what: by the calling window's label and, for the two strongest guards, by the address of the
// page it shows, read from the shell on every check (never cached: a window can navigate).
#pragma once

#include "platform/base/result.h"
#include "src/app/command_table.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv::app {

inline constexpr const char* kRestrictedToMain = "Restricted to main window";
inline constexpr const char* kSigningStatsRefusal =
    "Restricted: signing is not available to the stats window";
inline constexpr const char* kSigningUrlPrefix = "Restricted: cannot resolve window url: ";
inline constexpr const char* kSigningPageRefusal =
    "Restricted: signing is only available from the main application window";
inline constexpr const char* kStatsRefusal = "Restricted: not available to the stats window";

// The parts of an address the app-page test looks at. The scheme is lower case; for http and
// https the host is too.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::optional<std::string> port;
    std::string path;
};

// Splits an absolute address; fails on anything that is not one (no scheme, a bad port, ...).
Result<ParsedUrl> parse_url(std::string_view text);

// The program's own main page: "", "/", "/index.html" or "/index.html/" under the app scheme
// (any host), or over http/https on the app host, "localhost" or "127.0.0.1" (any port).
bool is_app_page_url(const ParsedUrl& url);

// A label whose first six bytes are "radar-" (match-statistics windows).
bool is_stats_label(std::string_view label);

// The sound-and-image gate: "main" exactly, or any label containing ":::".
bool is_main_or_market_window(std::string_view label);

// Label "main", the main window not yet destroyed, and the app's own page.
Status require_main_window(const CommandContext& ctx, std::string_view label);
// Not a stats window, and the app's own page (whatever the label).
Status require_main_window_for_signing(const CommandContext& ctx, std::string_view label);
Status refuse_stats_window(std::string_view label);
// True when the command must do nothing and answer null (a stats caller).
bool ignore_stats_window(std::string_view label);

// The same guards for a call whose window has been checked.
inline Status require_main_window(const CommandCall& c) { return require_main_window(c.ctx, c.label()); }
inline Status require_main_window_for_signing(const CommandCall& c) {
    return require_main_window_for_signing(c.ctx, c.label());
}
inline Status refuse_stats_window(const CommandCall& c) { return refuse_stats_window(c.label()); }

}  // namespace qv::app
