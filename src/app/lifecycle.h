// Following windows from opening to destruction: the five notices the pages send, and the
// handler the shell calls for every window event.
#pragma once

#include "platform/shell/app.h"
#include "src/app/command_table.h"

#include <atomic>
#include <string_view>

namespace qv::app {

// Set when the window labelled "main" is destroyed; never cleared. While set, every
// main-window-only command is refused.
std::atomic<bool>& main_window_destroyed_flag();

// The notices' work, after the caller passed the quiet stats check. `label` names the window
// concerned, often not the caller.
void notify_window_opening(const CommandContext& ctx, std::string_view label);
void notify_window_opened(const CommandContext& ctx, std::string_view label);
void notify_window_open_failed(const CommandContext& ctx, std::string_view label);
void notify_window_closing(const CommandContext& ctx, std::string_view label);
void notify_window_closed(const CommandContext& ctx, std::string_view label);

// Main thread. A destroyed window gives up its slot, its place in the closing set and its
// stream (the last in a task nobody waits for); the destroyed "main" closes the main-window
// commands for good.
void on_window_event(const CommandContext& ctx, const shell::WindowEvent& event);

}  // namespace qv::app
