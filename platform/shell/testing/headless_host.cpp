/*
 * Stands in for the windowing system by keeping windows, emitted events, window operations and
 * queued tasks in plain containers under one mutex. Tests set up the windows and the answers to
 * queries, the code under test acts through the host interface, and the tests then read copies of
 * what was recorded. Posted tasks wait until run_pending runs them on the calling thread. Command
 * calls put their result into a separate slot with its own lock, so a queued task can settle a
 * call after it has returned.
 */
#include "platform/shell/testing/headless_host.h"

#include "platform/shell/events.h"

#include <algorithm>
#include <memory>

namespace qv::shell::testing {

// Takes no lock: callers already hold mu_, which is not recursive. The pointer leads into the
// vector, so it is good only until a window is added or removed, and must not be kept past the
// lock. With duplicate labels the first one added is found.
const HeadlessHost::FakeWindow* HeadlessHost::find(std::string_view label) const {
    for (const auto& w : windows_) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

HeadlessHost::FakeWindow* HeadlessHost::find(std::string_view label) {
    // The cast is allowed because this overload runs on a non-const host, whose windows are not
    // const either.
    return const_cast<FakeWindow*>(std::as_const(*this).find(label));
}

// Labels are not checked for duplicates. A second window with the same label is hidden from
// lookups but still receives emit_all, and remove_window erases both.
void HeadlessHost::add_window(std::string label, std::string url) {
    std::lock_guard lock(mu_);
    windows_.push_back(FakeWindow{std::move(label), std::move(url), false, std::nullopt});
}

void HeadlessHost::remove_window(std::string_view label) {
    std::lock_guard lock(mu_);
    std::erase_if(windows_, [&](const FakeWindow& w) { return w.label == label; });
}

void HeadlessHost::set_url(std::string_view label, std::string url) {
    std::lock_guard lock(mu_);
    // An unknown label is ignored without an error, here and in the other per-window setters.
    if (auto* w = find(label)) w->url = std::move(url);
}

void HeadlessHost::set_url_unavailable(std::string_view label, bool unavailable) {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) w->url_unavailable = unavailable;
}

void HeadlessHost::set_monitors(std::vector<MonitorInfo> monitors) {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
}

void HeadlessHost::set_monitors_unavailable(bool unavailable) {
    std::lock_guard lock(mu_);
    monitors_unavailable_ = unavailable;
}

void HeadlessHost::set_frame(std::string_view label, WindowFrame frame) {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) w->frame = frame;
}

std::vector<std::string> HeadlessHost::window_ops() const {
    std::lock_guard lock(mu_);
    return window_ops_;
}

void HeadlessHost::clear_window_ops() {
    std::lock_guard lock(mu_);
    window_ops_.clear();
}

Result<std::vector<MonitorInfo>> HeadlessHost::monitors() {
    std::lock_guard lock(mu_);
    // The flag wins over the configured list but leaves it in place, so clearing the flag brings
    // the same monitors back.
    if (monitors_unavailable_) return make_error("the event loop did not answer in time");
    return monitors_;
}

Result<WindowFrame> HeadlessHost::window_frame(std::string_view label) {
    std::lock_guard lock(mu_);
    const FakeWindow* w = find(label);
    if (!w) return make_error("no window labelled " + std::string(label));
    if (w->frame) return *w->frame;
    return WindowFrame{.visible = true, .inner_width = 800, .inner_height = 600};
}

// Only records the request: the label need not exist, and the frame that window_frame answers with
// stays as it was. The same goes for focus and move.
void HeadlessHost::show_window(std::string_view label) {
    std::lock_guard lock(mu_);
    window_ops_.push_back("show:" + std::string(label));
}

void HeadlessHost::focus_window(std::string_view label) {
    std::lock_guard lock(mu_);
    window_ops_.push_back("focus:" + std::string(label));
}

void HeadlessHost::move_window(std::string_view label, int x, int y) {
    std::lock_guard lock(mu_);
    // Moving "main" to 10, -5 records "move:main:10,-5".
    window_ops_.push_back("move:" + std::string(label) + ":" + std::to_string(x) + "," +
                          std::to_string(y));
}

std::vector<std::string> HeadlessHost::window_labels() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& w : windows_) out.push_back(w.label);
    return out;
}

