/*
 * Builds the start-up configuration from the constants in the header. generate_context fills a
 * Config with the main window, the content security policy and the updater settings, then parses
 * the version into the package information and moves both into the returned context. The version
 * therefore appears twice, as text in the config and as numbers in the package information, both
 * taken from kVersion.
 */
#include "config/app_config.h"

#include <charconv>
#include <stdexcept>

// The declaration carries no length, so the array must hold at least the 32 * 32 * 4 bytes that
// generate_context takes from it.
extern "C" const unsigned char qv_window_icon_rgba[];

namespace qv::config {

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    // The build part is cut off before the dash is looked for, because it may contain dashes
    // itself: "1.2.3+a-b" has build "a-b" and no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
    }
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = core.find('.');
        std::string_view num = i < 2 ? core.substr(0, dot) : core;
        if (num.empty() || (num.size() > 1 && num[0] == '0') || (i < 2 && dot == std::string_view::npos)) {
            return make_error("invalid version: " + std::string(text));
        }
        auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), *parts[i]);
        if (ec != std::errc() || p != num.data() + num.size()) {
            return make_error("invalid version: " + std::string(text));
        }
        if (i < 2) core = core.substr(dot + 1);
    }
    return v;
}

shell::WindowConfig main_window_config() {
    shell::WindowConfig w;
    w.label = "main";
    w.create = true;
    w.url = "index.html";
    w.title = kProductName;
    w.width = 1200;
    w.height = 800;
    w.min_width = 380;
    w.min_height = 650;
    w.center = false;
    w.title_bar_style = shell::TitleBarStyle::Overlay;
    w.hidden_title = true;
    w.drag_drop_enabled = false;
    return w;
}

Json updater_settings() {
    return Json{
        {"endpoints",
         {"https://github.com/quorvellan/polymarket-desktop/releases/latest/download/latest.json"}},
        {"pubkey",
         "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0REMENDQTEzRTk4OEYyNgpSV1FtajVnK29j"
         "elFmUjU1elZxUDhoNStCdUZYQytqSkwray8xMC9FZUZTL2N0c2QxNTVDNDdTKwo="},
        {"windows", {{"installMode", "passive"}}},
    };
}

AppContext generate_context(EmbeddedFiles files) {
    Config c;
    c.product_name = kProductName;
    c.main_binary_name = kMainBinaryName;
    c.version = kVersion;
    c.identifier = kIdentifier;
    c.windows = {main_window_config()};
    c.security.csp = content_security_policy();
    c.frontend_dist = kFrontendDist;
    c.dev_url = kDevUrl;
    c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
               "icons/icon.ico"};
    c.plugins = Json{{"updater", updater_settings()}};

    auto version = parse_semver(kVersion);
    // The built-in version always parses; failing here is a broken build, and start-up turns the
    // throw into its exit code.
    if (!version) throw std::logic_error(version.error());
    PackageInfo info{kProductName, *version, kAuthors, kDescription, "app"};

    return AppContext{std::move(c), files,
                      std::string_view(reinterpret_cast<const char*>(qv_window_icon_rgba), 32 * 32 * 4),
                      std::move(info), PagePattern::Brownfield};
}

}  // namespace qv::config
