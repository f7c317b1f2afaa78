#include "src/app/shell_options.h"

#include <cstdlib>
#include <system_error>

#include "config/asset_server.h"
#include "config/capabilities.h"
#include "platform/base/random.h"
#include "src/app/update_rule.h"
#include "src/window_slots/claim.h"

namespace qv::app {
namespace {

void fill_updater(shell::UpdaterSettings& u, const Json& settings) {
    if (settings.is_object() && settings.contains("endpoints") &&
        settings["endpoints"].is_array()) {
        for (const auto& e : settings["endpoints"]) {
            if (e.is_string()) u.endpoints.push_back(e.get<std::string>());
        }
    }
    if (settings.is_object() && settings.contains("pubkey") && settings["pubkey"].is_string())
        u.pubkey = settings["pubkey"].get<std::string>();
    u.version_rule = [](std::string_view running, const Json& release) {
        return updater_version_comparator(running, release);
    };
    std::error_code ec;
    u.install_path = std::filesystem::read_symlink("/proc/self/exe", ec);
#ifdef QV_TEST_BUILD
    // Test configuration only: a loopback feed, a throw-away signing key and a scratch program
    // file stand in for the real ones.
    // Without one, a closed loopback port: a test program never asks the real release feed.
    const char* endpoint = std::getenv("QV_TEST_UPDATER_ENDPOINT");
    u.endpoints = {endpoint && *endpoint ? endpoint : "https://127.0.0.1:9/latest.json"};
    if (const char* v = std::getenv("QV_TEST_UPDATER_PUBKEY"); v && *v) u.pubkey = v;
    if (const char* v = std::getenv("QV_TEST_UPDATER_INSTALL_PATH"); v && *v) u.install_path = v;
    if (const char* v = std::getenv("QV_TEST_HTTP_EXTRA_CA"); v && *v) u.extra_ca_file = v;
    if (const char* v = std::getenv("QV_TEST_HTTP_CONNECT_TO"); v && *v) {
        std::string all(v);
        for (std::size_t pos = 0; pos <= all.size();) {
            auto comma = all.find(',', pos);
            std::string entry =
                all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            if (!entry.empty()) u.connect_to.push_back(entry);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
#endif
}

}  // namespace

shell::ShellOptions make_shell_options(const config::AppContext& context,
                                       const std::filesystem::path& data_dir,
                                       const std::filesystem::path& cache_dir) {
    shell::ShellOptions options;
    options.app_name = context.config.product_name;
    options.version = context.config.version;
    options.identifier = context.config.identifier;
    options.data_dir = data_dir / context.config.identifier;
    options.cache_dir = cache_dir / context.config.identifier;
    options.windows = context.config.windows;
    options.window_icon_rgba = context.default_window_icon_rgba;
    options.assets = [&context](std::string_view uri) {
        return config::serve_app_request(context.assets, context.config.security.csp, uri,
                                         random_u64);
    };
    options.permissions = std::make_shared<const shell::PermissionTable>(config::capabilities());
    fill_updater(options.updater, context.config.plugins.value("updater", Json::object()));
    // Market windows come in numbers and each shows one market: two share a page process. The
    // main window, which drives the rest, keeps one of its own, as does every other window.
    options.paired_page_process = window_slots::is_market_window_label;
    return options;
}

}  // namespace qv::app
