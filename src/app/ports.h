// What the shell's own commands and handlers need of other subsystems. Each port is declared by
// its subsystem; the defaults do nothing, so the program runs the same without a subsystem.
#pragma once

#include <functional>

#include "src/diagnostics/journal_port.h"
#include "src/stream/port.h"
#include "src/window_slots/port.h"

namespace qv::app {

// Runs jobs off the main thread. A job settles whatever call it owns itself; nothing waits for it.
class AsyncSpawner {
  public:
    virtual ~AsyncSpawner() = default;
    virtual void spawn(std::function<void()> job) = 0;
};

// The ports of the subsystems start-up binds, declared in their own public headers.
using WindowSlotsPort = window_slots::WindowSlotsPort;
using StreamPort = stream::StreamPort;
using JournalPort = diag::JournalPort;

}  // namespace qv::app
