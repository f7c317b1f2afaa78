// What the shell's own commands and handlers need of other subsystems, as small interfaces. The
// defaults do nothing, so the program runs the same while a subsystem is not built in yet; each
// subsystem's engineer supplies an implementation backed by their library.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::app {

// Runs jobs off the main thread. A job settles whatever call it owns itself; nothing waits for it.
class AsyncSpawner {
public:
    virtual ~AsyncSpawner() = default;
    virtual void spawn(std::function<void()> job) = 0;
};

// Window placement memory (window slots).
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

// The live market stream.
class StreamPort {
public:
    virtual ~StreamPort() = default;
    // Stops the stream scope of a destroyed window (its label). Runs in a task and may block.
    virtual void stop_destroyed_window_stream(const std::string& /*label*/) {}
};

// The diagnostics journal.
class JournalPort {
public:
    virtual ~JournalPort() = default;
    // A window record: the kind of `label`, the phase, and the alive count (destroyed only).
    // Never waits; dropped when the journal is not running.
    virtual void window_phase(std::string_view /*label*/, std::string_view /*phase*/,
                              std::optional<std::size_t> /*alive*/) {}
    // The exit record {"k":"exit","reason":...}, stamped and appended on the calling thread.
    virtual void write_exit_record(std::string_view /*reason*/) {}
};

}  // namespace qv::app
