/*
 * Turns window notices and shell events into updates of the journal, the slots, the closing set
 * and the streams, all reached through the command context. A notice reports what a page says
 * about a window; on_window_event acts on what the shell reports. Destruction also takes the label
 * out of the closing set, so a window whose closed notice never came does not stay there.
 */
#include "src/app/lifecycle.h"

namespace qv::app {

std::atomic<bool>& main_window_destroyed_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

void notify_window_opening(const CommandContext& ctx, std::string_view label) {
    ctx.journal->window_phase(label, "opening", std::nullopt);
}

void notify_window_opened(const CommandContext& ctx, std::string_view label) {
    ctx.journal->window_phase(label, "opened", std::nullopt);
    ctx.slots->note_window_opened(label);
}

void notify_window_open_failed(const CommandContext& ctx, std::string_view label) {
    ctx.journal->window_phase(label, "open-failed", std::nullopt);
    ctx.slots->window_open_failed(label);
}

void notify_window_closing(const CommandContext& ctx, std::string_view label) {
    ctx.closing->add(std::string(label));
    ctx.journal->window_phase(label, "closing", std::nullopt);
}

// Writes no journal phase; the end of a window is recorded by its destroyed event.
void notify_window_closed(const CommandContext& ctx, std::string_view label) {
    ctx.closing->forget(label);
}

void on_window_event(const CommandContext& ctx, const shell::WindowEvent& event) {
    using K = shell::WindowEventKind;
    switch (event.kind) {
        case K::Moved:
        case K::Resized:
        case K::CloseRequested:
        case K::ScaleFactorChanged:
            ctx.slots->place_window(event.label);
            return;
        case K::Focused:
            return;
        case K::Destroyed: {
            ctx.slots->release_destroyed_window(event.label);
            if (event.label == "main") ctx.main_window_destroyed->exchange(true);
            std::size_t alive = ctx.host->window_labels().size();
            ctx.journal->window_phase(event.label, "destroyed", alive);
            ctx.closing->forget(event.label);
            // The job may run after this handler has returned, so it captures the port pointer and
            // the label instead of referring to ctx or event.
            StreamPort* streams = ctx.streams;
            ctx.spawner->spawn(
                [streams, label = event.label] { streams->stop_destroyed_window_stream(label); });
            return;
        }
    }
}

}  // namespace qv::app
