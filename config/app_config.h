// The program's built-in configuration. There is no configuration file: every value here is
// fixed when the program is built, and `generate_context` assembles them once at start-up.
#pragma once

#include "config/csp.h"
#include "config/embedded_files.h"
#include "platform/base/result.h"
#include "platform/shell/window_config.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::config {

inline constexpr const char* kProductName = "Quorvellan Polymarket";
inline constexpr const char* kMainBinaryName = "Quorvellan Polymarket";
inline constexpr const char* kVersion = "2.0.51";
inline constexpr const char* kIdentifier = "com.quorvellan.polymarket";
inline constexpr const char* kDescription =
    "Quorvellan Polymarket \u2014 sports market trading software for Polymarket";
inline constexpr const char* kAuthors = "Quorvellan Ltd <support@quorvellan.com>";
inline constexpr const char* kDevUrl = "http://localhost:5173/";
inline constexpr const char* kFrontendDist = "../dist";

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre, build;
    auto operator<=>(const SemVer&) const = default;
};

// "2.0.51" and the like; build metadata after "+" and a pre-release after "-".
Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name = "app";
};

enum class PagePattern { Brownfield };

struct SecurityConfig {
    std::vector<Directive> csp;
    bool modify_script_csp = true;
    bool modify_style_csp = true;
    bool freeze_prototype = false;
    bool asset_protocol = false;
};

struct Config {
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;
    std::vector<shell::WindowConfig> windows;
    SecurityConfig security;
    std::string frontend_dist;
    std::string dev_url;
    std::vector<std::string> icons;
    // Service settings by name; only "updater" is set.
    Json plugins;
};

struct AppContext {
    Config config;
    EmbeddedFiles assets;
    // The 32 x 32 window icon: 4,096 bytes of RGBA, rows top to bottom.
    std::string_view default_window_icon_rgba;
    PackageInfo package_info;
    PagePattern pattern = PagePattern::Brownfield;
};

// The main window as the configuration creates it.
shell::WindowConfig main_window_config();

// The update service's settings: the release feed, the signature key and the Windows install
// mode.
Json updater_settings();

AppContext generate_context(EmbeddedFiles files);

}  // namespace qv::config
