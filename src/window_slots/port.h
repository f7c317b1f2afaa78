// What start-up and the window lifecycle call of window placement. The defaults do nothing, for
// a program (or a test) without the subsystem.
#pragma once

#include <string_view>

namespace qv::window_slots {

class WindowSlotsPort {
  public:
    virtual ~WindowSlotsPort() = default;
    // Records the window's current placement (moves, resizes, close requests, scale changes).
    virtual void place_window(std::string_view /*label*/) {}
    // A destroyed window: frees its slot, then drops its record of a window being opened.
    virtual void release_destroyed_window(std::string_view /*label*/) {}
    // notify_window_opened: clears pending-open markers and stamps the opened time.
    virtual void note_window_opened(std::string_view /*label*/) {}
    // notify_window_open_failed: the bookkeeping of a window that will not open.
    virtual void window_open_failed(std::string_view /*label*/) {}
    // Writes the slots file now, with its retries; blocks the caller.
    virtual void save_now() {}
};

}  // namespace qv::window_slots
