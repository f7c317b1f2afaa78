/*
 * Answers commands whose names start with "__qv_test_" straight from the shell, in test builds
 * only. The return value steers the caller: true means the call has been answered here, false
 * means it is untouched and should go on to the ordinary dispatcher. Helpers hand back a result or
 * an error, and the entry function settles the call with it.
 */
#include "src/app/test_commands.h"

#ifdef QV_TEST_BUILD

#include "platform/shell/command_args.h"
#include "platform/shell/events.h"

#include <unistd.h>

namespace qv::app {
namespace {

// The label also serves as the title, and a failure to create the window becomes the command's
// error.
CommandResult open_window(shell::App& app, shell::Invocation& call) {
    auto label = shell::command_arg_string(call, "label");
    if (!label) return std::move(label).take_error();
    shell::WindowConfig config;
    config.label = *label;
    config.title = *label;
    config.url = "index.html";
    if (auto s = app.create_window(config); !s) return std::move(s).take_error();
    return Json(nullptr);
}

// A native emit under the per-window name ("event//label") to that window only.
CommandResult emit(shell::App& app, shell::Invocation& call) {
    auto label = shell::command_arg_string(call, "label");
    if (!label) return std::move(label).take_error();
    auto event = shell::command_arg_string(call, "event");
    if (!event) return std::move(event).take_error();
    // std::get would throw on another payload kind; handle_test_command has ruled that out before
    // calling.
    const Json& args = std::get<Json>(call.payload);
    // A missing payload is sent as the JSON text null, the same as an explicit null.
    std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
    auto s = app.host().emit_to(*label, shell::per_window_event_name(*event, *label), std::move(payload));
    if (!s) return std::move(s).take_error();
    return Json(nullptr);
}

}  // namespace

bool handle_test_command(shell::App& app, shell::Invocation& call) {
    const std::string& name = call.command;
    // Searching from position 0 tests the prefix alone.
    if (name.rfind("__qv_test_", 0) != 0) return false;
    if (!std::holds_alternative<Json>(call.payload)) {
        call.reply.reject("test commands take a JSON object");
        return true;
    }
    if (name == "__qv_test_echo") {
        call.reply.resolve(std::get<Json>(call.payload));
    } else if (name == "__qv_test_open_window") {
        call.reply.settle(open_window(app, call));
    } else if (name == "__qv_test_emit") {
        call.reply.settle(emit(app, call));
    } else if (name == "__qv_test_pid") {
        call.reply.resolve(static_cast<std::int64_t>(::getpid()));
    } else if (name == "__qv_test_exit") {
        // Answer first: the page goes with the loop.
        call.reply.resolve(nullptr);
        app.request_exit(0);
    } else {
        // An unknown name with the prefix is left unanswered for the next handler.
        return false;
    }
    return true;
}

}  // namespace qv::app

#endif
