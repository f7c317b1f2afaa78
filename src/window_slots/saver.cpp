/*
 * Gathers bursts of changes into one write on a background thread and keeps retrying when a write
 * fails. Requests mark the state dirty, move the quiet time forward and wake the thread, all
 * through fields guarded by saver_mu. The exit save bypasses that schedule and writes on the
 * caller's thread.
 */
#include "src/window_slots/saver.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

#include "src/window_slots/file.h"

namespace qv::window_slots {

Duration retry_pause(std::uint32_t failures) {
    // The clamp makes 0 count as 1 and bounds the shift: 3 failures give 2000 ms, and 6 or more
    // give 16000 ms.
    std::uint32_t n = std::clamp<std::uint32_t>(failures, 1, 6);
    return std::chrono::milliseconds(500) * (1u << (n - 1));
}

void request_slots_save(WindowSlots& state) {
    if (!state.path) return;
    {
        std::lock_guard lock(state.saver_mu);
        state.saver.dirty = true;
        state.saver.last_change = state.clock().now();
        if (!state.saver.thread_started) {
            state.saver.thread_started = true;
            try {
                // The thread holds a shared pointer and never returns, so once started it keeps
                // the state alive.
                std::thread(slots_saver_thread, state.shared_from_this()).detach();
            } catch (const std::system_error&) {
                state.saver.thread_started = false;  // the next request tries again
            }
        }
    }
    state.saver_wake.notify_all();
}

void slots_saver_thread(std::shared_ptr<WindowSlots> state) {
    set_thread_name("window-slots-save");
    ThreadClock& clock = state->clock();
    for (;;) {
        std::unique_lock lock(state->saver_mu);
        for (;;) {
            while (!state->saver.dirty) clock.wait_until(lock, state->saver_wake, std::nullopt);
            SteadyTime now = clock.now();
            SteadyTime deadline =
                state->saver.last_change ? *state->saver.last_change + state->debounce : now;
            // A pending retry can only delay the write. With a retry due at 16000 ms and a request
            // at 15900 ms, the write waits until 16400 ms.
            if (state->saver.retry_at && *state->saver.retry_at > deadline)
                deadline = *state->saver.retry_at;
            if (now >= deadline) break;
            clock.wait_until(lock, state->saver_wake, deadline);
        }
        // Cleared before the write, so a request arriving during it sets the flag again and leads
        // to another round.
        state->saver.dirty = false;
        lock.unlock();

        bool ok = save_window_slots(*state);

        lock.lock();
        if (ok) {
            state->saver.failures = 0;
            state->saver.retry_at.reset();
        } else {
            // Makes the loop try again without a new request.
            state->saver.dirty = true;
            if (state->saver.failures < std::numeric_limits<std::uint32_t>::max())
                ++state->saver.failures;
            state->saver.retry_at = clock.now() + retry_pause(state->saver.failures);
        }
    }
}

void save_window_slots_now(WindowSlots* state) {
    if (!state || !state->path) return;
    static constexpr int kPausesMs[] = {20, 50, 100, 200, 400};
    // Sleeps 770 ms in total if every try fails, and then returns without reporting it.
    if (save_window_slots(*state)) return;
    for (int pause : kPausesMs) {
        state->clock().sleep_for(std::chrono::milliseconds(pause));
        if (save_window_slots(*state)) return;
    }
}

}  // namespace qv::window_slots
