/*
 * Passes a one-shot answer callback between Reply objects and fires it at most once: resolve,
 * reject, the destructor and move assignment all end in settle.
 */
#include "platform/shell/bridge.h"

namespace qv::shell {

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

// A moved-from std::function is left in an unspecified state, so it is cleared by hand; otherwise
// the source's destructor could answer as well.
Reply::Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (sink_) settle(make_error("the command ended without an answer"));
        sink_ = std::move(other.sink_);
        other.sink_ = nullptr;
    }
    return *this;
}

Reply::~Reply() {
    if (sink_) settle(make_error("the command ended without an answer"));
}

void Reply::resolve(Json value) { settle(CommandResult(std::move(value))); }

void Reply::reject(std::string text) { settle(make_error(std::move(text))); }

void Reply::settle(CommandResult result) {
    if (!sink_) return;
    // The sink leaves the member before it runs, so a sink that reaches this Reply again finds it
    // settled.
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(std::move(result));
}

std::string unknown_command_error(std::string_view command) {
    return "command `" + std::string(command) + "` not found";
}

std::string not_a_window_error(std::string_view command) {
    return "command `" + std::string(command) +
           "` was called from a web view that does not belong to a window";
}

}  // namespace qv::shell
