/*
 * Builds the permission table the shell consults before it runs one of its service commands.
 * Command names are grouped by service and by audience, and each name becomes a key of the form
 * "plugin:service|command" holding one entry for each window group that may call it. Most grants
 * carry no limits of their own; the HTTP commands each point to an address scope by number, and
 * the file-system service has a single scope under its own name. A command left out of these lists
 * has no entry at all and is refused.
 */
#include "config/capabilities.h"

#include <initializer_list>

#include "config/hosts.h"

namespace qv::config {
namespace {

using Names = std::initializer_list<const char*>;

// A name ending in Both goes to the app and the stats windows, one ending in App to the app
// windows only. Moving a command between the lists changes who may call it, and the counts in the
// tests must follow.
constexpr Names kAppBoth = {"bundle_type",       "identifier",      "name",
                            "register_listener", "remove_listener", "supports_multiple_windows",
                            "version",           "shell_version"};
constexpr Names kEventApp = {"emit", "emit_to", "listen", "unlisten"};
constexpr Names kImageApp = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr Names kMenuApp = {"append",
                            "create_default",
                            "get",
                            "insert",
                            "is_checked",
                            "is_enabled",
                            "items",
                            "new",
                            "popup",
                            "prepend",
                            "remove",
                            "remove_at",
                            "set_accelerator",
                            "set_as_app_menu",
                            "set_as_help_menu_for_nsapp",
                            "set_as_window_menu",
                            "set_as_windows_menu_for_nsapp",
                            "set_checked",
                            "set_enabled",
                            "set_icon",
                            "set_text",
                            "text"};
constexpr Names kPathBoth = {"basename", "dirname",   "extname", "is_absolute",
                             "join",     "normalize", "resolve", "resolve_directory"};
constexpr Names kResourcesBoth = {"close"};
constexpr Names kTrayApp = {"get_by_id",
                            "new",
                            "remove_by_id",
                            "set_icon",
                            "set_icon_as_template",
                            "set_icon_with_as_template",
                            "set_menu",
                            "set_show_menu_on_left_click",
                            "set_temp_dir_path",
                            "set_title",
                            "set_tooltip",
                            "set_visible"};
// The webview and window services are split over two lists. Keep the lists of one service
// disjoint: a name in both would give the app windows a second entry for the same key.
constexpr Names kWebviewBoth = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                "webview_size"};
constexpr Names kWebviewApp = {"create_webview_window", "set_webview_position", "set_webview_size"};
constexpr Names kWindowBoth = {"activity_name",
                               "available_monitors",
                               "close",
                               "current_monitor",
                               "cursor_position",
                               "get_all_windows",
                               "inner_position",
                               "inner_size",
                               "internal_toggle_maximize",
                               "is_always_on_top",
                               "is_closable",
                               "is_decorated",
                               "is_enabled",
                               "is_focused",
                               "is_fullscreen",
                               "is_maximizable",
                               "is_maximized",
                               "is_minimizable",
                               "is_minimized",
                               "is_resizable",
                               "is_visible",
                               "maximize",
                               "minimize",
                               "monitor_from_point",
                               "outer_position",
                               "outer_size",
                               "primary_monitor",
                               "scale_factor",
                               "scene_identifier",
                               "set_decorations",
                               "set_focus",
                               "set_position",
                               "set_size",
                               "start_dragging",
                               "theme",
                               "title",
                               "toggle_maximize",
                               "unmaximize",
                               "unminimize"};
// These extend kWindowBoth for the app windows, so a stats window can move, resize or close but
// cannot create, hide or retitle.
constexpr Names kWindowApp = {"create",         "destroy",      "hide",         "set_always_on_top",
                              "set_fullscreen", "set_max_size", "set_min_size", "set_resizable",
                              "set_title",      "show"};
constexpr Names kFsApp = {"exists",
                          "mkdir",
                          "open",
                          "read_dir",
                          "read_file",
                          "read_text_file",
                          "read_text_file_lines",
                          "read_text_file_lines_next",
                          "remove",
                          "write",
                          "write_file",
                          "write_text_file"};
// Granted by a loop of its own in capabilities(), since each of these needs a scope number that
// grant() does not set.
constexpr Names kHttpApp = {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body",
                            "fetch_send"};
constexpr Names kOsBoth = {"arch",    "exe_extension", "family", "locale",
                           "os_type", "platform",      "version"};
constexpr Names kProcessApp = {"exit", "restart"};
constexpr Names kShellApp = {"open"};
constexpr Names kUpdaterApp = {"check", "download", "download_and_install", "install"};

std::string full(const char* service, const char* command) {
    // The service is part of the key because command names repeat across services:
    // "plugin:fs|open" and "plugin:shell|open" are separate grants.
    return std::string("plugin:") + service + "|" + command;
}

void grant(shell::PermissionTable& t, const char* service, Names commands,
           const std::vector<std::string>& windows) {
    for (const char* c : commands) {
        shell::GrantEntry e;
        e.windows = windows;
        // Appends instead of assigning, because a command for both groups is granted twice:
        // "plugin:os|arch" ends with two entries, first for the app windows and then for the stats
        // windows. Assigning would leave only the last group.
        t.granted[full(service, c)].push_back(std::move(e));
    }
}

}  // namespace

