// A shell without a display for unit tests: fake windows with labels and page addresses, every
// emitted event recorded, main-thread tasks queued until the test runs them, and calls driven
// straight into a command handler with their answers captured.
#pragma once

#include "platform/shell/bridge.h"
#include "platform/shell/host.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv::shell::testing {

struct EmittedEvent {
    std::string label;  // the window it was delivered to
    std::string event;
    std::string payload_json;
};

class HeadlessHost : public WindowHost {
public:
    // Adds a window showing `url` (default: the app's own main page).
    void add_window(std::string label, std::string url = "app://localhost/index.html");
    void remove_window(std::string_view label);
    void set_url(std::string_view label, std::string url);
    // Makes current_url fail for this window, as when the loop gives no answer.
    void set_url_unavailable(std::string_view label, bool unavailable = true);

    // The monitors and window frames the placement queries answer with. A window without a
    // frame set answers a visible 800 x 600 window at (0, 0).
    void set_monitors(std::vector<MonitorInfo> monitors);
    void set_monitors_unavailable(bool unavailable = true);
    void set_frame(std::string_view label, WindowFrame frame);
    // "show:<label>", "focus:<label>", "move:<label>:<x>,<y>" in call order.
    std::vector<std::string> window_ops() const;
    void clear_window_ops();

    std::vector<std::string> window_labels() const override;
    bool has_window(std::string_view label) const override;
    Status emit_to(std::string_view label, std::string_view event,
                   std::string payload_json) override;
    Status emit_all(std::string_view event, std::string payload_json) override;
    bool post_main(std::function<void()> task) override;
    Result<std::string> current_url(std::string_view label,
                                    std::chrono::milliseconds timeout) override;
    Result<std::vector<MonitorInfo>> monitors() override;
    Result<WindowFrame> window_frame(std::string_view label) override;
    void show_window(std::string_view label) override;
    void focus_window(std::string_view label) override;
    void move_window(std::string_view label, int x, int y) override;

    bool loop_running() const override { return loop_running_; }
    // Ends the loop: later posts are refused and queued tasks are dropped.
    void end_loop();

    // Runs queued main-thread tasks (and those they queue) until none is left; returns how many.
    std::size_t run_pending();

    std::vector<EmittedEvent> events() const;
    void clear_events();

    // The answer slot of one call; an asynchronous command fills it later from its task.
    class Answer {
    public:
        void set(CommandResult r);
        std::optional<CommandResult> get() const;
        // Waits (real time) until the call is settled or `timeout` passes.
        std::optional<CommandResult> wait(std::chrono::milliseconds timeout) const;

    private:
        mutable std::mutex mu_;
        mutable std::condition_variable cv_;
        std::optional<CommandResult> value_;
    };

    // Calls `handler` as the bridge would from window `label` (nullopt: a web view that is not a
    // window's). An unknown name is rejected with the shell's not-found text, as the bridge does.
    struct CallOutcome {
        bool handled = false;
        std::shared_ptr<Answer> answer;
        // The answer if the call is already settled.
        std::optional<CommandResult> result() const { return answer->get(); }
    };
    CallOutcome call(const CommandHandler& handler, std::optional<std::string> label,
                     std::string command, Json args = Json::object());

private:
    struct FakeWindow {
        std::string label;
        std::string url;
        bool url_unavailable = false;
        std::optional<WindowFrame> frame;
    };
    const FakeWindow* find(std::string_view label) const;
    FakeWindow* find(std::string_view label);

    mutable std::mutex mu_;
    std::vector<FakeWindow> windows_;
    std::vector<EmittedEvent> events_;
    std::deque<std::function<void()>> tasks_;
    std::vector<MonitorInfo> monitors_;
    bool monitors_unavailable_ = false;
    std::vector<std::string> window_ops_;
    std::atomic<bool> loop_running_{true};
};

}  // namespace qv::shell::testing
