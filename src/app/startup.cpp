#include "src/app/startup.h"

#include "config/app_config.h"
#include "src/app/async_runtime.h"
#include "src/app/closing_windows.h"
#include "src/app/dispatcher.h"
#include "src/app/lifecycle.h"
#include "src/app/shell_options.h"
#include "src/app/stores.h"
#ifdef QV_TEST_BUILD
#include <fstream>
#include <sstream>
#include <vector>

#include "src/app/test_commands.h"
#include "src/stream/connection.h"
#endif
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "src/diagnostics/startup.h"
#include "src/keys/secrets.h"
#include "src/keys/signer.h"
#include "src/presence/rich_presence.h"
#include "src/stream/port.h"
#include "src/window_slots/window_slots.h"

namespace qv::app {

namespace {

namespace fs = std::filesystem;

fs::path base_dir(const char* xdg_var, const char* home_suffix) {
    if (const char* v = std::getenv(xdg_var); v && *v == '/') return v;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / home_suffix;
    return {};
}

// Builds the configuration on a thread with an 8 MiB stack and waits for it. An exception in
// there ends the process with 101 after one line on standard error.
config::AppContext generate_context_on_big_stack() {
    struct Job {
        std::optional<config::AppContext> context;
        bool panicked = false;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), "gen-context");
        try {
#ifdef QV_TEST_BUILD
            if (std::getenv("QV_TEST_PANIC_GENERATE_CONTEXT"))
                throw std::runtime_error("test panic");
#endif
            j->context.emplace(config::generate_context(config::app_embedded_files()));
        } catch (...) {
            j->panicked = true;
        }
        return nullptr;
    };
    int rc = pthread_create(&thread, &attr, body, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) diag::fatal_error("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (job.panicked || !job.context) {
        std::fprintf(stderr, "[ERROR] the generated context panicked during creation\n");
        std::fflush(stderr);
        // Other threads (journal writer, watchdog) are running: end without static destructors.
        std::_Exit(101);
    }
    return std::move(*job.context);
}

// Everything the program keeps for the whole process; never destroyed, since detached threads
// and late callbacks may still reach it while the process ends.
struct Process {
    config::AppContext context;
    std::unique_ptr<shell::App> app;
    ClosingWindows closing;
    std::unique_ptr<WindowSlotsPort> slots;
    std::unique_ptr<StreamPort> streams;
    std::unique_ptr<JournalPort> journal;
    CommandContext commands;
    RunEventState run;
};

// With QV_TRACE_FIRST_PAINT set, the start-up steps' times since the start of main go to standard
// error beside the shell's own, for the start-up benchmark's breakdown.
void trace_step(const char* step, std::chrono::steady_clock::time_point started_at) {
    static const bool on = std::getenv("QV_TRACE_FIRST_PAINT") != nullptr;
    if (!on) return;
    using ms = std::chrono::duration<double, std::milli>;
    std::fprintf(stderr, "[start] %s-ms %.1f\n", step,
                 ms(std::chrono::steady_clock::now() - started_at).count());
}

#ifdef QV_TEST_BUILD
// Test builds read one argument of their own: "--automation" lets WebKitWebDriver drive them.
bool wants_automation(std::span<char* const> args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (std::strcmp(args[i], "--automation") == 0) return true;
    }
    return false;
}

// Test configuration only: the venue's stream hosts are dialled on loopback, as the end-to-end
// tests' fake venue listens there. QV_TEST_STREAM_CONNECT_TO lists "host:port:ip:port" entries;
// every other host is refused, so a test never reaches past loopback. QV_TEST_STREAM_EXTRA_CA
// names a PEM file of roots trusted beside the built-in ones.
void install_stream_test_seams() {
    if (const char* path = std::getenv("QV_TEST_STREAM_EXTRA_CA"); path && *path) {
        std::ifstream in(path);
        std::stringstream pem;
        pem << in.rdbuf();
        stream::testing::set_extra_trust_roots(pem.str());
    }
    const char* routes = std::getenv("QV_TEST_STREAM_CONNECT_TO");
    if (!routes || !*routes) return;
    struct Route {
        std::string host;
        std::uint16_t port;
        stream::SocketAddress to;
    };
    std::vector<Route> table;
    std::stringstream list(routes);
    for (std::string entry; std::getline(list, entry, ',');) {
        std::stringstream parts(entry);
        std::string host, port, ip, to_port;
        if (!std::getline(parts, host, ':') || !std::getline(parts, port, ':') ||
            !std::getline(parts, ip, ':') || !std::getline(parts, to_port))
            continue;
        stream::SocketAddress to;
        to.ip = ip;
        to.port = static_cast<std::uint16_t>(std::stoi(to_port));
        table.push_back({host, static_cast<std::uint16_t>(std::stoi(port)), to});
    }
    stream::testing::set_resolver_override(
        [table](const std::string& host,
                std::uint16_t port) -> Result<std::vector<stream::SocketAddress>> {
            for (const auto& r : table)
                if (r.host == host && r.port == port)
                    return std::vector<stream::SocketAddress>{r.to};
            return make_error("failed to lookup address information: " + host +
                              " is not routed in this test run");
        });
}
#endif

}  // namespace

