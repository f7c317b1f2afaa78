// What the window and webview services need of the GTK shell: its windows by label, creating
// one, and the close request that a page may prevent. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/services/services.h"
#include "platform/shell/host.h"
#include "platform/shell/window_config.h"

namespace qv::shell::gtk {

struct NativeWindow {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool always_on_top = false;
};

class WindowBackend {
  public:
    virtual ~WindowBackend() = default;
    virtual std::vector<std::string> labels() const = 0;
    virtual NativeWindow* window(std::string_view label) = 0;
    virtual Result<NativeWindow*> open(const WindowConfig& config) = 0;
    // The window's close request: its page may prevent it.
    virtual void close(std::string_view label) = 0;
    // Delivers an event to one window's page.
    virtual void deliver_to(std::string_view label, const std::string& event,
                            const std::string& payload) = 0;
};

void register_window_services(services::ServiceMap& map, WindowBackend& backend);

// A monitor as the pages see it: physical pixels, with its work area and scale factor.
struct Monitor {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    int area_x = 0, area_y = 0, area_width = 0, area_height = 0;
    double scale = 1.0;
    bool primary = false;
};

// The monitors now attached. Under X11 they come from RandR (named as RandR names them, work
// areas from the window manager's _NET_WORKAREA); elsewhere from GDK.
std::vector<Monitor> monitors();
Json monitor_json(const Monitor& m);

// Moves and shrinks a window's logical rectangle into the work area of the monitor its position
// lies on or nearest to (the primary one without a position), for windows opened with
// preventOverflow.
void keep_inside_work_area(WindowConfig& config, const std::vector<Monitor>& monitors);

// The window's state for placement code: physical pixels, outer position, inner size.
WindowFrame window_frame_of(const NativeWindow& w);
MonitorInfo monitor_info(const Monitor& m);

// Reads the page's window options into a window configuration.
Result<WindowConfig> window_config_from_options(const Json& options);

// WebKit's own timer throttling: a hidden page's timers aligned to whole seconds, and repeating
// timers whose callbacks change nothing visible slowed to one a second.
inline constexpr const char* kTimerThrottlingFeatures[] = {"HiddenPageDOMTimerThrottling",
                                                           "DOMTimersThrottling"};

// Switches both off in a view's settings (a null settings only looks them up), so that the
// page's own timers keep their pace while its window is hidden, as a worker's would. True when
// this WebKit has both features; the page is told so and then needs no timer worker.
bool keep_page_timers_on_pace(WebKitSettings* settings);

}  // namespace qv::shell::gtk
