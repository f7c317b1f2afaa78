// The program's entry point: builds the configuration, the desktop shell and its schemes, and
// hands the main thread to the shell's event loop.

#include "config/app_config.h"
#include "platform/shell/app.h"
#include "platform/shell/command_args.h"
#include "platform/shell/events.h"
#include "src/app/shell_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace {

namespace fs = std::filesystem;

fs::path base_dir(const char* xdg_var, const char* home_suffix) {
    if (const char* v = std::getenv(xdg_var); v && *v == '/') return v;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / home_suffix;
    return {};
}

#ifdef QV_TEST_BUILD
// Commands that exist only in test builds, for the end-to-end suite.
bool handle_test_command(qv::shell::App& app, qv::shell::Invocation& call) {
    if (call.command == "__qv_test_echo") {
        call.reply.resolve(std::get<qv::Json>(call.payload));
        return true;
    }
    if (call.command == "__qv_test_open_window") {
        auto label = qv::shell::command_arg_string(call, "label");
        if (!label) {
            call.reply.reject(label.error());
            return true;
        }
        qv::shell::WindowConfig config;
        config.label = *label;
        config.title = *label;
        config.url = "index.html";
        auto s = app.create_window(config);
        if (s) call.reply.resolve(nullptr);
        else call.reply.reject(s.error());
        return true;
    }
    if (call.command == "__qv_test_emit") {
        // Native emit under the per-window name ("event//label") to that window only.
        auto label = qv::shell::command_arg_string(call, "label");
        auto event = qv::shell::command_arg_string(call, "event");
        if (!label || !event) {
            call.reply.reject(!label ? label.error() : event.error());
            return true;
        }
        const qv::Json& args = std::get<qv::Json>(call.payload);
        std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
        auto s = app.host().emit_to(*label, qv::shell::per_window_event_name(*event, *label),
                                    std::move(payload));
        if (s) call.reply.resolve(nullptr);
        else call.reply.reject(s.error());
        return true;
    }
    return false;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    }
#ifndef QV_TEST_BUILD
    if (automation) {
        std::fprintf(stderr, "--automation is only available in test builds\n");
        return 2;
    }
#endif

    qv::config::AppContext context = qv::config::generate_context(qv::config::app_embedded_files());

    qv::shell::ShellOptions options = qv::app::make_shell_options(
        context, base_dir("XDG_DATA_HOME", ".local/share"), base_dir("XDG_CACHE_HOME", ".cache"));
    options.automation = automation;
    options.compositing = std::getenv("QV_COMPOSITING") != nullptr;

    auto app = qv::shell::make_gtk_app(std::move(options));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    qv::shell::App& shell = **app;
#ifdef QV_TEST_BUILD
    shell.set_command_handler([&shell](qv::shell::Invocation& call) {
        return handle_test_command(shell, call);
    });
#endif
    return shell.run([](qv::shell::App&, const qv::shell::RunEvent&) {});
}
