// What the program's own code sees of the shell's windows. src/ talks to windows only through
// this interface, so every command and stream task runs the same against the GTK shell and the
// headless one in platform/shell/testing.
#pragma once

#include "platform/base/result.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Every member is safe to call from any thread.

    // Labels of the windows that exist now (created and not yet destroyed), in creation order.
    virtual std::vector<std::string> window_labels() const = 0;
    virtual bool has_window(std::string_view label) const = 0;

    // Delivers one event to the window's page. `payload_json` is the JSON text of the payload;
    // the page receives it parsed. Fails when the name breaks the event-name rule or no such
    // window exists; delivery itself is asynchronous and never blocks the caller.
    virtual Status emit_to(std::string_view label, std::string_view event,
                           std::string payload_json) = 0;

    // The same event to every window that exists now.
    virtual Status emit_all(std::string_view event, std::string payload_json) = 0;

    // Runs `task` on the main thread, after the current loop iteration.
    virtual void post_main(std::function<void()> task) = 0;

    // The address of the page the window shows now, read from the web view on every call. From a
    // thread other than the main one this waits for the main loop, at most `timeout`.
    virtual Result<std::string> current_url(
        std::string_view label,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) = 0;
};

}  // namespace qv::shell
