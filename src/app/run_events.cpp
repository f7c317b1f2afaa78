/*
 * Saves the window slots when an exit is requested and again when the loop ends, then writes one
 * exit record: "clean" after a request, "session-end" without one.
 */
#include "src/app/startup.h"

namespace qv::app {

void on_run_event(RunEventState& state, const shell::RunEvent& event) {
    switch (event.kind) {
        case shell::RunEventKind::ExitRequested:
            state.exit_requested.exchange(true);
            state.slots->save_now();
            return;
        case shell::RunEventKind::Exit: {
            state.slots->save_now();
            bool requested = state.exit_requested.load();
            // exchange returns the old value, so a repeated Exit stops here, after its save.
            if (state.exit_recorded.exchange(true)) return;
            state.journal->write_exit_record(requested ? "clean" : "session-end");
            return;
        }
        case shell::RunEventKind::Ready:
            return;
    }
}

}  // namespace qv::app
