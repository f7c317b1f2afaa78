// What the program's own code sees of the shell's windows. src/ talks to windows only through
// this interface, so every command and stream task runs the same against the GTK shell and the
// headless one in platform/shell/testing.
#pragma once

#include "platform/base/result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

// One attached monitor in physical pixels, with the work area the window manager leaves free.
struct MonitorInfo {
    std::string name;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    int work_x = 0, work_y = 0;
    unsigned work_width = 0, work_height = 0;
    double scale = 1.0;
};

// What placement code reads of one window, in physical pixels.
struct WindowFrame {
    bool minimized = false;
    bool visible = false;
    bool maximized = false;
    bool focused = false;
    int outer_x = 0, outer_y = 0;
    unsigned inner_width = 0, inner_height = 0;
    double scale = 1.0;
};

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

    // Runs `task` on the main thread, after the current loop iteration. False when the loop has
    // ended and will run nothing more: the task is dropped unrun.
    virtual bool post_main(std::function<void()> task) = 0;
    // False once the event loop has ended: posted tasks would never run.
    virtual bool loop_running() const { return true; }

    // The address of the page the window shows now, read from the web view on every call. From a
    // thread other than the main one this waits for the main loop, at most `timeout`.
    virtual Result<std::string> current_url(
        std::string_view label,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) = 0;

    // Monitor and window state, read on the main thread; from another thread these wait for the
    // main loop (at most two seconds) and fail when it does not answer.
    virtual Result<std::vector<MonitorInfo>> monitors() {
        return make_error("this shell lists no monitors");
    }
    virtual Result<WindowFrame> window_frame(std::string_view label) {
        return make_error("no window labelled " + std::string(label));
    }

    // Posted to the main thread; a window that is gone by then is left alone. Showing also
    // raises the window; moving sets its outer top-left corner in physical pixels.
    virtual void show_window(std::string_view /*label*/) {}
    virtual void focus_window(std::string_view /*label*/) {}
    virtual void move_window(std::string_view /*label*/, int /*x*/, int /*y*/) {}
};

}  // namespace qv::shell
