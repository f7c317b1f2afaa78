// The reveal of new market windows: created hidden, they show themselves once placed; a
// watchdog thread per announced window shows it anyway 5 s after it appeared (10 s once it said
// it is placing itself), and never a window that is closing.
#pragma once

#include "platform/async/async.h"
#include "src/window_slots/state.h"

namespace qv::window_slots {

inline constexpr std::uint64_t kRevealAfterMs = 5'000;
inline constexpr std::uint64_t kRevealPlacingAfterMs = 10'000;
inline constexpr std::uint64_t kNeverCreatedMs = 120'000;

bool slot_opening(WindowSlots& state, const std::string& label);
bool slot_placing(WindowSlots& state, std::string_view label);
bool slot_opener_move(WindowSlots& state, const std::string& label, double x, double y);
bool slot_reveal(WindowSlots& state, const std::string& label);
void forget_reveal_state(WindowSlots& state, std::string_view label);

// The watchdog thread's body.
void window_reveal_watchdog(std::weak_ptr<WindowSlots> state, std::string label);

// Polls every 40 ms (at most 30 s) until the window is revealed; then whether it exists.
async::Task<bool> await_shown(std::weak_ptr<WindowSlots> state, std::string label,
                              std::uint64_t timeout_ms, async::Clock& clock);

}  // namespace qv::window_slots
