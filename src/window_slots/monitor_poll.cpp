/*
 * A detached thread sleeps on the state's clock and posts one reconcile step per wake-up to the
 * host's main loop. That step reads the displays before it takes data_mu, updates the layout
 * tracker under the lock, and asks for a save or records the windows again once the lock is
 * released.
 */
#include "src/window_slots/monitor_poll.h"

#include <system_error>
#include <thread>

#include "src/window_slots/claim.h"
#include "src/window_slots/placement.h"
#include "src/window_slots/saver.h"

namespace qv::window_slots {

Duration poll_interval(bool pending) {
    return pending ? std::chrono::milliseconds(250) : std::chrono::milliseconds(1500);
}

void start_monitor_poll(WindowSlots& state) {
    if (state.screens_thread_started.exchange(true)) return;
    try {
        std::thread(monitor_poll_thread, state.weak_from_this()).detach();
    } catch (const std::system_error&) {
        state.screens_thread_started = false;
    }
}

void monitor_poll_thread(std::weak_ptr<WindowSlots> weak) {
    set_thread_name("window-slots-screens");
    // The thread keeps the clock and the host but holds the state weakly, so it does not keep the
    // state alive while it sleeps. The host is a raw pointer and has to outlive the loop.
    std::shared_ptr<ThreadClock> clock;
    shell::WindowHost* host = nullptr;
    if (auto state = weak.lock()) {
        clock = state->platform.clock;
        host = state->platform.host;
    }
    if (!clock || !host) return;
    for (;;) {
        bool pending = false;
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->data_mu);
            pending = state->data.layout_tracker.pending.has_value();
        }
        clock->sleep_for(poll_interval(pending));
        if (!host->loop_running()) return;  // the application is shutting down
        host->post_main([weak] {
            if (auto state = weak.lock()) reconcile_monitors_on_main(*state);
        });
    }
}

void reconcile_monitors_on_main(WindowSlots& state) {
    auto displays = window_display_records(state);
    const std::uint64_t now = state.now_ms();
    LayoutChange result = LayoutChange::Stable;
    bool moved;
    {
        std::lock_guard lock(state.data_mu);
        const std::uint64_t generation = state.data.generation;
        std::string key = layout_key_of_displays(displays);
        if (!key.empty()) result = reconcile_displays(state.data, key, displays, now);
        moved = state.data.generation != generation;
    }
    // These calls come after the lock is released, because record_all_windows takes data_mu again
    // itself.
    if (moved) request_slots_save(state);
    if (result == LayoutChange::Changed) record_all_windows(state, std::nullopt);
}

}  // namespace qv::window_slots
