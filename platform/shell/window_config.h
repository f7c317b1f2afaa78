// The shell's window-configuration keys. The main window comes from the built-in configuration;
// every other window is created at run time by the pages with options of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::shell {

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };

struct WindowConfig {
    std::string label = "main";
    bool create = true;
    // A path of the app's own origin ("index.html", "index.html#/marketView") or an absolute
    // address under the app scheme.
    std::string url = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    bool drag_drop_enabled = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, shadow = true, visible = true, focus = true, focusable = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false;
    bool accept_first_mouse = false;
    std::optional<std::string> theme;
    std::optional<std::pair<double, double>> traffic_light_position;
    std::optional<std::string> background_color;
    std::optional<std::string> background_throttling;
    std::optional<std::string> window_effects;
    std::optional<bool> prevent_overflow;
    std::optional<std::string> user_agent;
    std::optional<bool> devtools;
    bool incognito = false;
    bool javascript_disabled = false;
    bool zoom_hotkeys_enabled = false;
    bool allow_link_preview = true;
    bool general_autofill_enabled = true;
    std::optional<std::string> parent, proxy_url, data_directory, data_store_identifier;
    std::optional<std::string> tabbing_identifier, window_classname;
    std::optional<std::string> additional_browser_args;
    bool browser_extensions_enabled = false, use_https_scheme = false;
    bool disable_input_accessory_view = false;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    std::optional<std::string> activity_name, created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
};

}  // namespace qv::shell
