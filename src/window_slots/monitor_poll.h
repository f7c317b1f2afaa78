// The monitor poll: a thread that, every 1.5 s (every 250 ms while a new configuration settles),
// has the main thread read the monitors and reconcile the remembered places with them.
#pragma once

#include "src/window_slots/state.h"

namespace qv::window_slots {

// Starts the poll thread once per state; a failed start is retried by the next call.
void start_monitor_poll(WindowSlots& state);
// How long the poll sleeps: 250 ms while a key is pending, else 1.5 s.
Duration poll_interval(bool pending);
void monitor_poll_thread(std::weak_ptr<WindowSlots> state);
// The main-thread step.
void reconcile_monitors_on_main(WindowSlots& state);

}  // namespace qv::window_slots