bool HeadlessHost::has_window(std::string_view label) const {
    std::lock_guard lock(mu_);
    return find(label) != nullptr;
}

Status HeadlessHost::emit_to(std::string_view label, std::string_view event,
                             std::string payload_json) {
    // Checked before the window is looked up, so a bad name sent to an unknown window reports the
    // name.
    if (!is_valid_event_name(event)) return make_error("invalid event name: " + std::string(event));
    std::lock_guard lock(mu_);
    if (!find(label)) return make_error("no window labelled " + std::string(label));
    events_.push_back(EmittedEvent{std::string(label), std::string(event), std::move(payload_json)});
    return {};
}

Status HeadlessHost::emit_all(std::string_view event, std::string payload_json) {
    if (!is_valid_event_name(event)) return make_error("invalid event name: " + std::string(event));
    std::lock_guard lock(mu_);
    // Records one event per window in the order they were added, each with its own copy of the
    // payload. Without windows it succeeds and records nothing.
    for (const auto& w : windows_) {
        events_.push_back(EmittedEvent{w.label, std::string(event), payload_json});
    }
    return {};
}

bool HeadlessHost::post_main(std::function<void()> task) {
    std::lock_guard lock(mu_);
    // Tested under the same lock that end_loop takes, so no task can slip into the queue after it
    // was emptied.
    if (!loop_running_) return false;
    tasks_.push_back(std::move(task));
    return true;
}

void HeadlessHost::end_loop() {
    std::lock_guard lock(mu_);
    loop_running_ = false;
    tasks_.clear();
}

// The timeout is ignored: the answer or the error comes at once, so tests of an unresponsive loop
// do not wait.
Result<std::string> HeadlessHost::current_url(std::string_view label, std::chrono::milliseconds) {
    std::lock_guard lock(mu_);
    const FakeWindow* w = find(label);
    if (!w) return make_error("no window labelled " + std::string(label));
    if (w->url_unavailable) return make_error("the event loop did not answer");
    return w->url;
}

// Runs tasks in the order they were posted. A first task that posts two more gives a result of 3;
// a task that keeps posting itself keeps this running until the loop is ended.
std::size_t HeadlessHost::run_pending() {
    std::size_t n = 0;
    for (;;) {
        std::function<void()> task;
        {
            // The lock covers only taking the task out. Tasks may call back into the host, for
            // example to post or emit, and would deadlock if it were still held.
            std::lock_guard lock(mu_);
            if (tasks_.empty()) return n;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++n;
    }
}

std::vector<EmittedEvent> HeadlessHost::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

void HeadlessHost::clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
}

// A later call overwrites the earlier result. Waiters are notified after the lock is released, so
// they can take it as soon as they wake.
void HeadlessHost::Answer::set(CommandResult r) {
    {
        std::lock_guard lock(mu_);
        value_ = std::move(r);
    }
    cv_.notify_all();
}

std::optional<CommandResult> HeadlessHost::Answer::get() const {
    std::lock_guard lock(mu_);
    return value_;
}

std::optional<CommandResult> HeadlessHost::Answer::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // The predicate also covers an answer set before the wait began, and spurious wake-ups. On a
    // timeout the returned optional is empty.
    cv_.wait_for(lock, timeout, [&] { return value_.has_value(); });
    return value_;
}

HeadlessHost::CallOutcome HeadlessHost::call(const CommandHandler& handler,
                                             std::optional<std::string> label,
                                             std::string command, Json args) {
    CallOutcome out;
    out.answer = std::make_shared<Answer>();
    Invocation inv;
    inv.command = command;
    inv.payload = std::move(args);
    if (label) inv.caller = Caller{*label};
    // The reply shares ownership of the slot, so a late answer has somewhere to go even if the
    // caller has dropped the outcome.
    inv.reply = Reply([answer = out.answer](CommandResult r) { answer->set(std::move(r)); });

    out.handled = handler(inv);
    // A handler that returns false has not taken the call, so it is rejected here and does not
    // stay open. This needs the name again, which is why `command` was copied into the invocation
    // and not moved.
    if (!out.handled) inv.reply.reject(unknown_command_error(command));
    return out;
}

}  // namespace qv::shell::testing