std::vector<std::string> http_allow_list() {
    // The order is part of the contract in the header. Each constant supplies the scheme and host,
    // except the maker domain, which is a bare name that gets its scheme and wildcard here. The
    // wildcard stands before a dot, so subdomains match but the bare domain does not. The folder
    // of the blocked list already has a slash at both ends, so only "*" is added. The two live
    // addresses end without a wildcard and admit no deeper path.
    return {
        std::string(hosts::kVenueEventsApi) + "/*",
        std::string(hosts::kVenueClobApi) + "/*",
        std::string(hosts::kVenueDataApi) + "/*",
        std::string(kVenueLeaderboardApi) + "/*",
        std::string(hosts::kVenueSite) + "/api/*",
        std::string(hosts::kPublicFileHost) + kBlockedListFolder + "*",
        std::string("https://*.") + hosts::kMakerDomain + "/*",
        std::string(hosts::kMakerGateway) + "/*",
        std::string(kVenueRelayer) + "/*",
        std::string(kLiveRelayBase) + "/live",
        std::string(kLiveRelayBase) + "/polymarket/live",
    };
}

shell::PermissionTable capabilities() {
    shell::PermissionTable t;
    // Iterates over pointers so that the two label lists are not copied.
    for (const auto* group : {&kAppWindows, &kStatsWindows}) {
        grant(t, "app", kAppBoth, *group);
        grant(t, "path", kPathBoth, *group);
        grant(t, "resources", kResourcesBoth, *group);
        grant(t, "webview", kWebviewBoth, *group);
        grant(t, "window", kWindowBoth, *group);
        grant(t, "os", kOsBoth, *group);
    }
    grant(t, "event", kEventApp, kAppWindows);
    grant(t, "image", kImageApp, kAppWindows);
    grant(t, "menu", kMenuApp, kAppWindows);
    grant(t, "tray", kTrayApp, kAppWindows);
    grant(t, "webview", kWebviewApp, kAppWindows);
    grant(t, "window", kWindowApp, kAppWindows);
    grant(t, "fs", kFsApp, kAppWindows);
    grant(t, "process", kProcessApp, kAppWindows);
    grant(t, "shell", kShellApp, kAppWindows);
    grant(t, "updater", kUpdaterApp, kAppWindows);

    shell::Scope http;
    for (const auto& url : http_allow_list()) http.allow.push_back(Json{{"url", url}});
    std::uint64_t scope_id = 0;
    for (const char* c : kHttpApp) {
        // Counts up before use, so numbering starts at 1: fetch gets 1, fetch_cancel 2, and
        // fetch_send, last in the list, gets 5.
        ++scope_id;
        // Copied, not moved, since every HTTP command receives the same allow-list.
        t.command_scopes[scope_id] = http;
        shell::GrantEntry e;
        e.windows = kAppWindows;
        e.scope = scope_id;
        t.granted[full("http", c)].push_back(std::move(e));
    }

    shell::Scope fs;
    // The first pattern covers what lies below the local data folder and the second the folder
    // itself. The placeholder stays unexpanded here; the real folder is supplied when a path is
    // checked.
    fs.allow.push_back(Json{{"path", "$APPLOCALDATA/**"}});
    fs.allow.push_back(Json{{"path", "$APPLOCALDATA"}});
    // Keyed by service, so it covers the file-system commands without a scope number in their
    // entries.
    t.service_scopes["fs"] = std::move(fs);
    return t;
}

}  // namespace qv::config
