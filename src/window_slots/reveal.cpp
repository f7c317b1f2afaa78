/*
 * Shows each announced market window once, either when the window asks for it or when its watchdog
 * thread runs out of patience. Announcing a label stores a state under reveal_mu and starts the
 * thread. Later calls and the watchdog all work on that entry, and whoever first sets its revealed
 * flag under the lock is the one that shows the window. Host calls are made outside the lock.
 * await_shown only reads the flag, and treats a label without an entry as not hidden.
 */
#include "src/window_slots/reveal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "src/window_slots/claim.h"

namespace qv::window_slots {

namespace {

bool window_exists(WindowSlots& state, std::string_view label) {
    return state.platform.host && state.platform.host->has_window(label);
}

bool window_is_focused(WindowSlots& state, std::string_view label) {
    auto frame = state.platform.host->window_frame(label);
    return frame && frame->focused;
}

// Clamping comes before the cast because converting a double outside the range of int is
// undefined. Halves go away from zero, so 10.5 gives 11 and -20.5 gives -21. NaN passes through
// the clamp, so callers must rule it out first.
int to_pixel(double v) {
    double r = std::round(v);  // half away from zero
    return static_cast<int>(std::clamp(r, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

bool slot_opening(WindowSlots& state, const std::string& label) {
    if (!is_market_window_label(label)) return false;
    {
        std::lock_guard lock(state.reveal_mu);
        // Replaces any earlier entry, so a repeated announcement starts over as unrevealed and
        // unseen. It must be stored before the thread starts, because a watchdog that finds no
        // entry ends at once.
        state.reveal_states[label] = RevealState{.last_update_ms = state.now_ms()};
    }
    try {
        // The thread gets a weak pointer and its own copy of the label, so it does not keep the
        // state alive.
        std::thread(window_reveal_watchdog, state.weak_from_this(), label).detach();
    } catch (const std::system_error&) {
        // The window then relies on its own reveal.
    }
    return true;
}

bool slot_placing(WindowSlots& state, std::string_view label) {
    std::lock_guard lock(state.reveal_mu);
    auto it = state.reveal_states.find(label);
    if (it == state.reveal_states.end()) return false;
    // The window may call before the watchdog has noticed it, and the call itself proves it
    // exists. The longer limit counts from this first sighting, not from the call: seen at 200 ms
    // and placing at 3000 ms, it is due at 10200 ms.
    if (!it->second.first_seen_ms) it->second.first_seen_ms = state.now_ms();
    it->second.placing = true;
    return !it->second.revealed;
}

bool slot_opener_move(WindowSlots& state, const std::string& label, double x, double y) {
    auto in_range = [](double v) { return std::isfinite(v) && std::fabs(v) <= 10'000'000; };
    if (!is_market_window_label(label) || !in_range(x) || !in_range(y) ||
        !window_exists(state, label))
        return false;
    {
        std::lock_guard lock(state.reveal_mu);
        auto it = state.reveal_states.find(label);
        // Once the window places itself, its own placement wins over the opener's.
        if (it == state.reveal_states.end() || it->second.placing || it->second.revealed)
            return false;
    }
    state.platform.host->move_window(label, to_pixel(x), to_pixel(y));
    return true;
}

bool slot_reveal(WindowSlots& state, const std::string& label) {
    if (!is_market_window_label(label) || !window_exists(state, label)) return false;
    {
        std::lock_guard lock(state.reveal_mu);
        auto it = state.reveal_states.find(label);
        if (it == state.reveal_states.end() || it->second.revealed) return false;
        // Set before the lock is released, so a watchdog waking during the host calls below finds
        // the window already handled.
        it->second.revealed = true;
    }
    state.platform.host->show_window(label);
    state.platform.host->focus_window(label);
    return true;
}

// Dropping the entry also ends the watchdog, at its next wake-up.
void forget_reveal_state(WindowSlots& state, std::string_view label) {
    std::lock_guard lock(state.reveal_mu);
    if (auto it = state.reveal_states.find(label); it != state.reveal_states.end())
        state.reveal_states.erase(it);
}

void window_reveal_watchdog(std::weak_ptr<WindowSlots> weak, std::string label) {
    set_thread_name("window-slots-reveal");
    for (;;) {
        auto state = weak.lock();
        if (!state) return;
        // Asked before reveal_mu is taken, so the host is not called under the lock.
        const bool exists = window_exists(*state, label);
        const std::uint64_t now = state->now_ms();
        std::uint64_t wait_ms = 0;
        bool reveal = false;
        {
            std::lock_guard lock(state->reveal_mu);
            auto it = state->reveal_states.find(label);
            if (it == state->reveal_states.end() || it->second.revealed) return;
            RevealState& r = it->second;
            if (exists && !r.first_seen_ms) r.first_seen_ms = now;
            if (r.first_seen_ms) {
                // Chosen anew on each pass, so a window that starts placing itself while the
                // watchdog sleeps still gets the longer limit.
                std::uint64_t after = r.placing ? kRevealPlacingAfterMs : kRevealAfterMs;
                std::uint64_t deadline =
                    *r.first_seen_ms > std::numeric_limits<std::uint64_t>::max() - after
                        ? std::numeric_limits<std::uint64_t>::max()
                        : *r.first_seen_ms + after;
                if (now >= deadline) {
                    r.revealed = true;
                    reveal = true;
                } else {
                    // Sleeps are capped at 200 ms so that a reveal, a removed entry or a changed
                    // limit is noticed soon.
                    wait_ms = std::min<std::uint64_t>(deadline - now, 200);
                }
            } else {
                std::uint64_t since = now > r.last_update_ms ? now - r.last_update_ms : 0;
                // Counts from the announcement, as the window has not been seen yet.
                if (since >= kNeverCreatedMs) return;
                wait_ms = 100;
            }
        }
        if (reveal) {
            shell::WindowHost& host = *state->platform.host;
            // The lock was released in between, so the window may have gone or begun to close.
            if (!host.has_window(label) || state->platform.is_closing(label)) return;
            // Hand the focus back to the window the user was working in.
            std::optional<std::string> focused;
            for (const auto& other : host.window_labels()) {
                if (other != label && window_is_focused(*state, other)) {
                    focused = other;
                    break;
                }
            }
            host.show_window(label);
            host.focus_window(focused ? *focused : label);
            return;
        }
        // Both strong references matter here: the clock is kept for the sleep, and the state is
        // let go so that the sleep cannot prolong its life.
        auto clock = state->platform.clock;
        state.reset();
        clock->sleep_for(std::chrono::milliseconds(std::max<std::uint64_t>(wait_ms, 10)));
    }
}

async::Task<bool> await_shown(std::weak_ptr<WindowSlots> weak, std::string label,
                              std::uint64_t timeout_ms, async::Clock& clock) {
    const auto deadline =
        clock.now() + std::chrono::milliseconds(std::min<std::uint64_t>(timeout_ms, 30'000));
    for (;;) {
        auto state = weak.lock();
        if (!state) co_return false;
        bool hidden;
        {
            std::lock_guard lock(state->reveal_mu);
            auto it = state->reveal_states.find(label);
            hidden = it != state->reveal_states.end() && !it->second.revealed;
        }
        // Tested before the deadline, so even a timeout of 0 gets one look, and a reveal during
        // the last sleep still counts.
        if (!hidden) co_return window_exists(*state, label);
        state.reset();
        if (clock.now() >= deadline) co_return false;
        co_await clock.sleep_for(std::chrono::milliseconds(40));
    }
}

}  // namespace qv::window_slots
