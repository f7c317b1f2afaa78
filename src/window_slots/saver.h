// When the slots file is written: a save request after every change, one background writer
// that waits for 500 ms of quiet and retries failures with a growing pause, and the exit save.
#pragma once

#include "src/window_slots/state.h"

namespace qv::window_slots {

// Asks for a save; starts the writer thread on first use. Never call it with the data mutex held.
void request_slots_save(WindowSlots& state);

// The writer thread's body; never returns.
void slots_saver_thread(std::shared_ptr<WindowSlots> state);

// The pause after the n-th consecutive failure: 500 ms doubling up to 16 s.
Duration retry_pause(std::uint32_t failures);

// The synchronous exit save: up to six tries, 20, 50, 100, 200 and 400 ms apart.
void save_window_slots_now(WindowSlots* state);

}  // namespace qv::window_slots