int app_main(int argc, char** argv) {
    const auto started_at = std::chrono::steady_clock::now();
#ifdef QV_TEST_BUILD
    const bool automation = wants_automation({argv, static_cast<std::size_t>(argc)});
#else
    // A release build reads nothing on its command line but the crash-dump child's argument.
    const bool automation = false;
#endif

    const std::optional<fs::path> app_data_dir = diag::default_app_data_dir();
    // Crash reports and the dump child; in the child this is all there is.
    if (auto code = diag::start_crash_reporting(argc, argv, app_data_dir)) return *code;
    trace_step("crash-reporting", started_at);

    const shell::WebViewVersion webview = shell::web_view_version();
    diag::start_diagnostics(
        {.app_data_dir = app_data_dir,
         .webview = diag::WebViewVersion{webview.major, webview.minor, webview.micro}});
    trace_step("diagnostics", started_at);

    auto* p = new Process{.context = generate_context_on_big_stack()};
    trace_step("context", started_at);
    p->journal = diag::make_journal_port();
    p->streams = stream::make_stream_port();

    shell::ShellOptions options =
        make_shell_options(p->context, base_dir("XDG_DATA_HOME", ".local/share"),
                           base_dir("XDG_CACHE_HOME", ".cache"));
    options.automation = automation;
    options.started_at = started_at;
#ifdef QV_TEST_BUILD
    // A restart after an update starts the program the way it was started.
    options.updater.restart_args.assign(argv + 1, argv + argc);
#endif
    options.compositing = std::getenv("QV_COMPOSITING") != nullptr;
    auto built = shell::make_gtk_app(std::move(options));
    if (!built) diag::fatal_error("error while building the application: " + built.error());
    p->app = std::move(*built);
    shell::App& app = *p->app;
    trace_step("shell", started_at);
#ifdef QV_TEST_BUILD
    install_stream_test_seams();
#endif

    register_store_schemes(app);
    app.state().put(std::make_shared<keys::SignerState>());
    // The next save replaces a stored item that cannot be read: leave a trace of that loss.
    keys::shared_secrets_cache()->on_unreadable_item([] {
        diag::journal_send_record(
            diag::process_journal(),
            Json{{"k", "keychain"}, {"event", "unreadable-item-replaced-at-next-save"}});
    });
    app.state().put(keys::shared_secrets_cache());

    // Window placements, loaded before any window exists.
    auto slots = window_slots::open_window_slots_state(
        app_data_dir,
        {.host = &app.host(), .is_closing = p->closing.predicate(), .started = started_at});
    app.state().put(slots);
    p->slots = window_slots::make_window_slots_port(std::move(slots));

    p->commands = CommandContext{
        .host = &app.host(),
        .state = &app.state(),
        .spawner = &ensure_async_runtime(),
        .closing = &p->closing,
        .main_window_destroyed = &main_window_destroyed_flag(),
        .slots = p->slots.get(),
        .streams = p->streams.get(),
        .journal = p->journal.get(),
    };
    p->run.slots = p->slots.get();
    p->run.journal = p->journal.get();

    app.set_setup_hook([started_at](shell::App& a) {
        // The dump child has been loading beside the start-up; it is made ready once it greets,
        // while the loop serves the main window's web process, so a slow child never holds up
        // the first frame.
        diag::finish_crash_reporting_beside(
            a.host(), [started_at] { trace_step("dump-child-ready", started_at); });
        diag::note_app_setup(&a.host());
        try {
            std::thread(presence::discord_presence_thread).detach();
        } catch (const std::system_error& e) {
            diag::fatal_error(std::string("failed to spawn the presence thread: ") + e.what());
        }
    });
    shell::CommandHandler dispatch = make_invoke_handler(p->commands);
#ifdef QV_TEST_BUILD
    app.set_command_handler([&app, dispatch](shell::Invocation& call) {
        return handle_test_command(app, call) || dispatch(call);
    });
#else
    app.set_command_handler(std::move(dispatch));
#endif
    app.set_window_event_handler(
        [p](shell::App&, const shell::WindowEvent& e) { on_window_event(p->commands, e); });

    trace_step("builder", started_at);
    return app.run([p](shell::App&, const shell::RunEvent& e) { on_run_event(p->run, e); });
}

}  // namespace qv::app
