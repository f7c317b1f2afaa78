// The desktop shell: the application, its event loop, windows, web views, URL schemes, the
// command bridge and events. This header is backend-neutral; platform/shell/gtk is the only
// place that includes GTK or WebKit.
#pragma once

#include "platform/base/result.h"
#include "platform/shell/bridge.h"
#include "platform/shell/host.h"
#include "platform/shell/permissions.h"
#include "platform/shell/scheme.h"
#include "platform/shell/state.h"
#include "platform/shell/updater_settings.h"
#include "platform/shell/window_config.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

// The app's own origin: the embedded pages are served under it, and the app-page test accepts it.
// The bridge lives in it, so no content from outside hosts ever runs in it: what the windows'
// frames may show is ruled in navigation.h.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppHost = "localhost";
inline constexpr const char* kAppOrigin = "app://localhost";

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind;
    // For Exit: the code the process will end with.
    int exit_code = 0;
};

enum class WindowEventKind { Moved, Resized, CloseRequested, Destroyed, Focused, ScaleFactorChanged };

struct WindowEvent {
    WindowEventKind kind;
    std::string label;
    // Moved: outer position; Resized: inner size, both in physical pixels.
    int x = 0, y = 0;
    int width = 0, height = 0;
    bool focused = false;
    double scale_factor = 1.0;
};

// The answer of an asset source for one request under the app's own origin.
struct Asset {
    std::string content_type;
    std::string body;
    // Extra response headers, such as the content-security policy of a page.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Resolves an address of the app's own origin to the file that answers it.
using AssetResolver = std::function<Result<Asset>(std::string_view uri)>;

// A call to one of the shell's own services (events between windows, window management, ...).
struct ServiceCall {
    std::string service;
    Json args = Json::object();
    std::optional<Caller> caller;
    Reply reply;
    // The scopes of the grant that admitted the call: the command's (the HTTP allow-list) and
    // the service's (the file-system scope); null when the grant has none.
    const Scope* command_scope = nullptr;
    const Scope* service_scope = nullptr;
};
using ServiceHandler = std::function<void(ServiceCall& call)>;

struct ShellOptions {
    std::string app_name;
    std::string version;
    std::string identifier;
    // Where the web views keep their storage ("webview" below it); normally app_data_dir.
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
    std::vector<WindowConfig> windows;
    AssetResolver assets;
    // The default window icon: 32 x 32 RGBA, rows top to bottom (empty: none).
    std::string_view window_icon_rgba;
    // Let WebKitWebDriver drive the program (test builds only).
    bool automation = false;
    // Accelerated compositing in the web views. Off by default: with software rendering it costs
    // several times the CPU per frame and delays the first paint.
    bool compositing = false;
    // When the process started, for the start-up timings traced with QV_TRACE_FIRST_PAINT.
    std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
    // The capability grants every service call is checked against. Without a table no page
    // reaches any service.
    std::shared_ptr<const PermissionTable> permissions;
    UpdaterSettings updater;
    // Windows whose label this accepts share their page process two to a process; the others,
    // and all windows when it is empty, get a process of their own. Two windows to a process
    // cost about a third less memory each at the same CPU, and a crash of that process takes
    // both windows' pages.
    std::function<bool(std::string_view label)> paired_page_process;
};

class App {
public:
    virtual ~App() = default;

    // Set-up, before run().
    virtual void register_scheme(std::string scheme, SchemeHandler handler) = 0;
    virtual void register_service(std::string name, ServiceHandler handler) = 0;
    virtual void set_command_handler(CommandHandler handler) = 0;
    virtual void set_setup_hook(std::function<void(App&)> hook) = 0;
    virtual void set_window_event_handler(std::function<void(App&, const WindowEvent&)> h) = 0;
    virtual StateRegistry& state() = 0;
    virtual WindowHost& host() = 0;

    // Main thread only: creates a window from its options (label unique).
    virtual Status create_window(const WindowConfig& config) = 0;
    // Asks the loop to end with `code` (an exit request: windows are destroyed, then Exit).
    virtual void request_exit(int code) = 0;

    // Runs the event loop on the calling (main) thread until the process is to end; returns the
    // exit code. `on_event` sees Ready, ExitRequested and Exit.
    virtual int run(std::function<void(App&, const RunEvent&)> on_event) = 0;
};

// The version of the web-view library the shell runs on.
struct WebViewVersion {
    unsigned major = 0, minor = 0, micro = 0;
};
WebViewVersion web_view_version();

// Settings of the web processes that travel in the environment they inherit from this one. Call
// it first thing in main, while the process has a single thread.
void prepare_web_process_environment();

// The GTK 3 + WebKitGTK shell. Calls gtk_init; fails when no display can be opened.
Result<std::unique_ptr<App>> make_gtk_app(ShellOptions options);

}  // namespace qv::shell
