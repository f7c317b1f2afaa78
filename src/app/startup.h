// The program's entry point and its two loop handlers: crash reporting and the journal first,
// then the shell with its schemes, services, shared states, dispatcher and window handler, the
// built-in configuration on its own thread, and the loop.
#pragma once

#include "platform/shell/app.h"
#include "src/app/ports.h"

#include <atomic>

namespace qv::app {

// Does not return in the running program; answers the exit code otherwise (0 in the crash-dump
// server child, 101 when the configuration could not be built).
int app_main(int argc, char** argv);

// What the run-event handler works on: the window slots it saves and the journal that gets the
// exit record. Process-wide in the program; tests make their own.
struct RunEventState {
    WindowSlotsPort* slots = nullptr;
    JournalPort* journal = nullptr;
    std::atomic<bool> exit_requested{false};
    std::atomic<bool> exit_recorded{false};
};

// Exit requested: mark it, then save the window slots. Exit: save the slots, then write one exit
// record ("clean" after a request, "session-end" without one), however many exits arrive.
void on_run_event(RunEventState& state, const shell::RunEvent& event);

}  // namespace qv::app
